/*
 * Thin wrappers give spandsp's G.722 encoder and decoder a create, init, use and free life cycle.
 * Each instance owns one spandsp state holding the adaptive history of one stream, so its audio
 * must pass through in order and each direction needs its own instance.
 */
#include "modules/audio_coding/codecs/g722/g722_interface.h"

#include <new>

#include <spandsp.h>

namespace ruvedor {

struct RuveDorG722EncInst {
    g722_encode_state_t* state = nullptr;
};
struct RuveDorG722DecInst {
    g722_decode_state_t* state = nullptr;
};

int16_t RuveDorG722_CreateEncoder(RuveDorG722EncInst** inst)
{
    if (!inst) return -1;
    auto* e = new (std::nothrow) RuveDorG722EncInst;
    if (!e) return -1;
    // A null state makes spandsp allocate one; *inst is written only once everything has
    // succeeded.
    e->state = g722_encode_init(nullptr, 64000, 0);
    if (!e->state) {
        delete e;
        return -1;
    }
    *inst = e;
    return 0;
}

int16_t RuveDorG722_EncoderInit(RuveDorG722EncInst* inst)
{
    if (!inst) return -1;
    // Passing the existing state resets it in place, so nothing is allocated and the pointer stays
    // valid.
    return g722_encode_init(inst->state, 64000, 0) ? 0 : -1;
}

int16_t RuveDorG722_FreeEncoder(RuveDorG722EncInst* inst)
{
    if (!inst) return -1;
    // The state must go first, as the wrapper holds the pointer to it.
    g722_encode_free(inst->state);
    delete inst;
    return 0;
}

int16_t RuveDorG722_Encode(RuveDorG722EncInst* inst, const int16_t* input, int16_t samples, uint8_t* output)
{
    if (!inst || !input || !output || samples < 0) return -1;
    return static_cast<int16_t>(g722_encode(inst->state, output, input, samples));
}

int16_t RuveDorG722_CreateDecoder(RuveDorG722DecInst** inst)
{
    if (!inst) return -1;
    auto* d = new (std::nothrow) RuveDorG722DecInst;
    if (!d) return -1;
    d->state = g722_decode_init(nullptr, 64000, 0);
    if (!d->state) {
        delete d;
        return -1;
    }
    *inst = d;
    return 0;
}

int16_t RuveDorG722_DecoderInit(RuveDorG722DecInst* inst)
{
    if (!inst) return -1;
    return g722_decode_init(inst->state, 64000, 0) ? 0 : -1;
}

int16_t RuveDorG722_FreeDecoder(RuveDorG722DecInst* inst)
{
    if (!inst) return -1;
    g722_decode_free(inst->state);
    delete inst;
    return 0;
}

int16_t RuveDorG722_Decode(RuveDorG722DecInst* inst, const uint8_t* encoded, int16_t bytes, int16_t* output,
                           int16_t* speechType)
{
    // 2880 bytes expand to 5760 samples, the most one call accepts; zero bytes may come with a
    // null pointer.
    if (!inst || !output || bytes < 0 || (bytes > 0 && !encoded) || bytes > 2880) return -1;
    if (speechType) *speechType = 1;
    return static_cast<int16_t>(g722_decode(inst->state, output, encoded, bytes));
}

} // namespace ruvedor
