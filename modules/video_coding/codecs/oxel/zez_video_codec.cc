/*
 * Adapts codec classes, reached through a table of create, reset, doit, set, get and destroy
 * calls, to the engine's encoder and decoder interfaces. InitEncode and InitDecode create the
 * codec object once and reset it with the stored description. Encode and Decode then feed it with
 * doit, and results come back through a static Output function that turns the user pointer into
 * the wrapper and calls OnOutput. Release clears the callback, so one has to be registered again
 * before Encode or Decode accepts work.
 */
#include "modules/video_coding/codecs/oxel/zez_video_codec.h"

#include <algorithm>
#include <cstring>

#include "modules/interface/codec_class_lookup.h"
#include "modules/video_coding/codecs/h264/h264_payload.h"
#include "modules/video_coding/codecs/oxel/oxel_h264.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// Copies exactly n bytes and adds no terminator, so text must hold at least n characters.
void SetText(char* field, size_t n, const char* text)
{
    std::memcpy(field, text, n);
}

} // namespace

void VideoCodecToOxelH264Codec(const VideoCodec& s, ZezVideoCodec& out)
{
    CopyZezSizeAndRates(s, out, true);
    const VideoCodecH264& h = s.codecSpecific.H264;
    // 100, 88 and 77 have names of their own; every other value, 66 included, becomes "Base". All
    // four names are four characters long, which the four-byte copy below relies on.
    const char* profile = h.profile == 100 ? "High" : h.profile == 88 ? "Extd" : h.profile == 77 ? "Main" : "Base";
    SetText(out.profile, 4, profile);
    // Starts from "10" so that a level outside the list, such as 14, ends up there. The listed
    // ones are written digit by digit: 31 gives '3' (31 / 10) and '1' (31 % 10).
    char level[3] = "10";
    switch (h.level) {
    case 9:
        std::memcpy(level, "1b", 2);
        break;
    case 11: case 12: case 13: case 20: case 21: case 22: case 30: case 31: case 32:
    case 40: case 41: case 42: case 50: case 51:
        level[0] = static_cast<char>('0' + h.level / 10);
        level[1] = static_cast<char>('0' + h.level % 10);
        break;
    default:
        break;
    }
    SetText(out.level, 2, level);
    out.errorConcealment = h.errorConcealment;
    out.sliceLimit = h.sliceLimit;
}

int ZezSetInt(const ZezCodecClass* cls, void* codec, int key, int32_t value)
{
    return cls->set(codec, key, &value, sizeof(value));
}

int ZezGetInt(const ZezCodecClass* cls, void* codec, int key, int32_t& value)
{
    return cls->get(codec, key, &value, sizeof(value));
}

int ZezSetRates(const ZezCodecClass* cls, void* codec, uint32_t kbps, uint32_t frameRate)
{
    // The bitwise OR makes both set calls even when one fails, where || would stop after the first
    // non-zero answer. The result is 0 only if both returned 0, and negative if either was, for
    // example -1 | 0 = -1.
    return ZezSetInt(cls, codec, ZezCodecFramerate, static_cast<int32_t>(frameRate)) |
           ZezSetInt(cls, codec, ZezCodecBitrate, static_cast<int32_t>(kbps));
}

int ZezSetChannel(const ZezCodecClass* cls, void* codec, uint32_t loss, int rtt)
{
    return ZezSetInt(cls, codec, ZezCodecPacketLoss, static_cast<int32_t>(loss)) | ZezSetInt(cls, codec, ZezCodecRtt, rtt);
}

void CopyZezSizeAndRates(const VideoCodec& s, ZezVideoCodec& out, bool withQp)
{
    out.width = s.width;
    out.height = s.height;
    out.startBitrateKbps = s.startBitrateKbps;
    out.maxBitrateKbps = s.maxBitrateKbps;
    out.minBitrateKbps = s.minBitrateKbps;
    out.maxFramerate = s.maxFramerate;
    // Without withQp the two bounds keep what out held before, which is 0 for the zero-initialised
    // descriptions of the plain wrappers.
    if (withQp) {
        out.qpMax = s.qpMax;
        out.qpMin = s.qpMin;
    }
}

namespace {

// Looks the name up before choosing the adapter, so a null or unregistered name gives null for
// both kinds. The test finds "H264" anywhere in the name.
template <typename Coder, typename Plain>
Coder* CreateByName(const char* name, Coder* (*h264)(const char*, const ZezCodecClass*))
{
    const ZezCodecClass* cls = name ? RuveDor_LookupCodecClass(name) : nullptr;
    if (!cls)
        return nullptr;
    if (std::strstr(name, "H264"))
        return h264(name, cls);
    return new Plain(name, cls);
}

} // namespace

VideoEncoder* CreateZezEncoder(const char* name)
{
    return CreateByName<VideoEncoder, ZezVideoEncoder>(name, CreateOxelH264Encoder);
}

VideoDecoder* CreateZezDecoder(const char* name)
{
    return CreateByName<VideoDecoder, ZezVideoDecoder>(name, CreateOxelH264Decoder);
}

ZezVideoEncoder::ZezVideoEncoder(const char* name, const ZezCodecClass* cls) : codecName_(name), codecClass_(cls)
{
    fragmentation_.SetCapacity(10);
}

ZezVideoEncoder::~ZezVideoEncoder()
{
    // Release has to run first: it resets the class through codec_, which must still be valid
    // then.
    Release();
    if (codec_)
        codecClass_->destroy(codec_);
}

void ZezVideoEncoder::FreeBuffer()
{
    delete[] encodedImage_.buffer;
    encodedImage_.buffer = nullptr;
    encodedImage_.size = encodedImage_.length = 0;
}

int32_t ZezVideoEncoder::InitEncode(const VideoCodec* s, int, uint32_t)
{
    // Null settings keep the description of the previous call. Otherwise the profile and level are
    // fixed at High and 5.1, whatever the settings say.
    if (s) {
        CopyZezSizeAndRates(*s, zezCodec_, false);
        std::memcpy(zezCodec_.profile, "High", 4);
        std::memcpy(zezCodec_.level, "51", 2);
        zezCodec_.errorConcealment = 0;
        zezCodec_.sliceLimit = 1;
    }
    // The object outlives Release, so a later InitEncode reuses it and only resets it.
    if (!codec_) {
        codec_ = codecClass_->create(codecName_.c_str(), Output, this);
        if (!codec_) {
            Trace::Add(kTraceError, kTraceVideo, 0, "codecNew:%s failed", codecName_.c_str());
            return kVcmGeneralError;
        }
    }
    firstTimeStamp_ = 0;
    fragmentation_.fragmentationVectorSize = 0;
    // A request left from an earlier session could otherwise match a new picture that carries the
    // same time stamp.
    keyFrameRequests_.clear();
    return codecClass_->reset(codec_, AsZezCodec(&zezCodec_));
}

int32_t ZezVideoEncoder::Encode(const RawImage& image, const CodecSpecificInfo*, const VideoFrameType* frameTypes)
{
    if (!callback_ || !codec_)
        return kVcmUninitialized;
    // Room for three bytes per pixel, computed in 64 bits because the buffer's size is kept in 32:
    // 1920 x 1080 gives 6,220,800 bytes. A result above UINT32_MAX is refused rather than cut
    // short.
    const uint64_t s = 3ull * image.width * image.height;
    if (s > UINT32_MAX)
        return kVcmParameterError;
    if (image.width != zezCodec_.width || image.height != zezCodec_.height) {
        zezCodec_.width = image.width;
        zezCodec_.height = image.height;
        if (codecClass_->reset(codec_, AsZezCodec(&zezCodec_)) != 0) {
            Trace::Add(kTraceError, kTraceVideo, 0, "codecReset failed");
            return kVcmGeneralError;
        }
        if (encodedImage_.size < s)
            FreeBuffer();
    }
    // The buffer has to exist before doit, since OnOutput discards whatever arrives without one.
    if (!encodedImage_.buffer) {
        encodedImage_.buffer = new uint8_t[s];
        encodedImage_.size = static_cast<uint32_t>(s);
        encodedImage_.length = 0;
        encodedImage_.encodedWidth = zezCodec_.width;
        encodedImage_.encodedHeight = zezCodec_.height;
    }
    if (frameTypes && frameTypes[0] == kKeyFrame) {
        // A failed request only warns and the picture is still encoded. Its time stamp is
        // remembered either way, so that OnOutput asks the class what the picture became.
        if (ZezSetInt(codecClass_, codec_, ZezCodecKeyFrame, 1) < 0)
            Trace::Add(kTraceWarning, kTraceVideo, 0, "Can't Set ZezCodecKeyFrame to External Codec");
        keyFrameRequests_.insert(image.timeStamp);
    }
    if (firstTimeStamp_ == 0)
        firstTimeStamp_ = image.timeStamp;
    if (codecClass_->doit(codec_, image.buffer, image.length, image.timeStamp, image.timeStamp, 1) != 0) {
        Trace::Add(kTraceError, kTraceVideo, 0, "codecDo:%s failed", codecName_.c_str());
        return kVcmGeneralError;
    }
    return 0;
}

void ZezVideoEncoder::Output(void* user, const unsigned char* data, unsigned length, uintptr_t tag, int last)
{
    static_cast<ZezVideoEncoder*>(user)->OnOutput(data, length, static_cast<uint32_t>(tag), last != 0);
}

// Appends each piece to encodedImage_ and delivers the picture when last is set. A call with last
// but no data is valid and just closes the picture. Clearing the length and the fragment count
// after delivery lets the next picture start empty.
void ZezVideoEncoder::OnOutput(const unsigned char* data, unsigned length, uint32_t t, bool last)
{
    if (!codec_ || !callback_ || !encodedImage_.buffer)
        return;
    // More than the picture's w x h x 3 grows the buffer, never writes past it.
    if (length > 0 && data && !AppendImageFragment(encodedImage_, fragmentation_, data, length, 0))
        return;
    if (!last)
        return;
    encodedImage_.completeFrame = 1;
    encodedImage_.timeStamp = t;
    encodedImage_.frameType = kDeltaFrame;
    // The class is asked for the key flag only when this stamp had a request. If the query fails,
    // the request is taken as granted (key = 1); if it answers 0, the picture is reported as a
    // delta frame.
    auto it = keyFrameRequests_.find(t);
    if (it != keyFrameRequests_.end()) {
        keyFrameRequests_.erase(it);
        int32_t key = 0;
        if (ZezGetInt(codecClass_, codec_, ZezCodecKeyFrame, key) < 0) {
            Trace::Add(kTraceWarning, kTraceVideo, 0, "Can't get ZezCodecKeyFrame from External Codec");
            key = 1;
        }
        encodedImage_.frameType = key ? kKeyFrame : kDeltaFrame;
    }
    callback_->Encoded(encodedImage_, nullptr, &fragmentation_);
    encodedImage_.length = 0;
    fragmentation_.fragmentationVectorSize = 0;
}

int32_t ZezVideoEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback)
{
    callback_ = callback;
    return 0;
}

int32_t ZezVideoEncoder::Release()
{
    // Cleared before the reset, so that output the class emits while resetting is dropped by
    // OnOutput.
    callback_ = nullptr;
    if (codec_)
        codecClass_->reset(codec_, nullptr);
    FreeBuffer();
    return 0;
}

int32_t ZezVideoEncoder::SetRates(uint32_t kbps, uint32_t frameRate)
{
    if (!codec_)
        return kVcmGeneralError;
    return ZezSetRates(codecClass_, codec_, kbps, frameRate);
}

int32_t ZezVideoEncoder::SetChannelParameters(uint32_t loss, int rtt)
{
    if (!codec_)
        return kVcmGeneralError;
    return ZezSetChannel(codecClass_, codec_, loss, rtt);
}

ZezVideoDecoder::ZezVideoDecoder(const char* name, const ZezCodecClass* cls) : codecName_(name), codecClass_(cls) {}

ZezVideoDecoder::~ZezVideoDecoder()
{
    Release();
    if (codec_)
        codecClass_->destroy(codec_);
}

int32_t ZezVideoDecoder::InitDecode(const VideoCodec* s, int)
{
    if (s)
        CopyZezSizeAndRates(*s, zezCodec_, false);
    lastOutputLength_ = 0;
    if (!codec_) {
        codec_ = codecClass_->create(codecName_.c_str(), Output, this);
        if (!codec_) {
            Trace::Add(kTraceError, kTraceVideo, 0, "codecNew:%s failed", codecName_.c_str());
            return kVcmGeneralError;
        }
    }
    return codecClass_->reset(codec_, AsZezCodec(&zezCodec_));
}

int32_t ZezVideoDecoder::Decode(const EncodedImage& image, bool, const RTPFragmentationHeader* f,
                                const CodecSpecificInfo*, int64_t)
{
    if (!callback_ || !codec_)
        return kVcmUninitialized;
    if (!image.completeFrame)
        return kVcmMissingCallback;
    if (!image.buffer && image.length)
        return kVcmParameterError;
    // Without fragmentation the whole buffer goes in as one call marked last, and the class's own
    // answer is returned. In the loop below a non-zero answer becomes kVcmGeneralError.
    if (!f)
        return codecClass_->doit(codec_, image.buffer, image.length, image.timeStamp, image.timeStamp, 1);
    for (int i = 0; i < f->fragmentationVectorSize && f->fragmentationLength[i] != 0; ++i) {
        // The offset is tested first so that the subtraction cannot go below zero, and no sum is
        // formed that could wrap. With 100 bytes, offset 90 and length 20 fail because 20 > 10.
        if (f->fragmentationOffset[i] > image.length || f->fragmentationLength[i] > image.length - f->fragmentationOffset[i])
            return kVcmParameterError;
        const bool last = i == f->fragmentationVectorSize - 1;
        if (codecClass_->doit(codec_, image.buffer + f->fragmentationOffset[i], f->fragmentationLength[i],
                              image.timeStamp, image.timeStamp, last) != 0) {
            Trace::Add(kTraceError, kTraceVideo, 0, "codecDo:%s failed", codecName_.c_str());
            return kVcmGeneralError;
        }
    }
    return 0;
}

void ZezVideoDecoder::Output(void* user, const unsigned char* data, unsigned length, uintptr_t tag, int)
{
    static_cast<ZezVideoDecoder*>(user)->OnOutput(data, length, static_cast<uint32_t>(tag));
}

void ZezVideoDecoder::OnOutput(const unsigned char* data, unsigned length, uint32_t t)
{
    if (!codec_ || !callback_ || !data)
        return;
    // The size is queried only when the output length changes. The length is recorded after both
    // queries succeed, so a failed query is repeated with the next output. InitDecode and Reset
    // set it to 0 to force a new query.
    if (length != lastOutputLength_) {
        int32_t w = 0, h = 0;
        if (ZezGetInt(codecClass_, codec_, ZezCodecWidth, w) != 0 || ZezGetInt(codecClass_, codec_, ZezCodecHeight, h) != 0) {
            Trace::Add(kTraceError, kTraceVideo, 0, "Can't Get ZezCodecWidth, ZezCodecHeight from External Codec");
            return;
        }
        lastOutputLength_ = length;
        decodedImage_.width = static_cast<uint32_t>(w);
        decodedImage_.height = static_cast<uint32_t>(h);
    }
    // The same buffer serves every picture: it must hold length bytes before the copy, and the
    // next output overwrites what the callback was given.
    GrowPictureBuffer(decodedImage_.buffer, decodedImage_.size, length);
    std::memcpy(decodedImage_.buffer, data, length);
    decodedImage_.length = length;
    decodedImage_.timeStamp = t;
    callback_->Decoded(decodedImage_);
}

int32_t ZezVideoDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback)
{
    callback_ = callback;
    return 0;
}

// Unlike Release, this keeps the callback and the picture buffer, and hands the class its
// description again.
int32_t ZezVideoDecoder::Reset()
{
    lastOutputLength_ = 0;
    return codec_ ? codecClass_->reset(codec_, AsZezCodec(&zezCodec_)) : kVcmGeneralError;
}

int32_t ZezVideoDecoder::Release()
{
    callback_ = nullptr;
    if (codec_)
        codecClass_->reset(codec_, nullptr);
    delete[] decodedImage_.buffer;
    decodedImage_.buffer = nullptr;
    decodedImage_.size = decodedImage_.length = 0;
    return 0;
}

} // namespace ruvedor
