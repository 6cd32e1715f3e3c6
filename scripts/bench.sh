#!/usr/bin/env bash
# Builds and runs the benchmarks. Arguments go to the benchmark binary (for
# example --benchmark_filter=image_op_blur).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALINE_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh" --test
cmake -S "$root" -B "$build" --preset release -DTESSALINE_BUILD_BENCH=ON >/dev/null
"$root/scripts/build.sh" --target tessaline_bench
"$build/bench/tessaline_bench" "$@"
