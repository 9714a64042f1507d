#!/usr/bin/python3
"""The README's commands as a new user types them, on the clone CI runs on:

  ./dms run FOLDER      on a folder of the repository's own media fixtures, with a fresh state and
                        XDG_RUNTIME_DIR: the device answers its description, a Browse lists the folder's files,
                        a GET of one gives its bytes whole; Ctrl-C (SIGINT) ends it with exit code 0;
  ./dms console         fed commands on its input against that server: its status, a folder added by a name
                        relative to the directory it runs in, the list of folders, exit.

Runs inside the project's network namespace runner (tests/tools/netns-run): the server multicasts. The
packages the commands install must be there already (no network inside): .ci/run runs "./dms fuzz" first,
which installs them. Each step is bounded in time; the first failure ends the run with exit code 1, the
command's own output and the end of the server's log.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DMS = os.path.join(ROOT, "dms")
FIXTURES = os.path.join(ROOT, "Libs", "Platform", "Halvest", "tests", "fixtures")
SHARED_FILES = ["song.mp3", "pic.png", "clip.mp4", "track.flac"]
BUILD_BOUND = 45 * 60  # the first "./dms run" builds the server: minutes on a two-core machine
BOUND = 60             # anything the running server does

WORK = tempfile.mkdtemp(prefix="dms-readme-")
SHARED = os.path.join(WORK, "Media")
STATE = os.path.join(WORK, "state")
LOG = os.path.join(STATE, "dms.log")
HOME = os.path.join(WORK, "home")
ENV = dict((k, v) for k, v in os.environ.items() if not k.startswith("YR_"))
ENV.update({"HOME": HOME, "XDG_RUNTIME_DIR": os.path.join(WORK, "run")})

DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
DC = "{http://purl.org/dc/elements/1.1/}"
DEVICE = "{urn:schemas-upnp-org:device-1-0}"
CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def wait_for(what, probe, timeout=BOUND, alive=None):
    """probe's first true answer, within timeout; alive() false (the command ended) fails at once."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        answer = probe()
        if answer:
            return answer
        if alive is not None and not alive():
            raise Failure("the command ended before %s" % what)
        time.sleep(0.2)
    raise Failure("never came within %d s: %s" % (timeout, what))


def http(url, body=None, headers=None):
    request = urllib.request.Request(url, data=body, headers=headers or {})
    with urllib.request.urlopen(request, timeout=15) as answer:
        return answer.read()


class Server:
    """./dms run FOLDER --state STATE, in a session of its own (Ctrl-C reaches its process group)."""

    def __init__(self):
        self.out_path = os.path.join(WORK, "run.txt")
        with open(self.out_path, "w") as out:
            self.process = subprocess.Popen([DMS, "run", SHARED, "--state", STATE], cwd=WORK, env=ENV,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                            start_new_session=True)

    def output(self):
        return read(self.out_path)

    def alive(self):
        return self.process.poll() is None

    def port(self):
        ports = re.findall(r"UPnP web server listening on port ([0-9]+)", read(LOG))
        return int(ports[-1]) if ports else 0

    def interrupt(self):
        """Ctrl-C: SIGINT to the foreground process group; the server must end by itself with 0."""
        os.killpg(self.process.pid, signal.SIGINT)
        try:
            code = self.process.wait(timeout=BOUND)
        except subprocess.TimeoutExpired:
            raise Failure("./dms run did not end within %d s of Ctrl-C" % BOUND)
        check(code == 0, "./dms run ended with exit code %d after Ctrl-C" % code)

    def kill(self):
        if self.alive():
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


def description(port):
    try:
        return http("http://127.0.0.1:%d/yr" % port)
    except OSError:
        return None


def control_url(port, text):
    """The ContentDirectory's control URL, as a control point reads it from the description."""
    root = ET.fromstring(text)
    for service in root.iter(DEVICE + "service"):
        if service.findtext(DEVICE + "serviceType") == CDS:
            url = service.findtext(DEVICE + "controlURL")
            check(url, "the description names no ContentDirectory control URL")
            return url if url.startswith("http") else "http://127.0.0.1:%d/%s" % (port, url.lstrip("/"))
    raise Failure("the description names no ContentDirectory service")


def browse(url, object_id):
    """The DIDL-Lite children of object_id (all of them: a requested count of 0)."""
    envelope = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
                's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
                '<u:Browse xmlns:u="%s"><ObjectID>%s</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>'
                '<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>'
                '<SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>') % (CDS, object_id)
    answer = http(url, envelope.encode(), {"Content-Type": 'text/xml; charset="utf-8"',
                                           "SOAPACTION": '"%s#Browse"' % CDS})
    result = ET.fromstring(answer).find(".//Result")
    check(result is not None, "a Browse of %s answered no Result: %r" % (object_id, answer[:300]))
    return ET.fromstring(result.text)


def shared_folder_items(url):
    """The items of the shared folder's containers (one in each media view: My Music, My Pictures, My
    Videos), found from the root through the containers (bounded)."""
    queue, seen, items = ["0"], 0, []
    while queue and seen < 200:
        object_id = queue.pop(0)
        seen += 1
        didl = browse(url, object_id)
        containers = didl.findall(DIDL + "container")
        for container in containers:
            if container.findtext(DC + "title") == os.path.basename(SHARED):
                items.extend(didl_items(browse(url, container.get("id"))))
            else:
                queue.append(container.get("id"))
    return items


def didl_items(didl):
    """(title, first res URL, its size) of each item."""
    items = []
    for item in didl.findall(DIDL + "item"):
        res = item.find(DIDL + "res")
        if res is not None:
            items.append((item.findtext(DC + "title"), res.text.strip(), int(res.get("size", "-1"))))
    return items


def serve_the_folder(server):
    port = wait_for("the web server's port in %s (the build and start of ./dms run)" % LOG, server.port,
                    BUILD_BOUND, server.alive)
    text = wait_for("the device description at http://127.0.0.1:%d/yr" % port, lambda: description(port),
                    alive=server.alive)
    check(b"<friendlyName>" in text, "the description has no friendlyName: %r" % text[:300])
    url = control_url(port, text)
    sizes = dict((name, os.path.getsize(os.path.join(SHARED, name))) for name in SHARED_FILES)
    listed = []

    def all_listed():
        listed[:] = shared_folder_items(url)
        return len(listed) == len(SHARED_FILES)
    try:
        wait_for("a Browse listing the %d files of %s" % (len(SHARED_FILES), SHARED), all_listed,
                 alive=server.alive)
    except Failure as e:
        raise Failure("%s; the last Browse listed %r" % (e, listed))
    items = listed
    for name, size in sizes.items():
        extension = os.path.splitext(name)[1]
        match = [i for i in items if i[2] == size and i[1].endswith(extension)]
        check(match, "no item of the listing is %s (%d bytes): %r" % (name, size, items))
    song = [i for i in items if i[1].endswith(".mp3")][0]
    with open(os.path.join(SHARED, "song.mp3"), "rb") as f:
        expected = f.read()
    got = http(song[1])
    check(got == expected, "GET %s gave %d bytes, not the file's %d" % (song[1], len(got), len(expected)))
    print("readme-commands: ./dms run serves %s on port %d: %d items listed, %s fetched whole"
          % (SHARED, port, len(items), song[1]))


def console():
    """./dms console fed commands on its input, from a directory that holds the folder it adds."""
    here = os.path.join(WORK, "here")
    os.makedirs(os.path.join(here, "More Media"))
    shutil.copy(os.path.join(FIXTURES, "tone.ogg"), os.path.join(here, "More Media"))
    commands = 'status\nadd "More Media"\ngetFolders\nexit\n'
    try:
        done = subprocess.run([DMS, "console", "--state", STATE], cwd=here, env=ENV, input=commands,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=BUILD_BOUND)
    except subprocess.TimeoutExpired:
        raise Failure("./dms console did not end within %d s" % BUILD_BOUND)
    out = done.stdout
    check(done.returncode == 0, "./dms console ended with exit code %d:\n%s" % (done.returncode, out[-4000:]))
    added = os.path.join(here, "More Media")
    for pattern in [r"Get Status: Success\n", r"DMS status : running\n", r"Add folder: Success\n",
                    r"Numbers of shared folders : 2\n", re.escape(added)]:
        check(re.search(pattern, out), "./dms console: expected %r in its answers:\n%s" % (pattern, out[-4000:]))
    print("readme-commands: ./dms console answered status, add of a relative folder, getFolders")


def main():
    os.makedirs(SHARED)
    os.makedirs(HOME)
    os.makedirs(ENV["XDG_RUNTIME_DIR"], mode=0o700)
    for name in SHARED_FILES:
        shutil.copy(os.path.join(FIXTURES, name), SHARED)
    server = Server()
    try:
        serve_the_folder(server)
        console()
        server.interrupt()
        print("readme-commands: ./dms run ended with 0 on Ctrl-C")
        return 0
    except (Failure, OSError, ET.ParseError) as e:
        print("readme-commands: FAILED: %s" % e)
        print("--- ./dms run's output (last lines):\n%s" % server.output()[-6000:])
        print("--- %s (last lines):\n%s" % (LOG, read(LOG)[-4000:]))
        return 1
    finally:
        server.kill()
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
