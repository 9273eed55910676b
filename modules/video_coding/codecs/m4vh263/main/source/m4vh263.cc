/*
 * Runs H.263 through opaque AVideo_ handles and hands the results to registered callbacks. In the
 * encoder settings_ keeps what the caller asked for and param_ what the codec was told; FillParam
 * derives the second from the first, and Encode rebuilds the codec when a picture of another size
 * comes in. In the decoder waitingForKey_ carries the loss state from one call to the next. Both
 * need their init call and a callback before they take pictures, and both reuse one output buffer,
 * so a callback has to copy what it keeps.
 */
#include "modules/video_coding/codecs/m4vh263/main/source/m4vh263.h"

#include <cstring>

#include "modules/video_conversion/interface/video_conversion.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

m4vH263Encoder::m4vH263Encoder()
    : lock_(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/video/codec/m4vh263"))
{
}

m4vH263Encoder::~m4vH263Encoder()
{
    // Release takes lock_, so it has to run before the lock is deleted.
    Release();
    delete lock_;
}

// Takes the first table row whose limit lies above `width`. 640 is not below 352 but is below 704,
// so it gives 352x288 with no cap; 1280 gives 704x576 at 15 frames a second at most. The limits
// are strict: 352 itself gives 352x288, not 176x144.
void m4vH263Encoder::EncodedSize(int width, int& w, int& h, int& cap)
{
    static const struct {
        int below, w, h, cap;
    } kSizes[] = {{176, 128, 96, 0}, {352, 176, 144, 0}, {704, 352, 288, 0}, {1408, 704, 576, 15}};
    for (const auto& s : kSizes)
        if (width < s.below) {
            w = s.w;
            h = s.h;
            cap = s.cap;
            return;
        }
    w = 1408;
    h = 1152;
    cap = 3;
}

void m4vH263Encoder::FillParam(uint32_t frameRate)
{
    int w, h, cap;
    // After InitLocked has cleared the record, encWidth is 0 and the settings' width counts. On a
    // later rate change the size already chosen is looked up again and maps to itself (352 gives
    // 352), so the picture size stays.
    EncodedSize(param_.encWidth ? param_.encWidth : settings_.width, w, h, cap);
    param_.encWidth = w;
    param_.encHeight = h;
    param_.encFrameRate = static_cast<int32_t>(cap && frameRate > static_cast<uint32_t>(cap) ? cap : frameRate);
    // A kbit counts as 1024 bits: 1953 gives 1999872 bit/s, and anything above is held at 2000000.
    // Testing before multiplying keeps a huge rate from overflowing the 32-bit field.
    param_.encBitRate = settings_.startBitrateKbps > 1953 ? 2000000
                                                          : static_cast<int32_t>(settings_.startBitrateKbps * 1024);
    param_.iFrameInterval = 10;
    param_.iFrameRequest = 0;
    param_.rateControl = 0;
}

int32_t m4vH263Encoder::InitEncode(const VideoCodec* s, int, uint32_t maxPayload)
{
    CriticalSectionScoped hold(lock_);
    return InitLocked(s, maxPayload);
}

// Needs lock_ held, so that Encode can call it from inside its own lock. Settings are checked
// before the old codec goes: bad ones leave a running encoder as it was.
int32_t m4vH263Encoder::InitLocked(const VideoCodec* s, uint32_t maxPayload)
{
    if (!s || s->width == 0 || s->height == 0 || s->maxFramerate == 0)
        return kVcmParameterError;
    ReleaseLocked();
    settings_ = *s;
    std::memset(&param_, 0, sizeof(param_));
    FillParam(s->maxFramerate);
    handle_ = AVideo_H263Encoder_Init(&param_);
    if (!handle_) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "H263 encoder parameter error code = %x", 0);
        return kVcmParameterError;
    }
    maxPayload_ = maxPayload;
    // If this fails the handle stays but inited_ is still false, so Encode refuses pictures; the
    // next ReleaseLocked frees the handle.
    int r = AVideo_H263Encoder_SetParam(handle_, &param_);
    if (r != 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "H263 encoder parameter error code = %x", r);
        return kVcmParameterError;
    }
    inited_ = true;
    return 0;
}

int32_t m4vH263Encoder::SetRates(uint32_t kbps, uint32_t frameRate)
{
    CriticalSectionScoped hold(lock_);
    if (!handle_ || kbps == settings_.startBitrateKbps)
        return 0;
    // Kept in the settings so that a codec rebuilt by Encode after a size change starts at the
    // latest bit rate.
    settings_.startBitrateKbps = kbps;
    FillParam(frameRate ? frameRate : settings_.maxFramerate);
    return AVideo_H263Encoder_SetParam(handle_, &param_);
}

int32_t m4vH263Encoder::Encode(const RawImage& image, const CodecSpecificInfo*, const VideoFrameType* frameTypes)
{
    CriticalSectionScoped hold(lock_);
    if (!inited_ || !callback_)
        return kVcmUninitialized;
    if (!image.buffer)
        return kVcmParameterError;
    // settings_ holds the input size, not the encoded one, so equal sizes need no rebuild. The
    // bounds below keep the casts to the 16-bit settings fields from cutting a value.
    if (image.width != settings_.width || image.height != settings_.height) {
        if (image.width == 0 || image.height == 0 || image.width > 0xFFFF || image.height > 0xFFFF)
            return kVcmParameterError;
        VideoCodec s = settings_;
        s.width = static_cast<uint16_t>(image.width);
        s.height = static_cast<uint16_t>(image.height);
        int32_t r = InitLocked(&s, maxPayload_);
        if (r != 0)
            return r;
    }
    const uint32_t pictureBytes = static_cast<uint32_t>(CalcBufferSize(kI420, param_.encWidth, param_.encHeight));
    // Room for one raw picture of the encoded or the input size, whichever is larger: 100x80 is
    // coded as 128x96, so 18432 bytes count and not 12000.
    const uint32_t need = std::max(pictureBytes, static_cast<uint32_t>(CalcBufferSize(kI420, image.width,
                                                                                      image.height)));
    if (encoded_.size < need)
        GrowPictureBuffer(encoded_.buffer, encoded_.size, need);
    output_.buffer = encoded_.buffer;
    output_.capacity = encoded_.size;
    const bool key = frameTypes && frameTypes[0] == kKeyFrame;
    if (key) {
        // The request is raised for one SetParam call and taken back in the record at once, so
        // param_ does not carry it on to later pictures.
        param_.iFrameRequest = 1;
        AVideo_H263Encoder_SetParam(handle_, &param_);
        param_.iFrameRequest = 0;
    }
    AVideoEncInput in{image.buffer, image.length, static_cast<int32_t>(image.width),
                      static_cast<int32_t>(image.height), static_cast<int32_t>(image.width),
                      static_cast<int32_t>(image.height), 0};
    int r = AVideo_H263Encoder_Encode(handle_, &in, &output_);
    if (r != 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "H263 encoder process error code = %x", r);
        return kVcmGeneralError;
    }
    if (output_.length > 0) {
        encoded_.length = output_.length;
        encoded_.frameType = output_.pictureType == 1 ? kDeltaFrame : kKeyFrame;
        encoded_.timeStamp = image.timeStamp;
        // The stream carries the codec's picture size.
        encoded_.encodedWidth = static_cast<uint32_t>(param_.encWidth);
        encoded_.encodedHeight = static_cast<uint32_t>(param_.encHeight);
        encoded_.completeFrame = 1;
        // Runs with lock_ held, so a slow callback holds up SetRates and Release on other threads.
        callback_->Encoded(encoded_, nullptr, nullptr);
        Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "H263 encoder frame %d, size %d", image.timeStamp,
                   static_cast<int>(output_.length));
    } else {
        Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "H263 encoder frame %d", image.timeStamp);
    }
    return 0;
}

int32_t m4vH263Encoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback)
{
    CriticalSectionScoped hold(lock_);
    callback_ = callback;
    return 0;
}

int32_t m4vH263Encoder::Release()
{
    CriticalSectionScoped hold(lock_);
    ReleaseLocked();
    delete[] encoded_.buffer;
    encoded_.buffer = nullptr;
    encoded_.size = encoded_.length = 0;
    return 0;
}

// Needs lock_ held. The AVideo_ header declares a single Deinit for encoders, so the H.263 handle
// goes there too.
void m4vH263Encoder::ReleaseLocked()
{
    if (handle_)
        AVideo_MPEG4Encoder_Deinit(handle_);
    handle_ = nullptr;
    inited_ = false;
}

m4vH263Decoder::~m4vH263Decoder()
{
    Release();
}

// Makes a codec for pictures up to 1408x1152, the largest size the encoder picks. The settings'
// size is only a first value: Decode replaces it with the one found in the stream. The callback
// survives a new init.
int32_t m4vH263Decoder::InitDecode(const VideoCodec* s, int)
{
    if (!s || s->width == 0 || s->height == 0)
        return kVcmParameterError;
    Release();
    handle_ = AVideo_H263Decoder_Init(1408, 1152);
    if (!handle_) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "H263 decoder init error code = %x", 0);
        return kVcmGeneralError;
    }
    width_ = s->width;
    height_ = s->height;
    inited_ = true;
    waitingForKey_ = true;
    return 0;
}

int32_t m4vH263Decoder::Decode(const EncodedImage& image, bool missingFrames, const RTPFragmentationHeader*,
                               const CodecSpecificInfo*, int64_t)
{
    if (!image.buffer)
        return kVcmParameterError;
    if (!callback_ || !inited_)
        return kVcmUninitialized;
    const bool key = image.frameType == kKeyFrame;
    if (!image.completeFrame || missingFrames || (!key && waitingForKey_) || image.length == 0) {
        waitingForKey_ = true;
        Trace::Add(kTraceWarning, kTraceVideoCoding, -1,
                   "H263 decoder error: missing/corrupted frame complete %d, size %d, missing %d, type %d",
                   image.completeFrame, static_cast<int>(image.length), missingFrames ? 1 : 0,
                   static_cast<int>(image.frameType));
        return kVcmGeneralError;
    }
    Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "H263 decoder frame %d, size %d", image.timeStamp,
               static_cast<int>(image.length));
    uint8_t* data = image.buffer;
    uint32_t length = image.length;
    // The length test comes first, so a one-byte payload is not read past its end. The caller's
    // buffer stays as it is: 80 02 becomes 00 00 80 02 in scratch_, and the length grows from 2 to
    // 4.
    if (length < 2 || data[0] != 0 || data[1] != 0) {
        // A payload whose two leading zero bytes were left out: put them back.
        scratch_.resize(length + 2);
        scratch_[0] = scratch_[1] = 0;
        std::memcpy(scratch_.data() + 2, data, length);
        data = scratch_.data();
        length += 2;
    }
    // The callback sees the bytes first and steers the rest: below 0 drops the picture and waits
    // for a key picture, 0 skips decoding but counts the picture as received, above 0 goes on to
    // the decoder.
    int hook = callback_->OnEncodedImage(data, static_cast<int>(length));
    if (hook < 0) {
        waitingForKey_ = true;
        return kVcmGeneralError;
    }
    if (hook == 0) {
        waitingForKey_ = false;
        return 0;
    }
    AVideoDecInput in{data, length};
    AVideoDecPicture* picture = nullptr;
    int r = AVideo_H263Decoder_Decode(handle_, &in, &picture);
    if (r != 0 || !picture) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "H263 decoder init error code = %x", r);
        waitingForKey_ = true;
        return kVcmGeneralError;
    }
    if (static_cast<uint32_t>(picture->width) != width_ || static_cast<uint32_t>(picture->height) != height_) {
        width_ = static_cast<uint32_t>(picture->width);
        height_ = static_cast<uint32_t>(picture->height);
    }
    const uint32_t bytes = static_cast<uint32_t>(CalcBufferSize(kI420, picture->width, picture->height));
    if (!decoded_.buffer || decoded_.size < bytes) {
        delete[] decoded_.buffer;
        decoded_.buffer = new uint8_t[bytes];
        decoded_.size = bytes;
    }
    std::memcpy(decoded_.buffer, picture->buffer, bytes);
    decoded_.width = width_;
    decoded_.height = height_;
    decoded_.length = bytes;
    decoded_.timeStamp = image.timeStamp;
    callback_->Decoded(decoded_);
    waitingForKey_ = false;
    return 0;
}

int32_t m4vH263Decoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback)
{
    callback_ = callback;
    return 0;
}

int32_t m4vH263Decoder::Release()
{
    delete[] decoded_.buffer;
    decoded_.buffer = nullptr;
    decoded_.size = decoded_.length = 0;
    if (handle_)
        AVideo_H263Decoder_Deinit(handle_);
    handle_ = nullptr;
    inited_ = false;
    return 0;
}

} // namespace ruvedor
