#include "platform/screen/screen_recorder.h"

#include "platform/mainqueue/main_queue.h"

#include <atomic>
#include <cstdio>

namespace wexo::platform {

ScreenRecorder &ScreenRecorder::shared()
{
    static auto *r = new ScreenRecorder();
    return *r;
}

bool ScreenRecorder::isAvailable() const
{
    std::lock_guard<std::mutex> l(mu_);
    return available_;
}

bool ScreenRecorder::isRecording() const
{
    std::lock_guard<std::mutex> l(mu_);
    return recording_;
}

void ScreenRecorder::setDelegate(ScreenRecorderDelegate *d)
{
    std::lock_guard<std::mutex> l(mu_);
    delegate_ = d;
}

void ScreenRecorder::clearDelegate(ScreenRecorderDelegate *d)
{
    std::lock_guard<std::mutex> l(mu_);
    if (delegate_ == d)
        delegate_ = nullptr;
}

void ScreenRecorder::startCapture(Handler handler, Completion completion)
{
    std::optional<ScreenError> err;
    {
        std::lock_guard<std::mutex> l(mu_);
        err = startError_;
        startError_.reset();
        if (!err && !available_)
            err = ScreenError{"RPRecordingErrorDomain", -5807, "Recording is not available"};
        if (!err) {
            recording_ = true;
            handler_ = std::make_shared<Handler>(std::move(handler));
        }
    }
    if (completion)
        MainQueue::instance().post([completion, err] { completion(err ? &*err : nullptr); });
}

void ScreenRecorder::waitIdleLocked(std::unique_lock<std::mutex> &l)
{
    // A stop from inside the handler cannot wait for itself.
    idle_.wait(l, [&] { return inHandler_ == 0 || handlerThread_ == std::this_thread::get_id(); });
}

void ScreenRecorder::stopCapture(Completion completion)
{
    std::optional<ScreenError> err;
    {
        std::unique_lock<std::mutex> l(mu_);
        err = stopError_;
        stopError_.reset();
        recording_ = false;
        handler_.reset();
        waitIdleLocked(l);
    }
    if (completion)
        MainQueue::instance().post([completion, err] { completion(err ? &*err : nullptr); });
}

bool ScreenRecorder::call(const ScreenSampleBuffer &buffer, const ScreenError *error)
{
    std::shared_ptr<Handler> h;
    {
        std::lock_guard<std::mutex> l(mu_);
        if (!recording_ || !handler_)
            return false;
        h = handler_;
        inHandler_++;
        handlerThread_ = std::this_thread::get_id();
    }
    (*h)(buffer, buffer.type, error);
    {
        std::lock_guard<std::mutex> l(mu_);
        inHandler_--;
    }
    idle_.notify_all();
    return true;
}

bool ScreenRecorder::deliver(const ScreenSampleBuffer &buffer)
{
    return call(buffer, nullptr);
}

bool ScreenRecorder::deliverError(const ScreenError &error)
{
    return call(ScreenSampleBuffer{}, &error);
}

void ScreenRecorder::tellDelegate(std::function<void(ScreenRecorderDelegate &)> fn)
{
    MainQueue::instance().post([this, fn] {
        ScreenRecorderDelegate *d;
        {
            std::lock_guard<std::mutex> l(mu_);
            d = delegate_;
        }
        if (d)
            fn(*d);
    });
}

void ScreenRecorder::stopWithError(const ScreenError &error)
{
    {
        std::unique_lock<std::mutex> l(mu_);
        recording_ = false;
        handler_.reset();
        waitIdleLocked(l);
    }
    tellDelegate([error](ScreenRecorderDelegate &d) { d.screenRecorderDidStopRecording(error); });
}

void ScreenRecorder::setAvailable(bool available)
{
    {
        std::lock_guard<std::mutex> l(mu_);
        if (available_ == available)
            return;
        available_ = available;
    }
    tellDelegate([available](ScreenRecorderDelegate &d) { d.screenRecorderDidChangeAvailability(available); });
}

void ScreenRecorder::setNextStartError(std::optional<ScreenError> e)
{
    std::lock_guard<std::mutex> l(mu_);
    startError_ = std::move(e);
}

void ScreenRecorder::setNextStopError(std::optional<ScreenError> e)
{
    std::lock_guard<std::mutex> l(mu_);
    stopError_ = std::move(e);
}

void ScreenRecorder::resetForTest()
{
    std::unique_lock<std::mutex> l(mu_);
    recording_ = false;
    handler_.reset();
    waitIdleLocked(l);
    available_ = true;
    delegate_ = nullptr;
    startError_.reset();
    stopError_.reset();
}

namespace {
std::atomic<int> g_pickerShown{0};
}

void BroadcastPicker::show(const char *preferredExtension)
{
    g_pickerShown++;
    fprintf(stderr, "broadcast picker: would offer extension %s\n", preferredExtension ? preferredExtension : "(none)");
}

int BroadcastPicker::shownCount()
{
    return g_pickerShown.load();
}

} // namespace wexo::platform
