// Received transport packets as the receiver reads them: the TVM and TVCP
// checks never read past the buffer and agree with what ParseTVM fills, the
// RTP header length stays within the buffer, and the parsed send times and
// lengths of a stream of such packets go through the bitrate statistics,
// the trend detector and the rate controller without overflow.
//
// Input: records of [u16 length][u16 arrival step ms][length bytes].
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "utils/plon/transport/bitrate_stats.h"
#include "utils/plon/transport/ou_trend_detect.h"
#include "utils/plon/transport/remote_rate_control.h"
#include "utils/plon/transport/tvm_header.h"

namespace {

void checkOne(const uint8_t *p, uint32_t n)
{
    // An exact copy, so that ASan sees a read past its end.
    std::vector<uint8_t> exact(p, p + n);
    const uint8_t *data = n ? exact.data() : nullptr;
    plon::TVMHeaderParser parser(data, n);
    const bool tvm = parser.TVM(), tvcp = parser.TVCP();
    if (tvm && tvcp)
        __builtin_trap();
    if ((tvm && n < 12) || (tvcp && n < 3))
        __builtin_trap();
    plon::TVMHeader h{};
    if (parser.ParseTVM(h)) {
        if (n < 12 || h.headerLength != 12 || h.isRedundant + h.isRetransmission + h.isPadding > 1)
            __builtin_trap();
        if (h.longLength ? 12u + h.payloadLength > n : h.payloadLength != static_cast<uint16_t>(n - 12))
            __builtin_trap();
    } else if (n >= 12 && !(exact[10] & 0x80)) {
        __builtin_trap();
    }
    plon::TVCPHeader t{};
    if (parser.ParseTVCP(t) != (n >= 3) || (n >= 3 && t.type != (exact[2] & 0x0F)))
        __builtin_trap();
    const int rtp = plon::GetRtpHeaderLength(data, n);
    if (rtp != -1 && (rtp < 12 || static_cast<uint32_t>(rtp) > n))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    plon::BitRateStats incoming, recent(500);
    std::unique_ptr<plon::OUTrendDetect> detector(plon::CreateBwDetector());
    std::unique_ptr<plon::RemoteRateControl> control(plon::CreateBwEstimator());
    int64_t arrival = 1000;
    uint32_t sequence = 0, lost = 0;
    size_t at = 0;
    for (int packets = 0; at + 4 <= size && packets < 20000; ++packets) {
        const uint32_t length = static_cast<uint32_t>(data[at] << 8 | data[at + 1]);
        arrival += data[at + 2] << 8 | data[at + 3];
        at += 4;
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, size - at));
        checkOne(data + at, n);
        plon::TVMHeaderParser parser(data + at, n);
        plon::TVMHeader h{};
        if (parser.TVM() && parser.ParseTVM(h)) {
            incoming.Update(h.payloadLength, static_cast<uint32_t>(arrival));
            recent.Update(h.payloadLength, static_cast<uint32_t>(arrival));
            detector->Update(h.sendTime, h.payloadLength, arrival, 0);
            const plon::RateControlInput input{detector->State(),
                                               static_cast<uint32_t>(incoming.BitRate(static_cast<uint32_t>(arrival))),
                                               detector->OveruseTrend(),
                                               static_cast<uint32_t>(recent.BitRate(static_cast<uint32_t>(arrival)))};
            bool immediate = false;
            detector->SetRateControlRegion(control->Update(input, immediate, arrival, h.subtype));
            // The packet's own bytes stand in for the report's values and the round trip.
            sequence += h.sequence & 0xFF;
            lost += h.subtype & 0x0F;
            control->UpdateLossMetric(h.index & 0xFF, static_cast<int>(lost), sequence, arrival);
            if (immediate || (h.sequence & 7) == 0) {
                const uint32_t estimate = control->UpdateBandwidthEstimate(static_cast<int>(h.sendTime % 6000), arrival);
                if (estimate < control->MinimumBitrate() && control->MinimumBitrate() <= control->MaximumBitrate())
                    __builtin_trap();
                detector->UpdateCurEst(estimate / 1000, h.sendTime % 6000);
            }
        }
        at += n;
    }
    return 0;
}
