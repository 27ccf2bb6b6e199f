#!/usr/bin/env bash
# One size of the end-to-end benchmark, run by bench/run inside the sample service.
# Usage: measure.sh MACHINES RUNS GLIMMERSTATS TEMPLATE. Prints one line of results:
# machines tool_ms floor_ms peak_rss_kb database_kb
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
    echo $(((t1 - t0) / 1000))
done | median > tool.us
# The floor: the database read once end to end, and the same bytes written to standard output.
for _ in $(seq "$runs"); do
    t0=$(now); cat "$segment" > /dev/null; cat captured.txt > /dev/null; t1=$(now)
    echo $(((t1 - t0) / 1000))
done | median > floor.us

rss=$( { /usr/bin/time -f '%M' "$tool" > /dev/null; } 2>&1 | tail -n 1)
db_kb=$(( $(stat -c %s "$segment") / 1024 ))
echo "$machines $(cat tool.us) $(cat floor.us) $rss $db_kb"
