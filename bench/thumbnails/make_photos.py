#!/usr/bin/env python3
"""A folder of camera photos for the thumbnail benchmark, and a song to start meanwhile.

  make_photos.py DIR PROGRESSIVE_TOOL [--count 120] [--sizes 12,24]

DIR/Photos: COUNT JPEGs, half of 12 MP (4000 x 3000) and half of 24 MP (6000 x 4000), encoded by ffmpeg from a
test pattern under noise (about 5 and 11 MB, as a camera's); a quarter of them progressive (written again by
PROGRESSIVE_TOOL, bench/thumbnails/ProgressiveJPEG); a fifth with EXIF Orientation 6 or 8 (taken on their side);
half with the camera's own EXIF thumbnail (160 x 120 for 4:3; for 3:2 either 160 x 106 or 160 x 120 with bars
above and below, as cameras store them), each kind among both sizes. --sizes 12,24,50 makes the seeds of 12, 24 and
50 MP (8688 x 5792) in turn instead: the camera grid of a newer camera's photos. Every JPEG has an EXIF block (camera, date). Besides: 4 PNGs of
1920 x 1080 and a GIF. DIR/Music/song.mp3: 5 minutes at 128 kbit/s. The pictures are made from 8 encoded seeds
(DIR/.seed), each photo its own file.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"] + list(args), check=True)


def ifd(entries, base, next_ifd):
    """One IFD at offset base (little-endian TIFF): entries (tag, type, count, value bytes), sorted by tag, values
    over 4 bytes placed after it. Returns its bytes."""
    head = struct.pack("<H", len(entries))
    data = b""
    data_at = base + 2 + 12 * len(entries) + 4
    for tag, kind, count, value in sorted(entries):
        if len(value) <= 4:
            head += struct.pack("<HHI", tag, kind, count) + value.ljust(4, b"\0")
        else:
            head += struct.pack("<HHII", tag, kind, count, data_at + len(data))
            data += value + (b"\0" if len(value) % 2 else b"")
    return head + struct.pack("<I", next_ifd) + data


def ascii(text):
    return text.encode() + b"\0"


def exif_segment(orientation, date, thumbnail):
    """APP1: IFD0 (camera, date, orientation, Exif IFD), the Exif IFD (original date), IFD1 (the thumbnail)."""
    def ifd0(exif_at, ifd1_at):
        return ifd([(0x010F, 2, 8, ascii("Benchcm")), (0x0110, 2, 8, ascii("BC-2400")),
                    (0x0112, 3, 1, struct.pack("<H", orientation)), (0x0132, 2, 20, ascii(date)),
                    (0x8769, 4, 1, struct.pack("<I", exif_at))], 8, ifd1_at)
    size0 = len(ifd0(0, 0))
    exif_at = 8 + size0
    exif = ifd([(0x9003, 2, 20, ascii(date))], exif_at, 0)
    ifd1_at = exif_at + len(exif) if thumbnail else 0
    tiff = b"II*\0" + struct.pack("<I", 8) + ifd0(exif_at, ifd1_at) + exif
    if thumbnail:
        thumb_at = ifd1_at + 2 + 12 * 3 + 4
        tiff += ifd([(0x0103, 3, 1, struct.pack("<H", 6)), (0x0201, 4, 1, struct.pack("<I", thumb_at)),
                     (0x0202, 4, 1, struct.pack("<I", len(thumbnail)))], ifd1_at, 0) + thumbnail
    payload = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("tool")
    ap.add_argument("--count", type=int, default=120)
    ap.add_argument("--sizes", default="12,24")
    a = ap.parse_args()
    seed = os.path.join(a.dir, ".seed")
    os.makedirs(seed, exist_ok=True)
    sizes = {12: (4000, 3000), 24: (6000, 4000), 50: (8688, 5792)}
    cycle = [int(x) for x in a.sizes.split(",")]
    for i in range(8):
        mp = cycle[i % len(cycle)]
        w, h = sizes[mp]
        base = os.path.join(seed, "base%d.jpg" % i)
        if not os.path.exists(base):
            ffmpeg("-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=1" % (w, h), "-vf",
                   "noise=alls=25:allf=u:all_seed=%d,hue=h=%d" % (i + 1, 45 * i), "-frames:v", "1", "-q:v", "2",
                   base + ".tmp.jpg")
            os.rename(base + ".tmp.jpg", base)
        progressive = os.path.join(seed, "prog%d.jpg" % i)
        if not os.path.exists(progressive):
            subprocess.run([a.tool, base, progressive + ".tmp"], check=True)
            os.rename(progressive + ".tmp", progressive)
        for name, scale in (("thumb%d.jpg", "160:-2"), ("barred%d.jpg", "160:-2,pad=160:120:0:(oh-ih)/2")):
            path = os.path.join(seed, name % i)
            if not os.path.exists(path):
                ffmpeg("-i", base, "-vf", "scale=" + scale, "-q:v", "4", path)
    photos = os.path.join(a.dir, "Photos")
    os.makedirs(photos, exist_ok=True)
    for i in range(a.count):
        path = os.path.join(photos, "IMG_%04d.JPG" % (i + 1))
        if os.path.exists(path):
            continue
        b = (i + i // 8) % 8  # seeds of each size in turn (12 MP 4:3, 24 and 50 MP 3:2); mixed with the kinds below
        with open(os.path.join(seed, ("prog%d.jpg" if i % 4 == 1 else "base%d.jpg") % b), "rb") as f:
            jpeg = f.read()
        orientation = (6 if (i // 5) % 2 == 0 else 8) if i % 5 == 0 else 1
        thumbnail = b""
        if (i // 4) % 2 == 0:
            barred = sizes[cycle[b % len(cycle)]] != (4000, 3000) and (i // 8) % 2 == 1
            with open(os.path.join(seed, ("barred%d.jpg" if barred else "thumb%d.jpg") % b), "rb") as f:
                thumbnail = f.read()
        date = "2023:%02d:%02d %02d:%02d:00" % (1 + i % 12, 1 + i % 28, i % 24, i % 60)
        with open(path + ".tmp", "wb") as f:
            f.write(jpeg[:2] + exif_segment(orientation, date, thumbnail) + jpeg[2:])
        os.rename(path + ".tmp", path)
    for i in range(4):
        path = os.path.join(photos, "Screen %d.png" % (i + 1))
        if not os.path.exists(path):
            ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=1", "-vf", "hue=h=%d" % (90 * i),
                   "-frames:v", "1", path)
    if not os.path.exists(os.path.join(photos, "Logo.gif")):
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=1", "-frames:v", "1", os.path.join(photos, "Logo.gif"))
    music = os.path.join(a.dir, "Music")
    os.makedirs(music, exist_ok=True)
    if not os.path.exists(os.path.join(music, "song.mp3")):
        ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=300", "-c:a", "libmp3lame", "-b:a", "128k",
               "-metadata", "title=Bench Song", os.path.join(music, "song.mp3"))
    print(len(os.listdir(photos)), "pictures")


if __name__ == "__main__":
    sys.exit(main())
