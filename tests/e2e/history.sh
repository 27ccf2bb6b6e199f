#!/usr/bin/env bash
# End-to-end cases of the history and its trend: runs at chosen times (SOURCE_DATE_EPOCH) that
# build stats-history.csv step by step, and what a run makes of a history that is broken, held by
# something else or cannot be written. Usage and environment as run.sh: history.sh CASE, or --list.
set -u
. "$(dirname "$0")/lib.sh"

fx=${FIXTURES:-}
readonly kHistory=stats-history.csv
readonly kHeader="time,machines,files,gigabytes,music_files,music_gigabytes,picture_files,picture_gigabytes,movie_files,movie_gigabytes,files_files,files_gigabytes,doc_files,doc_gigabytes,other_files,other_gigabytes"
readonly kThreeFigures="3,130,2.00,100,1.00,10,0.50,0,0.00,20,0.50,0,0.00,0,0.00"
readonly kNow=1798199884 # 2026-12-25T11:58:04Z

posix_only() { [ "$PLATFORM" != Windows ] || return $kSkip; }

trend_template() { printf '<p>%%G GB</p>\n%%H<p>end</p>\n' > template.html; }

# One run of three.csv at the time given, in seconds.
run_at() { # run_at SECONDS [SIM_OPTIONS...]
    local t=$1
    shift
    SOURCE_DATE_EPOCH=$t sim --machines "$fx/three.csv" "$@"
}

iso() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ; }

# A history of one line a day from FIRST to LAST (seconds), three.csv's figures on each.
history_of_days() { # history_of_days FIRST LAST
    printf '%s\n' "$kHeader"
    seq "$1" 86400 "$2" | sed 's/^/@/' | date -u -f - "+%Y-%m-%dT%H:%M:%SZ,$kThreeFigures"
}

# The history as the platform wrote it: the header, then these lines, with its line ends.
expect_history() { # expect_history WHAT LINE...
    local what=$1 want
    shift
    want=$(printf '%s\n' "$kHeader" "$@")
    if ! cmp -s <(platform_text "$want"$'\n') "$kHistory"; then
        fail "$what: $kHistory differs"
        diff <(printf '%s\n' "$want") <(tr -d '\r' < "$kHistory") | head -20 >&2
    fi
}

# Runs that build the history: each one appends its line; two days on, the runs of an hour give
# way to its last one; the page's trend names the first and the latest run.
case_history_builds_step_by_step() {
    trend_template
    local t0=$((kNow - kNow % 86400)) # 2026-12-25T00:00:00Z
    local -a times=($((t0 + 600)) $((t0 + 1500)) $((t0 + 2400)) $((t0 + 3300)) $((t0 + 4200)))
    local -a lines=()
    local t
    for t in "${times[@]}"; do
        run_at "$t"
        expect "run at $(iso "$t")" 0 "$(three_checked)"
        expect_stderr "run at $(iso "$t")" ""
        lines+=("$(iso "$t"),$kThreeFigures")
        expect_history "run at $(iso "$t")" "${lines[@]}"
    done
    grep -q '<title>Gigabytes shared and machines, 2026-12-25 00:10 to 2026-12-25 01:10 (UTC)</title>' stats.html ||
        fail "the page's trend does not span the five runs: $(grep title stats.html)"
    grep -q 'First, 3 machines shared 2.00 GB on 2026-12-25 00:10 UTC; latest, 3 machines shared 2.00 GB on 2026-12-25 01:10 UTC. 5 runs recorded.' stats.html ||
        fail "the page's figures: $(grep figcaption stats.html)"
    # Two days and an hour later: the first hour's runs are one line, its last.
    t=$((t0 + 2 * 86400 + 7200))
    run_at "$t"
    expect "run two days on" 0 "$(three_checked)"
    expect_history "run two days on" "${lines[3]}" "${lines[4]}" "$(iso "$t"),$kThreeFigures"
    # Ninety days on: one line a day.
    t=$((t0 + 91 * 86400))
    run_at "$t"
    expect_history "run ninety days on" "${lines[4]}" "$(iso $((t0 + 2 * 86400 + 7200))),$kThreeFigures" \
        "$(iso "$t"),$kThreeFigures"
    expect_no_new_files "history built" "$site_files"
}

# A template without the trend keeps no history, and leaves one that is there alone.
case_no_trend_no_history() {
    run_at "$kNow"
    expect "no trend" 0 "$(three_checked)"
    expect_page "no trend" "$fx/three.expected.html"
    [ -e "$kHistory" ] && fail "no trend: a history was written"
    printf 'not touched\n' > "$kHistory"
    run_at "$kNow"
    [ "$(cat "$kHistory")" = "not touched" ] || fail "no trend: the history was changed"
}

# The trend with no history: one run, one point.
case_trend_without_history() {
    trend_template
    run_at "$kNow"
    expect "first run" 0 "$(three_checked)"
    expect_stderr "first run" ""
    expect_history "first run" "2026-12-25T11:58:04Z,$kThreeFigures"
    grep -q '<circle class="trend-gigabytes" fill="currentColor" cx="320" cy="32" r="3"/>' stats.html ||
        fail "first run: no single point drawn"
    grep -q 'One run so far: 3 machines shared 2.00 GB on 2026-12-25 11:58 UTC.' stats.html ||
        fail "first run: the figures are not said"
}

# Broken lines: each left out, all counted in one warning, the old file kept as .bad; the page is
# made and the run succeeds.
case_history_broken_lines() {
    trend_template
    local good="2026-12-20T10:00:00Z,$kThreeFigures"
    {
        printf '%s\n' "$kHeader" "$good" "not a line" "2030-01-01T00:00:00Z,$kThreeFigures"
        printf '2026-12-21T10:00:00Z,3,1\0,2.00\n'
        head -c 10485760 /dev/zero | tr '\0' 7
        printf '\n2026-12-19T10:00:00Z,%s\n' "$kThreeFigures" # earlier than the line before
        printf '2026-12-22T10:00:00Z,3,130,2.00,100,1.00,10,0.5' # cut by a crash
    } > "$kHistory"
    cp "$kHistory" "$work/old"
    run_at "$kNow"
    expect "broken lines" 0 "$(three_checked)"
    expect_stderr "broken lines" "glimmerstats: warning: $(page_folder_path $kHistory): left out 4 lines that do not parse, 1 later than this run, 1 out of time order; the old file is kept as $kHistory.bad"
    expect_history "broken lines" "$good" "2026-12-25T11:58:04Z,$kThreeFigures"
    cmp -s "$work/old" "$kHistory.bad" || fail "broken lines: $kHistory.bad is not the old file"
    grep -q 'class="trend"' stats.html || fail "broken lines: no trend on the page"
}

# A file that is not a history at all: kept as .bad, and a new history starts.
case_history_not_a_history() {
    trend_template
    printf 'name,size\nalpha,1\n' > "$kHistory"
    run_at "$kNow"
    expect "not a history" 0 "$(three_checked)"
    expect_stderr "not a history" "glimmerstats: warning: cannot read the history $(page_folder_path $kHistory): its first line is not the header; it is kept as $kHistory.bad and a new history starts"
    expect_history "not a history" "2026-12-25T11:58:04Z,$kThreeFigures"
    [ "$(tr -d '\r' < "$kHistory.bad")" = $'name,size\nalpha,1' ] || fail "not a history: the old file is not kept"
}

# What may not be read at the history's name is left alone: one warning, the page is made.
case_history_name_refused() {
    posix_only || return
    trend_template
    local kind reason
    while IFS='|' read -r kind reason; do
        rm -rf "$kHistory" "$work/target"
        case "$kind" in
        fifo) mkfifo "$kHistory" ;;
        folder) mkdir "$kHistory" ;;
        device) ln -s /dev/zero "$kHistory" ;;
        foreign-link)
            printf '%s\n' "$kHeader" > "$work/target"
            ln -s "$work/target" "$kHistory"
            chown -h nobody "$kHistory"
            ;;
        esac
        note_files
        run_at "$kNow"
        expect "$kind" 0 "$(three_checked)"
        expect_stderr "$kind" "glimmerstats: warning: cannot read the history $(page_folder_path $kHistory): $reason; it is left as it is, and no history is kept"
        grep -q 'One run so far' stats.html || fail "$kind: the page has no trend of this run"
        case "$kind" in
        fifo) [ -p "$kHistory" ] || fail "$kind: replaced" ;;
        folder) [ -d "$kHistory" ] || fail "$kind: replaced" ;;
        *) [ -L "$kHistory" ] || fail "$kind: replaced" ;;
        esac
        expect_no_new_files "$kind"
    done <<'CASES'
fifo|not a regular file
folder|not a regular file
device|not a regular file
foreign-link|a symbolic link that another account owns
CASES
}

# A history that cannot be written (a file size limit below it): one warning, the page is made,
# the old history stays whole, the run succeeds.
case_history_write_fails() {
    posix_only || return
    trend_template
    history_of_days $((kNow - 3000 * 86400)) $((kNow - 86400)) > "$kHistory"
    cp "$kHistory" "$work/old"
    sim_in "ulimit -f 200; export SOURCE_DATE_EPOCH=$kNow" --machines "$fx/three.csv"
    expect "size limit" 0 "$(three_checked)"
    expect_stderr "size limit" "glimmerstats: warning: cannot write the new $kHistory in $(page_folder): File too large"
    grep -q '3001 runs recorded' stats.html || fail "size limit: the page was not made"
    cmp -s "$work/old" "$kHistory" || fail "size limit: the old history changed"
    expect_no_new_files "size limit"
}

# The history keeps its mode, owner and group, as the page does.
case_history_keeps_mode_and_owner() {
    posix_only || return
    trend_template
    run_at "$kNow"
    chown www-data:www-data "$kHistory" && chmod 640 "$kHistory"
    run_at $((kNow + 900))
    expect "owner kept" 0 "$(three_checked)"
    [ "$(stat -c '%a %U:%G' "$kHistory")" = "640 www-data:www-data" ] ||
        fail "owner kept: the new history is $(stat -c '%a %U:%G' "$kHistory")"
}

# A history of 20 years at one run every 15 minutes, as the rule leaves it: read whole, nothing
# left out, the new line added at its end, under about a megabyte.
case_history_of_twenty_years() {
    trend_template
    local day=$((kNow - kNow % 86400))
    local first=$((day - 7299 * 86400 - 900))
    history_of_days "$first" $((kNow - 90 * 86400)) > "$kHistory"
    local lines
    lines=$(wc -l < "$kHistory")
    run_at "$kNow"
    expect "twenty years" 0 "$(three_checked)"
    expect_stderr "twenty years" ""
    [ "$(tr -d '\r' < "$kHistory" | wc -l)" = $((lines + 1)) ] || fail "twenty years: lines lost"
    grep -q "<title>Gigabytes shared and machines, $(date -u -d "@$first" +%Y-%m-%d) to 2026-12-25 (UTC)</title>" stats.html ||
        fail "twenty years: $(grep '<title>' stats.html)"
}

# Files summed in 64 bits: two machines of two thousand million files each, past any 32-bit sum.
case_history_files_in_64_bits() {
    trend_template
    printf '%s\n' "$(head -1 "$fx/three.csv")" \
        "a,,0,1073741824,2000000000,0,0,0,0,0,0,0,0,0,0,1073741824,2000000000" \
        "b,,0,1073741824,2000000000,0,0,0,0,0,0,0,0,0,0,1073741824,2000000000" > "$work/big.csv"
    SOURCE_DATE_EPOCH=$kNow sim --machines "$work/big.csv"
    expect_status "64-bit files" 0
    expect_history "64-bit files" "2026-12-25T11:58:04Z,2,4000000000,2.00,0,0.00,0,0.00,0,0.00,0,0.00,0,0.00,4000000000,2.00"
}

# The same bytes on both platforms, line ends aside: a history of 400 days and the page's trend
# drawn from it, against files kept here.
case_history_same_bytes() {
    trend_template
    history_of_days $((kNow - 400 * 86400)) $((kNow - 91 * 86400)) > "$kHistory"
    SOURCE_DATE_EPOCH=$((kNow - 86400)) sim --generate 40 --seed 3
    expect "same bytes, a day before" 0 "$out"
    run_at "$kNow"
    expect "same bytes" 0 "$(three_checked)"
    expect_page "same bytes" "$fx/history.expected.html"
    cmp -s <(platform_text "$(cat "$fx/history.expected.csv")"$'\n') "$kHistory" ||
        fail "same bytes: $kHistory differs from history.expected.csv"
}

run_case_functions "$@"
