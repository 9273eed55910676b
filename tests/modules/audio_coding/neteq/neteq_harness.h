// An MCU with its packet buffer on test memory, the scripted DSP stub and
// length-only decoders: the packet side driven call by call.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modules/audio_coding/neteq/dsp_stub.h"
#include "modules/audio_coding/neteq/mcu.h"

namespace wexo::test::neteq {

// Drives the packet side of NetEQ without real decoding: a decoder is registered, packets are
// handed in, the stubbed DSP is run one call at a time, and the contents of the packet buffer are
// read back. All of this works on the one public mcu, so a test can also inspect or change it
// between steps. Each record holds one occupied slot with its payload copied out, so snapshots can
// be compared whole.
struct Stored {
    uint16_t seq;
    uint32_t ts;
    int pt;
    std::string bytes;
    int red;
    bool operator==(const Stored&) const = default;
};

class McuHarness {
public:
    // The clock is set after the memset, which would otherwise clear it. The backing memory is
    // 64-bit words with one to spare, but its size is passed on in 16-bit words: 6000 bytes give
    // 751 elements, so 3004 words are offered.
    explicit McuHarness(int slots = 20, int bytes = 6000, uint16_t fs = 8000,
                        ruvedor::RuveDorNetEQ_NowMsFn clock = nullptr)
        : memory_((bytes + 7) / 8 + 1)
    {
        std::memset(&mcu, 0, sizeof(mcu));
        mcu.PacketBuffer_inst.nowMs = clock;
        ruvedor::RuveDorNetEQ_McuReset(&mcu);
        ruvedor::RuveDorNetEQ_PacketBufferInit(&mcu.PacketBuffer_inst, slots,
                                               reinterpret_cast<int16_t*>(memory_.data()),
                                               static_cast<int>(memory_.size() * 4));
        ruvedor::RuveDorNetEQ_ResetAutomode(&mcu.BufferStat_inst.Automode_inst, slots);
        mcu.AVT_PlayoutOn = 1;
        ruvedor::RuveDorNetEQ_DspStubInit(&dsp, &mcu, fs);
    }

    int add(ruvedor::RuveDorNetEQDecoder kind, int pt, uint16_t fs = 8000)
    {
        return decoders_.Add(&mcu.codec_DB_inst, kind, static_cast<int16_t>(pt), fs);
    }

    // The packet only points at the payload's bytes, so the string must outlive the call. Its
    // length is narrowed to 16 bits, which limits a payload to 32767 bytes.
    int insert(int pt, uint16_t seq, uint32_t ts, const std::string& payload, uint32_t arrival = 0,
               uint32_t ssrc = 0x1234)
    {
        ruvedor::RTPPacket_t p{};
        p.seqNumber = seq;
        p.timeStamp = ts;
        p.ssrc = ssrc;
        p.payloadType = pt;
        p.payload = reinterpret_cast<const uint8_t*>(payload.data());
        p.payloadLen = static_cast<int16_t>(payload.size());
        return ruvedor::RuveDorNetEQ_RecInInternal(&mcu, &p, arrival);
    }

    int call() { return ruvedor::RuveDorNetEQ_DspStubCall(&dsp); }

    // Occupied slots in timestamp order (primary before a redundant copy).
    std::vector<Stored> stored() const
    {
        const auto& b = mcu.PacketBuffer_inst;
        std::vector<Stored> out;
        for (int i = 0; i < b.maxInsertPositions; ++i) {
            // A length of zero marks a free slot.
            if (b.payloadLengthBytes[i] == 0) continue;
            out.push_back({b.seqNumber[i], b.timeStamp[i], b.payloadType[i],
                           std::string(reinterpret_cast<const char*>(b.payloadLocation[i]),
                                       static_cast<size_t>(b.payloadLengthBytes[i])),
                           b.rcuPlCntr[i]});
        }
        // Timestamps can wrap, so the oldest is found by signed difference and the others are
        // sorted by their distance from it. With 0xFFFFFF00 and 0x100 the difference is -512, the
        // base is 0xFFFFFF00 and the distances are 0 and 512. This needs the stored timestamps to
        // lie within half the 32-bit range.
        const uint32_t base = out.empty() ? 0 : std::min_element(out.begin(), out.end(), [](auto& x, auto& y) {
                                                    return static_cast<int32_t>(x.ts - y.ts) < 0;
                                                })->ts;
        std::stable_sort(out.begin(), out.end(), [base](const Stored& x, const Stored& y) {
            if (x.ts != y.ts) return x.ts - base < y.ts - base;
            return x.red < y.red;
        });
        return out;
    }

    std::vector<uint16_t> nack()
    {
        // Sized for one entry per slot before the call, then cut to the count reported.
        std::vector<uint16_t> list(static_cast<size_t>(mcu.PacketBuffer_inst.maxInsertPositions));
        int n = 0;
        ruvedor::RuveDorNetEQ_PacketBufferGetNackList(&mcu.PacketBuffer_inst, list.data(), &n);
        list.resize(static_cast<size_t>(n));
        return list;
    }

    ruvedor::MCUInst_t mcu;
    ruvedor::RuveDorNetEQ_DspStub dsp;

private:
    std::vector<uint64_t> memory_;
    ruvedor::RuveDorNetEQ_StubDecoders decoders_;
};

inline std::vector<uint16_t> seqs(const std::vector<Stored>& s)
{
    std::vector<uint16_t> out;
    for (const auto& x : s) out.push_back(x.seq);
    return out;
}

} // namespace wexo::test::neteq
