# End-to-end cases with the sample service serving while the tool runs, again and again: a
# live writer, segments cut under the tool, runs killed or refused mid-write. Sourced by run.sh.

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
    local segment=/dev/shm/QV72_SearchMachineDB size i pid cut=0
    start_serving --generate 300000 --seed 3 || return 1
    size=$(stat -c %s "$segment")
    # Each run starts from the whole segment: a truncation drops what it cuts off, and extending
    # the object again would leave it zeros, and sparse.
    cp "$segment" "$work/segment.whole"
    for i in $(seq 40); do
        printf '%s' "$kPreviousPage" > stats.html
        note_files
        rm -f "$work/stdout.raw" # the last run's lines must not count as this run's
        $GLIMMERSTATS > "$work/stdout.raw" 2> "$work/stderr.raw" &
        pid=$!
        # Odd runs cut the segment once the walk has written its first lines, so that some runs
        # are cut mid-walk however slowly the tool starts (a sanitized build, a loaded machine);
        # even runs at a random moment, before or during the walk.
        if [ $((i % 2)) = 1 ]; then
            until [ -s "$work/stdout.raw" ] || ! kill -0 "$pid" 2> /dev/null; do :; done
        else
            sleep "0.00$((RANDOM % 10))"
        fi
        truncate -s $((size / 3)) "$segment"
        wait "$pid"
        status=$?
        cp "$work/segment.whole" "$segment"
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

# A run killed while it writes a long page leaves the old page or the whole new one, and once
# the next run has finished, no other file.
case_killed_during_page_write() {
    yes '%A' | head -n 2000000 > template.html
    start_serving --machines "$fx/three.csv" || return 1
    local start end took signal i pid before killed=0
    start=$(date +%s%N)
    run_tool
    end=$(date +%s%N)
    expect_status "a whole run" 0
    took=$(((end - start) / 1000000))
    cp stats.html "$work/new.html"
    for signal in TERM INT HUP KILL; do
        for i in $(seq 8); do
            printf '%s' "$kPreviousPage" > stats.html
            note_files
            env --default-signal=INT,TERM,HUP $GLIMMERSTATS > "$work/stdout.raw" 2> "$work/stderr.raw" &
            pid=$!
            sleep "$(printf '0.%03d' $((took * (20 + RANDOM % 60) / 100)))"
            kill -s "$signal" "$pid"
            wait "$pid"
            [ $? -gt 128 ] && killed=$((killed + 1))
            cmp -s stats.html "$work/new.html" || [ "$(cat stats.html)" = "$kPreviousPage" ] ||
                { fail "SIG$signal $i: stats.html is neither the old page nor the new one"; break 2; }
            before=$site_files
            run_tool
            expect_status "the run after SIG$signal $i" 0
            expect_no_new_files "the run after SIG$signal $i" "$before"
            [ "$fails" = 0 ] || break 2
        done
    done
    stop_serving
    echo "$killed of 32 runs were killed before they ended (a whole run took $took ms)"
    [ "$killed" -gt 0 ] || fail "no run was killed during its page write: the test did not test it"
}

# The folder turns read-only for the tool mid-run: whatever it could not remove, its error
# line names. The tool runs as another user, for root may write a read-only folder.
case_folder_read_only_mid_run() {
    chmod 755 "$work"
    chown nobody . stats.html template.html
    yes '%A' | head -n 2000000 > template.html && age_template
    start_serving --machines "$fx/three.csv" --base-dir "$base" || return 1
    local start end took i pid left name cut=0
    start=$(date +%s%N)
    $as_nobody $GLIMMERSTATS > /dev/null
    end=$(date +%s%N)
    took=$(((end - start) / 1000000))
    for i in $(seq 5); do
        chmod 755 . && printf '%s' "$kPreviousPage" > stats.html
        note_files
        $as_nobody $GLIMMERSTATS > "$work/stdout.raw" 2> "$work/stderr.raw" &
        pid=$!
        sleep "$(printf '0.%03d' $((took * (30 + RANDOM % 40) / 100)))"
        chmod 555 .
        wait "$pid"
        take_output $?
        [ "$status" = 0 ] && continue # done before the folder changed
        cut=$((cut + 1))
        expect "read-only folder $i" 1 "$(three_checked)"
        [ "$(cat stats.html)" = "$kPreviousPage" ] || fail "read-only folder $i: the old page was changed"
        [ -n "$err" ] || fail "read-only folder $i: no error line"
        left=$(comm -13 <(printf '%s\n' "$site_files") <(ls -A))
        for name in $left; do
            grep -q -F "$name" <<< "$err" || fail "read-only folder $i: $name is left, and \"$err\" does not say so"
        done
        chmod 755 . && rm -f $left
    done
    chmod 755 .
    stop_serving
    [ "$cut" -gt 0 ] || fail "no run met the read-only folder: the test did not test it"
}

# The control segment cut to nothing and restored, over and over, while the tool starts: no run
# may end by a signal.
case_shrinking_control() {
    local segment=/dev/shm/QV72_GlimmerControl i writer signalled=0
    start_serving --machines "$fx/three.csv" || return 1
    cp "$segment" "$work/control.copy"
    start_writer 'truncate -s 0 "$segment"; cat "$work/control.copy" > "$segment"'
    for i in $(seq 300); do
        printf '%s' "$kPreviousPage" > stats.html
        run_tool
        case "$status" in
        0) [ "$out" = "$(three_checked)" ] || fail "run $i: standard output \"$out\"" ;;
        1)
            [[ $out == "Stat Error (line "* ]] || fail "run $i: exit status 1 with \"$out\""
            expect_page_kept "run $i"
            ;;
        *) fail "run $i: exit status $status (killed by a signal?)"; signalled=$((signalled + 1)) ;;
        esac
    done
    stop_writer
    cat "$work/control.copy" > "$segment"
    stop_serving
    [ "$signalled" = 0 ] || echo "$signalled of 300 runs ended by a signal"
}
