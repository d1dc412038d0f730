# A Slurm cluster of one node, this machine, for the slurm stage of
# scripts/test: Debian's munge, slurmctld and slurmd, configured, run and
# logged in a scratch folder, and stopped by their pid files. Sourced by
# scripts/test; needs root (the daemons run as root, munged as munge).
#
#   vexb_slurm_start DIR   writes DIR/slurm.conf and a munge key, starts
#                          munged, slurmctld and slurmd, and waits until the
#                          node takes jobs; the clients (sbatch, scontrol)
#                          find the cluster by SLURM_CONF=DIR/slurm.conf
#   vexb_slurm_stop DIR    stops what vexb_slurm_start started, each daemon
#                          by its pid file, and waits until each has ended

# vexb_slurm_start DIR
vexb_slurm_start() {
  local dir
  dir=$(realpath -m "$1")
  vexb_slurm_stop "$dir"
  rm -rf "$dir"
  mkdir -p "$dir/munge" "$dir/state" "$dir/spool"
  # munged runs as munge, and refuses a key or folders that others may
  # write: its own folder, its key readable by it alone.
  mungekey --create --keyfile="$dir/munge/munge.key"
  chown -R munge:munge "$dir/munge"
  chmod 700 "$dir/munge"
  chmod 400 "$dir/munge/munge.key"
  runuser -u munge -- munged --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.socket" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/munged.seed"
  local node cpus
  node=$(hostname -s)
  cpus=$(nproc)
  # What works on these machines without cgroups or accounting: processes
  # tracked through /proc, no task plug-in, cores as the unit of a job.
  cat > "$dir/slurm.conf" <<EOF
ClusterName=vexblocks
SlurmctldHost=$node
SlurmUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
NodeName=$node CPUs=$cpus State=UNKNOWN
PartitionName=main Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF=$dir/slurm.conf
  slurmctld -f "$SLURM_CONF"
  slurmd -f "$SLURM_CONF"
  local tries
  for tries in $(seq 60); do
    case $(sinfo --noheader --format=%t 2>/dev/null) in
      idle*) return 0 ;;
    esac
    sleep 1
  done
  echo "slurm: the node $node did not come up; its logs:" >&2
  tail -n 20 "$dir/slurmctld.log" "$dir/slurmd.log" "$dir/munge/munged.log" >&2
  return 1
}

# vexb_slurm_stop DIR
vexb_slurm_stop() {
  local dir=$1 file pid tries
  for file in "$dir/slurmd.pid" "$dir/slurmctld.pid" "$dir/munge/munged.pid"; do
    [ -s "$file" ] || continue
    pid=$(cat "$file")
    kill "$pid" 2>/dev/null || continue
    for tries in $(seq 30); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "slurm: $file's process $pid did not end: killed" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$file"
  done
}
