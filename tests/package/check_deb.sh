#!/usr/bin/env bash
# Checks the Debian package as built: its files, control fields, lintian, the man page and the
# units' consistency. Usage: check_deb.sh DEB VERSION
deb=$1
version=$2
source "$(dirname "$0")/checks.sh"

[ "$(basename "$deb")" = "glimmerstats_${version}_amd64.deb" ] || fail "package named $(basename "$deb")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root" || { echo "FAIL: dpkg-deb cannot unpack $deb"; exit 1; }

# Exactly these files, owned by root.
expected_files='./usr/bin/glimmerstats
./usr/lib/systemd/system/glimmerstats.service
./usr/lib/systemd/system/glimmerstats.timer
./usr/share/doc/glimmerstats/LICENSE
./usr/share/doc/glimmerstats/README.md
./usr/share/doc/glimmerstats/changelog.gz
./usr/share/doc/glimmerstats/copyright
./usr/share/glimmerstats/template.html
./usr/share/lintian/overrides/glimmerstats
./usr/share/man/man1/glimmerstats.1.gz'
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$files" = "$expected_files" ] || { fail "the package's files differ"; diff <(echo "$expected_files") <(echo "$files"); }
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = root/root ] || fail "files not owned by root: $owners"
readelf -S "$work/root/usr/bin/glimmerstats" | grep -q -e '\.symtab' -e '\.debug' &&
    fail "/usr/bin/glimmerstats is not stripped"
cmp -s "$work/root/usr/share/glimmerstats/template.html" "$source/examples/template.html" ||
    fail "the packaged template is not examples/template.html"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = glimmerstats ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
# The libraries come from dpkg-shlibdeps, adduser from the maintainer scripts' needs.
for dep in adduser libc6 libstdc++6; do
    field Depends | tr ',' '\n' | grep -q "^ *$dep\b" || fail "Depends lacks $dep: $(field Depends)"
done

# The licence, as Debian's machine-readable copyright file carries it.
copyright=$work/root/usr/share/doc/glimmerstats/copyright
head -1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"
cmp -s <(sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed -e 's/^ //' -e 's/^\.$//') \
    "$source/LICENSE" || fail "copyright does not carry LICENSE's text"

echo "-- lintian"
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges'
[ "${PIPESTATUS[0]}" = 0 ] || fail "lintian reports an error"

echo "-- man page"
page=$work/glimmerstats.1
zcat "$work/root/usr/share/man/man1/glimmerstats.1.gz" > "$page"
grep -q "^\.TH GLIMMERSTATS 1 .*\"glimmerstats $version\"" "$page" || fail "the man page does not name version $version"
lint=$(mandoc -T lint "$page" 2>&1) || fail "mandoc -T lint: $lint"
[ -z "$lint" ] || fail "mandoc -T lint: $lint"
lint=$(groff -ww -man -z "$page" 2>&1)
[ -z "$lint" ] || fail "groff -ww: $lint"
lint=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$lint" ] || fail "man -l: $lint"

echo "-- systemd units"
service=$work/root/usr/lib/systemd/system/glimmerstats.service
timer=$work/root/usr/lib/systemd/system/glimmerstats.timer
key() { sed -n "s/^$1=//p" "$2"; }
folder=$(key WorkingDirectory "$service")
[ "$folder" = /var/lib/glimmerstats ] || fail "WorkingDirectory=$folder"
# The tool writes its page to the current folder: it must be open for writing.
key ReadWritePaths "$service" | tr ' ' '\n' | grep -qx "$folder" ||
    fail "ReadWritePaths= does not hold the page folder $folder"
[ "$(key ExecStart "$service")" = /usr/bin/glimmerstats ] || fail "ExecStart= is not the packaged tool"
# Every 15 minutes: two successive elapses of the timer's calendar event, 900 seconds apart.
calendar=$(key OnCalendar "$timer")
elapses=$(systemd-analyze calendar --iterations=2 "$calendar" | sed -n 's/.*\(Next elapse\|Iter. #2\): //p')
first=$(date -d "$(echo "$elapses" | sed -n 1p)" +%s)
second=$(date -d "$(echo "$elapses" | sed -n 2p)" +%s)
[ $((second - first)) = 900 ] || fail "OnCalendar=$calendar is not every 15 minutes"
[ "$(key Persistent "$timer")" = true ] || fail "the timer does not catch up missed runs"

finish "the Debian package"
