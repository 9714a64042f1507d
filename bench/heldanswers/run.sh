#!/bin/sh
# Media answers a client holds without reading: the server program under a descriptor limit, inside a private
# network namespace (the device multicasts).
# Usage: run.sh <build dir> [held_answers_bench.py options, e.g. --nofile 1024 --answers 300]
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: run.sh <build dir> [held_answers_bench.py options]" >&2; exit 2; }
BUILD=$(cd "$1" && pwd)
shift
exec "$HERE/../../tests/tools/netns-run" python3 "$HERE/held_answers_bench.py" "$BUILD" "$@"
