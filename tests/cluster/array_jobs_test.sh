#!/usr/bin/env bash
# Runs inside slurm_cluster.sh: what a comparison split into array tasks relies
# on. A throttled array whose every task leaves its file; an array with one task
# cancelled mid-run while the others complete; a job that depends on that array
# (afterany) and runs only once all its tasks have ended, cancelled one included.
# Without accounting there is no sacct: states are read from squeue, which keeps
# ended jobs for MinJobAge, and from the files the jobs write.
set -euo pipefail

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wait_limit=60

fail() {
  local out
  echo "FAIL: $*" >&2
  echo "--- queue" >&2
  squeue --states=all --array >&2 || true
  for out in "$work"/*/slurm-*.out; do
    [ -s "$out" ] || continue
    echo "--- $(basename "$out")" >&2
    cat "$out" >&2
  done
  exit 1
}

# shellcheck source=waiting.sh
source "$(dirname "$0")/waiting.sh"

# submit FOLDER SBATCH-ARGS...: submits in FOLDER, prints the job ID.
submit() {
  local folder="$work/$1" id
  shift
  mkdir -p "$folder"
  id=$(sbatch --parsable --chdir="$folder" --output="$folder/slurm-%A_%a.out" "$@") ||
    fail "sbatch $* failed"
  echo "${id%%;*}"
}

# Each array task's state, one "TASK STATE" line per task, in task order.
task_states() {
  squeue --noheader --states=all --array --jobs="$1" --format='%K %T' | sort -n
}
state_of() {
  squeue --noheader --states=all --jobs="$1" --format='%T'
}
# Whether none of the job's tasks is pending or running any more.
ended() {
  [ -z "$(squeue --noheader --array --jobs="$1")" ]
}
is_state() { [ "$(state_of "$1")" = "$2" ]; }
# The task files in FOLDER, by name.
written() {
  local file names=()
  for file in "$work/$1"/task.*; do
    [ -e "$file" ] && names+=("${file##*/}")
  done
  echo "${names[*]}"
}

# --- a throttled array, waited for --------------------------------------------
array=$(submit throttled --wait --array=0-5%2 \
  --wrap='echo "$SLURM_ARRAY_JOB_ID" > "task.$SLURM_ARRAY_TASK_ID"') ||
  fail "the throttled array failed"
[ "$(written throttled)" = "task.0 task.1 task.2 task.3 task.4 task.5" ] ||
  fail "the throttled array wrote: $(written throttled)"
for file in "$work"/throttled/task.*; do
  [ "$(cat "$file")" = "$array" ] || fail "$(basename "$file") was written by job $(cat "$file"), not $array"
done
expected=$(printf '%s COMPLETED\n' 0 1 2 3 4 5)
[ "$(task_states "$array")" = "$expected" ] ||
  fail "throttled array states:"$'\n'"$(task_states "$array")"

# --- one task cancelled mid-run, a dependent job waiting for the array ----------
# Task 3 marks that it runs and then waits to be cancelled; the others finish.
cancelled=$(submit cancel --array=0-5 --wrap='
  if [ "$SLURM_ARRAY_TASK_ID" = 3 ]; then touch running.3; exec sleep 600; fi
  touch "task.$SLURM_ARRAY_TASK_ID"')
dependent=$(submit cancel --dependency="afterany:$cancelled" \
  --wrap="squeue --noheader --states=all --array --jobs=$cancelled --format='%K %T' | sort -n > seen.by.dependent")

wait_for "task 3 to run" test -e "$work/cancel/running.3"
wait_for "task 3 to be RUNNING" is_state "${cancelled}_3" RUNNING
# Whatever the other tasks are doing, the dependent job must still wait.
[ "$(squeue --noheader --jobs="$dependent" --format='%T %r')" = "PENDING Dependency" ] ||
  fail "the dependent job did not wait for the array: $(squeue --noheader --jobs="$dependent" --format='%T %r')"
scancel "${cancelled}_3"
wait_for "the array to end" ended "$cancelled"
wait_for "the dependent job to complete" is_state "$dependent" COMPLETED

[ "$(written cancel)" = "task.0 task.1 task.2 task.4 task.5" ] ||
  fail "the cancelled array wrote: $(written cancel)"
expected=$(printf '%s COMPLETED\n' 0 1 2 && echo "3 CANCELLED" && printf '%s COMPLETED\n' 4 5)
[ "$(task_states "$cancelled")" = "$expected" ] ||
  fail "cancelled array states:"$'\n'"$(task_states "$cancelled")"
# What the dependent job saw when it started: every task had already ended.
[ "$(cat "$work/cancel/seen.by.dependent")" = "$expected" ] ||
  fail "the dependent job started while the array was:"$'\n'"$(cat "$work/cancel/seen.by.dependent")"

echo "arrays, cancellation and dependency: passed"
