#!/usr/bin/env bash
# End-to-end cases of the page's file in a folder that other accounts share or spoil: folders the
# tool may not write, access lists, temporary pages left by other runs, names taken by anything,
# a page that cannot be named. Usage and environment as run.sh: hostile_page.sh CASE, or --list.
set -u
. "$(dirname "$0")/lib.sh"

fx=${FIXTURES:-}
readonly kDeadPid=999999999 # above any pid_max, and no Windows process id

field() { # field TEXT: TEXT without the blanks around it
    local s=$1
    s=${s#"${s%%[![:space:]]*}"}
    printf '%s' "${s%"${s##*[![:space:]]}"}"
}

posix_only() { [ "$PLATFORM" != Windows ] || return $kSkip; }

# The page's folder as the other account, nobody, would have it: its own, and the tool as it.
give_site_to_nobody() {
    chmod 755 "$work"
    chown nobody:"$(id -gn nobody)" . stats.html template.html
}

# --- Nothing created, nothing named as left behind ---

# A folder the tool cannot create in: one line saying so, naming the folder, and no temporary
# page named as left behind, for there is none.
case_page_create_refused_names_nothing() {
    posix_only || return
    local how reason runner
    while IFS='|' read -r how reason; do
        runner=""
        case "$how" in
        read-only-folder)
            give_site_to_nobody
            chmod 555 .
            runner=$as_nobody
            ;;
        read-only-mount)
            small_site 1m || return
            mount -o remount,ro "$work/site" || { echo "cannot remount read-only"; return $kSkip; }
            ;;
        esac
        TOOL_PREFIX=$runner sim --machines "$fx/three.csv" --base-dir "$base"
        expect "$how" 1 "$(three_checked)"
        expect_stderr "$how" "glimmerstats: cannot create a new page in $(page_folder): $reason"
        expect_page_kept "$how"
        [ "$how" = read-only-folder ] && chmod 755 .
    done <<'CASES'
read-only-folder|Permission denied
read-only-mount|Read-only file system
CASES
}

# --- The old page's access list ---

# The new page has the old page's access ACL, mode and owner, run as root or as the folder's
# own account, whose own entry may not even let it read the old page (-w-).
case_page_keeps_access_list() {
    posix_only || return
    local runner owner reader mode before after
    while IFS='|' read -r runner owner reader mode; do
        fill_site
        chown "$owner:$(id -gn "$owner")" stats.html
        chmod "$mode" stats.html
        if ! setfacl -m "u:$reader:r,g:$(id -gn "$reader"):r" stats.html 2>/dev/null; then
            echo "no access lists on this file system"
            return $kSkip
        fi
        before=$(getfacl --omit-header -n stats.html; stat -c '%a %U:%G' stats.html)
        local prefix=""
        if [ "$runner" = nobody ]; then
            give_site_to_nobody
            prefix=$as_nobody
        fi
        TOOL_PREFIX=$prefix sim --machines "$fx/three.csv" --base-dir "$base"
        expect "as $runner, mode $mode" 0 "$(three_checked)"
        expect_stderr "as $runner, mode $mode" ""
        expect_page "as $runner, mode $mode" "$fx/three.expected.html"
        after=$(getfacl --omit-header -n stats.html; stat -c '%a %U:%G' stats.html)
        [ "$after" = "$before" ] ||
            fail "as $runner, mode $mode: the new page's access list and owner are \"$after\", the old page's were \"$before\""
        expect_no_new_files "as $runner, mode $mode"
    done <<'CASES'
root|www-data|nobody|600
nobody|nobody|www-data|600
nobody|nobody|www-data|200
CASES
}

# A file system without extended attributes (ramfs): mode and owner only, and no warning.
case_page_keeps_mode_without_xattrs() {
    posix_only || return
    cd "$work" && mount -t ramfs ramfs site 2>/dev/null || { echo "cannot mount a ramfs here"; return $kSkip; }
    trap 'cd /; umount "$work/site"; rm -rf "$work"' EXIT
    cd site && fill_site
    if setfacl -m u:nobody:r stats.html 2>/dev/null; then
        echo "this ramfs keeps access lists"
        return $kSkip
    fi
    chown www-data:www-data stats.html
    chmod 640 stats.html
    sim --machines "$fx/three.csv" --base-dir "$base"
    expect "no extended attributes" 0 "$(three_checked)"
    expect_stderr "no extended attributes" ""
    expect_page "no extended attributes" "$fx/three.expected.html"
    [ "$(stat -c '%a %U:%G' stats.html)" = "640 www-data:www-data" ] ||
        fail "no extended attributes: the new page is $(stat -c '%a %U:%G' stats.html)"
}

# --- The sweep of temporary pages that other runs left ---

# What the sweep meets, one entry a line: name | kind | last modified | platforms | after the run.
# Only a regular file whose process does not run and that is more than 10 minutes old goes.
readonly kSweepEntries="
stats.html.$kDeadPid-0.tmp | file    | 11 minutes ago | any   | removed
stats.html.$kDeadPid-1.tmp | file    | 1 year ago     | any   | removed
stats.html.$kDeadPid-2.tmp | file    | now            | any   | kept
stats.html.$kDeadPid-3.tmp | file    | 9 minutes ago  | any   | kept
stats.html.$kDeadPid-4.tmp | folder  | 11 minutes ago | any   | kept
stats.html.$kDeadPid-5.tmp | fifo    | 11 minutes ago | posix | kept
stats.html.$kDeadPid-6.tmp | symlink | 11 minutes ago | posix | kept
stats.html.1-0.tmp         | file    | 11 minutes ago | posix | kept
stats.html.$kDeadPid-x.tmp | file    | 11 minutes ago | any   | kept
"

case_sweep_old_temp_pages() {
    local name kind when on after
    while IFS='|' read -r name kind when on after; do
        name=$(field "$name")
        [ -n "$name" ] || continue
        [ "$(field "$on")" = posix ] && [ "$PLATFORM" = Windows ] && continue
        case "$(field "$kind")" in
        file) echo "left by a run" > "$name" ;;
        folder) mkdir "$name" ;;
        fifo) mkfifo "$name" ;;
        symlink) echo "a file" > "$work/target" && ln -s "$work/target" "$name" ;;
        esac
        touch -h -d "$(field "$when")" "$name"
    done <<< "$kSweepEntries"
    sim --machines "$fx/three.csv" --base-dir "$base"
    expect "sweep" 0 "$(three_checked)"
    expect_stderr "sweep" ""
    expect_page "sweep" "$fx/three.expected.html"
    while IFS='|' read -r name kind when on after; do
        name=$(field "$name")
        [ -n "$name" ] || continue
        [ "$(field "$on")" = posix ] && [ "$PLATFORM" = Windows ] && continue
        case "$(field "$after")" in
        removed) [ -e "$name" ] && fail "sweep: $name ($(field "$kind"), $(field "$when")) was kept" ;;
        kept) [ -e "$name" ] || [ -L "$name" ] || fail "sweep: $name ($(field "$kind"), $(field "$when")) was removed" ;;
        esac
    done <<< "$kSweepEntries"
}

# Another account squats a shared page folder (world-writable, sticky): it takes every name that
# a run of process id 1 would have taken with a counter, fresh, and plants old temporary pages of
# dead runs. The tool, as nobody and as process 1 of a PID namespace of its own, takes a name no
# one could guess, passes the squatter's pages over without a word (they are not its to remove)
# and still sweeps its own stale page.
case_squatted_temp_names() {
    posix_only || return
    [ "$(id -u)" = 0 ] || { echo "needs root"; return $kSkip; }
    unshare --pid --fork --mount-proc true 2>/dev/null || { echo "cannot make a PID namespace here"; return $kSkip; }
    local squatter=4242 planted
    getent passwd "$squatter" > /dev/null && { echo "uid $squatter is taken"; return $kSkip; }
    give_site_to_nobody
    chown root . && chmod 1777 .
    setpriv --reuid="$squatter" --regid="$squatter" --clear-groups bash -c '
        for n in $(seq 0 9); do : > "stats.html.1-$n.tmp"; done
        for pid in $(seq 2 301); do
            for n in $(seq 0 9); do : > "stats.html.$pid-$n.tmp"; done
        done
        touch -d "1 hour ago" stats.html.[2-9]*.tmp stats.html.[1-9][0-9]*.tmp' ||
        { fail "the squatter could not plant its names"; return 1; }
    planted=$(ls -A | grep -c '^stats\.html\..*\.tmp$')
    echo "left by a killed run of nobody's" > "stats.html.$kDeadPid-0123456789abcdef.tmp"
    chown nobody "stats.html.$kDeadPid-0123456789abcdef.tmp"
    touch -d "1 hour ago" "stats.html.$kDeadPid-0123456789abcdef.tmp"
    chmod 755 "$work"
    start_serving --machines "$fx/three.csv" --base-dir "$base" || return 1
    note_files
    timeout "$kRunSeconds" unshare --pid --fork --mount-proc $as_nobody "$GLIMMERSTATS" \
        > "$work/stdout.raw" 2> "$work/stderr.raw"
    take_output $?
    stop_serving
    expect "squatted names" 0 "$(three_checked)"
    expect_stderr "squatted names" ""
    expect_page "squatted names" "$fx/three.expected.html"
    [ -e "stats.html.$kDeadPid-0123456789abcdef.tmp" ] && fail "squatted names: nobody's own stale page was kept"
    [ "$(ls -A | grep -c '^stats\.html\..*\.tmp$')" = "$planted" ] ||
        fail "squatted names: the squatter's $planted names are now $(ls -A | grep -c '^stats\.html\..*\.tmp$')"
    expect_no_new_files "squatted names" "$(ls -A)"
}

# The temporary page of a live process of another account, old by its time: kept, though this
# account could remove it, for a process that refuses to be signalled (EPERM) still runs.
case_sweep_keeps_pages_of_live_runs() {
    posix_only || return
    [ "$(id -u)" = 0 ] || { echo "needs root"; return $kSkip; }
    give_site_to_nobody
    local live=stats.html.$$-0123456789abcdef.tmp # this shell's, root's, runs throughout
    echo "a root run at work" > "$live"
    chown nobody "$live" && touch -d "1 hour ago" "$live"
    TOOL_PREFIX=$as_nobody sim --machines "$fx/three.csv" --base-dir "$base"
    expect "live run" 0 "$(three_checked)"
    expect_stderr "live run" ""
    expect_page "live run" "$fx/three.expected.html"
    [ -e "$live" ] || fail "live run: the page of root's live process $$ was removed"
}

# Stale temporary pages that cannot be removed (a file system made read-only since): one warning
# line for all of them, naming the first and counting the rest, then the page's own error.
case_sweep_warns_once() {
    posix_only || return
    small_site 1m || return
    local i
    for i in 0 1 2; do
        echo "left by a killed run" > "stats.html.$kDeadPid-$i.tmp"
        touch -d "1 hour ago" "stats.html.$kDeadPid-$i.tmp"
    done
    mount -o remount,ro "$work/site" || { echo "cannot remount read-only"; return $kSkip; }
    sim --machines "$fx/three.csv" --base-dir "$base"
    expect "read-only folder" 1 "$(three_checked)"
    local folder
    folder=$(page_folder)
    case "$err" in
    "glimmerstats: warning: cannot remove the stale temporary page $folder/stats.html.$kDeadPid-"[012]".tmp: Read-only file system (and 2 more)
glimmerstats: cannot create a new page in $folder: Read-only file system") ;;
    *) fail "read-only folder: standard error is \"$err\"" ;;
    esac
    expect_page_kept "read-only folder"
}

# The tool as process 1 of a PID namespace of its own, as in a container that shares the folder:
# the names it would take first are taken, by a folder and by a run of another namespace at work.
# They are passed over, left as they are, and only an old page of its own id is swept.
case_sweep_taken_names_pid_namespace() {
    posix_only || return
    unshare --pid --fork --mount-proc true 2>/dev/null || { echo "cannot make a PID namespace here"; return $kSkip; }
    mkdir stats.html.1-0.tmp
    echo "a run at work in another namespace" > stats.html.1-1.tmp
    echo "left by a killed run" > stats.html.1-2.tmp
    touch -d "1 hour ago" stats.html.1-2.tmp
    start_serving --machines "$fx/three.csv" || return 1
    TOOL_PREFIX="unshare --pid --fork --mount-proc"
    note_files
    timeout "$kRunSeconds" $TOOL_PREFIX "$GLIMMERSTATS" > "$work/stdout.raw" 2> "$work/stderr.raw"
    take_output $?
    stop_serving
    expect "process 1" 0 "$(three_checked)"
    expect_stderr "process 1" ""
    expect_page "process 1" "$fx/three.expected.html"
    [ -d stats.html.1-0.tmp ] || fail "process 1: the folder stats.html.1-0.tmp is gone"
    [ "$(cat stats.html.1-1.tmp)" = "a run at work in another namespace" ] ||
        fail "process 1: the other namespace's page was touched"
    [ -e stats.html.1-2.tmp ] && fail "process 1: its own old page was kept"
    [ "$(ls -A | sort | tr '\n' ' ')" = "stats.html stats.html.1-0.tmp stats.html.1-1.tmp template.html " ] ||
        fail "process 1: the folder holds $(ls -A | tr '\n' ' ')"
}

# --- An unnamed page that cannot be named, or none at all ---

# A shim in front of the C library: with REFUSE=link every link of a descriptor fails, as an older
# kernel refuses AT_EMPTY_PATH to an unprivileged account where /proc is not mounted; with
# REFUSE=tmpfile every O_TMPFILE open fails, as on a file system without it. Each refusal is
# noted in REFUSE_LOG.
build_refusing_shim() {
    local cc=${CC:-cc}
    command -v "$cc" > /dev/null || { echo "no C compiler for the shim"; return $kSkip; }
    cat > "$work/refuse.c" <<'SHIM'
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int refuses(const char *what) {
    const char *refuse = getenv("REFUSE");
    if (refuse == NULL || strcmp(refuse, what) != 0) {
        return 0;
    }
    const char *log = getenv("REFUSE_LOG");
    int fd = log == NULL ? -1 : (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd >= 0) {
        ssize_t n = write(fd, what, strlen(what));
        n += write(fd, "\n", 1);
        (void)n;
        close(fd);
    }
    return 1;
}

int linkat(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags) {
    if (refuses("link")) {
        errno = ENOENT;
        return -1;
    }
    return (int)syscall(SYS_linkat, olddirfd, oldpath, newdirfd, newpath, flags);
}

static int open_refusing_tmpfile(const char *path, int flags, va_list args) {
    mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    if ((flags & O_TMPFILE) == O_TMPFILE && refuses("tmpfile")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = open_refusing_tmpfile(path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    int fd = open_refusing_tmpfile(path, flags, args);
    va_end(args);
    return fd;
}
SHIM
    "$cc" -shared -fPIC -o "$work/refuse.so" "$work/refuse.c" || { fail "the shim did not build"; return 1; }
}

# Either way the page is written under a temporary name and put in place whole, with nothing left.
case_unnamed_page_cannot_be_named() {
    posix_only || return
    build_refusing_shim || return
    local refuse
    for refuse in link tmpfile; do
        rm -f "$work/refused.log"
        TOOL_PREFIX="env LD_PRELOAD=$work/refuse.so REFUSE=$refuse REFUSE_LOG=$work/refused.log ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
            sim --machines "$fx/three.csv" --base-dir "$base"
        expect "$refuse refused" 0 "$(three_checked)"
        expect_stderr "$refuse refused" ""
        expect_page "$refuse refused" "$fx/three.expected.html"
        expect_no_new_files "$refuse refused"
        [ -s "$work/refused.log" ] || fail "$refuse refused: the shim refused nothing: the case tested nothing"
        fill_site
    done
}

# A page and a history readable by a group the account is not in, written again under a name
# when the unnamed files cannot be named: each says once that the new file lost the group.
case_unnamed_page_warns_once() {
    posix_only || return
    [ "$(id -u)" = 0 ] || { echo "needs root"; return $kSkip; }
    build_refusing_shim || return
    printf '<p>%%G GB</p>\n%%H<p>end</p>\n' > template.html
    give_site_to_nobody
    TOOL_PREFIX=$as_nobody sim --machines "$fx/three.csv" --base-dir "$base"
    expect "first run" 0 "$(three_checked)"
    chgrp www-data stats.html stats-history.csv && chmod 640 stats.html stats-history.csv
    : > "$work/refused.log" && chown nobody "$work/refused.log"
    TOOL_PREFIX="$as_nobody env LD_PRELOAD=$work/refuse.so REFUSE=link REFUSE_LOG=$work/refused.log ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        sim --machines "$fx/three.csv" --base-dir "$base"
    expect "link refused" 0 "$(three_checked)"
    expect_stderr "link refused" "glimmerstats: warning: cannot give the new page the group of $(page_folder_path stats.html)
glimmerstats: warning: cannot give the new history the group of $(page_folder_path stats-history.csv)"
    expect_no_new_files "link refused"
    [ -s "$work/refused.log" ] || fail "link refused: the shim refused nothing: the case tested nothing"
}

# --- What stands at the page's name ---

# A read-only page is replaced, as the folder allows, and the new page is read-only too.
case_read_only_page_replaced() {
    chmod 444 stats.html
    sim --machines "$fx/three.csv" --base-dir "$base"
    expect "read-only page" 0 "$(three_checked)"
    expect_stderr "read-only page" ""
    expect_page "read-only page" "$fx/three.expected.html"
    case "$(stat -c %A stats.html)" in
    *w*) fail "read-only page: the new page is $(stat -c %A stats.html)" ;;
    esac
    expect_no_new_files "read-only page"
}

# A rename that fails on a file system that fails on demand (FUSE): done and then failed with EIO,
# as a network file system's retried rename is, the run succeeded, for the page is the new one;
# failed without being done, the old page is kept and the run says so.
case_rename_fails_on_the_file_system() {
    posix_only || return
    [ -e /dev/fuse ] && /usr/bin/python3 -c 'import fusepy' 2>/dev/null ||
        { echo "no FUSE or no python3-fusepy here"; return $kSkip; }
    cd "$work" && mv site backing && mkdir site || return 1
    /usr/bin/python3 "$fx/failing_fs.py" "$work/backing" "$work/site" "$work/control" &
    local fs=$! i
    trap 'cd /; umount "$work/site" 2>/dev/null; wait '"$fs"'; rm -rf "$work"' EXIT
    for i in $(seq 100); do mountpoint -q site && break; sleep 0.1; done
    mountpoint -q site || { fail "the failing file system did not mount"; return 1; }
    cd site || return 1
    local how status_wanted stderr_wanted
    while IFS='|' read -r how status_wanted stderr_wanted; do
        fill_site
        echo "$how" > "$work/control"
        sim --machines "$fx/three.csv" --base-dir "$base"
        expect "$how" "$status_wanted" "$(three_checked)"
        expect_stderr "$how" "${stderr_wanted//FOLDER/$(page_folder)}"
        if [ "$status_wanted" = 0 ]; then
            expect_page "$how" "$fx/three.expected.html"
            expect_no_new_files "$how"
        else
            expect_page_kept "$how"
        fi
    done <<'CASES'
rename-done|0|
rename-eio|1|glimmerstats: cannot replace stats.html in FOLDER: Input/output error
pass|0|
CASES
}

# A folder named stats.html: no rename goes over it, on either platform, and none is retried.
case_folder_at_page_name() {
    rm stats.html
    mkdir -p stats.html/keep
    sim --machines "$fx/three.csv" --base-dir "$base"
    expect "folder at the page's name" 1 "$(three_checked)"
    expect_stderr "folder at the page's name" "glimmerstats: cannot replace stats.html in $(page_folder): Is a directory"
    [ -d stats.html/keep ] || fail "folder at the page's name: its contents are gone"
    expect_no_new_files "folder at the page's name"
}

run_case_functions "$@"
