// Recording fakes of the video engine's callbacks (capture data and feedback,
// render observer, render callback) and a fake media-framework video table
// with a synthetic camera, for the capture and render module tests. Every
// recorder is safe to call from any thread; waitFor-style helpers take a
// deadline.
#pragma once

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "modules/interface/zez_video_api.h"
#include "modules/video_capture/main/interface/video_capture.h"
#include "modules/video_render/main/interface/video_render.h"
#include "platform/clock/mono_clock.h"
#include "tests/support/test_support.h"

namespace wexo::test {

// A fake clock that is the platform's monotonic clock, and so every module's
// clock, while it lives.
struct FakeMonoClock {
    FakeClock clock;
    // The two steps run in this order so that the clock is already the current one when the
    // platform starts to read time through the static function, which carries no object pointer.
    explicit FakeMonoClock(int64_t startMs = 100000) : clock(startMs)
    {
        clock.makeCurrent();
        wexo::platform::setMonoClock(&FakeClock::currentNowMs);
    }
    // Runs before the member clock is destroyed, so the platform's hook is gone while the clock
    // still exists.
    ~FakeMonoClock() { wexo::platform::setMonoClock(nullptr); }
};

// Waits on a condition of a recorder's state, under its mutex.
template <typename Pred>
bool WaitUntil(std::mutex& m, std::condition_variable& cv, Pred p, int ms = 5000)
{
    // The predicate is checked before the first wait, so a condition that already holds returns at
    // once, and at the deadline its last value is the result. It runs with m held and must read
    // the fields directly: calling FrameCount() in it would lock m twice. The deadline is real
    // time, even while a FakeMonoClock lives.
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), p);
}

// A copy of a delivered frame: the description and the bytes.
struct SeenFrame {
    uint32_t width = 0, height = 0, length = 0, timeStamp = 0, rotation = 0, frameFlags = 0;
    uint8_t paddingWidth = 0, paddingHeight = 0;
    int64_t renderTimeMs = 0;
    std::vector<uint8_t> bytes;
    // Kept only as a pointer to compare; it may dangle once the delivering call has returned.
    void* encoder = nullptr;

    // The bytes are copied, so the result stays valid after the caller reuses or frees the frame's
    // buffer.
    static SeenFrame Of(const ruvedor::VideoFrame& f, void* enc = nullptr)
    {
        SeenFrame s;
        s.width = f.width;
        s.height = f.height;
        s.length = f.length;
        s.timeStamp = f.timeStamp;
        s.rotation = f.rotation;
        s.frameFlags = f.frameFlags;
        s.paddingWidth = f.paddingWidth;
        s.paddingHeight = f.paddingHeight;
        s.renderTimeMs = f.renderTimeMs;
        // With a null buffer bytes stays empty while length still holds the frame's value, so the
        // two can differ.
        if (f.buffer)
            s.bytes.assign(f.buffer, f.buffer + f.length);
        s.encoder = enc;
        return s;
    }
};

// Keeps what the capture module reports, one list for each kind of callback. Only a delivered
// frame notifies cv; a wait on one of the other lists sees a change at the next frame or at its
// deadline.
class RecordingCaptureCallback : public ruvedor::VideoCaptureDataCallback, public ruvedor::VideoCaptureFeedBack {
public:
    void OnIncomingCapturedFrame(int32_t id, ruvedor::VideoFrame& frame, void* encoder) override
    {
        std::lock_guard<std::mutex> l(m);
        lastId = id;
        frames.push_back(SeenFrame::Of(frame, encoder));
        cv.notify_all();
    }
    void OnCaptureDelayChanged(int32_t, int32_t delay) override
    {
        std::lock_guard<std::mutex> l(m);
        delays.push_back(delay);
    }
    void InformActualCaptureSize(int32_t, int32_t width, int32_t height) override
    {
        std::lock_guard<std::mutex> l(m);
        sizes.emplace_back(width, height);
    }
    void InformRotateAngle(int32_t, int32_t imageAngle, int32_t orientation, bool backCamera) override
    {
        std::lock_guard<std::mutex> l(m);
        rotations.push_back({imageAngle, orientation, backCamera});
    }
    void OnCaptureFrameRate(int32_t, uint32_t frameRate) override
    {
        std::lock_guard<std::mutex> l(m);
        rates.push_back(frameRate);
    }
    void OnNoPictureAlarm(int32_t, ruvedor::VideoCaptureAlarm alarm) override
    {
        std::lock_guard<std::mutex> l(m);
        alarms.push_back(alarm);
    }
    size_t FrameCount()
    {
        std::lock_guard<std::mutex> l(m);
        return frames.size();
    }

    struct Rotation {
        int imageAngle, orientation;
        bool back;
    };
    // Public so that a test can pass it with cv to WaitUntil; hold it to read the lists while
    // callbacks may still arrive.
    std::mutex m;
    std::condition_variable cv;
    // Stays -1 until the first frame arrives.
    int32_t lastId = -1;
    std::vector<SeenFrame> frames;
    std::vector<int32_t> delays;
    std::vector<std::pair<int32_t, int32_t>> sizes;
    std::vector<Rotation> rotations;
    std::vector<uint32_t> rates;
    std::vector<ruvedor::VideoCaptureAlarm> alarms;
};

// Records what a render stream hands to its callback, in order, as text
// events ("rotation 90", "mirror 0 1", "frame <timeStamp>") plus the frames.
class RecordingRenderCallback : public ruvedor::VideoRenderCallback {
public:
    int32_t SetMirroring(bool x, bool y) override
    {
        // to_string takes the bool as an int, so the text holds 0 or 1.
        Note("mirror " + std::to_string(x) + " " + std::to_string(y));
        return 0;
    }
    int32_t SetRotation(uint32_t rotation) override
    {
        Note("rotation " + std::to_string(rotation));
        return 0;
    }
    int32_t RenderFrame(uint32_t, ruvedor::VideoFrame& frame) override
    {
        // Locks here and not through Note(), so that the frame and its event are added under one
        // lock: whoever holds m sees both or neither.
        std::lock_guard<std::mutex> l(m);
        frames.push_back(SeenFrame::Of(frame));
        events.push_back("frame " + std::to_string(frame.timeStamp));
        cv.notify_all();
        return 0;
    }
    // Adds one more kind of event, "id <id>"; id must not be null.
    void SetRenderUniqueId(const char* id) override { Note(std::string("id ") + id); }
    size_t FrameCount()
    {
        std::lock_guard<std::mutex> l(m);
        return frames.size();
    }
    bool WaitFrames(size_t n, int ms = 5000)
    {
        return WaitUntil(m, cv, [&] { return frames.size() >= n; }, ms);
    }
    // Returns a copy, so a test can compare the whole order without holding the lock.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> l(m);
        return events;
    }

    std::mutex m;
    std::condition_variable cv;
    std::vector<SeenFrame> frames;
    std::vector<std::string> events;

private:
    // Takes m itself, so the caller must not hold it. It does not notify; WaitFrames() counts
    // frames only.
    void Note(const std::string& e)
    {
        std::lock_guard<std::mutex> l(m);
        events.push_back(e);
    }
};

// Each callback drops its first argument, so a test that has to tell streams apart needs one
// observer per stream.
class RecordingRenderObserver : public ruvedor::ViERenderObserver {
public:
    struct Geometry {
        int32_t width, height, rotation;
        bool mirrorFlag;
    };
    void ImageRotationChanged(int32_t, int32_t width, int32_t height, int32_t rotation, bool mirrorFlag) override
    {
        std::lock_guard<std::mutex> l(m);
        geometry.push_back({width, height, rotation, mirrorFlag});
        cv.notify_all();
    }
    void RenderFrameRate(int32_t, uint32_t frameRate) override
    {
        std::lock_guard<std::mutex> l(m);
        rates.push_back(frameRate);
        cv.notify_all();
    }
    void RenderDiscontinuity(int32_t, uint32_t discontinuityMs, uint32_t continuityMs) override
    {
        std::lock_guard<std::mutex> l(m);
        continuity.emplace_back(discontinuityMs, continuityMs);
        cv.notify_all();
    }

    std::mutex m;
    std::condition_variable cv;
    std::vector<Geometry> geometry;
    std::vector<uint32_t> rates;
    // Pairs in callback order: discontinuity first, then continuity, both in ms.
    std::vector<std::pair<uint32_t, uint32_t>> continuity;
};

// PSNR (dB) of two byte strings of equal length; 99 when equal, 0 when the
// lengths differ or both are empty.
inline double BytePsnr(const std::string& a, const std::string& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); i++) {
        // The casts to uint8_t matter where char is signed: byte 200 would otherwise count as -56.
        const int d = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
        se += d * d;
    }
    // The test for zero avoids a division by zero. Example: 4 bytes with a single difference of 10
    // give se = 100, so 10 * log10(65025 * 4 / 100) is about 34.15 dB.
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / se);
}

// A synthetic I420 picture: a diagonal ramp moving with n, distinct planes.
inline std::vector<uint8_t> SyntheticI420(int w, int h, int n)
{
    // Chroma sizes round up, so odd pictures keep their last column and row: 5x3 gives 3x2 chroma
    // planes and 15 + 2 * 6 = 27 bytes.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> p(size_t(w) * h + 2 * size_t(cw) * ch);
    // For n >= 0 luma stays within 16..235, and each step of n raises the ramp by 3 before it
    // wraps. Example: x = 10, y = 5, n = 2 gives 16 + 26 = 42.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = static_cast<uint8_t>(16 + (x + 2 * y + 3 * n) % 220);
    uint8_t* u = p.data() + size_t(w) * h;
    uint8_t* v = u + size_t(cw) * ch;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // U changes only along x and V only along y, so swapped or misplaced chroma planes
            // show up in a comparison; for n >= 0 both stay within 64..191.
            u[y * cw + x] = static_cast<uint8_t>(64 + (x + n) % 128);
            v[y * cw + x] = static_cast<uint8_t>(64 + (y + n) % 128);
        }
    return p;
}

// The media framework's video table with a synthetic camera. One instance at
// a time is installed (constructor) and removed (destructor).
class FakeZezVideo {
public:
    struct Camera {
        std::string id, name;
        int facing = 1, angle = 270;
        std::vector<ruvedor::ZezCaptureCaps> caps;
    };
    struct Render {
        std::string id;
        int sourceType, angle, mirror, width, height;
        unsigned long timeStamp;
        std::vector<uint8_t> picture;   // empty for the stop notification
        bool stop;
    };

    FakeZezVideo()
    {
        // Set before the table is installed, since the table's static functions reach the instance
        // through current(). The destructor undoes the two steps in reverse order.
        current() = this;
        ruvedor::SetZezVideoApi(&table_);
    }
    ~FakeZezVideo()
    {
        ruvedor::SetZezVideoApi(nullptr);
        current() = nullptr;
    }

    // Hands a picture to every sink as the framework's capture thread would.
    // The sinks may rewrite width and height.
    void Capture(const std::string& id, int& width, int& height, uint8_t* picture,
                 ruvedor::ZezCaptureEncoder* enc = nullptr, int facing = 1, int imageAngle = 90, int orientation = 0)
    {
        // Held until the last sink has returned, which is what RemoveSink() waits for. A sink must
        // therefore not remove itself or call Capture() from within OnZezCapture: this thread
        // would wait for itself.
        std::lock_guard<std::mutex> deliver(deliverMutex_);
        std::vector<ruvedor::ZezCaptureSink*> sinks;
        {
            std::lock_guard<std::mutex> l(m);
            // The sinks are copied so that m is free during the calls, and a sink may call back
            // into table functions that take m, such as RequestStart(). All sinks get the same
            // width and height pointers, so a later sink and the caller see what an earlier one
            // wrote.
            sinks.assign(sinks_.begin(), sinks_.end());
        }
        for (auto* s : sinks)
            s->OnZezCapture(id.c_str(), facing, imageAngle, orientation, &width, &height, 0, 0, picture, enc);
    }
    // Renders received for the id (stop notifications included).
    std::vector<Render> RendersOf(const std::string& id)
    {
        std::lock_guard<std::mutex> l(m);
        std::vector<Render> out;
        for (const auto& r : renders)
            if (r.id == id)
                out.push_back(r);
        return out;
    }
    size_t PictureCount(const std::string& id)
    {
        std::lock_guard<std::mutex> l(m);
        // Also counts pictures whose bytes were not kept.
        return std::count_if(renders.begin(), renders.end(), [&](const Render& r) { return r.id == id && !r.stop; });
    }
    size_t SinkCount()
    {
        std::lock_guard<std::mutex> l(m);
        return sinks_.size();
    }

    std::mutex m;
    std::condition_variable cv;
    // The table functions read this without taking m, so fill it before other threads use the
    // table.
    std::vector<Camera> cameras;
    std::vector<std::string> requests;   // "start id WxH@fps", "stop id"
    std::vector<Render> renders;
    // When false, renders are still recorded with their sizes but with an empty picture, which
    // saves memory in long runs; stop tells them from stop notifications.
    bool keepRenderPictures = true;

private:
    static FakeZezVideo*& current()
    {
        static FakeZezVideo* c = nullptr;
        return c;
    }
    // The first camera with the id wins; a null or unknown id gives null. The pointer is into
    // cameras and holds only until that vector changes.
    static const Camera* Find(const char* id)
    {
        for (const auto& c : current()->cameras)
            if (id && c.id == id)
                return &c;
        return nullptr;
    }
    static int GetCount() { return static_cast<int>(current()->cameras.size()); }
    static int GetName(int index, char* id, char* name)
    {
        // Both buffers must hold 512 bytes. They are cleared before the index is checked, so a bad
        // index returns -1 and leaves empty strings.
        if (id)
            memset(id, 0, 512);
        if (name)
            memset(name, 0, 512);
        auto& cams = current()->cameras;
        if (index < 0 || index >= static_cast<int>(cams.size()))
            return -1;
        snprintf(id, 512, "%s", cams[index].id.c_str());
        snprintf(name, 512, "%s", cams[index].name.c_str());
        return 0;
    }
    static int GetCapability(const char* id, ruvedor::ZezCaptureCaps* caps, int* count)
    {
        const Camera* c = Find(id);
        if (!c)
            return -1;
        // count is the room in caps on entry and the number written on return: room for 2 with 5
        // capabilities copies the first 2 and sets 2.
        const int n = std::min<int>(*count, static_cast<int>(c->caps.size()));
        std::copy(c->caps.begin(), c->caps.begin() + n, caps);
        *count = n;
        return 0;
    }
    static int GetOrient(const char* id, int* facing, int* angle)
    {
        const Camera* c = Find(id);
        if (!c)
            return -1;
        *facing = c->facing;
        *angle = c->angle;
        // The angle is also the return value, so success is not 0 here: a default camera returns
        // 270, an unknown one -1.
        return c->angle;
    }
    static int RequestStart(const char* id, int w, int h, int fps)
    {
        // Only records the request, without checking that the camera exists; no picture comes
        // until the test calls Capture(). Example entry: "start cam0 640x480@30".
        std::lock_guard<std::mutex> l(current()->m);
        current()->requests.push_back("start " + std::string(id) + " " + std::to_string(w) + "x" +
                                      std::to_string(h) + "@" + std::to_string(fps));
        return 0;
    }
    static int RequestStop(const char* id)
    {
        std::lock_guard<std::mutex> l(current()->m);
        current()->requests.push_back("stop " + std::string(id));
        return 0;
    }
    static int AddSink(ruvedor::ZezCaptureSink* s)
    {
        std::lock_guard<std::mutex> l(current()->m);
        // A set, so adding a sink twice delivers once and a single removal takes it out.
        current()->sinks_.insert(s);
        return 0;
    }
    static int RemoveSink(ruvedor::ZezCaptureSink* s)
    {
        {
            // Erased first, so no later Capture() picks the sink up. m is released before the next
            // lock because Capture() takes deliverMutex_ and then m; holding both here in the
            // opposite order could deadlock.
            std::lock_guard<std::mutex> l(current()->m);
            current()->sinks_.erase(s);
        }
        // Waits out a delivery that copied the sinks before the erase. After this returns the sink
        // gets no more calls, so its owner may destroy it.
        std::lock_guard<std::mutex> waitDelivery(current()->deliverMutex_);
        return 0;
    }
    static void OnRender(const char* id, int sourceType, int angle, int mirror, int* w, int* h, unsigned char* pic,
                         unsigned long ts)
    {
        FakeZezVideo* f = current();
        // A call with width, height and picture all null is the stop notification; its sizes are
        // recorded as 0.
        Render r{id ? id : "", sourceType, angle, mirror, w ? *w : 0, h ? *h : 0, ts, {}, !w && !h && !pic};
        // Copies the picture before m is taken, so a large copy does not hold up other threads.
        // The length is that of I420 with even sides: 4x2 gives 12 bytes.
        if (pic && w && h && f->keepRenderPictures)
            r.picture.assign(pic, pic + size_t(*w) * *h * 3 / 2);
        std::lock_guard<std::mutex> l(f->m);
        f->renders.push_back(std::move(r));
        f->cv.notify_all();
    }

    std::mutex deliverMutex_;
    std::set<ruvedor::ZezCaptureSink*> sinks_;
    // Filled by position, so the order must follow the members of ZezVideoApi. The framework is
    // given a pointer to this member, so it must stay in place until the destructor takes it out.
    const ruvedor::ZezVideoApi table_ = {GetCount,     GetName,     GetCapability, GetOrient, RequestStart,
                                         RequestStop,  AddSink,     RemoveSink,    OnRender};
};

} // namespace wexo::test
