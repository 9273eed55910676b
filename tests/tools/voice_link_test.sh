#!/usr/bin/env bash
# wexo-voice-link: espeak-ng speech through two voice engines over loopback
# UDP, both directions at once, captured with dumpcap on lo.
#  - Per codec (PCMU, PCMA, G.722, AMR-WB, Opus): B's playout has the SNR of
#    the codec library's own round trip (within 0.5 dB, delay aligned), and
#    tshark reads on the wire the payload type, sequence numbers one apart,
#    the codec's timestamp step and sender reports carrying report blocks.
#  - 10 % loss and 30 ms jitter in the send limiter: the loss our receiver
#    reports in RTCP is tshark's within 2 points, the limiter's loss is near
#    10 %, B's jitter buffer expands, and the output is as long as the input.
#  - An XOR hook both ways: speech still arrives whole, and no datagram on
#    the wire is clear RTP while each one XOR'ed back is.
#  - Bad arguments and files are refused with a reason.
set -euo pipefail
tool=$1
work=$(mktemp -d)
capture=
held=
# dumpcap loses a SIGINT that comes while it is still starting: after a grace
# period it is killed, so a run that failed there ends instead of waiting on it.
cleanup() {
  if [ -n "$capture" ] && kill -INT "$capture" 2> /dev/null; then
    for _ in $(seq 100); do
      kill -0 "$capture" 2> /dev/null || break
      sleep 0.05
    done
    kill -KILL "$capture" 2> /dev/null || true
    wait "$capture" 2> /dev/null || true
  fi
  [ -n "$held" ] && kill "$held" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# A failed run keeps its captures and WAVs for a look afterwards.
fail() {
  echo "FAIL: $*"
  cat "$work/out.txt" 2> /dev/null | head -30
  kept=${TMPDIR:-/tmp}/voice_link-failed-$(date +%Y%m%d-%H%M%S)-$$
  cp -a "$work" "$kept" 2> /dev/null && echo "kept: $kept"
  exit 1
}
snr="/usr/bin/python3 -W ignore $(dirname "$0")/voice_snr.py"

# One second of silence first: the jitter buffer settles before the speech.
espeak-ng -w "$work/speech.wav" "The quick brown fox jumps over the lazy dog. Five boxing wizards jump quickly."
sox "$work/speech.wav" -r 8000 "$work/in8.wav" pad 1 0.5 2> /dev/null
sox "$work/speech.wav" -r 16000 "$work/in16.wav" pad 1 0.5 2> /dev/null

. "$(dirname "$0")/refuse.sh"
touch "$work/file"
sox -n -r 8000 -c 2 -b 16 "$work/stereo.wav" synth 0.1 sine 300
sox -n -r 22050 -c 1 -b 16 "$work/r22.wav" synth 0.1 sine 300
echo junk > "$work/junk.wav"
i=$work/in8.wav o=$work/o.wav
refuse "$tool" "wexo-voice-link: --codec is needed" "$i" "$o"
refuse "$tool" "wexo-voice-link: an input and an output WAV file are needed" --codec PCMU "$i"
refuse "$tool" "wexo-voice-link: unknown codec FOO" --codec FOO "$i" "$o"
refuse "$tool" "wexo-voice-link: unknown codec CN" --codec CN "$i" "$o"
refuse "$tool" "wexo-voice-link: --loss: a percentage 0..100" --codec PCMU --loss 101 "$i" "$o"
refuse "$tool" "wexo-voice-link: --jitter: milliseconds 0..1000" --codec PCMU --jitter x "$i" "$o"
refuse "$tool" "wexo-voice-link: --delay: milliseconds 0..10000" --codec PCMU --delay -1 "$i" "$o"
refuse "$tool" "wexo-voice-link: --buffer: milliseconds 0..1000" --codec PCMU --buffer 2000 "$i" "$o"
refuse "$tool" "wexo-voice-link: --port: 1024..32764" --codec PCMU --port 80 "$i" "$o"
refuse "$tool" "wexo-voice-link: --xor: a key of 1 or more bytes" --codec PCMU --xor "" "$i" "$o"
refuse "$tool" "wexo-voice-link: --xor without its value" --codec PCMU "$i" "$o" --xor
refuse "$tool" "wexo-voice-link: unknown option --bogus" --codec PCMU --bogus 1 "$i" "$o"
refuse "$tool" "wexo-voice-link: cannot open $work/missing.wav: No such file or directory" \
  --codec PCMU "$work/missing.wav" "$o"
refuse "$tool" "wexo-voice-link: $work/junk.wav is not a WAV file" --codec PCMU "$work/junk.wav" "$o"
refuse "$tool" "wexo-voice-link: $work/stereo.wav: a mono file is needed" --codec PCMU "$work/stereo.wav" "$o"
refuse "$tool" "wexo-voice-link: $work/r22.wav: the rate must be 8000, 16000, 32000 or 48000 Hz" \
  --codec PCMU "$work/r22.wav" "$o"
refuse "$tool" "wexo-voice-link: cannot write $work/file/o.wav: Not a directory" --codec PCMU "$i" "$work/file/o.wav"

# Ports another process holds: the tool's own choice (from its process id)
# moves on past them, an explicit --port is refused with the reason.
sox -n -r 8000 -c 1 -b 16 "$work/short.wav" synth 0.3 sine 300
mkfifo "$work/go"
bash -c 'echo $$ > "$1/pid"; read -r _ < "$1/go"; exec "${@:2}"' _ "$work" \
  "$tool" --codec PCMU "$work/short.wav" "$work/short_out.wav" > "$work/held.txt" 2>&1 &
held=$!
for _ in $(seq 400); do [ -s "$work/pid" ] && break; sleep 0.05; done
base=$((20000 + ($(cat "$work/pid") % 2000) * 4))
/usr/bin/python3 - "$base" "$work/go" "$tool" "$work/short.wav" "$work/o.wav" <<'PY' || fail "held ports"
import socket, subprocess, sys, time
base = int(sys.argv[1])
held = []
for p in (base, base + 3):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("127.0.0.1", p))
    except OSError:
        pass  # held by another process already
    held.append(s)
r = subprocess.run([sys.argv[3], "--codec", "PCMU", "--port", str(base), sys.argv[4], sys.argv[5]],
                   capture_output=True, text=True)
want = "wexo-voice-link: engine A: error 23230 on ports %d..%d" % (base, base + 1)
assert r.returncode == 1 and r.stderr.strip() == want, (r.returncode, r.stderr)
open(sys.argv[2], "w").write("go\n")
# Held until the tool has bound and says where.
out = sys.argv[2].replace("/go", "/held.txt")
for _ in range(400):
    if "ports:" in open(out).read():
        break
    time.sleep(0.05)
PY
wait "$held" || fail "held ports: $(cat "$work/held.txt")"
pa=$(sed -n 's|^ports: A \([0-9]*\)/.*|\1|p' "$work/held.txt")
[ -n "$pa" ] && [ "$pa" -ne "$base" ] && [ $(((pa - base) % 4)) -eq 0 ] ||
  fail "held ports: $base held, the tool used ${pa:-none}"
held=

# Runs the tool while dumpcap captures the loopback ports it chooses from;
# the ports it binds are those it prints.
run() {
  local name=$1
  shift
  # The last run's messages go first: the shell opens the file for dumpcap
  # only in the child, after the wait below may have read it.
  rm -f "$work/dumpcap.txt"
  dumpcap -q -i lo -f "udp portrange 20000-32767" -B 32 -w "$work/$name.pcapng" 2> "$work/dumpcap.txt" &
  capture=$!
  # dumpcap says when it captures; the link must not start before. On a
  # loaded machine that may take half a minute: the deadline is for a hang.
  local end=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$end" ]; do
    grep -qs "Capturing on" "$work/dumpcap.txt" && break
    kill -0 "$capture" 2> /dev/null || fail "dumpcap: $(cat "$work/dumpcap.txt")"
    sleep 0.05
  done
  grep -q "Capturing on" "$work/dumpcap.txt" || fail "dumpcap did not start within 120 s"
  "$tool" "$@" > "$work/out.txt" || fail "$name: tool failed"
  kill -INT "$capture"
  wait "$capture" || true
  capture=
  read -r pa pb < <(sed -n 's|^ports: A \([0-9]*\)/[0-9]*, B \([0-9]*\)/[0-9]*$|\1 \2|p' "$work/out.txt")
  [ -n "${pb:-}" ] || fail "$name: no ports printed"
}

# The capture holds every test's traffic on lo in the port range; ours is
# 127.0.0.1's: other tests bind the same port numbers on other loopback hosts.
host_filter="ip.src==127.0.0.1 && ip.dst==127.0.0.1"
# The RTP stream A sends to B, as tshark dissects it: payload type,
# sequence number and timestamp per packet.
stream() {
  tshark -n -r "$work/$1.pcapng" -d "udp.port==$pb,rtp" -Y "$host_filter && udp.dstport==$pb && rtp.version==2" \
    -T fields -e rtp.p_type -e rtp.seq -e rtp.timestamp 2> /dev/null
}

for spec in PCMU:8:0:160 PCMA:8:8:160 G722:16:9:160 AMR-WB:16:104:320 opus:16:116:960; do
  IFS=: read -r codec khz pt step <<< "$spec"
  run "$codec" --codec "$codec" "$work/in$khz.wav" "$work/$codec.wav"
  figures=$($snr "$codec" "$work/in$khz.wav" "$work/$codec.wav") || fail "$codec: SNR below the library's: $figures"
  [ "$(soxi -s "$work/$codec.wav")" = "$(soxi -s "$work/in$khz.wav")" ] || fail "$codec: output length"
  stream "$codec" > "$work/rtp.txt"
  awk -v pt="$pt" -v step="$step" '
    { if ($1 != pt) { print "payload type " $1; exit 1 }
      if (NR > 1 && ($2 - seq + 65536) % 65536 != 1) { print "sequence " seq " then " $2; exit 1 }
      if (NR > 1 && ($3 - ts + 4294967296) % 4294967296 != step) { print "timestamp step " $3 - ts; exit 1 }
      seq = $2; ts = $3 }
    END { if (NR < 300) { print NR " packets"; exit 1 } }' "$work/rtp.txt" || fail "$codec: RTP on the wire"
  # Both ends send sender reports with a report block about the other
  # (RTCP shares the RTP port).
  tshark -n -r "$work/$codec.pcapng" -d "udp.port==$pa,rtp" -d "udp.port==$pb,rtp" -Y "$host_filter && rtcp.pt==200" \
    -T fields -e udp.dstport -e rtcp.rc 2> /dev/null > "$work/sr.txt"
  for port in $pa $pb; do
    grep -q "^$port	[1-9]" "$work/sr.txt" || fail "$codec: no SR with a report block to $port"
  done
  echo "$figures"
done

# Loss and jitter in the limiter, PCMU.
run loss --codec PCMU --loss 10 --jitter 30 --buffer 0 "$work/in8.wav" "$work/loss.wav"
[ "$(soxi -s "$work/loss.wav")" = "$(soxi -s "$work/in8.wav")" ] || fail "loss: output length"
tshark -n -q -r "$work/loss.pcapng" -d "udp.port==$pb,rtp" -z rtp,streams 2> /dev/null > "$work/streams.txt"
# The stream to B: packets and lost, "Lost" being "n (x%)".
read -r got lost < <(awk -v p="$pb" '$3 == "127.0.0.1" && $5 == "127.0.0.1" && $6 == p { l = $10; print $9, l }' "$work/streams.txt")
[ -n "${lost:-}" ] || fail "loss: no stream in $(cat "$work/streams.txt")"
ours=$(sed -n 's/^A->B: .* cumulative \([0-9]*\) .*/\1/p' "$work/out.txt")
awk -v g="$got" -v l="$lost" -v o="$ours" 'BEGIN { e = g + l; d = (o - l) * 100 / e; if (d < 0) d = -d
  exit !(d <= 2 && l * 100 / e >= 4 && l * 100 / e <= 20) }' ||
  fail "loss: ours $ours, tshark $lost of $((got + lost))"
expand=$(sed -n 's/^B jitter buffer: expand \([0-9.]*\) % average.*/\1/p' "$work/out.txt")
awk -v x="$expand" 'BEGIN { exit !(x > 1) }' || fail "loss: no expansion ($expand %)"
echo "loss: ours $ours, tshark $lost of $((got + lost)); expand $expand %"

# An XOR hook both ways.
run xor --codec G722 --xor "k3y" "$work/in16.wav" "$work/xor.wav"
$snr g722 "$work/in16.wav" "$work/xor.wav" > /dev/null || fail "xor: speech not through"
tshark -n -r "$work/xor.pcapng" -Y "$host_filter && udp.dstport==$pb" -T fields -e udp.payload 2> /dev/null > "$work/wire.txt"
/usr/bin/python3 - "$work/wire.txt" <<'PY' || fail "xor: wire bytes"
import sys
key = b"k3y"
n = 0
for line in open(sys.argv[1]):
    raw = bytes.fromhex(line.strip().replace(':', ''))
    if not raw:
        continue
    n += 1
    clear = bytes(b ^ key[i % len(key)] for i, b in enumerate(raw))
    assert raw[0] >> 6 != 2, "clear RTP on the wire"
    # RTP of G.722, or RTCP sharing the port.
    assert clear[0] >> 6 == 2 and (clear[1] & 0x7F == 9 or 200 <= clear[1] <= 204), "not RTP once XOR'ed back"
assert n >= 300, n
PY
echo PASS
