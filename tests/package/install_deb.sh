#!/usr/bin/env bash
# In the test container only (container_deb.sh), never on a real machine: installs the Debian
# package, runs the installed tool the way its systemd unit
# would (as the unit's user, in the unit's folder, its output where the unit sends it, /proc as
# the unit mounts it) against the sample service, checks its system calls against the unit's
# filter, upgrades the package over itself with an edited template, and removes and purges it,
# checking that nothing but the account is left behind. Root only; it cleans up after itself
# (the account too) even when it fails, and before it starts, after a run that was killed.
# Usage: install_deb.sh DEB. Environment: GLIMMERSIM, the sample service (by default the one
# container_deb.sh puts beside the package).
deb=$1
GLIMMERSIM=${GLIMMERSIM:-/srv/glimmer-test/glimmersim}
readonly kPackage=glimmerstats
readonly kUnits=/usr/lib/systemd/system
[ "$(id -u)" = 0 ] || { echo "FAIL: the install test needs root"; exit 1; }
[ "$(systemd-detect-virt --container 2>/dev/null)" = systemd-nspawn ] ||
    { echo "FAIL: install_deb.sh installs and purges the package: it runs only in the test container"; exit 1; }
# The sample service's segments in a /dev/shm of the test's own, which a real service or another
# test on this machine does not share.
if [ -z "${GLIMMER_OWN_SHM:-}" ]; then
    exec env GLIMMER_OWN_SHM=1 unshare --mount sh -c \
        'mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /dev/shm && exec bash "$0" "$@"' "$0" "$@"
fi
source "$(dirname "$0")/checks.sh"

installed() { dpkg-query -W -f='${db:Status-Status}' "$kPackage" 2>/dev/null | grep -qv '^not-installed$'; }
# What a purge must take away again: anything named after the package, and the account.
traces() {
    find /etc /usr /var /srv /opt -xdev -iname "*$kPackage*" -not -path '/var/log/*' \
        -not -path '/var/cache/*' -not -path '/var/lib/dpkg/*' 2>/dev/null | sort
    getent passwd "$kPackage"
    getent group "$kPackage"
}
accounts() { sha256sum /etc/passwd /etc/group /etc/shadow /etc/gshadow 2>/dev/null; }

work=$(mktemp -d)
cleanup() {
    if installed && ! dpkg -P "$kPackage" >/dev/null 2>&1; then
        # A failing removal script keeps the package installed for ever: set it aside.
        for script in prerm postrm; do
            [ -f "/var/lib/dpkg/info/$kPackage.$script" ] && printf '#!/bin/sh\nexit 0\n' > "/var/lib/dpkg/info/$kPackage.$script"
        done
        dpkg -P --force-remove-reinstreq "$kPackage" >/dev/null 2>&1
    fi
    # Left only when a maintainer script failed: put the machine back all the same.
    rm -rf "/var/lib/$kPackage" "/var/log/$kPackage" "/etc/$kPackage" \
        "/etc/systemd/system/timers.target.wants/$kPackage.timer" \
        /var/lib/systemd/deb-systemd-helper-*/"$kPackage".* "/var/lib/systemd/timers/stamp-$kPackage.timer"
    if getent passwd "$kPackage" >/dev/null; then deluser --system --quiet "$kPackage" >/dev/null 2>&1; fi
    if getent group "$kPackage" >/dev/null; then delgroup --system --quiet "$kPackage" >/dev/null 2>&1; fi
    rm -rf "$work"
}
trap cleanup EXIT
cleanup
mkdir -p "$work"
before_traces=$(traces)
before_accounts=$(accounts)

dpkg -i "$deb" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; echo "FAIL: dpkg -i"; exit 1; }

echo "-- systemd-analyze verify, installed"
# Only now do the unit's user, its binary and its man page exist, as verify requires.
# The man page is checked with the package's contents; the container has no man.
verify=$(systemd-analyze verify --man=no "$kUnits/$kPackage.service" "$kUnits/$kPackage.timer" 2>&1) ||
    fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"

key() { sed -n "s/^$1=//p" "$kUnits/$kPackage.service"; }
user=$(key User)
folder=$(key WorkingDirectory)
tool=$(key ExecStart)
uid=$(id -u "$user") || { echo "FAIL: the package made no user $user"; exit 1; }
[ "$uid" -lt 1000 ] || fail "$user is not a system user (uid $uid)"
case "$(getent passwd "$user" | cut -d: -f7)" in
*/nologin | */false) ;;
*) fail "$user can log in" ;;
esac
[ "$(stat -c %U "$folder")" = "$user" ] || fail "$folder is not $user's"
# The page folder's template is root's link to the configuration file.
readonly kConffile=/etc/$kPackage/template.html
[ -L "$folder/template.html" ] && [ "$(readlink "$folder/template.html")" = "$kConffile" ] &&
    [ "$(stat -c %U "$folder/template.html")" = root ] || fail "$folder/template.html is not root's link to $kConffile"

echo "-- the installed tool as the unit runs it"
# A base directory the unit's user may read, as the real service's must be.
mkdir -m 0755 "$work/base"
# The log's folder is the package's, root's.
[ "$(stat -c '%U %a' "/var/log/$kPackage")" = "root 755" ] || fail "/var/log/$kPackage is not root's, 0755"
log=$(key StandardOutput)
log=${log#truncate:}
# As the unit runs it: in its own mount and process namespaces with /proc mounted as
# ProtectProc=invisible and ProcSubset=pid mount it, the output opened before the user is taken.
# Usage: as-unit.sh USER FOLDER COMMAND...; environment: MOUNT, what else to mount first.
cat > "$work/as-unit.sh" <<'SCRIPT'
user=$1 folder=$2
shift 2
exec unshare --mount --pid --fork sh -c '
    mount -t proc -o hidepid=invisible,subset=pid proc /proc && eval "${MOUNT:-:}" &&
    user=$1 folder=$2 && shift 2 && cd "$folder" && umask 0022 && exec runuser -u "$user" -- "$@"' sh "$user" "$folder" "$@"
SCRIPT
sim() { (cd "$work" && "$GLIMMERSIM" --machines "$source/examples/machines.csv" --base-dir "$work/base/service" -- "$@"); }
# The log as an earlier run left it: the unit truncates it.
echo 'the lines of an earlier run' > "$log"
sim sh "$work/as-unit.sh" "$user" "$folder" "$tool" > "$log" 2> "$work/stderr"
run_status=$?
[ "$run_status" = 0 ] || { fail "the run exited with $run_status"; cat "$work/stderr"; }
cmp -s "$log" "$source/tests/e2e/demo.expected.stdout" || fail "the run's log $log differs from the demo's lines"
[ ! -s "$work/stderr" ] || fail "the run wrote to standard error: $(cat "$work/stderr")"
if [ -f "$folder/stats.html" ]; then
    same_page "$folder/stats.html" || fail "the page differs from the demo's"
    [ "$(stat -c '%U %a' "$folder/stats.html")" = "$user 644" ] || fail "the page is not $user's, mode 644"
else
    fail "no stats.html in $folder"
fi

echo "-- its system calls, against the unit's filter"
# The unit's SystemCallFilter= allows @system-service but @resources; a call outside would fail
# with EPERM under systemd. The groups expanded as systemd-analyze lists them.
members() { # members GROUP...: the system calls of the groups, nested groups expanded
    local group name
    for group in "$@"; do
        systemd-analyze syscall-filter --no-pager "$group" | tail -n +2 | sed -e 's/^ *//' -e '/^#/d' -e '/^$/d' |
            while read -r name; do
                case $name in @*) members "$name" ;; *) echo "$name" ;; esac
            done
    done
}
install -o "$user" -m 0644 /dev/null "$work/calls"
allowed=$(comm -23 <(members @system-service | sort -u) <(members @resources | sort -u))
sim sh "$work/as-unit.sh" "$user" "$folder" strace -f -qq -o "$work/calls" "$tool" > /dev/null 2>&1 ||
    fail "the run under strace failed"
# The tool's own calls, from its execve on; strace's and the sample service's are not the unit's.
tool_pid=$(grep -m1 "execve(\"$tool\"" "$work/calls" | cut -d' ' -f1)
calls=$(awk -v p="$tool_pid" '$1 == p' "$work/calls" | sed -n 's/^[0-9]* *\([a-z0-9_]*\)(.*/\1/p' | sort -u)
[ -n "$calls" ] || fail "strace saw no system calls of the tool"
outside=$(comm -23 <(echo "$calls") <(echo "$allowed"))
[ -z "$outside" ] || fail "system calls outside the unit's filter: $outside"

echo "-- the web server snippets serve the page alone"
# Each server started on a free local port with the installed snippet, asked for the page, the
# folder, the template and a new page's name, and stopped again.
examples=/etc/$kPackage
printf 'a run is writing this\n' > "$folder/stats.html.1-0.tmp"
serve_check() { # serve_check NAME PORT: what the server at PORT answers
    local base=http://127.0.0.1:$2/glimmer answer
    for _ in $(seq 50); do curl -s -o /dev/null "$base/" && break; sleep 0.1; done
    curl -s -o "$work/served" "$base/stats.html" && cmp -s "$work/served" "$folder/stats.html" ||
        fail "$1 does not serve the page at /glimmer/stats.html"
    answer=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$base/")
    [ "$answer" = "302 $base/stats.html" ] || fail "$1 answers /glimmer/ with $answer"
    for path in template.html stats.html.1-0.tmp stats-history.csv ''; do
        answer=$(curl -s -o /dev/null -w '%{http_code}' "$base/$path")
        [ -n "$path" ] && [ "$answer" = 200 ] && fail "$1 serves /glimmer/$path"
    done
    grep -qi '^cache-control: no-cache' <(curl -s -D - -o /dev/null "$base/stats.html") ||
        fail "$1 does not ask browsers to check the page again"
}
port=$(( 20000 + RANDOM % 20000 ))
nginx_config "$work/nginx" "$examples" "$port"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>> "$work/nginx/error.log" &
server=$!
serve_check nginx "$port"
kill "$server"; wait "$server" 2>/dev/null
port=$((port + 1))
apache_config "$work/apache2" "$examples" "$port"
apache2 -f "$work/apache2/apache2.conf" -DFOREGROUND 2>> "$work/apache2/error.log" &
server=$!
serve_check Apache "$port"
kill "$server"; wait "$server" 2>/dev/null
rm -f "$folder/stats.html.1-0.tmp"

echo "-- the new page named through /proc/self/fd, as the unit's /proc shows it"
# Where the kernel refuses linkat's AT_EMPTY_PATH to an unprivileged account (before Linux
# 6.10), the tool names the new page through /proc/self/fd, which ProtectProc= and ProcSubset=
# must leave: the first linkat made to fail, as such a kernel fails it.
rm -f "$folder/stats.html"
sim sh "$work/as-unit.sh" "$user" "$folder" strace -f -qq -e inject=linkat:error=EPERM:when=1 -o "$work/calls" "$tool" \
    > /dev/null 2> "$work/stderr" || fail "the run with AT_EMPTY_PATH refused failed: $(cat "$work/stderr")"
grep -q 'linkat(AT_FDCWD, "/proc/self/fd/[0-9]*", .*AT_SYMLINK_FOLLOW) = 0' "$work/calls" ||
    fail "the page was not named through /proc/self/fd: $(grep linkat "$work/calls")"
same_page "$folder/stats.html" || fail "the page named through /proc/self/fd differs from the demo's"

echo "-- a page folder that is read-only, as ProtectSystem=strict leaves one not in ReadWritePaths="
cp "$folder/stats.html" "$work/page-before"
MOUNT="mount --bind -o ro $folder $folder" sim sh "$work/as-unit.sh" "$user" "$folder" "$tool" > "$log" 2> "$work/stderr"
run_status=$?
[ "$run_status" = 1 ] || fail "the run in a read-only folder exited with $run_status"
grep -qx "glimmerstats: cannot create a new page in $folder: Read-only file system" "$work/stderr" ||
    fail "the read-only folder's reason: $(cat "$work/stderr")"
cmp -s "$folder/stats.html" "$work/page-before" || fail "the read-only run changed the page"

echo "-- an upgrade over itself keeps the edited template"
printf '<!-- edited by the administrator -->\n' >> "$kConffile"
cp "$kConffile" "$work/edited"
dpkg -i "$deb" > "$work/dpkg.log" 2>&1 < /dev/null || { cat "$work/dpkg.log"; fail "dpkg -i over itself"; }
cmp -s "$kConffile" "$work/edited" || fail "the upgrade did not keep the edited $kConffile"
[ -L "$folder/template.html" ] || fail "the upgrade did not keep the link $folder/template.html"
cmp -s "$folder/stats.html" "$work/page-before" || fail "the upgrade changed the page"

# An administrator enables the timer (offline here: systemd is not running); the purge must take
# its links too.
systemctl enable "$kPackage.timer" >/dev/null 2>&1 || fail "systemctl enable $kPackage.timer"
[ -L "/etc/systemd/system/timers.target.wants/$kPackage.timer" ] || fail "enabling made no link"

echo "-- dpkg -r, dpkg -P"
dpkg -r "$kPackage" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
[ ! -e "$tool" ] || fail "dpkg -r left $tool"
cmp -s "$kConffile" "$work/edited" || fail "dpkg -r did not keep the edited $kConffile"
dpkg -P "$kPackage" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -P"; }
installed && fail "the package is still known to dpkg"
# The account and its group stay: files given to it elsewhere keep a known owner.
getent passwd "$kPackage" >/dev/null && getent group "$kPackage" >/dev/null || fail "the purge removed the account or its group"
left=$(traces | grep -v "^$kPackage:")
[ "$left" = "$before_traces" ] || { fail "left behind:"; diff <(echo "$before_traces") <(echo "$left"); }
owned=$(find /etc /usr /var -xdev -uid "$uid" 2>/dev/null)
[ -z "$owned" ] || fail "files of the account's uid $uid: $owned"
# What the README says to remove the account with.
deluser --system --quiet "$kPackage" >/dev/null 2>&1 || fail "deluser --system $kPackage"
getent group "$kPackage" >/dev/null && { delgroup --system --quiet "$kPackage" >/dev/null 2>&1 || fail "delgroup --system $kPackage"; }
[ "$(accounts)" = "$before_accounts" ] || fail "the account files differ from before the install"

finish "install, run, remove and purge"
