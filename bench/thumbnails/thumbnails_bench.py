#!/usr/bin/env python3
"""A photo grid filling while another device starts a song: the server program on a folder of camera photos
(make_photos.py), driven as a TV and a phone drive it.

Run inside a private network namespace (run.sh does). Usage:
  thumbnails_bench.py BUILD_DIR LIBRARY_DIR [--connections 6] [--visits 2] [--brand NAME] [--keep]
                      [--memory-group MB] [--cpus N] [--address-space MB]
Starts Helmaro on LIBRARY_DIR in a fresh temporary root and waits until the scan is through; then, for each visit,
Browses the photos and fetches every picture's JPEG_TN thumbnail over CONNECTIONS kept-alive connections at once,
while a second client asks for 64 kB of the song at a new place every second on a new connection (a player's
start or seek). Prints for each visit the grid's total time, the thumbnails' median and largest time, failures,
the song starts' median and largest time, and the server's processor time and peak memory.

--memory-group MB runs the server in a memory group of its own with that limit (cgroup v1 memory controller or
cgroup v2, made here: needs root), as a container or a small NAS gives it; --cpus N gives it a CPU quota of N
processors in a cpu group of its own (as "docker --cpus"), or binds it to N processors where no group can be made.
--address-space MB sets RLIMIT_AS instead, where no memory group can be made. A server the kernel kills is reported
as such, with the visit it died in.
"""
import argparse
import html
import http.client
import os
import queue
import random
import re
import resource
import signal
import statistics
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchserver import ALL_MEDIA, BenchServer, Client, rss  # noqa: E402

DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
UPNP = "{urn:schemas-upnp-org:metadata-1-0/upnp/}"
SONG_BYTES = 65536


def items(client):
    """(upnp:class, [(protocolInfo, URL)]) of every item of All Media."""
    answer = client.browse(ALL_MEDIA, "BrowseDirectChildren", 0, 0)
    m = re.search(r"<Result>(.*)</Result>", answer, re.S)
    if not m:
        sys.exit("no Browse result:\n" + answer[:2000])
    found = []
    for item in ET.fromstring(html.unescape(m.group(1))).iter(DIDL + "item"):
        kind = item.findtext(UPNP + "class", "")
        found.append((kind, [(r.get("protocolInfo", ""), (r.text or "").strip()) for r in item.iter(DIDL + "res")]))
    return found


def split_url(url):
    m = re.match(r"http://([0-9.]+):(\d+)(/.*)", url)
    return m.group(1), int(m.group(2)), m.group(3)


def get(conn, path, headers=None):
    """(status, body) of a GET on a kept-alive connection; the connection is made again when it was closed."""
    for attempt in range(2):
        try:
            conn.request("GET", path, headers=dict({"User-Agent": "thumbnail-bench"}, **(headers or {})))
            answer = conn.getresponse()
            body = answer.read()
            if answer.getheader("Connection", "").lower() == "close":
                conn.close()
            return answer.status, body
        except (http.client.HTTPException, ConnectionError, OSError):
            conn.close()
            if attempt == 1:
                raise
    return 0, b""


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def visit(port, connections, song_url, song_size):
    """One visit of the grid: (seconds, per-thumbnail ms, failures, song-start ms, thumbnails)."""
    browse = Client(port)
    t0 = time.perf_counter()
    urls = [url for kind, res in items(browse) if kind.startswith("object.item.imageItem")
            for info, url in res if "DLNA.ORG_PN=JPEG_TN" in info]
    browse.close()
    work = queue.Queue()
    for u in urls:
        work.put(u)
    times, failures, lock = [], [], threading.Lock()

    def fetcher():
        host, p, _ = split_url(urls[0])
        conn = http.client.HTTPConnection(host, p, timeout=120)
        while True:
            try:
                url = work.get_nowait()
            except queue.Empty:
                break
            t = time.perf_counter()
            try:
                status, body = get(conn, split_url(url)[2])
                ok = status == 200 and body[:3] == b"\xff\xd8\xff"
            except (http.client.HTTPException, OSError) as e:
                ok, status = False, str(e)
            with lock:
                times.append((time.perf_counter() - t) * 1000.0)
                if not ok:
                    failures.append((url, status))
        conn.close()

    starts, done = [], threading.Event()

    def player():
        host, p, path = split_url(song_url)
        rnd = random.Random(59)
        while not done.is_set():
            offset = rnd.randrange(0, max(1, song_size - SONG_BYTES))
            conn = http.client.HTTPConnection(host, p, timeout=120)
            t = time.perf_counter()
            status, body = get(conn, path, {"Range": "bytes=%d-%d" % (offset, offset + SONG_BYTES - 1)})
            conn.close()
            if status == 206 and len(body) == SONG_BYTES:
                starts.append((time.perf_counter() - t) * 1000.0)
            else:
                starts.append(float("inf"))
            done.wait(max(0.0, 1.0 - (time.perf_counter() - t)))

    song = threading.Thread(target=player)
    song.start()
    fetchers = [threading.Thread(target=fetcher) for _ in range(connections)]
    for f in fetchers:
        f.start()
    for f in fetchers:
        f.join()
    seconds = time.perf_counter() - t0
    done.set()
    song.join()
    return seconds, times, failures, starts, len(urls)


def mount_groups():
    """The control groups' files where the server reads them: a network namespace's own /sys (as netns-run makes
    it) has none, so the memory and cpu hierarchies the machine has are mounted again in this mount namespace."""
    if os.path.exists("/sys/fs/cgroup/memory") or os.path.exists("/sys/fs/cgroup/cgroup.controllers"):
        return
    with open("/proc/1/mountinfo") as f:
        mounts = [line.split(" - ") for line in f.read().splitlines() if " - " in line]
    wanted = []
    for head, tail in mounts:
        kind, _, options = tail.split(" ")[:3]
        point = head.split(" ")[4]
        if kind == "cgroup2" and point == "/sys/fs/cgroup":
            subprocess.run(["mount", "-t", "cgroup2", "none", "/sys/fs/cgroup"], check=True)
            return
        controllers = [o for o in options.split(",") if o in ("memory", "cpu", "cpuacct")]
        if kind == "cgroup" and point.startswith("/sys/fs/cgroup/") and ("memory" in controllers or "cpu" in controllers):
            wanted.append((point, ",".join(controllers)))
    if wanted:
        subprocess.run(["mount", "-t", "tmpfs", "none", "/sys/fs/cgroup"], check=True)
    for point, controllers in wanted:
        os.makedirs(point, exist_ok=True)
        subprocess.run(["mount", "-t", "cgroup", "-o", controllers, "none", point], check=True)


class Groups:
    """A memory group and a cpu group of their own for the server (cgroup v1 controllers, or v2)."""

    def __init__(self, name, memory_mb, cpus):
        mount_groups()
        self.dirs = []
        self.memory = None
        v2 = os.path.exists("/sys/fs/cgroup/cgroup.controllers")
        if memory_mb:
            d = os.path.join("/sys/fs/cgroup" if v2 else "/sys/fs/cgroup/memory", name)
            os.makedirs(d)
            self.dirs.append(d)
            if v2:
                self.write(d, "memory.max", str(memory_mb << 20))
                self.write(d, "memory.swap.max", "0")
            else:
                self.write(d, "memory.limit_in_bytes", str(memory_mb << 20))
                if os.path.exists(os.path.join(d, "memory.memsw.limit_in_bytes")):
                    self.write(d, "memory.memsw.limit_in_bytes", str(memory_mb << 20))
            self.memory = d
        if cpus:
            d = os.path.join("/sys/fs/cgroup" if v2 else "/sys/fs/cgroup/cpu", name)
            if v2:
                if not self.memory:
                    os.makedirs(d)
                    self.dirs.append(d)
                self.write(d, "cpu.max", "%d 100000" % (cpus * 100000))
            else:
                os.makedirs(d)
                self.dirs.append(d)
                self.write(d, "cpu.cfs_period_us", "100000")
                self.write(d, "cpu.cfs_quota_us", str(cpus * 100000))

    @staticmethod
    def write(d, name, value):
        with open(os.path.join(d, name), "w") as f:
            f.write(value)

    def join(self):
        for d in self.dirs:
            self.write(d, "cgroup.procs", str(os.getpid()))

    def peak_mb(self):
        """The group's peak memory (v1: max_usage_in_bytes; v2: memory.peak where the kernel has it)."""
        for name in ("memory.max_usage_in_bytes", "memory.peak"):
            path = os.path.join(self.memory or "", name)
            if self.memory and os.path.exists(path):
                with open(path) as f:
                    return int(f.read().split()[0]) / 1048576.0
        return float("nan")

    def remove(self):
        for d in reversed(self.dirs):
            for _ in range(100):
                try:
                    os.rmdir(d)
                    break
                except OSError:
                    time.sleep(0.05)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("library")
    ap.add_argument("--connections", type=int, default=6)
    ap.add_argument("--visits", type=int, default=2)
    ap.add_argument("--brand", default="thumbnail-bench-%d" % os.getpid())
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--memory-group", type=int, default=0, metavar="MB")
    ap.add_argument("--cpus", type=int, default=0)
    ap.add_argument("--address-space", type=int, default=0, metavar="MB")
    a = ap.parse_args()

    groups = None
    if a.memory_group or a.cpus:
        try:
            groups = Groups("thumbnail-bench-%d" % os.getpid(), a.memory_group, a.cpus)
        except (OSError, subprocess.CalledProcessError) as e:
            if a.memory_group:
                sys.exit("no memory group can be made here (%s): use --address-space" % e)
            groups = None

    def preexec():
        if groups:
            groups.join()
        if a.cpus and (groups is None or not groups.dirs):
            os.sched_setaffinity(0, range(a.cpus))
        if a.address_space:
            resource.setrlimit(resource.RLIMIT_AS, (a.address_space << 20, a.address_space << 20))

    server = BenchServer(a.build, a.library, a.brand, "Thumbnail Bench", "thumbnail-bench-", preexec=preexec)
    try:
        port = server.start()
        c = Client(port)
        total, scan_s = server.wait_scanned(c)
        songs = [url for kind, res in items(c) if kind.startswith("object.item.audioItem")
                 for info, url in res if info.startswith("http-get:*:audio/mpeg")]
        c.close()
        if not songs:
            sys.exit("no song in the library")
        host, p, path = split_url(songs[0])
        conn = http.client.HTTPConnection(host, p, timeout=30)
        conn.request("HEAD", path)
        song_size = int(conn.getresponse().getheader("Content-Length", "0"))
        conn.close()
        m = re.search(r"Thumbnails: at most (\d+) pictures decoded at once, within (\d+) MB( \([^)]*\))?", server.log())
        print("library %s: %d items; scan %.1f s; %s%s" % (a.library, total, scan_s,
              "gate: %s at once, %s MB%s" % (m.group(1), m.group(2), m.group(3) or "") if m else "no thumbnail gate",
              "; memory group %d MB" % a.memory_group if a.memory_group else "",))
        for n in range(a.visits):
            if server.process.poll() is not None:
                break
            cpu = cpu_seconds(server.pid)
            seconds, times, failures, starts, count = visit(port, a.connections, songs[0], song_size)
            if server.process.poll() is not None:
                code = server.process.returncode
                print("visit %d: the server ended during the grid (%s) after %d of %d thumbnails; %d failed"
                      % (n + 1, "killed by signal %d%s" % (-code, " (SIGKILL: out of memory)" if code == -signal.SIGKILL
                                                         else "") if code < 0 else "exit code %d" % code,
                         len(times) - len(failures), count, len(failures)))
                break
            cpu = cpu_seconds(server.pid) - cpu
            finite = [s for s in starts if s != float("inf")]
            print("visit %d: %d thumbnails over %d connections in %.2f s (median %.0f ms, max %.0f ms, %d failed); "
                  "song start (64 kB range, every second): %d, median %.0f ms, max %.0f ms%s; server CPU %.1f s "
                  "(%.0f%% of one core), peak RSS %.0f MB"
                  % (n + 1, count, a.connections, seconds, statistics.median(times) if times else 0,
                     max(times) if times else 0, len(failures), len(starts),
                     statistics.median(finite) if finite else 0, max(finite) if finite else 0,
                     ", %d failed" % (len(starts) - len(finite)) if len(finite) != len(starts) else "",
                     cpu, 100.0 * cpu / seconds, rss(server.pid)["VmHWM"]))
            if groups and groups.memory:
                print("  memory group's peak %.0f MB" % groups.peak_mb())
            for url, status in failures[:5]:
                print("  failed: %s (%s)" % (url, status))
        stand_ins = server.log().count("thumbnails may take")
        if stand_ins:
            print("pictures beyond the thumbnail budget (answered with the stand-in picture): %d" % stand_ins)
    finally:
        server.stop(keep=a.keep)
        if groups:
            groups.remove()


if __name__ == "__main__":
    main()
