/*
 * Passes raw audio and video frames from C callbacks to the app's registered observers. Each
 * callback fetches the current observer from the shared holder, checks that it implements this
 * kind of frame, and calls it directly on the delivering thread. Around that call a per-thread
 * counter is raised, which lets other code ask whether it is running inside a delivery.
 */
#include "public_api/wexo_frame_callbacks.h"

namespace {

// Counters rather than flags: a nested delivery goes from 1 to 2 and back to 1, and the thread
// still counts as inside.
thread_local int t_audioDepth = 0;
thread_local int t_videoDepth = 0;

// Marks the calling thread as inside a delivery of one kind for its scope.
class FrameDeliveryDepth {
public:
    // The destructor lowers the counter on every way out of the scope, an exception included.
    // Copying is deleted because a copy would lower it twice.
    explicit FrameDeliveryDepth(int &depth) : depth_(depth) { ++depth_; }
    ~FrameDeliveryDepth() { --depth_; }
    FrameDeliveryDepth(const FrameDeliveryDepth &) = delete;
    FrameDeliveryDepth &operator=(const FrameDeliveryDepth &) = delete;

private:
    int &depth_;
};

// A null id becomes an empty string, as building a std::string from null is not allowed.
std::string frameIdText(const char *id) { return id ? std::string(id) : std::string(); }

} // namespace

namespace wexo::api {

void WexoAudioFrameCallback::onAudioInputFrame(const std::string &, int, int, unsigned char *, int, int, int, int) {}
void WexoAudioFrameCallback::onAudioOutputFrame(const std::string &, int, int, unsigned char *, int) {}
void WexoVideoFrameCallback::onVideoCaptureFrame(const std::string &, int, int, int, int *, int *, unsigned char *) {}
void WexoVideoFrameCallback::onVideoRenderFrame(const std::string &, int, int, int, int *, int *, unsigned char *,
                                                unsigned long)
{
}

WexoFrameObservers &WexoFrameObservers::shared()
{
    // Never destroyed: the framework's threads may deliver while the process exits.
    static auto *observers = new WexoFrameObservers();
    return *observers;
}

// Answers for the calling thread only; a delivery on another thread does not show.
bool WexoFrameObservers::inAudioDelivery() { return t_audioDepth > 0; }
bool WexoFrameObservers::inVideoDelivery() { return t_videoDepth > 0; }

} // namespace wexo::api

using wexo::api::WexoAudioFrameCallback;
using wexo::api::WexoFrameObservers;
using wexo::api::WexoVideoFrameCallback;

extern "C" {

void zezAudioInputCallback(void *, const char *inputId, int rate, int channels, unsigned char *samples, int len, int *,
                           int playDelay, int recDelay, int clockDrift)
{
    // Fetched once, so the check and the call use the same observer even if another is set
    // meanwhile.
    auto observer = WexoFrameObservers::shared().audio();
    if (!observer || !(observer->implemented() & WexoAudioFrameCallback::kOnAudioInputFrame))
        return;
    FrameDeliveryDepth depth(t_audioDepth);
    // The samples go on as the same pointer, without a copy.
    observer->onAudioInputFrame(frameIdText(inputId), rate, channels, samples, len, playDelay, recDelay, clockDrift);
}

int zezAudioOutputCallback(void *, const char *outputId, int rate, int channels, unsigned char *buf, int len)
{
    auto observer = WexoFrameObservers::shared().audio();
    if (!observer || !(observer->implemented() & WexoAudioFrameCallback::kOnAudioOutputFrame))
        return 0;
    FrameDeliveryDepth depth(t_audioDepth);
    observer->onAudioOutputFrame(frameIdText(outputId), rate, channels, buf, len);
    return 0; // nothing added to the output
}

void zezVideoCaptureCallback(void *, const char *captureId, int face, int imageAngle, int captureOrient, int *width,
                             int *height, int, int, unsigned char *frame, ZezVideoCaptureEncoder *)
{
    auto observer = WexoFrameObservers::shared().video();
    // Returning before the depth is raised means a skipped frame never counts as a delivery.
    if (!observer || !(observer->implemented() & WexoVideoFrameCallback::kOnVideoCaptureFrame))
        return;
    FrameDeliveryDepth depth(t_videoDepth);
    observer->onVideoCaptureFrame(frameIdText(captureId), face, imageAngle, captureOrient, width, height, frame);
}

int zezVideoRenderCallback(void *, const char *renderId, int sourceType, int angle, int mirror, int *width,
                           int *height, unsigned char *buf, unsigned long timeStamp)
{
    auto observer = WexoFrameObservers::shared().video();
    if (!observer || !(observer->implemented() & WexoVideoFrameCallback::kOnVideoRenderFrame))
        return 0;
    FrameDeliveryDepth depth(t_videoDepth);
    observer->onVideoRenderFrame(frameIdText(renderId), sourceType, angle, mirror, width, height, buf, timeStamp);
    // Returns 0 whether or not an observer took the frame.
    return 0;
}

} // extern "C"
