// The voice engine object: every sub-interface over one shared data. The
// base part is constructed last and destroyed first, so that termination
// (channels, device, processing) runs before any other part goes away.
#pragma once

#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/source/voe_audio_processing_impl.h"
#include "voice_engine/main/source/voe_base_impl.h"
#include "voice_engine/main/source/voe_call_report_impl.h"
#include "voice_engine/main/source/voe_codec_impl.h"
#include "voice_engine/main/source/voe_dtmf_impl.h"
#include "voice_engine/main/source/voe_encryption_impl.h"
#include "voice_engine/main/source/voe_external_media_impl.h"
#include "voice_engine/main/source/voe_file_impl.h"
#include "voice_engine/main/source/voe_hardware_impl.h"
#include "voice_engine/main/source/voe_neteq_stats_impl.h"
#include "voice_engine/main/source/voe_network_impl.h"
#include "voice_engine/main/source/voe_rtp_rtcp_impl.h"
#include "voice_engine/main/source/voe_video_sync_impl.h"
#include "voice_engine/main/source/voe_volume_control_impl.h"

namespace ruvedor {

class VoiceEngineImpl : public virtual voe::SharedData,
                        public VoiceEngine,
                        public VoEAudioProcessingImpl,
                        public VoECallReportImpl,
                        public VoECodecImpl,
                        public VoEDtmfImpl,
                        public VoEEncryptionImpl,
                        public VoEExternalMediaImpl,
                        public VoEFileImpl,
                        public VoEHardwareImpl,
                        public VoENetEqStatsImpl,
                        public VoENetworkImpl,
                        public VoEVolumeControlImpl,
                        public VoERTP_RTCPImpl,
                        public VoEVideoSyncImpl,
                        public VoEBaseImpl {
public:
    VoiceEngineImpl() : VoEVideoSyncImpl(this) {}
    ~VoiceEngineImpl() override {}
};

// Routes a media-framework log line (level 0 debug .. 3 error) into the
// engine trace as "ZEZ:<text>".
int zez_log_callback(int level, const char* text);

// Engines created since the process started (never decremented).
uint32_t VoiceEngineCounter();

} // namespace ruvedor
