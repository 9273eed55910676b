# Sourced by tool tests: dumpcap on lo, started and stopped with care.
#   start_capture FILE FILTER   sets $capture; returns once dumpcap captures
#                               (its messages in dumpcap.txt of the current folder)
#   stop_capture                ends it: dumpcap loses a SIGINT that comes while it
#                               is still starting, so after a grace period it is killed
# The caller defines fail.
capture=
start_capture() {
  dumpcap -q -P -i lo -f "$2" -B 32 -w "$1" 2> dumpcap.txt &
  capture=$!
  for _ in $(seq 400); do
    grep -q "Capturing on" dumpcap.txt && return 0
    kill -0 "$capture" 2> /dev/null || fail "dumpcap: $(cat dumpcap.txt)"
    sleep 0.05
  done
  fail "dumpcap did not start: $(cat dumpcap.txt)"
}
stop_capture() {
  if [ -n "$capture" ] && kill -INT "$capture" 2> /dev/null; then
    for _ in $(seq 100); do kill -0 "$capture" 2> /dev/null || break; sleep 0.05; done
    kill -KILL "$capture" 2> /dev/null || true
    wait "$capture" 2> /dev/null || true
  fi
  capture=
}
