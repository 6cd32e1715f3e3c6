#!/usr/bin/env bash
# Quick start: installs what building and running need (not the test tools),
# builds the program alone, and compares the bundled example drawings in batch
# mode. With a display, also opens the window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALINE_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" --target tessaline

out="$build/demo"
mkdir -p "$out"
result="$out/rev_b_vs_rev_c.tif"
"$build/src/tessaline" -t -1 "$root/examples/rev_b.tif" -2 "$root/examples/rev_c.tif" -o "$result"
echo "Compared examples/rev_b.tif with examples/rev_c.tif: $result"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
  echo "Opening the window (close it to finish)."
  "$build/src/tessaline" -1 "$root/examples/rev_b.tif" -2 "$root/examples/rev_c.tif"
fi
