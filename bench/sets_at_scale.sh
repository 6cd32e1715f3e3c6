#!/usr/bin/env bash
# A drawing set at scale: a set of SHEETS dense A0 sheets (default 200) and
# its revision, made from a0_set.ps as two PDFs: in the revision three
# sheets are removed, three added and one moved, and every sheet has small
# edits. Runs, side by side in one run, the plain batch run (sheets paired by
# position) and the set run (--match-sheets) on the same two files at
# 150 dpi, and prints the wall time and peak memory of each and their
# ratios, what the set run matched, and Ghostscript's text layer of both
# PDFs alone (what reading it costs the set run). With the benchmarks built,
# last, the signature against composing a sheet and matching 500 x 500
# sheets (bench/bench_sets.cpp).
#
#   bench/sets_at_scale.sh [SHEETS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALINE_BUILD_DIR:-$root/build}
sheets=${1:-200}
ours="$build/src/tessaline"
[ -x "$ours" ] || { echo "build $ours first" >&2; exit 1; }

data="$build/bench-data"
mkdir -p "$data"
old="$data/a0_set_${sheets}_rev2.pdf"
new="$data/a0_set_${sheets}_rev3.pdf"
# The revision: sheets at a tenth, a half and nine tenths removed, a new
# sheet after each of a fifth, three fifths and four fifths, the sheet at
# a quarter moved after the one at seven tenths.
removed=" $((sheets / 10 + 1)) $((sheets / 2 + 1)) $((sheets * 9 / 10 + 1)) "
moved=$((sheets / 4 + 1))
oldOrder=$(seq 1 "$sheets" | tr '\n' ' ')
newOrder=""
added=$sheets
for ((k = 1; k <= sheets; ++k)); do
  case "$removed" in *" $k "*) continue ;; esac
  [ "$k" -eq "$moved" ] || newOrder+="$k "
  [ "$k" -eq $((sheets * 7 / 10)) ] && newOrder+="$moved "
  if [ "$k" -eq $((sheets / 5)) ] || [ "$k" -eq $((sheets * 3 / 5)) ] || [ "$k" -eq $((sheets * 4 / 5)) ]; then
    added=$((added + 1))
    newOrder+="$added "
  fi
done
[ -f "$old" ] || gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$old" \
                    -c "/rev 2 def /order [ $oldOrder] def" -f "$root/bench/a0_set.ps"
[ -f "$new" ] || gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$new" \
                    -c "/rev 3 def /order [ $newOrder] def" -f "$root/bench/a0_set.ps"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

timed() { # name command...: one line of wall seconds and peak kilobytes
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$out/$name.time" "$@" >"$out/$name.out" 2>&1 || [ $? -le 1 ]
  cat "$out/$name.time"
}
echo "$sheets A0 sheets a side at 150 dpi ($(nproc) cores)"
read -r plainWall plainPeak < <(timed plain "$ours" -t -1 "$old" -2 "$new" -o "$out/plain.tif")
read -r setWall setPeak < <(timed set "$ours" -t --match-sheets -1 "$old" -2 "$new" \
                              -o "$out/set.tif" --report "$out/set.json")
read -r textWall textPeak < <(timed text sh -c "for f in '$old' '$new'; do \
  gs -q -r150x150 -dNOPAUSE -dBATCH -sDEVICE=txtwrite -dTextFormat=0 -sOutputFile=/dev/null \"\$f\"; done")
awk -v pw="$plainWall" -v pp="$plainPeak" -v sw="$setWall" -v sp="$setPeak" -v tw="$textWall" 'BEGIN {
  printf "%-36s %9s %12s\n", "", "wall (s)", "peak (MB)"
  printf "%-36s %9.1f %12.0f\n", "by position (-t)", pw, pp / 1024
  printf "%-36s %9.1f %12.0f\n", "matched (-t --match-sheets)", sw, sp / 1024
  printf "%-36s %9.2f %12.2f\n", "matched / by position", sw / pw, sp / pp
  printf "%-36s %9.1f %11.0f%%\n", "text layer of both, gs alone", tw, 100 * tw / sw
}'
grep -o '"sheet_matching": {[^}]*}' "$out/set.json" || sed -n '/"sheet_matching"/,/}/p' "$out/set.json"
if [ -x "$build/bench/tessaline_bench_sets" ]; then
  "$build/bench/tessaline_bench_sets" --benchmark_filter='(compose|packedRows|compact|matching)'
fi
