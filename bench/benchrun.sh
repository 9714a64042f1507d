#!/bin/sh
# What the run.sh of the end-to-end benchmarks share: the library made once by the project's library maker, then
# the benchmark's script run on it inside a private network namespace.
# Usage: benchrun.sh <script> <default groups> <build dir> <library dir> [groups] [script options]
set -e
SCRIPT=$1
GROUPS=$2
shift 2
[ $# -ge 2 ] || { echo "usage: run.sh <build dir> <library dir> [groups] [$(basename "$SCRIPT") options]" >&2; exit 2; }
BUILD=$(cd "$1" && pwd)
LIB=$2
shift 2
case ${1:-} in
  ''|-*) ;;
  *) GROUPS=$1; shift ;;
esac
TOOLS=$(cd "$(dirname "$0")" && pwd)/../tests/tools
[ -d "$LIB" ] || MKLIB_LINK=1 "$TOOLS/mklib" "$LIB" "$GROUPS"
exec "$TOOLS/netns-run" python3 "$SCRIPT" "$BUILD" "$LIB" "$@" ${BENCH_ARGS:-}
