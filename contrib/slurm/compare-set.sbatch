#!/usr/bin/env bash
# Compares two drawing sets on a Slurm cluster: one array task per pair of
# sheets, then one job that merges the pairs into the report (and result) that
# a single `tessaline -t` of the whole sets would write.
#
#   compare-set.sbatch [--match-sheets] OLD NEW RESULTS
#
# Run it on the submitting node. It plans the comparison there (reading every
# sheet once, for matching), submits the array of pairs and the merge, prints
# their job IDs and returns; RESULTS/set.json and RESULTS/set.tif appear when
# the merge has run. The merge exits non-zero, naming each missing or failed
# pair on its standard error (RESULTS/logs/merge-JOB.out) and in the report's
# "missing_pairs", when any pair could not be compared; no set.tif is then
# written. Resubmitting a failed task (`sbatch --array=K` with the same
# command) and then the merge alone completes the run.
#
# Shared storage is assumed: OLD, NEW, RESULTS and the settings file must be
# at the same paths on every node, and tasks run in the folder this script was
# started in (relative paths in the plan are taken from there).
#
# Settings, from the environment:
#   TESSALINE   the program (default: tessaline on PATH)
#   SETTINGS    a settings file for the plan and every task (resolution,
#               colours, gs_path: where Ghostscript is on the compute nodes)
#   LIMIT       how many pairs run at once (default 32)
#   TASK_MEM    memory a pair's task asks for (default 600M; an A0 pair at
#               150 dpi peaked at 110 MB, see docs/benchmarks.md)
#   TASK_TIME   time a pair's task asks for (default 00:10:00)
#   OPTIONS     further comparison options for the plan ("--min-area=1mm")
# sbatch's own variables (SBATCH_PARTITION, SBATCH_ACCOUNT...) apply as usual.
set -euo pipefail

tessaline=${TESSALINE:-tessaline}
settings=()
[ -n "${SETTINGS:-}" ] && settings=(-s "$SETTINGS")

case "${1:-}" in
--task)
  # One array task: the pair SLURM_ARRAY_TASK_ID names. Its exit status is
  # 0 when the pair was compared, changed or not.
  results=$2
  exec "$tessaline" "${settings[@]}" --plan "$results/plan.jsonl" \
    -o "$results/$SLURM_ARRAY_TASK_ID.tif" --report "$results/$SLURM_ARRAY_TASK_ID.json"
  ;;
--merge)
  results=$2
  exec "$tessaline" --merge "$results" --report "$results/set.json" -o "$results/set.tif"
  ;;
esac

match=()
if [ "${1:-}" = --match-sheets ]; then
  match=(--match-sheets)
  shift
fi
if [ $# -ne 3 ]; then
  echo "usage: $0 [--match-sheets] OLD NEW RESULTS" >&2
  exit 2
fi
old=$1 new=$2 results=$3
mkdir -p "$results/logs"
read -r -a options <<<"${OPTIONS:-}"
"$tessaline" "${settings[@]}" "${match[@]}" "${options[@]}" -1 "$old" -2 "$new" \
  --plan "$results/plan.jsonl"
pairs=$(($(wc -l <"$results/plan.jsonl") - 1))
if [ "$pairs" -eq 0 ]; then
  echo "$0: no sheets to compare" >&2
  exit 1
fi

# The variables above reach the jobs through sbatch's exported environment.
export TESSALINE SETTINGS
array=$(sbatch --parsable --job-name=tessaline-pairs --array="0-$((pairs - 1))%${LIMIT:-32}" \
  --mem="${TASK_MEM:-600M}" --time="${TASK_TIME:-00:10:00}" --ntasks=1 --cpus-per-task=1 \
  --output="$results/logs/pair-%A_%a.out" "$0" --task "$results")
array=${array%%;*}
# afterany: the merge runs whatever became of the pairs, and itself tells
# which are missing or failed.
merge=$(sbatch --parsable --job-name=tessaline-merge --dependency="afterany:$array" \
  --mem=1G --time=00:30:00 --output="$results/logs/merge-%j.out" "$0" --merge "$results")
merge=${merge%%;*}
echo "pairs: $pairs, array job $array, merge job $merge"
