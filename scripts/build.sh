#!/usr/bin/env bash
# Configures and builds into build/ (or $TESSALINE_BUILD_DIR). Extra arguments
# are handed to the build step (for example a target name).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALINE_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" --preset release >/dev/null
cmake --build "$build" "$@"
