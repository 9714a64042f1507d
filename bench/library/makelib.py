#!/usr/bin/env python3
"""Makes a large library of hard links for bench/library: SIZE files under DIR, shaped as a user's is.

  makelib.py DIR SIZE

  Flat/IMG_nnnnnn.jpg             one flat folder of photos: SIZE/5 files, at most 40,000
  Music/Artist a/Album b/NN Song i.mp3   albums of 10 to 15 tracks, 4 albums an artist (3/4 of the rest)
  Pictures/Trip t/IMG_nnnn.jpg    photo folders of 50 (the rest)

The media come from the project's library maker (tests/tools/mklib DIR 0 encodes its seed files into
DIR/.seed once); every file is a hard link to one of them, so 200,000 files take the seed's disk space.
A library already made at this size is left as it is. Prints the number of library files.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MKLIB = os.path.join(HERE, "..", "..", "tests", "tools", "mklib")


def shape(size):
    flat = min(40000, size // 5)
    rest = size - flat
    music = rest * 3 // 4
    return flat, music, rest - music


def link(source, target):
    if not os.path.exists(target):
        os.link(source, target)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: makelib.py DIR SIZE")
    lib, size = sys.argv[1], int(sys.argv[2])
    marker = os.path.join(lib, ".made-%d" % size)
    if not os.path.exists(marker):
        os.makedirs(lib, exist_ok=True)
        if not os.path.isdir(os.path.join(lib, ".seed")):
            subprocess.run([MKLIB, lib, "0"], check=True, stdout=subprocess.DEVNULL)
        seed = os.path.join(lib, ".seed")
        flat, music, photos = shape(size)
        os.makedirs(os.path.join(lib, "Flat"), exist_ok=True)
        for i in range(flat):
            link(os.path.join(seed, "photo%d.jpg" % (1 + i % 20)), os.path.join(lib, "Flat", "IMG_%06d.jpg" % i))
        made, album = 0, 0
        while made < music:
            tracks = min(10 + album % 6, music - made)
            folder = os.path.join(lib, "Music", "Artist %d" % (album // 4), "Album %d" % album)
            os.makedirs(folder, exist_ok=True)
            for t in range(1, tracks + 1):
                link(os.path.join(seed, "song%d.mp3" % t), os.path.join(folder, "%02d Song %d.mp3" % (t, t)))
            made += tracks
            album += 1
        for i in range(photos):
            folder = os.path.join(lib, "Pictures", "Trip %d" % (i // 50))
            if i % 50 == 0:
                os.makedirs(folder, exist_ok=True)
            link(os.path.join(seed, "photo%d.jpg" % (1 + i % 20)), os.path.join(folder, "IMG_%04d.jpg" % (i % 50)))
        open(marker, "w").close()
    count = 0
    for root, dirs, files in os.walk(lib):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        count += sum(1 for f in files if not f.startswith("."))
    print(count)


if __name__ == "__main__":
    main()
