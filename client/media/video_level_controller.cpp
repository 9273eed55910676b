/*
 * Smooths network reports into one state and keeps the settings, bitrate ladders and cost formulas
 * from which send levels are decided. Estimates and loss or RTT reports go into small rings under
 * the monitor's lock; GetNetState averages them and signals a change only when the averages leave
 * the band of the last report, that report is 5000 ms old or the caller forces it. The
 * controller's setters store their values for the next decision, and some raise dirty_ to get past
 * that band. A profile must be set before video or screen can be costed, since it supplies the
 * ladders.
 */
#include "client/media/video_level_controller.h"

#include <algorithm>
#include <cassert>

#include "utils/plon/plon_log.h"
#include "utils/plon/transport/tvm_header.h"

namespace tvmc {

namespace {

// The bits of a full 1400-byte packet: fewer than five per frame double the FEC share.
constexpr float kFullPacketBits = 11200.0f;

// Zero marks an empty slot, so one sample of 800000 beside four zeros gives 800000, not 160000.
// The 64-bit sum cannot overflow with five 32-bit samples.
uint32_t meanOfNonZero(const uint32_t (&samples)[5])
{
    uint64_t sum = 0;
    uint32_t count = 0;
    for (uint32_t s : samples) {
        if (s != 0) {
            sum += s;
            ++count;
        }
    }
    return count ? static_cast<uint32_t>(sum / count) : 0;
}

// The band is inclusive on both sides. The signed 64-bit parameters let unsigned fields be
// subtracted without wrapping: 2 against 5 gives -3.
bool within(int64_t a, int64_t b, int64_t band) { return a - b <= band && b - a <= band; }

} // namespace

NetworkMonitor::NetworkMonitor() : lock_(fenra_mutex_new(FENRA_MUTEX_RWLOCK)) {}

NetworkMonitor::~NetworkMonitor() { fenra_mutex_term(lock_); }

void NetworkMonitor::UpdateBitrate(uint32_t estimate)
{
    fenra::Lock hold(lock_);
    // With a mean of 1000000, an estimate of 400000 clears the window and becomes the mean at
    // once, while 600000 is averaged in. On an empty window the mean is 0, so the test cannot
    // pass.
    if (estimate < meanOfNonZero(samples_) / 2) {
        std::fill(std::begin(samples_), std::end(samples_), 0u);
        nextSample_ = 0;
    }
    samples_[nextSample_] = estimate;
    nextSample_ = (nextSample_ + 1) % 5;
}

void NetworkMonitor::UpdateNetworkState(int loss, int rtt)
{
    fenra::Lock hold(lock_);
    reportLoss_[nextReport_] = loss;
    reportRtt_[nextReport_] = rtt;
    nextReport_ = (nextReport_ + 1) % 3;
}

void NetworkMonitor::UpdateRelayNetworkState(int loss, int rtt)
{
    fenra::Lock hold(lock_);
    relayLoss_ = loss;
    relayRtt_ = rtt;
}

uint32_t NetworkMonitor::GetCurrentBitrate()
{
    fenra::Lock hold(lock_);
    return meanOfNonZero(samples_);
}

// Takes no lock itself: the caller must hold lock_, as CurrentState and GetNetState do.
void NetworkMonitor::currentLocked(NetWorkState &state) const
{
    state.bitrate = meanOfNonZero(samples_);
    uint32_t loss = 0, rtt = 0, count = 0;
    for (int i = 0; i < 3; ++i) {
        // Slots start at -1 and count only once both values are filled, so one or two early
        // reports are averaged over their own number rather than over three.
        if (reportLoss_[i] != -1 && reportRtt_[i] != -1) {
            loss += static_cast<uint32_t>(reportLoss_[i]);
            rtt += static_cast<uint32_t>(reportRtt_[i]);
            ++count;
        }
    }
    state.loss = count ? loss / count : 0;
    state.rtt = count ? rtt / count : 0;
    state.relayLoss = relayLoss_;
    state.relayRtt = relayRtt_;
}

void NetworkMonitor::CurrentState(NetWorkState &state)
{
    fenra::Lock hold(lock_);
    currentLocked(state);
}

// The averages are written to state even when the result is false.
bool NetworkMonitor::GetNetState(NetWorkState &state, bool force)
{
    fenra::Lock hold(lock_);
    currentLocked(state);
    const uint32_t now = plon::GetTimeInMs();
    // The comparison is with the last reported state, not the last call, so a slow drift adds up
    // until it leaves the band. After a report of 1000000 bits/s, estimates from about 900000 to
    // 1100000 stay quiet. The unsigned time difference remains right when the millisecond clock
    // wraps.
    if (!force) {
        const float est = static_cast<float>(state.bitrate);
        const float last = static_cast<float>(last_.bitrate);
        if (last * 0.9f <= est && est <= last * 1.1f && within(state.loss, last_.loss, 4) &&
            within(state.rtt, last_.rtt, 50) && within(state.relayLoss, last_.relayLoss, 4) &&
            within(state.relayRtt, last_.relayRtt, 50) && now - lastReportTime_ < 5000u)
            return false;
    }
    last_ = state;
    lastReportTime_ = now;
    return true;
}

VideoLevelController::VideoLevelController() : stateLock_(fenra_mutex_new(FENRA_MUTEX_RECURSIVE)) {}

VideoLevelController::~VideoLevelController() { fenra_mutex_term(stateLock_); }

// Needs stateLock_ held and profile_ non-null. Ladders, frame rate and temporal layer count are
// taken from one table together, because the cost formulas combine them.
void VideoLevelController::takeTable()
{
    table_ = videoAsScreen_ ? profile_->getScreenSVCLayersProfile() : profile_->getSVCLayersProfile();
    float top = 0.0f;
    for (int i = 0; i < table_->spatialLayers && i < PLON_SVC_MAX_SLAYER_NUM; ++i)
        top = std::max(top, table_->layers[i].frameRate);
    tableFps_ = static_cast<uint8_t>(std::clamp(top, 0.0f, 255.0f));
    // Until the next UpdateCaptureFps, capture is assumed to run at the table's rate, which makes
    // the fps scaling in EstimateVideoBitRate neutral.
    captureFps_ = tableFps_;
    ladders_ = table_->reqBitrates;
    temporalLayers_ = table_->temporalLayers;
    // A table that declares one temporal layer but has different bitrates in its first two levels
    // is handled as having four.
    if (temporalLayers_ == 1 && ladders_[0][0] != ladders_[0][1])
        temporalLayers_ = 4;
    // The profile refuses other counts; the step-down tables cover these only.
    assert(temporalLayers_ >= 1 && temporalLayers_ <= 4);
}

void VideoLevelController::SetMediaProfile(plon::MediaProfile *profile)
{
    fenra::Lock hold(stateLock_);
    profile_ = profile;
    // A null profile leaves the old table pointers in place; CheckUpdate and GetMaxNeedBitrate
    // test profile_ before they reach them.
    if (!profile_)
        return;
    takeTable();
    preferTemporal_ = profile_->getVideoPreferTemporal();
    audioReqBitrate_ = profile_->getAudioReqBitrate();
    std::fill(std::begin(layerRatios_), std::end(layerRatios_), 1.0f);
}

bool VideoLevelController::SetVideoAsScreen(bool on)
{
    fenra::Lock hold(stateLock_);
    if (on == videoAsScreen_)
        return false;
    videoAsScreen_ = on;
    if (profile_)
        takeTable();
    // Makes the next CheckUpdate decide on the new table even if the network state has not left
    // its band.
    dirty_ = true;
    TVM_LOG(plon::kLogInfo, "[BitrateCalculator] SetVideoAsScreen=%d", on ? 1 : 0);
    return true;
}

bool VideoLevelController::SetCodecType(plon::CodecType type)
{
    fenra::Lock hold(stateLock_);
    if (type == codecType_)
        return false;
    codecType_ = type;
    if (type == plon::kCodecH264Svc || !profile_) {
        std::fill(std::begin(layerRatios_), std::end(layerRatios_), 1.0f);
        screenRatio_ = 1.0f;
    } else {
        const plon::tagPLON_SVC_OPTS *video = profile_->getSVCLayersProfile();
        for (int i = 0; i < video->spatialLayers && i < PLON_SVC_MAX_SLAYER_NUM; ++i)
            layerRatios_[i] = profile_->getCodecRatio(type, false, i);
        screenRatio_ = profile_->getCodecRatio(type, true, 0);
    }
    TVM_LOG(plon::kLogInfo,
            "[BitrateCalculator] set codec type %d, screen ratio %0.2f, video ratio %0.2f %0.2f %0.2f %0.2f", type,
            screenRatio_, layerRatios_[0], layerRatios_[1], layerRatios_[2], layerRatios_[3]);
    return true;
}

bool VideoLevelController::SetAdaptiveScreenBitrate(uint32_t bitrate)
{
    fenra::Lock hold(stateLock_);
    if (bitrate == adaptiveScreen_[PLON_SVC_REQ_LEVELS - 1])
        return false;
    // Zero switches the adaptive ladder off: DecideScreenSendRule reads a zero first entry as the
    // sign to use the profile's screen ladder.
    if (bitrate != 0)
        plon::MediaProfile::GetReqBrFromTemporalLevel(0, bitrate, adaptiveScreen_);
    else
        std::fill(std::begin(adaptiveScreen_), std::end(adaptiveScreen_), 0u);
    dirty_ = true;
    TVM_LOG(plon::kLogInfo, "[BitrateCalculator] SetAdaptiveScreenBitrate=%d", static_cast<int>(bitrate));
    return true;
}

void VideoLevelController::SetNackParam(bool usable, int rttThreshold)
{
    fenra::Lock hold(stateLock_);
    nackUsable_ = usable;
    nackRttThreshold_ = rttThreshold;
}

void VideoLevelController::UpdatePubState(bool audio, bool video, bool screen)
{
    pubAudio_ = audio;
    pubVideo_ = video;
    pubScreen_ = screen;
    TVM_LOG(plon::kLogInfo, "[BitrateCalculator] UpdatePubState %d %d %d", audio, video, screen);
}

void VideoLevelController::UpdateCaptureFps(int fps)
{
    const int now = captureFps_;
    // Only a change by a factor of two or more asks for a new decision: 30 to 15 does, 30 to 20 is
    // just stored. Each call compares with the previous call's rate, and a start from 0 counts as
    // a change.
    if ((fps != 0 && fps >= 2 * now) || (now != 0 && now >= 2 * fps))
        dirty_ = true;
    captureFps_ = static_cast<uint8_t>(std::clamp(fps, 0, 255));
}

void VideoLevelController::UpdateSubscribeState(const uint8_t levels[4], int type)
{
    fenra::Lock hold(stateLock_);
    if (type == plon::kScreenProfile) {
        // Holding levels at the ladder length keeps the later index, level - 1, inside the ladder.
        screenSub_ = std::min<uint8_t>(levels[0], PLON_SVC_REQ_LEVELS);
        screenSubscribed_ = levels[0] != 0;
    } else if (type == plon::kVideoProfile) {
        subscribedLayers_ = 0;
        for (int i = 0; i < 4; ++i) {
            videoSub_[i] = std::min<uint8_t>(levels[i], PLON_SVC_REQ_LEVELS);
            subscribedLayers_ += levels[i] != 0;
        }
    }
}

// Example in codec mode: level 500000, fps 15 of 30, FEC 20, ratio 1, one resend. The level scales
// to 250000 and FEC adds 50000; 500000 / (30 * 11200) rounds to 1 packet per frame, below five, so
// FEC becomes 100000. The total of 350000 is doubled for the copy to 700000.
uint32_t VideoLevelController::EstimateVideoBitRate(uint32_t base, uint32_t level, uint8_t fps, uint8_t tableFps,
                                                    int resend, int fec, float ratio, bool codecMode) const
{
    // A table rate of 0 yields 0 instead of a division by zero.
    const auto scaled = [&](uint32_t x) { return tableFps ? uint32_t(fps) * x / tableFps : 0u; };
    const uint32_t f = static_cast<uint32_t>(fec);
    uint32_t total;
    if (codecMode) {
        const uint32_t v = scaled(level);
        uint32_t extra = v * f / 100;
        if (fec >= 1 && tableFps &&
            static_cast<uint32_t>(level * ratio / static_cast<float>(tableFps * 11200u) + 0.5) < 5)
            extra *= 2;
        total = v + extra;
    } else {
        // Outside codec mode FEC is charged on the base bitrate only, while the level itself is
        // counted in full.
        uint32_t extra = scaled(base) * f / 100;
        const float temporal = static_cast<float>(1u << (temporalLayers_ - 1));
        if (fec >= 1 && tableFps &&
            static_cast<uint32_t>(base * ratio * temporal / static_cast<float>(tableFps * 11200u) + 0.5) < 5)
            extra *= 2;
        total = scaled(level) + extra;
    }
    if (resend >= 1)
        total *= static_cast<uint32_t>(resend + 1);
    // Codec types below 2 are charged without the ratio, although it has already entered the
    // packet test above.
    if (codecType_ < 2)
        return total;
    return static_cast<uint32_t>(total * ratio);
}

// At ratio 1, v = 40000 with FEC 20 and one copy: FEC is 8000, the packet figure rounds to 4, so
// FEC doubles to 16000, and two transmissions of 56000 make 112000.
uint32_t VideoLevelController::screenNeed(uint32_t v, int fec, int copies) const
{
    uint32_t extra = v * static_cast<uint32_t>(fec) / 100;
    if (fec != 0 && static_cast<uint32_t>(screenRatio_ * v / kFullPacketBits + 0.5) < 5)
        extra *= 2;
    uint32_t need = (v + extra) * static_cast<uint32_t>(copies >= 1 ? copies + 1 : 1);
    if (codecType_ >= 2)
        need = static_cast<uint32_t>(screenRatio_ * need);
    return need;
}

// Prices each subscribed level with FEC at 100 percent, but without redundant copies or
// capture-rate scaling. Audio counts twice, the same price DecideAudioSendRule puts on redundancy.
uint32_t VideoLevelController::GetMaxNeedBitrate()
{
    uint32_t sum = pubAudio_ && audioSubscribed_ ? 2u * static_cast<uint32_t>(audioReqBitrate_) : 0u;
    fenra::Lock hold(stateLock_);
    if (!profile_)
        return sum;
    if (pubVideo_ && subscribedLayers_ > 0) {
        const float temporal = static_cast<float>(1u << (temporalLayers_ - 1));
        for (int i = 0; i < 4; ++i) {
            const int c = videoSub_[i];
            if (c == 0)
                continue;
            uint32_t a = ladders_[i][c - 1];
            const float r = layerRatios_[i];
            uint32_t e;
            float f;
            if (codecMode_) {
                e = a;
                f = r * a;
            } else {
                e = ladders_[i][0];
                f = r * e * temporal;
            }
            // Adding e once is 100 percent FEC, adding it twice is the doubled share. In codec
            // mode at ratio 1, 40000 becomes 120000 and 100000 becomes 200000.
            a += static_cast<uint32_t>(f / kFullPacketBits + 0.5) < 5 ? 2 * e : e;
            sum += codecType_ < 2 ? a : static_cast<uint32_t>(r * a);
        }
    }
    if (pubScreen_ && screenSubscribed_) {
        // screenSubscribed_ and screenSub_ are set from the same byte, so the level is at least 1
        // here and the index cannot go below 0.
        uint32_t a = profile_->getScreenSVCLayersProfile()->reqBitrates[0][screenSub_ - 1];
        a += static_cast<uint32_t>(screenRatio_ * a / kFullPacketBits + 0.5) < 5 ? 2 * a : a;
        sum += codecType_ < 2 ? a : static_cast<uint32_t>(screenRatio_ * a);
    }
    return sum;
}

VideoLevelController::ResControlState VideoLevelController::GetControlState()
{
    fenra::Lock hold(stateLock_);
    return control_;
}

// The figure is stored together with control_, so a decision that ends in an equal state leaves it
// as it was.
int VideoLevelController::GetVideoBitrate()
{
    fenra::Lock hold(stateLock_);
    return videoBitrate_;
}

} // namespace tvmc
