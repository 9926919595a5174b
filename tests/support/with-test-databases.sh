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
    if [ -n "${fb_pid:-}" ]; then
        kill -TERM "$fb_pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$fb_pid" 2>/dev/null || break; sleep 0.1; done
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
fblib=/usr/lib/x86_64-linux-gnu/firebird/3.0
start_firebird() {
    local fb="$work/fb" port password runas=()
    [ -x /usr/sbin/fbguard ] && command -v isql-fb >/dev/null && [ -d "$fblib" ] || return 0
    install -d -m 755 "$fb" "$fb/root" "$fb/root/intl"
    install -d -m 777 "$fb/lock" "$fb/data"
    port=$(free_port)
    password=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' | head -c 24)
    cat > "$fb/root/firebird.conf" <<CONF
RemoteBindAddress = 127.0.0.1
RemoteServicePort = $port
ServerMode = Super
SecurityDatabase = $fb/root/security3.fdb
CONF
    echo "security.db = $fb/root/security3.fdb" > "$fb/root/databases.conf"
    cp /etc/firebird/3.0/plugins.conf "$fb/root/plugins.conf"
    ln -s "$fblib/firebird.msg" "$fb/root/firebird.msg"
    # Copies, not links: with links the character sets stay "not installed".
    cp "$fblib/intl/libfbintl.so" "$fb/root/intl/"
    cp /etc/firebird/3.0/fbintl.conf "$fb/root/intl/fbintl.conf"
    export FIREBIRD="$fb/root" FIREBIRD_LOCK="$fb/lock"
    # The security database, made in embedded mode before the server starts. SecurityDatabase
    # names it, so that neither this step nor the server opens the system's security database,
    # which a Firebird server elsewhere on the machine may hold; a few tries all the same.
    local attempt
    for attempt in 1 2 3 4 5; do
        rm -f "$fb/root/security3.fdb"
        printf "create database '%s' user 'SYSDBA';\ninput /usr/share/firebird/3.0/security.sql;\n\
create or alter user SYSDBA password '%s';\ncommit;\n" "$fb/root/security3.fdb" "$password" \
            | isql-fb -q >"$fb/setup.log" 2>&1 &&
            [ -s "$fb/root/security3.fdb" ] && ! grep -qiE "error|failed|unsuccessful" "$fb/setup.log" &&
            break
        [ "$attempt" -eq 5 ] && { echo "Firebird security database failed:"; cat "$fb/setup.log"; return 1; }
        sleep 1
    done
    if [ "$(id -u)" -eq 0 ] && id firebird >/dev/null 2>&1; then
        chown -R firebird:firebird "$fb"
        runas=(setpriv --reuid=firebird --regid=firebird --init-groups)
    fi
    "${runas[@]}" env FIREBIRD="$fb/root" FIREBIRD_LOCK="$fb/lock" \
        /usr/sbin/fbguard -onetime -pidfile "$fb/fbguard.pid" >"$fb/log" 2>&1 &
    fb_pid=$!
    for _ in $(seq 100); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
        sleep 0.1
    done
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "Firebird did not start:"; cat "$fb/log"; return 1
    fi
    export PLA90100_TEST_FB_HOST=127.0.0.1 PLA90100_TEST_FB_PORT=$port PLA90100_TEST_FB_USER=SYSDBA \
        PLA90100_TEST_FB_PASSWORD=$password PLA90100_TEST_FB_DIR="$fb/data"
    echo "Firebird for the tests on 127.0.0.1:$port"
}
# Without a Firebird server its tests skip (or fail under PLA90100_REQUIRE_DATABASES=1).
if ! start_firebird; then
    echo "Firebird not started; its tests will not find a server"
    unset FIREBIRD FIREBIRD_LOCK
fi

"$@"
