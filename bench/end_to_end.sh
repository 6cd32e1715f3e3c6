#!/usr/bin/env bash
# End-to-end batch comparison of two ten-sheet A0 PDF drawings at 150 dpi:
# makes the PDFs from a0_drawing.ps, times each phase (Ghostscript, reading,
# composing, writing) with the peak memory, then times the real tessaline
# batch run as a whole (wall time and peak memory).
#
#   bench/end_to_end.sh            phases and the whole run
#   bench/end_to_end.sh 1 3 6 9    instead: file size and writing time of the
#                                  result at each Deflate level
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALINE_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh" --test
cmake -S "$root" -B "$build" --preset release -DTESSALINE_BUILD_BENCH=ON >/dev/null
"$root/scripts/build.sh" --target tessaline tessaline_pipeline tessaline_window_bench

data="$build/bench-data"
mkdir -p "$data"
for rev in 2 3; do
  pdf="$data/a0_rev$rev.pdf"
  [ -f "$pdf" ] || gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$pdf" \
                      -c "/rev $rev def" -f "$root/bench/a0_drawing.ps"
done

if [ $# -gt 0 ]; then
  echo "== Deflate levels"
  "$build/bench/tessaline_pipeline" /usr/bin/gs "$data/a0_rev2.pdf" "$data/a0_rev3.pdf" 150 \
    "$data/levels.tif" "$@"
  rm -f "$data/levels.tif"
  exit 0
fi

echo "== phases"
"$build/bench/tessaline_pipeline" /usr/bin/gs "$data/a0_rev2.pdf" "$data/a0_rev3.pdf" 150 "$data/phases.tif"

echo "== tessaline -t (whole process)"
/usr/bin/time -f "wall %e s, user %U s, sys %S s, peak memory %M KiB" \
  "$build/src/tessaline" -t -1 "$data/a0_rev2.pdf" -2 "$data/a0_rev3.pdf" -o "$data/batch.tif"
ls -l "$data/batch.tif"

echo "== the window, one launch (bench/window.sh sets it beside another commit)"
QT_QPA_PLATFORM=offscreen "$build/bench/tessaline_window_bench" "$data/a0_rev2.pdf" "$data/a0_rev3.pdf" 3
