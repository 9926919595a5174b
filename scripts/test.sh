#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, runs every test with throwaway database
# servers, builds and runs the suite again under AddressSanitizer (with LeakSanitizer) and
# UndefinedBehaviorSanitizer, then checks the format of every source and runs clang-tidy over the
# translation units this change touched (scripts/lint.sh runs clang-tidy over all of them).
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

echo "== lint"
"$here/scripts/lint.sh" --changed "$here/build"
