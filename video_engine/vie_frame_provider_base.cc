#include "video_engine/vie_frame_provider_base.h"

#include <algorithm>
#include <cmath>

#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_defines.h"

namespace ruvedor {

ViEFrameProviderBase::ViEFrameProviderBase(int id, int engine_id)
    : id_(id), engine_id_(engine_id), provider_crit_(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel))
{
}

ViEFrameProviderBase::~ViEFrameProviderBase()
{
    if (!frame_callbacks_.empty())
        Trace::Add(kTraceWarning, kTraceVideo, ViEId(engine_id_, id_),
                   "FrameCallbacks still exist when Provider deleted %d", static_cast<int>(frame_callbacks_.size()));
    // Taken out first: a callback that deregisters itself from here finds nothing.
    std::vector<ViEFrameCallback*> left;
    left.swap(frame_callbacks_);
    for (ViEFrameCallback* callback : left)
        callback->ProviderDestroyed(id_);
}

void ViEFrameProviderBase::DeliverFrame(VideoFrame& video_frame, int num_csrcs, const uint32_t* csrcs)
{
    int flags = 0;
    {
        CriticalSectionScoped lock(*provider_crit_);
        // Every callback but the last gets its own copy in the one reused
        // extra frame; the last, like a single one, gets the caller's frame
        // itself, which no later callback reads.
        // The list is read afresh each step: a callback may deregister on this
        // thread (the lock is recursive); the one after it then moves into its
        // place. Callbacks registered meanwhile wait for the next frame.
        const size_t count = frame_callbacks_.size();
        if (count > 1 && !extra_frame_)
            extra_frame_ = std::make_unique<VideoFrame>();
        size_t i = 0;
        for (size_t delivered = 0; delivered < count && i < frame_callbacks_.size(); ++delivered) {
            ViEFrameCallback* callback = frame_callbacks_[i];
            VideoFrame* frame = &video_frame;
            if (delivered + 1 < count && i + 1 < frame_callbacks_.size()) {
                // A frame claiming more bytes than its buffer holds is refused by
                // CopyFrame; the callback then sees an empty frame, never stale bytes.
                if (extra_frame_->CopyFrame(video_frame) != 0)
                    extra_frame_->length = 0;
                frame = extra_frame_.get();
            }
            flags |= callback->DeliverFrame(id_, *frame, num_csrcs, csrcs);
            if (i < frame_callbacks_.size() && frame_callbacks_[i] == callback)
                ++i;
        }
    }
    if (flags & ViEFrameCallback::kRestart)
        Restart();
    else if (flags & ViEFrameCallback::kCallbackChanged)
        FrameCallbackChanged();
}

void ViEFrameProviderBase::SetFrameDelay(int frame_delay)
{
    CriticalSectionScoped lock(*provider_crit_);
    frame_delay_ = frame_delay;
    for (size_t i = 0; i < frame_callbacks_.size(); ++i)
        frame_callbacks_[i]->DelayChanged(id_, frame_delay);
}

int ViEFrameProviderBase::FrameDelay()
{
    CriticalSectionScoped lock(*provider_crit_);
    return frame_delay_;
}

int ViEFrameProviderBase::GetBestFormat(int& best_width, int& best_height, int& best_frame_rate,
                                        float& aspect_ratio)
{
    CriticalSectionScoped lock(*provider_crit_);
    if (frame_callbacks_.empty()) {
        best_width = best_height = best_frame_rate = 0;
        return 0;
    }
    int largest_width = 0, largest_height = 0, highest_rate = 0, changes = 0;
    for (size_t i = 0; i < frame_callbacks_.size(); ++i) {
        int width = 0, height = 0, rate = 0;
        float ratio = 0;
        if (frame_callbacks_[i]->GetPreferedFrameSettings(width, height, rate, ratio) != 0)
            continue;
        largest_width = std::max(largest_width, width);
        largest_height = std::max(largest_height, height);
        highest_rate = std::max(highest_rate, rate);
        if (std::fabs(ratio - aspect_ratio) >= 0.01f) {
            aspect_ratio = ratio;
            ++changes;
        }
    }
    if (changes > 1)
        aspect_ratio = -1;
    best_width = largest_width;
    best_height = largest_height;
    best_frame_rate = highest_rate;
    return 0;
}

void ViEFrameProviderBase::InformActualFormat(int a, int b)
{
    CriticalSectionScoped lock(*provider_crit_);
    for (size_t i = 0; i < frame_callbacks_.size(); ++i)
        frame_callbacks_[i]->InformActualFormat(a, b);
}

void ViEFrameProviderBase::InformRotateAngle(int angle, int second_angle, bool mirror, uint32_t time_ms)
{
    CriticalSectionScoped lock(*provider_crit_);
    rotation_time_ms_ = time_ms;
    if (mirror == mirror_ && angle == rotation_angle_ && second_angle == second_angle_)
        return;
    mirror_ = mirror;
    rotation_angle_ = angle;
    second_angle_ = second_angle;
    for (size_t i = 0; i < frame_callbacks_.size(); ++i)
        frame_callbacks_[i]->InformRotateAngle(id_, angle, second_angle, mirror, time_ms);
}

int ViEFrameProviderBase::RotateAngle()
{
    CriticalSectionScoped lock(*provider_crit_);
    return rotation_angle_;
}

int ViEFrameProviderBase::RegisterFrameCallback(int /*observer_id*/, ViEFrameCallback* callback)
{
    Trace::Add(kTraceInfo, kTraceVideo, ViEId(engine_id_, id_), "%s(0x%p)", __func__, static_cast<void*>(callback));
    int delay, angle, second_angle;
    bool mirror;
    uint32_t time_ms;
    {
        CriticalSectionScoped lock(*provider_crit_);
        if (std::find(frame_callbacks_.begin(), frame_callbacks_.end(), callback) != frame_callbacks_.end())
            return 0;
        frame_callbacks_.push_back(callback);
        delay = frame_delay_;
        angle = rotation_angle_;
        second_angle = second_angle_;
        mirror = mirror_;
        time_ms = rotation_time_ms_;
    }
    callback->DelayChanged(id_, delay);
    callback->InformRotateAngle(id_, angle, second_angle, mirror, time_ms);
    FrameCallbackChanged();
    return 0;
}

int ViEFrameProviderBase::DeregisterFrameCallback(const ViEFrameCallback* callback)
{
    const int trace_id = ViEId(engine_id_, id_);
    const void* p = static_cast<const void*>(callback);
    Trace::Add(kTraceInfo, kTraceVideo, trace_id, "%s(0x%p)", __func__, p);
    {
        CriticalSectionScoped lock(*provider_crit_);
        auto it = std::find(frame_callbacks_.begin(), frame_callbacks_.end(), callback);
        if (it == frame_callbacks_.end()) {
            Trace::Add(kTraceWarning, kTraceVideo, trace_id, "%s 0x%p not found", __func__, p);
            return -1;
        }
        frame_callbacks_.erase(it);
        Trace::Add(kTraceInfo, kTraceVideo, trace_id, "%s 0x%p deregistered", __func__, p);
    }
    // Outside the lock: a capturer then asks its capture module, which calls
    // back into this provider under its own lock.
    FrameCallbackChanged();
    return 0;
}

bool ViEFrameProviderBase::IsFrameCallbackRegistered(const ViEFrameCallback* callback)
{
    CriticalSectionScoped lock(*provider_crit_);
    return std::find(frame_callbacks_.begin(), frame_callbacks_.end(), callback) != frame_callbacks_.end();
}

int ViEFrameProviderBase::NumberOfRegisteredFrameCallbacks()
{
    CriticalSectionScoped lock(*provider_crit_);
    return static_cast<int>(frame_callbacks_.size());
}

} // namespace ruvedor
