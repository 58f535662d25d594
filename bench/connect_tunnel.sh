#!/usr/bin/env bash
# A 16 MB download over TLS from nginx, directly, through a CONNECT tunnel of
# the proxy and, when it is installed, through one of tinyproxy, in the same
# run inside a private network namespace: the medians in MB/s and their
# ratios to direct. As root.
#
#   bench/connect_tunnel.sh [REPEAT]
#
# BUILD_DIR (build-bench); KEEP=1 keeps the work directory with every log.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
repeat=${1:-21}

if [ "${1:-}" != --inside ]; then
    [ "$(id -u)" = 0 ] || { echo "bench/connect_tunnel.sh: run me as root" >&2; exit 1; }
    for program in nginx curl openssl; do
        command -v "$program" >/dev/null || [ -x "/usr/sbin/$program" ] \
            || { echo "bench/connect_tunnel.sh: needs $program (tools/install-deps --tests)" >&2; exit 1; }
    done
    cmake -S "$repo" -B "$build" -DBRIMLODE_BENCH=ON >/dev/null
    cmake --build "$build" -j"$(nproc)" --target brimlode write_config >/dev/null
    exec unshare -n -- "$0" --inside "$build" "$repeat"
fi
build=$2
repeat=$3
ip link set lo up

work=$(mktemp -d /tmp/brimlode-connect-bench.XXXXXX)
nginx_pid=
proxy_pid=
peer_pid=
finish()
{
    [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null && wait "$peer_pid" 2>/dev/null
    [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null && wait "$proxy_pid" 2>/dev/null
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    if [ "${KEEP:-0}" = 1 ]; then echo "kept: $work" >&2; else rm -rf "$work"; fi
}
trap finish EXIT

# A CA of the run's own, and nginx's certificate for 127.0.0.1 signed by it.
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=bench CA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout origin.key -out origin.csr -subj "/CN=127.0.0.1" 2>/dev/null
echo "subjectAltName=IP:127.0.0.1" >origin.ext
openssl x509 -req -in origin.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile origin.ext \
    -out origin.pem 2>/dev/null

mkdir -p nginx/www nginx/temp
head -c $((16 * 1024 * 1024)) /dev/urandom >nginx/www/big.bin
cat >nginx/nginx.conf <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  types { application/octet-stream bin; }
  server { listen 127.0.0.1:443 ssl; root $work/nginx/www;
    ssl_certificate $work/origin.pem; ssl_certificate_key $work/origin.key; }
}
CONF
nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" >"$work/nginx/out" 2>&1 &
nginx_pid=$!

mkdir brimlode
cp "$build/brimlode" brimlode/brimlode
"$build/write_config" "$work/brimlode/Brimlode.cfg" 13128 64 1024
brimlode/brimlode </dev/null >brimlode/console.log 2>&1 &
proxy_pid=$!

ports="443 13128"
if command -v tinyproxy >/dev/null; then
    printf 'Port 13129\nListen 127.0.0.1\nMaxClients 16\nConnectPort 443\nAllow 127.0.0.1\nLogLevel Critical\n' \
        >tinyproxy.conf
    tinyproxy -d -c "$work/tinyproxy.conf" >tinyproxy.log 2>&1 &
    peer_pid=$!
    ports="$ports 13129"
fi

for port in $ports; do
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done
done

fetch()
{
    curl -q -sS --cacert ca.pem --noproxy "" "$@" -o /dev/null -w '%{speed_download} %{size_download}\n' \
        https://127.0.0.1/big.bin
}
median()
{
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

: >direct
: >tunnel
: >peer
for _ in $(seq "$repeat"); do
    # Turns alternate, so that a change of the machine's load hits both.
    read -r speed size < <(fetch)
    [ "$size" = 16777216 ] || { echo "direct transfer cut short: $size bytes" >&2; exit 1; }
    echo "$speed" >>direct
    read -r speed size < <(fetch -x 127.0.0.1:13128)
    [ "$size" = 16777216 ] || { echo "tunnelled transfer cut short: $size bytes" >&2; exit 1; }
    echo "$speed" >>tunnel
    if [ -n "$peer_pid" ]; then
        read -r speed size < <(fetch -x 127.0.0.1:13129)
        [ "$size" = 16777216 ] || { echo "tinyproxy's transfer cut short: $size bytes" >&2; exit 1; }
        echo "$speed" >>peer
    fi
done
direct=$(median <direct)
tunnel=$(median <tunnel)
peer=$([ -s peer ] && median <peer || echo 0)
awk -v d="$direct" -v t="$tunnel" -v p="$peer" -v n="$repeat" 'BEGIN {
    printf "16 MB over TLS, median of %d     MB/s   ratio to direct\n", n
    printf "  direct                %8.1f\n", d / 1048576
    printf "  Brimlode CONNECT      %8.1f   %5.2f\n", t / 1048576, t / d
    if (p > 0)
        printf "  tinyproxy CONNECT     %8.1f   %5.2f\n", p / 1048576, p / d
}'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
