#!/usr/bin/env bash
# End-to-end cases: the real glimmerstats against real segments held by the sample service.
# Usage: run.sh CASE. Environment: GLIMMERSTATS, GLIMMERSIM (binaries), EMULATOR (wine for the
# Windows build, else empty), FIXTURES (this folder), PLATFORM (Windows or Linux).
set -u

readonly kSkip=77
readonly kStatTail=" -- Make sure Glimmerquarry is running"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# Every run finds a template and an earlier page, so that each case shows what became of it.
readonly kPreviousPage="previous page"
cp "$FIXTURES/page.template.html" template.html
printf '%s' "$kPreviousPage" > stats.html

fails=0
fail() {
    echo "FAIL: $*" >&2
    fails=$((fails + 1))
}

# The tool as the sample service's command: a Windows path when it runs under wine.
tool_path() {
    if [ -n "$EMULATOR" ]; then winepath -w "$GLIMMERSTATS" 2>/dev/null; else echo "$GLIMMERSTATS"; fi
}

# Runs the sample service with the given options around the tool; sets out and status.
# Windows line ends are folded, so that both builds compare with the same expected text.
sim() {
    $EMULATOR "$GLIMMERSIM" "$@" -- ${TOOL_PREFIX:-} "$(tool_path)" > stdout.raw
    status=$?
    out=$(tr -d '\r' < stdout.raw)
}

expect() { # expect WHAT EXPECTED_STATUS EXPECTED_STDOUT
    if [ "$status" != "$2" ]; then fail "$1: exit status $status, expected $2"; fi
    if [ "$out" != "$3" ]; then
        fail "$1: standard output differs"
        diff <(printf '%s\n' "$3") <(printf '%s\n' "$out") | head -20 >&2
    fi
}

# The page as the platform wrote it: CR LF line ends on Windows, LF on Linux, nothing else.
expect_page() { # expect_page WHAT EXPECTED_FILE
    local expected
    if [ "$PLATFORM" = Windows ]; then expected=$(sed 's/$/\r/' "$2"); else expected=$(cat "$2"); fi
    if ! cmp -s <(printf '%s\n' "$expected") stats.html; then
        fail "$1: stats.html differs from $(basename "$2")"
        diff <(printf '%s\n' "$expected") stats.html | head -20 >&2
    fi
}

expect_page_kept() {
    [ "$(cat stats.html)" = "$kPreviousPage" ] || fail "$1: the earlier stats.html was changed"
    local left
    left=$(ls -A | grep -v -x -e template.html -e stats.html -e stdout.raw -e stderr.raw -e '.*\.csv')
    [ -z "$left" ] || fail "$1: files left behind: $left"
}

# The one error line on standard error: it starts with the given text.
expect_stderr() { # expect_stderr WHAT LINE_START
    grep -q "^$2" stderr.raw || fail "$1: no error line starting \"$2\": $(cat stderr.raw)"
    [ "$(wc -l < stderr.raw)" = 1 ] || fail "$1: more than one error line"
}

stat_error() { printf 'Stat Error (line %s): %s%s' "$1" "$2" "$kStatTail"; }

checked_lines() { printf '%s\n' "$out" | grep -c '^Checked '; }

three_checked=$'Checked alpha (1.50 GB shared)\nChecked Beta (0.50 GB shared)\nChecked gamma (0.00 GB shared)'

case_no_service() {
    $EMULATOR "$GLIMMERSTATS" > stdout.raw
    status=$?
    out=$(tr -d '\r' < stdout.raw)
    expect "no service" 1 "$(stat_error 50 psGlimmerControl)"
    expect_page_kept "no service"
}

case_no_database() {
    sim --machines "$FIXTURES/three.csv" --no-database
    expect "no database segment" 1 "$(stat_error 83 psAllMachines)"
    expect_page_kept "no database"
}

case_no_database_file() {
    sim --machines "$FIXTURES/three.csv" --no-db-file
    expect "no database file" 1 "$(stat_error 90 SearchMachineDB.dat)"
    expect_page_kept "no database file"
}

case_missing_category() {
    sim --machines "$FIXTURES/three.csv" --no-segment music-name --no-segment other-dir \
        --no-segment doc-name
    expect "category segments missing" 0 "$three_checked"
}

case_unmappable_category() {
    [ "$PLATFORM" = Windows ] && return $kSkip
    local seg line label
    while read -r seg line label; do
        sim --machines "$FIXTURES/three.csv" --unmappable "$seg"
        expect "unmappable $seg" 1 "$(stat_error "$line" "$label")"
    expect_page_kept "unmappable $seg"
    done <<'CASES'
control 50 psGlimmerControl
picture-name 62 Name[x]!=NULL
other-dir 72 Dir[x]!=NULL
database 83 psAllMachines
CASES
}

case_file_lengths() {
    local bytes expected
    while read -r bytes expected; do
        sim --machines "$FIXTURES/three.csv" --db-file-bytes "$bytes"
        expect "database file of $bytes bytes" 0 "$(printf '%s\n' "$three_checked" | head -n "$expected")"
    done <<'CASES'
0 0
339 0
340 1
681 2
1020 3
CASES
}

case_file_longer_than_segment() {
    # 100 records claimed, one page of segment: the 12 records of the view are read, no more.
    sim --machines "$FIXTURES/three.csv" --db-file-bytes 34000 --no-segment music-dir
    local empty=$'\nChecked  (0.00 GB shared)'
    expect "file longer than segment" 0 "$three_checked$(for _ in $(seq 9); do printf '%s' "$empty"; done)"
}

case_three_machines() {
    sim --machines "$FIXTURES/three.csv"
    expect "three machines" 0 "$three_checked"
    expect_page "three machines" "$FIXTURES/three.expected.html"
}

# The demo network and template: both builds must give these same bytes, line ends aside.
case_demo_network() {
    cp "$FIXTURES/../../examples/template.html" template.html
    sim --machines "$FIXTURES/../../examples/machines.csv"
    expect "demo network" 0 "$(cat "$FIXTURES/demo.expected.stdout")"
    expect_page "demo network" "$FIXTURES/demo.expected.html"
}

case_empty_network() {
    sim
    expect "no machines" 0 ""
    expect_page "no machines" "$FIXTURES/empty.expected.html"
}

case_template_missing() {
    rm template.html
    sim --machines "$FIXTURES/three.csv" 2> stderr.raw
    expect "template missing" 1 "$three_checked"
    expect_stderr "template missing" 'glimmerstats: cannot read template.html: '
    expect_page_kept "template missing"
}

case_generate_thousand() {
    sim --generate 1000 --seed 1
    [ "$status" = 0 ] || fail "generated network: exit status $status"
    [ "$(checked_lines)" = 1000 ] || fail "generated network: $(checked_lines) Checked lines, expected 1000"
    local sum
    sum=$(printf '%s\n' "$out" | sha256sum | cut -d' ' -f1)
    [ "$sum" = "$(cat "$FIXTURES/generate-1000-seed-1.sha256")" ] ||
        fail "generated network: output differs from the recorded one (sha256 $sum)"
}

case_bounded_name() {
    local name
    name=$(printf 'n%.0s' $(seq 64))
    {
        head -n 1 "$FIXTURES/three.csv"
        echo "$name,alt,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"
    } > bounded.csv
    sim --machines bounded.csv
    expect "unterminated 64-byte name" 0 "Checked $name (0.00 GB shared)"
}

# --- Failures of the service's data and of the output ---

case_file_far_longer_than_segment() {
    # Ten times, a million times (a sparse gigabyte) and past 2 GiB: never more than the view.
    local empty=$'\nChecked  (0.00 GB shared)' bytes
    for bytes in 10200 1020000000 3000000000; do
        sim --machines "$FIXTURES/three.csv" --db-file-bytes "$bytes"
        expect "database file of $bytes bytes" 0 "$three_checked$(for _ in $(seq 9); do printf '%s' "$empty"; done)"
    done
}

case_unusable_base_dir() {
    sim --machines "$FIXTURES/three.csv" --control-fill
    expect "base directory filling the control view" 1 "$(stat_error 90 SearchMachineDB.dat)"
    expect_page_kept "base directory filling the control view"
    sim --machines "$FIXTURES/three.csv" --control-base "$(printf 'd%.0s' $(seq 1000))"
    expect "base directory too long for the path" 1 "$(stat_error 90 SearchMachineDB.dat)"
    expect_page_kept "base directory too long for the path"
}

case_template_folder() {
    rm template.html
    mkdir template.html
    sim --machines "$FIXTURES/three.csv" 2> stderr.raw
    expect "template is a folder" 1 "$three_checked"
    expect_stderr "template is a folder" 'glimmerstats: cannot read template.html: '
    rmdir template.html
    expect_page_kept "template is a folder"
}

case_huge_template() {
    # 100 MB with no directive comes out as it went in, line ends aside.
    yes 'A line of a large template, with no directive in it at all, copied as it stands.' |
        head -c 100000000 > template.html
    sim --machines "$FIXTURES/three.csv"
    expect "100 MB template" 0 "$three_checked"
    if ! tr -d '\r' < stats.html | cmp -s - template.html; then
        fail "100 MB template: the page is not the template"
    fi
}

case_no_room_for_page() {
    [ "$PLATFORM" = Windows ] && return $kSkip
    mkdir full
    mount -t tmpfs -o size=200k tmpfs full 2>/dev/null || { echo "cannot mount a tmpfs here"; return $kSkip; }
    trap 'umount "$work/full"; rm -rf "$work"' EXIT
    cd full
    printf '%s' "$kPreviousPage" > stats.html
    # 120 kB that the new page repeats: the old page, the template and the new one do not fit.
    yes '<p>Some text of the page</p>' | head -c 120000 > template.html
    sim --machines "$FIXTURES/three.csv" 2> stderr.raw
    expect "no room for the page" 1 "$three_checked"
    expect_stderr "no room for the page" 'glimmerstats: cannot write stats.html: '
    rm stderr.raw
    expect_page_kept "no room for the page"
    cd ..
}

# --- A live service ---

readonly kCheckedLine='^Checked [ -~]{0,64} \((-?[0-9]+\.[0-9]{2}|-?nan|-?inf) GB shared\)$'
readonly kListLine='^([1-9]|10)\. <A HREF="file:\\\\[^<>"'"'"']*">[^<>"'"'"']*</A> \(([0-9]+\.[0-9]{2}|inf) GB\)<BR>$'

# Starts the sample service in --serve mode with the given options; waits until it holds the
# segments. stop_serving ends it.
start_serving() {
    coproc SIM { $EMULATOR "$GLIMMERSIM" --serve "$@" 2>&1; }
    local line
    read -r -t 120 line <&"${SIM[0]}" || { fail "the sample service did not start"; return 1; }
    case "$line" in *serving*) ;; *) fail "the sample service said: $line"; return 1 ;; esac
}

stop_serving() {
    local pid=$SIM_PID
    eval "exec ${SIM[1]}>&-"
    wait "$pid"
}

run_tool() {
    $EMULATOR "$GLIMMERSTATS" > stdout.raw 2> stderr.raw
    status=$?
    out=$(tr -d '\r' < stdout.raw)
}

case_live_writer() {
    local runs=300 machines=2000 i bad
    [ "$PLATFORM" = Windows ] && runs=30
    printf '%%A\n%%0\n%%1\n%%2\n%%3\n%%4\n%%5\n' > template.html
    start_serving --generate "$machines" --seed 7 --churn || return 1
    for i in $(seq "$runs"); do
        run_tool
        if [ "$status" != 0 ]; then fail "run $i: exit status $status: $(head -c 300 stderr.raw)"; break; fi
        [ "$(printf '%s\n' "$out" | grep -c -E "$kCheckedLine")" = "$machines" ] ||
            { fail "run $i: not $machines well-formed Checked lines"; printf '%s\n' "$out" | grep -v -E "$kCheckedLine" | head -3 >&2; break; }
        bad=$(tr -d '\r' < stats.html | grep -v -E -e "$kListLine" -e '^$' | head -3)
        [ -z "$bad" ] || { fail "run $i: malformed page lines: $bad"; break; }
    done
    stop_serving
}

case_shrinking_segment() {
    [ "$PLATFORM" = Windows ] && return $kSkip
    local segment=/dev/shm/QV72_SearchMachineDB size i pid cut=0
    start_serving --generate 300000 --seed 3 || return 1
    size=$(stat -c %s "$segment")
    for i in $(seq 40); do
        printf '%s' "$kPreviousPage" > stats.html
        $GLIMMERSTATS > stdout.raw 2> stderr.raw &
        pid=$!
        sleep "0.00$((RANDOM % 10))"
        truncate -s $((size / 3)) "$segment"
        wait "$pid"
        status=$?
        truncate -s "$size" "$segment"
        case "$status" in
        0) grep -q -v '^Checked ' stdout.raw && fail "run $i: a line that is no Checked line" ;;
        1)
            [ "$(tail -n 1 stdout.raw)" = "$(stat_error 83 psAllMachines)" ] ||
                fail "run $i: exit status 1 without the line-83 report: $(tail -n 1 stdout.raw)"
            [ "$(wc -l < stdout.raw)" -gt 1 ] && cut=$((cut + 1))
            expect_page_kept "run $i"
            ;;
        *) fail "run $i: exit status $status (killed by a signal?)" ;;
        esac
    done
    stop_serving
    [ "$cut" -gt 0 ] || fail "no run was cut short in its walk: the test did not test the guard"
    echo "$cut of 40 runs were cut short in the walk"
}

case_valgrind() {
    [ -n "${VALGRIND:-}" ] || return $kSkip
    cp "$FIXTURES/../../examples/template.html" template.html
    TOOL_PREFIX="$VALGRIND --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect -q"
    sim --machines "$FIXTURES/../../examples/machines.csv"
    expect "under valgrind" 0 "$(cat "$FIXTURES/demo.expected.stdout")"
}

"case_$1"
rc=$?
[ $rc = $kSkip ] && { echo "skipped on $PLATFORM"; exit $kSkip; }
[ $fails = 0 ] || exit 1
echo "passed: $1"
