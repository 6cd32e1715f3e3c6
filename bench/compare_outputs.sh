#!/usr/bin/env bash
# Checksums of everything a batch run gives (result files, reports, standard
# output, standard error, exit status) over a fixed set of drawings and
# options: the example drawings (TIFF and PDF), A0 drawings made from
# a0_drawing.ps (1-bit TIFF pairs and a PDF pair, sheet counts equal and
# unequal), streamed and read whole, with settings files, the report, exit
# codes and the comparison options; and drawing sets (--match-sheets). Run
# it with two builds and compare the lists: a change that must not alter any
# output keeps them identical.
#
#   bench/compare_outputs.sh TESSALINE [LIST]    LIST defaults to standard output
#
# e.g.  git worktree add /tmp/before <commit>   (build it there), then
#       bench/compare_outputs.sh /tmp/before/build/src/tessaline before.txt
#       bench/compare_outputs.sh build/src/tessaline after.txt
#       diff before.txt after.txt
#
# TESSALINE_OUTPUTS_OPTIONS (e.g. "--compression small") goes before every
# case's arguments. With TESSALINE_OUTPUTS_PIXELS naming the tessaline_tiff_pixels
# tool (bench/), a TIFF is listed by what it holds (each page's tags and
# pixels as libtiff decodes them) rather than by its bytes: results
# compressed otherwise then list the same.
#
# The drawings are made once into TESSALINE_OUTPUTS_DATA (default
# /tmp/tessaline-outputs-data) and every run works in the same folder, so that
# the paths that reports and messages name are the same for both builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath "${1:?usage: bench/compare_outputs.sh TESSALINE [LIST]}")
list=${2:-/dev/stdout}
data=${TESSALINE_OUTPUTS_DATA:-/tmp/tessaline-outputs-data}
work=$data/work
mkdir -p "$data"

cp -f "$root"/examples/rev_b.tif "$root"/examples/rev_c.tif "$root"/examples/rev_b.pdf \
  "$root"/examples/rev_c.pdf "$root"/examples/colours.txt "$data"/
a0() { # sheets revision: the PDF and the program's own 1-bit TIFF of it at 150 dpi
  local pdf=$data/a0_$1_rev$2.pdf
  [ -f "$pdf" ] || gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$pdf" \
    -c "/rev $2 def /sheets $1 def" -f "$root/bench/a0_drawing.ps"
  [ -f "${pdf%.pdf}.tif" ] || gs -q -r150x150 -dNOPAUSE -sDEVICE=tiffpack -dBATCH \
    -sOutputFile="${pdf%.pdf}.tif" "$pdf"
}
a0 10 2
a0 10 3
a0 3 3
# Drawing sets: the example sets, as PDFs and as folders of one-sheet files.
cp -f "$root"/examples/sets/set_rev_b.pdf "$root"/examples/sets/set_rev_c.pdf "$data"/
for rev in b c; do
  mkdir -p "$data/folder_rev_$rev"
  cp -f "$root"/examples/sets/rev_$rev/*.pdf "$data/folder_rev_$rev"/
done
printf '(Tessaline_set image_display  old )\n' >"$data/show_old.txt"
printf '(Tessaline_set image_display  new )\n(Tessaline_set highlight  0 )\n' >"$data/show_new.txt"
printf '(Tessaline_set resolution  100 )\n' >"$data/dpi100.txt"
# A settings file after the drawings makes the run read them whole instead of
# streaming them; this one changes nothing.
: >"$data/whole.txt"

D=$data
# name|arguments (words split on blanks; no blanks in the paths above)
cases=(
  "examples tif|-t -1 $D/rev_b.tif -2 $D/rev_c.tif -o out.tif"
  "examples tif whole|-t -1 $D/rev_b.tif -2 $D/rev_c.tif -s $D/whole.txt -o out.tif"
  "examples default name|-t -1 $D/rev_b.tif -2 $D/rev_c.tif"
  "examples tiff extension|-t -1 $D/rev_b.tif -2 $D/rev_c.tif -o out.tiff"
  "examples report exit|-t --report rep.json --exit-code -1 $D/rev_b.tif -2 $D/rev_c.tif -o out.tif"
  "examples report stdout|-t --report - -1 $D/rev_b.tif -2 $D/rev_c.tif -o out.tif"
  "examples report whole|-t --report rep.json -1 $D/rev_b.tif -2 $D/rev_c.tif -s $D/whole.txt -o out.tif"
  "examples colours|-t -s $D/colours.txt -1 $D/rev_b.tif -2 $D/rev_c.tif -o out.tif"
  "examples show old|-t -s $D/show_old.txt -1 $D/rev_b.tif -2 $D/rev_c.tif -o out.tif"
  "examples show new no halo|-t -s $D/show_new.txt --report rep.json -1 $D/rev_b.tif -2 $D/rev_c.tif -o out.tif"
  "examples show old whole|-t -1 $D/rev_b.tif -2 $D/rev_c.tif -s $D/show_old.txt -o out.tif"
  "examples old only|-t --report rep.json --exit-code -1 $D/rev_b.tif -o out.tif"
  "examples new only|-t --report rep.json -2 $D/rev_c.tif -o out.tif"
  "examples same|-t --exit-code -1 $D/rev_b.tif -2 $D/rev_b.tif -o out.tif"
  "examples missing|-t --report rep.json --exit-code -1 $D/none.tif -2 $D/rev_c.tif -o out.tif"
  "examples progress|-t --progress -1 $D/rev_b.tif -2 $D/rev_c.tif -o out.tif"
  "examples align|-t --align --report rep.json -1 $D/rev_b.tif -2 $D/rev_c.tif -o out.tif"
  "examples tolerance|-t --ink-tolerance 0.3 --report rep.json -1 $D/rev_b.tif -2 $D/rev_c.tif -o out.tif"
  "examples min area|-t --min-area 2 --report rep.json --exit-code -1 $D/rev_b.tif -2 $D/rev_c.tif -o out.tif"
  "examples ignore|-t --ignore 1:10,10,60,40mm --ignore 0,0,200,100px --report rep.json -1 $D/rev_b.tif -2 $D/rev_c.tif -o out.tif"
  "examples all options|-t --align --ink-tolerance 2px --min-area 30px --ignore 2:0,0,50,50 --report rep.json --exit-code -1 $D/rev_b.tif -2 $D/rev_c.tif -o out.tif"
  "examples pdf|-t --report rep.json -1 $D/rev_b.pdf -2 $D/rev_c.pdf -o out.tif"
  "examples pdf 100 dpi|-t -s $D/dpi100.txt --report rep.json -1 $D/rev_b.pdf -2 $D/rev_c.pdf -o out.tif"
  "examples pdf whole|-t -1 $D/rev_b.pdf -2 $D/rev_c.pdf -s $D/whole.txt -o out.tif"
  "examples pdf and tif|-t --report rep.json -1 $D/rev_b.pdf -2 $D/rev_c.tif -o out.tif"
  "sizes differ|-t --report rep.json -1 $D/rev_b.tif -2 $D/a0_3_rev3.tif -o out.tif"
  "sizes differ whole|-t -1 $D/rev_b.tif -2 $D/a0_3_rev3.tif -s $D/whole.txt -o out.tif"
  "examples refused|-t --exit-code -1 $D/rev_b.tif -2 $D/rev_c.tif -o $D/rev_c.tif"
  "a0 tif|-t -1 $D/a0_10_rev2.tif -2 $D/a0_10_rev3.tif -o out.tif"
  "a0 tif report exit|-t --report rep.json --exit-code -1 $D/a0_10_rev2.tif -2 $D/a0_10_rev3.tif -o out.tif"
  "a0 tif whole|-t --report rep.json -1 $D/a0_10_rev2.tif -2 $D/a0_10_rev3.tif -s $D/whole.txt -o out.tif"
  "a0 tif unequal|-t --report rep.json -1 $D/a0_10_rev2.tif -2 $D/a0_3_rev3.tif -o out.tif"
  "a0 tif unequal whole|-t -1 $D/a0_10_rev2.tif -2 $D/a0_3_rev3.tif -s $D/whole.txt -o out.tif"
  "a0 tif colours|-t -s $D/colours.txt -1 $D/a0_10_rev2.tif -2 $D/a0_10_rev3.tif -o out.tif"
  "a0 tif options|-t --align --ink-tolerance 0.2 --min-area 1 --report rep.json -1 $D/a0_10_rev2.tif -2 $D/a0_10_rev3.tif -o out.tif"
  "a0 pdf|-t --report rep.json --exit-code -1 $D/a0_10_rev2.pdf -2 $D/a0_10_rev3.pdf -o out.tif"
  "a0 pdf whole|-t -1 $D/a0_10_rev2.pdf -2 $D/a0_3_rev3.pdf -s $D/whole.txt -o out.tif"
  "sets pdf|-t --match-sheets --report rep.json --exit-code -1 $D/set_rev_b.pdf -2 $D/set_rev_c.pdf -o out.tif"
  "sets folders|-t --match-sheets --report rep.json -1 $D/folder_rev_b -2 $D/folder_rev_c -o out.tif"
  "sets options|-t --match-sheets --align --min-area 1 --report rep.json -1 $D/set_rev_b.pdf -2 $D/set_rev_c.pdf -o out.tif"
  "sets a0 pdf|-t --match-sheets --report rep.json -1 $D/a0_10_rev2.pdf -2 $D/a0_3_rev3.pdf -o out.tif"
  "sets a0 tif|-t --match-sheets --report rep.json -1 $D/a0_10_rev2.tif -2 $D/a0_10_rev3.tif -o out.tif"
)

{
  for entry in "${cases[@]}"; do
    name=${entry%%|*}
    read -r -a words <<<"${TESSALINE_OUTPUTS_OPTIONS:-} ${entry#*|}"
    rm -rf "$work"
    mkdir -p "$work"
    status=0
    (cd "$work" && "$exe" "${words[@]}" >"$data/stdout" 2>"$data/stderr") || status=$?
    echo "== $name: exit $status"
    echo "stdout $(sha256sum <"$data/stdout" | cut -c1-16)"
    echo "stderr $(sha256sum <"$data/stderr" | cut -c1-16)"
    (cd "$work" && find . -type f | LC_ALL=C sort | while read -r file; do
      case "$file" in
        *.tif | *.tiff)
          if [ -n "${TESSALINE_OUTPUTS_PIXELS:-}" ]; then
            echo "$file pixels $("$TESSALINE_OUTPUTS_PIXELS" "$file" | sha256sum | cut -c1-16)"
            continue
          fi
          ;;
      esac
      echo "$file $(sha256sum <"$file" | cut -c1-16)"
    done)
  done
} >"$list"
rm -rf "$work" "$data/stdout" "$data/stderr"
