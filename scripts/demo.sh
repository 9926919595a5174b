#!/usr/bin/env bash
# The main job on the embedded default: installs what is missing, builds, and opens the
# "Relatório de Pratos Equivalentes" in the demo host application (SQLite demo database, with the
# application server started for it). Without a display it runs on a virtual one (Xvfb).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/bootstrap.sh"
"$here/scripts/build.sh" "$here/build"
host=("$here/build/bin/pla90100-host" --demo --open PLA90100 "$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running on a virtual X display (Xvfb). Stop it with Ctrl+C." >&2
    exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "${host[@]}"
fi
exec "${host[@]}"
