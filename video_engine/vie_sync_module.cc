#include "video_engine/vie_sync_module.h"

#include <algorithm>
#include <cstring>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/video_coding/main/interface/video_coding.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_defines.h"
#include "voice_engine/main/interface/voe_video_sync.h"

namespace ruvedor {

namespace {

constexpr int kSyncIntervalMs = 1000;
constexpr int kMaxVideoDiffMs = 80;
constexpr int kMaxAudioDiffMs = 80;
constexpr int kMaxDelayMs = 1500;
constexpr int kMinAudioDelayMs = 40;
constexpr char kVersion[] = "ViESyncModule 1.1.0";

} // namespace

ViESyncModule::ViESyncModule(int id, VideoCodingModule& vcm, RtpRtcp& video_rtcp_module)
    : data_cs_(CriticalSectionWrapper::CreateCriticalSection(kViELockLabel, __FILE__, __LINE__)), id_(id),
      vcm_(vcm), video_rtcp_module_(video_rtcp_module), last_sync_time_(TickTime::Now())
{
}

ViESyncModule::~ViESyncModule() { delete data_cs_; }

int ViESyncModule::SetVoiceChannel(int voice_channel_id, VoEVideoSync* ve_sync_interface)
{
    CriticalSectionScoped cs(data_cs_);
    voice_channel_id_ = voice_channel_id;
    voe_sync_interface_ = ve_sync_interface;
    video_rtcp_module_.DeRegisterSyncModule();
    if (!ve_sync_interface) {
        voice_channel_id_ = -1;
        return voice_channel_id < 0 ? 0 : -1;
    }
    RtpRtcp* voice_rtp_rtcp = nullptr;
    if (ve_sync_interface->GetRtpRtcp(voice_channel_id, voice_rtp_rtcp) != 0 || !voice_rtp_rtcp) {
        // A channel the voice engine does not know cannot be synchronised.
        voice_channel_id_ = -1;
        voe_sync_interface_ = nullptr;
        return -1;
    }
    return video_rtcp_module_.RegisterSyncModule(voice_rtp_rtcp);
}

int ViESyncModule::VoiceChannel()
{
    CriticalSectionScoped cs(data_cs_);
    return voice_channel_id_;
}

void ViESyncModule::SetNetworkDelay(int network_delay) { network_delay_.store(network_delay); }

int32_t ViESyncModule::ChangeUniqueId(int32_t id)
{
    CriticalSectionScoped cs(data_cs_);
    id_ = id;
    return 0;
}

int32_t ViESyncModule::Version(char* version, uint32_t& remaining_buffer_in_bytes, uint32_t& position)
{
    if (!version) {
        Trace::Add(kTraceWarning, kTraceVideo, -1, "Invalid in argument to ViESyncModule Version()");
        return -1;
    }
    if (remaining_buffer_in_bytes < sizeof(kVersion))
        return -1;
    std::memcpy(version, kVersion, sizeof(kVersion));
    remaining_buffer_in_bytes -= sizeof(kVersion);
    position += sizeof(kVersion);
    return 0;
}

int32_t ViESyncModule::TimeUntilNextProcess()
{
    CriticalSectionScoped cs(data_cs_);
    return static_cast<int32_t>(kSyncIntervalMs - TickTime::TicksToMilliseconds(TickTime::Now() - last_sync_time_));
}

int32_t ViESyncModule::Process()
{
    CriticalSectionScoped cs(data_cs_);
    last_sync_time_ = TickTime::Now();

    const int video_delay_ms = vcm_.Delay();
    Trace::Add(kTraceInfo, kTraceVideo, id_, "Video delay (JB + decoder) is %d ms", video_delay_ms);
    if (voice_channel_id_ == -1 || !voe_sync_interface_)
        return 0;

    int audio_delay_ms = 0;
    if (voe_sync_interface_->GetDelayEstimate(voice_channel_id_, audio_delay_ms) != 0) {
        Trace::Add(kTraceStream, kTraceVideo, id_, "%s: VE_GetDelayEstimate error for voice_channel %d",
                   "Process", voice_channel_id_);
        return 0;
    }
    if (audio_delay_ms < kMinAudioDelayMs) {
        Trace::Add(kTraceInfo, kTraceVideo, id_, "A/V Sync: Audio delay < 40, skipping.");
        return 0;
    }
    const int network_delay = network_delay_.load();
    Trace::Add(kTraceInfo, kTraceVideo, id_, "Audio delay is: %d for voice channel: %d", audio_delay_ms,
               voice_channel_id_);
    Trace::Add(kTraceInfo, kTraceVideo, id_, "Network delay diff is: %d for voice channel: %d", network_delay,
               voice_channel_id_);
    // Positive: video is later than audio.
    const int diff = video_delay_ms - audio_delay_ms + network_delay;
    Trace::Add(kTraceInfo, kTraceVideo, id_, "Current diff is: %d for audio channel: %d", diff, voice_channel_id_);

    int video_target = video_delay_ms;
    if (diff > 0) {
        if (extra_video_delay_ms_ > 0) {
            // Take back video delay before adding audio delay.
            if (last_video_delay_ms_ - kMaxVideoDiffMs > video_delay_ms) {
                video_target = last_video_delay_ms_ - kMaxVideoDiffMs;
                extra_video_delay_ms_ = video_target - video_delay_ms;
            } else {
                extra_video_delay_ms_ = 0;
            }
            extra_audio_delay_ms_ = 0;
            audio_delay_direction_ = -1;
        } else if (audio_delay_direction_ == -1) {
            extra_video_delay_ms_ = 0;
            extra_audio_delay_ms_ = 0;
            audio_delay_direction_ = 0;
        } else {
            extra_audio_delay_ms_ =
                std::min(extra_audio_delay_ms_ + std::min(diff / 2, kMaxAudioDiffMs), kMaxDelayMs);
            extra_video_delay_ms_ = 0;
            audio_delay_direction_ = 1;
        }
    } else {
        if (extra_audio_delay_ms_ > 0) {
            // Take back audio delay before adding video delay.
            const int d = -diff;
            const int step = d >= 2 * kMaxAudioDiffMs ? kMaxAudioDiffMs : d / 2;
            const int value = extra_audio_delay_ms_ - step;
            extra_audio_delay_ms_ = std::max(value, 0);
            audio_delay_direction_ = value >= 0 ? 1 : 0;
            extra_video_delay_ms_ = 0;
        } else {
            const int wanted = video_delay_ms - diff;
            if (wanted > last_video_delay_ms_)
                video_target = std::min({wanted, last_video_delay_ms_ + kMaxVideoDiffMs, kMaxDelayMs});
            else
                video_target = std::max({wanted, last_video_delay_ms_ - kMaxVideoDiffMs, video_delay_ms});
            extra_video_delay_ms_ = video_target - video_delay_ms;
            extra_audio_delay_ms_ = 0;
            audio_delay_direction_ = -1;
        }
    }
    last_video_delay_ms_ = video_target;

    Trace::Add(kTraceInfo, kTraceVideo, id_,
               "Sync video delay %d ms for video channel and audio delay %d for audio channel %d", video_target,
               extra_audio_delay_ms_, voice_channel_id_);
    if (voe_sync_interface_->SetMinimumPlayoutDelay(voice_channel_id_, extra_audio_delay_ms_) == -1)
        Trace::Add(kTraceDebug, kTraceVideo, id_, "Error setting voice delay");
    const int new_video_delay = std::max({video_delay_ms, video_target, 0});
    vcm_.SetMinimumPlayoutDelay(static_cast<uint32_t>(new_video_delay));
    Trace::Add(kTraceInfo, kTraceVideo, id_, "New Video delay target is: %d", new_video_delay);
    return 0;
}

} // namespace ruvedor
