#!/bin/sh
# What single peers on the network cost the server: requests after a HEAD on kept-alive connections, and
# "ssdp:all" floods from one host while another browses; on a library made by the project's library maker,
# inside a private network namespace.
# Usage: run.sh <build dir> <library dir> [groups] [peers_bench.py options, e.g. --server-build DIR --pairs 200
#        --rates 1000,3000,6000 --seconds 10]   (the library is made once: tests/tools/mklib DIR groups)
set -e
[ $# -ge 2 ] || { echo "usage: run.sh <build dir> <library dir> [groups] [peers_bench.py options]" >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "$1" && pwd)
LIB=$2
shift 2
GROUPS=2
case ${1:-} in
  ''|-*) ;;
  *) GROUPS=$1; shift ;;
esac
TOOLS=$HERE/../../tests/tools
[ -d "$LIB" ] || MKLIB_LINK=1 "$TOOLS/mklib" "$LIB" "$GROUPS"
exec "$TOOLS/netns-run" python3 "$HERE/peers_bench.py" "$BUILD" "$LIB" "$@" ${BENCH_ARGS:-}
