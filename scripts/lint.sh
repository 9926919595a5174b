#!/usr/bin/env bash
# Checks the C++ sources against the repository's .clang-format and .clang-tidy.
# Usage: scripts/lint.sh [BUILD_DIR]   (default build/, configured already: it needs
# compile_commands.json). Exits non-zero when a file is not formatted or clang-tidy reports
# anything. CLANG_FORMAT, RUN_CLANG_TIDY and CLANG_TIDY pick other tool binaries.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
clang_format=${CLANG_FORMAT:-clang-format}
run_clang_tidy=${RUN_CLANG_TIDY:-run-clang-tidy-14}
clang_tidy=${CLANG_TIDY:-clang-tidy-14}

for tool in "$clang_format" "$run_clang_tidy" "$clang_tidy"; do
    command -v "$tool" >/dev/null || {
        echo "$tool not found" >&2
        exit 2
    }
done

cd "$here"
status=0

echo "== clang-format"
files=()
while IFS= read -r f; do
    files+=("$f")
done < <(git ls-files -- '*.cpp' '*.h')
if ! "$clang_format" --dry-run -Werror "${files[@]}"; then
    echo "clang-format: files above need 'clang-format -i'" >&2
    status=1
fi

echo "== clang-tidy"
[ -f "$build/compile_commands.json" ] || {
    echo "no $build/compile_commands.json: configure the build first" >&2
    exit 2
}
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
# GCC-only flag that clang rejects.
sed -e 's/ -fno-gnu-unique//g' "$build/compile_commands.json" >"$db/compile_commands.json"

# Translation units under src/, server/, hostapp/, tests/ and bench/ (generated moc files live in the build tree).
units=()
while IFS= read -r f; do
    rel=${f#"$here"/}
    case $rel in
    # Expected not to compile: it proves the host cannot reach the screen's headers.
    tests/layers/host_includes_screen.cpp) ;;
    src/* | server/* | hostapp/* | tests/* | bench/*) units+=("$f") ;;
    esac
done < <(python3 -c 'import json, sys
for entry in json.load(open(sys.argv[1])):
    print(entry["file"])' "$db/compile_commands.json" | sort -u)

# run-clang-tidy treats its arguments as regular expressions.
regexes=()
for f in "${units[@]}"; do
    regexes+=("^$(printf '%s' "$f" | sed -e 's/[][\.*^$+?(){}|]/\\&/g')\$")
done

log="$db/clang-tidy.log"
tidy_status=0
"$run_clang_tidy" -quiet -p "$db" -clang-tidy-binary "$(command -v "$clang_tidy")" \
    -j"$(nproc)" "${regexes[@]}" >"$log.raw" 2>&1 || tidy_status=$?
# run-clang-tidy asks for colours; drop them so the findings can be matched.
sed -e 's/\x1b\[[0-9;]*m//g' "$log.raw" >"$log"
# Findings are warnings to clang-tidy (exit 0); any of them in this tree fails the check here.
# A path the analyzer follows into a system header ends there (Qt's QTimer::singleShot and
# QMetaObject::invokeMethod own what they allocate): such findings are not ours and are left out.
findings=$(grep -E "^$here/[^ ]*: (warning|error): " "$log" | sort -u || true)
if [ -n "$findings" ]; then
    grep -vE '^[0-9]+ warnings? generated\.$|^Suppressed [0-9]+ warnings|^[^ ]*clang-tidy[^ ]* ' \
        "$log" >&2 || true
    echo "clang-tidy: $(printf '%s\n' "$findings" | wc -l) finding(s)" >&2
    status=1
elif [ "$tidy_status" -ne 0 ]; then
    cat "$log" >&2
    echo "clang-tidy failed (exit $tidy_status)" >&2
    status=1
fi

[ "$status" -eq 0 ] && echo "lint: clean"
exit "$status"
