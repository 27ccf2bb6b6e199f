#!/usr/bin/env bash
# One size of the end-to-end benchmark, run by bench/run inside the sample service.
# Usage: measure.sh MACHINES RUNS GLIMMERSTATS TEMPLATE. Prints one line of results:
# machines tool_us floor_us ratio peak_rss_kb database_kb (medians; the ratio is the median of
# run-by-run ratios, the tool and the floor taking turns so that a noisy moment hits both)
set -euo pipefail
machines=$1 runs=$2 tool=$3 template=$4
segment=/dev/shm/QV72_SearchMachineDB

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$template" template.html
"$tool" > captured.txt # once, to warm the caches and to have the bytes the floor writes

now() { date +%s%N; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

for _ in $(seq "$runs"); do
    t0=$(now); "$tool" > /dev/null; t1=$(now)
    # The floor: the database read once end to end, and the same bytes written to standard output.
    cat "$segment" > /dev/null; cat captured.txt > /dev/null; t2=$(now)
    echo "$(((t1 - t0) / 1000)) $(((t2 - t1) / 1000))"
done > times
cut -d' ' -f1 times | median > tool.us
cut -d' ' -f2 times | median > floor.us
awk '{ printf "%.4f\n", $1 / $2 }' times | median > ratio

rss=$( { /usr/bin/time -f '%M' "$tool" > /dev/null; } 2>&1 | tail -n 1)
db_kb=$(( $(stat -c %s "$segment") / 1024 ))
echo "$machines $(cat tool.us) $(cat floor.us) $(cat ratio) $rss $db_kb"
