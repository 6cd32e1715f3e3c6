#!/usr/bin/env bash
# Runs inside slurm_cluster.sh: contrib/slurm/compare-set.sbatch on a set of
# 20 sheets a side, its array of pairs and its merge. The merged report and
# result must be, byte for byte, what one run of the whole sets writes; a run
# with one task cancelled mid-run must end in a failed merge whose report
# names that pair.
#
#   compare_set_test.sh TESSALINE
set -euo pipefail

tessaline=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
recipe=$source_dir/contrib/slurm/compare-set.sbatch
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
wait_limit=120

fail() {
  local out
  echo "FAIL: $*" >&2
  squeue --states=all --array >&2 || true
  for out in "$work"/*/logs/*.out; do
    [ -s "$out" ] || continue
    echo "--- $out" >&2
    tail -n 20 "$out" >&2
  done
  exit 1
}
# shellcheck source=waiting.sh
source "$(dirname "$0")/waiting.sh"
state_of() { squeue --noheader --states=all --jobs="$1" --format='%T'; }
is_state() { [ "$(state_of "$1")" = "$2" ]; }
ended() { [ -z "$(squeue --noheader --array --jobs="$1")" ]; }

# Each side a folder of two PDFs: sheets A-101 to A-112, then eight more
# numbered A-201 to A-208; revision B against revision C.
make_set() {
  local folder=$1 rev=$2
  mkdir -p "$folder"
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dREV="$rev" -dNOTEXT=false \
    -sOutputFile="$folder/part1.pdf" -c "/ORDER [1 2 3 4 5 6 7 8 9 10 11 12] def" \
    -f "$source_dir/examples/sets/drawing_set.ps"
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dREV="$rev" -dNOTEXT=false \
    -sOutputFile="$folder/part2.pdf" \
    -c "/ORDER [1 2 3 4 5 6 7 8] def /RENUMBER [1 (A-201) 2 (A-202) 3 (A-203) 4 (A-204) 5 (A-205) 6 (A-206) 7 (A-207) 8 (A-208)] def" \
    -f "$source_dir/examples/sets/drawing_set.ps"
}
make_set old 0
make_set new 1
printf '(Tessaline_set resolution  75 )\n' >low.txt
export TESSALINE=$tessaline SETTINGS=$work/low.txt LIMIT=4 TASK_MEM=400M

# The job IDs the recipe printed: "pairs: N, array job A, merge job M".
submit() {
  local line
  line=$("$recipe" --match-sheets old new "$1") || fail "the recipe failed for $1"
  [[ $line =~ ^pairs:\ ([0-9]+),\ array\ job\ ([0-9]+),\ merge\ job\ ([0-9]+)$ ]] ||
    fail "the recipe said: $line"
  pairs=${BASH_REMATCH[1]} array=${BASH_REMATCH[2]} merge=${BASH_REMATCH[3]}
}

# --- the whole set: merged == one machine ---------------------------------------
"$tessaline" -t -s low.txt --match-sheets -1 old -2 new -o whole.tif --report whole.json ||
  fail "the single run failed"
started=$SECONDS
submit whole-run
[ "$pairs" = 20 ] || fail "$pairs pairs planned, not 20"
wait_for "the merge to end" ended "$merge"
echo "array of $pairs pairs and merge: $((SECONDS - started)) s"
is_state "$merge" COMPLETED || fail "the merge ended $(state_of "$merge")"
cmp whole.json whole-run/set.json || fail "the merged report differs from the single run's"
cmp whole.tif whole-run/set.tif || fail "the merged result differs from the single run's"

# --- one task killed mid-run: the merge names it and fails -----------------------
# Pair 7's task runs a program that marks it runs and waits to be cancelled.
cat >slow-pair.sh <<SCRIPT
#!/usr/bin/env bash
if [ "\${SLURM_ARRAY_TASK_ID:-}" = 7 ]; then touch "$work/running.7"; exec sleep 600; fi
exec "$tessaline" "\$@"
SCRIPT
chmod +x slow-pair.sh
TESSALINE=$work/slow-pair.sh submit killed-run
wait_for "pair 7 to run" test -e running.7
wait_for "pair 7 to be RUNNING" is_state "${array}_7" RUNNING
scancel "${array}_7"
wait_for "the merge to end" ended "$merge"
is_state "$merge" FAILED || fail "the merge ended $(state_of "$merge"), not FAILED"
grep -q '"pair": 7,' killed-run/set.json || fail "the merged report does not name pair 7"
[ "$(grep -c '"pair":' killed-run/set.json)" = 1 ] || fail "the merged report names other pairs"
grep -q "pair 7: missing" killed-run/logs/merge-"$merge".out ||
  fail "the merge's log does not name pair 7"
[ ! -e killed-run/set.tif ] || fail "a result was gathered from a partial set"

echo "compare-set recipe: passed"
