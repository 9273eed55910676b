// Server report texts through the short-text decoder: it never writes past
// the buffer it is given, a result within the buffer is NUL-terminated when
// there is room, and a larger buffer gives the same characters (or, after a
// result of size + 1, at least as many).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "utils/plon/shoco.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    // The first byte picks the buffer: small ones reach every bound.
    const size_t bufsize = data[0] < 0x80 ? data[0] % 24 : size * 8 + 8;
    const char *in = reinterpret_cast<const char *>(data + 1);
    const size_t len = size - 1;
    // Exactly bufsize bytes, so that ASan sees any byte written past them.
    std::vector<char> out(bufsize ? bufsize : 1);
    const size_t r = shoco_decompress(in, len, bufsize ? out.data() : nullptr, bufsize);
    if (r > bufsize + 2)
        __builtin_trap();
    if (r < bufsize && out[r] != '\0')
        __builtin_trap();

    // Eight characters at most per input byte.
    std::vector<char> big(len * 8 + 1);
    const size_t all = shoco_decompress(in, len, big.data(), big.size());
    if (all == big.size() + 1)
        __builtin_trap();
    if (r <= bufsize && all <= big.size() && (all != r || memcmp(big.data(), out.data(), r) != 0))
        __builtin_trap();
    if (r == bufsize + 1 && all <= big.size() && all <= bufsize)
        __builtin_trap();
    return 0;
}
