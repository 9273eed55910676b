# The SDK demo's parts as scripts/demo runs them, for the scripts that run them without it (the
# sdk_demo test, the demo's benchmarks): sourced.
#
#   sdk_demo_service DIR CLOUD      `wexo-cloud serve --router` for one run, its input held open;
#                                   sets sdk_demo_port (the router's UDP port); 1 when it did
#                                   not start within 30 s (its log in DIR/service.log)
#   sdk_demo_stop                   ends the service (its input closed) and waits for it
#   sdk_demo_clients DIR CLIENT HOST-A HOST-B SEED SECONDS [CLIENT-OPTIONS...]
#                                   alice on HOST-A and bob on HOST-B at the service, their files
#                                   in DIR/alice and DIR/bob, their output in DIR/NAME.txt;
#                                   1 when either failed

sdk_demo_pid=
sdk_demo_port=

sdk_demo_service() {
  local dir=$1 cloud=$2 out=$1/service.json
  mkfifo "$dir/service.in"
  "$cloud" serve --router --deadline 600 < "$dir/service.in" > "$out" 2> "$dir/service.log" &
  sdk_demo_pid=$!
  exec 3> "$dir/service.in"
  local end=$((SECONDS + 30))
  until [ -s "$out" ] && grep -q '}' "$out"; do
    if [ $SECONDS -ge $end ] || ! kill -0 "$sdk_demo_pid" 2> /dev/null; then
      echo "the service did not start: $(tail -n 3 "$dir/service.log")" >&2
      return 1
    fi
    sleep 0.05
  done
  sdk_demo_port=$(/usr/bin/python3 -c 'import json, sys
print(json.loads(open(sys.argv[1]).readline())["router"].split()[-1])' "$out")
}

sdk_demo_stop() {
  exec 3>&- 2> /dev/null || true
  if [ -n "$sdk_demo_pid" ]; then
    wait "$sdk_demo_pid" 2> /dev/null || true
    sdk_demo_pid=
  fi
}

sdk_demo_clients() {
  local dir=$1 client=$2 host_a=$3 host_b=$4 seed=$5 seconds=$6 pa pb status=0
  shift 6
  "$client" --name alice --peer bob --service "127.0.0.1:$sdk_demo_port" --out "$dir/alice" --seconds "$seconds" \
    --host "$host_a" --seed "$seed" "$@" > "$dir/alice.txt" 2>&1 &
  pa=$!
  "$client" --name bob --peer alice --service "127.0.0.1:$sdk_demo_port" --out "$dir/bob" --seconds "$seconds" \
    --host "$host_b" --seed "$((seed + 1))" "$@" > "$dir/bob.txt" 2>&1 &
  pb=$!
  wait "$pa" || status=1
  wait "$pb" || status=1
  return $status
}
