#!/usr/bin/env bash
# Quick start: installs what is missing (both tiers of install-deps.sh), builds
# everything with warnings as errors, checks formatting, runs clang-tidy over
# src/ and runs the whole test suite; then builds and runs it again with AddressSanitizer and
# UndefinedBehaviorSanitizer.
# Last, the Debian package is built, installed, checked and removed again, and
# each fuzz target replays its saved regressions and seeds and then makes a
# fixed number of inputs with a fixed random seed (the same every run).
#   TESSALINE_SKIP_SANITIZERS=1  skips the sanitizer build
#   TESSALINE_SKIP_RELEASE=1     skips the package check and the fuzz run
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALINE_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh" --test
# ON, not the default AUTO: a missing GoogleTest must fail here, not leave the
# suite out.
cmake -S "$root" -B "$build" --preset release \
  -DTESSALINE_BUILD_TESTS=ON -DTESSALINE_BUILD_BENCH=ON >/dev/null
"$root/scripts/build.sh"

cd "$root"
unformatted=$(git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep -c 'warning:' || true)
if [ "$unformatted" != "0" ]; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run 2>&1 | grep 'warning:' | head -n 20
  echo "error: clang-format would change the files above (run: git ls-files '*.cpp' '*.h' | xargs clang-format -i)" >&2
  exit 1
fi

echo "== clang-tidy"
TESSALINE_BUILD_DIR="$build" "$root/scripts/tidy.sh"

export QT_QPA_PLATFORM=offscreen QT_QPA_OFFSCREEN_NO_GLX=1
echo "== tests"
ctest --test-dir "$build" --output-on-failure -j2 | tee "$build/ctest-summary.log"
total=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$build/ctest-summary.log" | tail -n 1)

if [ -z "${TESSALINE_SKIP_SANITIZERS:-}" ]; then
  echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  asan=${TESSALINE_ASAN_BUILD_DIR:-$root/build-asan}
  cmake -S "$root" -B "$asan" --preset asan -DTESSALINE_BUILD_TESTS=ON >/dev/null
  cmake --build "$asan"
  (cd "$root" && ctest --preset asan --test-dir "$asan")
fi

if [ -z "${TESSALINE_SKIP_RELEASE:-}" ]; then
  echo "== Debian package"
  "$root/scripts/package.sh"
  echo "== fuzzing (regressions, seeds, then 20000 inputs a target from a fixed seed)"
  "$root/scripts/fuzz.sh" --runs 20000
fi

echo "tests: ${total:-0} passed, 0 failed"
