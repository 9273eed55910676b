/*
 * Converts between 16 kHz samples and RFC 4867 wide-band payloads, with vo-amrwbenc encoding and
 * opencore-amrwb decoding. The bit packing is shared with the narrow-band adapter; only the frame
 * table and sizes differ. Encoding goes from samples to storage frames to an Assembler and then to
 * the caller's buffer. Decoding validates the whole payload before the first frame reaches the
 * codec, so a malformed one leaves the decoder's state alone.
 */
#include "modules/audio_coding/codecs/amrwb/amrwb_interface.h"

#include <algorithm>
#include <new>

#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>

#include "modules/audio_coding/codecs/amr/amr_payload.h"

namespace ruvedor {

namespace {
// Types 0 to 8 are the speech modes and 9 is comfort noise; the zeros carry no bits.
const uint16_t kWbSpeechBits[16] = {132, 177, 253, 285, 317, 365, 397, 461, 477, 40, 0, 0, 0, 0, 0, 0};
const amrpayload::FrameTable kWbTable = {kWbSpeechBits, 10, 9};
// 18 frames of 320 samples make up 5760 samples, the most one decode call can write.
constexpr int kWbMaxFrames = 5760 / 320;
// One header byte plus 60 bytes for the 477 bits of mode 8.
constexpr int kWbStorageMax = 61;
} // namespace

void* Ruvedor_E_IF_init() { return E_IF_init(); }
int Ruvedor_GP3E_IF_encode(void* state, int mode, const int16_t* speech, uint8_t* out, int dtx)
{
    return E_IF_encode(state, mode, speech, out, dtx);
}
void Ruvedor_E_IF_exit(void* state) { E_IF_exit(state); }
void* Ruvedor_D_IF_init() { return D_IF_init(); }
void Ruvedor_GP3D_IF_decode(void* state, const uint8_t* bits, int16_t* synth, int bfi)
{
    D_IF_decode(state, bits, synth, bfi);
}
void Ruvedor_D_IF_exit(void* state) { D_IF_exit(state); }

struct RuveDorAmrWbEncInst {
    void* codec = nullptr;
    bool octet = false;
    // The mode used when a caller passes one outside 0..8.
    int lastMode = 8;
    uint8_t assembly[amrpayload::kAssemblyBytes];
};

struct RuveDorAmrWbDecInst {
    void* codec = nullptr;
    bool octet = false;
};

int16_t RuveDorAmrWb_CreateEnc(RuveDorAmrWbEncInst** inst)
{
    if (!inst) return -1;
    auto* e = new (std::nothrow) RuveDorAmrWbEncInst;
    if (!e) return -1;
    e->codec = Ruvedor_E_IF_init();
    if (!e->codec) {
        delete e;
        return -1;
    }
    *inst = e;
    return 0;
}

// Returns to mode 8 and the bandwidth-efficient format, so RuveDorAmrWb_EncodeBitmode belongs
// after this call. The DTX argument has no effect.
int16_t RuveDorAmrWb_EncoderInit(RuveDorAmrWbEncInst* inst, int16_t /*dtx*/)
{
    if (!inst) return -1;
    inst->lastMode = 8;
    inst->octet = false;
    return 0;
}

int16_t RuveDorAmrWb_FreeEnc(RuveDorAmrWbEncInst* inst)
{
    if (!inst) return -1;
    Ruvedor_E_IF_exit(inst->codec);
    delete inst;
    return 0;
}

int16_t RuveDorAmrWb_EncodeBitmode(RuveDorAmrWbEncInst* inst, int format)
{
    if (!inst || format < 0 || format > 1) return -1;
    inst->octet = format == 1;
    return 0;
}

// An incomplete last frame is ignored. With fewer than 320 samples the result is a single byte
// holding just the mode request, and 1 is returned.
int16_t RuveDorAmrWb_Encode(RuveDorAmrWbEncInst* inst, const int16_t* input, int16_t samples, uint8_t* output,
                            int16_t mode)
{
    if (!inst || !output || samples < 0 || (samples > 0 && !input)) return -1;
    const int k = samples / 320;
    amrpayload::Assembler out(inst->assembly, amrpayload::kAssemblyBytes);
    // Sends 15, no mode request, and sizes for the largest mode because the actual types are not
    // known yet.
    if (!out.Begin(k, inst->octet, 15, 0, kWbSpeechBits[8])) return -1;
    for (int f = 0; f < k; ++f) {
        if (mode >= 0 && mode <= 8) inst->lastMode = mode;
        uint8_t storage[kWbStorageMax + 4] = {};
        const int bytes = Ruvedor_GP3E_IF_encode(inst->codec, inst->lastMode, input + 320 * f, storage, 0);
        int ft = (storage[0] >> 3) & 15;
        // A short or unexpected codec result becomes an empty type 15 entry, which keeps the
        // following frames in step.
        if (ft > 9 || bytes - 1 < (kWbSpeechBits[ft] + 7) / 8) ft = 15;
        out.AddFrame(ft, f == k - 1, storage, kWbSpeechBits[ft]);
    }
    const int len = out.LengthBytes();
    std::copy(inst->assembly, inst->assembly + len, output);
    return static_cast<int16_t>(len);
}

int16_t RuveDorAmrWb_CreateDec(RuveDorAmrWbDecInst** inst)
{
    if (!inst) return -1;
    auto* d = new (std::nothrow) RuveDorAmrWbDecInst;
    if (!d) return -1;
    d->codec = Ruvedor_D_IF_init();
    if (!d->codec) {
        delete d;
        return -1;
    }
    *inst = d;
    return 0;
}

// Only checks the pointer; the codec state and payload format stay as they were.
int16_t RuveDorAmrWb_DecoderInit(RuveDorAmrWbDecInst* inst) { return inst ? 0 : -1; }

int16_t RuveDorAmrWb_FreeDec(RuveDorAmrWbDecInst* inst)
{
    if (!inst) return -1;
    Ruvedor_D_IF_exit(inst->codec);
    delete inst;
    return 0;
}

int16_t RuveDorAmrWb_DecodeBitmode(RuveDorAmrWbDecInst* inst, int format)
{
    if (!inst || format < 0 || format > 1) return -1;
    inst->octet = format == 1;
    return 0;
}

int16_t RuveDorAmrWb_Decode(RuveDorAmrWbDecInst* inst, const uint8_t* payload, int16_t bytes, int16_t* output,
                            int16_t* speechType)
{
    if (!inst || !output) return -1;
    if (speechType) *speechType = 1;
    amrpayload::Walk w;
    if (amrpayload::WalkPayload(payload, bytes, inst->octet, kWbTable, kWbMaxFrames, &w) != 0) return -1;
    int toc = w.tocPos, speech = w.speechPos;
    for (int f = 0; f < w.frames; ++f) {
        uint8_t storage[kWbStorageMax];
        // Frames must be read in sequence, since each call moves both cursors on to the next one.
        amrpayload::ReadFrame(payload, inst->octet, kWbTable, toc, speech, storage, kWbStorageMax);
        // The final 0 marks the frame as good, so the codec decodes it and does not conceal a
        // loss.
        Ruvedor_GP3D_IF_decode(inst->codec, storage, output + 320 * f, 0);
    }
    return static_cast<int16_t>(320 * w.frames);
}

} // namespace ruvedor
