// One video engine with one channel for the SDP tests: its codec
// sub-interface, an external transport or loopback sockets, and the receive
// description through the base.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/video_coding/main/interface/video_coding.h"
#include "tests/support/test_support.h"
#include "tests/video_engine/vie_engine_fixture.h"
#include "video_engine/include/vie_codec.h"

namespace wexo::test::vie {

// The session lines before a media section.
inline const char kSdpSession[] = "v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nt=0 0\n";

class SdpNullTransport : public ruvedor::Transport {
public:
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
};

// The coding module's settings of a codec type (RED and ULPFEC by name
// alone) at a payload type.
inline ruvedor::VideoCodec SdpCodec(ruvedor::VideoCodecType type, uint8_t pt)
{
    ruvedor::VideoCodec c{};
    if (type == ruvedor::kVideoCodecRED || type == ruvedor::kVideoCodecULPFEC) {
        c.codecType = type;
        std::strcpy(c.payloadName, type == ruvedor::kVideoCodecRED ? "red" : "ulpfec");
    } else {
        EXPECT_EQ(0, ruvedor::VideoCodingModule::Codec(type, &c));
    }
    c.payloadType = pt;
    return c;
}

// A codec with its size, rates (kbit/s, the start one halfway) and frame rate.
inline ruvedor::VideoCodec SdpSized(ruvedor::VideoCodec c, uint16_t width, uint16_t height, uint32_t min_kbps,
                                    uint32_t max_kbps, uint8_t fps)
{
    c.width = width;
    c.height = height;
    c.minBitrateKbps = min_kbps;
    c.maxBitrateKbps = max_kbps;
    c.startBitrateKbps = (min_kbps + max_kbps) / 2;
    c.maxFramerate = fps;
    return c;
}

// One engine with one channel, reached through its codec sub-interface and
// directly.
struct SdpEnd {
    Engine e;
    ruvedor::ViECodec* codec = ruvedor::ViECodec::GetInterface(e.engine);
    int id = e.Channel();
    SdpNullTransport transport;
    bool external = false;

    ~SdpEnd()
    {
        if (external)
            with([](ruvedor::ViEChannel& c) { c.DeregisterSendTransport(); });
        codec->Release();
    }
    template <typename F>
    void with(F f)
    {
        e.WithChannel(id, [&](ruvedor::ViEChannel* c, ruvedor::ViEEncoder*) { f(*c); });
    }
    void receive(const ruvedor::VideoCodec& c) { ASSERT_EQ(0, codec->SetReceiveCodec(id, c)) << c.payloadName; }
    void useExternalTransport()
    {
        with([&](ruvedor::ViEChannel& c) { ASSERT_EQ(0, c.RegisterSendTransport(transport)); });
        external = true;
    }
    // RTP on a free port of 127.0.0.1, RTCP on the next; the RTP port.
    uint16_t bindLoopback()
    {
        const uint16_t port = freeLoopbackPort(true);
        int result = -1;
        with([&](ruvedor::ViEChannel& c) {
            c.EnableRtcpMux(false);
            result = c.SetLocalReceiver(port, uint16_t(port + 1), "127.0.0.1");
        });
        EXPECT_EQ(0, result) << port;
        return port;
    }
    std::string description(const char* preferences = nullptr)
    {
        std::vector<char> buffer(ruvedor::kViEMaxReceiveDescriptionLength + 1);
        const int n = e.base->GetReceiveDescription(id, buffer.data(), preferences);
        EXPECT_GT(n, 0);
        return n > 0 ? std::string(buffer.data(), size_t(n)) : std::string();
    }
};

} // namespace wexo::test::vie
