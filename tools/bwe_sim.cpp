// wexo-bwe-sim: bandwidth estimation in a closed loop over the engine's UDP
// transport on 127.0.0.1. A synthetic video encoder sends frames at the rate
// its RTP/RTCP module asks for (OnNetworkChanged); the receiving module's
// over-use detector and rate controller answer with REMB or TMMBR; the send
// limiter's capacity follows a schedule. Every 100 ms one CSV row:
//
//   time_ms,cap_kbps,target_kbps,sent_kbps,incoming_kbps,estimate_kbps,rtt_ms,fraction_lost,loss_cut
//
// loss_cut counts the rate controller's loss-driven cuts in that 100 ms, and
// after the run one "phase" line per capacity step goes to standard output.
//
//   wexo-bwe-sim [--feedback remb|tmmbr] [--caps 1200,300,600] [--phase S] [--delay MS]
//                [--loss P1,P2,...] [--start KBPS] [--max KBPS] [--queue-ms MS] [--fps N] [--csv FILE]
//
// A capacity of 0 leaves the link open; the loss list gives each phase's
// random loss on the media direction (the last value repeats).
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "system_wrappers/interface/trace.h"
#include "tools/rtp_link.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace ruvedor;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int8_t kVideoPt = 96;
constexpr uint8_t kSendTimeExtensionId = 3;
constexpr size_t kFragmentBytes = 1100;

struct Options {
    bool remb = true;
    std::vector<int> capsKbps{1200, 300, 600};
    int phaseS = 20;
    int delayMs = 20;
    std::vector<int> lossPct{0};   // per phase, the last one repeats
    int maxKbps = 5000;
    int startKbps = 300;
    // The bottleneck's queue in milliseconds at its capacity: deep enough
    // that over-use shows as a growing delay before the queue overflows.
    int queueMs = 2500;
    int fps = 30;
    std::string csv = "bwe.csv";
};

int usage()
{
    fprintf(stderr, "usage: wexo-bwe-sim [--feedback remb|tmmbr] [--caps K1,K2,...] [--phase S] [--delay MS]\n"
                    "                    [--loss P1,P2,...] [--start KBPS] [--max KBPS] [--queue-ms MS] [--fps N]\n"
                    "                    [--csv FILE]\n");
    return 2;
}

bool number(const char* text, int lo, int hi, int& out)
{
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || *end || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

// A comma-separated list of 1..32 numbers.
bool numbers(const char* text, int lo, int hi, std::vector<int>& out)
{
    out.clear();
    const std::string list = text;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        int k = 0;
        if (!number(list.substr(at, comma - at).c_str(), lo, hi, k) || out.size() == 32)
            return false;
        out.push_back(k);
        at = comma + 1;
    }
    return !out.empty();
}

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* v = argv[++i];
        if (a == "--feedback") {
            if (strcmp(v, "remb") != 0 && strcmp(v, "tmmbr") != 0)
                return false;
            o.remb = strcmp(v, "remb") == 0;
        } else if (a == "--caps") {
            if (!numbers(v, 0, 100000, o.capsKbps))
                return false;
        } else if (a == "--phase") {
            if (!number(v, 1, 3600, o.phaseS))
                return false;
        } else if (a == "--delay") {
            if (!number(v, 0, 5000, o.delayMs))
                return false;
        } else if (a == "--loss") {
            if (!numbers(v, 0, 100, o.lossPct))
                return false;
        } else if (a == "--max") {
            if (!number(v, 30, 60000, o.maxKbps))
                return false;
        } else if (a == "--start") {
            if (!number(v, 30, 100000, o.startKbps))
                return false;
        } else if (a == "--queue-ms") {
            if (!number(v, 10, 100000, o.queueMs))
                return false;
        } else if (a == "--fps") {
            if (!number(v, 1, 120, o.fps))
                return false;
        } else if (a == "--csv") {
            o.csv = v;
        } else {
            return false;
        }
    }
    return true;
}

// The encoder's side of the sending module: the rate it is asked for.
struct Encoder : RtpVideoFeedback {
    std::atomic<uint32_t> targetBps{0};
    void OnReceivedIntraFrameRequest(int, FrameType, uint8_t) override {}
    void OnReceivedSvcLevelRequest(int, uint8_t, const uint8_t*, uint8_t*) override {}
    void OnNetworkChanged(int, uint32_t bitrateBps, uint8_t, uint16_t) override
    {
        if (bitrateBps != 0)
            targetBps = bitrateBps;
    }
};

// What the video engine does with a new receive estimate when REMB is on:
// the next report carries it.
struct RembForwarder : RtpRemoteBitrateObserver {
    RtpRtcp* receiver = nullptr;
    void OnReceiveBitrateChanged(uint32_t ssrc, uint32_t bitrate) override
    {
        receiver->SetREMBData(bitrate, 1, &ssrc);
    }
    void OnReceivedRemb(uint32_t) override {}
};

// Counts the rate controller's loss-driven cuts from the engine trace;
// with WEXO_BWE_SIM_TRACE=<level mask> it also prints the trace on
// standard error.
struct CutCounter : TraceCallback {
    std::atomic<int> cuts{0};
    bool print = false;
    void Print(TraceLevel, const char* text, int) override
    {
        if (strstr(text, "IsCongestWithLossInfo true"))
            ++cuts;
        if (print)
            fprintf(stderr, "%s\n", text);
    }
};

// The limiter's queue holds packets: queueMs worth of full-size packets
// (an open link keeps a long queue).
int queuePackets(int capKbps, int queueMs)
{
    if (capKbps == 0)
        return 1000;
    const int64_t bytes = static_cast<int64_t>(capKbps) * queueMs / 8;
    return static_cast<int>(std::clamp<int64_t>(bytes / (kFragmentBytes + 40), 10, 100000));
}

struct Row {
    int64_t timeMs;
    int capKbps;
    uint32_t targetKbps, sentKbps, incomingKbps, estimateKbps;
    uint16_t rttMs;
    uint8_t fractionLost;
    int lossCuts;
};

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o))
        return usage();
    FILE* csv = o.csv == "-" ? stdout : fopen(o.csv.c_str(), "w");
    if (!csv) {
        fprintf(stderr, "wexo-bwe-sim: cannot write %s\n", o.csv.c_str());
        return 1;
    }
    CutCounter cutCounter;
    Trace::CreateTrace();
    uint32_t levels = kTraceStateInfo | kTraceError;   // the callback needs the error level
    if (const char* mask = getenv("WEXO_BWE_SIM_TRACE")) {
        levels |= static_cast<uint32_t>(strtoul(mask, nullptr, 0));
        cutCounter.print = true;
    }
    Trace::SetLevelFilter(levels);
    Trace::SetTraceCallback(&cutCounter);
    // Detached before the counter goes, on every way out.
    struct TraceGuard {
        ~TraceGuard()
        {
            Trace::SetTraceCallback(nullptr);
            Trace::ReturnTrace();
        }
    } traceGuard;

    wexo::tools::RtpLink link;
    // Loss is set per phase on the media direction only.
    auto lossOf = [&](size_t phase) { return o.lossPct[std::min(phase, o.lossPct.size() - 1)]; };
    if (!link.open(30, false, o.delayMs, 0, o.capsKbps[0] * 1000, queuePackets(o.capsKbps[0], o.queueMs))) {
        fprintf(stderr, "wexo-bwe-sim: cannot open the loopback transports\n");
        return 1;
    }
    link.setLimit(o.capsKbps[0] * 1000, queuePackets(o.capsKbps[0], o.queueMs), lossOf(0));
    link.registerVideo(kVideoCodecI420, "I420", kVideoPt, static_cast<uint32_t>(o.maxKbps));
    // Send times in milliseconds from the sender's clock feed the detector.
    link.tx->RegisterSendRtpHeaderExtension(kRtpExtensionTransmissionTimestamp, kSendTimeExtensionId);
    link.rx->RegisterReceiveRtpHeaderExtension(kRtpExtensionTransmissionTimestamp, kSendTimeExtensionId);
    Encoder encoder;
    link.tx->RegisterIncomingVideoCallback(&encoder);
    RembForwarder remb;
    remb.receiver = link.rx;
    if (o.remb) {
        link.rx->SetREMBStatus(true);
        link.rx->SetRemoteBitrateObserver(&remb);
    } else {
        link.tx->SetTMMBRStatus(true);
        link.rx->SetTMMBRStatus(true);
    }
    link.tx->SetSendBitrate(static_cast<uint32_t>(o.startKbps) * 1000, 30, static_cast<uint16_t>(o.maxKbps));
    encoder.targetBps = static_cast<uint32_t>(o.startKbps) * 1000;
    link.tx->SetSendingStatus(true);

    const Clock::time_point start = Clock::now();
    const int64_t totalMs = static_cast<int64_t>(o.phaseS) * 1000 * static_cast<int64_t>(o.capsKbps.size());
    auto sinceStart = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };

    std::atomic<bool> running{true};
    std::mutex rowsLock;
    std::vector<Row> rows;
    fprintf(csv, "time_ms,cap_kbps,target_kbps,sent_kbps,incoming_kbps,estimate_kbps,rtt_ms,fraction_lost,"
                 "loss_cut\n");
    std::thread process([&] {
        int64_t nextRow = 100;
        size_t phase = 0;
        uint64_t lastBytes = 0;
        int lastCuts = 0;
        // Incoming rate over the last second, from ten 100 ms samples: the
        // limiter's capacity is a one-second window, so shorter ones alias.
        std::vector<uint64_t> window;
        while (running) {
            link.process();
            const int64_t now = sinceStart();
            const size_t due =
                std::min<size_t>(static_cast<size_t>(now / (o.phaseS * 1000)), o.capsKbps.size() - 1);
            if (due != phase) {
                phase = due;
                const int cap = o.capsKbps[phase];
                link.setLimit(cap * 1000, queuePackets(cap, o.queueMs), lossOf(phase));
            }
            if (now >= nextRow) {
                nextRow += 100;
                Row r{};
                r.timeMs = now;
                r.capKbps = o.capsKbps[phase];
                r.targetKbps = encoder.targetBps / 1000;
                uint32_t sent = 0;
                link.tx->BitrateSent(&sent, nullptr, nullptr, nullptr);
                r.sentKbps = sent / 1000;
                const uint64_t bytes = link.rxFeed.rtpBytes;
                window.push_back(bytes - lastBytes);
                lastBytes = bytes;
                if (window.size() > 10)
                    window.erase(window.begin());
                uint64_t sum = 0;
                for (uint64_t b : window)
                    sum += b;
                r.incomingKbps = static_cast<uint32_t>(sum * 8 / (100 * window.size()));
                uint32_t estimate = 0;
                if (link.rx->EstimatedReceiveBandwidth(&estimate) == 0)
                    r.estimateKbps = estimate / 1000;
                std::vector<RTCPReportBlock> blocks;
                link.tx->RemoteRTCPStat(&blocks);
                if (!blocks.empty()) {
                    r.fractionLost = blocks.front().fractionLost;
                    link.tx->RTT(blocks.front().remoteSSRC, &r.rttMs, nullptr, nullptr, nullptr);
                }
                const int cuts = cutCounter.cuts;
                r.lossCuts = cuts - lastCuts;
                lastCuts = cuts;
                fprintf(csv, "%lld,%d,%u,%u,%u,%u,%u,%u,%d\n", static_cast<long long>(r.timeMs), r.capKbps,
                        r.targetKbps, r.sentKbps, r.incomingKbps, r.estimateKbps, r.rttMs, r.fractionLost,
                        r.lossCuts);
                std::lock_guard<std::mutex> lock(rowsLock);
                rows.push_back(r);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    // The encoder: one frame per period sized from the rate it was given.
    std::mt19937 random(7);
    std::vector<uint8_t> frame;
    const double stepMs = 1000.0 / o.fps;
    for (int64_t n = 0;; ++n) {
        const double dueMs = n * stepMs;
        if (dueMs >= static_cast<double>(totalMs))
            break;
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(dueMs * 1000)));
        const size_t size = std::max<size_t>(100, encoder.targetBps / 8 / static_cast<uint32_t>(o.fps));
        frame.resize(size);
        for (uint8_t& b : frame)
            b = static_cast<uint8_t>(random());
        // The generic format sends one packet per fragment.
        const uint16_t fragments = static_cast<uint16_t>((size + kFragmentBytes - 1) / kFragmentBytes);
        RTPFragmentationHeader frag;
        frag.SetCapacity(fragments);
        frag.fragmentationVectorSize = fragments;
        for (uint16_t i = 0; i < fragments; ++i) {
            frag.fragmentationOffset[i] = i * kFragmentBytes;
            frag.fragmentationLength[i] =
                static_cast<uint32_t>(std::min(size - i * kFragmentBytes, kFragmentBytes));
        }
        RTPVideoHeader header{};
        link.tx->SendOutgoingData(n == 0 ? kVideoFrameKey : kVideoFrameDelta, kVideoPt,
                                  static_cast<uint32_t>(dueMs * 90), frame.data(),
                                  static_cast<uint32_t>(frame.size()), &frag, &header);
    }
    running = false;
    process.join();
    link.close();
    // With the CSV on standard output the summary goes to standard error.
    FILE* out = stdout;
    if (csv != stdout)
        fclose(csv);
    else
        out = stderr;

    // Per phase, from 15 s after the step (the last quarter of shorter
    // phases) to its end: the means and ranges of the estimate and target,
    // in percent of the capacity (in kbit/s on an open link).
    for (size_t p = 0; p < o.capsKbps.size(); ++p) {
        const int64_t end = static_cast<int64_t>(p + 1) * o.phaseS * 1000;
        const int64_t from = o.phaseS >= 20 ? end - o.phaseS * 1000 + 15000 : end - o.phaseS * 250;
        const double cap = o.capsKbps[p];
        double est = 0, tgt = 0, estLo = 1e9, estHi = 0;
        int n = 0;
        for (const Row& r : rows) {
            if (r.timeMs < from || r.timeMs >= end)
                continue;
            est += r.estimateKbps;
            tgt += r.targetKbps;
            estLo = std::min<double>(estLo, r.estimateKbps);
            estHi = std::max<double>(estHi, r.estimateKbps);
            ++n;
        }
        n = std::max(n, 1);
        if (estLo > estHi)
            estLo = 0;
        if (o.capsKbps[p] == 0)
            fprintf(out, "phase %zu open from %lld ms: estimate mean %.0f (%.0f-%.0f), target mean %.0f kbit/s\n",
                   p + 1, static_cast<long long>(from), est / n, estLo, estHi, tgt / n);
        else
            fprintf(out, "phase %zu cap %d kbit/s from %lld ms: estimate mean %.0f %% (%.0f-%.0f %%), target mean "
                   "%.0f %%\n",
                   p + 1, o.capsKbps[p], static_cast<long long>(from), 100.0 * est / n / cap,
                   100.0 * estLo / cap, 100.0 * estHi / cap, 100.0 * tgt / n / cap);
    }
    fprintf(out, "loss cuts %d\n", cutCounter.cuts.load());
    return 0;
}
