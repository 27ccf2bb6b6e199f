#!/usr/bin/env bash
# Builds and runs every test: the native build, the sanitizer build, and the Windows build under
# wine. Installs what is missing first (Debian).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

jobs=$(nproc)
for preset in native sanitize windows; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done

# A fresh wine prefix, made once before the tests: parallel first starts race, and a new prefix
# otherwise tries to install components and can hang.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$PWD/build/windows/wineprefix"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 || true
fi
wineserver -w

status=0
echo "== package: windows"
(cd build/windows && cpack >/dev/null && cmake -E tar tf glimmerstats-*-windows-x64.zip) | sort |
    tr '\n' ' ' | grep -qx 'README.md glimmerstats.exe template.html ' ||
    { echo "the Windows ZIP does not hold glimmerstats.exe, template.html and README.md"; status=1; }
for preset in native sanitize windows; do
    echo "== tests: $preset"
    ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
