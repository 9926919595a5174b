#!/usr/bin/env bash
# A throwaway Firebird 3 server on loopback, in a folder of its own:
#   firebird-server.sh start DIR   sets DIR up the first time (DIR/port and DIR/password tell how
#                                  to reach it; DIR/data takes databases), then starts the server
#                                  and waits until it accepts connections
#   firebird-server.sh stop DIR    stops it; `start` again brings the same server back
# Exits 3 when Firebird is not installed.
set -euo pipefail
action=$1
fb=$(cd "$2" && pwd)
fblib=/usr/lib/x86_64-linux-gnu/firebird/3.0
[ -x /usr/sbin/fbguard ] && command -v isql-fb >/dev/null && [ -d "$fblib" ] || exit 3

runas=()
if [ "$(id -u)" -eq 0 ] && id firebird >/dev/null 2>&1; then
    runas=(setpriv --reuid=firebird --regid=firebird --init-groups)
fi

setup() {
    local port password attempt
    install -d -m 755 "$fb/root" "$fb/root/intl"
    install -d -m 777 "$fb/lock" "$fb/data"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
    password=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' | head -c 24)
    cat > "$fb/root/firebird.conf" <<CONF
RemoteBindAddress = 127.0.0.1
RemoteServicePort = $port
ServerMode = Super
SecurityDatabase = $fb/root/security3.fdb
CONF
    echo "security.db = $fb/root/security3.fdb" > "$fb/root/databases.conf"
    cp /etc/firebird/3.0/plugins.conf "$fb/root/plugins.conf"
    ln -sf "$fblib/firebird.msg" "$fb/root/firebird.msg"
    # Copies, not links: with links the character sets stay "not installed".
    cp "$fblib/intl/libfbintl.so" "$fb/root/intl/"
    cp /etc/firebird/3.0/fbintl.conf "$fb/root/intl/fbintl.conf"
    # The security database, made in embedded mode before the server starts. SecurityDatabase
    # names it, so that neither this step nor the server opens the system's security database,
    # which a Firebird server elsewhere on the machine may hold; a few tries all the same.
    for attempt in 1 2 3 4 5; do
        rm -f "$fb/root/security3.fdb"
        printf "create database '%s' user 'SYSDBA';\ninput /usr/share/firebird/3.0/security.sql;\n\
create or alter user SYSDBA password '%s';\ncommit;\n" "$fb/root/security3.fdb" "$password" \
            | FIREBIRD="$fb/root" FIREBIRD_LOCK="$fb/lock" isql-fb -q >"$fb/setup.log" 2>&1 &&
            [ -s "$fb/root/security3.fdb" ] && ! grep -qiE "error|failed|unsuccessful" "$fb/setup.log" &&
            break
        [ "$attempt" -eq 5 ] && { echo "Firebird security database failed:"; cat "$fb/setup.log"; exit 1; }
        sleep 1
    done
    [ ${#runas[@]} -gt 0 ] && chown -R firebird:firebird "$fb"
    echo "$port" > "$fb/port"
    echo "$password" > "$fb/password"
}

accepts() {
    (exec 3<>"/dev/tcp/127.0.0.1/$(cat "$fb/port")") 2>/dev/null
}

# Waits until each process named by its pid has ended (a pidfd turns readable then), at most
# 60 s each; false when one is still running.
ended() {
    python3 - "$@" <<'PY'
import os, select, sys
for pid in sys.argv[1:]:
    try:
        fd = os.pidfd_open(int(pid))
    except (ProcessLookupError, ValueError):
        continue
    if not select.select([fd], [], [], 60)[0]:
        sys.exit(1)
PY
}

case $action in
start)
    [ -f "$fb/password" ] || setup
    rm -f "$fb/fbguard.pid"
    # Detached from this script's output, which its caller may be waiting on.
    "${runas[@]}" env FIREBIRD="$fb/root" FIREBIRD_LOCK="$fb/lock" \
        /usr/sbin/fbguard -onetime -pidfile "$fb/fbguard.pid" >>"$fb/log" 2>&1 </dev/null &
    guard=$!
    echo "$guard" > "$fb/guard"
    # Firebird tells nobody when it listens (no readiness notice, nothing in its log): its port
    # is tried until it answers, while the guard runs, for at most 30 s.
    for _ in $(seq 300); do
        accepts && exit 0
        kill -0 "$guard" 2>/dev/null || break
        sleep 0.1
    done
    echo "Firebird did not start:"; cat "$fb/log"; exit 1
    ;;
stop)
    [ -f "$fb/guard" ] || exit 0
    guard=$(cat "$fb/guard")
    server=$(cat "$fb/fbguard.pid" 2>/dev/null || true)
    # The guard ends its server, waits for it, then ends itself.
    kill -TERM "$guard" 2>/dev/null || true
    ended "$guard" $server || { echo "Firebird did not stop"; exit 1; }
    rm -f "$fb/guard"
    accepts && { echo "Firebird still accepts on its port"; exit 1; }
    exit 0
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2; exit 2
    ;;
esac
