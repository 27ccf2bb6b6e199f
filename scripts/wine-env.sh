# Sourced: the wine settings of the Windows tests, and a fresh wine prefix made once before them:
# parallel first starts race, and a new prefix otherwise tries to install components and can hang.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$PWD/build/windows/wineprefix"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 || true
fi
wineserver -w
