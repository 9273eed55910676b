// Any datagram into a multipath selector with all four paths open: heads of every kind, halves
// to join, reports with any entries, sequence jumps both ways, with the clock stepping between
// datagrams and the report tick, a payload send and the statistics run now and then.
// Input: records of [clock step byte][2-byte length][bytes].
#include "arc/Client/Mpath/MpathI.h"

#include <cstdint>
#include <cstdlib>

using namespace Common;

namespace {

int64_t g_now = 1000000;
int64_t fakeNow() { return g_now; }

// Checks what a selector hands out: whole packets within the size limit, payloads it can have
// received.
class Listener : public Mpath::MpathListener {
public:
    void onSendPacket(Mpath::MpathPacket& head, Stream& data) override
    {
        head.encodeHead(data);
        if (data.size() < 5 || data.size() > Mpath::DATA_MAX_LEN) std::abort();
    }
    void onRecvData(int path, unsigned char, Stream& data) override
    {
        if (path < 0 || path > 3 || data.size() > Mpath::SPLIT_DATA_MAX) std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setTickSource(&fakeNow);
    Handle<Mpath::MpathDriver> driver = Mpath::MpathDriver::create();
    Handle<Mpath::MpathSelector> selector = driver->createSelector(new Listener, true, true);
    for (int p = 0; p < 4; ++p) selector->openPath(Mpath::PacketPath(p), p == 1 ? "arc:direct" : "udp");
    size_t at = 0;
    int n = 0;
    while (at + 3 <= size) {
        g_now += data[at] * 23;
        size_t len = (static_cast<size_t>(data[at + 1]) << 8) | data[at + 2];
        at += 3;
        if (len > size - at) len = size - at;
        Stream s(data + at, static_cast<int>(len));
        at += len;
        Mpath::MpathPacket head(s);
        if (head.valid()) selector->recvPacket(head, s);
        if (++n % 8 == 0) {
            driver->schd();
            Stream payload(data, static_cast<int>(size < 3000 ? size : 3000));
            selector->sendData(1, payload);
            String v;
            selector->getStatistic("Mpath.Path0.SendDelay", v);
            selector->getStatistics();
        }
    }
    selector->close();
    setTickSource(nullptr);
    return 0;
}
