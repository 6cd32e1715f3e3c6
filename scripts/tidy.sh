#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the product's sources
# (src/), using the compile commands of a configured build (default: build/).
# Any finding fails the run. The test command runs it after the build.
#   scripts/tidy.sh [file...]   only these files
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALINE_BUILD_DIR:-$root/build}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "error: $build/compile_commands.json is missing; configure the build first (scripts/build.sh)" >&2
  exit 2
fi
cd "$root"
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'src/*.cpp')
fi
jobs=$(nproc 2>/dev/null || echo 2)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# One clang-tidy per file, as many at once as there are cores; -quiet keeps the
# output to findings.
if ! printf '%s\n' "${files[@]}" |
  xargs -P "$jobs" -n 1 clang-tidy -quiet -p "$build" >"$log" 2>&1; then
  grep -E 'warning:|error:' "$log" | sort -u >&2 || cat "$log" >&2
  echo "error: clang-tidy found the problems above" >&2
  exit 1
fi
echo "clang-tidy: ${#files[@]} files clean"
