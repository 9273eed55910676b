// Channel fragments: the decoder on arbitrary units, and messages cut by the encoder (settings
// from the input) that must join again byte-exact.
#include "Channel/Channel.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Channel;

namespace {
int64_t g_now = 1000;
int64_t fakeNow() { return g_now; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Common::setTickSource(&fakeNow);
    if (size < 4)
        return 0;

    // Units from the input: a length byte then that many bytes, each fed to the gatherer.
    FragDec dec;
    for (size_t i = 4; i < size;) {
        size_t n = data[i++];
        if (n > size - i)
            n = size - i;
        Packet p;
        p.info.head.prev_dlta = (n & 1) ? 31 : 0;
        p.data = Common::Stream(data + i, static_cast<int>(n));
        i += n;
        frag_dec_iput(&dec, &p);
        Common::Stream out;
        while (frag_dec_more(&dec, out) == 0) {
        }
    }

    // The same bytes as messages through the encoder and back.
    FragEnc enc;
    FragDec join;
    frag_enc_mtu(&enc, (data[0] << 8) | data[1]);
    frag_enc_max_len(&enc, 256 + data[2] * 8, data[3] & 1);
    frag_enc_timeout(&enc, data[3] >> 4);
    std::vector<std::string> sent, got;
    auto emit = [&](Packet* raw) {
        std::unique_ptr<Packet> p(raw);
        if (p->data.size() > enc.max_len)
            std::abort();
        frag_dec_iput(&join, p.get());
        Common::Stream out;
        int r;
        while ((r = frag_dec_more(&join, out)) == 0) {
            int n = 0;
            const unsigned char* b = out.size() ? out.getData(n, 0) : nullptr;
            got.emplace_back(b ? reinterpret_cast<const char*>(b) : "", n);
        }
        if (r == 1)
            std::abort();
    };
    for (size_t i = 4; i < size;) {
        size_t n = 1 + data[i] * 9;
        if (n > size - i)
            n = size - i;
        sent.emplace_back(reinterpret_cast<const char*>(data + i), n);
        i += n;
        for (Packet* p = frag_enc_iput(&enc, Common::Stream(sent.back().data(), static_cast<int>(n))); p;
             p = frag_enc_more(&enc))
            emit(p);
        g_now += data[i - 1] & 7;
        if (Packet* p = frag_enc_timeout(&enc))
            emit(p);
    }
    g_now += 2000;
    if (Packet* p = frag_enc_timeout(&enc))
        emit(p);
    if (got != sent)
        std::abort();
    return 0;
}
