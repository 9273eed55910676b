// Two voice engines with one channel each, for the RTP/RTCP and SDP tests:
// a wire that hands packets straight to the peer channel, a tone source and
// its SNR, and waits with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/voice_engine/main/source/peer_link.h"
#include "tests/voice_engine/main/source/recording_adm.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_neteq_stats.h"
#include "voice_engine/main/interface/voe_rtp_rtcp.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace wexo::test::voe {

inline bool waitUntil(const std::function<bool()>& done, int ms = 5000) { return wexo::test::waitFor(done, ms); }

// Hands each packet to the peer channel and keeps the wire bytes.
class PairWire : public ruvedor::Transport, public PeerLink {
public:
    int SendPacket(int, const void* data, int len, uint32_t, uint32_t) override { return pass(false, data, len); }
    int SendRTCPPacket(int, const void* data, int len) override { return pass(true, data, len); }
    std::vector<std::vector<uint8_t>> packets(bool rtcp)
    {
        std::lock_guard<std::mutex> l(m);
        return rtcp ? rtcpPackets : rtpPackets;
    }

private:
    int pass(bool rtcp, const void* data, int len)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        {
            std::lock_guard<std::mutex> l(m);
            (rtcp ? rtcpPackets : rtpPackets).emplace_back(p, p + len);
        }
        deliver(rtcp, reinterpret_cast<const int8_t*>(p), len);
        return len;
    }
    std::mutex m;
    std::vector<std::vector<uint8_t>> rtpPackets, rtcpPackets;
};

struct VoiceEnd {
    VoiceEnd()
    {
        engine = ruvedor::VoiceEngine::Create();
        base = ruvedor::VoEBase::GetInterface(engine);
        rtp = ruvedor::VoERTP_RTCP::GetInterface(engine);
        neteq = ruvedor::VoENetEqStats::GetInterface(engine);
        EXPECT_EQ(0, base->Init(&adm));
        id = base->CreateChannel();
        scope = new ruvedor::voe::ScopedChannel(
            static_cast<ruvedor::VoiceEngineImpl*>(engine)->channel_manager(), id);
        ch = scope->ChannelPtr();
        ch->GetRtpRtcp(module);
    }
    ~VoiceEnd()
    {
        delete scope;
        neteq->Release();
        rtp->Release();
        base->Release();
        ruvedor::VoiceEngine::Delete(engine);
    }
    // 10 ms of tone into the send path.
    void pushTone(int rate, long sample)
    {
        ruvedor::AudioFrame f;
        f.sample_rate_hz_ = rate;
        f.samples_per_channel_ = static_cast<uint16_t>(rate / 100);
        f.num_channels_ = 1;
        for (int i = 0; i < rate / 100; ++i)
            f.data_[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 700.0 * double(sample + i) / rate));
        ASSERT_EQ(0, ch->Demultiplex(f));
        ASSERT_EQ(0, ch->PrepareEncodeAndSend(rate));
        ASSERT_GE(ch->EncodeAndSend(true, true), 0);
    }
    // One 20 ms PCMU-sized payload straight through the RTP/RTCP module.
    int sendPayload(uint32_t ts)
    {
        std::vector<uint8_t> payload(160, 0x55);
        return module->SendOutgoingData(ruvedor::kAudioFrameSpeech, 0, ts, payload.data(), 160);
    }

    RecordingAdm adm;
    ruvedor::VoiceEngine* engine = nullptr;
    ruvedor::VoEBase* base = nullptr;
    ruvedor::VoERTP_RTCP* rtp = nullptr;
    ruvedor::VoENetEqStats* neteq = nullptr;
    int id = -1;
    ruvedor::voe::ScopedChannel* scope = nullptr;
    ruvedor::voe::Channel* ch = nullptr;
    ruvedor::RtpRtcp* module = nullptr;
};

// Binds the end's receive sockets on 127.0.0.1 (RTCP on the next port);
// the RTP port, or -1.
inline int bindLoopback(VoiceEnd& end)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const uint16_t port = wexo::test::freeLoopbackPort(true);
        if (port < 65535 && end.ch->SetLocalReceiver(port, uint16_t(port + 1), "127.0.0.1", nullptr) == 0)
            return port;
    }
    return -1;
}

// The receiver takes RTP only from the sender's SSRC. A port of loopback
// just freed may still get packets a sender of another test process aims
// at it; one with a new SSRC resets the receive counters a test waits on.
// Call once the sender's SSRC is final (after its send description).
inline void receiveOnlyFrom(VoiceEnd& receiver, const VoiceEnd& sender)
{
    EXPECT_EQ(0, receiver.module->SetSSRCFilter(true, sender.module->SSRC()));
}

// Cuts the wires before the ends go; declare after the ends.
struct PairUnlink {
    PairWire* a;
    PairWire* b;
    ~PairUnlink()
    {
        a->unlink();
        b->unlink();
    }
};

// SNR in dB of x against the best-fitting 700 Hz sine at the rate.
inline double toneSnrDb(const std::vector<double>& x, int rate)
{
    double ss = 0, sc = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        ss += x[i] * std::sin(2 * M_PI * 700.0 * double(i) / rate);
        sc += x[i] * std::cos(2 * M_PI * 700.0 * double(i) / rate);
    }
    const double a = 2 * ss / double(x.size()), b = 2 * sc / double(x.size());
    double sig = 0, err = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double fit = a * std::sin(2 * M_PI * 700.0 * double(i) / rate) +
                           b * std::cos(2 * M_PI * 700.0 * double(i) / rate);
        sig += fit * fit;
        err += (x[i] - fit) * (x[i] - fit);
    }
    return 10 * std::log10(sig / (err + 1e-9));
}

} // namespace wexo::test::voe
