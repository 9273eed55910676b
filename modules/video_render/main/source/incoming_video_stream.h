// One stream of the render module: its render queue and the delivery thread
// "IncomingVideoStreamThread", which hands each due picture to the render
// callback (or to an external callback when one is set), applies rotation and
// mirroring changes scheduled by RTP time stamp, shows start and time-out
// images, and reports rate, geometry changes and continuity to an observer.
//
// Locks, always taken in this order: streamLock (configuration, callbacks,
// observer, rates, running), threadLock (held by the thread for a whole
// delivery; the callback, observer and image setters take it too, so a
// delivery never sees them change half-way), bufferLock (queue and last
// picture), scheduleLock (the rotation ring; held only while walking it).
// The thread never takes streamLock while it holds threadLock. A callback may
// call Stop from inside a delivery (the thread then ends after the delivery
// and is joined by the next Start or the destructor); other operations of
// the stream must not be called from inside a delivery.
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/video_render/main/interface/video_render.h"
#include "modules/video_render/main/source/video_render_frames.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace ruvedor {

class IncomingVideoStream : public VideoRenderCallback {
public:
    IncomingVideoStream(int32_t moduleId, uint32_t streamId);
    ~IncomingVideoStream() override;

    int32_t ChangeModuleId(int32_t id);
    VideoRenderCallback* ModuleCallback();

    // Picture entry; 0 (also when the queue refuses), -1 when not running.
    int32_t RenderFrame(uint32_t streamId, VideoFrame& videoFrame) override;
    int32_t SetRenderCallback(VideoRenderCallback* renderCallback);
    int32_t SetExternalCallback(VideoRenderCallback* renderObject);
    int32_t SetStartImage(const VideoFrame& videoFrame);
    int32_t SetTimeoutImage(const VideoFrame& videoFrame, uint32_t timeout);
    int32_t SetMirroring(bool mirrorXAxis, bool mirrorYAxis) override;
    int32_t SetRotation(uint32_t rotation) override;
    // Schedules rotation and mirroring from RTP time stamp timeStamp on.
    virtual int32_t SetRotation(uint32_t rotation, uint32_t timeStamp, bool mirrorFlag, bool auxFlag);
    uint32_t Rotation();
    void SetRenderUniqueId(const char* uniqueId) override;

    int32_t Start();
    int32_t Stop();
    int32_t Reset();
    uint32_t StreamId() const { return streamId_; }
    uint32_t IncomingRate();
    int32_t GetLastRenderedFrame(VideoFrame& videoFrame);
    int32_t RegisterRenderObserver(ViERenderObserver* observer);

    static bool IncomingVideoStreamThreadFun(void* obj);

    enum { kMaxScheduleEntries = 64 };

private:
    struct RotationEntry {
        uint32_t timeStamp = 0;
        uint32_t rotation = 0;
        bool mirrorFlag = true;
        bool auxFlag = false;
        RotationEntry* next = nullptr;
    };

    bool IncomingVideoStreamProcess();
    bool DeliveryCycle();
    void ContinuityStatistics(int64_t nowMs, bool frameTaken);
    // The thread's schedule walk: true with the entry's values when one applies.
    bool RenderScheduleEntry(uint32_t timeStamp, uint32_t& rotation, bool& mirrorFlag);

    int32_t moduleId_;
    const uint32_t streamId_;
    CriticalSectionWrapper& streamCritsect_;
    CriticalSectionWrapper& threadCritsect_;
    CriticalSectionWrapper& bufferCritsect_;
    CriticalSectionWrapper& scheduleCritsect_;
    ThreadWrapper* incomingRenderThread_ = nullptr;
    std::atomic<ThreadWrapper*> runningThread_{nullptr};   // what the cycle checks
    ThreadWrapper* finishedThread_ = nullptr;               // stopped from its own thread, joined later
    std::atomic<uint32_t> deliveringThreadId_{0};          // set while the thread holds threadLock
    bool stopFromDelivery_ = false;                         // the thread's own: Stop came from its callback
    EventWrapper& deliverBufferEvent_;
    std::atomic<bool> running_{false};

    VideoRenderCallback* externalCallback_ = nullptr;
    VideoRenderCallback* renderCallback_ = nullptr;
    VideoRenderFrames renderBuffers_;

    int64_t lastFrameMs_ = 0;
    int64_t periodStartMs_ = 0;
    uint32_t discontinuityMs_ = 0;
    uint32_t discontinuityCount_ = 0;

    uint32_t incomingRate_ = 0;
    int64_t lastRateTimeMs_ = 0;
    uint16_t framesSinceRate_ = 0;
    uint32_t renderRate_ = 0;
    uint16_t renderedSinceRate_ = 0;

    uint32_t lastRenderedRotation_ = 0;
    VideoFrame lastRenderedFrame_;
    VideoFrame tempFrame_;
    VideoFrame startImage_;
    VideoFrame timeoutImage_;
    uint32_t timeoutTime_ = 0;

    bool mirrorFramesEnabled_ = false;
    bool mirrorXAxis_ = false;
    bool mirrorYAxis_ = false;
    uint32_t rotation_ = 0;

    bool observerMirrorFlag_ = true;
    uint32_t observerRotation_ = 0xFFFFFFFF;
    uint32_t observerWidth_ = 0;
    uint32_t observerHeight_ = 0;
    ViERenderObserver* renderObserver_ = nullptr;

    RotationEntry* scheduleWrite_;
    RotationEntry* observerRead_;
    RotationEntry* renderRead_;
    int scheduleEntries_ = 1;
    bool renderMirrorFlag_ = true;
    uint32_t renderRotation_ = 0;
};

} // namespace ruvedor
