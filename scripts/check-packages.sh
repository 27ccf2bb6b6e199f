#!/usr/bin/env bash
# Builds the Debian package and the Windows ZIP and checks both: their contents, lintian, the
# man page, the systemd units and the Task Scheduler task, and an install-run-remove of the .deb
# on this machine (dpkg -i and -P, as root: it leaves nothing behind). Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test
for preset in native windows; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
done
source scripts/wine-env.sh

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/native/CMakeCache.txt)
deb=$PWD/build/native/glimmerstats_${version}_amd64.deb
zip=$PWD/build/windows/glimmerstats-${version}-windows-x64.zip
rm -f "$deb" "$zip"
(cd build/native && cpack -G DEB >/dev/null 2>&1) || { echo "cpack -G DEB failed"; exit 1; }
(cd build/windows && cpack -G ZIP >/dev/null 2>&1) || { echo "cpack -G ZIP failed"; exit 1; }

sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
status=0
echo "== package: debian"
bash tests/package/check_deb.sh "$deb" "$version" || status=1
echo "== package: debian, install, run and remove"
$sudo env GLIMMERSIM="$PWD/build/native/glimmersim" bash tests/package/install_deb.sh "$deb" || status=1
echo "== package: windows"
bash tests/package/check_zip.sh "$zip" "$version" || status=1
exit $status
