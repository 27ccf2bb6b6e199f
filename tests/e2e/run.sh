#!/usr/bin/env bash
# End-to-end cases: the real glimmerstats against real segments held by the sample service.
# Usage: run.sh CASE, or run.sh --list for the names of all cases. Environment: GLIMMERSTATS,
# GLIMMERSIM (binaries), EMULATOR (wine for the Windows build, else empty), FIXTURES (this
# folder), PLATFORM (Windows or Linux), VALGRIND (memcheck, or empty to skip that case).
set -u
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/serving.sh"

fx=${FIXTURES:-}
long_base=$(printf 'd%.0s' $(seq 1000))

readonly kSegmentMissing="No such file or directory"
readonly kNoDbPath="glimmerstats: cannot form the path of SearchMachineDB.dat"
no_template() { printf 'glimmerstats: cannot read %s: No such file or directory' "$(page_folder_path template.html)"; }

# Every case, one a row: its name and the platforms it runs on (any, or posix: not on Windows),
# which hold for every case. A case of one run ("row") then gives what it needs in place first
# (see setup, "-" for nothing), the exit status and the page it expects ("kept", "-" for not
# looked at, or the expected file), its standard output and its standard error ("" for nothing;
# see expect_stderr for a text ending in "*"), and last the run: sim with the sample service's
# options, sim_in, sim_one_log or run_tool (lib.sh), maybe behind with_prefix. A case of more
# than one run ("more") is the function case_NAME, which checks all it runs.
cases() {
    #   name                       on    setup            status page
    row no_service                 any   -                1      kept \
        "$(stat_error 50 psGlimmerControl)" \
        "glimmerstats: cannot open the segment $(segment_place QV72_GlimmerControl): $kSegmentMissing" \
        run_tool
    row no_database                any   -                1      kept \
        "$(stat_error 83 psAllMachines)" \
        "glimmerstats: cannot open the segment $(segment_place QV72_SearchMachineDB): $kSegmentMissing" \
        sim --machines "$fx/three.csv" --no-database
    row no_database_file           any   -                1      kept \
        "$(stat_error 90 SearchMachineDB.dat)" \
        "glimmerstats: cannot open $db_path: No such file or directory" \
        sim --machines "$fx/three.csv" --base-dir "$base" --no-db-file
    row database_file_fifo         posix db-fifo          1      kept \
        "$(stat_error 90 SearchMachineDB.dat)" \
        "glimmerstats: cannot open $db_path: not a regular file" \
        sim --machines "$fx/three.csv" --base-dir "$base" --no-db-file
    row database_file_denied       posix private-base     1      kept \
        "$(stat_error 90 SearchMachineDB.dat)" \
        "glimmerstats: cannot open $db_path: Permission denied" \
        with_prefix "$as_nobody" sim --machines "$fx/three.csv" --base-dir "$base"
    row base_dir_fills_control     any   -                1      kept \
        "$(stat_error 90 SearchMachineDB.dat)" \
        "$kNoDbPath: the base directory in the control block has no end" \
        sim --machines "$fx/three.csv" --control-fill
    row base_dir_too_long          any   -                1      kept \
        "$(stat_error 90 SearchMachineDB.dat)" \
        "$kNoDbPath: the base directory is too long" \
        sim --machines "$fx/three.csv" --control-base "$long_base"
    row base_dir_300_chars         any   long-base-300    0      three.expected.html \
        "$(three_checked)" "" \
        sim --machines "$fx/three.csv" --base-dir "$(long_base 300)"
    row base_dir_998_chars         any   long-base-998    0      three.expected.html \
        "$(three_checked)" "" \
        sim --machines "$fx/three.csv" --base-dir "$(long_base 998)"
    row unmappable_control         posix -                1      kept \
        "$(stat_error 50 psGlimmerControl)" \
        "glimmerstats: cannot map the segment $(segment_place QV72_GlimmerControl): *" \
        sim --machines "$fx/three.csv" --unmappable control
    row unmappable_name            posix -                1      kept \
        "$(stat_error 62 "Name[x]!=NULL")" \
        "glimmerstats: cannot map the segment $(segment_place qv72_picturename): *" \
        sim --machines "$fx/three.csv" --unmappable picture-name
    row unmappable_dir             posix -                1      kept \
        "$(stat_error 72 "Dir[x]!=NULL")" \
        "glimmerstats: cannot map the segment $(segment_place qv72_otherdir): *" \
        sim --machines "$fx/three.csv" --unmappable other-dir
    row unmappable_database        posix -                1      kept \
        "$(stat_error 83 psAllMachines)" \
        "glimmerstats: cannot map the segment $(segment_place QV72_SearchMachineDB): *" \
        sim --machines "$fx/three.csv" --unmappable database
    row missing_category           any   -                0      three.expected.html \
        "$(three_checked)" "" \
        sim --machines "$fx/three.csv" --no-segment music-name --no-segment other-dir \
            --no-segment doc-name
    row file_empty                 any   -                0      - "" "" \
        sim --machines "$fx/three.csv" --db-file-bytes 0
    row file_short_of_one          any   -                0      - "" "" \
        sim --machines "$fx/three.csv" --db-file-bytes 339
    row file_one_record            any   -                0      - "$(three_checked 1)" "" \
        sim --machines "$fx/three.csv" --db-file-bytes 340
    row file_two_and_a_byte        any   -                0      - "$(three_checked 2)" "" \
        sim --machines "$fx/three.csv" --db-file-bytes 681
    row file_three_records         any   -                0      - "$(three_checked)" "" \
        sim --machines "$fx/three.csv" --db-file-bytes 1020
    row file_whole_segment         any   -                0      - \
        "$(three_checked 3 9)" "$(past_segment 12)" \
        sim --machines "$fx/three.csv" --db-file-bytes 4080
    row file_one_past_segment      any   -                0      - \
        "$(three_checked 3 9)" "$(past_segment 13)" \
        sim --machines "$fx/three.csv" --db-file-bytes 4420
    row file_10x_segment           any   -                0      - \
        "$(three_checked 3 9)" "$(past_segment 30)" \
        sim --machines "$fx/three.csv" --db-file-bytes 10200
    row file_1e6x_segment          any   -                0      - \
        "$(three_checked 3 9)" "$(past_segment 3000000)" \
        sim --machines "$fx/three.csv" --db-file-bytes 1020000000
    row file_past_2gib             any   -                0      - \
        "$(three_checked 3 9)" "$(past_segment 8823529)" \
        sim --machines "$fx/three.csv" --db-file-bytes 3000000000
    row three_machines             any   -                0      three.expected.html \
        "$(three_checked)" "" \
        sim --machines "$fx/three.csv"
    row demo_network               any   demo             0      demo.expected.html \
        "$(cat "$fx/demo.expected.stdout")" "" \
        sim_in "export SOURCE_DATE_EPOCH=1798199884" --machines "$fx/../../examples/machines.csv"
    row empty_network              any   -                0      empty.expected.html "" "" \
        sim
    row template_missing           any   no-template      1      kept \
        "$(three_checked)" "$(no_template)" \
        sim --machines "$fx/three.csv"
    row template_folder            any   template-folder  1      kept \
        "$(three_checked)" "glimmerstats: cannot read $(page_folder_path template.html): not a regular file" \
        sim --machines "$fx/three.csv"
    row template_fifo              any   template-fifo    1      kept \
        "$(three_checked)" "glimmerstats: cannot read $(page_folder_path template.html): not a regular file" \
        sim --machines "$fx/three.csv"
    row template_dev_zero          any   template-zero    1      kept \
        "$(three_checked)" "glimmerstats: cannot read $(page_folder_path template.html): not a regular file" \
        sim --machines "$fx/three.csv"
    row page_over_file_limit       posix big-template     1      kept \
        "$(three_checked)" "glimmerstats: cannot write the new stats.html in $(page_folder): File too large" \
        sim_in "ulimit -f 100" --machines "$fx/three.csv"
    row error_after_checked_lines  any   no-template      1      kept \
        "$(three_checked; echo "$(no_template)")" "" \
        sim_one_log --machines "$fx/three.csv"

    more generated_networks        any
    more bounded_name              any
    more huge_template             any
    more sparse_database_segment   posix
    more no_room_for_page          posix
    more control_bytes_in_name     any
    more too_many_open_files       posix
    more broken_pipe               any
    more page_keeps_mode_and_owner posix
    more ctrl_z_in_template        any
    more sim_argument_outside_ansi windows
    more valgrind                  posix
    more live_writer               any
    more shrinking_segment         posix
    more killed_during_page_write  posix
    more folder_read_only_mid_run  posix
    more shrinking_control         posix
}

# The warning for a database file that lists $1 records: three.csv's segment holds 3 records'
# bytes; a Windows view shows its section as whole pages, 12 records, and that is all it can tell.
past_segment() {
    local held=3
    [ "$PLATFORM" = Windows ] && held=12
    [ "$1" -gt "$held" ] &&
        echo "glimmerstats: warning: SearchMachineDB.dat lists $1 records, the segment holds $held"
}

# The run of a row with the tool started through PREFIX (a command and its options).
with_prefix() { # with_prefix PREFIX RUN...
    local TOOL_PREFIX=$1
    shift
    "$@"
}

# What a case needs in place before its run.
setup() { # setup NAME
    case "$1" in
    -) ;;
    demo) cp "$fx/../../examples/template.html" template.html ;;
    no-template) rm template.html ;;
    template-folder) rm template.html && mkdir template.html ;;
    template-fifo) rm template.html && mkfifo template.html ;;
    template-zero) small_site 1m && ln -sf /dev/zero template.html ;;
    big-template) yes '<p>A line of a page larger than the limit</p>' | head -c 300000 > template.html ;;
    db-fifo) mkdir -p "$work/base/data" && mkfifo "$work/base/data/SearchMachineDB.dat" ;;
    private-base) mkdir -m 700 "$work/base" && chmod 755 "$work" ;;
    long-base-*) make_long_base "${1#long-base-}" ;;
    *) fail "no setup named $1"; return 1 ;;
    esac
}

# A base directory whose name, as the tool reads it, is N characters long: names of 200
# characters under $base, as no single name may be that long, and one that makes up the rest.
long_base() { # long_base N
    local path=$base
    while [ $((${#path} + 201)) -lt "$1" ]; do
        path=$path$dir_separator$(printf 'p%.0s' $(seq 200))
    done
    printf '%s' "$path$dir_separator$(printf 'q%.0s' $(seq $(($1 - ${#path} - 1))))"
}

make_long_base() { # make_long_base N: the folders that long_base N names
    local path rest slash=/
    path=$(long_base "$1")
    [ ${#path} = "$1" ] || { fail "the base directory is ${#path} characters, not $1"; return 1; }
    rest=${path#"$base"}
    mkdir -p "$work/base${rest//"$dir_separator"/$slash}"
}

# A row: what it names is kept in picked when it is the case wanted.
row() { # row NAME PLATFORMS SETUP STATUS PAGE STDOUT STDERR RUN...
    [ "$1" = "$wanted" ] && picked=(row "$@")
    return 0
}

more() { # more NAME PLATFORMS
    [ "$1" = "$wanted" ] && picked=(more "$@")
    return 0
}

run_row() { # run_row NAME PLATFORMS SETUP STATUS PAGE STDOUT STDERR RUN...
    local name=$1 prepare=$3 want_status=$4 page=$5 want_out=$6 want_err=$7
    shift 7
    setup "$prepare" || return
    "$@"
    expect "$name" "$want_status" "$want_out"
    expect_stderr "$name" "$want_err"
    case "$page" in
    -) ;;
    kept) expect_page_kept "$name" ;;
    *) expect_page "$name" "$fx/$page" ;;
    esac
}

# --- Cases that need more than one run of the tool ---

# Generated networks against output recorded before: 2500 machines take three read chunks, so
# its page shows the tallies carried from chunk to chunk.
case_generated_networks() {
    local machines sum
    for machines in 1000 2500; do
        sim --generate "$machines" --seed 1
        [ "$status" = 0 ] || fail "$machines machines: exit status $status"
        [ "$(checked_lines)" = "$machines" ] ||
            fail "$machines machines: $(checked_lines) Checked lines, expected $machines"
        sum=$(printf '%s\n' "$out" | sha256sum | cut -d' ' -f1)
        [ "$sum" = "$(cat "$fx/generate-$machines-seed-1.sha256")" ] ||
            fail "$machines machines: output differs from the recorded one (sha256 $sum)"
    done
    sum=$(tr -d '\r' < stats.html | sha256sum | cut -d' ' -f1)
    [ "$sum" = "$(cat "$fx/generate-2500-seed-1.page.sha256")" ] ||
        fail "2500 machines: the page differs from the recorded one (sha256 $sum)"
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
    # 16 MiB with no directive, the most a template may be, comes out as it went in, line ends
    # aside; one byte more is refused before it is read.
    yes 'A line of a large template, with no directive in it at all, copied as it stands.' |
        head -c $((16 << 20)) > template.html
    sim --machines "$fx/three.csv"
    expect "16 MiB template" 0 "$(three_checked)"
    if ! tr -d '\r' < stats.html | cmp -s - template.html; then
        fail "16 MiB template: the page is not the template"
    fi
    printf '%s' "$kPreviousPage" > stats.html
    printf 'x' >> template.html
    sim --machines "$fx/three.csv"
    expect "a byte over 16 MiB" 1 "$(three_checked)"
    expect_stderr "a byte over 16 MiB" \
        "glimmerstats: cannot read $(page_folder_path template.html): larger than the 16 MiB a template may be"
    expect_page_kept "a byte over 16 MiB"
}

# A database segment grown to 1 GiB of holes under a file that lists as many records: refused,
# not walked as three million empty machines.
case_sparse_database_segment() {
    local segment=/dev/shm/QV72_SearchMachineDB records
    start_serving --machines "$fx/three.csv" --db-file-bytes $((1 << 30)) || return 1
    truncate -s $((1 << 30)) "$segment"
    records=$(((1 << 30) / 340))
    run_tool
    expect "sparse segment" 1 "$(stat_error 83 psAllMachines)"
    expect_stderr "sparse segment" \
        "glimmerstats: cannot read the segment $segment: a sparse object: it stores $(($(stat -c %b "$segment") * 512)) bytes of the $((records * 340)) that $records records take"
    expect_page_kept "sparse segment"
    stop_serving
}

case_no_room_for_page() {
    small_site 200k || return
    # 120 kB that the new page repeats: the old page, the template and the new one do not fit.
    yes '<p>Some text of the page</p>' | head -c 120000 > template.html
    sim --machines "$fx/three.csv"
    expect "no room for the page" 1 "$(three_checked)"
    expect_stderr "no room for the page" "glimmerstats: cannot write the new stats.html in $(page_folder): No space left on device"
    expect_page_kept "no room for the page"
}

# --- What the tool may meet beyond the service's data ---

# A machine name that could forge log lines or drive a terminal: in the Checked line each
# control byte shows as "?", a C1 control's UTF-8 form as "??", other bytes as they are (on a
# terminal the raw C1 bytes 0x80-0x9F too are "?"); the page's list is untouched.
case_control_bytes_in_name() {
    local name=$'x\nStat Error (line 50): y\e[31mred\x7f\x01\x1f\x80\xe9\xff\xc2\x9b2J\x9b\x85'
    local shown=$'x?Stat Error (line 50): y?[31mred???\x80\xe9\xff??2J\x9b\x85'
    local on_terminal=$'x?Stat Error (line 50): y?[31mred????\xe9\xff??2J??'
    # One record: the name at offset 32, NUL-padded.
    { head -c 32 /dev/zero; printf '%s' "$name"; } > "$work/names.db"
    truncate -s 340 "$work/names.db"
    # fTotalSize at offset 228: 2^30 bytes, a float's bytes in little-endian order.
    printf '\x00\x00\x80\x4e' | dd of="$work/names.db" bs=1 seek=228 conv=notrunc status=none
    printf '%%A' > template.html
    LC_ALL=C sim --database "$work/names.db"
    expect "control bytes in a name" 0 "Checked $shown (1.00 GB shared)"
    expect_stderr "control bytes in a name" ""
    local page
    page=$(platform_text "1. <A HREF=\"file:\\\\$name\">$name</A> (1.00 GB)<BR>"$'\n'; echo .)
    cmp -s <(printf '%s' "${page%.}") stats.html ||
        fail "control bytes in a name: the page's list line is not the name as it stands"
    [ "$PLATFORM" = Windows ] && return
    # Standard output a terminal: script gives the run a pseudo-terminal of its own.
    script -q -e -c "$GLIMMERSIM --database $work/names.db -- $GLIMMERSTATS" /dev/null \
        < /dev/null > "$work/stdout.raw" 2> "$work/stderr.raw"
    take_output $?
    expect "control bytes in a name, to a terminal" 0 "Checked $on_terminal (1.00 GB shared)"
}

# Out of descriptors: the Stat Error line of whatever could not be opened, and after it one line
# naming that segment or file with the reason. Which open fails first is the tool's own order.
case_too_many_open_files() {
    # Four: the three standard streams and one for the loader, which opens libraries one by one.
    # The leak checker of the sanitizer build needs a descriptor of its own at exit.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 TOOL_PREFIX="prlimit --nofile=4 --" \
        sim_in close_extra_fds --machines "$fx/three.csv" --base-dir "$base"
    expect_status "out of descriptors" 1
    local object
    case "$out" in
    *"$(stat_error 50 psGlimmerControl)") object='the segment /dev/shm/QV72_GlimmerControl' ;;
    *"$(stat_error 62 "Name[x]!=NULL")") object='the segment /dev/shm/qv72_[a-z]*name' ;;
    *"$(stat_error 72 "Dir[x]!=NULL")") object='the segment /dev/shm/qv72_[a-z]*dir' ;;
    *"$(stat_error 83 psAllMachines)") object='the segment /dev/shm/QV72_SearchMachineDB' ;;
    *"$(stat_error 90 SearchMachineDB.dat)") object=$db_path ;;
    *) fail "out of descriptors: standard output does not end in a Stat Error line: \"$out\"" ;;
    esac
    [ "$(wc -l <<< "$err")" = 1 ] && [[ $err == "glimmerstats: cannot open "$object": Too many open files" ]] ||
        fail "out of descriptors: standard error \"$err\" is not one line naming $object and the reason"
    expect_page_kept "out of descriptors"
}

# The tool's standard output closed early (| head -1): the page is still written, the broken
# output is reported, and the run fails.
case_broken_pipe() {
    printf '%%T %%G\n%%A\n' > template.html
    sim --generate 100000 --seed 5
    expect_status "a whole run" 0
    local page
    page=$(cat stats.html; echo .)
    printf '%s' "$kPreviousPage" > stats.html
    note_files
    env --default-signal=PIPE timeout "$kRunSeconds" $EMULATOR "$GLIMMERSIM" \
        --generate 100000 --seed 5 -- "$(tool_path)" 2> "$work/stderr.raw" | head -1 > "$work/first"
    status=${PIPESTATUS[0]}
    err=$(tr -d '\r' < "$work/stderr.raw")
    expect_status "output cut by head" 1
    [ "$(tr -d '\r' < "$work/first")" = "$(printf '%s\n' "$out" | head -1)" ] ||
        fail "output cut by head: head read \"$(cat "$work/first")\""
    [ "$(cat stats.html; echo .)" = "$page" ] || fail "output cut by head: the page is not the whole new page"
    if [ "$PLATFORM" = Windows ]; then
        expect_stderr "output cut by head" "glimmerstats: cannot write standard output: *"
    else
        expect_stderr "output cut by head" "glimmerstats: cannot write standard output: Broken pipe"
    fi
}

# The old page's mode, owner and group carry over to the new page, whatever the umask.
case_page_keeps_mode_and_owner() {
    local user=www-data
    id -u "$user" > /dev/null 2>&1 || user=nobody
    chown "$user:$(id -gn "$user")" stats.html
    chmod 0640 stats.html
    sim_in "umask 077" --machines "$fx/three.csv"
    expect "page of another owner" 0 "$(three_checked)"
    expect_page "page of another owner" "$fx/three.expected.html"
    local now
    now=$(stat -c '%a %U:%G' stats.html)
    [ "$now" = "640 $user:$(id -gn "$user")" ] ||
        fail "page of another owner: the new page is $now, the old one was 640 $user:$(id -gn "$user")"
}

# Windows reads the template in text mode: Ctrl-Z ends it, and a "%" just before it writes
# nothing. Linux keeps the byte as any other.
# Windows: a base directory with a character the ANSI code page lacks reaches the sample
# service's narrow argv as '?', which would name another folder: the wide command line tells,
# and it stops.
case_sim_argument_outside_ansi() {
    sim --machines "$fx/three.csv" --base-dir "$work/Ω/base"
    expect_status "Ω in --base-dir" 2
    case "$err" in
    "glimmersim: --base-dir "*" has characters the ANSI code page lacks") ;;
    *) fail "Ω in --base-dir: standard error is \"$err\"" ;;
    esac
    [ -e "$work/Ω" ] || [ -e "$work/?" ] && fail "Ω in --base-dir: a folder was made"
    expect_page_kept "Ω in --base-dir"
}

case_ctrl_z_in_template() {
    local template windows linux
    while IFS='|' read -r template windows linux; do
        printf "$template" > template.html
        sim --machines "$fx/three.csv"
        expect "template $template" 0 "$(three_checked)"
        local want=$linux
        [ "$PLATFORM" = Windows ] && want=$windows
        cmp -s <(platform_text "$(printf "$want"; echo .)" | sed '$ s/\.$//') stats.html ||
            fail "template $template: the page is \"$(od -c stats.html | head -3)\""
    done <<'CASES'
head %%T\n\x1atail %%T\n|head 3\n|head 3\n\x1atail 3\n
head %%T\nx%%\x1atail %%T\n|head 3\nx|head 3\nxtail 3\n
CASES
}

case_valgrind() {
    [ -n "${VALGRIND:-}" ] || { echo "no memcheck in this build"; return $kSkip; }
    cp "$fx/../../examples/template.html" template.html
    TOOL_PREFIX="$VALGRIND --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect -q"
    sim --machines "$fx/../../examples/machines.csv"
    expect "under valgrind" 0 "$(cat "$fx/demo.expected.stdout")"
}

if [ "${1:-}" = --list ]; then
    sed -n -E 's/^    (row|more) +([a-z0-9_]+) .*/\2/p' "$0"
    exit 0
fi
[ $# = 1 ] || { echo "usage: run.sh CASE | --list" >&2; exit 2; }
own_segment_names "$0" "$@"
enter_site
wanted=$1
picked=()
cases
[ ${#picked[@]} -gt 0 ] || { echo "no case named $1" >&2; exit 2; }
case "${picked[2]}" in
any) ;;
posix) [ "$PLATFORM" != Windows ] || { echo "not run on $PLATFORM"; exit $kSkip; } ;;
windows) [ "$PLATFORM" = Windows ] || { echo "not run on $PLATFORM"; exit $kSkip; } ;;
*) echo "$1: no platforms named ${picked[2]}" >&2; exit 2 ;;
esac
if [ "${picked[0]}" = row ]; then
    run_row "${picked[@]:1}"
else
    "case_$1"
fi
finish_case "$1" $?
