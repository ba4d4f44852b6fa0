#!/bin/sh
# Runs a test command with private home, data, runtime and temporary folders,
# removed afterwards, so a test never sees the user's settings or a running viewer.
set -u
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/lumivane-test.XXXXXX") || exit 1
trap 'rm -rf "$sandbox"' EXIT INT TERM
mkdir -p "$sandbox/home" "$sandbox/data" "$sandbox/runtime" "$sandbox/tmp"
chmod 700 "$sandbox/runtime"
HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/data" XDG_RUNTIME_DIR="$sandbox/runtime" \
TMPDIR="$sandbox/tmp" "$@"
