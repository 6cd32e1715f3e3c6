#!/usr/bin/env bash
# The streaming batch run against a reference executable (an earlier build of
# tessaline), side by side in one run, on two A0 drawings at 150 dpi made
# from a0_drawing.ps: 1-bit TIFF pairs of 10 and 40 sheets and a PDF pair of
# 10 sheets. Runs the commands in turn, RUNS times each (default 5), and
# prints the median wall time, processor time (user + system, children
# included) and peak memory of each, with two yardsticks
# measured in the same run: Ghostscript alone rasterising both PDFs one after
# the other with the program's own arguments, and the memory floor (reading
# the two gray sheets and writing the RGB sheet into mapped memory, ten times;
# bench/memory_floor.cpp). Last, the Deflate levels side by side on the
# strips of the last result, the PDF pair's (bench/deflate_levels.cpp).
#
#   bench/streaming.sh REFERENCE_TESSALINE [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALINE_BUILD_DIR:-$root/build}
reference=${1:?usage: bench/streaming.sh REFERENCE_TESSALINE [RUNS]}
runs=${2:-5}
ours="$build/src/tessaline"
cmake -S "$root" -B "$build" --preset release -DTESSALINE_BUILD_BENCH=ON >/dev/null
"$root/scripts/build.sh" --target tessaline tessaline_memory_floor tessaline_deflate_levels

data="$build/bench-data"
mkdir -p "$data"
for sheets in 10 40; do
  for rev in 2 3; do
    pdf="$data/a0_${sheets}_rev$rev.pdf"
    [ -f "$pdf" ] || gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$pdf" \
                        -c "/rev $rev def /sheets $sheets def" -f "$root/bench/a0_drawing.ps"
    # The program's own Ghostscript arguments (pdf::ghostscriptArguments).
    [ -f "${pdf%.pdf}.tif" ] || gs -q -r150x150 -dNOPAUSE -sDEVICE=tiffpack -dBATCH \
                                   -sOutputFile="${pdf%.pdf}.tif" "$pdf"
  done
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# name|command; each is timed as a whole process by /usr/bin/time.
commands=(
  "reference, TIFF 10|$reference -t -1 $data/a0_10_rev2.tif -2 $data/a0_10_rev3.tif -o $out/r.tif"
  "streaming, TIFF 10|$ours -t -1 $data/a0_10_rev2.tif -2 $data/a0_10_rev3.tif -o $out/s.tif"
  "reference, TIFF 40|$reference -t -1 $data/a0_40_rev2.tif -2 $data/a0_40_rev3.tif -o $out/r.tif"
  "streaming, TIFF 40|$ours -t -1 $data/a0_40_rev2.tif -2 $data/a0_40_rev3.tif -o $out/s.tif"
  "reference, PDF 10|$reference -t -1 $data/a0_10_rev2.pdf -2 $data/a0_10_rev3.pdf -o $out/r.tif"
  "streaming, PDF 10|$ours -t -1 $data/a0_10_rev2.pdf -2 $data/a0_10_rev3.pdf -o $out/s.tif"
  "Ghostscript alone, both PDFs|sh -c 'gs -q -r150x150 -dNOPAUSE -sDEVICE=tiffpack -dBATCH -sOutputFile=$out/g2.tif $data/a0_10_rev2.pdf && gs -q -r150x150 -dNOPAUSE -sDEVICE=tiffpack -dBATCH -sOutputFile=$out/g3.tif $data/a0_10_rev3.pdf'"
)
for ((run = 0; run < runs; ++run)); do
  for i in "${!commands[@]}"; do
    eval "/usr/bin/time -f '%e %M %U %S' -a -o '$out/time$i' ${commands[$i]#*|}" >/dev/null
  done
  "$build/bench/tessaline_memory_floor" 7021 4967 10 >>"$out/floor"
done

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
wall() { cut -d' ' -f1 "$out/time$1" | median; }
peak() { cut -d' ' -f2 "$out/time$1" | median; }
processor() { awk '{ print $3 + $4 }' "$out/time$1" | median; }
floor=$(median <"$out/floor")
printf '%-30s %8s %12s %10s\n' "median of $runs" "wall s" "processor s" "peak MB"
for i in "${!commands[@]}"; do
  printf '%-30s %8.2f %12.2f %10.0f\n' "${commands[$i]%%|*}" "$(wall "$i")" "$(processor "$i")" \
    "$(($(peak "$i") / 1024))"
done
printf '%-30s %8.3f\n' "memory floor, 10 A0 sheets" "$floor"
echo
awk -v r="$(wall 0)" -v s="$(wall 1)" -v f="$floor" -v pr="$(wall 4)" -v ps="$(wall 5)" \
    -v g="$(wall 6)" 'BEGIN {
  printf "TIFF 10: reference / streaming %.2fx; streaming / memory floor %.2fx\n", r / s, s / f
  printf "PDF 10: reference / streaming %.2fx; streaming / Ghostscript alone %.2fx\n", pr / ps, ps / g
}'
cmp "$out/r.tif" "$out/s.tif" >/dev/null 2>&1 && echo "last results byte-identical" \
  || echo "last results differ (expected only when the reference composes otherwise)"
echo
"$build/bench/tessaline_deflate_levels" "$out/s.tif"
