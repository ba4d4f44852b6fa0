# Sourced by the build scripts: compile through ccache when it is installed, so
# rebuilds of unchanged sources (the sanitizer builds after a small change, for
# instance) come from the cache.
#
# No CCACHE_BASEDIR: it would hand the compiler relative source paths, and the
# assertion messages would name "../../client/src/…" instead of "client/src/…".
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null 2>&1; then
    export CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
