// The send side of a video channel: owns the channel's coding, processing and
// send RTP/RTCP modules, takes frames from its providers (capturers, file
// players, other channels), rotates, blacks out, previews and encodes them,
// and hands the encoded pictures to the RTP module or, one NAL unit at a
// time, to an external send transport. With a merged send mode its own
// "EncodingThread" encodes one picture per frame interval.
//
// Threads: DeliverFrame runs on the provider's thread, SendData and the
// statistics callbacks on whichever thread is inside the coding module, the
// feedback operations on the RTP module's threads, the rest on API threads.
// The data lock guards the send codecs, rotation buffer, application data and
// the pause flag; the callback lock the observer, effect filter and send
// transport; the merge lock the merge type (the merger guards its members and
// canvas with a lock of its own, taken after it). No operation
// holds two of them at once. Built and deleted by the channel manager.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "modules/interface/common_types.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"
#include "system_wrappers/interface/tick_util.h"
#include "video_engine/vie_file_recorder.h"
#include "video_engine/vie_frame_merge.h"
#include "video_engine/vie_frame_provider_base.h"
#include "video_engine/vie_picture_enhance.h"

namespace ruvedor {

class CriticalSectionWrapper;
class EventWrapper;
class ProcessThread;
class RtpRtcp;
class ThreadWrapper;
class Transport;
class VideoCodingModule;
class VideoEncoder;
class VideoProcessingModule;
class QMVideoSettingsCallback;
class ViECodec;
class ViEEffectFilter;
class ViEEncoderObserver;

// The encoder's view of what its channel decodes.
class ViEDecodeFeedback {
public:
    virtual int SetDecodeResolution(uint16_t width, uint16_t height) = 0;
    virtual int SetDecodeFrameRate(uint16_t frame_rate) = 0;

protected:
    virtual ~ViEDecodeFeedback() {}
};

class ViEEncoder : public RtpVideoFeedback,
                   public RtcpFeedback,
                   public VCMPacketizationCallback,
                   public VCMProtectionCallback,
                   public VCMSendStatisticsCallback,
                   public ViEFrameCallback,
                   public ViEDecodeFeedback {
public:
    // The recorder of the outgoing video; every encoded frame's picture goes to it.
    ViEFileRecorder& GetOutgoingFileRecorder() { return *file_recorder_; }

    // What tests replace: the clock of the key-frame limit and of merged
    // pictures, the modules (the coding module deleted with delete, the RTP
    // module with RtpRtcp::DestroyRtpRtcp), the encode timer's event, and
    // the encoding thread (with manual_encode the caller runs
    // ChannelEncodeProcess itself).
    struct Parts {
        TickTimeBase* clock = nullptr;
        std::unique_ptr<VideoCodingModule> vcm;
        RtpRtcp* rtp_rtcp = nullptr;
        std::function<EventWrapper*()> make_event;
        bool manual_encode = false;
    };

    ViEEncoder(int engine_id, int channel_id, uint32_t number_of_cores, ProcessThread& module_process_thread);
    ViEEncoder(int engine_id, int channel_id, uint32_t number_of_cores, ProcessThread& module_process_thread,
               Parts parts);
    ~ViEEncoder() override;
    ViEEncoder(const ViEEncoder&) = delete;
    ViEEncoder& operator=(const ViEEncoder&) = delete;

    // The channel the encoder was made for.
    int Owner() const { return channel_id_; }
    RtpRtcp* SendRtpRtcpModule() { return rtp_rtcp_; }
    VideoCodingModule* vcm() { return vcm_.get(); }
    VideoProcessingModule* vpm() { return vpm_; }

    // Codec. SetEncoder registers with the modules only when `apply`.
    int SetEncoder(const VideoCodec& codec, bool apply = true);
    // The external encoder's codec when asked for and one is registered, else
    // the codec the coding module encodes with.
    int GetEncoder(VideoCodec& codec, bool external = false) const;
    int RegisterExternalEncoder(VideoEncoder* encoder, const VideoCodec& codec, bool internal_source);
    int DeRegisterExternalEncoder(uint8_t pl_type);
    int GetCodecConfigParameters(uint8_t* config_parameters, uint8_t& config_parameters_size);
    int ScaleInputImage(bool enable);
    int EnableFrameDropper(bool enable);
    int SendCodecStatistics(uint32_t& num_key_frames, uint32_t& num_delta_frames);
    int CodecTargetBitrate(uint32_t* bitrate) const;
    const char* GetEncodeType();
    int UpdateProtectionMethod(int low_rtt_nack_threshold_ms, int high_rtt_nack_threshold_ms);
    // The codec sub-interface through which the quality-mode callback resets
    // the send codec.
    void RegisterVieCodecInterface(ViECodec* codec);
    bool RotationEnabled() const { return rotation_enabled_; }

    // Send start and stop around codec changes.
    void Pause();
    void Restart();
    bool Paused() const;
    int SendKeyFrame();
    // Whether encoded pictures may go out: a stopped sender keeps its state.
    int RegisterSendTransport(Transport* transport);
    int RegisterCodecObserver(ViEEncoderObserver* observer);
    int RegisterEffectFilter(ViEEffectFilter* filter);

    // Picture handling.
    virtual int SetRotation(int angle, int camera_angle, int mirror);
    // Gamma correction, then contrast enhancement, on each picture before it
    // is encoded; both off at construction.
    virtual int EnableGammaCorrection(bool enable);
    virtual int EnableContrastEnhancement(bool enable);
    int EnableRotation(bool enable);
    int SetBlackScreen(int mode);
    // Whether callback layouts send the black canvas before any member frame.
    void SetRecordBlackFrame(bool record) { merger_.SetRecordBlackFrame(record); }
    // Null or empty stops the preview; -1 for a name of 512 characters or more.
    int PublishEncodingFrame(const char* name);
    virtual int SetRtpExtApplicationPackets(uint8_t subtype, const uint8_t* name, uint8_t length, uint8_t value,
                                            bool sent);

    // Coding-module switches.
    virtual int EnableCpuControl(bool enable);
    virtual int RUdpSetParm(bool enable, uint32_t value);
    virtual int SetCpuControlTarget(uint16_t overall, uint16_t process);
    int EnableResolutionControl(bool enable);
    int EnableResolutionControl(bool enable, uint16_t level);
    int PreferSpatialOverTemporal(bool enable);
    int SetEncoderSendLevel(bool key_frame, uint8_t levels[4]);
    int SetEncoderCapacityProbe(bool enable);
    virtual int AntiLoss(bool enable);

    // The coding module's QP mode follows the flag, without switching.
    int EnableBrSaveMode(bool enable);
    // Pictures adapted to `aspect` (width / height) while on.
    int EnableAdaptiveAspect(bool enable, float aspect);

    // The encoder draws no watermarks: these accept and ignore.
    int LoadWatermarkLibraries(const char*) { return 0; }
    int SetWatermarkState(int) { return 0; }
    int SetTextWatermarkStyle(const char*, int, int, int, int, int, int, int, int) { return 0; }
    int SetTextWatermarkEvent(int, int, const char*) { return 0; }
    int SetTimestampWatermark(int, const char*, int, int, int, int, int, int, int, int) { return 0; }
    int SetOnePictureWatermark(int, int, const char*, int, int, int, int) { return 0; }

    // Frames from capturers, file players and other channels.
    int DeliverFrame(int id, VideoFrame& video_frame, int num_csrcs, const uint32_t* csrcs) override;
    void DelayChanged(int id, int frame_delay) override;
    int GetPreferedFrameSettings(int& width, int& height, int& frame_rate, float& aspect_ratio) override;
    void InformActualFormat(int width, int height) override;
    void InformRotateAngle(int id, int angle, int camera_angle, bool mirror, uint32_t extra) override;
    void ProviderDestroyed(int id) override;
    // The provider whose frames are encoded in normal mode; -1 takes none.
    void SetFocusMember(int id) { focus_member_id_ = id; }
    // Members and the screen of a merged picture (see ViEFrameMerger).
    int AddFrameMergeMember(int id, int type) { return merger_.AddFrameMergeMember(id, type); }
    int RemoveFrameMergeMember(int id) { return merger_.RemoveFrameMergeMember(id); }
    void SetLayout(ViELayout* layout) { merger_.SetLayout(layout); }
    void SetMergeType_i(int mode, int sub_mode, int speaker_id, bool flag, int param)
    {
        merger_.SetMergeType_i(mode, sub_mode, speaker_id, flag, param);
    }
    ViEFrameMerger& Merger() { return merger_; }
    // The encoder registers no general process observer of its own.
    int DeRegisterGeneralProcessObserver() { return -1; }

    // Feedback from the remote side.
    void OnReceivedIntraFrameRequest(int id, FrameType type, uint8_t stream_index) override;
    void OnReceivedSvcLevelRequest(int id, uint8_t stream_index, const uint8_t* request, uint8_t* levels) override;
    void OnNetworkChanged(int id, uint32_t bitrate_bps, uint8_t fraction_lost, uint16_t round_trip_time_ms) override;
    void OnSLIReceived(int id, uint8_t picture_id) override;
    void OnRPSIReceived(int id, uint64_t picture_id) override;

    // From the coding module.
    int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t time_stamp, const uint8_t* payload_data,
                     uint32_t payload_size, const RTPFragmentationHeader* fragmentation,
                     const RTPVideoHeader* video_header, uint16_t rotation, bool frame_flag,
                     int redundancy) override;
    int32_t SendEncodedFrame(const EncodedImage&, FrameType, uint8_t, uint32_t, const RTPFragmentationHeader*,
                             const RTPVideoHeader*, int) override
    {
        return 0;
    }
    int32_t ProtectionRequest(uint8_t delta_fec_rate, uint8_t key_fec_rate, bool delta_uep, bool key_uep,
                              int fec_multiplier, bool nack_on, uint32_t* sent_video_rate, uint32_t* sent_nack_rate,
                              uint32_t* sent_fec_rate) override;
    int32_t SendStatistics(uint32_t bit_rate_kbps, const uint8_t frame_rates[4], uint8_t avg_qp, uint8_t last_qp,
                           double psnr, uint32_t vp9_second, uint32_t vp9_first, uint32_t sli_rpsi_count,
                           uint32_t key_frames_sent, uint32_t target_bit_rate_kbps, int last_encode_time_ms) override;
    int32_t CameraOveruseAlert() override;
    int32_t SendCodecSize(uint32_t width, uint32_t height) override;
    int32_t SendSvcLevel(uint32_t width, uint32_t height, uint32_t spatial_layers,
                         const uint8_t send_level[4]) override;
    int32_t CodecError(int32_t code, int32_t detail) override;

    int SetDecodeResolution(uint16_t width, uint16_t height) override;
    int SetDecodeFrameRate(uint16_t frame_rate) override;

    // Encoding thread, run while the send mode merges pictures.
    int StartEncodeThread();
    void StopEncodeThread();
    bool EncodeThreadRunning() const { return encode_event_ != nullptr; }
    // One pass of the thread; false ends it.
    bool ChannelEncodeProcess();
    // The timer's period for a frame rate: 0 for a rate of 0 (no timer).
    static uint32_t EncodeTimerPeriodMs(uint32_t frame_rate);
    // Whether tick number `tick` is dropped so that ticks of the period
    // yield `frame_rate` pictures a second.
    static bool EncodeTickSkipped(uint32_t frame_rate, uint32_t tick);
    // Merged pictures encoded by the thread so far.
    uint32_t MergedPictures() const { return merged_pictures_; }

    // Rate, protection and send-size adaptation (vie_encoder_rate.cc).
    int EstimatedSendBandwidth(uint32_t* bitrate) const;
    // The anti-loss level: 2 of level + 2 shares of the estimate go to the
    // encoder, the rest is left for redundancy.
    int AntiLossLevel() const { return anti_loss_level_; }
    uint32_t LastTargetRateKbps() const { return last_target_rate_kbps_; }
    // What the outgoing rate reports as redundancy, in percent.
    int RedundancyPercent() const;

private:
    // The send-size step of DeliverFrame0 under the data lock: false when the
    // frame is not encoded; `result` gets the value DeliverFrame0 returns.
    bool AdaptSendSize(const VideoFrame& frame, int& result);
    // The loss handed to the protection: the lowest non-zero loss while FEC
    // is on and the far end has not yet reported.
    uint8_t LossForProtection(uint8_t fraction_lost);

    // Rate and protection state.
    std::atomic<uint32_t> last_target_rate_kbps_{10000};
    std::atomic<bool> anti_loss_{false};
    int smoothed_loss_ = 0;
    std::atomic<int> last_redundancy_{0};
    std::mutex protection_mutex_;   // serialises UpdateProtectionMethod
    std::atomic<bool> fec_enabled_{false};
    std::atomic<bool> channel_reported_{false};   // a report block from the far end seen
    std::atomic<bool> nack_enabled_{false};
    std::atomic<int> nack_time_budget_ms_{-1};
    // callback_cs_
    int64_t last_protection_report_ms_ = 0;
    bool protection_reported_ = false;
    // data_cs_: the orientation bit of the last adapted frame.
    int adapted_orientation_ = 0;

    static bool ChannelEncodeThreadFunction(void* obj);
    int DeliverFrame0(VideoFrame& frame, bool rotate, int num_csrcs, const uint32_t* csrcs);
    // A frame replaced by its rotation in rotated_frame_; false drops it.
    bool RotateFrame(VideoFrame*& frame, int angle);
    void ProcessMergeFrame();
    void PublishPreview(const std::string& name, int angle, const VideoFrame* frame);
    // One encoded picture's capture-to-send time into the camera delay.
    void NoteSendDelay(uint32_t time_stamp);
    // The RTP module's camera delay to the frame delay plus the send delay.
    void ApplyCameraDelay(bool always);

    const int engine_id_;
    const int channel_id_;
    const uint32_t number_of_cores_;
    ProcessThread& module_process_thread_;
    TickTimeBase default_clock_;
    TickTimeBase* clock_;

    std::unique_ptr<VideoCodingModule> vcm_;
    VideoProcessingModule* vpm_ = nullptr;
    // Registered with the coding module; applied by DeliverFrame0.
    std::unique_ptr<QMVideoSettingsCallback> qm_callback_;
    RtpRtcp* rtp_rtcp_ = nullptr;

    // Serialises codec changes from several API threads: the coding module's
    // send-codec registration does not guard against itself.
    std::mutex config_mutex_;
    // config_mutex_: the payload type the coding module holds an external
    // encoder for, -1 none (it holds one at most, the last registered).
    int external_payload_type_ = -1;
    std::unique_ptr<CriticalSectionWrapper> merge_cs_;
    std::unique_ptr<CriticalSectionWrapper> callback_cs_;
    std::unique_ptr<CriticalSectionWrapper> data_cs_;

    // data_cs_
    VideoCodec send_codec_{};
    VideoCodec applied_send_codec_{};
    VideoCodec external_encoder_codec_{};
    bool paused_ = false;
    VideoFrame rotated_frame_;
    uint8_t app_subtype_ = 0;
    uint8_t app_name_[16] = {};
    uint8_t app_length_ = 0;
    uint8_t app_value_ = 0;
    bool app_sent_ = true;
    bool adaptive_aspect_ = false;
    float adaptive_aspect_ratio_ = 0;
    uint32_t adapted_width_ = 0;
    uint32_t adapted_height_ = 0;
    uint32_t last_input_width_ = 0;
    uint32_t last_input_height_ = 0;

    std::unique_ptr<ViEFileRecorder> file_recorder_;

    // callback_cs_
    ViEEncoderObserver* codec_observer_ = nullptr;
    ViEEffectFilter* effect_filter_ = nullptr;
    Transport* send_transport_ = nullptr;

    // merge_cs_
    uint32_t merge_type_ = 0;
    std::atomic<bool> merge_disabled_{true};

    // Plain fields read without a lock by the frame path.
    std::atomic<uint32_t> frame_rate_{0};
    std::atomic<int> black_screen_{0};
    std::atomic<int> rotate_angle_{0};
    std::atomic<int> camera_angle_{0};
    std::atomic<int> mirror_{1};
    std::atomic<bool> rotation_enabled_{false};
    std::atomic<int> focus_member_id_{-1};
    std::atomic<int> anti_loss_level_{0};
    int last_applied_angle_ = -1;
    int last_applied_mirror_ = 1;
    int last_sent_angle_ = 0;
    uint32_t last_delivered_time_stamp_ = 0;
    uint32_t last_reported_width_ = 0;
    uint32_t last_reported_height_ = 0;
    std::map<int, int> source_angles_;
    std::array<int64_t, 4> last_intra_request_ms_{};
    std::array<bool, 4> intra_requested_{};
    std::array<bool, 4> intra_retried_{};   // a repeat honoured since the last request was
    std::atomic<int> rtt_ms_{0};            // the network's last round trip
    // The camera delay the sender reports move their NTP time by: the
    // providers' frame delay and this encoder's own capture-to-send time
    // (the capturer's hand-over and the encoding, several ms, more on a busy
    // machine), which the far end's lip sync cannot see otherwise and shows
    // as late video.
    std::atomic<int> frame_delay_ms_{0};
    std::mutex send_delay_mutex_;
    int send_delay_x16_ = -1;   // send_delay_mutex_: smoothed, 1/16 ms; -1 none yet
    int camera_delay_ms_ = 0;   // send_delay_mutex_: the RTP module's
    std::atomic<bool> gamma_correction_{false};
    std::atomic<bool> contrast_enhancement_{false};
    std::atomic<bool> br_save_mode_{false};
    std::mutex enhance_mutex_;   // the gamma state, for providers on several threads
    ViEGammaCorrection gamma_;
    std::mutex preview_mutex_;
    std::string preview_name_;

    // Encoding thread.
    std::function<EventWrapper*()> make_event_;
    bool manual_encode_ = false;
    std::unique_ptr<ThreadWrapper> encode_thread_;
    std::unique_ptr<EventWrapper> encode_event_;
    std::atomic<bool> encode_thread_alive_{false};
    uint32_t encode_tick_ = 0;
    std::atomic<uint32_t> merged_pictures_{0};
    // After focus_member_id_, which it shares.
    ViEFrameMerger merger_;
};

} // namespace ruvedor
