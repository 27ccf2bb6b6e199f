#!/usr/bin/env bash
# Opens the demo's page, made from the sample network plus a machine whose name is markup, in
# headless Chromium and checks what a reader sees. Environment: GLIMMERSTATS, GLIMMERSIM,
# SOURCE (the source tree), CHROMIUM.
set -u
readonly kSkip=77
[ -n "${CHROMIUM:-}" ] && [ -x "$CHROMIUM" ] || { echo "no chromium: skipped"; exit $kSkip; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$SOURCE/examples/template.html" template.html
cp "$SOURCE/tests/browser/reader_view.html" reader_view.html
{
    cat "$SOURCE/examples/machines.csv"
    # Ranks first overall; a reader must see its name as text, not as bold markup.
    echo '<b>x</b>,x-host,1,9000000000000,1,0,0,0,0,0,0,0,0,0,0,0,0'
} > machines.csv
"$GLIMMERSIM" --machines machines.csv -- "$GLIMMERSTATS" > /dev/null || { echo "FAIL: the run failed"; exit 1; }

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --allow-file-access-from-files
       --virtual-time-budget=10000 --user-data-dir="$work/profile")
# Chromium's sandbox will not start as root; users of the page are not root.
[ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
dom=$(timeout 120 "$CHROMIUM" "${flags[@]}" --dump-dom "file://$work/reader_view.html" 2>/dev/null)
seen=$(printf '%s\n' "$dom" | sed -n '/<pre id="seen">/,/<\/pre>/p' | sed -e 's/<pre id="seen">//' -e 's/<\/pre>.*//' |
       sed -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g')
expected=$(cat "$SOURCE/tests/browser/expected-overall.txt")
if [ "$seen" != "$expected" ]; then
    echo "FAIL: the overall top ten as a reader sees it differs"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$seen")
    exit 1
fi
echo "passed: the page reads as expected in Chromium"
