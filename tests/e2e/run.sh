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
    $EMULATOR "$GLIMMERSIM" "$@" -- "$(tool_path)" > stdout.raw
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
    grep -q '^glimmerstats: cannot read template.html: ' stderr.raw ||
        fail "template missing: no error line naming template.html: $(cat stderr.raw)"
    [ "$(wc -l < stderr.raw)" = 1 ] || fail "template missing: more than one error line"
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

"case_$1"
rc=$?
[ $rc = $kSkip ] && { echo "skipped on $PLATFORM"; exit $kSkip; }
[ $fails = 0 ] || exit 1
echo "passed: $1"
