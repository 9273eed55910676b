/*
 * Puts 0-or-error-code functions with checked arguments over the opencore-amrnb calls. An encoder
 * handle is a small struct holding the library encoder with its mode and DTX flag, while a decoder
 * handle is the library's own pointer, so the two kinds must not be mixed. Each handle is released
 * by its matching Uninit.
 */
#include "modules/audio_coding/codecs/amr/qz_amrnb.h"

#include <cstring>
#include <new>

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

namespace ruvedor {

namespace {
struct QzAmrNbEnc {
    void* codec = nullptr;
    int mode = 7;
    int dtx = 0;
};
} // namespace

uint32_t qzAMRNBEncInit(void** handle)
{
    if (!handle) return kQzFail;
    auto* h = new (std::nothrow) QzAmrNbEnc;
    if (!h) return kQzFail;
    // Created without DTX, matching the struct's default, which the DTX setter compares against.
    h->codec = Encoder_Interface_init(0);
    if (!h->codec) {
        delete h;
        return kQzFail;
    }
    *handle = h;
    return 0;
}

// A new mode applies from the next frame. Changing DTX discards the encoder's signal history, but
// setting the same value again does not.
uint32_t qzAMRNBEncSetParams(void* handle, uint32_t param, int32_t value)
{
    auto* h = static_cast<QzAmrNbEnc*>(handle);
    if (!h) return kQzBadArg;
    if (param == kQzAmrNbParamMode) {
        if (value < 0 || value > 7) return kQzBadArg;
        h->mode = value;
        return 0;
    }
    if (param == kQzAmrNbParamDtx) {
        const int dtx = value ? 1 : 0;
        if (dtx == h->dtx) return 0;
        // The library takes DTX at creation only: a fresh encoder with the new flag.
        void* fresh = Encoder_Interface_init(dtx);
        // The old encoder is released only once the new one exists, so a failure leaves the handle
        // usable.
        if (!fresh) return kQzFail;
        Encoder_Interface_exit(h->codec);
        h->codec = fresh;
        h->dtx = dtx;
        return 0;
    }
    return kQzBadArg;
}

uint32_t qzAMRNBEncProcess(void* handle, const int16_t* in, int32_t inBytes, uint8_t* out, int32_t* outBytes)
{
    auto* h = static_cast<QzAmrNbEnc*>(handle);
    if (!h || !in || !out || !outBytes || inBytes != 320) return kQzBadArg;
    // The library clears the low bits of the samples it is given, in place:
    // it gets a copy, so the caller's frame stays as it was.
    int16_t frame[160];
    std::memcpy(frame, in, sizeof frame);
    const int n = Encoder_Interface_Encode(h->codec, static_cast<Mode>(h->mode), frame, out, 0);
    if (n <= 0) return kQzBadArg;
    *outBytes = n;
    return 0;
}

uint32_t qzAMRNBEncUninit(void* handle)
{
    auto* h = static_cast<QzAmrNbEnc*>(handle);
    if (!h) return kQzFail;
    Encoder_Interface_exit(h->codec);
    delete h;
    return 0;
}

uint32_t qzAMRNBDecInit(void** handle)
{
    if (!handle) return kQzFail;
    void* d = Decoder_Interface_init();
    if (!d) return kQzFail;
    *handle = d;
    return 0;
}

// The library takes the frame's size from its header byte, so the caller must supply the whole
// frame; only an empty input is refused here.
uint32_t qzAMRNBDecProcess(void* handle, const uint8_t* in, int32_t inBytes, int16_t* out, int32_t outSamples)
{
    if (!handle || !in || inBytes < 1 || !out || outSamples < 160) return kQzFail;
    Decoder_Interface_Decode(handle, in, out, 0);
    return 0;
}

uint32_t qzAMRNBDecUninit(void* handle)
{
    if (!handle) return kQzFail;
    Decoder_Interface_exit(handle);
    return 0;
}

} // namespace ruvedor
