// What a real engine stream of the video adapter puts on the wire: the test
// opens an IP stream on 127.0.0.1 whose remote address is a UDP socket of the
// test, feeds the stream's camera and reads back the RTP it sends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>
#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "tests/mme/mme_test_env.h"
#include "tests/mme/mvdw_double.h"
#include "tests/support/video_fakes.h"
#include "tools/pcap_io.h"

namespace mvdw_wire_test {

namespace {

using namespace wexo::test;

constexpr int kW = 176, kH = 144;

// One element of an RFC 8285 one-byte header extension block.
struct ExtElement {
    int id;
    std::vector<uint8_t> data;
};

// The elements of an RTP packet's one-byte extension block; false when the
// packet has no such block or the block runs past the packet.
bool parseOneByteExtensions(const uint8_t *p, size_t n, std::vector<ExtElement> &out)
{
    out.clear();
    if (n < 12 || (p[0] >> 6) != 2 || !(p[0] & 0x10))
        return false;
    size_t pos = 12 + 4u * (p[0] & 0x0f);
    if (pos + 4 > n || p[pos] != 0xbe || p[pos + 1] != 0xde)
        return false;
    const size_t end = pos + 4 + 4u * ((p[pos + 2] << 8) | p[pos + 3]);
    if (end > n)
        return false;
    for (pos += 4; pos < end;) {
        const int id = p[pos] >> 4, len = (p[pos] & 0x0f) + 1;
        if (id == 0) { // padding
            pos++;
            continue;
        }
        if (id == 15 || pos + 1 + len > end)
            return false;
        out.push_back({id, std::vector<uint8_t>(p + pos + 1, p + pos + 1 + len)});
        pos += 1 + len;
    }
    return true;
}

std::string hex(const std::vector<uint8_t> &v);
// The stream's form: its own UDP socket, or the external callback with
// SRTP (which leaves the header and its extensions in the clear).
enum class Form { kIp, kElSrtp };

int sendToTest(uint32_t, void *cookie, const uint8_t *data, int len, int rtp, uint32_t)
{
    auto *to = static_cast<std::pair<int, sockaddr_in> *>(cookie);
    if (rtp)
        ::sendto(to->first, data, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr *>(&to->second),
                 sizeof(to->second));
    return 0;
}

class MvdwWireTest : public RealVideoLayerTest, public ::testing::WithParamInterface<Form> {
protected:
    void SetUp() override
    {
        RealVideoLayerTest::SetUp();
        if (HasFatalFailure())
            return;
        rx_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(rx_, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(sa);
        ASSERT_EQ(::bind(rx_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
        ASSERT_EQ(::getsockname(rx_, reinterpret_cast<sockaddr *>(&sa), &n), 0);
        timeval tv{0, 20000};
        ::setsockopt(rx_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        ASSERT_EQ(a_->Vie().Capture()->AllocateExternalCaptureDevice(dev_, input_), 0);
        if (form() == Form::kElSrtp) {
            tx_ = {::socket(AF_INET, SOCK_DGRAM, 0), sa};
            ASSERT_GE(tx_.first, 0);
            uint8_t key[30];
            for (int i = 0; i < 30; i++)
                key[i] = static_cast<uint8_t>(0x23 + 7 * i);
            ASSERT_EQ(Mvd_OpenEL(sendToTest, &tx_, 0, &id_), 0);
            ASSERT_EQ(Mvd_SrtpSetSend(id_, 1, 30, 1, 20, 10, key, 3, 3), 0);
            ASSERT_EQ(Mvd_SrtpEnableSend(id_, 1), 0);
        }
        MvdEnvLock l;
        if (form() == Form::kIp) {
            ASSERT_EQ(a_->Open("127.0.0.1", freeLoopbackPort(true), 0, &id_), 0);
            ASSERT_EQ(a_->SetRmtAddr(id_, "127.0.0.1", ntohs(sa.sin_port), 0), 0);
        }
        Mvdw_StrmFromId(id_)->adwCaptureId[0] = static_cast<uint32_t>(dev_);
    }
    void TearDown() override
    {
        if (id_) {
            MvdEnvLock l;
            EXPECT_EQ(a_->Close(id_), 0);
        }
        if (dev_ >= 0)
            a_->Vie().Capture()->ReleaseCaptureDevice(dev_);
        if (rx_ >= 0)
            ::close(rx_);
        if (tx_.first >= 0)
            ::close(tx_.first);
        RealVideoLayerTest::TearDown();
    }
    // Feeds pictures and reads the stream's RTP until `done` says so or 20 s
    // have passed; true when `done` did.
    bool readRtp(const std::function<bool(const uint8_t *, size_t)> &done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            std::vector<uint8_t> px = SyntheticI420(kW, kH, static_cast<int>(frame_++));
            input_->IncomingFrame(px.data(), static_cast<unsigned>(px.size()), kW, kH, ruvedor::kVideoI420, 0);
            uint8_t buf[2048];
            ssize_t n;
            while ((n = ::recv(rx_, buf, sizeof(buf), 0)) > 0)
                if (n >= 12 && !(buf[1] >= 192 && buf[1] <= 223) && done(buf, static_cast<size_t>(n))) // RTP, not RTCP
                    return true;
        }
        return false;
    }
    // Waits for a packet whose extension block holds `id` with `data`.
    bool waitElement(int id, const std::vector<uint8_t> &data, std::vector<uint8_t> *seenLast = nullptr)
    {
        return readRtp([&](const uint8_t *p, size_t n) {
            std::vector<ExtElement> els;
            if (!parseOneByteExtensions(p, n, els))
                return false;
            for (const ExtElement &e : els) {
                if (e.id != id)
                    continue;
                if (seenLast)
                    *seenLast = e.data;
                if (e.data == data)
                    return true;
            }
            return false;
        });
    }
    virtual Form form() const { return GetParam(); }
    int rx_ = -1, dev_ = -1;
    ruvedor::ViEExternalCapture *input_ = nullptr;
    uint32_t id_ = 0;
    unsigned frame_ = 0;
    std::pair<int, sockaddr_in> tx_{-1, {}};
};

// The IP form only.
class MvdwKeyTest : public MvdwWireTest {
protected:
    Form form() const override { return Form::kIp; }
};

std::string hex(const std::vector<uint8_t> &v)
{
    std::string s;
    char b[4];
    for (uint8_t x : v) {
        std::snprintf(b, sizeof b, "%02x", x);
        s += b;
    }
    return s;
}

TEST(MvdwWireParse, OneByteExtensionBlocks)
{
    // RFC 8285 4.2: id << 4 | (length - 1), zero bytes as padding.
    const uint8_t pkt[] = {0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xbe, 0xde, 0, 2,
                           0x63, 0x06, 0x3f, 0x3f, 0x7f, 0x10, 0xaa, 0x00};
    std::vector<ExtElement> els;
    ASSERT_TRUE(parseOneByteExtensions(pkt, sizeof pkt, els));
    ASSERT_EQ(els.size(), 2u);
    EXPECT_EQ(els[0].id, 6);
    EXPECT_EQ(hex(els[0].data), "063f3f7f");
    EXPECT_EQ(els[1].id, 1);
    EXPECT_EQ(hex(els[1].data), "aa");
    // A block longer than the packet is refused.
    EXPECT_FALSE(parseOneByteExtensions(pkt, sizeof pkt - 1, els));
}

TEST_P(MvdwWireTest, RemoteZoomRegionRidesTheApplicationExtension)
{
    {
        MvdEnvLock l;
        ASSERT_EQ(a_->TptSetSend(id_, 1), 0);
        ASSERT_EQ(a_->ProcStart(id_), 0);
        ASSERT_EQ(a_->RicSetRtpExt(id_, 6), 0);
        ASSERT_EQ(a_->RicSetEnable(id_, 1), 0);
    }
    // The initial packet: sub-type 6, region 0, 0, 255.
    std::vector<uint8_t> last;
    EXPECT_TRUE(waitElement(6, {6, 0x00, 0x00, 0xff}, &last)) << hex(last);
    {
        MvdEnvLock l;
        // The peer reported its full picture (as a received report does).
        ST_MVDW_STRM *s = Mvdw_StrmFromId(id_);
        s->fZoomX = 0, s->fZoomY = 0, s->fZoomSize = 1;
        s->dwZoomState = 1;
        ASSERT_EQ(a_->RicSetParm(id_, 0.5f, 0.5f, 2.0f, 0, 0), 0);
    }
    EXPECT_TRUE(waitElement(6, {6, 0x3f, 0x3f, 0x7f}, &last)) << hex(last);
}

// Appends the NAL units of one H.264 RTP payload (single unit, STAP-A or
// FU-A) to an Annex B stream; false for a form it does not know.
bool depacketizeH264(const uint8_t *p, size_t n, std::string &annexB)
{
    static const char kStart[4] = {0, 0, 0, 1};
    if (n < 1)
        return false;
    const int type = p[0] & 0x1f;
    if (type >= 1 && type <= 23) {
        annexB.append(kStart, 4).append(reinterpret_cast<const char *>(p), n);
    } else if (type == 24) {
        for (size_t pos = 1; pos + 2 <= n;) {
            const size_t len = (p[pos] << 8) | p[pos + 1];
            if (pos + 2 + len > n)
                return false;
            annexB.append(kStart, 4).append(reinterpret_cast<const char *>(p + pos + 2), len);
            pos += 2 + len;
        }
    } else if (type == 28 && n >= 2) {
        if (p[1] & 0x80)
            annexB.append(kStart, 4).push_back(static_cast<char>((p[0] & 0xe0) | (p[1] & 0x1f)));
        annexB.append(reinterpret_cast<const char *>(p + 2), n - 2);
    } else {
        return false;
    }
    return true;
}

TEST_F(MvdwKeyTest, KeyFramesOfInterval3000ArriveThreeSecondsApartInFfprobe)
{
    ASSERT_EQ(a_->EngineCodec(0).payloadName, std::string("H264"));
    // Arrival stamps from the kernel (real time), as milliseconds from the start.
    int on = 1;
    ASSERT_EQ(::setsockopt(rx_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on), 0);
    const auto start = std::chrono::steady_clock::now();
    const double realAtStart =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto sinceStart = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    const double armedLo = sinceStart();
    {
        MvdEnvLock l;
        ASSERT_EQ(a_->TptSetKeyInterval(id_, 3000), 0);
        ASSERT_EQ(a_->TptSetSend(id_, 1), 0);
        ASSERT_EQ(a_->ProcStart(id_), 0); // arms the key timer
    }
    const double armedHi = sinceStart();

    // Pictures at 15 fps paced on the real clock (the key timer runs on the
    // task's clock) until two requests have been made and answered, the RTP
    // read as it comes. Before each picture the test reads the stream's key
    // count, which the task's timer handler raises as it asks the encoder for
    // a key frame.
    struct Rtp {
        std::vector<uint8_t> p;
        double arrivedMs; // kernel stamp, from the start
    };
    std::map<uint16_t, Rtp> packets; // by sequence number
    auto drain = [&] {
        uint8_t buf[2048];
        alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(timespec))];
        for (;;) {
            iovec iov{buf, sizeof buf};
            msghdr m{};
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = ctl;
            m.msg_controllen = sizeof ctl;
            const ssize_t n = ::recvmsg(rx_, &m, MSG_DONTWAIT);
            if (n <= 0)
                return;
            double at = -1;
            for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts;
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    at = ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6 - realAtStart;
                }
            if (n >= 12 && !(buf[1] >= 192 && buf[1] <= 223))
                packets[static_cast<uint16_t>((buf[2] << 8) | buf[3])] = {{buf, buf + n}, at};
        }
    };
    struct Fed {
        double lookedMs; // just before the key count was read
        double readMs;   // just after
        double ms;       // when the picture went to the capture
        bool taken;      // the capture took it (under load it may refuse one)
        uint32_t count;
    };
    std::vector<Fed> fed;
    for (int i = 0, after = 0; i < 300 && after < 10; i++) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i * 1000 / 15));
        Fed f{};
        f.lookedMs = sinceStart();
        {
            MvdEnvLock l;
            f.count = Mvdw_StrmFromId(id_)->dwKeyCount;
        }
        f.readMs = sinceStart();
        std::vector<uint8_t> px = SyntheticI420(kW, kH, i);
        f.ms = sinceStart();
        f.taken = input_->IncomingFrame(px.data(), static_cast<unsigned>(px.size()), kW, kH, ruvedor::kVideoI420, 0) == 0;
        ASSERT_TRUE(f.taken || i > 0);
        fed.push_back(f);
        drain();
        after += f.count >= 2; // a few pictures for the second request to answer
    }
    waitFor([&] { drain(); return false; }, 300);
    ASSERT_GT(packets.size(), 80u);
    ASSERT_LT(packets.rbegin()->first - packets.begin()->first, 30000) << "sequence numbers wrapped";

    // Annex B for ffprobe; each picture's RTP time from the first picture
    // and the arrival of its first packet.
    std::string annexB;
    struct Picture {
        double rtpMs, firstArrivalMs;
    };
    std::vector<Picture> pictures;
    uint32_t ts0 = 0;
    bool first = true, open = false;
    double firstArrival = 0;
    for (const auto &[seq, pk] : packets) {
        const std::vector<uint8_t> &p = pk.p;
        size_t hdr = 12 + 4u * (p[0] & 0x0f);
        if (p[0] & 0x10)
            hdr += 4 + 4u * ((p[hdr + 2] << 8) | p[hdr + 3]);
        ASSERT_LT(hdr, p.size());
        ASSERT_GE(pk.arrivedMs, 0) << "no arrival stamp";
        const uint32_t ts = (uint32_t(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
        if (first)
            ts0 = ts, first = false;
        if (!open)
            firstArrival = pk.arrivedMs;
        ASSERT_TRUE(depacketizeH264(p.data() + hdr, p.size() - hdr, annexB)) << "packet " << seq;
        open = true;
        if (p[1] & 0x80) { // the picture's last packet
            pictures.push_back({(ts - ts0) / 90.0, firstArrival});
            open = false;
        }
    }
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("sent.264"), annexB));
    auto r = runOracle("ffprobe -v error -f h264 -show_entries frame=key_frame -of csv=p=0 " +
                       shellQuote(dir.file("sent.264")));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::vector<size_t> keys; // picture numbers
    std::istringstream in(r.out);
    size_t n = 0;
    for (std::string line; std::getline(in, line); n++)
        if (line.rfind("1", 0) == 0 && n < pictures.size())
            keys.push_back(n);
    EXPECT_EQ(n, pictures.size());
    EXPECT_EQ(keys.at(0), 0u);

    // The requests: each rise of the count lies between the read before it
    // and the read that saw it. Every request makes one key frame, and no
    // key frame comes unasked.
    struct Window {
        double lo, hi;
    };
    std::vector<Window> asked;
    for (size_t i = 1; i < fed.size(); i++)
        if (fed[i].count != fed[i - 1].count)
            asked.push_back({fed[i - 1].lookedMs, fed[i].readMs});
    ASSERT_EQ(asked.size(), 2u);
    ASSERT_EQ(keys.size(), asked.size() + 1) << r.out;
    const double t0 = fed[0].ms; // the first picture's capture
    for (size_t k = 1; k < keys.size(); k++) {
        const Window &w = asked[k - 1];
        // 3 s apart: the gap between this request and the one before (or the
        // arming) lies in [lo, hi], which never ends before 3 s. How late the
        // task runs its timer is the scheduler's (under ThreadSanitizer a
        // quarter second was seen); the timer's arithmetic is checked exactly
        // on a fake clock.
        const double lo = w.lo - (k > 1 ? asked[k - 2].hi : armedHi);
        const double hi = w.hi - (k > 1 ? asked[k - 2].lo : armedLo);
        EXPECT_GE(hi, 3000 - 20) << "request " << k << " lo " << lo;
        // The key frame is the first picture the encoder took after the
        // request: its packets left after the request began, and it was
        // captured no later than the first picture the capture took after
        // the request (an encoder behind under load keys a picture captured
        // just before the request, which is as early as it can).
        const Picture &key = pictures[keys[k]];
        EXPECT_GE(key.firstArrivalMs, w.lo) << "key frame " << k;
        size_t next = 0;
        while (next < fed.size() && !(fed[next].ms >= w.hi && fed[next].taken))
            next++;
        ASSERT_LT(next, fed.size());
        // (RTP times and the test's clock agree to a few ms; half a picture
        // tells the pictures apart.)
        EXPECT_LE(key.rtpMs, fed[next].ms - t0 + 500.0 / 15) << "key frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, MvdwWireTest, ::testing::Values(Form::kIp, Form::kElSrtp),
                         [](const ::testing::TestParamInfo<Form> &i) {
                             return i.param == Form::kIp ? std::string("Ip") : std::string("ElSrtp");
                         });

} // namespace

} // namespace mvdw_wire_test

namespace mvdw_wire_test {
namespace {

int dropPackets(uint32_t, void *, const uint8_t *, int, int, uint32_t)
{
    return 0;
}

// Suspend-all and resume-all on one thread (as the task runs them, under
// the layer's lock) while two API threads open, set, start and close
// streams and a third feeds the camera the streams send from.
class MvdwSuspendThreads : public RealVideoLayerTest {};

TEST_F(MvdwSuspendThreads, SuspendAndResumeAllBesideApiThreads)
{
    int dev = -1;
    ruvedor::ViEExternalCapture *input = nullptr;
    ASSERT_EQ(a_->Vie().Capture()->AllocateExternalCaptureDevice(dev, input), 0);
    std::atomic<bool> stop{false};
    std::thread camera([&] {
        for (int i = 0; !stop; i++) {
            std::vector<uint8_t> px = SyntheticI420(kW, kH, i);
            input->IncomingFrame(px.data(), static_cast<unsigned>(px.size()), kW, kH, ruvedor::kVideoI420, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a camera's pace
        }
    });
    std::atomic<int> rounds{0}, done{0};
    std::mutex progressMu;
    std::condition_variable progress;
    auto api = [&](int seed) {
        for (int i = 0; i < 15; i++) {
            uint32_t id = 0;
            if (Mvd_OpenEL(dropPackets, nullptr, 0, &id) != 0)
                continue;
            {
                MvdEnvLock l;
                if (ST_MVDW_STRM *s = Mvdw_StrmFromId(id))
                    s->adwCaptureId[0] = static_cast<uint32_t>(dev);
            }
            Mvd_TptSetSend(id, 1);
            Mvd_TptSetMtu(id, static_cast<uint32_t>(1000 + seed * 10 + i));
            Mvd_RtpSetExt(id, 3, 6);
            Mvd_RtcpEnableMux(id, (seed + i) % 2);
            Mvd_ProcStart(id);
            Mvd_TptSetKeyInterval(id, 500);
            Mvd_RtpSetExt(id, 3, 0);
            Mvd_Close(id);
            {
                std::lock_guard<std::mutex> g(progressMu);
                rounds++;
            }
            progress.notify_all();
        }
        {
            std::lock_guard<std::mutex> g(progressMu);
            done++;
        }
        progress.notify_all();
    };
    std::thread a1(api, 1), a2(api, 2);
    ST_MVD_FUNC_TBL &t = Mvd_CfgLocate()->stTbl;
    while (done < 2) {
        {
            MvdEnvLock l;
            t.pfnSuspendAllStrm();
            t.pfnResumeAllStrm();
        }
        // One pair per API round (or per 20 ms): taking the layer's lock back
        // at once starved the API threads and the task, whose queue then
        // stayed full until the OS layer aborted the process (two cores).
        std::unique_lock<std::mutex> g(progressMu);
        const int seen = rounds;
        progress.wait_for(g, std::chrono::milliseconds(20), [&] { return rounds != seen || done == 2; });
    }
    a1.join();
    a2.join();
    stop = true;
    camera.join();
    EXPECT_EQ(rounds, 30);
    EXPECT_EQ(a_->Vie().Capture()->ReleaseCaptureDevice(dev), 0);
}

} // namespace
} // namespace mvdw_wire_test

namespace mvdw_wire_test {
namespace {

// The real engine behind a road that refuses the encryption registration
// while `refuse` is set (as an engine does when the channel's slot is taken).
class RefusingVie : public MvdwVie {
public:
    RefusingVie() { m_bDouble = true; }
    bool Intercept(const char *name, const std::string &, int *r) override
    {
        if (!refuse || std::string(name) != "RegisterExternalEncryption")
            return false;
        *r = -1;
        return true;
    }
    static inline std::atomic<bool> refuse{false};
};

MvdwEngine *makeRefusing()
{
    return Mvdw_MakeVideoEngine(new RefusingVie);
}

class MvdwRefusedSrtp : public MvcLayerTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        startLayer(nullptr);
        RefusingVie::refuse = false;
        Mvdw_SetEngineMaker(makeRefusing);
        Mvd_CfgLocate()->ucInitCount = 0;
        ASSERT_EQ(Mvd_TaskStart(), 0);
        a_ = dynamic_cast<MvdwVideoEngine *>(Mvdw_LocateMgr()->pEngine);
        ASSERT_NE(a_, nullptr);
        ASSERT_NE(a_->Vie().Engine(), nullptr);
    }
    void TearDown() override
    {
        Mvd_TaskStop();
        Mvdw_SetEngineMaker(nullptr);
        stopLayer();
        MmeTest::TearDown();
    }
    MvdwVideoEngine *a_ = nullptr;
};

TEST_F(MvdwRefusedSrtp, ARefusedRegistrationOnResumeSendsNoClearRtp)
{
    int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t sl = sizeof(sa);
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
    ASSERT_EQ(::getsockname(rx, reinterpret_cast<sockaddr *>(&sa), &sl), 0);
    std::pair<int, sockaddr_in> tx{::socket(AF_INET, SOCK_DGRAM, 0), sa};
    int dev = -1;
    ruvedor::ViEExternalCapture *input = nullptr;
    ASSERT_EQ(a_->Vie().Capture()->AllocateExternalCaptureDevice(dev, input), 0);
    uint8_t key[30];
    for (int i = 0; i < 30; i++)
        key[i] = static_cast<uint8_t>(0x61 + 5 * i);
    uint32_t id = 0;
    ASSERT_EQ(Mvd_OpenEL(sendToTest, &tx, 0, &id), 0);
    ASSERT_EQ(Mvd_SrtpSetSend(id, 1, 30, 1, 20, 10, key, 3, 3), 0);
    ASSERT_EQ(Mvd_TptSetSend(id, 1), 0);
    ST_MVD_FUNC_TBL &t = Mvd_CfgLocate()->stTbl;
    {
        MvdEnvLock l;
        Mvdw_StrmFromId(id)->adwCaptureId[0] = static_cast<uint32_t>(dev);
        ASSERT_EQ(t.pfnSuspendAllStrm(), 0);
    }
    // SRTP asked for while suspended, the start only marked.
    ASSERT_EQ(Mvd_SrtpEnableSend(id, 1), 0);
    ASSERT_EQ(Mvd_ProcStart(id), 0);
    RefusingVie::refuse = true;
    {
        MvdEnvLock l;
        ASSERT_EQ(t.pfnResumeAllStrm(), 0);
        EXPECT_EQ(Mvdw_StrmFromId(id)->iChnId, -1);
    }
    // The caller stops and starts the stream again, as after any failure.
    Mvd_ProcStop(id);
    Mvd_ProcStart(id);
    Mvd_TptSetSend(id, 1);
    std::vector<std::vector<uint8_t>> wire;
    auto feed = [&](int frames) {
        for (int i = 0; i < frames; i++) {
            std::vector<uint8_t> px = SyntheticI420(kW, kH, i);
            input->IncomingFrame(px.data(), static_cast<unsigned>(px.size()), kW, kH, ruvedor::kVideoI420, 0);
            uint8_t buf[2048];
            ssize_t n;
            // Up to 20 ms for what this picture makes.
            while ((n = ::recv(rx, buf, sizeof(buf), 0)) > 0) {
                wire.emplace_back(buf, buf + n);
                timeval tv{0, 20000};
                ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            }
        }
    };
    timeval tv{0, 20000};
    ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    feed(30);
    EXPECT_TRUE(wire.empty()) << wire.size() << " packets while unprotected";

    // Once the engine takes the registration the stream runs protected.
    RefusingVie::refuse = false;
    {
        MvdEnvLock l;
        ASSERT_EQ(t.pfnResumeAllStrm(), 0);
        ASSERT_NE(Mvdw_StrmFromId(id)->iChnId, -1);
    }
    EXPECT_TRUE(waitFor(
        [&] {
            feed(1);
            return wire.size() >= 20;
        },
        20000));
    EXPECT_EQ(Mvd_Close(id), 0);
    EXPECT_EQ(a_->Vie().Capture()->ReleaseCaptureDevice(dev), 0);
    ::close(tx.first);
    ::close(rx);

    // Every packet authenticates under the stream's SRTP key: none is plain.
    TempDir dir;
    std::vector<wexo::tools::UdpDatagram> dg;
    for (const auto &p : wire) {
        wexo::tools::UdpDatagram d;
        d.timeUs = static_cast<uint32_t>(dg.size() * 1000);
        d.srcPort = 40000;
        d.dstPort = 5004;
        d.data = p;
        dg.push_back(d);
    }
    ASSERT_TRUE(wexo::tools::writePcap(dir.file("sent.pcap"), dg));
    auto r = runOracle("/usr/bin/python3 " + shellQuote(sourceDir() + "/tests/mme/srtp_oracle.py") + " rfc3711 " +
                       toHex(std::string(reinterpret_cast<const char *>(key), 30)) + " " +
                       shellQuote(dir.file("sent.pcap")) + " " + shellQuote(dir.file("plain.pcap")));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "decrypted " + std::to_string(wire.size()) + "\n");
}

} // namespace
} // namespace mvdw_wire_test
