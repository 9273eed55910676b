// A two-way video call of two IP streams of the real video engine on
// 127.0.0.1 with NACK on both, run as a call application runs it: an
// ordinary process, time-shared. Each stream's transport emulator drops 5 %
// of what it sends at random; the streams talk through a relay of the test
// that stamps what passes with the kernel's arrival time and reads the
// losses off the gaps in the sequence numbers: the relay sees each loss
// asked for again and its resend, and the pictures
// each far end renders keep coming. A pause of the sender itself (its
// encoder skipping a picture, a late first picture, its camera, here the
// test's pacing thread, late on a loaded machine) is not the receiver's: the
// time the relay saw no new picture beyond one picture interval is taken off
// the gap it falls in. A picture lost whole is known lost only when a packet
// of a later picture comes, so a pause of the sender right after it delays
// the NACK and belongs to that gap as well.
//
// A loss costs one resend: a picture lost whole shows only when the next one
// arrives (67 ms), the receiver asks at once (the socket thread that sees
// the gap sends the NACK) and the resend comes back within the round trip.
// One call's longest freeze stays within 400 ms; tests/tools/video_bounds_test.sh
// runs it 20 times beside busy loops for the 95th percentile (200 ms).
// WEXO_NACK_CALL_SECONDS (1-60, default 10) sets the call's length.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "tests/mme/mme_test_env.h"
#include "tests/mme/mvdw_double.h"
#include "tests/support/video_fakes.h"
#include "video_engine/include/vie_render.h"

namespace mvdw_nack_test {

namespace {

using namespace wexo::test;

constexpr int kW = 352, kH = 288, kFps = 15;

// When each picture of one channel was rendered, on the monotonic clock.
class RenderTimes : public ruvedor::ExternalRenderer {
public:
    int FrameSizeChange(unsigned int, unsigned int, unsigned int) override { return 0; }
    int DeliverRawFrame(unsigned char *, int size, unsigned int ts, int64_t) override
    {
        const double now = std::chrono::duration<double, std::milli>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        std::lock_guard<std::mutex> g(mu);
        if (size == kW * kH * 3 / 2)
            frames.push_back({now, ts});
        return 0;
    }
    struct Frame {
        double ms;
        uint32_t rtpTs;
    };
    std::vector<Frame> copy()
    {
        std::lock_guard<std::mutex> g(mu);
        return frames;
    }
    std::mutex mu;
    std::vector<Frame> frames;
};

// Two loopback sockets between the streams: what stream 0 sends to side[0]
// leaves side[1] for stream 1, and back. Every 20th RTP packet with a new
// sequence number is dropped; resends and RTCP pass.
class Relay {
public:
    struct Direction {
        uint16_t lastSeq = 0;
        bool lastMarker = false;
        std::set<uint16_t> seen;
        int fresh = 0;
        std::map<uint16_t, double> dropped;   // sequence number -> when
        std::map<uint16_t, double> revealed;  // dropped one -> arrival of the next new packet
        std::map<uint16_t, double> asked;     // dropped one -> first NACK naming it
        std::vector<std::pair<uint32_t, double>> pictures; // RTP time, first arrival, as sent
        // Dropped one -> the index in `pictures` of its picture, and of the
        // picture of the next new packet, which showed the loss.
        std::map<uint16_t, size_t> lostIn, shownBy;
        std::map<uint16_t, double> resent;    // dropped one -> arrival of its first resend
        std::map<uint16_t, std::vector<double>> askedAll;   // every NACK naming it
    };

    bool open()
    {
        for (int i = 0; i < 2; i++) {
            fd_[i] = mvdwBindLoopback(addr_[i]);
            int on = 1;
            if (fd_[i] < 0 || ::setsockopt(fd_[i], SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
                return false;
        }
        thread_ = std::thread([this] { run(); });
        return true;
    }
    ~Relay() { close(); }
    void close()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int &fd : fd_)
            if (fd >= 0)
                ::close(fd), fd = -1;
    }
    uint16_t port(int side) const { return ntohs(addr_[side].sin_port); }
    void connect(int side, uint16_t streamPort)
    {
        std::lock_guard<std::mutex> g(mu_);
        peer_[side].sin_family = AF_INET;
        peer_[side].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        peer_[side].sin_port = htons(streamPort);
    }
    // The direction of what stream `from` sends.
    Direction direction(int from)
    {
        std::lock_guard<std::mutex> g(mu_);
        return dir_[from];
    }

private:
    void run()
    {
        pollfd pf[2] = {{fd_[0], POLLIN, 0}, {fd_[1], POLLIN, 0}};
        while (!stop_) {
            if (::poll(pf, 2, 20) <= 0)
                continue;
            for (int side = 0; side < 2; side++)
                if (pf[side].revents & POLLIN)
                    take(side);
        }
    }
    void take(int side)
    {
        uint8_t b[2048];
        alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(timespec))];
        iovec iov{b, sizeof b};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = ctl;
        m.msg_controllen = sizeof ctl;
        const ssize_t n = ::recvmsg(fd_[side], &m, MSG_DONTWAIT);
        if (n < 12)
            return;
        // The kernel's arrival time, moved onto the monotonic clock the
        // render times are read from.
        timespec wall{}, mono{};
        ::clock_gettime(CLOCK_REALTIME, &wall);
        ::clock_gettime(CLOCK_MONOTONIC, &mono);
        double at = mono.tv_sec * 1000.0 + mono.tv_nsec / 1e6;
        for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts;
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                at += (ts.tv_sec - wall.tv_sec) * 1000.0 + (ts.tv_nsec - wall.tv_nsec) / 1e6;
            }
        std::lock_guard<std::mutex> g(mu_);
        const bool rtcp = b[1] >= 192 && b[1] <= 223;
        if (rtcp) {
            // Feedback from stream `side` about what the other one sends.
            Direction &d = dir_[1 - side];
            for (size_t i = 0; i + 4 <= size_t(n);) {
                const size_t len = 4u * ((b[i + 2] << 8) | b[i + 3]) + 4;
                if (b[i + 1] == 205 && (b[i] & 0x1f) == 1)
                    for (size_t j = i + 12; j + 4 <= std::min(i + len, size_t(n)); j += 4) {
                        const uint16_t pid = uint16_t((b[j] << 8) | b[j + 1]);
                        const int blp = (b[j + 2] << 8) | b[j + 3];
                        for (int k = 0; k < 17; k++)
                            if (k == 0 || (blp >> (k - 1) & 1))
                            {
                                d.asked.emplace(uint16_t(pid + k), at);
                                d.askedAll[uint16_t(pid + k)].push_back(at);
                            }
                    }
                i += len;
            }
        } else {
            Direction &d = dir_[side];
            const uint16_t seq = uint16_t((b[2] << 8) | b[3]);
            const uint32_t ts = (uint32_t(b[4]) << 24) | (b[5] << 16) | (b[6] << 8) | b[7];
            const bool marker = b[1] & 0x80;
            if (d.dropped.count(seq) && !d.resent.count(seq))
                d.resent[seq] = at;
            if (d.seen.insert(seq).second) {
                const bool newPicture = d.pictures.empty() || d.pictures.back().first != ts;
                if (newPicture)
                    d.pictures.push_back({ts, at});
                // What the sender's emulator dropped shows as a gap in the
                // new sequence numbers (nothing on loopback reorders): lost
                // from this picture, or from the last one when that one's
                // marker never came.
                if (d.fresh > 0 && int16_t(seq - d.lastSeq) > 1 && int16_t(seq - d.lastSeq) < 100) {
                    const size_t in = newPicture && !d.lastMarker ? d.pictures.size() - 2 : d.pictures.size() - 1;
                    for (uint16_t lost = uint16_t(d.lastSeq + 1); lost != seq; ++lost) {
                        d.dropped[lost] = at;
                        d.revealed[lost] = at;
                        d.lostIn[lost] = in;
                        d.shownBy[lost] = d.pictures.size() - 1;
                    }
                }
                if (d.fresh == 0 || int16_t(seq - d.lastSeq) > 0) {
                    d.lastSeq = seq;
                    d.lastMarker = marker;
                }
                ++d.fresh;
            }
        }
        const sockaddr_in to = peer_[1 - side];
        ::sendto(fd_[1 - side], b, size_t(n), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        timespec done{};
        ::clock_gettime(CLOCK_MONOTONIC, &done);
        held_ = std::max(held_, done.tv_sec * 1000.0 + done.tv_nsec / 1e6 - at);
    }

public:
    // The longest a packet waited in the relay (its own thread, time-shared
    // like the engine's): what of a delay is the test's network, not the call.
    double held()
    {
        std::lock_guard<std::mutex> g(mu_);
        return held_;
    }

private:
    double held_ = 0;
    int fd_[2] = {-1, -1};
    sockaddr_in addr_[2]{}, peer_[2]{};
    std::mutex mu_;
    Direction dir_[2];
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The longest gap between two rendered pictures less the sender's longest
// pause in it: between the relay's arrivals of the two pictures, and on to
// the picture that showed a loss of the later one or of one between them.
struct Freeze {
    double ms = 0, raw = 0; // less the pause; as rendered
    size_t at = 0;          // the index of the picture after the gap
};
Freeze longestFreeze(const std::vector<RenderTimes::Frame> &f, const Relay::Direction &d)
{
    auto pos = [&](uint32_t ts) {
        for (size_t i = 0; i < d.pictures.size(); i++)
            if (d.pictures[i].first == ts)
                return i;
        return d.pictures.size();
    };
    auto senderPause = [&](uint32_t from, uint32_t to) {
        const size_t a = pos(from), b = pos(to);
        if (!(a < b && b < d.pictures.size()))
            return 0.0;
        size_t end = b;
        for (const auto &[seq, in] : d.lostIn)
            if (auto s = d.shownBy.find(seq); in > a && in <= b && s != d.shownBy.end())
                end = std::max(end, s->second);
        double pause = 0;
        for (size_t i = a + 1; i <= end; i++)
            pause = std::max(pause, d.pictures[i].second - d.pictures[i - 1].second - 1000.0 / kFps);
        return pause;
    };
    Freeze out;
    for (size_t i = 1; i < f.size(); i++) {
        const double gap = f[i].ms - f[i - 1].ms;
        out.raw = std::max(out.raw, gap);
        const double freeze = gap - senderPause(f[i - 1].rtpTs, f[i].rtpTs);
        if (freeze > out.ms)
            out.ms = freeze, out.at = i;
    }
    return out;
}

// Timelines of a loaded run, in ms from the relay's arrival of picture 0
// (a picture every 6000 of RTP time): picture 1's only packet is dropped,
// picture 2 shows the loss, and picture 1's resend renders a while after it.
TEST(MvdwNackFreeze, TheSendersPauseAfterALostPictureIsNotTheReceivers)
{
    constexpr double I = 1000.0 / kFps;
    struct Case {
        const char *name;
        double late;     // picture 2 at the relay after its time
        double toRender; // from picture 2's arrival to picture 1's render
        double freeze;
    } cases[] = {
        // The test's pacing thread 54 ms late with picture 2: the NACK could
        // not go before it; 36 ms from there to the render is the receiver's.
        {"sender late after the loss", 54, 36, 2 * I + 36 - 12},
        // Picture 2 on time and a slow receiver: all of the gap is its own.
        {"receiver late", 0, 90, 2 * I + 90 - 12},
    };
    for (const Case &c : cases) {
        Relay::Direction d;
        d.pictures = {{0, 0}, {6000, I}, {12000, 2 * I + c.late}, {18000, 3 * I + c.late}};
        d.dropped[101] = I;
        d.lostIn[101] = 1;
        d.shownBy[101] = 2;
        const double resent = 2 * I + c.late + c.toRender;
        const std::vector<RenderTimes::Frame> f = {
            {12, 0}, {resent, 6000}, {resent + 0.5, 12000}, {3 * I + c.late + 12, 18000}};
        const Freeze z = longestFreeze(f, d);
        EXPECT_NEAR(z.ms, c.freeze, 0.01) << c.name;
        EXPECT_EQ(z.at, 1u) << c.name;
        EXPECT_NEAR(z.raw, resent - 12, 0.01) << c.name;
    }
}

// An environment number within [lo, hi], else the default.
int EnvInt(const char *name, int def, int lo, int hi)
{
    const char *v = std::getenv(name);
    if (!v || !*v)
        return def;
    char *end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return *end == 0 && n >= lo && n <= hi ? static_cast<int>(n) : def;
}

class MvdwNackCall : public RealVideoLayerTest {
protected:
    void TearDown() override
    {
        relay_.close();
        ruvedor::ViECapture *cap = a_ ? a_->Vie().Capture() : nullptr;
        for (End &e : ends_) {
            if (e.id) {
                if (e.channel >= 0) {
                    a_->Vie().Render()->StopRender(e.channel);
                    a_->Vie().Render()->RemoveRenderer(e.channel);
                }
                EXPECT_EQ(Mvd_Close(e.id), 0);
            }
            if (e.dev >= 0 && cap)
                cap->ReleaseCaptureDevice(e.dev);
        }
        RealVideoLayerTest::TearDown();
    }
    struct End {
        uint32_t id = 0;
        uint16_t port = 0;
        int dev = -1, channel = -1;
        ruvedor::ViEExternalCapture *input = nullptr;
        RenderTimes rendered;
    };
    End ends_[2];
    Relay relay_;
};

TEST_F(MvdwNackCall, FivePercentRandomLossWithNackNeverFreezesPast400Ms)
{
    ASSERT_TRUE(relay_.open());
    for (End &e : ends_) {
        e.port = freeLoopbackPort(true);
        ASSERT_EQ(a_->Vie().Capture()->AllocateExternalCaptureDevice(e.dev, e.input), 0);
    }
    for (int i = 0; i < 2; i++) {
        End &e = ends_[i];
        {
            MvdEnvLock l;
            ASSERT_EQ(a_->Open("127.0.0.1", e.port, 0, &e.id), 0);
            ASSERT_EQ(a_->SetRmtAddr(e.id, "127.0.0.1", relay_.port(i), 0), 0);
            Mvdw_StrmFromId(e.id)->adwCaptureId[0] = static_cast<uint32_t>(e.dev);
        }
        relay_.connect(i, e.port);
        ASSERT_EQ(Mvd_TptEnableNack(e.id, 1), 0);
        // The transport's emulator drops 5 % of what each stream sends.
        ASSERT_EQ(a_->TptSetLimit(e.id, 0, 0, 5, 0, 0, 1000, 0), 0);
        // Key frames asked for by PLI, as a call has them: a frame the jitter
        // buffer gives up on is repaired by the next key frame.
        ASSERT_EQ(Mvd_TptEnableFir(e.id, 2), 0);
        ASSERT_EQ(Mvd_TptSetSend(e.id, 1), 0);
        ASSERT_EQ(Mvd_TptSetRecv(e.id, 1), 0);
    }
    for (End &e : ends_) {
        ASSERT_EQ(Mvd_ProcStart(e.id), 0);
        {
            MvdEnvLock l;
            e.channel = Mvdw_StrmFromId(e.id)->iChnId;
        }
        ASSERT_GE(e.channel, 0);
        ruvedor::ViERender *render = a_->Vie().Render();
        render->StopRender(e.channel);
        render->RemoveRenderer(e.channel);
        ASSERT_EQ(render->AddRenderer(e.channel, ruvedor::kVideoI420, &e.rendered), 0);
        ASSERT_EQ(render->StartRender(e.channel), 0);
    }

    // Moving pictures each way, paced on the real clock.
    const int seconds = EnvInt("WEXO_NACK_CALL_SECONDS", 10, 1, 60);
    std::printf("nack call: %d s\n", seconds);
    const int kPictures = seconds * kFps;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPictures; i++) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i * 1000 / kFps));
        for (int k = 0; k < 2; k++) {
            std::vector<uint8_t> px = SyntheticI420(kW, kH, k * 1000 + i);
            ends_[k].input->IncomingFrame(px.data(), static_cast<unsigned>(px.size()), kW, kH,
                                          ruvedor::kVideoI420, 0);
        }
    }
    // The last pictures reach the far renderers.
    waitFor(
        [&] {
            for (End &e : ends_) {
                auto f = e.rendered.copy();
                if (f.size() < 2 || f.back().rtpTs - f.front().rtpTs < uint32_t(kPictures - 5) * (90000 / kFps))
                    return false;
            }
            return true;
        },
        5000);

    std::printf("relay: held a packet up to %.1f ms\n", relay_.held());
    for (const End &e : ends_) {
        unsigned short fl = 0;
        unsigned int cum = 0, pct = 0, ext = 0, jit = 0;
        int rtt = -1;
        a_->Vie().RtpRtcp()->GetSentRTCPStatistics(e.channel, fl, cum, pct, ext, jit, rtt);
        std::printf("channel %d: round trip %d ms\n", e.channel, rtt);
    }
    for (int k = 0; k < 2; k++) {
        End &far = ends_[1 - k];
        const auto f = far.rendered.copy();
        ASSERT_GE(f.size(), static_cast<size_t>(kPictures / 2)) << "stream " << k;
        // Each loss was asked for again: the time from the arrival of the
        // packet that showed the gap to the NACK.
        const Relay::Direction d = relay_.direction(k);
        // About one packet a second is lost at random (9-14 in most 10 s
        // calls, under 5 in a few of a hundred): the call saw loss.
        ASSERT_GE(d.dropped.size(), 1u) << "stream " << k;
        // The NACKs go through the far end's emulator too: one whose every
        // NACK was lost (a few in a thousand) never shows here; more would
        // be the receiver's.
        std::vector<double> toNack;
        std::string unasked;
        for (const auto &[seq, when] : d.dropped) {
            auto r = d.revealed.find(seq), q = d.asked.find(seq);
            if (r == d.revealed.end())
                continue; // the call ended first
            if (q == d.asked.end())
                unasked += " " + std::to_string(seq);
            else
                toNack.push_back(q->second - r->second);
        }
        EXPECT_LE(std::count(unasked.begin(), unasked.end(), ' '), 1)
            << "stream " << k << ": packets never asked for:" << unasked;
        std::sort(toNack.begin(), toNack.end());
        // Where a loss's time goes: to its NACK (above), from the NACK to the
        // resend's arrival, from that to the render of its picture.
        std::vector<double> toResend, toRender;
        std::string slow;   // resends that came late: when in the call, how late
        for (const auto &[seq, in] : d.lostIn) {
            auto q = d.asked.find(seq), r = d.resent.find(seq);
            if (q == d.asked.end() || r == d.resent.end() || in >= d.pictures.size())
                continue;
            toResend.push_back(r->second - q->second);
            if (r->second - q->second > 50 && !d.pictures.empty()) {
                slow += " " + std::to_string(static_cast<int>(q->second - d.pictures[0].second)) + "+" +
                        std::to_string(static_cast<int>(r->second - q->second)) + " (NACKs at";
                for (double t : d.askedAll.at(seq))
                    slow += " +" + std::to_string(static_cast<int>(t - q->second));
                slow += ")";
            }
            for (const auto &pic : f)
                if (pic.rtpTs == d.pictures[in].first) {
                    toRender.push_back(pic.ms - r->second);
                    break;
                }
        }
        std::sort(toResend.begin(), toResend.end());
        std::sort(toRender.begin(), toRender.end());
        auto median = [](const std::vector<double> &v) { return v.empty() ? 0.0 : v[v.size() / 2]; };
        auto top = [](const std::vector<double> &v) { return v.empty() ? 0.0 : v.back(); };
        const Freeze z = longestFreeze(f, d);
        const double longest = z.ms, longestRaw = z.raw;
        const size_t at = z.at;
        std::string around;
        for (size_t i = at > 3 ? at - 3 : 0; i < std::min(f.size(), at + 3); i++)
            around += " " + std::to_string(static_cast<int>(f[i].ms - f[0].ms)) + "/" +
                      std::to_string((f[i].rtpTs - f[0].rtpTs) / 90);
        EXPECT_LE(longest, 400.0) << "stream " << k << ": " << f.size() << " pictures, render/rtp ms" << around;
        std::printf("stream %d: %zu pictures rendered, %zu packets dropped; gap to NACK median %.1f ms, "
                    "longest %.1f; NACK to resend %.1f, %.1f; resend to render %.1f, %.1f\n",
                    k, f.size(), d.dropped.size(), median(toNack), top(toNack), median(toResend), top(toResend),
                    median(toRender), top(toRender));
        std::printf("freeze stream %d: %.0f ms (render gap %.0f ms) around render/rtp ms%s\n", k, longest,
                    longestRaw, around.c_str());
        if (!slow.empty())
            std::printf("late resends stream %d (ms into the call + NACK to resend):%s\n", k, slow.c_str());
    }
}

} // namespace

} // namespace mvdw_nack_test
