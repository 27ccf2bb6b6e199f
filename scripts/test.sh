#!/usr/bin/env bash
# Builds and runs every test: the native build, the sanitizer build, the Windows build under
# wine, the Debian package and the Windows ZIP, and bounded fuzzing. Installs what is missing
# first (Debian).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

jobs=$(nproc)
for preset in native sanitize windows fuzz; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done

source scripts/wine-env.sh

status=0
bash scripts/check-packages.sh || status=1
for preset in native sanitize windows; do
    echo "== tests: $preset"
    ctest --preset "$preset" -j "$jobs" || status=1
done
# Bounded fuzzing: each target for FUZZ_SECONDS (60 by default) from the committed corpus; a
# finding fails the run and is kept in build/fuzz/findings to be made a corpus case.
fuzz_seconds=${FUZZ_SECONDS:-60}
root=$PWD
for target in machine_check page; do
    echo "== fuzz: $target, ${fuzz_seconds} s"
    findings="$PWD/build/fuzz/findings/$target"
    rm -rf "$findings" && mkdir -p "$findings/corpus"
    # A target with a dictionary of its input's keywords is steered by it.
    dict=()
    [ -f "tests/fuzz/$target.dict" ] && dict=(-dict="$root/tests/fuzz/$target.dict")
    if ! (cd "$findings" && "$root/build/fuzz/tests/fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" \
            -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" corpus \
            "$root/tests/fuzz/corpus/$target" > fuzz.log 2>&1); then
        echo "fuzz_$target found a fault; see $findings"
        grep -E 'check failed|ERROR|SUMMARY|runtime error' "$findings/fuzz.log" | head -5
        status=1
    else
        grep -E '^stat::number_of_executed_units' "$findings/fuzz.log" || true
    fi
done
exit $status
