// wexo-tvm-bwe-sim: the media transport's receive-side rate control in a
// closed loop on simulated time. A sender paces TVM media packets at the
// rate the receiver last announced (TMMBR), through a bottleneck (a FIFO
// queue drained at the capacity of the phase, its tail dropped past
// --queue-ms), the random loss of the phase and a fixed one-way delay. The
// receiver parses each packet, feeds its incoming bitrate (over 2 s, and
// over the last 500 ms for a decrease), the trend detector and the rate
// controller, as the TVM receiver and the engine do, and on its 30 ms tick
// sends the periodic report (loss statistics into the controller, a TMMBR
// item when due) every 500 to 1500 ms, and a TMMBR at once when an over-use
// begins. The round trip is measured as the transport measures it: the
// sender's reports echo the receiver's and cross the same queue. Time is a
// FakeClock driving the transport's clock.
//
// Every 100 ms one CSV row:
//
//   time_ms,cap_kbps,sent_kbps,incoming_kbps,estimate_kbps,queue_ms,state,region,status,
//   announced_kbps,trend,rtt_ms,fraction_lost,loss_pct,loss_cut,sent_bytes,dropped_bytes,recv_bytes
//
// sent counts what reached the bottleneck (wire bytes: payload, the 12-byte
// header and 28 bytes of IPv4 and UDP), dropped what its tail dropped,
// recv the payload bytes the receiver took; incoming is the receiver's
// 2-second rate, estimate the controller's (0 until valid), queue_ms the
// bottleneck's backlog at the row's time, state the detector's, region and
// status the controller's, loss_cut the loss cuts in the row. After the run
// one "phase" line per capacity step and one "loss cut" line per cut go to
// standard output.
//
//   wexo-tvm-bwe-sim [--caps K1,K2,...] [--seconds S] [--delay MS] [--loss-step PCT] [--start KBPS]
//                    [--max KBPS] [--queue-ms MS] [--seed N] [--csv FILE] [--log]
//
// A capacity of 0 leaves the link open. --loss-step gives the media path PCT %
// of random loss from the start of the last phase (from the middle of a run
// of one phase). --log prints the transport's log lines on standard error.
#include "tests/support/clock_drive.h"
#include "tools/sim_args.h"
#include "utils/plon/plon_log.h"
#include "utils/plon/transport/bitrate_stats.h"
#include "utils/plon/transport/ou_trend_detect.h"
#include "utils/plon/transport/remote_rate_control.h"
#include "utils/plon/transport/tvm_header.h"
#include "zos/zos_log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kWireOverhead = 28;   // IPv4 and UDP
constexpr int kReportWireBytes = 28 + 3 + 34;
constexpr int64_t kClockStartMs = 100000;
constexpr uint32_t kRecentMs = 500;   // the receiver's recent rate for a decrease

struct Options {
    std::vector<int> capsKbps{1200, 300, 600};
    int seconds = 25;
    int delayMs = 40;
    int lossStepPct = 0;
    int startKbps = 300;
    int maxKbps = 2000;
    int queueMs = 2500;
    uint32_t seed = 1;
    std::string csv = "bwe.csv";
    bool log = false;
};

const char *kUsage =
    "usage: wexo-tvm-bwe-sim [--caps K1,K2,...] [--seconds S] [--delay MS] [--loss-step PCT] [--start KBPS]\n"
    "                        [--max KBPS] [--queue-ms MS] [--seed N] [--csv FILE] [--log]\n";

using wexo::tools::number;
using wexo::tools::numbers;
using wexo::tools::percentile;

bool parse(int argc, char **argv, Options &o)
{
    auto bad = [](const char *what) {
        fprintf(stderr, "wexo-tvm-bwe-sim: %s\n%s", what, kUsage);
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--log") {
            o.log = true;
            continue;
        }
        static const char *const valued[] = {"--caps", "--seconds", "--delay", "--loss-step", "--start",
                                             "--max",  "--queue-ms", "--seed", "--csv"};
        if (std::find_if(std::begin(valued), std::end(valued), [&](const char *v) { return a == v; }) ==
            std::end(valued)) {
            fprintf(stderr, "wexo-tvm-bwe-sim: unknown option %s\n%s", a.c_str(), kUsage);
            return false;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "wexo-tvm-bwe-sim: %s without its value\n%s", a.c_str(), kUsage);
            return false;
        }
        const char *v = argv[++i];
        if (a == "--caps") {
            if (!numbers(v, 0, 100000, o.capsKbps))
                return bad("--caps: 1..32 capacities in kbit/s, 0..100000, comma-separated");
        } else if (a == "--seconds") {
            if (!number(v, 1, 3600, o.seconds))
                return bad("--seconds: seconds per capacity 1..3600");
        } else if (a == "--delay") {
            if (!number(v, 0, 5000, o.delayMs))
                return bad("--delay: milliseconds 0..5000");
        } else if (a == "--loss-step") {
            if (!number(v, 0, 100, o.lossStepPct))
                return bad("--loss-step: a percentage 0..100");
        } else if (a == "--start") {
            if (!number(v, 10, 100000, o.startKbps))
                return bad("--start: kbit/s 10..100000");
        } else if (a == "--max") {
            if (!number(v, 10, 100000, o.maxKbps))
                return bad("--max: kbit/s 10..100000");
        } else if (a == "--queue-ms") {
            if (!number(v, 10, 100000, o.queueMs))
                return bad("--queue-ms: milliseconds 10..100000");
        } else if (a == "--seed") {
            long s = 0;
            if (!number(v, 0, 4294967295L, s))
                return bad("--seed: a number 0..4294967295");
            o.seed = static_cast<uint32_t>(s);
        } else {
            if (!*v)
                return bad("--csv: a file name");
            o.csv = v;
        }
    }
    return true;
}

// A packet on its way: media (a TVM packet) or one of the sides' reports.
struct Packet {
    enum Kind { kMedia, kSenderReport, kTmmbr, kReceiverReport } kind = kMedia;
    std::vector<uint8_t> data;   // media only
    uint32_t kbps = 0;           // TMMBR only
    int64_t echoUs = 0;          // a report: when the report it echoes left
    int64_t holdUs = 0;          // and how long the echoing side held it
};

// The bottleneck: work in microseconds of link time, drained at the capacity.
class Bottleneck {
public:
    void setCapacity(int kbps, int queueMs)
    {
        capBps_ = static_cast<int64_t>(kbps) * 1000;
        queueUs_ = static_cast<int64_t>(queueMs) * 1000;
    }
    int capKbps() const { return static_cast<int>(capBps_ / 1000); }
    // When the packet's last bit leaves, or -1 when the tail drops it.
    int64_t push(int wireBytes, int64_t nowUs)
    {
        if (capBps_ == 0)
            return nowUs;
        const int64_t start = std::max(nowUs, busyUntilUs_);
        if (start - nowUs > queueUs_)
            return -1;
        busyUntilUs_ = start + (static_cast<int64_t>(wireBytes) * 8 * 1000000 + capBps_ - 1) / capBps_;
        return busyUntilUs_;
    }
    // The wait a packet arriving now would have before its first bit leaves.
    int64_t backlogUs(int64_t nowUs) const { return std::max<int64_t>(busyUntilUs_ - nowUs, 0); }

private:
    int64_t capBps_ = 0;
    int64_t queueUs_ = 0;
    int64_t busyUntilUs_ = 0;
};

struct Row {
    int64_t timeMs;
    int capKbps;
    double sentKbps, incomingKbps, estimateKbps, queueMs;
    int lossPct;
};

// The receiving side: the TVM receiver's part of the road, the engine's
// reaction to its observations and the TVCP sender's reports and TMMBR items.
class Receiver {
public:
    explicit Receiver(std::mt19937 &random) : random_(random) {}

    void onMedia(const Packet &p)
    {
        plon::TVMHeaderParser parser(p.data.data(), static_cast<uint32_t>(p.data.size()));
        plon::TVMHeader h{};
        if (!parser.TVM() || !parser.ParseTVM(h))
            return;
        const uint32_t now32 = plon::GetTimeInMs();
        incoming_.Update(h.payloadLength, now32);
        recent_.Update(h.payloadLength, now32);
        recvBytes_ += h.payloadLength;
        // Sequence tracking for the report block (no reordering on this path).
        const int64_t ext = unwrap(h.sequence);
        if (highest_ < 0)
            prevHighest_ = ext - 1;
        highest_ = std::max(highest_, ext);
        ++received_;
        detector_->Update(h.sendTime, h.payloadLength, static_cast<int64_t>(fenra_time()), 0);
        const plon::RateControlInput input{detector_->State(), static_cast<uint32_t>(incoming_.BitRate(now32)),
                                           detector_->OveruseTrend(), static_cast<uint32_t>(recent_.BitRate(now32))};
        bool immediate = false;
        lastInputBitrate_ = input.incomingBitrate;
        const int region = control_->Update(input, immediate, nowMs(), 0);
        detector_->SetRateControlRegion(region);
        if (immediate)
            tmmbr();
        if (control_->ValidEstimate())
            detector_->UpdateCurEst(control_->LatestEstimate() / 1000, avgRtt_);
    }

    // The sender's report, echoing the last one of ours it had seen.
    void onSenderReport(const Packet &p, int64_t nowUs)
    {
        if (p.echoUs == 0)
            return;
        lastRtt_ = static_cast<uint32_t>(std::max<int64_t>((nowUs - p.holdUs - p.echoUs) / 1000, 1));
        avgRtt_ = avgRtt_ == 0 ? lastRtt_ : static_cast<uint32_t>(0.6 * avgRtt_ + 0.4 * lastRtt_);
    }

    // The engine's tick: the periodic report when due. Returns true when a
    // report went out (the caller sends it towards the sender).
    bool tick()
    {
        const int64_t now = nowMs();
        if (now < nextReport_)
            return false;
        nextReport_ = now + 500 + static_cast<int64_t>(random_() % 1000);
        if (highest_ >= 0) {
            const int64_t expected = std::max<int64_t>(highest_ - prevHighest_, 0);
            const int64_t got = received_ - receivedAtReport_;
            const int64_t lost = std::max<int64_t>(expected - got, 0);
            const int fraction = expected > 0 ? static_cast<int>(lost * 255 / expected) : 0;
            cumulativeLost_ += lost;
            prevHighest_ = highest_;
            receivedAtReport_ = received_;
            control_->UpdateLossMetric(fraction, static_cast<int>(cumulativeLost_),
                                       static_cast<uint32_t>(highest_ & 0xFFFFFFFF), now);
        }
        tmmbr();
        return true;
    }

    // The TMMBR announcements to deliver (kbps), taken by the caller.
    std::vector<uint32_t> takeTmmbrs() { return std::exchange(tmmbrs_, {}); }
    // The loss cuts since the last call: (incoming bps, estimate bps).
    std::vector<std::pair<uint32_t, uint32_t>> takeCuts() { return std::exchange(cuts_, {}); }
    uint64_t takeRecvBytes() { return std::exchange(recvBytes_, 0); }

    double incomingKbps() { return incoming_.BitRate(plon::GetTimeInMs()) / 1000.0; }
    const plon::OUTrendDetect &detector() const { return *detector_; }
    const plon::RemoteRateControl &control() const { return *control_; }
    uint32_t lastRtt() const { return lastRtt_; }

private:
    static int64_t nowMs() { return static_cast<int64_t>(fenra_time()); }

    int64_t unwrap(uint16_t seq)
    {
        if (highest_ < 0)
            return 65536 + seq;
        int64_t v = (highest_ & ~int64_t(0xFFFF)) | seq;
        if (v < highest_ - 32768)
            v += 65536;
        else if (v > highest_ + 32768)
            v -= 65536;
        return v;
    }

    // A TMMBR item as the TVCP sender builds it: nothing before a valid
    // estimate; written when lower than the last one or a second after it.
    void tmmbr()
    {
        if (!control_->ValidEstimate())
            return;
        const int64_t now = nowMs();
        const int lossStateBefore = control_->LossState();
        const uint32_t incoming = lastInputBitrate_;
        const uint32_t value = control_->UpdateBandwidthEstimate(lastRtt_ ? static_cast<int>(lastRtt_) : 100, now);
        if (lossStateBefore == 0 && control_->LossState() == 2)
            cuts_.emplace_back(incoming, value);
        const uint32_t kbps = value / 1000;
        if (kbps < announced_ || now - announcedAt_ >= 1000) {
            announced_ = kbps;
            announcedAt_ = now;
            tmmbrs_.push_back(kbps);
        }
    }

    std::mt19937 &random_;
    std::unique_ptr<plon::OUTrendDetect> detector_{plon::CreateBwDetector()};
    std::unique_ptr<plon::RemoteRateControl> control_{plon::CreateBwEstimator()};
    plon::BitRateStats incoming_;
    plon::BitRateStats recent_{kRecentMs};
    int64_t highest_ = -1, prevHighest_ = 0;
    uint32_t lastInputBitrate_ = 0;
    int64_t received_ = 0, receivedAtReport_ = 0, cumulativeLost_ = 0;
    int64_t nextReport_ = 0;
    uint32_t lastRtt_ = 0, avgRtt_ = 0;
    uint32_t announced_ = UINT32_MAX;
    int64_t announcedAt_ = -1000000;
    std::vector<uint32_t> tmmbrs_;
    std::vector<std::pair<uint32_t, uint32_t>> cuts_;
    uint64_t recvBytes_ = 0;
};

// The transport's log lines, printed when asked.
struct LogSink {
    bool print = false;
    static void onLine(void *ctx, uint32_t, const char *module, const char *msg)
    {
        auto *sink = static_cast<LogSink *>(ctx);
        if (sink->print)
            fprintf(stderr, "%s: %s\n", module ? module : "", msg ? msg : "");
    }
};

int run(const Options &o, FILE *csv, FILE *out)
{
    wexo::test::FakeClock clock(kClockStartMs);
    auto drive = clock.driveAll();
    std::mt19937 random(o.seed);
    // Frames vary around their share of the rate.
    std::uniform_real_distribution<double> frameSize(0.7, 1.3);
    std::uniform_int_distribution<int> percent(0, 99);
    Receiver receiver(random);
    Bottleneck bottleneck;
    bottleneck.setCapacity(o.capsKbps[0], o.queueMs);

    const int64_t phaseMs = static_cast<int64_t>(o.seconds) * 1000;
    const int64_t totalMs = phaseMs * static_cast<int64_t>(o.capsKbps.size());
    const int64_t lossFromMs = o.capsKbps.size() > 1 ? totalMs - phaseMs : phaseMs / 2;
    const int64_t delayUs = static_cast<int64_t>(o.delayMs) * 1000;

    // In flight, by arrival time (µs since the start) and order sent.
    std::multimap<int64_t, std::pair<bool, Packet>> wire;   // true: towards the receiver
    auto toReceiver = [&](Packet p, int wireBytes, int64_t nowUs, bool lossy, uint64_t &dropped) {
        const int64_t leaves = bottleneck.push(wireBytes, nowUs);
        if (leaves < 0) {
            dropped += static_cast<uint64_t>(wireBytes);
            return;
        }
        if (lossy && percent(random) < o.lossStepPct)
            return;
        wire.emplace(leaves + delayUs, std::make_pair(true, std::move(p)));
    };

    uint32_t sendRateKbps = static_cast<uint32_t>(o.startKbps);
    double budget = 0;
    uint16_t sequence = 0;
    int64_t frames = 0;
    std::deque<int> paced;   // payload sizes waiting in the pacer
    // The newest of the receiver's reports the sender has seen: when it left, when it came.
    int64_t lastReceiverReportUs = 0, lastReceiverReportAtUs = 0;
    int64_t nextSenderReportMs = 0;
    uint64_t sentBytes = 0, droppedBytes = 0;
    int cutsInRow = 0;
    std::vector<std::pair<int64_t, std::pair<uint32_t, uint32_t>>> cuts;
    std::vector<Row> rows;

    fprintf(csv, "time_ms,cap_kbps,sent_kbps,incoming_kbps,estimate_kbps,queue_ms,state,region,status,"
                 "announced_kbps,trend,rtt_ms,fraction_lost,loss_pct,loss_cut,sent_bytes,dropped_bytes,recv_bytes\n");
    for (int64_t ms = 0; ms <= totalMs; ++ms) {
        clock.setMs(kClockStartMs + ms);
        const int64_t nowUs = ms * 1000;
        const size_t phase = std::min<size_t>(static_cast<size_t>(ms / phaseMs), o.capsKbps.size() - 1);
        if (bottleneck.capKbps() != o.capsKbps[phase])
            bottleneck.setCapacity(o.capsKbps[phase], o.queueMs);
        const bool lossy = ms >= lossFromMs;

        // What arrives in this millisecond.
        while (!wire.empty() && wire.begin()->first < nowUs + 1000) {
            auto node = wire.extract(wire.begin());
            const int64_t atUs = node.key();
            const bool forward = node.mapped().first;
            Packet &p = node.mapped().second;
            if (!forward) {
                if (p.kind == Packet::kTmmbr)
                    sendRateKbps = std::min<uint32_t>(p.kbps, static_cast<uint32_t>(o.maxKbps));
                else if (p.echoUs > lastReceiverReportUs) {
                    lastReceiverReportUs = p.echoUs;
                    lastReceiverReportAtUs = atUs;
                }
            } else if (p.kind == Packet::kMedia) {
                receiver.onMedia(p);
            } else {
                receiver.onSenderReport(p, atUs);
            }
        }
        for (uint32_t kbps : receiver.takeTmmbrs()) {
            Packet t;
            t.kind = Packet::kTmmbr;
            t.kbps = kbps;
            wire.emplace(nowUs + delayUs, std::make_pair(false, std::move(t)));
        }

        // The encoder: 30 frames a second of the announced rate, each cut
        // into equal packets of at most 1188 bytes of payload.
        if (ms < totalMs && ms * 30 >= frames * 1000) {
            ++frames;
            const double bytes = sendRateKbps * 1000.0 / 8.0 / 30.0 * frameSize(random);
            const int total = std::max(static_cast<int>(bytes), 100);
            const int parts = (total + 1187) / 1188;
            for (int i = 0; i < parts; ++i)
                paced.push_back(total / parts + (i < total % parts ? 1 : 0));
        }
        // The pacer, every 5 ms: the media (TVM payload) the announced rate
        // allows, at most two packets' worth banked.
        if (ms % 5 == 0 && ms < totalMs) {
            budget = std::min(budget + sendRateKbps * 5.0 / 8.0, 2.0 * 1188);
            while (!paced.empty() && budget >= paced.front()) {
                const int payload = paced.front();
                paced.pop_front();
                Packet p;
                p.data.assign(static_cast<size_t>(12 + payload), 0);
                plon::BuildTVMHeader(p.data.data(), 1, 0, plon::kTvmVideo, 0, sequence++, plon::kTvmFlagFirst);
                plon::SetTVMSendTime(p.data.data(), plon::GetTimeInMs());
                const int wireBytes = static_cast<int>(p.data.size()) + kWireOverhead;
                budget -= payload;
                sentBytes += static_cast<uint64_t>(wireBytes);
                toReceiver(std::move(p), wireBytes, nowUs, lossy, droppedBytes);
            }
            // An encoder that fell behind its pacer drops what waits longest.
            while (paced.size() > 200)
                paced.pop_front();
        }
        // The sender's periodic report, through the same queue.
        if (ms >= nextSenderReportMs && ms < totalMs) {
            nextSenderReportMs = ms + 500 + static_cast<int64_t>(random() % 1000);
            Packet r;
            r.kind = Packet::kSenderReport;
            r.echoUs = lastReceiverReportUs;
            r.holdUs = lastReceiverReportUs ? nowUs - lastReceiverReportAtUs : 0;
            sentBytes += kReportWireBytes;
            toReceiver(std::move(r), kReportWireBytes, nowUs, lossy, droppedBytes);
        }
        // The receiver's engine tick, every 30 ms.
        if (ms % 30 == 0 && receiver.tick()) {
            Packet r;
            r.kind = Packet::kReceiverReport;
            r.echoUs = nowUs;
            wire.emplace(nowUs + delayUs, std::make_pair(false, std::move(r)));
        }
        for (const auto &c : receiver.takeCuts()) {
            cuts.emplace_back(ms, c);
            ++cutsInRow;
        }

        if (ms > 0 && ms % 100 == 0) {
            const plon::RemoteRateControl &rc = receiver.control();
            Row row{};
            row.timeMs = ms;
            row.capKbps = bottleneck.capKbps();
            row.sentKbps = static_cast<double>(sentBytes) * 8.0 / 100.0;
            row.incomingKbps = receiver.incomingKbps();
            row.estimateKbps = rc.ValidEstimate() ? rc.LatestEstimate() / 1000.0 : 0;
            row.queueMs = static_cast<double>(bottleneck.backlogUs(nowUs)) / 1000.0;
            row.lossPct = lossy ? o.lossStepPct : 0;
            fprintf(csv, "%lld,%d,%.2f,%.3f,%.3f,%.3f,%d,%d,%d,%u,%d,%u,%d,%d,%d,%llu,%llu,%llu\n",
                    static_cast<long long>(ms), row.capKbps, row.sentKbps, row.incomingKbps, row.estimateKbps,
                    row.queueMs, receiver.detector().State(), rc.Region(), rc.GetBandWidthStatus(), sendRateKbps,
                    receiver.detector().OveruseTrend(), receiver.lastRtt(), rc.FractionLost(), row.lossPct,
                    cutsInRow, static_cast<unsigned long long>(sentBytes),
                    static_cast<unsigned long long>(droppedBytes),
                    static_cast<unsigned long long>(receiver.takeRecvBytes()));
            rows.push_back(row);
            sentBytes = droppedBytes = 0;
            cutsInRow = 0;
        }
    }

    // Per phase, from 8 s after a drop or 15 s after a rise (the start
    // counts as a rise from the start rate; the last quarter of shorter
    // phases): the estimate's mean and range in percent of the capacity
    // (kbit/s on an open link), the backlog's mean and 95th percentile, and
    // that percentile over the whole phase.
    for (size_t p = 0; p < o.capsKbps.size(); ++p) {
        const int64_t begin = static_cast<int64_t>(p) * phaseMs, end = begin + phaseMs;
        const int before = p == 0 ? o.startKbps : o.capsKbps[p - 1];
        const int cap = o.capsKbps[p];
        const bool drop = cap != 0 && (before == 0 || cap < before);
        int64_t settle = drop ? 8000 : 15000;
        if (settle >= phaseMs)
            settle = phaseMs * 3 / 4;
        double sum = 0, lo = 1e18, hi = 0;
        std::vector<double> queue, whole;
        int n = 0;
        for (const Row &r : rows) {
            if (r.timeMs > begin && r.timeMs <= end)
                whole.push_back(r.queueMs);
            if (r.timeMs <= begin + settle || r.timeMs > end)
                continue;
            queue.push_back(r.queueMs);
            sum += r.estimateKbps;
            lo = std::min(lo, r.estimateKbps);
            hi = std::max(hi, r.estimateKbps);
            ++n;
        }
        n = std::max(n, 1);
        if (lo > hi)
            lo = 0;
        double queued = 0;
        for (double q : queue)
            queued += q;
        const double queueMean = queue.empty() ? 0 : queued / static_cast<double>(queue.size());
        if (cap == 0)
            fprintf(out, "phase %zu open from %lld ms: estimate mean %.0f (%.0f-%.0f) kbit/s", p + 1,
                   static_cast<long long>(begin + settle), sum / n, lo, hi);
        else
            fprintf(out, "phase %zu cap %d kbit/s from %lld ms: estimate mean %.1f %% (%.1f-%.1f %%)", p + 1, cap,
                   static_cast<long long>(begin + settle), 100.0 * sum / n / cap, 100.0 * lo / cap, 100.0 * hi / cap);
        fprintf(out, ", queue mean %.0f ms, p95 %.0f ms (whole phase %.0f ms)\n", queueMean, percentile(queue, 95),
                percentile(whole, 95));
    }
    for (const auto &[ms, c] : cuts)
        fprintf(out, "loss cut at %lld ms: incoming %u bps, estimate %u bps\n", static_cast<long long>(ms), c.first,
               c.second);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, o))
        return 2;
    FILE *csv = o.csv == "-" ? stdout : fopen(o.csv.c_str(), "w");
    if (!csv) {
        fprintf(stderr, "wexo-tvm-bwe-sim: cannot write %s: %s\n", o.csv.c_str(), strerror(errno));
        return 1;
    }
    // The transport logs through the OS log; its lines come here.
    LogSink sink;
    sink.print = o.log;
    Zos_LogSetTestHook(&LogSink::onLine, &sink);
    plon::setLogLevel(o.log ? -1 : 0, false);
    // With the CSV on standard output the summary goes to standard error.
    const int rc = run(o, csv, csv == stdout ? stderr : stdout);
    Zos_LogSetTestHook(nullptr, nullptr);
    if (csv != stdout)
        fclose(csv);
    return rc;
}
