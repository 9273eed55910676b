// The frame provider: registration, delivery to one or several callbacks
// (each sees the source's bytes whatever the others do to theirs), the
// flags of a delivery, format and rotation notices, and no allocation once
// delivery is steady.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tests/modules/audio_processing/trace_lines.h"
#include "video_engine/vie_frame_provider_base.h"

// The sanitizers bring their own operator new: the allocation count is a
// check of the normal build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WEXO_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports its sanitizers through __has_feature, gcc through the __SANITIZE_ macros tested
// above, so both spellings are needed.
#define WEXO_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef WEXO_COUNT_ALLOCATIONS
#define WEXO_COUNT_ALLOCATIONS 1
#endif

namespace {

// Allocations made by the counting thread while counting is on.
thread_local bool t_counting = false;
#if WEXO_COUNT_ALLOCATIONS
// Shared by the whole process, but raised only by a thread that has t_counting set, so what other
// threads allocate is not counted.
std::atomic<int> g_allocations{0};
#endif

} // namespace

#if WEXO_COUNT_ALLOCATIONS
// Replaces the global operator new for the whole test binary, which is why it stands outside any
// namespace. A size of 0 asks malloc for one byte, because malloc(0) may return null and that
// would be taken for a failure.
void* operator new(std::size_t size)
{
    if (t_counting)
        g_allocations++;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    // Plain operator new may not return null, so a failed malloc has to leave by exception.
    throw std::bad_alloc();
}
// Goes through the scalar form, so an array allocation is counted once and by the same test.
void* operator new[](std::size_t size) { return ::operator new(size); }
// Not inlined: gcc would see free() of what operator new returned and warn.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
// The sized forms, which the compiler may pick on its own, must end in the same free() as the
// others, since the memory came from malloc.
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
#endif

namespace {

using namespace ruvedor;
using wexo::test::apm::TraceLines;

// Opens the protected calls of the base to the tests and counts the two notifications that a
// provider has to implement.
class Provider : public ViEFrameProviderBase {
public:
    Provider() : ViEFrameProviderBase(4097, 1) {}
    int changed = 0, restarts = 0;
    // The comma operator raises the counter and then yields 0, so the base gets a success from
    // both notifications.
    int FrameCallbackChanged() override { return ++changed, 0; }
    int Restart() override { return ++restarts, 0; }
    using ViEFrameProviderBase::DeliverFrame;
    using ViEFrameProviderBase::GetBestFormat;
    using ViEFrameProviderBase::InformRotateAngle;
    using ViEFrameProviderBase::SetFrameDelay;
};

// Records what it saw, then scribbles over its frame.
struct Seen {
    // A copy of the payload, taken because the callback overwrites the buffer right after
    // recording it.
    std::string bytes;
    uint32_t timeStamp, width, height;
    int64_t renderTimeMs;
    // Kept only to compare addresses with the caller's frame. It is not to be dereferenced later,
    // when the frame may be gone.
    const VideoFrame* frame;
};

class Callback : public ViEFrameCallback {
public:
    int flags = 0;
    // Anything but 0 makes the callback refuse and leave the four outputs as they came in.
    int answer = -1;   // GetPreferedFrameSettings result
    int width = 0, height = 0, rate = 0;
    float ratio = 0;
    bool scribble = true;
    std::vector<Seen> seen;
    std::vector<int> delays;
    std::vector<std::vector<int>> angles;   // angle, second, mirror, time
    int destroyed = 0;

    int DeliverFrame(int, VideoFrame& f, int, const uint32_t*) override
    {
        // Recording needs memory of its own. It is skipped while the count is on, so that what is
        // counted comes from the delivery itself.
        if (!t_counting)
            seen.push_back({std::string(reinterpret_cast<char*>(f.buffer), f.length), f.timeStamp, f.width, f.height,
                            f.renderTimeMs, &f});
        // Runs after the recording, so Seen holds the frame as it arrived. Payload and header
        // fields are both spoilt, so a provider that reused this frame for the next callback would
        // be caught by any of the comparisons.
        if (scribble) {
            std::memset(f.buffer, 0xEE, f.length);
            f.timeStamp ^= 0xFFFF;
            f.width = f.height = 1;
            // When this is the caller's own frame, the halving is still there after the delivery.
            // A test that sends the same frame again has to set the length anew if it matters.
            f.length /= 2;
            f.renderTimeMs = -1;
        }
        return flags;
    }
    void DelayChanged(int, int delay) override { delays.push_back(delay); }
    int GetPreferedFrameSettings(int& w, int& h, int& r, float& a) override
    {
        // Outputs are written only on acceptance, so a refusing callback cannot leak its values
        // into the result.
        if (answer == 0) {
            w = width;
            h = height;
            r = rate;
            a = ratio;
        }
        return answer;
    }
    void InformRotateAngle(int, int angle, int second, bool mirror, uint32_t time) override
    {
        // All four values are stored as int, so a test can compare a whole notice with one vector.
        angles.push_back({angle, second, mirror ? 1 : 0, static_cast<int>(time)});
    }
    void ProviderDestroyed(int) override { ++destroyed; }
};

// Makes a frame whose payload and header both depend on the seed. Seed 1 gives bytes 1, 8, 15 and
// so on, wrapping at 256, with time stamp 90001, size 17x10 and render time 1001. Width and height
// have no relation to the length; the tests need them only to differ from frame to frame.
void Fill(VideoFrame& f, uint32_t length, uint8_t seed)
{
    // The buffer must have room for the whole length before the loop writes to it.
    f.VerifyAndAllocate(length);
    for (uint32_t i = 0; i < length; ++i)
        f.buffer[i] = static_cast<uint8_t>(seed + i * 7);
    f.length = length;
    f.timeStamp = 90000u + seed;
    f.width = 16 + seed;
    f.height = 9 + seed;
    f.renderTimeMs = 1000 + seed;
}

TEST(ViEFrameProviderBase, EveryCallbackSeesTheSourceWhateverTheOthersDo)
{
    // N callbacks, frames growing and shrinking: each callback sees the
    // source's bytes and header, never an earlier callback's scribbles or
    // bytes of an earlier, longer frame.
    const uint32_t lengths[] = {16, 600, 4096, 100, 460800, 12};
    // One callback is the case without any copy; from two on, the earlier ones get copies.
    for (int n = 1; n <= 4; ++n) {
        Provider provider;
        // Sized once and not grown afterwards: the provider is given the addresses of the
        // elements, and a reallocation would leave it with dangling ones.
        std::vector<Callback> callbacks(n);
        for (Callback& c : callbacks)
            provider.RegisterFrameCallback(0, &c);
        uint8_t seed = 0;
        // The seed goes from 1 to 6 over the lengths, so bytes left from an earlier frame differ
        // from the ones expected now. The step from 4096 down to 100 is where a stale tail would
        // show.
        for (uint32_t length : lengths) {
            VideoFrame source;
            Fill(source, length, ++seed);
            // The reference is taken before the delivery, because the last callback scribbles over
            // the source itself.
            VideoFrame model;
            model.CopyFrame(source);
            provider.DeliverFrame(source);
            for (int i = 0; i < n; ++i) {
                SCOPED_TRACE("callback " + std::to_string(i) + " of " + std::to_string(n) + ", length " +
                             std::to_string(length));
                const Seen& s = callbacks[i].seen.back();
                EXPECT_EQ(s.bytes, std::string(reinterpret_cast<char*>(model.buffer), model.length));
                EXPECT_EQ(s.timeStamp, model.timeStamp);
                EXPECT_EQ(s.width, model.width);
                EXPECT_EQ(s.height, model.height);
                EXPECT_EQ(s.renderTimeMs, model.renderTimeMs);
                // The last callback gets the caller's frame itself, the others a copy.
                EXPECT_EQ(s.frame == &source, i == n - 1);
            }
        }
        // The callbacks are declared after the provider and so die first. They must be taken off
        // here, or the provider's destructor would notify objects that no longer exist.
        for (Callback& c : callbacks)
            provider.DeregisterFrameCallback(&c);
    }
}

#if WEXO_COUNT_ALLOCATIONS
TEST(ViEFrameProviderBase, SteadyDeliveryAllocatesNothing)
{
    for (int n : {1, 2, 4}) {
        Provider provider;
        std::vector<Callback> callbacks(n);
        for (Callback& c : callbacks)
            provider.RegisterFrameCallback(0, &c);
        VideoFrame frame;
        // 1280 * 720 * 3 / 2 is 1382400 bytes, one 720p frame in I420.
        Fill(frame, 1280 * 720 * 3 / 2, 1);
        provider.DeliverFrame(frame);   // the extra frame grows once
        // Reset only after the first delivery, so growth of the provider's own storage is not held
        // against the steady state.
        g_allocations = 0;
        t_counting = true;
        for (int i = 0; i < 50; ++i) {
            // The lengths cycle through 1382400, 1382399 and 1382398. They have to be set each
            // time, since the last callback halves the length of this very frame.
            frame.length = 1280 * 720 * 3 / 2 - (i % 3);   // same or smaller frames
            provider.DeliverFrame(frame);
        }
        // Counting stops before the expectation, because gtest and the message may allocate.
        t_counting = false;
        EXPECT_EQ(g_allocations.load(), 0) << n << " callbacks";
        for (Callback& c : callbacks)
            provider.DeregisterFrameCallback(&c);
    }
}
#endif

TEST(ViEFrameProviderBase, DeliveryFlagsAskForRestartOrChange)
{
    // Bit 1 asks for a change notice and bit 2 for a restart. The answers of all callbacks are
    // taken together and a restart replaces the change notice: 1 from the first and 2 from the
    // second give one restart and no change, just as 3 from a single callback does.
    const struct {
        int first, second;
        int restarts, changed;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {0, 2, 1, 0}, {3, 0, 1, 0}, {1, 2, 1, 0}};
    for (const auto& c : cases) {
        Provider provider;
        Callback a, b;
        a.flags = c.first;
        b.flags = c.second;
        provider.RegisterFrameCallback(0, &a);
        provider.RegisterFrameCallback(0, &b);
        // The two registrations have already raised this counter; only what the delivery causes is
        // to be counted.
        provider.changed = 0;
        VideoFrame frame;
        Fill(frame, 64, 1);
        provider.DeliverFrame(frame);
        EXPECT_EQ(provider.restarts, c.restarts) << c.first << "|" << c.second;
        EXPECT_EQ(provider.changed, c.changed) << c.first << "|" << c.second;
        provider.DeregisterFrameCallback(&a);
        provider.DeregisterFrameCallback(&b);
    }
}

TEST(ViEFrameProviderBase, RegistrationOnceNotifiesAndDeregistrationOfAStrangerFails)
{
    TraceLines trace;
    Callback a, b;   // outlive the provider, which tells b it is gone
    Provider provider;
    // Delay and angles are set while nobody is registered. The provider has to remember them and
    // pass them on at registration, which the checks on a.delays and a.angles show.
    provider.SetFrameDelay(40);
    provider.InformRotateAngle(90, 0, false, 500);
    EXPECT_EQ(provider.RegisterFrameCallback(0, &a), 0);
    // Registering the same callback again succeeds even with another id, but adds no entry and
    // sends no second notice: the count and changed both stay at 1.
    EXPECT_EQ(provider.RegisterFrameCallback(7, &a), 0);
    EXPECT_EQ(provider.NumberOfRegisteredFrameCallbacks(), 1);
    EXPECT_EQ(provider.changed, 1);
    EXPECT_EQ(a.delays, std::vector<int>{40});
    ASSERT_EQ(a.angles.size(), 1u);
    EXPECT_EQ(a.angles[0], (std::vector<int>{90, 0, 0, 500}));
    // The same angles: only the time is kept, nobody is told.
    provider.InformRotateAngle(90, 0, false, 900);
    EXPECT_EQ(a.angles.size(), 1u);
    provider.RegisterFrameCallback(0, &b);
    // The newcomer gets the time 900 from the call that told nobody, which proves that the time
    // was stored.
    EXPECT_EQ(b.angles.back(), (std::vector<int>{90, 0, 0, 900}));
    // Only the mirror flag and the time differ from before. The flag alone is enough for every
    // registered callback to be told.
    provider.InformRotateAngle(90, 0, true, 1000);
    EXPECT_EQ(a.angles.back(), (std::vector<int>{90, 0, 1, 1000}));
    EXPECT_EQ(b.angles.back(), (std::vector<int>{90, 0, 1, 1000}));

    Callback stranger;
    // Throws away the lines traced so far, so the count below covers the failed deregistration
    // alone.
    trace.drain();
    EXPECT_EQ(provider.DeregisterFrameCallback(&stranger), -1);
    char not_found[64];
    // The text has to match the provider's trace letter for letter, including the address of the
    // stranger, so it is built with the same format.
    snprintf(not_found, sizeof(not_found), "DeregisterFrameCallback 0x%p not found", static_cast<void*>(&stranger));
    EXPECT_EQ(TraceLines::count(trace.drain(), not_found), 1u);
    EXPECT_EQ(provider.DeregisterFrameCallback(&a), 0);
    EXPECT_FALSE(provider.IsFrameCallbackRegistered(&a));
    EXPECT_TRUE(provider.IsFrameCallbackRegistered(&b));
    // Two for the first registrations of a and b and one for the removal of a. The repeated
    // registration and the failed removal add nothing.
    EXPECT_EQ(provider.changed, 3);
    EXPECT_EQ(b.destroyed, 0);
}

TEST(ViEFrameProviderBase, BestFormatIsTheLargestAndDisagreeingRatiosGiveMinusOne)
{
    struct Answer {
        int result, width, height, rate;
        float ratio;
    };
    // Each row holds the answers in order of registration, the ratio passed in and the expected
    // result. Width, height and rate are maximised separately: 640x360 at 15 with 320x180 at 30
    // gives 640x360 at 30, a mix that no single callback asked for.
    const struct {
        const char* what;
        std::vector<Answer> answers;
        float start_ratio;
        int width, height, rate;
        float ratio;
    } cases[] = {
        {"none", {}, 0.5f, 0, 0, 0, 0.5f},
        {"largest of two", {{0, 640, 480, 15, 1.33f}, {0, 1280, 720, 30, 1.78f}}, 0, 1280, 720, 30, -1},
        {"one ratio", {{0, 640, 360, 15, 1.78f}}, 0, 640, 360, 15, 1.78f},
        {"same ratio twice", {{0, 640, 360, 15, 1.78f}, {0, 320, 180, 30, 1.78f}}, 0, 640, 360, 30, 1.78f},
        {"refusal skipped", {{-1, 4000, 4000, 60, 9.0f}, {0, 320, 240, 10, 1.33f}}, 0, 320, 240, 10, 1.33f},
        {"matching the caller's", {{0, 320, 240, 10, 1.333f}, {0, 320, 240, 10, 1.78f}}, 1.33f, 320, 240, 10, 1.78f},
    };
    for (const auto& c : cases) {
        Provider provider;
        // Must have its final size before the loop registers the addresses of its elements.
        std::vector<Callback> callbacks(c.answers.size());
        for (size_t i = 0; i < callbacks.size(); ++i) {
            callbacks[i].answer = c.answers[i].result;
            callbacks[i].width = c.answers[i].width;
            callbacks[i].height = c.answers[i].height;
            callbacks[i].rate = c.answers[i].rate;
            callbacks[i].ratio = c.answers[i].ratio;
            provider.RegisterFrameCallback(0, &callbacks[i]);
        }
        // Starting from -1 shows that the outputs are written even when no callback is registered:
        // the first row expects zeros.
        int width = -1, height = -1, rate = -1;
        // Both input and output: with nobody to ask, the caller's ratio comes back unchanged, 0.5
        // in the first row.
        float ratio = c.start_ratio;
        EXPECT_EQ(provider.GetBestFormat(width, height, rate, ratio), 0);
        EXPECT_EQ(width, c.width) << c.what;
        EXPECT_EQ(height, c.height) << c.what;
        EXPECT_EQ(rate, c.rate) << c.what;
        EXPECT_FLOAT_EQ(ratio, c.ratio) << c.what;
        for (Callback& cb : callbacks)
            provider.DeregisterFrameCallback(&cb);
    }
}

TEST(ViEFrameProviderBase, DestructionTellsTheCallbacksLeft)
{
    TraceLines trace;
    Callback a, b;
    {
        // The inner scope ends the provider while both callbacks are still alive and registered,
        // so its destructor has somebody to tell.
        Provider provider;
        provider.RegisterFrameCallback(0, &a);
        provider.RegisterFrameCallback(0, &b);
    }
    EXPECT_EQ(a.destroyed + b.destroyed, 2);
    EXPECT_EQ(TraceLines::count(trace.drain(), "FrameCallbacks still exist when Provider deleted 2"), 1u);
}

// Deregisters itself from inside the provider's calls, on the provider's own thread.
class Leaving : public Callback {
public:
    // Has to be set before the callback is registered, as both overrides use it without a check.
    Provider* provider = nullptr;
    int DeliverFrame(int id, VideoFrame& f, int n, const uint32_t* c) override
    {
        // The base class records the frame first and its flags are saved, so the provider still
        // gets a normal answer from a callback that has just left.
        const int flags = Callback::DeliverFrame(id, f, n, c);
        provider->DeregisterFrameCallback(this);
        return flags;
    }
    void ProviderDestroyed(int id) override
    {
        Callback::ProviderDestroyed(id);
        // By the time a callback is told of the destruction it is no longer found in the list, so
        // trying to leave gets the ordinary failure instead of disturbing the walk over the
        // callbacks.
        EXPECT_EQ(provider->DeregisterFrameCallback(this), -1);
    }
};

TEST(ViEFrameProviderBase, ACallbackMayDeregisterItselfFromItsCall)
{
    Callback stays;
    Leaving leaving, gone;
    {
        Provider provider;
        leaving.provider = gone.provider = &provider;
        // The leaving callback comes first, so its removal happens while another one is still
        // waiting for the same frame.
        provider.RegisterFrameCallback(0, &leaving);
        provider.RegisterFrameCallback(0, &stays);
        VideoFrame frame;
        Fill(frame, 64, 3);
        provider.DeliverFrame(frame);
        EXPECT_EQ(leaving.seen.size(), 1u);
        EXPECT_FALSE(provider.IsFrameCallbackRegistered(&leaving));
        provider.DeliverFrame(frame);
        EXPECT_EQ(leaving.seen.size(), 1u);
        // Two frames in all: the removal of its neighbour during the first delivery did not make
        // the provider skip this one.
        EXPECT_EQ(stays.seen.size(), 2u);
        provider.DeregisterFrameCallback(&stays);
        provider.RegisterFrameCallback(0, &gone);   // left registered when the provider ends
    }
    // Told exactly once, although it called back into the provider from within the notice.
    EXPECT_EQ(gone.destroyed, 1);
}

} // namespace
