// wexo:sanitize
// The two echo components and the canceller over the outside echo-control
// library, driven through the module with stand-in cores installed in the
// components' core tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/echo_cancellation_fraunhofer.h"
#include "modules/audio_processing/echo_cores.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "tests/modules/audio_processing/trace_lines.h"
#include "tests/support/test_support.h"

namespace echo_components_test {

using namespace ruvedor;
using wexo::test::FakeClock;
using wexo::test::apm::TraceLines;

namespace {

// A stand-in core that records what it was given.
struct FakeCore {
    // Counts accepted initialisations only; a refused rate leaves it alone.
    // PerFrameParametersAndPauses uses it to detect a restart.
    int inits = 0;
    int rate = 0;
    // The last failure code. Calls themselves return just -1, and the code is fetched through a
    // separate table entry. Nothing resets it after a later success.
    int error = 0;
    int processError = 0;  // error code a Process call reports
    // Only the first sample of a block is kept. That is enough to tell which channel arrived,
    // because Frame fills each channel with one constant.
    int16_t lastNear = 0;
    int16_t lastFar = 0;
    bool lastCleanNull = true;
    int echoStatus = 0;
    // Handed out as the far-end scale, which AnalyzeReverseStream passes on as its return value.
    int howl = 3;
    // The last configuration accepted; a refused one does not overwrite it.
    AecConfig config{};
    AecRecordingCallback callback = nullptr;
    void* user = nullptr;
    // Must hold as many bytes as the mobile table's size entry reports, since the path entries
    // copy the given size without a check.
    std::vector<uint8_t> echoPath = std::vector<uint8_t>(130, 0);
};
// The cores belong to the components, which create and free them through the tables. Freeing
// removes the entry, so an empty list means that nothing leaked, and the indices of later cores
// move down.
std::vector<FakeCore*> g_cores;  // in creation order

FakeCore* C(void* h) { return static_cast<FakeCore*>(h); }
// Follows the cores' convention of returning -1 and leaving the detail to be asked for, so the
// components' mapping of codes is exercised.
int Fail(void* h, int code) {
    C(h)->error = code;
    return -1;
}

// The entries are matched by position, so their order has to follow the members of the table type.
// Lambdas without captures convert to plain function pointers, which is why all state lives behind
// the handle or in g_cores.
const EchoCancellerCoreApi kFakeAec = {
    [](void** h) { g_cores.push_back(new FakeCore); *h = g_cores.back(); return 0; },
    [](void* h) { g_cores.erase(std::find(g_cores.begin(), g_cores.end(), C(h))); delete C(h); return 0; },
    [](void* h, int32_t rate, int32_t) {
        if (rate != 8000 && rate != 16000 && rate != 32000) return Fail(h, 12004);
        C(h)->rate = rate;
        ++C(h)->inits;
        return 0;
    },
    [](void* h, AecConfig c) {
        // A suppression mode of 7 fails here with 12004, which the components turn into -6.
        if (c.init_supp_mode < 0 || c.init_supp_mode > 2 || c.suppression_level < 0) return Fail(h, 12004);
        C(h)->config = c;
        return 0;
    },
    [](void* h, const int16_t* far, int16_t) { C(h)->lastFar = far[0]; return 0; },
    [](void* h, const int16_t* near, const int16_t*, int16_t*, int16_t*, int16_t, int16_t, int32_t) {
        // Recorded before the failure check, so a call that reports an error still leaves its
        // input behind. The output buffers are not written.
        C(h)->lastNear = near[0];
        return C(h)->processError ? Fail(h, C(h)->processError) : 0;
    },
    [](void* h, int16_t* status) { *status = (int16_t)C(h)->echoStatus; return 0; },
    [](void*, AecMetrics* m) {
        // The values give away their position in the flat copy: 1 to 4 must land at indices 0 to 3
        // and 13 to 16 at 12 to 15.
        m->residual_echo_return_loss = {1, 2, 3, 4};
        m->suppression_attenuation = {13, 14, 15, 16};
        return 0;
    },
    [](void*, int* median, int* std) { *median = 5; *std = 6; return 0; },
    [](void* h) { return C(h)->error; },
    [](void* h, int* scale) { *scale = C(h)->howl; return 0; },
    [](void* h, AecRecordingCallback cb, void* user) { C(h)->callback = cb; C(h)->user = user; return 0; },
};

// Same scheme as the table above, but with separate pointers for the noisy and the clean signal
// and with echo path storage.
const EchoControlMobileCoreApi kFakeAecm = {
    [](void** h) { g_cores.push_back(new FakeCore); *h = g_cores.back(); return 0; },
    [](void* h) { g_cores.erase(std::find(g_cores.begin(), g_cores.end(), C(h))); delete C(h); return 0; },
    [](void* h, int32_t rate) {
        // 32 kHz is not accepted here, unlike in the canceller's table.
        if (rate != 8000 && rate != 16000) return Fail(h, 12004);
        ++C(h)->inits;
        return 0;
    },
    [](void* h, AecmConfig c) {
        return c.cngMode > 1 || c.echoMode < 0 || c.echoMode > 4 ? Fail(h, 12004) : 0;
    },
    [](void* h, const int16_t* far, int16_t) { C(h)->lastFar = far[0]; return 0; },
    [](void* h, const int16_t* noisy, const int16_t* clean, int16_t*, int16_t, int16_t) {
        C(h)->lastNear = noisy[0];
        // The clean pointer is null unless noise suppression runs, and this flag is how the tests
        // see the difference.
        C(h)->lastCleanNull = clean == nullptr;
        return C(h)->processError ? Fail(h, C(h)->processError) : 0;
    },
    [](void* h, const void* path, size_t size) { std::memcpy(C(h)->echoPath.data(), path, size); return 0; },
    [](void* h, void* path, size_t size) { std::memcpy(path, C(h)->echoPath.data(), size); return 0; },
    [] { return size_t{130}; },
    [](void* h) { return C(h)->error; },
};

FakeClock g_clock;
// A plain function over the test clock, given to the module in Make, so that pauses between frames
// can be simulated without waiting.
int64_t Now() { return g_clock.nowMs(); }

struct ApmDeleter {
    void operator()(AudioProcessing* a) const { AudioProcessing::Destroy(a); }
};
using Apm = std::unique_ptr<AudioProcessing, ApmDeleter>;

class EchoComponentsTest : public testing::Test {
protected:
    // The tables are installed before the test body creates a module, so that no component picks
    // up a built-in core.
    void SetUp() override {
        SetEchoCancellerCore(&kFakeAec);
        SetEchoControlMobileCore(&kFakeAecm);
    }
    // The tables and the library path are shared by the whole process and would otherwise reach
    // later tests. The modules are locals of the test body and are gone by now, so a core still in
    // the list was not freed.
    void TearDown() override {
        SetEchoCancellerCore(BuiltInEchoCancellerCore());
        SetEchoControlMobileCore(BuiltInEchoControlMobileCore());
        SetEchoControlLibraryPath(nullptr);
        EXPECT_TRUE(g_cores.empty());
    }
    // Uses the same channel count for capture input and output. The test clock goes in before any
    // component is enabled, so no frame is timed by the real one.
    Apm Make(int rate = 16000, int channels = 1, int reverse = 1) {
        Apm a(AudioProcessing::Create(0));
        EXPECT_EQ(0, a->set_sample_rate_hz(rate));
        EXPECT_EQ(0, a->set_num_channels(channels, channels));
        EXPECT_EQ(0, a->set_num_reverse_channels(reverse));
        static_cast<AudioProcessingImpl*>(a.get())->set_clock(Now);
        return a;
    }
    // Channel c holds the constant base * (c + 1), so base 100 gives 100 on the left and 200 on
    // the right, and a single sample identifies the channel.
    static AudioFrame Frame(int rate, int channels, int16_t base) {
        AudioFrame f;
        f.sample_rate_hz_ = rate;
        f.num_channels_ = (uint8_t)channels;
        f.samples_per_channel_ = (uint16_t)(rate / 100);
        for (int i = 0; i < rate / 100; ++i)
            for (int c = 0; c < channels; ++c) f.data_[i * channels + c] = (int16_t)(base * (c + 1));
        return f;
    }
};

}  // namespace

TEST_F(EchoComponentsTest, NoCoreTableMeansNoCores) {
    SetEchoCancellerCore(nullptr);
    Apm a = Make();
    // The failure has to leave the component disabled, or later frames would run without a core.
    EXPECT_EQ(AudioProcessing::kCreationFailedError, a->echo_cancellation()->Enable(true));
    EXPECT_FALSE(a->echo_cancellation()->is_enabled());
}

TEST_F(EchoComponentsTest, CancellersExcludeEachOther) {
    Apm a = Make();
    EXPECT_EQ(0, a->echo_cancellation()->Enable(true));
    EXPECT_EQ(-6, a->echo_control_mobile()->Enable(true));
    EXPECT_TRUE(a->echo_cancellation()->is_enabled());
    EXPECT_FALSE(a->echo_control_mobile()->is_enabled());
    // Switching from one to the other takes an explicit disable first. The refusal is then checked
    // in the opposite direction too.
    EXPECT_EQ(0, a->echo_cancellation()->Enable(false));
    EXPECT_EQ(0, a->echo_control_mobile()->Enable(true));
    EXPECT_EQ(-6, a->echo_cancellation()->Enable(true));
    EXPECT_FALSE(a->echo_cancellation()->is_enabled());
}

TEST_F(EchoComponentsTest, OneCorePerChannelPair) {
    Apm a = Make(16000, 2, 2);
    ASSERT_EQ(0, a->echo_cancellation()->Enable(true));
    // Two capture channels times two far-end channels make four cores.
    ASSERT_EQ(4u, g_cores.size());
    AudioFrame far = Frame(16000, 2, 11);  // channel 0: 11, channel 1: 22
    EXPECT_EQ(3, a->AnalyzeReverseStream(&far));  // the core's far-end scale
    AudioFrame near = Frame(16000, 2, 100);
    ASSERT_EQ(0, a->set_stream_delay_ms(20));
    ASSERT_EQ(0, a->ProcessStream(&near));
    // Handle i * 2 + j: capture channel 1 with far-end channel 0 is core 2.
    EXPECT_EQ(200, g_cores[2]->lastNear);
    EXPECT_EQ(11, g_cores[2]->lastFar);
    // Core 1 is 0 * 2 + 1, so it pairs capture channel 0 with far-end channel 1.
    EXPECT_EQ(100, g_cores[1]->lastNear);
    EXPECT_EQ(22, g_cores[1]->lastFar);
}

TEST_F(EchoComponentsTest, PerFrameParametersAndPauses) {
    Apm a = Make();
    EchoCancellation* ec = a->echo_cancellation();
    ASSERT_EQ(0, ec->Enable(true));
    AudioFrame f = Frame(16000, 1, 10);
    EXPECT_EQ(-11, a->ProcessStream(&f));  // no delay
    ASSERT_EQ(0, ec->enable_drift_compensation(true));
    // The delay counts for one frame only, so it is set again before each attempt; without it the
    // next -11 would not prove that the drift is missing.
    a->set_stream_delay_ms(10);
    EXPECT_EQ(-11, a->ProcessStream(&f));  // no drift
    a->set_stream_delay_ms(10);
    ec->set_stream_drift_samples(2);
    EXPECT_EQ(0, a->ProcessStream(&f));
    // With drift compensation off again, the loop below needs to supply only the delay.
    ASSERT_EQ(0, ec->enable_drift_compensation(false));

    // Taken after all the configuration above, so that starts caused by enabling are not counted.
    // The clock has not moved between the earlier frames.
    const int inits = g_cores[0]->inits;
    for (int64_t gap : {10, 10, 2500, 10}) {
        g_clock.advanceMs(gap);
        a->set_stream_delay_ms(10);
        ASSERT_EQ(0, a->ProcessStream(&f));
    }
    EXPECT_EQ(inits + 1, g_cores[0]->inits);  // only the 2.5 s gap restarted it

    g_cores[0]->echoStatus = 1;
    a->set_stream_delay_ms(10);
    ASSERT_EQ(0, a->ProcessStream(&f));
    EXPECT_TRUE(ec->stream_has_echo());
}

TEST_F(EchoComponentsTest, CoreErrorsAreMapped) {
    struct Case {
        // The code the core reports, then what ProcessStream returns with the canceller and with
        // the mobile component.
        int core, aec, aecm;
    };
    // The two columns differ on purpose. Code 12050 is let through by the canceller but becomes -1
    // in the mobile component, and a code outside the known set, such as 99, becomes -1 in both.
    const Case cases[] = {{12000, -4, -1}, {12001, -1, -4}, {12003, -1, -5}, {12004, -6, -6},
                          {12050, 0, -1}, {12100, -1, -13}, {99, -1, -1}};
    for (const Case& c : cases) {
        Apm a = Make();
        ASSERT_EQ(0, a->echo_cancellation()->Enable(true));
        g_cores[0]->processError = c.core;
        AudioFrame f = Frame(16000, 1, 10);
        a->set_stream_delay_ms(10);
        EXPECT_EQ(c.aec, a->ProcessStream(&f)) << c.core;
        // The mobile core's codes map differently.
        ASSERT_EQ(0, a->echo_cancellation()->Enable(false));
        ASSERT_EQ(0, a->echo_control_mobile()->Enable(true));
        // The core created last is the mobile one, whether or not the canceller's core is still in
        // the list.
        g_cores.back()->processError = c.core;
        a->set_stream_delay_ms(10);
        EXPECT_EQ(c.aecm, a->ProcessStream(&f)) << c.core;
    }
}

TEST_F(EchoComponentsTest, ConfigurationRefusedByTheCore) {
    Apm a = Make();
    EchoCancellation* ec = a->echo_cancellation();
    // Disabled: stored without a word, refused when enabling.
    EXPECT_EQ(0, ec->set_init_supp_mode(7));
    EXPECT_EQ(0, ec->enable_metrics(true));
    EXPECT_EQ(-6, ec->Enable(true));
    EXPECT_FALSE(ec->is_enabled());
    ASSERT_EQ(0, ec->set_init_supp_mode(0));
    ASSERT_EQ(0, ec->Enable(true));
    // Enabled: every later configuration fails until the mode is mended.
    EXPECT_EQ(-6, ec->set_init_supp_mode(7));
    EXPECT_EQ(-6, ec->enable_metrics(false));
    EXPECT_EQ(0, ec->set_init_supp_mode(1));
    EXPECT_EQ(0, ec->enable_metrics(true));
    // The core sees the metrics switch only now, once the mode is acceptable again.
    EXPECT_EQ(1, g_cores[0]->config.metrics);
    ASSERT_EQ(0, ec->enable_aes(true));
    EXPECT_EQ(1, g_cores[0]->config.mode);

    EchoCancellation::Metrics m;
    ASSERT_EQ(0, ec->GetMetrics(&m));
    EXPECT_EQ(1, m.values[0]);  // the core's record in its order, widened
    EXPECT_EQ(4, m.values[3]);
    EXPECT_EQ(13, m.values[12]);
    EXPECT_EQ(16, m.values[15]);
    int median = 0, std = 0;
    // Delay figures need delay logging switched on; until then the core is not asked and the
    // answer is -12.
    EXPECT_EQ(-12, ec->GetDelayMetrics(&median, &std));
    ASSERT_EQ(0, ec->enable_delay_logging(true));
    EXPECT_EQ(0, ec->GetDelayMetrics(&median, &std));
    EXPECT_EQ(5, median);

    // Recording: the core's blocks reach the stream, 6 bytes per sample.
    struct Counter : OutStream {
        int bytes = 0;
        bool Write(const void*, int len) override {
            bytes += len;
            return true;
        }
    } stream;
    ASSERT_EQ(0, ec->StartAecRecording(&stream));
    // Three signals of 64 samples at 2 bytes each make the 384 bytes expected below.
    int16_t block[64 * 3] = {0};
    // Calls the registered function as a core would, with the user pointer it was given.
    g_cores[0]->callback(g_cores[0], block, 64, g_cores[0]->user);
    EXPECT_EQ(384, stream.bytes);
    // The stream is declared after the module and so is destroyed before it. Recording has to stop
    // first, or the core would keep a callback leading to a dead object.
    ASSERT_EQ(0, ec->StopAecRecording());
    EXPECT_EQ(nullptr, g_cores[0]->callback);
}

TEST_F(EchoComponentsTest, MobileControlRatesReferenceAndEchoPath) {
    {
        // The two unsupported rates are told apart: 32 kHz gives -7 and 48 kHz gives -6.
        Apm a = Make(32000);
        EXPECT_EQ(-7, a->echo_control_mobile()->Enable(true));
    }
    {
        Apm a = Make(48000);
        EXPECT_EQ(-6, a->echo_control_mobile()->Enable(true));
    }
    Apm a = Make(16000);
    EchoControlMobile* m = a->echo_control_mobile();
    std::vector<uint8_t> path(130);
    // Every byte has a different value, so a shifted or shortened copy would not compare equal.
    for (int i = 0; i < 130; ++i) path[i] = (uint8_t)i;
    EXPECT_EQ(-12, m->GetEchoPath(path.data(), path.size()));
    // A path given while disabled is kept and handed to the core on Enable, which is what the
    // comparison below proves. Reading it back, in contrast, needs the component enabled.
    ASSERT_EQ(0, m->SetEchoPath(path.data(), path.size()));
    ASSERT_EQ(0, m->Enable(true));
    std::vector<uint8_t> back(130);
    ASSERT_EQ(0, m->GetEchoPath(back.data(), back.size()));
    EXPECT_EQ(path, back);

    AudioFrame f = Frame(16000, 1, 10);
    a->set_stream_delay_ms(10);
    ASSERT_EQ(0, a->ProcessStream(&f));
    EXPECT_TRUE(g_cores[0]->lastCleanNull);
    // With noise suppression the core gets the signal from before it.
    ASSERT_EQ(0, a->noise_suppression()->Enable(true));
    a->set_stream_delay_ms(10);
    ASSERT_EQ(0, a->ProcessStream(&f));
    EXPECT_FALSE(g_cores[0]->lastCleanNull);
    // The first pass left the frame at 10 because the fake core writes no output, so this is the
    // input as it was before suppression.
    EXPECT_EQ(10, g_cores[0]->lastNear);
    f = Frame(16000, 1, 10);
    // No delay was set for this frame, and the mobile component insists on one just as the
    // canceller does.
    EXPECT_EQ(-11, a->ProcessStream(&f));
}

TEST_F(EchoComponentsTest, OutsideEchoControlPlaceholdersAndLibrary) {
    EXPECT_EQ(-1.0f, EchoControlToFloat(-32768));
    EXPECT_EQ(32767, EchoControlFromFloat(1.5f));  // saturates rather than wrapping
    EXPECT_EQ(-32768, EchoControlFromFloat(-2.0f));
    // Scaled by 32768 this is slightly below -1. The result -1 shows that the conversion does not
    // round down, which would give -2.
    EXPECT_EQ(-1, EchoControlFromFloat(-1.0f / 32768 - 1e-9f));

    // Starts collecting before the module exists, so the messages of both Enable attempts below
    // are caught.
    TraceLines trace(kTraceError | kTraceStateInfo);
    Apm a = Make();
    a->set_echo_cancellation(true);
    // Fetched after the switch above, so that it refers to the outside canceller.
    EchoCancellation* ec = a->echo_cancellation();
    EXPECT_EQ(-6, ec->set_suppression_level(EchoCancellation::kVeryHighSuppression));
    EXPECT_EQ(0, ec->set_suppression_level(EchoCancellation::kHighSuppression));
    // No library is set yet, so opening fails. The second attempt shows that a failure is not
    // remembered: the whole opening runs again, and each message appears twice.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(-1, ec->Enable(true));
        EXPECT_FALSE(ec->is_enabled());
    }
    auto lines = trace.drain();
    EXPECT_EQ(2u, TraceLines::count(lines, "filter length set to mode dependent default value: 100 ms"));
    EXPECT_EQ(2u, TraceLines::count(lines, "Error in Opening Echo Control. Exiting application. "));

    EXPECT_FALSE(SetEchoControlLibraryPath("relative/libecho.so"));
    ASSERT_TRUE(SetEchoControlLibraryPath(WEXO_ECHO_CONTROL_STUB));
    ASSERT_EQ(0, ec->Enable(true));
    EXPECT_EQ(-6, a->echo_control_mobile()->Enable(true));
    AudioFrame far = Frame(16000, 1, 1000);
    // The result is 1 and not the fake core's 3, because no internal canceller core is enabled.
    EXPECT_EQ(1, a->AnalyzeReverseStream(&far));  // the scale comes from the internal canceller
    AudioFrame near = Frame(16000, 1, 3000);
    a->set_stream_delay_ms(0);
    ASSERT_EQ(0, a->ProcessStream(&near));
    EXPECT_EQ(2000, near.data_[0]);  // the stub subtracts the far end
    // The last sample shows that the subtraction, 3000 - 1000, reached the end of the 160-sample
    // frame.
    EXPECT_EQ(2000, near.data_[159]);
    EchoCancellation::Metrics m;
    EXPECT_EQ(-12, ec->GetMetrics(&m));
    // Switching metrics on changes the answer from -12, not enabled, to -1: this canceller has no
    // figures to give.
    ec->enable_metrics(true);
    EXPECT_EQ(-1, ec->GetMetrics(&m));

    // A module at 32 kHz is refused even though the library is loaded and works at 16 kHz.
    Apm wide = Make(32000);
    wide->set_echo_cancellation(true);
    EXPECT_EQ(-7, wide->echo_cancellation()->Enable(true));
}

}  // namespace echo_components_test
