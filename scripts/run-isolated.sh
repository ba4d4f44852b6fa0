#!/bin/sh
# Runs a test command with private home, data, runtime and temporary folders,
# removed afterwards, so a test never sees the user's settings, a running viewer
# or the machine's cameras.
set -u
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/lumivane-test.XXXXXX") || exit 1
trap 'rm -rf "$sandbox"' EXIT INT TERM
mkdir -p "$sandbox/home" "$sandbox/data" "$sandbox/runtime" "$sandbox/tmp" "$sandbox/dev"
chmod 700 "$sandbox/runtime"
# The machine's own video nodes and udev plug events stay out, unless the caller
# asks for them (LUMIVANE_DEV_DIR=/dev, LUMIVANE_UDEV=1).
LUMIVANE_DEV_DIR="${LUMIVANE_DEV_DIR:-$sandbox/dev}"
LUMIVANE_UDEV="${LUMIVANE_UDEV:-0}"
export LUMIVANE_DEV_DIR LUMIVANE_UDEV
HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/data" XDG_RUNTIME_DIR="$sandbox/runtime" \
TMPDIR="$sandbox/tmp" "$@"
