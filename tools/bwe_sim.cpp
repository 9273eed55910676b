// wexo-bwe-sim: bandwidth estimation in a closed loop. A synthetic video
// encoder sends frames at the rate its RTP/RTCP module asks for
// (OnNetworkChanged); the receiving module's over-use detector and rate
// controller answer with REMB or TMMBR. Media and the sender's reports cross
// a bottleneck whose capacity follows a schedule, then a fixed delay and the
// random loss of the phase; the receiver's reports come back with the delay.
//
// By default the loop runs in real time over the engine's UDP transport on
// 127.0.0.1 (the transport's limiter adds the delay and the loss). With
// --virtual the same modules run on a simulated clock and the packets cross
// an in-process link: the run takes no wall time to speak of and, for one
// seed, gives the same rows every time.
//
// Every 100 ms one CSV row:
//
//   time_ms,cap_kbps,target_kbps,sent_kbps,incoming_kbps,estimate_kbps,rtt_ms,fraction_lost,loss_cut,queue_ms,link_kbps
//
// loss_cut counts the rate controller's loss-driven cuts in that 100 ms;
// queue_ms is the mean time the packets that left the bottleneck in that
// 100 ms waited in its queue; link_kbps the rate at which media left it in
// that 100 ms, with the IP and UDP headers the link carries. After the run
// one "phase" line per capacity step goes to standard output: from 5 s after
// the step to the next, the estimate and target in percent of the capacity,
// the link's use (link_kbps over the capacity) and the queue's mean and 95th
// percentile.
//
//   wexo-bwe-sim [--virtual] [--seed N] [--feedback remb|tmmbr] [--caps 1200,300,600] [--phase S]
//                [--delay MS] [--loss P1,P2,...] [--start KBPS] [--max KBPS] [--queue-ms MS]
//                [--fps N] [--csv FILE]
//
// A capacity of 0 leaves the link open; the loss list gives each phase's
// random loss on the media direction (the last value repeats). The seed of
// a simulated run draws the loss, the stream's SSRCs and first numbers, and
// the spread of both modules' report intervals (the loop is sensitive to
// when the reports go: different seeds give quite different runs).
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "system_wrappers/interface/trace.h"
#include "tools/rtp_link.h"
#include "tools/sim_args.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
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
    bool virtualTime = false;
    uint32_t seed = 1;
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

void usage()
{
    fprintf(stderr,
            "usage: wexo-bwe-sim [--virtual] [--seed N] [--feedback remb|tmmbr] [--caps K1,K2,...] [--phase S]\n"
            "                    [--delay MS] [--loss P1,P2,...] [--start KBPS] [--max KBPS] [--queue-ms MS]\n"
            "                    [--fps N] [--csv FILE]\n");
}

using wexo::tools::number;
using wexo::tools::numbers;
using wexo::tools::percentile;

// Fills o from the arguments; on a bad one prints why and returns false.
bool parse(int argc, char** argv, Options& o)
{
    auto bad = [](const char* what) {
        fprintf(stderr, "wexo-bwe-sim: %s\n", what);
        usage();
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--virtual") {
            o.virtualTime = true;
            continue;
        }
        if (a.rfind("--", 0) != 0 || (a != "--seed" && a != "--feedback" && a != "--caps" && a != "--phase" &&
                                       a != "--delay" && a != "--loss" && a != "--max" && a != "--start" &&
                                       a != "--queue-ms" && a != "--fps" && a != "--csv")) {
            fprintf(stderr, "wexo-bwe-sim: unknown option %s\n", a.c_str());
            usage();
            return false;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "wexo-bwe-sim: %s without its value\n", a.c_str());
            usage();
            return false;
        }
        const char* v = argv[++i];
        if (a == "--seed") {
            long s = 0;
            if (!number(v, 0, 4294967295L, s))
                return bad("--seed: a number 0..4294967295");
            o.seed = static_cast<uint32_t>(s);
        } else if (a == "--feedback") {
            if (strcmp(v, "remb") != 0 && strcmp(v, "tmmbr") != 0)
                return bad("--feedback: remb or tmmbr");
            o.remb = strcmp(v, "remb") == 0;
        } else if (a == "--caps") {
            if (!numbers(v, 0, 100000, o.capsKbps))
                return bad("--caps: 1..32 capacities in kbit/s, 0..100000, comma-separated");
        } else if (a == "--phase") {
            if (!number(v, 1, 3600, o.phaseS))
                return bad("--phase: seconds 1..3600");
        } else if (a == "--delay") {
            if (!number(v, 0, 5000, o.delayMs))
                return bad("--delay: milliseconds 0..5000");
        } else if (a == "--loss") {
            if (!numbers(v, 0, 100, o.lossPct))
                return bad("--loss: 1..32 percentages 0..100, comma-separated");
        } else if (a == "--max") {
            if (!number(v, 30, 60000, o.maxKbps))
                return bad("--max: kbit/s 30..60000");
        } else if (a == "--start") {
            if (!number(v, 30, 100000, o.startKbps))
                return bad("--start: kbit/s 30..100000");
        } else if (a == "--queue-ms") {
            if (!number(v, 10, 100000, o.queueMs))
                return bad("--queue-ms: milliseconds 10..100000");
        } else if (a == "--fps") {
            if (!number(v, 1, 120, o.fps))
                return bad("--fps: frames per second 1..120");
        } else {
            o.csv = v;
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

constexpr const char* kMarker = "wexo-bwe-sim mark ";

// Counts the rate controller's loss-driven cuts from the engine trace;
// with WEXO_BWE_SIM_TRACE=<level mask> it also prints the trace on
// standard error. The trace reaches it on the trace's own thread; a run on
// the simulated clock waits at each row for a mark of its own to come
// through, so every line traced before the row is counted in it.
struct CutCounter : TraceCallback {
    std::atomic<int> cuts{0};
    bool print = false;
    std::mutex m;
    std::condition_variable seen;
    long lastMark = 0;   // under m
    long nextMark = 0;   // of the thread that drains

    void Print(TraceLevel, const char* text, int) override
    {
        if (const char* mark = strstr(text, kMarker)) {
            std::lock_guard<std::mutex> lock(m);
            lastMark = strtol(mark + strlen(kMarker), nullptr, 10);
            seen.notify_all();
            return;
        }
        if (strstr(text, "IsCongestWithLossInfo true"))
            ++cuts;
        if (print)
            fprintf(stderr, "%s\n", text);
    }
    // Waits until every line traced so far has been delivered (a lost mark
    // gives up after ten seconds).
    void drain()
    {
        const long mark = ++nextMark;
        Trace::Add(kTraceStateInfo, kTraceUtility, -1, "%s%ld", kMarker, mark);
        std::unique_lock<std::mutex> lock(m);
        seen.wait_for(lock, std::chrono::seconds(10), [&] { return lastMark >= mark; });
    }
};

// A packet on its way through the simulated network.
struct Packet {
    std::vector<uint8_t> data;
    bool rtcp = false;
    uint32_t layerWord = 0, reserved = 0;
    int64_t arrivalUs = 0;   // into the bottleneck
};

// The bottleneck: one queue drained in order at the capacity, as a link
// sends, with the tail dropped once the backlog would take longer than the
// queue's length in time to drain. The transport's own limiter cannot stand
// in for it: its cap is a byte budget over the last second, so a budget left
// over passes bursts with no delay, and once saturated it repeats the last
// second's departures, gaps included. Times are microseconds of whichever
// clock drives it; it keeps no lock.
class BottleneckQueue {
public:
    // Capacity in bit/s (0 = open) and the queue's length in milliseconds.
    void setCapacity(int capBps, int queueMs)
    {
        _capBps = capBps;
        // Room for one datagram of the largest size at the least.
        _queueBytes = std::max<int64_t>(static_cast<int64_t>(capBps) / 8 * queueMs / 1000, 1500 + kWireOverhead);
    }
    // False when the queue is full: the packet is dropped, as a link drops
    // it, and the sender does not learn of it.
    bool push(Packet p, int64_t nowUs)
    {
        const int64_t bytes = static_cast<int64_t>(p.data.size()) + kWireOverhead;
        if (_capBps != 0 && _backlogBytes + bytes > _queueBytes)
            return false;
        p.arrivalUs = nowUs;
        _backlogBytes += bytes;
        _queue.push_back(std::move(p));
        return true;
    }
    // When the head packet's last bit is sent at the capacity of this
    // moment, or the largest time when the queue is empty.
    int64_t headDoneUs() const
    {
        if (_queue.empty())
            return std::numeric_limits<int64_t>::max();
        const Packet& head = _queue.front();
        const int64_t bits = (static_cast<int64_t>(head.data.size()) + kWireOverhead) * 8;
        return headStartUs() + (_capBps ? bits * 1000000 / _capBps : 0);
    }
    // Takes the head out once it is sent; its wait counts in the next row.
    Packet pop()
    {
        const int64_t done = headDoneUs();
        const int64_t waitUs = headStartUs() - _queue.front().arrivalUs;
        _busyUntilUs = done;
        _waitsUs.push_back(waitUs);
        Packet p = std::move(_queue.front());
        _queue.pop_front();
        _backlogBytes -= static_cast<int64_t>(p.data.size()) + kWireOverhead;
        if (!p.rtcp)
            _mediaWireBytes += static_cast<uint64_t>(p.data.size()) + kWireOverhead;
        return p;
    }
    // The waits of the packets that left since the last call, in
    // milliseconds; with none, how long the head has waited so far (none
    // when the queue is empty).
    std::vector<double> takeWaitsMs(int64_t nowUs)
    {
        std::vector<double> ms;
        for (int64_t w : _waitsUs)
            ms.push_back(static_cast<double>(w) / 1000.0);
        if (ms.empty() && !_queue.empty())
            ms.push_back(static_cast<double>(std::max<int64_t>(nowUs - headStartUs(), 0)) / 1000.0);
        _waitsUs.clear();
        return ms;
    }

    // Media bytes that left so far, with their IP and UDP headers.
    uint64_t mediaWireBytes() const { return _mediaWireBytes; }

private:
    // IPv4 and UDP headers go over the link with every datagram.
    static constexpr int kWireOverhead = 28;

    int64_t headStartUs() const { return std::max(_queue.front().arrivalUs, _busyUntilUs); }

    std::deque<Packet> _queue;
    int64_t _backlogBytes = 0;
    int _capBps = 0;
    int64_t _queueBytes = 0;
    int64_t _busyUntilUs = 0;
    std::vector<int64_t> _waitsUs;
    uint64_t _mediaWireBytes = 0;
};

// The bottleneck in real time: a thread sends each packet on to the
// transport once the queue has let it go.
class RealBottleneck : public Transport {
public:
    explicit RealBottleneck(Transport& next) : _next(next), _start(Clock::now()), _thread([this] { run(); }) {}
    ~RealBottleneck() override { stop(); }

    void setCapacity(int capBps, int queueMs)
    {
        std::lock_guard<std::mutex> lock(_m);
        _queue.setCapacity(capBps, queueMs);
        _wake.notify_one();
    }
    std::vector<double> takeWaitsMs()
    {
        std::lock_guard<std::mutex> lock(_m);
        return _queue.takeWaitsMs(nowUs());
    }
    uint64_t mediaWireBytes()
    {
        std::lock_guard<std::mutex> lock(_m);
        return _queue.mediaWireBytes();
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(_m);
            _stop = true;
            _wake.notify_one();
        }
        if (_thread.joinable())
            _thread.join();
    }

    int SendPacket(int channel, const void* data, int len, uint32_t layerWord, uint32_t reserved) override
    {
        return push(channel, data, len, false, layerWord, reserved);
    }
    int SendRTCPPacket(int channel, const void* data, int len) override
    {
        return push(channel, data, len, true, 0, 0);
    }

private:
    int64_t nowUs() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - _start).count();
    }

    int push(int channel, const void* data, int len, bool rtcp, uint32_t layerWord, uint32_t reserved)
    {
        if (len <= 0)
            return -1;
        const auto* bytes = static_cast<const uint8_t*>(data);
        std::lock_guard<std::mutex> lock(_m);
        _channel = channel;
        _queue.push(Packet{{bytes, bytes + len}, rtcp, layerWord, reserved, 0}, nowUs());
        _wake.notify_one();
        return len;
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(_m);
        while (!_stop) {
            const int64_t done = _queue.headDoneUs();
            if (done == std::numeric_limits<int64_t>::max()) {
                _wake.wait(lock);
                continue;
            }
            if (nowUs() < done) {
                // A new capacity or a stop wakes it early.
                _wake.wait_until(lock, _start + std::chrono::microseconds(done));
                continue;
            }
            Packet p = _queue.pop();
            const int channel = _channel;
            lock.unlock();
            const int len = static_cast<int>(p.data.size());
            if (p.rtcp)
                _next.SendRTCPPacket(channel, p.data.data(), len);
            else
                _next.SendPacket(channel, p.data.data(), len, p.layerWord, p.reserved);
            lock.lock();
        }
    }

    Transport& _next;
    const Clock::time_point _start;
    std::mutex _m;
    std::condition_variable _wake;
    BottleneckQueue _queue;
    int _channel = 0;
    bool _stop = false;
    std::thread _thread;   // last: starts once the fields above are set
};

// The simulated clock of both modules.
class VirtualClock : public RtpRtcpClock {
public:
    uint32_t GetTimeInMS() override { return static_cast<uint32_t>(kBaseMs + _us / 1000); }
    void CurrentNTP(uint32_t& secs, uint32_t& frac) override
    {
        secs = kBaseNtpSecs + static_cast<uint32_t>(_us / 1000000);
        frac = static_cast<uint32_t>(((_us % 1000000) << 32) / 1000000);
    }
    int64_t us() const { return _us; }
    void setUs(int64_t us) { _us = us; }

private:
    static constexpr uint32_t kBaseMs = 100000;
    static constexpr uint32_t kBaseNtpSecs = 3900000000u;
    int64_t _us = 0;
};

// The transport's limiter's loss: with P % loss a packet is lost with
// probability P / 100 after a lost one and (1 - P/100)(P + 1)/(101 - P)
// after one that arrived.
class LossModel {
public:
    explicit LossModel(uint32_t seed) : _random(seed) {}
    void setLoss(int pct)
    {
        _pct = pct;
        const float r = static_cast<float>(pct) / 100.0f;
        _p[0] = r;
        _p[1] = (1.0f - r) * (static_cast<float>(pct) + 1.0f) / (101.0f - static_cast<float>(pct));
    }
    bool lost()
    {
        if (_pct == 0)
            return false;
        const float f = _p[_state] * 1000.0f;
        const int x = static_cast<int>(_random() % 1000);
        const bool drop = f > static_cast<float>(x);
        _state = drop ? 0 : 1;
        return drop;
    }

private:
    std::mt19937 _random;
    int _pct = 0;
    float _p[2] = {1.0f, 0.0f};
    int _state = 1;
};

// The in-process link on the simulated clock: media and the sender's
// reports cross the bottleneck, the loss and the delay; the receiver's
// reports the delay only. Everything runs on the caller's thread.
class VirtualLink {
public:
    VirtualLink(VirtualClock& clock, int delayMs, uint32_t seed)
        : _clock(clock), _delayUs(static_cast<int64_t>(delayMs) * 1000), _loss(seed), _toRx(*this, true),
          _toTx(*this, false)
    {
    }
    Transport& sendTransport() { return _toRx; }
    Transport& receiveTransport() { return _toTx; }
    BottleneckQueue& bottleneck() { return _bottleneck; }
    void setLoss(int pct) { _loss.setLoss(pct); }
    void attach(RtpRtcp* tx, RtpRtcp* rx)
    {
        _tx = tx;
        _rx = rx;
    }
    uint64_t rtpBytesIn() const { return _rtpBytesIn; }

    // Moves everything due by now: departures from the bottleneck, then
    // arrivals at either module (whose answers may be due at once).
    void run()
    {
        const int64_t now = _clock.us();
        for (int64_t done = _bottleneck.headDoneUs(); done <= now; done = _bottleneck.headDoneUs()) {
            Packet p = _bottleneck.pop();
            if (!_loss.lost())
                schedule(std::move(p), true, done);
        }
        while (!_wire.empty() && _wire.begin()->first.first <= now) {
            auto it = _wire.begin();
            InFlight f = std::move(it->second);
            _wire.erase(it);
            RtpRtcp* to = f.toRx ? _rx : _tx;
            if (f.toRx && !f.p.rtcp)
                _rtpBytesIn += f.p.data.size();
            to->IncomingPacket(f.p.data.data(), static_cast<uint16_t>(f.p.data.size()));
        }
    }

private:
    struct InFlight {
        Packet p;
        bool toRx;
    };
    struct Side : Transport {
        Side(VirtualLink& link, bool toRx) : link(link), toRx(toRx) {}
        int SendPacket(int, const void* data, int len, uint32_t layerWord, uint32_t reserved) override
        {
            return link.send(data, len, false, layerWord, reserved, toRx);
        }
        int SendRTCPPacket(int, const void* data, int len) override
        {
            return link.send(data, len, true, 0, 0, toRx);
        }
        VirtualLink& link;
        bool toRx;
    };

    int send(const void* data, int len, bool rtcp, uint32_t layerWord, uint32_t reserved, bool toRx)
    {
        if (len <= 0)
            return -1;
        const auto* bytes = static_cast<const uint8_t*>(data);
        Packet p{{bytes, bytes + len}, rtcp, layerWord, reserved, 0};
        if (toRx)
            _bottleneck.push(std::move(p), _clock.us());
        else
            schedule(std::move(p), false, _clock.us());
        return len;
    }
    // In flight from `at` for the fixed delay; ties leave in the order sent.
    void schedule(Packet p, bool toRx, int64_t at)
    {
        _wire.emplace(std::make_pair(at + _delayUs, _order++), InFlight{std::move(p), toRx});
    }

    VirtualClock& _clock;
    const int64_t _delayUs;
    LossModel _loss;
    BottleneckQueue _bottleneck;
    Side _toRx, _toTx;
    RtpRtcp* _tx = nullptr;
    RtpRtcp* _rx = nullptr;
    std::map<std::pair<int64_t, uint64_t>, InFlight> _wire;
    uint64_t _order = 0;
    uint64_t _rtpBytesIn = 0;
};

struct Row {
    int64_t timeMs;
    int capKbps;
    uint32_t targetKbps, sentKbps, incomingKbps, estimateKbps;
    uint16_t rttMs;
    uint8_t fractionLost;
    int lossCuts;
    int queueMs;
    uint32_t linkKbps;
    std::vector<double> waitsMs;   // of each packet that left the bottleneck in this row
};

// Builds the rows from the modules and the counters, the same for either clock.
class Recorder {
public:
    Recorder(FILE* csv, RtpRtcp* tx, RtpRtcp* rx, Encoder& encoder, CutCounter& cuts)
        : _csv(csv), _tx(tx), _rx(rx), _encoder(encoder), _cuts(cuts)
    {
        fprintf(csv, "time_ms,cap_kbps,target_kbps,sent_kbps,incoming_kbps,estimate_kbps,rtt_ms,fraction_lost,"
                     "loss_cut,queue_ms,link_kbps\n");
    }
    // One row at nowMs: rtpBytes counts what arrived so far, linkBytes the
    // media that left the bottleneck so far, waitsMs the bottleneck's waits
    // since the last row.
    void row(int64_t nowMs, int capKbps, uint64_t rtpBytes, uint64_t linkBytes, std::vector<double> waitsMs)
    {
        Row r{};
        r.timeMs = nowMs;
        r.capKbps = capKbps;
        r.targetKbps = _encoder.targetBps / 1000;
        uint32_t sent = 0;
        _tx->BitrateSent(&sent, nullptr, nullptr, nullptr);
        r.sentKbps = sent / 1000;
        // Incoming rate over the last second, from ten 100 ms samples.
        _window.push_back(rtpBytes - _lastBytes);
        _lastBytes = rtpBytes;
        if (_window.size() > 10)
            _window.pop_front();
        uint64_t sum = 0;
        for (uint64_t b : _window)
            sum += b;
        r.incomingKbps = static_cast<uint32_t>(sum * 8 / (100 * _window.size()));
        uint32_t estimate = 0;
        if (_rx->EstimatedReceiveBandwidth(&estimate) == 0)
            r.estimateKbps = estimate / 1000;
        std::vector<RTCPReportBlock> blocks;
        _tx->RemoteRTCPStat(&blocks);
        if (!blocks.empty()) {
            r.fractionLost = blocks.front().fractionLost;
            _tx->RTT(blocks.front().remoteSSRC, &r.rttMs, nullptr, nullptr, nullptr);
        }
        const int cuts = _cuts.cuts;
        r.lossCuts = cuts - _lastCuts;
        _lastCuts = cuts;
        double waited = 0;
        for (double w : waitsMs)
            waited += w;
        r.queueMs = waitsMs.empty() ? 0 : static_cast<int>(waited / static_cast<double>(waitsMs.size()));
        r.waitsMs = std::move(waitsMs);
        r.linkKbps = static_cast<uint32_t>((linkBytes - _lastLinkBytes) * 8 * 1000 /
                                           static_cast<uint64_t>(std::max<int64_t>(nowMs - _lastRowMs, 1)) / 1000);
        _lastLinkBytes = linkBytes;
        _lastRowMs = nowMs;
        fprintf(_csv, "%lld,%d,%u,%u,%u,%u,%u,%u,%d,%d,%u\n", static_cast<long long>(r.timeMs), r.capKbps,
                r.targetKbps, r.sentKbps, r.incomingKbps, r.estimateKbps, r.rttMs, r.fractionLost, r.lossCuts,
                r.queueMs, r.linkKbps);
        std::lock_guard<std::mutex> lock(_m);
        _rows.push_back(std::move(r));
    }
    std::vector<Row> rows()
    {
        std::lock_guard<std::mutex> lock(_m);
        return _rows;
    }

private:
    FILE* _csv;
    RtpRtcp* _tx;
    RtpRtcp* _rx;
    Encoder& _encoder;
    CutCounter& _cuts;
    std::deque<uint64_t> _window;
    uint64_t _lastBytes = 0;
    uint64_t _lastLinkBytes = 0;
    int64_t _lastRowMs = 0;
    int _lastCuts = 0;
    std::mutex _m;
    std::vector<Row> _rows;
};

// One frame of the synthetic encoder, sized from the rate it was given; the
// generic format sends one packet per fragment.
class FrameSource {
public:
    FrameSource(RtpRtcp* tx, Encoder& encoder, int fps) : _tx(tx), _encoder(encoder), _fps(fps) {}
    void send(int64_t n, double dueMs)
    {
        const size_t size = std::max<size_t>(100, _encoder.targetBps / 8 / static_cast<uint32_t>(_fps));
        if (_frame.size() < size) {
            const size_t old = _frame.size();
            _frame.resize(size);
            for (size_t i = old; i < size; ++i)
                _frame[i] = static_cast<uint8_t>(_random());
        }
        const uint16_t fragments = static_cast<uint16_t>((size + kFragmentBytes - 1) / kFragmentBytes);
        RTPFragmentationHeader frag;
        frag.SetCapacity(fragments);
        frag.fragmentationVectorSize = fragments;
        for (uint16_t i = 0; i < fragments; ++i) {
            frag.fragmentationOffset[i] = i * kFragmentBytes;
            frag.fragmentationLength[i] = static_cast<uint32_t>(std::min(size - i * kFragmentBytes, kFragmentBytes));
        }
        RTPVideoHeader header{};
        _tx->SendOutgoingData(n == 0 ? kVideoFrameKey : kVideoFrameDelta, kVideoPt, static_cast<uint32_t>(dueMs * 90),
                              _frame.data(), static_cast<uint32_t>(size), &frag, &header);
    }

private:
    RtpRtcp* _tx;
    Encoder& _encoder;
    int _fps;
    std::mt19937 _random{7};
    std::vector<uint8_t> _frame;
};

// What both runs set up on the modules: the payload, the send-time
// extension that feeds the detector, the encoder, the feedback and the
// start rate.
void setUpModules(const Options& o, RtpRtcp* tx, RtpRtcp* rx, Encoder& encoder, RembForwarder& remb)
{
    tx->RegisterSendRtpHeaderExtension(kRtpExtensionTransmissionTimestamp, kSendTimeExtensionId);
    rx->RegisterReceiveRtpHeaderExtension(kRtpExtensionTransmissionTimestamp, kSendTimeExtensionId);
    tx->RegisterIncomingVideoCallback(&encoder);
    remb.receiver = rx;
    if (o.remb) {
        rx->SetREMBStatus(true);
        rx->SetRemoteBitrateObserver(&remb);
    } else {
        tx->SetTMMBRStatus(true);
        rx->SetTMMBRStatus(true);
    }
    tx->SetSendBitrate(static_cast<uint32_t>(o.startKbps) * 1000, 30, static_cast<uint16_t>(o.maxKbps));
    encoder.targetBps = static_cast<uint32_t>(o.startKbps) * 1000;
    tx->SetSendingStatus(true);
}

int64_t totalMs(const Options& o)
{
    return static_cast<int64_t>(o.phaseS) * 1000 * static_cast<int64_t>(o.capsKbps.size());
}

int lossOf(const Options& o, size_t phase)
{
    return o.lossPct[std::min(phase, o.lossPct.size() - 1)];
}

// The loop in real time over the UDP transport on 127.0.0.1.
bool runReal(const Options& o, FILE* csv, CutCounter& cutCounter, std::vector<Row>& rows)
{
    wexo::tools::RtpLink link;
    // The limiter adds the fixed delay and the loss; the bottleneck in front of it the capacity.
    if (!link.open(30, false, o.delayMs, 0, 0)) {
        fprintf(stderr, "wexo-bwe-sim: cannot open the loopback transports\n");
        return false;
    }
    link.setLimit(0, 1000, lossOf(o, 0));
    RealBottleneck bottleneck(*link.txNet);
    bottleneck.setCapacity(o.capsKbps[0] * 1000, o.queueMs);
    link.tx->RegisterSendTransport(&bottleneck);
    link.registerVideo(kVideoCodecI420, "I420", kVideoPt, static_cast<uint32_t>(o.maxKbps));
    Encoder encoder;
    RembForwarder remb;
    setUpModules(o, link.tx, link.rx, encoder, remb);
    Recorder recorder(csv, link.tx, link.rx, encoder, cutCounter);

    const Clock::time_point start = Clock::now();
    auto sinceStart = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    std::atomic<bool> running{true};
    std::thread process([&] {
        int64_t nextRow = 100;
        size_t phase = 0;
        while (running) {
            link.process();
            const int64_t now = sinceStart();
            const size_t due =
                std::min<size_t>(static_cast<size_t>(now / (o.phaseS * 1000)), o.capsKbps.size() - 1);
            if (due != phase) {
                phase = due;
                bottleneck.setCapacity(o.capsKbps[phase] * 1000, o.queueMs);
                link.setLimit(0, 1000, lossOf(o, phase));
            }
            if (now >= nextRow) {
                nextRow += 100;
                recorder.row(now, o.capsKbps[phase], link.rxFeed.rtpBytes, bottleneck.mediaWireBytes(),
                             bottleneck.takeWaitsMs());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    FrameSource frames(link.tx, encoder, o.fps);
    const double stepMs = 1000.0 / o.fps;
    for (int64_t n = 0;; ++n) {
        const double dueMs = static_cast<double>(n) * stepMs;
        if (dueMs >= static_cast<double>(totalMs(o)))
            break;
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(dueMs * 1000)));
        frames.send(n, dueMs);
    }
    running = false;
    process.join();
    // What the module still sends on its way out goes straight to the transport.
    link.tx->RegisterSendTransport(link.txNet);
    bottleneck.stop();
    link.close();
    rows = recorder.rows();
    return true;
}

// The same loop on the simulated clock, stepped a millisecond at a time:
// frames when due, the modules' periodic work, the link, and a row every
// 100 ms.
bool runVirtual(const Options& o, FILE* csv, CutCounter& cutCounter, std::vector<Row>& rows)
{
    VirtualClock clock;
    VirtualLink link(clock, o.delayMs, o.seed);
    auto tx = std::make_unique<ModuleRtpRtcpImpl>(30, 0, false, &clock);
    auto rx = std::make_unique<ModuleRtpRtcpImpl>(31, 0, false, &clock);
    link.attach(tx.get(), rx.get());
    tx->RegisterSendTransport(&link.sendTransport());
    rx->RegisterSendTransport(&link.receiveTransport());
    for (RtpRtcp* m : {static_cast<RtpRtcp*>(tx.get()), static_cast<RtpRtcp*>(rx.get())}) {
        m->InitReceiver();
        m->InitSender();
        m->SetReceivingStatus(true, true);
        m->SetRTCPStatus(kRtcpCompound);
    }
    // The stream's numbers from the seed, so one seed gives one run.
    std::mt19937 ids(o.seed);
    tx->SetSSRC(ids() | 1);
    rx->SetSSRC((ids() | 1) + 2);
    tx->SetSequenceNumber(static_cast<uint16_t>(ids()));
    tx->SetStartTimestamp(ids());
    tx->SetReportIntervalSeed(ids());
    rx->SetReportIntervalSeed(ids());
    tx->SetCNAME("video-sender@wexo");
    rx->SetCNAME("video-receiver@wexo");
    VideoCodec codec{};
    codec.codecType = kVideoCodecI420;
    snprintf(codec.payloadName, sizeof(codec.payloadName), "I420");
    codec.payloadType = kVideoPt;
    codec.maxBitrateKbps = static_cast<uint32_t>(o.maxKbps);
    tx->RegisterSendPayload(codec);
    rx->RegisterReceivePayload(codec);
    link.bottleneck().setCapacity(o.capsKbps[0] * 1000, o.queueMs);
    link.setLoss(lossOf(o, 0));
    Encoder encoder;
    RembForwarder remb;
    setUpModules(o, tx.get(), rx.get(), encoder, remb);
    Recorder recorder(csv, tx.get(), rx.get(), encoder, cutCounter);
    FrameSource frames(tx.get(), encoder, o.fps);

    const int64_t end = totalMs(o);
    const double stepMs = 1000.0 / o.fps;
    int64_t frame = 0;
    size_t phase = 0;
    for (int64_t ms = 0; ms <= end; ++ms) {
        clock.setUs(ms * 1000);
        const size_t due = std::min<size_t>(static_cast<size_t>(ms / (o.phaseS * 1000)), o.capsKbps.size() - 1);
        if (due != phase) {
            phase = due;
            link.bottleneck().setCapacity(o.capsKbps[phase] * 1000, o.queueMs);
            link.setLoss(lossOf(o, phase));
        }
        for (; static_cast<double>(frame) * stepMs <= static_cast<double>(ms) &&
               static_cast<double>(frame) * stepMs < static_cast<double>(end);
             ++frame)
            frames.send(frame, static_cast<double>(frame) * stepMs);
        for (ModuleRtpRtcpImpl* m : {tx.get(), rx.get()})
            if (m->TimeUntilNextProcess() <= 0)
                m->Process();
        link.run();
        if (ms > 0 && ms % 100 == 0 && ms < end) {
            cutCounter.drain();
            recorder.row(ms, o.capsKbps[phase], link.rtpBytesIn(), link.bottleneck().mediaWireBytes(),
                         link.bottleneck().takeWaitsMs(ms * 1000));
        }
    }
    rows = recorder.rows();
    return true;
}

// Per phase, from 5 s after the step (the last quarter of phases under 10 s)
// to its end: the means and ranges of the estimate and target, in percent
// of the capacity (in kbit/s on an open link), the link's use, and the mean
// and 95th percentile of the packets' waits in the bottleneck's queue.
void summary(const Options& o, const std::vector<Row>& rows, FILE* out, int cuts)
{
    for (size_t p = 0; p < o.capsKbps.size(); ++p) {
        const int64_t end = static_cast<int64_t>(p + 1) * o.phaseS * 1000;
        const int64_t from = o.phaseS >= 10 ? end - o.phaseS * 1000 + 5000 : end - o.phaseS * 250;
        const double cap = o.capsKbps[p];
        double est = 0, tgt = 0, estLo = 1e9, estHi = 0, link = 0;
        std::vector<double> waits;
        int n = 0;
        for (const Row& r : rows) {
            if (r.timeMs < from || r.timeMs >= end)
                continue;
            est += r.estimateKbps;
            tgt += r.targetKbps;
            estLo = std::min<double>(estLo, r.estimateKbps);
            estHi = std::max<double>(estHi, r.estimateKbps);
            link += r.linkKbps;
            waits.insert(waits.end(), r.waitsMs.begin(), r.waitsMs.end());
            ++n;
        }
        n = std::max(n, 1);
        if (estLo > estHi)
            estLo = 0;
        double waited = 0;
        for (double w : waits)
            waited += w;
        const double queueMean = waits.empty() ? 0 : waited / static_cast<double>(waits.size());
        if (o.capsKbps[p] == 0)
            fprintf(out, "phase %zu open from %lld ms: estimate mean %.0f (%.0f-%.0f), target mean %.0f kbit/s",
                    p + 1, static_cast<long long>(from), est / n, estLo, estHi, tgt / n);
        else
            fprintf(out,
                    "phase %zu cap %d kbit/s from %lld ms: estimate mean %.0f %% (%.0f-%.0f %%), target mean %.0f %%, "
                    "use %.2f",
                    p + 1, o.capsKbps[p], static_cast<long long>(from), 100.0 * est / n / cap, 100.0 * estLo / cap,
                    100.0 * estHi / cap, 100.0 * tgt / n / cap, link / n / cap);
        fprintf(out, ", queue mean %.0f ms, p95 %.0f ms\n", queueMean, percentile(waits, 95));
    }
    fprintf(out, "loss cuts %d\n", cuts);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o))
        return 2;
    FILE* csv = o.csv == "-" ? stdout : fopen(o.csv.c_str(), "w");
    if (!csv) {
        fprintf(stderr, "wexo-bwe-sim: cannot write %s: %s\n", o.csv.c_str(), strerror(errno));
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

    std::vector<Row> rows;
    const bool ran = o.virtualTime ? runVirtual(o, csv, cutCounter, rows) : runReal(o, csv, cutCounter, rows);
    // With the CSV on standard output the summary goes to standard error.
    FILE* out = stdout;
    if (csv != stdout)
        fclose(csv);
    else
        out = stderr;
    if (!ran)
        return 1;
    cutCounter.drain();
    summary(o, rows, out, cutCounter.cuts.load());
    return 0;
}
