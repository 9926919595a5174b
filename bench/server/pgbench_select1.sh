#!/bin/sh
# PostgreSQL's own `SELECT 1` with 64 clients, the figure the server's calls per second are read
# against: pgbench on the throwaway PostgreSQL of tests/support/with-test-databases.sh, simple and
# prepared protocol. Run: tests/support/with-test-databases.sh bench/server/pgbench_select1.sh [seconds]
set -eu
: "${PLA90100_TEST_PG_HOST:?run through tests/support/with-test-databases.sh}"
command -v pgbench >/dev/null || { echo "pgbench missing (Debian: apt-get install postgresql-client)"; exit 2; }
seconds=${1:-10}
script=$(mktemp)
trap 'rm -f "$script"' EXIT
echo 'SELECT 1;' >"$script"
for mode in simple prepared; do
    printf 'SELECT 1, 64 clients, %s protocol: ' "$mode"
    pgbench -n -h "$PLA90100_TEST_PG_HOST" -p "$PLA90100_TEST_PG_PORT" -U "$PLA90100_TEST_PG_USER" \
        -c 64 -j 4 -T "$seconds" -M "$mode" -f "$script" postgres 2>&1 |
        sed -n 's/^tps = \([0-9.]*\).*/\1 transactions\/s/p'
done
