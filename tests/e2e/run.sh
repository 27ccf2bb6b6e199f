#!/usr/bin/env bash
# End-to-end cases: the real glimmerstats against real segments held by the sample service.
# Usage: run.sh CASE, or run.sh --list for the names of all cases. Environment: GLIMMERSTATS,
# GLIMMERSIM (binaries), EMULATOR (wine for the Windows build, else empty), FIXTURES (this
# folder), PLATFORM (Windows or Linux), VALGRIND (memcheck, or empty to skip that case).
set -u
. "$(dirname "$0")/lib.sh"

fx=${FIXTURES:-}
long_base=$(printf 'd%.0s' $(seq 1000))

# The simple cases, one a line: name | platforms (any, posix) | template (page: the fixture,
# demo: the example's, missing, folder) | options of the sample service, or "(no service)" |
# exit status | standard output | standard error | page (kept, "-" for not looked at, or the
# expected file). Options are shell words; the two texts are the insides of double-quoted
# strings, "-" for none.
readonly kTable='
no_service             | any   | page    | (no service)                              | 1 | $(stat_error 50 psGlimmerControl)    | - | kept
no_database            | any   | page    | --machines $fx/three.csv --no-database    | 1 | $(stat_error 83 psAllMachines)       | - | kept
no_database_file       | any   | page    | --machines $fx/three.csv --no-db-file     | 1 | $(stat_error 90 SearchMachineDB.dat) | - | kept
base_dir_fills_control | any   | page    | --machines $fx/three.csv --control-fill   | 1 | $(stat_error 90 SearchMachineDB.dat) | - | kept
base_dir_too_long      | any   | page    | --machines $fx/three.csv --control-base $long_base | 1 | $(stat_error 90 SearchMachineDB.dat) | - | kept
unmappable_control     | posix | page    | --machines $fx/three.csv --unmappable control      | 1 | $(stat_error 50 psGlimmerControl) | - | kept
unmappable_name        | posix | page    | --machines $fx/three.csv --unmappable picture-name | 1 | $(stat_error 62 "Name[x]!=NULL")  | - | kept
unmappable_dir         | posix | page    | --machines $fx/three.csv --unmappable other-dir    | 1 | $(stat_error 72 "Dir[x]!=NULL")   | - | kept
unmappable_database    | posix | page    | --machines $fx/three.csv --unmappable database     | 1 | $(stat_error 83 psAllMachines)    | - | kept
missing_category       | any   | page    | --machines $fx/three.csv --no-segment music-name --no-segment other-dir --no-segment doc-name | 0 | $(three_checked) | - | three.expected.html
file_empty             | any   | page    | --machines $fx/three.csv --db-file-bytes 0    | 0 | -                  | - | -
file_short_of_one      | any   | page    | --machines $fx/three.csv --db-file-bytes 339  | 0 | -                  | - | -
file_one_record        | any   | page    | --machines $fx/three.csv --db-file-bytes 340  | 0 | $(three_checked 1) | - | -
file_two_and_a_byte    | any   | page    | --machines $fx/three.csv --db-file-bytes 681  | 0 | $(three_checked 2) | - | -
file_three_records     | any   | page    | --machines $fx/three.csv --db-file-bytes 1020 | 0 | $(three_checked)   | - | -
file_10x_segment       | any   | page    | --machines $fx/three.csv --db-file-bytes 10200      | 0 | $(three_checked 3 9) | - | -
file_1e6x_segment      | any   | page    | --machines $fx/three.csv --db-file-bytes 1020000000 | 0 | $(three_checked 3 9) | - | -
file_past_2gib         | any   | page    | --machines $fx/three.csv --db-file-bytes 3000000000 | 0 | $(three_checked 3 9) | - | -
three_machines         | any   | page    | --machines $fx/three.csv                  | 0 | $(three_checked)                     | - | three.expected.html
demo_network           | any   | demo    | --machines $fx/../../examples/machines.csv | 0 | $(cat $fx/demo.expected.stdout)     | - | demo.expected.html
empty_network          | any   | page    |                                           | 0 | -                                    | - | empty.expected.html
template_missing       | any   | missing | --machines $fx/three.csv                  | 1 | $(three_checked) | glimmerstats: cannot read template.html: No such file or directory | kept
template_folder        | any   | folder  | --machines $fx/three.csv                  | 1 | $(three_checked) | glimmerstats: cannot read template.html: $(folder_reason) | kept
'

# Why reading a folder as the template fails: the C runtime of each platform says it its way.
folder_reason() { if [ "$PLATFORM" = Windows ]; then echo "Permission denied"; else echo "Is a directory"; fi; }

field() { # field TEXT: TEXT without the blanks around it
    local s=$1
    s=${s#"${s%%[![:space:]]*}"}
    printf '%s' "${s%"${s##*[![:space:]]}"}"
}

text_of() { # text_of COLUMN: the column as a double-quoted string, "-" being nothing
    [ "$1" = - ] && return
    eval "printf '%s' \"$1\""
}

make_template() {
    case "$1" in
    page) ;;
    demo) cp "$fx/../../examples/template.html" template.html ;;
    missing) rm template.html ;;
    folder) rm template.html && mkdir template.html ;;
    esac
}

run_table_case() { # run_table_case ROW
    local name on template options want_status want_out want_err page
    IFS='|' read -r name on template options want_status want_out want_err page <<< "$1"
    name=$(field "$name")
    [ "$(field "$on")" = posix ] && [ "$PLATFORM" = Windows ] && return $kSkip
    make_template "$(field "$template")"
    options=$(field "$options")
    if [ "$options" = "(no service)" ]; then run_tool; else eval "sim $options"; fi
    expect "$name" "$(field "$want_status")" "$(text_of "$(field "$want_out")")"
    expect_stderr "$name" "$(text_of "$(field "$want_err")")"
    page=$(field "$page")
    case "$page" in
    -) ;;
    kept) expect_page_kept "$name" ;;
    *) expect_page "$name" "$fx/$page" ;;
    esac
}

table_row() { # table_row NAME: the row of that case, if the table has one
    printf '%s\n' "$kTable" | grep -E "^$1 +\|"
}

# --- Cases that need more than one run of the tool ---

case_generate_thousand() {
    sim --generate 1000 --seed 1
    [ "$status" = 0 ] || fail "generated network: exit status $status"
    [ "$(checked_lines)" = 1000 ] || fail "generated network: $(checked_lines) Checked lines, expected 1000"
    local sum
    sum=$(printf '%s\n' "$out" | sha256sum | cut -d' ' -f1)
    [ "$sum" = "$(cat "$fx/generate-1000-seed-1.sha256")" ] ||
        fail "generated network: output differs from the recorded one (sha256 $sum)"
}

case_bounded_name() {
    local name
    name=$(printf 'n%.0s' $(seq 64))
    {
        head -n 1 "$fx/three.csv"
        echo "$name,alt,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"
    } > "$work/bounded.csv"
    sim --machines "$work/bounded.csv"
    expect "unterminated 64-byte name" 0 "Checked $name (0.00 GB shared)"
}

case_huge_template() {
    # 100 MB with no directive comes out as it went in, line ends aside.
    yes 'A line of a large template, with no directive in it at all, copied as it stands.' |
        head -c 100000000 > template.html
    sim --machines "$fx/three.csv"
    expect "100 MB template" 0 "$(three_checked)"
    if ! tr -d '\r' < stats.html | cmp -s - template.html; then
        fail "100 MB template: the page is not the template"
    fi
}

case_no_room_for_page() {
    [ "$PLATFORM" = Windows ] && return $kSkip
    cd "$work" && mount -t tmpfs -o size=200k tmpfs site 2>/dev/null ||
        { echo "cannot mount a tmpfs here"; return $kSkip; }
    trap 'umount "$work/site"; rm -rf "$work"' EXIT
    cd site || return 1
    printf '%s' "$kPreviousPage" > stats.html
    # 120 kB that the new page repeats: the old page, the template and the new one do not fit.
    yes '<p>Some text of the page</p>' | head -c 120000 > template.html
    sim --machines "$fx/three.csv"
    expect "no room for the page" 1 "$(three_checked)"
    expect_stderr "no room for the page" "glimmerstats: cannot write stats.html: No space left on device"
    expect_page_kept "no room for the page"
}

# --- A live service ---

readonly kCheckedLine='^Checked [ -~]{0,64} \((-?[0-9]+\.[0-9]{2}|-?nan|-?inf) GB shared\)$'
readonly kListLine='^([1-9]|10)\. <A HREF="file:\\\\[^<>"'"'"']*">[^<>"'"'"']*</A> \(([0-9]+\.[0-9]{2}|inf) GB\)<BR>$'

case_live_writer() {
    local runs=300 machines=2000 i bad
    [ "$PLATFORM" = Windows ] && runs=30
    printf '%%A\n%%0\n%%1\n%%2\n%%3\n%%4\n%%5\n' > template.html
    start_serving --generate "$machines" --seed 7 --churn || return 1
    for i in $(seq "$runs"); do
        run_tool
        if [ "$status" != 0 ]; then fail "run $i: exit status $status: $(head -c 300 <<< "$err")"; break; fi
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
        note_files
        $GLIMMERSTATS > "$work/stdout.raw" 2> "$work/stderr.raw" &
        pid=$!
        sleep "0.00$((RANDOM % 10))"
        truncate -s $((size / 3)) "$segment"
        wait "$pid"
        status=$?
        truncate -s "$size" "$segment"
        case "$status" in
        0) grep -q -v '^Checked ' "$work/stdout.raw" && fail "run $i: a line that is no Checked line" ;;
        1)
            [ "$(tail -n 1 "$work/stdout.raw")" = "$(stat_error 83 psAllMachines)" ] ||
                fail "run $i: exit status 1 without the line-83 report: $(tail -n 1 "$work/stdout.raw")"
            [ "$(wc -l < "$work/stdout.raw")" -gt 1 ] && cut=$((cut + 1))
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
    cp "$fx/../../examples/template.html" template.html
    TOOL_PREFIX="$VALGRIND --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect -q"
    sim --machines "$fx/../../examples/machines.csv"
    expect "under valgrind" 0 "$(cat "$fx/demo.expected.stdout")"
}

if [ "${1:-}" = --list ]; then
    printf '%s\n' "$kTable" | grep -E '^[a-z]' | cut -d'|' -f1 | tr -d ' '
    declare -F | sed -n 's/^declare -f case_//p'
    exit 0
fi
[ $# = 1 ] || { echo "usage: run.sh CASE | --list" >&2; exit 2; }
enter_site
row=$(table_row "$1")
if [ -n "$row" ]; then
    run_table_case "$row"
elif declare -F "case_$1" > /dev/null; then
    "case_$1"
else
    echo "no case named $1" >&2
    exit 2
fi
rc=$?
[ $rc = $kSkip ] && { echo "skipped on $PLATFORM"; exit $kSkip; }
[ $fails = 0 ] || exit 1
echo "passed: $1"
