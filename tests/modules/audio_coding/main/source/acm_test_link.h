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
        const std::string primary = s.payload.substr(0, s.fragLen[0]);
        if (s.fragLen.size() < 2 || s.fragLen[1] == 0) return std::string(1, char(s.fragPt[0] & 0x7F)) + primary;
        const std::string redundant = s.payload.substr(s.fragOffset[1], s.fragLen[1]);
        std::string out;
        const uint32_t off = s.fragTimeDiff[1];
        out += char(0x80 | (s.fragPt[1] & 0x7F));
        out += char((off >> 6) & 0xFF);
        out += char(((off & 0x3F) << 2) | ((s.fragLen[1] >> 8) & 3));
        out += char(s.fragLen[1] & 0xFF);
        out += char(s.fragPt[0] & 0x7F);
        return out + redundant + primary;
    }

    std::vector<Sent> sent;

private:
    ruvedor::AudioCodingModule* rx_;
    double loss_;
    std::mt19937 rng_;
    uint16_t seq_ = 1000;
};

} // namespace wexo::test::acm
