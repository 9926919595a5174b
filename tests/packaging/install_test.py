#!/usr/bin/env python3
"""Builds the Debian packages from a built tree, installs them into this machine with apt-get,
runs the installed server the way its unit starts it, the installed batch front end against it
and the installed browser service the way its unit starts it (health, the page, an operator
signed in, a field check through the server), and removes the packages again, also when a step
fails.

Usage: install_test.py BUILD_DIR. Needs root (it installs into the machine); exits 77 (skipped)
otherwise. Never run it beside another test that installs packages.
"""

import fcntl
import os
import pwd
import re
import select
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

PACKAGES = ["pla90100-server", "pla90100-client", "pla90100-common", "pla90100-web"]
SKIPPED = 77
# Every wait is bounded: a step that does not happen fails the test, it does not hang it.
WAIT_SECONDS = 120

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def run(args, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.STDOUT)
    kwargs.setdefault("text", True)
    return subprocess.run(args, timeout=600, **kwargs)


def installed(package):
    result = run(["dpkg-query", "-W", "-f=${Status}", package])
    return result.returncode == 0 and "install ok installed" in result.stdout


def purge():
    present = [p for p in PACKAGES if run(["dpkg-query", "-W", p]).returncode == 0]
    if present:
        result = run(["apt-get", "purge", "-y", "-q", "-o", "DPkg::Lock::Timeout=300"] + present,
                     env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        if result.returncode != 0:
            print(result.stdout)
    return not any(installed(p) for p in PACKAGES)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exec_start(unit_file, instance):
    """The unit's ExecStart line as written, its instance specifier filled in."""
    text = open(unit_file, encoding="utf-8").read().replace("\\\n", " ")
    line = re.search(r"^ExecStart=(.*)$", text, re.M).group(1)
    return shlex.split(line.replace("%i", instance))


class Server:
    """An installed service, run as its unit runs it: its user, its ExecStart, a notify socket."""

    def __init__(self, args, work, what="server"):
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        name = "pla90100-install-test-%s-%d" % (what, os.getpid())
        self.notify.bind("\0" + name)
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8",
               "NOTIFY_SOCKET": "@" + name, "QT_ENABLE_REGEXP_JIT": "0"}
        user = pwd.getpwnam("pla90100")
        self.log_path = os.path.join(work, what + ".log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            ["setpriv", "--reuid", str(user.pw_uid), "--regid", str(user.pw_gid),
             "--init-groups", "--"] + args,
            env=env, stdout=self.log, stderr=self.log, cwd="/")
        self.messages = []

    def wait_notify(self, word):
        deadline = time.monotonic() + WAIT_SECONDS
        while not any(word in m for m in self.messages):
            left = deadline - time.monotonic()
            ended = self.process.poll() is not None
            if left <= 0:
                return False
            # Once the server has ended, only what it sent before is still to be read.
            ready, _, _ = select.select([self.notify], [], [], 0 if ended else min(left, 1.0))
            if ready:
                self.messages.append(self.notify.recv(4096).decode())
            elif ended:
                return False
        return True

    def log_text(self):
        self.log.flush()
        return open(self.log_path, encoding="utf-8", errors="replace").read()

    def wait_log(self, pattern):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            if re.search(pattern, self.log_text(), re.M):
                return True
            if self.process.poll() is not None:
                return bool(re.search(pattern, self.log_text(), re.M))
            select.select([], [], [], 0.1)
        return False

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                return self.process.wait(WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                return None
        return self.process.returncode


def http(port, method, path, body=None, headers=None):
    """(status, headers, body) of one plain HTTP request to the browser service on loopback."""
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), method=method,
                                     data=body, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=WAIT_SECONDS) as reply:
            return reply.status, reply.headers, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()
    except OSError as error:
        return 0, {}, str(error).encode()


def web_road(work, server_port):
    """The installed browser service as its instance unit starts it, over the packaged settings
    (the database the server uses, the server of this test): health, the page, an operator the
    installed command adds, signed in, and the group code checked through the server."""
    conf = "/etc/pla90100/web.conf"
    text = open(conf, encoding="utf-8").read()
    open(conf, "w", encoding="utf-8").write(
        re.sub(r"^WebPort=.*$", "WebPort=%d" % server_port, text, flags=re.M))
    user = pwd.getpwnam("pla90100")
    password = os.path.join(work, "ana.password")
    with open(password, "w", encoding="utf-8") as out:
        out.write("senha-do-teste-de-pacote\n")
    os.chown(password, user.pw_uid, user.pw_gid)
    added = run(["setpriv", "--reuid", str(user.pw_uid), "--regid", str(user.pw_gid),
                 "--init-groups", "--", "pla90100-web", "--config", conf, "operator", "add",
                 "ana", "--password-file", password],
                env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8"}, cwd="/")
    check(added.returncode == 0, "the installed operators command adds ana: " + added.stdout)

    port = free_port()
    web = Server(exec_start("/lib/systemd/system/pla90100-web@.service", str(port)), work, "web")
    test.web = web
    check(web.wait_notify("READY=1"), "the browser service tells systemd it is ready")
    check(web.wait_log(r"listening on http://127\.0\.0\.1:%d" % port),
          "the browser service listens on the instance's port")
    status, _, body = http(port, "GET", "/health")
    check(status == 200 and b'"ok"' in body, "GET /health answers 200: %d %s" % (status, body))
    status, headers, body = http(port, "GET", "/")
    check(status == 200 and b'<html lang="pt-BR">' in body,
          "GET / serves the page from the program: %d" % status)
    status, _, _ = http(port, "GET", "/assets/app.js")
    check(status == 200, "the page's script is served: %d" % status)

    status, headers, body = http(port, "POST", "/api/session",
                                 b'{"operador":"ana","senha":"senha-do-teste-de-pacote"}',
                                 {"Content-Type": "application/json"})
    cookie = (headers.get("Set-Cookie") or "").split(";")[0] if status == 200 else ""
    if check(status == 200 and cookie, "ana signs in: %d %s" % (status, body)):
        csrf = re.search(rb'"csrf":"([^"]+)"', body).group(1).decode()
        status, _, body = http(port, "POST", "/api/tela",
                               b'{"acao":"grupo","anterior":"","escolha":{"grupFili":"1"},'
                               b'"estado":{}}',
                               {"Content-Type": "application/json", "Cookie": cookie,
                                "X-CSRF-Token": csrf})
        check(status == 200 and b'"nmGrupFili":"' in body and b'"nmGrupFili":""' not in body,
              "the group code is checked and named through the server: %d %s" % (status, body))

    web.process.send_signal(signal.SIGHUP)
    check(web.wait_log(r"SIGHUP"), "SIGHUP is logged and the browser service goes on")
    status = web.stop()
    check(status == 0, "SIGTERM stops the browser service with status 0 (was %s)" % status)
    check(web.wait_notify("STOPPING=1"), "the browser service tells systemd it is stopping")
    print("     browser service log:\n" + web.log_text())


def test(build, work):
    packages = os.path.join(work, "packages")
    made = run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                "-B", packages])
    debs = sorted(f for f in os.listdir(packages) if f.endswith(".deb")) if os.path.isdir(
        packages) else []
    if not check(made.returncode == 0 and len(debs) == len(PACKAGES),
                 "cpack makes the %d packages" % len(PACKAGES)):
        print(made.stdout)
        return
    for deb in debs:
        fields = run(["dpkg-deb", "-f", os.path.join(packages, deb), "Depends"]).stdout
        print("     %s: Depends: %s" % (deb, fields.strip()))
    lint = run(["lintian", "--fail-on", "error", "--tag-display-limit", "0"]
               + [os.path.join(packages, d) for d in debs])
    print(lint.stdout)
    check(lint.returncode == 0, "lintian shows no errors")

    existed_user = True
    try:
        pwd.getpwnam("pla90100")
    except KeyError:
        existed_user = False
    result = run(["apt-get", "install", "-y", "-q", "--no-install-recommends",
                  "-o", "DPkg::Lock::Timeout=300"]
                 + ["./" + d for d in debs], cwd=packages,
                 env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    if not check(result.returncode == 0 and all(installed(p) for p in PACKAGES),
                 "apt-get install ./*.deb installs them"):
        print(result.stdout)
        return
    test.made_user = not existed_user

    libdir = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).stdout.strip()
    private = "/usr/lib/%s/pla90100" % libdir
    check(os.path.isfile(private + "/libPKG_PLA90100.so"), "the screen package is in " + private)
    for program in ["/usr/bin/pla90100-host", "/usr/bin/pla90100-report",
                    private + "/libPKG_PLA90100.so", "/usr/bin/pla90100-server",
                    "/usr/bin/pla90100-web"]:
        ldd = run(["ldd", program]).stdout
        check("not found" not in ldd and "/build" not in ldd,
              "%s finds its libraries in the installed tree" % program)
    for path in ["/usr/share/pla90100/reports/Pla901.json",
                 "/usr/share/pla90100/db/postgresql/20-dishes.sql",
                 "/lib/systemd/system/pla90100-server@.service",
                 "/lib/systemd/system/pla90100-web.service",
                 "/lib/systemd/system/pla90100-web@.service",
                 "/etc/pla90100/web.conf",
                 "/usr/share/bash-completion/completions/pla90100-report",
                 "/usr/share/bash-completion/completions/pla90100-server",
                 "/usr/share/icons/hicolor/scalable/apps/pla90100-host.svg"]:
        check(os.path.isfile(path), path + " is installed")
    etc = os.stat("/etc/pla90100")
    check(etc.st_mode & 0o777 == 0o750 and etc.st_gid == pwd.getpwnam("pla90100").pw_gid,
          "/etc/pla90100 is 0750 root:pla90100 (tmpfiles)")
    check(os.stat("/var/lib/pla90100").st_uid == pwd.getpwnam("pla90100").pw_uid,
          "/var/lib/pla90100 belongs to the service user (sysusers, tmpfiles)")
    for page in ["pla90100-server", "pla90100-report", "pla90100-host", "pla90100-web"]:
        man = run(["man", "--warnings", page], stdout=subprocess.DEVNULL)
        check(man.returncode == 0 and not man.stdout, "man --warnings %s is clean" % page)
    for program, typed, offered in [("pla90100-report", "--out", "--output"),
                                    ("pla90100-server", "--secret-", "--secret-file")]:
        script = ("source /usr/share/bash-completion/bash_completion\n"
                  "source /usr/share/bash-completion/completions/{p}\n"
                  "COMP_WORDS=({p} {t}); COMP_CWORD=1; COMP_LINE='{p} {t}'; "
                  "COMP_POINT=${{#COMP_LINE}}\n"
                  "_{f}\n"
                  "echo \"${{COMPREPLY[@]}}\"\n").format(p=program, t=typed,
                                                     f=program.replace("-", "_"))
        completion = run(["bash", "-c", script])
        check(completion.returncode == 0 and completion.stdout.split() == [offered],
              "bash completes %s %s to %s: %s" % (program, typed, offered,
                                                  completion.stdout.strip()))
    desktop = run(["desktop-file-validate", "/usr/share/applications/pla90100-host.desktop"])
    check(desktop.returncode == 0 and not desktop.stdout.strip(),
          "desktop-file-validate is clean: " + desktop.stdout.strip())
    for service in ["pla90100-server", "pla90100-web"]:
        security = run(["systemd-analyze", "security", "--offline=yes",
                        "/lib/systemd/system/%s.service" % service])
        score = re.search(r"Overall exposure level for \S+: ([0-9.]+)", security.stdout)
        check(score is not None and float(score.group(1)) <= 2.5,
              "systemd-analyze security %s: %s" % (service, score.group(1) if score
                                                   else security.stdout))

        instance = os.path.join(work, "%s@9011.service" % service)
        shutil.copy("/lib/systemd/system/%s@.service" % service, instance)
        verify = run(["systemd-analyze", "verify", "--man=no",
                      "/lib/systemd/system/%s.service" % service, instance],
                     env=dict(os.environ, SYSTEMD_LOG_LEVEL="notice"))
        check(verify.returncode == 0 and not verify.stdout.strip(),
              "systemd-analyze verify finds nothing in the %s units: %s"
              % (service, verify.stdout.strip()))

    clean = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8",
             "QT_QPA_PLATFORM": "offscreen", "HOME": work}
    for program in ["pla90100-server", "pla90100-report", "pla90100-host", "pla90100-web"]:
        version = run([program, "--version"], env=clean)
        check(version.returncode == 0 and "0." in version.stdout,
              "%s --version: %s" % (program, version.stdout.strip()))

    bare = {"PATH": clean["PATH"], "LANG": "C.UTF-8", "HOME": work}  # no display at all
    for program in ["pla90100-server", "pla90100-report", "pla90100-host", "pla90100-web"]:
        shown = run([program, "--help"], env=bare)
        check(shown.returncode == 0 and "--version" in shown.stdout,
              "%s --help answers without a display" % program)
    help_all = run(["pla90100-host", "--help-all"], env=bare)
    check(help_all.returncode == 0 and "--platform" in help_all.stdout,
          "pla90100-host --help-all shows Qt's options too")

    # The demo, on the installed tree alone (no PLA90100_DATA_DIR): its database for the service.
    demo = os.path.join(work, "demo")
    dishes = ["--group", "1", "--branches", "0001,0002", "--services", "all",
              "--from", "0101001", "--to", "0201001", "--origins", "PFS"]
    saved = run(["pla90100-report", "--demo"] + dishes + ["--output",
                                                        os.path.join(work, "demo.pdf")],
                env=dict(clean, PLA90100_DEMO_DIR=demo))
    if not check(saved.returncode == 0, "the installed batch front end saves the demo report"):
        print(saved.stdout)
        return
    database = "/var/lib/pla90100/pla90100.sqlite"
    shutil.copy(os.path.join(demo, "pla90100-demo.sqlite"), database)
    user = pwd.getpwnam("pla90100")
    os.chown(database, user.pw_uid, user.pw_gid)
    test.database = database

    port = free_port()
    server = Server(exec_start("/lib/systemd/system/pla90100-server@.service", str(port)), work)
    test.server = server
    check(server.wait_notify("READY=1"), "the server tells systemd it is ready")
    check(server.wait_log(r"listening on 127\.0\.0\.1:%d" % port),
          "the server listens on the instance's port")

    settings = open(os.path.join(demo, "pla90100-demo.ini"), encoding="utf-8").read()
    settings = re.sub(r"^WebPort=.*$", "WebPort=%d" % port, settings, flags=re.M)
    settings = re.sub(r"^Name=.*$", "Name=" + database, settings, flags=re.M)
    ini = os.path.join(work, "host.ini")
    open(ini, "w", encoding="utf-8").write(settings)
    output = os.path.join(work, "pratos.pdf")
    saved = run(["pla90100-report", "--config", ini] + dishes + ["--output", output], env=clean)
    check(saved.returncode == 0 and open(output, "rb").read(5) == b"%PDF-",
          "the installed batch front end saves the report through the installed server")
    if saved.returncode != 0:
        print(saved.stdout)
    check(server.wait_log(r"deleted selection list \d+ of operator 'DEMO' for 127\.0\.0\.1:\d+"),
          "the list deletion names the operator and the peer")

    web_road(work, port)

    server.process.send_signal(signal.SIGHUP)
    check(server.wait_log(r"SIGHUP"), "SIGHUP is logged and the server goes on")
    check(server.process.poll() is None, "the server still runs after SIGHUP")
    status = server.stop()
    check(status == 0, "SIGTERM stops the server with status 0 (was %s)" % status)
    check(server.wait_notify("STOPPING=1"), "the server tells systemd it is stopping")
    print("     server log:\n" + server.log_text())


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if os.geteuid() != 0 or shutil.which("apt-get") is None:
        print("skipped: installing packages needs root and apt-get")
        return SKIPPED
    build = os.path.abspath(sys.argv[1])
    # One installing test on the machine at a time, whichever tree it comes from.
    lock = open("/run/lock/pla90100-install-test.lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    work = tempfile.mkdtemp(prefix="pla90100-install-")
    os.chmod(work, 0o755)
    test.made_user = False
    test.server = None
    test.web = None
    test.database = None
    check(purge(), "no PLA90100 package is left from an earlier run")
    try:
        test(build, work)
    finally:
        for service in [test.web, test.server]:
            if service is not None:
                service.stop()
        if test.database is not None and os.path.exists(test.database):
            os.remove(test.database)
        check(purge(), "apt-get purge removes the packages")
        if test.made_user:
            run(["userdel", "pla90100"])
            run(["groupdel", "pla90100"])
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
