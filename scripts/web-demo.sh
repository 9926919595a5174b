#!/usr/bin/env bash
# The browser service over the embedded demo: builds into build/, then serves
# http://127.0.0.1:9020 (or --listen HOST:PORT) with the demo's SQLite database and an application
# server started for it, until Ctrl+C. The demo's files stay in build/web-demo (or
# $PLA90100_DEMO_DIR); its operators are added with
#   build/bin/pla90100-web --config build/web-demo/pla90100-demo.ini operator add CODE
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/bootstrap.sh"
"$here/scripts/build.sh" "$here/build"
export PLA90100_DEMO_DIR=${PLA90100_DEMO_DIR:-$here/build/web-demo}
mkdir -p "$PLA90100_DEMO_DIR"
exec "$here/build/bin/pla90100-web" --demo "$@"
