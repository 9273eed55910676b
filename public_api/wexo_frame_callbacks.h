// Raw audio and video frames for the app: the two observer protocols, and the
// four C callbacks the engine registers with the media framework, which hand
// each frame to the engine's current observer on the framework's capture,
// render and audio threads.
//
// The engine keeps its observers weakly (the app's objects are not retained)
// in atomic weak pointers that every frame reads without a system lock. Nothing is
// copied: the buffers are the framework's frame memory and width and height
// point into its description of the frame, valid during the call only.
//
// The framework delivers under its callback list's shared lock, so a removal
// of the engine's entries returns only after the deliveries in flight ended.
#pragma once

#include "public_api/wexo_api.h"
#include "zez/zez.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace wexo::api {

// App protocol: optional methods, each with its implemented bit.
class WEXO_API WexoAudioFrameCallback {
public:
    enum : uint32_t { kOnAudioInputFrame = 1, kOnAudioOutputFrame = 2 };
    explicit WexoAudioFrameCallback(uint32_t implemented) : implemented_(implemented) {}
    virtual ~WexoAudioFrameCallback() = default;
    uint32_t implemented() const { return implemented_; }
    // Microphone samples (16 bit, `length` bytes) before they are sent.
    virtual void onAudioInputFrame(const std::string &inputId, int sampleRateHz, int channels, unsigned char *buf,
                                   int length, int playDelayMS, int recDelayMS, int clockDrift);
    // Speaker samples (16 bit, `length` bytes); what the observer writes is played.
    virtual void onAudioOutputFrame(const std::string &outputId, int sampleRateHz, int channels, unsigned char *buf,
                                    int length);

private:
    const uint32_t implemented_;
};

class WEXO_API WexoVideoFrameCallback {
public:
    enum : uint32_t { kOnVideoCaptureFrame = 1, kOnVideoRenderFrame = 2 };
    explicit WexoVideoFrameCallback(uint32_t implemented) : implemented_(implemented) {}
    virtual ~WexoVideoFrameCallback() = default;
    uint32_t implemented() const { return implemented_; }
    // A captured I420 picture of *width x *height.
    virtual void onVideoCaptureFrame(const std::string &captureId, int face, int imageAngle, int captureOrient,
                                     int *width, int *height, unsigned char *buf);
    // A decoded I420 picture of *width x *height before it is drawn.
    virtual void onVideoRenderFrame(const std::string &renderId, int sourceType, int angle, int mirror, int *width,
                                    int *height, unsigned char *buf, unsigned long timeStamp);

private:
    const uint32_t implemented_;
};

// A weak reference read and replaced from any thread: a copy is made under a flag held for
// the pointer's copy only (no system lock, no waiting but on another copy). libstdc++ 12's
// std::atomic<std::weak_ptr> ends a load with a relaxed unlock, so a later store is not
// ordered after the load's read (ThreadSanitizer reports it); this one releases on both sides.
template <typename T>
class AtomicWeak {
public:
    std::shared_ptr<T> lock() const
    {
        Hold hold(busy_);
        return slot_.lock();
    }
    void store(const std::shared_ptr<T> &value)
    {
        std::weak_ptr<T> next(value);
        {
            Hold hold(busy_);
            slot_.swap(next);
        }
        // the old reference goes here, outside the flag
    }

private:
    class Hold {
    public:
        explicit Hold(std::atomic<bool> &busy) : busy_(busy)
        {
            while (busy_.exchange(true, std::memory_order_acquire))
                while (busy_.load(std::memory_order_relaxed))
                    std::this_thread::yield();
        }
        ~Hold() { busy_.store(false, std::memory_order_release); }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        std::atomic<bool> &busy_;
    };
    mutable std::atomic<bool> busy_{false};
    std::weak_ptr<T> slot_;
};

// The engine's observers (the engine is one per process, and so are they). Not exported.
class WexoFrameObservers {
public:
    static WexoFrameObservers &shared();

    std::shared_ptr<WexoAudioFrameCallback> audio() const { return audio_.lock(); }
    std::shared_ptr<WexoVideoFrameCallback> video() const { return video_.lock(); }
    void setAudio(const std::shared_ptr<WexoAudioFrameCallback> &c) { audio_.store(c); }
    void setVideo(const std::shared_ptr<WexoVideoFrameCallback> &c) { video_.store(c); }

    // Whether the calling thread is inside an audio, respectively video, delivery of the engine's
    // callbacks: the framework's list cannot be changed from there (its lock is held shared).
    static bool inAudioDelivery();
    static bool inVideoDelivery();

    // Serialises registrations; never held by a delivery.
    std::mutex registrationMu;

private:
    WexoFrameObservers() = default;
    AtomicWeak<WexoAudioFrameCallback> audio_;
    AtomicWeak<WexoVideoFrameCallback> video_;
};

} // namespace wexo::api

extern "C" {
// The media framework's callbacks; the user data is not read.
void zezAudioInputCallback(void *user, const char *inputId, int rate, int channels, unsigned char *samples, int len,
                           int *level, int playDelay, int recDelay, int clockDrift);
int zezAudioOutputCallback(void *user, const char *outputId, int rate, int channels, unsigned char *buf, int len);
void zezVideoCaptureCallback(void *user, const char *captureId, int face, int imageAngle, int captureOrient,
                             int *width, int *height, int padWidth, int padHeight, unsigned char *frame,
                             ZezVideoCaptureEncoder *encoder);
int zezVideoRenderCallback(void *user, const char *renderId, int sourceType, int angle, int mirror, int *width,
                           int *height, unsigned char *buf, unsigned long timeStamp);
}
