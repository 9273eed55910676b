// CPU load control: capacity by machine name, the frame-rate and throughput
// limits it gives, the load checks, and the load model's start, steps and
// its file in the SDK data folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "modules/video_coding/main/source/cpu_load_control.h"
#include "platform/appinfo/app_info.h"
#include "platform/datadir/data_dir.h"
#include "tests/modules/video_coding/vcm_test_clock.h"
#include "tests/support/test_support.h"

using namespace ruvedor;
using wexo::test::VcmFakeClock;

namespace {

// Sets the machine name for a scope and returns to the default name at its end, not to an earlier
// override, so scopes must not be nested. Open it before building the CpuLoadControl that should
// see the name.
struct ModelScope {
    explicit ModelScope(const char* model) { Papp_SetModel(model); }
    ~ModelScope() { Papp_SetModel(nullptr); }
};

struct Observer : public CpuOverLoadObserver {
    void CpuOverloadCallback(int level) override { lastLevel = level; }
    void MaxDecodeThroughput(float v) override
    {
        throughput = v;
        ++calls;
    }
    // Starts at -1, which no test sends, so a level that was never delivered can be told from a
    // real one.
    int lastLevel = -1;
    float throughput = 0;
    int calls = 0;
};

} // namespace

TEST(VcmCpuLoadControl, CapacityByMachineName)
{
    struct Row {
        const char* name;
        float before;
    };
    // The values are capacities before the factor 1.3: iPad2,5 gives 4096000 x 1.3 = 5324800. Zero
    // stands for no known limit. "iPhone10,3" expects 0, so the whole model number counts and not
    // just its first digit.
    const Row rows[] = {
        {"iPhone3,1", 500000},     {"iPhone4,1", 4096000}, {"iPhone5,2", 10000000}, {"iPhone6,1", 20000000},
        {"iPhone9,4", 20000000},   {"iPhone2,1", 0},       {"iPhone10,3", 0},       {"iPhone15,2", 0},
        {"iPad1,1", 500000},       {"iPad2,5", 4096000},   {"iPad3,4", 6144000},    {"iPad13,1", 500000},
        {"iPad8,1", 10000000},     {"iPod4,1", 500000},    {"iPod5,1", 4096000},    {"iPod7,1", 10000000},
        {"iPod3,1", 0},            {"x86_64", 0},          {"", 0},
    };
    for (const Row& r : rows)
        EXPECT_FLOAT_EQ(CpuLoadControl::DeviceCapacity(r.name), r.before * 1.3f) << r.name;
    EXPECT_EQ(CpuLoadControl::DeviceCapacity(nullptr), 0);
}

TEST(VcmCpuLoadControl, LimitsFromCapacity)
{
    VcmFakeClock clock;
    {
        CpuLoadControl c(&clock);   // the default machine, "iPhone15,2": no limits
        c.UpdateResolution(640, 480);
        EXPECT_EQ(c.CpuLimitedMaxFps(), 30);
        EXPECT_EQ(c.CpuLimitedEncodeState(), 0);
    }
    ModelScope ipad("iPad2,5");
    CpuLoadControl c(&clock);
    EXPECT_FLOAT_EQ(c.Capacity(), 5324800);
    EXPECT_EQ(c.CpuLimitedMaxFps(), 30);   // no encode size yet
    c.UpdateResolution(640, 480);
    // 5324800 / (640 x 480) = 17.3, cut down to 17.
    EXPECT_EQ(c.CpuLimitedMaxFps(), 17);
    EXPECT_FLOAT_EQ(c.CpuLimitedEncodeState(), 5324800);
    c.UpdateDecodeState(0.275f);   // 2.75 Mpixel/s decoded cost 1 Mpixel/s of encoding
    c.UpdateCameraState(1.8f);     // 18 Mpixel/s captured as well
    // Decoding and capture take 1 Mpixel/s each from the capacity, which leaves 3324800; divided
    // by 307200 pixels that is 10.8, cut down to 10.
    EXPECT_NEAR(c.CpuLimitedEncodeState(), 5324800 - 2000000, 1);
    EXPECT_EQ(c.CpuLimitedMaxFps(), 10);
    // VP8 is credited with 10 % more throughput, applied after the other loads have been
    // subtracted.
    c.SetEncodeCodecType(kVideoCodecVP8);
    EXPECT_NEAR(c.CpuLimitedEncodeState(), 1.1 * (5324800 - 2000000), 2);
    c.SetTargetProcessCpuLoad(0);   // out of range: off
    EXPECT_EQ(c.CpuLimitedMaxFps(), 30);
    EXPECT_EQ(c.CpuLimitedEncodeState(), 0);

    Observer obs;
    // Registering reports a decode throughput at once. It comes from the full capacity, without
    // the decode and camera loads set above, and is sent although the target load is off.
    c.RegisterObserver(&obs);
    EXPECT_FLOAT_EQ(obs.throughput, 5324800 * 0.8f * 2.75f);
    // Registration alone does not pass levels on; that takes Enable(true).
    c.CpuOverLoadCallback(2);
    EXPECT_EQ(obs.lastLevel, -1);   // disabled
    c.Enable(true);
    c.CpuOverLoadCallback(2);
    EXPECT_EQ(obs.lastLevel, 2);
}

TEST(VcmCpuLoadControl, DecodeAndCameraUse)
{
    // Loads are in units of 10 Mpixel/s. Decoding equal to encoding is accepted and twice as much
    // is not, while no load at all counts as too much decoding.
    struct Case {
        float encode, decode, camera;
        bool decodeTooMuch, cameraTooMuch;
    };
    // Twice the capacity is 10649600, so a camera load of 2 (20 Mpixel/s) exceeds it. That alone
    // is not enough: with an encode load of 1 instead of 0.1, the same camera load is accepted.
    const Case cases[] = {
        {0, 0, 0, true, false},     {1, 1, 0, false, false},  {1, 2, 0, true, false},
        {0.1f, 0, 2, false, true},  {0.1f, 0, 0.5f, false, false},   // 0.5e7 is below twice the capacity
        {1, 0, 2, false, false},
    };
    ModelScope ipad("iPad2,5");
    VcmFakeClock clock;
    for (const Case& k : cases) {
        CpuLoadControl c(&clock);
        c.UpdateEncodeState(k.encode);
        c.UpdateDecodeState(k.decode);
        c.UpdateCameraState(k.camera);
        float e = -1, d = -1;
        EXPECT_EQ(c.IsDecodeUseTooMuch(e, d), k.decodeTooMuch) << k.encode << "/" << k.decode;
        // The two outputs are checked only when the answer is yes, and they come back in pixels
        // per second, not in the units passed in.
        if (k.decodeTooMuch) {
            EXPECT_FLOAT_EQ(e, k.encode * 1e7f);
            EXPECT_FLOAT_EQ(d, k.decode * 1e7f);
        }
        EXPECT_EQ(c.IsCameraUseTooMuch(), k.cameraTooMuch) << k.camera;
    }
}

TEST(VcmCpuLoadControl, LoadModelStartStepsAndFile)
{
    wexo::test::TempDir dir;
    // The folder must be set before the first CpuLoadControl and stay set until the last one is
    // gone, since the parameters are looked up there and saved at destruction.
    Pdata_SetDir(dir.path().c_str());
    ModelScope ipad("iPad2,5");
    VcmFakeClock clock;
    const std::string file = dir.path() + "/SgdParameters";
    {
        CpuLoadControl c(&clock);
        Observer obs;
        c.RegisterObserver(&obs);
        c.UpdateEncodeState(1.0f);
        c.UpdateDecodeState(0.5f);
        c.UpdateCameraState(2.0f);
        c.UpdateParameters(40, 0, 50);   // the first report is skipped
        EXPECT_FALSE(c.ModelInitialised());
        c.UpdateParameters(40, 0, 50);   // no file: the analytic start
        ASSERT_TRUE(c.ModelInitialised());
        float t[4];
        c.Parameters(t);
        // The decode load is divided by 1.5 because its weight is. Here s = 0.333 + 1 + 2 = 3.333,
        // so t[0] = 40 / 2.667 = 15, t[1] = 25 / 3.333 = 7.5, t[2] = 5 and t[3] = 7.5. The start
        // reproduces the measurement: 15 + 7.5 + 2.5 + 15 = 40.
        const float s = 0.5f / 1.5f + 1.0f + 2.0f;
        EXPECT_FLOAT_EQ(t[0], 40 / (0.5f * s + 1));
        EXPECT_FLOAT_EQ(t[1], (40 - t[0]) / s);
        EXPECT_FLOAT_EQ(t[2], t[1] / 1.5f);
        EXPECT_FLOAT_EQ(t[3], t[1]);
        // One call came from registering and one from the start of the model.
        EXPECT_EQ(obs.calls, 2);
        // What remains of 90 points after the base and camera shares goes to decoding: (90 - 15 -
        // 15) x 0.8 x 1e7 / 5 = 96 Mpixel/s. The encode share is not subtracted.
        EXPECT_FLOAT_EQ(obs.throughput, (90 - t[0] - t[3] * 2.0f) * 0.8f * 1e7f / t[2]);

        c.UpdateParameters(60, 0, 96);   // overall above 95: no step
        float same[4];
        c.Parameters(same);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(same[i], t[i]);
        // Each weight moves by -g times its own load, and the base by -g alone: +0.05 for base and
        // encode, +0.025 for decode at 0.5, +0.1 for camera at 2. The prediction rises to about
        // 40.3, towards 45.
        c.UpdateParameters(45, 0, 60);   // predicted 40, measured 45: r = -5, g = -0.05
        c.Parameters(same);
        EXPECT_NEAR(same[0], t[0] + 0.05f, 1e-4);
        EXPECT_NEAR(same[1], t[1] + 0.05f, 1e-4);
        EXPECT_NEAR(same[2], t[2] + 0.025f, 1e-4);
        EXPECT_NEAR(same[3], t[3] + 0.1f, 1e-4);
    }
    // Saved at destruction, in the data folder, four numbers on one line.
    std::string saved = wexo::test::readFile(file);
    float a, b, c2, d;
    ASSERT_EQ(std::sscanf(saved.c_str(), "%f %f %f %f", &a, &b, &c2, &d), 4);
    EXPECT_EQ(saved.find('\n'), std::string::npos);

    // A file predicting the measured load within 5 points is taken as is.
    ASSERT_TRUE(wexo::test::writeFile(file, "10 20 4 5"));
    {
        CpuLoadControl c(&clock);
        c.UpdateEncodeState(1.0f);
        c.UpdateDecodeState(0.5f);
        c.UpdateCameraState(2.0f);   // predicted 10 + 20 + 2 + 10 = 42
        EXPECT_TRUE(c.InitParametersFromFile(45));
        float t[4];
        c.Parameters(t);
        EXPECT_FLOAT_EQ(t[1], 20);
        c.Reset();
        EXPECT_FALSE(c.ModelInitialised());
        // The loads are given again so that the prediction is 42 whatever Reset did to them; 48 is
        // then just outside the 5 points.
        c.UpdateEncodeState(1.0f);
        c.UpdateDecodeState(0.5f);
        c.UpdateCameraState(2.0f);
        EXPECT_FALSE(c.InitParametersFromFile(48));   // 6 points off
        // "1 2 x 4" stops parsing after two numbers. "nan" does parse as a float, and comparisons
        // such as "more than 5 off" are false for it, so it has to be refused explicitly.
        for (const char* bad : {"", "1 2 x 4", "-1 2 3 4", "nan 1 1 1"}) {
            ASSERT_TRUE(wexo::test::writeFile(file, bad));
            EXPECT_FALSE(c.InitParametersFromFile(42)) << bad;
        }
        c.Enable(false);   // not saved when off
    }
    // The last bad text is still there, so destroying the disabled object wrote nothing.
    EXPECT_EQ(wexo::test::readFile(file), "nan 1 1 1");
    Pdata_SetDir(nullptr);
}
