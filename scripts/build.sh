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
. scripts/compiler-cache.sh
# The sanitizer builds are for finding faults, not for speed: light optimisation
# and line tables only, which compile much faster and still give exact stacks.
sanitizer_flags="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO='-O1 -g1 -DNDEBUG' -DLUMIVANE_BUILD_BENCH=OFF"
if [ "${1:-}" = "tsan" ]; then
    exec flock "$lock" sh -c "
        cmake -S . -B build-tsan $sanitizer_flags -DLUMIVANE_TSAN=ON >/dev/null &&
        cmake --build build-tsan --target lumivane_tsan_tests lumivane -j $jobs"
fi
if [ "${1:-}" = "asan" ]; then
    exec flock "$lock" sh -c "
        cmake -S . -B build-asan $sanitizer_flags -DLUMIVANE_ASAN=ON >/dev/null &&
        cmake --build build-asan -j $jobs"
fi
exec flock "$lock" sh -c "
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build build -j $jobs"
