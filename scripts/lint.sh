#!/usr/bin/env bash
# Checks the C++ sources against the repository's .clang-format and .clang-tidy.
# Usage: scripts/lint.sh [--changed] [BUILD_DIR]   (default build/, configured already: it needs
# compile_commands.json). clang-format checks every file; clang-tidy checks every translation
# unit, or with --changed only the units a change touched: those changed since the previous
# commit (HEAD~1, or PLA90100_LINT_BASE when set), uncommitted edits included, and every unit
# whose last build read a changed header. Without a previous commit in the clone (a shallow
# clone) or when .clang-tidy changed, --changed checks every unit as well.
# Exits non-zero when a file is not formatted or clang-tidy reports anything. CLANG_FORMAT,
# RUN_CLANG_TIDY and CLANG_TIDY pick other tool binaries.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
changed_only=
if [ "${1:-}" = --changed ]; then
    changed_only=1
    shift
fi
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

# Translation units under src/, server/, hostapp/, web/, tests/ and bench/ (generated moc files
# live in the build tree).
units=()
while IFS= read -r f; do
    rel=${f#"$here"/}
    # The layer probes that include against the arrows are expected not to compile (A_includes_B
    # with B other than A); the one of each library that includes its own room is checked.
    if [[ $rel =~ ^tests/layers/([a-z]+)_includes_([a-z]+)\.cpp$ ]] &&
        [ "${BASH_REMATCH[1]}" != "${BASH_REMATCH[2]}" ]; then
        continue
    fi
    case $rel in
    src/* | server/* | hostapp/* | web/* | tests/* | bench/*) units+=("$f") ;;
    esac
done < <(python3 -c 'import json, sys
for entry in json.load(open(sys.argv[1])):
    print(entry["file"])' "$db/compile_commands.json" | sort -u)

if [ -n "$changed_only" ]; then
    base=${PLA90100_LINT_BASE:-HEAD~1}
    if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
        echo "clang-tidy: no commit $base in this clone: every unit is checked"
    else
        changed=$(
            git diff --name-only "$base" --
            git ls-files --others --exclude-standard
        )
        if printf '%s\n' "$changed" | grep -qx '.clang-tidy'; then
            echo "clang-tidy: .clang-tidy changed since $base: every unit is checked"
        else
            # A unit is checked when it changed or when its build's dependency file (the
            # compiler's .o.d beside the object) names a changed file; a unit not built yet is
            # checked too.
            selected=()
            while IFS= read -r f; do
                selected+=("$f")
            done < <(printf '%s\n' "$changed" | python3 -c '
import json, os, shlex, sys
root, commands = sys.argv[1], sys.argv[2]
changed = {os.path.realpath(os.path.join(root, line.strip())) for line in sys.stdin if line.strip()}
units = set(sys.argv[3:])
for entry in json.load(open(commands)):
    unit = entry["file"]
    if unit not in units:
        continue
    if os.path.realpath(unit) in changed:
        print(unit)
        continue
    args = shlex.split(entry["command"])
    if "-o" not in args:
        print(unit)
        continue
    depfile = os.path.join(entry["directory"], args[args.index("-o") + 1] + ".d")
    try:
        text = open(depfile).read()
    except OSError:
        print(unit)
        continue
    deps = text.replace("\\\n", " ").split(":", 1)[-1].split()
    if any(os.path.realpath(d) in changed for d in deps):
        print(unit)
' "$here" "$db/compile_commands.json" "${units[@]}" | sort -u)
            echo "clang-tidy: ${#selected[@]} unit(s) changed since $(git rev-parse --short "$base") or read a changed file"
            units=("${selected[@]}")
        fi
    fi
fi
if [ ${#units[@]} -eq 0 ]; then
    [ "$status" -eq 0 ] && echo "lint: clean"
    exit "$status"
fi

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
