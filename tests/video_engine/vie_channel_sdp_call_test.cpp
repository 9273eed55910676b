// A video call set up by SDP alone, with ffmpeg at the far end: a channel's
// receive description, once that channel is closed, is given to ffmpeg; a
// second channel sets up sending from the same text and sends H.264 over
// UDP on 127.0.0.1, and what ffmpeg decodes is compared with what was sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"
#include "tests/video_engine/vie_sdp_end.h"
#include "video_engine/include/vie_capture.h"

namespace vie_channel_sdp_call_test {

using namespace ruvedor;
using wexo::test::BytePsnr;
using wexo::test::vie::SdpCodec;
using wexo::test::vie::SdpEnd;
using wexo::test::vie::SdpSized;

constexpr uint16_t kWidth = 320, kHeight = 240;
constexpr int kFps = 15;
constexpr int kDecoded = 20;

// Whether some socket holds UDP port `port`, on any local address
// (/proc/net/udp: "sl local_address rem_address ...").
bool UdpBound(uint16_t port)
{
    std::ifstream in("/proc/net/udp");
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string slot, local;
        if (fields >> slot >> local && local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0)
            return true;
    }
    return false;
}

// A still picture with detail in every plane: bars, a ramp and a grid.
std::string Picture()
{
    std::string p(size_t(kWidth) * kHeight * 3 / 2, '\0');
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            p[size_t(y) * kWidth + x] = char(((x / 40) * 30 + y / 2 + ((x / 8 + y / 8) % 2) * 40) & 0xFF);
    const size_t chroma = size_t(kWidth / 2) * (kHeight / 2);
    for (size_t i = 0; i < chroma; ++i) {
        const size_t x = i % (kWidth / 2), y = i / (kWidth / 2);
        p[size_t(kWidth) * kHeight + i] = char(64 + x);
        p[size_t(kWidth) * kHeight + chroma + i] = char(200 - y);
    }
    return p;
}

TEST(ViEChannelSdpCall, FfmpegDecodesWhatTheDescriptionSetUp)
{
    wexo::test::TempDir dir;
    uint16_t port = 0;
    std::string sdp;
    {
        // What ffmpeg will receive: H.264 at 96, 320x240, RTCP on its own port.
        SdpEnd receiver;
        receiver.receive(SdpSized(SdpCodec(kVideoCodecH264, 96), kWidth, kHeight, 200, 600, kFps));
        port = receiver.bindLoopback();
        sdp = std::string(wexo::test::vie::kSdpSession) + receiver.description("H264");
    }
    ASSERT_NE(std::string::npos, sdp.find("m=video " + std::to_string(port) + " RTP/AVP 96\n")) << sdp;
    ASSERT_TRUE(wexo::test::writeFile(dir.file("recv.sdp"), sdp));

    std::atomic<bool> done{false};
    wexo::test::OracleResult decoded;
    std::thread far_end([&] {
        decoded = wexo::test::runOracle(
            "timeout 60 ffmpeg -nostdin -v error -protocol_whitelist file,udp,rtp -i " +
            wexo::test::shellQuote(dir.file("recv.sdp")) + " -frames:v " + std::to_string(kDecoded) +
            " -f rawvideo -pix_fmt yuv420p -y " + wexo::test::shellQuote(dir.file("out.yuv")));
        done = true;
    });
    const bool listening = wexo::test::waitFor([&] { return UdpBound(port) || done; }, 30000) && !done;

    SdpEnd sender;
    sender.receive(SdpCodec(kVideoCodecH264, 121));   // the name the description offers
    sender.bindLoopback();
    int device = -1;
    ViEExternalCapture* input = nullptr;
    ViECapture* capture = sender.e.capture;
    bool sending = false;
    if (listening) {
        EXPECT_EQ(0, sender.e.base->SetSendDescription(sender.id, sdp.c_str()));
        VideoCodec sent{};
        EXPECT_EQ(0, sender.codec->GetSendCodec(sender.id, sent));
        EXPECT_EQ(96, sent.payloadType);
        EXPECT_EQ(kWidth, sent.width);
        EXPECT_EQ(kHeight, sent.height);
        EXPECT_EQ(0, capture->AllocateExternalCaptureDevice(device, input));
        EXPECT_EQ(0, capture->ConnectCaptureDevice(device, sender.id));
        sending = input && sender.e.base->StartSend(sender.id) == 0;
    }
    std::string picture = Picture();
    // In real time, with a key frame now and then for a decoder that joins late.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; sending && !done && i < 60 * kFps; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i * 1000 / kFps));
        ASSERT_EQ(0, input->IncomingFrame(reinterpret_cast<unsigned char*>(picture.data()),
                                          unsigned(picture.size()), kWidth, kHeight, kVideoI420,
                                          100000 + uint64_t(i) * 1000 / kFps));
        if (i % kFps == kFps - 1)
            sender.codec->SendKeyFrame(sender.id);
    }
    if (sending)
        sender.e.base->StopSend(sender.id);
    if (device >= 0) {
        capture->DisconnectCaptureDevice(sender.id, device);
        capture->ReleaseCaptureDevice(device);
    }
    far_end.join();
    ASSERT_TRUE(listening) << "ffmpeg did not open port " << port;
    ASSERT_TRUE(sending);
    ASSERT_EQ(0, decoded.exitCode);
    const std::string out = wexo::test::readFile(dir.file("out.yuv"));
    ASSERT_EQ(picture.size() * kDecoded, out.size());
    double sum = 0;
    for (int n = 0; n < kDecoded; ++n)
        sum += BytePsnr(picture, out.substr(size_t(n) * picture.size(), picture.size()));
    EXPECT_GE(sum / kDecoded, 30.0);
}

// The fullest description we write, as GStreamer's SDP reader turns it into
// the caps of its RTP elements: the H.264 parameters, every feedback kind,
// the extension, RED, ULPFEC and RTX with its associated payload type.
TEST(ViEChannelSdpCall, GstreamerReadsTheFullestDescription)
{
    SdpEnd end;
    VideoCodec h264 = SdpSized(SdpCodec(kVideoCodecH264, 96), 640, 480, 200, 800, kFps);
    h264.codecSpecific.H264.rpsi = 1;
    end.receive(h264);
    end.receive(SdpCodec(kVideoCodecRED, 116));
    end.receive(SdpCodec(kVideoCodecULPFEC, 117));
    end.bindLoopback();
    end.with([](ViEChannel& c) {
        ASSERT_EQ(0, c.EnableRtcpMux(true));
        ASSERT_EQ(0, c.SetNACKStatus(true));
        ASSERT_EQ(0, c.EnableTMMBR(true));
        ASSERT_EQ(0, c.SetKeyFrameRequestMethod(kKeyFrameReqPliRtcp));
        ASSERT_EQ(0, c.RegisterReceiveRtpHeaderExtension(kRtpExtensionVideoOrientation, 4));
        c.SetRTXReceiveStatus(true);
        c.SetRTXReceivePayloadType(100, 96);
    });
    const std::string media = end.description();
    wexo::test::TempDir dir;
    ASSERT_TRUE(wexo::test::writeFile(dir.file("offer.sdp"), wexo::test::vie::kSdpSession + media));
    const auto caps = wexo::test::runOracle(
        "/usr/bin/python3 " + wexo::test::shellQuote(wexo::test::sourceDir() + "/tests/support/gst_sdp_caps.py") +
        " " + wexo::test::shellQuote(dir.file("offer.sdp")));
    ASSERT_EQ(0, caps.exitCode) << media;
    std::map<int, std::string> by_pt;
    std::istringstream lines(caps.out);
    for (std::string line; std::getline(lines, line);)
        by_pt[std::stoi(line)] = line;
    ASSERT_EQ(4u, by_pt.size()) << caps.out;
    const std::string& video = by_pt[96];
    for (const char* field : {"encoding-name=(string)H264", "clock-rate=(int)90000", "packetization-mode=(string)1",
                              "profile=(string)baseline", "rtcp-fb-nack=(boolean)true",
                              "rtcp-fb-nack-pli=(boolean)true", "rtcp-fb-ccm-tmmbr=(boolean)true",
                              "rtcp-fb-ack-rpsi=(boolean)true", "extmap-4=(string)urn:3gpp:video-orientation",
                              "a-rtcp-mux="})
        EXPECT_NE(std::string::npos, video.find(field)) << field << "\n" << video;

    EXPECT_NE(std::string::npos, by_pt[116].find("encoding-name=(string)RED")) << by_pt[116];
    EXPECT_NE(std::string::npos, by_pt[117].find("encoding-name=(string)ULPFEC")) << by_pt[117];
    EXPECT_NE(std::string::npos, by_pt[100].find("encoding-name=(string)RTX")) << by_pt[100];
    EXPECT_NE(std::string::npos, by_pt[100].find("apt=(string)96")) << by_pt[100];
}

} // namespace vie_channel_sdp_call_test
