#!/usr/bin/env bash
# The operator references cannot drift from the code: every text the tool can put on standard
# error appears in the man page (packaging/linux/glimmerstats.1.in) and in docs/windows.md. The
# texts are taken from the product's sources, not from a list: the "what" of every PrintCannot
# ("cannot open the segment"), the fixed parts of every composed line (an snprintf format, cut at
# its conversions), every text passed as a reason, and every reason text of the platform's own
# codes (`case kX: return "text";`). Fails naming each text a reference lacks.
# Usage: check_references.sh [--list] [SOURCE_DIR]; --list prints the texts found and checks none.
set -u
list=""
[ "${1:-}" = --list ] && { list=1; shift; }
source_dir=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$source_dir" || exit 1
folders=(app output report service stats platform)
man_page=packaging/linux/glimmerstats.1.in
windows=docs/windows.md

# The texts, one a line.
extract() { perl "$(dirname "${BASH_SOURCE[0]}")/stderr_texts.pl" "$@"; }

# A reference as one line of plain text: the man page without its requests, fonts and escapes
# (the alternating-font requests join their words, as groff prints them), Markdown without its
# code marks; white space folded.
plain_man() {
    perl -ne '
next if /^\.\\"/;
s/\\-/-/g; s/\\e/\\/g; s/\\\(dq/"/g; s/\\\(aq/\x27/g; s/\\\(em/--/g; s/\\&//g; s/\\f[BIRP]//g; s/\\ / /g;
if (/^\.(BI|BR|IB|IR|RB|RI)\s+(.*)$/) {
    my $rest = $2; my @w;
    push @w, defined $1 ? $1 : $2 while $rest =~ /"((?:[^"]|"")*)"|(\S+)/g;
    print join("", @w), "\n";
} elsif (/^\.(?:B|I|SH|SS|TP|TQ|PP|EX|EE|in|TH|RS|RE|IP|HP|LP|P|br|sp|nf|fi)\b\s*(.*)$/) {
    my $rest = $1; $rest =~ s/"//g; print "$rest\n";
} elsif (!/^\./) { print; }
' "$1" | tr -s ' \n\t' ' '
}
plain_markdown() { tr -d '`' < "$1" | tr -s ' \n\t' ' '; }

mapfile -t sources < <(for folder in "${folders[@]}"; do ls "$folder"/*.cpp "$folder"/*.h 2> /dev/null; done)
mapfile -t texts < <(extract "${sources[@]}")
[ -n "$list" ] && { printf '%s\n' "${texts[@]}"; exit 0; }
# Too few texts found means the extraction no longer reads the code: that is a failure too.
[ ${#texts[@]} -ge 20 ] || { echo "FAIL: only ${#texts[@]} texts found in ${folders[*]}: the extraction no longer reads the code"; exit 1; }
status=0
for reference in "$man_page" "$windows"; do
    [ -f "$reference" ] || { echo "FAIL: no $reference"; status=1; continue; }
    case $reference in *.md) plain=$(plain_markdown "$reference") ;; *) plain=$(plain_man "$reference") ;; esac
    for text in "${texts[@]}"; do
        grep -qF -- "$text" <<< "$plain" || { echo "FAIL: $reference lacks \"$text\""; status=1; }
    done
done
[ $status = 0 ] && echo "the man page and docs/windows.md hold all ${#texts[@]} texts of the tool's lines on standard error"
exit $status
