#!/usr/bin/env bash
# slurm_cluster.sh run CMD [ARGS...]
#
# Starts a private one-node Slurm cluster on this machine (munged, slurmctld and
# slurmd, started by hand as root), waits until its node is idle, runs CMD with
# SLURM_CONF pointing at it, then stops every process of the run and removes
# everything it made, however it ends. Exits with CMD's status; 77 (skip) when
# the daemons are not installed or this is not root; 1 when the cluster does
# not come up; 130 or 143 when interrupted.
#
# Everything lives in one private folder: the configuration, a munge key made
# for this run, munged's socket, the state, spool, log and PID files. The ports
# are ones no socket here uses, so a cluster or munged already running on the
# machine is never touched. See README.md beside this file.
#
#   SLURM_CLUSTER_START_TIMEOUT  seconds to wait for the node to be idle (60)
set -uo pipefail

usage() {
  echo "usage: $0 run CMD [ARGS...]" >&2
  exit 2
}
if [ $# -lt 2 ] || [ "$1" != run ]; then
  usage
fi
shift

export PATH="/usr/sbin:/sbin:$PATH"
for tool in munged mungekey slurmctld slurmd sinfo squeue scancel setpriv; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (scripts/install-deps.sh --test installs it)"
    exit 77
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: starting a Slurm cluster needs root"
  exit 77
fi
if ! getent passwd munge >/dev/null; then
  echo "skipped: there is no munge user (the munge package makes it)"
  exit 77
fi

start_timeout=${SLURM_CLUSTER_START_TIMEOUT:-60}
daemon_grace=10
# Job steps (slurmstepd) block TERM.
stray_grace=3

dir=""
conf=""
daemon_pids=()
command_pid=""

say() { echo "slurm_cluster: $*" >&2; }

# Whether PID runs (a zombie does not: it only waits to be reaped).
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ -n "$stat" ] && [ "${stat%% *}" != Z ]
}

# stop_pids GRACE PID...: sends TERM to each PID, waits up to GRACE seconds for
# them all, then sends KILL to those left.
stop_pids() {
  local grace=$1 pid deadline=$((SECONDS + $1))
  shift
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "$@"; do
    while alive "$pid" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
    if alive "$pid"; then
      say "PID $pid did not stop on TERM within ${grace}s; killing it"
      kill -KILL "$pid" 2>/dev/null
    fi
  done
}

# The processes that carry this run's configuration in their environment: the
# job steps (slurmd's children leave its process tree), slurmctld's helper, and
# whatever CMD left behind. Only the daemons, their children and CMD are given
# SLURM_CONF, never this shell or its helpers.
run_processes() {
  local entry
  for entry in /proc/[0-9]*; do
    if grep -qzxF "SLURM_CONF=$conf" "$entry/environ" 2>/dev/null && alive "${entry#/proc/}"; then
      echo "${entry#/proc/}"
    fi
  done
}

cleanup() {
  local status=$? strays i deadline
  trap '' INT TERM
  if [ -n "$command_pid" ]; then
    stop_pids "$daemon_grace" "$command_pid"
  fi
  if [ ${#daemon_pids[@]} -eq 3 ] && alive "${daemon_pids[0]}" && alive "${daemon_pids[1]}" &&
    alive "${daemon_pids[2]}"; then
    # Jobs still queued or running are cancelled while the cluster can do it,
    # so that their steps end the ordinary way. Not when the daemons were
    # signalled too (an interrupt to the whole process group): then the clients
    # would only wait for their timeouts.
    deadline=$((SECONDS + daemon_grace))
    if SLURM_CONF="$conf" timeout 5 scancel --quiet --user=root >/dev/null 2>&1; then
      while [ -n "$(SLURM_CONF="$conf" timeout 5 squeue --noheader 2>/dev/null)" ] &&
        [ "$SECONDS" -lt "$deadline" ]; do
        sleep 0.2
      done
    fi
  fi
  mapfile -t strays < <(run_processes)
  stop_pids "$stray_grace" "${strays[@]}"
  # slurmd, then slurmctld, then munged: the reverse of starting.
  for ((i = ${#daemon_pids[@]} - 1; i >= 0; i--)); do
    stop_pids "$daemon_grace" "${daemon_pids[$i]}"
  done
  mapfile -t strays < <(run_processes)
  stop_pids "$stray_grace" "${strays[@]}"
  wait 2>/dev/null
  [ -n "$dir" ] && rm -rf "$dir"
  return "$status"
}
trap 'exit 130' INT
trap 'exit 143' TERM
trap cleanup EXIT

fail() {
  local log
  say "$*"
  for log in "$dir"/log/*.log "$dir/munge/munged.log"; do
    [ -s "$log" ] || continue
    echo "--- last lines of $(basename "$log")" >&2
    tail -n 20 "$log" >&2
  done
  exit 1
}

# A TCP port that no socket here uses (any state, IPv4 or IPv6), away from
# Slurm's usual 6817-6819 and below the range the kernel hands out to outgoing
# connections (32768 on). Sockets of other network namespaces cannot clash.
used_ports() {
  local slot local_address rest
  cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | while read -r slot local_address rest; do
    [ "$slot" = sl ] || echo $((16#${local_address##*:}))
  done
}
free_port() {
  local port used
  used=" $(used_ports | tr '\n' ' ') $* "
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 12000))
    case "$used" in *" $port "*) continue ;; esac
    echo "$port"
    return 0
  done
  return 1
}

dir=$(mktemp -d "${TMPDIR:-/tmp}/slurm-cluster.XXXXXX") || exit 1
conf="$dir/slurm.conf"
chmod 711 "$dir"
mkdir "$dir/munge" "$dir/state" "$dir/spool" "$dir/log" "$dir/run" "$dir/cgroup"
chown munge:munge "$dir/munge"
# munged wants its socket's folder searchable by all and writable by it alone.
chmod 711 "$dir/munge"

# --- munge ------------------------------------------------------------------
socket="$dir/munge/munge.socket"
as_munge=(setpriv --reuid=munge --regid=munge --init-groups)
# Should this shell be killed outright (no trap runs), the kernel still sends
# each daemon, and CMD, TERM; only the folder is left then.
with_parent=(setpriv --pdeathsig TERM)
"${as_munge[@]}" mungekey --create --keyfile="$dir/munge/munge.key" \
  >/dev/null 2>"$dir/log/mungekey.log" || fail "could not make a munge key"
"${as_munge[@]}" --pdeathsig TERM munged --foreground --socket="$socket" --key-file="$dir/munge/munge.key" \
  --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/munged.seed" \
  --log-file="$dir/munge/munged.log" </dev/null >"$dir/log/munged.out.log" 2>&1 &
daemon_pids+=($!)
deadline=$((SECONDS + start_timeout))
until [ -S "$socket" ]; do
  alive "${daemon_pids[0]}" || fail "munged exited while starting"
  [ "$SECONDS" -lt "$deadline" ] || fail "munged made no socket within ${start_timeout}s"
  sleep 0.1
done

# --- configuration ----------------------------------------------------------
node=$(uname -n)
node=${node%%.*}
ctld_port=$(free_port) || fail "found no free TCP port"
slurmd_port=$(free_port "$ctld_port") || fail "found no free TCP port"
cluster_name=$(basename "$dir" | tr -cd '[:alnum:]' | tr '[:upper:]' '[:lower:]')
# The node as slurmd sees it, so that it is not drained for a mismatch.
hardware=$(slurmd -C 2>/dev/null | head -n 1 | sed -n 's/^NodeName=[^ ]* //p')
[ -n "$hardware" ] || hardware="CPUs=$(nproc)"

# slurmd loads a cgroup plugin even when neither process tracking nor task
# confinement uses cgroups. Left to guess, it looks at /sys/fs/cgroup and fails
# when nothing is mounted there; named explicitly, the v1 plugin asks nothing of
# its hierarchy until a cgroup-based plugin uses it. Pointing it at an empty
# folder of this run keeps it away from the machine's own hierarchy (and from a
# cluster using it) whether that is v1, v2, hybrid or absent, with no mount.
cat >"$dir/cgroup.conf" <<EOF
CgroupPlugin=cgroup/v1
CgroupMountpoint=$dir/cgroup
IgnoreSystemd=yes
ConstrainCores=no
ConstrainRAMSpace=no
ConstrainDevices=no
EOF

# The controller's and the node's address is 127.0.0.1, so the host name need
# not resolve. Clients (CMD's sbatch, squeue...) reach munged through AuthInfo.
cat >"$conf" <<EOF
ClusterName=$cluster_name
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
MailProg=/bin/true
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
KillWait=5
InactiveLimit=0
MinJobAge=300
NodeName=$node NodeHostname=$node NodeAddr=127.0.0.1 $hardware State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF

# --- Slurm ------------------------------------------------------------------
SLURM_CONF="$conf" "${with_parent[@]}" slurmctld -D -i </dev/null >"$dir/log/slurmctld.out.log" 2>&1 &
daemon_pids+=($!)
SLURM_CONF="$conf" "${with_parent[@]}" slurmd -D -N "$node" </dev/null >"$dir/log/slurmd.out.log" 2>&1 &
daemon_pids+=($!)

deadline=$((SECONDS + start_timeout))
while :; do
  for pid in "${daemon_pids[@]}"; do
    alive "$pid" || fail "a daemon exited while starting (PID $pid)"
  done
  state=$(SLURM_CONF="$conf" timeout 10 sinfo --noheader --nodes="$node" --format=%t 2>/dev/null)
  [ "$state" = idle ] && break
  [ "$SECONDS" -lt "$deadline" ] ||
    fail "node $node is not idle within ${start_timeout}s (state: ${state:-no answer})"
  sleep 0.2
done

# In the background, so that a signal to this shell is handled at once.
SLURM_CONF="$conf" "${with_parent[@]}" "$@" <&0 &
command_pid=$!
wait "$command_pid"
status=$?
command_pid=""
exit "$status"
