# Sourced by the build scripts: compile through ccache when it is installed.
# Paths under the source tree are hashed relative to it, so every clone and
# worktree of the project (a CI checkout too) shares the cached objects.
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null 2>&1; then
    export CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
    export CCACHE_NOHASHDIR=true
fi
