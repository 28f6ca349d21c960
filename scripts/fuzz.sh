#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes one of the converter's readers, or the whole shrink path, with
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   scripts/fuzz.sh FORMAT SECONDS [libFuzzer options...]
#   scripts/fuzz.sh all SECONDS      (every harness in turn, SECONDS each)
#   scripts/fuzz.sh list
#
# FORMAT is a harness name (gif, bmp, webp, png, jpeg, shrink, and any added
# in fuzz/CMakeLists.txt). Before fuzzing, the inputs in fuzz/regressions/
# are run once; any that fails ends the run. The corpus grows in
# build-fuzz/corpus/FORMAT; findings land in build-fuzz/findings/FORMAT.
# Exits non-zero when a harness finds a crash, a sanitizer report, a leak or
# a broken promise of the converter (see fuzz/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${VELLUMDROP_FUZZ_BUILD:-$root/build-fuzz}

if [[ $# -lt 1 ]]; then
    sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
format=$1
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))

bash scripts/setup.sh --fuzz >&2
if [[ ! -f $build/CMakeCache.txt ]]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMDROP_FUZZ=ON \
        -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target vellumdrop_fuzzers vellumdrop-fuzz-seeds -j"$(nproc)" >/dev/null

harnesses=()
for f in "$build"/fuzz/fuzz_*; do
    harnesses+=("${f##*/fuzz_}")
done
if [[ $format == list ]]; then
    printf '%s\n' "${harnesses[@]}"
    exit 0
fi
if [[ $format == all ]]; then
    for h in "${harnesses[@]}"; do
        "$0" "$h" "$seconds" "$@"
    done
    exit 0
fi
harness=$build/fuzz/fuzz_$format
if [[ ! -x $harness ]]; then
    echo "fuzz.sh: no harness \"$format\" (have: ${harnesses[*]})" >&2
    exit 2
fi

# Seeds: generated ones, checked-in ones (for formats the generator cannot
# write), and every regression. The whole shrink path takes all formats.
seeds=$build/seeds
if [[ ! -d $seeds || $build/fuzz/vellumdrop-fuzz-seeds -nt $seeds ]]; then
    rm -rf "$seeds"
    "$build/fuzz/vellumdrop-fuzz-seeds" "$seeds"
    touch "$seeds"
fi
inputs=()
regressions=()
for kind in $([[ $format == shrink ]] && printf '%s\n' "${harnesses[@]}" || echo "$format"); do
    for dir in "$seeds/$kind" "fuzz/seeds/$kind"; do
        [[ -d $dir ]] && inputs+=("$dir")
    done
    if [[ -d fuzz/regressions/$kind ]]; then
        inputs+=("fuzz/regressions/$kind")
        regressions+=(fuzz/regressions/"$kind"/*)
    fi
done

# ASan's defaults plus leak checking (its quarantine of freed blocks stated, as the memory limit
# below counts it); UBSan stops at the first report.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:handle_abort=1:quarantine_size_mb=256}
# Leaks inside the codec libraries themselves are listed, and skipped, in fuzz/lsan.supp.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/fuzz/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The converter's promise: any input within 5 s and 1.2 GB (1229 MB). Only the sanitizers'
# overhead, as measured (fuzz/README.md), is added:
# - time: 4 times the release build's (processor time: 2.5 times where the codec libraries,
#   which are not instrumented, do the work; up to 6.6 times where the converter's own
#   resampler does), so 20 s;
# - memory: ASan's shadow (an eighth of what is allocated), its quarantine of freed blocks
#   (256 MB) and the harness with libFuzzer (about 50 MB, against 5 for the converter):
#   1229 x 9/8 + 256 + 64 = 1700 MB;
# - one allocation: the whole promise, 1229 MB.
limits=(-timeout=20 -rss_limit_mb=1700 -malloc_limit_mb=1229 -max_len=65536)

if ((${#regressions[@]} > 0)); then
    echo "fuzz.sh: $format: ${#regressions[@]} regression inputs" >&2
    "$harness" "${limits[@]}" "${regressions[@]}" 2>"$build/regressions-$format.log" || {
        cat "$build/regressions-$format.log" >&2
        echo "fuzz.sh: $format: a regression input fails again" >&2
        exit 1
    }
fi

corpus=$build/corpus/$format
findings=$build/findings/$format
mkdir -p "$corpus" "$findings"
echo "fuzz.sh: $format for ${seconds}s (corpus $corpus)" >&2
# A private TMPDIR: anything the converter leaves behind is found and removed.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
TMPDIR=$work "$harness" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$@" "$corpus" "${inputs[@]}"
