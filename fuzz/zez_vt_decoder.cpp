// The hardware decoder class's do slot on random units: random sizes, last
// flags, resets and parameter sets. Units must never be written past the
// frame buffer, whatever their lengths.
#include "platform/hwcodec/soft_sessions.h"
#include "zez/ios/zez_vt_codec.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace {

using namespace zez::ios;

// Parameter sets of a 64x64 libx264 stream, so that units reach the decoder.
const uint8_t kSps[] = {0x67, 0x64, 0x00, 0x0a, 0xac, 0xb2, 0x08, 0x4d, 0x80, 0x88, 0x00,
                        0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x03, 0x01, 0xe0, 0x78, 0x91, 0x32, 0x40};
const uint8_t kPps[] = {0x68, 0xeb, 0xc3, 0xcb, 0x22, 0xc0};

void readPicture(void *, const unsigned char *data, unsigned len, uintptr_t, int)
{
    volatile unsigned sum = 0;
    for (unsigned i = 0; i < len; i++)
        sum = sum + data[i];
}

} // namespace

// The sessions are process-wide: set up here, where only this target's run
// gets them, not by a static initialiser that any executable holding the file runs.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Zez_LogSetLevel(4);
    ZezVt_SetSessions(std::make_shared<wexo::hwcodec::SoftSessions>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const ZezCodecClass *k = ZezVt_DecoderClass();
    bool hevc = data[0] & 1;
    void *d = k->create(hevc ? "H265.decoder" : "H264.decoder", readPicture, nullptr);
    k->set(d, kZezCodecKeySps, kSps, sizeof kSps);
    k->set(d, kZezCodecKeyPps, kPps, sizeof kPps);
    ZezVtConfig cfg{};
    cfg.width = 1 + (data[1] & 63);
    cfg.height = 1 + (data[2] & 63);
    if (data[0] & 2)
        k->reset(d, reinterpret_cast<const ZezCodec *>(&cfg));
    size_t at = 3;
    // Each record: a control byte (low bits: the unit's length class; 0x40 last unit;
    // 0x80 the unit becomes a parameter set instead), then the unit.
    while (at < size) {
        uint8_t ctl = data[at++];
        size_t len = ctl & 0x3f;
        if ((ctl & 0x3f) == 0x3f && at + 2 <= size) {
            len = size_t(data[at]) << 8 | data[at + 1];
            at += 2;
        }
        if (len > size - at)
            len = size - at;
        std::vector<uint8_t> unit(data + at, data + at + len); // exactly as long as it says
        at += len;
        if (ctl & 0x80) {
            k->set(d, kZezCodecKeySps + (ctl & 3) % 3, unit.empty() ? nullptr : unit.data(), int(unit.size()));
            if (ctl & 0x40)
                k->reset(d, reinterpret_cast<const ZezCodec *>(&cfg));
            continue;
        }
        k->doit(d, unit.empty() ? nullptr : unit.data(), unsigned(unit.size()), 0, at, (ctl & 0x40) != 0);
    }
    k->destroy(d);
    return 0;
}
