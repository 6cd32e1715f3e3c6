#!/usr/bin/env bash
# The window with two A0 PDF drawings at 150 dpi, the sparse one
# (bench/a0_drawing.ps) and the dense one (bench/a0_detailed.ps), each of 10
# and of 40 sheets, side by side with the same benchmark built on a reference:
# launch until the first sheet is on screen (and the Ghostscript time inside
# it), a display-option click and a colour picked in General Settings until
# the new run's first sheet is on screen, Page Down until the next sheet is,
# Reload, and resident memory (see bench/bench_window.cpp). Beside them,
# Ghostscript alone, as the program runs it: the first page of both drawings,
# and both drawings whole, one after the other. The builds and Ghostscript
# take turns, RUNS times each, so that all see the same machine; medians and
# their ratios are printed, with the load average before and after.
#
#   bench/window.sh REF [RUNS [SHEET_COUNTS]]
#
# REF: a commit, e.g. the one before a change, or a folder that holds a
# source tree, e.g. a worktree made by `git worktree add /tmp/ref main`.
# SHEET_COUNTS: default "10 40".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALINE_BUILD_DIR:-$root/build}
ref=${1:?usage: bench/window.sh REF [RUNS [SHEET_COUNTS]]}
runs=${2:-5}
counts=${3:-10 40}

cmake -S "$root" -B "$build" --preset release -DTESSALINE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target tessaline_window_bench -- -j2 >/dev/null

data="$build/bench-data"
mkdir -p "$data"
for kind in sparse dense; do
  ps="$root/bench/a0_drawing.ps"
  [ "$kind" = dense ] && ps="$root/bench/a0_detailed.ps"
  for n in $counts; do
    for rev in 2 3; do
      pdf="$data/window_${kind}${n}_rev$rev.pdf"
      [ -f "$pdf" ] || gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$pdf" \
                          -c "/rev $rev def /sheets $n def" -f "$ps"
    done
  done
done

# The reference: its sources (a folder as it is, or a commit's) with this
# tree's benchmark file, which uses only what older commits have too.
if [ -d "$ref" ]; then
  refsrc=$(cd "$ref" && pwd)
  refname=$(git -C "$refsrc" rev-parse --short HEAD 2>/dev/null || basename "$refsrc")
  refbuild="$refsrc/build"
else
  refname=$(git -C "$root" rev-parse --short "$ref")
  refsrc="$build/window-ref/$refname/src"
  refbuild="$build/window-ref/$refname/build"
  if [ ! -d "$refsrc" ]; then
    mkdir -p "$refsrc"
    git -C "$root" archive "$refname" | tar -x -C "$refsrc"
  fi
fi
cmp -s "$root/bench/bench_window.cpp" "$refsrc/bench/bench_window.cpp" ||
  cp "$root/bench/bench_window.cpp" "$refsrc/bench/bench_window.cpp"
cmake -S "$refsrc" -B "$refbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTESSALINE_BUILD_TESTS=OFF -DTESSALINE_BUILD_BENCH=ON >/dev/null
cmake --build "$refbuild" --target tessaline_window_bench -- -j2 >/dev/null

# Ghostscript as the program runs it, into a folder of its own.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
gs_seconds() { # FIRST_PAGE_ONLY PDF...
  local only=$1 start end
  shift
  start=$(date +%s.%N)
  for pdf in "$@"; do
    if [ "$only" = 1 ]; then
      gs -q -r150x150 -dNOPAUSE -sDEVICE=tiffpack -dBATCH -dFirstPage=1 -dLastPage=1 \
         -sOutputFile="$scratch/out.tif" "$pdf"
    else
      gs -q -r150x150 -dNOPAUSE -sDEVICE=tiffpack -dBATCH -sOutputFile="$scratch/out.tif" "$pdf"
    fi
  done
  end=$(date +%s.%N)
  rm -f "$scratch/out.tif"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

results="$build/window-bench.txt"
: >"$results"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$build/window-bench-load.txt"
for ((i = 1; i <= runs; i++)); do
  for kind in sparse dense; do
    for n in $counts; do
      old="$data/window_${kind}${n}_rev2.pdf"
      new="$data/window_${kind}${n}_rev3.pdf"
      echo "gs $kind $n first=$(gs_seconds 1 "$old" "$new") all=$(gs_seconds 0 "$old" "$new")" |
        tee -a "$results"
      for side in reference this; do
        bin="$build/bench/tessaline_window_bench"
        [ "$side" = reference ] && bin="$refbuild/bench/tessaline_window_bench"
        line=$(QT_QPA_PLATFORM=offscreen QT_QPA_OFFSCREEN_NO_GLX=1 \
               "$bin" "$old" "$new" 1 2>/dev/null | grep '^sheets=')
        echo "$side $kind $n $line" | tee -a "$results"
      done
    done
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$build/window-bench-load.txt"

python3 - "$results" "$refname" <<'EOF'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    side, kind, n, *pairs = line.split()
    values = {k: float(v) for k, v in (p.split("=") for p in pairs)}
    for key, value in values.items():
        rows.setdefault((side, kind, n, key), []).append(value)
def m(side, kind, n, key):
    return statistics.median(rows[(side, kind, n, key)])
sets = sorted({(kind, n) for (side, kind, n, key) in rows}, key=lambda s: (s[0] != "sparse", int(s[1])))
for kind, n in sets:
    count = len(rows[("this", kind, n, "launch")])
    first, whole = m("gs", kind, n, "first"), m("gs", kind, n, "all")
    print(f"\n{kind} drawing, {n} sheets a drawing, median of {count} runs")
    print(f"\n| | reference {sys.argv[2]} | this tree | this / reference |")
    print("|---|---|---|---|")
    for key, label, unit in [("launch", "launch until sheet 1 is on screen", "s"),
                             ("gs", "Ghostscript within the launch, both drawings", "s"),
                             ("colour", "colour picked until sheet 1 is on screen", "s"),
                             ("click", "display-option click until sheet 1 is on screen", "s"),
                             ("page", "Page Down until the next sheet is on screen", "s"),
                             ("reload", "Reload until sheet 1 is on screen", "s"),
                             ("rss", "resident memory, pair open, window settled", "MiB"),
                             ("rss_end", "the same after the clicks, pages and Reload", "MiB"),
                             ("peak", "peak resident memory of the whole run", "MiB")]:
        a, b = m("reference", kind, n, key), m("this", kind, n, key)
        fmt = "{:.0f} " if unit == "MiB" else "{:.3f} "
        print(f"| {label} | {fmt.format(a)}{unit} | {fmt.format(b)}{unit} | {b / a:.2f} |")
    print(f"\nGhostscript alone, both drawings one after the other: first page {first:.3f} s, "
          f"whole {whole:.3f} s.")
    for side in ("reference", "this"):
        launch = m(side, kind, n, "launch")
        print(f"{side}: launch / Ghostscript's first pages {launch / first:.2f}, "
              f"launch - Ghostscript's first pages {launch - first:.3f} s, "
              f"launch / Ghostscript whole {launch / whole:.2f}, "
              f"colour / Ghostscript whole {m(side, kind, n, 'colour') / whole:.2f}")
EOF
cat "$build/window-bench-load.txt"
