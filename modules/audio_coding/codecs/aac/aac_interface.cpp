/*
 * Encodes 16-bit PCM to AAC and decodes AAC back to mono PCM behind a small C-style handle API. On
 * creation each instance looks up a registered codec class and keeps the result. If one is found,
 * all work goes through its function pointers and CopyOutput collects the result, otherwise the
 * FDK AAC library does the work. The order is create, init, then encode or decode, then free; a
 * raw (non-ADTS) FDK decoder also needs its config set before init. Functions return -1 on
 * failure.
 */
#include "modules/audio_coding/codecs/aac/aac_interface.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "modules/interface/codec_class_lookup.h"
#include "platform/fdkaac/aacdecoder_lib.h"

namespace ruvedor {

namespace {

const char kEncoderName[] = "com.korvane.aac.encoder";
const char kDecoderName[] = "com.korvane.aac.decoder";

// ES descriptors (ISO/IEC 14496-1) of AAC-LC mono: 16 kHz, and 32 kHz for every other rate.
const uint8_t kCookie16k[kRuveDorAACCookieBytes] = {
    0x03, 0x80, 0x80, 0x80, 0x1F, 0x00, 0x00, 0x00, 0x04, 0x80, 0x80, 0x80, 0x14, 0x40, 0x15, 0x00, 0x18, 0x00,
    0x00, 0x00, 0x7D, 0x00, 0x00, 0x00, 0x7D, 0x00, 0x05, 0x80, 0x80, 0x80, 0x02, 0x14, 0x08, 0x06, 0x01, 0x02};
// 48 kHz needs its own AudioSpecificConfig (11 88): the 32 kHz one made MP4
// recordings at 48 kHz play back at two thirds of their speed.
const uint8_t kCookie48k[kRuveDorAACCookieBytes] = {
    0x03, 0x80, 0x80, 0x80, 0x1F, 0x00, 0x00, 0x00, 0x04, 0x80, 0x80, 0x80, 0x14, 0x40, 0x15, 0x00, 0x18, 0x00,
    0x00, 0x00, 0x7D, 0x00, 0x00, 0x00, 0x7D, 0x00, 0x05, 0x80, 0x80, 0x80, 0x02, 0x11, 0x88, 0x06, 0x01, 0x02};
const uint8_t kCookieOther[kRuveDorAACCookieBytes] = {
    0x03, 0x80, 0x80, 0x80, 0x1F, 0x00, 0x00, 0x00, 0x04, 0x80, 0x80, 0x80, 0x14, 0x40, 0x15, 0x00, 0x18, 0x00,
    0x00, 0x00, 0x7D, 0x00, 0x00, 0x00, 0x7D, 0x00, 0x05, 0x80, 0x80, 0x80, 0x02, 0x12, 0x88, 0x06, 0x01, 0x02};

// The registered classes, refreshed whenever an instance is created.
std::atomic<const ZezCodecClass*> g_encoderClass{nullptr};
// Each instance works from its own cls copy, so a later refresh here does not switch an existing
// instance to another backend.
std::atomic<const ZezCodecClass*> g_decoderClass{nullptr};

// Where a registered codec's output goes: bounded by the caller's capacity.
struct Sink {
    uint8_t* data;
    int32_t capacity;
    int32_t length;
};

// Output callback given to a registered codec at creation. The tag is the address of the Sink that
// Encode or Decode puts on its stack for one doit call. Output may arrive in several pieces, each
// appended after the last, and whatever exceeds the capacity is dropped: with capacity 100 and
// length 90, a 20-byte piece stores 10 bytes.
void CopyOutput(void* /*user*/, const unsigned char* data, unsigned length, uintptr_t tag, int /*last*/)
{
    auto* sink = reinterpret_cast<Sink*>(tag);
    if (!sink || !data) return;
    const int32_t room = sink->capacity - sink->length;
    // Clamping room to zero before the cast keeps a negative value from turning into a huge
    // unsigned limit.
    const int32_t n = static_cast<int32_t>(std::min<unsigned>(length, static_cast<unsigned>(std::max(room, 0))));
    if (n > 0) std::memcpy(sink->data + sink->length, data, static_cast<size_t>(n));
    sink->length += n;
}

} // namespace

// Either cls or fdk is set, never both, and that choice holds for the life of the instance.
struct RuveDorAACEncInst {
    const ZezCodecClass* cls = nullptr;
    void* handle = nullptr;  // registered codec's handle
    HANDLE_AACENCODER fdk = nullptr;
    int channels = 1;
    int32_t sampleRate = 32000;
    bool adts = false;
};

struct RuveDorAACDecInst {
    const ZezCodecClass* cls = nullptr;
    void* handle = nullptr;
    HANDLE_AACDECODER fdk = nullptr;
    bool adts = false;
    uint8_t config[64] = {};
    int16_t configLength = 0;
};

int16_t RuveDorAAC_CreateEncoder(RuveDorAACEncInst** inst, int16_t channels)
{
    if (!inst || channels < 1 || channels > 2) return -1;
    auto* e = new (std::nothrow) RuveDorAACEncInst;
    if (!e) return -1;
    g_encoderClass.store(RuveDor_LookupCodecClass(kEncoderName));
    e->cls = g_encoderClass.load();
    e->channels = channels;
    // The library is opened only when no class is registered. On failure the instance is deleted
    // and *inst stays untouched.
    if (!e->cls && aacEncOpen(&e->fdk, 0, static_cast<UINT>(channels)) != AACENC_OK) {
        delete e;
        return -1;
    }
    *inst = e;
    return 0;
}

int16_t RuveDorAAC_EncoderInit(RuveDorAACEncInst* inst, int32_t sampleRate, int32_t bitRate, int16_t /*frameLength*/,
                               bool adts)
{
    if (!inst) return -1;
    if (inst->cls) {
        // The handle is created on the first init and reused afterwards, so a repeated init only
        // resets the codec with the new rates.
        if (!inst->handle && inst->cls->create) inst->handle = inst->cls->create(kEncoderName, CopyOutput, nullptr);
        if (!inst->handle || !inst->cls->reset) return -1;
        inst->sampleRate = sampleRate;
        const RuveDorAACCodecConfig config = {sampleRate, bitRate};
        return static_cast<int16_t>(inst->cls->reset(inst->handle, reinterpret_cast<const ZezCodec*>(&config)));
    }
    inst->adts = adts;
    inst->sampleRate = sampleRate;
    // The checks run in order and stop at the first refused parameter, leaving the earlier ones
    // set. AOT 2 selects AAC-LC.
    if (aacEncoder_SetParam(inst->fdk, AACENC_AOT, 2) != AACENC_OK ||
        aacEncoder_SetParam(inst->fdk, AACENC_SAMPLERATE, static_cast<UINT>(sampleRate)) != AACENC_OK ||
        aacEncoder_SetParam(inst->fdk, AACENC_CHANNELMODE, inst->channels == 2 ? 2 : 1) != AACENC_OK ||
        aacEncoder_SetParam(inst->fdk, AACENC_BITRATE, static_cast<UINT>(bitRate)) != AACENC_OK ||
        aacEncoder_SetParam(inst->fdk, AACENC_AFTERBURNER, 1) != AACENC_OK ||
        aacEncoder_SetParam(inst->fdk, AACENC_TRANSMUX, adts ? 2 : 0) != AACENC_OK)
        return -1;
    // A call without buffers makes the library apply the parameters set above, so an unsupported
    // combination fails here rather than on the first frame.
    if (aacEncEncode(inst->fdk, nullptr, nullptr, nullptr, nullptr) != AACENC_OK) return -1;
    AACENC_InfoStruct info;
    return aacEncInfo(inst->fdk, &info) == AACENC_OK ? 0 : -1;
}

// Hands out a pointer to static constant data, which the caller must neither modify nor free. The
// choice follows the rate stored by EncoderInit; before init the default of 32000 yields
// kCookieOther.
int16_t RuveDorAAC_GetEncoderCookie(RuveDorAACEncInst* inst, void** cookie)
{
    if (!inst || !cookie) return -1;
    *cookie = const_cast<uint8_t*>(inst->sampleRate == 16000   ? kCookie16k
                                   : inst->sampleRate == 48000 ? kCookie48k
                                                               : kCookieOther);
    return kRuveDorAACCookieBytes;
}

int16_t RuveDorAAC_Encode(RuveDorAACEncInst* inst, const int16_t* input, int16_t samples, uint8_t* output,
                          int32_t capacity)
{
    if (!inst || !input || !output || samples < 0 || capacity < 0) return -1;
    if (inst->cls) {
        if (!inst->handle || !inst->cls->doit) return -1;
        Sink sink = {output, capacity, 0};
        const int r = inst->cls->doit(inst->handle, reinterpret_cast<const unsigned char*>(input),
                                      2u * static_cast<unsigned>(samples), 0, reinterpret_cast<uintptr_t>(&sink), 1);
        if (r < 0) return -1;
        return static_cast<int16_t>(std::min(r / 2, std::min(sink.length, capacity)));
    }
    void* inBuf = const_cast<int16_t*>(input);
    // The library wants the buffer size in bytes, while numInSamples below counts int16_t values:
    // 1024 samples make inSize 2048.
    INT inId = IN_AUDIO_DATA, inSize = samples * 2, inEl = 2;
    void* outBuf = output;
    // An AAC-LC frame may take 6144 bits per channel (ISO/IEC 14496-3); a smaller
    // buffer made the library refuse such frames and the audio was lost.
    const int32_t frameMax = 768 * inst->channels + (inst->adts ? 7 : 0);
    // Stereo with ADTS gives 2 * 768 + 7 = 1543 bytes, but a caller's smaller capacity wins so the
    // library cannot write past the output.
    INT outId = OUT_BITSTREAM_DATA, outSize = std::min<int32_t>(frameMax, capacity), outEl = 1;
    const AACENC_BufDesc in = {1, &inBuf, &inId, &inSize, &inEl};
    const AACENC_BufDesc out = {1, &outBuf, &outId, &outSize, &outEl};
    const AACENC_InArgs inArgs = {samples, 0};
    AACENC_OutArgs outArgs;
    if (aacEncEncode(inst->fdk, &in, &out, &inArgs, &outArgs) != AACENC_OK) return -1;
    // Zero is a valid result: the library may take in samples before it has a full frame to emit.
    return static_cast<int16_t>(outArgs.numOutBytes);
}

int16_t RuveDorAAC_FreeEncoder(RuveDorAACEncInst* inst)
{
    if (!inst) return 0;
    if (inst->cls && inst->handle && inst->cls->destroy) inst->cls->destroy(inst->handle);
    if (inst->fdk) aacEncClose(&inst->fdk);
    delete inst;
    return 0;
}

int16_t RuveDorAAC_CreateDecoder(RuveDorAACDecInst** inst, bool adts)
{
    if (!inst) return -1;
    auto* d = new (std::nothrow) RuveDorAACDecInst;
    if (!d) return -1;
    g_decoderClass.store(RuveDor_LookupCodecClass(kDecoderName));
    d->cls = g_decoderClass.load();
    d->adts = adts;
    if (!d->cls) {
        // An ADTS stream describes itself in its frame headers, while raw access units need the
        // config passed in separately.
        d->fdk = aacDecoder_Open(adts ? TT_MP4_ADTS : TT_MP4_RAW, 1);
        if (!d->fdk) {
            delete d;
            return -1;
        }
    }
    *inst = d;
    return 0;
}

// Only stores a copy, at most 64 bytes, so the caller's buffer may go away. The library sees it at
// the next DecoderInit.
int16_t RuveDorAAC_DecoderSetConfig(RuveDorAACDecInst* inst, const uint8_t* config, int16_t length)
{
    if (!inst || !config || length < 1 || length > static_cast<int16_t>(sizeof inst->config)) return -1;
    std::memcpy(inst->config, config, static_cast<size_t>(length));
    inst->configLength = length;
    return 0;
}

int16_t RuveDorAAC_DecoderInit(RuveDorAACDecInst* inst)
{
    if (!inst) return -1;
    if (inst->cls) {
        if (!inst->handle && inst->cls->create) inst->handle = inst->cls->create(kDecoderName, CopyOutput, nullptr);
        return inst->handle ? 0 : -1;
    }
    if (inst->adts) return 0;
    if (inst->configLength <= 0) return -1;
    UCHAR* conf[1] = {inst->config};
    const UINT len[1] = {static_cast<UINT>(inst->configLength)};
    return aacDecoder_ConfigRaw(inst->fdk, conf, len) == AAC_DEC_OK ? 0 : -1;
}

int16_t RuveDorAAC_DecoderInitCookie(RuveDorAACDecInst* inst, int32_t cookieLength, const uint8_t* cookie)
{
    // Bytes 31 and 32 are read, so the cookie must have at least 33. In the 48 kHz cookie above
    // they are 11 88, the AudioSpecificConfig.
    if (!inst || !cookie || cookieLength <= 32) return -1;
    return RuveDorAAC_DecoderSetConfig(inst, cookie + 31, 2);
}

// Returns the number of mono samples. The output must have room for 2048 int16_t values whatever
// the frame size, because both backends are given that limit.
int16_t RuveDorAAC_Decode(RuveDorAACDecInst* inst, const uint8_t* payload, int16_t bytes, int16_t* output,
                          int16_t* speechType)
{
    if (!inst || !output || !payload || bytes <= 0) return -1;
    if (speechType) *speechType = 1;
    if (inst->cls) {
        if (!inst->handle || !inst->cls->doit) return -1;
        // The payload is bytes: it is handed over with its own length.
        Sink sink = {reinterpret_cast<uint8_t*>(output), 2 * 2048, 0};
        const int r = inst->cls->doit(inst->handle, payload, static_cast<unsigned>(bytes), 0,
                                      reinterpret_cast<uintptr_t>(&sink), 1);
        if (r < 0) return -1;
        // The sink counts bytes, so 2048 stored bytes are at most 1024 samples. Its fill caps the
        // result in case the codec reports more than was stored.
        return static_cast<int16_t>(std::min(r / 2, sink.length / 2));
    }
    UCHAR* buf[1] = {const_cast<uint8_t*>(payload)};
    const UINT size[1] = {static_cast<UINT>(bytes)};
    UINT valid = static_cast<UINT>(bytes);
    if (aacDecoder_Fill(inst->fdk, buf, size, &valid) != AAC_DEC_OK) return -1;
    // A payload that does not complete a frame also ends here, since the library reports missing
    // bits as an error code.
    if (aacDecoder_DecodeFrame(inst->fdk, output, 2048, 0) != AAC_DEC_OK) return -1;
    const int frame = aacDecoder_FrameSize(inst->fdk), channels = aacDecoder_Channels(inst->fdk);
    if (channels > 1) {
        // The decoder's consumers take mono: a stereo stream (ffmpeg's
        // default) handed over interleaved played at half speed, garbled.
        for (int i = 0; i < frame; ++i) {
            // The sum is an int because two samples of 30000 add up to 60000, beyond int16_t.
            int sum = 0;
            for (int c = 0; c < channels; ++c) sum += output[i * channels + c];
            // Averaging in place works because index i never passes i * channels, so no unread
            // sample is overwritten. Left 1000 and right -200 become 400.
            output[i] = static_cast<int16_t>(sum / channels);
        }
    }
    return static_cast<int16_t>(frame);
}

int16_t RuveDorAAC_FreeDecoder(RuveDorAACDecInst* inst)
{
    if (!inst) return 0;
    // The handle exists only after a successful init, so an instance freed before that skips
    // destroy.
    if (inst->cls && inst->handle && inst->cls->destroy) inst->cls->destroy(inst->handle);
    if (inst->fdk) aacDecoder_Close(inst->fdk);
    delete inst;
    return 0;
}

} // namespace ruvedor
