# Helpers of the end-to-end cases: running the tool with or without the sample service, and
# checking its status, standard output, standard error and what it left in its folder.
# Sourced by run.sh, which sets GLIMMERSTATS, GLIMMERSIM, EMULATOR, FIXTURES and PLATFORM.

readonly kSkip=77
readonly kStatTail=" -- Make sure Glimmerquarry is running"
readonly kPreviousPage="previous page"
readonly kBlankChecked="Checked  (0.00 GB shared)"
readonly kThreeChecked=$'Checked alpha (1.50 GB shared)\nChecked Beta (0.50 GB shared)\nChecked gamma (0.00 GB shared)'

fails=0
fail() {
    echo "FAIL: $*" >&2
    fails=$((fails + 1))
}

# Each case runs in site/, the folder the tool publishes to; what it printed is kept beside it,
# so that anything new in site/ is something the tool left there.
enter_site() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/site" && cd "$work/site" || exit 1
    cp "$FIXTURES/page.template.html" template.html
    printf '%s' "$kPreviousPage" > stats.html
}

# What is in the folder before a run; expect_page_kept compares with it.
note_files() { site_files=$(ls -A); }

# The tool as the sample service's command: a Windows path when it runs under wine.
tool_path() {
    if [ -n "$EMULATOR" ]; then winepath -w "$GLIMMERSTATS" 2>/dev/null; else echo "$GLIMMERSTATS"; fi
}

# Reads what the last run printed, Windows line ends folded so that both builds compare alike.
take_output() {
    status=$1
    out=$(tr -d '\r' < "$work/stdout.raw")
    err=$(tr -d '\r' < "$work/stderr.raw")
}

# Runs the sample service with the given options around the tool; sets status, out and err.
sim() {
    note_files
    $EMULATOR "$GLIMMERSIM" "$@" -- ${TOOL_PREFIX:-} "$(tool_path)" \
        > "$work/stdout.raw" 2> "$work/stderr.raw"
    take_output $?
}

# Runs the tool alone, as when no service runs or a served one is already up.
run_tool() {
    note_files
    $EMULATOR "$GLIMMERSTATS" > "$work/stdout.raw" 2> "$work/stderr.raw"
    take_output $?
}

expect_status() { # expect_status WHAT EXPECTED
    [ "$status" = "$2" ] || fail "$1: exit status $status, expected $2"
}

expect_stdout() { # expect_stdout WHAT EXPECTED_TEXT
    if [ "$out" != "$2" ]; then
        fail "$1: standard output differs"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$out") | head -20 >&2
    fi
}

# Standard error, whole lines: exactly the expected text (nothing, when it is empty).
expect_stderr() { # expect_stderr WHAT EXPECTED_TEXT
    [ "$err" = "$2" ] || fail "$1: standard error is \"$err\", expected \"$2\""
}

expect() { # expect WHAT EXPECTED_STATUS EXPECTED_STDOUT
    expect_status "$1" "$2"
    expect_stdout "$1" "$3"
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

# The earlier page byte for byte, and no file that was not there before the run.
expect_page_kept() { # expect_page_kept WHAT
    [ "$(cat stats.html)" = "$kPreviousPage" ] || fail "$1: the earlier stats.html was changed"
    local left
    left=$(comm -13 <(printf '%s\n' "$site_files") <(ls -A))
    [ -z "$left" ] || fail "$1: files left behind: $left"
}

stat_error() { printf 'Stat Error (line %s): %s%s' "$1" "$2" "$kStatTail"; }

checked_lines() { printf '%s\n' "$out" | grep -c '^Checked '; }

# The Checked lines of three.csv, the first N of them, and then M blank records (zero fill).
three_checked() { # three_checked [N [M]]
    printf '%s\n' "$kThreeChecked" | head -n "${1:-3}"
    local i
    for ((i = 0; i < ${2:-0}; i++)); do printf '%s\n' "$kBlankChecked"; done
}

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
