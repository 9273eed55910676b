// The render sub-interface through the engine: external renderers in every
// accepted format checked byte for byte against libyuv called directly, the
// frame-size notices, the manager's module sharing per window, the refusal
// codes, the rotation angle a source reports, and renderers added and removed
// while frames flow (run under the thread sanitizer too).
#include <gtest/gtest.h>

#include <libyuv.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/video_render/main/source/video_render_impl.h"
#include "system_wrappers/interface/tick_util.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"
#include "tests/video_engine/vie_engine_fixture.h"
#include "video_engine/include/vie_errors.h"
#include "video_engine/include/vie_render.h"
#include "video_engine/vie_render_manager.h"
#include "video_engine/vie_renderer.h"

namespace vie_render_impl_test {

using namespace ruvedor;
using wexo::test::SyntheticI420;
using wexo::test::apm::TraceLines;
using wexo::test::vie::Engine;

// Records size notices and frames in arrival order.
class Sink : public ExternalRenderer {
public:
    // Notices and frames go into one list under one mutex, so a test can check that a size notice
    // came before the frames it applies to. There is no notify here because waiters look only at
    // frames.
    int FrameSizeChange(unsigned int w, unsigned int h, unsigned int) override
    {
        std::lock_guard<std::mutex> l(m);
        events.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
        return 0;
    }
    int DeliverRawFrame(unsigned char* buffer, int size, unsigned int, int64_t) override
    {
        std::lock_guard<std::mutex> l(m);
        events.push_back("frame");
        // The bytes are copied, so later comparisons do not depend on what happens to the engine's
        // buffer after this call.
        frames.emplace_back(reinterpret_cast<char*>(buffer), static_cast<size_t>(size));
        cv.notify_all();
        return 0;
    }
    // The count covers all frames since the sink was created, not new ones. A caller waiting for
    // one more has to pass the earlier count plus one.
    bool WaitFrames(size_t n)
    {
        return wexo::test::WaitUntil(m, cv, [&] { return frames.size() >= n; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;
    std::vector<std::string> frames;
};

// The picture in `format` as libyuv makes it from the I420 planes.
std::string Reference(int format, const std::vector<uint8_t>& i420, int w, int h)
{
    // Chroma sizes round up so that odd dimensions keep their last column and row: a width of 5
    // gives 3. A 64x48 picture has 3072 luma bytes and two planes of 32x24, 768 bytes each.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint8_t* y = i420.data();
    const uint8_t* u = y + w * h;
    const uint8_t* v = u + cw * ch;
    // Sized for the largest format, ARGB at four bytes a pixel. The smaller formats fill only the
    // front, and `bytes` cuts the result to length.
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    uint8_t* d = out.data();
    size_t bytes = 0;
    switch (format) {
    case kVideoI420:
        return std::string(i420.begin(), i420.end());
    case kVideoYV12:   // planes Y, V, U
        // V is passed where the copy expects U, so it is written first. At 64x48, V starts at
        // offset 3072 and U at 3840.
        libyuv::I420Copy(y, w, v, cw, u, cw, d, w, d + w * h, cw, d + w * h + cw * ch, cw, w, h);
        bytes = i420.size();
        break;
    case kVideoYUY2:
        // Strides here and below are the packed row lengths in bytes, without padding: a 64-pixel
        // row takes 128 bytes at two bytes a pixel, 192 in RGB24 and 256 in ARGB.
        libyuv::I420ToYUY2(y, w, u, cw, v, cw, d, 2 * w, w, h);
        bytes = 2u * w * h;
        break;
    case kVideoUYVY:
        libyuv::I420ToUYVY(y, w, u, cw, v, cw, d, 2 * w, w, h);
        bytes = 2u * w * h;
        break;
    case kVideoARGB:
        libyuv::I420ToARGB(y, w, u, cw, v, cw, d, 4 * w, w, h);
        bytes = 4u * w * h;
        break;
    case kVideoRGB24:
        libyuv::I420ToRGB24(y, w, u, cw, v, cw, d, 3 * w, w, h);
        bytes = 3u * w * h;
        break;
    case kVideoRGB565:
        libyuv::I420ToRGB565(y, w, u, cw, v, cw, d, 2 * w, w, h);
        bytes = 2u * w * h;
        break;
    case kVideoARGB4444:
        libyuv::I420ToARGB4444(y, w, u, cw, v, cw, d, 2 * w, w, h);
        bytes = 2u * w * h;
        break;
    case kVideoARGB1555:
        libyuv::I420ToARGB1555(y, w, u, cw, v, cw, d, 2 * w, w, h);
        bytes = 2u * w * h;
        break;
    }
    // A format without a case leaves `bytes` at 0 and gives an empty string, which no delivered
    // picture would equal.
    return std::string(reinterpret_cast<char*>(d), bytes);
}

// The base class creates the engine before the render interface is fetched from it, and the
// destructor releases that interface before the base is torn down.
struct RenderEngine : Engine {
    ViERender* render = ViERender::GetInterface(engine);
    explicit RenderEngine(bool init = true) : Engine(init) {}
    ~RenderEngine() { render->Release(); }
    // Reaches past the public interface so that tests can count the manager's modules.
    ViERenderManager& manager() { return *shared().render_manager(); }
    int LastError() { return base->LastError(); }
};

// Feeds an external capture device one picture at a time, each after the
// previous one reached the sink; capture times differ, as the capture module
// drops a picture with its predecessor's time.
void FeedAndWait(ViEExternalCapture* in, Sink& sink, int w, int h, int n)
{
    // The same three arguments give the same picture again, which is how the test rebuilds the
    // expected output later.
    std::vector<uint8_t> picture = SyntheticI420(w, h, n);
    // The count is read before feeding, so a frame delivered at once is not missed. The lambda
    // drops the lock on return, because both the delivery and WaitFrames take the same mutex.
    const size_t before = [&] {
        std::lock_guard<std::mutex> l(sink.m);
        return sink.frames.size();
    }();
    // Adding n keeps the times apart even when two calls fall in one millisecond T: pictures 1 and
    // 2 get T+1 and T+2.
    in->IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()), static_cast<unsigned short>(w),
                      static_cast<unsigned short>(h), kVideoI420,
                      static_cast<unsigned long long>(TickTime::MillisecondTimestamp() + n));
    // A failed ASSERT in this helper leaves only the helper. The test goes on and then fails at
    // its own checks of events and frame count.
    ASSERT_TRUE(sink.WaitFrames(before + 1)) << n;
}

TEST(ViERenderImpl, ExternalFormatsEqualLibyuv)
{
    // Formats 4 and 10 are left out because AddRenderer refuses them, which the next test checks.
    for (int format : {0, 1, 2, 3, 5, 6, 7, 8, 9}) {
        SCOPED_TRACE(format);
        RenderEngine e;
        int device = -1;
        ViEExternalCapture* in = nullptr;
        ASSERT_EQ(e.capture->AllocateExternalCaptureDevice(device, in), 0);
        Sink sink;
        ASSERT_EQ(e.render->AddRenderer(device, static_cast<RawVideoType>(format), &sink), 0);
        ASSERT_EQ(e.render->StartRender(device), 0);
        FeedAndWait(in, sink, 64, 48, 1);
        FeedAndWait(in, sink, 64, 48, 2);
        FeedAndWait(in, sink, 48, 32, 3);
        // The renderer is removed before the sink's mutex is taken, so a delivery waiting for that
        // mutex cannot hold up the removal.
        ASSERT_EQ(e.render->RemoveRenderer(device), 0);
        std::lock_guard<std::mutex> l(sink.m);
        // One notice for the run of equal sizes, another before the new size.
        EXPECT_EQ(sink.events,
                  (std::vector<std::string>{"size 64x48", "frame", "frame", "size 48x32", "frame"}));
        ASSERT_EQ(sink.frames.size(), 3u);
        // Each picture is compared in full, length included, so a wrong stride or stale bytes from
        // the larger size would show. The third is converted at its own 48x32.
        EXPECT_EQ(sink.frames[0], Reference(format, SyntheticI420(64, 48, 1), 64, 48));
        EXPECT_EQ(sink.frames[1], Reference(format, SyntheticI420(64, 48, 2), 64, 48));
        EXPECT_EQ(sink.frames[2], Reference(format, SyntheticI420(48, 32, 3), 48, 32));
    }
}

TEST(ViERenderImpl, RefusalsSetTheirCodes)
{
    Sink sink;
    {
        // This engine is deliberately left uninitialised, so the order of the checks shows in the
        // code: a bad format reports 21202, and only a good one gets as far as 21000.
        RenderEngine e(false);
        // The format is checked before the engine's state.
        for (int format : {4, 10}) {
            EXPECT_EQ(e.render->AddRenderer(1, static_cast<RawVideoType>(format), &sink), -1);
            EXPECT_EQ(e.LastError(), 21202) << format;
        }
        // The return value is 0 both when there is no renderer and when the engine is not ready.
        // Only the error code tells the two apart.
        EXPECT_EQ(e.render->RenderIsExisted(1), 0);
        EXPECT_EQ(e.LastError(), 21000);
        EXPECT_EQ(e.render->AddRenderer(1, kVideoI420, &sink), -1);
        EXPECT_EQ(e.LastError(), 21000);
    }
    TraceLines trace;
    RenderEngine e;
    const int channel = e.Channel();
    // The handle 1 serves only as a non-null identity for a window, and this renderer is the one
    // the "second renderer" row collides with.
    ASSERT_EQ(e.render->AddRenderer(channel, reinterpret_cast<void*>(1), 0, 0, 0, 1, 1), 0);
    EXPECT_EQ(e.render->RenderIsExisted(channel), 1);
    // Discards what the setup traced, so the exact counts below cover only the calls in the table.
    trace.drain();

    struct Case {
        const char* what;
        // Held as a function so that the call runs inside the loop, right before its error code is
        // read, and not while the table is being built.
        std::function<int()> call;
        int code;
    };
    // In the first row the existing renderer draws to a window and the new one is external. One
    // source id may have just one renderer, whatever its kind.
    const Case cases[] = {
        {"second renderer", [&] { return e.render->AddRenderer(channel, kVideoI420, &sink); }, 21201},
        {"no such channel", [&] { return e.render->AddRenderer(7, reinterpret_cast<void*>(1), 0, 0, 0, 1, 1); },
         21200},
        {"no such provider", [&] { return e.render->AddRenderer(4097, kVideoRGB565, &sink); }, 21200},
        {"remove unknown", [&] { return e.render->RemoveRenderer(9); }, 21200},
        {"start unknown", [&] { return e.render->StartRender(9); }, 21200},
        {"stop unknown", [&] { return e.render->StopRender(9); }, 21200},
        {"configure unknown", [&] { return e.render->ConfigureRender(9, 0, 0, 0, 1, 1); }, 21200},
        {"mirror unknown", [&] { return e.render->MirrorRenderStream(9, true, true, false); }, 21200},
        {"rotate unknown", [&] { return e.render->RotateRenderStream(9, 90); }, 21200},
        // No lookup: an unknown id still gets the name's code.
        {"null unique id", [&] { return e.render->SetRenderUniqueId(9, nullptr); }, 21005},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), -1) << c.what;
        // Read straight after its own call, as the next refusal would overwrite the code.
        EXPECT_EQ(e.LastError(), c.code) << c.what;
    }
    const auto lines = trace.drain();
    EXPECT_EQ(TraceLines::count(lines, "AddRenderer: FrameProvider id 7 doesn't exist"), 1u);
    EXPECT_EQ(TraceLines::count(lines, "AddRenderer - Renderer already exist " + std::to_string(channel) + "."), 1u);
    EXPECT_EQ(TraceLines::count(lines, "SetRenderUniqueId: empty renderer unique name."), 1u);
    EXPECT_EQ(TraceLines::count(lines, "StartRender: No renderer with render Id 9 exist."), 1u);
    // The original renderer must have survived all the refusals, so removing it still succeeds.
    EXPECT_EQ(e.render->RemoveRenderer(channel), 0);
    EXPECT_EQ(e.render->RenderIsExisted(channel), 0);
}

TEST(ViERenderImpl, RenderersOnOneWindowShareAModule)
{
    RenderEngine e;
    const int channel = e.Channel();
    const int device = e.External();
    void* window = reinterpret_cast<void*>(1);
    ASSERT_EQ(e.render->AddRenderer(channel, window, 0, 0, 0, 1, 1), 0);
    // Order and area differ from the first renderer's. Only the window pointer decides whether a
    // module is shared.
    ASSERT_EQ(e.render->AddRenderer(device, window, 1, 0, 0, 0.5f, 0.5f), 0);
    EXPECT_EQ(e.manager().NumberOfRenderModules(), 1u);
    ASSERT_EQ(e.render->RemoveRenderer(channel), 0);
    // The module stays while the device's renderer still uses it, and goes with the last one
    // below.
    EXPECT_EQ(e.manager().NumberOfRenderModules(), 1u);
    ASSERT_EQ(e.render->RemoveRenderer(device), 0);
    EXPECT_EQ(e.manager().NumberOfRenderModules(), 0u);
}

TEST(ViERenderImpl, ACallerModuleKeepsManagerModules)
{
    RenderEngine e;
    const int channel = e.Channel();
    VideoRender* mine = VideoRender::CreateVideoRender(1, reinterpret_cast<void*>(2), false);
    ASSERT_EQ(e.render->RegisterVideoRenderModule(*mine), 0);
    // One module per window.
    VideoRender* twin = VideoRender::CreateVideoRender(2, reinterpret_cast<void*>(2), false);
    // The twin has another id but the same window, and the window is what makes it a duplicate.
    EXPECT_EQ(e.render->RegisterVideoRenderModule(*twin), -1);
    EXPECT_EQ(e.LastError(), 21203);
    // A refused module was never taken over, so the test destroys it itself.
    VideoRender::DestroyVideoRender(twin);

    ASSERT_EQ(e.render->AddRenderer(channel, reinterpret_cast<void*>(1), 0, 0, 0, 1, 1), 0);
    // Window 1 has no registered module, so the manager makes one of its own beside the caller's:
    // 1 + 1 = 2.
    EXPECT_EQ(e.manager().NumberOfRenderModules(), 2u);
    ASSERT_EQ(e.render->RemoveRenderer(channel), 0);
    EXPECT_EQ(e.manager().NumberOfRenderModules(), 2u);   // the manager's own stays too

    // A stream on the caller's window goes to the caller's module.
    ASSERT_EQ(e.render->AddRenderer(channel, reinterpret_cast<void*>(2), 0, 0, 0, 1, 1), 0);
    EXPECT_EQ(mine->GetNumIncomingRenderStreams(), 1u);
    // Refused while a stream is still on the module. The renderer has to be removed first, as the
    // next lines do.
    EXPECT_EQ(e.render->DeRegisterVideoRenderModule(*mine), -1);
    EXPECT_EQ(e.LastError(), 21203);
    ASSERT_EQ(e.render->RemoveRenderer(channel), 0);
    EXPECT_EQ(e.render->DeRegisterVideoRenderModule(*mine), 0);
    EXPECT_EQ(e.render->DeRegisterVideoRenderModule(*mine), -1);
    // Deregistering does not destroy the module. It stays with the caller, who may delete it only
    // once the manager has let go of it.
    VideoRender::DestroyVideoRender(mine);
}

// A caller's module that records the scheduled rotations.
class RotationModule : public ModuleVideoRenderImpl {
public:
    RotationModule() : ModuleVideoRenderImpl(1, kRenderExternal, reinterpret_cast<void*>(3), false) {}
    // Only records the request and reports success. The base implementation is not called, so no
    // rotation is carried out.
    int32_t RotateRenderStream(int32_t id, uint32_t rotation, uint32_t ts, bool mirror, bool aux) override
    {
        calls.push_back({id, static_cast<int>(rotation), static_cast<int>(ts), mirror, aux});
        return 0;
    }
    struct Call {
        int id, rotation, ts;
        bool mirror, aux;
    };
    std::vector<Call> calls;
};

TEST(ViERenderImpl, CaptureRenderersRotateByTheSecondAngle)
{
    RenderEngine e;
    const int channel = e.Channel();
    const int device = e.External();
    // Declared after the engine and so destroyed before it, which makes the deregistration at the
    // end of the test necessary.
    RotationModule module;
    ASSERT_EQ(e.render->RegisterVideoRenderModule(module), 0);
    for (int id : {channel, device})
        ASSERT_EQ(e.render->AddRenderer(id, reinterpret_cast<void*>(3), 0, 0, 0, 1, 1), 0);
    module.calls.clear();   // registration tells each renderer the current angle
    {
        // The inner block ends this scoped access before RemoveRenderer changes the same manager.
        ViERenderManagerScoped rs(e.manager());
        // Both renderers are told the angles 90 and 180. The capture device's must pass on 180,
        // the channel's 90, and the time and mirror flag must come through with them.
        rs.Renderer(device)->InformRotateAngle(device, 90, 180, true, 5);
        rs.Renderer(channel)->InformRotateAngle(channel, 90, 180, false, 6);
    }
    ASSERT_EQ(module.calls.size(), 2u);
    EXPECT_EQ(module.calls[0].id, device);
    EXPECT_EQ(module.calls[0].rotation, 180);
    EXPECT_EQ(module.calls[0].ts, 5);
    EXPECT_TRUE(module.calls[0].mirror);
    EXPECT_EQ(module.calls[1].id, channel);
    EXPECT_EQ(module.calls[1].rotation, 90);
    EXPECT_FALSE(module.calls[1].aux);
    for (int id : {channel, device})
        ASSERT_EQ(e.render->RemoveRenderer(id), 0);
    EXPECT_EQ(e.render->DeRegisterVideoRenderModule(module), 0);
}

TEST(ViERenderImpl, ReleasingTheSourceRemovesItsRenderer)
{
    RenderEngine e;
    const int device = e.External();
    Sink sink;
    ASSERT_EQ(e.render->AddRenderer(device, kVideoRGB565, &sink), 0);
    // RemoveRenderer is never called. Releasing the device has to drop the renderer and, with it,
    // the module that nothing else uses.
    ASSERT_EQ(e.capture->ReleaseCaptureDevice(device), 0);
    EXPECT_EQ(e.render->RenderIsExisted(device), 0);
    EXPECT_EQ(e.manager().NumberOfRenderModules(), 0u);
}

// API threads add, start and remove renderers on two devices while an
// application feeds them.
TEST(ViERenderImpl, RenderersComeAndGoWhileFramesFlow)
{
    RenderEngine e;
    int devices[2];
    ViEExternalCapture* inputs[2] = {};
    // These checks run before any thread exists. Returning early with a running std::thread would
    // terminate the program in its destructor.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(e.capture->AllocateExternalCaptureDevice(devices[i], inputs[i]), 0);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        std::vector<uint8_t> picture = SyntheticI420(32, 24, 0);
        // The time grows once per round, so a device never gets the same capture time twice in a
        // row. Both devices share one picture, which is never changed after it is made.
        for (unsigned long long t = 1; !stop; ++t)
            for (ViEExternalCapture* in : inputs)
                in->IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()), 32, 24, kVideoI420, t);
    });
    Sink sinks[2];
    std::vector<std::thread> api;
    // The index is captured by value because it changes while earlier threads are already running.
    // Everything else is shared by reference.
    for (int a = 0; a < 2; ++a)
        api.emplace_back([&, a] {
            for (int i = 0; i < 40; ++i) {
                // Even rounds use a window renderer and odd rounds an external one, so each device
                // switches kind 20 times over.
                if (i % 2)
                    e.render->AddRenderer(devices[a], kVideoARGB, &sinks[a]);
                else
                    e.render->AddRenderer(devices[a], reinterpret_cast<void*>(1), 0, 0, 0, 1, 1);
                e.render->StartRender(devices[a]);
                // Looks up the other thread's device, so a lookup can coincide with that renderer
                // being added or removed. Either answer is valid, and it is not checked.
                e.render->RenderIsExisted(devices[1 - a]);
                e.render->RemoveRenderer(devices[a]);
            }
        });
    // The API threads are joined while the feeder still runs, so even their last removals happen
    // under incoming frames.
    for (auto& t : api)
        t.join();
    stop = true;
    feeder.join();
    // Each round ends with a removal, so no module may be left, however the threads interleaved.
    EXPECT_EQ(e.manager().NumberOfRenderModules(), 0u);
}

} // namespace vie_render_impl_test
