#!/usr/bin/env python3
"""Media answers held by a client that never reads: what each holds and how many the server takes before
everyone else waits.

Usage: held_answers_bench.py BUILD_DIR [--nofile 1024] [--answers 300] [--step 10] [--keep]
Starts Helmaro (BUILD_DIR/bin) under `prlimit --nofile=N:N` over a folder of its own with one large song (4 MB,
more than a socket and its pipe take), then asks the song again and again on new connections whose receive
buffer is small and which never read. After every --step requests it prints the answers held (the pipes the
server holds, one per answer under way), the server's descriptors, and how long a Browse on a new connection
took (2 s at most). At the end: the descriptors per held answer, and the answers held when a Browse first took
more than a second or got no answer ("never" when it did not happen up to --answers).
Run inside tests/tools/netns-run (run.sh does).
"""
import argparse
import os
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchserver import ALL_MEDIA, BenchServer, Client, number  # noqa: E402

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Libs", "Platform", "Halvest", "tests",
                       "fixtures", "song.mp3")


def descriptors(pid):
    fds = {}
    for name in os.listdir("/proc/%d/fd" % pid):
        try:
            fds[int(name)] = os.readlink("/proc/%d/fd/%s" % (pid, name))
        except OSError:
            pass
    return fds


def pipes(pid):
    return len({t for t in descriptors(pid).values() if t.startswith("pipe:")})


def timed_browse(port):
    """Seconds a Browse of "All Media" took on a new connection, None when it got no answer within 2 s."""
    start = time.perf_counter()
    c = Client(port)
    c.conn.timeout = 2
    try:
        ok = number(c.browse(ALL_MEDIA, "BrowseDirectChildren", 0, 1), "NumberReturned") == 1
    except OSError:
        ok = False
    finally:
        c.close()
    return time.perf_counter() - start if ok else None


def stalled(port, path):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: held-bench\r\n\r\n" % path).encode())
    return s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--nofile", type=int, default=1024)
    ap.add_argument("--answers", type=int, default=300)
    ap.add_argument("--step", type=int, default=10)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()

    library = tempfile.mkdtemp(prefix="held-answers-lib-")
    song = open(FIXTURE, "rb").read()
    with open(os.path.join(library, "large.mp3"), "wb") as f:
        f.write(song * ((4 << 20) // len(song) + 1))
    server = BenchServer(args.build, library, "heldbench", "Held Answers Bench", "held-answers-")
    port = server.start(["prlimit", "--nofile=%d:%d" % (args.nofile, args.nofile), "--"])
    client = Client(port)
    total, _ = server.wait_scanned(client, limit=120)
    answer = client.browse(ALL_MEDIA, "BrowseDirectChildren", 0, 1)
    client.close()
    start = answer.find("http://", answer.find("&lt;res"))
    url = answer[start:answer.find("&lt;", start)]
    path = url[url.find("/", 7):]
    pid = server.pid
    base_fds, base_pipes = len(descriptors(pid)), pipes(pid)
    print("limit %d descriptors; %d items; %s; at rest %d descriptors" % (args.nofile, total, path, base_fds))

    held_clients = []
    first_wait = None
    per_answer = []
    for asked in range(args.step, args.answers + 1, args.step):
        while len(held_clients) < asked:
            try:
                held_clients.append(stalled(port, path))
            except OSError as e:
                print("request %d: %s" % (len(held_clients) + 1, e))
                break
        time.sleep(0.5)  # for the answers to fill their sockets
        held = pipes(pid) - base_pipes
        fds = len(descriptors(pid))
        took = timed_browse(port)
        if held > 0:
            per_answer.append((fds - base_fds) / held)
        print("asked %4d  held %4d  descriptors %5d  Browse %s" %
              (asked, held, fds, "%.3f s" % took if took is not None else "no answer"))
        if first_wait is None and (took is None or took > 1.0):
            first_wait = held
    print("descriptors per held answer: %.2f" % (sum(per_answer) / len(per_answer) if per_answer else 0))
    print("answers held when a Browse first waited: %s" % (first_wait if first_wait is not None else
                                                            "never (up to %d asked)" % args.answers))
    for s in held_clients:
        s.close()
    server.stop(args.keep)


if __name__ == "__main__":
    main()
