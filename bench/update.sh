#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times `vellumdrop --shrink --update` on a tree whose copies are all up to
# date against the first run that made them: 20,000 small JPEGs in 2,000
# camera folders (IMG_0001.JPG to IMG_0010.JPG in each), mirrored at 1/2. A
# re-run only reads the file system, so it should take a tenth of the first
# run at most. Prints both times, their ratio and, where GNU time is
# installed, each run's peak memory (the list of paths, not the pictures).
#
#   bash scripts/build.sh && bash bench/update.sh        (FILES=2000 for a quick look)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/bin"
files="${FILES:-20000}"
work="$(mktemp -d "${TMPDIR:-/tmp}/vellumdrop-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$work/DCIM" "$work/small" "$XDG_CONFIG_HOME"

echo "Making $files JPEGs in $((files / 10)) folders in $work ..."
"$bin/vellumdrop-convert" -fit 320 240 -o "$work/seed.jpg" "$bin/Samples/lighthouse.jpg"
for ((folder = 0; folder < files / 10; folder++)); do
    dir="$work/DCIM/$((2000 + folder / 100))/$((100 + folder % 100))APPLE"
    mkdir -p "$dir"
    for n in 01 02 03 04 05 06 07 08 09 10; do
        cp "$work/seed.jpg" "$dir/IMG_00$n.JPG"
    done
done

gnutime=()
if [[ -x /usr/bin/time ]]; then
    gnutime=(/usr/bin/time -f '%M' -o "$work/rss")
fi
# Runs one shrink; prints its seconds (and peak memory in KiB on stderr's log).
run() {
    local started ended
    started=$(date +%s.%N)
    "${gnutime[@]}" "$bin/vellumdrop" --shrink --quiet --to 1/2 "$@" --output "$work/small" "$work/DCIM" >"$work/log"
    ended=$(date +%s.%N)
    tail -n 1 "$work/log" >&2
    awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.3f", b - a }'
}
memory() { [[ -f "$work/rss" ]] && echo "$(($(cat "$work/rss") / 1024)) MiB" || echo "not measured"; }

echo "First run ($(nproc) processors) ..."
first=$(run)
first_memory=$(memory)
echo "--update on the up-to-date tree ..."
update=$(run --update)
update_memory=$(memory)
copies=$(find "$work/small" -type f | wc -l)

echo
echo "| run | time (s) | peak memory | time / first run |"
echo "|---|---|---|---|"
echo "| first run, $files files | $first | $first_memory | 1.000 |"
awk -v f="$first" -v u="$update" -v m="$update_memory" -v n="$files" \
    'BEGIN { printf "| --update, %d up to date | %s | %s | %.3f |\n", n, u, m, u / f }'
echo "($copies copies written)"
