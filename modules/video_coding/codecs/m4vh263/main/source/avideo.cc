/*
 * Wraps the MPEG-4 and H.263 codecs of libavcodec behind C functions that work on opaque handles.
 * Init builds a handle, Encode or Decode turns one input into at most one output, and Deinit frees
 * it. The H.263 functions mostly forward to the MPEG-4 ones, the codec being fixed by a flag set
 * at Init. An encoder opens its codec at Init and may reopen it for a new bit rate, while a
 * decoder opens its codec with the first input. Handles keep all state without locking, so calls
 * on one handle must not overlap.
 */
#include "modules/video_coding/codecs/m4vh263/main/source/avideo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <libyuv.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

struct Encoder {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    AVideoEncParam param{};
    bool mpeg4 = false;
    // Timestamp of the next picture; a negative value counts as 0, so both starting values number
    // the first picture 0.
    int32_t counter = 0;
    bool iFrameRequested = false;
    // libavcodec keeps the rate it was opened with: a new one waits for the
    // next I picture, where the codec is opened again at it.
    int32_t pendingBitRate = 0;
    int32_t sinceKey = 0;
};

struct Decoder {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int mode = 0;
    int maxWidth = 0, maxHeight = 0;
    int bufferWidth = 0, bufferHeight = 0;
    bool initialised = false;
    uint32_t counter = 0;
    std::vector<uint8_t> input;
    // Used in turn, so a picture handed out stays unchanged while the next one is decoded and is
    // overwritten by the one after.
    std::vector<uint8_t> pictures[2];
    AVideoDecPicture out[2]{};
};

// Also takes a half-built encoder from a failed Init, because the libavcodec free functions accept
// null members.
void FreeEncoder(Encoder* e)
{
    if (!e)
        return;
    avcodec_free_context(&e->ctx);
    av_frame_free(&e->frame);
    av_packet_free(&e->packet);
    delete e;
}

void FreeDecoderCodec(Decoder* d)
{
    // This also sets ctx to null, and the cleared flag makes the next Decode open a new codec.
    avcodec_free_context(&d->ctx);
    d->initialised = false;
}

int64_t Pixels(int w, int h)
{
    // Widened before multiplying, so large sizes do not overflow int.
    return static_cast<int64_t>(w) * h;
}

// Opens (or opens again) the codec of `e` at the parameters `p`.
bool OpenCodec(Encoder* e, const AVideoEncParam& p)
{
    const AVCodec* codec = avcodec_find_encoder(e->mpeg4 ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_H263);
    if (!codec)
        return false;
    // The new context is built beside the old one and replaces it only once it is open, so a
    // failure leaves the encoder with its working codec.
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c)
        return false;
    c->width = p.encWidth;
    c->height = p.encHeight;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, p.encFrameRate};
    c->framerate = AVRational{p.encFrameRate, 1};
    c->bit_rate = p.encBitRate;
    c->gop_size = p.iFrameInterval > 0 ? p.iFrameInterval : 10;
    // Without B pictures and with a single thread the codec holds no picture back, which Encode
    // relies on when it expects a packet for each frame it sends.
    c->max_b_frames = 0;
    c->thread_count = 1;
    c->qmin = 2;
    c->qmax = 31;
    if (p.rateControl == 1) {
        // Constant rate: the buffer holds half a second.
        c->rc_max_rate = p.encBitRate;
        c->rc_min_rate = p.encBitRate;
        // In bits: at 512000 bit/s this is 256000, against 512000 in the variable-rate branch.
        c->rc_buffer_size = p.encBitRate / 2;
    } else {
        // Variable rate, its peaks held to a one-second buffer: the codec's
        // loose default tolerance ran short streams 15-45 % over the rate.
        c->rc_max_rate = p.encBitRate;
        c->rc_buffer_size = p.encBitRate;
    }
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return false;
    }
    avcodec_free_context(&e->ctx);
    e->ctx = c;
    return true;
}

} // namespace

extern "C" {

void* AVideo_M4vH263Encoder_Init(const AVideoEncParam* p, int mpeg4)
{
    if (!p || p->encWidth <= 0 || p->encHeight <= 0 || p->encWidth > 4096 || p->encHeight > 4096 ||
        p->encFrameRate <= 0 || p->encBitRate <= 0)
        return nullptr;
    Encoder* e = new (std::nothrow) Encoder();
    if (!e)
        return nullptr;
    e->param = *p;
    e->mpeg4 = mpeg4 != 0;
    e->frame = av_frame_alloc();
    e->packet = av_packet_alloc();
    if (!e->frame || !e->packet) {
        FreeEncoder(e);
        return nullptr;
    }
    if (!OpenCodec(e, *p)) {
        FreeEncoder(e);
        return nullptr;
    }
    // Format and size must be set first, as av_frame_get_buffer derives the planes from them.
    e->frame->format = AV_PIX_FMT_YUV420P;
    e->frame->width = p->encWidth;
    e->frame->height = p->encHeight;
    if (av_frame_get_buffer(e->frame, 0) < 0) {
        FreeEncoder(e);
        return nullptr;
    }
    e->counter = mpeg4 ? -1 : 0;
    return e;
}

void* AVideo_H263Encoder_Init(const AVideoEncParam* param)
{
    return AVideo_M4vH263Encoder_Init(param, 0);
}

int AVideo_MPEG4Encoder_Encode(void* handle, const AVideoEncInput* in, AVideoEncOutput* out)
{
    Encoder* e = static_cast<Encoder*>(handle);
    if (!e)
        return -1;
    if (!in || !out || !in->buffer || !out->buffer || in->width <= 0 || in->height <= 0)
        return -2;
    // Cleared early, so that the failures below leave a length of 0.
    out->length = 0;
    const int w = in->width, h = in->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Chroma sides are rounded up. A 176 x 144 picture needs 25344 + 2 x 6336 = 38016 bytes.
    if (static_cast<int64_t>(in->size) < Pixels(w, h) + 2 * Pixels(cw, ch))
        return -2;
    const uint8_t* y = in->buffer;
    const uint8_t* u = y + Pixels(w, h);
    const uint8_t* v = in->chromaInterleave ? u + 1 : u + Pixels(cw, ch);
    if (in->chromaInterleave)
        return -2;   // interleaved chroma is not produced by the adapter
    // The codec may still refer to the planes of the previous picture; this gives the frame its
    // own buffers before they are overwritten.
    if (av_frame_make_writable(e->frame) < 0)
        return -3;
    AVFrame* f = e->frame;
    // The picture is scaled to the size the codec was opened with.
    if (libyuv::I420Scale(y, w, u, cw, v, cw, w, h, f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                          f->data[2], f->linesize[2], e->param.encWidth, e->param.encHeight,
                          libyuv::kFilterBilinear) != 0)
        return -3;
    const int64_t n = e->counter < 0 ? 0 : e->counter;
    if (e->pendingBitRate != 0 && (e->iFrameRequested || e->sinceKey >= e->ctx->gop_size)) {
        // This picture is an I picture anyway: the codec starts again at the new rate.
        if (!OpenCodec(e, e->param))
            return -3;
        e->pendingBitRate = 0;
    }
    f->pts = n;
    f->pict_type = e->iFrameRequested ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    e->iFrameRequested = false;
    if (avcodec_send_frame(e->ctx, f) < 0)
        return -3;
    // Every negative answer counts as a failure, including the one that only asks for more input.
    int r = avcodec_receive_packet(e->ctx, e->packet);
    if (r < 0)
        return -3;
    const uint32_t size = static_cast<uint32_t>(e->packet->size);
    // The packet must be released on this path too, as the handle uses the same one for every
    // picture.
    if (size > out->capacity) {
        av_packet_unref(e->packet);
        return -4;
    }
    std::memcpy(out->buffer, e->packet->data, size);
    out->length = size;
    out->pictureType = (e->packet->flags & AV_PKT_FLAG_KEY) ? 0 : 1;
    e->sinceKey = out->pictureType == 0 ? 1 : e->sinceKey + 1;
    av_packet_unref(e->packet);
    e->counter = static_cast<int32_t>(n + 1);
    return 0;
}

int AVideo_H263Encoder_Encode(void* handle, const AVideoEncInput* input, AVideoEncOutput* output)
{
    return AVideo_MPEG4Encoder_Encode(handle, input, output);
}

int AVideo_MPEG4Encoder_SetParam(void* handle, const AVideoEncParam* p)
{
    Encoder* e = static_cast<Encoder*>(handle);
    if (!e || !p)
        return -1;
    // Only changed values reach the codec; the time base stays as opened.
    if (p->encBitRate != e->param.encBitRate && p->encBitRate > 0) {
        // Here it only marks that a change waits; the reopening takes the rate from param, so of
        // several changes the last one counts.
        e->pendingBitRate = p->encBitRate;
        e->param.encBitRate = p->encBitRate;
    }
    if (p->encFrameRate != e->param.encFrameRate && p->encFrameRate > 0)
        e->param.encFrameRate = p->encFrameRate;
    if (p->iFrameInterval != e->param.iFrameInterval && p->iFrameInterval > 0) {
        e->ctx->gop_size = p->iFrameInterval;
        e->param.iFrameInterval = p->iFrameInterval;
    }
    // Other values do not withdraw an earlier request; it stands until Encode passes it on.
    if (p->iFrameRequest == 1)
        e->iFrameRequested = true;
    return 0;
}

int AVideo_H263Encoder_SetParam(void* handle, const AVideoEncParam* param)
{
    return AVideo_MPEG4Encoder_SetParam(handle, param);
}

int AVideo_MPEG4Encoder_Deinit(void* handle)
{
    if (!handle)
        return -1;
    FreeEncoder(static_cast<Encoder*>(handle));
    return 0;
}

static void* DecoderInit(int maxWidth, int maxHeight, int mode)
{
    Decoder* d = new (std::nothrow) Decoder();
    if (!d)
        return nullptr;
    d->mode = mode;
    // Smaller limits are raised to 176 x 144, so each picture buffer holds at least 38016 bytes.
    d->maxWidth = maxWidth < 176 ? 176 : maxWidth;
    d->maxHeight = maxHeight < 144 ? 144 : maxHeight;
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    if (!d->frame || !d->packet) {
        av_frame_free(&d->frame);
        av_packet_free(&d->packet);
        delete d;
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(Pixels(d->maxWidth, d->maxHeight) +
                                            2 * Pixels((d->maxWidth + 1) / 2, (d->maxHeight + 1) / 2));
    for (int i = 0; i < 2; ++i) {
        d->pictures[i].assign(bytes, 0);
        // Points into the vector's storage, so the vectors must not be resized while the handle
        // lives.
        d->out[i].buffer = d->pictures[i].data();
    }
    return d;
}

void* AVideo_MPEG4Decoder_Init(int maxWidth, int maxHeight)
{
    return DecoderInit(maxWidth, maxHeight, 1);
}

void* AVideo_H263Decoder_Init(int maxWidth, int maxHeight)
{
    return DecoderInit(maxWidth, maxHeight, 0);
}

int AVideo_MPEG4Decoder_Decode(void* handle, const AVideoDecInput* in, AVideoDecPicture** picture)
{
    Decoder* d = static_cast<Decoder*>(handle);
    if (!d)
        return -1;
    if (!in || !picture || !in->data || in->length == 0)
        return -2;
    *picture = nullptr;
    const uint8_t* p = in->data;
    // 00 00 01 B0 starts an MPEG-4 visual object sequence. The old codec is dropped with its
    // reference pictures, and a new one is opened below.
    const bool sequenceStart = in->length >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB0;
    if (sequenceStart)
        FreeDecoderCodec(d);
    // An MPEG-4 start code in a stream opened for the H.263 short header.
    if (d->mode == 0 && in->length >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1)
        return -5;
    if (!d->initialised) {
        const AVCodec* codec = avcodec_find_decoder(d->mode == 0 ? AV_CODEC_ID_H263 : AV_CODEC_ID_MPEG4);
        d->ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!d->ctx)
            return -4;
        d->ctx->thread_count = 1;
        if (avcodec_open2(d->ctx, codec, nullptr) < 0) {
            FreeDecoderCodec(d);
            return -4;
        }
        d->initialised = true;
    }
    // libavcodec reads a little past the end of a packet: a padded copy.
    d->input.assign(p, p + in->length);
    d->input.resize(in->length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    // Clears the fields left from the previous input. The packet only borrows the bytes of
    // d->input and has no buffer reference of its own, so unref does not free them.
    av_packet_unref(d->packet);
    d->packet->data = d->input.data();
    d->packet->size = static_cast<int>(in->length);
    if (avcodec_send_packet(d->ctx, d->packet) < 0)
        return -6;
    // The input was accepted but gave no picture; *picture stays null.
    if (avcodec_receive_frame(d->ctx, d->frame) < 0)
        return -7;
    AVFrame* f = d->frame;
    const int w = f->width, h = f->height;
    // Must come before the copy: the picture buffers were sized at Init for the largest width and
    // height and do not grow.
    if (f->format != AV_PIX_FMT_YUV420P || w <= 0 || h <= 0 || w > d->maxWidth || h > d->maxHeight) {
        av_frame_unref(f);
        return -6;
    }
    d->bufferWidth = f->linesize[0];
    d->bufferHeight = h;
    AVideoDecPicture& out = d->out[d->counter & 1];
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t* y = out.buffer;
    // The planes are packed without row padding: at 176 x 144, U starts at byte 25344 and V at
    // 31680.
    uint8_t* u = y + Pixels(w, h);
    uint8_t* v = u + Pixels(cw, ch);
    libyuv::I420Copy(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2], y, w, u,
                     cw, v, cw, w, h);
    out.width = w;
    out.height = h;
    av_frame_unref(f);
    *picture = &out;
    // Advanced only after a delivered picture, so a failed input does not use up a buffer and the
    // last picture stays intact.
    ++d->counter;
    return 0;
}

int AVideo_H263Decoder_Decode(void* handle, const AVideoDecInput* input, AVideoDecPicture** picture)
{
    return AVideo_MPEG4Decoder_Decode(handle, input, picture);
}

int AVideo_MPEG4Decoder_Deinit(void* handle)
{
    Decoder* d = static_cast<Decoder*>(handle);
    if (!d)
        return -1;
    FreeDecoderCodec(d);
    av_frame_free(&d->frame);
    av_packet_free(&d->packet);
    delete d;
    return 0;
}

int AVideo_H263Decoder_Deinit(void* handle)
{
    return AVideo_MPEG4Decoder_Deinit(handle);
}

} // extern "C"
