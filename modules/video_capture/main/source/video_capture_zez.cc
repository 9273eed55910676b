/*
 * Receives camera pictures as a sink of the framework table, drops those of other devices, and
 * hands the rest on through DeliverCapturedFrame. Raw pictures are cropped, zoomed or copied into
 * captureFrame_, while coded ones, recognised by a non-null enc, are copied byte for byte. Encoder
 * requests travel the other way: EncodeInterface stores them under its own lock, and the next
 * coded picture carries them back in enc. A picture is handled with apiCs_ held to the end, so
 * anything that waits for a delivery must not hold that lock.
 */
#include "modules/video_capture/main/source/video_capture_zez.h"

#include <algorithm>
#include <cstring>

#include "modules/video_conversion/interface/video_conversion.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {
constexpr size_t kMaxDeviceIdLength = 1024;
// The one frame type that ApplyPendingControls turns into a request to the encoder.
constexpr int32_t kKeyFrameType = 3;
} // namespace

VideoCaptureZezModule::VideoCaptureZezModule(int32_t id) : VideoCaptureImpl(id) {}

VideoCaptureZezModule::~VideoCaptureZezModule()
{
    // Copied out so that the lock is free again before StopCapture runs. Its sink removal waits
    // for a running delivery, and that delivery needs apiCs_ to finish.
    bool started;
    {
        CriticalSectionScoped api(apiCs_);
        started = started_;
    }
    if (started)
        StopCapture();
}

int32_t VideoCaptureZezModule::Init(int32_t id, const char* deviceUniqueIdUTF8)
{
    id_ = id;
    // Null is refused before strlen can read it, and 1023 characters is the longest id accepted.
    // On refusal deviceId_ keeps its former value.
    if (!deviceUniqueIdUTF8 || strlen(deviceUniqueIdUTF8) >= kMaxDeviceIdLength)
        return -1;
    deviceId_ = deviceUniqueIdUTF8;
    return 0;
}

int32_t VideoCaptureZezModule::StartCapture(const VideoCaptureCapability& capability)
{
    {
        CriticalSectionScoped api(apiCs_);
        // Stored before the sink is added, so that the first picture is already cropped to the new
        // aspect.
        requestedCapability_ = capability;
    }
    const ZezVideoApi* api = GetZezVideoApi();
    if (api)
        api->captureRequestStart(deviceId_.c_str(), capability.width, capability.height, capability.maxFPS);
    if (api)
        api->captureAddSink(this);
    CriticalSectionScoped lock(apiCs_);
    started_ = true;
    restart_ = false;
    // With a last size of 0x0 the next picture counts as the first one: its size is reported, but
    // the requested capability is kept.
    lastWidth_ = lastHeight_ = 0;
    return 0;
}

int32_t VideoCaptureZezModule::StopCapture()
{
    // Outside the API lock: removal waits for a picture in delivery, which
    // holds that lock.
    if (const ZezVideoApi* api = GetZezVideoApi()) {
        api->captureRemoveSink(this);
        api->captureRequestStop(deviceId_.c_str());
    }
    CriticalSectionScoped lock(apiCs_);
    started_ = false;
    return 0;
}

int32_t VideoCaptureZezModule::RestartCapture()
{
    CriticalSectionScoped lock(apiCs_);
    // Before a first picture size is known there is nothing to restart. Otherwise only a flag is
    // set here, and the next OnZezCapture does the work on the capture thread.
    if (lastWidth_ > 0 || lastHeight_ > 0) {
        Trace::Add(kTraceStateInfo, kTraceVideoCapture, id_, "videocaptureimpl RestartCapture");
        restart_ = true;
    }
    return 0;
}

bool VideoCaptureZezModule::CaptureStarted()
{
    CriticalSectionScoped lock(apiCs_);
    return started_;
}

int32_t VideoCaptureZezModule::CaptureSettings(VideoCaptureCapability& settings)
{
    CriticalSectionScoped lock(apiCs_);
    settings = requestedCapability_;
    return 0;
}

int32_t VideoCaptureZezModule::SetRequestedCapability(const VideoCaptureCapability& capability)
{
    CriticalSectionScoped lock(apiCs_);
    requestedCapability_ = capability;
    Trace::Add(kTraceStateInfo, kTraceVideoCapture, id_, "videocaptureimpl requested size %dx%d, ratio %.2f",
               capability.width, capability.height, static_cast<double>(capability.aspect));
    return 0;
}

int32_t VideoCaptureZezModule::SetCaptureRotation(VideoCaptureRotation)
{
    Trace::Add(kTraceError, kTraceVideoCapture, id_, "SetCaptureRotation not supported");
    return 0;
}

// Every codec gets the same object, a member of this module, so the pointer must not be used after
// the module is gone.
VideoCaptureEncodeInterface* VideoCaptureZezModule::GetEncodeInterface(const VideoCodec&) { return &encoder_; }

int32_t VideoCaptureZezModule::CaptureAdaptiveAspectSet(bool enable)
{
    CriticalSectionScoped lock(apiCs_);
    adaptiveAspect_ = enable;
    return 0;
}

int32_t VideoCaptureZezModule::EncodeInterface::ConfigureEncoder(const VideoCodec&, uint32_t)
{
    // Codec and payload size are ignored; configuring only asks for a key frame, which goes out
    // with the next coded picture.
    return EncodeFrameType(kKeyFrameType);
}

int32_t VideoCaptureZezModule::EncodeInterface::SetRates(uint32_t newBitRate, uint32_t rate)
{
    CriticalSectionScoped lock(*cs);
    // Both arguments are unsigned and stored in 64 bits, so no real value can look like the -1
    // that means nothing is pending. A newer pair replaces one not yet picked up.
    bitRate = newBitRate;
    frameRate = rate;
    return 0;
}

int32_t VideoCaptureZezModule::EncodeInterface::SetChannelParameters(uint32_t loss, int roundTrip)
{
    CriticalSectionScoped lock(*cs);
    packetLoss = loss;
    rtt = roundTrip;
    return 0;
}

int32_t VideoCaptureZezModule::EncodeInterface::EncodeFrameType(int32_t type)
{
    CriticalSectionScoped lock(*cs);
    frameType = type;
    return 0;
}

// Moves the stored requests into the encoder record and clears them, so each goes out once.
// OnZezCapture calls this with apiCs_ held, which fixes the lock order as apiCs_ first, then the
// encoder lock; the setters take only the latter.
void VideoCaptureZezModule::ApplyPendingControls(ZezCaptureEncoder& enc)
{
    CriticalSectionScoped lock(*encoder_.cs);
    if (encoder_.frameType == kKeyFrameType) {
        enc.flags |= kZezEncoderKeyRequest;
        encoder_.frameType = 0;
    }
    if (encoder_.bitRate >= 0 && encoder_.frameRate >= 0) {
        // Bits 48 to 63 hold the bit rate and bits 26 to 31 the frame rate, so the fields reach to
        // 65535 and 63. The old bits are cleared first, since OR alone would mix old and new
        // values. A frame rate of 30 becomes 30 << 26.
        enc.flags = (enc.flags & ~(0xFFFFull << 48) & ~(0x3Full << 26)) |
                    (static_cast<uint64_t>(encoder_.bitRate & 0xFFFF) << 48) |
                    (static_cast<uint64_t>(encoder_.frameRate & 0x3F) << 26);
        encoder_.bitRate = encoder_.frameRate = -1;
    }
    if (encoder_.packetLoss >= 0 && encoder_.rtt >= 0) {
        // Loss fills bits 32 to 47, between the two rate fields, so either group can be updated
        // without disturbing the other. The round trip has a field of its own, 16 bits wide.
        enc.flags = (enc.flags & ~(0xFFFFull << 32)) | (static_cast<uint64_t>(encoder_.packetLoss & 0xFFFF) << 32);
        enc.rtt = static_cast<uint16_t>(encoder_.rtt);
        encoder_.packetLoss = encoder_.rtt = -1;
    }
}

void VideoCaptureZezModule::OnZezCapture(const char* captureId, int facing, int imageAngle, int orientation,
                                         int* width, int* height, int paddingWidth, int paddingHeight,
                                         uint8_t* picture, ZezCaptureEncoder* enc)
{
    if (!captureId || deviceId_ != captureId || !width || !height || !picture)
        return;
    CriticalSectionScoped lock(apiCs_);
    const int w = *width, h = *height;
    // The restart uses up this picture: sizes and requested aspect are forgotten and nothing is
    // delivered. The next valid picture is then treated as the first. A raw picture's size is also
    // set to 0x0 for the caller.
    if (restart_) {
        restart_ = false;
        lastWidth_ = lastHeight_ = 0;
        requestedCapability_.width = requestedCapability_.height = 0;
        requestedCapability_.aspect = 0;
        if (!enc)
            *width = *height = 0;
        return;
    }
    if (w < 1 || h < 1)
        return;
    if (w != lastWidth_ || h != lastHeight_) {
        // A change from an earlier size, say 640x480 to 480x640, drops the requested aspect, so
        // pictures go uncropped until a new capability is set. The first picture must not do this,
        // or it would wipe what StartCapture stored.
        if (lastWidth_ != 0 || lastHeight_ != 0) {
            requestedCapability_.width = requestedCapability_.height = 0;
            requestedCapability_.aspect = 0;
        }
        if (static_cast<uint32_t>(h) > static_cast<uint32_t>(lastHeight_))
            captureFrame_.sourceHeight = static_cast<uint32_t>(h);
        if (static_cast<uint32_t>(w) > static_cast<uint32_t>(lastWidth_))
            captureFrame_.sourceWidth = static_cast<uint32_t>(w);
        InformSize(w, h, "videocaptureimpl inform capture frame size %dx%d");
    }
    ComputeClip(8, 8);

    int outW = w, outH = h;
    // Coded bytes cannot be cropped, so they are copied whole and the picture keeps its reported
    // size.
    if (enc) {
        ApplyPendingControls(*enc);
        captureFrame_.VerifyAndAllocate(enc->length);
        if (!captureFrame_.buffer) {
            Trace::Add(kTraceError, kTraceVideoCapture, id_, "Failed to allocate frame buffer.");
            return;
        }
        memcpy(captureFrame_.buffer, picture, enc->length);
        captureFrame_.length = enc->length;
    } else {
        const float a = requestedCapability_.aspect;
        if (!adaptiveAspect_ && a > 0 && requestedCapability_.width > 0 && requestedCapability_.height > 0) {
            // The side that is too long is cut, the result rounded up to a multiple of 16 across
            // or 8 down, but never beyond the source. For 640x480, aspect 1 gives 480x480, and
            // aspect 16:9 takes the other branch and gives 640x360.
            if (a * h <= w) {
                outH = h & ~7;
                outW = std::min(static_cast<int>(a * outH + 0.5f) + 15, w) & ~15;
            } else {
                // A source narrower than 16 ends up as 0 here, which the crop branch below turns
                // away.
                outW = w & ~15;
                outH = std::min(static_cast<int>(outW / a + 0.5f) + 7, h) & ~7;
            }
        }
        // Centres the crop: 640x480 cut to 640x360 starts at row 60. Even offsets keep the
        // half-size chroma planes in step with luma.
        const int cropX = ((w - outW) / 2) & ~7, cropY = ((h - outH) / 2) & ~3;
        // The zoom window is placed relative to the crop's corner and must end inside the source
        // picture.
        const bool zoom = clipScale_ < 1.0f && clipWidth_ > 0 && clipHeight_ > 0 &&
                          w >= cropX + clipX_ + clipWidth_ && h >= cropY + clipY_ + clipHeight_;
        const uint32_t inSize = I420Size(w, h);
        int ow = 0, oh = 0;
        if (zoom) {
            Trace::Add(kTraceStateInfo, kTraceVideoCapture, id_,
                       "videocaptureimpl magnify %dx%d -> %dx%d, start point:(%d+%d)x((%d+%d))", w, h, clipWidth_,
                       clipHeight_, cropX, clipX_, cropY, clipY_);
            outW = clipWidth_;
            outH = clipHeight_;
            captureFrame_.VerifyAndAllocate(I420Size(outW, outH));
            if (Qx_ConvertToI420(kI420, picture, cropX + clipX_, cropY + clipY_, w, h, static_cast<int>(inSize),
                                 outW, outH, 0, captureFrame_.buffer, ow, oh) != 0)
                return;
            captureFrame_.length = I420Size(outW, outH);
        } else if (outW != w || outH != h) {
            // Also when a zoom window does not fit: the aspect crop alone.
            if (outW < 1 || outH < 1)
                return;
            captureFrame_.VerifyAndAllocate(I420Size(outW, outH));
            if (Qx_ConvertToI420(kI420, picture, cropX, cropY, w, h, static_cast<int>(inSize), outW, outH, 0,
                                 captureFrame_.buffer, ow, oh) != 0)
                return;
            captureFrame_.length = I420Size(outW, outH);
            *width = outW;
            *height = outH;
            Trace::Add(kTraceStateInfo, kTraceVideoCapture, id_, "videocaptureimpl resize %dx%d -> %dx%d", w, h,
                       outW, outH);
            // The crop also replaces the caller's picture, to match the width and height just
            // written back. It fits because a crop is never larger than its source: 345600 bytes
            // against 460800 for 640x360 out of 640x480.
            memcpy(picture, captureFrame_.buffer, captureFrame_.length);
        } else {
            captureFrame_.VerifyAndAllocate(inSize);
            if (!captureFrame_.buffer) {
                Trace::Add(kTraceError, kTraceVideoCapture, id_, "Failed to allocate frame buffer.");
                return;
            }
            memcpy(captureFrame_.buffer, picture, inSize);
            captureFrame_.length = inSize;
        }
    }
    // captureFrame_ is reused from picture to picture, so the mark has to be cleared explicitly or
    // it would stick to later frames.
    if (markNextFrame_) {
        captureFrame_.frameFlags |= 1u;
        markNextFrame_ = false;
    } else {
        captureFrame_.frameFlags &= ~1u;
    }
    captureFrame_.rotation = static_cast<uint32_t>(imageAngle);
    if (dataCallBack_)
        dataCallBack_->InformRotateAngle(id_, imageAngle, orientation, facing == 2);
    DeliverCapturedFrame(outW, outH, paddingWidth & 0xFF, paddingHeight & 0xFF, 0, enc);
}

} // namespace ruvedor
