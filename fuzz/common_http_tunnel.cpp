// The HTTP tunnel's request and response parser on arbitrary bytes, fed in pieces whose sizes the
// first byte picks: headers always end with a blank line and name HTTP/1.1, bodies have the
// announced length, and nothing buffered grows past the header and body limits.
#include "Common/NetI/HttpI.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    size_t step = 1 + data[0] % 64;
    std::vector<unsigned char> copy(data + 1, data + size); // exact bounds for the sanitizer
    Common::HttpTunnelParser p;
    for (size_t off = 0; off < copy.size(); off += step) {
        p.append(copy.data() + off, static_cast<int>(std::min(step, copy.size() - off)));
        Common::String item;
        for (;;) {
            int expected = p._contentLen;
            Common::HttpTunnelParser::Item k = p.next(item);
            if (k == Common::HttpTunnelParser::NeedMore || k == Common::HttpTunnelParser::TooLarge) break;
            if (k == Common::HttpTunnelParser::Body) {
                if (item.size() != expected || expected <= 0) std::abort();
                continue;
            }
            if (item.size() > Common::HttpTunnelParser::kMaxHeader || item.find("HTTP/1.1", 0, 8) < 0 ||
                !item.subequ(item.size() - 4, "\r\n\r\n", 4))
                std::abort();
            long long id = -1;
            int found = Common::httpConnIdOf(item, id);
            if (found < -1 || found > 1 || id < 0) std::abort();
            int body = p.expectBody(item);
            if (body < 0) break;
            if (p._contentLen < 0 || p._contentLen > Common::HttpTunnelParser::kMaxContent) std::abort();
        }
        if (p._recvData.size() > Common::HttpTunnelParser::kMaxContent + Common::HttpTunnelParser::kMaxHeader)
            std::abort();
    }
    return 0;
}
