// wexo:sanitize
// The outside audio-processing library through the module, with stub
// libraries of ours loaded by dlopen from the build tree.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modules/audio_processing/apm/external_apm.h"
#include "modules/audio_processing/interface/audio_processing.h"
#include "tests/modules/audio_processing/trace_lines.h"

namespace external_apm_test {

using namespace ruvedor;
using wexo::test::apm::TraceLines;

namespace {

const std::string kStubDir = WEXO_APM_STUB_DIR;
// The initialisers below build on kStubDir, which works because constants of one source file are
// initialised in the order they are written.
const std::string kFull = kStubDir + "/full";
const std::string kNoProcessStream = kStubDir + "/no_process_stream";

struct ApmDeleter {
    void operator()(AudioProcessing* a) const { AudioProcessing::Destroy(a); }
};
using Apm = std::unique_ptr<AudioProcessing, ApmDeleter>;

// Controls of the loaded stub, found in the already loaded library.
template <typename F>
F StubControl(const char* name) {
    // RTLD_NOLOAD yields a handle only for a library that is already resident, so the control acts
    // on the very instance the module uses. The caller must therefore have got the full stub
    // loaded first, or the expectation below fails.
    void* so = dlopen((kFull + "/libapm.framework/libapm").c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(nullptr, so) << name;
    F f = so ? reinterpret_cast<F>(dlsym(so, name)) : nullptr;
    // Gives back just the reference taken above; the loader's own reference keeps the library
    // mapped, so f stays callable after this.
    if (so) dlclose(so);
    return f;
}

struct StubCounts {
    int allocs, initializes, process, reverse, set_configs;
};
// A snapshot of the stub's running counters. Tests compare two snapshots, so they don't depend on
// where the counting began.
StubCounts Counts() {
    StubCounts c{};
    StubControl<void (*)(int*, int*, int*, int*, int*)>("ApmStub_Counts")(
        &c.allocs, &c.initializes, &c.process, &c.reverse, &c.set_configs);
    return c;
}

// The pointer to member lets one helper read whichever flag is asked for. The record is fetched
// afresh on each call, so a change made by a setter just before is seen.
int32_t RecordValue(apm::AudioProcessing* outside, bool apm::AudioProcessingConfig::*field) {
    apm::AudioProcessingConfig config;
    EXPECT_EQ(0, outside->GetConfig(&config));
    return config.*field;
}

class ExternalApmTest : public testing::Test {
protected:
    // The directory and the loaded library are shared by the whole process, and tests here rely on
    // starting with neither. The modules are locals of the test bodies, so they are destroyed
    // before this runs.
    void TearDown() override {
        apm::ResetLibraryForTesting();
        apm::SetSharedLibDir(nullptr);
    }
};

}  // namespace

TEST_F(ExternalApmTest, OnlyAnAbsoluteDirectoryOfBoundedLength) {
    EXPECT_FALSE(apm::SetSharedLibDir("relative/dir"));
    EXPECT_STREQ("", apm::SharedLibDir());
    // With the slash this is 1001 characters and refused, while the 991 of the next line are
    // accepted.
    EXPECT_FALSE(apm::SetSharedLibDir(("/" + std::string(1000, 'a')).c_str()));
    EXPECT_TRUE(apm::SetSharedLibDir(("/" + std::string(990, 'a')).c_str()));
    EXPECT_FALSE(apm::IsSupported());  // nothing there
    EXPECT_TRUE(apm::SetSharedLibDir(nullptr));
    // Without a directory no library is looked for and the module stays internal.
    Apm a(AudioProcessing::Create(1));
    // Preset to the opposite of the expected answer, so the check below proves that the call wrote
    // it.
    bool enabled = true;
    EXPECT_EQ(nullptr, a->external_apm(enabled));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(AudioProcessing::kNoExternalError, a->enable_external_apm(true));
}

TEST_F(ExternalApmTest, MissingEntryPointIsRetried) {
    TraceLines trace(kTraceError | kTraceWarning | kTraceStateInfo);
    ASSERT_TRUE(apm::SetSharedLibDir(kNoProcessStream.c_str()));
    Apm a(AudioProcessing::Create(1));
    ASSERT_NE(nullptr, a);
    bool enabled = true;
    EXPECT_EQ(nullptr, a->external_apm(enabled));
    EXPECT_EQ(AudioProcessing::kNoExternalError, a->enable_external_apm(true));
    auto lines = trace.drain();
    // Two reports across creating the module and trying to enable the library: a failed load is
    // not remembered as final.
    EXPECT_EQ(2u, TraceLines::count(lines, "failed to load apm func Apm_ProcessStream"));

    ASSERT_TRUE(apm::SetSharedLibDir(kFull.c_str()));
    // The same module, created while loading failed, gets its adapter now; it need not be
    // recreated.
    EXPECT_EQ(0, a->enable_external_apm(true));
    EXPECT_NE(nullptr, a->external_apm(enabled));
    EXPECT_TRUE(enabled);
    lines = trace.drain();
    EXPECT_EQ(1u, TraceLines::count(lines, "load apm success: " + kFull + "/libapm.framework/libapm"));
    // The library's own messages come through the trace.
    EXPECT_EQ(1u, TraceLines::count(lines, "apm-log stub initialised"));
}

TEST_F(ExternalApmTest, SwitchingMirrorsEnableStates) {
    // Created before the directory is set, so the Enable calls below act on the internal
    // components and the later switch has states to carry over.
    Apm a(AudioProcessing::Create(1));  // no library yet: internal chain
    ASSERT_EQ(0, a->noise_suppression()->Enable(true));
    ASSERT_EQ(0, a->gain_control()->Enable(true));
    ASSERT_EQ(0, a->high_pass_filter()->Enable(true));
    ASSERT_EQ(0, a->level_estimator()->Enable(true));

    ASSERT_TRUE(apm::SetSharedLibDir(kFull.c_str()));
    ASSERT_EQ(0, a->enable_external_apm(true));
    bool enabled = false;
    apm::AudioProcessing* outside = a->external_apm(enabled);
    ASSERT_NE(nullptr, outside);
    using C = apm::AudioProcessingConfig;
    EXPECT_TRUE(RecordValue(outside, &C::high_pass_filter));
    EXPECT_TRUE(RecordValue(outside, &C::noise_suppression));
    EXPECT_TRUE(RecordValue(outside, &C::gain_control));
    // Enabling the one gain control sets both gain flags of the record.
    EXPECT_TRUE(RecordValue(outside, &C::gain_control2));
    EXPECT_FALSE(RecordValue(outside, &C::echo_cancellation));
    EXPECT_FALSE(RecordValue(outside, &C::echo_control_mobile));

    // The library's components stand in for the module's own.
    EXPECT_EQ(outside->gain_control(), a->gain_control());
    EXPECT_EQ(255, a->gain_control()->analog_level_maximum());
    // The limits are accepted but have no effect: the minimum still reads 0, not 10.
    EXPECT_EQ(0, a->gain_control()->set_analog_level_limits(10, 20));
    EXPECT_EQ(0, a->gain_control()->analog_level_minimum());
    EXPECT_EQ(0, a->gain_control()->set_stream_analog_level(128));
    // The stub answers one more than it was given, 128 becoming 129, so the value must have come
    // from the library and not from a copy in the module.
    EXPECT_EQ(129, a->gain_control()->stream_analog_level());
    float level = 0, snr = 0;
    EXPECT_EQ(0, a->noise_suppression()->GetNoiseLevel(&level, &snr));
    EXPECT_EQ(42.5f, level);
    EXPECT_EQ(-5, outside->ProcessStream(16000, 1, nullptr));

    // The library processes the frame (the stub halves it); the level meter still runs.
    const StubCounts before = Counts();
    AudioFrame f;
    f.sample_rate_hz_ = 16000;
    f.samples_per_channel_ = 160;
    f.num_channels_ = 1;
    for (int i = 0; i < 160; ++i) f.data_[i] = 1000;
    EXPECT_EQ(0, a->ProcessStream(&f));
    EXPECT_EQ(500, f.data_[0]);
    EXPECT_EQ(before.process + 1, Counts().process);
    EXPECT_EQ(0, a->AnalyzeReverseStream(&f));
    EXPECT_EQ(before.reverse + 1, Counts().reverse);
    // The level is in decibels below full scale, so smaller is louder: a constant 500 gives
    // 20*log10(32768/500), about 36, whereas silence would read far above 40.
    EXPECT_LT(a->level_estimator()->RMS(), 40);

    // Setters mirror into the record while the library processes.
    EXPECT_EQ(0, a->high_pass_filter()->Enable(false));
    EXPECT_FALSE(RecordValue(outside, &C::high_pass_filter));
    // This reaches the library's component, and the internal one learns of it at the switch back,
    // where it reads as disabled although it was enabled at the start.
    EXPECT_EQ(0, a->noise_suppression()->Enable(false));  // the library's switch
    // Switching off: the internal gain and noise components follow the record.
    EXPECT_EQ(0, a->enable_external_apm(false));
    EXPECT_TRUE(a->gain_control()->is_enabled());
    EXPECT_FALSE(a->noise_suppression()->is_enabled());
    // Switching off keeps the adapter alive, so the pointer obtained earlier may still be used
    // below.
    EXPECT_EQ(outside, a->external_apm(enabled));  // kept
    EXPECT_FALSE(enabled);
    // The delay still reaches the kept adapter.
    EXPECT_EQ(0, a->set_stream_delay_ms(30));
    EXPECT_EQ(30, outside->StreamDelayMs());
}

TEST_F(ExternalApmTest, FailingAllocGivesNoAdapter) {
    TraceLines trace(kTraceError);
    ASSERT_TRUE(apm::SetSharedLibDir(kFull.c_str()));
    // Also brings the library into memory, which StubControl needs before any module exists.
    ASSERT_TRUE(apm::IsSupported());
    StubControl<void (*)(int)>("ApmStub_SetAllocResult")(5);
    Apm a(AudioProcessing::Create(1));
    bool enabled = true;
    EXPECT_EQ(nullptr, a->external_apm(enabled));
    EXPECT_EQ(AudioProcessing::kNoExternalError, a->enable_external_apm(true));
    // The stub keeps the result it was told to give, so it is set back to 0 for the next attempt
    // to succeed.
    StubControl<void (*)(int)>("ApmStub_SetAllocResult")(0);
    EXPECT_EQ(0, a->enable_external_apm(true));
    const auto lines = trace.drain();
    // One error from Create and one from the first enable; the last enable adds none.
    EXPECT_EQ(2u, TraceLines::count(lines, "Apm_Alloc error: 5"));
}

TEST_F(ExternalApmTest, EightThreadsLoadTheLibraryOnce) {
    TraceLines trace(kTraceError | kTraceStateInfo);
    ASSERT_TRUE(apm::SetSharedLibDir(kFull.c_str()));
    std::vector<Apm> modules(8);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Holds every thread until all eight have arrived, so that the Create calls overlap;
            // otherwise the first could finish loading before the others start.
            while (ready.load() < 8) {
            }
            // Each thread writes its own slot of a vector sized beforehand, so no lock is needed;
            // the slots are read after the joins.
            modules[t].reset(AudioProcessing::Create(t));
        });
    }
    for (auto& th : threads) th.join();
    for (auto& m : modules) {
        bool enabled = false;
        ASSERT_NE(nullptr, m);
        EXPECT_NE(nullptr, m->external_apm(enabled));
        EXPECT_TRUE(enabled);
    }
    const auto lines = trace.drain();
    // Eight modules have adapters, yet the load is reported once: the threads share one loaded
    // library.
    EXPECT_EQ(1u, TraceLines::count(lines, "load apm success"));
    EXPECT_EQ(0u, TraceLines::count(lines, "failed to load apm"));
}

}  // namespace external_apm_test
