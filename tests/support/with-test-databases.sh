#!/usr/bin/env bash
# Runs a command with throwaway database servers on loopback, and stops them afterwards:
#   PostgreSQL: PLA90100_TEST_PG_HOST, PLA90100_TEST_PG_PORT, PLA90100_TEST_PG_USER (trust login)
#   Firebird 3: PLA90100_TEST_FB_HOST, PLA90100_TEST_FB_PORT, PLA90100_TEST_FB_USER,
#               PLA90100_TEST_FB_PASSWORD (made up for this run), PLA90100_TEST_FB_DIR (a folder
#               the server can create databases in)
# Tests that need a server read these variables; they skip without them unless
# PLA90100_REQUIRE_DATABASES=1, when they fail instead.
set -euo pipefail

work=$(mktemp -d /tmp/pla90100-db.XXXXXX)
chmod 755 "$work"
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)

as_postgres() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

cleanup() {
    if [ -n "${fb_started:-}" ]; then
        "$here/firebird-server.sh" stop "$work/fb" >/dev/null 2>&1 || true
    fi
    if [ -n "${pg_started:-}" ]; then
        as_postgres "$pgbin/pg_ctl" -D "$work/pg/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

if [ -n "$pgbin" ]; then
    install -d "$work/pg"
    [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$work/pg"
    port=$(free_port)
    as_postgres "$pgbin/initdb" -D "$work/pg/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 -N >/dev/null
    as_postgres "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/log" -w \
        -o "-c listen_addresses=127.0.0.1 -p $port -k $work/pg -c fsync=off -c max_connections=200" start >/dev/null
    pg_started=1
    export PLA90100_TEST_PG_HOST=127.0.0.1 PLA90100_TEST_PG_PORT=$port PLA90100_TEST_PG_USER=postgres
    echo "PostgreSQL for the tests on 127.0.0.1:$port"
fi

# Firebird: a server of its own, configured in $work/fb/root, run as the firebird user.
here=$(cd "$(dirname "$0")" && pwd)
start_firebird() {
    local fb="$work/fb" status=0
    install -d -m 755 "$fb"
    "$here/firebird-server.sh" start "$fb" || status=$?
    [ "$status" -eq 3 ] && return 0  # not installed
    [ "$status" -eq 0 ] || return 1
    fb_started=1
    export FIREBIRD="$fb/root" FIREBIRD_LOCK="$fb/lock"
    export PLA90100_TEST_FB_HOST=127.0.0.1 PLA90100_TEST_FB_PORT=$(cat "$fb/port") \
        PLA90100_TEST_FB_USER=SYSDBA PLA90100_TEST_FB_PASSWORD=$(cat "$fb/password") \
        PLA90100_TEST_FB_DIR="$fb/data"
    echo "Firebird for the tests on 127.0.0.1:$PLA90100_TEST_FB_PORT"
}
# Without a Firebird server its tests skip (or fail under PLA90100_REQUIRE_DATABASES=1).
if ! start_firebird; then
    echo "Firebird not started; its tests will not find a server"
    unset FIREBIRD FIREBIRD_LOCK
fi

"$@"
