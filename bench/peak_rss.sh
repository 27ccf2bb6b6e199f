#!/usr/bin/env bash
# Peak RSS in KiB of one run of the tool and one of the floor, in a folder with template.html and
# under the sample service: "TOOL_KIB FLOOR_KIB". Usage: peak_rss.sh TOOL FLOOR
set -euo pipefail
tool_kib=$( { /usr/bin/time -f %M "$1" > stdout.txt; } 2>&1 | tail -n 1)
floor_kib=$( { /usr/bin/time -f %M "$2" /dev/shm/QV72_SearchMachineDB "$(wc -c < stdout.txt)" \
    template.html "$(wc -c < stats.html)" > /dev/null; } 2>&1 | tail -n 1)
rm -f stdout.txt
echo "$tool_kib $floor_kib"
