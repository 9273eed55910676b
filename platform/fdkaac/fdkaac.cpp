// fdk-aac's encoder and decoder calls over libavcodec.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/fdkaac/aacdecoder_lib.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kFrame = 1024;

// Returns the position in the MPEG-4 sampling-frequency table, which is also the code an ADTS
// header carries: 44100 gives 4. The order of the table therefore matters. Any rate not listed
// gives -1, which the parameter setter uses as its validity test.
int SampleRateIndex(int rate)
{
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    for (int i = 0; i < 13; ++i)
        if (kRates[i] == rate) return i;
    return -1;
}

// Full scale is 32768, so -1.0 maps exactly to -32768 while 1.0 would give 32768, one past the
// int16_t range. The clamp before the cast brings that, and any louder decoder output, to the
// nearest limit.
int16_t ToPcm(float v)
{
    const float s = std::round(v * 32768.0f);
    return static_cast<int16_t>(std::clamp(s, -32768.0f, 32767.0f));
}

} // namespace

// The settings outlive the codec objects: a null ctx means "not open", and the next encode or info
// call builds a codec from the settings. pending holds interleaved samples short of a full frame,
// and pts counts samples per channel handed to the encoder.
struct AACENCODER {
    UINT aot = 2, bitrate = 64000, sampleRate = 44100, channels = 1, transmux = 0;
    UINT maxChannels = 1;
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<int16_t> pending;
    int64_t pts = 0;
};

// Also serves half-built encoders, since the libavcodec free calls accept null members. They reset
// the pointers to null, which is what triggers a reopen later.
static void CloseEncoderCodec(AACENCODER* h)
{
    avcodec_free_context(&h->ctx);
    av_frame_free(&h->frame);
    av_packet_free(&h->packet);
    h->pending.clear();
    h->pts = 0;
}

AACENC_ERROR aacEncOpen(HANDLE_AACENCODER* handle, UINT /*encModules*/, UINT maxChannels)
{
    if (!handle || maxChannels > 2) return AACENC_INVALID_HANDLE;
    auto* h = new (std::nothrow) AACENCODER;
    if (!h) return AACENC_MEMORY_ERROR;
    // Zero means no stated limit and becomes stereo, the most this wrapper handles.
    h->maxChannels = maxChannels ? maxChannels : 2;
    *handle = h;
    return AACENC_OK;
}

AACENC_ERROR aacEncClose(HANDLE_AACENCODER* handle)
{
    if (!handle || !*handle) return AACENC_INVALID_HANDLE;
    CloseEncoderCodec(*handle);
    delete *handle;
    *handle = nullptr;
    return AACENC_OK;
}

AACENC_ERROR aacEncoder_SetParam(HANDLE_AACENCODER h, AACENC_PARAM param, UINT value)
{
    if (!h) return AACENC_INVALID_HANDLE;
    switch (param) {
    case AACENC_AOT:
        if (value != 2) return AACENC_INVALID_CONFIG;
        h->aot = value;
        break;
    case AACENC_BITRATE: h->bitrate = value; break;
    case AACENC_SAMPLERATE:
        if (SampleRateIndex(static_cast<int>(value)) < 0) return AACENC_INVALID_CONFIG;
        h->sampleRate = value;
        break;
    case AACENC_CHANNELMODE:
        // The mode value is used directly as the channel count, bounded by the limit given at
        // open.
        if (value < 1 || value > h->maxChannels) return AACENC_INVALID_CONFIG;
        h->channels = value;
        break;
    case AACENC_AFTERBURNER: break;
    case AACENC_TRANSMUX:
        if (value != 0 && value != 2) return AACENC_INVALID_CONFIG;
        h->transmux = value;
        break;
    default: return AACENC_UNSUPPORTED_PARAMETER;
    }
    // Rejected values have returned above and leave a running codec alone. Every accepted one,
    // even the ignored afterburner, gets here and also drops queued samples and restarts pts at 0,
    // so parameters belong before the audio.
    CloseEncoderCodec(h);  // applied by the next encode call
    return AACENC_OK;
}

static AACENC_ERROR OpenEncoderCodec(AACENCODER* h)
{
    // The log level is global to the process; the static initializer sets it on the first open
    // only.
    static const bool quiet = (av_log_set_level(AV_LOG_ERROR), true);  // no per-stream statistics on stderr
    (void)quiet;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return AACENC_INIT_ERROR;
    h->ctx = avcodec_alloc_context3(codec);
    h->frame = av_frame_alloc();
    h->packet = av_packet_alloc();
    if (!h->ctx || !h->frame || !h->packet) {
        CloseEncoderCodec(h);
        return AACENC_MEMORY_ERROR;
    }
    h->ctx->sample_rate = static_cast<int>(h->sampleRate);
    av_channel_layout_default(&h->ctx->ch_layout, static_cast<int>(h->channels));
    h->ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    h->ctx->bit_rate = h->bitrate;
    h->ctx->profile = FF_PROFILE_AAC_LOW;
    // Makes the encoder put its AudioSpecificConfig in extradata, from where aacEncInfo copies it
    // to confBuf.
    h->ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    h->ctx->time_base = AVRational{1, static_cast<int>(h->sampleRate)};
    // Everything below and in aacEncEncode assumes 1024 samples per channel, so another frame size
    // is refused here.
    if (avcodec_open2(h->ctx, codec, nullptr) < 0 || h->ctx->frame_size != kFrame) {
        CloseEncoderCodec(h);
        return AACENC_INIT_ERROR;
    }
    // av_frame_get_buffer sizes the planes from the sample count, format and layout, so these must
    // be set first.
    h->frame->nb_samples = kFrame;
    h->frame->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_copy(&h->frame->ch_layout, &h->ctx->ch_layout);
    if (av_frame_get_buffer(h->frame, 0) < 0) {
        CloseEncoderCodec(h);
        return AACENC_MEMORY_ERROR;
    }
    return AACENC_OK;
}

// Writes the 7-byte ADTS header without CRC. length covers header plus payload and is split over
// 13 bits in p[3] to p[5]. For mono at 44100 (sfi 4) and length 371, p[2] is 0x50, p[3] 0x40, p[4]
// 371 >> 3 = 0x2E, and p[5] (3 << 5) | 0x1F = 0x7F. The object type is stored minus one, hence 1
// for AAC-LC.
static void AdtsHeader(uint8_t* p, int sfi, int channels, int length)
{
    p[0] = 0xFF;
    p[1] = 0xF1;
    p[2] = static_cast<uint8_t>((1 << 6) | (sfi << 2) | ((channels >> 2) & 1));
    p[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3));
    p[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    p[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
    p[6] = 0xFC;
}

// Queues all samples of the call but sends at most one frame to the encoder and fetches at most
// one packet; the rest waits in pending. numInSamples counts values over all channels, so a stereo
// frame takes 2048.
AACENC_ERROR aacEncEncode(HANDLE_AACENCODER h, const AACENC_BufDesc* in, const AACENC_BufDesc* out,
                          const AACENC_InArgs* inargs, AACENC_OutArgs* outargs)
{
    if (!h) return AACENC_INVALID_HANDLE;
    if (outargs) std::memset(outargs, 0, sizeof *outargs);
    if (!h->ctx) {
        const AACENC_ERROR e = OpenEncoderCodec(h);
        if (e != AACENC_OK) return e;
    }
    // A call without input is a success that merely opens the codec, so settings can be applied
    // before any audio arrives.
    if (!in || !inargs || in->numBufs < 1 || !in->bufs || !in->bufs[0]) return AACENC_OK;
    if (!out || out->numBufs < 1 || !out->bufs || !out->bufs[0] || !out->bufSizes) return AACENC_ENCODE_ERROR;
    const int n = inargs->numInSamples;
    if (n < 0 || n > 1 << 16) return AACENC_ENCODE_ERROR;
    const auto* pcm = static_cast<const int16_t*>(in->bufs[0]);
    h->pending.insert(h->pending.end(), pcm, pcm + n);
    if (outargs) outargs->numInSamples = n;
    const int ch = static_cast<int>(h->channels);
    if (h->pending.size() >= static_cast<size_t>(kFrame * ch)) {
        // The encoder may still hold a reference to the previous frame's planes; this gives the
        // frame fresh ones in that case, so the writes below cannot change audio already sent.
        if (av_frame_make_writable(h->frame) < 0) return AACENC_ENCODE_ERROR;
        for (int c = 0; c < ch; ++c) {
            auto* plane = reinterpret_cast<float*>(h->frame->data[c]);
            // Splits interleaved PCM into one float plane per channel: in stereo, plane 1 at i = 3
            // reads pending[7].
            for (int i = 0; i < kFrame; ++i) plane[i] = h->pending[static_cast<size_t>(i * ch + c)] / 32768.0f;
        }
        h->pending.erase(h->pending.begin(), h->pending.begin() + kFrame * ch);
        h->frame->pts = h->pts;
        h->pts += kFrame;
        if (avcodec_send_frame(h->ctx, h->frame) < 0) return AACENC_ENCODE_ERROR;
    }
    const int r = avcodec_receive_packet(h->ctx, h->packet);
    // The encoder wants more input before it can emit a packet. This is not an error: numOutBytes
    // stays 0 from the memset above.
    if (r == AVERROR(EAGAIN)) return AACENC_OK;
    if (r < 0) return AACENC_ENCODE_ERROR;
    const int header = h->transmux == 2 ? 7 : 0;
    const int total = header + h->packet->size;
    // 0x1FFF is the largest value the 13-bit ADTS length can hold. The packet is released before
    // returning, so its audio is not offered again.
    if (total > out->bufSizes[0] || total > 0x1FFF) {
        av_packet_unref(h->packet);
        return AACENC_ENCODE_ERROR;
    }
    auto* dst = static_cast<uint8_t*>(out->bufs[0]);
    if (header) AdtsHeader(dst, SampleRateIndex(static_cast<int>(h->sampleRate)), ch, total);
    std::memcpy(dst + header, h->packet->data, static_cast<size_t>(h->packet->size));
    av_packet_unref(h->packet);
    if (outargs) outargs->numOutBytes = total;
    return AACENC_OK;
}

AACENC_ERROR aacEncInfo(HANDLE_AACENCODER h, AACENC_InfoStruct* info)
{
    if (!h || !info) return AACENC_INVALID_HANDLE;
    if (!h->ctx) {
        const AACENC_ERROR e = OpenEncoderCodec(h);
        if (e != AACENC_OK) return e;
    }
    std::memset(info, 0, sizeof *info);
    // AAC allows at most 6144 bits per channel in a frame, plus the ADTS header: 775 bytes for
    // mono, 1543 for stereo.
    info->maxOutBufBytes = 6144 / 8 * h->channels + 7;
    info->inputChannels = h->channels;
    info->frameLength = kFrame;
    info->nDelay = static_cast<UINT>(h->ctx->initial_padding);
    const int conf = std::min(h->ctx->extradata_size, 64);
    if (conf > 0) std::memcpy(info->confBuf, h->ctx->extradata, static_cast<size_t>(conf));
    info->confSize = static_cast<UINT>(std::max(conf, 0));
    return AACENC_OK;
}

// ctx stays null for raw transport until aacDecoder_ConfigRaw supplies the stream's configuration,
// whereas ADTS opens at once because each frame describes itself. frameSize and channels describe
// the last frame decoded successfully and are 0 before it.
struct AAC_DECODER_INSTANCE {
    TRANSPORT_TYPE transport = TT_MP4_RAW;
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<uint8_t> pending;
    int frameSize = 0;
    int channels = 0;
};

static bool OpenDecoderCodec(AAC_DECODER_INSTANCE* d, const UCHAR* conf, UINT length)
{
    avcodec_free_context(&d->ctx);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec) return false;
    d->ctx = avcodec_alloc_context3(codec);
    if (!d->ctx) return false;
    if (conf && length > 0) {
        // libavcodec may read past the end of extradata, so zeroed padding follows it. The av_
        // allocator is required because the context frees this memory itself.
        d->ctx->extradata = static_cast<uint8_t*>(av_mallocz(length + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!d->ctx->extradata) return false;
        std::memcpy(d->ctx->extradata, conf, length);
        d->ctx->extradata_size = static_cast<int>(length);
    }
    if (avcodec_open2(d->ctx, codec, nullptr) < 0) {
        avcodec_free_context(&d->ctx);
        return false;
    }
    return true;
}

HANDLE_AACDECODER aacDecoder_Open(TRANSPORT_TYPE transportFmt, UINT nrOfLayers)
{
    if ((transportFmt != TT_MP4_RAW && transportFmt != TT_MP4_ADTS) || nrOfLayers != 1) return nullptr;
    auto* d = new (std::nothrow) AAC_DECODER_INSTANCE;
    if (!d) return nullptr;
    d->transport = transportFmt;
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    // aacDecoder_Close copes with whichever members are still null, so one path undoes a partial
    // open.
    if (!d->frame || !d->packet || (transportFmt == TT_MP4_ADTS && !OpenDecoderCodec(d, nullptr, 0))) {
        aacDecoder_Close(d);
        return nullptr;
    }
    return d;
}

AAC_DECODER_ERROR aacDecoder_ConfigRaw(HANDLE_AACDECODER self, UCHAR* conf[], const UINT length[])
{
    if (!self || !conf || !conf[0] || !length) return AAC_DEC_INVALID_HANDLE;
    if (self->transport != TT_MP4_RAW || length[0] < 2 || length[0] > 64) return AAC_DEC_UNSUPPORTED_FORMAT;
    return OpenDecoderCodec(self, conf[0], length[0]) ? AAC_DEC_OK : AAC_DEC_UNSUPPORTED_FORMAT;
}

AAC_DECODER_ERROR aacDecoder_Fill(HANDLE_AACDECODER self, UCHAR* pBuffer[], const UINT bufferSize[], UINT* bytesValid)
{
    if (!self || !pBuffer || !bufferSize || !bytesValid) return AAC_DEC_INVALID_HANDLE;
    const UINT n = std::min(*bytesValid, bufferSize[0]);
    if (n > 0 && !pBuffer[0]) return AAC_DEC_INVALID_HANDLE;
    if (n > 8192) return AAC_DEC_UNSUPPORTED_FORMAT;
    // Replaces whatever was waiting instead of appending, so each fill must hold a complete access
    // unit and be followed by its decode. Setting *bytesValid to 0 tells the caller that all input
    // was taken.
    self->pending.assign(pBuffer[0], pBuffer[0] + n);
    *bytesValid = 0;
    return AAC_DEC_OK;
}

AAC_DECODER_ERROR aacDecoder_DecodeFrame(HANDLE_AACDECODER self, INT_PCM* pTimeData, const INT timeDataSize,
                                         const UINT /*flags*/)
{
    if (!self || !pTimeData) return AAC_DEC_INVALID_HANDLE;
    if (!self->ctx) return AAC_DEC_UNSUPPORTED_FORMAT;
    if (self->pending.empty()) return AAC_DEC_NOT_ENOUGH_BITS;
    if (av_new_packet(self->packet, static_cast<int>(self->pending.size())) < 0) return AAC_DEC_OUT_OF_MEMORY;
    std::memcpy(self->packet->data, self->pending.data(), self->pending.size());
    // Cleared before decoding, so a damaged unit is not tried again on the next call.
    self->pending.clear();
    const int sent = avcodec_send_packet(self->ctx, self->packet);
    av_packet_unref(self->packet);
    if (sent < 0) {
        avcodec_flush_buffers(self->ctx);
        return AAC_DEC_DECODE_FRAME_ERROR;
    }
    const int r = avcodec_receive_frame(self->ctx, self->frame);
    // Also covers EAGAIN: a packet that yields no picture of sound yet is reported as a decode
    // error.
    if (r < 0) return AAC_DEC_DECODE_FRAME_ERROR;
    const int ch = self->frame->ch_layout.nb_channels;
    const int n = self->frame->nb_samples;
    if (ch < 1 || ch > 2 || self->frame->format != AV_SAMPLE_FMT_FLTP) {
        av_frame_unref(self->frame);
        return AAC_DEC_UNSUPPORTED_FORMAT;
    }
    // timeDataSize counts samples over all channels, not bytes: 1024 stereo samples need 2048.
    if (n * ch > timeDataSize) {
        av_frame_unref(self->frame);
        return AAC_DEC_OUTPUT_BUFFER_TOO_SMALL;
    }
    for (int c = 0; c < ch; ++c) {
        const auto* plane = reinterpret_cast<const float*>(self->frame->data[c]);
        for (int i = 0; i < n; ++i) pTimeData[i * ch + c] = ToPcm(plane[i]);
    }
    // Updated only after the output is written, so a failed call leaves the previous figures for
    // the getters.
    self->frameSize = n;
    self->channels = ch;
    av_frame_unref(self->frame);
    return AAC_DEC_OK;
}

INT aacDecoder_FrameSize(HANDLE_AACDECODER self) { return self ? self->frameSize : 0; }
INT aacDecoder_Channels(HANDLE_AACDECODER self) { return self ? self->channels : 0; }

void aacDecoder_Close(HANDLE_AACDECODER self)
{
    if (!self) return;
    avcodec_free_context(&self->ctx);
    av_frame_free(&self->frame);
    av_packet_free(&self->packet);
    delete self;
}
