#!/bin/sh
# The web server under many connections, on a library made by the project's library maker, inside a private
# network namespace (the held connections come from a second address of it).
# Usage: run.sh <build dir> <library dir> [groups] [connections_bench.py options, e.g. --server-build DIR
#        --max-sessions 64]   (the library is made once: tests/tools/mklib DIR groups; 10 groups give 650 items in All Media)
HERE=$(cd "$(dirname "$0")" && pwd)
exec "$HERE/../benchrun.sh" "$HERE/connections_bench.py" 10 "$@"
