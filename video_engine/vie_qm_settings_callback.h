// The coding module's quality-mode callback of one channel encoder: a new
// send resolution and frame rate for the encoder.
#pragma once

#include <cstdint>
#include <mutex>

#include "modules/interface/common_types.h"
#include "modules/interface/module_common_types.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"

namespace ruvedor {

class VideoCodingModule;
class VideoProcessingModule;
class ViECodec;

class QMVideoSettingsCallback : public VCMQMSettingsCallback {
public:
    QMVideoSettingsCallback(int engine_id, int channel_id, VideoProcessingModule& vpm, VideoCodingModule& vcm,
                            uint32_t number_of_cores, uint16_t max_payload_length);

    // Called by the coding module's media optimisation with its own lock
    // held: registering the codec from here would re-enter the module in
    // the middle of its rate update. The request is kept and answered 0;
    // the encoder applies the newest one before its next frame
    // (ApplyPendingSettings), outside every lock of the coding module.
    int32_t SetVideoQMSettings(uint32_t frame_rate, uint32_t width, uint32_t height, uint32_t layers) override;
    // The same codec change applied through the codec sub-interface (which
    // also tells the channels); not for calls from inside the coding module.
    virtual int32_t ResetSendCodec(uint32_t frame_rate, uint32_t width, uint32_t height);
    ~QMVideoSettingsCallback() override = default;

    // Whether a request waits; cheap, for every frame.
    bool SettingsPending() const;
    // Sets the processing module's target and registers the codec again
    // with the requested size and rate; 0 without a request, else the
    // processing module's or the coding module's result.
    int32_t ApplyPendingSettings();

    void SetMaxPayloadLength(uint16_t length);
    void SetCodecInterface(ViECodec* codec);

private:
    // The size, the maximum frame rate and, capped at the maximum, the
    // coding module's current target as start rate.
    void ChangeSendCodec(uint32_t frame_rate, uint32_t width, uint32_t height, VideoCodec& codec);

    const int engine_id_;
    const int channel_id_;
    VideoProcessingModule& vpm_;
    VideoCodingModule& vcm_;
    const uint32_t number_of_cores_;

    mutable std::mutex mutex_;
    uint16_t max_payload_length_;
    ViECodec* codec_interface_ = nullptr;
    bool pending_ = false;
    uint32_t pending_frame_rate_ = 0;
    uint32_t pending_width_ = 0;
    uint32_t pending_height_ = 0;
};

} // namespace ruvedor
