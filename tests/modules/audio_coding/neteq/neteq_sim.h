// A whole NetEQ instance (interface functions, real signal side, G.711 or L16
// decoders) fed by a simulated network on a simulated clock: packets of a
// test signal are lost, delayed, reordered and duplicated, and RecOut runs
// every 10 ms.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modules/audio_coding/codecs/g711/g711.h"
#include "modules/audio_coding/neteq/dsp.h"
#include "modules/audio_coding/neteq/neteq.h"

namespace wexo::test::neteq {

inline int64_t& simNowMs()
{
    static int64_t now = 0;
    return now;
}
// Far from 0, which the packet buffer reads as "NACK list asked for just now".
inline int64_t simClock() { return 1000000 + simNowMs(); }

class NetEqInstance {
public:
    explicit NetEqInstance(ruvedor::RuveDorNetEQDecoder kind = ruvedor::kDecoderPCMu, int pt = 0)
    {
        int size = 0;
        ruvedor::RuveDorNetEQ_AssignSize(&size);
        mem_.assign(static_cast<size_t>(size) / 8 + 1, 0);
        ruvedor::RuveDorNetEQ_Assign(&inst, mem_.data());
        ruvedor::RuveDorNetEQ_Init(inst, 8000);
        ruvedor::RuveDorNetEQ_CodecDef def{};
        def.codec = kind;
        def.payloadType = static_cast<int16_t>(pt);
        def.funcDecode = kind == ruvedor::kDecoderPCMa ? ruvedor::RuveDorG711_DecodeA : ruvedor::RuveDorG711_DecodeU;
        def.codec_fs = 8000;
        ruvedor::RuveDorNetEQ_CodecDbAdd(inst, &def);
        int packets = 0, bytes = 0;
        ruvedor::RuveDorNetEQ_GetRecommendedBufferSize(inst, &kind, 1, ruvedor::kTCPXLargeJitter, &packets, &bytes);
        buf_.assign(static_cast<size_t>(bytes) / 8 + 1, 0);
        ruvedor::RuveDorNetEQ_AssignBuffer(inst, packets, buf_.data(), bytes);
        main()->MCUinst.PacketBuffer_inst.nowMs = simClock;
    }
    ruvedor::MainInst_t* main() { return static_cast<ruvedor::MainInst_t*>(inst); }
    void* inst = nullptr;

private:
    std::vector<uint64_t> mem_;
    std::vector<uint64_t> buf_;
};

struct NetworkPlan {
    double lossPct = 0;      // random loss
    int burst = 1;           // packets lost together
    int jitterMs = 0;        // extra delay drawn from 0..jitter
    int reorder = 0;         // every so many packets two swap places (0 none)
    bool duplicates = false; // every tenth packet arrives twice
    int ssrcChangeAt = -1;   // packet index where the SSRC changes
    int stallAtMs = -1;      // playout stops for stallMs at this time
    int stallMs = 0;
    double driftPct = 0;     // sender clock faster by this much
    int seconds = 5;
};

struct Sent {
    int64_t arrivalMs;
    uint16_t seq;
    uint32_t ts;
    uint32_t ssrc;
    std::string payload;
};

// A voiced test signal: two harmonics with a slow level change.
inline std::vector<int16_t> testSignal(int n)
{
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = i / 8000.0;
        const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 1.3 * t);
        s[i] = static_cast<int16_t>(env * (6000 * std::sin(2 * M_PI * 180 * t) + 2500 * std::sin(2 * M_PI * 540 * t + 1)));
    }
    return s;
}

inline std::vector<Sent> plan(const NetworkPlan& p, const std::vector<int16_t>& signal, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Sent> out;
    const int packets = static_cast<int>(signal.size() / 160);
    int lostLeft = 0;
    for (int k = 0; k < packets; ++k) {
        std::string payload(160, '\0');
        ruvedor::RuveDorG711_EncodeU(nullptr, signal.data() + 160 * k, 160, reinterpret_cast<uint8_t*>(payload.data()));
        if (lostLeft > 0) {
            --lostLeft;
            continue;
        }
        if (p.lossPct > 0 && u(rng) * 100 < p.lossPct / std::max(1, p.burst)) {
            lostLeft = p.burst - 1;
            continue;
        }
        Sent s;
        s.arrivalMs = static_cast<int64_t>(20.0 * k / (1 + p.driftPct / 100)) + 20 +
                      (p.jitterMs ? static_cast<int64_t>(u(rng) * p.jitterMs) : 0);
        s.seq = static_cast<uint16_t>(1000 + k);
        s.ts = static_cast<uint32_t>(5000 + 160 * k);
        s.ssrc = (p.ssrcChangeAt >= 0 && k >= p.ssrcChangeAt) ? 0xBEEF : 0x1234;
        s.payload = payload;
        out.push_back(s);
        if (p.duplicates && k % 10 == 5) {
            Sent d = s;
            d.arrivalMs += 3;
            out.push_back(d);
        }
    }
    if (p.reorder > 0)
        for (size_t i = 1; i < out.size(); i += static_cast<size_t>(p.reorder) * 3)
            std::swap(out[i].arrivalMs, out[i - 1].arrivalMs);
    std::stable_sort(out.begin(), out.end(), [](const Sent& a, const Sent& b) { return a.arrivalMs < b.arrivalMs; });
    return out;
}

struct RunResult {
    std::vector<int16_t> played;
    int calls = 0;
    int wrongLength = 0;
    int failures = 0;
    int lastError = 0;
    int maxBufferMs = 0;
    uint32_t expandQ14Sum = 0;
};

// Plays `packets` through `n`; `extraMs` of playout after the last arrival.
// The statistics are read (and so cleared) every `statsEvery` calls, 0 never.
inline RunResult run(NetEqInstance& n, const std::vector<Sent>& packets, const NetworkPlan& p, int extraMs = 200,
                     int statsEvery = 100)
{
    RunResult r;
    size_t next = 0;
    const int64_t endMs = (packets.empty() ? 0 : packets.back().arrivalMs) + extraMs;
    for (int64_t now = 0; now <= endMs; now += 10) {
        simNowMs() = now;
        while (next < packets.size() && packets[next].arrivalMs <= now) {
            const Sent& s = packets[next++];
            ruvedor::RuveDorNetEQ_RTPInfo info{0, s.seq, s.ts, s.ssrc, 0};
            ruvedor::RuveDorNetEQ_RecInRTPStruct(n.inst, &info, reinterpret_cast<const uint8_t*>(s.payload.data()),
                                                 static_cast<int16_t>(s.payload.size()), static_cast<uint32_t>(now * 8));
        }
        if (p.stallAtMs >= 0 && now >= p.stallAtMs && now < p.stallAtMs + p.stallMs) continue;
        int16_t out[480];
        std::fill(out, out + 480, int16_t{0x5555});
        int16_t len = 0;
        const int rc = ruvedor::RuveDorNetEQ_RecOut(n.inst, out, &len);
        ++r.calls;
        if (rc < 0) {
            ++r.failures;
            r.lastError = ruvedor::RuveDorNetEQ_GetErrorCode(n.inst);
        }
        if (len != 80) ++r.wrongLength;
        r.played.insert(r.played.end(), out, out + std::max<int>(0, std::min<int>(len, 480)));
        if (statsEvery > 0 && r.calls % statsEvery == 0) {
            ruvedor::RuveDorNetEQ_NetworkStatistics st;
            ruvedor::RuveDorNetEQ_GetNetworkStatistics(n.inst, &st);
            r.maxBufferMs = std::max<int>(r.maxBufferMs, st.currentBufferSize);
        }
    }
    return r;
}

} // namespace wexo::test::neteq
