// Zez_ScanfJson on any text, with the formats the framework's callers use.
#include "zez/zez.h"

#include <stddef.h>
#include <stdint.h>

#include <string>

// The first byte modulo 3 picks the format and the rest is the text, so a leading 4 runs the
// second format.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The copy adds the NUL that the raw input lacks; a one-byte input gives an empty text.
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    int i = 0;
    long l = 0;
    double f = 0;
    char small[64], big[256];
    switch (data[0] % 3) {
    case 0:
        Zez_ScanfJson(text.c_str(), "{\"n\":%d,\"s\":\"%s\"}", &i, big);
        break;
    case 1:
        // The width 63 leaves one byte of small for the terminating NUL.
        Zez_ScanfJson(text.c_str(), "{\"id\":\"%63s\",\"t\":%ld,\"v\":%f}", small, &l, &f);
        break;
    default:
        Zez_ScanfJson(text.c_str(), "%s%s%63s", big, big, small);
        break;
    }
    return 0;
}
