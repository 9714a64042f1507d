#!/bin/sh
# Whole 100 MB file over loopback: the streaming agent against python3 -u -m http.server, both fetched
# with curl in the same run, one after the other. Usage: run.sh <build dir> [runs]
# Prints each run, then the minimum and median of both and the ratio of the medians.
set -e
BUILD=${1:-$(dirname "$0")/../../build/release}
RUNS=${2:-5}
DIR=$(mktemp -d /tmp/streaming-bench-XXXXXX)
head -c 104857600 /dev/urandom > "$DIR/file.bin"
YR_LOG_LEVEL=1 "$BUILD/bin/StreamingBenchServer" "$DIR/file.bin" 300 > "$DIR/agent.out" &
AGENT=$!
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$DIR" > "$DIR/python.out" 2>&1 &
PYTHON=$!
sleep 2
APORT=$(sed -n 's/^port //p' "$DIR/agent.out")
PPORT=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$DIR/python.out" | head -1)
i=1
while [ "$i" -le "$RUNS" ]; do
  A=$(curl -s -o /dev/null -w '%{speed_download}' "http://127.0.0.1:$APORT/media/file.bin")
  P=$(curl -s -o /dev/null -w '%{speed_download}' "http://127.0.0.1:$PPORT/file.bin")
  A=$(echo "$A / 1048576" | bc)
  P=$(echo "$P / 1048576" | bc)
  echo "run $i: agent $A MB/s, python http.server $P MB/s"
  echo "$A" >> "$DIR/agent.runs"
  echo "$P" >> "$DIR/python.runs"
  i=$((i + 1))
done
kill $AGENT $PYTHON
stats() { sort -n "$1" | awk '{ v[NR] = $1 } END { printf "min %d, median %d", v[1], v[int((NR + 1) / 2)] }'; }
AM=$(sort -n "$DIR/agent.runs" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
PM=$(sort -n "$DIR/python.runs" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "agent MB/s: $(stats "$DIR/agent.runs"); python MB/s: $(stats "$DIR/python.runs"); median ratio $((AM * 100 / PM))%"
rm -rf "$DIR"
