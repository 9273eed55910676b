// Feeds arbitrary transport messages to the call data layer (reassembly, length checks, bzip2
// unpacking): it must never crash, keep a buffer beyond the announced length or hand up a
// compressed payload whose size differs from its length field.
#include "Common/CommonI/CallData.h"

#include <cstdint>
#include <cstdlib>

namespace {
class Sink : public Common::ConnectionData {
public:
    bool __onSendFragData(Common::Stream&) override { return true; }
    void __recvCallData(int type, Common::Stream& payload) override
    {
        if (type & Common::DataZipped) {
            int announced = payload.size() >= 4 ? (payload[0] << 24 | payload[1] << 16 | payload[2] << 8 | payload[3]) : 0;
            if (__unzipData(payload) && payload.size() != announced)
                abort();
        }
    }
    void __close(const Common::String&) override { _fragBuffer.clear(); }
    Common::String getConnectInfo() override { return "fuzz"; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sink s;
    size_t pos = 0;
    // Input: messages, each a one-byte length (0 .. 255) and its bytes.
    while (pos < size) {
        size_t n = data[pos++];
        if (n > size - pos)
            n = size - pos;
        Common::Stream m(data + pos, static_cast<int>(n));
        pos += n;
        s.__recvNetData(m);
        if (s._fragBuffer.size() > s._fragTotal && s._fragTotal > 0)
            abort();
    }
    Common::Stream whole(data, static_cast<int>(size));
    Common::unzipCallData(whole);
    return 0;
}
