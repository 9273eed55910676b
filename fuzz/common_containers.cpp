// Feeds bytes to the container and trace-context readers.
#include <cstddef>
#include <cstdint>

#include "Common/CommonTypes.h"

using namespace Common;

// Picks one of seven container or trace-context readers by the first byte and runs it over the
// rest, behind a zero byte put in front. Values are discarded, and a Common::Exception counts as a
// normal end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    Stream body(data + 1, (int)size - 1);
    body.putHead((unsigned char)0);
    try {
        IputStreamPtr in = IputStream::create(body);
        // Remainder 6 falls to default: byte 13 reads a SpanContext, byte 7 a StrVec.
        switch (data[0] % 7) {
        case 0: { StrVec v; __read_StrVec(in, v); break; }
        case 1: { StrSet v; __read_StrSet(in, v); break; }
        case 2: { StreamVec v; __read_StreamVec(in, v); break; }
        case 3: { IntStrMap v; __read_IntStrMap(in, v); break; }
        case 4: { LongStreamMap v; __read_LongStreamMap(in, v); break; }
        case 5: { StrStrMap v; __read_StrStrMap(in, v); break; }
        default: { SpanContext v; __read_SpanContext(in, v); break; }
        }
    } catch (const Exception&) {
    }
    return 0;
}
