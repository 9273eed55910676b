#include "modules/video_render/main/source/incoming_video_stream.h"

#include <algorithm>

#include "modules/video_conversion/interface/video_conversion.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {
constexpr uint32_t kCycleWaitMs = 100;
constexpr int64_t kDiscontinuityGapMs = 300;
constexpr int64_t kContinuityPeriodMs = 5000;
constexpr uint32_t kMaxReportedStreamId = 255;

CriticalSectionWrapper& NewLock()
{
    return *CriticalSectionWrapper::CreateCriticalSection(kRenderLabel);
}
} // namespace

IncomingVideoStream::IncomingVideoStream(int32_t moduleId, uint32_t streamId)
    : moduleId_(moduleId),
      streamId_(streamId),
      streamCritsect_(NewLock()),
      threadCritsect_(NewLock()),
      bufferCritsect_(NewLock()),
      scheduleCritsect_(NewLock()),
      deliverBufferEvent_(*EventWrapper::Create(kRenderLabel))
{
    lastRenderedFrame_.label = tempFrame_.label = startImage_.label = timeoutImage_.label = kRenderLabel;
    auto* first = new RotationEntry();
    first->next = first;
    scheduleWrite_ = observerRead_ = renderRead_ = first;
    Trace::Add(kTraceMemory, kTraceVideoRenderer, moduleId_, "%s created for stream %d", __func__,
               static_cast<int>(streamId_));
}

IncomingVideoStream::~IncomingVideoStream()
{
    Trace::Add(kTraceMemory, kTraceVideoRenderer, moduleId_, "%s deleted for stream %d", __func__,
               static_cast<int>(streamId_));
    Stop();
    ThreadWrapper* ending;   // stopped from its own delivery, maybe still finishing it
    {
        CriticalSectionScoped lock(streamCritsect_);
        ending = incomingRenderThread_;
        incomingRenderThread_ = nullptr;
    }
    for (ThreadWrapper* t : {ending, finishedThread_}) {
        if (t) {
            t->Stop();
            delete t;
        }
    }
    RotationEntry* e = scheduleWrite_->next;
    while (e != scheduleWrite_) {
        RotationEntry* next = e->next;
        delete e;
        e = next;
    }
    delete scheduleWrite_;
    renderBuffers_.ReleaseAllFrames();
    delete &deliverBufferEvent_;
    delete &scheduleCritsect_;
    delete &bufferCritsect_;
    delete &threadCritsect_;
    delete &streamCritsect_;
}

int32_t IncomingVideoStream::ChangeModuleId(int32_t id)
{
    CriticalSectionScoped lock(streamCritsect_);
    moduleId_ = id;
    return 0;
}

VideoRenderCallback* IncomingVideoStream::ModuleCallback()
{
    CriticalSectionScoped lock(streamCritsect_);
    return this;
}

int32_t IncomingVideoStream::RenderFrame(uint32_t, VideoFrame& videoFrame)
{
    CriticalSectionScoped lock(streamCritsect_);
    Trace::Add(kTraceStream, kTraceVideoRenderer, moduleId_, "%s for stream %d, render time: %u", __func__,
               static_cast<int>(streamId_), static_cast<unsigned>(videoFrame.renderTimeMs));
    if (!running_) {
        Trace::Add(kTraceStream, kTraceVideoRenderer, moduleId_, "%s: Not running", __func__);
        return -1;
    }
    ++framesSinceRate_;
    const uint32_t timeStamp = videoFrame.timeStamp, width = videoFrame.width, height = videoFrame.height;

    CriticalSectionScoped buffers(bufferCritsect_);
    const int32_t r = renderBuffers_.AddFrame(&videoFrame);
    bool report = false;
    uint32_t rotation = 0;
    bool mirrorFlag = true;
    {
        CriticalSectionScoped schedule(scheduleCritsect_);
        while (observerRead_ != scheduleWrite_ && observerRead_->timeStamp <= timeStamp)
            observerRead_ = observerRead_->next;
        if (observerRead_->timeStamp <= timeStamp) {
            report = true;
            rotation = observerRead_->rotation;
            mirrorFlag = observerRead_->mirrorFlag;
        }
    }
    if (r >= 0 && renderObserver_ && report &&
        (rotation != observerRotation_ || mirrorFlag != observerMirrorFlag_ || width != observerWidth_ ||
         height != observerHeight_)) {
        observerRotation_ = rotation;
        observerMirrorFlag_ = mirrorFlag;
        observerWidth_ = width;
        observerHeight_ = height;
        renderObserver_->ImageRotationChanged(static_cast<int32_t>(streamId_), static_cast<int32_t>(width),
                                              static_cast<int32_t>(height), static_cast<int32_t>(rotation),
                                              mirrorFlag);
    }
    if (r == 1)
        deliverBufferEvent_.Set();
    return 0;
}

int32_t IncomingVideoStream::SetRenderCallback(VideoRenderCallback* renderCallback)
{
    CriticalSectionScoped lock(streamCritsect_);
    CriticalSectionScoped delivery(threadCritsect_);
    Trace::Add(kTraceInfo, kTraceVideoRenderer, moduleId_, "%s(%p) for stream %d", __func__,
               static_cast<void*>(renderCallback), static_cast<int>(streamId_));
    renderCallback_ = renderCallback;
    if (renderCallback_) {
        renderCallback_->SetRotation(rotation_);
        renderCallback_->SetMirroring(mirrorXAxis_, mirrorYAxis_);
    }
    return 0;
}

int32_t IncomingVideoStream::SetExternalCallback(VideoRenderCallback* renderObject)
{
    CriticalSectionScoped lock(streamCritsect_);
    CriticalSectionScoped delivery(threadCritsect_);
    Trace::Add(kTraceInfo, kTraceVideoRenderer, moduleId_, "%s(%p) for stream %d", __func__,
               static_cast<void*>(renderObject), static_cast<int>(streamId_));
    externalCallback_ = renderObject;
    return 0;
}

int32_t IncomingVideoStream::SetStartImage(const VideoFrame& videoFrame)
{
    CriticalSectionScoped delivery(threadCritsect_);
    return startImage_.CopyFrame(videoFrame) == 0 ? 0 : -1;
}

int32_t IncomingVideoStream::SetTimeoutImage(const VideoFrame& videoFrame, uint32_t timeout)
{
    CriticalSectionScoped delivery(threadCritsect_);
    timeoutTime_ = timeout;
    return timeoutImage_.CopyFrame(videoFrame) == 0 ? 0 : -1;
}

int32_t IncomingVideoStream::SetMirroring(bool mirrorXAxis, bool mirrorYAxis)
{
    CriticalSectionScoped lock(streamCritsect_);
    CriticalSectionScoped delivery(threadCritsect_);
    mirrorFramesEnabled_ = mirrorXAxis || mirrorYAxis;
    mirrorXAxis_ = mirrorXAxis;
    mirrorYAxis_ = mirrorYAxis;
    if (renderCallback_)
        renderCallback_->SetMirroring(mirrorXAxis, mirrorYAxis);
    return 0;
}

int32_t IncomingVideoStream::SetRotation(uint32_t rotation)
{
    CriticalSectionScoped lock(streamCritsect_);
    CriticalSectionScoped delivery(threadCritsect_);
    rotation_ = rotation;
    if (renderCallback_)
        renderCallback_->SetRotation(rotation);
    return 0;
}

int32_t IncomingVideoStream::SetRotation(uint32_t rotation, uint32_t timeStamp, bool mirrorFlag, bool auxFlag)
{
    CriticalSectionScoped lock(streamCritsect_);
    Trace::Add(kTraceInfo, kTraceVideoRenderer, moduleId_, "%s (%d %d %d %d)", __func__, static_cast<int>(rotation),
               static_cast<int>(timeStamp), mirrorFlag, auxFlag);
    CriticalSectionScoped schedule(scheduleCritsect_);
    RotationEntry* w = scheduleWrite_;
    if (w->timeStamp > timeStamp ||
        (w->timeStamp == timeStamp && w->rotation == rotation && w->mirrorFlag == mirrorFlag &&
         w->auxFlag == auxFlag))
        return 0;
    RotationEntry* target = w->next;
    if (timeStamp > w->timeStamp && (target == renderRead_ || target == observerRead_)) {
        if (scheduleEntries_ < kMaxScheduleEntries) {
            auto* e = new RotationEntry();
            e->next = w->next;
            w->next = e;
            target = e;
            ++scheduleEntries_;
        } else {
            // The ring is full: the oldest pending change is given up.
            if (renderRead_ == target)
                renderRead_ = target->next;
            if (observerRead_ == target)
                observerRead_ = target->next;
        }
    }
    target->timeStamp = timeStamp;
    target->rotation = rotation;
    target->mirrorFlag = mirrorFlag;
    target->auxFlag = auxFlag;
    scheduleWrite_ = target;
    return 0;
}

uint32_t IncomingVideoStream::Rotation()
{
    CriticalSectionScoped schedule(scheduleCritsect_);
    return scheduleWrite_->rotation;
}

void IncomingVideoStream::SetRenderUniqueId(const char* uniqueId)
{
    CriticalSectionScoped lock(streamCritsect_);
    CriticalSectionScoped delivery(threadCritsect_);
    if (renderCallback_)
        renderCallback_->SetRenderUniqueId(uniqueId);
    if (externalCallback_)
        externalCallback_->SetRenderUniqueId(uniqueId);
}

int32_t IncomingVideoStream::Start()
{
    CriticalSectionScoped lock(streamCritsect_);
    Trace::Add(kTraceInfo, kTraceVideoRenderer, moduleId_, "%s for stream %d", __func__, static_cast<int>(streamId_));
    if (running_) {
        Trace::Add(kTraceWarning, kTraceVideoRenderer, moduleId_, "%s: Already running", __func__);
        return 0;
    }
    CriticalSectionScoped delivery(threadCritsect_);
    if (finishedThread_) {   // stopped from inside a delivery: its loop has ended
        finishedThread_->Stop();
        delete finishedThread_;
        finishedThread_ = nullptr;
    }
    if (incomingRenderThread_) {
        // Stopped from inside a delivery that has not wound up yet; it ends
        // without locks once it sees it was replaced, and is joined later.
        finishedThread_ = incomingRenderThread_;
        incomingRenderThread_ = nullptr;
    }
    ThreadWrapper* thread = ThreadWrapper::CreateThread(IncomingVideoStreamThreadFun, this, kRealtimePriority,
                                                        "IncomingVideoStreamThread");
    if (!thread) {
        Trace::Add(kTraceError, kTraceVideoRenderer, moduleId_, "%s: No thread", __func__);
        return -1;
    }
    incomingRenderThread_ = thread;
    runningThread_.store(thread);
    unsigned int id = 0;
    if (!thread->Start(id)) {
        Trace::Add(kTraceError, kTraceVideoRenderer, moduleId_, "%s: Could not start send thread", __func__);
        runningThread_.store(nullptr);
        incomingRenderThread_ = nullptr;
        delete thread;
        return -1;
    }
    Trace::Add(kTraceInfo, kTraceVideoRenderer, moduleId_, "%s: thread started: %u", __func__, id);
    deliverBufferEvent_.StartTimer(false, 10);
    running_ = true;
    return 0;
}

int32_t IncomingVideoStream::Stop()
{
    Trace::Add(kTraceInfo, kTraceVideoRenderer, moduleId_, "%s for stream %d", __func__, static_cast<int>(streamId_));
    if (deliveringThreadId_.load() == ThreadWrapper::GetThreadId()) {
        // From a callback inside a delivery, which holds the thread lock: no
        // stream lock here (it is taken before the thread lock) and no wait
        // for this very thread. The cycle winds up after the delivery; when
        // another thread is already stopping the stream, that one joins it.
        if (!running_.exchange(false))
            return 0;
        runningThread_.store(nullptr);
        stopFromDelivery_ = true;
        return 0;
    }
    ThreadWrapper* thread;
    {
        CriticalSectionScoped lock(streamCritsect_);
        if (!running_)
            return 0;
        thread = incomingRenderThread_;
        incomingRenderThread_ = nullptr;
        runningThread_.store(nullptr);
        running_ = false;
    }
    deliverBufferEvent_.Set();
    threadCritsect_.Enter();
    if (thread) {
        thread->SetNotAlive();
        deliverBufferEvent_.StopTimer();
        threadCritsect_.Leave();
        if (thread->Stop())
            delete thread;
        else
            Trace::Add(kTraceWarning, kTraceVideoRenderer, moduleId_, "%s: Not able to stop thread, leaking",
                       __func__);
    } else {
        threadCritsect_.Leave();
    }
    return 0;
}

int32_t IncomingVideoStream::Reset()
{
    CriticalSectionScoped lock(streamCritsect_);
    CriticalSectionScoped buffers(bufferCritsect_);
    return renderBuffers_.ReleaseAllFrames();
}

uint32_t IncomingVideoStream::IncomingRate()
{
    CriticalSectionScoped lock(streamCritsect_);
    return incomingRate_;
}

bool IncomingVideoStream::IncomingVideoStreamThreadFun(void* obj)
{
    return static_cast<IncomingVideoStream*>(obj)->IncomingVideoStreamProcess();
}

bool IncomingVideoStream::RenderScheduleEntry(uint32_t timeStamp, uint32_t& rotation, bool& mirrorFlag)
{
    CriticalSectionScoped schedule(scheduleCritsect_);
    while (renderRead_ != scheduleWrite_ && renderRead_->timeStamp <= timeStamp)
        renderRead_ = renderRead_->next;
    if (renderRead_->timeStamp > timeStamp)
        return false;
    rotation = renderRead_->rotation;
    mirrorFlag = renderRead_->mirrorFlag;
    return true;
}

bool IncomingVideoStream::IncomingVideoStreamProcess()
{
    ThreadWrapper* self = runningThread_.load();
    const bool again = DeliveryCycle();
    if (!stopFromDelivery_)
        return again;
    // A callback stopped the stream during this cycle.
    stopFromDelivery_ = false;
    CriticalSectionScoped lock(streamCritsect_);
    if (self && incomingRenderThread_ == self) {
        incomingRenderThread_ = nullptr;
        finishedThread_ = self;
    }
    return false;
}

bool IncomingVideoStream::DeliveryCycle()
{
    if (deliverBufferEvent_.Wait(kCycleWaitMs) == kEventError)
        return true;
    if (!runningThread_.load())
        return false;
    const int64_t now = TickTime::MillisecondTimestamp();

    streamCritsect_.Enter();
    if (!incomingRenderThread_) {
        streamCritsect_.Leave();
        return false;
    }
    if (renderObserver_ && now >= lastRateTimeMs_ + 1000) {
        const float d = static_cast<float>(now - lastRateTimeMs_);
        incomingRate_ = static_cast<uint32_t>(framesSinceRate_ * 1000 / d + 0.5f);
        renderRate_ = static_cast<uint32_t>(renderedSinceRate_ * 1000 / d + 0.5f);
        framesSinceRate_ = renderedSinceRate_ = 0;
        renderObserver_->RenderFrameRate(static_cast<int32_t>(streamId_), renderRate_);
        lastRateTimeMs_ = now;
        if (streamId_ <= kMaxReportedStreamId)
            Trace::Add(kTraceTest, kTraceVideoRenderer, moduleId_, "RIDAVEZUDA_TEST:  renderRate: %d",
                       static_cast<int>(renderRate_));
    }
    streamCritsect_.Leave();

    CriticalSectionScoped delivery(threadCritsect_);
    // Marks this thread as inside its delivery until the thread lock goes.
    struct Mark {
        std::atomic<uint32_t>& id;
        explicit Mark(std::atomic<uint32_t>& i) : id(i) { id.store(ThreadWrapper::GetThreadId()); }
        ~Mark() { id.store(0); }
    } mark(deliveringThreadId_);
    if (!runningThread_.load())
        return false;
    VideoFrame* frame;
    uint32_t wait;
    {
        CriticalSectionScoped buffers(bufferCritsect_);
        frame = renderBuffers_.FrameToRender();
        wait = renderBuffers_.TimeToNextFrameRelease();
    }
    ContinuityStatistics(now, frame != nullptr);
    deliverBufferEvent_.StartTimer(false, std::min(wait, kCycleWaitMs));

    if (!frame) {
        if (renderCallback_) {
            const VideoFrame* image = nullptr;
            if (lastRenderedFrame_.renderTimeMs == 0 && startImage_.buffer)
                image = &startImage_;
            else if (timeoutImage_.buffer && lastRenderedFrame_.renderTimeMs + timeoutTime_ < now)
                image = &timeoutImage_;
            if (image && tempFrame_.CopyFrame(*image) == 0)
                renderCallback_->RenderFrame(streamId_, tempFrame_);
        }
        return true;
    }

    if (streamId_ <= kMaxReportedStreamId)
        Trace::Add(kTraceTest, kTraceVideoRenderer, moduleId_, "RIDAVEZUDA_TEST: Render frame, time: %lld",
                   static_cast<long long>(frame->renderTimeMs));
    if (externalCallback_) {
        Trace::Add(kTraceStream, kTraceVideoRenderer, moduleId_,
                   "%s: executing external renderer callback to deliver frame %lld", __func__,
                   static_cast<long long>(frame->renderTimeMs));
        externalCallback_->RenderFrame(streamId_, *frame);
    } else if (renderCallback_) {
        Trace::Add(kTraceStream, kTraceVideoRenderer, moduleId_, "%s: Render frame, time: %lld", __func__,
                   static_cast<long long>(frame->renderTimeMs));
        uint32_t rotation = 0;
        bool mirrorFlag = true;
        if (RenderScheduleEntry(frame->timeStamp, rotation, mirrorFlag)) {
            if (rotation != renderRotation_) {
                renderRotation_ = rotation;
                renderCallback_->SetRotation(rotation);
            }
            if (mirrorFlag != renderMirrorFlag_) {
                renderMirrorFlag_ = mirrorFlag;
                renderCallback_->SetMirroring(false, !mirrorFlag);
            }
        }
        ++renderedSinceRate_;
        renderCallback_->RenderFrame(streamId_, *frame);
    }

    CriticalSectionScoped buffers(bufferCritsect_);
    lastRenderedRotation_ = renderRotation_;
    ExchangeFrameContent(lastRenderedFrame_, *frame);
    renderBuffers_.ReturnFrame(frame);
    return true;
}

void IncomingVideoStream::ContinuityStatistics(int64_t nowMs, bool frameTaken)
{
    if (lastFrameMs_ == 0) {
        if (frameTaken) {
            lastFrameMs_ = periodStartMs_ = nowMs;
            discontinuityMs_ = discontinuityCount_ = 0;
        }
    } else if (frameTaken) {
        if (nowMs - lastFrameMs_ > kDiscontinuityGapMs) {
            discontinuityMs_ += static_cast<uint32_t>(nowMs - lastFrameMs_);
            ++discontinuityCount_;
        }
        lastFrameMs_ = nowMs;
    }
    if (lastFrameMs_ > 0 && nowMs - periodStartMs_ >= kContinuityPeriodMs) {
        if (nowMs - lastFrameMs_ > kDiscontinuityGapMs) {
            discontinuityMs_ += static_cast<uint32_t>(nowMs - lastFrameMs_ - kDiscontinuityGapMs);
            ++discontinuityCount_;
            lastFrameMs_ = nowMs - kDiscontinuityGapMs;
        }
        if (streamId_ <= kMaxReportedStreamId && renderObserver_) {
            const uint32_t continuity = static_cast<uint32_t>(lastFrameMs_ - periodStartMs_ - discontinuityMs_);
            renderObserver_->RenderDiscontinuity(static_cast<int32_t>(streamId_), discontinuityMs_, continuity);
            Trace::Add(kTraceTest, kTraceVideoRenderer, moduleId_,
                       "RIDAVEZUDA_TEST:  renderContinuityTime: %d, renderDiscontinuityTime: %d, "
                       "renderDiscontinuityCount: %d",
                       static_cast<int>(continuity), static_cast<int>(discontinuityMs_),
                       static_cast<int>(discontinuityCount_));
        }
        periodStartMs_ = lastFrameMs_;
        discontinuityMs_ = discontinuityCount_ = 0;
    }
}

int32_t IncomingVideoStream::GetLastRenderedFrame(VideoFrame& videoFrame)
{
    CriticalSectionScoped buffers(bufferCritsect_);
    if (lastRenderedRotation_ == 0)
        return videoFrame.CopyFrame(lastRenderedFrame_);
    if (lastRenderedFrame_.length != 0 && videoFrame.size < lastRenderedFrame_.length)
        videoFrame.VerifyAndAllocate(lastRenderedFrame_.length);
    if (!videoFrame.buffer) {
        Trace::Add(kTraceError, kTraceVideoRenderer, moduleId_, "%s: Failed to allocate frame buffer.", __func__);
        return -1;
    }
    videoFrame.timeStamp = lastRenderedFrame_.timeStamp;
    videoFrame.height = lastRenderedFrame_.height;
    videoFrame.sourceWidth = lastRenderedFrame_.sourceWidth;
    videoFrame.sourceHeight = lastRenderedFrame_.sourceHeight;
    videoFrame.rotation = lastRenderedFrame_.rotation;
    videoFrame.renderTimeMs = lastRenderedFrame_.renderTimeMs;
    const int w = static_cast<int>(lastRenderedFrame_.width), h = static_cast<int>(lastRenderedFrame_.height);
    int outW = 0, outH = 0;
    const int r = Qx_ConvertToI420(kI420, lastRenderedFrame_.buffer, 0, 0, w, h,
                                   static_cast<int>(lastRenderedFrame_.length), w, h,
                                   static_cast<int>(lastRenderedRotation_), videoFrame.buffer, outW, outH);
    if (r == 0) {
        videoFrame.width = static_cast<uint32_t>(outW);
        videoFrame.height = static_cast<uint32_t>(outH);
        const uint32_t need = static_cast<uint32_t>(outW) * static_cast<uint32_t>(outH) * 3 / 2;
        if (videoFrame.size >= need)
            videoFrame.length = need;
    }
    return r;
}

int32_t IncomingVideoStream::RegisterRenderObserver(ViERenderObserver* observer)
{
    CriticalSectionScoped lock(streamCritsect_);
    CriticalSectionScoped delivery(threadCritsect_);
    if (observer) {
        if (!renderObserver_) {
            renderObserver_ = observer;
            Trace::Add(kTraceInfo, kTraceVideoRenderer, -1, "%s: observer added", __func__);
            return 0;
        }
        if (renderObserver_ == observer)
            return 0;
        Trace::Add(kTraceError, kTraceVideoRenderer, -1, "%s: different observer already added", __func__);
        return -1;
    }
    if (renderObserver_) {
        renderObserver_ = nullptr;
        Trace::Add(kTraceInfo, kTraceVideoRenderer, -1, "%s: observer removed", __func__);
        return 0;
    }
    Trace::Add(kTraceError, kTraceVideoRenderer, -1, "%s: no observer added", __func__);
    return -1;
}

} // namespace ruvedor
