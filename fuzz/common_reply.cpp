// Feeds bytes to the reply processing of proxies: error blocks, reply trailers and the decoding
// of locator answers.
#include <cstddef>
#include <cstdint>

#include "Common/CommonAgent.h"
#include "Common/ObjectLocatorAgent.h"

using namespace Common;

// Uses the first byte twice, as the choice of reply decoder and as the source of the result code,
// then decodes the rest as the reply. Outputs are ignored and a Common::Exception is an accepted
// outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    Stream body(data + 1, (int)size - 1);
    body.putHead((unsigned char)0);
    int kind = data[0] % 6;
    // Byte 0x83 gives kind 131 % 6 = 5 and code 0x20000 + 3 * 0x10000 = 0x50000.
    int rslt = (data[0] & 0x80) ? 0x20000 + (data[0] & 0x7) * 0x10000 : 0;
    try {
        IputStreamPtr in = IputStream::create(body);
        StrVec eps, aids;
        int main = 0;
        String aid;
        CallError error;
        switch (kind) {
        // The OR keeps the code nonzero even when the top bit of the byte is clear.
        case 0: ObjectAgent::processFirst(rslt | 0x20000, in); break;
        case 1: ObjectAgent::processException(rslt | 0x20000, in, error); break;
        case 2: ObjectAgent::processFinal(in); break;
        case 3: LocatorAgent::locateAdapter_end(rslt, in, eps, main); break;
        case 4: LocatorAgent::locateObject_end(rslt, in, eps, aids, main); break;
        default: ObjectLocatorAgent::locateObject_end(rslt, in, aid); break;
        }
    } catch (const Exception&) {
    }
    return 0;
}
