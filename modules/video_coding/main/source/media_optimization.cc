/*
 * Turns each network report into a bit rate, frame rate and picture size for the encoder.
 * OnNetStatChangeCallback drives the path: GetTargetRates takes the protection cost off the
 * channel rate, GetTargetLevel picks the picture size, and ApplyOptSet passes the outcome to the
 * module and the frame dropper. Captured and encoded frames feed back through
 * UpdateIncomingFrameRate and UpdateWithEncodedData, whose measurements shape the next decision.
 * lastTarget_ is shared and rewritten by these steps, so their order matters. Reset zeroes the
 * picture sizes and the top frame rate, so ResetEncodingData has to follow it.
 */
#include "modules/video_coding/main/source/media_optimization.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "modules/video_coding/main/source/video_coding_impl.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

// Smallest share of the channel the encoder is left with. GetTargetRates lets protection take the
// other 0.66 at most.
const float EncodeRatioMin = 0.34f;

// Row 0 holds the picture size of each column in thousands of pixels. In the other rows the row
// index is a frame rate and the entry a bit rate in kbps. GetOptimalFrameRate takes the first row
// whose entry exceeds the rate, so columns must rise downwards: in column 4, 400 kbps passes 378
// in row 10, stops at 432 in row 11 and gives 11 fps.
const uint16_t optimalFpsTable[30][14] = {
    {25, 75, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1300, 1700, 2000},
    {12, 26, 32, 52, 69, 85, 99, 113, 126, 138, 150, 194, 234, 262},
    {19, 42, 51, 83, 110, 135, 157, 179, 199, 219, 238, 307, 371, 416},
    {28, 59, 73, 118, 157, 192, 224, 255, 284, 312, 338, 438, 528, 592},
    {31, 67, 82, 133, 177, 217, 253, 288, 321, 352, 382, 495, 597, 669},
    {37, 80, 98, 159, 211, 259, 302, 344, 383, 420, 456, 590, 712, 798},
    {41, 88, 108, 176, 233, 285, 334, 379, 422, 463, 503, 651, 786, 880},
    {46, 99, 121, 196, 261, 319, 373, 423, 472, 518, 562, 727, 878, 984},
    {52, 111, 136, 221, 293, 359, 419, 477, 531, 583, 633, 819, 988, 1107},
    {58, 126, 154, 250, 332, 406, 475, 539, 601, 660, 716, 927, 1118, 1253},
    {66, 143, 175, 284, 378, 462, 540, 614, 683, 750, 815, 1054, 1272, 1425},
    {76, 164, 200, 325, 432, 528, 618, 702, 782, 859, 932, 1206, 1455, 1630},
    {87, 189, 231, 375, 498, 609, 712, 809, 901, 989, 1074, 1389, 1676, 1878},
    {102, 219, 268, 435, 578, 707, 827, 939, 1047, 1149, 1248, 1614, 1948, 2182},
    {119, 257, 315, 511, 679, 831, 971, 1104, 1229, 1350, 1466, 1896, 2288, 2563},
    {142, 307, 375, 609, 809, 989, 1157, 1314, 1464, 1607, 1745, 2258, 2724, 3052},
    {170, 366, 447, 727, 965, 1181, 1380, 1568, 1747, 1918, 2083, 2695, 3251, 3643},
    {178, 385, 471, 765, 1015, 1242, 1452, 1650, 1838, 2018, 2191, 2834, 3420, 3832},
    {187, 403, 493, 801, 1064, 1302, 1522, 1729, 1926, 2115, 2296, 2970, 3584, 4016},
    {195, 421, 515, 837, 1112, 1360, 1590, 1806, 2012, 2209, 2399, 3103, 3744, 4195},
    {203, 439, 537, 872, 1158, 1417, 1656, 1882, 2096, 2301, 2499, 3233, 3900, 4370},
    {211, 456, 558, 906, 1203, 1472, 1721, 1955, 2178, 2391, 2596, 3359, 4053, 4541},
    {219, 473, 578, 939, 1247, 1526, 1784, 2026, 2257, 2478, 2691, 3481, 4201, 4707},
    {227, 489, 598, 971, 1290, 1578, 1845, 2096, 2335, 2563, 2784, 3601, 4345, 4868},
    {234, 505, 617, 1003, 1332, 1629, 1904, 2163, 2410, 2646, 2873, 3717, 4484, 5025},
    {241, 520, 636, 1033, 1372, 1678, 1962, 2229, 2483, 2726, 2960, 3829, 4620, 5177},
    {248, 535, 654, 1062, 1411, 1726, 2018, 2292, 2553, 2804, 3044, 3938, 4752, 5324},
    {254, 549, 672, 1091, 1449, 1772, 2072, 2354, 2622, 2879, 3126, 4044, 4879, 5467},
    {261, 563, 688, 1118, 1486, 1817, 2124, 2413, 2688, 2952, 3205, 4146, 5003, 5606},
    {267, 576, 705, 1145, 1521, 1860, 2175, 2471, 2752, 3022, 3282, 4245, 5122, 5739},
};

namespace {

bool IsX264(const char* name)
{
    // The null test has to come first because strcasecmp needs two real strings.
    return name && strcasecmp(name, "X264") == 0;
}

// Sizes handed to the encoder are multiples of 16, to the nearest.
uint16_t Round16(double v)
{
    // Adding 8 before clearing the low four bits rounds to the nearest multiple, with ties going
    // up: 359 becomes 352, and 360 becomes 368.
    return static_cast<uint16_t>((static_cast<uint32_t>(v) + 8) & 0xFFF0);
}

} // namespace

// Share of the reference bit rate that a codec needs, for a known picture size. The name is tested
// before the type, so an encoder named X264 gets 0.8 whatever its type says.
double VCMMediaOptimization::CodecFactorByPixels(VideoCodecType type, const char* name, double p)
{
    if (IsX264(name))
        return 0.8;
    if (type == kVideoCodecAV1)
        return 0.55;
    if (type == kVideoCodecH265) {
        if (p <= 57600)
            return 0.8;
        if (p >= 3686400)
            return 0.5;
        // Falls by 0.05 with each doubling of the pixels and meets both fixed ends: 3686400 is 64
        // times 57600, six doublings, which gives 0.5. At 921600 pixels, four doublings, it gives
        // 0.6.
        return 0.8 - 0.05 * std::log2(p / 57600);
    }
    return 1.0;
}

// The same share looked up by bit rate in kbps, for callers that know the rate and are still
// choosing the size or frame rate.
double VCMMediaOptimization::CodecFactorByRate(VideoCodecType type, const char* name, double r)
{
    if (IsX264(name))
        return 0.8;
    if (type == kVideoCodecAV1)
        return 0.55;
    if (type == kVideoCodecH265) {
        if (r <= 100)
            return 0.8;
        if (r >= 2700)
            return 0.5;
        // Falls by 0.1 with each tripling of the rate, so 300 gives 0.7, 900 gives 0.6 and 2700
        // joins the fixed 0.5.
        return 0.8 - 0.1 * std::log(r / 100) / std::log(3.0);
    }
    return 1.0;
}

// Derives the maximum, enough and minimum rates that GetTargetRates steers by. The maximum and
// enough rates depend on size, frame rate and codec; the minimum depends on size alone.
void VCMMediaOptimization::SetRequiredBr(float frameRate, uint16_t width, uint16_t height)
{
    const double p = static_cast<double>(width) * height;
    // The lower bound is applied last, so 10 fps is used even when the configured maximum is
    // smaller.
    const double fr = std::max(std::min<double>(maxFrameRate_, frameRate), 10.0);
    // Stores the bounded rate, not the argument, because ProcessIncomingFrameRate compares later
    // measurements with what this calculation really used.
    requiredRateFrameRate_ = static_cast<float>(fr);
    const double f = CodecFactorByPixels(codecType_, codecName_, p);
    // The added 0.1 keeps the division defined for an empty picture, where the product then comes
    // out as zero.
    const double b =
        (-0.0097 * fr + 1.1195) * std::pow(100000 / (p + 0.1), 0.3) * (p / 100000) * (fr / 10) * f;
    // Both limits scale the same base, so the maximum is always 2.5 times the enough rate.
    maxRequireBr_ = static_cast<float>(400 * b);
    enoughRequireBr_ = static_cast<float>(160 * b);
    // 0.0784 is 0.28 x 0.28 and 12288 is 128 x 96, which matches the side limits ResetEncodingData
    // sets for the smallest picture.
    const double q = std::max(0.0784 * p, 12288.0);
    minRequireBr_ = static_cast<float>((q / 100000) * 0.5 * std::pow(100000 / (q + 0.1), 0.3) * 1.071 * 100);
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_,
               "SetRequiredBr framerate:%.f,_maxRequireBr:%.f,_enoughRequireBr:%.f,_minRequireBr:%.f,Rh:%.f", fr,
               maxRequireBr_, enoughRequireBr_, minRequireBr_, p);
}

VCMMediaOptimization::VCMMediaOptimization(int32_t id, TickTimeBase* clock)
    : id_(id),
      clock_(clock),
      frameDropper_(new VCMFrameDropper(clock, id)),
      lossProtection_(new VCMLossProtectionLogic(clock->MillisecondTimestamp())),
      content_(new VCMContentMetricsProcessing()),
      qmResolution_(new VCMQmResolution())
{
    // -1 marks an unused slot here and in the two tables below. FrameRateOf and UpdateSentBitRate
    // stop scanning when they reach one.
    std::fill(incomingFrameTimes_, incomingFrameTimes_ + kFrameTimes, -1);
    for (Sample& s : samples_)
        s = {-1, -1};
    for (auto& layer : sentFrameTimes_)
        std::fill(layer, layer + kFrameTimes, -1);
}

VCMMediaOptimization::~VCMMediaOptimization()
{
    lossProtection_->Release();
}

// Does nothing, because the CPU limits are read from cpuControl_ when GetOptimalFrameRate and
// GetTargetLevel need them.
void VCMMediaOptimization::CpuOverloadCallback(int) {}

int32_t VCMMediaOptimization::RegisterVCMCallback(VideoCodingModuleImpl* module)
{
    // Null is refused, so a registered module cannot be cleared this way. The other methods still
    // test vcm_, since they can run before registration.
    if (!module)
        return kVcmUninitialized;
    vcm_ = module;
    return 0;
}

int32_t VCMMediaOptimization::RegisterProtectionCallback(VCMProtectionCallback* callback)
{
    protectionCallback_ = callback;
    return 0;
}

int32_t VCMMediaOptimization::RegisterVideoQMCallback(VCMQMSettingsCallback* callback)
{
    qmCallback_ = callback;
    return 0;
}

int32_t VCMMediaOptimization::RegisterDefaultRtpRtcp(RtpRtcp* rtp)
{
    rtp_ = rtp;
    return 0;
}

// Gate for the mode changes driven by the network and the target rate. Other codecs keep their
// mode even when switching is enabled.
bool VCMMediaOptimization::QpSwitchCodec() const
{
    return qpModeSwitch_ &&
           (codecType_ == kVideoCodecH264 || codecType_ == kVideoCodecH264SVC || codecType_ == kVideoCodecVP8);
}

// Records the mode only after the module has accepted it, so a refused change leaves qpMode_ as it
// was. Callers use the result to decide whether to restart the lastModeSwitch_ timer.
bool VCMMediaOptimization::TakeQp(int mode)
{
    if (!vcm_ || vcm_->SetQP(mode) != 0)
        return false;
    qpMode_ = mode;
    return true;
}

// Takes over the codec, limits and current picture size but leaves the maximum size and the
// running targets alone. The start bit rate is not used here; ResetEncodingData applies it.
int32_t VCMMediaOptimization::SetEncodingData(VideoCodecType type, const char* codecName, uint32_t maxBitRate,
                                              uint32_t minBitRate, uint32_t frameRate, uint32_t /*startBitRate*/,
                                              uint16_t width, uint16_t height, int layers)
{
    content_->Reset();
    content_->UpdateFrameRate(frameRate);
    maxBitRate_ = maxBitRate;
    minBitRate_ = minBitRate;
    codecType_ = type;
    codecName_ = codecName;
    lossProtection_->frameRate = static_cast<float>(frameRate);
    lossProtection_->UpdateFrameSize(width, height);
    lossProtection_->UpdateNumLayers(layers);
    if (cpuControlEnabled_ && cpuControl_) {
        cpuControl_->SetEncodeCodecType(type);
        int fps = cpuControl_->CpuLimitedMaxFps();
        // Clamped before narrowing, since a negative or very large limit would otherwise wrap in
        // 16 bits.
        cpuLimitedFrameRate_ = static_cast<uint16_t>(std::clamp(fps, 1, 0xFFFF));
    }
    // Has to run before the new size is stored below, as it compares with the old one. Only the
    // area counts, so swapping width and height is not reported.
    if (cpuControl_ && static_cast<uint32_t>(width) * height != static_cast<uint32_t>(encodeWidth_) * encodeHeight_)
        cpuControl_->UpdateResolution(width, height);
    encodeWidth_ = width;
    encodeHeight_ = height;
    // Makes the next SentFrameRate report the encode load even if the frame rate has hardly moved.
    encodeStateChanged_ = true;
    layers_ = std::max(layers, 1);
    return 0;
}

// Starts a stream: the start rate seeds both targets, and the given size becomes the ceiling that
// GetTargetLevel scales down from.
int32_t VCMMediaOptimization::ResetEncodingData(VideoCodecType type, const char* codecName, uint32_t maxBitRate,
                                                uint32_t minBitRate, uint32_t frameRate, uint32_t startBitRate,
                                                uint16_t width, uint16_t height, int layers)
{
    lastTarget_ = avgTarget_ = startBitRate;
    // The configured rate stands in for the measured one until frames have been timed.
    maxFrameRate_ = incomingFrameRate_ = static_cast<float>(frameRate);
    maxWidth_ = width;
    maxHeight_ = height;
    // The smallest sides are 28 percent of the full ones, but at least 128 by 96. For 640x360 that
    // gives 179 by 100.
    minWidth_ = static_cast<uint16_t>(std::max<uint32_t>(128, static_cast<uint32_t>(0.28 * width)));
    minHeight_ = static_cast<uint16_t>(std::max<uint32_t>(96, static_cast<uint32_t>(0.28 * height)));
    SetEncodingData(type, codecName, maxBitRate, minBitRate, frameRate, startBitRate, width, height, layers);
    // Comes after SetEncodingData because the codec type and name it stores are read in this
    // calculation.
    SetRequiredBr(static_cast<float>(static_cast<int>(incomingFrameRate_)), maxWidth_, maxHeight_);
    return 0;
}

// Forgets the stream and its measurements. The module and callback registrations stay, but rtp_ is
// dropped and must be registered again.
void VCMMediaOptimization::Reset()
{
    int64_t now = NowMs();
    std::fill(incomingFrameTimes_, incomingFrameTimes_ + kFrameTimes, -1);
    captureTimeline_.Reset();
    pendingFrameTimeMs_ = -1;
    frameDropper_->ClearKeptTimes();   // on the clock of the frames before
    for (auto& layer : sentFrameTimes_)
        std::fill(layer, layer + kFrameTimes, -1);
    for (Sample& sample : samples_)
        sample = {-1, -1};
    incomingFrameRate_ = 0;
    sentBitRate_ = 0;
    sentFrameRate_ = 0;
    // With zero here the next GetTargetRates takes its first protection estimate whole instead of
    // blending it with the old stream's cost.
    protectionBitRate_ = 0;
    protectionPrime_ = 0;
    appliedTarget_ = lastTarget_ = avgTarget_ = 0;
    smallBitrateTimer_ = 0;
    frameDropper_->Reset();
    frameDropper_->SetRates(0, 0);
    frameDropper_->Enable(frameDropperEnabled_);   // its Reset switches it on
    lossProtection_->Reset(now);
    content_->Reset();
    qmResolution_->Reset();
    encodeWidth_ = encodeHeight_ = maxWidth_ = maxHeight_ = minWidth_ = minHeight_ = 0;
    maxFrameRate_ = 0;
    // -1 means not yet calculated. GetTargetRates applies the maximum and the damping only when
    // these values are above zero.
    maxRequireBr_ = enoughRequireBr_ = minRequireBr_ = -1;
    requiredRateFrameRate_ = 0;
    frameDropperFrameRate_ = 0;
    decodeWidth_ = decodeHeight_ = decodeFrameRate_ = 0;
    lastFractionLost_ = 0;
    keyFrames_ = deltaFrames_ = 0;
    rtp_ = nullptr;
    qpMode_ = 0;
    congestionTime_ = lastModeSwitch_ = -1;
    lastNetworkRate_ = 0;
    encoderShare_ = 1.0;
    avgQp_ = lastQp_ = 0;
    vp9Width_ = vp9Height_ = 0;
    psnr_ = 0;
    denoiseLevel_ = 0;
    preferSpatial_ = true;
    layers_ = 1;
    lastCameraAlert_ = 0;
    // -1 stands for never, so the first resize and the first frame dropper update need not wait
    // out an interval.
    lastDecodeLimit_ = lastResize_ = lastFrameDropperUpdate_ = -1;
    rotated_ = false;
    if (cpuControl_)
        cpuControl_->Reset();
}

// A newly set method is updated at once, so its factors reflect the present measurements before
// anyone asks for them.
void VCMMediaOptimization::EnableProtectionMethod(bool enable, VCMProtectionMethodEnum method, int low, int high)
{
    if (enable) {
        if (lossProtection_->SetMethod(method, low, high))
            lossProtection_->UpdateMethod();
    } else {
        lossProtection_->RemoveMethod(method);
    }
}

bool VCMMediaOptimization::IsProtectionMethodEnabled(VCMProtectionMethodEnum method) const
{
    VCMProtectionMethod* m = lossProtection_->SelectedMethod();
    return m && m->Type() == method;
}

int32_t VCMMediaOptimization::EnableQpModeSwitch(bool on)
{
    qpModeSwitch_ = on;
    if (on) {
        // Enabling starts in mode 0 and restarts the switch timer, so a falling rate in the first
        // ten seconds does not count as congestion in OnNetStatChangeCallback.
        qpMode_ = 0;
        if (vcm_)
            vcm_->SetQP(0);
        lastModeSwitch_ = NowMs();
    }
    return 0;
}

// Enters or leaves the RUDP mode. While it is on, QP mode 1 is held and the given rate alone
// decides size and frame rate; the size is kept for UpdateRUdpEncodeResolution.
void VCMMediaOptimization::RUdpSetParm(bool on, uint32_t rate, uint16_t& frameRate)
{
    // RTP is told only about a real change, so repeated calls with the same setting just refresh
    // the rate.
    if (on != rudp_) {
        rudp_ = on;
        TellRtpRUdp(on);
    }
    if (!on)
        return;
    if (qpMode_ != 1 && vcm_)
        vcm_->SetQP(1);
    qpMode_ = 1;
    // Ends automatic mode switching. Leaving RUDP does not turn it back on; that takes a call to
    // EnableQpModeSwitch.
    qpModeSwitch_ = false;
    uint32_t r = std::max<uint32_t>(rate, 10);
    GetTargetLevel(&rudpWidth_, &rudpHeight_, r);
    uint16_t fps = GetOptimalFrameRate(r);
    frameRate = fps == 0 ? 1 : fps;
    // Set after GetTargetLevel, which may write its own, CPU-limited value to lastTarget_.
    lastTarget_ = r;
    Trace::Add(kTraceTest, kTraceVideoCoding, id_, "RIDAVEZUDA_TEST:  receivedTMMBR: %d", static_cast<int>(r));
}

// Expects the newest time first. It counts the frames of the last two seconds and divides by the
// time back to the oldest of them: at 3000 ms with frames at 3000, 2900 and 2800, two intervals in
// 200 ms give 10 fps. It returns 0 without earlier frames and -1 when no time has passed.
float VCMMediaOptimization::FrameRateOf(const int64_t* times, int64_t now)
{
    int n = 0;
    // Starts at 1 because the newest frame only closes the last interval; counting it would give
    // one frame too many.
    for (int i = 1; i < kFrameTimes - 1 && n < kFrameTimes - 2; ++i) {
        if (times[i] < 1 || now - times[i] > 2000)
            break;
        ++n;
    }
    if (n == 0)
        return 0;
    int64_t d = now - times[n];
    return d < 1 ? -1 : static_cast<float>(n * 1000.0 / d);
}

// Picks the end point for the rate. Shortly after a frame it is that frame's own time, so the rate
// does not sag between frames. Once the grace time is over it is the present time, and the rate of
// a stopped source falls.
int64_t VCMMediaOptimization::RateTime(const int64_t* times, int64_t now)
{
    if (times[0] < 1 || now < times[0])
        return now;
    return now - times[0] <= kRateGraceMs ? times[0] : now;
}

// Records a captured frame on the timeline kept by captureTimeline_ and leaves its time for the
// DropFrame call that follows.
void VCMMediaOptimization::UpdateIncomingFrameRate(int64_t captureMs)
{
    bool restart = false;
    const int64_t t = captureTimeline_.Place(captureMs, NowMs(), restart);
    if (restart) {
        // After a restart the old times belong to another timeline, and intervals across the break
        // would mean nothing. The frame dropper forgets its times for the same reason.
        std::fill(incomingFrameTimes_, incomingFrameTimes_ + kFrameTimes, -1);
        frameDropper_->ClearKeptTimes();
    }
    pendingFrameTimeMs_ = t;
    // Shifts the history by one, losing the oldest entry. The ranges overlap, so the copy has to
    // run from the back.
    if (incomingFrameTimes_[0] != -1)
        std::copy_backward(incomingFrameTimes_, incomingFrameTimes_ + kFrameTimes - 1,
                           incomingFrameTimes_ + kFrameTimes);
    incomingFrameTimes_[0] = t;
}

void VCMMediaOptimization::ProcessIncomingFrameRate(int64_t now)
{
    float rate = FrameRateOf(incomingFrameTimes_, RateTime(incomingFrameTimes_, captureTimeline_.Now(now)));
    // A negative rate means it could not be measured, and the previous one stays in force.
    if (rate < 0)
        return;
    // The CPU control hears of the camera only after a change of at least 1 fps or a new size,
    // which keeps small jitter away from it.
    if (cpuControl_ && (cameraSizeChanged_ || std::fabs(rate - incomingFrameRate_) >= 1)) {
        cameraSizeChanged_ = false;
        // The load is in units of ten million pixels per second; 1280x720 at 30 fps is about 2.76.
        cpuControl_->UpdateCameraState(rate * cameraWidth_ * cameraHeight_ / 1e7f);
    }
    // Recalculates on a drift of 5 fps, or when capture is back at the maximum after a calculation
    // with less. With a maximum of 30 and a calculation at 27, a measured 29.6 differs by only 2.6
    // but still triggers it.
    if (std::fabs(requiredRateFrameRate_ - rate) >= 5 ||
        (requiredRateFrameRate_ < maxFrameRate_ && maxFrameRate_ <= rate + 0.5f))
        SetRequiredBr(static_cast<float>(static_cast<int>(rate + 0.5f)), maxWidth_, maxHeight_);
    incomingFrameRate_ = rate;
}

// Refreshes the measured rates and fills in one rounded rate per temporal layer. The incoming rate
// must be processed first, because the frame dropper derives the actual rate from it.
void VCMMediaOptimization::SentFrameRate(uint8_t rates[4])
{
    int64_t now = NowMs();
    ProcessIncomingFrameRate(now);
    float actual = frameDropper_->ActualFrameRate(static_cast<uint32_t>(incomingFrameRate_ + 0.5f));
    if (cpuControl_ && (encodeStateChanged_ || std::fabs(actual - sentFrameRate_) > 1)) {
        encodeStateChanged_ = false;
        cpuControl_->UpdateEncodeState(actual * encodeWidth_ * encodeHeight_ / 1e7f);
    }
    // Kept so that loss protection sizes FEC for the frames really sent.
    sentFrameRate_ = actual;
    for (int i = 0; i < kMaxLayers; ++i) {
        float r = FrameRateOf(sentFrameTimes_[i], now);
        // An unmeasurable rate is reported as 0, and the cap at 255 keeps a burst from wrapping in
        // 8 bits.
        rates[i] = r < 0 ? 0 : static_cast<uint8_t>(std::min(255, static_cast<int>(r + 0.5f)));
    }
}

// Entry point for network reports, with the rate in kbps and the loss on the 0..255 scale. It
// returns what the module's channel callback returned, or 0 without a module.
int32_t VCMMediaOptimization::OnNetStatChangeCallback(int rate, uint8_t& fractionLost, uint32_t rtt)
{
    Trace::Add(kTraceInfo, kTraceVideoCoding, id_, "setrates:%d", rate);
    int64_t now = NowMs();
    uint16_t width = 0, height = 0;
    // RUDP skips loss protection and the rate limits of GetTargetRates; the reported rate goes
    // almost directly to the encoder.
    if (rudp_) {
        if (qpMode_ != 1 && vcm_)
            vcm_->SetQP(1);
        qpMode_ = 1;
        uint32_t r = static_cast<uint32_t>(std::max(rate, 0));
        GetTargetLevel(&width, &height, r);
        ApplyOptSet(width, height, r);
        return 0;
    }
    if (QpSwitchCodec()) {
        // Compared with the previous report, so lastNetworkRate_ may only be overwritten after
        // this block. In mode 0 a fall marks congestion, unless the mode changed within ten
        // seconds; in another mode a fall returns to mode 0 at once.
        if (rate < lastNetworkRate_) {
            if (qpMode_ == 0) {
                if (now - lastModeSwitch_ > 10000)
                    congestionTime_ = now;
            } else {
                Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_, "switch to full mode due to congestion");
                if (TakeQp(0))
                    lastModeSwitch_ = now;
            }
        } else if (congestionTime_ >= 1 && now - congestionTime_ > 5000) {
            // Reached when the rate is no longer falling and the last marked fall is over five
            // seconds old. Zero clears the mark, so this happens once per congestion.
            congestionTime_ = 0;
            if (qpMode_ != 1) {
                Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_,
                           "switch to save mode 5 secs after congestion is gone");
                if (TakeQp(1))
                    lastModeSwitch_ = now;
            }
        }
    }
    // Stored before GetTargetRates, which uses it to choose the protection strength.
    lastNetworkRate_ = rate;
    uint32_t target = GetTargetRates(static_cast<uint32_t>(std::max(rate, 0)), fractionLost, rtt);
    GetTargetLevel(&width, &height, target);
    int32_t result = vcm_ ? vcm_->SetChannelParametersCallback(fractionLost, rtt) : 0;
    // Uses lastTarget_ instead of the local target, because GetTargetLevel may have lowered the
    // rate to what the CPU can encode.
    ApplyOptSet(width, height, lastTarget_);
    return result;
}

// Splits channel rate r, in kbps, between protection and encoder, then bounds the encoder's part.
// The result is also left in lastTarget_, which is the starting point for damping the next
// increase.
uint32_t VCMMediaOptimization::GetTargetRates(uint32_t r, uint8_t& fractionLost, uint32_t rtt)
{
    int64_t now = NowMs();
    VCMLossProtectionLogic& lp = *lossProtection_;
    lp.UpdateBitRate(static_cast<float>(r));
    lp.UpdateRtt(rtt);
    lp.UpdateResidualPacketLoss(static_cast<float>(fractionLost));
    // Before the first pictures are rated the codec's rate stands in: read as
    // 1 fps a frame spans the second's packets and FEC comes out a fraction
    // as strong (a call's first key frames lost with their single packet).
    lp.frameRate = sentFrameRate_ > 0 ? sentFrameRate_ : std::max(maxFrameRate_, 1.0f);
    lastFractionLost_ = fractionLost;
    // Two views of the loss are kept: this one runs through the maximum filter and feeds the
    // protection methods, while the next feeds the value that ResetEncodeResolution checks before
    // it enlarges the picture.
    lp.UpdateFilteredLossPr(lp.FilteredLoss(now, kMaxFilter, fractionLost));
    lp.UpdateFilteredLossPrF(fractionLost);

    VCMProtectionMethod* method = lp.SelectedMethod();
    if (!method) {
        // Without protection the limits below apply to the encoder in full.
        encoderShare_ = 1.0;
    } else if (r > 0) {
        // Metrics go in before the update that works out the factors, and the factors are read
        // only after it.
        method->UpdateContentMetrics(content_->ShortTermAvgData());
        lp.UpdateMethod();
        uint32_t v = 0, n = 0, x = 0;
        double s = 0;
        if (protectionCallback_) {
            // Below 120 kbps delta frames go without FEC; key frames keep theirs.
            uint8_t d = lastNetworkRate_ < 120 ? 0 : method->RequiredProtectionFactorD();
            uint8_t k = method->RequiredProtectionFactorK();
            protectionCallback_->ProtectionRequest(d, k, false, false, fecMultiplier_,
                                                   method->Type() == kNack || method->Type() == kNackFec, &v,
                                                   &n, &x);
            // Converts FEC relative to media into FEC as part of the total: a factor of 255 gives
            // 0.5, and 85 gives 0.25.
            s = (d / 255.0) / (d / 255.0 + 1);
        }
        double t = static_cast<double>(v) + n + x;
        // Weight on the FEC share, sliding from 1.3 at 80 kbps to 1.1 at 300; at 190 it is 1.2.
        double w = lastNetworkRate_ < 80    ? 1.3
                   : lastNetworkRate_ > 300 ? 1.1
                                            : (300 - lastNetworkRate_) * 0.2 / 220 + 1.1;
        // Tries the double FEC multiplier first and drops to 1 if the encoder would get less than
        // its minimum share. With r = 1000, n / t = 0.2, s = 0.5 and w = 1.1, a fresh estimate is
        // 1300, then 750. Both leave too little, so the split is fixed at 660 for protection and a
        // share of 0.34 for the encoder.
        int m = 2;
        for (;;) {
            if (t != 0)
                protectionPrime_ = (n / t + s * w * m) * r;
            // Blends 15 percent of the new estimate with 85 percent of the old cost so the encoder
            // rate does not jump. The 0.5 rounds the value that is truncated when stored.
            double p = protectionBitRate_ != 0 ? 0.15 * protectionPrime_ + 0.85 * protectionBitRate_ + 0.5
                                               : protectionPrime_;
            double share = 1 - p / r;
            if (share >= EncodeRatioMin) {
                encoderShare_ = share;
                protectionBitRate_ = static_cast<uint32_t>(p);
                break;
            }
            if (m <= 1) {
                protectionBitRate_ = static_cast<uint32_t>(r * 0.66);
                encoderShare_ = EncodeRatioMin;
                break;
            }
            --m;
        }
        // Takes effect in the next ProtectionRequest; the request of this round has already gone
        // out with the earlier multiplier.
        fecMultiplier_ = static_cast<uint8_t>(m);
    }

    const double available = static_cast<double>(r) - protectionBitRate_;
    double a = available;
    if (a > lastTarget_ && enoughRequireBr_ > 0) {
        // The factor falls from 1.2 for a very low last target to 1.0 at the enough rate and 0.8
        // at twice that. With an enough rate of 1000, a last target of 1500 and 2000 available, it
        // is 0.9 and the target becomes 1950.
        double k = std::clamp(lastTarget_ / enoughRequireBr_ * -0.2 + 1.2, 0.8, 1.2);
        // Damped near the enough rate; never amplified past what the channel
        // leaves after protection.
        a = std::min((a - lastTarget_) * k + lastTarget_, available);
    }
    if (maxRequireBr_ > 0)
        a = std::min<double>(a, maxRequireBr_);
    // Both configured limits are scaled by the encoder's share, since they cover media and
    // protection together. The minimum comes last and wins if the two collide.
    if (maxBitRate_ != 0)
        a = std::min(a, encoderShare_ * maxBitRate_);
    if (minBitRate_ != 0)
        a = std::max(a, encoderShare_ * minBitRate_);

    if (QpSwitchCodec()) {
        // Plenty of rate selects mode 1, which caps the target. As that cap would hide spare
        // capacity, the branch below goes back to mode 0 after 30 seconds to probe again.
        if (maxBitRate_ <= r || a >= 1.75 * enoughRequireBr_) {
            if (qpMode_ != 1) {
                Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_, "switch to save mode after reaching Enough BR");
                if (TakeQp(1))
                    lastModeSwitch_ = now;
            }
            // Tested again because the switch may have been refused; the cap applies only when
            // mode 1 is really in force.
            if (qpMode_ == 1)
                a = std::min<double>(a, 1.7 * enoughRequireBr_);
        } else if (qpMode_ != 0 && now - lastModeSwitch_ > 29999) {
            Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_,
                       "switch to full mode after 30s in save mode to probe higher BR");
            if (TakeQp(0))
                lastModeSwitch_ = now;
        }
    }
    // Protection can exceed a channel rate that has suddenly dropped, so the value is raised to
    // zero before it becomes unsigned.
    lastTarget_ = static_cast<uint32_t>(std::max(a, 0.0));
    return lastTarget_;
}

// Requests the picture size, derives the frame rate and hands both rates to the module. The target
// is bounded a second time, as the frame rate is known only here.
int32_t VCMMediaOptimization::ApplyOptSet(uint16_t width, uint16_t height, uint32_t rate)
{
    ResetEncodeResolution(width, height, 2500);
    int fps = GetOptimalFrameRate(rate);
    // RUDP passes the rate on as given, without the caps, the noise control and the frame dropper
    // update below.
    if (rudp_) {
        if (vcm_)
            vcm_->SetRatesCallback(rate, static_cast<uint32_t>(std::max(fps, 1)));
        lastTarget_ = rate;
        return 0;
    }
    fps = BitRateProtection(fps);
    // The encoder is never asked for less than 5 fps on this path.
    if (fps < 6)
        fps = 5;
    // Thousands of pixels per second. The cap that follows is three times the modelled rate for
    // this throughput, so a small or slow picture is not given a rate far beyond its needs.
    double kpps = static_cast<double>(width) * height * fps / 1000;
    uint32_t cap =
        3 * static_cast<uint32_t>(RateModelKbps(kpps) * CodecFactorByPixels(codecType_, codecName_, kpps * 1000 / 20));
    rate = std::min(rate, cap);
    uint32_t target = rate;
    if (maxBitRate_ != 0)
        target = std::min(target, static_cast<uint32_t>(encoderShare_ * maxBitRate_));
    target = std::max(target, static_cast<uint32_t>(encoderShare_ * minBitRate_));
    lastTarget_ = appliedTarget_ = target;
    if (vcm_) {
        vcm_->SetRatesCallback(target, static_cast<uint32_t>(fps));
        vcm_->ReduceNoise(denoiseLevel_);
    }
    if (fps != frameDropperFrameRate_) {
        int64_t now = NowMs();
        int diff = std::abs(fps - frameDropperFrameRate_);
        // Small changes wait longer than large ones: a difference of 1 fps is held for 2000 ms,
        // one of 10 fps for 200 ms. diff cannot be zero here, as the enclosing test requires a
        // change. A held change is tried again on the next call.
        if (!(lastFrameDropperUpdate_ >= 0 && now - lastFrameDropperUpdate_ <= 2000 / diff)) {
            frameDropperFrameRate_ = static_cast<uint16_t>(fps);
            lastFrameDropperUpdate_ = now;
            frameDropper_->SetRates(static_cast<float>(target), static_cast<float>(fps));
        }
    }
    Trace::Add(kTraceTest, kTraceVideoCoding, id_, "RIDAVEZUDA_TEST:  encodeSetBitRate: %d, throughput: %d",
               static_cast<int>(target * 1000), width * height);
    return 0;
}

// Returns fps unchanged. Its effect is on denoiseLevel_ and the QP mode, which it adjusts for
// plain H264 by comparing the rate sent with the target and watching the average QP.
int VCMMediaOptimization::BitRateProtection(int fps)
{
    int a = static_cast<int>(sentBitRate_) / 1000;
    int q = avgQp_;
    double ratio = avgTarget_ == 0 ? 0 : static_cast<double>(a) / avgTarget_;
    if (codecType_ == kVideoCodecVP8) {
        Trace::Add(kTraceTest, kTraceVideoCoding, id_, "RIDAVEZUDA_TEST:  sendMv: %d", q);
        return fps;
    }
    if (codecType_ == kVideoCodecH264SVC) {
        Trace::Add(kTraceTest, kTraceVideoCoding, id_, "RIDAVEZUDA_TEST:  sendQp: %d", q);
        return fps;
    }
    if (codecType_ != kVideoCodecH264)
        return fps;
    Trace::Add(kTraceTest, kTraceVideoCoding, id_, "RIDAVEZUDA_TEST:  sendQp: %d", q);
    // The encoder stays under its target. If QP is also moderate, noise reduction ends and modes 2
    // and 3 are left, for mode 1 when switching is enabled and accepted, otherwise for mode 0.
    if (ratio < 1) {
        if (q > 28)
            return fps;
        denoiseLevel_ = 0;
        if (qpMode_ == 2 || qpMode_ == 3) {
            bool taken = qpModeSwitch_ && TakeQp(1);
            if (!taken)
                TakeQp(0);
        }
        return fps;
    }
    // Running average in which the new target weighs 1 in fps + 1. With an average of 500, a
    // target of 810 and 30 fps it moves to 510.
    avgTarget_ = (lastTarget_ + avgTarget_ * static_cast<uint32_t>(fps)) / static_cast<uint32_t>(fps + 1);
    // This is integer division, so the overshoot count is cleared only when the average is at
    // least twice the present target.
    if (lastTarget_ != 0 && avgTarget_ / lastTarget_ > 1)
        overshoot_ = 0;
    double ratio2 = avgTarget_ == 0 ? 0 : static_cast<double>(a) / avgTarget_;
    int& level = denoiseLevel_;
    if (q < 28) {
        if (level > 0)
            --level;
    } else if (q < 32) {
        // At middling QP the level moves one step per call towards 4 or 6, so noise reduction
        // changes gradually. A rate of twice the average target jumps straight to 7.
        int towards = q < 30 ? 4 : 6;
        level += level < towards ? 1 : level > towards ? -1 : 0;
        if (ratio2 >= 2)
            level = 7;
    } else {
        // High QP: overshoot adds up and calm calls take 2 away. At a ratio of 1.3 each call adds
        // 2, so five calls from zero reach the 10 that selects level 8.
        int step = ratio2 >= 1.5 ? 4 : ratio2 >= 1.25 ? 2 : ratio2 >= 1.15 ? 1 : -2;
        // Bounded below so that a long quiet spell cannot wrap it round.
        overshoot_ = static_cast<int8_t>(std::max(static_cast<int>(overshoot_) + step, static_cast<int>(INT8_MIN)));
        int newLevel = 7;
        if (overshoot_ >= 10) {
            // Held at 10 so that a long overshoot does not delay recovery; the first calm call
            // already brings it below the threshold.
            overshoot_ = 10;
            newLevel = 8;
        }
        // Looks at the level left by the previous call, so the mode changes one call after the
        // level first reaches 7 or 8.
        if (level == 8 && qpMode_ != 3)
            TakeQp(3);
        else if (level == 7 && qpMode_ != 2)
            TakeQp(2);
        level = newLevel;
    }
    return fps;
}

void VCMMediaOptimization::EnableFrameDropper(bool enable)
{
    // Remembered here because Reset has to restore the setting after resetting the frame dropper.
    frameDropperEnabled_ = enable;
    frameDropper_->Enable(enable);
}

bool VCMMediaOptimization::DropFrame()
{
    const int64_t t = pendingFrameTimeMs_;
    // Each capture time is used for one decision only. Without a new captured frame the frame
    // dropper is given -1.
    pendingFrameTimeMs_ = -1;
    return frameDropper_->DropFrame(t);
}

// Sums the bytes of the last second into bits per second. Slots fill from the end of the table
// towards 0, so the newest sample has the lowest index. The sum is taken before the new sample is
// stored, which counts from the next call. Passing 0 bytes only refreshes the rate.
void VCMMediaOptimization::UpdateSentBitRate(int64_t now, int32_t bytesToAdd)
{
    int64_t sum = 0;
    int empty = -1;
    for (int i = kFrameSamples - 1; i >= 0; --i) {
        if (samples_[i].timeMs == -1) {
            empty = i;
            break;
        }
        if (now - samples_[i].timeMs <= 999)
            sum += samples_[i].bytes;
    }
    if (bytesToAdd > 0) {
        if (empty < 0) {
            // With a full table the oldest sample, in the last slot, is pushed out and slot 0
            // becomes free.
            std::copy_backward(samples_, samples_ + kFrameSamples - 1, samples_ + kFrameSamples);
            empty = 0;
        }
        samples_[empty] = {bytesToAdd, now};
    }
    sentBitRate_ = static_cast<float>(sum * 8);
}

// Books an encoded frame into the rate, packet, frame dropper and layer statistics. The return
// value is the probe percentage, not an error code. A frame without bytes only refreshes the rate.
int32_t VCMMediaOptimization::UpdateWithEncodedData(int32_t bytes, FrameType frameType, uint8_t layer)
{
    int64_t now = NowMs();
    UpdateSentBitRate(now, bytes);
    if (bytes > 0) {
        bool key = frameType == kVideoFrameKey || frameType == kVideoFrameGolden;
        frameDropper_->Fill(static_cast<uint32_t>(bytes), !key);
        if (mtu_ > 0) {
            // Packet count used for FEC. Less than one packet counts as 1, and anything between 1
            // and 3 counts as 3: with an MTU of 1200, 600 bytes give 1, 1500 give 3 and 6000 give
            // 5.
            float packets = static_cast<float>(bytes) / mtu_;
            if (packets < 1)
                packets = 1;
            else if (packets > 1 && packets < 3)
                packets = 3;
            if (key)
                lossProtection_->UpdatePacketsPerFrameKey(packets, now);
            else
                lossProtection_->UpdatePacketsPerFrame(packets, now);
        }
        if (key) {
            lossProtection_->UpdateKeyFrameSize(static_cast<float>(bytes));
            ++keyFrames_;
        } else {
            ++deltaFrames_;
        }
        // Layers beyond the last tracked one share its history, so a high layer number stays
        // inside the table.
        int64_t* times = sentFrameTimes_[std::min<int>(layer, kMaxLayers - 1)];
        if (times[0] != -1)
            std::copy_backward(times, times + kFrameTimes - 1, times + kFrameTimes);
        times[0] = now;
    }
    return ProbePercentage(now);
}

// Says how much extra to probe with when the encoder uses little of its target. It calculates for
// five seconds, then returns 0 until more than ten have passed since the period began.
int32_t VCMMediaOptimization::ProbePercentage(int64_t now)
{
    // Dating the first period five seconds back puts the start of a call in the quiet half, so
    // probing begins about five seconds later.
    if (probePeriodStart_ == 0)
        probePeriodStart_ = now - 5000;
    int64_t d = now - probePeriodStart_;
    bool compute = false;
    if (d > 10000) {
        probePeriodStart_ = now;
        compute = true;
    } else if (d < 5000) {
        compute = true;
    }
    int32_t p = 0;
    if (compute && lastTarget_ > 0) {
        // Percentage of the target in use: sent bits per second over kbps, divided by 10. 500000
        // against 1000 gives 50, and the formula below then yields 80. Zero use is handled apart
        // because it would be the divisor.
        int u = static_cast<int>(sentBitRate_ / lastTarget_ / 10);
        if (u < 77 && lastNetworkRate_ >= 0 && static_cast<uint32_t>(lastNetworkRate_) < maxBitRate_ &&
            lastNetworkRate_ > 100 && lastNetworkRate_ < maxRequireBr_)
            p = u == 0 ? 300 : std::min(300, (90 - u) * 100 / u);
    }
    probePercentage_ = p;
    return p;
}

void VCMMediaOptimization::UpdateQp(uint8_t qp)
{
    lastQp_ = qp;
    // New values weigh 0.3: an average of 20 and a QP of 30 give 23. A stored 255 is replaced
    // outright instead of being averaged.
    avgQp_ = avgQp_ == 255 ? qp : static_cast<uint8_t>(static_cast<int>(0.3 * qp + 0.7 * avgQp_ + 0.5));
}

void VCMMediaOptimization::UpdateVP9EncodedSize(uint32_t first, uint32_t second)
{
    vp9Width_ = first;
    vp9Height_ = second;
}

void VCMMediaOptimization::SentVP9EncodedSize(uint32_t& first, uint32_t& second) const
{
    first = vp9Width_;
    second = vp9Height_;
}

void VCMMediaOptimization::SentAV1EncodedSize(uint32_t& first, uint32_t& second) const
{
    first = encodeHeight_;
    second = encodeWidth_;
}

// Null metrics are a signal to reset the resolution state, not an error.
void VCMMediaOptimization::UpdateContentData(const VideoContentMetrics* metrics)
{
    if (metrics)
        content_->UpdateContentData(metrics);
    else
        qmResolution_->Reset();
}

float VCMMediaOptimization::SentBitRate()
{
    // Refreshed with no bytes so that samples older than a second drop out even when nothing is
    // being sent.
    UpdateSentBitRate(NowMs(), 0);
    return sentBitRate_ / 1000.0f;
}

int32_t VCMMediaOptimization::SentFrameCount(VCMFrameCount& count) const
{
    count.numKeyFrames = keyFrames_;
    count.numDeltaFrames = deltaFrames_;
    return 0;
}

// Maps a pixel count to a column of optimalFpsTable. The bounds find the two neighbouring sizes,
// and the last line takes the nearer: 640x480 is 307 thousand pixels, which lies between 300 and
// 400 and gives column 4. A tie takes the larger size.
int VCMMediaOptimization::ResolutionClass(uint32_t p)
{
    if (p < 25000)
        return 0;
    if (p >= 2000000)
        return 13;
    static const uint32_t bounds[] = {75000, 100000, 200000, 300000, 400000, 500000,
                                      600000, 700000, 800000, 900000, 1300000, 1700000};
    int k = 13;
    for (int i = 0; i < 12; ++i) {
        if (p < bounds[i]) {
            k = i + 1;
            break;
        }
    }
    const uint32_t kp = p / 1000;
    const uint16_t* row0 = optimalFpsTable[0];
    return row0[k] - kp <= kp - row0[k - 1] ? k : k - 1;
}

// Finds the frame rate that a bit rate supports at the current encode size, then adjusts it for QP
// and codec and limits it to what the camera and the CPU deliver. With the frame dropper off the
// captured rate is returned unchanged.
uint16_t VCMMediaOptimization::GetOptimalFrameRate(uint32_t r)
{
    if (!frameDropperEnabled_)
        return static_cast<uint16_t>(incomingFrameRate_ + 0.5f);
    // Converted to what a codec with factor 1 would need, since the table knows only one scale:
    // 550 kbps of AV1 counts as about 1000. VP9 borrows the H265 curve.
    uint32_t e = r;
    if (IsX264(codecName_))
        e = static_cast<uint32_t>(r / 0.8);
    else if (codecType_ == kVideoCodecH265 || codecType_ == kVideoCodecVP9)
        e = static_cast<uint32_t>(r / CodecFactorByRate(kVideoCodecH265, nullptr, r));
    else if (codecType_ == kVideoCodecAV1)
        e = static_cast<uint32_t>(r / 0.55);

    const int c = ResolutionClass(static_cast<uint32_t>(encodeWidth_) * encodeHeight_);
    int n = 0;
    for (int i = 1; i < 30; ++i) {
        if (e < optimalFpsTable[i][c]) {
            n = i;
            break;
        }
    }
    // No row was high enough, so the last step of the table is extended. In column 4 that step is
    // 1521 - 1486 = 35, and 1591 kbps gives 30 + 70 / 35 = 32 fps.
    if (n == 0) {
        uint32_t t29 = optimalFpsTable[29][c], d = t29 - optimalFpsTable[28][c];
        n = 30 + static_cast<int>(d == 0 ? 0 : (e - t29) / d);
    }

    // The measured capture rate limits the result while it is below the maximum; before any
    // measurement the maximum itself does.
    double cap = incomingFrameRate_ > 0 && incomingFrameRate_ + 0.5 < maxFrameRate_ ? incomingFrameRate_ + 0.5
                                                                                     : maxFrameRate_;
    int cpuCap = 30;
    if (cpuControl_) {
        int limited = cpuControl_->CpuLimitedMaxFps();
        cpuCap = limited < 6 ? 5 : limited;
    }

    const int q = avgQp_;
    if (preferSpatial_) {
        if (codecType_ == kVideoCodecH264) {
            double ratio = 1;
            // Low QP means bits to spare and raises the frame rate by at least one, high QP lowers
            // it. From 10 fps, a QP of 22 gives 13 and a QP of 35 gives 4. A QP of 0 changes
            // nothing.
            if (q >= 1 && q <= 24) {
                ratio = std::min(25 - q, 5) / 10.0 + 1;
                n = std::max(static_cast<int>(n * ratio), n + 1);
            } else if (q >= 30) {
                ratio = std::max(39 - q, 3) / 10.0;
                n = std::max(static_cast<int>(n * ratio), 1);
            }
            Trace::Add(kTraceDebug, kTraceVideoCoding, id_, "MOPT(H264): avgQP %d, ratio %.1f, fps %d", q, ratio, n);
        } else if (codecType_ == kVideoCodecVP8) {
            double ratio = 1;
            if (q >= 1 && q <= 34) {
                ratio = std::min(1 + (35 - q) / 50.0, 1.5);
                n = std::max(static_cast<int>(ratio * n), n + 1);
            } else if (q >= 51) {
                ratio = 1 - std::min((q - 50) / 50.0, 0.5);
                n = std::max(static_cast<int>(n * ratio), 1);
            }
            Trace::Add(kTraceDebug, kTraceVideoCoding, id_, "MOPT(VP8): avgQp %d, ratio %.1f, fps %d", q, ratio, n);
        }
    } else {
        n += 2;
    }
    if (codecType_ == kVideoCodecH264SVC)
        n = static_cast<int>(1.2 * n + 2);
    else if (codecType_ == kVideoCodecH265 || codecType_ == kVideoCodecAV1)
        n = static_cast<int>(1.2 * n + 1);
    else if (codecType_ == kVideoCodecVP9)
        n = std::max(static_cast<int>(1.2 * n + 1), 10);

    // Allows 5 fps above the calculated rate but never more than the camera or CPU limit, and at
    // least 1 fps.
    int result = std::min({n + 5, static_cast<int>(cap), cpuCap});
    return static_cast<uint16_t>(std::clamp(result, 1, 0xFFFF));
}

// Chooses full size, 0.7 or 0.5 of it from the throughput that the rate and the CPU allow. It also
// rewrites lastTarget_ with the rate left after the CPU limit, and callers rely on that. With
// resolution control off it returns the full size and leaves the rate alone.
void VCMMediaOptimization::GetTargetLevel(uint16_t* width, uint16_t* height, uint32_t rate)
{
    if (!resolutionControl_) {
        *width = maxWidth_;
        *height = maxHeight_;
        return;
    }
    int64_t now = NowMs();
    double r = rate;
    double e = r;
    if (IsX264(codecName_))
        e = r / 0.8;
    else if (codecType_ == kVideoCodecAV1)
        e = r / 0.55;
    else if (codecType_ == kVideoCodecH265)
        e = r / CodecFactorByRate(codecType_, codecName_, r);
    // t is the throughput the rate can carry and demand what the full picture needs at 15 fps,
    // both in thousands of pixels per second. At 500 kbps t is about 6164; 1280x720 demands 13824,
    // so the side scale further down becomes about 0.67.
    double t = 0.010886 * e * e + 7.1825 * e - 149.212;
    double demand = static_cast<double>(maxWidth_) * maxHeight_ * 15 / 1000;

    double capacity;
    if (cpuControlEnabled_ && cpuControl_) {
        float state = cpuControl_->CpuLimitedEncodeState();
        capacity = state == 0 ? 31104.0 : state / 1000.0;
        // Smoothed with 80 percent of the previous value. Zero means there is none yet, and the
        // first reading counts in full.
        if (cpuThroughput_ != 0)
            capacity = 0.8 * cpuThroughput_ + 0.2 * capacity;
        cpuThroughput_ = static_cast<float>(capacity);
        if (demand / capacity > 3)
            Trace::Add(kTraceWarning, kTraceVideoCoding, id_,
                       "Not enough cpu resource to process,cur encode throughput:%f, scale:%f", capacity,
                       demand / capacity);
        // The camera and decoder are looked at only when the CPU is the tighter limit and falls
        // below a third of the demand. The timers keep camera alerts a minute apart and remote
        // requests three seconds apart.
        if (capacity < t && capacity < demand / 3) {
            if (cameraOveruseAlerts_ && (lastCameraAlert_ == 0 || now - lastCameraAlert_ > 60000) &&
                cpuControl_->IsCameraUseTooMuch()) {
                if (vcm_)
                    vcm_->CameraOveruseAlert();
                lastCameraAlert_ = now;
            }
            float encode = 0, decode = 0;
            if (cpuControl_->IsDecodeUseTooMuch(encode, decode) &&
                (lastDecodeLimit_ < 1 || now - lastDecodeLimit_ > 3000)) {
                lastDecodeLimit_ = now;
                AskRemoteRate(((3.0 * encode + decode) * 2 / 3) / 1000);
            }
        }
        // No capacity to calculate with: the current size is halved, though not below the minimum
        // sides, and lastTarget_ keeps its value.
        if (capacity < 0) {
            *width = static_cast<uint16_t>(std::max<int>(static_cast<int>(0.5 * encodeWidth_), minWidth_));
            *height = static_cast<uint16_t>(std::max<int>(static_cast<int>(0.5 * encodeHeight_), minHeight_));
            *width = Round16(*width);
            *height = Round16(*height);
            return;
        }
    } else {
        capacity = 62208.0;
        cpuThroughput_ = static_cast<float>(capacity);
    }

    if (capacity > 0 && capacity < t) {
        // The CPU is the limit, so planning uses 90 percent of its capacity and the rate is capped
        // at twice what the model gives for that.
        t = 0.9 * capacity;
        uint32_t cap = 2 * static_cast<uint32_t>(RateModelKbps(t) *
                                                 CodecFactorByPixels(codecType_, codecName_, t * 1000 / 20));
        r = std::min(r, static_cast<double>(cap));
        if (maxBitRate_ != 0)
            r = std::floor(std::min(r, encoderShare_ * maxBitRate_));
        r = std::max(r, std::floor(encoderShare_ * minBitRate_));
        // Demand is counted at 5 fps instead of 15, so under CPU pressure the frame rate gives way
        // before the picture size does.
        demand = static_cast<double>(maxWidth_) * maxHeight_ * 5 / 1000;
        Trace::Add(kTraceWarning, kTraceVideoCoding, id_, "cpu limit bitrate to %d", static_cast<int>(r));
    }

    // The square root turns a ratio of areas into a scale for each side. The fit goes below zero
    // for very low rates, so t is raised to 0.1 first.
    double s = demand > 0 ? std::sqrt(std::max(t, 0.1) / demand) : 1.0;
    double s2 = resolutionControlLevel_ != 0 ? 0.85 * s : s;
    // Multiplied in 64 bits because the scale may be far above 1 and the product could pass 32
    // bits.
    uint64_t candidate = static_cast<uint64_t>(static_cast<int>(s * maxWidth_)) *
                         static_cast<uint64_t>(static_cast<int>(s * maxHeight_));
    uint64_t encodeArea = static_cast<uint64_t>(encodeWidth_) * encodeHeight_;
    double step;
    if (candidate < encodeArea) {
        // Shrinking is more reluctant than growing: a scale of 0.8 keeps the full size here, while
        // the growing branch would pick 0.7 for it. The gap stops the size from flipping back and
        // forth.
        step = s2 > 0.7 ? 1.0 : s2 > 0.5 ? 0.7 : 0.5;
    } else if (candidate == encodeArea) {
        step = s2;
    } else {
        if (s2 >= 1) {
            smallBitrateTimer_ = 0;
        } else {
            UpdateSentBitRate(now, 0);
            float sentKbps = sentBitRate_ / 1000.0f;
            // The encoder has been using less than two thirds of its target. After more than 1.2
            // seconds of that the scale is raised, for example from 0.8 to 1.15, which allows the
            // full size.
            if (sentKbps > 1e-6f && 3 * sentKbps < 2.0f * appliedTarget_) {
                if (smallBitrateTimer_ == 0)
                    smallBitrateTimer_ = now;
                if (now - smallBitrateTimer_ > 1200) {
                    Trace::Add(kTraceWarning, kTraceVideoCoding, id_,
                               "Codec Bitrate is %.1f, maybe too small. TargetBr is %d.", sentKbps,
                               static_cast<int>(appliedTarget_));
                    s2 = 1.5 * s2 - 0.05;
                }
            } else {
                smallBitrateTimer_ = 0;
            }
        }
        step = s2 >= 1 ? 1.0 : s2 >= 0.7 ? 0.7 : 0.5;
    }
    step = std::min(step, 1.0);
    uint32_t w = static_cast<uint32_t>(step * maxWidth_);
    uint32_t h = static_cast<uint32_t>(step * maxHeight_);
    // The full size is rounded down so that it never exceeds the source, 1080 becoming 1072.
    // Scaled sizes go to the nearest multiple of 16.
    if (step == 1.0) {
        w &= ~15u;
        h &= ~15u;
    } else {
        w = (w + 8) & 0xFFF0;
        h = (h + 8) & 0xFFF0;
    }
    *width = static_cast<uint16_t>(std::min<uint32_t>(w, maxWidth_));
    *height = static_cast<uint16_t>(std::min<uint32_t>(h, maxHeight_));
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_, "GetTargetLevel: br_kbps %d, width %u, height %u, _encodeWidth %u",
               static_cast<int>(r), *width, *height, encodeWidth_);
    lastTarget_ = static_cast<uint32_t>(std::max(r, 0.0));
}

// Asks for a new picture size through the QM callback, at most once per interval. The encode size
// is not updated here; SetEncodingData stores it. It returns 0 when nothing needs doing and the
// callback's error when it fails.
int32_t VCMMediaOptimization::ResetEncodeResolution(uint16_t width, uint16_t height, uint32_t interval)
{
    const uint32_t area = static_cast<uint32_t>(width) * height;
    const uint32_t encodeArea = static_cast<uint32_t>(encodeWidth_) * encodeHeight_;
    if (!resolutionControl_ || area == encodeArea)
        return 0;
    int64_t now = NowMs();
    const bool grows = area > encodeArea;
    float loss = lossProtection_->GetFilteredLossPrF();
    // With more than 35 percent loss the picture may not grow. The timer restarts each time, so
    // growth waits a full interval after the loss has eased.
    if (grows && loss > 0.35f) {
        lastResize_ = now;
        return 0;
    }
    // Shrinking waits only half as long, 1250 ms for an interval of 2500, because relief is more
    // urgent than quality.
    int64_t wait = grows ? interval : interval / 2;
    if (lastResize_ >= 0 && now - lastResize_ <= wait)
        return 0;
    uint16_t w = static_cast<uint16_t>((width + 8) & 0x1FFF0);
    uint16_t h = static_cast<uint16_t>((height + 8) & 0x1FFF0);
    // Stamped before the callback, so a refused resize is not tried again until the wait is over.
    lastResize_ = now;
    if (qmCallback_) {
        // For a rotated picture the sides change places; the encode area stays the same.
        uint32_t qw = rotated_ ? h : w, qh = rotated_ ? w : h;
        int32_t r = qmCallback_->SetVideoQMSettings(static_cast<uint32_t>(static_cast<int>(maxFrameRate_)), qw, qh,
                                                    static_cast<uint32_t>(layers_));
        if (r != 0) {
            Trace::Add(kTraceError, kTraceVideoCoding, id_, "failed to reset encode size to width %u height %u", w,
                       h);
            return r;
        }
    }
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, id_, "encode size reset to width %u height %u, lossRatio %.2f", w,
               h, loss);
    if (qpModeSwitch_ && vcm_)
        vcm_->SetQP(qpMode_);
    return 0;
}

// Applies the size stored by RUdpSetParm, with five seconds between enlargements. It returns -1
// when resolution control is off.
int32_t VCMMediaOptimization::UpdateRUdpEncodeResolution()
{
    if (!resolutionControl_)
        return -1;
    return ResetEncodeResolution(rudpWidth_, rudpHeight_, 5000);
}

void VCMMediaOptimization::EnableResolutionControl(bool on, uint16_t level)
{
    resolutionControl_ = on;
    resolutionControlLevel_ = level;
}

int32_t VCMMediaOptimization::EnableCpuControl(bool on)
{
    // With the frame dropper off GetOptimalFrameRate ignores the CPU limit, so CPU control is
    // useful only if the resolution may change.
    if (!frameDropperEnabled_)
        on = on && resolutionControl_;
    if (!cpuControl_) {
        // The controller is not created just to be switched off.
        if (!on) {
            cpuControlEnabled_ = false;
            cpuThroughput_ = 0;
            return 0;
        }
        cpuControl_.reset(new CpuLoadControl(clock_));
        cpuControl_->RegisterObserver(this);
    }
    // Takes the state reported by the controller, which may differ from the request. Clearing the
    // throughput makes GetTargetLevel start its smoothing afresh.
    cpuControlEnabled_ = cpuControl_->Enable(on);
    if (!cpuControlEnabled_)
        cpuThroughput_ = 0;
    return 0;
}

void VCMMediaOptimization::SetCpuControlTarget(uint16_t overall, uint16_t process)
{
    if (!cpuControl_)
        return;
    // The share of this process can never be set above the overall load.
    uint16_t p = std::min(overall, process);
    if (overall >= 1 && overall <= 99)
        cpuControl_->SetTargetOverallCpuLoad(overall);
    if (p >= 1 && p <= 99)
        cpuControl_->SetTargetProcessCpuLoad(p);
    // Zero for either target switches the control off. Values of 100 and more leave the earlier
    // target in place.
    if (overall == 0 || p == 0) {
        cpuControl_->Enable(false);
        cpuControlEnabled_ = false;
        cpuThroughput_ = 0;
    }
}

void VCMMediaOptimization::SetDecodeResolution(uint16_t width, uint16_t height)
{
    decodeWidth_ = width;
    decodeHeight_ = height;
    // The load is reported only once a frame rate is known; until then the size waits here for
    // SetDecodeFrameRate.
    if (decodeFrameRate_ != 0 && cpuControl_)
        cpuControl_->UpdateDecodeState(static_cast<float>(width) * height * decodeFrameRate_ / 1e7f);
}

void VCMMediaOptimization::SetDecodeFrameRate(uint16_t frameRate)
{
    if (frameRate == decodeFrameRate_ || !cpuControl_)
        return;
    decodeFrameRate_ = frameRate;
    cpuControl_->UpdateDecodeState(static_cast<float>(decodeWidth_) * decodeHeight_ * frameRate / 1e7f);
}

void VCMMediaOptimization::SetCameraResolution(uint16_t width, uint16_t height)
{
    cameraWidth_ = width;
    cameraHeight_ = height;
    // Makes the next ProcessIncomingFrameRate report the camera load even if the frame rate is
    // steady.
    cameraSizeChanged_ = true;
}

// Passes a decoder limit on in thousands of pixels per second, the unit GetTargetLevel also uses.
// It has no effect unless CPU control is on and an RTP module is registered.
void VCMMediaOptimization::MaxDecodeThroughput(float pixelsPerSecond)
{
    if (cpuControlEnabled_ && rtp_)
        AskRemoteRate(pixelsPerSecond / 1000.0);
}

} // namespace ruvedor
