// Media optimisation on the fake clock: QP modes, protection cost, target
// shaping, encoded-frame bookkeeping, frame rate by resolution and rate,
// encode-size steps and their intervals, the bit-rate protection's denoise
// levels and QP modes, RUdp and the CPU capacity of a device class.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "modules/video_coding/main/source/media_optimization.h"
#include "modules/video_coding/main/source/video_coding_impl.h"
#include "platform/appinfo/app_info.h"
#include "tests/modules/video_coding/vcm_test_clock.h"

using namespace ruvedor;
using wexo::test::VcmFakeClock;

namespace {

// The coding module's side of the callbacks, recorded; SetQP can refuse.
class RecordingModule : public VideoCodingModuleImpl {
public:
    explicit RecordingModule(TickTimeBase* clock) : VideoCodingModuleImpl(0, clock, false) {}
    int32_t SetQP(int mode) override
    {
        qpAsked.push_back(mode);
        return refuseQp ? -1 : 0;
    }
    int32_t SetRatesCallback(uint32_t rate, uint32_t frameRate) override
    {
        this->rate = rate;
        this->frameRate = frameRate;
        return 0;
    }
    int32_t SetChannelParametersCallback(uint8_t, uint32_t) override { return 0; }
    int32_t CameraOveruseAlert() override
    {
        ++alerts;
        return 0;
    }

    std::vector<int> qpAsked;
    bool refuseQp = false;
    uint32_t rate = 0;
    uint32_t frameRate = 0;
    int alerts = 0;
};

class ScriptedProtection : public VCMProtectionCallback {
public:
    int32_t ProtectionRequest(uint8_t, uint8_t, bool, bool, int fecMultiplier, bool, uint32_t* v, uint32_t* n,
                              uint32_t* x) override
    {
        multipliers.push_back(fecMultiplier);
        *v = video;
        *n = nack;
        *x = fec;
        return 0;
    }
    uint32_t video = 0, nack = 0, fec = 0;
    std::vector<int> multipliers;
};

class RecordingQm : public VCMQMSettingsCallback {
public:
    int32_t SetVideoQMSettings(uint32_t frameRate, uint32_t width, uint32_t height, uint32_t layers) override
    {
        calls.push_back({frameRate, width, height, layers});
        return answer;
    }
    struct Call {
        uint32_t frameRate, width, height, layers;
    };
    std::vector<Call> calls;
    int32_t answer = 0;
};

struct Rig {
    VcmFakeClock clock{1000};
    RecordingModule vcm{&clock};
    VCMMediaOptimization mo{0, &clock};

    explicit Rig(VideoCodecType type = kVideoCodecH264, uint32_t maxRate = 2000, uint16_t w = 640, uint16_t h = 480,
                 uint32_t fps = 15, uint32_t start = 300)
    {
        mo.RegisterVCMCallback(&vcm);
        mo.ResetEncodingData(type, nullptr, maxRate, 0, fps, start, w, h, 1);
    }
    void Net(int rate, uint8_t lost = 0, uint32_t rtt = 50)
    {
        mo.OnNetStatChangeCallback(rate, lost, rtt);
    }
};

} // namespace

TEST(VcmMediaOptimization, SaveAndFullQpModes)
{
    Rig rig;
    const double enough = rig.mo.EnoughRequireBr();
    // A channel at the codec's maximum: save mode, the target held at 1.7 x enough.
    rig.Net(2500);
    EXPECT_EQ(rig.mo.QpMode(), 1);
    EXPECT_LE(rig.mo.LastTarget(), static_cast<uint32_t>(1.7 * enough));
    // A fall in save mode goes to full mode at once.
    rig.clock.AdvanceMs(1000);
    rig.Net(400);
    EXPECT_EQ(rig.mo.QpMode(), 0);
    // A fall in full mode within 10 s of the switch is no congestion: rising
    // later does not switch back.
    rig.clock.AdvanceMs(2000);
    rig.Net(380);
    rig.clock.AdvanceMs(6000);
    rig.Net(450);
    EXPECT_EQ(rig.mo.QpMode(), 0);
    // A fall recorded in full mode: save mode once more than 5 s have passed.
    rig.clock.AdvanceMs(11000);
    rig.Net(420);
    rig.clock.AdvanceMs(5000);
    rig.Net(450);
    EXPECT_EQ(rig.mo.QpMode(), 0);
    rig.clock.AdvanceMs(1);
    rig.Net(450);
    EXPECT_EQ(rig.mo.QpMode(), 1);
    // 30 s in save mode without enough rate: full mode to probe higher.
    for (int i = 0; i < 3; ++i) {
        rig.clock.AdvanceMs(9999);
        rig.Net(450);
        EXPECT_EQ(rig.mo.QpMode(), 1) << i;
    }
    rig.clock.AdvanceMs(3);
    rig.Net(450);
    EXPECT_EQ(rig.mo.QpMode(), 0);
    // A refused switch leaves the mode and the target alone; the next update retries.
    rig.vcm.refuseQp = true;
    rig.Net(2500);
    EXPECT_EQ(rig.mo.QpMode(), 0);
    EXPECT_GT(rig.mo.LastTarget(), static_cast<uint32_t>(1.7 * enough));
    rig.vcm.refuseQp = false;
    rig.Net(2500);
    EXPECT_EQ(rig.mo.QpMode(), 1);

    // Codecs without QP modes, and a switched-off switch, never ask.
    Rig i420(kVideoCodecI420);
    i420.Net(2500);
    Rig off;
    off.mo.EnableQpModeSwitch(false);
    off.vcm.qpAsked.clear();
    off.Net(2500);
    off.Net(100);
    for (Rig* r : {&i420, &off}) {
        EXPECT_EQ(r->mo.QpMode(), 0);
        for (int mode : r->vcm.qpAsked)
            EXPECT_EQ(mode, 0);   // only the resize hand-over of the current mode
    }
}

TEST(VcmMediaOptimization, ProtectionCostAndTheEncoderFloor)
{
    Rig rig(kVideoCodecI420, 0);
    ScriptedProtection prot;
    rig.mo.RegisterProtectionCallback(&prot);
    rig.mo.EnableProtectionMethod(true, kNack, 30, 300);
    // NACK spent a fifth of what was sent: protection = 0.2 x the channel.
    prot.video = 800000;
    prot.nack = 200000;
    uint8_t lost = 10;
    rig.mo.GetTargetRates(1000, lost, 100);
    EXPECT_EQ(rig.mo.ProtectionBitRate(), 200u);
    EXPECT_NEAR(rig.mo.EncoderShare(), 0.8, 1e-9);
    // Then smoothed: 0.15 x new + 0.85 x old + 0.5.
    prot.video = 600000;
    prot.nack = 400000;
    rig.mo.GetTargetRates(1000, lost, 100);
    EXPECT_EQ(rig.mo.ProtectionBitRate(), static_cast<uint32_t>(0.15 * 400 + 0.85 * 200 + 0.5));
    // Protection that would leave the encoder under 34 %: the multiplier
    // goes 2 -> 1, then protection is fixed at 66 % of the channel.
    Rig floor(kVideoCodecI420, 0);
    floor.mo.RegisterProtectionCallback(&prot);
    floor.mo.EnableProtectionMethod(true, kNack, 30, 300);
    prot.video = 50000;
    prot.nack = 950000;
    floor.mo.GetTargetRates(1000, lost, 100);
    EXPECT_EQ(floor.mo.ProtectionBitRate(), 660u);
    EXPECT_FLOAT_EQ(static_cast<float>(floor.mo.EncoderShare()), EncodeRatioMin);
    EXPECT_EQ(floor.mo.FecMultiplier(), 1);
    floor.mo.GetTargetRates(1000, lost, 100);
    EXPECT_EQ(prot.multipliers.back(), 1);   // handed to the next request
    // Without a method the whole channel is the encoder's.
    floor.mo.EnableProtectionMethod(false, kNack, 30, 300);
    floor.mo.GetTargetRates(1000, lost, 100);
    EXPECT_EQ(floor.mo.EncoderShare(), 1.0);
}

TEST(VcmMediaOptimization, TargetRisesAreShapedByTheEnoughRate)
{
    // 640 x 480 at 15 frames/s: enough = 513 kbit/s. Rises are damped to
    // 0.8 x at twice it, but never taken past the channel far below it;
    // falls pass as they are; the required rate caps.
    struct Case {
        uint32_t start, rate, target;
    };
    const Case cases[] = {
        {0, 400, 400}, {100, 400, 400}, {1026, 1200, 1165}, {770, 1000, 977}, {600, 300, 300}, {700, 5000, 1282},
    };
    for (const Case& c : cases) {
        Rig rig(kVideoCodecI420, 0, 640, 480, 15, c.start);
        uint8_t lost = 0;
        EXPECT_NEAR(rig.mo.GetTargetRates(c.rate, lost, 50), c.target, 1) << c.start << " " << c.rate;
    }
    // The codec's maximum and minimum bound the result.
    Rig bounded(kVideoCodecI420, 350);
    uint8_t lost = 0;
    EXPECT_EQ(bounded.mo.GetTargetRates(1000, lost, 50), 350u);
}

TEST(VcmMediaOptimization, EncodedFramesPacketsAndProbe)
{
    Rig rig(kVideoCodecI420, 2000);
    rig.mo.SetMtu(1000);
    rig.mo.EnableProtectionMethod(true, kFec, 30, 300);
    // 1.5 MTU counts as 3 packets; below one MTU as 1.
    rig.mo.UpdateWithEncodedData(1500, kVideoFrameDelta, 0);
    uint8_t lost = 0;
    rig.mo.GetTargetRates(500, lost, 50);
    EXPECT_FLOAT_EQ(rig.mo.LossProtection().CurrentParameters().packetsPerFrame, 3.0f);
    Rig small(kVideoCodecI420, 2000);
    small.mo.SetMtu(1000);
    small.mo.EnableProtectionMethod(true, kFec, 30, 300);
    small.mo.UpdateWithEncodedData(400, kVideoFrameKey, 0);
    small.mo.GetTargetRates(500, lost, 50);
    EXPECT_FLOAT_EQ(small.mo.LossProtection().CurrentParameters().packetsPerFrameKey, 1.0f);
    VCMFrameCount count{};
    small.mo.SentFrameCount(count);
    EXPECT_EQ(count.numKeyFrames, 1u);

    // The probe asks for more while the encoder stays far under its target:
    // 0 for the first 5 s, then computed for 5 s of every 10 s.
    Rig probe(kVideoCodecI420, 2000);
    probe.Net(500);
    std::vector<int> on(25, 0);
    for (int t = 0; t < 25000; t += 100) {
        if (probe.mo.UpdateWithEncodedData(300, kVideoFrameDelta, 0) != 0)
            ++on[t / 1000];
        probe.clock.AdvanceMs(100);
    }
    // (A period starts with the first frame more than 10 s after the last start,
    // so the seconds holding a boundary are partly computed.)
    for (int s : {0, 1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24})
        EXPECT_EQ(on[s], 0) << s;
    for (int s : {6, 7, 8, 9, 16, 17, 18, 19})
        EXPECT_EQ(on[s], 10) << s;
    for (int s : {5, 10, 15, 20})
        EXPECT_LT(on[s], 10) << s;
}

TEST(VcmMediaOptimization, FrameRateByResolutionAndRate)
{
    struct Class {
        uint32_t w, h;
        int c;
    };
    const Class classes[] = {{1280, 720, 10}, {640, 480, 4}, {1920, 1080, 13}, {160, 120, 0},
                             {320, 240, 1},   {1024, 768, 9}, {1440, 1080, 12}};
    for (const Class& c : classes)
        EXPECT_EQ(VCMMediaOptimization::ResolutionClass(c.w * c.h), c.c) << c.w << "x" << c.h;

    // H.264 at 640 x 480, maximum 30, camera at 25 frames/s.
    Rig rig(kVideoCodecH264, 2000, 640, 480, 30);
    for (int i = 0; i < 80; ++i) {
        rig.mo.UpdateIncomingFrameRate();
        if (i < 79)
            rig.clock.AdvanceMs(40);
    }
    uint8_t rates[4];
    rig.mo.SentFrameRate(rates);
    ASSERT_FLOAT_EQ(rig.mo.IncomingFrameRate(), 25.0f);
    // No QP yet (255): the q >= 30 branch, n = 1, result 6.
    EXPECT_EQ(rig.mo.GetOptimalFrameRate(200), 6);
    // Average QP 20: 5 frames/s from the table (177 <= 200 < 211), x 1.5 = 7, + 5.
    rig.mo.UpdateQp(20);
    EXPECT_EQ(rig.mo.GetOptimalFrameRate(200), 12);
    // Past row 29 the rate extrapolates, then the camera caps it.
    EXPECT_EQ(rig.mo.GetOptimalFrameRate(20000), 25);
    rig.mo.PreferSpatialOverTemporal(false);   // + 2 instead of the QP tuning
    EXPECT_EQ(rig.mo.GetOptimalFrameRate(200), 12);
    EXPECT_EQ(rig.mo.GetOptimalFrameRate(100), 9);   // 2 frames/s + 2 + 5
    // Without the frame dropper the camera's rate is taken as it is.
    rig.mo.EnableFrameDropper(false);
    EXPECT_EQ(rig.mo.GetOptimalFrameRate(100), 25);

    // A reset keeps a switched-off dropper off: three times its frame rate
    // drops nothing.
    for (bool enabled : {true, false}) {
        Rig r(kVideoCodecI420);
        r.mo.EnableFrameDropper(enabled);
        r.mo.Reset();
        r.mo.FrameDropper().SetRates(100, 10);
        int dropped = 0;
        for (int i = 0; i < 60; ++i) {
            if (r.mo.DropFrame())
                ++dropped;
            r.clock.AdvanceMs(33);
        }
        EXPECT_EQ(dropped > 0, enabled);
    }
}

TEST(VcmMediaOptimization, EncodeSizeStepsWithRateAndCpu)
{
    struct Case {
        uint32_t rate;
        uint16_t w, h;
    };
    // 1280 x 720 of I420 (no rate factor): full size, 0.7 and 0.5 (0.7 x 720
    // is 503.99..., truncated before rounding to 16).
    const Case cases[] = {{2000, 1280, 720}, {500, 896, 496}, {200, 640, 368}};
    for (const Case& c : cases) {
        Rig rig(kVideoCodecI420, 4000, 1280, 720, 30);
        uint16_t w = 0, h = 0;
        rig.mo.GetTargetLevel(&w, &h, c.rate);
        EXPECT_EQ(w, c.w) << c.rate;
        EXPECT_EQ(h, c.h) << c.rate;
        EXPECT_EQ(rig.mo.LastTarget(), c.rate);
    }
    // Resolution control off: always the configured size, the target untouched.
    Rig off(kVideoCodecI420, 4000, 1280, 720, 30, 777);
    off.mo.EnableResolutionControl(false);
    uint16_t w = 0, h = 0;
    off.mo.GetTargetLevel(&w, &h, 100);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(off.mo.LastTarget(), 777u);

    // An iPad2,5 encodes 5.3 Mpixel/s: 2000 kbit/s would need 57.8 Mpixel/s,
    // so the rate is held at 2 x the rate model of 0.9 of the capacity.
    Papp_SetModel("iPad2,5");
    Rig cpu(kVideoCodecI420, 4000, 1280, 720, 30);
    cpu.mo.EnableCpuControl(true);
    ASSERT_TRUE(cpu.mo.CpuControlEnabled());
    cpu.mo.GetTargetLevel(&w, &h, 2000);
    const double e = 4096000 * 1.3 / 1000;
    EXPECT_NEAR(cpu.mo.CpuThroughput(), e, 0.5);
    EXPECT_EQ(cpu.mo.LastTarget(), 2u * static_cast<uint32_t>(VCMMediaOptimization::RateModelKbps(0.9 * e)));
    EXPECT_EQ(w, 1280);   // 0.9 x capacity covers 720p at 5 frames/s
    // Switched off by a zero target: no CPU limit any more.
    cpu.mo.SetCpuControlTarget(0, 50);
    EXPECT_FALSE(cpu.mo.CpuControlEnabled());
    cpu.mo.GetTargetLevel(&w, &h, 2000);
    EXPECT_EQ(cpu.mo.LastTarget(), 2000u);
    Papp_SetModel(nullptr);
    // Without the frame dropper CPU control comes only with resolution control.
    Rig bare(kVideoCodecI420);
    bare.mo.EnableFrameDropper(false);
    bare.mo.EnableResolutionControl(false);
    bare.mo.EnableCpuControl(true);
    EXPECT_FALSE(bare.mo.CpuControlEnabled());
    bare.mo.EnableResolutionControl(true);
    bare.mo.EnableCpuControl(true);
    EXPECT_TRUE(bare.mo.CpuControlEnabled());
}

TEST(VcmMediaOptimization, ResizeIntervalsLossAndRotation)
{
    Rig rig(kVideoCodecI420, 4000, 1280, 720, 30);
    RecordingQm qm;
    rig.mo.RegisterVideoQMCallback(&qm);
    auto resize = [&](uint16_t w, uint16_t h) {
        size_t before = qm.calls.size();
        EXPECT_EQ(rig.mo.ResetEncodeResolution(w, h, 2500), 0);
        bool taken = qm.calls.size() > before;
        if (taken)   // as the engine's re-registration of the codec would
            rig.mo.SetEncodingData(kVideoCodecI420, nullptr, 4000, 0, 30, 0, w, h, 1);
        return taken;
    };
    EXPECT_TRUE(resize(640, 360));
    EXPECT_EQ(qm.calls.back().width, 640u);
    EXPECT_EQ(qm.calls.back().height, 368u);   // to the nearest 16
    EXPECT_EQ(qm.calls.back().frameRate, 30u);
    // Growing waits more than 2.5 s, shrinking more than half of that.
    rig.clock.AdvanceMs(1250);
    EXPECT_FALSE(resize(320, 176));
    rig.clock.AdvanceMs(1);
    EXPECT_TRUE(resize(320, 176));
    rig.clock.AdvanceMs(2500);
    EXPECT_FALSE(resize(640, 368));
    rig.clock.AdvanceMs(1);
    EXPECT_TRUE(resize(640, 368));
    // The same size is no change.
    rig.clock.AdvanceMs(5000);
    EXPECT_FALSE(resize(640, 368));
    // Smoothed loss above 35 % holds growth back and restarts the interval.
    uint8_t lost = 200;
    for (int i = 0; i < 40 && rig.mo.LossProtection().GetFilteredLossPrF() <= 0.35f; ++i)
        rig.mo.GetTargetRates(500, lost, 50);
    ASSERT_GT(rig.mo.LossProtection().GetFilteredLossPrF(), 0.35f);
    EXPECT_FALSE(resize(1280, 720));
    EXPECT_TRUE(resize(320, 176) == false);   // within half the interval of the held growth
    rig.clock.AdvanceMs(1251);
    EXPECT_TRUE(resize(320, 176));
    // A rotated encoder gets width and height exchanged.
    rig.mo.InformFrameRotation();
    rig.clock.AdvanceMs(1251);
    EXPECT_TRUE(resize(160, 96));
    EXPECT_EQ(qm.calls.back().width, 96u);
    EXPECT_EQ(qm.calls.back().height, 160u);
    // A refused size: its error comes back, the interval restarts all the same.
    qm.answer = -5;
    rig.clock.AdvanceMs(1251);
    EXPECT_EQ(rig.mo.ResetEncodeResolution(128, 96, 2500), -5);
    size_t calls = qm.calls.size();
    rig.clock.AdvanceMs(1000);
    EXPECT_EQ(rig.mo.ResetEncodeResolution(128, 96, 2500), 0);
    EXPECT_EQ(qm.calls.size(), calls);
}

TEST(VcmMediaOptimization, BitRateProtectionDenoisesAndRaisesTheQpMode)
{
    Rig rig(kVideoCodecH264, 5000, 640, 480, 30, 200);
    // The encoder sends 3 x its target at QP 40.
    auto second = [&](int bytesPerFrame, uint8_t qp) {
        for (int i = 0; i < 30; ++i) {
            if (bytesPerFrame > 0)
                rig.mo.UpdateWithEncodedData(bytesPerFrame, kVideoFrameDelta, 0);
            rig.mo.UpdateQp(qp);
            rig.clock.AdvanceMs(33);
        }
        rig.mo.SentBitRate();   // as the module's statistics do every second
        rig.Net(200);
    };
    second(2500, 40);
    EXPECT_EQ(rig.mo.DenoiseLevel(), 7);
    EXPECT_EQ(rig.mo.QpMode(), 0);
    second(2500, 40);   // level 7 seen again: QP mode 2
    EXPECT_EQ(rig.mo.QpMode(), 2);
    second(2500, 40);   // the overshoot count reaches 10: level 8
    EXPECT_EQ(rig.mo.DenoiseLevel(), 8);
    second(2500, 40);
    EXPECT_EQ(rig.mo.QpMode(), 3);
    // Under target at a low QP: no denoising, back to save mode.
    rig.clock.AdvanceMs(1000);
    second(0, 20);
    EXPECT_EQ(rig.mo.DenoiseLevel(), 0);
    EXPECT_EQ(rig.mo.QpMode(), 1);
}

TEST(VcmMediaOptimization, RUdpPinsSaveModeAndTheRate)
{
    Rig rig;
    uint16_t fps = 0;
    rig.mo.RUdpSetParm(true, 3, fps);   // at least 10 kbit/s
    EXPECT_EQ(rig.mo.LastTarget(), 10u);
    EXPECT_EQ(rig.mo.QpMode(), 1);
    EXPECT_GE(fps, 1);
    // Network updates keep save mode and hand the rate on as it is.
    rig.Net(300);
    EXPECT_EQ(rig.mo.QpMode(), 1);
    EXPECT_EQ(rig.vcm.rate, 300u);
    rig.Net(100);
    EXPECT_EQ(rig.mo.QpMode(), 1);
    EXPECT_EQ(rig.mo.UpdateRUdpEncodeResolution(), 0);
    rig.mo.EnableResolutionControl(false);
    EXPECT_EQ(rig.mo.UpdateRUdpEncodeResolution(), -1);
}

TEST(VcmMediaOptimization, CodecThenMeasuredSentFrameRateSizesProtection)
{
    Rig rig(kVideoCodecI420, 2000, 640, 480, 30);
    rig.mo.EnableProtectionMethod(true, kFec, 30, 300);
    // Before the first picture the codec's rate sizes it (read as 1 fps a
    // frame would span the second's packets and FEC come out weak).
    uint8_t least = 1;
    rig.mo.GetTargetRates(1000, least, 50);
    EXPECT_FLOAT_EQ(rig.mo.LossProtection().CurrentParameters().frameRate, 30);
    for (int i = 0; i < 60; ++i) {
        rig.mo.UpdateIncomingFrameRate();
        rig.mo.UpdateWithEncodedData(2000, kVideoFrameDelta, 0);
        rig.clock.AdvanceMs(33);
    }
    uint8_t rates[4];
    rig.mo.SentFrameRate(rates);
    EXPECT_NEAR(rates[0], 30, 1);
    uint8_t lost = 20;
    rig.mo.GetTargetRates(1000, lost, 50);
    EXPECT_NEAR(rig.mo.LossProtection().CurrentParameters().frameRate, 30, 1.5);
}

// Before the first once-a-second reading the frame dropper rates the frames
// it keeps itself: a first frame handed on 40 ms late, the next on time, read
// by arrival as 16 fps against the camera's 15, and one frame went.
TEST(VcmMediaOptimization, TheFirstSecondsFramesAreRatedByTheirCaptureTimes)
{
    Rig rig(kVideoCodecH264, 2000, 640, 480, 15, 2000);
    rig.mo.UpdateQp(20);
    rig.Net(2000, 0, 50);
    const int64_t start = rig.clock.MillisecondTimestamp() + 100;
    int dropped = 0;
    for (int i = 0; i < 15; ++i) {
        const int64_t captured = start + int64_t(i) * 1000 / 15;
        rig.clock.AdvanceMs(captured + (i == 0 ? 40 : 0) - rig.clock.MillisecondTimestamp());
        rig.mo.UpdateIncomingFrameRate(captured);
        dropped += rig.mo.DropFrame() ? 1 : 0;
    }
    EXPECT_EQ(dropped, 0);
}

// A 15 fps camera whose frames a busy thread hands on late (up to 60 ms, and
// once a second parked 150 ms, then two or three at once), the rate read once
// a second at whatever instant the process thread comes: by capture times it
// reads 15 and the frame dropper keeps every frame, from the first (before
// the first reading it rates the frames it kept by their capture times too);
// by arrival (no capture time) the readings fall below 14.9 and the
// frame-rate cap they set takes frames away.
TEST(VcmMediaOptimization, ALateCaptureThreadIsNoFasterCamera)
{
    for (bool stamped : {true, false}) {
        SCOPED_TRACE(stamped ? "capture times" : "arrival times");
        Rig rig(kVideoCodecH264, 2000, 640, 480, 15, 2000);
        rig.mo.UpdateQp(20);   // a clean picture: the rate model asks for every frame
        rig.Net(2000, 0, 50);   // the call's first report, before any frame
        const int64_t start = rig.clock.MillisecondTimestamp() + 100;
        uint32_t seed = 11;
        int64_t parkedUntil = 0, nextReading = start + 1000 + 37;
        int dropped = 0;
        float lowest = 100, highest = 0;
        for (int i = 0; i < 300; ++i) {
            const int64_t captured = start + int64_t(i) * 1000 / 15;
            seed = seed * 1103515245u + 12345u;
            int64_t handed = captured + (seed >> 16) % 61;
            if (i % 15 == 5)
                parkedUntil = captured + 150;
            handed = std::max({handed, parkedUntil, rig.clock.MillisecondTimestamp()});
            while (nextReading <= handed) {
                rig.clock.AdvanceMs(nextReading - rig.clock.MillisecondTimestamp());
                uint8_t rates[4];
                rig.mo.SentFrameRate(rates);
                if (i > 40) {
                    lowest = std::min(lowest, rig.mo.IncomingFrameRate());
                    highest = std::max(highest, rig.mo.IncomingFrameRate());
                }
                rig.Net(2000, 0, 50);
                seed = seed * 1103515245u + 12345u;
                nextReading += 1000 + (seed >> 16) % 67;
            }
            rig.clock.AdvanceMs(handed - rig.clock.MillisecondTimestamp());
            rig.mo.UpdateIncomingFrameRate(stamped ? captured : 0);
            if (rig.mo.DropFrame() && (stamped || i > 40))
                ++dropped;
        }
        if (stamped) {
            EXPECT_GE(lowest, 14.9f);
            EXPECT_LE(highest, 15.1f);
            EXPECT_EQ(rig.vcm.frameRate, 15u);
            EXPECT_EQ(dropped, 0);
        } else {
            EXPECT_LT(lowest, 14.9f);
            EXPECT_GT(dropped, 0);
        }
    }
}
