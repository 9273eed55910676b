// The in-app screen recorder: one shared recorder that, while capturing, hands
// the app's own screen (video frames) and the app's audio to a sample handler
// on the framework's thread. Here the framework's thread is whoever calls
// deliver(): tests and tools feed frames from a ScreenSource at the pace they
// choose, so time-driven callers can run on a fake clock.
//
// Start and stop complete asynchronously: their completion handlers run on
// the main queue. The delegate hears of a recording stopped by the system
// (stopWithError) and of availability changes, also on the main queue.
//
// Threads: every method from any thread. stopCapture returns after a
// handler call in progress on another thread has returned; none follows.
#pragma once

#include "platform/screen/screen_buffers.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace wexo::platform {

class ScreenRecorderDelegate {
public:
    virtual ~ScreenRecorderDelegate() = default;
    virtual void screenRecorderDidStopRecording(const ScreenError &error) = 0;
    virtual void screenRecorderDidChangeAvailability(bool available) = 0;
};

class ScreenRecorder {
public:
    using Handler = std::function<void(const ScreenSampleBuffer &, SampleType, const ScreenError *)>;
    using Completion = std::function<void(const ScreenError *)>;

    static ScreenRecorder &shared();

    bool isAvailable() const;
    bool isRecording() const;
    // The delegate (not owned; null clears). Clearing waits for nothing: a
    // delegate call already queued on the main queue checks again when it runs.
    void setDelegate(ScreenRecorderDelegate *d);
    // Clears the delegate only while it is `d` (a newer one stays).
    void clearDelegate(ScreenRecorderDelegate *d);

    void startCapture(Handler handler, Completion completion);
    void stopCapture(Completion completion);

    // The framework's side, for tests and tools.
    // Hands one buffer to the handler while capturing; false when not capturing.
    bool deliver(const ScreenSampleBuffer &buffer);
    bool deliverError(const ScreenError &error);
    // The system ends the recording: capture off, delegate told.
    void stopWithError(const ScreenError &error);
    void setAvailable(bool available);
    // The error the next start (or stop) completes with; nullopt for success.
    void setNextStartError(std::optional<ScreenError> e);
    void setNextStopError(std::optional<ScreenError> e);
    // Back to a fresh recorder (available, not capturing, no delegate).
    void resetForTest();

private:
    ScreenRecorder() = default;
    void waitIdleLocked(std::unique_lock<std::mutex> &l);
    bool call(const ScreenSampleBuffer &buffer, const ScreenError *error);
    void tellDelegate(std::function<void(ScreenRecorderDelegate &)> fn);

    mutable std::mutex mu_;
    std::condition_variable idle_;
    bool available_ = true;
    bool recording_ = false;
    int inHandler_ = 0;
    std::thread::id handlerThread_;
    std::shared_ptr<Handler> handler_;
    ScreenRecorderDelegate *delegate_ = nullptr;
    std::optional<ScreenError> startError_, stopError_;
};

// The system's broadcast picker: on this platform it only logs which
// extension it would offer (to stderr) and counts the requests.
struct BroadcastPicker {
    static void show(const char *preferredExtension);
    static int shownCount();
};

// The broadcast upload extension's own sample handler as the platform gives
// it: the extension ends the broadcast through it.
class BroadcastController {
public:
    virtual ~BroadcastController() = default;
    virtual void finishBroadcastWithError(const ScreenError &error) = 0;
};

} // namespace wexo::platform
