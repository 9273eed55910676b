// A video call between two externally transported (EL) streams of the real
// video engine through Mvd_* only: each stream's send callback puts its SRTP
// packets on a UDP socket of 127.0.0.1 and the test hands what arrives to the
// other stream's Mvd_TptRecvData. (An EN stream's callback carries the
// encoder's NAL units rather than RTP, so it cannot feed a peer stream.) The sent packets are written to a pcap,
// decrypted by the RFC 3711 oracle, decoded by ffmpeg through an SDP file,
// and compared with the pictures the far stream decoded for its renderer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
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
#include "tools/pcap_io.h"
#include "video_engine/include/vie_image_process.h"
#include "video_engine/include/vie_render.h"

namespace mvdw_call_test {

namespace {

using namespace wexo::test;
using wexo::tools::readPcap;
using wexo::tools::UdpDatagram;
using wexo::tools::writePcap;

constexpr int kW = 352, kH = 288;

// One end: its UDP socket, the peer's address, and the packets it sent.
struct End {
    int fd = -1;
    sockaddr_in peer{};
    std::mutex mu;
    std::vector<std::vector<uint8_t>> sent;
};

int onSend(uint32_t, void *cookie, const uint8_t *data, int len, int rtp, uint32_t)
{
    auto *e = static_cast<End *>(cookie);
    if (!rtp)
        return 0;
    {
        std::lock_guard<std::mutex> g(e->mu);
        e->sent.emplace_back(data, data + len);
    }
    ::sendto(e->fd, data, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr *>(&e->peer),
             sizeof(e->peer));
    return 0;
}

// Keeps every picture the far stream's channel renders.
class Keeper : public ruvedor::ExternalRenderer {
public:
    int FrameSizeChange(unsigned int, unsigned int, unsigned int) override { return 0; }
    int DeliverRawFrame(unsigned char *buffer, int size, unsigned int, int64_t) override
    {
        std::lock_guard<std::mutex> g(mu);
        if (size == kW * kH * 3 / 2)
            frames.emplace_back(reinterpret_cast<char *>(buffer), static_cast<size_t>(size));
        return 0;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mu);
        return frames.size();
    }
    std::mutex mu;
    std::vector<std::string> frames;
};

// Keeps every picture the far stream's channel decodes, on its way to the
// renderer. The renderer shows the newest of the pictures due when it wakes:
// when two come due together (at the start of a call on a loaded machine the
// sender's slow first encode sends the key picture and the next back to back,
// and neither has a delay to spare) it never shows the first, which ffmpeg
// does decode.
class DecodedKeeper : public ruvedor::ViEEffectFilter {
public:
    int Transform(int, uint8_t *buffer, uint32_t, uint32_t width, uint32_t height) override
    {
        std::lock_guard<std::mutex> g(mu);
        if (width == kW && height == kH)
            frames.emplace_back(reinterpret_cast<char *>(buffer), static_cast<size_t>(kW * kH * 3 / 2));
        return 0;
    }
    std::mutex mu;
    std::vector<std::string> frames;
};

class VideoCallTest : public RealVideoLayerTest {
protected:
    void TearDown() override
    {
        for (End *e : {&x_, &y_})
            if (e->fd >= 0)
                ::close(e->fd);
        RealVideoLayerTest::TearDown();
    }
    // Opens an EL stream sending through `e`, with SRTP both ways and the
    // external capture `dev` as its source.
    uint32_t open(End &e, int dev, uint8_t *key)
    {
        uint32_t id = 0;
        EXPECT_EQ(Mvd_OpenEL(onSend, &e, 0, &id), 0);
        EXPECT_EQ(Mvd_SrtpSetSend(id, 1, 30, 1, 20, 10, key, 3, 3), 0);
        EXPECT_EQ(Mvd_SrtpSetRecv(id, 1, 30, 1, 20, 10, key, 3, 3), 0);
        EXPECT_EQ(Mvd_SrtpEnableSend(id, 1), 0);
        EXPECT_EQ(Mvd_SrtpEnableRecv(id, 1), 0);
        EXPECT_EQ(Mvd_TptSetSend(id, 1), 0);
        EXPECT_EQ(Mvd_TptSetRecv(id, 1), 0);
        {
            MvdEnvLock l;
            Mvdw_StrmFromId(id)->adwCaptureId[0] = static_cast<uint32_t>(dev);
        }
        return id;
    }
    // Hands what arrived on `e`'s socket to stream `id`.
    static void drain(End &e, uint32_t id)
    {
        char buf[2048];
        ssize_t n;
        while ((n = ::recv(e.fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
            EXPECT_EQ(Mvd_TptRecvData(id, buf, static_cast<uint32_t>(n)), 0);
    }
    End x_, y_;
};

TEST_F(VideoCallTest, SrtpBothWaysDecodesInFfmpegAsTheFarStreamRendered)
{
    sockaddr_in sx{}, sy{};
    ASSERT_GE(x_.fd = mvdwBindLoopback(sx, 20000), 0);
    ASSERT_GE(y_.fd = mvdwBindLoopback(sy, 20000), 0);
    x_.peer = sy;
    y_.peer = sx;
    uint8_t key[30];
    for (int i = 0; i < 30; i++)
        key[i] = static_cast<uint8_t>(0x51 + 11 * i);

    ruvedor::ViECapture *cap = a_->Vie().Capture();
    int devX = -1, devY = -1;
    ruvedor::ViEExternalCapture *inX = nullptr, *inY = nullptr;
    ASSERT_EQ(cap->AllocateExternalCaptureDevice(devX, inX), 0);
    ASSERT_EQ(cap->AllocateExternalCaptureDevice(devY, inY), 0);
    const uint32_t a = open(x_, devX, key), b = open(y_, devY, key);
    ASSERT_EQ(Mvd_ProcStart(a), 0);
    ASSERT_EQ(Mvd_ProcStart(b), 0);

    // The far stream's pictures come to the test in place of the window.
    Keeper kept;
    int chnB = -1;
    {
        MvdEnvLock l;
        chnB = Mvdw_StrmFromId(b)->iChnId;
    }
    ASSERT_GE(chnB, 0);
    ruvedor::ViERender *render = a_->Vie().Render();
    render->StopRender(chnB);
    render->RemoveRenderer(chnB);
    ASSERT_EQ(render->AddRenderer(chnB, ruvedor::kVideoI420, &kept), 0);
    ASSERT_EQ(render->StartRender(chnB), 0);
    DecodedKeeper farDecoded;
    ruvedor::ViEImageProcess *image = a_->Vie().ImageProcess();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->RegisterRenderEffectFilter(chnB, farDecoded), 0);

    // Two seconds of moving pictures at 15 fps each way.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; i++) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i * 1000 / 15));
        std::vector<uint8_t> px = SyntheticI420(kW, kH, i), py = SyntheticI420(kW, kH, 1000 - i);
        ASSERT_EQ(inX->IncomingFrame(px.data(), static_cast<unsigned>(px.size()), kW, kH, ruvedor::kVideoI420, 0), 0);
        ASSERT_EQ(inY->IncomingFrame(py.data(), static_cast<unsigned>(py.size()), kW, kH, ruvedor::kVideoI420, 0), 0);
        drain(y_, b);
        drain(x_, a);
    }
    waitFor(
        [&] {
            drain(y_, b);
            drain(x_, a);
            return kept.count() >= 20;
        },
        10000);
    ASSERT_GE(kept.count(), 20u);

    std::vector<std::vector<uint8_t>> wire;
    {
        std::lock_guard<std::mutex> g(x_.mu);
        wire = x_.sent;
    }
    {
        std::lock_guard<std::mutex> g(y_.mu);
        ASSERT_FALSE(y_.sent.empty()); // the other way too
    }
    const int pt = wire.at(0).at(1) & 0x7f;
    const std::string plName = a_->EngineCodec(0).payloadName;
    EXPECT_EQ(image->DeregisterRenderEffectFilter(chnB), 0);
    EXPECT_EQ(Mvd_Close(a), 0);
    EXPECT_EQ(Mvd_Close(b), 0);
    cap->ReleaseCaptureDevice(devX);
    cap->ReleaseCaptureDevice(devY);

    // What went on the wire was protected: decrypt it with the oracle.
    TempDir dir;
    std::vector<UdpDatagram> dg;
    for (const auto &p : wire) {
        ASSERT_EQ(p[0] >> 6, 2);
        UdpDatagram d;
        d.timeUs = static_cast<uint32_t>(dg.size() * 1000);
        d.srcPort = 40000;
        d.dstPort = 5004;
        d.data = p;
        dg.push_back(d);
    }
    ASSERT_TRUE(writePcap(dir.file("srtp.pcap"), dg));
    auto r = runOracle("/usr/bin/python3 " + shellQuote(sourceDir() + "/tests/mme/srtp_oracle.py") + " rfc3711 " +
                       toHex(std::string(reinterpret_cast<const char *>(key), 30)) + " " +
                       shellQuote(dir.file("srtp.pcap")) + " " + shellQuote(dir.file("rtp.pcap")));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::vector<UdpDatagram> plain;
    std::string err;
    ASSERT_TRUE(readPcap(dir.file("rtp.pcap"), plain, err)) << err;
    ASSERT_EQ(plain.size(), wire.size());
    for (size_t i = 0; i < plain.size(); i++) {
        ASSERT_EQ(plain[i].data.size() + 10, wire[i].size()); // the 80-bit tag
        EXPECT_NE(0, std::memcmp(plain[i].data.data() + 12, wire[i].data() + 12, plain[i].data.size() - 12));
    }

    // ffmpeg decodes the plain stream through an SDP file.
    sockaddr_in sf{};
    int probe = mvdwBindLoopback(sf, 20000);
    ASSERT_GE(probe, 0);
    const uint16_t port = ntohs(sf.sin_port);
    ::close(probe);
    const std::string sdp = "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=call\nc=IN IP4 127.0.0.1\nt=0 0\nm=video " +
                            std::to_string(port) + " RTP/AVP " + std::to_string(pt) + "\na=rtpmap:" +
                            std::to_string(pt) + " " + plName + "/90000\n";
    ASSERT_TRUE(writeFile(dir.file("call.sdp"), sdp));
    // One picture per marked packet; the decoder holds the last few back
    // until its input ends, which a socket never does: ask for half.
    const int frames = static_cast<int>(std::count_if(plain.begin(), plain.end(), [](const UdpDatagram &d) {
                           return (d.data[1] & 0x80) != 0;
                       })) / 2;
    ASSERT_GE(frames, 10);
    std::atomic<bool> done{false};
    OracleResult decoded;
    std::thread far([&] {
        decoded = runOracle("timeout 60 ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp -i " +
                            shellQuote(dir.file("call.sdp")) + " -frames:v " + std::to_string(frames) +
                            " -f rawvideo -pix_fmt yuv420p -y " +
                            shellQuote(dir.file("out.yuv")) + " 2>&1");
        done = true;
    });
    int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    sf.sin_port = htons(port);
    // ffmpeg opens its port some time after start: resend until it has read
    // everything once (a late join starts at the next key frame).
    bool listening = waitFor(
        [&] {
            std::ifstream in("/proc/net/udp");
            char want[8];
            std::snprintf(want, sizeof want, ":%04X", port);
            for (std::string line; std::getline(in, line);)
                if (line.find(want) != std::string::npos && line.find(want) < 20)
                    return true;
            return done.load();
        },
        30000);
    ASSERT_TRUE(listening);
    for (const auto &d : plain) {
        ::sendto(tx, d.data.data(), d.data.size(), 0, reinterpret_cast<sockaddr *>(&sf), sizeof(sf));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ::close(tx);
    far.join();
    ASSERT_EQ(decoded.exitCode, 0) << decoded.out;
    EXPECT_EQ(decoded.out, "");
    const std::string out = readFile(dir.file("out.yuv"));
    const size_t fs = size_t(kW) * kH * 3 / 2;
    ASSERT_EQ(out.size(), fs * static_cast<size_t>(frames));

    // Every picture ffmpeg decoded is one the far stream decoded to render.
    size_t matched = 0;
    for (size_t n = 0; n < out.size() / fs; n++) {
        double best = 0;
        for (const std::string &f : farDecoded.frames)
            best = std::max(best, BytePsnr(out.substr(n * fs, fs), f));
        matched += best >= 45.0;
    }
    EXPECT_GE(matched * 10, (out.size() / fs) * 9) << matched << " of " << out.size() / fs;
}

} // namespace

} // namespace mvdw_call_test
