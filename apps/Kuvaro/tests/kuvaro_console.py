#!/usr/bin/python3
"""The console as a person uses it: Kuvaro in a pseudo-terminal (and once in tmux) driving a real server.

Run by CTest inside a private network namespace:
  kuvaro_console.py KUVARO HELMARO PLUGIN_DIR MEDIA_FIXTURES
Exit code 0 when every check passed; the first failure is printed with the console's recent output.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pexpect

KUVARO, HELMARO, PLUGINS, MEDIA = sys.argv[1:5]
ROOT = tempfile.mkdtemp(prefix="kuvaro-console-")
BRAND = "kuv%d" % os.getpid()
FOLDER_A = os.path.join(ROOT, "A")
FOLDER_B = os.path.join(ROOT, "B")
UNSHARED = os.path.join(ROOT, "unshared")
LOG = os.path.join(ROOT, "kuvaro.log")
ENV = dict((k, v) for k, v in os.environ.items() if not k.startswith("YR_") and k != "XDG_RUNTIME_DIR")
ENV.update({"YR_CONFIG_PATH_FILE": os.path.join(ROOT, "ConfigPath.ini"), "XDG_RUNTIME_DIR": ROOT,
            "YR_LOG_LEVEL": "3", "YR_LOG_FILE": "", "TERM": "xterm"})
# Log lines on stderr go to a file: the terminal shows what a person reads.
COMMAND = "exec '%s' 2>>'%s'" % (KUVARO, LOG)


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def setup():
    os.makedirs(os.path.join(ROOT, "config"))
    os.makedirs(os.path.join(ROOT, "data"))
    for folder, files in ((FOLDER_A, [("song.mp3", "song.mp3"), ("notag.mp3", "notag.mp3"), ("clip.mp4", "clip.mp4"),
                                      ("cover.jpg", "cover.jpg"), ("pic.png", "pic.png"), ("list.m3u", "list.m3u")]),
                          (FOLDER_B, [("song.mp3", "b.mp3"), ("pic.gif", "b.gif")]),
                          (UNSHARED, [])):
        os.makedirs(folder)
        for source, name in files:
            shutil.copy(os.path.join(MEDIA, source), os.path.join(folder, name))
    os.makedirs(os.path.join(ROOT, "x", "a|b"))
    os.makedirs(os.path.join(ROOT, "x", "1) intro"))
    write(os.path.join(ROOT, "ConfigPath.ini"), "[Paths]\nReadOnly=%s\nReadWrite=%s\n\n[MBus]\nBrand=%s\n"
          % (os.path.join(ROOT, "config"), os.path.join(ROOT, "data"), BRAND))
    write(os.path.join(ROOT, "config", "SorvaneServer.ini"),
          "[UPnP]\nFriendlyName=Console Test\n\n[WebServer]\nPort=0\n\n[Plugins]\nPath=%s\n" % PLUGINS)
    write(os.path.join(ROOT, "config", "TamarelDataBase.ini"),
          "[Tamarel]\nDefaultFolders=%s\nScanInterval=3600\n\n[Content]\nPlaylistFormat=m3u\n" % FOLDER_A)
    write_kuvaro_ini(os.path.dirname(HELMARO), os.path.basename(HELMARO))


def write_kuvaro_ini(directory, name):
    write(os.path.join(ROOT, "config", "Kuvaro.ini"), "[Kuvaro]\nDMSFilename=%s\nDMSPath=%s\n" % (name, directory))


def server_pids():
    """Helmaro processes running in the test's directory."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/cwd" % entry) == ROOT and os.path.basename(
                    os.readlink("/proc/%s/exe" % entry)) == os.path.basename(HELMARO):
                pids.append(int(entry))
        except OSError:
            pass
    return pids


def read_until(stream, text, seen=b"", timeout=15):
    """What a pipe gave until text came after what was seen already (bounded)."""
    out = seen
    start = len(seen)
    end = time.time() + timeout
    while out.find(text, start) < 0 and time.time() < end:
        ready, _, _ = select.select([stream], [], [], max(0, end - time.time()))
        if not ready:
            break
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            break
        out += chunk
    return out


def piped(lines, timeout=30):
    """A console whose standard input is a pipe: (exit code, output)."""
    result = subprocess.run(["/bin/sh", "-c", COMMAND], input="".join(l + "\n" for l in lines), cwd=ROOT, env=ENV,
                            stdout=subprocess.PIPE, universal_newlines=True, timeout=timeout)
    return result.returncode, result.stdout


class Console:
    def __init__(self):
        self.child = pexpect.spawn("/bin/sh", ["-c", COMMAND], cwd=ROOT, env=ENV, encoding="utf-8", timeout=15,
                                   dimensions=(50, 250))
        self.prompt()

    def prompt(self, timeout=15):
        self.child.expect_exact("> ", timeout=timeout)

    def run(self, line, *expected, timeout=15):
        """Types a line; each expected text (regular expression) must come, in order, before the next prompt."""
        self.child.sendline(line)
        self.child.expect_exact(line + "\r\n")  # the terminal's echo
        self.child.expect_exact("\r\n> ", timeout=timeout)
        out = self.child.before.replace("\r\n", "\n") + "\n"  # the last line ends where the prompt begins
        position = 0
        for pattern in expected:
            m = re.compile(pattern, re.M).search(out, position)
            check(m is not None, "%r: expected %r in %r" % (line, pattern, out))
            position = m.end()
        return out

    def until(self, line, pattern, tries=15):
        """Repeats a command until its output matches (bounded)."""
        for _ in range(tries):
            out = self.run(line, timeout=30)
            if re.search(pattern, out, re.M):
                return out
            time.sleep(0.5)
        raise Failure("%r never gave %r; last: %r" % (line, pattern, out))


def stored(path):
    return path.rstrip("/") + "/"


def tmux_road():
    """Start, status and exit once, as a person sees them in a terminal."""
    socket = "kuv%d" % os.getpid()
    tmux = ["tmux", "-L", socket]
    env = dict(ENV, TMUX_TMPDIR=ROOT)
    env.pop("TMUX", None)
    subprocess.run(tmux + ["new-session", "-d", "-s", "console", "-x", "200", "-y", "50", "-c", ROOT,
                           "'%s' 2>>'%s'; echo console-ended-$?; sleep 30" % (KUVARO, LOG)],
                   env=env, check=True, timeout=15)

    def pane():
        return subprocess.run(tmux + ["capture-pane", "-p", "-t", "console"], env=env, stdout=subprocess.PIPE,
                              universal_newlines=True, timeout=15).stdout

    def wait_for(pattern, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            text = pane()
            if re.search(pattern, text, re.M):
                return text
            time.sleep(0.2)
        raise Failure("tmux: %r never showed; pane: %s" % (pattern, pane()))

    try:
        wait_for(r"^> ?$")  # capture-pane drops trailing blanks
        subprocess.run(tmux + ["send-keys", "-t", "console", "start", "Enter"], env=env, check=True, timeout=15)
        wait_for(r"^Start: Success$")
        # Server events print between the prompts as they come: look for the status line alone.
        for _ in range(10):
            subprocess.run(tmux + ["send-keys", "-t", "console", "status", "Enter"], env=env, check=True, timeout=15)
            try:
                wait_for(r"^DMS status : running$", timeout=3)
                break
            except Failure:
                pass
        else:
            raise Failure("tmux: the server never showed running: %s" % pane())
        subprocess.run(tmux + ["send-keys", "-t", "console", "exit", "Enter"], env=env, check=True, timeout=15)
        text = wait_for(r"^console-ended-0$")
        check("> start" in text, "tmux: the prompt and the typed command show: %s" % text)
    finally:
        subprocess.run(tmux + ["kill-server"], env=env, timeout=15)


def main():
    setup()

    # The program to start: missing, then not executable; nothing is started.
    write_kuvaro_ini(ROOT, "NoSuchServer")
    code, out = piped(["status", "getFolders", "start"])
    check(code == 0, "exit code %d" % code)
    check("> " not in out, "no prompt when standard input is a pipe: %r" % out)
    # The ping goes out whether or not a server answers it; its result comes first, then the status.
    check(re.search(r"^Get Status: Success\n(.*\n)*?DMS status : (unknown|stopped)\n", out, re.M) is not None, out)
    check("You need to start the DMS before trying to perform this action.\n" in out, out)
    check("Media Server application not found.\n" in out, out)
    plain = os.path.join(ROOT, "plain")
    write(plain, "not a program\n")
    write_kuvaro_ini(ROOT, "plain")
    code, out = piped(["start"])
    check("Media Server application '%s' is not executable.\n" % plain in out, out)
    check(server_pids() == [], "nothing started")
    write_kuvaro_ini(os.path.dirname(HELMARO), os.path.basename(HELMARO))

    tmux_road()
    pids = server_pids()
    check(len(pids) == 1, "the server keeps running after the console left: %s" % pids)

    c = Console()
    c.run("help", r"start:             Start the DMS\n", r"getMediaCount:     Get media count shared by the DMS",
          r"exit:              Quit the application\n", r"help \[keyword\]:    Display full help")
    c.run("start", r"Can't start the DMS, it's already running\.\n")
    c.run("status", r"^Get Status: Success\n", r"^DMS status : running\n")

    # The friendly name: restarted only once the server shows it.
    c.run('setFriendlyName "Test Room %hostname%"', r"Set friendly name: Success\n", r"Restart: Success\n",
          timeout=30)
    c.child.expect(r"Server event 'status' returned '[^']*'\r\n", timeout=30)
    c.until("status", r"DMS status : running")
    c.run("getFriendlyName", r"Friendly name : Test Room %hostname%\n",
          r"\nThe string %hostname% will be replaced by the actual host name\n")
    c.run('setFriendlyName "%n%s"', r"Set friendly name: Success\n", timeout=30)
    c.until("status", r"DMS status : running")
    c.run("getFriendlyName", r"Friendly name : %n%s\n")

    # Scan interval and media types.
    c.run("setUpdateInterval 900", r"Set update interval: Success\n")
    c.until("getUpdateInterval", r"Interval update : 900\n")
    c.run("setUpdateInterval -1", r"Set update interval: Success\n")
    c.until("getUpdateInterval", r"Interval update : Never\n")
    # 0 is never too, as ScanInterval=0 in the settings file; the help says what it takes.
    c.run("setUpdateInterval 900", r"Set update interval: Success\n")
    c.until("getUpdateInterval", r"Interval update : 900\n")
    c.run("setUpdateInterval 0", r"Set update interval: Success\n")
    c.until("getUpdateInterval", r"Interval update : Never\n")
    c.run("help setUpdateInterval", r"setUpdateInterval: Set the interval between two DMS automatic update "
          r"\(in seconds, 300 to 2147483647, fewer count as 300; 0 or -1: never\)\n")
    c.run("setMediaType Video Picture", r"Share media type: Success\n")
    c.until("getMediaType", r"^Video and Picture are shared\n")
    c.run("setMediaType", r"Share media type: Success\n")
    c.until("getMediaType", r"^No media type are shared\n")
    c.run("setMediaType Video Music Picture", r"Share media type: Success\n")
    c.until("getMediaType", r"^Video, Music and Picture are shared\n")
    c.run("setUpdateInterval 900", r"Set update interval: Success\n")
    c.until("getUpdateInterval", r"Interval update : 900\n")

    # Folders: the relative one is made absolute against the console's directory.
    c.run("add B", r"Add folder: Success\n")
    c.until("getFolders", r"Numbers of shared folders : 2\n\nShared folders list : \n(.*\n)*%s\n" % re.escape(
        stored(FOLDER_B)))
    c.until("getMediaCount B", r"For path '%s':\n    1 audio, 0 video, 1 picture, 0 playlist\n" % re.escape(
        stored(FOLDER_B)), tries=30)
    c.until("getMediaCount", r"For all database:\n    3 audio, 1 video, 3 picture, 1 playlist\n", tries=30)
    c.run('remove "%s"' % FOLDER_B, r"Remove folder: Success\n")
    c.until("getFolders", r"Numbers of shared folders : 1\n\nShared folders list : \n%s\n" % re.escape(
        stored(FOLDER_A)))
    c.run("getMediaCount B", r"Folder '%s' is not shared\.\n" % re.escape(stored(FOLDER_B)))

    # A second console sees the replies to the first one's requests.
    second = subprocess.Popen(["/bin/sh", "-c", COMMAND], cwd=ROOT, env=ENV, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
    try:
        second.stdin.write(b"status\n")
        second.stdin.flush()
        out = read_until(second.stdout, b"DMS status : running\n")
        check(b"DMS status : running\n" in out, "second console: %r" % out)
        c.run("getUpdateInterval", r"Interval update : 900\n")
        out = read_until(second.stdout, b"Server event 'scan_interval' returned '900'\n", out)
    finally:
        rest, _ = second.communicate(b"", timeout=30)
    check(second.returncode == 0, "second console exit %d" % second.returncode)
    check(b"Server event 'scan_interval' returned '900'\n" in out, "second console: %r" % (out + rest))

    # Bad input: each refused with its message, nothing changed on the server.
    bad = [
        ("frobnicate", r"Unknown command 'frobnicate'\. Type 'help' for the list of commands\.\n"),
        ("help nosuch", r"Unknown command 'nosuch'\.\n"),
        ("status x", r"Wrong argument count 1 instead of 0 exactly\n"),
        ("setFriendlyName a b", r"Wrong argument count 2 instead of 1 exactly\n"),
        ("add", r"Wrong argument count 0 instead of 1 minimum\n"),
        ("setMediaType Video Music Picture Video", r"Wrong argument count 4 instead of 3 maximum\n"),
        ("getMediaCount a b", r"Wrong argument count 2 instead of 1 maximum\n"),
        ('setFriendlyName ""', r"Set friendly name: Error Invalid Value\n"),
        ("setUpdateInterval abc", r"Invalid interval 'abc': give a number of seconds \(0 to 2147483647\) or -1\.\n"),
        ("setUpdateInterval -5", r"Invalid interval '-5'"),
        ("setUpdateInterval 99999999999", r"Invalid interval '99999999999'"),
        ("add /no/such", r"Folder '/no/such' does not exist or is not a folder\.\n"),
        ("clearDataBase /no/such", r"Folder '/no/such' does not exist or is not a folder\.\n"),
        ("clearDataBase A/song.mp3", r"Folder '%s' does not exist or is not a folder\.\n"
         % re.escape(os.path.join(FOLDER_A, "song.mp3"))),
        ('add "x/a|b"', r"Folder paths containing '\|' cannot be shared\.\n"),
        ('add "x/1) intro"', r"Folder '%s' cannot be sent to the server \(unbalanced parentheses or quotes\)\.\n"
         % re.escape(os.path.join(ROOT, "x", "1) intro"))),
        ("remove unshared", r"Folder '%s' is not shared\.\n" % re.escape(stored(UNSHARED))),
        ("getMediaCount unshared", r"Folder '%s' is not shared\.\n" % re.escape(stored(UNSHARED))),
        ("setMediaType Vidoe", r"Unknown media type 'Vidoe': use Video, Music or Picture\.\n"),
        ("setMediaType video", r"Unknown media type 'video': use Video, Music or Picture\.\n"),
        ('add "/x/My Music', r"Unterminated quote in the command line\.\n"),
    ]
    for line, message in bad:
        c.run(line, message)
    c.run("getFolders", r"Numbers of shared folders : 1\n\nShared folders list : \n%s\n" % re.escape(stored(FOLDER_A)))
    c.run("getUpdateInterval", r"Interval update : 900\n")
    c.run("getMediaType", r"^Video, Music and Picture are shared\n")

    # Database commands.
    c.run("update", r"Update: Success\nUpdate launched\.\n")
    c.run("rebuildDataBase", r"Rebuild database: Success\n")
    c.until("getMediaCount", r"For all database:\n    2 audio, 1 video, 2 picture, 1 playlist\n", tries=30)
    c.run("add B", r"Add folder: Success\n")
    c.until("getMediaCount", r"For all database:\n    3 audio, 1 video, 3 picture, 1 playlist\n", tries=30)
    c.run("clearDataBase A", r"Clear database: Success\n",
          r"DMS has cleared the database with the chosen folder : %s\n" % re.escape(FOLDER_A))
    c.until("getFolders", r"Numbers of shared folders : 1\n\nShared folders list : \n%s\n" % re.escape(
        stored(FOLDER_A)), tries=30)
    c.run("getInactivity", r"Inactivity duration: \d+ seconds\n")

    # Restart, stop, start, and a killed server.
    first = server_pids()
    c.run("restart", r"Restart: Success\n")
    c.until("status", r"DMS status : running")
    check(server_pids() == first, "restarted in the same process: %s %s" % (first, server_pids()))
    # A status answered just before the restart went through may say running while the server is still
    # coming back: a refused stop (nothing is sent) is typed again until the server takes it.
    c.until("stop", r"Stop: Success\n")
    c.until("status", r"DMS status : stopped")
    c.run("getFolders", r"You need to start the DMS before trying to perform this action\.\n")
    end = time.time() + 15
    while server_pids() and time.time() < end:
        time.sleep(0.1)
    check(server_pids() == [], "the server ended")
    c.run("start", r"Start: Success\n")
    c.until("status", r"DMS status : running")
    pids = server_pids()
    check(len(pids) == 1 and pids != first, "a new server: %s" % pids)
    os.kill(pids[0], signal.SIGKILL)
    c.until("status", r"DMS status : stopped", tries=3)
    c.run("start", r"Start: Success\n")
    c.until("status", r"DMS status : running")

    # Commands from a pipe come at once: the first one waits for the server just seen instead of refusing.
    code, out = piped(["getFolders", "getUpdateInterval"])
    check(code == 0 and "Get shared folder list: Success\n" in out and "Interval update : 900\n" in out,
          "piped console: %d %r" % (code, out))

    # End of input: the console ends, the server keeps running.
    c.child.sendeof()
    c.child.expect(pexpect.EOF, timeout=15)
    c.child.close()
    check(c.child.exitstatus == 0, "exit code %s" % c.child.exitstatus)
    check(len(server_pids()) == 1, "the server kept running")

    # A sanitized build reports on stderr, which went to the log (the consoles' and the servers' they started).
    with open(LOG, errors="replace") as f:
        reports = [l for l in f if "Sanitizer" in l or "runtime error:" in l]
    check(not reports, "sanitizer reports: %s" % "".join(reports[:20]))


def cleanup():
    for pid in server_pids():
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    shutil.rmtree(ROOT, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
        print("kuvaro console: all checks passed")
        result = 0
    except (Failure, pexpect.ExceptionPexpect) as e:
        print("FAILED: %s" % e)
        try:
            with open(LOG) as f:
                print("--- log tail ---\n" + "".join(f.readlines()[-40:]))
        except OSError:
            pass
        result = 1
    finally:
        cleanup()
    sys.exit(result)
