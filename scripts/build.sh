#!/bin/sh
# Configures and builds Lumivane.
#   scripts/build.sh            normal build in build/
#   scripts/build.sh tsan       ThreadSanitizer build of the threaded tests in build-tsan/
#   scripts/build.sh asan       AddressSanitizer + UndefinedBehaviorSanitizer build of everything in build-asan/
# Builds are serialised through a lock file, so two builds never fight for the cores.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
lock="${TMPDIR:-/tmp}/lumivane-build.lock"
if [ "${1:-}" = "tsan" ]; then
    exec flock "$lock" sh -c "
        cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVANE_TSAN=ON -DLUMIVANE_BUILD_BENCH=OFF >/dev/null &&
        cmake --build build-tsan --target lumivane_tsan_tests lumivane -j $jobs"
fi
if [ "${1:-}" = "asan" ]; then
    exec flock "$lock" sh -c "
        cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVANE_ASAN=ON -DLUMIVANE_BUILD_BENCH=OFF >/dev/null &&
        cmake --build build-asan -j $jobs"
fi
exec flock "$lock" sh -c "
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build build -j $jobs"
