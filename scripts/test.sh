#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, runs every test with throwaway database
# servers, builds and runs the suite again under AddressSanitizer (with LeakSanitizer) and
# UndefinedBehaviorSanitizer, builds the tests of the threaded parts under ThreadSanitizer and
# runs them, then checks the format of every source and runs clang-tidy over the translation
# units this change touched (scripts/lint.sh runs clang-tidy over all of them).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/bootstrap.sh"

export PLA90100_REQUIRE_DATABASES=1
jobs=$(nproc)

echo "== build"
"$here/scripts/build.sh" "$here/build"
echo "== tests"
"$here/tests/support/with-test-databases.sh" ctest --test-dir "$here/build" --output-on-failure -j"$jobs"

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer"
"$here/scripts/build.sh" "$here/build-sanitize" -DPLA90100_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug
echo "== tests with AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions="$here/tests/support/lsan.supp" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$here/tests/support/with-test-databases.sh" ctest --test-dir "$here/build-sanitize" --output-on-failure -j"$jobs"

echo "== build the threaded parts' tests with ThreadSanitizer"
cmake -S "$here" -B "$here/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DPLA90100_WERROR=ON \
    -DPLA90100_SANITIZE=thread >/dev/null
cmake --build "$here/build-tsan" -j"$jobs" --target pla90100_threaded_tests
echo "== tests of the threaded parts with ThreadSanitizer"
# Every report is written to a file, the server processes the tests start included, so one a
# test does not look at still fails the run.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
tsan_status=0
TSAN_OPTIONS="log_path=$reports/tsan:suppressions=$here/tests/support/tsan.supp:second_deadlock_stack=1" \
    "$here/tests/support/with-test-databases.sh" ctest --test-dir "$here/build-tsan" -L '^threads$' \
    --output-on-failure -j"$jobs" || tsan_status=$?
if compgen -G "$reports/tsan.*" >/dev/null; then
    cat "$reports"/tsan.* >&2
    echo "ThreadSanitizer: $(cat "$reports"/tsan.* | grep -c '^WARNING: ThreadSanitizer') report(s)" >&2
    exit 1
fi
[ "$tsan_status" -eq 0 ] || exit "$tsan_status"

echo "== lint"
"$here/scripts/lint.sh" --changed "$here/build"
