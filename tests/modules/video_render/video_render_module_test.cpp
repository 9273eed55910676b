// The render module over the fake framework table: answers without a
// renderer or for unknown streams, source types, the padding crop, mirroring,
// render-id binding with its stop notifications; and four streams started
// and stopped while producers push pictures (the thread-sanitizer case).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "modules/video_render/main/interface/video_render.h"
#include "system_wrappers/interface/tick_util.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"

namespace {

using namespace ruvedor;
using wexo::test::FakeZezVideo;
using Bytes = std::vector<uint8_t>;

// Builds a whole I420 picture in f, seeded by ts, so frames with different timestamps can differ
// in content. w and h are the full size, padding included: 642 with padW 2 means 640 visible
// columns. The padding is narrowed to uint8_t, so a value above 255 would wrap.
void Fill(VideoFrame& f, int w, int h, uint32_t ts, int padW = 0, int padH = 0)
{
    const auto p = wexo::test::SyntheticI420(w, h, static_cast<int>(ts));
    // The buffer must be sized before the copy, and length is then set by hand because the checks
    // below read the picture back through buffer and length.
    f.VerifyAndAllocate(static_cast<uint32_t>(p.size()));
    memcpy(f.buffer, p.data(), p.size());
    f.length = static_cast<uint32_t>(p.size());
    f.width = w;
    f.height = h;
    f.paddingWidth = static_cast<uint8_t>(padW);
    f.paddingHeight = static_cast<uint8_t>(padH);
    f.timeStamp = ts;
    f.renderTimeMs = TickTime::MillisecondTimestamp();
}

// Waits on the fake's own mutex and condition variable until at least n pictures were recorded for
// id. Stop notifications sit in the same list and are not counted. The count covers the whole life
// of the fake, so n is a running total and not the number of new pictures.
bool WaitPictures(FakeZezVideo& fake, const std::string& id, size_t n)
{
    return wexo::test::WaitUntil(fake.m, fake.cv, [&] {
        return std::count_if(fake.renders.begin(), fake.renders.end(),
                             [&](const FakeZezVideo::Render& r) { return r.id == id && !r.stop; }) >= long(n);
    });
}

TEST(VideoRenderModule, AnswersWithoutRendererOrStream)
{
    wexo::test::apm::TraceLines trace;
    // Type 3 gives a module that has no renderer behind it, which the trace line counted below
    // confirms. The calls must still answer with null, zero or -1.
    VideoRender* none = VideoRender::CreateVideoRender(1, nullptr, true, static_cast<VideoRenderType>(3));
    EXPECT_EQ(none->AddIncomingRenderStream(1, 0, 0, 0, 1, 1), nullptr);
    EXPECT_EQ(none->GetNumIncomingRenderStreams(), 0u);
    EXPECT_FALSE(none->IsFullScreen());
    EXPECT_EQ(none->StartRender(1), -1);
    EXPECT_EQ(none->StopRender(1), -1);
    EXPECT_EQ(none->PreferredVideoType(), 0u);
    EXPECT_EQ(none->TimeUntilNextProcess(), 50);
    VideoRender::DestroyVideoRender(none);
    EXPECT_EQ(wexo::test::apm::TraceLines::count(trace.drain(), "AddIncomingRenderStream: No renderer"), 1u);

    VideoRender* m = VideoRender::CreateVideoRender(2, nullptr, true);   // the default: external
    EXPECT_TRUE(m->IsFullScreen());
    ASSERT_NE(m->AddIncomingRenderStream(5, 0, 0, 0, 1, 1), nullptr);
    EXPECT_EQ(m->AddIncomingRenderStream(5, 0, 0, 0, 1, 1), nullptr);
    EXPECT_EQ(m->GetNumIncomingRenderStreams(), 1u);
    EXPECT_TRUE(m->HasIncomingRenderStream(5));
    EXPECT_EQ(m->ChangeWindow(nullptr), -1);
    EXPECT_EQ(m->RegisterRawFrameCallback(5, nullptr), -1);
    // Throws away the lines written so far, so that the count after the table covers the table's
    // calls alone.
    trace.drain();

    VideoFrame f;
    // The calls run while the array is being initialised, in the order written, and the loop
    // afterwards just compares. All eight use stream 9, which was not added. Mirroring, rotation
    // and the observer answer 0 for it, while the start image, the id and deletion answer -1.
    struct Case {
        const char* op;
        int32_t got, want;
    } cases[] = {
        {"MirrorRenderStream", m->MirrorRenderStream(9, true, true, false), 0},
        {"RotateRenderStream", m->RotateRenderStream(9, 90), 0},
        {"RotateRenderStream5", m->RotateRenderStream(9, 90, 1, true, false), 0},
        {"RegisterRenderObserver", m->RegisterRenderObserver(9, nullptr), 0},
        {"SetStartImage", m->SetStartImage(9, f), -1},
        {"SetRenderUniqueId", m->SetRenderUniqueId(9, "x"), -1},
        {"DeleteIncomingRenderStream", m->DeleteIncomingRenderStream(9), -1},
        {"GetIncomingFrameRate", static_cast<int32_t>(m->GetIncomingFrameRate(9)), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.op;
    const auto lines = trace.drain();
    // One line for each of the eight entries, including those that answer 0: for them the trace is
    // the sign that the stream was missing.
    EXPECT_EQ(wexo::test::apm::TraceLines::count(lines, "stream doesn't exist"), 8u);
    // These two fail with -1 as well, but without that trace line: stopping an unknown stream, and
    // giving a null id to stream 5, which does exist.
    EXPECT_EQ(m->StopRender(9), -1);
    EXPECT_EQ(m->SetRenderUniqueId(5, nullptr), -1);
    EXPECT_EQ(wexo::test::apm::TraceLines::count(trace.drain(), "stream doesn't exist"), 0u);
    VideoRender::DestroyVideoRender(m);
}

TEST(VideoRenderModule, PicturesReachTheFrameworkCroppedAndLabelled)
{
    FakeZezVideo fake;
    VideoRender* m = VideoRender::CreateVideoRender(3, nullptr, false);
    // Nothing in the loop passes a source type, so the expected 0, 1 and 2 have to come out of the
    // module by itself, from streams that differ just in streamId and id.
    struct Case {
        uint32_t streamId;
        const char* id;
        int sourceType;
    } cases[] = {{5, "chan", 0}, {4100, "cam", 1}, {8200, "file", 2}};
    for (const auto& c : cases) {
        VideoRenderCallback* in = m->AddIncomingRenderStream(c.streamId, 0, 0, 0, 1, 1);
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(m->SetRenderUniqueId(c.streamId, c.id), 0);
        ASSERT_EQ(m->StartRender(c.streamId), 0);
        VideoFrame f;
        Fill(f, 642, 482, 1, 2, 2);
        // Copied before the call, since RenderFrame takes the frame by non-const reference and the
        // comparison must not depend on what it leaves in f.
        const Bytes sent(f.buffer, f.buffer + f.length);
        ASSERT_EQ(in->RenderFrame(c.streamId, f), 0);
        ASSERT_TRUE(WaitPictures(fake, c.id, 1)) << c.id;
        const auto r = fake.RendersOf(c.id).at(0);
        EXPECT_EQ(r.sourceType, c.sourceType) << c.id;
        EXPECT_EQ(r.width, 640);
        EXPECT_EQ(r.height, 480);
        EXPECT_EQ(r.timeStamp, 1u);
        // The compact 640x480 picture: rows of the padded one, left part.
        for (int y = 0; y < 480; y += 53)
            ASSERT_EQ(Bytes(r.picture.begin() + y * 640, r.picture.begin() + y * 640 + 640),
                      Bytes(sent.begin() + y * 642, sent.begin() + y * 642 + 640))
                << y;
        // The chroma planes shrink too: a U row is 321 bytes in the padded picture and 320 in the
        // cropped one. The second U row is compared, because a wrong stride would not show in the
        // first. It starts at 307200 + 320 = 307520 in the result and at 309444 + 321 = 309765 in
        // the source.
        const size_t u = 640 * 480, srcU = 642 * 482;
        EXPECT_EQ(Bytes(r.picture.begin() + u + 320, r.picture.begin() + u + 640),
                  Bytes(sent.begin() + srcU + 321, sent.begin() + srcU + 641));
    }
    // Without padding the picture passes as it is.
    VideoRenderCallback* in = m->AddIncomingRenderStream(6, 0, 0, 0, 1, 1);
    m->SetRenderUniqueId(6, "plain");
    m->StartRender(6);
    VideoFrame f;
    Fill(f, 640, 480, 2);
    const Bytes sent(f.buffer, f.buffer + f.length);
    in->RenderFrame(6, f);
    ASSERT_TRUE(WaitPictures(fake, "plain", 1));
    EXPECT_EQ(fake.RendersOf("plain")[0].picture, sent);
    // The module goes first and the fake outlives it, so the stops sent during destruction can
    // still be recorded and counted below.
    VideoRender::DestroyVideoRender(m);
    // Destruction stops every bound id once.
    for (const char* id : {"chan", "cam", "file", "plain"}) {
        const auto rs = fake.RendersOf(id);
        EXPECT_EQ(std::count_if(rs.begin(), rs.end(), [](const auto& r) { return r.stop; }), 1) << id;
    }
}

TEST(VideoRenderModule, MirroringRotationAndRenderIds)
{
    FakeZezVideo fake;
    VideoRender* m = VideoRender::CreateVideoRender(4, nullptr, false);
    VideoRenderCallback* in = m->AddIncomingRenderStream(7, 0, 0, 0, 1, 1);
    ASSERT_EQ(m->StartRender(7), 0);
    ASSERT_EQ(m->SetRenderUniqueId(7, "a"), 0);
    // Sends one 8x8 picture and returns the newest record of id. n serves as the timestamp and as
    // the total expected for id so far, so it must count up from 1 for each id; a repeated n would
    // be satisfied by an older picture.
    const auto shoot = [&](const char* id, size_t n) {
        VideoFrame f;
        Fill(f, 8, 8, static_cast<uint32_t>(n));
        in->RenderFrame(7, f);
        EXPECT_TRUE(WaitPictures(fake, id, n));
        const auto rs = fake.RendersOf(id);
        return rs.back();
    };
    m->RotateRenderStream(7, 90);
    auto r = shoot("a", 1);
    EXPECT_EQ(r.angle, 90);
    EXPECT_EQ(r.mirror, 0);
    // The 90 degrees set earlier are replaced and not added to: the result is 180, not 270.
    m->MirrorRenderStream(7, true, true, true);   // both axes: a half turn
    r = shoot("a", 2);
    EXPECT_EQ(r.angle, 180);
    EXPECT_EQ(r.mirror, 0);
    m->MirrorRenderStream(7, true, false, true);
    // Rotating after mirroring changes the angle but keeps the mirror flag, so the next picture
    // carries both.
    m->RotateRenderStream(7, 270);
    r = shoot("a", 3);
    EXPECT_EQ(r.angle, 270);
    EXPECT_EQ(r.mirror, 1);
    EXPECT_EQ(m->RenderStreamRotation(7), 0u);   // the schedule's, not the plain rotation

    m->SetRenderUniqueId(7, "a");   // already bound: nothing
    m->SetRenderUniqueId(7, "b");   // one stop, for "a"
    shoot("b", 1);
    m->SetRenderUniqueId(7, "");    // unbound silently
    m->SetRenderUniqueId(7, std::string(1024, 'x').c_str());   // too long: refused
    m->DeleteIncomingRenderStream(7);
    const auto countStops = [&](const char* id) {
        const auto rs = fake.RendersOf(id);
        return std::count_if(rs.begin(), rs.end(), [](const auto& x) { return x.stop; });
    };
    // The single stop comes from rebinding to "b". Binding "a" a second time sent none, and
    // neither did deleting the stream, since by then it had no id.
    EXPECT_EQ(countStops("a"), 1);
    EXPECT_EQ(countStops("b"), 0);
    // The size counts pictures and stops together, so 1 means the one picture and nothing after
    // it.
    EXPECT_EQ(fake.RendersOf("b").size(), 1u);
    VideoRender::DestroyVideoRender(m);
}

// True once the thread of this process is asleep (blocked on a lock or wait).
bool Sleeping(long tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The thread name stands in parentheses and may itself contain spaces or a closing one, so the
    // last one is searched for. The state letter follows after a space, at close + 2. If the file
    // could not be read, line is empty and the answer is false.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

TEST(VideoRenderModule, CallbackStopsItsStreamWhileAnApiThreadStopsIt)
{
    FakeZezVideo fake;
    VideoRender* m = VideoRender::CreateVideoRender(6, nullptr, false);
    VideoRenderCallback* in = m->AddIncomingRenderStream(9, 0, 0, 0, 1, 1);
    ASSERT_NE(in, nullptr);
    std::atomic<long> apiTid{0};
    std::atomic<bool> inDelivery{false}, callbackDone{false}, apiDone{false};
    // Both start at 1, a value the test does not accept, so a result that was never written cannot
    // pass for success.
    std::atomic<int32_t> callbackResult{1}, apiResult{1};
    // Inside its delivery, once the API thread is blocked in StopRender of
    // the same stream, the callback stops the stream itself.
    struct Stopper : VideoRenderCallback {
        std::function<void()> onFrame;
        int32_t SetMirroring(bool, bool) override { return 0; }
        int32_t SetRotation(uint32_t) override { return 0; }
        int32_t RenderFrame(uint32_t, VideoFrame&) override
        {
            // The exchange empties onFrame before the call, so the function runs for the first
            // picture and later ones pass through without effect.
            if (onFrame)
                std::exchange(onFrame, nullptr)();
            return 0;
        }
    } stopper;
    stopper.onFrame = [&] {
        // Must come before the wait: the main thread creates the API thread after seeing this
        // flag, and the wait needs that thread's id.
        inDelivery = true;
        wexo::test::waitFor([&] { return apiTid.load() != 0 && Sleeping(apiTid.load()); });
        callbackResult = m->StopRender(9);
        callbackDone = true;
    };
    ASSERT_EQ(m->AddExternalRenderCallback(9, &stopper), 0);
    ASSERT_EQ(m->StartRender(9), 0);
    VideoFrame f;
    Fill(f, 16, 16, 1);
    ASSERT_EQ(in->RenderFrame(9, f), 0);
    ASSERT_TRUE(wexo::test::waitFor([&] { return inDelivery.load(); }));
    std::thread api([&] {
        // The kernel's thread id is needed here, because /proc names its task directories by it;
        // std::thread::id would not do.
        apiTid = static_cast<long>(syscall(SYS_gettid));
        apiResult = m->StopRender(9);
        apiDone = true;
    });
    if (!wexo::test::waitFor([&] { return callbackDone.load() && apiDone.load(); })) {
        api.detach();   // deadlocked: both threads stay blocked, the module is left
        FAIL() << "StopRender from the callback and from the API thread wait for each other";
    }
    api.join();
    EXPECT_EQ(callbackResult.load(), 0);
    EXPECT_EQ(apiResult.load(), 0);
    // Stopped: pictures are refused until the next start, which delivers again.
    EXPECT_EQ(in->RenderFrame(9, f), -1);
    ASSERT_EQ(m->SetRenderUniqueId(9, "again"), 0);
    // Takes the stopper off the stream, so that the pictures after the restart go to the fake,
    // where WaitPictures can see them under "again".
    ASSERT_EQ(m->AddExternalRenderCallback(9, nullptr), 0);
    ASSERT_EQ(m->StartRender(9), 0);
    Fill(f, 16, 16, 2);
    ASSERT_EQ(in->RenderFrame(9, f), 0);
    EXPECT_TRUE(WaitPictures(fake, "again", 1));
    VideoRender::DestroyVideoRender(m);
}

TEST(VideoRenderModule, FourStreamsStartAndStopWhilePicturesArrive)
{
    FakeZezVideo fake;
    // No picture content is compared in this test, just the number of records.
    fake.keepRenderPictures = false;
    VideoRender* m = VideoRender::CreateVideoRender(5, nullptr, false);
    const uint32_t ids[4] = {1, 2, 4097, 8193};
    VideoRenderCallback* inputs[4];
    wexo::test::RecordingRenderObserver obs;
    for (int i = 0; i < 4; ++i) {
        inputs[i] = m->AddIncomingRenderStream(ids[i], 0, 0, 0, 1, 1);
        ASSERT_NE(inputs[i], nullptr);
        m->SetRenderUniqueId(ids[i], ("s" + std::to_string(i)).c_str());
        m->RegisterRenderObserver(ids[i], &obs);
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> producers;
    for (int i = 0; i < 4; ++i)
        producers.emplace_back([&, i] {
            uint32_t ts = 0;
            VideoFrame f;
            while (!done.load()) {
                // Timestamps go up in steps of 3000, starting with 3000, the same grid on which
                // the main thread places its rotation changes.
                Fill(f, 16, 16, ts += 3000);
                inputs[i]->RenderFrame(ids[i], f);   // -1 while stopped
                std::this_thread::yield();
            }
        });
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(m->StartRender(ids[i]), 0);
            // Angle, timestamp and mirroring all follow from the round: round 5 asks for 90
            // degrees at timestamp 15000 with the first mirror flag set.
            m->RotateRenderStream(static_cast<int32_t>(ids[i]), 90 * (round % 4), round * 3000, round % 2, false);
            m->MirrorRenderStream(static_cast<int32_t>(ids[i]), true, round % 2, false);
        }
        VideoFrame snap;
        // Asked for while all four streams are started and being fed, from a different stream each
        // round; the answer itself is not checked.
        m->GetLastRenderedFrame(ids[round % 4], snap);
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(m->StopRender(ids[i]), 0);
    }
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(m->StartRender(ids[i]), 0);
    ASSERT_TRUE(WaitPictures(fake, "s3", 1));
    // The producers must be joined before the module is destroyed, since they call through the
    // stream inputs it handed out.
    done = true;
    for (auto& t : producers)
        t.join();
    VideoRender::DestroyVideoRender(m);
}

} // namespace
