#!/usr/bin/python3
"""./dms as a person uses it: "./dms run" names the device as its terminal says, a name given on the
command line over one set on the web page, and "./dms console" takes relative folders against the
directory it was started in.

Run by CTest inside a private network namespace:
  dms_script.py DMS BUILD MEDIA_FIXTURES
The script runs from a copy of the tree whose build/run is BUILD, the test's own build: the build and
package steps are stood in for by a "cmake" and a "dpkg-query" of the test's own, first on PATH, so the
programs run are the ones under test and nothing is installed. Exit code 0 when every check passed; the
first failure is printed with the log's last lines.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

import pexpect

DMS, BUILD, MEDIA = sys.argv[1:4]
ROOT = tempfile.mkdtemp(prefix="dms-script-")
TREE = os.path.join(ROOT, "tree")
STUBS = os.path.join(ROOT, "stubs")
SHARED = os.path.join(ROOT, "media")
STATE = os.path.join(ROOT, "state")
LOG = os.path.join(STATE, "dms.log")
ENV = dict((k, v) for k, v in os.environ.items() if not k.startswith("YR_") and k != "XDG_RUNTIME_DIR")
ENV.update({"PATH": STUBS + ":" + os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.path.join(ROOT, "home"),
            "XDG_RUNTIME_DIR": ROOT, "YR_LOG_LEVEL": "3", "TERM": "xterm"})
BOUND = 60  # seconds for anything the server does: its start under the sanitizers, a restart


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def wait_for(what, probe, timeout=BOUND):
    """probe's first true answer (bounded)."""
    end = time.time() + timeout
    while time.time() < end:
        answer = probe()
        if answer:
            return answer
        time.sleep(0.1)
    raise Failure("never came: %s" % what)


def setup():
    os.makedirs(os.path.join(TREE, "build"))
    shutil.copy(DMS, os.path.join(TREE, "dms"))
    os.symlink(BUILD, os.path.join(TREE, "build", "run"))
    os.makedirs(STUBS)
    write(os.path.join(STUBS, "cmake"), "#!/bin/sh\nexit 0\n", 0o755)
    write(os.path.join(STUBS, "dpkg-query"), "#!/bin/sh\nprintf 'install ok installed'\n", 0o755)
    os.makedirs(SHARED)
    shutil.copy(os.path.join(MEDIA, "song.mp3"), SHARED)
    os.makedirs(ENV["HOME"])


class Server:
    """./dms run on the shared folder with the test's state; the script ends by executing the server."""

    def __init__(self, *options):
        self.log_start = len(read(LOG))
        self.out = os.path.join(ROOT, "run-%d.txt" % time.monotonic_ns())
        with open(self.out, "w") as out:
            self.process = subprocess.Popen([os.path.join(TREE, "dms"), "run", SHARED, "--state", STATE] +
                                            list(options), cwd=ROOT, env=ENV, stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=subprocess.STDOUT)

    def terminal(self):
        return read(self.out)

    def said_name(self):
        """The name the terminal says the folders are shared as."""
        m = wait_for("the sharing line", lambda: re.search(r'^dms: sharing .* as "(.*)"; state in ', self.terminal(),
                                                           re.M))
        return m.group(1)

    def port(self):
        """The web server's port, the latest one the log gives for this run."""
        ports = re.findall(r"UPnP web server listening on port ([0-9]+)", read(LOG)[self.log_start:])
        return int(ports[-1]) if ports else 0

    def description_name(self):
        """The friendly name of the device description, or None while the server does not answer."""
        port = self.port()
        if port == 0:
            return None
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/yr" % port, timeout=5) as answer:
                m = re.search(r"<friendlyName>(.*?)</friendlyName>", answer.read().decode("utf-8", "replace"))
                return m.group(1) if m else None
        except OSError:
            return None

    def announced_name(self):
        return wait_for("the device description", self.description_name)

    def get(self, path):
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.port(), path), timeout=15) as answer:
            return answer.status

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=BOUND)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure("the server did not stop on SIGTERM")
        check(code == 0, "the server's exit code %d; terminal:\n%s" % (code, self.terminal()[-3000:]))
        reports = [l for l in self.terminal().splitlines() if "Sanitizer" in l or "runtime error:" in l]
        check(not reports, "sanitizer reports: %s" % "\n".join(reports[:20]))

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def name_given_wins_over_the_web_pages(servers):
    server = Server("--name", "A")
    servers.append(server)
    check(server.said_name() == "A", "terminal: %s" % server.terminal())
    check(server.announced_name() == "A", "first run")
    # The web page renames the server, which restarts with the new name.
    check(server.get("/web/admin/setFriendlyName?name=Web+Name") == 200, "the rename's page")
    wait_for("the new name announced", lambda: server.description_name() == "Web Name")
    server.stop()

    # Without --name, the name set while running stays, and the terminal says so.
    server = Server()
    servers.append(server)
    check(server.said_name() == "Web Name", "terminal: %s" % server.terminal())
    check(server.announced_name() == "Web Name", "run without --name")
    server.stop()

    # A name given on the command line names the device, with the host's name put in.
    server = Server("--name", "B on %hostname%")
    servers.append(server)
    name = "B on %s" % socket.gethostname()
    check(server.said_name() == name, "terminal: %s" % server.terminal())
    announced = server.announced_name()
    check(announced == name, "--name B: the terminal says %r, the device announces %r" % (name, announced))
    return server


def console_takes_folders_against_its_directory(server):
    here = os.path.join(ROOT, "here")
    os.makedirs(os.path.join(here, "Rel"))
    shutil.copy(os.path.join(MEDIA, "song.mp3"), os.path.join(here, "Rel", "rel.mp3"))
    console = pexpect.spawn(os.path.join(TREE, "dms"), ["console", "--state", STATE], cwd=here, env=ENV,
                            encoding="utf-8", timeout=BOUND, dimensions=(50, 250))
    try:
        console.expect_exact("> ")
        console.sendline("add Rel")
        found = console.expect([r"Add folder: Success\r\n", r"Folder '[^']*' does not exist or is not a folder\.\r\n"])
        check(found == 0, "add Rel in %s: %s" % (here, console.after))
        stored = os.path.join(here, "Rel") + "/"
        for _ in range(30):
            console.sendline("getFolders")
            console.expect(r"Get shared folder list: [^\r\n]*\r\n")
            console.expect_exact("> ")
            if "\r\n%s\r\n" % stored in console.before:
                break
            time.sleep(0.5)
        else:
            raise Failure("%s never listed: %s" % (stored, console.before))
        console.sendline("exit")
        console.expect(pexpect.EOF)
    finally:
        console.close(force=True)
    check(console.exitstatus == 0, "the console's exit code %s" % console.exitstatus)
    check(server.process.poll() is None, "the server kept running")


def main():
    setup()
    servers = []
    try:
        server = name_given_wins_over_the_web_pages(servers)
        console_takes_folders_against_its_directory(server)
        server.stop()
    finally:
        for server in servers:
            server.kill()


if __name__ == "__main__":
    try:
        main()
        print("dms script: all checks passed")
        result = 0
    except (Failure, pexpect.ExceptionPexpect, OSError) as e:
        print("FAILED: %s" % e)
        print("--- log tail ---\n" + "".join(read(LOG).splitlines(True)[-40:]))
        result = 1
    finally:
        shutil.rmtree(ROOT, ignore_errors=True)
    sys.exit(result)
