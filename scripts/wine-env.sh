# Sourced: the wine settings of the Windows build's tests, the one place they are set (its
# emulator, scripts/wine-run.sh, sources this too). A fresh wine prefix is made once, under a
# lock: parallel first starts race, and a new prefix otherwise tries to install components and
# can hang.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine takes the ANSI code page from the locale: the cases that pass text outside it need the
# same one whatever the caller's environment holds (C.UTF-8 is on every Debian).
export LC_ALL=C.UTF-8
WINEPREFIX="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/windows/wineprefix"
export WINEPREFIX
mkdir -p "${WINEPREFIX%/*}"
(
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot --init >/dev/null 2>&1 || true
        wineserver -w
    fi
) 9> "$WINEPREFIX.lock"
