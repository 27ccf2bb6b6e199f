#!/usr/bin/env bash
# The Windows build's emulator: wine with the tests' settings.
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
exec wine "$@"
