#!/usr/bin/env bash
# Builds the Debian package and the Windows ZIP and checks both: their contents, lintian, the
# man page, the systemd units and the Task Scheduler task, that a second build of the .deb is byte
# for byte the same, and, as root, the .deb's install, runs under systemd, web servers, upgrades
# and purge in a Debian 12 container booted with its own systemd (tests/package/container_deb.sh),
# never on this machine: nothing of its packages, /etc, /var or accounts changes. Without root or
# a container those tests are skipped, saying why. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test
# Every file in the packages dated by the last commit, so that a build of a commit is the same
# wherever and whenever it is made.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) || { echo "no git history here: set SOURCE_DATE_EPOCH"; exit 1; }
fi
export SOURCE_DATE_EPOCH
rm -f build/deb/glimmerstats_*.deb build/windows/glimmerstats-*.zip
mkdir -p build
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-8}
# The workflow presets configure, build and package: build/deb/*.deb, build/windows/*.zip.
for workflow in deb zip; do
    cmake --workflow --preset "$workflow" > "build/$workflow-workflow.log" 2>&1 ||
        { tail -20 "build/$workflow-workflow.log"; echo "cmake --workflow --preset $workflow failed"; exit 1; }
done
source scripts/wine-env.sh

# One package of each kind; their versions come from their names, checked against their contents.
debs=(build/deb/glimmerstats_*_amd64.deb)
zips=(build/windows/glimmerstats-*-windows-x64.zip)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || { echo "not one .deb: ${debs[*]}"; exit 1; }
[ ${#zips[@]} = 1 ] && [ -f "${zips[0]}" ] || { echo "not one ZIP: ${zips[*]}"; exit 1; }
deb=$PWD/${debs[0]}
zip=$PWD/${zips[0]}
version=${deb##*/glimmerstats_}
version=${version%%-*}

sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
status=0
echo "== references: every line on standard error in the man page and docs/windows.md"
bash tests/package/check_references.sh || status=1
echo "== package: debian"
bash tests/package/check_deb.sh "$deb" "$version" || status=1
echo "== package: debian, built again elsewhere"
bash tests/package/check_reproducible.sh "$deb" || status=1
echo "== package: debian, install, run, upgrade and remove, in a container under systemd"
# This machine as it was before: the tests inside must not reach it.
host_state() {
    dpkg-query -W -f='${db:Status-Abbrev} ${Version}\n' glimmerstats 2>/dev/null || true
    sha256sum /etc/passwd /etc/group
    ls -ld /etc/glimmerstats /var/lib/glimmerstats /var/log/glimmerstats 2>/dev/null || true
}
before=$(host_state)
$sudo bash tests/package/container_deb.sh "$deb" "$PWD/build/deb/glimmersim" || status=1
[ "$(host_state)" = "$before" ] || { echo "FAIL: the container's tests changed this machine"; status=1; }
echo "== package: windows"
bash tests/package/check_zip.sh "$zip" "$version" || status=1
exit $status
