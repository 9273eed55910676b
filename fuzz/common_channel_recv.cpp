// The channel's receive path on hostile datagrams: each record of the input becomes one datagram
// whose numbers are placed near the live windows of both sides (so acknowledgements, parity
// groups, copy chains and reset points meet real state), the clock moves, the channel ticks.
// Nothing may crash, leak or run away; delivered messages are only counted.
#include "Channel/Channel.h"

#include <cstdint>
#include <cstdlib>

namespace {

int64_t g_now = 5000000;
int64_t fakeNow()
{
    return g_now;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Common::setTickSource(&fakeNow);
    Common::setLogLevel(-1);
    {
        Channel::Channel ch;
        static int delivered = 0;
        ch.timestamp = size > 0 && (data[0] & 1);
        ch.send_pkt = [](Channel::Channel*, Common::Stream&) {};
        ch.recv_msg = [](Channel::Channel*, Common::Stream&) { ++delivered; };
        ch.send_want_data = [](Channel::Channel*, Common::Stream& s) {
            static const unsigned char msg[300] = {1};
            if (delivered % 3 == 0)
                s.putTail(msg, static_cast<int>(sizeof(msg)));
        };
        const uint16_t peer = 0x8000;
        size_t i = size > 0 ? 1 : 0;
        // Record: advance, flags, seq offset, ack offset, deliver offset, byte 2, byte 3, length, body.
        while (i + 9 <= size) {
            const uint8_t* r = data + i;
            g_now += r[0] * 4;
            uint16_t ours = ch.send.info.base_seqno;
            uint16_t seq = static_cast<uint16_t>(peer + static_cast<int8_t>(r[2]) * 8 + (r[1] & 7));
            uint16_t ack = static_cast<uint16_t>(ours + static_cast<int8_t>(r[3]));
            uint16_t del = static_cast<uint16_t>(ours + static_cast<int8_t>(r[4]));
            int len = r[7];
            i += 8;
            if (i + static_cast<size_t>(len) > size)
                len = static_cast<int>(size - i);
            Common::Stream d;
            if (ch.timestamp) {
                unsigned char st[2] = {r[5], static_cast<unsigned char>(r[1])};
                d.putTail(st, 2);
            }
            unsigned char h[8] = {static_cast<unsigned char>(seq >> 8), static_cast<unsigned char>(seq), r[5], r[6],
                                  static_cast<unsigned char>(ack >> 8), static_cast<unsigned char>(ack),
                                  static_cast<unsigned char>(del >> 8), static_cast<unsigned char>(del)};
            d.putTail(h, 8);
            d.putTail(data + i, len);
            i += static_cast<size_t>(len);
            Channel::channel_recv_pkt(&ch, d);
            if (r[1] & 0x80)
                Channel::channel_schd(&ch);
            if (ch.closed)
                break;
        }
        Channel::channel_uninit(&ch);
    }
    Common::setTickSource(nullptr);
    return 0;
}
