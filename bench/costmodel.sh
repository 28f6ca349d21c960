#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures the converter's cost model: processor time and peak memory on small files
# that declare expensive images (written by bench_makebombs), against the
# target that every input below the pixel limit finishes or is refused within
# 5 s and 1.2 GB. Build first with -DVELLUMDROP_BENCHMARKS=ON.
#
#   bench/costmodel.sh [BUILD_DIR] [FILTER]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
filter=${2:-}
converter=$build/bin/vellumdrop-convert
bombs=$build/bench/bombs
if [[ ! -d $bombs ]]; then
    mkdir -p "$bombs"
    "$build/bench/bench_makebombs" "$bombs"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run() { # file, then the two -resize values
    local file=$1 w=$2 h=$3 name
    name=$(basename "$file")
    [[ -n $filter && $name != *$filter* ]] && return 0
    local status wall user sys seconds kb verdict
    status=0
    /usr/bin/time -o "$out/time" -f '%e %U %S %M' timeout 120 "$converter" -resize "$w" "$h" -o "$out/out-$name" "$file" \
        2>"$out/err" || status=$?
    read -r wall user sys kb < <(tail -1 "$out/time")
    # Processor time, not wall time: it does not depend on what else the machine runs.
    seconds=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    verdict=ok
    if awk -v s="$seconds" -v k="$kb" 'BEGIN { exit !(s > 5 || k > 1.2 * 1024 * 1024) }'; then
        verdict=OVER
    fi
    printf '%-36s %-12s exit %-3s %6.2f s cpu %6.2f s wall %5d MB  %-4s  %s\n' "$name" "$w $h" "$status" "$seconds" \
        "$wall" $((kb / 1024)) \
        "$verdict" "$(cut -c1-90 "$out/err" | sed 's/^vellumdrop-convert: cannot shrink [^:]*: //')"
    rm -f "$out/out-$name"
}

for file in "$bombs"/*; do
    run "$file" 50% 50%
done
run "$bombs/png-rgb-16384.png" 100% 1
run "$bombs/png-rgb-16384.png" 1 100%
run "$bombs/png-rgb-16384.png" 100% 100%
run "$bombs/jpeg-16384.jpg" 100% 1
run "$bombs/webp-still-16383.webp" 100% 100%
