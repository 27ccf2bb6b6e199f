#!/usr/bin/env bash
# Checks the Debian package as built: its files, control fields, lintian, the man page and the
# units' consistency and sandboxing, and the hardening of the binaries.
# Usage: check_deb.sh DEB VERSION (the upstream version; the package's has a Debian revision)
deb=$1
version=$2
source "$(dirname "$0")/checks.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root" || { echo "FAIL: dpkg-deb cannot unpack $deb"; exit 1; }

# Exactly these files, owned by root.
expected_files='./etc/glimmerstats/apache.conf
./etc/glimmerstats/nginx.conf
./etc/glimmerstats/template.html
./usr/bin/glimmerstats
./usr/lib/glimmerstats/glimmersim
./usr/lib/systemd/system/glimmerstats.service
./usr/lib/systemd/system/glimmerstats.timer
./usr/lib/tmpfiles.d/glimmerstats.conf
./usr/share/doc/glimmerstats/LICENSE
./usr/share/doc/glimmerstats/NEWS.Debian.gz
./usr/share/doc/glimmerstats/README.Debian
./usr/share/doc/glimmerstats/changelog.Debian.gz
./usr/share/doc/glimmerstats/copyright
./usr/share/glimmerstats/template.html
./usr/share/lintian/overrides/glimmerstats
./usr/share/man/man1/glimmerstats.1.gz'
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$files" = "$expected_files" ] || { fail "the package's files differ"; diff <(echo "$expected_files") <(echo "$files"); }
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = root/root ] || fail "files not owned by root: $owners"
for binary in usr/bin/glimmerstats usr/lib/glimmerstats/glimmersim; do
    readelf -S "$work/root/$binary" | grep -q -e '\.symtab' -e '\.debug' && fail "/$binary is not stripped"
done
# The sample, declaring UTF-8, the charset Linux services write names in.
for template in etc/glimmerstats usr/share/glimmerstats; do
    sed 's/<meta charset="windows-1252">/<meta charset="utf-8">/' "$source/examples/template.html" |
        cmp -s "$work/root/$template/template.html" - ||
        fail "/$template/template.html is not examples/template.html declaring UTF-8"
done
# An administrator's edits to the template and the web servers' snippets survive upgrades, and
# dpkg asks on a conflict.
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | sort)
[ "$conffiles" = "$(printf '/etc/glimmerstats/%s\n' apache.conf nginx.conf template.html)" ] ||
    fail "the conffiles are not the template and the two snippets: $conffiles"
# The documentation compressed where it is larger than 4 kB, as policy asks.
find "$work/root/usr/share/doc" -type f -size +4k -not -name '*.gz' | grep . && fail "uncompressed documentation over 4 kB"
# The newest changelog entry is this package's, and NEWS.Debian names it too.
for news in changelog NEWS; do
    entry=$(zcat "$work/root/usr/share/doc/glimmerstats/$news.Debian.gz" | head -1)
    [[ "$entry" == "glimmerstats ($(dpkg-deb -f "$deb" Version)) "* ]] || fail "$news.Debian starts with: $entry"
done
# The log's folder is root's, made before any run.
[ "$(cat "$work/root/usr/lib/tmpfiles.d/glimmerstats.conf" | grep -v '^#')" = 'd /var/log/glimmerstats 0755 root root -' ] ||
    fail "the tmpfiles.d line is not root's 0755 /var/log/glimmerstats"

echo "-- hardening"
# The flags Debian builds with: stack protector, fortify, control-flow protection, relro, now.
tool=$work/root/usr/bin/glimmerstats
readelf -lW "$tool" | grep -q GNU_RELRO || fail "the tool has no relro segment"
readelf -dW "$tool" | grep -q 'FLAGS.*BIND_NOW\|FLAGS_1.*NOW' || fail "the tool is not linked with -z now"
readelf -hW "$tool" | grep -q 'Type: *DYN' || fail "the tool is not position independent"
nm -D "$tool" | grep -q ' U __stack_chk_fail' || fail "the tool has no stack protector"
nm -D "$tool" | grep -q ' U __.*_chk@' || fail "the tool calls no fortified function"
# The libraries' start files carry no CET mark on every Debian release, so the marks of the
# instructions themselves: an endbr64 at the entry of the functions.
objdump -d "$tool" | grep -q endbr64 || fail "the tool has no control-flow protection"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = glimmerstats ] || fail "Package: $(field Package)"
[[ "$(field Version)" =~ ^${version//./\\.}-[0-9]+$ ]] || fail "Version: $(field Version), not $version with a Debian revision"
[ "$(basename "$deb")" = "glimmerstats_$(field Version)_amd64.deb" ] || fail "package named $(basename "$deb")"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
# The libraries come from dpkg-shlibdeps, adduser from the maintainer scripts' needs.
for dep in adduser libc6; do
    field Depends | tr ',' '\n' | grep -q "^ *$dep\b" || fail "Depends lacks $dep: $(field Depends)"
done
# The tool needs no C++ runtime: neither its binary nor the package asks for one.
for dep in libstdc++6 libgcc-s1; do
    field Depends | tr ',' '\n' | grep -q "^ *$dep\b" && fail "Depends has $dep: $(field Depends)"
done
readelf -d "$work/root/usr/bin/glimmerstats" | grep -E 'NEEDED.*(libstdc\+\+|libgcc_s)' &&
    fail "the binary loads a C++ runtime"
# Nor any library but the C library itself: each one loaded costs every run its start.
needed=$(readelf -d "$work/root/usr/bin/glimmerstats" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p' | tr '\n' ' ')
[ "$needed" = "libc.so.6 " ] || fail "the binary loads more than the C library: $needed"

# The licence, as Debian's machine-readable copyright file carries it.
copyright=$work/root/usr/share/doc/glimmerstats/copyright
head -1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"
cmp -s <(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed -e 's/^ //' -e 's/^\.$//') \
    "$source/LICENSE" || fail "copyright does not carry LICENSE's text"

echo "-- lintian"
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges'
[ "${PIPESTATUS[0]}" = 0 ] || fail "lintian reports an error"

echo "-- man page"
page=$work/glimmerstats.1
zcat "$work/root/usr/share/man/man1/glimmerstats.1.gz" > "$page"
grep -q "^\.TH GLIMMERSTATS 1 .*\"glimmerstats $version\"" "$page" || fail "the man page does not name version $version"
# Its paths from the prefix installed to, every placeholder filled in.
grep -q '@[A-Z_]*@' "$page" && fail "the man page has a placeholder left: $(grep -o '@[A-Z_]*@' "$page" | head -1)"
grep -qF '/usr/share/glimmerstats/template.html' "$page" || fail "the man page does not name /usr/share/glimmerstats/template.html"
# Where to look after a failed run, and the lines an administrator meets.
for text in /var/log/glimmerstats/last-run.log 'journalctl \-u glimmerstats' 'cannot replace stats.html in ' \
        'cannot write standard output: ' 'ReadWritePaths=' '/dev/shm/QV72_GlimmerControl: '; do
    grep -qF -- "$text" "$page" || fail "the man page lacks \"$text\""
done
lint=$(mandoc -T lint "$page" 2>&1) || fail "mandoc -T lint: $lint"
[ -z "$lint" ] || fail "mandoc -T lint: $lint"
lint=$(groff -ww -man -z "$page" 2>&1)
[ -z "$lint" ] || fail "groff -ww: $lint"
lint=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$lint" ] || fail "man -l: $lint"

echo "-- systemd units"
service=$work/root/usr/lib/systemd/system/glimmerstats.service
timer=$work/root/usr/lib/systemd/system/glimmerstats.timer
key() { sed -n "s/^$1=//p" "$2"; }
folder=$(key WorkingDirectory "$service")
[ "$folder" = /var/lib/glimmerstats ] || fail "WorkingDirectory=$folder"
# The tool writes its page to the current folder: it must be open for writing.
key ReadWritePaths "$service" | tr ' ' '\n' | grep -qx "$folder" ||
    fail "ReadWritePaths= does not hold the page folder $folder"
[ "$(key ExecStart "$service")" = /usr/bin/glimmerstats ] || fail "ExecStart= is not the packaged tool"
# Every 15 minutes: two successive elapses of the timer's calendar event, 900 seconds apart.
calendar=$(key OnCalendar "$timer")
elapses=$(systemd-analyze calendar --iterations=2 "$calendar" | sed -n 's/.*\(Next elapse\|Iter. #2\): //p')
first=$(date -d "$(echo "$elapses" | sed -n 1p)" +%s)
second=$(date -d "$(echo "$elapses" | sed -n 2p)" +%s)
[ $((second - first)) = 900 ] || fail "OnCalendar=$calendar is not every 15 minutes"
[ "$(key Persistent "$timer")" = true ] || fail "the timer does not catch up missed runs"

[ "$(key TimeoutStartSec "$service")" = 10min ] || fail "TimeoutStartSec=$(key TimeoutStartSec "$service")"
# The Checked lines to the last run's log, which the manager opens in root's folder; the reasons
# to the journal at warning. No folder of the manager's making, which would be the account's.
[ -z "$(key LogsDirectory "$service")" ] || fail "LogsDirectory=$(key LogsDirectory "$service")"
[ "$(key StandardOutput "$service")" = truncate:/var/log/glimmerstats/last-run.log ] ||
    fail "StandardOutput=$(key StandardOutput "$service")"
[ "$(key StandardError "$service")" = journal ] || fail "StandardError=$(key StandardError "$service")"
[ "$(key SyslogLevel "$service")" = warning ] || fail "SyslogLevel=$(key SyslogLevel "$service")"
# The service's segments may be of the account's group: nothing removes them.
grep -q '^RemoveIPC=' "$service" && fail "the service has $(grep '^RemoveIPC=' "$service")"
# A failed run tried again, a bounded number of times.
[ "$(key Restart "$service")" = on-failure ] && [ -n "$(key RestartSec "$service")" ] &&
    [ -n "$(key StartLimitBurst "$service")" ] || fail "the service does not try a failed run again, boundedly"
security=$(systemd-analyze security --offline=true --no-pager "$service" 2>&1)
score=$(sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p' <<< "$security")
[ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 1.5) }' ||
    { fail "systemd-analyze security: exposure ${score:-unknown}, above 1.5"; grep '✗' <<< "$security"; }
echo "exposure $score"
for setting in 'ProtectProc=invisible' 'ProcSubset=pid' 'IPAddressDeny=any' 'SystemCallFilter=@system-service'; do
    grep -qx "$setting" "$service" || fail "the service lacks $setting"
done

# The web server snippets are tried by their servers in the test container (container_deb.sh).

finish "the Debian package"
