#!/usr/bin/env bash
# Installs the browser test's npm packages (puppeteer-core, axe-core), exactly as package-lock.json
# pins them, into DIR, once for each lock. Their install scripts are not run: neither needs one,
# and puppeteer-core downloads no browser. Exits 77 with the reason when they cannot be had.
# Usage: install_deps.sh DIR
set -u
readonly kSkip=77
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
command -v npm > /dev/null || { echo "no npm to install puppeteer-core and axe-core: skipped"; exit $kSkip; }
if cmp -s "$here/package-lock.json" "$dir/installed-package-lock.json" && [ -d "$dir/node_modules" ]; then
    exit 0
fi
mkdir -p "$dir" && rm -rf "$dir/node_modules" "$dir/installed-package-lock.json" || exit 1
cp "$here/package.json" "$here/package-lock.json" "$dir/" || exit 1
if ! (cd "$dir" && timeout 600 npm ci --no-audit --no-fund --ignore-scripts) > "$dir/npm.log" 2>&1; then
    echo "puppeteer-core and axe-core could not be installed from npm (see $dir/npm.log): skipped"
    tail -n 5 "$dir/npm.log"
    exit $kSkip
fi
cp "$here/package-lock.json" "$dir/installed-package-lock.json"
