// Two audio coding modules joined by a perfect (or lossy) packet link on a
// fake clock: what the sender's Process hands to SendData goes straight to
// the receiver's IncomingPacket, and the receiver plays out 10 ms per tick.
#pragma once

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "tests/support/test_support.h"
#include "tools/red_payload.h"

namespace wexo::test::acm {

struct Sent {
    ruvedor::FrameType frameType;
    uint8_t pt;
    uint32_t ts;
    std::string payload;
    bool red;
    std::vector<uint32_t> fragLen, fragOffset;
    std::vector<uint16_t> fragTimeDiff;
    std::vector<uint8_t> fragPt;
};

class Link : public ruvedor::AudioPacketizationCallback {
public:
    explicit Link(ruvedor::AudioCodingModule* rx = nullptr, double loss = 0, unsigned seed = 1)
        : rx_(rx), loss_(loss), rng_(seed) {}
    int32_t SendData(ruvedor::FrameType frameType, uint8_t pt, uint32_t ts, const uint8_t* payload, uint16_t size,
                     const ruvedor::RTPFragmentationHeader* frag) override
    {
        // With RED the fragments lie in the module's buffer: the redundant one at its offset.
        size_t span = size;
        if (frag) {
            for (int i = 0; i < frag->fragmentationVectorSize; ++i)
                span = std::max<size_t>(span, frag->fragmentationOffset[i] + frag->fragmentationLength[i]);
        }
        Sent s{frameType, pt, ts, std::string(reinterpret_cast<const char*>(payload), span), frag != nullptr, {}, {}, {}, {}};
        if (frag) {
            for (int i = 0; i < frag->fragmentationVectorSize; ++i) {
                s.fragLen.push_back(frag->fragmentationLength[i]);
                s.fragOffset.push_back(frag->fragmentationOffset[i]);
                s.fragTimeDiff.push_back(frag->fragmentationTimeDiff[i]);
                s.fragPt.push_back(frag->fragmentationPlType[i]);
            }
        }
        sent.push_back(s);
        if (size == 0 || !rx_) return 0;
        std::string wire = s.payload;
        uint8_t wirePt = pt;
        if (frag) wire = red2198(s, wirePt);
        if (std::uniform_real_distribution<double>(0, 100)(rng_) < loss_) {
            ++seq_;
            return 0;
        }
        ruvedor::RuveDorRTPHeader h;
        std::memset(&h, 0, sizeof h);
        h.payloadType = wirePt;
        h.sequenceNumber = seq_++;
        h.timestamp = ts;
        h.ssrc = 0x1234;
        h.type.Audio.channel = 1;
        h.type.Audio.isCNG = frameType == ruvedor::kAudioFrameCN;
        rx_->IncomingPacket(reinterpret_cast<const uint8_t*>(wire.data()), static_cast<int32_t>(wire.size()), h);
        return 0;
    }

    // The RFC 2198 payload the RTP layer would build from the two fragments.
    std::string red2198(const Sent& s, uint8_t& pt) const
    {
        pt = s.pt;
        return tools::redPayload(reinterpret_cast<const uint8_t*>(s.payload.data()), s.fragOffset.data(),
                                 s.fragLen.data(), s.fragTimeDiff.data(), s.fragPt.data());
    }

    std::vector<Sent> sent;

private:
    ruvedor::AudioCodingModule* rx_;
    double loss_;
    std::mt19937 rng_;
    uint16_t seq_ = 1000;
};

} // namespace wexo::test::acm
