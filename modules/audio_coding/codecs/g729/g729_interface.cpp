/*
 * The instance functions split payloads into 10 ms frames, the qz functions carry each frame
 * behind a four-byte serial header, and bcg729 does the coding. Encoding strips the header again
 * and joins the coded bytes; decoding rebuilds a header for each frame and writes 80 samples per
 * frame. Codec history lives in the bcg729 channels, so the frames of a stream must go through one
 * instance in order.
 */
#include "modules/audio_coding/codecs/g729/g729_interface.h"

#include <cstring>
#include <new>

extern "C" {  // the library's headers declare no C linkage
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include "modules/audio_coding/codecs/qz_codec.h"

namespace ruvedor {

namespace {

// Owns the channel; dtx records the mode the channel was created with, so SetParams can tell a
// real change.
struct QzG729Enc {
    bcg729EncoderChannelContextStruct* codec = nullptr;
    int dtx = 0;
    int32_t frameCounter = 0;  // wraps from 32767 to 256, as the Annex B VAD expects
};

// Serial words are in host byte order and copied with memcpy, so the byte buffers need no
// alignment.
void PutWord(uint8_t* p, uint16_t w) { std::memcpy(p, &w, 2); }
uint16_t GetWord(const uint8_t* p)
{
    uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
}

} // namespace

uint32_t qzG729ABEncInit(void** handle)
{
    if (!handle) return kQzFail;
    auto* h = new (std::nothrow) QzG729Enc;
    if (!h) return kQzFail;
    h->codec = initBcg729EncoderChannel(0);
    if (!h->codec) {
        delete h;
        return kQzFail;
    }
    *handle = h;
    return 0;
}

uint32_t qzG729ABEncSetParams(void* handle, uint32_t param, int32_t value)
{
    auto* h = static_cast<QzG729Enc*>(handle);
    if (!h || param != kQzG729ParamDtx) return kQzBadArg;
    const int dtx = value ? 1 : 0;
    // Setting the current mode again keeps the channel and its history.
    if (dtx == h->dtx) return 0;
    // The library takes the VAD/DTX switch at creation only.
    auto* fresh = initBcg729EncoderChannel(static_cast<uint8_t>(dtx));
    // The old channel is closed only once the new one exists, so a failure leaves the encoder
    // working in its former mode.
    if (!fresh) return kQzFail;
    closeBcg729EncoderChannel(h->codec);
    h->codec = fresh;
    h->dtx = dtx;
    h->frameCounter = 0;
    return 0;
}

uint32_t qzG729ABEncProcess(void* handle, const int16_t* in, uint8_t* out, int32_t* outBytes)
{
    auto* h = static_cast<QzG729Enc*>(handle);
    if (!h || !in || !out || !outBytes) return kQzBadArg;
    h->frameCounter = h->frameCounter == 32767 ? 256 : h->frameCounter + 1;
    uint8_t bits[10] = {};
    uint8_t len = 0;
    bcg729Encoder(h->codec, in, bits, &len);
    // 10 bytes is a speech frame, 2 a SID and 0 a frame not sent, which makes serial frames of 14,
    // 6 or 4 bytes.
    if (len != 10 && len != 2 && len != 0) return kQzBadArg;
    PutWord(out, kG729SyncWord);
    PutWord(out + 2, static_cast<uint16_t>(len * 8));
    std::memcpy(out + 4, bits, len);
    *outBytes = 4 + len;
    return 0;
}

uint32_t qzG729ABEncUninit(void* handle)
{
    auto* h = static_cast<QzG729Enc*>(handle);
    if (!h) return kQzFail;
    closeBcg729EncoderChannel(h->codec);
    delete h;
    return 0;
}

// The handle is the bcg729 channel itself, unlike the encoder's, which points to a QzG729Enc; the
// two must not be mixed.
uint32_t qzG729ABDecInit(void** handle)
{
    if (!handle) return kQzFail;
    auto* d = initBcg729DecoderChannel();
    if (!d) return kQzFail;
    *handle = d;
    return 0;
}

uint32_t qzG729ABDecProcess(void* handle, const uint8_t* in, int32_t inBytes, int16_t* out)
{
    auto* d = static_cast<bcg729DecoderChannelContextStruct*>(handle);
    if (!d || !in || inBytes < 4 || !out) return kQzFail;
    const uint16_t sync = GetWord(in);
    const int bits = GetWord(in + 2);
    const int bytes = bits / 8;
    // The bit count comes from the input, so it is checked against the three frame sizes and then
    // against inBytes before any coded byte is read: 80 bits need 14 bytes.
    if ((bits != 80 && bits != 16 && bits != 0) || inBytes < 4 + bytes) return kQzFail;
    const uint8_t* packed = in + 4;
    if (bits == 0) {
        // No transmission: comfort noise from the last SID (or concealment when erased).
        if (sync != kG729SyncWord) bcg729Decoder(d, nullptr, 0, 1, 0, 0, out);
        else bcg729Decoder(d, nullptr, 0, 0, 1, 0, out);
        return 0;
    }
    bool bad = sync != kG729SyncWord;
    // A pair of zero bytes starting at an even offset also marks the frame as erased, so bcg729
    // conceals it instead of decoding it; zeros at offsets 1 and 2 alone do not count.
    for (int i = 0; i + 1 < bytes; i += 2)
        if (packed[i] == 0 && packed[i + 1] == 0) bad = true;
    bcg729Decoder(d, packed, static_cast<uint8_t>(bytes), bad ? 1 : 0, bits == 16 ? 1 : 0, 0, out);
    return 0;
}

uint32_t qzG729ABDecUninit(void* handle)
{
    if (!handle) return kQzFail;
    closeBcg729DecoderChannel(static_cast<bcg729DecoderChannelContextStruct*>(handle));
    return 0;
}

struct RuveDorG729ABEncInst {
    void* codec = nullptr;
};
struct RuveDorG729ABDecInst {
    void* codec = nullptr;
};

int16_t RuveDorG729AB_CreateEncoder(RuveDorG729ABEncInst** inst)
{
    if (!inst) return -1;
    auto* e = new (std::nothrow) RuveDorG729ABEncInst;
    if (!e) return -1;
    if (qzG729ABEncInit(&e->codec) != 0) {
        delete e;
        return -1;
    }
    *inst = e;
    return 0;
}

int16_t RuveDorG729AB_EncoderInit(RuveDorG729ABEncInst* inst, int16_t dtx)
{
    if (!inst) return -1;
    return qzG729ABEncSetParams(inst->codec, kQzG729ParamDtx, dtx ? 1 : 0) == 0 ? 0 : -1;
}

int16_t RuveDorG729AB_FreeEncoder(RuveDorG729ABEncInst* inst)
{
    if (!inst) return -1;
    // The result is kept first, since the wrapper is deleted whatever it says.
    const uint32_t r = qzG729ABEncUninit(inst->codec);
    delete inst;
    return r == 0 ? 0 : -1;
}

int16_t RuveDorG729AB_Encode(RuveDorG729ABEncInst* inst, const int16_t* input, int16_t samples, uint8_t* output)
{
    if (!inst || !output || samples < 0 || (samples > 0 && !input)) return -1;
    int len = 0;
    // Only whole blocks of 80 are coded and leftover samples are ignored. A speech frame followed
    // by a SID gives 10 + 2 = 12 bytes; a frame not sent adds none.
    for (int b = 0; b < samples / 80; ++b) {
        uint8_t serial[14];
        int32_t n = 0;
        if (qzG729ABEncProcess(inst->codec, input + 80 * b, serial, &n) != 0) return -1;
        const int bytes = n - 4;
        std::memcpy(output + len, serial + 4, static_cast<size_t>(bytes));
        len += bytes;
        if (bytes == 2) break;  // a SID always ends the payload
    }
    return static_cast<int16_t>(len);
}

int16_t RuveDorG729AB_CreateDecoder(RuveDorG729ABDecInst** inst)
{
    if (!inst) return -1;
    auto* d = new (std::nothrow) RuveDorG729ABDecInst;
    if (!d) return -1;
    if (qzG729ABDecInit(&d->codec) != 0) {
        delete d;
        return -1;
    }
    *inst = d;
    return 0;
}

int16_t RuveDorG729AB_DecoderInit(RuveDorG729ABDecInst* inst) { return inst ? 0 : -1; }

int16_t RuveDorG729AB_FreeDecoder(RuveDorG729ABDecInst* inst)
{
    if (!inst) return -1;
    const uint32_t r = qzG729ABDecUninit(inst->codec);
    delete inst;
    return r == 0 ? 0 : -1;
}

int16_t RuveDorG729AB_Decode(RuveDorG729ABDecInst* inst, const uint8_t* payload, int16_t bytes, int16_t* output,
                             int16_t* speechType)
{
    if (!inst || !output || bytes < 0 || (bytes > 0 && !payload)) return -1;
    const int n = bytes / 10, r = bytes % 10;
    // Only a 2-byte SID may follow the speech frames; 5760 samples at most.
    if ((r != 0 && r != 2) || bytes > 722) return -1;
    // Adding 8 counts a trailing SID as a frame: 20 bytes give 2 and 22 give 3. An empty payload
    // stands for 2 untransmitted frames, 160 samples.
    const int frames = bytes > 0 ? (bytes + 8) / 10 : 2;
    uint8_t serial[14];
    int out = 0;
    // Wraps count bytes as a serial frame with the good sync word and moves out on by one frame.
    // The zero-pair test in qzG729ABDecProcess still applies.
    const auto frame = [&](const uint8_t* bits, int count) {
        uint16_t w = kG729SyncWord;
        std::memcpy(serial, &w, 2);
        w = static_cast<uint16_t>(count * 8);
        std::memcpy(serial + 2, &w, 2);
        if (count) std::memcpy(serial + 4, bits, static_cast<size_t>(count));
        const bool ok = qzG729ABDecProcess(inst->codec, serial, 4 + count, output + out) == 0;
        out += 80;
        return ok;
    };
    if (r != 0) {
        for (int i = 0; i < n; ++i)
            if (!frame(payload + 10 * i, 10)) return -1;
        if (!frame(payload + 10 * n, 2)) return -1;
    } else {
        // With whole speech frames the difference is 0, so this loop runs only for an empty
        // payload.
        for (int i = 0; i < frames - n; ++i)
            if (!frame(nullptr, 0)) return -1;
        for (int i = 0; i < n; ++i)
            if (!frame(payload + 10 * i, 10)) return -1;
    }
    if (speechType) *speechType = (r != 0 || bytes == 0) ? 2 : 1;
    return static_cast<int16_t>(80 * frames);
}

} // namespace ruvedor
