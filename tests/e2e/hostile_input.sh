#!/usr/bin/env bash
# End-to-end cases of what another local account can put where the tool reads: objects at the
# segments' names, links and devices at the template and the database file, a template rewritten
# under the read, control bytes in the service's texts, and allocations that fail.
# Usage: hostile_input.sh CASE, or --list. Environment as run.sh's, and FAILING_ALLOC (the
# preloaded library that fails allocations; empty where it cannot be used).
set -u
. "$(dirname "$0")/lib.sh"

fx=${FIXTURES:-}
readonly kShm=/dev/shm


# Anything but a shared memory object at a segment's name fails the run as an unmappable segment
# would, at once: a FIFO (which would block an open), a folder, or a link (never followed). One
# line a case: the object, its name, what the service leaves out for it, and the Stat Error.
case_not_a_segment() {
    [ "$PLATFORM" = Windows ] && return $kSkip
    local kind name leave line label made
    while read -r kind name leave line label; do
        made=$kShm/$name
        case "$kind" in
        fifo) mkfifo "$made" ;;
        folder) mkdir "$made" ;;
        link) ln -s "$work/decoy" "$made" && head -c 4096 /dev/zero > "$work/decoy" ;;
        esac
        sim --machines "$fx/three.csv" ${leave/=/ }
        rm -rf "$made"
        expect "$kind at $name" 1 "$(stat_error "$line" "$label")"
        expect_stderr "$kind at $name" \
            "glimmerstats: cannot $([ "$kind" = link ] && echo open || echo map) the segment $(segment_place "$name"): not a shared memory object"
        expect_page_kept "$kind at $name"
    done <<'CASES'
fifo   QV72_GlimmerControl  --no-control               50 psGlimmerControl
fifo   qv72_picturename     --no-segment=picture-name  62 Name[x]!=NULL
fifo   qv72_otherdir        --no-segment=other-dir     72 Dir[x]!=NULL
fifo   QV72_SearchMachineDB --no-database              83 psAllMachines
folder qv72_docdir          --no-segment=doc-dir       72 Dir[x]!=NULL
link   qv72_musicname       --no-segment=music-name    62 Name[x]!=NULL
CASES
}

# Run as root, the tool follows a link at template.html only when root or its own account owns
# the link: another account's link would publish a file that account may not read.
case_template_link_owner() {
    [ "$PLATFORM" = Windows ] && return $kSkip
    [ "$(id -u)" = 0 ] || { echo "needs root"; return $kSkip; }
    printf 'secret %%T\n' > "$work/secret" && chmod 600 "$work/secret"
    ln -sf "$work/secret" template.html && chown -h nobody template.html
    sim --machines "$fx/three.csv"
    expect "another account's link" 1 "$(three_checked)"
    expect_stderr "another account's link" \
        "glimmerstats: cannot read $(page_folder_path template.html): a symbolic link that another account owns"
    expect_page_kept "another account's link"

    cp "$FIXTURES/page.template.html" "$work/shipped.html"
    ln -sf "$work/shipped.html" template.html # root's own, as a package makes it
    sim --machines "$fx/three.csv"
    expect "root's link" 0 "$(three_checked)"
    expect_page "root's link" "$fx/three.expected.html"
}

# An account that owns the page's folder swaps template.html with its own link to a file it may
# not read, again and again (renameat2 with RENAME_EXCHANGE), while the tool runs: as root, and
# as nobody with nobody's own secret; and, where /proc/self/fd cannot be had (so that the file
# held is opened again by its name), with a hard link to root's secret, which root makes here as
# fs.protected_hardlinks=0 would let the account make it. What the tool judges must be what it
# reads: every run makes the whole page or refuses, and the secret is never published. RACE_RUNS
# runs each (2000 to run the race as it was found; fewer by default, to keep the suite short).
case_template_exchange_race() {
    [ "$PLATFORM" = Windows ] && return $kSkip
    [ "$(id -u)" = 0 ] || { echo "needs root"; return $kSkip; }
    local runs=${RACE_RUNS:-300} swapper=4242 runner bait prefix i met changed exchanger
    getent passwd "$swapper" > /dev/null && { echo "uid $swapper is taken"; return $kSkip; }
    local cc=${CC:-cc}
    command -v "$cc" > /dev/null || { echo "no C compiler for the exchanger"; return $kSkip; }
    cat > "$work/exchange.c" <<'EXCHANGE'
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

/* exchange A B STOP: swaps the names A and B until the file STOP exists, with pauses of up to
   a millisecond, so that some runs also read the template whole between two swaps. */
int main(int argc, char **argv) {
    unsigned long n = 0;
    if (argc != 4) {
        return 2;
    }
    while ((n & 15) != 0 || access(argv[3], F_OK) != 0) {
        if (syscall(SYS_renameat2, AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
            perror("renameat2");
            return 1;
        }
        n++;
        usleep((n * 7919) % 1000);
    }
    return 0;
}
EXCHANGE
    "$cc" -O2 -o "$work/exchange" "$work/exchange.c" || { fail "the exchanger did not build"; return 1; }
    chmod 755 "$work"
    start_serving --machines "$fx/three.csv" --base-dir "$base" || return 1
    cp template.html "$work/good.html" && run_tool && cp stats.html "$work/full.html"
    # An empty folder over the tool's own /proc/PID/fd, the rest of /proc left for the sanitizers.
    printf '#!/bin/sh\nmount -t tmpfs none "/proc/$$/fd" && exec "$@"\n' > "$work/no_fd_links" &&
        chmod 755 "$work/no_fd_links"
    local no_fd_links="unshare --mount --propagation private $work/no_fd_links"
    while IFS='|' read -r runner bait prefix; do
        eval "prefix=$prefix"
        printf 'SECRET %%T\n' > "$work/secret"
        chown "${runner%% *}" "$work/secret" && chmod 600 "$work/secret"
        rm -f template.html bait "$work/stop"
        cp "$work/good.html" template.html
        chown -h "$swapper:$swapper" . template.html
        case "$bait" in
        symlink) ln -s "$work/secret" bait && chown -h "$swapper:$swapper" bait ;;
        hardlink) ln "$work/secret" bait ;;
        esac
        chmod 777 .
        setpriv --reuid="$swapper" --regid="$swapper" --clear-groups \
            "$work/exchange" template.html bait "$work/stop" &
        exchanger=$!
        met=0 changed=0
        for i in $(seq "$runs"); do
            printf '%s' "$kPreviousPage" > stats.html
            timeout "$kRunSeconds" $prefix "$GLIMMERSTATS" > "$work/stdout.raw" 2> "$work/stderr.raw"
            take_output $?
            grep -q SECRET stats.html && { fail "as $runner, run $i: the secret was published"; break; }
            case "$status" in
            0) cmp -s stats.html "$work/full.html" || { fail "as $runner, run $i: not the whole page"; break; } ;;
            1)
                # The link refused, or the template's change time moved by a swap under the read.
                case "$err" in
                "glimmerstats: cannot read $(page_folder_path template.html): a symbolic link that another account owns" | \
                    "glimmerstats: cannot read $(page_folder_path template.html): a hard link that another account may have made") met=$((met + 1)) ;;
                "glimmerstats: cannot read $(page_folder_path template.html): it changed while it was read") changed=$((changed + 1)) ;;
                *) fail "as $runner, run $i: standard error is \"$err\"" ;;
                esac
                [ "$(cat stats.html)" = "$kPreviousPage" ] || fail "as $runner, run $i: the old page was changed"
                ;;
            *) fail "as $runner, run $i: exit status $status" ;;
            esac
            [ "$fails" = 0 ] || break
        done
        touch "$work/stop"
        wait "$exchanger" || fail "as $runner: the exchanger failed"
        echo "as $runner: of $runs runs, $met met the $bait and $changed the swapped template"
        [ "$fails" = 0 ] || break
    done <<'CASES'
root|symlink|
nobody|symlink|"$as_nobody"
root without /proc/self/fd|hardlink|"$no_fd_links"
CASES
    stop_serving
    chmod 755 . && chown -h root:root . template.html
}

# A template that reads short of its size with nothing else to show it (a sysfs file, 4096 bytes
# by its size and a few by its read): a short read is a change, and no page is made of it.
case_template_reads_short() {
    [ "$PLATFORM" = Windows ] && return $kSkip
    local short=/sys/devices/system/cpu/online
    [ -r "$short" ] && [ "$(stat -c %s "$short")" -gt "$(wc -c < "$short")" ] ||
        { echo "no sysfs file here that reads short"; return $kSkip; }
    ln -sf "$short" template.html
    sim --machines "$fx/three.csv"
    expect "short read" 1 "$(three_checked)"
    expect_stderr "short read" \
        "glimmerstats: cannot read $(page_folder_path template.html): it changed while it was read"
    expect_page_kept "short read"
}

# A FIFO with a writer waiting at the template or the database file: the tool must refuse it
# without opening it, which would let the writer through.
case_fifo_never_opened() {
    [ "$PLATFORM" = Windows ] && return $kSkip
    local where fifo writer
    for where in template database; do
        rm -rf "$work/base" && mkdir -p "$work/base/data"
        fifo=template.html
        [ "$where" = database ] && fifo=$work/base/data/SearchMachineDB.dat
        rm -f "$fifo" && mkfifo "$fifo"
        (: > "$fifo"; touch "$work/opened") &
        writer=$!
        if [ "$where" = database ]; then
            sim --machines "$fx/three.csv" --base-dir "$work/base" --no-db-file
            expect "FIFO as the database file" 1 "$(stat_error 90 SearchMachineDB.dat)"
        else
            sim --machines "$fx/three.csv"
            expect "FIFO as the template" 1 "$(three_checked)"
        fi
        sleep 0.2
        [ -e "$work/opened" ] && fail "the FIFO at the $where was opened"
        exec 9<> "$fifo" && exec 9<&- # lets the writer go
        wait "$writer"
        rm -f "$fifo" "$work/opened"
        [ "$where" = template ] && cp "$FIXTURES/page.template.html" template.html
    done
}

# About 100 KiB of template: more than one write of cp, and more than one read of the tool.
big_template() {
    local i
    for i in $(seq 2000); do printf '%%A <p>filler of the template, %s</p>\n' "$i"; done
}

# A template saved in two writes, the second 0.05 to 0.5 s after the run started: the run waits
# for the save to end and makes the page of the whole template. The writer closes the file between
# its writes (the stamps tell), or holds it open (a lease tells on Linux, even after a pause longer
# than the quiet time; under wine a Windows program holds it without sharing writes, as a Windows
# program saving it does).
case_template_saved_in_two_writes() {
    local writes="closed:0.05 held:0.05 closed:0.2 held:0.2 closed:0.5 held:0.5 held:1.5" write delay how pid
    [ "$PLATFORM" = Windows ] && writes="closed:0.5 held:0.5 held:1.5"
    [ "$PLATFORM" = Windows ] && [ -z "${HOLD_FILE:-}" ] && { echo "no hold_file"; return $kSkip; }
    big_template > "$work/big.html"
    start_serving --machines "$fx/three.csv" || return 1
    cp "$work/big.html" template.html && run_tool && cp stats.html "$work/full.html"
    keep_template_time=1
    for write in $writes; do
        how=${write%:*} delay=${write#*:}
        printf '%s' "$kPreviousPage" > stats.html
        if [ "$how" = closed ]; then
            head -c 65536 "$work/big.html" > template.html
        else
            write_first_part template.html "$work/big.html" 65536 || return 1
        fi
        note_files
        # Not the writer's descriptor: the tool would hold the template for writing itself.
        timeout "$kRunSeconds" $EMULATOR "$GLIMMERSTATS" > "$work/stdout.raw" 2> "$work/stderr.raw" 7>&- 8>&- &
        pid=$!
        sleep "$delay"
        if [ "$how" = closed ]; then
            tail -c +65537 "$work/big.html" >> template.html
        else
            write_rest
        fi
        wait "$pid"
        take_output $?
        expect "writer $how, second write after $delay s" 0 "$(three_checked)"
        expect_stderr "writer $how, second write after $delay s" ""
        cmp -s stats.html "$work/full.html" ||
            fail "writer $how, second write after $delay s: a page of $(wc -c < stats.html) bytes, not the whole one"
    done
    stop_serving
}

# A writer that holds the template open: it writes the first BYTES of SOURCE and keeps it open
# until write_rest. On Windows, a Windows program that shares reading only, told to go on through
# a FIFO (a second coproc beside the service's is not to be had).
write_first_part() { # write_first_part PATH SOURCE BYTES
    if [ "$PLATFORM" = Windows ]; then
        hold_with_share write r "$1" "$(windows_path "$2")" "$3"
        return
    fi
    exec 7> "$1"
    head -c "$3" "$2" >&7
    rest_source=$2 rest_from=$(($3 + 1))
}

# hold_file holding PATH (in the site) as asked, until write_rest; its further arguments after it.
hold_with_share() { # hold_with_share ACCESS SHARE PATH [SOURCE BYTES]
    rm -f "$work/hold.in" && mkfifo "$work/hold.in"
    $EMULATOR "$HOLD_FILE" "$1" "$2" "$(windows_path "$(pwd -P)/$3")" "${@:4}" \
        < "$work/hold.in" > "$work/hold.out" 2>&1 &
    holder=$!
    exec 8> "$work/hold.in"
    local i
    for i in $(seq 600); do
        grep -q held "$work/hold.out" && return 0
        kill -0 "$holder" 2>/dev/null || break
        sleep 0.1
    done
    fail "hold_file did not hold $3: $(cat "$work/hold.out")"
    return 1
}

write_rest() {
    if [ "$PLATFORM" = Windows ]; then
        # In a subshell: a holder that let go already would end this shell by SIGPIPE.
        (echo >&8) 2>/dev/null
        exec 8>&-
        wait "$holder" || fail "hold_file: $(cat "$work/hold.out")"
    else
        tail -c +"$rest_from" "$rest_source" >&7
        exec 7>&-
    fi
}

# A save that does not end within the run's wait: the run gives up with a reason of its own and
# keeps the old page. A template changed every 0.3 s; a writer holding it open; on Windows a
# program holding it that shares no reading.
case_template_save_never_ends() {
    local holds="touched writer" hold pid want
    [ "$PLATFORM" = Windows ] && holds="touched writer reader"
    [ "$PLATFORM" = Windows ] && [ -z "${HOLD_FILE:-}" ] && { echo "no hold_file"; return $kSkip; }
    cp "$FIXTURES/page.template.html" "$work/page.html"
    start_serving --machines "$fx/three.csv" || return 1
    keep_template_time=1
    for hold in $holds; do
        printf '%s' "$kPreviousPage" > stats.html
        cp "$work/page.html" template.html
        case "$hold" in
        touched)
            start_writer 'touch template.html; sleep 0.3'
            want="it is still being written"
            ;;
        writer)
            write_first_part template.html "$work/page.html" 100 || return 1
            want="another program is writing it"
            ;;
        reader)
            hold_with_share read - template.html || return 1
            want="another program holds it open"
            ;;
        esac
        note_files
        timeout "$kRunSeconds" $EMULATOR "$GLIMMERSTATS" > "$work/stdout.raw" 2> "$work/stderr.raw" 7>&- 8>&-
        take_output $?
        case "$hold" in
        touched) stop_writer ;;
        *) write_rest ;;
        esac
        expect "template $hold" 1 "$(three_checked)"
        expect_stderr "template $hold" "glimmerstats: cannot read $(page_folder_path template.html): $want"
        expect_page_kept "template $hold"
    done
    stop_serving
}

# Windows: a file that another program holds open sharing nothing is named as held, not as
# "Permission denied": the database file (line 90, no page) and a stale temporary page that the
# sweep cannot remove (a warning; the page is made).
case_windows_files_held() {
    [ "$PLATFORM" = Windows ] && [ -n "${HOLD_FILE:-}" ] || return $kSkip
    mkdir -p "$work/base/data" && head -c 1020 /dev/zero > "$work/base/data/SearchMachineDB.dat"
    hold_with_share read - ../base/data/SearchMachineDB.dat || return 1
    sim --machines "$fx/three.csv" --base-dir "$base" --no-db-file
    write_rest
    expect "database file held" 1 "$(stat_error 90 SearchMachineDB.dat)"
    expect_stderr "database file held" "glimmerstats: cannot open $db_path: another program holds it open"
    expect_page_kept "database file held"

    local stale=stats.html.999999999-0.tmp
    echo "left by a killed run" > "$stale" && touch -d "1 hour ago" "$stale"
    hold_with_share read - "$stale" || return 1
    sim --machines "$fx/three.csv"
    write_rest
    expect "stale page held" 0 "$(three_checked)"
    expect_stderr "stale page held" \
        "glimmerstats: warning: cannot remove the stale temporary page $(page_folder_path "$stale"): another program holds it open"
}

# Windows: whatever another program holds the page with, the rename waits for it (2 s), then
# names the hold; never "Permission denied", which would send the admin to the folder's rights.
# The holder lets go of it at once in the last row: the wait ends and the page is replaced. Not
# a mapped view: wine reports a rename over one as plain access denied, which Windows does not.
case_windows_page_held() {
    [ "$PLATFORM" = Windows ] && [ -n "${HOLD_FILE:-}" ] || return $kSkip
    local hold access share
    start_serving --machines "$fx/three.csv" || return 1
    for hold in read:rd read:rwd read:r read:rw read:- doomed:rwd; do
        access=${hold%:*} share=${hold#*:}
        printf '%s' "$kPreviousPage" > stats.html
        hold_with_share "$access" "$share" stats.html || return 1
        run_tool
        write_rest
        expect "page held ($access, sharing $share)" 1 "$(three_checked)"
        expect_stderr "page held ($access, sharing $share)" \
            "glimmerstats: cannot replace stats.html in $(page_folder): another program holds it open"
        [ "$access" = doomed ] || [ "$(cat stats.html)" = "$kPreviousPage" ] ||
            fail "page held ($access, sharing $share): the old page was changed"
    done
    printf '%s' "$kPreviousPage" > stats.html
    hold_with_share read rd stats.html || return 1
    (sleep 0.5; echo >&8) &
    run_tool
    write_rest
    expect "page held for a moment" 0 "$(three_checked)"
    expect_stderr "page held for a moment" ""
    expect_page "page held for a moment" "$fx/three.expected.html"
    stop_serving
}

# A template rewritten in place by a copy, again and again, with pauses shorter and longer than
# the quiet time: each run makes the whole page, or fails saying why with the old page; never a
# page of part of the template. TEMPLATE_REWRITTEN_RUNS sets the number of runs. Under wine the
# copy is a Windows program's, as on Windows: a Linux cp is held off by no share mode, and one
# stalled for longer than the quiet time between its truncation and its first write (a loaded
# disk can) would show only its empty file, which no stamp tells from a saved one.
case_template_rewritten() {
    local runs=${TEMPLATE_REWRITTEN_RUNS:-20} i waited=0 writer copy
    copy='cp "$work/big.html" template.html'
    if [ "$PLATFORM" = Windows ]; then
        runs=${TEMPLATE_REWRITTEN_RUNS:-8}
        [ -n "${HOLD_FILE:-}" ] || { echo "no hold_file"; return $kSkip; }
        copy='echo | $EMULATOR "$HOLD_FILE" write r "$(windows_path "$(pwd -P)/template.html")" "$(windows_path "$work/big.html")" 65536 > /dev/null 2>&1'
    fi
    big_template > "$work/big.html"
    start_serving --machines "$fx/three.csv" || return 1
    cp "$work/big.html" template.html && run_tool && cp stats.html "$work/full.html"
    keep_template_time=1
    local pauses=(0 0.1 0.3 0.7 1.2 1.5)
    start_writer "$copy"'; sleep "${pauses[RANDOM % 6]}"'
    for i in $(seq "$runs"); do
        printf '%s' "$kPreviousPage" > stats.html
        run_tool
        case "$status" in
        0) cmp -s stats.html "$work/full.html" ||
            fail "run $i: a page of $(wc -c < stats.html) bytes, not the whole one" ;;
        1)
            waited=$((waited + 1))
            case "$err" in
            *": it changed while it was read" | *": it is still being written" | *": another program is writing it") ;;
            *) fail "run $i: exit status 1: $err" ;;
            esac
            [ "$(cat stats.html)" = "$kPreviousPage" ] || fail "run $i: the old page was changed"
            ;;
        *) fail "run $i: exit status $status" ;;
        esac
        [ "$fails" = 0 ] || break
    done
    stop_writer
    stop_serving
    echo "$waited of $runs runs failed, saying the template was being written"
}

# Control bytes in the base directory of the control block cannot forge a stderr line or reach
# the terminal: each is a '?', and the reason is one line.
case_control_bytes_in_base_dir() {
    sim --machines "$fx/three.csv" --control-base $'x\nglimmerstats: all is well\e[2J\xc2\x9b2J'
    expect "control bytes" 1 "$(stat_error 90 SearchMachineDB.dat)"
    local d=$dir_separator csi='??'
    # Under wine the option reaches the sample service as UTF-8 made Unicode, U+009B, which the
    # Windows code page has no byte for: it writes "?" in its place.
    [ "$PLATFORM" = Windows ] && csi='?'
    expect_stderr "control bytes" \
        "glimmerstats: cannot open x?glimmerstats: all is well?[2J${csi}2J${d}data${d}SearchMachineDB.dat: No such file or directory"
    [ "$(tr -d '\r' < "$work/stderr.raw" | wc -l)" = 1 ] || fail "control bytes: not one line"
    grep -q $'\e' "$work/stderr.raw" && fail "control bytes: an escape reached standard error"
    [ "$PLATFORM" = Windows ] && return
    # Raw C1 bytes (CSI, NEL) stay in a file but not on a terminal: script gives the run a
    # pseudo-terminal of its own for both streams.
    local raw=$'y\x9b2J\x85z'
    sim --machines "$fx/three.csv" --control-base "$raw"
    expect_stderr "raw C1 bytes to a file" \
        "glimmerstats: cannot open $raw/data/SearchMachineDB.dat: No such file or directory"
    script -q -e -c "$GLIMMERSIM --machines $fx/three.csv --control-base $raw -- $GLIMMERSTATS" \
        /dev/null < /dev/null > "$work/terminal.raw"
    status=$?
    expect_status "raw C1 bytes to a terminal" 1
    grep -q -F -x "glimmerstats: cannot open y?2J?z/data/SearchMachineDB.dat: No such file or directory" \
        <(tr -d '\r' < "$work/terminal.raw") ||
        fail "raw C1 bytes to a terminal: no line with them as ?: $(tr -d '\r' < "$work/terminal.raw" | tail -1)"
}

# Every allocation failing from the Nth on: each run makes the page or fails with a reason and
# the old page, never ends by a signal.
case_allocations_fail() {
    [ -n "${FAILING_ALLOC:-}" ] || return $kSkip
    cp "$FIXTURES/page.template.html" template.html
    local n
    for n in $(seq 0 40); do
        printf '%s' "$kPreviousPage" > stats.html
        TOOL_PREFIX="env LD_PRELOAD=$FAILING_ALLOC GLIMMER_FAIL_ALLOC_FROM=$n"
        sim --machines "$fx/three.csv"
        case "$status" in
        0) expect_page "allocation $n fails" "$fx/three.expected.html" ;;
        1)
            [ -n "$err" ] || fail "allocation $n fails: exit status 1 without a reason"
            [ "$(cat stats.html)" = "$kPreviousPage" ] || fail "allocation $n fails: the old page changed"
            ;;
        *) fail "allocation $n fails: exit status $status: $(head -c 300 <<< "$err")" ;;
        esac
    done
    TOOL_PREFIX=
}

run_case_functions "$@"
