// Feeds the packet framer's reader arbitrary bytes in arbitrary pieces and checks that every
// packet it hands up is one that the input framed, in order, and that a bad length closes it.
#include "Common/NetI/NetDriverI.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Inner : public Common::NetSender {
public:
    void close() override { closed = true; }
    bool isSendReady() override { return true; }
    bool isClosed() override { return closed; }
    Common::String protocol() override { return "tcp"; }
    int getSocket() override { return 0; }
    bool getLocal(Common::String&, int&) override { return false; }
    bool closed = false;
};

class Up : public Common::NetReceiver {
public:
    void recv(const unsigned char* p, int n) override { got.emplace_back(reinterpret_cast<const char*>(p), n); }
    void onConnClose() override { ++closes; }
    std::vector<std::string> got;
    int closes = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // The model: frames as the bytes announce them, up to the first bad length.
    std::vector<std::string> expected;
    bool bad = false;
    const uint8_t* body = data + 1;
    size_t n = size - 1;
    for (size_t i = 0; i + 4 <= n;) {
        uint32_t len = (uint32_t(body[i]) << 24) | (uint32_t(body[i + 1]) << 16) | (uint32_t(body[i + 2]) << 8) | body[i + 3];
        if (len < 1 || len > 67108864u) {
            bad = true;
            break;
        }
        if (i + 4 + len > n) break;
        expected.emplace_back(reinterpret_cast<const char*>(body + i + 4), len);
        i += 4 + len;
    }
    Common::Handle<Inner> inner = new Inner;
    Common::Handle<Up> up = new Up;
    Common::Handle<Common::PacketSenderI> f = new Common::PacketSenderI(inner.get(), up.get());
    size_t piece = 1 + data[0] % 16;
    for (size_t i = 0; i < n && !inner->closed; i += piece)
        f->recv(body + i, static_cast<int>(std::min(piece, n - i)));
    if (up->got != expected) std::abort();
    if (bad != inner->closed || up->closes != (bad ? 1 : 0)) std::abort();
    f->close();
    return 0;
}
