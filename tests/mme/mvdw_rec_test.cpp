// The video adapter's encoder controls, watermarks, capture and recording
// filters, file recording, media pipeline, snapshots and repair against the
// recording engine double: each operation's engine calls, refusals and codes
// as tables, the filters' media time, and a filter whose callback and cookie
// are swapped while frames run. wexo:sanitize
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mme/mvc.h"
#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "tests/mme/mme_test_env.h"
#include "tests/mme/mvdw_double.h"

namespace mvdw_rec_test {

namespace {

using Trace = std::vector<std::string>;
using wexo::test::lastErr;

// Fixture for the recording tests: a started adapter whose engine is the double, with one open
// stream. A test sets `vie().fail`, `vie().lastError` or `vie().outs`, runs an operation through
// `calls()`, and compares its result and the engine calls it left in the trace. Stream ids go into
// the adapter and channel ids come out in the calls, so both are kept here.
class MvdwRec : public wexo::test::VideoAdapterTest {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base SetUp leaves only that function, so the check after it is
        // needed to keep the rest from running on a half-built environment.
        VideoAdapterTest::SetUp();
        if (HasFatalFailure())
            return;
        // The voice layer gives the recordings' sound codecs.
        ASSERT_EQ(Mvc_TaskStart(), 0);
        // An engine that has every recording codec.
        vie().codecs = {"I420", "VP8", "H264", "AV1", "red", "ulpfec"};
        // The adapter keeps its own codec list and fills it here, so the double's list must be set
        // first. A test that changes `vie().codecs` and wants the adapter to notice must call
        // InitCodec again.
        a_->InitCodec(mgr()->astCdc, &mgr()->dwCdcNum);
        // The first output of the double's AllocateCaptureDevice. 4097 is therefore the device id
        // in the expected capture calls below.
        vie().outs["AllocateCaptureDevice#0"] = 4097;
        id_ = openEN();
        chn_ = rec(id_)->iChnId;
        // The profile variable decides the expected encoder text (66 when unset), so a value
        // inherited from the shell would break the exact comparisons.
        unsetenv("QVIDEO_CODEC_PROFILE");
    }
    void TearDown() override
    {
        // The environment belongs to the process and outlives the fixture, so a value set by the
        // profile test must not reach a later one.
        unsetenv("QVIDEO_CODEC_PROFILE");
        VideoAdapterTest::TearDown();
    }
    // The calls of one operation, made under the layer's lock.
    template <class F> Trace calls(F f, int expect)
    {
        vie().take();
        {
            // The inner block ends the lock's life before the trace is taken.
            wexo::test::MvdEnvLock l;
            EXPECT_EQ(f(), expect);
        }
        return vie().take();
    }
    // Looks for a part of a call's text. Keep the opening parenthesis in the part when a longer
    // engine name could begin the same way: `StartCapture(` matches just that call.
    static bool has(const Trace &t, const std::string &part)
    {
        for (const auto &c : t)
            if (c.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Builds the argument text of a call on the fixture's channel: with channel 5, `c(",1)")`
    // gives `5,1)`.
    std::string c(const std::string &rest) const { return std::to_string(chn_) + rest; }
    // What the adapter's operations take to name the stream.
    uint32_t id_ = 0;
    // The engine's channel behind `id_`, read once in SetUp. It stands in the expected call texts,
    // where the stream id would be wrong.
    int chn_ = -1;
};

TEST_F(MvdwRec, EncoderControlsAndWatermarksCheckTheirArgumentsThenCallTheEngine)
{
    const uint32_t id = id_;
    struct Case {
        const char *what;
        std::function<int(MvdwVideoEngine &)> op;
        int fail; // the engine call's answer
        int result;
        // The exact engine calls expected, in order. The loop also takes from here the names of
        // the engine functions that are to answer `fail`, so a row without calls injects nothing.
        Trace calls;
    };
    // Stream 77 is not open. A bad state on it gives -22001 and a good one -22103, which shows
    // that arguments are checked before the lookup. The rows also fix which values are reduced to
    // a flag: black frame 5 and SSRC renewal 3 reach the engine as 1, while black screen 2 passes
    // unchanged. Watermark calls fail on negative results, but the black frame call fails on 1
    // too. The send level's 0x01020304 appears in decimal, 16909060.
    const Case cases[] = {
        {"state 3: refused before any lookup", [](auto &a) { return a.SetWatermarkState(77, 3); }, 0, -22001, {}},
        {"state 2 on no stream", [](auto &a) { return a.SetWatermarkState(77, 2); }, 0, -22103, {}},
        {"state 1", [&](auto &a) { return a.SetWatermarkState(id, 1); }, 0, 0, {"SetWatermarkState(" + c(",1)")}},
        {"a positive result is success", [&](auto &a) { return a.SetWatermarkState(id, 2); }, 5, 0,
         {"SetWatermarkState(" + c(",2)")}},
        {"a negative result", [&](auto &a) { return a.SetWatermarkState(id, 2); }, -7, -22102,
         {"SetWatermarkState(" + c(",2)")}},
        {"null library folder", [&](auto &a) { return a.LoadWatermarkLibraries(id, nullptr); }, 0, -22001, {}},
        {"library folder", [&](auto &a) { return a.LoadWatermarkLibraries(id, "/opt/wm"); }, 0, 0,
         {"LoadWatermarkLibraries(" + c(",/opt/wm)")}},
        {"null font of the time stamp", [&](auto &a) { return a.SetTimestampWatermark(id, 1, nullptr, 1, 2, 3, 4, 5, 6, 7, 8); },
         0, -22001, {}},
        {"time stamp", [&](auto &a) { return a.SetTimestampWatermark(id, 1, "f.ttf", 1, 2, 3, 4, 5, 6, 7, 8); }, 0, 0,
         {"SetTimestampWatermark(" + c(",1,f.ttf,1,2,3,4,5,6,7,8)")}},
        {"null text is taken", [&](auto &a) { return a.SetTextWatermarkEvent(id, 3, 1, nullptr); }, 0, 0,
         {"SetTextWatermarkEvent(" + c(",3,1,null)")}},
        {"null font of the text style", [&](auto &a) { return a.SetTextWatermarkStyle(id, nullptr, 1, 2, 3, 0, 1, 0, 2, 1); },
         0, -22001, {}},
        {"text style", [&](auto &a) { return a.SetTextWatermarkStyle(id, "f.ttf", 1, 2, 3, 0, 1, 0, 2, 1); }, 0, 0,
         {"SetTextWatermarkStyle(" + c(",f.ttf,1,2,3,0,1,0,2,1)")}},
        {"picture of state 0", [&](auto &a) { return a.SetOnePictureWatermark(id, 0, 0, "p.png", 1, 2, 3, 4); }, 0,
         -22001, {}},
        {"picture", [&](auto &a) { return a.SetOnePictureWatermark(id, 2, 1, "p.png", 1, 2, 3, 4); }, 0, 0,
         {"SetOnePictureWatermark(" + c(",2,1,p.png,1,2,3,4)")}},
        {"send level of stream 0 is the first stream's", [&](auto &a) { return a.SetEncoderSendLevel(0, 1, 0x01020304); },
         0, 0, {"SetEncoderSendLevel(" + c(",1,16909060)")}},
        {"send level refused", [&](auto &a) { return a.SetEncoderSendLevel(id, 0, 3); }, -1, -22102,
         {"SetEncoderSendLevel(" + c(",0,3)")}},
        {"send level on no stream", [](auto &a) { return a.SetEncoderSendLevel(77, 0, 3); }, 0, -22103, {}},
        {"black frames", [&](auto &a) { return a.SetRecordBlackFrame(id, 5); }, 0, 0, {"SetRecordBlackFrame(" + c(",1)")}},
        {"black frames refused", [&](auto &a) { return a.SetRecordBlackFrame(id, 0); }, 1, -22102,
         {"SetRecordBlackFrame(" + c(",0)")}},
        {"black screen", [&](auto &a) { return a.SetBlackScreen(id, 2); }, 0, 0, {"SetBlackScreen(" + c(",2)")}},
        {"black screen on no stream", [](auto &a) { return a.SetBlackScreen(77, 2); }, 0, -22103, {}},
        {"external round trip, result unread", [&](auto &a) { return a.SetExternalRtt(0, 120); }, -1, 0,
         {"SetExternalEstimatedRtt(" + c(",120)")}},
        {"SSRC renewal", [&](auto &a) { return a.ResetSsrcOnSeqWrap(id, 3); }, 0, 0, {"ResetSsrcOnSeqWrap(" + c(",1)")}},
        {"SSRC renewal on no stream", [](auto &a) { return a.ResetSsrcOnSeqWrap(77, 1); }, 0, -22103, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Without this, the answers injected for one row would still apply to later rows that call
        // the same function.
        vie().fail.clear();
        // Cuts the text at the parenthesis: `SetBlackScreen(5,2)` makes the double answer `k.fail`
        // for `SetBlackScreen`.
        for (const std::string &n : k.calls)
            vie().fail[n.substr(0, n.find('('))] = k.fail;
        // The engine error can take part in the outcome, so it is zeroed and each row depends on
        // the call's answer alone.
        vie().lastError = 0;
        EXPECT_EQ(calls([&] { return k.op(*a_); }, k.result), k.calls);
    }
    // A negative watermark result is the last error, negated.
    vie().fail = {{"SetWatermarkState", -7}};
    {
        wexo::test::MvdEnvLock l;
        // Called directly, since the trace was compared in the table and only the error record and
        // the log matter here.
        EXPECT_EQ(a_->SetWatermarkState(id, 1), -22102);
    }
    EXPECT_EQ(lastErr().code, "7B07.");
    EXPECT_EQ(lastErr().msg, "");
    EXPECT_TRUE(logHas("SetWatermarkState SetWatermarkState Error -7"));
    // The engine's own error wins over the result for the setters.
    vie().fail = {{"SetBlackScreen", -1}};
    // Both sources are now set, -1 as the result and 21107 as the engine error. The recorded code
    // starts with 21107, not with 1.
    vie().lastError = 21107;
    {
        wexo::test::MvdEnvLock l;
        EXPECT_EQ(a_->SetBlackScreen(id, 1), -22102);
    }
    EXPECT_EQ(lastErr().code, "21107B07.");
    // A stream without a channel: the send level and round trip wait, the
    // SSRC renewal is refused.
    vie().fail.clear();
    // Suspending keeps the stream's record but takes its channel away. That is a different state
    // from an unknown stream, hence -22106 below and not the -22103 that stream 77 gets.
    ASSERT_EQ(a_->SuspendStrm(rec(id)), 0);
    EXPECT_EQ(calls([&] { return a_->SetEncoderSendLevel(id, 1, 3); }, 0), Trace{});
    EXPECT_EQ(calls([&] { return a_->SetExternalRtt(id, 3); }, 0), Trace{});
    EXPECT_EQ(calls([&] { return a_->ResetSsrcOnSeqWrap(id, 1); }, -22106), Trace{});
}

// The frames' media time as a capture or recording filter passes it.
std::vector<int> g_elapsed;
// Has the filter callback's signature but keeps just the milliseconds. The list is shared by the
// tests of this file, so each user clears it before feeding frames.
void keepElapsed(unsigned long, uint8_t *, int, int, int, int ms)
{
    g_elapsed.push_back(ms);
}

// Timestamps count 90 per millisecond, so a step of 90000 adds 1000. The jump from 270000 to
// 9000000 would be 97 seconds and adds nothing, and neither does the step back to 9000000. Both
// still become the new reference: the last step is measured from 9000000, not from 9090000, and
// adds 2000, which takes 3000 to 5000.
TEST_F(MvdwRec, FilterMediaTimeSkipsBackwardStepsAndJumpsOfAMinute)
{
    MvdwEffectFilter f(MvdwEffectFilter::kCapture, keepElapsed, 1);
    // A 16 x 16 picture with 4:2:0 chroma takes one and a half bytes per pixel, 384 in all.
    std::vector<uint8_t> frame(16 * 16 * 3 / 2);
    g_elapsed.clear();
    for (uint32_t ts : {90000u, 180000u, 270000u, 9000000u, 9090000u, 9000000u, 9180000u})
        f.Transform(0, frame.data(), ts, 16, 16);
    EXPECT_EQ(g_elapsed, (std::vector<int>{0, 1000, 2000, 2000, 3000, 3000, 5000}));
    // A recording filter without a callback of its own takes the
    // environment's; without either it calls nothing.
    MvdwEffectFilter r(MvdwEffectFilter::kRecord, nullptr, 0);
    g_elapsed.clear();
    // Nothing is called for this frame, yet it sets the filter's time reference. The next frame
    // reports 1000 and not 0, so the media time runs whether or not a callback is present.
    r.Transform(0, frame.data(), 90000, 16, 16);
    EXPECT_TRUE(g_elapsed.empty());
    {
        wexo::test::MvdEnvLock l;
        // Set after `r` was built, so the filter has to look up the environment's callback when a
        // frame arrives, not when it is constructed.
        ASSERT_EQ(a_->FileRecSetFilter(keepElapsed, 9), 0);
    }
    r.Transform(0, frame.data(), 180000, 16, 16);
    EXPECT_EQ(g_elapsed, std::vector<int>{1000});
    EXPECT_EQ(mgr()->pfnRecFilter, &keepElapsed);
    EXPECT_EQ(mgr()->ulRecFilterCookie, 9u);
}

// Follows one capture entry through its filter's life: nothing to remove, a refused registration,
// a registration, a change of callback, and removal. The engine is called only when the filter
// comes or goes.
TEST_F(MvdwRec, CaptureFiltersOnePerEntry)
{
    ST_MVDW_CAPTURER *cap = a_->CaptureAcquire("cam0", nullptr);
    ASSERT_NE(cap, nullptr);
    // Gives the calls below one short form. A null callback means removal.
    auto op = [&](const char *name, PFN_MVDRECFILTER cb, unsigned long k) { return a_->TptSetCaptFilter(name, cb, k); };
    // Removing a filter that is not there succeeds without an engine call.
    EXPECT_EQ(calls([&] { return op("cam0", nullptr, 0); }, 0), Trace{});
    EXPECT_EQ(calls([&] { return op("nocam", keepElapsed, 1); }, -22001), Trace{});
    vie().fail = {{"RegisterCaptureEffectFilter", 21003}};
    // The engine's positive code comes back unchanged, and the entry must not keep a filter the
    // engine refused. Otherwise the next attempt would take the replacement path and never
    // register.
    EXPECT_EQ(calls([&] { return op("cam0", keepElapsed, 1); }, 21003), Trace{"RegisterCaptureEffectFilter(4097)"});
    EXPECT_EQ(cap->pstFilter, nullptr);
    vie().fail.clear();
    EXPECT_EQ(calls([&] { return op("cam0", keepElapsed, 1); }, 0), Trace{"RegisterCaptureEffectFilter(4097)"});
    MvdwEffectFilter *f = cap->pstFilter;
    ASSERT_NE(f, nullptr);
    // A second callback replaces the pair in the same filter.
    EXPECT_EQ(calls([&] { return op("cam0", keepElapsed, 2); }, 0), Trace{});
    EXPECT_EQ(cap->pstFilter, f);
    vie().fail = {{"DeregisterCaptureEffectFilter", 7}};
    // The entry lets go of its filter even though the engine reports 7, and the caller still
    // receives that 7.
    EXPECT_EQ(calls([&] { return op("cam0", nullptr, 0); }, 7), Trace{"DeregisterCaptureEffectFilter(4097)"});
    EXPECT_EQ(cap->pstFilter, nullptr);
}

// Two callbacks, each with cookies of its own parity: a frame that paired
// one's callback with the other's cookie would count a mismatch.
std::atomic<int> g_mismatch{0}, g_frames{0};
// Paired with even cookies, including the 0 the filter starts with. The counters are atomic
// because the frame thread writes them while the test thread reads them.
void evenCb(unsigned long k, uint8_t *, int, int, int, int)
{
    g_frames++;
    if (k % 2 != 0)
        g_mismatch++;
}
// Paired with odd cookies. The parity of the cookie alone tells which callback it belongs to, so
// no other state has to be compared.
void oddCb(unsigned long k, uint8_t *, int, int, int, int)
{
    g_frames++;
    if (k % 2 != 1)
        g_mismatch++;
}

// One thread pushes frames through a filter while the test thread swaps its pair 10000 times. If
// callback and cookie were stored or read separately, a frame could run `evenCb` with an odd
// cookie and raise the mismatch count.
TEST(MvdwFilterPair, SwapsDuringFramesKeepCallbackAndCookieTogether)
{
    MvdwEffectFilter f(MvdwEffectFilter::kCapture, evenCb, 0);
    std::atomic<bool> stop{false};
    std::thread frames([&] {
        std::vector<uint8_t> frame(8 * 8 * 3 / 2);
        uint32_t ts = 0;
        // The unsigned timestamp may wrap without harm here, since both callbacks ignore the media
        // time.
        while (!stop.load())
            f.Transform(0, frame.data(), ts += 3000, 8, 8);
    });
    // Every 100 swaps the frames must have moved on, so that swaps and
    // frames overlap however the threads are scheduled.
    auto framesPass = [](int seen) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (g_frames.load() <= seen && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        return g_frames.load() > seen;
    };
    bool moved = true;
    // The wait comes at k = 1, 101, 201 and so on. A stall ends the loop through `moved` rather
    // than by a fatal assertion, because returning with the thread still joinable would terminate
    // the process.
    for (unsigned long k = 1; k <= 10000 && moved; k++) {
        if (k % 100 == 1)
            moved = framesPass(g_frames.load());
        // The cookie is `k` itself, so its parity agrees with the callback chosen: 7 goes with
        // `oddCb`, 8 with `evenCb`.
        f.Set(k % 2 ? oddCb : evenCb, k);
    }
    stop = true;
    // Joining before the count is read makes sure that no callback is still adding to it.
    frames.join();
    EXPECT_TRUE(moved) << "the frame thread stood still";
    EXPECT_EQ(g_mismatch.load(), 0);
}

TEST_F(MvdwRec, RecordTypesChooseCodecContainerSoundAndKeyInterval)
{
    struct Case {
        uint8_t type;
        int result;
        std::string codec; // payload name in the start call's text
        int format;
        std::string sound;
        int interval;
    };
    // Types 10 and 19 lie just outside the accepted range 11 to 18. Formats 3 and 10 are the same
    // numbers that the repair test expects for .avi and .mp4 files. Type 18 differs from 15 in its
    // format, 11, and in its key interval of 2 instead of 60.
    const Case cases[] = {
        {10, -22120, "", 0, "", 0},      {19, -22120, "", 0, "", 0},      {11, 0, "I420", 3, "rec1", 60},
        {12, 0, "VP8", 3, "rec1", 60},   {13, 0, "I420", 3, "rec1", 60},  {14, 0, "H264", 3, "rec1", 60},
        {15, 0, "H264", 10, "rec10", 60}, {16, 0, "AV1", 3, "rec1", 60},  {17, 0, "AV1", 10, "rec10", 60},
        {18, 0, "H264", 11, "rec10", 2},
    };
    for (const Case &k : cases) {
        // Shown as a number on failure. A `uint8_t` would print as a control character.
        SCOPED_TRACE(int(k.type));
        Trace t = calls([&] { return a_->FileRecSendStart(id_, "/r/out", k.type, 640, 480, 3); }, k.result);
        if (k.result != 0) {
            // A refused type must not even set the record interval, or it would leave a setting
            // behind in the engine.
            EXPECT_EQ(t, Trace{});
            continue;
        }
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0], "SetRecordInterval(" + std::to_string(k.interval) + ",0)");
        // `rfind` with position 0 is a test for the beginning of the text. Start and end are
        // checked separately, so the rates and encoder settings between them stay out of this
        // table.
        EXPECT_EQ(t[1].rfind("StartRecordOutgoingVideo(" + c(",/r/out,3," + k.sound + "," + k.codec + ","), 0), 0u)
            << t[1];
        // The call ends in the container format and the fill mode, which is 0 here.
        const std::string tail = "," + std::to_string(k.format) + ",0)";
        EXPECT_EQ(t[1].substr(t[1].size() - tail.size()), tail) << t[1];
    }
    // The key-frame interval set for recordings replaces both defaults.
    a_->FileRecKeyFrameInterval(2);
    Trace t = calls([&] { return a_->FileRecSendStart(id_, "/r/out", 15, 640, 480, 7); }, 0);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], "SetRecordInterval(2,0)");
    // An audio source outside 1..3 records no sound.
    EXPECT_EQ(t[1].rfind("StartRecordOutgoingVideo(" + c(",/r/out,0,"), 0), 0u) << t[1];
    // A refused sound codec.
    mgr()->ucRecAudioType = 99;
    // The audio source is 1 this time, inside the range that records sound, so the sound codec is
    // really looked up. The refusal comes before any engine call.
    EXPECT_EQ(calls([&] { return a_->FileRecSendStart(id_, "/r/out", 14, 640, 480, 1); }, -22120), Trace{});
    // A codec the adapter's list lacks.
    vie().codecs = {"I420", "H264"};
    // Rebuilds the adapter's list. Without this it would still hold the AV1 entry from SetUp.
    a_->InitCodec(mgr()->astCdc, &mgr()->dwCdcNum);
    EXPECT_EQ(calls([&] { return a_->FileRecSendStart(id_, "/r/out", 16, 640, 480, 1); }, -22120), Trace{});
    // An unknown sound codec also gives -22120, so the log line is what ties this refusal to AV1.
    EXPECT_TRUE(logHas("FileRecGetCodec unsupport AV1."));
}

TEST_F(MvdwRec, RecordingBitrateFromSizeRateAndQualityOrGiven)
{
    ST_MVDW_MGR *m = mgr();
    struct Case {
        int fps, quality, explicitBr, fixedBr;
        uint32_t w, h;
        int bitrate, minimum;
    };
    // The first row's product is 0.974 x 0.7141 x 3.072 x 1.5 x 160 = 512.8, cut to 512. An
    // explicit rate replaces the computed one, and a fixed rate replaces both: with 800 and 600
    // given, the result is 600. A size of zero gives a rate of 0, not an error.
    const Case cases[] = {
        {15, 1, 0, 0, 640, 480, 512, -1},   // (1.1195 - 0.0097 x 15) x 0.7141 x 3.072 x 1.5 x 160
        {20, 0, 0, 0, 1280, 720, 876, -1},  // level 0: q 100
        {2, 2, 0, 0, 320, 240, 133, -1},    // the rate held to 5, level 2: q 300
        {15, 1, 800, 0, 640, 480, 800, -1}, // explicit
        {15, 1, 800, 600, 640, 480, 600, 600}, // fixed, also the minimum
        {15, 1, 0, 0, 0, 0, 0, -1},         // no size: 0
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + "@" + std::to_string(k.fps));
        ASSERT_EQ(a_->FileRecSetQuality(k.fps, k.quality, 1, 0, k.explicitBr, k.fixedBr, 0, 0), 0);
        // Reset for each row, so a minimum from the fixed-rate row cannot carry over into the next
        // one.
        int minimum = -1;
        EXPECT_EQ(MvdwVideoEngine::RecBitrate(m, k.w, k.h, &minimum), k.bitrate);
        EXPECT_EQ(minimum, k.minimum);
    }
    // What a start hands the recorder: rates, size, frame rate, QP limits.
    ASSERT_EQ(a_->FileRecSetQuality(15, 1, 1, 0, 0, 600, 20, 40), 0);
    Trace t = calls([&] { return a_->FileRecSendStart(id_, "/r/o.avi", 14, 640, 480, 1); }, 0);
    ASSERT_EQ(t.size(), 2u);
    // In order: codec, size, three rates that the fixed 600 sets alike, 15 frames per second, QP
    // 20 to 40, mode 0, profile 66, encoder, format 3, fill mode 0.
    EXPECT_NE(t[1].find(",H264,640,480,600,600,600,15,20,40,0,66,openh264,3,0)"), std::string::npos) << t[1];
    // The fill mode beyond 2 is 1.
    ASSERT_EQ(a_->FileRecSetQuality(15, 1, 1, 7, 0, 0, 20, 0), 0);
    t = calls([&] { return a_->FileRecSendStart(id_, "/r/o.avi", 14, 640, 480, 1); }, 0);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_NE(t[1].find(",H264,640,480,512,512,"), std::string::npos) << t[1];
    EXPECT_EQ(t[1].substr(t[1].size() - 5), ",3,1)") << t[1];
}

// The variable is read at each call, since one adapter gives a different profile per row. Names
// match by exact case: `MAIN` is unknown and falls back to 66, the same as unset.
TEST_F(MvdwRec, H264ProfileFromTheEnvironment)
{
    const std::pair<const char *, int> cases[] = {{nullptr, 66}, {"base", 66},     {"main", 77},    {"extend", 88},
                                                  {"high", 100}, {"svcbase", 101}, {"svchigh", 102}, {"MAIN", 66}};
    for (const auto &[value, profile] : cases) {
        // A null pointer cannot be streamed as text, so the unset row needs a name of its own.
        SCOPED_TRACE(value ? value : "unset");
        if (value)
            setenv("QVIDEO_CODEC_PROFILE", value, 1);
        else
            unsetenv("QVIDEO_CODEC_PROFILE");
        // Cleared per row, so a profile left by the row before cannot pass for this one's.
        ruvedor::VideoCodec vc{};
        int format = 0;
        ASSERT_EQ(a_->FileRecGetCodec(15, &vc, &format), 0);
        EXPECT_EQ(vc.codecSpecific.H264.profile, uint32_t(profile));
        EXPECT_STREQ(vc.encoderImpl, "openh264");
        EXPECT_EQ(format, 10);
    }
    ruvedor::VideoCodec vc{};
    int format = 0;
    EXPECT_EQ(a_->FileRecGetCodec(15, nullptr, &format), -1);
    ASSERT_EQ(a_->FileRecGetCodec(17, &vc, &format), 0);
    EXPECT_EQ(vc.mode, 1u);
    vie().codecs = {"H264"}; // listed by the adapter, but the engine has no I420
    // Unlike a codec missing from the adapter's list, which gives -22120, here the list from SetUp
    // still has I420 and the engine's lookup fails, giving -22114.
    EXPECT_EQ(a_->FileRecGetCodec(11, &vc, &format), -22114);
}

// Two recordings of one camera share a single capture entry and its user count. The first start
// opens the device and registers the filter; later calls must leave the device running until the
// count drops to zero.
TEST_F(MvdwRec, CaptureRecordingsShareTheDeviceAndTheRecorderFilter)
{
    // The callback has to be in place before the start, because a recorder filter is registered in
    // the course of starting, as the fourth call shows.
    ASSERT_EQ(a_->FileRecSetFilter(keepElapsed, 3), 0);
    Trace t = calls([&] { return a_->FileRecCaptStart("cam0", "/r/a.mp4", 15, 640, 480, 0); }, 0);
    ASSERT_EQ(t.size(), 6u) << ::testing::PrintToString(t);
    EXPECT_EQ(t[0], "AllocateCaptureDevice(cam0,4)");
    EXPECT_EQ(t[1], "StartCapture(4097,640,480,20)");
    EXPECT_EQ(t[2], "RegisterObserver(4097)");
    EXPECT_EQ(t[3], "RegisterCapturingRecordEffectFilter(4097)");
    EXPECT_EQ(t[4], "SetRecordInterval(60,0)");
    // A capture recording encodes in mode 1.
    EXPECT_NE(t[5].find("StartRecordCapturingVideo(4097,/r/a.mp4,0,rec10,H264,640,480,"), std::string::npos) << t[5];
    EXPECT_NE(t[5].find(",1,66,openh264,10,0)"), std::string::npos) << t[5];
    // The second recording of the camera starts no device.
    t = calls([&] { return a_->FileRecCaptStart("cam0", "/r/b.mp4", 15, 640, 480, 0); }, 0);
    EXPECT_FALSE(has(t, "AllocateCaptureDevice") || has(t, "StartCapture("));
    ST_MVDW_CAPTURER *cap = MvdwVideoEngine::CaptureFind("cam0");
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->iRefCnt, 2);
    // A pause value of 3 reaches the engine as 1.
    EXPECT_EQ(calls([&] { return a_->FileRecCaptPause("cam0", 3); }, 0), Trace{"SetCapturingRecordPause(4097,1)"});
    EXPECT_EQ(calls([&] { return a_->FileRecCaptPause("nocam", 1); }, -22121), Trace{});
    // The first stop keeps the device, the second releases it.
    t = calls([&] { return a_->FileRecCaptStop("cam0"); }, 0);
    EXPECT_EQ(t, (Trace{"StopRecordCapturingVideo(4097)", "DeregisterCapturingRecordEffectFilter(4097)"}));
    t = calls([&] { return a_->FileRecCaptStop("cam0"); }, 0);
    EXPECT_TRUE(has(t, "StopCapture(4097)") && has(t, "ReleaseCaptureDevice(4097)")) << ::testing::PrintToString(t);
    EXPECT_EQ(MvdwVideoEngine::CaptureFind("cam0"), nullptr);
    // With the entry gone, another stop is harmless: it returns 0 and does not reach the engine.
    EXPECT_EQ(calls([&] { return a_->FileRecCaptStop("cam0"); }, 0), Trace{});
    // Refusals: no name, a file player, a failed allocation.
    EXPECT_EQ(calls([&] { return a_->FileRecCaptStart("", "/r/a.mp4", 15, 640, 480, 0); }, -22001), Trace{});
    // Writes an entry for a clip straight into the table, which spares the test from running a
    // real player. Starting a camera recording on it is refused, while stopping one is a quiet
    // success.
    ST_MVDW_CAPTURER *fp = &mgr()->astCapturer[3];
    fp->dwCaptureId = 8193;
    std::strcpy(fp->acName, "/clip.mp4");
    EXPECT_EQ(calls([&] { return a_->FileRecCaptStart("/clip.mp4", "/r/a.mp4", 15, 640, 480, 0); }, -22122), Trace{});
    EXPECT_EQ(calls([&] { return a_->FileRecCaptStop("/clip.mp4"); }, 0), Trace{});
    vie().fail = {{"AllocateCaptureDevice", -1}};
    // The failed allocation is the only call: nothing is started or registered on a device that
    // does not exist.
    EXPECT_EQ(calls([&] { return a_->FileRecCaptStart("cam1", "/r/a.mp4", 15, 640, 480, 0); }, -22102),
              Trace{"AllocateCaptureDevice(cam1,4)"});
}

TEST_F(MvdwRec, RecorderErrorsByTheEngineLastError)
{
    // A recorder already running is no failure.
    vie().fail = {{"StartRecordOutgoingVideo", -1}};
    vie().lastError = 21402;
    // Two calls are the record interval and the start itself. Engine error 21402 turns the failed
    // start into success; 21400 below leaves it a failure.
    EXPECT_EQ(calls([&] { return a_->FileRecSendStart(id_, "/r/o.mp4", 15, 640, 480, 1); }, 0).size(), 2u);
    vie().lastError = 21400;
    EXPECT_EQ(calls([&] { return a_->FileRecSendStart(id_, "/r/o.mp4", 15, 640, 480, 1); }, -22102).size(), 2u);
    EXPECT_EQ(lastErr().code, "21400B07.");
    // A capture stop whose recorder was not running is an error and keeps the user.
    vie().fail.clear();
    // Must succeed before the failure is injected, so that the stop below has an entry and a user
    // to keep.
    ASSERT_EQ(a_->FileRecCaptStart("cam0", "/r/a.mp4", 15, 640, 480, 0), 0);
    vie().fail = {{"StopRecordCapturingVideo", -1}};
    vie().lastError = 21404;
    Trace t = calls([&] { return a_->FileRecCaptStop("cam0"); }, -22102);
    // The device keeps running and the count stays at 1, so the caller can stop again later.
    // Dropping the user here would release a camera whose recorder was not confirmed stopped.
    EXPECT_FALSE(has(t, "StopCapture("));
    EXPECT_EQ(MvdwVideoEngine::CaptureFind("cam0")->iRefCnt, 1);
    // A stop failing without an engine error is success.
    vie().lastError = 0;
    EXPECT_EQ(calls([&] { return a_->FileRecSendStop(id_); }, 0).size(), 2u);
    vie().fail = {{"StopRecordOutgoingVideo", -1}};
    vie().lastError = 21401;
    EXPECT_EQ(calls([&] { return a_->FileRecSendStop(id_); }, -22102).size(), 2u);
    vie().fail = {{"SetIncomingRecordPause", -1}};
    EXPECT_EQ(calls([&] { return a_->FileRecRecvPause(id_, 1); }, -22102), Trace{"SetIncomingRecordPause(" + c(",1)")});
    // The error text names the engine call that failed, which tells it apart from other operations
    // that also return -22102.
    EXPECT_EQ(lastErr().msg, "SetIncomingRecordPause");
    EXPECT_EQ(calls([&] { return a_->FileRecSendPause(77, 1); }, -22103), Trace{});
}

// Recording the sent picture of a receive-only stream has nothing to do and returns 0, while an
// unknown stream gives -22103. An RTP dump's direction 1 is passed to the engine as 1 and 2 as 0;
// 3 is refused.
TEST_F(MvdwRec, ReceiveOnlyStreamsAndRtpDumps)
{
    uint32_t er = 0;
    ASSERT_EQ(a_->OpenER(sendEL, this, 0, id_, &er), 0);
    EXPECT_EQ(calls([&] { return a_->FileRecSendStart(er, "/r/o.mp4", 15, 640, 480, 1); }, 0), Trace{});
    EXPECT_EQ(calls([&] { return a_->FileRecSendStop(er); }, 0), Trace{});
    EXPECT_EQ(calls([&] { return a_->FileRecSendStart(77, "/r/o.mp4", 15, 640, 480, 1); }, -22103), Trace{});
    EXPECT_EQ(calls([&] { return a_->FileRecRtpStart(id_, "/r/d.rtp", 3); }, -22001), Trace{});
    EXPECT_EQ(calls([&] { return a_->FileRecRtpStart(id_, "/r/d.rtp", 2); }, 0), Trace{"StartRTPDump(" + c(",/r/d.rtp,0)")});
    EXPECT_EQ(calls([&] { return a_->FileRecRtpStart(id_, "/r/d.rtp", 1); }, 0), Trace{"StartRTPDump(" + c(",/r/d.rtp,1)")});
    vie().fail = {{"StopRTPDump", -1}};
    EXPECT_EQ(calls([&] { return a_->FileRecRtpStop(id_, 1); }, -22102), Trace{"StopRTPDump(" + c(",1)")});
    EXPECT_EQ(lastErr().msg, "StopRTPDump send");
    EXPECT_EQ(calls([&] { return a_->FileRecRtpStop(77, 1); }, -22103), Trace{});
}

TEST_F(MvdwRec, PipelineAndRepairByTheirChecks)
{
    // Repair checks the file system, so the test needs real files, made in the test's own
    // directory.
    const std::string dir = dir_.file("rep");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // Creates an empty file and returns its full path. The repair itself is the double's, so the
    // contents do not matter.
    auto touch = [&](const std::string &name) {
        std::fclose(std::fopen((dir + "/" + name).c_str(), "w"));
        return dir + "/" + name;
    };
    const std::string mp4 = touch("a.mp4"), avi = touch("b.avi"), lone = touch("c.mp4");
    // Repair of an .mp4 needs a `.vie` file beside it and of an .avi an `.index` file. `c.mp4`
    // gets none and is passed over.
    touch("a.mp4.vie");
    touch("b.avi.index");
    media_outstream_ctx_t out{};
    // The rates of 900 and the frame rate of 30 are there to be overwritten: the expected call
    // carries the recording settings instead, at first 0 and 20. The 100 stays until a fixed rate
    // replaces it as well.
    out.stVideo = {96, 640, 480, 900, 900, 100, 30, 0, 0};
    const int ids[] = {4};
    const media_module_ctx_t *mods[1] = {nullptr};
    const char *files[] = {"x.mp4", "y.mp4", "z.mp4"};
    struct Case {
        const char *what;
        std::function<int(MvdwVideoEngine &)> op;
        std::map<std::string, int> fail;
        int result;
        Trace calls;
    };
    // Argument refusals and unknown streams leave no calls. Results differ by operation:
    // MediaAddStream and the process observer return the engine's positive value as it is,
    // MediaStop turns -5 into -22102, and repair and conversion have codes of their own. Repair
    // returns 0 without a call for a path that is too short, missing, or lacks its side file. For
    // the module list the count is checked but not the pointer, so null passes.
    const Case cases[] = {
        {"no module", [&](auto &a) { return a.MediaAddProcess(1, 2, ids, 0, mods); }, {}, -22001, {}},
        {"null module list passed", [&](auto &a) { return a.MediaAddProcess(1, 2, ids, 1, nullptr); }, {}, 0,
         {"MediaAddProcess(1,2,1,1,0)"}},
        {"a new id passes", [&](auto &a) { return a.MediaAddStream(1, 0, "rtmp://h/a"); }, {{"MediaAddStream", 5}}, 5,
         {"MediaAddStream(1,0,rtmp://h/a)"}},
        {"null url", [&](auto &a) { return a.MediaAddStream(1, 0, nullptr); }, {}, -22001, {}},
        {"null info", [&](auto &a) { return a.MediaGetMediaInfo(1, 2, nullptr); }, {}, -22001, {}},
        {"no layout item", [&](auto &a) { return a.MediaProcessSetLayout(1, 2, 0, nullptr); }, {}, -22001, {}},
        {"output takes the recording rates (none: 0)", [&](auto &a) { return a.MediaAddOutput(1, 1, ids, &out); }, {}, 0,
         {"MediaAddOutput(1,1,1,0,0,0,0,0,100,20,0,0)"}},
        {"no output", [&](auto &a) { return a.MediaAddOutput(1, 1, ids, nullptr); }, {}, -22001, {}},
        {"no process ids", [&](auto &a) { return a.MediaAddOutput(1, 0, ids, &out); }, {}, -22001, {}},
        {"a negative result", [&](auto &a) { return a.MediaStop(3); }, {{"MediaStop", -5}}, -22102, {"MediaStop(3)"}},
        {"3 characters", [&](auto &a) { return a.FileRecover("a.x"); }, {}, 0, {}},
        {"an mp4 without its side file", [&](auto &a) { return a.FileRecover(lone.c_str()); }, {}, 0, {}},
        {"an mp4", [&](auto &a) { return a.FileRecover(mp4.c_str()); }, {}, 0, {"RecoverVideoFile(" + mp4 + ",10)"}},
        {"a failed repair", [&](auto &a) { return a.FileRecover(avi.c_str()); }, {{"RecoverVideoFile", 1}}, -22123,
         {"RecoverVideoFile(" + avi + ",3)"}},
        {"a missing path", [&](auto &a) { return a.FileRecover((dir + "/none.mp4").c_str()); }, {}, 0, {}},
        {"snapshot format 3", [&](auto &a) { return a.FileSnapshotRender(id_, "/s.jpg", 3); }, {}, -22001, {}},
        {"snapshot", [&](auto &a) { return a.FileSnapshotRender(id_, "/s.jpg", 0); }, {}, 0,
         {"GetRenderSnapshot(" + c(",/s.jpg,0)")}},
        {"conversion format 3", [&](auto &a) { return a.FileConvertImage((char *)"i", 0, (char *)"o", 3, 8, 8); }, {},
         -22001, {}},
        {"conversion refused", [&](auto &a) { return a.FileConvertImage((char *)"i", 0, (char *)"o", 2, 8, 8); },
         {{"ConvertImage", -1}}, -22124, {"ConvertImage(i,0,o,2,8,8)"}},
        {"merge", [&](auto &a) { return a.FileMerge(files, 3, 1, 2, "m.mp4"); }, {}, 0, {"Merge(3,1,2,m.mp4)"}},
        {"null exception callback", [](auto &a) { return a.RecRegisterExceptionEventCallback(nullptr); }, {}, -1, {}},
        {"process observer", [&](auto &a) { return a.RecRegisterGeneralProcessObserver(id_, 1, 2, 3, 4, 5, 6); },
         {{"RegisterGeneralProcessObserver", 9}}, 9, {"RegisterGeneralProcessObserver(" + c(",1,2,3,4,5,6)")}},
        {"process observer of no stream", [](auto &a) { return a.RecDeRegisterGeneralProcessObserver(77, 1); }, {},
         -22103, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Assigning replaces the whole map, so no failure of an earlier row remains.
        vie().fail = k.fail;
        EXPECT_EQ(calls([&] { return k.op(*a_); }, k.result), k.calls);
    }
    vie().fail = {{"MediaStop", -5}};
    {
        wexo::test::MvdEnvLock l;
        a_->MediaStop(3);
    }
    EXPECT_EQ(lastErr().code, "5B07.");
    EXPECT_TRUE(logHas("MediaStop MediaStop Error -5"));
    // The output with explicit, fixed and QP settings.
    ASSERT_EQ(a_->FileRecSetQuality(25, 1, 1, 0, 800, 600, 20, 40), 0);
    vie().fail.clear();
    // The fixed 600 fills all three rates, ahead of the explicit 800, and the frame rate and QP
    // limits follow the quality settings.
    EXPECT_EQ(calls([&] { return a_->MediaAddOutput(1, 1, ids, &out); }, 0),
              Trace{"MediaAddOutput(1,1,1,0,0,0,600,600,600,25,20,40)"});
    // A failed merge names the file.
    vie().fail = {{"Merge", -3}};
    // The double's first output of Merge is the position of the bad input, and it ends up in the
    // error text.
    vie().outs["Merge#0"] = 2;
    EXPECT_EQ(calls([&] { return a_->FileMerge(files, 3, 1, 2, "m.mp4"); }, -22102), Trace{"Merge(3,1,2,m.mp4)"});
    EXPECT_EQ(lastErr().msg, "errorIndex:2");
    // A directory: every repairable file is tried, failures or not.
    vie().fail = {{"RecoverVideoFile", 1}};
    // Unlike the repair of a single file, which gives -22123, a failure inside a directory does
    // not change the result of 0. `c.mp4` is missing from the trace for want of a side file.
    Trace t = calls([&] { return a_->FileRecover(dir.c_str()); }, 0);
    // Directory entries come in no fixed order, so the calls are sorted before the comparison.
    std::sort(t.begin(), t.end());
    EXPECT_EQ(t, (Trace{"RecoverVideoFile(" + mp4 + ",10)", "RecoverVideoFile(" + avi + ",3)"}));
}

// Starts and stops of one camera are counted as for recordings, but the observer is registered at
// each start and removed at each stop. A requested frame rate of 99 reaches the device as 20.
TEST_F(MvdwRec, SelfHelpCaptureCountsItsUsers)
{
    Trace t = calls([&] { return a_->MediaSelfHelpCaptStart("cam0", 320, 240, 99, 1, 2, 3); }, 0);
    EXPECT_EQ(t, (Trace{"AllocateCaptureDevice(cam0,4)", "StartCapture(4097,320,240,20)", "RegisterObserver(4097)",
                        "RegisterGeneralProcessObserver(4097,1,2,3,capture)"}));
    t = calls([&] { return a_->MediaSelfHelpCaptStart("cam0", 320, 240, 99, 1, 2, 3); }, 0);
    EXPECT_EQ(t, Trace{"RegisterGeneralProcessObserver(4097,1,2,3,capture)"});
    t = calls([&] { return a_->MediaSelfHelpCaptStop("cam0"); }, 0);
    EXPECT_FALSE(has(t, "StopCapture("));
    t = calls([&] { return a_->MediaSelfHelpCaptStop("cam0"); }, 0);
    EXPECT_TRUE(has(t, "StopCapture(4097)"));
    // The observer is removed last, after the device has been stopped.
    EXPECT_EQ(t.back(), "DeRegisterGeneralProcessObserver(4097,capture)");
    // No entry is left to give a device id, so the observer is removed under id 0. An empty name,
    // by contrast, ends the call before the engine is reached.
    EXPECT_EQ(calls([&] { return a_->MediaSelfHelpCaptStop("cam0"); }, 0),
              Trace{"DeRegisterGeneralProcessObserver(0,capture)"});
    EXPECT_EQ(calls([&] { return a_->MediaSelfHelpCaptStop(""); }, 0), Trace{});
    ST_MVDW_CAPTURER *fp = &mgr()->astCapturer[2];
    fp->dwCaptureId = 8194;
    std::strcpy(fp->acName, "/clip.mp4");
    EXPECT_EQ(calls([&] { return a_->MediaSelfHelpCaptStart("/clip.mp4", 320, 240, 0, 1, 2, 3); }, -22122), Trace{});
    vie().fail = {{"AllocateCaptureDevice", -1}};
    // The allocation's -1 comes back as it is, where FileRecCaptStart turns the same failure into
    // -22102. No observer is registered either.
    EXPECT_EQ(calls([&] { return a_->MediaSelfHelpCaptStart("cam9", 320, 240, 0, 1, 2, 3); }, -1),
              Trace{"AllocateCaptureDevice(cam9,4)"});
}

} // namespace
} // namespace mvdw_rec_test
