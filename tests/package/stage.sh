#!/bin/sh
# stage.sh BUILD_DIR STAGE_DIR: installs the build below /usr into STAGE_DIR,
# as a package build does.
set -eu
rm -rf "$2"
DESTDIR="$2" cmake --install "$1" --prefix /usr >/dev/null
echo "staged into $2"
