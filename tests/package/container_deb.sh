#!/usr/bin/env bash
# The Debian package's install, run, upgrade, purge and web server tests, in a Debian 12
# container booted with a real systemd (tests/container/container.sh), never on this machine:
# install_deb.sh (the tool as its unit runs it), under_systemd.sh (its life under the manager),
# then a reboot for the timer's catch-up run. Skipped, with the reason, where no container can be
# had. Cleans up the container, its cgroups and mounts on every exit.
# Usage: container_deb.sh DEB GLIMMERSIM
set -u
deb=$1
glimmersim=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../container/container.sh"
source "$here/checks.sh"

if ! container_usable; then
    echo "skipped: the package's install, run, upgrade and purge tests: $container_skip"
    exit 0
fi
old_deb=$(bash "$here/old_deb.sh") || { old_deb=""; echo "the upgrade from 1.0.0 is skipped"; }
trap container_cleanup EXIT
started=$(date +%s)
container_prepare "$container_cache/run-$$" || { echo "FAIL: no container root"; exit 1; }
echo "container root ready in $(($(date +%s) - started)) s"

# What the tests read, under /srv/glimmer-test, readable by every account there.
test_files=$container_work/merged/srv/glimmer-test
install -d -m 0755 "$test_files" "$test_files/src/tests/e2e"
cp "$deb" "$test_files/glimmerstats.deb"
[ -n "$old_deb" ] && cp "$old_deb" "$test_files/glimmerstats-1.0.0.deb"
install -m 0755 "$glimmersim" "$test_files/glimmersim"
cp -r "$source/tests/package" "$test_files/src/tests/"
cp -r "$source/examples" "$test_files/src/"
cp "$source"/tests/e2e/demo.expected.* "$test_files/src/tests/e2e/"
chmod -R a+rX "$test_files"

status=0
inside() { container_exec bash "/srv/glimmer-test/src/tests/package/$1" "${@:2}" < /dev/null || status=1; }
container_boot || exit 1
echo "== package: debian, the tool as its unit runs it (in the container)"
inside install_deb.sh /srv/glimmer-test/glimmerstats.deb
echo "== package: debian, under systemd (in the container)"
inside under_systemd.sh life
inside under_systemd.sh boot-prepare
container_poweroff || exit 1
container_boot || exit 1
inside under_systemd.sh boot-check
echo "the container's tests took $(($(date +%s) - started)) s"
exit $status
