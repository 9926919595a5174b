#!/usr/bin/env python3
"""Runs the command blocks of docs/deployment.md on a throwaway PostgreSQL, as the guide gives them,
then a desk's report and the browser service (two processes, one killed) on what they set up.

Usage: guide_test.py SOURCE_DIR BUILD_DIR. Exits 77 (skipped) without root, PostgreSQL or
HAProxy, unless PLA90100_REQUIRE_DATABASES=1.

The guide's fenced blocks carry an info string this test understands:
  sh deploy            commands, run in order, each block in its own bash -euo pipefail
  sh system            the service manager and apt: only such commands may be in it; a
                       "systemctl restart postgresql" restarts the throwaway server
  LANG file=PATH       the file's whole content, written to PATH
  LANG append=PATH     lines added to PATH
  text figure          a drawing, not run
Any other block fails the test, so nothing in the guide escapes it.

The machine's places are the test's own: the paths, host names, addresses and the port below
are replaced in every block (and in the files' paths) before it runs, and the service user's
part (runuser -u pla90100, its ownership) is played by root. Nothing else is changed.
"""

import glob
import http.client
import json
import os
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile

SKIPPED = 77
SYSTEM_COMMANDS = re.compile(r"^\s*(apt-get install|systemctl|journalctl)\b")

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def blocks(text):
    """(info string, body, line number) of every fenced block."""
    found = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        opening = re.match(r"^```(.*)$", lines[i])
        if opening:
            start = i
            i += 1
            body = []
            while i < len(lines) and lines[i] != "```":
                body.append(lines[i])
                i += 1
            found.append((opening.group(1).strip(), "\n".join(body) + "\n", start + 1))
        i += 1
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def as_postgres(args, **kwargs):
    return subprocess.run(["runuser", "-u", "postgres", "--"] + args, timeout=120, **kwargs)


def desk_road(source, build, work, env, port, server_port):
    """A desk's report on what the guide set up: the server with the guide's settings (reached
    directly here, not through HAProxy) and the batch front end with the guide's host settings,
    over the hosts' role. The demo rows stand for a company's own."""
    etc = os.path.join(work, "etc")

    def secret(name):
        return open(os.path.join(etc, name)).read().strip()

    owner = dict(env, PGHOST="localhost", PGPORT=str(port), PGDATABASE="pla90100",
                 PGUSER="pla90100", PGSSLMODE="verify-full",
                 PGSSLROOTCERT=os.path.join(etc, "db-ca.pem"),
                 PGPASSWORD=secret("database-password"))
    for script in sorted(glob.glob(os.path.join(source, "db", "demo", "*.sql"))):
        loaded = subprocess.run(["psql", "-q", "-1", "-v", "ON_ERROR_STOP=1", "-f", script],
                                env=owner, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, timeout=300)
        if not check(loaded.returncode == 0, "demo rows loaded: " + os.path.basename(script)):
            print(loaded.stdout)
            return
    log_path = os.path.join(work, "server.log")
    with open(log_path, "wb") as log:
        server = subprocess.Popen(
            [os.path.join(build, "bin", "pla90100-server"), "--config",
             os.path.join(etc, "server.conf"), "--proxy-from="],
            env=env, stdout=subprocess.PIPE, stderr=log)
    try:
        ready, _, _ = select.select([server.stdout], [], [], 120)
        line = server.stdout.readline().decode() if ready else ""
        if not check(line.startswith("listening on 127.0.0.1:%d" % server_port),
                     "the server starts with the guide's settings: " + line.strip()):
            return
        output = os.path.join(work, "pratos.pdf")
        desk = dict(env, QT_QPA_PLATFORM="offscreen",
                    PLA90100_DB_PASSWORD=secret("hosts-password"),
                    PLA90100_SERVER_SECRET=secret("secret"))
        desk.pop("XDG_RUNTIME_DIR", None)
        saved = subprocess.run(
            [os.path.join(build, "bin", "pla90100-report"), "--config",
             os.path.join(etc, "host.ini"), "--group", "1", "--branches", "0001,0002",
             "--services", "all", "--from", "0101001", "--to", "0201001", "--origins", "PFS",
             "--output", output],
            env=desk, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
        check(saved.returncode == 0 and open(output, "rb").read(5) == b"%PDF-",
              "a desk saves the report over TLS and the hosts' role: " + saved.stdout.strip())
        browser_road(build, work, env)
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            status = server.wait(60)
        except subprocess.TimeoutExpired:
            server.kill()
            status = server.wait()
        check(status == 0, "the server stops on SIGTERM")
        if failures:
            print(open(log_path, encoding="utf-8", errors="replace").read()[-4000:])


def start_web(build, work, env, name):
    """A browser service process as its instance unit starts it: the guide's settings and the
    environment file systemd would read; (process, port) once it listens, else (None, 0)."""
    etc = os.path.join(work, "etc")
    port = free_port()
    web_env = dict(env)
    for line in open(os.path.join(etc, "web.env")).read().splitlines():
        key, _, value = line.partition("=")
        web_env[key] = value
    log = open(os.path.join(work, name + ".log"), "wb")
    process = subprocess.Popen(
        [os.path.join(build, "bin", "pla90100-web"), "--config", os.path.join(etc, "web.conf"),
         "--listen", "127.0.0.1:%d" % port],
        env=web_env, stdout=subprocess.PIPE, stderr=log)
    ready, _, _ = select.select([process.stdout], [], [], 120)
    line = process.stdout.readline().decode() if ready else ""
    if not check(line.startswith("listening on https://127.0.0.1:%d" % port),
                 "%s starts with the guide's settings: %s" % (name, line.strip())):
        process.kill()
        process.wait()
        print(open(os.path.join(work, name + ".log"), errors="replace").read()[-3000:])
        return None, 0
    return process, port


def ask(port, ca, method, path, body=None, headers=None):
    """(status, headers, body) over HTTPS, the certificate verified for the browsers' name."""
    context = ssl.create_default_context(cafile=ca)
    connection = http.client.HTTPSConnection("127.0.0.1", port, timeout=120, context=context)
    # The name the browsers open, for the certificate's check; the address is the process's.
    connection.sock = context.wrap_socket(socket.create_connection(("127.0.0.1", port), 120),
                                          server_hostname="relatorios.example.com")
    try:
        connection.request(method, path, body=body,
                           headers=dict({"Host": "relatorios.example.com"}, **(headers or {})))
        reply = connection.getresponse()
        return reply.status, reply.headers, reply.read()
    finally:
        connection.close()


def browser_road(build, work, env):
    """Two browser service processes on the guide's settings over PostgreSQL: the guide's
    operator signs in on one, that one is killed, and the session goes on on the other, where
    the group code is checked through the application server."""
    ca = os.path.join(work, "etc", "company-ca.pem")
    first, first_port = start_web(build, work, env, "web1")
    second, second_port = start_web(build, work, env, "web2")
    try:
        if first is None or second is None:
            return
        status, _, body = ask(first_port, ca, "GET", "/health")
        check(status == 200, "the browser service reaches the database: %d %s" % (status, body))
        password = open(os.path.join(work, "planejador.password")).read().strip()
        status, headers, body = ask(first_port, ca, "POST", "/api/session",
                                    json.dumps({"operador": "planejador", "senha": password}),
                                    {"Content-Type": "application/json"})
        cookie = (headers.get("Set-Cookie") or "").split(";")[0]
        if not check(status == 200 and cookie.startswith("__Host-pla90100="),
                     "the guide's operator signs in: %d %s" % (status, body)):
            return
        csrf = json.loads(body)["csrf"]
        first.kill()
        first.wait()
        status, _, body = ask(second_port, ca, "GET", "/api/session", None, {"Cookie": cookie})
        check(status == 200 and json.loads(body).get("operador") == "planejador",
              "the session outlives the process that made it: %d %s" % (status, body))
        status, _, body = ask(second_port, ca, "POST", "/api/tela",
                              json.dumps({"acao": "grupo", "anterior": "",
                                          "escolha": {"grupFili": "1"}, "estado": {}}),
                              {"Content-Type": "application/json", "Cookie": cookie,
                               "X-CSRF-Token": csrf,
                               "Origin": "https://relatorios.example.com"})
        named = json.loads(body).get("escolha", {}).get("nmGrupFili", "") if body else ""
        check(status == 200 and named,
              "the other process checks the group through the application server: %d %s"
              % (status, body))
    finally:
        for process in [first, second]:
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(60)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if second is not None:
            check(second.returncode == 0, "the browser service stops on SIGTERM (%s)"
                  % second.returncode)


def main():
    source, build = (os.path.abspath(a) for a in sys.argv[1:3])
    required = os.environ.get("PLA90100_REQUIRE_DATABASES") == "1"
    pgbins = sorted(d for d in (os.path.join("/usr/lib/postgresql", v, "bin")
                                for v in os.listdir("/usr/lib/postgresql"))
                    if os.path.isdir(d)) if os.path.isdir("/usr/lib/postgresql") else []
    missing = [what for what, ok in [("root", os.geteuid() == 0), ("PostgreSQL", bool(pgbins)),
                                     ("haproxy", shutil.which("haproxy") is not None),
                                     ("openssl", shutil.which("openssl") is not None)] if not ok]
    if missing:
        print("needs " + ", ".join(missing))
        return 1 if required else SKIPPED
    pgbin = pgbins[-1]

    guide = open(os.path.join(source, "docs", "deployment.md"), encoding="utf-8").read()
    work = tempfile.mkdtemp(prefix="pla90100-guide-")
    os.chmod(work, 0o755)
    pgdata = os.path.join(work, "pg")
    sockets = os.path.join(work, "pgsock")
    os.makedirs(pgdata)
    os.makedirs(sockets)
    shutil.chown(pgdata, "postgres", "postgres")
    shutil.chown(sockets, "postgres", "postgres")
    port = free_port()
    server_port = free_port()

    def pg_ctl(*args):
        return as_postgres([os.path.join(pgbin, "pg_ctl"), "-D", pgdata, "-w"] + list(args),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def start_postgres():
        return pg_ctl("-l", os.path.join(sockets, "pg.log"), "-o",
                      "-p %d -k %s -c fsync=off" % (port, sockets), "start")

    replacements = [
        ("/root/pla90100-ca", os.path.join(work, "ca")),
        ("/root/planejador.password", os.path.join(work, "planejador.password")),
        ("/etc/postgresql/15/main", pgdata),
        ("/etc/pla90100", os.path.join(work, "etc")),
        ("/etc/haproxy/haproxy.cfg", os.path.join(work, "haproxy.cfg")),
        ("/usr/share/pla90100", source),
        ("/var/backups/pla90100", os.path.join(work, "backups")),
        ("'localhost, 10.0.0.5'", "'127.0.0.1'"),
        ("10.0.0.0/24", "127.0.0.1/32"),
        ("10.0.0.0/16", "127.0.0.1/32"),
        ("db.example.com", "localhost"),
        ("pla90100.example.com", "localhost"),
        # Ports as whole numbers only ("9010" is in "pla90100" too).
        (re.compile(r"(?<![0-9A-Za-z])5432(?![0-9])"), str(port)),
        (re.compile(r"(?<![0-9A-Za-z])9010(?![0-9])"), str(server_port)),
        ("runuser -u pla90100 -- ", ""),
        ("pla90100:pla90100", "root:root"),
        ("-g pla90100 ", ""),
    ]

    def local(text):
        for machine, here in replacements:
            text = machine.sub(here, text) if hasattr(machine, "sub") else text.replace(machine, here)
        return text

    env = dict(os.environ, PATH=os.path.join(build, "bin") + ":" + os.environ["PATH"],
               PGHOST=sockets, PGPORT=str(port), HOME=work, LANG="C.UTF-8")
    for variable in ["PGUSER", "PGDATABASE", "PGPASSWORD", "PGSSLMODE", "PGSSLROOTCERT"]:
        env.pop(variable, None)
    shell = os.path.join(work, "shell")
    os.makedirs(shell)
    files = {}

    try:
        init = as_postgres([os.path.join(pgbin, "initdb"), "-D", pgdata, "-U", "postgres",
                            "-A", "trust", "-E", "UTF8", "--locale=C.UTF-8", "-N"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if not check(init.returncode == 0, "initdb makes the throwaway cluster"):
            print(init.stdout)
            return 1
        # As Debian's cluster starts: its superuser by peer on the socket, nothing over TCP.
        with open(os.path.join(pgdata, "pg_hba.conf"), "w") as hba:
            hba.write("local all postgres peer\n")
        with open(os.path.join(pgdata, "postgresql.conf"), "a") as conf:
            conf.write("listen_addresses = ''\n")
        started = start_postgres()
        if not check(started.returncode == 0, "the throwaway PostgreSQL starts"):
            print(started.stdout)
            return 1

        for info, body, line in blocks(guide):
            where = "block at docs/deployment.md:%d (%s)" % (line, info)
            target = re.match(r"^\S+ (file|append)=(\S+)$", info)
            if info == "sh deploy":
                run = subprocess.run(["bash", "-euo", "pipefail", "-c", local(body)], cwd=shell,
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, timeout=300)
                if not check(run.returncode == 0, "runs: " + where):
                    print(local(body))
                    print(run.stdout)
                    break
            elif info == "sh system":
                commands = [l for l in body.split("\n") if l.strip()]
                check(all(SYSTEM_COMMANDS.match(l) for l in commands),
                      "only the service manager and apt: " + where)
                if any(re.match(r"^\s*systemctl restart postgresql\s*$", l) for l in commands):
                    restarted = pg_ctl("restart", "-m", "fast", "-l",
                                       os.path.join(sockets, "pg.log"), "-o",
                                       "-p %d -k %s -c fsync=off" % (port, sockets))
                    if not check(restarted.returncode == 0, "PostgreSQL restarts with the "
                                 "guide's settings: " + where):
                        print(restarted.stdout)
                        print(open(os.path.join(sockets, "pg.log")).read()[-3000:])
                        break
            elif target:
                path = local(target.group(2))
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "a" if target.group(1) == "append" else "w") as out:
                    out.write(local(body))
                files[target.group(2)] = (files.get(target.group(2), "")
                                          if target.group(1) == "append" else "") + body
                check(True, "written: " + where)
            elif info == "text figure":
                continue
            else:
                check(False, "a block this test knows how to run: " + where)

        if not failures:
            desk_road(source, build, work, env, port, server_port)

        # HAProxy queues what a server would refuse: its servers' maxconn is their limit.
        conf = files.get("/etc/pla90100/server.conf", "")
        haproxy = files.get("/etc/haproxy/haproxy.cfg", "")
        limit = re.search(r"^max-connections\s*=\s*(\d+)", conf, re.M)
        # The application servers' backend, up to the next section (the browser service's).
        section = re.search(r"^backend pla90100_servers\n(?:[ \t].*\n|\n)*", haproxy, re.M)
        backend = section.group(0) if section else ""
        maxconns = re.findall(r"^\s*(?:default-server|server)\b.*\bmaxconn (\d+)", backend, re.M)
        servers = re.findall(r"^\s*server\b", backend, re.M)
        check(limit is not None and bool(servers) and maxconns and
              all(m == limit.group(1) for m in maxconns),
              "every HAProxy server's maxconn (%s) is the servers' max-connections (%s)"
              % (",".join(maxconns), limit.group(1) if limit else None))
        units = [os.path.join(source, "packaging", "systemd", u)
                 for u in ["pla90100-server.service", "pla90100-server@.service"]]
        check(not any("--max-connections" in open(u).read() for u in units),
              "the units take max-connections from the settings file")
    finally:
        pg_ctl("stop", "-m", "fast")
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
