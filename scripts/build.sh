#!/usr/bin/env bash
# Configures and builds into DIR (default build/), passing any further CMake options.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$here/build}
shift || true
cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLA90100_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
