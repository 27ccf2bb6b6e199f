#!/usr/bin/env bash
# Installs the Debian package on this machine, runs the installed tool the way its systemd unit
# would (as the unit's user, in the unit's folder) against the sample service, and removes and
# purges the package, checking that nothing is left behind. Root only; it cleans up after itself
# even when it fails, and before it starts, after a run that was killed.
# Usage: install_deb.sh DEB. Environment: GLIMMERSIM, the sample service.
deb=$1
readonly kPackage=glimmerstats
readonly kUnits=/usr/lib/systemd/system
[ "$(id -u)" = 0 ] || { echo "FAIL: the install test needs root"; exit 1; }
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
    rm -rf "/var/lib/$kPackage" "/etc/systemd/system/timers.target.wants/$kPackage.timer" \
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
verify=$(systemd-analyze verify "$kUnits/$kPackage.service" "$kUnits/$kPackage.timer" 2>&1) ||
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
[ -f "$folder/template.html" ] || fail "no template.html in $folder"

echo "-- the installed tool as the unit runs it"
# A base directory the unit's user may read, as the real service's must be.
mkdir -m 0755 "$work/base"
(cd "$work" && "$GLIMMERSIM" --machines "$source/examples/machines.csv" --base-dir "$work/base/service" -- \
    runuser -u "$user" -- sh -c 'umask 0022 && cd "$1" && exec "$2"' sh "$folder" "$tool") > "$work/stdout"
run_status=$?
[ "$run_status" = 0 ] || fail "the run exited with $run_status"
cmp -s "$work/stdout" "$source/tests/e2e/demo.expected.stdout" || fail "the run's lines differ from the demo's"
if [ -f "$folder/stats.html" ]; then
    cmp -s "$folder/stats.html" "$source/tests/e2e/demo.expected.html" || fail "the page differs from the demo's"
    [ "$(stat -c '%U %a' "$folder/stats.html")" = "$user 644" ] || fail "the page is not $user's, mode 644"
else
    fail "no stats.html in $folder"
fi

# An administrator enables the timer (offline here: systemd is not running); the purge must take
# its links too.
systemctl enable "$kPackage.timer" >/dev/null 2>&1 || fail "systemctl enable $kPackage.timer"
[ -L "/etc/systemd/system/timers.target.wants/$kPackage.timer" ] || fail "enabling made no link"

echo "-- dpkg -r, dpkg -P"
dpkg -r "$kPackage" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
[ ! -e "$tool" ] || fail "dpkg -r left $tool"
dpkg -P "$kPackage" > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -P"; }
installed && fail "the package is still known to dpkg"
left=$(traces)
[ "$left" = "$before_traces" ] || { fail "left behind:"; diff <(echo "$before_traces") <(echo "$left"); }
[ "$(accounts)" = "$before_accounts" ] || fail "the account files differ from before the install"
owned=$(find /etc /usr /var -xdev -uid "$uid" 2>/dev/null)
[ -z "$owned" ] || fail "files of the removed user's uid $uid: $owned"

finish "install, run, remove and purge"
