#include "modules/utility/interface/video_coder.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "modules/video_coding/codecs/oxel/zez_video_codec.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// An H.264 decoder holds at most 16 pictures back for reordering; beyond
// that, a picture not out yet is still being decoded.
constexpr int32_t kMaxHeldPictures = 16;
constexpr auto kPictureDeadline = std::chrono::seconds(2);

bool IsH264(const char* name)
{
    return strcasecmp(name, "H264") == 0 || strcasecmp(name, "H264-SVC") == 0;
}

} // namespace

bool IsH264PayloadName(const char* name)
{
    return IsH264(name);
}

bool ReserveEncoded(EncodedVideoData& data, uint32_t size)
{
    if (data.bufferSize >= size && data.payload != nullptr)
        return true;
    uint8_t* grown = new (std::nothrow) uint8_t[size];
    if (grown == nullptr)
        return false;
    if (data.payload != nullptr && data.payloadSize > 0)
        std::memcpy(grown, data.payload, std::min(data.payloadSize, size));
    delete[] data.payload;
    data.payload = grown;
    data.bufferSize = size;
    return true;
}

void StartEncodedRecord(EncodedVideoData& data, const VideoCodec& codec)
{
    data.payloadType = codec.payloadType;
    data.encodedWidth = codec.width;
    data.encodedHeight = codec.height;
    data.timeStamp = 0;
    data.completeFrame = 1;
    data.frameType = kVideoFrameKey;
}

bool PrefixH264Units(const uint8_t* payload, uint32_t size,
                     const RTPFragmentationHeader& fragmentation, bool startCodes,
                     EncodedVideoData& out)
{
    const uint16_t count = fragmentation.fragmentationVectorSize;
    for (uint16_t i = 0; i < count; ++i) {
        if (uint64_t(fragmentation.fragmentationOffset[i]) + fragmentation.fragmentationLength[i] >
            size)
            return false;
    }
    const uint64_t needed = uint64_t(size) + 4ull * count;
    if (needed > 0xFFFFFFFFull || !ReserveEncoded(out, uint32_t(needed > 0 ? needed : 1)))
        return false;
    out.fragmentation.SetCapacity(count);
    uint32_t at = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t length = fragmentation.fragmentationLength[i];
        uint8_t* prefix = out.payload + at;
        if (startCodes) {
            prefix[0] = prefix[1] = prefix[2] = 0;
            prefix[3] = 1;
        } else {
            prefix[0] = uint8_t(length >> 24);
            prefix[1] = uint8_t(length >> 16);
            prefix[2] = uint8_t(length >> 8);
            prefix[3] = uint8_t(length);
        }
        std::memcpy(prefix + 4, payload + fragmentation.fragmentationOffset[i], length);
        out.fragmentation.fragmentationOffset[i] = at;
        out.fragmentation.fragmentationLength[i] = length + 4;
        out.fragmentation.fragmentationPlType[i] =
            fragmentation.fragmentationPlType != nullptr ? fragmentation.fragmentationPlType[i] : 0;
        out.fragmentation.fragmentationTimeDiff[i] =
            fragmentation.fragmentationTimeDiff != nullptr ? fragmentation.fragmentationTimeDiff[i]
                                                           : 0;
        at += length + 4;
    }
    out.fragmentation.fragmentationVectorSize = count;
    out.payloadSize = at;
    return true;
}

VideoCoder::VideoCoder(uint32_t instanceId)
    : encodedData_(new EncodedVideoData()),
      vcm_(VideoCodingModule::Create(int32_t(instanceId))),
      instanceId_(instanceId),
      lock_(CriticalSectionWrapper::CreateCriticalSection("/ruvedor/utility",
                                                          "modules/utility/source/video_coder", 38))
{
    InitializeModule();
}

VideoCoder::~VideoCoder()
{
    VideoCodingModule::Destroy(vcm_);
    delete encodedData_;
    delete lock_;
}

void VideoCoder::InitializeModule()
{
    vcm_->InitializeSender();
    vcm_->InitializeReceiver();
    vcm_->EnableFrameDropper(false);
    vcm_->RegisterTransportCallback(this);
    vcm_->RegisterReceiveCallback(this);
}

int32_t VideoCoder::RegisterCallback(VideoCoderCallback* callback)
{
    callback_ = callback;
    return 0;
}

int32_t VideoCoder::SetEncodeCodec(VideoCodec& settings, uint32_t numberOfCores,
                                   uint32_t maxPayloadSize, bool startCodes)
{
    encodeH264_ = IsH264(settings.payloadName);
    encodeStartCodes_ = startCodes;
    char className[64];
    std::snprintf(className, sizeof className, "FILE.%.32s.encoder", settings.payloadName);
    if (VideoEncoder* encoder = CreateZezEncoder(className)) {
        // The coding module's database owns the encoder from here on.
        return vcm_->RegisterExternalEncoder(encoder, &settings, settings.payloadType, false) == 0
                   ? 0
                   : -1;
    }
    return vcm_->RegisterSendCodec(&settings, numberOfCores, maxPayloadSize) == 0 ? 0 : -1;
}

int32_t VideoCoder::DefaultPayloadType(const char* payloadName)
{
    if (payloadName == nullptr)
        return -1;
    VideoCodec codec;
    for (uint8_t i = 0; i < VideoCodingModule::NumberOfCodecs(); ++i) {
        std::memset(&codec, 0, sizeof codec);
        if (VideoCodingModule::Codec(i, &codec) == 0 &&
            std::strncmp(codec.payloadName, payloadName, sizeof codec.payloadName) == 0)
            return codec.payloadType;
    }
    return -1;
}

int32_t VideoCoder::SetDecodeCodec(VideoCodec& settings, int32_t numberOfCores, bool startCodes)
{
    if (settings.payloadType == 0) {
        const int32_t payloadType = DefaultPayloadType(settings.payloadName);
        if (payloadType < 0 || payloadType == 255)
            return -1;
        settings.payloadType = uint8_t(payloadType);
    }
    decodeH264_ = IsH264(settings.payloadName);
    decodeStartCodes_ = startCodes;
    return vcm_->RegisterReceiveCodec(&settings, uint32_t(numberOfCores), false, -1) == 0 ? 0 : -1;
}

int32_t VideoCoder::Encode(VideoFrame& videoFrame)
{
    return vcm_->AddVideoFrame(videoFrame, nullptr, nullptr) == 0 ? 0 : -1;
}

int32_t VideoCoder::Decode(VideoFrame& decodedVideo, const EncodedVideoData& encodedData)
{
    decodedVideo.length = 0;
    if (encodedData.payloadSize == 0)
        return -1;
    const int32_t result = vcm_->DecodeFromStorage(encodedData, decodeStartCodes_);
    if (result >= 0) {
        CriticalSectionScoped lock(lock_);
        ++outstanding_;
    }
    if (TakePicture(decodedVideo) || (WaitForPicture() && TakePicture(decodedVideo)))
        return 0;
    return result < 0 ? -1 : 1;
}

// With more frames outstanding than a decoder may hold for reordering, the
// next picture is on its way: waits for it, within a deadline (a decoder
// that lost pictures is not waited for again).
bool VideoCoder::WaitForPicture()
{
    auto ready = [this] {
        CriticalSectionScoped lock(lock_);
        return !pending_.empty() || outstanding_ <= kMaxHeldPictures;
    };
    std::unique_lock<std::mutex> wait(arrivalMu_);
    if (arrival_.wait_for(wait, kPictureDeadline, ready)) {
        CriticalSectionScoped lock(lock_);
        return !pending_.empty();
    }
    CriticalSectionScoped lock(lock_);
    outstanding_ = 0;
    return !pending_.empty();
}

int32_t VideoCoder::FlushDecoder(VideoFrame& decodedVideo)
{
    decodedVideo.length = 0;
    bool queued;
    {
        CriticalSectionScoped lock(lock_);
        queued = !pending_.empty();
    }
    if (!queued) {
        vcm_->FlushDecoder();
        CriticalSectionScoped lock(lock_);
        outstanding_ = 0;   // all handed out
    }
    return TakePicture(decodedVideo) ? 0 : -1;
}

void VideoCoder::DropHeldPictures()
{
    vcm_->FlushDecoder();
    DropPending();
}

void VideoCoder::DropPending()
{
    CriticalSectionScoped lock(lock_);
    outstanding_ = 0;
    while (!pending_.empty()) {
        spare_.push_back(std::move(pending_.front()));
        pending_.pop_front();
    }
}

bool VideoCoder::TakePicture(VideoFrame& decodedVideo)
{
    CriticalSectionScoped lock(lock_);
    if (pending_.empty())
        return false;
    VideoFrame& picture = *pending_.front();
    std::swap(picture.buffer, decodedVideo.buffer);
    std::swap(picture.size, decodedVideo.size);
    std::swap(picture.length, decodedVideo.length);
    std::swap(picture.label, decodedVideo.label);
    std::swap(picture.timeStamp, decodedVideo.timeStamp);
    std::swap(picture.width, decodedVideo.width);
    std::swap(picture.height, decodedVideo.height);
    std::swap(picture.paddingWidth, decodedVideo.paddingWidth);
    std::swap(picture.paddingHeight, decodedVideo.paddingHeight);
    std::swap(picture.renderTimeMs, decodedVideo.renderTimeMs);
    std::swap(picture.frameFlags, decodedVideo.frameFlags);
    std::swap(picture.sourceWidth, decodedVideo.sourceWidth);
    std::swap(picture.sourceHeight, decodedVideo.sourceHeight);
    std::swap(picture.rotation, decodedVideo.rotation);
    picture.length = 0;
    spare_.push_back(std::move(pending_.front()));
    pending_.pop_front();
    return true;
}

int32_t VideoCoder::FrameTypeRequest(FrameType frameType)
{
    vcm_->FrameTypeRequest(frameType, 0);
    return 0;
}

int32_t VideoCoder::ResetDecoder()
{
    vcm_->ResetDecoder();
    DropPending();
    InitializeModule();
    return 0;
}

int32_t VideoCoder::SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp,
                             const uint8_t* payloadData, uint32_t payloadSize,
                             const RTPFragmentationHeader* fragmentation, const RTPVideoHeader*,
                             uint16_t, bool, int)
{
    EncodedVideoData& out = *encodedData_;
    out.frameType = uint32_t(frameType);
    out.payloadType = payloadType;
    out.timeStamp = timeStamp;
    if (encodeH264_ && fragmentation != nullptr) {
        if (!PrefixH264Units(payloadData, payloadSize, *fragmentation, encodeStartCodes_, out))
            return -1;
    } else {
        if (!ReserveEncoded(out, payloadSize > 0 ? payloadSize : 1))
            return -1;
        if (fragmentation != nullptr)
            out.fragmentation = *fragmentation;
        else
            out.fragmentation.fragmentationVectorSize = 0;
        if (payloadSize > 0)
            std::memcpy(out.payload, payloadData, payloadSize);
        out.payloadSize = payloadSize;
    }
    if (callback_ != nullptr)
        callback_->OnEncoded(out);
    return 0;
}

int32_t VideoCoder::FrameToRender(VideoFrame& videoFrame)
{
    {
        CriticalSectionScoped lock(lock_);
        std::unique_ptr<VideoFrame> picture;
        if (!spare_.empty()) {
            picture = std::move(spare_.back());
            spare_.pop_back();
        } else {
            picture.reset(new (std::nothrow) VideoFrame());
            if (picture == nullptr)
                return -1;
        }
        picture->VerifyAndAllocate(videoFrame.length);
        if (videoFrame.length > 0 && videoFrame.buffer != nullptr)
            std::memcpy(picture->buffer, videoFrame.buffer, videoFrame.length);
        picture->length = videoFrame.length;
        picture->timeStamp = videoFrame.timeStamp;
        picture->width = videoFrame.width;
        picture->height = videoFrame.height;
        picture->renderTimeMs = videoFrame.renderTimeMs;
        picture->sourceWidth = videoFrame.sourceWidth;
        picture->sourceHeight = videoFrame.sourceHeight;
        picture->rotation = videoFrame.rotation;
        picture->paddingWidth = videoFrame.paddingWidth;
        picture->paddingHeight = videoFrame.paddingHeight;
        picture->frameFlags = videoFrame.frameFlags;
        pending_.push_back(std::move(picture));
        if (outstanding_ > 0)
            --outstanding_;
    }
    {
        // Out of the picture's lock: a waiter takes it under this one.
        std::lock_guard<std::mutex> signal(arrivalMu_);
    }
    arrival_.notify_all();
    return 0;
}

} // namespace ruvedor
