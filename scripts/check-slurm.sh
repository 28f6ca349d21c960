#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the README's Slurm job-array command for real, on a one-machine Slurm:
# writes a slurm.conf for this machine alone, starts munged, slurmctld and
# slurmd, submits the array (as the README writes it, with only the two
# folders put in a temporary place) over a 300-file camera-style tree, waits
# for it, and checks that every file was shrunk exactly once, at its mirrored
# path, and that the tasks' shares together are the whole tree. Then stops
# the daemons it started.
# Installs slurm-wlm and munge and takes a minute or more, so it is not part
# of .ci/run. Usage: scripts/check-slurm.sh [BIN_DIR]  (default: build/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --slurm

bin="$(realpath "${1:-build/bin}")"
if [[ ! -x "$bin/vellumdrop" ]]; then
    echo "check-slurm.sh: no $bin/vellumdrop; build first" >&2
    exit 1
fi

work="$(mktemp -d /tmp/vellumdrop-slurm.XXXXXX)"
chmod 755 "$work"
pids=()
stop() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        while kill -0 "$pid" 2>/dev/null; do sleep 0.2; done
    done
    rm -rf "$work"
}
trap stop EXIT

# --- the tree: 30 camera folders of 10 photos, IMG_0001.JPG to IMG_0010.JPG in each.
seed="$bin/Samples/lighthouse.jpg"
for year in 2023 2024 2025; do
    for roll in $(seq 100 109); do
        folder="$work/photos/$year/${roll}APPLE"
        mkdir -p "$folder"
        for n in $(seq -w 1 10); do
            cp "$seed" "$folder/IMG_00$n.JPG"
        done
    done
done
mkdir -p "$work/small"
total=$(find "$work/photos" -type f | wc -l)

# --- a Slurm of one machine, on ports of its own, all state below $work.
host="$(hostname -s)"
base=$((20000 + $$ % 20000))
mkdir -p "$work/state" "$work/spool" "$work/munge"
cat >"$work/slurm.conf" <<EOF
ClusterName=vellumdrop-check
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$base
SlurmdPort=$((base + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=check Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$work/slurm.conf"

# munged with a key and socket of its own, so that nothing of the machine's is touched.
chown munge:munge "$work/munge"
chmod 700 "$work/munge"
runuser -u munge -- dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
runuser -u munge -- /usr/sbin/munged --force --key-file="$work/munge/munge.key" \
    --socket="$work/munge/munge.socket" --pid-file="$work/munge/munged.pid" \
    --log-file="$work/munge/munged.log" --seed-file="$work/munge/munged.seed"
for _ in $(seq 50); do [[ -s "$work/munge/munged.pid" ]] && break; sleep 0.1; done
pids+=("$(cat "$work/munge/munged.pid")")

/usr/sbin/slurmctld -f "$SLURM_CONF"
for _ in $(seq 100); do [[ -s "$work/slurmctld.pid" ]] && break; sleep 0.1; done
pids+=("$(cat "$work/slurmctld.pid")")
/usr/sbin/slurmd -f "$SLURM_CONF"
for _ in $(seq 100); do [[ -s "$work/slurmd.pid" ]] && break; sleep 0.1; done
pids+=("$(cat "$work/slurmd.pid")")
for _ in $(seq 150); do
    sinfo -h -o %T 2>/dev/null | grep -q idle && break
    sleep 0.2
done
echo "Slurm $(sinfo --version | cut -d' ' -f2) on $host: $(sinfo -h -o '%D node, %c CPUs, %T')"

# --- the README's command, as written there, with the folders of this check.
command="$(grep -m1 '^sbatch --array=' README.md)"
if [[ -z "$command" ]]; then
    echo "check-slurm.sh: README.md has no 'sbatch --array=' line" >&2
    exit 1
fi
shares="$(sed -E 's/^sbatch --array=1-([0-9]+) .*/\1/' <<<"$command")"
command="${command//\/shared\/photos/$work/photos}"
command="${command//\/shared\/small/$work/small}"
# --wait: sbatch returns when every task of the array has ended, with their worst exit status.
command="${command/sbatch /sbatch --wait --output=$work/task-%a.out }"
echo "Submitting: ${command//$work/\$WORK}"
started=$(date +%s.%N)
(cd "$work" && PATH="$bin:$PATH" eval "$command") || {
    echo "check-slurm.sh: the job array failed" >&2
    tail -n 20 "$work"/task-*.out "$work/slurmctld.log" >&2 || true
    exit 1
}
ended=$(date +%s.%N)

# --- every file once, at its mirrored path; the shares disjoint and together the whole tree.
failed=0
outputs=("$work"/task-*.out)
if ((${#outputs[@]} != shares)); then
    echo "FAIL: ${#outputs[@]} task outputs for $shares shares"
    failed=1
fi
grep -h '^shrunk: ' "${outputs[@]}" | sed -E 's/^shrunk: (.*) -> .*$/\1/' | sort >"$work/shrunk.txt"
find "$work/photos" -type f | sort >"$work/tree.txt"
if ! cmp -s "$work/shrunk.txt" "$work/tree.txt"; then
    echo "FAIL: the shares' files are not the tree, each once:"
    diff "$work/tree.txt" "$work/shrunk.txt" | head -n 10
    failed=1
fi
if grep -h '^not shrunk: ' "${outputs[@]}"; then
    failed=1
fi
missing=0
while IFS= read -r source; do
    copy="$work/small/${source#"$work/photos/"}"
    [[ -f "$copy" ]] || missing=$((missing + 1))
done <"$work/tree.txt"
copies=$(find "$work/small" -type f | wc -l)
if ((missing > 0 || copies != total)); then
    echo "FAIL: $missing copies missing, $copies copies for $total files"
    failed=1
fi
for output in "${outputs[@]}"; do
    printf '  %s: %s files\n' "$(basename "$output" .out)" "$(grep -c '^shrunk: ' "$output")"
done
printf 'Tree: %d files in %d folders; shrunk: %d (%d distinct); copies: %d; %.1f s\n' \
    "$total" "$(find "$work/photos" -mindepth 2 -type d | wc -l)" "$(wc -l <"$work/shrunk.txt")" \
    "$(sort -u "$work/shrunk.txt" | wc -l)" "$copies" "$(awk -v a="$started" -v b="$ended" 'BEGIN { print b - a }')"
if ((failed)); then
    echo "check-slurm.sh: FAILED"
    exit 1
fi
echo "check-slurm.sh: every file was shrunk exactly once by the $shares shares of the job array"
