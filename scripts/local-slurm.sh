#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for tests: munge with a key of its own, slurmctld and slurmd
# for localhost, every file under DIR, the daemons run as the calling user on ports of their own.
#   local-slurm.sh start DIR   starts the daemons and waits until the node takes jobs; prints the
#                              SLURM_CONF to export
#   local-slurm.sh stop DIR    stops them (also after a failed start) and leaves DIR for reading
# Exit status 3 from start: the Slurm or munge packages are not installed.
set -euo pipefail

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[[ $# -eq 2 ]] || usage
action=$1
dir=$(realpath -m "$2")

# A daemon writes its pid file after it has forked into the background.
keep_pid() {
  for _ in $(seq 100); do
    if [[ -s "$dir/$1.pid" ]]; then cp "$dir/$1.pid" "$dir/$1.started"; return 0; fi
    sleep 0.1
  done
  echo "local-slurm: $1 did not start; logs in $dir/log" >&2
  return 1
}

stop() {
  if [[ -f "$dir/slurm.conf" ]]; then
    SLURM_CONF="$dir/slurm.conf" scontrol shutdown >/dev/null 2>&1 || true
  fi
  # The daemons' pids were kept at start: a daemon removes its pid file while it shuts down.
  for pidfile in "$dir/slurmd.started" "$dir/slurmctld.started" "$dir/munged.started"; do
    pid=$(cat "$pidfile" 2>/dev/null) || continue
    # shutdown already asked the Slurm daemons; give them a moment, then make sure.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$pidfile"
  done
}

start() {
  for tool in munged slurmctld slurmd sbatch scontrol sinfo; do
    command -v "$tool" >/dev/null || { echo "local-slurm: $tool is not installed (slurm-wlm, munge)" >&2; exit 3; }
  done
  mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/log"
  chmod 700 "$dir/munge"
  # munged refuses a key that others can read.
  head -c 1024 /dev/urandom >"$dir/munge/munge.key"
  chmod 400 "$dir/munge/munge.key"
  munged --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.socket" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/log/munged.log" --seed-file="$dir/munge/munged.seed"
  cp "$dir/munge/munged.pid" "$dir/munged.started"  # munged writes it before it returns

  # Ports from the directory's name, so that two test runs at once do not meet.
  local base=$(( 20000 + $(cksum <<<"$dir" | cut -d' ' -f1) % 20000 ))
  local user; user=$(id -un)
  cat >"$dir/slurm.conf" <<CONF
ClusterName=vadirozev-test
SlurmctldHost=localhost
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
SlurmctldPort=$base
SlurmdPort=$(( base + 1 ))
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MinJobAge=3600
NodeName=localhost NodeHostname=$(hostname) CPUs=$(nproc) State=UNKNOWN
PartitionName=local Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF="$dir/slurm.conf"
  slurmctld -i
  keep_pid slurmctld || { stop; exit 1; }
  slurmd
  keep_pid slurmd || { stop; exit 1; }
  # The node takes jobs once slurmctld has heard from slurmd.
  for _ in $(seq 300); do
    if [[ "$(sinfo -h -o %t 2>/dev/null)" == idle* ]]; then
      echo "$SLURM_CONF"
      return 0
    fi
    sleep 0.1
  done
  echo "local-slurm: the node did not come up within 30 s; logs in $dir/log" >&2
  stop
  exit 1
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
