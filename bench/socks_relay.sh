#!/usr/bin/env bash
# Builds brimlode and socks_relay in BUILD_DIR (build-bench) and runs the
# SOCKS relay benchmark inside a private network namespace. As root.
#
#   bench/socks_relay.sh [MB]
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
cmake -S "$repo" -B "$build" -DBRIMLODE_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target brimlode socks_relay >/dev/null
exec unshare -n -- sh -c 'ip link set lo up && exec "$0" "$1" "$2"' "$build/socks_relay" "$build/brimlode" "${1:-100}"
