# Sourced by the cluster tests, which define fail and wait_limit.

# wait_for WHAT COMMAND...: polls until COMMAND succeeds, for at most
# wait_limit seconds.
wait_for() {
  local what=$1 deadline=$((SECONDS + wait_limit))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "waited ${wait_limit}s for $what"
    sleep 0.2
  done
}
