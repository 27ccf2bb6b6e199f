#!/usr/bin/env bash
# The demo: builds the tool and the sample service, then runs the tool against the sample network
# of examples/machines.csv with examples/template.html. Leaves demo/stats.html.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh demo
cmake --preset native >/dev/null
cmake --build --preset native --target glimmerstats glimmersim -j "$(nproc)" >/dev/null

mkdir -p demo
cp -p examples/template.html demo/template.html # its own time: no wait for a save to end
cd demo
../build/native/glimmersim --machines ../examples/machines.csv -- ../build/native/glimmerstats
echo
echo "The statistics page is $(pwd)/stats.html"
