# Sourced by tool tests: dumpcap on lo, started and stopped with care.
#   start_capture FILE FILTER   sets $capture; returns once dumpcap captures
#                               (its messages in dumpcap.txt of the current folder)
#   stop_capture                ends it: dumpcap loses a SIGINT that comes while it
#                               is still starting, so after a grace period it is killed
#   mark_capture FILE HOST PORT TEXT  sends TEXT to HOST:PORT (which the filter
#                               must take) until it is in FILE: "Capturing on"
#                               comes before dumpcap sees every packet, and at
#                               the end the last packets may not be written yet
# The caller defines fail.
capture=
start_capture() {
  # The last capture's messages go first: the shell opens the file for
  # dumpcap only in the child, after the wait below may have read it.
  rm -f dumpcap.txt
  dumpcap -q -P -i lo -f "$2" -B 32 -w "$1" 2> dumpcap.txt &
  capture=$!
  # On a loaded machine dumpcap may take half a minute to start: the wait ends
  # when it captures or exits, the deadline only when it hangs.
  local end=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$end" ]; do
    grep -qs "Capturing on" dumpcap.txt && return 0
    kill -0 "$capture" 2> /dev/null || fail "dumpcap: $(cat dumpcap.txt)"
    sleep 0.05
  done
  fail "dumpcap did not start within 120 s: $(cat dumpcap.txt)"
}
mark_capture() {
  /usr/bin/python3 - "$@" <<'PY' || fail "dumpcap never captured a mark: $(cat dumpcap.txt)"
import socket, sys, time
path, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
mark = b"wexo-capture-" + sys.argv[4].encode()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
deadline = time.monotonic() + 15
while time.monotonic() < deadline:
    s.sendto(mark, (host, port))
    time.sleep(0.02)
    try:
        with open(path, "rb") as f:
            if mark in f.read():
                sys.exit(0)
    except FileNotFoundError:
        pass   # dumpcap has yet to write its header
sys.exit(1)
PY
}
stop_capture() {
  if [ -n "$capture" ] && kill -INT "$capture" 2> /dev/null; then
    for _ in $(seq 100); do kill -0 "$capture" 2> /dev/null || break; sleep 0.05; done
    kill -KILL "$capture" 2> /dev/null || true
    wait "$capture" 2> /dev/null || true
  fi
  capture=
}
