// The pre-encoding camera's Annex B cutter on any byte stream, then a few
// pictures replayed with key requests taken from the input: the sink reads
// every piece, so one reaching past the stream is caught.
#include "platform/camera/preencoded_camera.h"

#include <stddef.h>
#include <stdint.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    wexo::platform::PreEncodedCamera camera;
    if (!camera.setStream(std::vector<uint8_t>(data, data + size)))
        return 0;
    const uint8_t requests = size ? data[size - 1] : 0;
    for (int i = 0; i < 8; ++i)
        camera.deliverNext([&](wexo::platform::PreEncodedCamera::Piece &p) {
            volatile unsigned sum = 0;
            for (uint32_t b = 0; b < p.length; ++b)
                sum = sum + p.data[b];
            if (requests >> i & 1)
                p.flags |= wexo::platform::PreEncodedCamera::kKeyRequest;
        });
    return 0;
}
