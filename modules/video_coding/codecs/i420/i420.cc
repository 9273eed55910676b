/*
 * Copies I420 pictures from the caller's image into a buffer that the codec object owns, then
 * hands that buffer to the registered callback before returning. An encoder or decoder needs its
 * Init call and a callback, in either order, before pictures pass. Release drops the buffer and
 * the initialised state but keeps the callback, so a new Init is enough to start again.
 */
#include "modules/video_coding/codecs/i420/i420.h"

#include <cstring>

namespace ruvedor {

namespace {

uint32_t PictureBytes(uint32_t w, uint32_t h)
{
    // Multiplied in 64 bits because the product can pass 32 bits although its half fits: 40000 x
    // 40000 x 3 is 4.8 billion, halved 2.4 billion.
    return static_cast<uint32_t>(static_cast<uint64_t>(w) * h * 3 / 2);
}

} // namespace

I420Encoder::~I420Encoder()
{
    Release();
}

int32_t I420Encoder::InitEncode(const VideoCodec* settings, int, uint32_t)
{
    if (!settings || settings->width == 0 || settings->height == 0)
        return kVcmParameterError;
    delete[] encoded_.buffer;
    encoded_.size = PictureBytes(settings->width, settings->height);
    encoded_.buffer = new uint8_t[encoded_.size];
    encoded_.length = 0;
    inited_ = true;
    return 0;
}

int32_t I420Encoder::Encode(const RawImage& image, const CodecSpecificInfo*, const VideoFrameType*)
{
    if (!inited_ || !callback_)
        return kVcmUninitialized;
    // The size comes from each image, not from InitEncode, so it may change between calls.
    encoded_.encodedWidth = image.width;
    encoded_.encodedHeight = image.height;
    encoded_.timeStamp = image.timeStamp;
    encoded_.frameType = kKeyFrame;
    // InitEncode at 640 x 360 reserves 345600 bytes; a 1280 x 720 image of 1382400 bytes replaces
    // that buffer.
    if (encoded_.size < image.length) {
        uint32_t need = PictureBytes(image.width, image.height);
        delete[] encoded_.buffer;
        encoded_.buffer = new uint8_t[need];
        encoded_.size = need;
    }
    if (image.length > encoded_.size || (image.length && !image.buffer))
        return kVcmParameterError;   // more bytes than the picture holds
    if (image.length)
        std::memcpy(encoded_.buffer, image.buffer, image.length);
    encoded_.length = image.length;
    callback_->Encoded(encoded_, nullptr, nullptr);
    return 0;
}

int32_t I420Encoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback)
{
    callback_ = callback;
    return 0;
}

int32_t I420Encoder::Release()
{
    delete[] encoded_.buffer;
    // The null pointer and zero size let the destructor run Release a second time.
    encoded_.buffer = nullptr;
    encoded_.size = 0;
    encoded_.length = 0;
    inited_ = false;
    return 0;
}

I420Decoder::~I420Decoder()
{
    Release();
}

int32_t I420Decoder::InitDecode(const VideoCodec* settings, int)
{
    if (!settings || settings->width == 0 || settings->height == 0)
        return kVcmParameterError;
    // Only the size is noted here; Decode allocates the buffer with the first picture.
    width_ = settings->width;
    height_ = settings->height;
    inited_ = true;
    return 0;
}

int32_t I420Decoder::Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*, const CodecSpecificInfo*,
                            int64_t)
{
    if (!image.buffer || image.length == 0)
        return kVcmParameterError;
    if (!callback_ || !inited_)
        return kVcmUninitialized;
    uint32_t bytes = PictureBytes(width_, height_);
    if (image.length > bytes)
        return kVcmParameterError;   // more bytes than the picture holds
    // The picture buffer circulates with the renderer's frame; a fresh one
    // only when it is too small (a new 720p buffer each time costs its page faults).
    if (!decoded_.buffer || decoded_.size < bytes) {
        // A buffer swapped in by the callback ends up here or in Release, so it must come from
        // new[] and its size must be swapped with it.
        delete[] decoded_.buffer;
        decoded_.buffer = new uint8_t[bytes];
        decoded_.size = bytes;
    }
    std::memcpy(decoded_.buffer, image.buffer, image.length);
    decoded_.width = width_;
    decoded_.height = height_;
    decoded_.timeStamp = image.timeStamp;
    decoded_.length = image.length;
    callback_->Decoded(decoded_);
    return 0;
}

int32_t I420Decoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback)
{
    callback_ = callback;
    return 0;
}

int32_t I420Decoder::Release()
{
    delete[] decoded_.buffer;
    decoded_.buffer = nullptr;
    decoded_.size = 0;
    decoded_.length = 0;
    inited_ = false;
    return 0;
}

} // namespace ruvedor
