#!/usr/bin/env bash
# Opens the demo's page, made from the sample network plus a machine whose name is markup and one
# whose name is a single byte of the Windows code page, in headless Chromium and checks what a
# reader sees: the names, links and \\host paths, the overall shares of the network, the bars, the
# update time, the note on a page over an hour old, the grouped figures, the text contrast, and
# no sideways scrolling at 320 CSS pixels. Environment: GLIMMERSTATS, GLIMMERSIM, SOURCE (the source tree),
# CHROMIUM. With SCREENSHOT=FILE it also takes the screenshot of the plain demo page for the
# README.
set -u
readonly kSkip=77
[ -n "${CHROMIUM:-}" ] && [ -x "$CHROMIUM" ] || { echo "no chromium: skipped"; exit $kSkip; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$SOURCE/examples/template.html" template.html
cp "$SOURCE/tests/browser/reader_view.html" reader_view.html

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --allow-file-access-from-files --lang=en-US
       --virtual-time-budget=10000 --user-data-dir="$work/profile")
# Chromium's sandbox will not start as root; users of the page are not root.
[ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
export TZ=UTC LANG=en_US.UTF-8

# SCREENSHOT=FILE: the desktop's picture in FILE, the phone's beside it in FILE's name with
# -phone (390 by 1400 CSS pixels, at 2 device pixels each).
if [ -n "${SCREENSHOT:-}" ]; then
    "$GLIMMERSIM" --machines "$SOURCE/examples/machines.csv" -- "$GLIMMERSTATS" > /dev/null || exit 1
    timeout 120 "$CHROMIUM" "${flags[@]}" --hide-scrollbars --window-size=1280,1500 \
        --screenshot="$SCREENSHOT" "file://$work/stats.html" 2>/dev/null
    timeout 120 "$CHROMIUM" "${flags[@]}" --hide-scrollbars --window-size=390,1400 --force-device-scale-factor=2 \
        --screenshot="${SCREENSHOT%.png}-phone.png" "file://$work/stats.html" 2>/dev/null
    exit
fi

{
    cat "$SOURCE/examples/machines.csv"
    # Ranks first overall; a reader must see its name as text, not as bold markup.
    echo '<b>x</b>,x-host,1,9000000000000,1,0,0,0,0,0,0,0,0,0,0,0,0'
    # "caf\xe9-pc" in the Windows code page: a reader must see "café-pc".
    printf 'caf\xe9-pc,,0,2000000000000,7,0,0,0,0,0,0,0,0,2000000000000,7,0,0\n'
} > machines.csv
# The run's time, not the reader's clock, is the update time shown; it is long past, so the page
# also says it is old.
SOURCE_DATE_EPOCH=$(date -u -d '2026-03-04 05:06:00' +%s) "$GLIMMERSIM" --machines machines.csv -- "$GLIMMERSTATS" > /dev/null ||
    { echo "FAIL: the run failed"; exit 1; }

read_page() { dom=$(timeout 120 "$CHROMIUM" "${flags[@]}" --dump-dom "file://$work/reader_view.html" 2>/dev/null); }
read_page
pre() {
    printf '%s\n' "$dom" | sed -n "/<pre id=\"$1\">/,/<\/pre>/p" | sed -e "s/<pre id=\"$1\">//" -e 's/<\/pre>.*//' |
        sed -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g'
}
fails=0
fail() {
    echo "FAIL: $*"
    fails=$((fails + 1))
}

seen=$(pre seen | sed 's/ | share: [^|]*$//')
expected=$(cat "$SOURCE/tests/browser/expected-overall.txt")
if [ "$seen" != "$expected" ]; then
    fail "the overall top ten as a reader sees it differs"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$seen")
fi

report=$(pre report)
line() { printf '%s\n' "$report" | sed -n "s/^$1: //p"; }
grep -Eq '^March 4, 2026.* 5:06 AM$' <<< "$(line updated | sed 's/^Updated //')" && line updated | grep -q '^Updated ' ||
    fail "the update line is \"$(line updated)\", not the page's time"
# The figures as the tool wrote them, digits grouped as en-US groups them.
group() { sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\([,.]\|$\| \)/\1,\2\3/' -e 'ta'; }
raw=$(grep -o '<span class="value">[^<]*' stats.html | sed 's/.*>//' | group | paste -sd'|' | sed 's/|/ | /g')
[ "$(line figures)" = "$raw" ] || fail "the figures read \"$(line figures)\", expected \"$raw\""
[ "$(line 'low contrast')" = none ] || fail "text below 4.5:1 contrast: $(line 'low contrast')"

# Each overall machine's share: its gigabytes over the network's (%G), as the tool wrote both,
# to one decimal; together no more than the whole.
total=$(line total)
[ "$total" = "$(grep -o '<span class="value">[0-9.]* GB' stats.html | grep -o '[0-9.]*')" ] || fail "the page's total is \"$total\""
computed=$(sed -n '/<div class="ranking">/,/<\/div>/{p;/<\/div>/q}' stats.html | sed -n 's/.*(\([0-9.]*\) GB)<BR>.*/\1/p' |
    awk -v t="$total" '{ printf "%.1f%%\n", 100 * $1 / t; s += $1 } END { if (s > t) print "MORE THAN THE WHOLE" }')
shown=$(pre seen | sed -n "s/.* | share: //p" | sed "s/ of all$//")
[ -n "$shown" ] && [ "$shown" = "$computed" ] || { fail "the shares differ from those computed"; diff <(echo "$computed") <(echo "$shown"); }

# A page over an hour old says so: the runs have stopped.
grep -q '^stale: This page is more than [0-9]* days old' <<< "$report" || fail "an old page has no note: $(line stale)"
# At 320 CSS pixels, as a phone shows it, nothing scrolls sideways.
read -r wide _ _ width _ <<< "$(line '320 px')"
[ -n "$wide" ] && [ "$wide" -le "$width" ] 2>/dev/null || fail "at 320 px the page scrolls sideways: $(line '320 px')"
# One bar per ranked machine in every list, as many as the tool wrote list lines.
lines=$(grep -o '[0-9]*\. <A HREF' stats.html | wc -l)
bars=$(printf '%s\n' "$report" | sed -n 's/^\([0-9]*\) links, \1 bars, in order, proportional$/\1/p' | awk '{ s += $1 } END { print s + 0 }')
lists=$(printf '%s\n' "$report" | grep -c ' links, ')
[ "$lists" = 7 ] && [ "$(printf '%s\n' "$report" | grep -c ', in order, proportional$')" = 7 ] && [ "$bars" = "$lines" ] ||
    { fail "the bars differ from the lists ($lines list lines)"; printf '%s\n' "$report" | grep ' links, '; }

# A page just made has no note.
"$GLIMMERSIM" --machines machines.csv -- "$GLIMMERSTATS" > /dev/null || { echo "FAIL: the run failed"; exit 1; }
read_page
report=$(pre report)
[ "$(line stale)" = hidden ] || fail "a new page says it is old: $(line stale)"

[ "$fails" = 0 ] || exit 1
echo "passed: the page reads as expected in Chromium"
