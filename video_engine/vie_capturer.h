// One capture device of the engine: a capture module (a media-framework
// camera, an application-fed input or a module the caller built) whose raw
// frames go through the optional image processing to every registered frame
// callback, normally the encoders of the channels the device is connected to.
//
// Threads: the module delivers frames, delay, size, rotation, frame-rate and
// alarm reports on its own thread; "ViECaptureThread" processes and delivers
// frames; callers' threads control the device. The capture lock is held only
// to swap the newest raw frame into its one slot, so the module's thread
// never waits for delivery; a frame still waiting is replaced by a newer one.
// Lock order: delivery lock, then capture lock. The observer lock is taken
// only without the delivery lock, and the frame provider's lock is never held
// while the module is called (the module calls back under its own lock).
//
// A camera that delivers encoded pictures can stand in for one channel
// encoder's codec (vie_capturer_preencode.cc): the capturer is then that
// encoder's external VideoEncoder, forwards rate, loss and key-frame requests
// to the camera and assembles the camera's pieces into encoded images on the
// module's thread under the capture lock. The encoder face runs on the coding
// module's threads under the encoder lock, which is never taken under the
// capture lock (the camera's controls take the module's lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "modules/video_capture/main/interface/video_capture.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "modules/video_processing/main/interface/video_processing.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "video_engine/include/vie_capture.h"
#include "video_engine/vie_file_recorder.h"
#include "video_engine/vie_frame_provider_base.h"

namespace ruvedor {

class EventWrapper;
class ProcessThread;
class ThreadWrapper;
class ViEEffectFilter;
class ViEEncoder;

class ViECapturer : public ViEFrameProviderBase,
                    public ViEExternalCapture,
                    public VideoCaptureDataCallback,
                    public VideoCaptureFeedBack,
                    public VideoEncoder {
public:
    // The recorder of the captured video; every delivered frame goes to it.
    ViEFileRecorder& GetCaptureFileRecorder() { return *file_recorder_; }

    // The capturer over `module`, which it takes a reference on; null when the
    // module cannot be driven by the process thread.
    static ViECapturer* CreateViECapture(int capture_id, int engine_id, VideoCaptureModule& module,
                                         ProcessThread& module_process_thread);
    // The capturer over the camera `unique_id`, or over an application-fed
    // input when `unique_id` is null; null when the module cannot be made.
    static ViECapturer* CreateViECapture(int capture_id, int engine_id, const char* unique_id, uint32_t length,
                                         ProcessThread& module_process_thread);

    // The processing module every capturer creates on first need; a factory
    // answering null stands for one that cannot be made. Null restores the
    // real one. Not for use while capturers process frames.
    using ProcessingFactory = VideoProcessingModule* (*)(int32_t id);
    static void SetProcessingFactoryForTesting(ProcessingFactory factory);

    // A capturer with no module yet (test doubles of the input manager build
    // on it); the capture thread runs from here on.
    ViECapturer(int capture_id, int engine_id, ProcessThread& module_process_thread);
    ~ViECapturer() override;

    // Control. Results are the module's, or -1 without one.
    int Start(const CaptureCapability& capture_capability = CaptureCapability());
    int Stop();
    bool Started();
    int Restart() override;
    int SetCaptureAdaptiveAspect(bool enable);
    int SetCaptureDelay(int delay_ms);
    int SetCameraFps(int fps);
    int SetClipping(float& x, float& y, float& scale, bool mark);
    // 90, 180 and 270 rotate; every other value means no rotation.
    int SetRotateCapturedFrames(RotateCapturedFrame rotation);
    // A still picture the module sends at 10 frames a second.
    int SetCaptureDeviceImage(const VideoFrame& capture_device_image);
    // The device's unique name, or null when it has none (external input).
    virtual const char* CurrentDeviceName() const;
    // The application's input of an external capture device, else null.
    virtual ViEExternalCapture* ExternalCapture() { return external_capture_module_ ? this : nullptr; }
    // The frame delivered last and the current rotation; -1 before the first.
    int GetLastFrame(VideoFrame& frame, int& angle);
    // The capability last asked for (width and height as chosen by Start).
    CaptureCapability RequestedCapability();

    // Image processing.
    int RegisterEffectFilter(ViEEffectFilter* effect_filter);
    int EnableDenoising(bool enable);
    int EnableDeflickering(bool enable);
    int EnableBrightnessAlarm(bool enable);

    // Observer.
    int RegisterObserver(ViECaptureObserver& observer);
    int DeRegisterObserver();
    bool IsObserverRegistered();
    int RegisterGeneralProcessObserver(int instance_id, int stream_id, int track_id);
    int DeRegisterGeneralProcessObserver();

    // Pre-encoded capture. The camera must be capturing and serve no other
    // encoder; 0 when the capturer became the encoder's codec, which then no
    // longer gets the raw frames. It ends when the encoder's coding module
    // releases the capturer (deregistration, a raw frame, a new send codec).
    int PreEncodeToViEEncoder(const VideoCodec& codec, ViEEncoder& vie_encoder, int vie_encoder_id);
    int DeregisterFrameCallback(const ViEFrameCallback* callback) override;
    bool IsFrameCallbackRegistered(const ViEFrameCallback* callback) override;
    int Version() { return 0; }
    // Clears the pre-encoded assembly.
    int Reset();

    // VideoEncoder face: -7 (not initialised) without the camera's encoder
    // interface; Encode answers only key (0) and skip (4) requests, else -4.
    int32_t InitEncode(const VideoCodec* codec, int number_of_cores, uint32_t max_payload_size) override;
    int32_t Encode(const RawImage& image, const CodecSpecificInfo* info, const VideoFrameType* types) override;
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t SetChannelParameters(uint32_t packet_loss, int rtt) override;
    int32_t SetRates(uint32_t bitrate, uint32_t frame_rate) override;
    int32_t SetQP(VideoCodecQpMode) override { return -1; }

    int FrameCallbackChanged() override;

    // ViEExternalCapture: -1 when the device has no application-fed input.
    int IncomingFrame(unsigned char* video_frame, unsigned int video_frame_length, unsigned short width,
                      unsigned short height, RawVideoType video_type, unsigned long long capture_time = 0) override;
    int IncomingFrameI420(const ViEVideoFrameI420& video_frame, unsigned long long capture_time = 0) override;

    // VideoCaptureDataCallback and VideoCaptureFeedBack, on the module's thread.
    void OnIncomingCapturedFrame(int32_t id, VideoFrame& video_frame, void* encoder) override;
    void OnCaptureDelayChanged(int32_t id, int32_t delay) override;
    void InformActualCaptureSize(int32_t id, int32_t width, int32_t height) override;
    void InformRotateAngle(int32_t id, int32_t angle, int32_t value, bool mirror) override;
    void OnCaptureFrameRate(int32_t id, uint32_t frame_rate) override;
    void OnNoPictureAlarm(int32_t id, VideoCaptureAlarm alarm) override;
    void InformExternalEncodeSize(int32_t id, int32_t width, int32_t height);

private:
    std::unique_ptr<ViEFileRecorder> file_recorder_;
    // With a unique id a camera module, with null an application-fed one; -1
    // when it cannot be made or driven.
    int Init(const char* unique_id, uint32_t length);
    // Takes a reference on the module and hooks it up; -1 when the process
    // thread refuses it (then nothing is kept).
    int AttachModule(VideoCaptureModule& module);
    static bool CaptureThreadFunction(void* obj);
    bool CaptureProcess();
    // Delivery lock held.
    void DeliverI420Frame(VideoFrame& video_frame);
    // Delivery lock held: one more or one less user of the processing module.
    int IncImageProcRefCount();
    void DecImageProcRefCount();
    // Deflickering or the brightness alarm; their statistics record stands
    // for the feature being on.
    int SwitchStatsFeature(std::unique_ptr<VideoProcessingModule::FrameStats>& stats, bool enable, const char* op,
                           const char* already, const char* not_on);
    int TraceId() const;
    // Pre-encoded capture (vie_capturer_preencode.cc).
    bool PreEncoding() const { return pre_encoding_encoder_.load() != nullptr; }
    // Tells the attached encoder to drop the capturer as its codec.
    void EndPreEncoding();
    // Makes the encoder that Release let go a frame callback and the focus
    // source again; called where no coding-module lock is held.
    void ReconnectReleasedEncoder();
    // Capture lock held.
    void AssemblePreEncodedPiece(const VideoFrame& piece, void* descriptor);
    void ClearPreEncodedAssembly();
    // Capture lock held: drops the oldest waiting frame, its mark going on
    // with the next.
    void DropOldestWaitingFrame();

    const int capture_id_;
    std::unique_ptr<CriticalSectionWrapper> capture_cs_;
    std::unique_ptr<CriticalSectionWrapper> deliver_cs_;
    std::unique_ptr<CriticalSectionWrapper> observer_cs_;
    // Serialises observer registration, which calls the module.
    std::mutex observer_api_;
    VideoCaptureModule* capture_module_ = nullptr;
    VideoCaptureExternal* external_capture_module_ = nullptr;
    ProcessThread& module_process_thread_;
    std::unique_ptr<EventWrapper> capture_event_;
    std::unique_ptr<ThreadWrapper> capture_thread_;

    // Raw frames waiting for the capture thread, oldest first, each with the
    // time it came in; a thread held up by a busy machine catches up on them.
    static constexpr int kWaitingFrames = 8;
    VideoFrame waiting_frames_[kWaitingFrames];
    int64_t waiting_since_ms_[kWaitingFrames] = {};
    int first_waiting_ = 0;
    int waiting_count_ = 0;
    // When the capture thread last left no frame waiting (-1: before the
    // first frame); under the capture lock.
    int64_t caught_up_ms_ = -1;
    VideoFrame deliver_frame_;     // the frame being or last delivered
    bool delivered_any_ = false;

    CaptureCapability requested_capability_;   // under the provider lock
    ViEEffectFilter* effect_filter_ = nullptr;
    VideoProcessingModule* image_proc_module_ = nullptr;
    int image_proc_module_ref_counter_ = 0;
    std::unique_ptr<VideoProcessingModule::FrameStats> deflicker_frame_stats_;
    std::unique_ptr<VideoProcessingModule::FrameStats> brightness_frame_stats_;
    bool denoising_enabled_ = false;
    std::atomic<int> current_brightness_level_{Normal};
    int reported_brightness_level_ = Normal;   // under the observer lock
    ViECaptureObserver* observer_ = nullptr;   // under the observer lock

    // Pre-encoded capture.
    std::unique_ptr<CriticalSectionWrapper> encoder_cs_;
    VideoCaptureEncodeInterface* capture_encoder_ = nullptr;   // under the encoder lock
    VideoCodec pre_encoded_codec_{};                            // under the encoder lock
    std::atomic<uint32_t> pre_encoded_codec_type_{kVideoCodecNone};
    std::atomic<ViEEncoder*> pre_encoding_encoder_{nullptr};
    int pre_encoding_encoder_id_ = -1;
    // The encoder released but not yet reconnected and its channel id. Both
    // change with the attached encoder under the handover lock, which takes
    // no other lock inside it (Release holds the coding module's send lock).
    std::unique_ptr<CriticalSectionWrapper> handover_cs_;
    ViEEncoder* released_encoder_ = nullptr;
    int released_encoder_id_ = -1;
    // Held across a reconnection, so that a deregistration waits for it.
    std::unique_ptr<CriticalSectionWrapper> reconnect_cs_;
    // The rest under the capture lock.
    EncodedImageCallback* encode_complete_callback_ = nullptr;
    std::unique_ptr<uint8_t[]> assembly_;
    RTPFragmentationHeader assembly_fragments_;
    EncodedImage assembled_image_;
    uint32_t pre_encoded_frames_ = 0;
};

} // namespace ruvedor
