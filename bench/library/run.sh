#!/bin/sh
# Large-library figures (folders, flat folder pages, free-text Search, sorted views, rescans, many clients) for
# one build, inside a private network namespace.
# Usage: run.sh <build dir> <work dir> [sizes]   (default sizes: 10000 50000 200000; each library is made once
# under <work dir>/<size> by makelib.py, hard links to a few seed files)
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "$1" && pwd)
WORK=$2
shift 2
SIZES=${*:-10000 50000 200000}
TOOLS=$HERE/../../tests/tools
for size in $SIZES; do
  mkdir -p "$WORK"
  # The seed of the first library serves the others (encoded once).
  if [ ! -d "$WORK/$size/.seed" ]; then
    seed=$(ls -d "$WORK"/*/.seed 2>/dev/null | head -n 1)
    if [ -n "$seed" ]; then mkdir -p "$WORK/$size" && cp -al "$seed" "$WORK/$size/.seed"; fi
  fi
  start=$(date +%s)
  files=$(python3 "$HERE/makelib.py" "$WORK/$size" "$size")
  echo "== $files files (made in $(( $(date +%s) - start )) s)"
  "$TOOLS/netns-run" python3 "$HERE/library_bench.py" "$BUILD" "$WORK/$size" ${BENCH_ARGS:-}
done
