#include "modules/video_capture/main/source/video_capture_impl.h"

#include <cstdlib>
#include <cstring>

#include "modules/interface/zez_video_api.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kFrameRateReportNs = 1000999999;
constexpr int64_t kFrameRateWindowNs = 2000999999;
constexpr int64_t kBlackFrameWindowMs = 3000;
} // namespace

uint32_t VideoCaptureImpl::I420Size(int w, int h)
{
    return static_cast<uint32_t>(CalcBufferSize(kI420, w, h));
}

VideoCaptureImpl::VideoCaptureImpl(int32_t id)
    : id_(id),
      apiCs_(*CriticalSectionWrapper::CreateCriticalSection("/ruvedor/video/capture",
                                                            "modules/video_capture/main/source/video_capture_impl",
                                                            __LINE__)),
      callBackCs_(*CriticalSectionWrapper::CreateCriticalSection(
          "/ruvedor/video/capture", "modules/video_capture/main/source/video_capture_impl", __LINE__))
{
    requestedCapability_.width = 640;
    requestedCapability_.height = 480;
    requestedCapability_.maxFPS = 30;
    requestedCapability_.rawType = kVideoI420;
    requestedCapability_.codecType = kVideoCodecNone;
    captureFrame_.label = "/ruvedor/video/capture";
    startImage_.label = "/ruvedor/video/capture";
    const int64_t now = TickTime::Now().Ticks();
    lastFrameRateCallbackTime_ = now + 2000 * kNsPerMs;
    lastProcessTime_ = now;
    lastCaptureTimeMs_ = now / kNsPerMs;
}

VideoCaptureImpl::~VideoCaptureImpl()
{
    DeRegisterCaptureDataCallback();
    DeRegisterCaptureCallback();
    delete &callBackCs_;
    delete &apiCs_;
}

int32_t VideoCaptureImpl::AddRef() { return ++refCount_; }

int32_t VideoCaptureImpl::Release()
{
    const int32_t n = --refCount_;
    if (n == 0)
        delete this;
    return n;
}

int32_t VideoCaptureImpl::ChangeUniqueId(int32_t id)
{
    id_ = id;
    return 0;
}

int32_t VideoCaptureImpl::TimeUntilNextProcess()
{
    CriticalSectionScoped lock(apiCs_);
    const int64_t nowNs = TickTime::Now().Ticks();
    int64_t wait = kProcessIntervalMs - (nowNs - lastProcessTime_) / kNsPerMs;
    if (startImageFrameIntervallMs_) {
        const int64_t imageWait = startImageFrameIntervallMs_ - (nowNs / kNsPerMs - lastSentStartImageTimeMs_);
        if (imageWait < wait)
            wait = imageWait;
    }
    return static_cast<int32_t>(wait < 0 ? 0 : wait);
}

int32_t VideoCaptureImpl::Process()
{
    CriticalSectionScoped lock(apiCs_);
    const int64_t now = TickTime::Now().Ticks();
    lastProcessTime_ = now;

    if (noPictureAlarmCallBack_ && captureCallBack_) {
        const bool newPictures = incomingFrameTimes_[0] != lastProcessNewestFrame_;
        if (!newPictures && captureAlarm_ == Cleared) {
            captureAlarm_ = Raised;
            captureCallBack_->OnNoPictureAlarm(id_, captureAlarm_);
        } else if (newPictures && captureAlarm_ == Raised) {
            captureAlarm_ = Cleared;
            captureCallBack_->OnNoPictureAlarm(id_, captureAlarm_);
        }
    }
    lastProcessNewestFrame_ = incomingFrameTimes_[0];

    if (now - lastFrameRateCallbackTime_ > kFrameRateReportNs) {
        if (frameRateCallBack_ && captureCallBack_) {
            int k = 0;
            for (int i = 1; i < kFrameRateCountHistorySize - 1; ++i) {
                if (incomingFrameTimes_[i] <= 0 || now - incomingFrameTimes_[i] > kFrameRateWindowNs)
                    break;
                ++k;
            }
            uint32_t rate = static_cast<uint32_t>(k);
            if (k >= 1) {
                const int64_t spanMs = (now - incomingFrameTimes_[k]) / kNsPerMs;
                if (spanMs >= 1)
                    rate = static_cast<uint32_t>(k * 1000.0 / spanMs + 0.5);
            }
            captureCallBack_->OnCaptureFrameRate(id_, rate);
        }
        lastFrameRateCallbackTime_ = now;
    }

    const int64_t nowMs = now / kNsPerMs;
    if (startImageFrameIntervallMs_ && nowMs - lastSentStartImageTimeMs_ >= startImageFrameIntervallMs_) {
        lastSentStartImageTimeMs_ = nowMs;
        if (dataCallBack_ && captureFrame_.CopyFrame(startImage_) == 0) {
            captureFrame_.renderTimeMs = nowMs;
            dataCallBack_->OnIncomingCapturedFrame(id_, captureFrame_, nullptr);
        }
    }
    return 0;
}

int32_t VideoCaptureImpl::RegisterCaptureDataCallback(VideoCaptureDataCallback& dataCallback)
{
    CriticalSectionScoped cb(callBackCs_);
    CriticalSectionScoped api(apiCs_);
    dataCallBack_ = &dataCallback;
    return 0;
}

int32_t VideoCaptureImpl::DeRegisterCaptureDataCallback()
{
    CriticalSectionScoped cb(callBackCs_);
    CriticalSectionScoped api(apiCs_);
    dataCallBack_ = nullptr;
    return 0;
}

int32_t VideoCaptureImpl::RegisterCaptureCallback(VideoCaptureFeedBack& callBack)
{
    CriticalSectionScoped cb(callBackCs_);
    CriticalSectionScoped api(apiCs_);
    captureCallBack_ = &callBack;
    return 0;
}

int32_t VideoCaptureImpl::DeRegisterCaptureCallback()
{
    CriticalSectionScoped cb(callBackCs_);
    CriticalSectionScoped api(apiCs_);
    captureCallBack_ = nullptr;
    return 0;
}

int32_t VideoCaptureImpl::StartCapture(const VideoCaptureCapability& capability)
{
    CriticalSectionScoped api(apiCs_);
    requestedCapability_ = capability;
    startCaptureTimeMs_ = 0;
    return -1;
}

int32_t VideoCaptureImpl::SetCaptureDelay(int32_t delayMS)
{
    CriticalSectionScoped cb(callBackCs_);
    CriticalSectionScoped api(apiCs_);
    setCaptureDelay_ = delayMS;
    return 0;
}

int32_t VideoCaptureImpl::CaptureDelay()
{
    CriticalSectionScoped api(apiCs_);
    return captureDelay_;
}

int32_t VideoCaptureImpl::SetRequestedCapability(const VideoCaptureCapability& capability)
{
    CriticalSectionScoped api(apiCs_);
    requestedCapability_ = capability;
    lastWidth_ = lastHeight_ = 0;
    return 0;
}

int32_t VideoCaptureImpl::SetCaptureRotation(VideoCaptureRotation)
{
    Trace::Add(kTraceError, kTraceVideoCapture, id_, "SetCaptureRotation not supported");
    return -1;
}

int32_t VideoCaptureImpl::EnableFrameRateCallback(bool enable)
{
    CriticalSectionScoped cb(callBackCs_);
    CriticalSectionScoped api(apiCs_);
    frameRateCallBack_ = enable;
    if (enable)   // the next report 2 s from now
        lastFrameRateCallbackTime_ = TickTime::Now().Ticks() + 1000 * kNsPerMs;
    return 0;
}

int32_t VideoCaptureImpl::EnableNoPictureAlarm(bool enable)
{
    CriticalSectionScoped cb(callBackCs_);
    CriticalSectionScoped api(apiCs_);
    noPictureAlarmCallBack_ = enable;
    return 0;
}

int32_t VideoCaptureImpl::StartSendImage(const VideoFrame& videoFrame, int32_t frameRate)
{
    CriticalSectionScoped cb(callBackCs_);
    CriticalSectionScoped api(apiCs_);
    if (frameRate < 1 || frameRate > 60) {
        Trace::Add(kTraceError, kTraceVideoCapture, id_, "StartSendImage Invalid parameter. frameRate %d",
                   frameRate);
        return -1;
    }
    if (startImage_.CopyFrame(videoFrame) != 0)
        return -1;
    startImageFrameIntervallMs_ = 1000 / frameRate;
    lastSentStartImageTimeMs_ = 0;
    return 0;
}

int32_t VideoCaptureImpl::StopSendImage()
{
    CriticalSectionScoped cb(callBackCs_);
    CriticalSectionScoped api(apiCs_);
    startImageFrameIntervallMs_ = 0;
    return 0;
}

int32_t VideoCaptureImpl::SetClipping(float& x, float& y, float& scale, bool mark)
{
    if (scale > 1.0f)
        return -1;
    CriticalSectionScoped api(apiCs_);
    const float oldX = clipFracX_, oldY = clipFracY_, oldScale = clipScale_;
    if (baseWidth_ > 0 && baseHeight_ > 0) {
        const float W = static_cast<float>(baseWidth_), H = static_cast<float>(baseHeight_);
        clipX_ = static_cast<int32_t>(x * W + 0.5f) & ~3;
        clipY_ = static_cast<int32_t>(y * H + 0.5f) & ~3;
        clipWidth_ = static_cast<int32_t>(scale * W + 0.5f) & ~3;
        clipHeight_ = static_cast<int32_t>(scale * H + 0.5f) & ~3;
        x = clipX_ / W;
        y = clipY_ / H;
        scale = (clipWidth_ / W + clipHeight_ / H) / 2;
    } else {
        clipWidth_ = clipHeight_ = 0;
    }
    clipFracX_ = x;
    clipFracY_ = y;
    clipScale_ = scale;
    Trace::Add(kTraceStateInfo, kTraceVideoCapture, id_, "VideoCaptureImpl SetClipping %.1f, %.1f, %.1f",
               static_cast<double>(x), static_cast<double>(y), static_cast<double>(scale));
    if (x == oldX && y == oldY && scale == oldScale && scale != 1.0f)
        return -1;
    markNextFrame_ = mark;
    return 0;
}

int32_t VideoCaptureImpl::InformRotateAngle(int32_t imageAngle, int32_t orientation, bool backCamera)
{
    CriticalSectionScoped api(apiCs_);
    if (dataCallBack_)
        dataCallBack_->InformRotateAngle(id_, imageAngle, orientation, backCamera);
    return 0;
}

void VideoCaptureImpl::InformSize(int32_t width, int32_t height, const char* format)
{
    lastWidth_ = baseWidth_ = width;
    lastHeight_ = baseHeight_ = height;
    clipWidth_ = clipHeight_ = 0;
    if (dataCallBack_)
        dataCallBack_->InformActualCaptureSize(id_, width, height);
    Trace::Add(kTraceStateInfo, kTraceVideoCapture, id_, format, width, height);
}

void VideoCaptureImpl::ComputeClip(int32_t xAlign, int32_t widthAlign)
{
    if (clipWidth_ != 0)
        return;
    clipWidth_ = static_cast<int32_t>(clipScale_ * baseWidth_) & ~(widthAlign - 1);
    clipHeight_ = static_cast<int32_t>(clipScale_ * baseHeight_) & ~3;
    clipX_ = static_cast<int32_t>(clipFracX_ * baseWidth_) & ~(xAlign - 1);
    clipY_ = static_cast<int32_t>(clipFracY_ * baseHeight_) & ~3;
}

int32_t VideoCaptureImpl::IncomingFrame(uint8_t* videoFrame, int32_t videoFrameLength,
                                        const VideoCaptureCapability& frameInfo, int64_t captureTime,
                                        void* encoder)
{
    CriticalSectionScoped api(apiCs_);
    const int64_t startNs = TickTime::Now().Ticks();
    const int32_t width = frameInfo.width, height = frameInfo.height, absHeight = std::abs(frameInfo.height);
    Trace::Add(kTraceStream, kTraceVideoCapture, id_, "IncomingFrame width %d, height %d, ts %lld", width, height,
               static_cast<long long>(captureTime));
    if (!videoFrame || videoFrameLength < 0 || width < 1 || absHeight < 1)
        return -1;
    if (startCaptureTimeMs_ == 0) {
        startCaptureTimeMs_ = startNs / kNsPerMs;
        checkBlackFrame_ = true;
        lastWidth_ = lastHeight_ = 0;
    }
    if (width != lastWidth_ || absHeight != lastHeight_)
        InformSize(width, absHeight, "videocaptureimpl inform capture frame size %d %d");
    ComputeClip(4, 4);

    int32_t outW = width, outH = absHeight;
    if (frameInfo.rawType == kVideoUnknown) {
        captureFrame_.VerifyAndAllocate(static_cast<uint32_t>(videoFrameLength));
        memcpy(captureFrame_.buffer, videoFrame, static_cast<size_t>(videoFrameLength));
        captureFrame_.length = static_cast<uint32_t>(videoFrameLength);
    } else {
        VideoType type = RawVideoTypeToCommonVideoVideoType(frameInfo.rawType);
        const uint8_t* src = videoFrame;
        int32_t srcLength = videoFrameLength;
        int32_t srcHeight = height;
        if (frameInfo.rawType == kVideoMJPEG) {
            mjpegScratch_.VerifyAndAllocate(I420Size(width, absHeight));
            int w = 0, h = 0;
            if (Qx_ConvertToI420(kMJPG, videoFrame, 0, 0, width, absHeight, videoFrameLength, width, absHeight, 0,
                                 mjpegScratch_.buffer, w, h) != 0) {
                Trace::Add(kTraceError, kTraceVideoCapture, id_,
                           "Failed to convert capture frame from type MJPG to I420");
                return -1;
            }
            type = kI420;
            src = mjpegScratch_.buffer;
            srcLength = static_cast<int32_t>(I420Size(width, absHeight));
            srcHeight = absHeight;
        } else if (type == kUnknown || CalcBufferSize(type, width, absHeight) != videoFrameLength) {
            Trace::Add(kTraceError, kTraceVideoCapture, id_, "Wrong incoming frame length.");
            return -1;
        }
        const uint32_t baseSize = I420Size(baseWidth_, baseHeight_);
        captureFrame_.VerifyAndAllocate(baseSize);
        memset(captureFrame_.buffer, 0, baseSize);
        const int cropX = (((width - baseWidth_) / 2) & ~3) + clipX_;
        const int cropY = (((absHeight - baseHeight_) / 2) & ~3) + clipY_;
        int w = 0, h = 0;
        if (clipWidth_ < 1 || clipHeight_ < 1 ||
            Qx_ConvertToI420(type, src, cropX, cropY, width, srcHeight, srcLength, clipWidth_, clipHeight_, 0,
                             captureFrame_.buffer, w, h) != 0) {
            Trace::Add(kTraceError, kTraceVideoCapture, id_, "Failed to convert capture frame from type %d to I420",
                       static_cast<int>(frameInfo.rawType));
            return -1;
        }
        outW = clipWidth_;
        outH = clipHeight_;
        captureFrame_.length = I420Size(outW, outH);

        if (checkBlackFrame_ && startNs / kNsPerMs - startCaptureTimeMs_ < kBlackFrameWindowMs) {
            const uint8_t* Y = captureFrame_.buffer;
            const size_t W = static_cast<size_t>(outW), H = static_cast<size_t>(outH);
            const int sum = Y[0] + Y[W] + Y[W * H - 1] + Y[(H - 1) * W + 1] + Y[W * H / 2 + W / 2];
            if (sum == 0)
                return -1;
            checkBlackFrame_ = false;
        }
    }
    captureFrame_.frameFlags = (captureFrame_.frameFlags & ~1u) | (markNextFrame_ ? 1u : 0u);
    const int32_t r = DeliverCapturedFrame(outW, outH, 0, 0, captureTime, encoder);
    if (r == 0)
        markNextFrame_ = false;
    const int64_t tookMs = (TickTime::Now().Ticks() - startNs) / kNsPerMs;
    if (tookMs > 10)
        Trace::Add(kTraceWarning, kTraceVideoCapture, id_, "Too long processing time of Incoming frame: %ums",
                   static_cast<unsigned>(tookMs));
    return r;
}

int32_t VideoCaptureImpl::IncomingFrameI420(const VideoFrameI420& videoFrame, int64_t captureTime)
{
    CriticalSectionScoped api(apiCs_);
    const int w = videoFrame.width, h = videoFrame.height;
    if (!videoFrame.y_plane || w < 1 || h < 1 || (h > 1 && (!videoFrame.u_plane || !videoFrame.v_plane)))
        return -1;
    captureFrame_.VerifyAndAllocate(I420Size(w, h));
    if (!captureFrame_.buffer) {
        Trace::Add(kTraceError, kTraceVideoCapture, id_, "Failed to allocate frame buffer.");
        return -1;
    }
    uint8_t* dst = captureFrame_.buffer;
    for (int r = 0; r < h; ++r, dst += w)
        memcpy(dst, videoFrame.y_plane + static_cast<ptrdiff_t>(r) * videoFrame.y_pitch, w);
    if (h > 1) {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        for (int r = 0; r < ch; ++r, dst += cw)
            memcpy(dst, videoFrame.u_plane + static_cast<ptrdiff_t>(r) * videoFrame.u_pitch, cw);
        for (int r = 0; r < ch; ++r, dst += cw)
            memcpy(dst, videoFrame.v_plane + static_cast<ptrdiff_t>(r) * videoFrame.v_pitch, cw);
    }
    captureFrame_.length = I420Size(w, h);
    return DeliverCapturedFrame(w, h, 0, 0, captureTime, nullptr);
}

int32_t VideoCaptureImpl::DeliverCapturedFrame(int32_t width, int32_t height, int32_t paddingWidth,
                                               int32_t paddingHeight, int64_t captureTimeMs, void* encoder)
{
    auto* enc = static_cast<ZezCaptureEncoder*>(encoder);
    bool delayChanged = false;
    if (newPicture_) {
        if (enc) {
            newPicture_ = false;
            if (captureTimeMs == 0 && enc->timeStampMs != 0)
                captureTimeMs = enc->timeStampMs;
        }
        const int64_t now = TickTime::Now().Ticks();
        memmove(incomingFrameTimes_ + 1, incomingFrameTimes_,
                (kFrameRateCountHistorySize - 1) * sizeof incomingFrameTimes_[0]);
        incomingFrameTimes_[0] = now;
        startImageFrameIntervallMs_ = 0;
        delayChanged = setCaptureDelay_ != captureDelay_;
        captureDelay_ = setCaptureDelay_;
        if (captureTimeMs == 0)
            captureTimeMs = now / kNsPerMs;
        if (captureTimeMs == lastCaptureTimeMs_) {
            newPicture_ = true;
            return -1;
        }
        lastCaptureTimeMs_ = captureTimeMs;
    } else {
        captureTimeMs = lastCaptureTimeMs_;
    }
    captureFrame_.renderTimeMs = captureTimeMs;
    captureFrame_.width = static_cast<uint32_t>(width);
    captureFrame_.height = static_cast<uint32_t>(height);
    captureFrame_.timeStamp = static_cast<uint32_t>(captureTimeMs * 90);
    captureFrame_.paddingWidth = static_cast<uint8_t>(paddingWidth);
    captureFrame_.paddingHeight = static_cast<uint8_t>(paddingHeight);
    if (enc && (enc->flags & kZezEncoderLastPiece) == kZezEncoderLastPiece)
        newPicture_ = true;
    if (dataCallBack_) {
        if (delayChanged)
            dataCallBack_->OnCaptureDelayChanged(id_, captureDelay_);
        dataCallBack_->OnIncomingCapturedFrame(id_, captureFrame_, encoder);
    }
    return 0;
}

} // namespace ruvedor
