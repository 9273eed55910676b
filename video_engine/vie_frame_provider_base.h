// Base of every source of raw video frames (capture device, file player,
// decoded channel stream): keeps an ordered list of frame callbacks and hands
// each frame, its delay, rotation and format questions to all of them.
//
// Threads: frames arrive on the source's thread, registrations and settings
// on callers' threads; one recursive lock serialises them. Callbacks run
// under that lock during delivery, SetFrameDelay, InformActualFormat,
// InformRotateAngle and deregistration, so a callback must not wait for a
// thread that takes the same provider's lock. A new callback's first
// notices, and the Restart / FrameCallbackChanged that follow a delivery, a
// registration or a deregistration, run after the lock is released.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/interface/module_common_types.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

// Implemented by the consumers of frames (encoders, renderers).
class ViEFrameCallback {
public:
    enum DeliverFlags { kCallbackChanged = 1, kRestart = 2 };

    // Flags of DeliverFlags asking the provider for FrameCallbackChanged or Restart.
    virtual int DeliverFrame(int id, VideoFrame& video_frame, int num_csrcs, const uint32_t* csrcs) = 0;
    virtual void DelayChanged(int id, int frame_delay) = 0;
    // 0 when it answered.
    virtual int GetPreferedFrameSettings(int& width, int& height, int& frame_rate, float& aspect_ratio) = 0;
    virtual void InformActualFormat(int, int) {}
    virtual void InformRotateAngle(int id, int angle, int second_angle, bool mirror, uint32_t time_ms) = 0;
    virtual void ProviderDestroyed(int id) = 0;

protected:
    virtual ~ViEFrameCallback() {}
};

class ViEFrameProviderBase {
public:
    ViEFrameProviderBase(int id, int engine_id);
    virtual ~ViEFrameProviderBase();
    ViEFrameProviderBase(const ViEFrameProviderBase&) = delete;
    ViEFrameProviderBase& operator=(const ViEFrameProviderBase&) = delete;

    // 0; a callback already registered is left as it is. The observer id is not kept.
    virtual int RegisterFrameCallback(int observer_id, ViEFrameCallback* callback);
    // 0, or -1 when the callback is not registered.
    virtual int DeregisterFrameCallback(const ViEFrameCallback* callback);
    virtual bool IsFrameCallbackRegistered(const ViEFrameCallback* callback);
    // Told when the set of callbacks or their wishes changed.
    virtual int FrameCallbackChanged() = 0;
    virtual int Restart() { return 0; }

    int NumberOfRegisteredFrameCallbacks();
    int Id() const { return id_; }

protected:
    // Each callback gets the frame unchanged by the others: all but the last
    // a copy in one reused extra frame, the last the caller's frame itself.
    void DeliverFrame(VideoFrame& video_frame, int num_csrcs = 0, const uint32_t* csrcs = nullptr);
    void SetFrameDelay(int frame_delay);
    int FrameDelay();
    // Largest width, height and rate of the answering callbacks; the ratio
    // becomes -1 when more than one answer changed it.
    int GetBestFormat(int& best_width, int& best_height, int& best_frame_rate, float& aspect_ratio);
    void InformActualFormat(int a, int b);
    void InformRotateAngle(int angle, int second_angle, bool mirror, uint32_t time_ms);
    // The angle last given to InformRotateAngle.
    int RotateAngle();

    const int id_;
    const int engine_id_;
    std::vector<ViEFrameCallback*> frame_callbacks_;
    std::unique_ptr<CriticalSectionWrapper> provider_crit_;

private:
    int rotation_angle_ = 0;
    std::unique_ptr<VideoFrame> extra_frame_;
    int frame_delay_ = 0;
    bool mirror_ = true;
    int second_angle_ = 0;
    uint32_t rotation_time_ms_ = 0;
};

} // namespace ruvedor
