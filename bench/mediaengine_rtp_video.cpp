// Video payload and FEC hot paths against the plain work they stand on:
// packetizing + parsing a 100 kB H.264 frame vs copying it (target <= 2x);
// FEC over 48 x 1200-byte packets at factor 255 vs a plain XOR of the same
// bytes (<= 2x); FEC receiver cost per packet at 300 recovered entries vs 30
// (<= 1.5x).
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/receiver_fec.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_payload_parser.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace ruvedor;

namespace {

const size_t kFrame = 100 * 1000;
const int kMax = 1200;

std::vector<uint8_t> frameBytes()
{
    std::vector<uint8_t> f(kFrame);
    for (size_t i = 0; i < kFrame; ++i)
        f[i] = static_cast<uint8_t>(i * 31 + 7);
    f[0] = 0x65;
    return f;
}

void BM_H264PacketizeParse(benchmark::State& state)
{
    const auto frame = frameBytes();
    RTPFragmentationHeader frag;
    frag.SetCapacity(1);
    frag.fragmentationVectorSize = 1;
    frag.fragmentationOffset[0] = 0;
    frag.fragmentationLength[0] = kFrame;
    uint8_t buf[1500];
    for (auto _ : state) {
        RtpFormatH264 p(frame.data(), kMax, kFrame, frag);
        bool last = false;
        int keys = 0;
        while (!last) {
            int len = 0;
            if (p.NextPacket(buf, &len, &last) < 0)
                break;
            ModuleRTPUtility::RTPPayload parsed;
            ModuleRTPUtility::RTPPayloadParser(kRtpH264Video, buf, static_cast<uint16_t>(len), 0)
                .Parse(parsed);
            keys += parsed.frameType == 0;
        }
        benchmark::DoNotOptimize(keys);
    }
    state.SetBytesProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_H264PacketizeParse);

void BM_H264CopyBaseline(benchmark::State& state)
{
    const auto frame = frameBytes();
    uint8_t buf[1500];
    for (auto _ : state) {
        for (size_t pos = 0; pos < kFrame; pos += kMax - 2) {
            const size_t n = std::min<size_t>(kMax - 2, kFrame - pos);
            memcpy(buf + 2, frame.data() + pos, n);
            benchmark::DoNotOptimize(buf);
        }
    }
    state.SetBytesProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_H264CopyBaseline);

struct MediaPackets {
    std::vector<ForwardErrorCorrection::Packet*> owned;
    ForwardErrorCorrection::PacketList list;
    MediaPackets(int count, int length, uint16_t firstSeq = 100)
    {
        for (int i = 0; i < count; ++i) {
            auto* p = new ForwardErrorCorrection::Packet();
            p->length = static_cast<uint16_t>(length);
            for (int b = 0; b < length; ++b)
                p->data[b] = static_cast<uint8_t>(b * 3 + i);
            p->data[0] = 0x80;
            p->data[1] = 96;
            p->data[2] = static_cast<uint8_t>((firstSeq + i) >> 8);
            p->data[3] = static_cast<uint8_t>(firstSeq + i);
            owned.push_back(p);
            list.push_back(p);
        }
    }
    ~MediaPackets()
    {
        for (auto* p : owned)
            p->Release();
    }
};

void BM_FecGenerate48(benchmark::State& state)
{
    MediaPackets media(48, 1200);
    ForwardErrorCorrection fec(0);
    for (auto _ : state) {
        ForwardErrorCorrection::PacketList out;
        fec.GenerateFEC(media.list, 255, 0, false, out);
        benchmark::DoNotOptimize(out.front()->data[20]);
    }
}
BENCHMARK(BM_FecGenerate48);

// The XOR the table implies: each packet into the rows that protect it.
void BM_FecXorBaseline48(benchmark::State& state)
{
    MediaPackets media(48, 1200);
    std::vector<uint8_t> rows(48 * 1500);
    const uint8_t* mask = internal::PacketMaskTable(48, 48);
    for (auto _ : state) {
        memset(rows.data(), 0, rows.size());
        for (int j = 0; j < 48; ++j) {
            uint8_t* row = rows.data() + j * 1500;
            int i = 0;
            for (const auto* p : media.list) {
                if (mask[j * 6 + i / 8] & (0x80 >> (i % 8)))
                    for (int b = 0; b < p->length; ++b)
                        row[b] ^= p->data[b];
                ++i;
            }
        }
        benchmark::DoNotOptimize(rows[20]);
    }
}
BENCHMARK(BM_FecXorBaseline48);

class NullSink : public RecoveredPacketReceiver {
public:
    int32_t ReceiveRecoveredPacketCallback(RuveDorRTPHeader*, const uint8_t*, uint16_t length) override
    {
        sum += length;
        return 0;
    }
    uint64_t sum = 0;
};

// Per media packet with the recovered list held at `range(0)` entries: 300 is
// the list's cap, a smaller list is held by the 3000-number age limit with
// numbers that step by 3000 / entries. Either way every packet also ages one
// entry out, so both sizes do the same work apart from the list's length.
void BM_ReceiverFecPerPacket(benchmark::State& state)
{
    NullSink sink;
    ReceiverFEC rx(0, &sink);
    rx.SetPayloadTypeFEC(117);
    const int entries = static_cast<int>(state.range(0));
    const uint16_t step = static_cast<uint16_t>(entries >= 300 ? 1 : 3000 / entries);
    uint8_t pkt[1500] = {};
    pkt[0] = 0x80;
    pkt[1] = 96;
    uint16_t seq = 0;
    RuveDorRTPHeader h{};
    h.headerLength = 12;
    auto push = [&] {
        pkt[2] = static_cast<uint8_t>(seq >> 8);
        pkt[3] = static_cast<uint8_t>(seq);
        h.sequenceNumber = seq;
        seq = static_cast<uint16_t>(seq + step);
        rx.AddReceivedFECPacket2(&h, pkt, 200);
        rx.ProcessReceivedFEC();
    };
    for (int i = 0; i < 2 * entries + 10; ++i)
        push();
    for (auto _ : state)
        push();
    benchmark::DoNotOptimize(sink.sum);
}
BENCHMARK(BM_ReceiverFecPerPacket)->Arg(30)->Arg(300);

} // namespace
