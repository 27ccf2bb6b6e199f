#!/usr/bin/env bash
# Checks the Windows ZIP as built: its one top folder and files, the version resources, the texts'
# line ends, what README.txt tells, the Task Scheduler task (its elements in the schema's order),
# and the task's action run under wine as Task Scheduler would run it, with
# the ZIP's sample service. Usage: check_zip.sh ZIP VERSION. Environment: WINEPREFIX and the
# other wine settings of the Windows tests.
zip=$1
version=$2
source "$(dirname "$0")/checks.sh"
source "$(dirname "$0")/../windows_path.sh"

[ "$(basename "$zip")" = "glimmerstats-${version}-windows-x64.zip" ] || fail "ZIP named $(basename "$zip")"
work=$(mktemp -d)
drive=$WINEPREFIX/drive_c
cleanup() {
    rm -rf "$work" "$drive/Program Files/glimmerstats" "$drive/inetpub" "$drive/glimmer-try"
}
trap cleanup EXIT
unzip -q "$zip" -d "$work/unpacked" || { echo "FAIL: cannot unpack $zip"; exit 1; }
# One top folder, named as the ZIP: unpacked anywhere, it makes one folder of its own.
top=glimmerstats-${version}-windows-x64
[ "$(ls -A "$work/unpacked")" = "$top" ] || { echo "FAIL: the ZIP's top level is not one folder $top: $(ls -A "$work/unpacked")"; exit 1; }
mv "$work/unpacked/$top" "$work/zip"

expected_files='LICENSE.txt
README.txt
glimmerstats-task.xml
glimmerstats.exe
template.html
tools/glimmersim.exe'
files=$(cd "$work/zip" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$files" = "$expected_files" ] || { fail "the ZIP's files differ"; diff <(echo "$expected_files") <(echo "$files"); }
for exe in glimmerstats.exe tools/glimmersim.exe; do
    x86_64-w64-mingw32-nm "$work/zip/$exe" 2>&1 | grep -q 'no symbols' || fail "$exe is not stripped"
done
cmp -s "$work/zip/template.html" "$source/examples/template.html" || fail "template.html is not the sample"

echo "-- version resources"
value() { printf '%s\n' "$rc" | sed -n "s/^ *VALUE \"$1\", \"\(.*\)\"\$/\1/p"; }
for exe in glimmerstats.exe tools/glimmersim.exe; do
    rc=$(x86_64-w64-mingw32-windres -i "$work/zip/$exe" -O rc 2>&1)
    [ "$(value ProductName)" = glimmerstats ] || fail "$exe ProductName: $(value ProductName)"
    [ "$(value ProductVersion)" = "$version" ] || fail "$exe ProductVersion: $(value ProductVersion)"
    [ "$(value FileVersion)" = "$version" ] || fail "$exe FileVersion: $(value FileVersion)"
    [ "$(value OriginalFilename)" = "$(basename "$exe")" ] || fail "$exe OriginalFilename: $(value OriginalFilename)"
    [ -n "$(value FileDescription)" ] || fail "$exe has no FileDescription"
    printf '%s\n' "$rc" | grep -q "^ FILEVERSION ${version//./, }, 0\$" || fail "the binary FILEVERSION of $exe is not $version"
done

echo "-- texts"
# Notepad and the command prompt's type want CR LF.
for text in README.txt LICENSE.txt; do
    ! tr -d '\r' < "$work/zip/$text" | cmp -s - "$work/zip/$text" || fail "$text has no CR LF line ends"
    [ "$(grep -c $'\r$' "$work/zip/$text")" = "$(wc -l < "$work/zip/$text")" ] || fail "$text has bare LF line ends"
done
cmp -s <(tr -d '\r' < "$work/zip/LICENSE.txt") "$source/LICENSE" || fail "LICENSE.txt is not LICENSE"
readme=$(tr -d '\r' < "$work/zip/README.txt")
# Made from docs/windows.md: plain text for Notepad and the command prompt's type, the version
# filled in.
LC_ALL=C grep -q $'[^\t -~]' <<< "$readme" && fail "README.txt is not ASCII: $(LC_ALL=C grep -m1 $'[^\t -~]' <<< "$readme")"
grep -q '[`]' <<< "$readme" && fail "README.txt has Markdown code marks left"
grep -q '<version>' <<< "$readme" && fail "README.txt has <version> left"
[ "$(head -1 <<< "$readme")" = "glimmerstats $version for Windows" ] || fail "README.txt begins \"$(head -1 <<< "$readme")\""
grep -qF "glimmerstats-$version-windows-x64.zip" <<< "$readme" || fail "README.txt does not name the ZIP glimmerstats-$version-windows-x64.zip"
# Every Stat Error line the man page documents, the Windows README documents too.
grep -o 'Stat Error (line [0-9]*): [^ "]*' "$source/packaging/linux/glimmerstats.1.in" | sort -u | while read -r line; do
    grep -qF "$line" <<< "$readme" || echo "README.txt lacks \"$line\""
done | grep . && fail "README.txt lacks error lines"
grep -qF 'schtasks /Create /TN "Glimmerquarry statistics" /XML glimmerstats-task.xml' <<< "$readme" ||
    fail "README.txt has no Task Scheduler line for glimmerstats-task.xml"
grep -qF 'tools\glimmersim.exe' <<< "$readme" || fail "README.txt does not say how to try the sample service"
# Upgrade, uninstall, a downloaded ZIP, the log's folder; every kind of line on standard error.
for text in 'Unblock-File' 'schtasks /Delete /TN "Glimmerquarry statistics"' 'rmdir /S /Q "C:\Program Files\glimmerstats"' \
        'Upgrading' 'mkdir "C:\Program Files\glimmerstats\log"' \
        'icacls "C:\Program Files\glimmerstats" /reset /t /q' \
        'icacls "C:\Program Files\glimmerstats" /setowner *S-1-5-32-544 /t /q' \
        'Run with highest privileges' 'glimmerstats: cannot replace ' 'glimmerstats: cannot write standard output: ' \
        'glimmerstats: cannot create a new page in ' 'glimmerstats: cannot read the segment ' \
        'glimmerstats: cannot map the segment ' 'glimmerstats: cannot form the path of ' \
        'glimmerstats: cannot remove the unfinished page' 'glimmerstats: warning: '; do
    grep -qF -- "$text" <<< "$readme" || fail "README.txt lacks \"$text\""
done

echo "-- Task Scheduler task"
task=$work/zip/glimmerstats-task.xml
# schtasks /XML takes UTF-16 little endian with a byte order mark, labelled so.
[ "$(head -c 2 "$task" | od -An -tx1 | tr -d ' ')" = fffe ] || fail "the task is not UTF-16 LE with a byte order mark"
iconv -f UTF-16 -t UTF-8 "$task" | head -1 | grep -q 'encoding="UTF-16"' || fail "the task is not labelled UTF-16"
xmllint --noout "$task" || fail "the task is not well-formed XML"
xpath() { xmllint --xpath "string(//*[local-name()='$1'])" "$task"; }
command=$(xpath Command)
arguments=$(xpath Arguments)
folder=$(xpath WorkingDirectory)
program='C:\Program Files\glimmerstats\glimmerstats.exe'
[ "$folder" = 'C:\inetpub\wwwroot\glimmer' ] || fail "the task starts in \"$folder\""
grep -qF "\"$program\"" <<< "$arguments" || fail "the task does not run $program: $arguments"
[ "$(xpath Interval)" = PT15M ] || fail "the task does not repeat every 15 minutes: $(xpath Interval)"
[ "$(xpath RunLevel)" = HighestAvailable ] || fail "the task's RunLevel is $(xpath RunLevel)"
grep -qF 'C:\Program Files\glimmerstats\log\last-run.log' <<< "$arguments" || fail "the task does not log to C:\Program Files\glimmerstats\log\last-run.log"
# Where the Task Scheduler schema has a sequence, the task's elements come in its order.
children() { # children ELEMENT: the names of the first ELEMENT's child elements, in order
    local parent="(//*[local-name()='$1'])[1]" i
    for ((i = 1; i <= $(xmllint --xpath "count($parent/*)" "$task"); i++)); do
        xmllint --xpath "local-name($parent/*[$i])" "$task"
    done
}
in_order() { # in_order ELEMENT NAME...: ELEMENT's children are among the NAMEs, in their order
    local element=$1 last=-1 name i found
    shift
    local order=("$@")
    for name in $(children "$element"); do
        found=""
        for i in "${!order[@]}"; do
            [ "${order[$i]}" = "$name" ] && found=$i
        done
        [ -n "$found" ] && [ "$found" -gt "$last" ] || { fail "$element: $name out of the schema's order (${order[*]})"; return; }
        last=$found
    done
}
in_order TimeTrigger Enabled StartBoundary EndBoundary Repetition ExecutionTimeLimit RandomDelay
in_order Principal UserId LogonType GroupId DisplayName RunLevel ProcessTokenSidType RequiredPrivileges
in_order Exec Command Arguments WorkingDirectory
[ "$(children TimeTrigger | head -1)" = Enabled ] || fail "the trigger does not start with Enabled"
grep -qF "$folder" <<< "$readme" && grep -qF "${program%\\*}" <<< "$readme" ||
    fail "README.txt does not name the task's folders"

echo "-- the task's action under wine"
# Unpacked where README.txt says, run as Task Scheduler would: in the task's folder, the
# command line expanded by the command prompt.
mkdir -p "$drive/Program Files/glimmerstats" "$drive/inetpub/wwwroot/glimmer"
cp -r "$work/zip/." "$drive/Program Files/glimmerstats/"
# -p: the copy's time, not now, so that the tool need not wait for it to be still.
cp -p "$work/zip/template.html" "$drive/inetpub/wwwroot/glimmer/"
printf 'cd /d %s\r\n%s %s\r\nexit /b %%ERRORLEVEL%%\r\n' "$folder" "$command" "$arguments" > "$work/task.bat"
# The log's folder, as README.txt makes it.
mkdir -p "$drive/Program Files/glimmerstats/log"
log="$drive/Program Files/glimmerstats/log/last-run.log"
action() { wine cmd.exe /c "$(windows_path "$work/task.bat")" < /dev/null > /dev/null 2>&1; }
cp "$source/examples/machines.csv" "$work/machines.csv"
wine "$drive/Program Files/glimmerstats/tools/glimmersim.exe" --machines "$(windows_path "$work/machines.csv")" \
    -- cmd.exe /c "$(windows_path "$work/task.bat")" < /dev/null > /dev/null 2>&1
action_status=$?
[ "$action_status" = 0 ] || fail "the task's action exited with $action_status next to the sample service"
cmp -s <(tr -d '\r' < "$log") "$source/tests/e2e/demo.expected.stdout" || fail "the log differs from the demo's lines"
same_page "$drive/inetpub/wwwroot/glimmer/stats.html" windows-1252 ||
    fail "the task's page differs from the demo's"
action
action_status=$?
[ "$action_status" = 1 ] || fail "the task's action exited with $action_status without a service"
grep -q '^Stat Error (line 50): psGlimmerControl' "$log" || fail "the log does not say the service is missing"

echo "-- the sample service's base directories"
# Given as a Windows user types them: a name outside ASCII, which the control block holds in the
# ANSI code page as the service writes it, folders above it still to make, the \\?\ form and a
# relative one. Each run finds the database file, and the folders made are gone afterwards.
try=$drive/glimmer-try
mkdir -p "$try/page"
cp -p "$work/zip/template.html" "$try/page/"
for base in 'C:\glimmer-try\café\deeper\base' '\\?\C:\glimmer-try\long\base' 'relative\base'; do
    (cd "$try/page" && wine "$drive/Program Files/glimmerstats/tools/glimmersim.exe" --machines "$(windows_path "$work/machines.csv")" \
        --base-dir "$base" -- "C:\Program Files\glimmerstats\glimmerstats.exe" < /dev/null > "$work/sim.out" 2>&1)
    sim_status=$?
    [ "$sim_status" = 0 ] && cmp -s <(tr -d '\r' < "$work/sim.out") "$source/tests/e2e/demo.expected.stdout" ||
        { fail "--base-dir $base: exit $sim_status"; head -3 "$work/sim.out"; }
    left=$(cd "$try" && find . -mindepth 1 -not -path './page*')
    [ -z "$left" ] || fail "--base-dir $base left $left"
done
rm -rf "$try"

finish "the Windows ZIP"
