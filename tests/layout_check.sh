#!/usr/bin/env bash
# The house reads one way: each product folder includes only itself and the folders below it in
# the layout table of docs/development.md (app/ on top, platform/ at the bottom). Fails on an include that goes
# up, or on a product folder the table does not name. Usage: layout_check.sh SOURCE_DIR
set -u
cd "${1:-$(dirname "$0")/..}" || exit 1

# The table's folders in order, top to bottom, up to the first that stands beside the product.
mapfile -t floors < <(awk '
    /^## Layout/ { on = 1; next }
    on && /^## / { exit }
    on && /^\| `[a-z_]+\/` \|/ { name = $2; gsub(/[`\/]/, "", name); print name }' docs/development.md |
    sed '/^tools$/,$d')
[ ${#floors[@]} -ge 2 ] || { echo "FAIL: no layout table in docs/development.md"; exit 1; }

declare -A floor_of
for i in "${!floors[@]}"; do floor_of[${floors[$i]}]=$i; done
status=0
for dir in */; do
    dir=${dir%/}
    case $dir in tools | tests | bench | packaging | examples | docs | scripts | cmake | build | demo) continue ;; esac
    compgen -G "$dir/*.[ch]*" > /dev/null || continue
    if [ -z "${floor_of[$dir]+x}" ]; then
        echo "FAIL: $dir/ holds code but is not in docs/development.md's layout table"
        status=1
        continue
    fi
    while IFS=: read -r file line target; do
        [ -n "${floor_of[$target]+x}" ] || continue
        if [ "${floor_of[$target]}" -lt "${floor_of[$dir]}" ]; then
            echo "FAIL: $file:$line includes $target/, a floor above $dir/"
            status=1
        fi
    done < <(grep -n -o -E '^#include "[a-z_]+/' "$dir"/*.[ch]* | sed -E 's/#include "([a-z_]+)\//\1/')
done
[ $status = 0 ] && echo "the folders include downwards only: ${floors[*]}"
exit $status
