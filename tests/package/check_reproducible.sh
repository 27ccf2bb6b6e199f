#!/usr/bin/env bash
# Builds the Debian package again from the same sources in another folder and checks that the
# two are byte for byte the same. Usage: check_reproducible.sh DEB. Environment:
# SOURCE_DATE_EPOCH, as the first build had it.
deb=$1
source "$(dirname "$0")/checks.sh"
[ -n "${SOURCE_DATE_EPOCH:-}" ] || { echo "FAIL: no SOURCE_DATE_EPOCH"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$source" || exit 1
{
    cmake --preset deb -B "$work/build" &&
        cmake --build "$work/build" -j 8 &&
        cpack --config "$work/build/CPackConfig.cmake" -B "$work/packages"
} > "$work/build.log" 2>&1 || { cat "$work/build.log"; echo "FAIL: the second build"; exit 1; }
again=$work/packages/$(basename "$deb")
if ! cmp -s "$deb" "$again"; then
    fail "the second build's package differs"
    for package in "$deb" "$again"; do
        mkdir -p "$work/x" && dpkg-deb -R "$package" "$work/x/$(cksum < "$package" | cut -d' ' -f1)"
    done
    diff -r "$work/x/"* | head -20
    diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$again") | head -20
fi

finish "a second build of the Debian package"
