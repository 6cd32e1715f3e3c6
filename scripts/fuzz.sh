#!/usr/bin/env bash
# Fuzzes the readers of untrusted input with libFuzzer (clang, address and
# undefined-behaviour sanitizers), in build-fuzz/; build/ is left alone.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]      explore for SECONDS a target
#   scripts/fuzz.sh --runs N [TARGET...]       a fixed run, as the test command does
#
# SECONDS is each target's fuzzing time (60 by default); TARGET is one or more
# of settings, command_line, drawing_reader, tiff_bilevel, text_layer (all by
# default).
# First every input kept in fuzz/regressions/<target>/ is replayed as a plain
# check. Exploring, each target then fuzzes its corpus (build-fuzz/corpus/
# <target>, which grows from run to run) and its generated seeds, so what it
# finds depends on the time and on earlier runs. With --runs, each target
# replays its seeds and then makes exactly N inputs from them with a fixed
# random seed, in a corpus of its own that starts empty: the same code gives
# the same result every time, which is what a test may rely on. The same code,
# that is, built at the same path: the sources' paths are built into the
# targets, and a checkout elsewhere was seen to make other inputs from the
# same seed. To see what a run in another checkout saw, fuzz a clone of the
# same commit at that checkout's path.
# An input that crashes, leaks, hangs or runs out of memory is copied to
# fuzz/regressions/<target>/ and the script fails; fix the fault and commit
# the input with a name that says what it broke. TESSALINE_FUZZ_DIR overrides
# the build folder, TESSALINE_JOBS the number of parallel compile jobs (2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALINE_FUZZ_DIR:-$root/build-fuzz}
jobs=${TESSALINE_JOBS:-2}
runs=
if [ "${1:-}" = "--runs" ]; then
  runs=${2:-}
  shift 2 || true
  case "$runs" in
    '' | *[!0-9]*) echo "usage: $0 --runs N [TARGET...]" >&2; exit 2 ;;
  esac
  seconds=
else
  seconds=${1:-60}
  shift || true
  case "$seconds" in
    '' | *[!0-9]*) echo "usage: $0 [SECONDS] [TARGET...]" >&2; exit 2 ;;
  esac
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(settings command_line drawing_reader tiff_bilevel text_layer)

"$root/scripts/install-deps.sh" --test
cmake -S "$root/fuzz" -B "$build" --preset fuzz >/dev/null
cmake --build "$build" --parallel "$jobs"
rm -rf "$build/seeds"
"$build/make_fuzz_seeds" "$root/fuzz" "$build/seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# The committed seeds are text; the generated ones are the binary files.
seed_dirs() {
  case "$1" in
    settings | text_layer) echo "$root/fuzz/seeds/$1" ;;
    *) echo "$build/seeds/$1" ;;
  esac
}
dictionary() {
  [ -f "$root/fuzz/$1.dict" ] && echo "-dict=$root/fuzz/$1.dict" || true
}

status=0
for target in "${targets[@]}"; do
  binary="$build/fuzz_$target"
  [ -x "$binary" ] || { echo "unknown fuzz target: $target" >&2; exit 2; }
  regressions="$root/fuzz/regressions/$target"
  mkdir -p "$build/logs"
  log="$build/logs/$target.log"

  kept=()
  [ -d "$regressions" ] && mapfile -t kept < <(find "$regressions" -type f | sort)
  if [ ${#kept[@]} -gt 0 ]; then
    if ! "$binary" -timeout=10 "${kept[@]}" >"$log" 2>&1; then
      tail -n 40 "$log" >&2
      echo "fuzz_$target: a kept regression input fails again (log: $log)" >&2
      status=1
      continue
    fi
    echo "fuzz_$target: ${#kept[@]} regression input(s) pass"
  fi

  artifacts="$build/artifacts/$target"
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  if [ -n "$runs" ]; then
    corpus="$build/fixed-corpus/$target"
    rm -rf "$corpus"
    budget=(-seed=1 -runs="$runs")
  else
    corpus="$build/corpus/$target"
    budget=(-max_total_time="$seconds")
  fi
  mkdir -p "$corpus"
  # shellcheck disable=SC2046
  if "$binary" "${budget[@]}" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" $(dictionary "$target") \
    "$corpus" $(seed_dirs "$target") >"$log" 2>&1; then
    echo "fuzz_$target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -n 1 || echo done)," \
      "corpus $(find "$corpus" -type f | wc -l) inputs"
  else
    tail -n 40 "$log" >&2
    mkdir -p "$regressions"
    for found in "$artifacts"/*; do
      [ -f "$found" ] || continue
      cp "$found" "$regressions/"
      echo "fuzz_$target: failing input kept as $regressions/$(basename "$found")" >&2
    done
    echo "fuzz_$target: FAILED (log: $log)" >&2
    status=1
  fi
done
exit $status
