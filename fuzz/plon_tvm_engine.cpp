// Received datagrams into both IncomingPacket forms of a transport engine
// (NACK on, histories on): neither the TVM receiver nor the TVCP receiver
// reads past a datagram, a media packet is delivered (0) or dropped (-1),
// and the engine's tick afterwards (NACK lists, reports, WAD resends, NACK
// resends from the send history) keeps to its bounds. The pacer's passes
// are run here, on no thread.
//
// Input: records of [u8 tick][u16 length][length bytes], each one datagram
// classified as the media client does (TVM, TVCP or neither); an odd tick
// byte runs Process and a pacer pass after it.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "utils/plon/transport/tvm_tvcp_impl.h"

namespace {

struct Sink : plon::TVMTransport {
    int SendPacket(const char *, const uint8_t *data, int length, uint8_t) override
    {
        if (length < 3 || length > 1500)
            __builtin_trap();
        volatile uint8_t last = data[length - 1];
        (void)last;
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    Sink sink;
    plon::TvmTvcpImpl engine("fuzz", "peer", nullptr);
    engine.RegisterSendTransport(&sink);
    engine.SetSendStorePacketsStatus(true, true, 512);
    engine.SetNackStatus(true);
    engine.SetNackBitrate(1000000);
    engine.UpdateTargetRate(100000, 0);
    // Some media of our own in the send history, for NACKs to find.
    uint8_t payload[200] = {};
    for (int i = 0; i < 20; ++i)
        engine.BuildTVMheaderAndSend(0, 0, plon::kTvmVideo, 0, payload, sizeof(payload), 0, true);
    engine.tvmSender().Pacer().ProcessPackets();
    size_t at = 0;
    for (int packets = 0; at + 3 <= size && packets < 5000; ++packets) {
        const uint8_t tick = data[at];
        size_t n = static_cast<size_t>(data[at + 1] << 8 | data[at + 2]);
        at += 3;
        if (n > size - at)
            n = size - at;
        std::vector<uint8_t> packet(data + at, data + at + n);
        at += n;
        const uint8_t *p = n ? packet.data() : nullptr;
        plon::TVMHeaderParser parser(p, static_cast<uint32_t>(n));
        if (parser.TVM()) {
            plon::TVMHeader header{};
            if (parser.ParseTVM(header)) {
                const int r = engine.IncomingPacket(header, p, static_cast<uint32_t>(n));
                if (r != 0 && r != -1)
                    __builtin_trap();
            }
        } else if (parser.TVCP()) {
            plon::TVCPHeader header{};
            parser.ParseTVCP(header);
            engine.IncomingPacket(header, p, static_cast<uint32_t>(n));
        }
        if (tick & 1) {
            engine.Process();
            engine.tvmSender().Pacer().ProcessPackets();
        }
    }
    uint16_t list[410];
    uint16_t count = 410;
    engine.tvmReceiver().GetNackList(list, &count, 0);
    if (count > 410)
        __builtin_trap();
    return 0;
}
