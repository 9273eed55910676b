#include "modules/utility/interface/video_coder_for_zez.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "modules/interface/codec_class_lookup.h"
#include "modules/video_coding/codecs/oxel/zez_video_codec.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "system_wrappers/interface/cpu_info.h"

namespace ruvedor {

namespace {

struct Row {
    VideoCodecType type;
    const char* encoder;
    const char* decoder;
};

constexpr Row kRows[] = {
    {kVideoCodecH264, "com.korvane.H264.encoder", "com.korvane.H264.decoder"},
    {kVideoCodecH265, "com.korvane.H265.encoder", "com.korvane.H265.decoder"},
    {kVideoCodecH264SVC, "com.korvane.SVC.encoder", "com.korvane.SVC.decoder"},
    {kVideoCodecAV1, "com.korvane.AV1.encoder", "com.korvane.AV1.decoder"},
};

// Registration happens once per process, from the first video engine.
std::mutex g_registerMutex;
bool g_registered = false;

uint8_t H264Level(const char level[2])
{
    const char a = level[0], b = level[1];
    if (a == '1') {
        if (b >= '0' && b <= '3')
            return uint8_t(10 + (b - '0'));
        if (b == 'b')
            return 9;
    } else if (a >= '2' && a <= '4' && b >= '0' && b <= '2') {
        return uint8_t((a - '0') * 10 + (b - '0'));
    } else if (a == '5' && (b == '0' || b == '1')) {
        return uint8_t(50 + (b - '0'));
    }
    return 31;
}

uint8_t H264Profile(char first)
{
    switch (first) {
    case 'E': return 88;
    case 'H': return 100;
    case 'M': return 77;
    default: return 66;
    }
}

// Grows a picture buffer to size, keeping its bytes (a new one zero-filled).
bool Grow(VideoFrame& frame, uint32_t size)
{
    if (frame.size < size)
        frame.VerifyAndAllocate(size);
    return frame.buffer != nullptr && frame.size >= size;
}

// Whether an Annex-B picture holds an IDR (H.264) or IRAP (H.265) unit.
bool HasKeyUnit(const uint8_t* p, uint32_t n, bool h265)
{
    for (uint32_t i = 0; i + 3 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
            continue;
        const uint8_t header = p[i + 3];
        if (h265 ? ((header >> 1) & 0x3F) >= 16 && ((header >> 1) & 0x3F) <= 21
                 : (header & 0x1F) == 5)
            return true;
        i += 2;
    }
    return false;
}

} // namespace

const ZezCodecClass& VideoCoderForZez::Class()
{
    static const ZezCodecClass cls = {codecNew, codecDo, codecReset, codecSet, codecGet, codecDelete};
    return cls;
}

void RegisterZezCodec()
{
    std::lock_guard<std::mutex> lock(g_registerMutex);
    if (g_registered)
        return;
    g_registered = true;
    const ZezCodecClass* cls = &VideoCoderForZez::Class();
    for (const Row& row : kRows) {
        VideoCodec scratch;
        std::memset(&scratch, 0, sizeof scratch);
        if (VideoCodingModule::Codec(row.type, &scratch) != 0)
            continue;
        RuveDor_RegisterCodecClass(row.encoder, cls);
        RuveDor_RegisterCodecClass(row.decoder, cls);
    }
}

void RegisterZezCodecAgainForTest()
{
    std::lock_guard<std::mutex> lock(g_registerMutex);
    g_registered = false;
}

bool IsBuiltInZezCodec(VideoCodecType, const ZezCodecClass* codecClass)
{
    return codecClass->create == &VideoCoderForZez::codecNew;
}

VideoCoderForZez::VideoCoderForZez(VideoCodecType type, bool encoder, ZezCodecOutput output,
                                   void* user)
    : VideoCoder(0), output_(output), user_(user), isEncoder_(encoder)
{
    std::memset(&settings_, 0, sizeof settings_);
    VideoCodingModule::Codec(type, &settings_);
    settings_.codecType = type;
}

VideoCoderForZez::~VideoCoderForZez() = default;

void* VideoCoderForZez::codecNew(const char* name, ZezCodecOutput output, void* user)
{
    if (name == nullptr)
        return nullptr;
    for (const Row& row : kRows) {
        if (std::strcmp(name, row.encoder) == 0)
            return new VideoCoderForZez(row.type, true, output, user);
        if (std::strcmp(name, row.decoder) == 0)
            return new VideoCoderForZez(row.type, false, output, user);
    }
    return nullptr;
}

int VideoCoderForZez::codecDo(void* handle, const unsigned char* data, unsigned length, unsigned,
                              uintptr_t tag, int last)
{
    return handle != nullptr ? static_cast<VideoCoderForZez*>(handle)->Do(data, length, tag, last)
                             : -1;
}

int VideoCoderForZez::codecReset(void* handle, const ZezCodec* config)
{
    return handle != nullptr ? static_cast<VideoCoderForZez*>(handle)->Reset(config) : -1;
}

int VideoCoderForZez::codecSet(void* handle, ZezCodecKey key, const void* value, int size)
{
    return handle != nullptr ? static_cast<VideoCoderForZez*>(handle)->Set(key, value, size) : -1;
}

int VideoCoderForZez::codecGet(void* handle, ZezCodecKey key, void* value, int size)
{
    return handle != nullptr ? static_cast<VideoCoderForZez*>(handle)->Get(key, value, size) : -1;
}

int VideoCoderForZez::codecDelete(void* handle)
{
    auto* coder = static_cast<VideoCoderForZez*>(handle);
    if (coder != nullptr)
        coder->Flush();
    delete coder;
    return 0;
}

void VideoCoderForZez::Flush()
{
    if (isEncoder_ || !configured_)
        return;
    while (FlushDecoder(frame_) == 0)
        if (output_ != nullptr)
            output_(user_, frame_.buffer, frame_.length, TagOf(frame_.timeStamp), 1);
    held_.clear();
}

uintptr_t VideoCoderForZez::TagOf(uint32_t timeStamp)
{
    for (auto it = held_.begin(); it != held_.end(); ++it)
        if (it->first == timeStamp) {
            const uintptr_t tag = it->second;
            held_.erase(it);
            return tag;
        }
    return uintptr_t(timeStamp);
}

int VideoCoderForZez::Reset(const ZezCodec* config)
{
    if (config == nullptr) {
        if (!isEncoder_) {
            Flush();
            ResetDecoder();
            configured_ = false;  // the codec is registered again by the next description
        }
        return 0;
    }
    const ZezVideoCodec& z = *reinterpret_cast<const ZezVideoCodec*>(config);
    settings_.width = uint16_t(z.width);
    settings_.height = uint16_t(z.height);
    settings_.startBitrateKbps = z.startBitrateKbps;
    settings_.maxBitrateKbps = z.maxBitrateKbps;
    settings_.minBitrateKbps = z.minBitrateKbps;
    settings_.maxFramerate = uint8_t(z.maxFramerate);
    settings_.qpMax = z.qpMax;
    settings_.qpMin = z.qpMin;
    if (settings_.codecType == kVideoCodecH264) {
        VideoCodecH264& h = settings_.codecSpecific.H264;
        h.sliceLimit = z.sliceLimit != 0;
        h.errorConcealment = z.errorConcealment != 0;
        h.level = H264Level(z.level);
        h.profile = H264Profile(z.profile[0]);
    }
    const uint64_t picture = uint64_t(settings_.width) * settings_.height * 3 / 2;
    frame_.width = settings_.width;
    frame_.height = settings_.height;
    if (picture > 0 && !Grow(frame_, uint32_t(picture)))
        return -1;
    if (frame_.buffer == nullptr)
        return -1;
    input_.codecType = uint32_t(settings_.codecType);
    if (!ReserveEncoded(input_, uint32_t(std::max<uint64_t>(picture, 1))))
        return -1;
    StartEncodedRecord(input_, settings_);
    input_.fragmentation.SetCapacity(10);
    input_.fragmentation.fragmentationVectorSize = 0;
    input_.payloadSize = 0;
    const uint32_t cores = CpuInfo::DetectNumberOfCores();
    const int32_t answer = isEncoder_ ? SetEncodeCodec(settings_, cores, 16000, true)
                                      : SetDecodeCodec(settings_, int32_t(cores), true);
    encodeH264_ = false;
    configured_ = answer == 0;
    return answer == 0 ? 0 : -1;
}

int VideoCoderForZez::Do(const unsigned char* data, unsigned length, uintptr_t tag, int last)
{
    if (!configured_ || (data == nullptr && length > 0))
        return -1;
    const uint32_t t = uint32_t(tag);
    if (isEncoder_) {
        // One whole picture of the configured size: anything else would make
        // the encoder read past the bytes given.
        const uint64_t picture = uint64_t(settings_.width) * settings_.height * 3 / 2;
        if (length != picture || !Grow(frame_, length))
            return -1;
        std::memcpy(frame_.buffer, data, length);
        frame_.length = length;
        frame_.width = settings_.width;
        frame_.height = settings_.height;
        frame_.timeStamp = t;
        return vcm_->AddVideoFrame(frame_, nullptr, nullptr) == 0 ? 0 : -1;
    }
    RTPFragmentationHeader& f = input_.fragmentation;
    const uint64_t total = uint64_t(input_.payloadSize) + length;
    if (total > 0xFFFFFFFFu || f.fragmentationVectorSize == 0xFFFF ||
        !ReserveEncoded(input_, uint32_t(std::max<uint64_t>(total, 1)))) {
        f.fragmentationVectorSize = 0;
        input_.payloadSize = 0;
        return -1;
    }
    const uint16_t i = f.fragmentationVectorSize;
    if (i >= f.fragmentationCapacity)
        f.SetCapacity(uint16_t(std::min<uint32_t>(uint32_t(i) * 2, 0xFFFF)));
    f.fragmentationOffset[i] = input_.payloadSize;
    f.fragmentationLength[i] = length;
    f.fragmentationPlType[i] = 0;
    f.fragmentationTimeDiff[i] = 0;
    f.fragmentationVectorSize = uint16_t(i + 1);
    if (length > 0)
        std::memcpy(input_.payload + input_.payloadSize, data, length);
    input_.payloadSize += length;
    if (last == 0)
        return 0;
    const bool h264 = settings_.codecType == kVideoCodecH264 ||
                      settings_.codecType == kVideoCodecH264SVC;
    if (h264 || settings_.codecType == kVideoCodecH265)
        lastFrameType_ = HasKeyUnit(input_.payload, input_.payloadSize, !h264) ? kVideoFrameKey
                                                                              : kVideoFrameDelta;
    input_.timeStamp = t;
    if (held_.size() >= 64)
        held_.pop_front();
    held_.emplace_back(t, tag);
    const int32_t r = Decode(frame_, input_);
    if (r == 0 && output_ != nullptr)
        output_(user_, frame_.buffer, frame_.length, TagOf(frame_.timeStamp), 1);
    if (r < 0)
        TagOf(t);
    f.fragmentationVectorSize = 0;
    input_.payloadSize = 0;
    // 1: the frame was taken and its picture held back for reordering.
    return r >= 0 ? 0 : -1;
}

int VideoCoderForZez::Set(ZezCodecKey key, const void* value, int size)
{
    if (size != 4 || value == nullptr || key < 0 || key > 9)
        return -1;
    uint32_t v;
    std::memcpy(&v, value, 4);
    switch (key) {
    case ZezCodecKeyFrame:
        vcm_->FrameTypeRequest(kVideoFrameKey, 0);
        return 0;
    case ZezCodecBitrate:
        settings_.maxBitrateKbps = v;
        return vcm_->SetRatesCallback(v, settings_.maxFramerate);
    case ZezCodecFramerate:
        settings_.maxFramerate = uint8_t(v);
        return vcm_->SetRatesCallback(settings_.maxBitrateKbps, v & 255);
    case ZezCodecPacketLoss:
    case ZezCodecRtt:
        (key == ZezCodecRtt ? rtt_ : lossRate_) = v;
        if (lossRate_ == 0xFFFFFFFFu || rtt_ == 0xFFFFFFFFu)
            return 0;
        return vcm_->SetChannelParametersCallback(uint8_t(std::min<uint32_t>(lossRate_, 255)), rtt_);
    case ZezCodecFrameMode:
        encodeH264_ = IsH264PayloadName(settings_.payloadName);
        encodeStartCodes_ = v != 0;
        return 0;
    default:
        return -1;
    }
}

int VideoCoderForZez::Get(ZezCodecKey key, void* value, int size)
{
    if (size != 4 || value == nullptr || key < 0 || key > 9)
        return -1;
    uint32_t v;
    switch (key) {
    case ZezCodecKeyFrame: v = lastFrameType_ == kVideoFrameKey ? 1 : 0; break;
    case ZezCodecWidth: v = frame_.width; break;
    case ZezCodecHeight: v = frame_.height; break;
    case ZezCodecFrameMode: v = encodeStartCodes_ ? 1 : 0; break;
    default: return -1;
    }
    std::memcpy(value, &v, 4);
    return 0;
}

int32_t VideoCoderForZez::SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp,
                                   const uint8_t* payloadData, uint32_t payloadSize,
                                   const RTPFragmentationHeader* fragmentation,
                                   const RTPVideoHeader* videoHeader, uint16_t rotation,
                                   bool frameFlag, int mediaOptValue)
{
    VideoCoder::SendData(frameType, payloadType, timeStamp, payloadData, payloadSize, fragmentation,
                         videoHeader, rotation, frameFlag, mediaOptValue);
    lastFrameType_ = frameType;
    const EncodedVideoData& e = *encodedData_;
    if (output_ == nullptr)
        return 0;
    if (encodeStartCodes_) {
        output_(user_, e.payload, e.payloadSize, timeStamp, 1);
        return 0;
    }
    const RTPFragmentationHeader& f = e.fragmentation;
    for (uint16_t i = 0; i < f.fragmentationVectorSize; ++i) {
        if (uint64_t(f.fragmentationOffset[i]) + f.fragmentationLength[i] > e.payloadSize)
            break;
        output_(user_, e.payload + f.fragmentationOffset[i], f.fragmentationLength[i], timeStamp,
                i + 1 == f.fragmentationVectorSize);
    }
    return 0;
}

} // namespace ruvedor
