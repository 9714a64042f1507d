#!/bin/sh
# Browse end to end on a library made by the project's library maker, inside a private network namespace.
# Usage: run.sh <build dir> <library dir> [groups]   (the library is made once: tests/tools/mklib DIR groups;
# 10 groups give 651 items in "All Media", 150 give 9,750)
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "$1" && pwd)
LIB=$2
GROUPS=${3:-10}
TOOLS=$HERE/../../tests/tools
[ -d "$LIB" ] || MKLIB_LINK=1 "$TOOLS/mklib" "$LIB" "$GROUPS"
# One large video for the whole-file GET (the library's own files are small): a real header and 256 MB of
# random data after it.
if [ ! -f "$LIB/Large/large.mkv" ]; then
  mkdir -p "$LIB/Large"
  { cat "$LIB/.seed/movie1.mkv"; head -c 268435456 /dev/urandom; } > "$LIB/Large/large.tmp"
  mv "$LIB/Large/large.tmp" "$LIB/Large/large.mkv"
fi
exec "$TOOLS/netns-run" python3 "$HERE/browse_bench.py" "$BUILD" "$LIB" ${BENCH_ARGS:-}
