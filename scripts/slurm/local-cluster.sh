#!/usr/bin/env bash
# A single-node Slurm cluster on this machine, for tests and measurements: munged,
# slurmctld and slurmd on localhost with proctrack/linuxproc and no cgroups, every file
# (key, sockets, state, logs) in DIR. Needs root and Debian's slurm-wlm and munge.
#
#   scripts/slurm/local-cluster.sh start DIR [CPUS]   # prints the SLURM_CONF to export
#   scripts/slurm/local-cluster.sh stop DIR
#
# start exits 77 when Slurm or munge is not installed or it is not run as root (the reason on
# stderr), and 1 when they are there but a daemon fails or the node does not come up: that
# is a fault to see, not a machine without Slurm.
set -euo pipefail
action=${1:?start or stop}
dir=$(mkdir -p "${2:?DIR}" && cd "$2" && pwd)
cpus=${3:-$(nproc)}

stop() {
    for daemon in slurmd slurmctld munged; do
        if [ -f "$dir/$daemon.pid" ]; then
            kill "$(cat "$dir/$daemon.pid")" 2>/dev/null || true
        fi
    done
    for daemon in slurmd slurmctld munged; do
        if [ -f "$dir/$daemon.pid" ]; then
            pid=$(cat "$dir/$daemon.pid")
            for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            kill -9 "$pid" 2>/dev/null || true
            rm -f "$dir/$daemon.pid"
        fi
    done
}

if [ "$action" = stop ]; then
    stop
    exit 0
fi

skip() { echo "local-cluster.sh: $*" >&2; stop; exit 77; }
fail() { echo "local-cluster.sh: $*" >&2; stop; exit 1; }
for tool in munged mungekey slurmctld slurmd sbatch squeue scontrol; do
    command -v "$tool" >/dev/null || skip "$tool is missing (slurm-wlm and munge, scripts/install-deps.sh)"
done
[ "$(id -u)" = 0 ] || skip "needs root (slurmd runs jobs as their users)"

mkdir -p "$dir/state" "$dir/spool" "$dir/munge"
chmod 700 "$dir/munge"
# munged refuses a key or folders that others could read or write.
[ -f "$dir/munge/munge.key" ] || mungekey --create --keyfile="$dir/munge/munge.key" >/dev/null 2>&1 ||
    dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 2>/dev/null
chmod 400 "$dir/munge/munge.key"
munged --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/socket" \
       --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munge/seed" ||
    fail "munged did not start: $(tail -n 3 "$dir/munged.log" 2>/dev/null)"

host=$(hostname -s)
cat >"$dir/slurm.conf" <<CONF
ClusterName=rumotest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket
SlurmctldPort=$(( 20000 + RANDOM % 20000 ))
SlurmdPort=$(( 40000 + RANDOM % 20000 ))
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MpiDefault=none
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=5
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=local Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$dir/slurm.conf"
slurmctld -f "$dir/slurm.conf" || fail "slurmctld did not start: $(tail -n 3 "$dir/slurmctld.log" 2>/dev/null)"
slurmd -f "$dir/slurm.conf" || fail "slurmd did not start: $(tail -n 3 "$dir/slurmd.log" 2>/dev/null)"
# Ready when the node takes jobs.
for _ in $(seq 300); do
    state=$(sinfo -h -N -o '%T' 2>/dev/null | head -n 1 || true)
    case "$state" in idle*|mixed*|allocated*) echo "$dir/slurm.conf"; exit 0 ;; esac
    sleep 0.2
done
fail "the node did not come up (state '${state:-none}'): $(tail -n 3 "$dir/slurmd.log" 2>/dev/null)"
