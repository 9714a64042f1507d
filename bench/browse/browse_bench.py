#!/usr/bin/env python3
"""Browse end to end: the server program on a library made by tests/tools/mklib, driven by a plain SOAP client.

Run inside a private network namespace (run.sh does). Usage:
  browse_bench.py BUILD_DIR LIBRARY_DIR [--brand NAME] [--concurrent N] [--passes N] [--perf FILE [--perf-phase paging|music|first-page]] [--dump FILE] [--keep]
Starts Helmaro on LIBRARY_DIR in a fresh temporary root (own bus brand, own database), waits until the
scan is through, then prints: the scan time and RSS, objects/s and median ms/page paging "All Media" 100 at
a time, the median BrowseMetadata of one item and of "All Media", the query thread's processor time per
object of a page of 100 music tracks (filter "*"), the page time at a few offsets of
"All Media", Browse/s with N concurrent clients (10 children, 40 each), and a whole-file GET with curl of the largest
video (run.sh puts one of 256 MB into the library), beside what curl reaches reading that file itself and the GET
read by a plain client in large calls.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchserver import ALL_MEDIA, MUSIC, VIDEO, BenchServer, Client, number, rss  # noqa: E402


def timed(fn):
    t = time.perf_counter()
    r = fn()
    return (time.perf_counter() - t) * 1000.0, r


def plain_get(url):
    """MB/s of one whole-file GET read by a plain socket client in 4 MB calls."""
    m = re.match(r"http://([0-9.]+):(\d+)(/.*)", url)
    t = time.perf_counter()
    with socket.create_connection((m.group(1), int(m.group(2))), timeout=30) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%s\r\nConnection: close\r\n\r\n"
                   % (m.group(3), m.group(1), m.group(2))).encode())
        buf = bytearray(4 << 20)
        view = memoryview(buf)
        head = b""
        while b"\r\n\r\n" not in head:
            n = s.recv_into(view)
            if n == 0:
                raise RuntimeError("no answer to the GET")
            head += bytes(view[:n])
        header, _, rest = head.partition(b"\r\n\r\n")
        length = int(re.search(rb"(?i)content-length:\s*(\d+)", header).group(1))
        got = len(rest)
        while got < length:
            n = s.recv_into(view)
            if n == 0:
                raise RuntimeError("the GET ended after %d of %d bytes" % (got, length))
            got += n
    return length / (time.perf_counter() - t) / 1048576.0


def query_thread_cpu_ns(pid):
    """CPU time (ns) of the server's query thread, found by its name; None when not found."""
    task_dir = "/proc/%d/task" % pid
    for tid in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, tid, "comm")) as f:
                if f.read().strip() != "ContentDirector":
                    continue
            with open(os.path.join(task_dir, tid, "schedstat")) as f:
                return int(f.read().split()[0])
        except OSError:
            continue
    return None


def start_perf(args, phase, pid):
    """perf record of the server (call graphs) when asked for this phase."""
    if not args.perf or args.perf_phase != phase:
        return None
    recorder = subprocess.Popen(["perf", "record", "-q", "--call-graph", "dwarf", "-F", "2000", "-o", args.perf,
                                 "-p", str(pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return recorder


def stop_perf(recorder):
    if recorder is not None:
        recorder.send_signal(signal.SIGINT)
        recorder.wait(30)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("library")
    ap.add_argument("--brand", default="browse-bench-%d" % os.getpid())
    ap.add_argument("--concurrent", type=int, default=50)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--passes", type=int, default=10,
                    help="paging passes over All Media (the best and the median pass are printed)")
    ap.add_argument("--dump", metavar="FILE", help="write every page of All Media and the first pages of All Music and All Videos (ports as PORT, no UpdateID) and stop")
    ap.add_argument("--perf", metavar="FILE", help="record the server with perf (call graphs) during one phase")
    ap.add_argument("--perf-phase", choices=("paging", "music", "first-page", "get"), default="paging",
                    help="paging All Media (default), the pages of 100 music tracks, the first page of All Media or the GET")
    a = ap.parse_args()

    server = BenchServer(a.build, a.library, a.brand, "Browse Bench", "browse-bench-")
    try:
        port = server.start()
        c = Client(port)
        total, scan_s = server.wait_scanned(c)
        mem = rss(server.pid)
        print("library %s: %d children in All Media; scan %.1f s; RSS %.1f MB, peak %.1f MB"
              % (a.library, total, scan_s, mem["VmRSS"], mem["VmHWM"]))

        if a.dump:
            with open(a.dump, "w") as f:
                for oid, s in [(ALL_MEDIA, s) for s in range(0, total, 100)] + \
                        [(v, s) for v in (MUSIC, VIDEO) for s in range(0, min(total, 3000), 100)]:
                    page = c.browse(oid, "BrowseDirectChildren", s, 100)
                    page = re.sub(r"<UpdateID>\d+</UpdateID>", "<UpdateID>N</UpdateID>", page)
                    f.write(re.sub(r"(http://[0-9.]+):\d+/", r"\1:PORT/", page))
                    f.write("\n")
            return

        # Paging the whole container 100 at a time, three passes, best kept.
        recorder = start_perf(a, "paging", server.pid)
        best = None
        rates = []
        for _ in range(a.passes):
            pages = []
            objects = 0
            t0 = time.perf_counter()
            for s in range(0, total, 100):
                ms, ans = timed(lambda: c.browse(ALL_MEDIA, "BrowseDirectChildren", s, 100))
                pages.append(ms)
                objects += number(ans, "NumberReturned")
            secs = time.perf_counter() - t0
            run = (objects / secs, statistics.median(pages), objects)
            rates.append(run[0])
            if best is None or run[0] > best[0]:
                best = run
        stop_perf(recorder)
        print("paging All Media by 100: %.0f objects/s, median %.2f ms/page (%d objects; best of %d passes, "
              "the median pass %.0f objects/s)" % (best + (len(rates), statistics.median(rates))))

        first = c.browse(ALL_MEDIA, "BrowseDirectChildren", 0, 1)
        item = re.search(r"&lt;item id=&quot;([^&]+)&quot;", first) or re.search(r"<item id=\"([^\"]+)\"", first)
        item_id = item.group(1) if item else ALL_MEDIA
        for name, oid in (("one item", item_id), ("All Media", ALL_MEDIA)):
            times = [timed(lambda: c.browse(oid, "BrowseMetadata"))[0] for _ in range(200)]
            print("BrowseMetadata of %s: median %.3f ms" % (name, statistics.median(times)))

        # The query thread's processor time for a page of 100 music tracks with Filter "*": the plug-in's
        # query, the resources, the DIDL-Lite conversion and the bytes handed to the socket.
        tracks = number(c.browse(MUSIC, "BrowseDirectChildren", 0, 1), "TotalMatches")
        if tracks >= 100:
            for _ in range(20):
                c.browse(MUSIC, "BrowseDirectChildren", 0, 100)
            recorder = start_perf(a, "music", server.pid)
            before = query_thread_cpu_ns(server.pid)
            pages = 200
            t0 = time.perf_counter()
            for _ in range(pages):
                c.browse(MUSIC, "BrowseDirectChildren", 0, 100)
            wall = time.perf_counter() - t0
            after = query_thread_cpu_ns(server.pid)
            stop_perf(recorder)
            if before is not None and after is not None:
                print("query thread CPU for a page of 100 music tracks: %.2f us per object (%.2f ms a page wall)"
                      % ((after - before) / 1000.0 / (pages * 100), wall * 1000.0 / pages))

        for offset in (0, 1000, 9000, max(0, total - 100)):
            if offset >= total:
                continue
            recorder = start_perf(a, "first-page" if offset == 0 else "", server.pid)
            times = [timed(lambda: c.browse(ALL_MEDIA, "BrowseDirectChildren", offset, 100))[0] for _ in range(20)]
            stop_perf(recorder)
            print("page of 100 at offset %d: median %.2f ms" % (offset, statistics.median(times)))

        # Concurrent clients: each 40 Browse of 10 children at spread offsets.
        count = [0]
        lock = threading.Lock()

        def worker(n):
            cc = Client(port)
            done = 0
            for i in range(40):
                cc.browse(ALL_MEDIA, "BrowseDirectChildren", ((n * 40 + i) * 10) % max(1, total - 10), 10)
                done += 1
            with lock:
                count[0] += done

        threads = [threading.Thread(target=worker, args=(n,)) for n in range(a.concurrent)]
        t0 = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print("%d clients x 40 Browse of 10: %.0f Browse/s" % (a.concurrent, count[0] / (time.perf_counter() - t0)))

        # Whole-file GET of the largest video (run.sh adds one of 256 MB to the library), the first run to
        # bring it into the page cache.
        videos = c.browse(VIDEO, "BrowseDirectChildren", 0, 0)
        largest = (-1, None)
        for attributes, url in re.findall(r"&lt;res ((?:(?!&gt;).)*)&gt;(http://[^&]+\.(?:mkv|mp4))&lt;/res&gt;", videos):
            size = re.search(r"size=&quot;(\d+)&quot;", attributes)
            if size and int(size.group(1)) > largest[0]:
                largest = (int(size.group(1)), url)
        if largest[1] and shutil.which("curl"):
            speeds = []
            recorder = start_perf(a, "get", server.pid)
            for _ in range(6):
                out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{speed_download} %{size_download}",
                                      largest[1]], capture_output=True, text=True).stdout.split()
                speeds.append(float(out[0]) / 1048576.0)
            stop_perf(recorder)
            print("GET %s (%s bytes) with curl: median %.0f MB/s, best %.0f MB/s"
                  % (largest[1].rsplit("/", 1)[-1], out[1], statistics.median(speeds[1:]), max(speeds[1:])))
            # What curl itself reaches on this machine reading the same file from the page cache (no server),
            # and the server read by a plain client that takes 4 MB a call: which of the two is the bound.
            big = os.path.join(os.path.abspath(a.library), "Large")
            files = [os.path.join(big, f) for f in os.listdir(big)] if os.path.isdir(big) else []
            path = max(files, key=os.path.getsize) if files else ""
            if path and os.path.getsize(path) == largest[0]:
                own = []
                for _ in range(4):
                    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{speed_download}", "file://" + path],
                                         capture_output=True, text=True).stdout.split()
                    own.append(float(out[0]) / 1048576.0)
                print("curl reading the file itself (file://, no server): median %.0f MB/s" % statistics.median(own))
            plain = [plain_get(largest[1]) for _ in range(5)]
            print("GET with a plain client (4 MB reads): median %.0f MB/s, best %.0f MB/s"
                  % (statistics.median(plain[1:]), max(plain[1:])))
        mem = rss(server.pid)
        print("RSS at the end %.1f MB, peak %.1f MB" % (mem["VmRSS"], mem["VmHWM"]))
    finally:
        server.stop(a.keep)


if __name__ == "__main__":
    main()
