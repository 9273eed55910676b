// Arbitrary packets into a playing voice channel through its protection
// hook: the first byte picks RTP or RTCP and what the hook answers.
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/statistics.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace ruvedor;

namespace {

// Stands in for the channel's encryption in both directions. All four entries end in run(), so
// what happens to a packet depends on mode alone, not on whether it is RTP or RTCP.
class Hook : public Encryption {
public:
    void encrypt(int, unsigned char* in, unsigned char* out, int n, int* outLen) override { run(in, out, n, outLen); }
    void decrypt(int, unsigned char* in, unsigned char* out, int n, int* outLen, const char*, uint16_t) override
    {
        run(in, out, n, outLen);
    }
    void encrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* outLen) override
    {
        run(in, out, n, outLen);
    }
    void decrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* outLen, const char*,
                      uint16_t) override
    {
        run(in, out, n, outLen);
    }
    void run(unsigned char* in, unsigned char* out, int n, int* outLen)
    {
        // The mode comes from two input bits, so it is 0 to 3. For a 7-byte packet the reported
        // lengths are 7, 0, -1 and 3; modes 1 and 2 leave the output buffer unwritten.
        switch (mode) {
        case 0:
            std::memcpy(out, in, static_cast<size_t>(n));
            *outLen = n;
            break;
        case 1:
            *outLen = 0;
            break;
        case 2:
            *outLen = -1;
            break;
        default:  // shorter than given
            std::memcpy(out, in, static_cast<size_t>(n / 2));
            *outLen = n / 2;
            break;
        }
    }
    int mode = 0;
};

// Drops the bytes but reports the full length, so a send looks complete without a socket.
class NullTransport : public Transport {
public:
    int SendPacket(int, const void*, int len, uint32_t, uint32_t) override { return len; }
    int SendRTCPPacket(int, const void*, int len) override { return len; }
};

// The transport and hook registered with the channel are members here, so the rig must live as
// long as the channel uses them.
struct Rig {
    Rig() : stats(0), thread(ProcessThread::CreateProcessThread()), crit(CriticalSectionWrapper::CreateCriticalSection())
    {
        voe::Channel::CreateChannel(channel, 1, 0);
        channel->SetEngineInformation(stats, nullptr, nullptr, nullptr, *thread, nullptr, nullptr, crit);
        channel->Init();
        channel->RegisterExternalTransport(transport);
        channel->RegisterExternalEncryption(hook);
        channel->StartReceiving();
        channel->StartPlayout();
    }
    voe::Statistics stats;
    ProcessThread* thread;
    CriticalSectionWrapper* crit;
    NullTransport transport;
    Hook hook;
    voe::Channel* channel = nullptr;
    AudioFrame frame;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first call and never deleted: channel state left by one input is still there
    // for the next.
    static Rig* rig = new Rig;
    if (size < 1)
        return 0;
    // For example, 0x0D means hook mode 1, the RTCP entry, then a pull of audio at 16000 Hz.
    const uint8_t sel = data[0];
    rig->hook.mode = sel & 3;
    const int8_t* packet = reinterpret_cast<const int8_t*>(data + 1);
    const int32_t length = static_cast<int32_t>(size - 1);
    if (sel & 4)
        rig->channel->IncomingRTCPPacket(packet, length, "127.0.0.1", 0);
    else
        rig->channel->IncomingRTPPacket(packet, length, "127.0.0.1", 0);
    if (sel & 8) {
        // The frame is kept between inputs, so its rate is written again before each pull.
        rig->frame.sample_rate_hz_ = (sel & 16) ? 48000 : 16000;
        rig->channel->GetAudioFrame(1, rig->frame);
    }
    return 0;
}
