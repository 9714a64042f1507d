#!/bin/sh
# Whole 100 MB file over loopback: the streaming agent against python3 -u -m http.server, both fetched
# with curl in the same run. Usage: run.sh <build dir>
set -e
BUILD=${1:-/work/build-g}
DIR=$(mktemp -d /tmp/streaming-bench-XXXXXX)
head -c 104857600 /dev/urandom > "$DIR/file.bin"
YR_LOG_LEVEL=1 "$BUILD/bin/StreamingBenchServer" "$DIR/file.bin" 120 > "$DIR/agent.out" &
AGENT=$!
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$DIR" > "$DIR/python.out" 2>&1 &
PYTHON=$!
sleep 2
APORT=$(sed -n 's/^port //p' "$DIR/agent.out")
PPORT=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$DIR/python.out" | head -1)
for i in 1 2 3; do
  A=$(curl -s -o /dev/null -w '%{speed_download}' "http://127.0.0.1:$APORT/media/file.bin")
  P=$(curl -s -o /dev/null -w '%{speed_download}' "http://127.0.0.1:$PPORT/file.bin")
  echo "run $i: agent $(echo "$A / 1048576" | bc) MB/s, python http.server $(echo "$P / 1048576" | bc) MB/s"
done
kill $AGENT $PYTHON
rm -rf "$DIR"
