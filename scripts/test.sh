#!/usr/bin/env bash
# Quick start: installs what is missing, builds everything with warnings as
# errors, checks formatting, and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALINE_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

cd "$root"
unformatted=$(git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep -c 'warning:' || true)
if [ "$unformatted" != "0" ]; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep 'warning:' | head -n 20
  echo "error: clang-format would change the files above (run: git ls-files '*.cpp' '*.h' | xargs clang-format -i)" >&2
  exit 1
fi

export QT_QPA_PLATFORM=offscreen QT_QPA_OFFSCREEN_NO_GLX=1
ctest --test-dir "$build" --output-on-failure -j2
