#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times the command-line batch (vellumdrop --shrink) with its default --jobs
# (one converter per processor) against --jobs 1, a shell loop that runs the
# converter once per file, ImageMagick's mogrify, and GNU parallel running
# ImageMagick's convert with as many jobs as processors, on 200 small and 20
# large JPEGs, each shrunk to 1/2. Prints hyperfine's tables and, per set,
# every command's time as a ratio to the default --jobs.
#
#   bash scripts/setup.sh --bench && bash scripts/build.sh && bash bench/batch.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/bin"
work="$(mktemp -d "${TMPDIR:-/tmp}/vellumdrop-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$work/small" "$work/large" "$work/out" "$XDG_CONFIG_HOME"
cores="$(nproc)"

echo "Making test images in $work ..."
convert -size 640x480 plasma:fractal -quality 90 "$work/small/seed.jpg"
for i in $(seq -w 1 200); do cp "$work/small/seed.jpg" "$work/small/photo$i.jpg"; done
rm "$work/small/seed.jpg"
convert -size 4000x3000 plasma:fractal -quality 90 "$work/large/seed.jpg"
for i in $(seq -w 1 20); do cp "$work/large/seed.jpg" "$work/large/big$i.jpg"; done
rm "$work/large/seed.jpg"

for set in small large; do
    echo
    echo "== $set JPEGs at 1/2, $cores processors =="
    hyperfine --warmup 1 --runs "${RUNS:-5}" --export-markdown "$work/$set.md" --export-json "$work/$set.json" \
        --prepare "rm -rf '$work/out' && mkdir '$work/out'" \
        -n "vellumdrop --shrink" "'$bin/vellumdrop' --shrink --to 1/2 --output '$work/out' '$work/$set'" \
        -n "vellumdrop --shrink --jobs 1" "'$bin/vellumdrop' --shrink --jobs 1 --to 1/2 --output '$work/out' '$work/$set'" \
        -n "converter loop" "for f in '$work/$set'/*.jpg; do '$bin/vellumdrop-convert' -resize 50% 50% -o '$work/out/'\"\${f##*/}\" \"\$f\"; done" \
        -n "mogrify" "mogrify -path '$work/out' -resize 50% '$work/$set'/*.jpg" \
        -n "parallel convert" "parallel --will-cite -j $cores convert {} -resize 50% '$work/out/'{/} ::: '$work/$set'/*.jpg"
    cat "$work/$set.md"
    python3 - "$work/$set.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["mean"]
print("\n| command | mean (s) | time / default --jobs |")
print("|---|---|---|")
for r in results:
    print(f"| {r['command']} | {r['mean']:.3f} | {r['mean'] / base:.2f}x |")
PY
done
