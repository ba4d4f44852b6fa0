#!/bin/sh
# Builds (when needed) and runs every test: the whole suite, then the threaded
# tests (label "tsan") again under ThreadSanitizer, then the whole suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer (leak checks on).
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh
(cd build && ctest --output-on-failure -j 2 "$@")
scripts/build.sh tsan
(cd build-tsan && ctest --output-on-failure -L tsan -j 2 "$@")
scripts/build.sh asan
(cd build-asan && ctest --output-on-failure -j 2 "$@")
