// Lip sync of one video channel with one voice channel: once a second it
// compares the video delay (jitter buffer plus decoding) with the voice
// delay and the network delay difference, and delays whichever side is
// ahead in steps of at most 80 ms, up to 1500 ms: the voice side through
// the voice engine's minimum playout delay, the video side through the
// coding module's.
//
// Threads: Process on the module process thread, the rest from API threads
// and the RTP receive path. The lock covers SetVoiceChannel and the whole
// pass, calls into the voice engine and coding module included;
// SetNetworkDelay is a lone atomic store.
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/interface/module.h"
#include "system_wrappers/interface/tick_util.h"

namespace ruvedor {

class CriticalSectionWrapper;
class RtpRtcp;
class VideoCodingModule;
class VoEVideoSync;

class ViESyncModule : public Module {
public:
    ViESyncModule(int id, VideoCodingModule& vcm, RtpRtcp& video_rtcp_module);
    ~ViESyncModule() override;
    ViESyncModule(const ViESyncModule&) = delete;
    ViESyncModule& operator=(const ViESyncModule&) = delete;

    // With a sync interface: links the video RTP module to the voice
    // channel's (its result; -1 when the voice engine has no such channel).
    // Without: no voice channel; 0 when the given channel was negative, else -1.
    int SetVoiceChannel(int voice_channel_id, VoEVideoSync* ve_sync_interface);
    int VoiceChannel();
    // Network delay difference of the two streams, ms.
    void SetNetworkDelay(int network_delay);

    int32_t ChangeUniqueId(int32_t id) override;
    int32_t TimeUntilNextProcess() override;
    int32_t Process() override;
    // Writes "ViESyncModule 1.1.0" and its NUL (20 bytes) at the buffer,
    // moving remaining and position on; -1 for null or fewer than 20 bytes.
    int32_t Version(char* version, uint32_t& remaining_buffer_in_bytes, uint32_t& position);

private:
    CriticalSectionWrapper* data_cs_;
    int32_t id_;
    VideoCodingModule& vcm_;
    RtpRtcp& video_rtcp_module_;
    int voice_channel_id_ = -1;
    VoEVideoSync* voe_sync_interface_ = nullptr;
    TickTime last_sync_time_;
    int extra_video_delay_ms_ = 0;
    int last_video_delay_ms_ = 0;
    int extra_audio_delay_ms_ = 0;
    int audio_delay_direction_ = 0;
    std::atomic<int> network_delay_{120};
};

} // namespace ruvedor
