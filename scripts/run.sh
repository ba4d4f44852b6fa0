#!/bin/sh
# Installs the packages, builds and starts the viewer. With no grabber attached,
# the viewer shows the virtual grabber's picture.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if ls /dev/video* >/dev/null 2>&1; then
    exec build/client/lumivane "$@"
fi
exec build/client/lumivane --virtual-grabber "$@"
