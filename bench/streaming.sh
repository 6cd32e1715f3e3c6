#!/usr/bin/env bash
# The streaming batch run against a reference executable (an earlier build of
# tessaline), side by side in one run, on two kinds of A0 drawing at 150 dpi:
# the sparse one of a0_drawing.ps and the dense one of a0_detailed.ps (as
# dense as real detail drawings; tessaline_drawing_density prints the ink and
# the share of rows that differ from the row above). For each: 1-bit TIFF
# pairs of 10 and 40 sheets and a PDF pair of 10 sheets, each run by the
# reference and by this build with both compressions (`--compression fast`,
# the default, and `small`). Runs the commands in turn, RUNS times each
# (default 5), and prints the median wall time, processor time (user +
# system, children included), peak memory and result size of each, with two
# yardsticks measured in the same run: Ghostscript alone rasterising both
# PDFs one after the other with the program's own arguments, and the memory
# floor (reading the two gray sheets and writing the RGB sheet into mapped
# memory, ten times; bench/memory_floor.cpp). The load average is printed
# before and after. Last, whether the results hold what the reference's
# hold: `small` byte for byte, `fast` pixel for pixel (tessaline_tiff_pixels).
#
#   bench/streaming.sh REFERENCE_TESSALINE [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALINE_BUILD_DIR:-$root/build}
reference=${1:?usage: bench/streaming.sh REFERENCE_TESSALINE [RUNS]}
runs=${2:-5}
ours="$build/src/tessaline"
cmake -S "$root" -B "$build" --preset release -DTESSALINE_BUILD_BENCH=ON >/dev/null
"$root/scripts/build.sh" --target tessaline tessaline_memory_floor tessaline_deflate_levels \
  tessaline_drawing_density tessaline_tiff_pixels

data="$build/bench-data"
mkdir -p "$data"
# drawing name: the PostScript it is made from.
declare -A source=([sparse]=a0_drawing.ps [dense]=a0_detailed.ps)
drawingFile() { # drawing sheets revision
  [ "$1" = sparse ] && echo "$data/a0_$2_rev$3" || echo "$data/$1_$2_rev$3"
}
for drawing in sparse dense; do
  for sheets in 10 40; do
    for rev in 2 3; do
      pdf="$(drawingFile "$drawing" "$sheets" "$rev").pdf"
      [ -f "$pdf" ] || gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$pdf" \
                          -c "/rev $rev def /sheets $sheets def" -f "$root/bench/${source[$drawing]}"
      # The program's own Ghostscript arguments (pdf::ghostscriptArguments).
      [ -f "${pdf%.pdf}.tif" ] || gs -q -r150x150 -dNOPAUSE -sDEVICE=tiffpack -dBATCH \
                                     -sOutputFile="${pdf%.pdf}.tif" "$pdf"
    done
  done
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# name|result file|command; each is timed as a whole process by /usr/bin/time.
commands=()
for drawing in sparse dense; do
  for kind in "TIFF 10" "TIFF 40" "PDF 10"; do
    sheets=${kind#* }
    extension=$([ "${kind% *}" = TIFF ] && echo tif || echo pdf)
    old="$(drawingFile "$drawing" "$sheets" 2).$extension"
    new="$(drawingFile "$drawing" "$sheets" 3).$extension"
    tag="$drawing-${kind// /}"
    commands+=(
      "$drawing, $kind, reference|$out/$tag-r.tif|$reference -t -1 $old -2 $new -o $out/$tag-r.tif"
      "$drawing, $kind, fast|$out/$tag-f.tif|$ours -t -1 $old -2 $new -o $out/$tag-f.tif"
      "$drawing, $kind, small|$out/$tag-s.tif|$ours -t --compression small -1 $old -2 $new -o $out/$tag-s.tif"
    )
  done
  pdf2="$(drawingFile "$drawing" 10 2).pdf"
  pdf3="$(drawingFile "$drawing" 10 3).pdf"
  commands+=("$drawing, Ghostscript alone, both PDFs||sh -c 'gs -q -r150x150 -dNOPAUSE -sDEVICE=tiffpack -dBATCH -sOutputFile=$out/g2.tif $pdf2 && gs -q -r150x150 -dNOPAUSE -sDEVICE=tiffpack -dBATCH -sOutputFile=$out/g3.tif $pdf3'")
done
nameOf() { echo "${commands[$1]%%|*}"; }
resultOf() { local rest=${commands[$1]#*|}; echo "${rest%%|*}"; }
commandOf() { local rest=${commands[$1]#*|}; echo "${rest#*|}"; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((run = 0; run < runs; ++run)); do
  for i in "${!commands[@]}"; do
    eval "/usr/bin/time -f '%e %M %U %S' -a -o '$out/time$i' $(commandOf "$i")" >/dev/null
    [ -z "$(resultOf "$i")" ] || stat -c %s "$(resultOf "$i")" >"$out/size$i"
  done
  "$build/bench/tessaline_memory_floor" 7021 4967 10 >>"$out/floor"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
wall() { cut -d' ' -f1 "$out/time$1" | median; }
peak() { cut -d' ' -f2 "$out/time$1" | median; }
processor() { awk '{ print $3 + $4 }' "$out/time$1" | median; }
size() { [ -f "$out/size$1" ] && awk '{ printf "%.2f", $1 / 1e6 }' "$out/size$1" || echo -; }
indexOf() { # name: its command's index
  for i in "${!commands[@]}"; do [ "$(nameOf "$i")" != "$1" ] || echo "$i"; done
}
floor=$(median <"$out/floor")
echo
printf '%-42s %8s %12s %10s %10s\n' "median of $runs" "wall s" "processor s" "peak MB" "result MB"
for i in "${!commands[@]}"; do
  printf '%-42s %8.2f %12.2f %10.0f %10s\n' "$(nameOf "$i")" "$(wall "$i")" "$(processor "$i")" \
    "$(($(peak "$i") / 1024))" "$(size "$i")"
done
printf '%-42s %8.3f\n' "memory floor, 10 A0 sheets" "$floor"
echo
for drawing in sparse dense; do
  echo "$drawing: $("$build/bench/tessaline_drawing_density" "$(drawingFile "$drawing" 10 2).tif" | tail -1)"
  for kind in "TIFF 10" "TIFF 40" "PDF 10"; do
    r=$(indexOf "$drawing, $kind, reference")
    f=$(indexOf "$drawing, $kind, fast")
    s=$(indexOf "$drawing, $kind, small")
    g=$(indexOf "$drawing, Ghostscript alone, both PDFs")
    awk -v k="$kind" -v r="$(wall "$r")" -v f="$(wall "$f")" -v s="$(wall "$s")" \
        -v fl="$floor" -v g="$(wall "$g")" -v pr="$(peak "$r")" -v pf="$(peak "$f")" 'BEGIN {
      printf "  %s: reference / fast %.2fx, reference / small %.2fx; peak fast %.0f MB (reference %.0f MB)", k, r / f, r / s, pf / 1024, pr / 1024
      if (k == "TIFF 10") printf "; fast / memory floor %.2fx", f / fl
      if (k == "PDF 10") printf "; fast / Ghostscript alone %.2fx, small / Ghostscript alone %.2fx", f / g, s / g
      printf "\n"
    }'
    if cmp -s "$(resultOf "$r")" "$(resultOf "$s")"; then
      echo "    small: byte-identical to the reference"
    else
      echo "    small: DIFFERS from the reference"
    fi
    if [ "$("$build/bench/tessaline_tiff_pixels" "$(resultOf "$r")")" = \
         "$("$build/bench/tessaline_tiff_pixels" "$(resultOf "$f")")" ]; then
      echo "    fast: the reference's pixels and tags"
    else
      echo "    fast: DIFFERS from the reference in its pixels or tags"
    fi
  done
done
echo
"$build/bench/tessaline_deflate_levels" "$(resultOf "$(indexOf "dense, PDF 10, small")")"
