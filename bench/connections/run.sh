#!/bin/sh
# The web server under many connections, on a library made by the project's library maker, inside a private
# network namespace (the held connections come from a second address of it).
# Usage: run.sh <build dir> <library dir> [groups] [connections_bench.py options, e.g. --server-build DIR
#        --max-sessions 64]   (the library is made once: tests/tools/mklib DIR groups; 10 groups give 650 items in All Media)
set -e
[ $# -ge 2 ] || { echo "usage: run.sh <build dir> <library dir> [groups] [connections_bench.py options]" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "$1" && pwd)
LIB=$2
shift 2
GROUPS=10
case ${1:-} in
  ''|-*) ;;
  *) GROUPS=$1; shift ;;
esac
TOOLS=$HERE/../../tests/tools
[ -d "$LIB" ] || MKLIB_LINK=1 "$TOOLS/mklib" "$LIB" "$GROUPS"
exec "$TOOLS/netns-run" python3 "$HERE/connections_bench.py" "$BUILD" "$LIB" "$@" ${BENCH_ARGS:-}
