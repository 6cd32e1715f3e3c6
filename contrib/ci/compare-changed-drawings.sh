#!/usr/bin/env bash
# Compares every drawing that the commits since BASE change, for a pull
# request's review: each changed drawing's version at the merge base with
# its version now, with tessaline's batch run (--report-only: the change
# report, the annotated PDF and the web report, no TIFF). Writes into
# OUTPUT_FOLDER, which it makes:
#
#   comment.md             the totals and a line a drawing, in Markdown, for
#                          a pull request comment
#   NNN-<name>.json        the change report of each drawing compared
#   NNN-<name>.pdf         its annotated PDF
#   NNN-<name>.html        its web report
#
#   contrib/ci/compare-changed-drawings.sh [--tessaline PROGRAM] BASE OUTPUT_FOLDER
#
# Run it inside the repository's working tree, at the commit under review.
# BASE is a commit or a ref (origin/main). A drawing is a file whose name
# ends in .pdf, .tif, .tiff, .png, .jpg, .jpeg or .bmp (any case); an added
# drawing is compared with nothing, a removed one is the old side alone.
# File names are the pull request author's: they are only ever passed as
# single arguments, never read as options or commands, and the comment
# shows them as text.
#
# Exit status: 0 when every drawing was compared (changed or not), 2 when
# any could not be (the comment says which), 64 for a usage error.
set -euo pipefail

usage() {
  echo "usage: $0 [--tessaline PROGRAM] BASE OUTPUT_FOLDER" >&2
  exit 64
}

tessaline=tessaline
while [ $# -gt 0 ]; do
  case "$1" in
    --tessaline)
      [ $# -ge 2 ] || usage
      tessaline=$2
      shift 2
      ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || usage
base_ref=$1
out=$2

git rev-parse --verify --quiet "$base_ref^{commit}" >/dev/null ||
  { echo "$0: $base_ref names no commit" >&2; exit 64; }
base=$(git merge-base -- "$base_ref" HEAD)
top=$(git rev-parse --show-toplevel)
mkdir -p -- "$out"
out=$(cd -- "$out" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT

is_drawing() {
  case "${1,,}" in
    *.pdf | *.tif | *.tiff | *.png | *.jpg | *.jpeg | *.bmp) return 0 ;;
    *) return 1 ;;
  esac
}

# A name as Markdown shows it: control characters and the characters that
# would make it markup or break the table become safe ones.
as_text() {
  printf '%s' "$1" | tr '\000-\037\177' '?' | sed -e 's/[]\\`*_|<>[!#~$]/\\&/g'
}

# An output name made of the drawing's path: letters, digits, dots and
# dashes only, so it is safe anywhere an artifact name goes.
file_name() {
  printf '%s' "$1" | tr -c 'A-Za-z0-9.-' '_' | cut -c1-80
}

# The top-level number `key` of a report (tessaline writes it indented, one
# key a line, the top level four spaces in).
report_number() {
  sed -n "s/^    \"$1\": \\([0-9]*\\),\\{0,1\\}\$/\\1/p" "$2"
}

# Pairs of old path and new path ('' for none), from git's NUL-separated
# name-status list with renames followed.
declare -a olds=() news=()
while IFS= read -r -d '' status; do
  case "$status" in
    R*)
      IFS= read -r -d '' from
      IFS= read -r -d '' to
      is_drawing "$from" || is_drawing "$to" || continue
      olds+=("$from")
      news+=("$to")
      ;;
    A | M | T)
      IFS= read -r -d '' path
      is_drawing "$path" || continue
      [ "$status" = A ] && olds+=("") || olds+=("$path")
      news+=("$path")
      ;;
    D)
      IFS= read -r -d '' path
      is_drawing "$path" || continue
      olds+=("$path")
      news+=("")
      ;;
    *)
      IFS= read -r -d '' path
      ;;
  esac
done < <(git -C "$top" diff -z --name-status --find-renames "$base" HEAD --)

total_changes=0
total_changed_sheets=0
changed_drawings=0
failed=0
rows=""
for i in "${!news[@]}"; do
  old=${olds[$i]}
  new=${news[$i]}
  shown=${new:-$old}
  name=$(printf '%03d' $((i + 1)))-$(file_name "$shown")
  arguments=(-t --report-only --exit-code --report "$out/$name.json"
             --pdf "$out/$name.pdf" --web-report "$out/$name.html")
  if [ -n "$old" ]; then
    # The old version as the merge base holds it, under its own name so
    # that its kind is known by its extension.
    mkdir -p -- "$scratch/$i"
    old_file=$scratch/$i/$(file_name "$(basename -- "$old")")
    git -C "$top" cat-file blob "$base:$old" >"$old_file"
    arguments+=(-1 "$old_file")
  fi
  if [ -n "$new" ]; then
    arguments+=(-2 "$top/$new")
  fi
  status=0
  "$tessaline" "${arguments[@]}" >"$scratch/$i.log" 2>&1 || status=$?
  case $status in
    0 | 1)
      sheets=$(grep -c '^            "number"' "$out/$name.json" || true)
      changed_sheets=$(report_number changed_sheets "$out/$name.json")
      changes=$(report_number changes "$out/$name.json")
      total_changes=$((total_changes + changes))
      total_changed_sheets=$((total_changed_sheets + changed_sheets))
      [ "$status" -eq 1 ] && changed_drawings=$((changed_drawings + 1))
      if [ -z "$old" ]; then what="added"; elif [ -z "$new" ]; then what="removed"
      elif [ "$status" -eq 1 ]; then what="changed"; else what="no visible change"; fi
      rows+="| $(as_text "$shown") | $what | $sheets | $changed_sheets | $changes | $name.pdf, $name.html |"$'\n'
      ;;
    *)
      failed=$((failed + 1))
      reason=$(tail -n 1 "$scratch/$i.log")
      rows+="| $(as_text "$shown") | not compared: $(as_text "$reason") | | | | |"$'\n'
      ;;
  esac
done

{
  echo "### Drawing changes"
  echo
  if [ ${#news[@]} -eq 0 ]; then
    echo "No drawing changed."
  else
    echo "Drawings compared: ${#news[@]}, changed: $changed_drawings," \
         "changed sheets: $total_changed_sheets, changes: $total_changes."
    [ "$failed" -gt 0 ] && echo && echo "Drawings that could not be compared: $failed."
    echo
    echo "| Drawing | Result | Sheets | Changed sheets | Changes | Files |"
    echo "|---|---|---:|---:|---:|---|"
    printf '%s' "$rows"
    echo
    echo "The annotated PDFs and web reports are in the run's artifacts."
  fi
} >"$out/comment.md"

[ "$failed" -eq 0 ] || exit 2
exit 0
