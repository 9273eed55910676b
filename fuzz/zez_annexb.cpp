// The Annex B splitter on any byte stream; the capture callback reads every
// unit it is given, so a unit that reaches past the stream is caught.
#include "zez/zez.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace {
void readUnit(void *, const char *, int, int, int, int *, int *, int, int, unsigned char *unit,
              ZezVideoCaptureEncoder *enc)
{
    volatile unsigned sum = 0;
    for (uint32_t i = 0; i < enc->iLength; i++)
        sum = sum + unit[i];
}
int g_owner;
} // namespace

// The callback is process-wide: set up here, where only this target's run
// gets it, not by a static initialiser that any executable holding the file runs.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Zez_LogSetLevel(4);
    Zez_VideoCaptureAddCallback(&g_owner, readUnit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<unsigned char> stream(data, data + size); // exactly as long as it says
    ZezVideoCaptureEncoder enc{};
    enc.iLength = static_cast<uint32_t>(size);
    int w = 16, h = 16;
    Zez_OnH264AnnexBCapture("fuzz", 0, 0, 0, &w, &h, stream.empty() ? nullptr : stream.data(), &enc);
    return 0;
}
