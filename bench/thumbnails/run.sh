#!/bin/sh
# A photo grid filling over six connections while another device starts a song every second, on a folder of camera
# photos, inside a private network namespace.
# Usage: run.sh <build dir> <library dir> [thumbnails_bench.py options, e.g. --connections 8 --visits 2]
# PHOTO_ARGS: make_photos.py options for a new library; the camera grid of a small container:
#   PHOTO_ARGS="--count 72 --sizes 12,24,50" run.sh BUILD DIR --memory-group 256 --cpus 4   (as root)
# The library is made once (make_photos.py) with the ProgressiveJPEG of <build dir> (ninja bench), or of
# $PHOTO_TOOLS_BUILD when the server build has none (a build of older code).
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "$1" && pwd)
LIB=$2
shift 2
TOOL=${PHOTO_TOOLS_BUILD:-$BUILD}/bin/ProgressiveJPEG
if [ ! -f "$LIB/Music/song.mp3" ]; then
  [ -x "$TOOL" ] || { echo "run.sh: needs $TOOL (ninja bench) to make the photos" >&2; exit 2; }
  python3 "$HERE/make_photos.py" "$LIB" "$TOOL" ${PHOTO_ARGS:-}
fi
exec "$HERE/../../tests/tools/netns-run" python3 "$HERE/thumbnails_bench.py" "$BUILD" "$LIB" "$@" ${BENCH_ARGS:-}
