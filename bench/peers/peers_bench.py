#!/usr/bin/env python3
"""What single peers on the network cost the server: requests that follow a HEAD on one kept-alive connection,
and floods of "ssdp:all" searches from one host.

Run inside tests/tools/netns-run (run.sh does): the server listens on all addresses, the searches come from
10.231.0.2, every request from 10.231.0.1, both to 10.231.0.1. Usage:
  peers_bench.py BUILD_DIR LIBRARY_DIR [--server-build DIR] [--pairs 200] [--rates 0,1000,3000,6000]
                 [--seconds 10] [--mx 1] [--browse-interval 0.15] [--brand NAME] [--keep]
Starts Helmaro (from --server-build, else BUILD_DIR) on LIBRARY_DIR in a fresh temporary root and waits until
the scan is through, then prints:
  pairs   for each kind of pair (HEAD of an MP3 then a GET of it, HEAD then a Browse at once, HEAD then a Browse
          after 50 ms), each pair on a new kept-alive connection: how many second requests were not answered whole
          on that connection, and the log lines the pairs added;
  floods  for each rate: searches sent, answers the flooder got, Browses from the other address (one every
          --browse-interval s) and how many failed, the server's peak descriptors (/proc/PID/fd), its CPU (% of
          one core) and the log bytes added.
"""
import argparse
import collections
import multiprocessing
import os
import re
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchserver import ALL_MEDIA, CONTROL, BenchServer, Client, envelope, number  # noqa: E402

SERVER_ADDRESS = "10.231.0.1"
FLOOD_FROM = "10.231.0.2"
CLIENT_FROM = "10.231.0.1"
GROUP = ("239.255.255.250", 1900)
TIME = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? ")  # the time a log line starts with
SETTLE_S = 1.5  # after a phase: held-back log lines are written once their second has passed


def recv_answer(sock, method):
    """One whole HTTP answer from a kept-alive connection: (status line, head, body). Raises when the connection
    ends first. A HEAD answer has no body whatever its Content-Length."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the head of the answer (%d bytes)" % len(data))
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    status = head.split(b"\r\n", 1)[0].decode("latin-1")
    if method == "HEAD":
        return status, head, b""
    m = re.search(rb"(?im)^content-length:\s*(\d+)", head)
    if m:
        length = int(m.group(1))
        while len(rest) < length:
            chunk = sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed after %d of %d bytes of the body" % (len(rest), length))
            rest += chunk
        return status, head, rest[:length]
    if re.search(rb"(?im)^transfer-encoding:\s*chunked", head):
        body = b""
        while True:
            while b"\r\n" not in rest:
                chunk = sock.recv(65536)
                if not chunk:
                    raise ConnectionError("closed inside the chunked body")
                rest += chunk
            size_line, _, rest = rest.partition(b"\r\n")
            size = int(size_line.split(b";")[0], 16)
            while len(rest) < size + 2:
                chunk = sock.recv(65536)
                if not chunk:
                    raise ConnectionError("closed inside a chunk")
                rest += chunk
            body += rest[:size]
            rest = rest[size + 2:]
            if size == 0:
                return status, head, body
    raise ConnectionError("an answer without a length on a kept-alive connection")


def browse_request(port):
    body = envelope("0", "BrowseDirectChildren", 0, 0)
    return (("POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
             "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\nUser-Agent: peers-bench\r\n"
             "Content-Length: %d\r\n\r\n" % (CONTROL, SERVER_ADDRESS, port, len(body))).encode() + body)


def pair(port, path, second, pause_s):
    """HEAD of path, then the second request on the same connection; None when it was answered whole, else why
    not."""
    host = "Host: %s:%d\r\nUser-Agent: peers-bench\r\n" % (SERVER_ADDRESS, port)
    try:
        with socket.create_connection((SERVER_ADDRESS, port), timeout=5, source_address=(CLIENT_FROM, 0)) as s:
            s.sendall(("HEAD %s HTTP/1.1\r\n%s\r\n" % (path, host)).encode())
            status, head, _ = recv_answer(s, "HEAD")
            if not status.endswith("200 OK"):
                return "HEAD: " + status
            if re.search(rb"(?im)^connection:\s*close", head):
                return "HEAD answered with Connection: close"
            if pause_s:
                time.sleep(pause_s)
            if second == "GET":
                s.sendall(("GET %s HTTP/1.1\r\n%s\r\n" % (path, host)).encode())
                status, _, body = recv_answer(s, "GET")
                return None if status.endswith("200 OK") and body else "GET: %s, %d bytes" % (status, len(body))
            s.sendall(browse_request(port))
            status, _, body = recv_answer(s, "POST")
            ok = status.endswith("200 OK") and b"</s:Envelope>" in body
            return None if ok else "Browse: %s" % status
    except (OSError, ValueError) as e:
        return "%s: %s" % (type(e).__name__, e)


def log_kinds(lines, top=3):
    counts = collections.Counter(re.sub(r"\d+", "N", TIME.sub("", line)).strip() for line in lines)
    return counts.most_common(top)


def descriptors(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return -1


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def flood(rate, seconds, mx, sent, answers, ready):
    """Sends "ssdp:all" searches from FLOOD_FROM to the group at rate a second for seconds (in 10 ms batches),
    reading the answers as they come."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((FLOOD_FROM, 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(FLOOD_FROM))
    s.setblocking(False)
    search = ("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: %d\r\n"
              "ST: ssdp:all\r\n\r\n" % mx).encode()
    ready.set()
    start = time.perf_counter()
    batches = int(seconds * 100)
    count = got = 0
    for b in range(batches):
        due = (b + 1) * rate // 100
        while count < due:
            try:
                s.sendto(search, GROUP)
                count += 1
            except BlockingIOError:
                break
        while True:
            try:
                s.recv(2048)
                got += 1
            except BlockingIOError:
                break
        pause = start + (b + 1) / 100.0 - time.perf_counter()
        if pause > 0:
            time.sleep(pause)
    end = time.perf_counter() + 1.5  # the answers still under way
    while time.perf_counter() < end:
        try:
            s.recv(2048)
            got += 1
        except BlockingIOError:
            time.sleep(0.01)
    sent.value, answers.value = count, got


def flood_phase(server, port, rate, seconds, mx, browse_interval):
    sent, answers = multiprocessing.Value("q", 0), multiprocessing.Value("q", 0)
    ready = multiprocessing.Event()
    log_before = os.path.getsize(server.log_path)
    lines_before = len(server.log().splitlines())
    peak = [descriptors(server.pid)]
    browses = [0, 0]  # done, failed
    failures = collections.Counter()
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            peak[0] = max(peak[0], descriptors(server.pid))
            time.sleep(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    cpu0, t0 = cpu_seconds(server.pid), time.perf_counter()
    p = multiprocessing.Process(target=flood, args=(rate, seconds, mx, sent, answers, ready))
    p.start()
    ready.wait(10)
    end = time.perf_counter() + seconds
    next_browse = time.perf_counter()
    while time.perf_counter() < end:
        pause = next_browse - time.perf_counter()
        if pause > 0:
            time.sleep(pause)
        next_browse += browse_interval
        c = Client(port, SERVER_ADDRESS, CLIENT_FROM)
        c.conn.timeout = 5
        try:
            ok = number(c.browse(ALL_MEDIA, "BrowseDirectChildren", 0, 10), "NumberReturned") == 10
            if not ok:
                failures["no NumberReturned"] += 1
        except (OSError, Exception) as e:  # noqa: B014 - any failure of the exchange counts
            ok = False
            failures[type(e).__name__] += 1
        finally:
            c.close()
        browses[0] += 1
        browses[1] += 0 if ok else 1
    cpu1, t1 = cpu_seconds(server.pid), time.perf_counter()
    p.join(30)
    stop.set()
    sampler.join()
    time.sleep(SETTLE_S)
    added = server.log().splitlines()[lines_before:]
    return {"rate": rate, "sent": sent.value, "answers": answers.value, "browses": browses[0],
            "failed": browses[1], "why": dict(failures), "peak": peak[0],
            "cpu": 100.0 * (cpu1 - cpu0) / (t1 - t0), "log": os.path.getsize(server.log_path) - log_before,
            "lines": added}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", help="build directory (bin/Helmaro, lib/plugins)")
    ap.add_argument("library")
    ap.add_argument("--server-build", metavar="DIR", help="build directory of the server program (default: BUILD)")
    ap.add_argument("--pairs", type=int, default=200, help="pairs of each kind")
    ap.add_argument("--rates", default="0,1000,3000,6000",
                    help="searches a second of the flood phases (0: the Browses alone, for comparison)")
    ap.add_argument("--seconds", type=float, default=10.0, help="length of each flood phase")
    ap.add_argument("--mx", type=int, default=1, help="MX of the flood's searches")
    ap.add_argument("--browse-interval", type=float, default=0.15,
                    help="seconds from one Browse to the next during a flood (each on a new connection)")
    ap.add_argument("--brand", default="peers-bench-%d" % os.getpid())
    ap.add_argument("--keep", action="store_true", help="keep the temporary root (the server's log is err.txt)")
    a = ap.parse_args()
    server_build = os.path.abspath(a.server_build or a.build)
    plugin = os.path.join(server_build, "lib", "plugins", "CDS_Tamarel.so")
    if not os.path.isfile(plugin):
        sys.exit("no %s (cmake --build %s --target Zandrel)" % (plugin, server_build))
    rates = [int(n) for n in a.rates.split(",") if n.strip()]

    server = BenchServer(server_build, a.library, a.brand, "Peers Bench", "peers-bench-")
    try:
        port = server.start()
        c = Client(port)
        total, _ = server.wait_scanned(c)
        items = c.browse(ALL_MEDIA, "BrowseDirectChildren", 0, 0)
        c.close()
        mp3 = re.search(r"&gt;http://[0-9.]+:\d+(/[^&]+\.mp3)&lt;/res&gt;", items)
        if total < 10 or not mp3:
            sys.exit("no MP3 in the library after the scan; the server's log:\n" + server.log()[-4000:])
        path = mp3.group(1)
        print("server %s/bin/Helmaro, library %s: %d children in All Media; MP3 %s"
              % (server_build, a.library, total, path))
        print("descriptors at rest: %d" % descriptors(server.pid))

        results = []
        for name, second, pause in (("HEAD then GET", "GET", 0.0), ("HEAD then Browse", "Browse", 0.0),
                                    ("HEAD then Browse, 50 ms pause", "Browse", 0.05)):
            lines_before = len(server.log().splitlines())
            why = collections.Counter()
            for _ in range(a.pairs):
                reason = pair(port, path, second, pause)
                if reason:
                    why[re.sub(r"\d+", "N", reason)] += 1
            time.sleep(SETTLE_S)
            added = server.log().splitlines()[lines_before:]
            results.append((name, sum(why.values()), why, added))
            print("%s: %d of %d second requests failed; %d log lines" % (name, sum(why.values()), a.pairs,
                                                                          len(added)))

        floods = []
        for rate in rates:
            if server.process.poll() is not None:
                print("the server has ended (status %s)" % server.process.returncode)
                break
            r = flood_phase(server, port, rate, a.seconds, a.mx, a.browse_interval)
            floods.append(r)
            print("flood %d/s: %d Browses, %d failed; peak descriptors %d; CPU %.0f %%; log %d bytes"
                  % (rate, r["browses"], r["failed"], r["peak"], r["cpu"], r["log"]))

        print()
        print("summary (server %s/bin/Helmaro)" % server_build)
        print("%-32s %s" % ("pairs on one connection", "second request failed, of %d" % a.pairs))
        for name, failed, why, added in results:
            print("%-32s %d   (log lines %d)" % (name, failed, len(added)))
            for kind, count in why.most_common(2):
                print("%-32s   %5d x %s" % ("", count, kind))
            for kind, count in log_kinds(added, 2):
                print("%-32s   %5d x log: %s" % ("", count, kind[:110]))
        print()
        print("ssdp:all flood from %s, MX %d, %.0f s each; Browses from %s" % (FLOOD_FROM, a.mx, a.seconds,
                                                                            CLIENT_FROM))
        print("%8s %9s %9s %12s %10s %11s %7s %12s" % ("rate/s", "sent", "answers", "answers/s", "Browses",
                                                      "failed", "peak fd", "CPU %", ) + " %12s" % "log bytes")
        for r in floods:
            print("%8d %9d %9d %12.0f %10d %11d %7d %12.0f %12d" % (
                r["rate"], r["sent"], r["answers"], r["answers"] / a.seconds, r["browses"], r["failed"], r["peak"],
                r["cpu"], r["log"]))
        for r in floods:
            if r["why"]:
                print("flood %d/s: Browse failures %s" % (r["rate"], r["why"]))
            for kind, count in log_kinds(r["lines"], 2):
                print("flood %d/s: %6d x log: %s" % (r["rate"], count, kind[:110]))
    finally:
        server.stop(a.keep)


if __name__ == "__main__":
    main()
