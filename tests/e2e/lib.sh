# Helpers of the end-to-end cases: running the tool with or without the sample service, and
# checking its status, standard output, standard error and what it left in its folder.
# Sourced by each script of cases. Run, it is the suite's one entry point, as CMake runs it:
# "lib.sh --list" names the cases of every script, "lib.sh CASE" runs CASE in the script that
# declares it. Environment: GLIMMERSTATS, GLIMMERSIM (binaries), EMULATOR (wine for the Windows
# build, else empty), FIXTURES (this folder), PLATFORM (Windows or Linux), VALGRIND (memcheck, or
# empty), FAILING_ALLOC (a library that fails allocations, or empty), HOLD_FILE (the Windows
# holder, or empty).

# The scripts of cases, listed in this order: run.sh (its table, and serving.sh's cases), then
# those of one concern each.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -u
    for script in run.sh hostile_input.sh hostile_page.sh history.sh; do
        script=$(dirname "$0")/$script
        if [ "${1:-}" = --list ]; then
            bash "$script" --list || exit 1
        elif [ $# = 1 ] && bash "$script" --list | grep -q -x -F -e "$1"; then
            exec bash "$script" "$1"
        fi
    done
    [ "${1:-}" = --list ] && exit 0
    [ $# = 1 ] || { echo "usage: lib.sh CASE | --list" >&2; exit 2; }
    echo "no case named $1" >&2
    exit 2
fi

. "$(dirname "${BASH_SOURCE[0]}")/../windows_path.sh"
# Under wine: the settings and prefix that the emulator runs with, for this shell's own use.
[ -z "${EMULATOR:-}" ] || . "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"

readonly kSkip=77

# Each case's segments in a /dev/shm of its own (Linux, as root): another case, another suite
# on this machine or a real service then never meets its names, and nothing a case leaves there
# outlives it. Under wine the names live in the build's own wineserver.
own_segment_names() { # own_segment_names SCRIPT ARGS...
    [ -z "${GLIMMER_OWN_SHM:-}" ] && [ -z "${EMULATOR:-}" ] && [ "${2:-}" != --list ] || return 0
    unshare --mount true 2>/dev/null || return 0
    exec env GLIMMER_OWN_SHM=1 unshare --mount --propagation private sh -c \
        'mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /dev/shm && exec bash "$0" "$@"' "$@"
}
readonly kStatTail=" -- Make sure Glimmerquarry is running"
readonly kPreviousPage="previous page"
readonly kBlankChecked="Checked  (0.00 GB shared)"
readonly kThreeChecked=$'Checked alpha (1.50 GB shared)\nChecked Beta (0.50 GB shared)\nChecked gamma (0.00 GB shared)'

# The tool as another user than root, for whom permissions hold.
as_nobody="setpriv --reuid=$(id -u nobody) --regid=$(id -g nobody) --clear-groups"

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
    fill_site
    # Where a case's own base directory goes, as the tool will name it.
    dir_separator=/
    base=$work/base
    if [ -n "$EMULATOR" ]; then
        dir_separator='\'
        base=$(windows_path "$work")'\base'
    fi
    db_path=$base${dir_separator}data${dir_separator}SearchMachineDB.dat
}

fill_site() {
    cp "$FIXTURES/page.template.html" template.html
    printf '%s' "$kPreviousPage" > stats.html
}

# The site folder on a file system of the given size, so that a run that fills it fills no more.
small_site() { # small_site SIZE
    cd "$work" && mount -t tmpfs -o "size=$1" tmpfs site 2>/dev/null ||
        { echo "cannot mount a tmpfs here"; return $kSkip; }
    trap 'cd /; umount "$work/site"; rm -rf "$work"' EXIT
    cd site && fill_site
}

# Text as the platform writes it to the page: CR LF line ends on Windows.
platform_text() { # platform_text TEXT
    if [ "$PLATFORM" = Windows ]; then printf '%s' "$1" | sed -z 's/\n/\r\n/g'; else printf '%s' "$1"; fi
}

# The template's modification time a minute back, so that the tool's wait for a template being
# saved (until it has been still for a second) stays out of the case's way. Not a link to a device.
age_template() {
    [ -f template.html ] && touch -d '1 minute ago' template.html
    return 0
}

# What is in the folder before a run; expect_page_kept compares with it. The template is aged
# first, unless the case tests that wait and sets keep_template_time.
note_files() {
    [ -n "${keep_template_time:-}" ] || age_template
    site_files=$(ls -A)
}

# The tool as the sample service's command: a Windows path when it runs under wine.
tool_path() {
    if [ -n "$EMULATOR" ]; then windows_path "$GLIMMERSTATS"; else echo "$GLIMMERSTATS"; fi
}

# Reads what the last run printed, Windows line ends folded so that both builds compare alike.
take_output() {
    status=$1
    out=$(tr -d '\r' < "$work/stdout.raw")
    err=$(tr -d '\r' < "$work/stderr.raw")
}

# A run that hangs is a failure, not a stuck suite.
readonly kRunSeconds=20

# Runs the sample service with the given options around the tool; sets status, out and err.
sim() {
    note_files
    timeout "$kRunSeconds" $EMULATOR "$GLIMMERSIM" "$@" -- ${TOOL_PREFIX:-} "$(tool_path)" \
        > "$work/stdout.raw" 2> "$work/stderr.raw"
    take_output $?
}

# As sim, in a subshell that first runs the given shell command (a ulimit, a umask).
sim_in() { # sim_in COMMAND OPTIONS...
    note_files
    (
        eval "$1"
        shift
        exec timeout "$kRunSeconds" $EMULATOR "$GLIMMERSIM" "$@" -- ${TOOL_PREFIX:-} "$(tool_path)"
    ) > "$work/stdout.raw" 2> "$work/stderr.raw"
    take_output $?
}

# Closes every descriptor above standard error that this shell inherited, so that a limit on
# descriptors leaves the tool exactly the room it says.
close_extra_fds() {
    local fd
    for fd in $(ls "/proc/$BASHPID/fd"); do
        [ "$fd" -gt 2 ] && eval "exec $fd>&-"
    done 2>/dev/null
}

# As sim, with standard output and standard error in one log, as "> log 2>&1" makes it; out is
# the log.
sim_one_log() {
    note_files
    timeout "$kRunSeconds" $EMULATOR "$GLIMMERSIM" "$@" -- "$(tool_path)" > "$work/stdout.raw" 2>&1
    local rc=$?
    : > "$work/stderr.raw"
    take_output $rc
}

# Runs the tool alone, as when no service runs or a served one is already up.
run_tool() {
    note_files
    timeout "$kRunSeconds" $EMULATOR "$GLIMMERSTATS" > "$work/stdout.raw" 2> "$work/stderr.raw"
    take_output $?
}

expect_status() { # expect_status WHAT EXPECTED
    if [ "$status" = 124 ]; then
        fail "$1: still running after $kRunSeconds s (hung?), stopped"
    elif [ "$status" != "$2" ]; then
        fail "$1: exit status $status, expected $2"
    fi
}

expect_stdout() { # expect_stdout WHAT EXPECTED_TEXT
    if [ "$out" != "$2" ]; then
        fail "$1: standard output differs"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$out") | head -20 >&2
    fi
}

# Standard error, whole lines: exactly the expected text (nothing, when it is empty). A text
# ending in "*" is a line whose fixed part is the text before it, then a reason of the
# platform's own words.
expect_stderr() { # expect_stderr WHAT EXPECTED_TEXT
    local want=$2
    if [ "${want%\*}" != "$want" ]; then
        want=${want%\*}
        case "$err" in
        "$want"*) [ "${err#"$want"}" != "" ] && [ "$(wc -l <<< "$err")" = 1 ] && return ;;
        esac
        fail "$1: standard error is \"$err\", expected the one line \"$want\" and a reason"
        return
    fi
    [ "$err" = "$want" ] || fail "$1: standard error is \"$err\", expected \"$want\""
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
    expect_no_new_files "$1"
}

expect_no_new_files() { # expect_no_new_files WHAT [FILES_BEFORE]
    local left
    left=$(comm -13 <(printf '%s\n' "${2-$site_files}") <(ls -A))
    [ -z "$left" ] || fail "$1: files left behind: $left"
}

# The page's folder as the tool names it in its error lines, and a file in it.
page_folder() {
    if [ -n "$EMULATOR" ]; then windows_path "$(pwd -P)"; else pwd -P; fi
}
page_folder_path() { # page_folder_path NAME
    local separator=/
    [ -n "$EMULATOR" ] && separator='\'
    printf '%s%s%s' "$(page_folder)" "$separator" "$1"
}

# How the reason lines name a segment: where Linux keeps it, or its Windows name.
segment_place() { # segment_place NAME
    if [ "$PLATFORM" = Windows ]; then printf 'Global\\%s' "$1"; else printf '/dev/shm/%s' "$1"; fi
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

# Runs COMMAND again and again in the background until stop_writer. It looks at a flag before
# each round and stop_writer waits for the round under way, so no write of it comes later: a
# writer killed mid-round could leave a command running that writes after the case restored
# what it changed.
start_writer() { # start_writer COMMAND
    : > "$work/writing"
    (while [ -e "$work/writing" ]; do eval "$1"; done) &
    writer=$!
}

stop_writer() {
    rm -f "$work/writing"
    wait "$writer"
}

# The sample service removes its segments when it ends, so one left after a case is a writer
# still running or a service that was not stopped: it would meet the next case.
expect_no_segments_left() {
    [ -z "$EMULATOR" ] || return 0
    local left
    if [ -n "${GLIMMER_OWN_SHM:-}" ]; then
        left=$(ls -A /dev/shm)
    else
        left=$(ls -A /dev/shm | grep -i '^qv72_')
    fi
    [ -z "$left" ] || fail "segments left behind: $(echo $left)"
}

# The end of a case: 0 when it passed, 77 when skipped (given its status), 1 when it failed.
finish_case() { # finish_case NAME STATUS
    [ "$2" = $kSkip ] && { echo "skipped on $PLATFORM"; exit $kSkip; }
    expect_no_segments_left
    [ $fails = 0 ] || exit 1
    echo "passed: $1"
}

# The main of a script whose cases are its functions case_NAME: --list names them, NAME runs one
# in a fresh site and exits 0 when it passed, 77 when skipped, 1 when it failed.
run_case_functions() { # run_case_functions --list | NAME
    if [ "${1:-}" = --list ]; then
        declare -F | sed -n 's/^declare -f case_//p'
        exit 0
    fi
    [ $# = 1 ] || { echo "usage: $(basename "$0") CASE | --list" >&2; exit 2; }
    declare -F "case_$1" > /dev/null || { echo "no case named $1" >&2; exit 2; }
    own_segment_names "$0" "$@"
    enter_site
    "case_$1"
    finish_case "$1" $?
}
