# Sourced by the package checks: counts failures and ends with one verdict line.
set -u
source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
fails=0
fail() {
    echo "FAIL: $*"
    fails=$((fails + 1))
}
finish() { # finish WHAT
    if [ "$fails" != 0 ]; then
        echo "$fails check(s) of $1 failed"
        exit 1
    fi
    echo "passed: $1"
}
