#!/bin/sh
# Installs the packages, builds and starts the viewer. The virtual grabber is
# always on: it carries the lowest of the grabber names, so a real grabber that
# is attached wins over it.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/client/lumivane --virtual-grabber "$@"
