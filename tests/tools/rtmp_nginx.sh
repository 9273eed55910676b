# Sourced by tool tests: nginx with its RTMP module, from tools/rtmp-server.conf
# as its header says to run it, on a free port of loopback instead of 1935.
#   rtmp_free_port                 prints a port free on 127.0.0.1 and ::1, below
#                                  the ephemeral range
#   rtmp_nginx_start CONF DIR PORT runs nginx from DIR/srv (logs/, rec/ for the
#                                  recordings of "live", vod/), its pid added to pids
#   rtmp_nginx_session CONF        the whole set-up of a test: port, dir, pids, fail
#                                  (with nginx's error log), a clean-up that stops
#                                  what pids holds, nginx started, cd into dir
# Without the session the caller defines fail and pids, and stops what pids holds.
rtmp_free_port() {
  /usr/bin/python3 -c '
import random, socket
lo = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(200):
    p = random.randint(10000, lo - 1)
    s4, s6 = socket.socket(), socket.socket(socket.AF_INET6)
    try:
        s4.bind(("127.0.0.1", p))
        s6.bind(("::1", p))
        print(p)
        break
    except OSError:
        pass
    finally:
        s4.close()
        s6.close()
'
}
rtmp_nginx_start() {
  local conf=$1 dir=$2 port=$3
  mkdir -p "$dir/srv/logs" "$dir/srv/rec" "$dir/srv/vod"
  sed "s/:1935;/:$port;/" "$conf" > "$dir/rtmp-server.conf"
  grep -q "listen 127.0.0.1:$port;" "$dir/rtmp-server.conf" || fail "no port to replace"
  pushd "$dir/srv" > /dev/null
  nginx -t -p "$PWD/" -e "$PWD/logs/error.log" -c "$dir/rtmp-server.conf" 2> "$dir/t.txt" || fail "nginx -t: $(cat "$dir/t.txt")"
  nginx -p "$PWD/" -e "$PWD/logs/error.log" -c "$dir/rtmp-server.conf" &
  pids+=($!)
  popd > /dev/null
}
rtmp_nginx_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
fail() { echo "FAIL: $*" >&2; [ -f "$dir/srv/logs/error.log" ] && tail -20 "$dir/srv/logs/error.log" >&2; exit 1; }
rtmp_nginx_session() {
  port=$(rtmp_free_port)
  dir=$(mktemp -d)
  pids=()
  trap rtmp_nginx_cleanup EXIT
  rtmp_nginx_start "$1" "$dir" "$port"
  cd "$dir"
}
