"""The server program for the end-to-end benchmarks: Helmaro on a library in a fresh temporary root (own bus
brand, own database, the web server on a free port), a plain SOAP client for it and its memory figures.

Shared by bench/browse/browse_bench.py and bench/connections/connections_bench.py; run inside a private network
namespace (their run.sh do).
"""
import http.client
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
CONTROL = "/yr/MediaServer_ContentDirectory/control"
ALL_MEDIA = "tmr/C/BI2"
MUSIC = "tmr/C/BI4"
VIDEO = "tmr/C/BI10"


def envelope(object_id, flag, start, count):
    return ("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse xmlns:u=\"%s\">"
            "<ObjectID>%s</ObjectID><BrowseFlag>%s</BrowseFlag><Filter>*</Filter><StartingIndex>%d</StartingIndex>"
            "<RequestedCount>%d</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>"
            % (CDS, object_id, flag, start, count)).encode()


class Client:
    def __init__(self, port, host="127.0.0.1", source=None):
        self.port = port
        self.conn = http.client.HTTPConnection(host, port, timeout=30,
                                               source_address=(source, 0) if source else None)

    def browse(self, object_id, flag="BrowseDirectChildren", start=0, count=0):
        body = envelope(object_id, flag, start, count)
        headers = {"Content-Type": "text/xml; charset=\"utf-8\"", "SOAPACTION": "\"%s#Browse\"" % CDS,
                   "User-Agent": "browse-bench"}
        for attempt in range(2):
            try:
                self.conn.request("POST", CONTROL, body, headers)
                answer = self.conn.getresponse()
                data = answer.read()
                if answer.getheader("Connection", "").lower() == "close":
                    self.conn.close()
                return data.decode("utf-8", "replace")
            except (http.client.HTTPException, ConnectionError):
                self.conn.close()
                if attempt == 1:
                    raise
        return ""

    def close(self):
        self.conn.close()


def number(answer, tag):
    m = re.search(r"<%s>(\d+)</%s>" % (tag, tag), answer)
    return int(m.group(1)) if m else -1


def rss(pid):
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("VmRSS", "VmHWM")):
                k, v = line.split(":")
                out[k] = int(v.split()[0]) / 1024.0
    return out


class BenchServer:
    """Helmaro on LIBRARY in a fresh temporary root; its stderr (the log at level 3) goes to err.txt there.

    web_server: extra "[WebServer]" lines, e.g. {"MaxSessions": 64}; Port is always 0 (any free port).
    """

    def __init__(self, build, library, brand, name, prefix, web_server=None, preexec=None):
        self.build = build
        self.preexec = preexec  # run in the server's process before it starts (a memory group, limits)
        self.library = library
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.log_path = os.path.join(self.root, "err.txt")
        self.process = None
        self.port = 0
        self.started = 0.0
        for d in ("config", "data"):
            os.makedirs(os.path.join(self.root, d))
        with open(os.path.join(self.root, "ConfigPath.ini"), "w") as f:
            f.write("[Paths]\nReadOnly=%s/config\nReadWrite=%s/data\n\n[MBus]\nBrand=%s\n"
                    % (self.root, self.root, brand))
        web = "".join("%s=%s\n" % kv for kv in (web_server or {}).items())
        with open(os.path.join(self.root, "config", "SorvaneServer.ini"), "w") as f:
            f.write("[UPnP]\nFriendlyName=%s\n\n[WebServer]\nPort=0\n%s\n[Special]\nSearch=1\nSortSpec=1\n\n"
                    "[Plugins]\nPath=%s/lib/plugins\n" % (name, web, build))
        with open(os.path.join(self.root, "config", "TamarelDataBase.ini"), "w") as f:
            f.write("[Tamarel]\nDefaultFolders=%s\n" % os.path.abspath(library))
        thumbs = os.path.join(build, "share", "Resources", "Thumbnails")
        if os.path.isdir(thumbs):
            shutil.copytree(thumbs, os.path.join(self.root, "config", "Resources", "Thumbnails"))

    @property
    def pid(self):
        return self.process.pid

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def start(self, wrapper=()):
        """Starts the program (after wrapper, a command that runs it, e.g. prlimit) and reads its port from its log;
        exits the script when it never says one."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("YR_") and k != "XDG_RUNTIME_DIR"}
        env.update({"YR_CONFIG_PATH_FILE": os.path.join(self.root, "ConfigPath.ini"), "XDG_RUNTIME_DIR": self.root,
                    "YR_LOG_LEVEL": "3", "YR_LOG_FILE": ""})
        err = open(self.log_path, "w")
        self.started = time.perf_counter()
        self.process = subprocess.Popen(list(wrapper) + [os.path.join(self.build, "bin", "Helmaro")], env=env,
                                        stdout=subprocess.DEVNULL, stderr=err, preexec_fn=self.preexec)
        err.close()
        for _ in range(600):
            if self.process.poll() is not None:
                sys.exit("the server ended (%s):\n%s" % (self.process.returncode, self.log()))
            m = re.search(r"UPnP web server listening on port ([0-9]+)", self.log())
            if m:
                self.port = int(m.group(1))
                return self.port
            time.sleep(0.05)
        sys.exit("no port:\n" + self.log())

    def wait_scanned(self, client, limit=900):
        """Through the scan: the count of "All Media" stays the same for 3 s. Returns (count, seconds since
        the start until it last changed)."""
        last, stable_since, total = -1, time.perf_counter(), 0
        deadline = time.perf_counter() + limit
        while time.perf_counter() < deadline:
            total = number(client.browse(ALL_MEDIA, "BrowseDirectChildren", 0, 1), "TotalMatches")
            now = time.perf_counter()
            if total != last:
                last, stable_since = total, now
            elif total > 0 and now - stable_since >= 3.0:
                break
            time.sleep(0.1)
        return total, stable_since - self.started

    def stop(self, keep=False):
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
        if not keep:
            shutil.rmtree(self.root, ignore_errors=True)
        else:
            print("kept", self.root)
