#!/bin/sh
# Builds the libFuzzer harnesses in build-fuzz/ (clang, LUMIVANE_FUZZ=ON) and runs
# each one on a scratch copy of its seed corpus in fuzz/corpus/<harness>/, as
# many at a time as there are cores (at most two).
#   scripts/fuzz.sh [seconds per harness, default 60]
#   scripts/fuzz.sh --build      only build them
# Fails on any crash, leak or sanitizer report; the input that caused it is left
# in build-fuzz/fuzz-findings/<harness>/.
set -eu
cd "$(dirname "$0")/.."

# One harness: scripts/fuzz.sh --run <harness> <seconds> (the build must exist).
if [ "${1:-}" = "--run" ]; then
    harness="$2"
    corpus="build-fuzz/fuzz-corpus/$harness"
    findings="build-fuzz/fuzz-findings/$harness"
    log="build-fuzz/$harness.log"
    rm -rf "$corpus"
    mkdir -p "$corpus" "$findings"
    cp fuzz/corpus/"$harness"/* "$corpus"/
    if ! "build-fuzz/fuzz/$harness" -max_total_time="$3" -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "FAILED: $harness (input in $findings/)"
        exit 1
    fi
    echo "$harness: $(grep -E '^stat::number_of_executed_units' "$log") in $3 s," \
        "$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)"
    exit 0
fi

build_only=false
[ "${1:-}" = "--build" ] && build_only=true
seconds="${1:-60}"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2
lock="${LUMIVANE_BUILD_LOCK:-${TMPDIR:-/tmp}/lumivane-build.lock}"
. scripts/compiler-cache.sh
# Every fuzz/fuzz_<name>.cpp is a harness, with its seeds in fuzz/corpus/fuzz_<name>/.
harnesses=$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//' | tr '\n' ' ')
# shellcheck disable=SC2086
CC=clang CXX=clang++ flock "$lock" sh -c "
    cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVANE_FUZZ=ON -DLUMIVANE_BUILD_BENCH=OFF >/dev/null &&
    cmake --build build-fuzz -j $jobs --target $harnesses"
"$build_only" && exit 0

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
echo "== $seconds s per harness, $jobs at a time"
# shellcheck disable=SC2086
printf '%s\n' $harnesses | xargs -P "$jobs" -I "{}" scripts/fuzz.sh --run '{}' "$seconds"
