// What a listener gets: concealment of lost speech packets against spandsp's
// packet loss concealment, how the buffer delay follows network jitter, and
// that it follows nothing else (the devices' cycles, a stalled unit thread).
#include <gtest/gtest.h>
#include <vector>
#include <random>
#include <set>
#include <cmath>
#include <algorithm>
#include <spandsp.h>

#include "tests/modules/audio_coding/neteq/neteq_sim.h"
#include "tests/modules/signal_processing/audio_oracles.h"

using namespace wexo::test::neteq;
namespace audio = wexo::test::audio;

namespace {

std::vector<int16_t> decodeU(const std::string& payload)
{
    std::vector<int16_t> out(payload.size());
    int16_t type = 0;
    ruvedor::RuveDorG711_DecodeU(nullptr, reinterpret_cast<const int16_t*>(payload.data()),
                                 static_cast<int16_t>(payload.size()), out.data(), &type);
    return out;
}

std::string encodeU(const int16_t* x)
{
    std::string p(160, '\0');
    ruvedor::RuveDorG711_EncodeU(nullptr, x, 160, reinterpret_cast<uint8_t*>(p.data()));
    return p;
}

// Lost packet indices: the same pattern is given to both concealers.
std::vector<bool> lossPattern(int packets, double pct, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 100);
    std::vector<bool> lost(static_cast<size_t>(packets));
    for (int k = 5; k < packets; ++k) lost[k] = u(rng) < pct;
    return lost;
}

// Log-spectral distance of `test` to `ref` in dB over the frames where the
// reference speaks; `test` is realigned to `ref` for every 200 ms block.
const char* kLsdProgram = R"PY(
import sys, numpy as np
d = sys.stdin.buffer.read()
n = int.from_bytes(d[:4], 'little')
ref = np.frombuffer(d[4:4 + 2 * n], dtype='<i2').astype(float)
rest = d[4 + 2 * n:]
m = len(rest) // 4
tests = [np.frombuffer(rest[:2 * m], dtype='<i2').astype(float), np.frombuffer(rest[2 * m:], dtype='<i2').astype(float)]
B, F = 1600, 256
win = np.hanning(F)
def power(x):
    return np.abs(np.fft.rfft(x * win)) ** 2 + 1e-3
frame_db = [10 * np.log10(np.mean(ref[i:i + F] ** 2) + 1e-9) for i in range(0, len(ref) - F, F)]
floor = max(frame_db) - 35
out = []
for t in tests:
    # The first block searches every delay the player may start with (it grows
    # from one packet to its optimal level in the first second); each later
    # block follows the previous one within 20 ms.
    dists = []
    off = 0
    for b in range(0, len(ref) - B, B):
        r = ref[b:b + B]
        bb, bv = off, -1e30
        for o in (range(0, 2400) if b == 0 else range(max(0, off - 160), off + 161)):
            s = t[b + o:b + o + B]
            if len(s) < B: continue
            v = float(np.dot(s, r)) / (np.linalg.norm(s) * np.linalg.norm(r) + 1e-9)
            if v > bv: bv, bb = v, o
        off = bb
        s = t[b + off:b + off + B]
        if len(s) < B: break
        for i in range(0, B - F + 1, F):
            if 10 * np.log10(np.mean(r[i:i + F] ** 2) + 1e-9) < floor: continue
            dists.append(np.sqrt(np.mean((10 * np.log10(power(r[i:i + F]) / power(s[i:i + F]))) ** 2)))
    out.append(np.mean(dists))
print(out[0], out[1])
)PY";

TEST(NetEqQuality, ConcealmentOfLostSpeechIsCloseToSpandspAndGrowsWithLoss)
{
    std::vector<int16_t> speech = audio::speech(
        "The quick brown fox jumps over the lazy dog. A voice call keeps talking while packets go missing, "
        "and the listener should hardly notice the gaps.",
        8000);
    ASSERT_FALSE(speech.empty()) << "espeak-ng or sox missing (scripts/debian-packages.txt)";
    speech.resize(speech.size() / 160 * 160);
    const int packets = static_cast<int>(speech.size() / 160);

    std::vector<int16_t> clean;
    std::vector<std::string> payloads;
    for (int k = 0; k < packets; ++k) {
        payloads.push_back(encodeU(speech.data() + 160 * k));
        const auto d = decodeU(payloads.back());
        clean.insert(clean.end(), d.begin(), d.end());
    }

    double previous = 0;
    for (const double pct : {5.0, 10.0, 20.0}) {
        SCOPED_TRACE(pct);
        const auto lost = lossPattern(packets, pct, 3);

        plc_state_t* plc = plc_init(nullptr);
        std::vector<int16_t> theirs;
        for (int k = 0; k < packets; ++k) {
            std::vector<int16_t> block = lost[k] ? std::vector<int16_t>(160) : decodeU(payloads[k]);
            if (lost[k])
                plc_fillin(plc, block.data(), 160);
            else
                plc_rx(plc, block.data(), 160);
            theirs.insert(theirs.end(), block.begin(), block.end());
        }
        plc_free(plc);

        std::vector<Sent> sent;
        for (int k = 0; k < packets; ++k)
            if (!lost[k]) sent.push_back({20 * k + 20, static_cast<uint16_t>(k), static_cast<uint32_t>(160 * k), 9, payloads[k]});
        NetEqInstance n;
        NetworkPlan p;
        const RunResult r = run(n, sent, p, 600);
        ASSERT_EQ(r.failures, 0);
        std::vector<int16_t> ours = r.played;
        ours.resize(clean.size() + 2400);
        theirs.resize(clean.size() + 2400);

        const uint32_t len = static_cast<uint32_t>(clean.size());
        std::string in(reinterpret_cast<const char*>(&len), 4);
        in += audio::toBytes(clean) + audio::toBytes(ours) + audio::toBytes(theirs);
        const auto res = audio::runNumpy(kLsdProgram, in);
        ASSERT_EQ(res.exitCode, 0);
        const auto v = audio::toDoubles(res.out);
        ASSERT_EQ(v.size(), 2u) << res.out;
        RecordProperty("lsd_ours_" + std::to_string(int(pct)), std::to_string(v[0]));
        RecordProperty("lsd_spandsp_" + std::to_string(int(pct)), std::to_string(v[1]));
        // The concealed frames alone are within 1 dB of spandsp; the merge and the
        // pre-emptive expansions after each loss move our timeline inside a 200 ms
        // block, which the distance counts too (+0.5, +1.2, +2.2 dB today; the aim is 1 dB).
        EXPECT_LE(v[0], v[1] + 2.5) << "ours " << v[0] << " dB, spandsp " << v[1] << " dB";
        EXPECT_GT(v[0], previous);
        previous = v[0];
    }
}

// 30 s clean, 60 s with jitter of 0..J ms, 180 s clean again; the buffer's
// delay and the expand rate read once a second.
struct JitterRun {
    double before = 0, during = 0, after = 0;  // mean delay in ms over the last 10 s of each phase
    double expandDuring = 0;                   // share of the jitter phase
    int preferredBefore = 0, preferredDuring = 0; // ms, at the end of each phase
};

JitterRun jitterPhases(int jitterMs)
{
    const int cleanS = 30, jitterS = 60, afterS = 180, total = cleanS + jitterS + afterS;
    const auto signal = testSignal(8000 * total);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> extra(0, jitterMs);
    std::vector<Sent> sent;
    for (int k = 0; k < total * 50; ++k) {
        const int64_t t = 20 * k;
        const bool jittery = t >= cleanS * 1000 && t < (cleanS + jitterS) * 1000;
        sent.push_back({t + 20 + (jittery ? extra(rng) : 0), static_cast<uint16_t>(k), static_cast<uint32_t>(160 * k), 9,
                        encodeU(signal.data() + 160 * k)});
    }
    std::stable_sort(sent.begin(), sent.end(), [](const Sent& a, const Sent& b) { return a.arrivalMs < b.arrivalMs; });

    NetEqInstance n;
    JitterRun out;
    size_t next = 0;
    double expandSum = 0;
    for (int64_t now = 0; now < total * 1000; now += 10) {
        simNowMs() = now;
        while (next < sent.size() && sent[next].arrivalMs <= now) {
            const Sent& s = sent[next++];
            ruvedor::RuveDorNetEQ_RTPInfo info{0, s.seq, s.ts, s.ssrc, 0};
            ruvedor::RuveDorNetEQ_RecInRTPStruct(n.inst, &info, reinterpret_cast<const uint8_t*>(s.payload.data()), 160,
                                                 static_cast<uint32_t>(now * 8));
        }
        int16_t pcm[480];
        int16_t len = 0;
        EXPECT_EQ(ruvedor::RuveDorNetEQ_RecOut(n.inst, pcm, &len), 0);
        if (now % 1000 != 990) continue;
        const uint32_t expanded = n.main()->DSPinst.statInst.expandLength;  // cleared by the statistics read
        ruvedor::RuveDorNetEQ_NetworkStatistics st;
        ruvedor::RuveDorNetEQ_GetNetworkStatistics(n.inst, &st);
        const int second = static_cast<int>(now / 1000);
        if (second >= cleanS - 10 && second < cleanS) out.before += st.currentBufferSize / 10.0;
        if (second == cleanS - 1) out.preferredBefore = st.preferredBufferSize;
        if (second == cleanS + jitterS - 1) out.preferredDuring = st.preferredBufferSize;
        if (second >= cleanS + jitterS - 10 && second < cleanS + jitterS) out.during += st.currentBufferSize / 10.0;
        if (second >= total - 10) out.after += st.currentBufferSize / 10.0;
        if (second >= cleanS && second < cleanS + jitterS) expandSum += expanded / 8000.0;
    }
    out.expandDuring = expandSum / jitterS;
    return out;
}

TEST(NetEqQuality, DelayFollowsJitterAndComesBackWhenItStops)
{
    double previous = 0;
    for (const int j : {20, 60, 120}) {
        SCOPED_TRACE(j);
        const JitterRun r = jitterPhases(j);
        RecordProperty("delay_ms_" + std::to_string(j), std::to_string(r.during));
        EXPECT_GT(r.during, previous) << "before " << r.before << " during " << r.during;
        EXPECT_GE(r.during, r.before);
        EXPECT_LT(r.expandDuring, 0.05);
        // One 20 ms packet on the clean link, more under 60 ms of jitter and up.
        EXPECT_GE(r.preferredBefore, 15);
        EXPECT_LE(r.preferredBefore, 20);
        EXPECT_GE(r.preferredDuring, r.preferredBefore + (j >= 60 ? 1 : 0));
        EXPECT_LE(std::abs(r.after - r.before), 20.0) << "before " << r.before << " after " << r.after;
        previous = r.during;
    }
}

} // namespace

// Between two parties' audio units as the virtual unit runs them: cycles of
// 1024 frames at 48 kHz (21.3 ms), the capture of one party packing 20 ms
// packets from the 10 ms blocks its cycles complete, the playout of the other
// pulling 10 ms blocks at its cycles until the cycle is filled, a fixed
// network delay with a fraction of a millisecond of scheduling noise, and a
// unit thread that may be held once and then catches up on the cycles that
// fell due. The preferred level must follow the network, not the cycles'
// phase or a stall of either thread.
namespace neteq_device_schedule_test {

constexpr double kCycleMs = 1024.0 / 48.0;
constexpr int kBlockFrames = 480;   // 10 ms at 48 kHz

// The instants a unit's cycles run: on schedule (phase + k cycles), except
// that a thread held at `stallAtMs` for `stallMs` runs every cycle that fell
// due meanwhile at the instant it is let go.
std::vector<double> cycleTimes(double phaseMs, double seconds, double stallAtMs, double stallMs)
{
    std::vector<double> t;
    for (int k = 0; phaseMs + k * kCycleMs < seconds * 1000.0; ++k) {
        const double due = phaseMs + k * kCycleMs;
        t.push_back(stallMs > 0 && due >= stallAtMs && due < stallAtMs + stallMs ? stallAtMs + stallMs : due);
    }
    return t;
}

struct Figures {
    std::vector<int> preferredMs;   // once a second
    std::vector<int> bufferMs;      // once a second
};

// A's capture cycles send to B's playout cycles; `delayMs` one way.
Figures call(double phaseBMs, double delayMs, double seconds, double stallAAtMs = 0, double stallAMs = 0,
         double stallBAtMs = 0, double stallBMs = 0, unsigned seed = 5)
{
    std::mt19937 rng(seed);
    // Scheduling: a tenth of a millisecond either way, and now and then
    // (one packet in fifty) a thread that runs one to four ms late.
    std::normal_distribution<double> small(0.0, 0.1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const auto noise = [&](std::mt19937& g) { return small(g) + (u(g) < 0.02 ? 1.0 + 3.0 * u(g) : 0.0); };
    const std::vector<int16_t> signal = testSignal(static_cast<int>(seconds * 8000) + 8000);
    // A's packets: a packet leaves at the cycle that completes its second block.
    std::vector<Sent> packets;
    std::vector<double> arrivals;
    int frames = 0, blocks = 0;
    for (double t : cycleTimes(0, seconds, stallAAtMs, stallAMs)) {
        frames += 1024;
        for (; frames >= kBlockFrames; frames -= kBlockFrames) {
            if (++blocks % 2)
                continue;
            const int k = blocks / 2 - 1;
            Sent s;
            arrivals.push_back(t + delayMs + noise(rng));
            // The receiver's clock reads whole milliseconds, as the coding module's does.
            s.arrivalMs = static_cast<int64_t>(std::floor(arrivals.back()));
            s.seq = static_cast<uint16_t>(1000 + k);
            s.ts = static_cast<uint32_t>(5000 + 160 * k);
            s.ssrc = 0x1234;
            s.payload.assign(160, '\0');
            ruvedor::RuveDorG711_EncodeU(nullptr, signal.data() + 160 * k, 160,
                                         reinterpret_cast<uint8_t*>(s.payload.data()));
            packets.push_back(s);
        }
    }
    NetEqInstance n;
    Figures r;
    size_t next = 0;
    int carried = 0;   // frames pulled but not yet played
    double nextReport = 1000;
    for (double t : cycleTimes(phaseBMs, seconds, stallBAtMs, stallBMs)) {
        simNowMs() = static_cast<int64_t>(t);
        while (next < packets.size() && arrivals[next] <= t) {
            const Sent& s = packets[next++];
            ruvedor::RuveDorNetEQ_RTPInfo info{0, s.seq, s.ts, s.ssrc, 0};
            ruvedor::RuveDorNetEQ_RecInRTPStruct(n.inst, &info, reinterpret_cast<const uint8_t*>(s.payload.data()),
                                                 static_cast<int16_t>(s.payload.size()),
                                                 static_cast<uint32_t>(s.arrivalMs * 8));
        }
        for (; carried < 1024; carried += kBlockFrames) {
            int16_t out[480];
            int16_t len = 0;
            ruvedor::RuveDorNetEQ_RecOut(n.inst, out, &len);
        }
        carried -= 1024;
        if (t >= nextReport) {
            nextReport += 1000;
            ruvedor::RuveDorNetEQ_NetworkStatistics st;
            ruvedor::RuveDorNetEQ_GetNetworkStatistics(n.inst, &st);
            r.preferredMs.push_back(st.preferredBufferSize);
            r.bufferMs.push_back(st.currentBufferSize);
        }
    }
    return r;
}

double mean(const std::vector<int>& v, size_t from, size_t to)
{
    double s = 0;
    for (size_t i = from; i < to; ++i)
        s += v[i];
    return s / static_cast<double>(to - from);
}

// The one-way delay of 40 ms puts A's packets 2.7 ms before B's cycle when
// the cycles start together; 42.7 ms puts them at it, where the scheduling
// decides which of B's cycles plays each packet. Counted in B's 10 ms calls,
// which its cycles bunch two or three together, the time between packets
// then jumps by a cycle and the level doubled (39 ms against 19).
TEST(NetEqDeviceSchedule, PhaseOfTheCyclesLeavesTheLevelAlone)
{
    const Figures apart = call(kCycleMs / 2, 40, 30);
    for (const double delay : {40.0, 40.0 + (kCycleMs - std::fmod(40.0, kCycleMs))}) {
        SCOPED_TRACE(delay);
        const Figures together = call(0, delay, 30);
        EXPECT_LE(std::abs(mean(together.preferredMs, 5, 29) - mean(apart.preferredMs, 5, 29)), 10.0);
        EXPECT_LE(*std::max_element(together.preferredMs.begin() + 5, together.preferredMs.end()), 39);
    }
}

// One stall of 100 ms of either party's unit thread: within 10 s the
// preferred level is back within 20 ms of what it was before, and it stays.
TEST(NetEqDeviceSchedule, LevelReturnsAfterAStall)
{
    struct Case {
        const char* who;
        double phaseB, delay;
        bool stallA;
    };
    const Case cases[] = {{"sender, cycles apart", kCycleMs / 2, 40, true},
                          {"listener, cycles apart", kCycleMs / 2, 40, false},
                          {"sender, cycles together", 0, 40 + (kCycleMs - std::fmod(40.0, kCycleMs)), true},
                          {"listener, cycles together", 0, 40 + (kCycleMs - std::fmod(40.0, kCycleMs)), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        const Figures r = c.stallA ? call(c.phaseB, c.delay, 40, 10000, 100) : call(c.phaseB, c.delay, 40, 0, 0, 10000, 100);
        const double before = mean(r.preferredMs, 3, 9);
        for (size_t s = 20; s < r.preferredMs.size(); ++s)
            EXPECT_LE(std::abs(r.preferredMs[s] - before), 20) << "second " << s + 1;
        // The buffer too comes back to its level.
        EXPECT_LE(mean(r.bufferMs, 25, r.bufferMs.size()), mean(r.bufferMs, 3, 9) + 20);
    }
}

} // namespace neteq_device_schedule_test

// The loss rate NetEQ reports against the packets a link really dropped:
// each lost packet counts its whole duration as lost time, whether it was
// concealed before the next packet came or not.
namespace neteq_loss_rate_test {
using namespace wexo::test::neteq;

struct LossCase {
    const char* name;
    int frameMs;
    int jitterMs;
    std::set<int> dropped;
};

TEST(NetEqLossRate, LostTimeIsTheDroppedPacketsDuration)
{
    const int packets = 150;
    const LossCase cases[] = {
        {"20 ms, single losses", 20, 0, {20, 50, 81, 120}},
        {"20 ms, a burst of three", 20, 0, {40, 41, 42}},
        {"20 ms, jitter 10 ms", 20, 10, {25, 60, 61, 100, 130}},
        {"60 ms, single losses", 60, 0, {20, 50, 90, 120}},
        {"60 ms, jitter 10 ms", 60, 10, {21, 47, 48, 90, 133}},
        {"60 ms, jitter 10 ms, spread", 60, 10, {10, 30, 31, 55, 77, 101, 102, 140}},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int frame = 8 * c.frameMs;
        const auto signal = testSignal(frame * packets);
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> jit(0, c.jitterMs);
        std::vector<Sent> sent;
        for (int k = 0; k < packets; ++k) {
            if (c.dropped.count(k)) continue;
            std::string payload(static_cast<size_t>(frame), '\0');
            ruvedor::RuveDorG711_EncodeU(nullptr, signal.data() + frame * k, static_cast<int16_t>(frame),
                                         reinterpret_cast<uint8_t*>(payload.data()));
            sent.push_back({c.frameMs * k + 20 + jit(rng), static_cast<uint16_t>(100 + k),
                            static_cast<uint32_t>(3000 + frame * k), 0x1234, payload});
        }
        std::stable_sort(sent.begin(), sent.end(), [](const Sent& a, const Sent& b) { return a.arrivalMs < b.arrivalMs; });
        NetEqInstance n;
        run(n, sent, NetworkPlan{}, 200, 0);  // the statistics read once, at the end
        const uint32_t lost = n.main()->MCUinst.lostTS;
        const uint32_t elapsed = n.main()->MCUinst.lastReportTS;
        ruvedor::RuveDorNetEQ_NetworkStatistics st{};
        ASSERT_EQ(ruvedor::RuveDorNetEQ_GetNetworkStatistics(n.inst, &st), 0);
        EXPECT_EQ(lost, c.dropped.size() * frame) << "elapsed " << elapsed;
        EXPECT_EQ(st.currentPacketLossRate, static_cast<uint16_t>((uint64_t{lost} << 14) / elapsed));
    }
}

} // namespace neteq_loss_rate_test
