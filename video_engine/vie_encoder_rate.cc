// The encoder's control side: bandwidth estimates to the coding module's
// target rate (with the anti-loss reserve), the NACK/FEC protection switches
// and the protection requests handed on to the RTP module, the statistics
// callbacks, and the send size that follows the aspect ratio or, for screen
// sharing, the captured size.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "modules/video_processing/main/interface/video_processing.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/include/vie_codec.h"
#include "video_engine/vie_defines.h"
#include "video_engine/vie_encoder.h"
#include "video_engine/vie_qm_settings_callback.h"

namespace ruvedor {

namespace {

// Spacing of the observer's protection reports in ProtectionRequest; the rates returned to the
// coding module are not throttled.
constexpr int64_t kProtectionReportIntervalMs = 1000;
// Floor of 10 kbps for the encoder's part in anti-loss mode. It also holds when the estimate
// itself is lower, even zero.
constexpr uint32_t kMinEncoderShareBps = 10000;
// The smallest share of the estimate the coding module keeps for the encoder.
constexpr float kEncodeRatioMin = 0.34f;
// A screen smaller than the codec's area keeps at least this area's share of the rate.
constexpr uint32_t kAdaptiveRateFloorArea = 320 * 720;

// Codecs whose layers carry the send size.
bool LayeredType(VideoCodecType type)
{
    return type == kVideoCodecH264SVC || type == kVideoCodecH265 || type == kVideoCodecAV1;
}

bool H264Family(VideoCodecType type) { return type == kVideoCodecH264 || LayeredType(type); }

// For layered types the count comes from the H264 settings, H265 and AV1 included, and is capped
// at the size of the layer table. Zero is possible, so index with `layers - 1` only after testing
// for more than one layer.
uint32_t LayerCount(const VideoCodec& codec)
{
    if (!LayeredType(codec.codecType))
        return 1;
    return std::min<uint32_t>(codec.codecSpecific.H264.spatialLayers, kMaxSpatialLayers);
}

// A w x h picture scaled by the square root of its area over the target's,
// each side rounded to 16; unchanged below a factor of 1.1.
void ScaleToArea(uint32_t w, uint32_t h, uint32_t target_area, uint32_t& out_w, uint32_t& out_h)
{
    // The target area must not be zero; AdaptSendSize tests for that first. Both sides are divided
    // by s, so the area falls by s squared: 1920x1080 against 1280x720 gives a ratio of 2.25, s =
    // 1.5, and 1280x720 comes out. Below 1.1 the picture may exceed the target area by up to 21
    // percent.
    const float s = std::sqrt(static_cast<float>(uint64_t{w} * h) / static_cast<float>(target_area));
    if (s >= 1.1f) {
        // Adding 8 and clearing the low four bits rounds to the nearest multiple of 16. A scaled
        // side under 8 becomes 0, which AdaptSendSize rejects.
        out_w = (static_cast<uint32_t>(static_cast<float>(w) / s) + 8) & ~15u;
        out_h = (static_cast<uint32_t>(static_cast<float>(h) / s) + 8) & ~15u;
    } else {
        out_w = w;
        out_h = h;
    }
}

} // namespace

// Without anti-loss the whole estimate goes to the coding module. With it, the smoothed loss sets
// a level, and the encoder gets two of level + 2 shares.
void ViEEncoder::OnNetworkChanged(int, uint32_t bitrate_bps, uint8_t fraction_lost, uint16_t round_trip_time_ms)
{
    const int trace_id = ViEId(engine_id_, channel_id_);
    Trace::Add(kTraceStateInfo, kTraceVideo, trace_id, "%s(bitrate_bps: %u, fraction_lost: %u, rtt_ms: %u",
               __FUNCTION__, bitrate_bps, fraction_lost, round_trip_time_ms);
    Trace::Add(kTraceTest, kTraceVideoCoding, trace_id, "RIDAVEZUDA_TEST:  receivedTMMBR: %d",
               static_cast<int>(bitrate_bps / 1000));
    // This is the full estimate, before any anti-loss cut, and it is what the observer gets as the
    // target rate.
    last_target_rate_kbps_ = bitrate_bps / 1000;
    rtt_ms_ = round_trip_time_ms;
    if (!anti_loss_) {
        anti_loss_level_ = 0;
        vcm_->SetChannelParameters(bitrate_bps / 1000, fraction_lost, round_trip_time_ms);
        return;
    }

    // The loss arrives in 1/256 steps and becomes a whole percentage: 64 gives 25.
    const int loss = static_cast<int>(fraction_lost / 2.55);
    // Three tenths new loss and seven tenths old, truncated at each step. A steady 25 percent runs
    // 7, 12, 15, 18, 20, 21 and settles at 22, so about six reports pass before the threshold
    // below is met.
    smoothed_loss_ = std::min(80, static_cast<int>(loss * 0.3 + smoothed_loss_ * 0.7));
    const int previous = anti_loss_level_;
    // Below the threshold the level halves with each report, for example 4, 2, 1, 0, so the
    // encoder gets its rate back in steps.
    int level = previous / 2;
    if (smoothed_loss_ >= 21) {
        // Shares of redundancy for the smoothed loss, fitted in single precision.
        const float x = static_cast<float>(smoothed_loss_) / 100.0f;
        // The result is truncated: a smoothed loss of 24 gives 0, 25 gives 1, 50 gives 3 and the
        // cap of 80 gives 12.
        int k = static_cast<int>(static_cast<double>(x * x * x) * 50.505001068115234 +
                                 static_cast<double>(x * x) * -43.18199920654297 +
                                 static_cast<double>(x * 20.653f) - 2.2142999172210693);
        VideoCodec applied;
        {
            // Copied under the data lock, since the applied codec can change on another thread;
            // the lock is released before the calls that follow.
            CriticalSectionScoped lock(*data_cs_);
            applied = applied_send_codec_;
        }
        if (nack_enabled_) {
            // Resends within the time budget replace part of the redundancy.
            const int budget = nack_time_budget_ms_;
            // The budget is the high RTT threshold last stored by UpdateProtectionMethod, or 600
            // ms when none is set. The round trip counts as at least 100 ms, which also rules out
            // a division by zero. A budget of 300 ms at 150 ms leaves time for two resends, so two
            // shares are taken off.
            const int t = budget > 0 ? budget : 600;
            const int r = round_trip_time_ms > 100 ? round_trip_time_ms : 100;
            k -= t / r;
            if (k < 0) {
                k = 0;
            } else {
                // Reference-picture selection recovers from losses by itself.
                const char* type = GetEncodeType();
                // The encoder in use and the codec settings must both match. Halving rounds up, so
                // 3 shares become 2 and a single share is kept.
                if ((std::strcmp(type, "OpenH264") == 0 && H264Family(applied.codecType) &&
                     applied.codecSpecific.H264.rpsi) ||
                    (std::strcmp(type, "VP8") == 0 && applied.codecType == kVideoCodecVP8 &&
                     applied.codecSpecific.VP8.feedbackModeOn))
                    k = (k + 1) / 2;
            }
        }
        // Never below the coding module's minimum encoder share of the minimum rate.
        const int m = static_cast<int>(kEncodeRatioMin * static_cast<float>(applied.minBitrateKbps) * 1000.0f);
        // m is in bits per second and must be at least 1 to divide by. With a minimum of 100 kbps
        // m is 34000; an estimate of 300000 then gives a limit of 4, and a k of 4 or more becomes
        // 3. If the estimate is below 2m the limit is 0 and k becomes -1, which makes the level
        // decay.
        if (m >= 1 && k >= static_cast<int>(bitrate_bps / static_cast<uint32_t>(m) / 2))
            k = static_cast<int>(bitrate_bps / static_cast<uint32_t>(m) / 2) - 1;
        // The level moves halfway to k, rounding up so that it can reach it: from 0 with k = 3 it
        // goes to 2, then 3.
        level = k <= 0 ? previous / 2 : (k + previous + 1) / 2;
    }
    anti_loss_level_ = level;
    // At level 2 an estimate of 1000000 is split in four and the encoder gets 500000. The module
    // takes kbps, hence the division by 1000.
    const uint32_t share = std::max(kMinEncoderShareBps, bitrate_bps / static_cast<uint32_t>(level + 2) * 2);
    vcm_->SetChannelParameters(share / 1000, fraction_lost, round_trip_time_ms);
}

int ViEEncoder::AntiLoss(bool enable)
{
    // Takes effect at the next network report; until then the last level stays and
    // RedundancyPercent keeps reporting it.
    anti_loss_ = enable;
    return 0;
}

int ViEEncoder::EnableBrSaveMode(bool enable)
{
    // The flag is kept because UpdateProtectionMethod sets the QP mode again from it after
    // re-registering the codec.
    br_save_mode_ = enable;
    vcm_->EnableQpModeSwitch(false);
    vcm_->SetQP(enable ? 1 : 0);
    return 0;
}

// Takes the FEC and NACK switches from the RTP module and brings the coding module in line. Call
// it after changing either switch there.
int ViEEncoder::UpdateProtectionMethod(int low_rtt_nack_threshold_ms, int high_rtt_nack_threshold_ms)
{
    const int trace_id = ViEId(engine_id_, channel_id_);
    std::lock_guard<std::mutex> lock(protection_mutex_);
    bool fec = false;
    uint8_t red_type = 0;
    uint8_t fec_type = 0;
    if (rtp_rtcp_->GenericFECStatus(fec, red_type, fec_type) != 0)
        return -1;
    const bool nack = rtp_rtcp_->NACK() != kNackOff;
    // Thresholds passed while both switches are unchanged are not applied.
    if (fec == fec_enabled_ && nack == nack_enabled_)
        return 0;
    fec_enabled_ = fec;
    nack_enabled_ = nack;
    // OnNetworkChanged divides this by the round trip to see how many resends fit.
    nack_time_budget_ms_ = high_rtt_nack_threshold_ms;

    if (fec && nack) {
        vcm_->SetVideoProtection(kProtectNackFec, true, low_rtt_nack_threshold_ms, high_rtt_nack_threshold_ms);
    } else {
        // With at most one switch on, each single method follows its own flag on fixed thresholds
        // and the combined method is turned off; the caller's thresholds are used for the combined
        // method alone.
        vcm_->SetVideoProtection(kProtectFec, fec, 30, 300);
        vcm_->SetVideoProtection(kProtectNackSend, nack, 30, 300);
        vcm_->SetVideoProtection(kProtectNackFec, false, 30, 300);
    }
    if (!fec && !nack) {
        vcm_->RegisterProtectionCallback(nullptr);
        return 0;
    }
    Trace::Add(kTraceInfo, kTraceVideo, trace_id, "%s: FEC status ", __FUNCTION__);
    vcm_->RegisterProtectionCallback(this);
    VideoCodec codec{};
    // With no send codec there is nothing to re-register, and the protection set above stands.
    if (vcm_->SendCodec(&codec) != 0)
        return 0;
    // The RED and FEC headers come out of the payload room.
    const uint16_t limit = rtp_rtcp_->MaxDataPayloadLength();
    qm_callback_->SetMaxPayloadLength(limit);
    // Read before the codec is registered again, so that the rate in force can be handed back
    // afterwards, with no loss and a 100 ms round trip standing in until the next network report.
    uint32_t target_kbps = 0;
    if (vcm_->Bitrate(&target_kbps) != 0)
        Trace::Add(kTraceWarning, kTraceVideo, trace_id, "Failed to get the current encoder target bitrate.");
    if (vcm_->ReRegisterSendCodec(&codec, number_of_cores_, limit) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: Failed to update Sendcodec when enabling FEC",
                   __FUNCTION__);
        return -1;
    }
    vcm_->SetChannelParameters(target_kbps, 0, 100);
    vcm_->EnableQpModeSwitch(false);
    vcm_->SetQP(br_save_mode_ ? 1 : 0);
    return 0;
}

// Passes the coding module's FEC rates to the RTP module and returns the rates actually sent. A
// failure there is traced but not returned, so the call still yields 0.
int32_t ViEEncoder::ProtectionRequest(uint8_t delta_fec_rate, uint8_t key_fec_rate, bool delta_uep, bool key_uep,
                                      int fec_multiplier, bool, uint32_t* sent_video_rate, uint32_t* sent_nack_rate,
                                      uint32_t* sent_fec_rate)
{
    const int trace_id = ViEId(engine_id_, channel_id_);
    Trace::Add(kTraceStream, kTraceVideo, trace_id,
               "%s, deltaFECRate: %u, key_fecrate: %u, delta_use_uep_protection: %d, key_use_uep_protection: %d, ",
               __FUNCTION__, delta_fec_rate, key_fec_rate, delta_uep, key_uep);
    // The RTP module takes the key-frame value first, the reverse of this method's own parameters;
    // the same holds for the UEP flags below.
    if (rtp_rtcp_->SetFECCodeRate(key_fec_rate, delta_fec_rate, fec_multiplier) != 0)
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: Could not update FEC code rate", __FUNCTION__);
    if (rtp_rtcp_->SetFECUepProtection(key_uep, delta_uep) != 0)
        Trace::Add(kTraceError, kTraceVideo, trace_id, "%s: Could not update FEC-UEP protection", __FUNCTION__);
    uint32_t total = 0;
    uint32_t video = 0;
    uint32_t nack = 0;
    uint32_t fec = 0;
    // FEC comes before NACK here, while the observer call below takes NACK before FEC. All are
    // plain integers, so a swap would compile.
    rtp_rtcp_->BitrateSent(&total, &video, &fec, &nack);
    if (sent_video_rate)
        *sent_video_rate = video;
    if (sent_nack_rate)
        *sent_nack_rate = nack;
    if (sent_fec_rate)
        *sent_fec_rate = fec;

    // Taken after the module calls and held through the callback, so the observer cannot be
    // replaced while it is being called.
    CriticalSectionScoped lock(*callback_cs_);
    if (!codec_observer_)
        return 0;
    const int64_t now = clock_->MillisecondTimestamp();
    // The flag lets the first report through whatever the clock reads. After one at 5000 ms, a
    // request at 5999 is skipped and one at 6000 is reported.
    if (protection_reported_ && now - last_protection_report_ms_ < kProtectionReportIntervalMs)
        return 0;
    protection_reported_ = true;
    last_protection_report_ms_ = now;
    codec_observer_->ProtectionRate(channel_id_, last_target_rate_kbps_, total, video, nack, fec);
    Trace::Add(kTraceTest, kTraceVideoCoding, trace_id, "RIDAVEZUDA_TEST:  totalSendBitRate: %d",
               static_cast<int>(total));
    return 0;
}

int ViEEncoder::RedundancyPercent() const
{
    // A non-zero anti-loss level takes precedence. Otherwise the stored redundancy counts from a
    // base of 100: 130 reports 30, and 100 or less reports 0.
    const int level = anti_loss_level_;
    if (level > 0)
        return 100 * level;
    const int redundancy = last_redundancy_;
    return redundancy > 100 ? redundancy - 100 : 0;
}

// The encoded width and height go to the trace; the observer does not get them.
int32_t ViEEncoder::SendStatistics(uint32_t bit_rate_kbps, const uint8_t frame_rates[4], uint8_t avg_qp,
                                   uint8_t last_qp, double psnr, uint32_t encoded_width, uint32_t encoded_height,
                                   uint32_t, uint32_t, uint32_t, int)
{
    CriticalSectionScoped lock(*callback_cs_);
    if (!codec_observer_)
        return 0;
    Trace::Add(kTraceStateInfo, kTraceVideo, ViEId(engine_id_, channel_id_),
               "%s: bitrate %u, framerate %u|%u|%u|%u avgQp %u realQp %u psnr %f encodedWidth %u encodedHeight %u",
               __FUNCTION__, bit_rate_kbps, frame_rates[0], frame_rates[1], frame_rates[2], frame_rates[3], avg_qp,
               last_qp, psnr, encoded_width, encoded_height);
    codec_observer_->OutgoingRate(channel_id_, frame_rates, bit_rate_kbps, avg_qp, last_qp, psnr);
    return 0;
}

int ViEEncoder::EstimatedSendBandwidth(uint32_t* bitrate) const
{
    if (!bitrate)
        return -1;
    return rtp_rtcp_->EstimatedSendBandwidth(bitrate) == 0 ? 0 : -1;
}

int ViEEncoder::EnableAdaptiveAspect(bool enable, float aspect)
{
    CriticalSectionScoped lock(*data_cs_);
    // While on, an aspect within 0.01 of the present one changes nothing, which spares a new codec
    // registration.
    if (enable == adaptive_aspect_ && (!enable || std::fabs(aspect - adaptive_aspect_ratio_) < 0.01f))
        return 0;
    adaptive_aspect_ = enable;
    if (enable) {
        adaptive_aspect_ratio_ = aspect;
        // A zero adapted size makes AdaptSendSize work out the size anew on the next frame.
        adapted_width_ = adapted_height_ = 0;
    } else {
        // A non-zero adapted size with the mode off tells AdaptSendSize to go back to the
        // configured codec on the next frame; it then clears the size, so this happens once.
        adapted_width_ = send_codec_.width;
        adapted_height_ = send_codec_.height;
    }
    last_input_width_ = last_input_height_ = 0;
    return 0;
}

namespace {

// The data lock of one adaptation step, left around the module calls.
class AdaptationLock {
public:
    explicit AdaptationLock(CriticalSectionWrapper& cs) : cs_(cs) { cs_.Enter(); }
    ~AdaptationLock()
    {
        // The failure returns come between Leave and Enter, when the lock is already released;
        // leaving it again would unbalance it.
        if (held_)
            cs_.Leave();
    }
    AdaptationLock(const AdaptationLock&) = delete;
    AdaptationLock& operator=(const AdaptationLock&) = delete;
    void Leave()
    {
        cs_.Leave();
        held_ = false;
    }
    void Enter()
    {
        cs_.Enter();
        held_ = true;
    }

private:
    CriticalSectionWrapper& cs_;
    bool held_ = true;
};

} // namespace

// True lets the frame go on to be encoded. `result` is written when the size is switched (2) or a
// frame is refused, and is left alone otherwise.
bool ViEEncoder::AdaptSendSize(const VideoFrame& frame, int& result)
{
    const int trace_id = ViEId(engine_id_, channel_id_);
    // The modules are called with the data lock left: the coding module
    // hands encoded frames to SendData, which takes the data lock, under its
    // send lock.
    AdaptationLock lock(*data_cs_);
    const bool h263 = std::strcmp(applied_send_codec_.payloadName, "H263-1998") == 0;
    if (!adaptive_aspect_ || h263) {
        if (adapted_width_ == 0 && adapted_height_ == 0)
            return true;
        // Back to the configured size.
        VideoCodec configured = send_codec_;
        lock.Leave();
        if (vcm_->RegisterSendCodec(&configured, number_of_cores_, rtp_rtcp_->MaxDataPayloadLength()) != 0) {
            Trace::Add(kTraceError, kTraceVideo, trace_id, "Could not register send codec");
            result = -1;
            return false;
        }
        if (vpm_->SetTargetResolution(configured.width, configured.height, configured.maxFramerate) != 0) {
            Trace::Add(kTraceError, kTraceVideo, trace_id, "Could not set VPM target dimensions");
            result = -1;
            return false;
        }
        // The state changes after both modules have accepted the size. On a failure above, the
        // adapted size stays non-zero and the next frame tries again.
        lock.Enter();
        applied_send_codec_ = configured;
        adapted_width_ = adapted_height_ = 0;
        result = 2;
        return true;
    }

    // 1 for a rotation of 90 or 270 degrees, 0 for 0 or 180.
    const int orientation = (frame.rotation / 90) & 1;
    const uint32_t w = frame.width;
    const uint32_t h = frame.height;
    if ((adapted_width_ != 0 || adapted_height_ != 0) && orientation == adapted_orientation_ &&
        w == last_input_width_ && h == last_input_height_)
        return true;

    // Starts from the configured codec, not the applied one, so that repeated adaptations do not
    // build on already reduced rates and layer sizes.
    VideoCodec codec = send_codec_;
    const uint32_t layers = LayerCount(codec);
    uint32_t cw = codec.width;
    uint32_t ch = codec.height;
    if (LayeredType(codec.codecType) && layers > 1) {
        cw = codec.codecSpecific.H264.layers[layers - 1].width;
        ch = codec.codecSpecific.H264.layers[layers - 1].height;
    }
    // For a picture turned on its side the ratio is inverted: 1.78 becomes about 0.56. A ratio of
    // zero or less selects the area-based branches below.
    float aspect = adaptive_aspect_ratio_;
    if (orientation && aspect > 0)
        aspect = 1.0f / aspect;

    uint32_t new_w = w;
    uint32_t new_h = h;
    if (aspect > 0) {
        if (adapted_width_ == cw && adapted_height_ == ch) {
            new_w = cw;
            new_h = ch;
        } else {
            // The source size is preferred when the provider gives one. Clearing the low three
            // bits rounds down to a multiple of 8, so 1366 becomes 1360.
            const uint32_t src_w = frame.sourceWidth ? frame.sourceWidth : w;
            const uint32_t src_h = frame.sourceHeight ? frame.sourceHeight : h;
            int rw = static_cast<int>(cw);
            int rh = static_cast<int>(ch);
            VideoProcessingModule::ResizeByAspect(rw, rh, static_cast<int>(src_w & ~7u),
                                                  static_cast<int>(src_h & ~7u), aspect, 16, 16);
            // A negative side would turn into a huge unsigned value; as 0 it is caught by the
            // range check below.
            new_w = static_cast<uint32_t>(std::max(rw, 0));
            new_h = static_cast<uint32_t>(std::max(rh, 0));
        }
    } else if (cw * ch == 0) {
        return true;
    } else if (codec.mode == 1) {
        ScaleToArea(w, h, cw * ch, new_w, new_h);
        const uint32_t area = new_w * new_h;
        if (area != uint32_t{applied_send_codec_.width} * applied_send_codec_.height && layers == 1) {
            // A smaller screen needs less rate, down to the floor area's share.
            const uint32_t base = cw * ch;
            // With a base of 1280x720 and a maximum of 2000 kbps, a 640x480 screen has a third of
            // the area and gets 926 kbps. A 320x240 one is raised to the floor area, a quarter of
            // the base, and gets 757.
            const uint32_t e = area >= base ? base : std::max(std::min(base, kAdaptiveRateFloorArea), area);
            const auto rate = static_cast<uint32_t>(
                std::pow(static_cast<double>(e) / base, 0.7) * static_cast<double>(send_codec_.maxBitrateKbps));
            Trace::Add(kTraceStateInfo, kTraceVideo, trace_id, "adaptiveRate:%d->%d (size:%dx%d, fr:%d)",
                       static_cast<int>(send_codec_.maxBitrateKbps), static_cast<int>(rate),
                       static_cast<int>(new_w), static_cast<int>(new_h), codec.maxFramerate);
            const bool fixed =
                codec.startBitrateKbps == codec.maxBitrateKbps && codec.maxBitrateKbps == codec.minBitrateKbps;
            codec.startBitrateKbps = rate;
            // A codec with one fixed rate stays fixed at the new rate; otherwise the range is
            // widened to contain it.
            if (fixed) {
                codec.maxBitrateKbps = codec.minBitrateKbps = rate;
            } else {
                codec.maxBitrateKbps = std::max(codec.maxBitrateKbps, rate);
                codec.minBitrateKbps = std::min(codec.minBitrateKbps, rate);
            }
            // The layer's rate is in bits per second, the codec's in kbps.
            if (H264Family(codec.codecType))
                codec.codecSpecific.H264.layers[0].bitRate = rate * 1000;
        }
    } else if (cw * ch < w * h) {
        // Pictures are only shrunk here; one with fewer pixels than configured keeps its own size.
        ScaleToArea(w, h, cw * ch, new_w, new_h);
    }

    // Recorded even when the send size turns out unchanged, so that further frames of this size
    // and orientation return early.
    adapted_width_ = new_w;
    adapted_height_ = new_h;
    adapted_orientation_ = orientation;
    last_input_width_ = w;
    last_input_height_ = h;
    if (new_w == applied_send_codec_.width && new_h == applied_send_codec_.height)
        return true;
    // The codec's sides are 16-bit, so a larger value would be cut off.
    if (new_w == 0 || new_h == 0 || new_w > 0xFFFF || new_h > 0xFFFF) {
        result = 0;
        return false;
    }

    const uint32_t old_w = applied_send_codec_.width;
    const uint32_t old_h = applied_send_codec_.height;
    codec.width = static_cast<uint16_t>(new_w);
    codec.height = static_cast<uint16_t>(new_h);
    if (LayeredType(codec.codecType) && layers > 1) {
        auto& top = codec.codecSpecific.H264.layers[layers - 1];
        top.width = new_w;
        top.height = new_h;
        // The lower layers are fitted to the new top layer's shape, starting from their configured
        // sizes.
        const float new_aspect = static_cast<float>(new_w) / static_cast<float>(new_h);
        for (uint32_t i = 0; i + 1 < layers; ++i) {
            auto& layer = codec.codecSpecific.H264.layers[i];
            int lw = static_cast<int>(layer.width);
            int lh = static_cast<int>(layer.height);
            VideoProcessingModule::ResizeByAspect(lw, lh, static_cast<int>(new_w), static_cast<int>(new_h),
                                                  new_aspect, 16, 16);
            layer.width = static_cast<uint32_t>(std::max(lw, 0));
            layer.height = static_cast<uint32_t>(std::max(lh, 0));
        }
    }
    Trace::Add(kTraceStateInfo, kTraceVideo, trace_id, "adaptiveAspect: %dx%d->%dx%d %.2f", static_cast<int>(old_w),
               static_cast<int>(old_h), static_cast<int>(new_w), static_cast<int>(new_h),
               static_cast<double>(aspect));
    // Stays 0 if either module refuses the new size.
    result = 0;
    lock.Leave();
    if (vcm_->RegisterSendCodec(&codec, number_of_cores_, rtp_rtcp_->MaxDataPayloadLength()) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "Could not register send codec");
        return false;
    }
    if (vpm_->SetTargetResolution(new_w, new_h, codec.maxFramerate) != 0) {
        Trace::Add(kTraceError, kTraceVideo, trace_id, "Could not SetTargetResolution for adaptiveAspect");
        return false;
    }
    // The applied codec is written under the lock again. The frame that caused the switch is not
    // encoded; the next one of the same size passes the early check.
    lock.Enter();
    applied_send_codec_ = codec;
    result = 2;
    return false;
}

void ViEEncoder::RegisterVieCodecInterface(ViECodec* codec) { qm_callback_->SetCodecInterface(codec); }

} // namespace ruvedor
