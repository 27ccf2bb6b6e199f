#!/usr/bin/env bash
# Prints the path of the 1.0.0 package, the one the upgrade test starts from, built once from its
# commit with that commit's own build and kept under GLIMMER_CONTAINER_CACHE. Fails, saying why,
# where the commit is not in this clone's history or does not build.
set -u
readonly kCommit=9b3177fa03808bde3bfca71dfd540c437612a9e7
cd "$(dirname "$0")/../.."
cache=${GLIMMER_CONTAINER_CACHE:-/var/tmp/glimmerstats-container}
commit=$(git rev-parse --verify -q "$kCommit^{commit}") || { echo "the commit $kCommit of 1.0.0 is not in this clone" >&2; exit 1; }
deb=$cache/glimmerstats_1.0.0_amd64-${commit:0:12}.deb
[ -f "$deb" ] && { echo "$deb"; exit 0; }
mkdir -p "$cache"
tree=$(mktemp -d)
trap 'git worktree remove --force "$tree" >/dev/null 2>&1; rm -rf "$tree"' EXIT
git worktree add --detach -q "$tree" "$commit" >&2 || exit 1
# As its scripts/check-packages.sh made it: the native preset, then cpack in its build folder;
# its tests are not built.
(
    cd "$tree" && export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct) &&
        cmake --preset native -DBUILD_TESTING=OFF -DGLIMMER_BENCH=OFF > build.log 2>&1 &&
        cmake --build --preset native >> build.log 2>&1 &&
        cd build/native && cpack -G DEB >> ../../build.log 2>&1
) || { tail -20 "$tree/build.log" >&2; echo "the 1.0.0 package did not build" >&2; exit 1; }
cp "$tree/build/native/glimmerstats_1.0.0_amd64.deb" "$deb.partial" || exit 1
mv "$deb.partial" "$deb"
echo "$deb"
