// The pre-encoded video file's reader: whatever the bytes, the probe and a
// bounded number of frames never read past the file or the unit buffer, and
// the flag word keeps the bits the capture side owns.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "client/media/svc_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1 << 16))
        return 0;
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f)
        return 0;
    tvmc::SvcHeader h;
    if (tvmc::SvcProbe(f, h) == 0) {
        tvmc::SvcReader reader(f, h);
        uint64_t flags = tvmc::kSvcRestart | (1ull << 40);
        size_t units = 0;
        for (int i = 0; i < 64; ++i) {
            const auto step = reader.Next(flags, [&](uint8_t *, uint32_t length) {
                if (length > static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height) * 3 || length > size)
                    __builtin_trap();
                ++units;
            });
            if ((flags & (tvmc::kSvcRestart | (1ull << 40))) != (tvmc::kSvcRestart | (1ull << 40)))
                __builtin_trap();
            if (step == tvmc::SvcReader::kEnd)
                break;
        }
    }
    fclose(f);
    return 0;
}
