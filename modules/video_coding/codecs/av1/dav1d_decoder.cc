/*
 * Feeds coded pictures to dav1d one at a time and packs each result into decoded_, which goes to
 * the registered callback. Decode needs both a successful InitDecode and a callback, and refuses
 * other pictures until a key frame has been decoded. Failures pass through CountFailure, which
 * decides between carrying on and reporting an error. Release undoes InitDecode but keeps the
 * callback and settings.
 */
#include "modules/video_coding/codecs/av1/dav1d_decoder.h"

#include <dav1d/dav1d.h>

#include <cerrno>
#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

LibDav1Decoder::~LibDav1Decoder()
{
    Release();
}

int LibDav1Decoder::ParseSequenceHeader(SequenceHeader& header, const uint8_t* data, size_t length)
{
    if (!data || length == 0)
        return DAV1D_ERR(EINVAL);
    Dav1dSequenceHeader seq;
    std::memset(&seq, 0, sizeof(seq));
    // dav1d skips other OBUs while searching, so a whole key frame can be passed in.
    int r = dav1d_parse_sequence_header(&seq, data, length);
    if (r != 0)
        return r;
    const auto& op = seq.operating_points[0];
    header.seq_profile = static_cast<uint8_t>(seq.profile);
    // Turns dav1d's major and minor level back into the index of the bitstream: level 4.0 gives 16
    // + 0 - 8 = 8, level 5.1 gives 13.
    header.seq_level_idx_0 = static_cast<uint8_t>(op.major_level * 4 + op.minor_level - 8);
    header.seq_tier_0 = static_cast<uint8_t>(op.tier);
    header.high_bitdepth = 0;
    header.twelve_bit = 0;
    header.mono_chrome = static_cast<uint8_t>(seq.monochrome);
    header.chroma_subsampling_x = static_cast<uint8_t>(seq.ss_hor);
    header.chroma_subsampling_y = static_cast<uint8_t>(seq.ss_ver);
    header.chroma_sample_position = static_cast<uint8_t>(seq.chr);
    header.reserved = 0;
    return 0;
}

int LibDav1Decoder::FirstTemporalId(const uint8_t* data, size_t length)
{
    // The extension byte exists only when this flag is set, and its top three bits are the id:
    // 0x36 0x28 gives 1.
    if (!data || length < 2 || (data[0] & 0x04) == 0)
        return 0;
    return data[1] >> 5;
}

int32_t LibDav1Decoder::InitDecode(const VideoCodec* settings, int cores)
{
    // Closes any earlier context first, so a repeated call does not leak it. If a later step
    // fails, inited_ stays false and Decode refuses to run.
    int32_t r = Release();
    if (r < 0)
        return r;
    if (!settings)
        return kVcmParameterError;
    Dav1dSettings s;
    dav1d_default_settings(&s);
    s.n_threads = cores < 2 ? 1 : 2;
    // Decode asks for one picture right after each send. A longer delay would let dav1d hold
    // pictures back, and that request would come up empty.
    s.max_frame_delay = 1;
    if (dav1d_open(&ctx_, &s) != 0) {
        ctx_ = nullptr;
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "LibDav1Decoder::InitDecode fail to open decoder");
        return kVcmGeneralError;
    }
    needSequenceHeader_ = true;
    settings_ = *settings;
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "LibDav1Decoder::Initdecode successes %s: threads %d",
               dav1d_version(), s.n_threads);
    inited_ = true;
    // With a tolerance of 0 no count is below it, so every failure is reported at once.
    tolerance_ = settings->codecSpecific.H264.temporalLayers > 1 ? 3 : 0;
    failures_ = 0;
    return 0;
}

// With tolerance 3, the first two upper-layer failures in a row answer "no picture" and the third
// is an error, which starts the count again. A base-layer failure (id 0) is an error immediately,
// as later pictures depend on that layer.
int32_t LibDav1Decoder::CountFailure(int temporalId)
{
    ++failures_;
    if (temporalId != 0 && failures_ < tolerance_)
        return kVcmMissingCallback;
    failures_ = 0;
    return kVcmGeneralError;
}

int32_t LibDav1Decoder::Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*,
                               const CodecSpecificInfo*, int64_t)
{
    if (!inited_ || !callback_)
        return kVcmUninitialized;
    const bool key = image.frameType == kKeyFrame;
    if (!image.buffer || image.length == 0 || !image.completeFrame || (!key && needSequenceHeader_)) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1,
                   "LibDav1Decoder::Decode invalid input with frame %u type %d complete %s size %u len %u",
                   image.timeStamp, static_cast<int>(image.frameType), image.completeFrame ? "true" : "false",
                   image.size, image.length);
        // Invalid input counts against the tolerance whatever its layer.
        return CountFailure(-1);
    }
    int tid = 0;
    // Key frames keep tid 0, so their failures are never tolerated. The parsed header is
    // discarded; only its presence matters here.
    if (key) {
        SequenceHeader header;
        if (ParseSequenceHeader(header, image.buffer, image.length) != 0) {
            Trace::Add(kTraceError, kTraceVideoCoding, -1,
                       "LibDav1Decoder::Decode missing sequence header in keyframe");
            // Closes the gate again: other pictures are refused until a key frame decodes.
            needSequenceHeader_ = true;
            failures_ = 0;
            return kVcmGeneralError;
        }
    } else {
        tid = FirstTemporalId(image.buffer, image.length);
    }

    Dav1dData data;
    std::memset(&data, 0, sizeof(data));
    // dav1d may hold on to its input after this call, so it gets a counted buffer of its own
    // instead of the caller's.
    uint8_t* bytes = dav1d_data_create(&data, image.length);
    if (!bytes) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "LibDav1Decoder::Decode failed to create data");
        return kVcmMissingCallback;
    }
    std::memcpy(bytes, image.buffer, image.length);
    int r = dav1d_send_data(ctx_, &data);
    if (data.sz)
        dav1d_data_unref(&data);   // what dav1d did not take
    // EAGAIN gives up this picture without touching the failure count.
    if (r == DAV1D_ERR(EAGAIN)) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "LibDav1D %p send data return EAGAIN",
                   static_cast<void*>(ctx_));
        return kVcmMissingCallback;
    }
    if (r < 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1,
                   "LibDav1Decoder::Decode failed to feed bitstream %d, length %d, type %d, complete %d, tid %d", r,
                   static_cast<int>(image.length), static_cast<int>(image.frameType),
                   static_cast<int>(image.completeFrame), tid);
        return CountFailure(tid);
    }
    Dav1dPicture pic;
    std::memset(&pic, 0, sizeof(pic));
    r = dav1d_get_picture(ctx_, &pic);
    if (r == DAV1D_ERR(EAGAIN)) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "LibDav1D %p get picture return EAGAIN",
                   static_cast<void*>(ctx_));
        return kVcmMissingCallback;
    }
    if (r < 0 || pic.p.bpc != 8 || pic.p.layout != DAV1D_PIXEL_LAYOUT_I420) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1,
                   "LibDav1Decoder::Decode failed to decode %d, length %d, type %d. complete %d, tid %d", r,
                   static_cast<int>(image.length), static_cast<int>(image.frameType),
                   static_cast<int>(image.completeFrame), tid);
        if (r == 0)
            dav1d_picture_unref(&pic);   // a picture we cannot hand out as 8-bit 4:2:0
        return CountFailure(tid);
    }
    // Cleared only once a picture has come out, so a key frame whose header parses but whose
    // decoding fails does not open the gate.
    needSequenceHeader_ = false;
    failures_ = 0;
    const uint32_t w = static_cast<uint32_t>(pic.p.w), h = static_cast<uint32_t>(pic.p.h);
    // Chroma sides round up for odd sizes: 5x3 has 3x2 chroma planes and needs 15 + 12 = 27 bytes.
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint32_t bytesNeeded = w * h + 2 * cw * ch;
    // The buffer only grows; smaller pictures reuse it, so length and not size tells how much is
    // valid.
    if (!decoded_.buffer || decoded_.size < bytesNeeded) {
        delete[] decoded_.buffer;
        decoded_.buffer = new uint8_t[bytesNeeded];
        decoded_.size = bytesNeeded;
    }
    const uint8_t* y = static_cast<const uint8_t*>(pic.data[0]);
    uint8_t* out = decoded_.buffer;
    // dav1d usually pads its rows. One copy will do only when the stride equals the width;
    // otherwise the padding must be left out row by row.
    if (pic.stride[0] == static_cast<ptrdiff_t>(w)) {
        std::memcpy(out, y, static_cast<size_t>(w) * h);
    } else {
        for (uint32_t row = 0; row < h; ++row)
            std::memcpy(out + row * w, y + row * pic.stride[0], w);
    }
    out += w * h;
    for (int plane = 1; plane <= 2; ++plane) {
        // Both chroma planes share stride[1].
        const uint8_t* c = static_cast<const uint8_t*>(pic.data[plane]);
        for (uint32_t row = 0; row < ch; ++row)
            std::memcpy(out + row * cw, c + row * pic.stride[1], cw);
        out += cw * ch;
    }
    decoded_.width = w;
    decoded_.height = h;
    decoded_.length = bytesNeeded;
    decoded_.timeStamp = image.timeStamp;
    if (key)
        Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "LibDav1D decoded keyframe %dx%d, ts %u",
                   static_cast<int>(w), static_cast<int>(h), image.timeStamp);
    else
        Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "LibDav1D decoded frame %dx%d, ts %u, tid %d",
                   static_cast<int>(w), static_cast<int>(h), image.timeStamp, tid);
    dav1d_picture_unref(&pic);
    // The planes are already copied, so the dav1d picture could be released first. decoded_ stays
    // owned by the decoder and is overwritten by a later Decode, so that is as long as its
    // contents last.
    callback_->Decoded(decoded_);
    return 0;
}

int32_t LibDav1Decoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback)
{
    callback_ = callback;
    return 0;
}

int32_t LibDav1Decoder::Reset()
{
    if (!inited_)
        return kVcmUninitialized;
    // InitDecode writes settings_, so it is given a copy. The callback survives, as Release leaves
    // it alone.
    VideoCodec s = settings_;
    return InitDecode(&s, 0);
}

int32_t LibDav1Decoder::Release()
{
    delete[] decoded_.buffer;
    decoded_.buffer = nullptr;
    decoded_.size = decoded_.length = 0;
    // dav1d_close sets ctx_ to null, so Release can be called repeatedly, as InitDecode and the
    // destructor do.
    if (ctx_) {
        dav1d_flush(ctx_);
        dav1d_close(&ctx_);
    }
    inited_ = false;
    return 0;
}

} // namespace ruvedor
