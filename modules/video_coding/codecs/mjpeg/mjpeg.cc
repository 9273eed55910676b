/*
 * Compresses raw 4:2:0 pictures to JPEG and turns JPEGs back into pictures, each picture on its
 * own. Encoding cuts the picture into bands of 16 luma rows, stretches them in a scratch buffer
 * and feeds them to libjpeg; a libjpeg error jumps back into Compress, which then returns -1. The
 * quality is settled in InitEncode and stays until the next one. Each class owns one output buffer
 * and reuses it, so a callback has to copy what it keeps.
 */
#include "modules/video_coding/codecs/mjpeg/mjpeg.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "modules/video_conversion/interface/jpeg.h"
#include "modules/video_conversion/interface/jpeg_raw.h"
#include "modules/video_conversion/interface/yuv_range.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// One band of 16 luma and 8 chroma rows as libjpeg's raw input reads it:
// whole 8-sample blocks per row, stretched from the picture's video range to
// the full range a JPEG holds. Rows are padded to whole blocks with their
// last sample; the rows below the picture in its last band are black.
class Bands {
public:
    // Borrows the picture, which has to outlive the object. Odd sizes round up for chroma. A width
    // of 100 is padded to 112, so the scratch space is 112 x 16 for luma plus twice 56 x 8 for
    // chroma, 2688 bytes.
    Bands(const uint8_t* picture, int w, int h) : w_(w), h_(h), cw_((w + 1) / 2), ch_((h + 1) / 2)
    {
        planes_[0] = picture;
        planes_[1] = picture + static_cast<size_t>(w) * h;
        planes_[2] = planes_[1] + static_cast<size_t>(cw_) * ch_;
        paddedW_ = (w + 15) & ~15;
        scratch_.resize(static_cast<size_t>(paddedW_) * 16 + 2 * static_cast<size_t>(paddedW_ / 2) * 8);
    }

    // Row pointers of the band starting at luma row `top`.
    JSAMPIMAGE Band(int top)
    {
        uint8_t* at = scratch_.data();
        Copy(planes_[0], w_, h_, top, 16, paddedW_, true, at, y_);
        at += static_cast<size_t>(paddedW_) * 16;
        Copy(planes_[1], cw_, ch_, top / 2, 8, paddedW_ / 2, false, at, u_);
        at += static_cast<size_t>(paddedW_ / 2) * 8;
        Copy(planes_[2], cw_, ch_, top / 2, 8, paddedW_ / 2, false, at, v_);
        return rows_;
    }

private:
    static void Copy(const uint8_t* plane, int w, int h, int top, int rows, int stride, bool luma, uint8_t* out,
                     JSAMPROW* pointers)
    {
        for (int i = 0; i < rows; ++i) {
            uint8_t* row = out + static_cast<size_t>(i) * stride;
            pointers[i] = row;
            // With a height of 100 the band at row 96 has 4 luma rows of picture and 12 of
            // filling; its chroma starts at row 48 with 2 and 6. Full-range black is luma 0 with
            // chroma 128.
            if (top + i >= h) {
                std::memset(row, luma ? 0 : 128, static_cast<size_t>(stride));
                continue;
            }
            VideoRangeToFull(plane + static_cast<size_t>(top + i) * w, row, static_cast<size_t>(w), luma);
            std::memset(row + w, row[w - 1], static_cast<size_t>(stride - w));
        }
    }

    int w_, h_, cw_, ch_, paddedW_;
    const uint8_t* planes_[3];
    JSAMPROW y_[16], u_[8], v_[8];
    // Points at this object's own row arrays, so a Bands must not be copied: the copy would hand
    // libjpeg the first object's rows.
    JSAMPARRAY rows_[3] = {y_, u_, v_};
    std::vector<uint8_t> scratch_;
};

// Compresses into *out (size *outSize); libjpeg replaces *out with a
// malloc'ed buffer when the JPEG outgrows it. Only plain data lives across setjmp.
int Compress(const uint8_t* picture, int w, int h, int quality, unsigned char** out, unsigned long* outSize)
{
    jpeg_compress_struct cinfo;
    JpegErrorJump err;
    cinfo.err = jpeg_std_error(&err.mgr);
    // libjpeg's own error_exit ends the process; this one has to be in place before the first call
    // that can fail.
    err.mgr.error_exit = JpegJumpOnError;
    // Built before setjmp, so the jump does not leave its scope and its scratch memory is freed on
    // both returns.
    Bands bands(picture, w, h);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return -1;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);
    SetRawYuv420Input(cinfo, w, h);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // For 4:2:0, libjpeg takes raw data in bands of 16 luma rows; a height of 100 needs 7 calls,
    // the last with `top` at 96.
    for (int top = 0; top < h; top += 16)
        jpeg_write_raw_data(&cinfo, bands.Band(top), 16);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

} // namespace

MjpgEncoder::~MjpgEncoder()
{
    delete[] encoded_.buffer;
}

// Maps bits per pixel to a quality from 30 to 80 along two straight lines that meet at 1.1 bits
// and quality 60. 1000 kbit/s at 320x240 and 10 frames a second is 1.302 bits per pixel, so 60 +
// 0.202 x 40 gives 68. A zero size or rate gives 30.
int MjpgEncoder::QualityForRate(uint32_t kbps, uint32_t width, uint32_t height, uint32_t frameRate)
{
    const double pixels = static_cast<double>(width) * frameRate * height;
    const double b = pixels > 0 ? kbps * 1000.0 / pixels : 0;
    double q;
    if (b < 0.8)
        q = 30;
    else if (b <= 1.1)
        q = 30 + (b - 0.8) * 30 / (1.1 - 0.8);
    else if (b <= 1.6)
        q = 60 + (b - 1.1) * 40;
    else
        q = 80;
    return static_cast<int>(q);
}

int32_t MjpgEncoder::InitEncode(const VideoCodec* s, int, uint32_t)
{
    if (!s || s->maxFramerate == 0 || (s->maxBitrateKbps != 0 && s->maxBitrateKbps < s->startBitrateKbps))
        return kVcmParameterError;
    // Equal limits within 1 to 100 are taken as the JPEG quality itself: qpMin and qpMax of 85
    // give 85. Otherwise the starting bit rate decides.
    if (s->qpMax >= 1 && s->qpMax <= 100 && s->qpMax == s->qpMin)
        quality_ = static_cast<int>(s->qpMax);
    else
        quality_ = QualityForRate(s->startBitrateKbps, s->width, s->height, s->maxFramerate);
    return 0;
}

int32_t MjpgEncoder::Encode(const RawImage& image, const CodecSpecificInfo*, const VideoFrameType*)
{
    if (!image.buffer)
        return kVcmParameterError;
    if (!callback_)
        return kVcmUninitialized;
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    const int needed = CalcBufferSize(kI420, w, h);
    // 65500 is the largest side libjpeg accepts. A negative size is ruled out before the cast,
    // which would turn it into a huge number.
    if (w <= 0 || h <= 0 || w > 65500 || h > 65500 || needed < 0 || image.length < static_cast<uint32_t>(needed))
        return kVcmParameterError;
    if (encoded_.size < image.length)
        GrowPictureBuffer(encoded_.buffer, encoded_.size, image.length);
    unsigned char* out = encoded_.buffer;
    unsigned long outSize = encoded_.size;
    if (Compress(image.buffer, w, h, quality_, &out, &outSize) != 0) {
        if (out != encoded_.buffer)
            std::free(out);
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "MjpgEncoder::Encode failed");
        return kVcmGeneralError;
    }
    if (out != encoded_.buffer) {
        // The JPEG outgrew the picture's size: libjpeg made a buffer of its own.
        GrowPictureBuffer(encoded_.buffer, encoded_.size, static_cast<uint32_t>(outSize));
        // Copied rather than kept: libjpeg's buffer comes from malloc and needs free, while the
        // destructor frees encoded_.buffer with delete[].
        std::memcpy(encoded_.buffer, out, outSize);
        std::free(out);
    }
    encoded_.length = static_cast<uint32_t>(outSize);
    encoded_.timeStamp = image.timeStamp;
    encoded_.frameType = kKeyFrame;
    encoded_.encodedWidth = image.width;
    encoded_.encodedHeight = image.height;
    encoded_.completeFrame = 1;
    callback_->Encoded(encoded_, nullptr, nullptr);
    return 0;
}

int32_t MjpgEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback)
{
    callback_ = callback;
    return 0;
}

MjpgDecoder::~MjpgDecoder()
{
    delete[] decoded_.buffer;
}

int32_t MjpgDecoder::Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*, const CodecSpecificInfo*,
                            int64_t)
{
    if (!callback_) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "MjpgDecoder::Decode, decode complete call back is not set");
        return kVcmMissingCallback;
    }
    if (!image.buffer || image.length == 0 || !image.completeFrame) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "MjpgDecoder::Decode frame %u type %d complete %s size %u len %u",
                   image.timeStamp, static_cast<int>(image.frameType), image.completeFrame ? "true" : "false",
                   image.size, image.length);
        return kVcmMissingCallback;
    }
    // The callback gets the compressed bytes first; a result of 0 or less ends the call without
    // decoding and still counts as success.
    if (callback_->OnEncodedImage(image.buffer, static_cast<int>(image.length)) <= 0)
        return 0;
    JpegDecoder jpeg;
    if (jpeg.Decode(image, decoded_) != 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "MjpgDecoder::Decode failed");
        return kVcmMissingCallback;
    }
    decoded_.timeStamp = image.timeStamp;
    callback_->Decoded(decoded_);
    return 0;
}

int32_t MjpgDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback)
{
    callback_ = callback;
    return 0;
}

} // namespace ruvedor
