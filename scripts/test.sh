#!/usr/bin/env bash
# Builds and runs every test: the native build, the sanitizer build, the Windows build under
# wine and the build of the plain paths (each a workflow preset: configure, build, test), the
# Debian package and the Windows ZIP, and bounded fuzzing. Installs what is missing first
# (Debian).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

# The workflows take their parallelism from these.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

status=0
for preset in native sanitize windows plain fuzz; do
    echo "== $preset"
    cmake --workflow --preset "$preset" || status=1
done
bash scripts/check-packages.sh || status=1
# Bounded fuzzing: each target for FUZZ_SECONDS (60 by default) from the committed corpus; a
# finding fails the run and is kept in build/fuzz/findings to be made a corpus case.
fuzz_seconds=${FUZZ_SECONDS:-60}
root=$PWD
for target in machine_check page history; do
    echo "== fuzz: $target, ${fuzz_seconds} s"
    if [ ! -x "$root/build/fuzz/tests/fuzz/fuzz_$target" ]; then
        echo "fuzz_$target was not built (is it among the fuzz build preset's targets?)"
        status=1
        continue
    fi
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
