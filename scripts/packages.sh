#!/usr/bin/env bash
# Builds the Debian packages: installs what is missing, builds into build/ and makes
# pla90100-server, pla90100-client, pla90100-common and pla90100-web (.deb) in build/packages/,
# then checks them with lintian. Install them with: apt-get install ./build/packages/pla90100-*.deb
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/bootstrap.sh"
"$here/scripts/build.sh" "$here/build"
rm -f "$here"/build/packages/pla90100-*.deb
cpack -G DEB --config "$here/build/CPackConfig.cmake" -B "$here/build/packages" >/dev/null
lintian --fail-on error "$here"/build/packages/pla90100-*.deb
ls -1 "$here"/build/packages/pla90100-*.deb
