#!/usr/bin/env bash
# wexo-callq against recordings of known figures: delay, SNR, band loss,
# packets with gaps and RTCP reports (both checked by tshark too),
# concealment and ERLE; the
# E-model against G.107's own default rating; the NumPy recomputation agrees
# and notices a figure that is off; bad inputs are refused.
set -euo pipefail
tool=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
py=/usr/bin/python3
source "$root/tests/tools/refuse.sh"

"$py" "$root/tests/tools/callq_cases.py" "$work"
cd "$work"
printf 'not a wav' > junk.wav

# The fixture's packets as tshark decodes them: 193 distinct numbers of SSRC
# 0x11223344 (200 less 7), so the expected figures are not ours alone.
got=$(tshark -r rtp.pcap -d udp.port==6004,rtp -Y 'rtp.ssrc == 0x11223344' -T fields -e rtp.seq | sort -u | wc -l)
[ "$got" = 193 ] || fail "tshark sees $got distinct sequence numbers"

# tshark's own round trip of the fixture's reports (SR arrival to RR
# arrival less DLSR) and their jitter: 30 ms and 160 units of 8 kHz.
[ "$(tshark -r rtp.pcap -o rtcp.show_roundtrip_calculation:TRUE -d udp.port==5005,rtcp \
     -d udp.port==6005,rtcp -Y rtcp.roundtrip-delay -T fields -e rtcp.roundtrip-delay -e rtcp.ssrc.jitter |
     sort -u)" = "$(printf '30\t160')" ] || fail "tshark's round trips"

run() {
  "$tool" --json "$1" \
    --dir noise --talker noise_talker.wav@10.000 --heard noise_heard.wav@10.050 --codec L16 \
    --dir resampled --talker rs_talker.wav@20 --heard rs_heard.wav@20.03 --codec PCMU \
      --ptime 20 --net-delay 40 --net-jitter 20 --talker-buffer 10 --listener-buffer 10 \
      --rtp "$2" ${3:-} --jb-stats jb.csv \
    --dir drift --talker drift_talker.wav --heard drift_heard.wav --codec L16 \
    --dir band --talker band_talker.wav --heard band_heard.wav --codec G722 \
    --dir allpass --talker ap_talker.wav --heard ap_heard.wav --codec L16 \
    --dir echo --talker echo_spk.wav@4.92 --heard echo_spk.wav@5.02 --codec PCMU \
      --echo-mic echo_mic.wav@5.0 --echo-near echo_near.wav@5.0 --echo-out echo_out.wav \
    --dir highpass --talker hp_talker.wav --heard hp_heard.wav --codec L16
}
run stats.json rtp.pcap "--rtp-port 6004" > out.txt
grep -qx 'resampled: packets sent 200, lost 7 (3.50 %), SSRC 11223344' out.txt || fail "packets: $(cat out.txt)"
grep -qx 'noise: mouth-to-ear delay 137.5 ms, floor 20.0 ms, ratio 6.88' out.txt || fail "delay line: $(cat out.txt)"
grep -qx 'figures written to stats.json' out.txt || fail "no json line"
# Of the four reports the one at the first packet and the one naming no
# highest sequence number cover fewer than 16 packets: left out.
grep -qx 'resampled: RTCP jitter 20.0 ms (2 reports)' out.txt || fail "RTCP jitter: $(cat out.txt)"
grep -qx 'resampled: RTT 30.0 ms (median of 3)' out.txt || fail "RTT: $(cat out.txt)"

# Known figures, within 0.5 dB, 2 ms and exact counts. LSD of the band case:
# the reference at the heard power is g dB down in the rest of the band
# (g = 10 log of the heard power over the talker's) and 12 + g dB up in
# 2 to 4 kHz, over three quarters and a quarter of the bins.
"$py" - stats.json <<'PY' || fail "known figures"
import json, math, sys
d = {x["name"]: x for x in json.load(open(sys.argv[1]))["directions"]}
g = 10 * math.log10(0.75 + 0.25 * 10 ** (-12 / 10))
lsd = math.sqrt(0.75 * g * g + 0.25 * (12 + g) ** 2)
cases = [
    ("noise delay", d["noise"]["delay_ms"], 137.5, 2),
    ("noise SNR", d["noise"]["seg_snr_db"], 20, 0.5),
    ("noise gain", d["noise"]["gain"], 0.5, 0.01),
    ("resampled delay", d["resampled"]["delay_ms"], 92.5, 2),
    ("resampled SNR", d["resampled"]["seg_snr_db"], 25, 0.5),
    ("resampled floor", d["resampled"]["floor_ms"], 100, 0),
    ("resampled sent", d["resampled"]["packets_sent"], 200, 0),
    ("resampled lost", d["resampled"]["packets_lost"], 7, 0),
    ("resampled concealed", d["resampled"]["concealed_ms"], 412.5, 2),
    ("drift delay", d["drift"]["delay_ms"], 100, 2),
    ("drift SNR", d["drift"]["seg_snr_db"], 20, 0.5),
    ("band delay", d["band"]["delay_ms"], 100, 2),
    ("band LSD", d["band"]["lsd_db"], lsd, 0.5),
    ("all-pass SNR", d["allpass"]["seg_snr_db"], 20, 0.5),
    ("high-pass SNR", d["highpass"]["seg_snr_db"], 20, 0.5),
    ("echo ERLE", d["echo"]["echo"]["erle_db"], 20, 0.5),
]
bad = [c for c in cases if abs(c[1] - c[2]) > c[3]]
for name, got, want, tol in bad:
    print("%s: %.3f, expected %.3f +- %g" % (name, got, want, tol))
# speexdsp cancels a linear echo of white noise well; far-only blocks exclude
# the near talker's bursts.
if d["echo"]["echo"]["speex_erle_db"] < 20:
    bad.append(1); print("speexdsp ERLE %.1f" % d["echo"]["echo"]["speex_erle_db"])
# The gain alone cannot follow the all-pass's phase: the equaliser is what
# brings the figure to the noise.
if d["allpass"]["seg_snr_plain_db"] > 10:
    bad.append(1); print("plain all-pass SNR %.1f" % d["allpass"]["seg_snr_plain_db"])
if d["resampled"]["emodel"]["Ppl"] != 3.5:
    bad.append(1); print("E-model loss %s" % d["resampled"]["emodel"]["Ppl"])
sys.exit(1 if bad else 0)
PY

# The rtpdump form of the same traffic counts the same.
run stats2.json rtp.rtpdump | grep -qx 'resampled: packets sent 200, lost 7 (3.50 %), SSRC 11223344' ||
  fail "rtpdump packets"
"$tool" --json s.json --dir x --talker noise_talker.wav --heard noise_heard.wav --codec L16 \
  --rtp rtp.pcap --ssrc 55667788 | grep -qx 'x: packets sent 40, lost 0 (0.00 %), SSRC 55667788' ||
  fail "--ssrc"
"$tool" --json s.json --dir x --talker noise_talker.wav --heard noise_heard.wav --codec L16 \
  --rtp rtp.pcap --rtp-port 5004 | grep -qx 'x: packets sent 40, lost 0 (0.00 %), SSRC 55667788' ||
  fail "--rtp-port"

# The NumPy recomputation agrees, and catches a figure 1 dB or 2 packets off.
(cd / && "$py" "$root/scripts/verify-callq.py" "$work/stats.json") > verify.txt || { cat verify.txt; fail "verify-callq"; }
grep -qx 'verify-callq: all figures agree' verify.txt || fail "verify summary"
# The edited copies go through one run, which recomputes the figures once;
# the good copy among them must still agree there.
edits=('d[0]["seg_snr_db"] += 1' 'd[1]["packets_lost"] += 2' 'd[5]["echo"]["speex_erle_db"] -= 1'
       'd[0]["delay_ms"] += 3' 'd[1]["emodel"]["mos"] += 0.1' 'd[1]["rtt_ms"] += 3')
for i in "${!edits[@]}"; do
  "$py" -c "import json; s = json.load(open('stats.json')); d = s['directions']; ${edits[i]}; json.dump(s, open('bad$i.json', 'w'))"
done
if "$py" "$root/scripts/verify-callq.py" bad*.json stats.json > verify.txt; then fail "verify-callq missed an edit"; fi
for i in "${!edits[@]}"; do
  sed -n "/^== bad$i.json\$/,/^verify-callq: bad$i.json: /p" verify.txt | grep -q 'DIFFERS$' ||
    fail "no DIFFERS line for: ${edits[i]}"
  grep -qx "verify-callq: bad$i.json: [0-9]* figures differ" verify.txt || fail "no summary for: ${edits[i]}"
done
grep -qx 'verify-callq: stats.json: all figures agree' verify.txt || fail "the good copy beside the edited ones"

set +e
"$py" "$root/scripts/verify-callq.py" junk.wav > /dev/null 2> err.txt
rc=$?
set -e
[ "$rc" = 2 ] && grep -q '^verify-callq: junk.wav' err.txt || fail "verify-callq on a bad file: status $rc"

# The E-model: G.107's defaults rate 93.2; its MOS mapping; loss through Bpl.
"$tool" emodel > em.txt
grep -qx 'R 93.2' em.txt || fail "default R: $(cat em.txt)"
grep -qx 'MOS 4.41' em.txt || fail "default MOS: $(cat em.txt)"
while read -r r mos; do
  [ "$("$tool" emodel --r "$r")" = "MOS $mos" ] || fail "MOS of R $r"
done <<'TABLE'
-5 1.00
0 1.00
50 2.58
60 3.10
80 4.02
100 4.50
120 4.50
TABLE
# Ie,eff = 11 + (95 - 11) x 2 / (2 + 19) for G.729A at 2 % random loss.
"$tool" emodel --codec G729 --loss 2 | grep -qx 'Ie_eff 19.00' || fail "G.729 Ie,eff"

# Bad inputs.
printf 'second,preemptive_rate\n0,0\n' > nocol.csv
printf 'second,expand_rate\n0,abc\n' > badnum.csv
printf 'second,expand_rate\n0\n' > short.csv
printf 'not a capture at all, longer than a header\n' > junk.pcap
: > silent.raw
"$py" -c "
import wave
for name, rate in (('silent.wav', 16000), ('mic8k.wav', 8000)):
    w = wave.open(name, 'wb'); w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(bytes(2 * rate * 4)); w.close()"
ok=(--dir x --talker noise_talker.wav --heard noise_heard.wav --codec L16)
status=0
while IFS='|' read -r want args; do
  eval "set -- $args"
  refuse "$tool" "$want" "$@" || status=1
done <<'TABLE'
wexo-callq: --codec comes before --dir|--codec PCMU
wexo-callq: unknown option --frobnicate|--dir x --frobnicate 1
wexo-callq: --heard needs a value|--dir x --heard
wexo-callq: direction x given twice|--dir x --dir x
wexo-callq: x: --talker and --heard are both needed|--dir x --talker noise_talker.wav --codec L16
wexo-callq: x: --codec is needed|--dir x --talker noise_talker.wav --heard noise_heard.wav
wexo-callq: x: unknown codec "G723"|--dir x --talker noise_talker.wav --heard noise_heard.wav --codec G723
wexo-callq: --ptime needs a number from 1 to 1000, not "-5"|"${ok[@]}" --ptime -5
wexo-callq: --net-delay needs a number from 0 to 10000, not "4O"|"${ok[@]}" --net-delay 4O
wexo-callq: --talker: bad start stamp "-3"|--dir x --talker noise_talker.wav@-3
wexo-callq: --ssrc needs a hexadecimal SSRC, not "xyz"|"${ok[@]}" --ssrc xyz
wexo-callq: cannot open missing.wav: No such file or directory|--dir x --talker missing.wav --heard noise_heard.wav --codec L16
wexo-callq: junk.wav is not a WAV file|--dir x --talker junk.wav --heard noise_heard.wav --codec L16
wexo-callq: x: the talker's speech silent.wav is silent|--dir x --talker silent.wav --heard noise_heard.wav --codec L16
wexo-callq: x: the heard stream does not carry the talker's speech|--dir x --talker noise_talker.wav --heard band_talker.wav --codec L16 --max-delay 5
wexo-callq: x: the streams' start stamps leave no delay from 0 to 2000 ms|--dir x --talker noise_talker.wav@100 --heard noise_heard.wav@10 --codec L16
wexo-callq: junk.pcap: not a readable pcap capture or rtpdump file|"${ok[@]}" --rtp junk.pcap
wexo-callq: cannot open missing.pcap|"${ok[@]}" --rtp missing.pcap
wexo-callq: rtp.pcap: no RTP packets of SSRC 00000001|"${ok[@]}" --rtp rtp.pcap --ssrc 1
wexo-callq: rtp.rtpdump: an rtpdump file holds no ports for --rtp-port|"${ok[@]}" --rtp rtp.rtpdump --rtp-port 5004
wexo-callq: rtp.pcap: no RTP packets to port 9|"${ok[@]}" --rtp rtp.pcap --rtp-port 9
wexo-callq: nocol.csv: no expand_rate column|"${ok[@]}" --jb-stats nocol.csv
wexo-callq: badnum.csv:2: expand_rate needs a number from 0 to 16384, not "abc"|"${ok[@]}" --jb-stats badnum.csv
wexo-callq: short.csv:2: 1 cells, the header has 2|"${ok[@]}" --jb-stats short.csv
wexo-callq: x: --echo-out needs --echo-mic|"${ok[@]}" --echo-out echo_out.wav
wexo-callq: x: the echo microphone (8000 Hz) and speaker (16000 Hz) must share a rate|"${ok[@]}" --echo-mic mic8k.wav
wexo-callq: x: the echo speaker stream is silent|"${ok[@]}" --echo-mic echo_mic.wav --echo-spk silent.wav
wexo-callq: x: no far-only blocks after 3 s|"${ok[@]}" --echo-mic echo_mic.wav --echo-near echo_mic.wav
wexo-callq: unknown codec "XYZ"|emodel --codec XYZ
wexo-callq: --loss needs a number from 0 to 100, not "101"|emodel --loss 101
TABLE
[ "$status" = 0 ] || fail "refused inputs"
if "$tool" 2> err.txt; then fail "no arguments accepted"; fi
grep -q '^usage: wexo-callq' err.txt || fail "no usage text"
echo "PASS"
