#!/usr/bin/env python3
"""The web server under many connections: the server program on a library made by tests/tools/mklib, driven by
ConnectionBench (ConnectionBench.cpp).

Run inside tests/tools/netns-run (run.sh does): the server listens on all addresses, held connections come from
10.231.0.2 and the client that waits to be served from 10.231.0.1, both connecting to 10.231.0.1. Usage:
  connections_bench.py BUILD_DIR LIBRARY_DIR [--server-build DIR] [--max-sessions N] [--seconds S]
                       [--connections 50,200,1000] [--many N] [--limit S] [--brand NAME] [--keep]
Starts Helmaro (from --server-build, else BUILD_DIR) on LIBRARY_DIR in a fresh temporary root, waits until the
scan is through, then runs one phase after the other and prints each as it ends:
  load N      Browse/s and errors with N keep-alive connections (10 children of "All Media" a request);
  idle, half  the seconds until 10.231.0.1 is served while 10.231.0.2 holds --max-sessions connections, idle
              or with a request header never finished;
  many        the same with --many idle connections, whether the server stays alive, and its memory after.
At the end: each phase's line with the log lines it added (the most frequent kinds, numbers as N), the log
lines of the whole run and the server's memory.
"""
import argparse
import collections
import http.client
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchserver import ALL_MEDIA, BenchServer, Client, number, rss  # noqa: E402

SERVER_ADDRESS = "10.231.0.1"
HOLD_FROM = "10.231.0.2"
PROBE_FROM = "10.231.0.1"
TIME = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? ")  # the time a log line starts with
SETTLE_S = 1.0  # after a phase, for the server to see the bench's connections end and log it


def log_lines(server):
    return server.log().splitlines()


def kinds(lines, top=3):
    """The most frequent log lines without their time, numbers written as N."""
    counts = collections.Counter(re.sub(r"\d+", "N", TIME.sub("", line)).strip() for line in lines)
    return counts.most_common(top)


def answered_from(port, source):
    """True when a Browse of 10 children from the given local address is answered with 10."""
    c = Client(port, SERVER_ADDRESS, source)
    try:
        return number(c.browse(ALL_MEDIA, "BrowseDirectChildren", 0, 10), "NumberReturned") == 10
    except (OSError, http.client.HTTPException) as e:
        print("a Browse from %s failed: %s" % (source, e))
        return False
    finally:
        c.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", help="build directory of ConnectionBench (bin/ConnectionBench)")
    ap.add_argument("library")
    ap.add_argument("--server-build", metavar="DIR", help="build directory of the server program (default: BUILD)")
    ap.add_argument("--max-sessions", type=int,
                    help="connections held in the idle and half phases (default 256); when given, also written "
                         "to [WebServer] MaxSessions")
    ap.add_argument("--seconds", type=float, default=8.0, help="length of each load phase")
    ap.add_argument("--connections", default="50,200,1000", help="connections of the load phases")
    ap.add_argument("--many", type=int, default=1500, help="idle connections held in the last phase")
    ap.add_argument("--limit", type=float, default=60.0, help="how long the client at the second address tries")
    ap.add_argument("--brand", default="connections-bench-%d" % os.getpid())
    ap.add_argument("--keep", action="store_true", help="keep the temporary root (the server's log is err.txt)")
    a = ap.parse_args()
    bench = os.path.join(os.path.abspath(a.build), "bin", "ConnectionBench")
    if not os.access(bench, os.X_OK):
        sys.exit("no %s (cmake --build %s --target ConnectionBench)" % (bench, a.build))
    loads = [int(n) for n in a.connections.split(",") if n.strip()]
    held = a.max_sessions if a.max_sessions is not None else 256
    web = {"MaxSessions": a.max_sessions} if a.max_sessions is not None else {}
    server_build = os.path.abspath(a.server_build or a.build)

    plugin = os.path.join(server_build, "lib", "plugins", "CDS_Tamarel.so")
    if not os.path.isfile(plugin):
        sys.exit("no %s (cmake --build %s --target Zandrel)" % (plugin, server_build))

    server = BenchServer(server_build, a.library, a.brand, "Connections Bench", "connections-bench-", web)
    phases = []  # (name, bench line, log lines it added)
    try:
        port = server.start()
        c = Client(port)
        total, scan_s = server.wait_scanned(c)
        c.close()
        if total <= 0:
            sys.exit("no children in All Media after the scan; the server's log:\n" + server.log()[-4000:])
        start_mem = rss(server.pid)
        print("server %s/bin/Helmaro, library %s: %d children in All Media; scan %.1f s; RSS %.1f MB, peak %.1f MB"
              % (server_build, a.library, total, scan_s, start_mem["VmRSS"], start_mem["VmHWM"]))
        print("MaxSessions %s; held in the idle and half phases: %d" %
              (a.max_sessions if a.max_sessions is not None else "not set (the server's default)", held))
        for source in (HOLD_FROM, PROBE_FROM):
            if not answered_from(port, source):
                sys.exit("the server does not answer a client at %s; its log:\n%s" % (source, server.log()[-4000:]))

        def phase(name, args, timeout):
            before = len(log_lines(server))
            try:
                out = subprocess.run([bench] + args, capture_output=True, text=True, timeout=timeout)
                line = out.stdout.strip() or "ConnectionBench failed (%d): %s" % (out.returncode, out.stderr.strip())
            except subprocess.TimeoutExpired:
                line = "ConnectionBench did not end within %.0f s" % timeout
            time.sleep(SETTLE_S)
            added = log_lines(server)[before:]
            alive = server.process.poll() is None
            if not alive:
                line += "; the server has ended (status %s)" % server.process.returncode
            phases.append((name, line, added))
            print("%s: %s" % (name, line))
            print("  log lines added: %d" % len(added))
            return alive

        target = ["--host", SERVER_ADDRESS, "--port", str(port)]
        alive = True
        for n in loads:
            alive = phase("load %d" % n, ["load"] + target + ["--connections", str(n), "--seconds", str(a.seconds),
                                                             "--children", str(total)], a.seconds + 60)
            if not alive:
                break
        lockout = ["lockout"] + target + ["--hold-from", HOLD_FROM, "--probe-from", PROBE_FROM,
                                          "--limit", str(a.limit)]
        for mode in ("idle", "half"):
            if alive:
                alive = phase(mode, lockout + ["--count", str(held), "--mode", mode], a.limit + 60)
        if alive:
            alive = phase("many", lockout + ["--count", str(a.many), "--mode", "idle"], a.limit + 60)

        print()
        print("summary (server %s/bin/Helmaro, MaxSessions %s)" %
              (server_build, a.max_sessions if a.max_sessions is not None else "default"))
        for name, line, added in phases:
            print("%-10s %s" % (name, line))
            print("%-10s log lines added: %d" % ("", len(added)))
            for kind, count in kinds(added):
                print("%-10s   %6d x %s" % ("", count, kind))
        everything = log_lines(server)
        print("log lines of the whole run: %d (%d before the first phase or between phases)"
              % (len(everything), len(everything) - sum(len(p[2]) for p in phases)))
        if alive:
            mem = rss(server.pid)
            print("server alive after %d idle connections; RSS %.1f MB (%.1f MB after the scan), peak %.1f MB"
                  % (a.many, mem["VmRSS"], start_mem["VmRSS"], mem["VmHWM"]))
        else:
            print("the server has ended (status %s)" % server.process.returncode)
    finally:
        server.stop(a.keep)


if __name__ == "__main__":
    main()
