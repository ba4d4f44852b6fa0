#!/bin/sh
# Builds the libFuzzer harnesses in build-fuzz/ (clang, LUMIVANE_FUZZ=ON) and runs
# each one on a scratch copy of its seed corpus in fuzz/corpus/<harness>/.
#   scripts/fuzz.sh [seconds per harness, default 60]
# Fails on the first crash, leak or sanitizer report; the input that caused it
# is left in build-fuzz/fuzz-findings/<harness>/.
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-60}"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2
lock="${TMPDIR:-/tmp}/lumivane-build.lock"
# Every fuzz/fuzz_<name>.cpp is a harness, with its seeds in fuzz/corpus/fuzz_<name>/.
harnesses=$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//' | tr '\n' ' ')
# shellcheck disable=SC2086
CC=clang CXX=clang++ flock "$lock" sh -c "
    cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVANE_FUZZ=ON -DLUMIVANE_BUILD_BENCH=OFF >/dev/null &&
    cmake --build build-fuzz -j $jobs --target $harnesses"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
for harness in $harnesses; do
    corpus="build-fuzz/fuzz-corpus/$harness"
    findings="build-fuzz/fuzz-findings/$harness"
    rm -rf "$corpus"
    mkdir -p "$corpus" "$findings"
    cp fuzz/corpus/"$harness"/* "$corpus"/
    echo "== $harness: $seconds s"
    if ! "build-fuzz/fuzz/$harness" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" >"build-fuzz/$harness.log" 2>&1; then
        tail -n 60 "build-fuzz/$harness.log"
        echo "FAILED: $harness (input in $findings/)"
        status=1
        continue
    fi
    grep -E '^(Done|stat::number_of_executed_units)|cov: .*DONE' "build-fuzz/$harness.log" | tail -n 2
done
exit $status
