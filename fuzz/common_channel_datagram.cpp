// Channel datagrams: the parser on arbitrary bytes, with and without the time stamp prefix.
// A parsed datagram re-encodes to the same bytes; its mask, rate report and parity are read.
#include "Channel/Channel.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace Channel;

// Takes one datagram through parser, encoder and the readers for its body, and aborts when a
// result breaks a bound. Bit 0 of the first byte says whether the rest is read with a time stamp.
// The order matters: the re-encoding and mask checks need the data with its mask still in front,
// and the parity step cuts that mask off last.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    bool ts = data[0] & 1;
    Common::Stream dgram(data + 1, static_cast<int>(size - 1));
    std::unique_ptr<Packet> p(channel_parse_pkt(dgram, ts, 0x1234));
    if (!p)
        return 0;
    const MsgHead& h = p->info.head;
    // The mask must fit in the data, since the payload pointer is body plus msk_len and plen must
    // not go negative.
    if (p->data.size() < h.msk_len)
        std::abort();

    Common::Stream again = p->data;
    channel_put_head(again, h, ts, p->info.stamp, p->info.stamp & 1);
    if (again != dgram)
        std::abort();

    int n = 0;
    const unsigned char* body = p->data.size() ? p->data.getData(n, 0) : nullptr;
    int covered = 0;
    channel_read_mask(body, h.ack_seqno, h.msk_len, [&](uint16_t, bool) { ++covered; });
    if (covered > 8 * h.msk_len)
        std::abort();
    channel_is_reset_request(data + 1 + (ts ? 2 : 0), static_cast<int>(size - 1 - (ts ? 2 : 0)));

    const unsigned char* payload = body ? body + h.msk_len : nullptr;
    int plen = n - h.msk_len;
    uint32_t kbps = 0;
    if (h.msg_type == MSG_TYPE_NULL && plen > 0 && channel_read_rate_report(payload, plen, kbps) && kbps > 0xFFFFFF)
        std::abort();
    // Below 0x40 the index can only be 0 or 1. Byte 0x25 gives index 1 and count 5 + 1 = 6.
    if (h.msg_type == MSG_TYPE_FEC && plen >= 3 && payload[0] < 0x40) {
        p->data.cutHead(h.msk_len);
        p->info.fec_idx = payload[0] >> 5;
        p->info.fec_ref_cnt = static_cast<uint8_t>((payload[0] & 0x1F) + 1);
        FecDec dec;
        bool isQ = p->info.fec_idx == 1;
        if (fec_dec_start(&dec, isQ ? nullptr : p.get(), isQ ? p.get() : nullptr)) {
            std::unique_ptr<Packet> r(fec_dec_loss(&dec, dec.base_seqno));
            if (r && r->data.size() > FEC_MAX_DATA)
                std::abort();
        }
    }
    return 0;
}
