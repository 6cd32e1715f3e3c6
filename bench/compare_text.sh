#!/usr/bin/env bash
# What --compare-text adds to a batch run of PDF pairs, side by side in one
# run: 10-sheet A0 pairs at 150 dpi, sparse (a0_drawing.ps, revisions B and
# C), dense (a0_dense.ps ten times, revisions B and C: a cell grid with some
# 4,000 words a sheet) and detailed (a0_detailed.ps, as dense as real detail
# drawings, some 1,300 words a sheet), each compared with
# a report, without and with --compare-text, in turn, RUNS times (default
# 5). Prints the median wall and processor time (user + system, children
# included) of each and the ratios with / without.
#
#   bench/compare_text.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALINE_BUILD_DIR:-$root/build}
runs=${1:-5}
exe="$build/src/tessaline"
data="$build/bench-data"
mkdir -p "$data"
for rev in 2 3; do
  sparse="$data/a0_10_rev$rev.pdf"
  [ -f "$sparse" ] || gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$sparse" \
                        -c "/rev $rev def /sheets 10 def" -f "$root/bench/a0_drawing.ps"
  detailed="$data/a0_detailed_10_rev$rev.pdf"
  [ -f "$detailed" ] || gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$detailed" \
                          -c "/rev $rev def /sheets 10 def" -f "$root/bench/a0_detailed.ps"
  dense="$data/a0_dense_10_rev$rev.pdf"
  # shellcheck disable=SC2046
  [ -f "$dense" ] || gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$dense" \
                       -c "/rev $rev def" -f $(for _ in $(seq 10); do echo "$root/bench/a0_dense.ps"; done)
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

names=("sparse, words off" "sparse, words on" "dense, words off" "dense, words on"
       "detailed, words off" "detailed, words on")
commands=(
  "$exe -t -1 $data/a0_10_rev2.pdf -2 $data/a0_10_rev3.pdf -o $out/r.tif --report $out/r.json"
  "$exe -t -1 $data/a0_10_rev2.pdf -2 $data/a0_10_rev3.pdf -o $out/r.tif --report $out/r.json --compare-text"
  "$exe -t -1 $data/a0_dense_10_rev2.pdf -2 $data/a0_dense_10_rev3.pdf -o $out/r.tif --report $out/r.json"
  "$exe -t -1 $data/a0_dense_10_rev2.pdf -2 $data/a0_dense_10_rev3.pdf -o $out/r.tif --report $out/r.json --compare-text"
  "$exe -t -1 $data/a0_detailed_10_rev2.pdf -2 $data/a0_detailed_10_rev3.pdf -o $out/r.tif --report $out/r.json"
  "$exe -t -1 $data/a0_detailed_10_rev2.pdf -2 $data/a0_detailed_10_rev3.pdf -o $out/r.tif --report $out/r.json --compare-text"
)
for ((run = 0; run < runs; ++run)); do
  for i in "${!commands[@]}"; do
    /usr/bin/time -f '%e %U %S' -a -o "$out/time$i" ${commands[$i]} >/dev/null
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
wall() { cut -d' ' -f1 "$out/time$1" | median; }
processor() { awk '{ print $2 + $3 }' "$out/time$1" | median; }
printf '%-22s %8s %12s   (load %s)\n' "median of $runs" "wall s" "processor s" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
for i in "${!commands[@]}"; do
  printf '%-22s %8.2f %12.2f\n' "${names[$i]}" "$(wall "$i")" "$(processor "$i")"
done
for pair in "sparse 0 1" "dense 2 3" "detailed 4 5"; do
  set -- $pair
  awk -v n="$1" -v w0="$(wall "$2")" -v w1="$(wall "$3")" -v p0="$(processor "$2")" \
      -v p1="$(processor "$3")" \
      'BEGIN { printf "%s: with / without words, wall %.2fx, processor %.2fx\n", n, w1 / w0, p1 / p0 }'
done
