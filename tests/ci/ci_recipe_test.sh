#!/usr/bin/env bash
# The CI recipe's script (contrib/ci/compare-changed-drawings.sh) on a small
# repository of its own: a base commit of drawings, then a branch that
# changes one, adds one, renames one, leaves one alone, and adds a drawing
# whose name would run a command if it were ever read as one. The comment's
# totals must be the change reports' and the artifacts must be there.
#
#   ci_recipe_test.sh TESSALINE SCRIPT EXAMPLES_FOLDER
#
# Exit status 77 (skipped) without git.
set -euo pipefail
tessaline=$1
script=$2
examples=$3
command -v git >/dev/null || { echo "git is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/out/comment.md" ] && cat "$work/out/comment.md" >&2
  exit 1
}

repo=$work/repo
mkdir -p "$repo/drawings"
cd "$repo"
git init -q -b main
git config user.email ci@example.invalid
git config user.name CI
cp "$examples/rev_b.pdf" "drawings/A-101 general arrangement.pdf"
cp "$examples/rev_b.tif" "drawings/A-102.tif"
cp "$examples/rev_b.tif" "drawings/A-103 old name.tif"
echo "not a drawing" >notes.txt
git add -A
git commit -q -m "Revision B"

git checkout -q -b change
cp "$examples/rev_c.pdf" "drawings/A-101 general arrangement.pdf"
git mv "drawings/A-103 old name.tif" "drawings/A-103 new name.tif"
cp "$examples/rev_c.tif" 'drawings/$(touch PWNED)`touch PWNED`;touch PWNED.tif'
cp "$examples/rev_c.tif" "drawings/-2 sheet.tif"
echo "changed" >notes.txt
git add -A
git commit -q -m "Revision C"

status=0
"$script" --tessaline "$tessaline" main "$work/out" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
comment=$work/out/comment.md
[ -f "$comment" ] || fail "no comment"
find "$work" -name 'PWNED*' ! -name '*.tif' | grep -q . && fail "a file name ran as a command"

# The drawing changed from rev_b to rev_c: its report's changes, and the
# comment's totals are the sum of the reports'.
a101=$(ls "$work/out/"*A-101*.json)
expected=$("$tessaline" -t --report-only --report - -1 "$examples/rev_b.pdf" -2 "$examples/rev_c.pdf" |
  sed -n 's/^    "changes": \([0-9]*\),\{0,1\}$/\1/p')
[ -n "$expected" ] && [ "$expected" -gt 0 ] || fail "the examples differ nowhere"
grep -q "^    \"changes\": $expected,\{0,1\}\$" "$a101" || fail "A-101's report"
total=0
for report in "$work/out/"*.json; do
  total=$((total + $(sed -n 's/^    "changes": \([0-9]*\),\{0,1\}$/\1/p' "$report")))
done
grep -q "changes: $total\.\$" "$comment" || fail "the total is not $total"
grep -q "^Drawings compared: 4, changed: 3," "$comment" || fail "the count of drawings"

# One line a drawing compared: the changed, the renamed (no visible
# change), the two added; nothing for the drawing or the file left alone.
grep -q '^| drawings/A-101 general arrangement.pdf | changed | 2 |' "$comment" || fail "A-101's line"
grep -q '^| drawings/A-103 new name.tif | no visible change |' "$comment" || fail "A-103's line"
grep -q '^| drawings/-2 sheet.tif | added |' "$comment" || fail "the added sheet's line"
grep -qF '| drawings/\$(touch PWNED)\`touch PWNED\`;touch PWNED.tif | added |' "$comment" ||
  fail "the strange name's line"
grep -q 'A-102\|notes' "$comment" && fail "a file that did not change is listed"

# Every drawing compared left its PDF and web report.
for report in "$work/out/"*.json; do
  [ -s "${report%.json}.pdf" ] || fail "no PDF beside $report"
  [ -s "${report%.json}.html" ] || fail "no web report beside $report"
  head -c 5 "${report%.json}.pdf" | grep -q '%PDF-' || fail "${report%.json}.pdf is no PDF"
done
[ "$(ls "$work/out/"*.json | wc -l)" -eq 4 ] || fail "not four reports"
echo "ok"
