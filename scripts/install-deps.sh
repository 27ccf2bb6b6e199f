#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and test tools this Debian machine lacks.
# Usage: install-deps.sh [demo|test]  (test, the default, also brings the Windows toolchain)
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev)
if [ "${1:-test}" = test ]; then
    packages+=(googletest g++-mingw-w64-x86-64 wine wine64 clang libclang-rt-14-dev chromium valgrind
               libbenchmark-dev acl
               # a file system that fails on demand, for the end-to-end cases
               python3-fusepy
               # the package checks; the container that the install tests run in, whose root
               # debootstrap makes (the web servers are installed there, not here)
               dpkg-dev lintian mandoc man-db groff-base systemd libxml2-utils unzip
               systemd-container debootstrap
               binutils-mingw-w64-x86-64)
    # The browser test's Node.js and npm, unless the machine has a Node.js of its own (Debian's
    # npm would not install beside another vendor's nodejs).
    command -v npm > /dev/null || packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} = 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null
