#!/usr/bin/env python3
"""Large-library figures: the server program from BUILD_DIR on a library made by makelib.py, driven by plain
SOAP clients. Run inside a private network namespace (run.sh does). Usage:
  library_bench.py BUILD_DIR LIBRARY_DIR [--reps N] [--clients N]
Prints, each as the median of N runs (and the slowest where it says so): the scan; an album folder and the
top folders; a flat folder's first, middle and last page of 100; BrowseMetadata of the flat folder; three
free-text Searches (page of 100, unsorted and "+dc:title"); All Music pages sorted by dc:creator and -dc:date;
the album, artist and genre lists and the first page of one entry of each;
a rescan with nothing changed and one after a file was added; N clients opening artist and album folders at
once (median and slowest answer); the memory.
"""
import argparse
import html
import os
import re
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from benchserver import CDS, CONTROL, MUSIC, BenchServer, Client, number, rss  # noqa: E402

MY_MUSIC = "tmr/C/BI5"
MY_PICTURES = "tmr/C/BI14"
BY_ALBUM, BY_ARTIST, BY_GENRE = "tmr/C/BI6", "tmr/C/BI7", "tmr/C/BI8"


def soap(client, action, args):
    body = ("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:%s xmlns:u=\"%s\">%s</u:%s>"
            "</s:Body></s:Envelope>" % (action, CDS, "".join("<%s>%s</%s>" % (k, html.escape(str(v)), k)
                                                              for k, v in args), action)).encode()
    headers = {"Content-Type": "text/xml; charset=\"utf-8\"", "SOAPACTION": "\"%s#%s\"" % (CDS, action),
               "User-Agent": "library-bench"}
    for attempt in range(2):
        try:
            client.conn.request("POST", CONTROL, body, headers)
            answer = client.conn.getresponse()
            data = answer.read().decode("utf-8", "replace")
            if answer.getheader("Connection", "").lower() == "close":
                client.conn.close()
            return data
        except Exception:
            client.conn.close()
            if attempt == 1:
                raise
    return ""


def browse(client, oid, start=0, count=100, sort="", flag="BrowseDirectChildren"):
    return soap(client, "Browse", [("ObjectID", oid), ("BrowseFlag", flag), ("Filter", "*"),
                                   ("StartingIndex", start), ("RequestedCount", count), ("SortCriteria", sort)])


def search(client, criteria, sort="", count=100):
    return soap(client, "Search", [("ContainerID", "0"), ("SearchCriteria", criteria), ("Filter", "*"),
                                   ("StartingIndex", 0), ("RequestedCount", count), ("SortCriteria", sort)])


def containers(answer):
    """(id, title) of each container of a Browse answer."""
    didl = html.unescape(answer)
    return [(m.group(1), html.unescape(m.group(2)))
            for m in re.finditer(r"<container id=\"([^\"]+)\"[^>]*>.*?<dc:title>([^<]*)</dc:title>", didl, re.S)]


def child(client, oid, title):
    start = 0
    while True:
        answer = browse(client, oid, start, 500)
        for cid, t in containers(answer):
            if t == title:
                return cid
        got = number(answer, "NumberReturned")
        if got <= 0:
            sys.exit("no container %r in %s" % (title, oid))
        start += got


def timed(fn):
    t = time.perf_counter()
    r = fn()
    return (time.perf_counter() - t) * 1000.0, r


def median_ms(fn, reps):
    fn()  # the first answer warms the caches (statements, page anchors, file pages)
    return statistics.median(timed(fn)[0] for _ in range(reps))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("library")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--clients", type=int, default=20)
    a = ap.parse_args()

    server = BenchServer(a.build, a.library, "library-bench-%d" % os.getpid(), "Library Bench", "library-bench-")
    # Rescans only when asked (the web page's link), as the library changes test does.
    with open(os.path.join(server.root, "config", "TamarelDataBase.ini"), "a") as f:
        f.write("ScanInterval=-1\n")
    with open(os.path.join(server.root, "config", "SorvaneServer.ini"), "a") as f:
        f.write("\n[Presentation]\nPath=%s\n" % os.path.join(a.build, "share", "Resources", "WebFiles", "DMS"))
    added = os.path.join(a.library, "Music", "added-by-bench.mp3")
    if os.path.exists(added):
        os.unlink(added)
    try:
        port = server.start()
        c = Client(port)
        total, scan_s = server.wait_scanned(c, limit=3600)
        mem = rss(server.pid)
        print("library %s: %d items; scan %.1f s; RSS %.1f MB, peak %.1f MB"
              % (a.library, total, scan_s, mem["VmRSS"], mem["VmHWM"]))

        top_music = containers(browse(c, MY_MUSIC))[0][0]
        top_pictures = containers(browse(c, MY_PICTURES))[0][0]
        music = child(c, top_music, "Music")
        artist = child(c, music, "Artist 1")
        album = child(c, artist, "Album 5")
        flat = child(c, top_pictures, "Flat")
        flat_total = number(browse(c, flat, 0, 1), "TotalMatches")
        artists = number(browse(c, music, 0, 1), "TotalMatches")

        rows = []
        rows.append(("album folder (15 tracks)", median_ms(lambda: browse(c, album), a.reps)))
        rows.append(("top folder (My Music's shared folder)", median_ms(lambda: browse(c, top_music), a.reps)))
        rows.append(("artists folder, first 100 of %d" % artists, median_ms(lambda: browse(c, music), a.reps)))
        rows.append(("top folder (My Pictures' shared folder)", median_ms(lambda: browse(c, top_pictures), a.reps)))
        for name, start in (("first", 0), ("middle", flat_total // 2), ("last", max(0, flat_total - 100))):
            rows.append(("flat folder of %d, %s page" % (flat_total, name),
                         median_ms(lambda: browse(c, flat, start, 100), a.reps)))
        rows.append(("BrowseMetadata of the flat folder",
                     median_ms(lambda: browse(c, flat, 0, 0, flag="BrowseMetadata"), a.reps)))
        for criteria in ('dc:title contains "Song 1"', 'upnp:artist = "Artist 1"',
                         'dc:title contains "no such text"'):
            for sort in ("", "+dc:title"):
                rows.append(("Search %s%s" % (criteria, " " + sort if sort else ""),
                             median_ms(lambda: search(c, criteria, sort), a.reps)))
        tracks = number(browse(c, MUSIC, 0, 1), "TotalMatches")
        for sort in ("+dc:creator", "-dc:date"):
            for name, start in (("first", 0), ("middle", tracks // 2)):
                rows.append(("All Music %s, %s page of 100" % (sort, name),
                             median_ms(lambda: browse(c, MUSIC, start, 100, sort), a.reps)))
        rows.append(("All Music, middle page of 100", median_ms(lambda: browse(c, MUSIC, tracks // 2, 100), a.reps)))
        # The album, artist and genre lists, and the first page of the songs of one entry of each.
        for name, view in (("By Album", BY_ALBUM), ("By Artist", BY_ARTIST), ("By Genre", BY_GENRE)):
            entries = containers(browse(c, view, 0, 100))
            rows.append(("%s, first 100 of %d" % (name, number(browse(c, view, 0, 1), "TotalMatches")),
                         median_ms(lambda: browse(c, view, 0, 100), a.reps)))
            entry, title = entries[0] if entries else (None, "")
            if entry is None:
                sys.exit("no entry in %s" % name)
            rows.append(("%s %r: first 100 of %d songs" % (name, title, number(browse(c, entry, 0, 1), "TotalMatches")),
                         median_ms(lambda: browse(c, entry, 0, 100), a.reps)))

        # Clients opening artists and their albums at once, each 6 folders.
        artist_ids = [cid for cid, _ in containers(browse(c, music, 0, a.clients))]
        answers, lock = [], threading.Lock()
        start_gate = threading.Barrier(len(artist_ids))

        def opener(aid):
            cc = Client(port)
            start_gate.wait()
            mine = []
            ms, ans = timed(lambda: browse(cc, aid))
            mine.append(ms)
            for alb, _ in containers(ans)[:5]:
                mine.append(timed(lambda: browse(cc, alb))[0])
            with lock:
                answers.extend(mine)

        threads = [threading.Thread(target=opener, args=(aid,)) for aid in artist_ids]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        rows.append(("%d clients opening folders: median" % len(artist_ids), statistics.median(answers)))
        rows.append(("%d clients opening folders: slowest" % len(artist_ids), max(answers)))

        # Rescans by the web page's link, timed to the updater's end of burst in the log.
        def rescan():
            before = server.log().count("Database update finished")
            t = time.perf_counter()
            page = Client(port)
            page.conn.request("GET", "/web/admin/forceUpdate")
            page.conn.getresponse().read()
            page.close()
            deadline = t + 1800
            while server.log().count("Database update finished") <= before and time.perf_counter() < deadline:
                time.sleep(0.02)
            return (time.perf_counter() - t) * 1000.0

        rows.append(("rescan, nothing changed", statistics.median(rescan() for _ in range(3))))
        os.link(os.path.join(a.library, ".seed", "song1.mp3"), added)
        rows.append(("rescan after one file added", rescan()))
        os.unlink(added)
        rows.append(("rescan after that file removed", rescan()))
        mem = rss(server.pid)
        for name, ms in rows:
            print("  %-58s %9.1f ms" % (name, ms))
        print("RSS at the end %.1f MB, peak %.1f MB" % (mem["VmRSS"], mem["VmHWM"]))
    finally:
        if os.path.exists(added):
            os.unlink(added)
        server.stop()


if __name__ == "__main__":
    main()
