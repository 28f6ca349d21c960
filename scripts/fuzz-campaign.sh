#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A long fuzzing campaign: each harness in turn (never two at once) for
# MINUTES, on a snapshot of the branch's last commit taken just before that
# harness starts, so fixes committed meanwhile are fuzzed too. A second queue
# can run beside it (a machine with cores to spare) when it is given its own
# snapshot: VELLUMDROP_CAMPAIGN_DIR (default build-campaign). Keeps going
# after findings (libFuzzer's fork mode) and logs everything to LOGDIR:
# NAME.log (libFuzzer's output), NAME/ (findings) and summary.txt.
#
#   scripts/fuzz-campaign.sh MINUTES LOGDIR [--until HH:MM] HARNESS...
#
# With --until, no harness runs past that time (the last one is cut short).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
minutes=$1
logdir=$(realpath -m "$2")
shift 2
until_epoch=
if [[ ${1:-} == --until ]]; then
    until_epoch=$(date -d "$2" +%s)
    shift 2
fi
mkdir -p "$logdir"
snapshot=$(realpath -m "${VELLUMDROP_CAMPAIGN_DIR:-$root/build-campaign}")/src
summary=$logdir/summary.txt

for name in "$@"; do
    commit=$(git -C "$root" rev-parse --short HEAD)
    # A private clone: checking out touches only changed files, so the build stays incremental.
    [[ -d $snapshot/.git ]] || git clone -q --no-checkout "$root" "$snapshot"
    git -C "$snapshot" fetch -q "$root" HEAD
    git -C "$snapshot" checkout -q --force FETCH_HEAD
    seconds=$((minutes * 60))
    if [[ -n $until_epoch ]]; then
        left=$((until_epoch - $(date +%s) - 60))
        ((left < seconds)) && seconds=$left
    fi
    if ((seconds < 60)); then
        echo "$(date +%H:%M) $name: skipped, no time left" >>"$summary"
        continue
    fi
    mkdir -p "$logdir/$name"
    echo "$(date +%H:%M) $name: starting for ${seconds}s at commit $commit" >>"$summary"
    status=0
    nice -n 10 bash "$snapshot/scripts/fuzz.sh" "$name" "$seconds" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 \
        -ignore_ooms=1 -artifact_prefix="$logdir/$name/" >"$logdir/$name.log" 2>&1 || status=$?
    last=$(grep -E '^#[0-9]+: cov:' "$logdir/$name.log" | tail -1 || true)
    execs=$(grep -E 'stat::number_of_executed_units|^#[0-9]+: cov' "$logdir/$name.log" | tail -1 || true)
    findings=$(find "$logdir/$name" -type f | wc -l)
    {
        echo "$(date +%H:%M) $name: finished (exit $status); last stats: ${last:-none}"
        echo "      findings saved: $findings $(cd "$logdir/$name" && ls | sed 's/-.*//' | sort | uniq -c | tr '\n' ' ')"
    } >>"$summary"
done
