// Arbitrary datagrams through a video channel's receiver: its RTP and RTCP
// entries with an external decryption whose output length the input
// scripts, simulcast modules beside the channel's RTP module, and the
// payloads going on to a real coding module. The first byte picks the
// decryption mode and the number of simulcast modules; then each datagram
// is a byte of flags (RTCP, entry) and a two-byte length before its bytes.
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "video_engine/vie_receiver.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>

using namespace ruvedor;

namespace {

class StepClock : public RtpRtcpClock, public TickTimeBase {
public:
    uint32_t GetTimeInMS() override { return static_cast<uint32_t>(ms += 3); }
    void CurrentNTP(uint32_t& secs, uint32_t& frac) override
    {
        secs = 3900000000u + static_cast<uint32_t>(ms / 1000);
        frac = static_cast<uint32_t>(ms % 1000) * 4294967u;
    }
    int64_t MillisecondTimestamp() override { return ms; }
    int64_t MicrosecondTimestamp() override { return ms * 1000; }
    int64_t ms = 100000;
};

// Mode 0: XOR with the key; 1: drops `cut` bytes; 2: nothing; 3: fails;
// 4: claims one byte more than the buffer holds. Never writes past 1500.
class FuzzDecryption : public Encryption {
public:
    void encrypt(int, unsigned char*, unsigned char*, int, int* out) override { *out = -1; }
    void encrypt_rtcp(int, unsigned char*, unsigned char*, int, int* out) override { *out = -1; }
    void decrypt(int, unsigned char* in, unsigned char* out, int n, int* outLen, const char*, uint16_t) override
    {
        run(in, out, n, outLen);
    }
    void decrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* outLen, const char*,
                      uint16_t) override
    {
        run(in, out, n, outLen);
    }
    ~FuzzDecryption() override {}
    int mode = 0;
    int cut = 0;
    uint8_t key = 0;

private:
    void run(const unsigned char* in, unsigned char* out, int n, int* outLen)
    {
        const int written = std::min(n, 1500);
        for (int i = 0; i < written; ++i)
            out[i] = in[i] ^ key;
        switch (mode) {
        case 0: *outLen = written; break;
        case 1: *outLen = std::max(written - cut, 0); break;
        case 2: *outLen = 0; break;
        case 3: *outLen = -1; break;
        default: *outLen = 1501; break;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t setup = data[0];
    StepClock clock;
    ModuleRtpRtcpImpl channel(1, 0, false, &clock);
    ModuleRtpRtcpImpl sim1(2, 1, false, &clock), sim2(3, 2, false, &clock);
    // Report times from fixed seeds, so that an input replays as it ran.
    for (ModuleRtpRtcpImpl* m : {&channel, &sim1, &sim2})
        m->SetReportIntervalSeed(1);
    VideoCodingModule* vcm = VideoCodingModule::Create(1, &clock);
    vcm->InitializeReceiver();
    VideoCodec h264{};
    h264.codecType = kVideoCodecH264;
    std::strcpy(h264.payloadName, "H264");
    h264.payloadType = 96;
    channel.RegisterReceivePayload(h264);
    channel.SetRTCPStatus(kRtcpCompound);
    channel.SetReceivingStatus(true, true);
    sim1.SetRTCPStatus(kRtcpCompound);
    sim1.SetReceivingStatus(true, true);
    sim2.SetReceivingStatus(true, true);
    {
        ViEReceiver receiver(1, 2, channel, *vcm);
        channel.RegisterIncomingDataCallback(&receiver);
        FuzzDecryption decryption;
        decryption.mode = setup % 5;
        decryption.cut = setup >> 4;
        decryption.key = (setup & 0x08) ? 0x5A : 0;
        if (setup & 0x80)
            receiver.RegisterExternalDecryption(&decryption);
        std::list<RtpRtcp*> simulcast;
        if (setup & 0x20)
            simulcast.push_back(&sim1);
        if (setup & 0x40)
            simulcast.push_back(&sim2);
        receiver.RegisterSimulcastRtpRtcpModules(simulcast);
        receiver.StartReceive();
        size_t pos = 1;
        while (pos + 3 <= size) {
            const uint8_t flags = data[pos];
            const size_t len = std::min<size_t>(size_t(data[pos + 1]) << 8 | data[pos + 2], size - pos - 3);
            pos += 3;
            const uint8_t* p = data + pos;
            const bool rtcp = flags & 1;
            if (flags & 2) {
                if (rtcp)
                    receiver.ReceivedRTCPPacket(p, static_cast<int>(len));
                else
                    receiver.ReceivedRTPPacket(p, static_cast<int>(len));
            } else if (rtcp) {
                receiver.IncomingRTCPPacket(reinterpret_cast<const int8_t*>(p), static_cast<int32_t>(len), "127.0.0.1",
                                            5004);
            } else {
                receiver.IncomingRTPPacket(reinterpret_cast<const int8_t*>(p), static_cast<int32_t>(len), "127.0.0.1",
                                           5004);
            }
            if (flags & 4)
                vcm->Decode(0);
            pos += len;
        }
        channel.RegisterIncomingDataCallback(nullptr);
    }
    VideoCodingModule::Destroy(vcm);
    return 0;
}
