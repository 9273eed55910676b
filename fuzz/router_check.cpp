// P2P connectivity checks: arbitrary datagrams sorted by the check reader; a request is answered,
// and the answer reads as an answer.
#include "Router/P2pMessage.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 2048) return 0;
    std::vector<unsigned char> m(data, data + size);
    const P2pIds ids{7, 1234567, 9, 7654321};
    int version = -5;
    unsigned char tid[12];
    p2pCheckTransactionId(tid, 40000, 50000, 40001, 50001);
    const P2pCheckKind kind = p2pCheckRead(m.data(), static_cast<int>(m.size()), ids, tid, version);
    if (kind == P2pCheck_Request) {
        // The answer takes its transaction id from bytes 8 to 19 of the request, so anything
        // shorter than 20 bytes must not be classed as one.
        if (size < 20) std::abort();
        unsigned char answer[kP2pAnswerMaxSize];
        const char* host = (data[size - 1] & 1) ? "2001:db8:0:0:0:0:0:1" : "192.0.2.1";
        // Multiplying by 257 repeats the byte in both halves of the port: 1 gives 257, 255 gives
        // 65535, so it fits 16 bits.
        const int n = p2pCheckResponse(answer, m.data() + 8, host, data[size - 1] * 257, version, ids);
        if (n < 20 || n > kP2pAnswerMaxSize) std::abort();
        std::vector<unsigned char> a(answer, answer + n);
        int v2 = 0;
        // The answer is read from the requester's side, so the two id pairs swap places.
        const P2pIds peer{9, 7654321, 7, 1234567};
        if (p2pCheckRead(a.data(), n, peer, m.data() + 8, v2) != P2pCheck_Response) std::abort();
        String h;
        int p = 0;
        if (!stunReadBindingResponse(a.data(), n, m.data() + 8, h, p) || h != host) std::abort();
    }
    return 0;
}
