#!/usr/bin/env bash
# The window with two ten-sheet A0 PDF drawings at 150 dpi, side by side with
# the same benchmark built on a reference commit: launch until the first sheet
# is on screen (and the Ghostscript time inside it), a display-option click
# until the first sheet is on screen, Page Down until the next sheet is, Reload,
# Save of all sheets, and resident memory. The two builds take turns, RUNS
# times each, so that both see the same machine; medians and their ratios are
# printed, and whether the two builds saved the same bytes.
#
#   bench/window.sh REF [RUNS]     REF: a commit, e.g. the one before a change
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALINE_BUILD_DIR:-$root/build}
ref=${1:?usage: bench/window.sh REF [RUNS]}
runs=${2:-5}

cmake -S "$root" -B "$build" --preset release -DTESSALINE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target tessaline_window_bench -- -j2 >/dev/null

data="$build/bench-data"
mkdir -p "$data"
for rev in 2 3; do
  pdf="$data/a0_rev$rev.pdf"
  [ -f "$pdf" ] || gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$pdf" \
                      -c "/rev $rev def" -f "$root/bench/a0_drawing.ps"
done

# The reference: its sources at REF with this tree's benchmark file, which
# uses only what older commits have too.
commit=$(git -C "$root" rev-parse --short "$ref")
refdir="$build/window-ref/$commit"
if [ ! -d "$refdir/src" ]; then
  mkdir -p "$refdir/src"
  git -C "$root" archive "$commit" | tar -x -C "$refdir/src"
fi
cmp -s "$root/bench/bench_window.cpp" "$refdir/src/bench/bench_window.cpp" ||
  cp "$root/bench/bench_window.cpp" "$refdir/src/bench/bench_window.cpp"
cmake -S "$refdir/src" -B "$refdir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTESSALINE_BUILD_TESTS=OFF -DTESSALINE_BUILD_BENCH=ON >/dev/null
cmake --build "$refdir/build" --target tessaline_window_bench -- -j2 >/dev/null

results="$build/window-bench.txt"
: >"$results"
for ((i = 1; i <= runs; i++)); do
  for side in reference this; do
    bin="$build/bench/tessaline_window_bench"
    [ "$side" = reference ] && bin="$refdir/build/bench/tessaline_window_bench"
    line=$(QT_QPA_PLATFORM=offscreen QT_QPA_OFFSCREEN_NO_GLX=1 \
           "$bin" "$data/a0_rev2.pdf" "$data/a0_rev3.pdf" 3 "$data/saved-$side.tif" 2>/dev/null |
           grep '^sheets=')
    echo "$side $line" | tee -a "$results"
  done
done

python3 - "$results" "$commit" <<'EOF'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    side, *pairs = line.split()
    values = dict(p.split("=") for p in pairs)
    for key, value in values.items():
        rows.setdefault((side, key), []).append(float(value))
    rows.setdefault((side, "over_gs"), []).append(float(values["launch"]) - float(values["gs"]))
def m(side, key):
    return statistics.median(rows[(side, key)])
print(f"\n| median of {len(rows[('this', 'launch')])} runs | reference {sys.argv[2]} | this tree | this / reference |")
print("|---|---|---|---|")
for key, label, unit in [("click", "display-option click until sheet 1 is on screen", "s"),
                         ("launch", "launch until sheet 1 is on screen", "s"),
                         ("gs", "Ghostscript within the launch, both drawings", "s"),
                         ("over_gs", "launch minus Ghostscript", "s"),
                         ("page", "Page Down until the next sheet is on screen", "s"),
                         ("reload", "Reload until sheet 1 is on screen", "s"),
                         ("save", "Save of all ten sheets", "s"),
                         ("rss", "resident memory, pair open, window settled", "MiB"),
                         ("rss_end", "the same after the clicks, pages and Reload", "MiB"),
                         ("peak", "peak resident memory of the whole run", "MiB")]:
    a, b = m("reference", key), m("this", key)
    fmt = "{:.0f} " if unit == "MiB" else "{:.3f} "
    print(f"| {label} | {fmt.format(a)}{unit} | {fmt.format(b)}{unit} | {b / a:.2f} |")
EOF
if cmp -s "$data/saved-reference.tif" "$data/saved-this.tif"; then
  echo "Both builds saved the same bytes."
else
  echo "The saved files differ."
fi
