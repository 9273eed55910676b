// Inflate streams of every format on arbitrary input: no crash and no endless loop.
#include <stddef.h>
#include <stdint.h>

#include "util/zz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    static const int formats[] = {ZZ_FORMAT_RAW, ZZ_FORMAT_ZLIB, ZZ_FORMAT_GZIP, ZZ_FORMAT_AUTO};
    ZZ_STRM s = Zz_DecompCreate(8 + data[0] % 8, formats[(data[0] >> 3) & 3]);
    if (!s) return 0;
    Zz_DecompWrite(s, data + 1, (uint32_t)(size - 1));
    uint8_t out[4096];
    size_t total = 0;
    for (;;) {
        uint32_t len = sizeof(out);
        int rc = Zz_DecompRead(s, out, &len);
        if (rc != 0) break;
        total += len;
        if (len == 0 || total > (64u << 20)) break;   // no progress or a bomb: stop
    }
    Zz_DecompDelete(s);
    return 0;
}
