#!/usr/bin/env bash
# What a reader of the page sees: makes pages with the real tool and the sample service (the demo
# network with a name that is markup and one of the Windows code page, the hostile names of
# hostile.csv in the Linux package's UTF-8 template, a network whose total is not a number, and
# a run every 15 minutes for a page left open), then reads them in Debian's Chromium with
# check_page.cjs. Environment: GLIMMERSTATS, GLIMMERSIM, SOURCE (the source tree), CHROMIUM,
# DEPS (the folder for the npm packages), LINUX_TEMPLATE (the Linux package's template);
# TEMPLATE for another sample template than the source tree's. With SCREENSHOTS=DIR it also
# writes the README's screenshots and the pages at 320 and 1280 px, light, dark and print, there.
set -u
readonly kSkip=77
[ -n "${CHROMIUM:-}" ] && [ -x "$CHROMIUM" ] || { echo "no chromium: skipped"; exit $kSkip; }
command -v node > /dev/null || { echo "no node to drive chromium: skipped"; exit $kSkip; }
bash "$SOURCE/tests/browser/install_deps.sh" "$DEPS" || exit $?
template=${TEMPLATE:-$SOURCE/examples/template.html}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The run every page is made at, as ISO 8601 for check_page.cjs.
readonly kMadeAt=1798199884
export MADE_AT=$kMadeAt

# make_page FOLDER TEMPLATE MACHINES [SECONDS]: the page of a run at kMadeAt + SECONDS. The
# copy keeps its source's time, so that the tool need not wait for a template just saved.
make_page() {
    mkdir -p "$work/$1" && cp -p "$2" "$work/$1/template.html" || return 1
    (cd "$work/$1" && SOURCE_DATE_EPOCH=$((kMadeAt + ${4:-0})) "$GLIMMERSIM" --machines "$3" -- "$GLIMMERSTATS" > /dev/null) ||
        { echo "FAIL: the run for $1 failed"; return 1; }
}
{
    cat "$SOURCE/examples/machines.csv"
    # Ranks first overall; a reader must see its name as text, not as bold markup.
    echo '<b>x</b>,x-host,1,9000000000000,1,0,0,0,0,0,0,0,0,0,0,0,0'
    # "caf\xe9-pc" in the Windows code page: a reader must see "café-pc".
    printf 'caf\xe9-pc,,0,2000000000000,7,0,0,0,0,0,0,0,0,2000000000000,7,0,0\n'
} > "$work/demo.csv"
# A total the service's data cannot give as a number, and a music list led by an infinite size.
cat > "$work/not-a-number.csv" << 'EOF'
name,alt_host,use_alt_host,total_bytes,total_files,music_bytes,music_files,picture_bytes,picture_files,movie_bytes,movie_files,files_bytes,files_files,doc_bytes,doc_files,other_bytes,other_files
alpha,,0,2199023255552,5,inf,1,0,0,0,0,0,0,0,0,0,0
beta,,0,nan,5,1099511627776,1,0,0,0,0,0,0,0,0,0,0
gamma,,0,1099511627776,5,549755813888,1,0,0,0,0,0,0,0,0,0,0
EOF
make_page demo "$template" "$work/demo.csv" &&
    make_page plain "$template" "$SOURCE/examples/machines.csv" &&
    make_page hostile "$LINUX_TEMPLATE" "$SOURCE/tests/browser/hostile.csv" &&
    make_page not-a-number "$template" "$work/not-a-number.csv" || exit 1
# A year of runs every 15 minutes as the history keeps them (each day's last, each hour's last
# to 90 days, every run of two days), the network growing from 30 to 44 machines, for the trend.
{
    echo "time,machines,files,gigabytes,music_files,music_gigabytes,picture_files,picture_gigabytes,movie_files,movie_gigabytes,files_files,files_gigabytes,doc_files,doc_gigabytes,other_files,other_gigabytes"
    { seq $((kMadeAt - 365 * 86400)) 86400 $((kMadeAt - 91 * 86400))
      seq $((kMadeAt - 90 * 86400)) 3600 $((kMadeAt - 2 * 86400))
      seq $((kMadeAt - 2 * 86400 + 900)) 900 $((kMadeAt - 900)); } > "$work/year-times"
    paste -d, <(sed 's/^/@/' "$work/year-times" | date -u -f - +%Y-%m-%dT%H:%M:%SZ) \
        <(LC_ALL=C awk -v now=$kMadeAt '{ f = 1 - (now - $1) / (365 * 86400); gb = 19000 + 9400 * f
              printf "%d,%d,%.2f,0,0.00,0,0.00,0,0.00,0,0.00,0,0.00,0,0.00\n", 30 + 14 * f, gb * 73, gb }' "$work/year-times")
} > "$work/year-history.csv"
mkdir -p "$work/year" && cp "$work/year-history.csv" "$work/year/stats-history.csv"
make_page year "$template" "$SOURCE/examples/machines.csv" || exit 1
for run in 0 1 2 3 4 5 6; do
    make_page "wall-$run" "$template" "$SOURCE/examples/machines.csv" $((run * 15 * 60)) || exit 1
done
node "$SOURCE/tests/browser/check_page.cjs" "$work"
