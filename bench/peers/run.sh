#!/bin/sh
# What single peers on the network cost the server: requests after a HEAD on kept-alive connections, and
# "ssdp:all" floods from one host while another browses; on a library made by the project's library maker,
# inside a private network namespace.
# Usage: run.sh <build dir> <library dir> [groups] [peers_bench.py options, e.g. --server-build DIR --pairs 200
#        --rates 0,1000,3000,6000 --seconds 10]   (the library is made once: tests/tools/mklib DIR groups; 2 by default)
HERE=$(cd "$(dirname "$0")" && pwd)
exec "$HERE/../benchrun.sh" "$HERE/peers_bench.py" 2 "$@"
