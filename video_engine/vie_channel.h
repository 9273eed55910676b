// One video leg of a call: its RTP/RTCP modules (the receive and primary
// send module plus one per extra simulcast stream), the video coding module
// that receives and decodes, the UDP transport or an external one, the
// packet entry and exit, lip sync, and the decode thread "DecodingThread"
// that hands decoded pictures, optionally rotated, to the frame callbacks.
//
// Threads: sub-interface calls come under the channel manager's read lock;
// the decode thread, the module process thread and the socket thread call
// the callbacks. The callback lock guards observers, the transport choice
// and per-frame state; the RTP module is never called from under it where a
// module callback could come back (RequestKeyFrame). The decode thread is
// stopped before the modules it uses go.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/video_coding/main/interface/video_coding_defines.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "video_engine/include/vie_network.h"
#include "video_engine/include/vie_rtp_rtcp.h"
#include "voice_engine/main/interface/voe_rtp_rtcp.h"
#include "video_engine/vie_file_recorder.h"
#include "video_engine/vie_frame_provider_base.h"
#include "video_engine/vie_channel_sdp.h"

namespace ruvedor {

class ProcessThread;
class RtpRtcp;
class ThreadWrapper;
class TickTimeBase;
class UdpTransport;
class VideoCodingModule;
class ViEDecoderObserver;
class ViEEffectFilter;
class ViEReceiver;
class ViESender;
class ViESyncModule;
class VideoDecoder;
class VoEVideoSync;
struct VideoCodec;

// The encoder's view of what its channel decodes.
class ViEDecoderStateObserver {
public:
    virtual void SetDecodeResolution(uint16_t width, uint16_t height) = 0;
    virtual void SetDecodeFrameRate(uint16_t frame_rate) = 0;

protected:
    virtual ~ViEDecoderStateObserver() {}
};

// The video engine's already-sending code.
inline constexpr int kViEChannelAlreadySending = 21006;

class ViEChannel : public VCMFrameTypeCallback,
                   public VCMReceiveCallback,
                   public VCMReceiveStatisticsCallback,
                   public VCMPacketRequestCallback,
                   public VCMFrameStorageCallback,
                   public RtcpFeedback,
                   public RtpFeedback,
                   public ViEFrameProviderBase {
public:
    // What tests replace: the clock of the decode loop and key-frame requests,
    // the coding module (deleted with delete when given), and the decode
    // thread (with manual_decode the caller runs DecodeProcess itself).
    struct Parts {
        TickTimeBase* clock = nullptr;
        std::unique_ptr<VideoCodingModule> vcm;
        bool manual_decode = false;
    };

    ViEChannel(int channel_id, int engine_id, uint32_t number_of_cores, ProcessThread& module_process_thread);
    ViEChannel(int channel_id, int engine_id, uint32_t number_of_cores, ProcessThread& module_process_thread,
               Parts parts);
    ~ViEChannel() override;
    ViEChannel(const ViEChannel&) = delete;
    ViEChannel& operator=(const ViEChannel&) = delete;

    // 0, or -1 after which the creator destroys the channel.
    int Init();

    int Id() const { return channel_id_; }
    RtpRtcp* rtp_rtcp() { return rtp_rtcp_; }
    // The modules of the simulcast streams after the first, in stream order.
    std::list<RtpRtcp*> simulcast_rtp_rtcp() const;

    int RegisterSendRtpRtcpModule(RtpRtcp& send_module);
    int DeregisterSendRtpRtcpModule();
    int SetSendCodec(const VideoCodec& codec, bool new_stream = true);
    // REMB on the default module.
    int EnableRemb(bool enable);

    int StartSend();
    int StopSend();
    bool Sending();
    int StartReceive();
    int StopReceive(bool keep_rtcp = false);
    // End of the incoming stream: the pictures the decoder holds back for
    // reordering go to the renderers now, on the caller's thread. Their number.
    int FlushDecoder();
    bool Receiving();
    int StartDecodeThread();
    int StopDecodeThread();

    int SetVoiceChannel(int voe_channel_id, VoEVideoSync* sync_interface);
    int VoiceChannel();
    // The recorder of the incoming video; every decoded frame goes to it.
    ViEFileRecorder& GetIncomingFileRecorder() { return *file_recorder_; }
    void ReleaseIncomingFileRecorder() {}

    // Receive codecs and decoders.
    int SetReceiveCodec(const VideoCodec& codec);
    int GetReceiveCodec(VideoCodec& codec);
    int WaitForKeyFrame(bool wait);
    // Names longer than a codec's payload-name field (31 characters) are refused.
    int RegisterExternalDecoder(uint8_t payload_type, const char* name, VideoDecoder* decoder, bool decoder_render,
                                int render_delay);
    int DeRegisterExternalDecoder(uint8_t payload_type);
    int RegisterDecodeProcess(ViEDecodeProcess* process, bool pre_decode);
    int ReceiveCodecStatistics(uint32_t& num_key_frames, uint32_t& num_delta_frames);
    uint32_t DiscardedPackets();
    int SetSignalPacketLossStatus(bool enable, bool only_key_frames);

    // Observers and picture processing.
    int RegisterCodecObserver(ViEDecoderObserver* observer);
    int RegisterDecoderStateObserver(ViEDecoderStateObserver* observer);
    void DeRegisterDecoderStateObserver();
    int EnableKeyFrameRequestCallback(bool enable);
    int RegisterEffectFilter(ViEEffectFilter* effect_filter);
    int EnableColorEnhancement(bool enable);
    int SetDecoderRotation(unsigned int angle);
    // Redundancy against loss, set by the codec sub-interface.
    void SetAntiLoss(bool on) { anti_loss_ = on; }
    bool AntiLoss() const { return anti_loss_; }
    // Whether this side sends the rotate-angle header extension.
    void SetSendRotationExtension(bool on);

    // RTP/RTCP settings. Most go to the default module and, where it matters
    // for sending, to every simulcast module too.
    int SetRTCPMode(RTCPMethod rtcp_mode);
    int GetRTCPMode(RTCPMethod& rtcp_mode);
    // Enabling NACK turns FEC off on every module.
    int SetNACKStatus(bool enable);
    int ProcessNACKRequest(bool enable);
    // Enabling FEC turns NACK off.
    int SetFECStatus(bool enable, uint8_t payload_typeRED, uint8_t payload_typeFEC);
    int ProcessFECRequest(bool enable, uint8_t payload_typeRED, uint8_t payload_typeFEC);
    int SetFECFixedProtection(bool enable, uint8_t factor);
    int SetHybridNACKFECStatus(bool enable, uint8_t payload_typeRED, uint8_t payload_typeFEC, int low_rtt_ms,
                               int high_rtt_ms);
    int SetKeyFrameRequestMethod(KeyFrameRequestMethod method);
    int EnableTMMBR(bool enable);
    // Index 0 is the default module, i >= 1 the i-th simulcast module.
    int SetSSRC(uint32_t ssrc, StreamType usage, uint8_t simulcast_idx);
    int SetRemoteSSRCType(StreamType usage, uint32_t ssrc);
    int GetLocalSSRC(uint32_t& ssrc);
    int GetRemoteSSRC(uint32_t& ssrc);
    int GetRemoteCSRC(uint32_t csrcs[kRtpCsrcSize]);
    int SetStartSequenceNumber(uint16_t sequence_number);
    int SetRTXReceiveStatus(bool enable);
    int SetRTXSendStatus(bool enable);
    int SetRTXSendPayloadType(int8_t rtx_payload_type, int8_t associated_payload_type);
    int SetRTXReceivePayloadType(int8_t rtx_payload_type, int8_t associated_payload_type);
    int SetRTCPCName(const char* rtcp_cname);
    int GetRTCPCName(char* rtcp_cname);
    int SetRTCPName(const uint8_t* name, uint8_t length);
    int GetRemoteRTCPCName(char* rtcp_cname);
    int RegisterRtpObserver(ViERTPObserver* observer);
    int RegisterRtcpObserver(ViERTCPObserver* observer);
    // The length must be a multiple of 4 and RTCP must be on.
    int SendApplicationDefinedRTCPPacket(uint8_t sub_type, uint32_t name, const uint8_t* data, uint16_t data_length);
    int SendApplicationDefinedRTPExtension(uint8_t type, const uint8_t* data, uint8_t length, uint8_t repeat_count);
    int SetRTCPRefTmmbrToLog(int32_t* value);
    int RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id);
    int DeregisterSendRtpHeaderExtension(RTPExtensionType type);
    int RegisterReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t id);
    int DeregisterReceiveRtpHeaderExtension(RTPExtensionType type);
    int StartRTPDump(const char* file_nameUTF8, RTPDirections direction);
    int StopRTPDump(RTPDirections direction);
    int SetKeepAliveStatus(bool enable, int unknown_payload_type, uint16_t delta_transmit_time_ms);
    int GetKeepAliveStatus(bool& enabled, int& unknown_payload_type, uint16_t& delta_transmit_time_ms);
    int SetMTU(uint16_t mtu);
    int ResetSsrcOnSeqWrap(bool reset);
    int SetExternalEstimatedRtt(int rtt_ms);

    // Statistics; the sent figures are summed over the simulcast modules.
    int GetSendRtcpStatistics(uint16_t& fraction_lost, uint32_t& cumulative_lost, uint32_t& average_lost,
                              uint32_t& extended_max, uint32_t& jitter_samples, int32_t& rtt_ms);
    int GetReceivedRtcpStatistics(uint16_t& fraction_lost, uint32_t& cumulative_lost, uint32_t& extended_max,
                                  uint32_t& jitter_samples, uint32_t& fifth, int32_t& rtt_ms);
    int GetRtpStatistics(uint32_t& bytes_sent, uint32_t& packets_sent, uint32_t& bytes_received,
                         uint32_t& packets_received);
    int GetTotalDataCounters(uint32_t& bytes_sent, uint32_t& packets_sent, uint32_t& bytes_received,
                             uint32_t& packets_received);
    int GetBandwidthUsage(uint32_t& total_bitrate_sent, uint32_t& video_bitrate_sent, uint32_t& fec_bitrate_sent,
                          uint32_t& nack_bitrate_sent);
    int GetEstimatedReceiveBandwidth(uint32_t* estimated_bandwidth);

    // Network transport.
    int SetLocalReceiver(uint16_t rtp_port, uint16_t rtcp_port, const char* ip_address);
    int GetLocalReceiver(uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address);
    int SetSendDestination(const char* ip_address, uint16_t rtp_port, uint16_t rtcp_port,
                           uint16_t source_rtp_port = 0, uint16_t source_rtcp_port = 0);
    int GetSourceInfo(uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address, unsigned int ip_address_length);
    int EnableRtcpMux(bool enable);
    // The UDP transport's socket handles; -1 with an external transport.
    int GetRtpSocket();
    int GetRtcpSocket();
    int EnableIPv6();
    bool IsIPv6Enabled();
    int RegisterSendTransport(Transport& transport);
    int DeregisterSendTransport();
    int RegisterExternalEncryption(Encryption* encryption);
    int DeRegisterExternalEncryption();
    int SetPacketTimeoutNotification(bool enable, uint32_t rtp_timeout_s, uint32_t rtcp_timeout_s);
    int RegisterNetworkObserver(ViENetworkObserver* observer);
    bool NetworkObserverRegistered();
    int SetPeriodicDeadOrAliveStatus(bool enable, uint32_t sample_time_s);

    // SDP media section (vie_channel_sdp.cc). What the peer's description
    // asks for one codec, applied once that codec is the send codec.
    struct Settings {
        bool tmmbr_set;
        bool tmmbr;
        bool nack_set;
        int nack_method;            // NACKMethod
        bool key_frame_method_set;
        int key_frame_method;       // KeyFrameRequestMethod
    };
    // The receive description into `buffer` of `size` bytes, NUL-terminated:
    // its length, or -1 when the local receiver cannot be read or the text
    // does not fit. Codecs named in `preferences` come first, in its order.
    int GetReceiveDescription(char* buffer, const char* preferences, size_t size);
    int ReadReceiveDescription(ViEReceiveDescription& out, const char* preferences);
    static int WriteReceiveDescription(const ViEReceiveDescription& in, char* buffer, size_t size);
    // Reads the peer's description: sets up destination, RTCP, feedback,
    // header extensions, SSRCs, FEC and RTX, and fills one codec (with its
    // settings, zeroed by the caller) per offered codec of the coding
    // module's receive codecs, in order of appearance. The arrays hold
    // VideoCodingModule::NumberOfCodecs() entries: one codec type is filled
    // once at most. The number filled, or -1 with what came before kept.
    int SetSendDescription(const char* sdp, VideoCodec* codecs, Settings* settings);
    // The switched-on settings to the default RTP/RTCP module (NACK with its
    // packet store, as ProcessNACKRequest); -1 for an unknown method or a
    // refusal.
    int UpdateSettings(const Settings& settings);

    // Socket settings, raw sends and the send emulator of the network
    // sub-interface; all refused while an external transport is registered.
    int GetSendDestination(char* ip_address, uint16_t& rtp_port, uint16_t& rtcp_port, uint16_t& source_rtp_port,
                           uint16_t& source_rtcp_port);
    int SetSourceFilter(uint16_t rtp_port, uint16_t rtcp_port, const char* ip_address);
    int GetSourceFilter(uint16_t& rtp_port, uint16_t& rtcp_port, char* ip_address);
    int SetToS(int dscp, bool use_set_sockopt);
    int GetToS(int& dscp, bool& use_set_sockopt);
    int GetSendGQoS(bool& enabled, int& service_type, int& override_dscp);
    int SendUDPPacket(const int8_t* data, unsigned int length, int& transmitted_bytes, bool use_rtcp_socket,
                      uint16_t port, const char* ip);
    int SetLimit(int delay_ms, int jitter_ms, int loss_percent, int bandwidth_bps, int out_of_order_percent,
                 int max_buffer_length, int loss_burst_percent);
    // A whole RTP packet through the default module; a length outside 0 to
    // 65535 is refused rather than cut.
    int SendRTPPacket(const void* data, int length);

    // Packet entry of an external transport.
    int ReceivedRTPPacket(const void* rtp_packet, int rtp_packet_length);
    int ReceivedRTCPPacket(const void* rtcp_packet, int rtcp_packet_length);

    // One pass of the decode thread: false once the thread is to end.
    bool DecodeProcess();

    // VCMFrameTypeCallback.
    int32_t RequestKeyFrame() override;
    int32_t SliceLossIndicationRequest(uint64_t picture_id) override;
    // VCMReceiveCallback.
    int32_t FrameToRender(VideoFrame& video_frame) override;
    int32_t ReceivedDecodedReferenceFrame(uint64_t picture_id) override;
    // VCMReceiveStatisticsCallback.
    int32_t ReceiveStatistics(uint32_t bit_rate, uint32_t frame_rate, uint32_t decoded_frame_rate,
                              int decode_time_ms) override;
    int32_t DecodeDisconStatistics(uint32_t rate) override;
    int32_t SendFirReqPerSec(bool on) override;
    int32_t RUdpSetEnable(bool enable) override;
    // VCMPacketRequestCallback.
    int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) override;
    // VCMFrameStorageCallback.
    int32_t StoreReceivedFrame(const EncodedVideoData& frame) override;

    // RtcpFeedback.
    void OnLipSyncUpdate(int id, int32_t audio_video_offset) override;
    void OnApplicationDataReceived(int id, uint8_t sub_type, uint32_t name, uint16_t length,
                                   const uint8_t* data) override;
    void OnSDESNameReceived(int id, const uint8_t* name, uint8_t length) override;
    void OnRTCPPacketTimeout(int id) override;
    // RtpFeedback.
    int32_t OnInitializeDecoder(int id, int8_t payload_type, const char* payload_name, int frequency,
                                uint8_t channels, uint32_t rate) override;
    void OnPacketTimeout(int id) override;
    void OnReceivedPacket(int id, RtpRtcpPacketType packet_type) override;
    void OnPeriodicDeadOrAlive(int id, RTPAliveType alive) override;
    void OnIncomingSSRCChanged(int id, uint32_t ssrc) override;
    void OnIncomingCSRCChanged(int id, uint32_t csrc, bool added) override;
    void OnReceivedApplicationData(int id, uint8_t sub_type, const uint8_t* data, uint8_t length,
                                   uint32_t extra) override;
    void OnReceivedEncodeRotateAngle(int id, int code, uint32_t extra) override;
    void OnReceivedPaddingSize(int id, uint8_t width, uint8_t height) override;
    void OnRtpExtRotationSupportedOrNot(int id, bool supported) override;
    void NetwStatusReport(int id, NetwBandwidthStatus send_status, NetwBandwidthStatus receive_status) override;

    // ViEFrameProviderBase.
    int FrameCallbackChanged() override { return -1; }

private:
    std::unique_ptr<ViEFileRecorder> file_recorder_;
    static bool DecodeThreadFunction(void* obj);
    int TraceId() const;
    bool ExternalTransportSet(const char* function, const char* message);
    void DestroySimulcastModule(RtpRtcp* module);
    void ReportTimeout(ViEPacketTimeout kind);
    int64_t NowMs() const;
    bool ForeignId(int id, const char* function) const;
    template <typename Observer>
    static int SwapObserver(Observer*& slot, Observer* observer, int trace_id, const char* function);
    static const RTCPReportBlock* BlockFor(const std::vector<RTCPReportBlock>& blocks, uint32_t ssrc);
    static std::string BoundedHex(const uint8_t* data, size_t length);
    // The default module's counters plus the sent ones of every simulcast module.
    using CounterGetter = int32_t (RtpRtcp::*)(uint32_t*, uint32_t*, uint32_t*, uint32_t*) const;
    int SumSentCounters(CounterGetter counters, uint32_t& bytes_sent, uint32_t& packets_sent,
                        uint32_t& bytes_received, uint32_t& packets_received, const char* function);
    int32_t RttOf(uint32_t ssrc, const char* function);
    uint64_t NowNs() const;
    // The description reader's attribute handlers.
    bool SetRtcpFb(const char* attribute, int length, VideoCodec* codec, Settings* settings);
    bool SetFmtp(const char* attribute, int length, VideoCodec& codec, int record);
    bool SetImageAttr(const char* attribute, int length, VideoCodec& codec);

    const int channel_id_;
    const int engine_id_;
    const uint32_t number_of_cores_;
    uint8_t num_socket_threads_ = 1;
    std::recursive_mutex callback_lock_;
    RtpRtcp* rtp_rtcp_ = nullptr;
    RtpRtcp* send_rtp_rtcp_ = nullptr;
    std::list<RtpRtcp*> simulcast_rtp_rtcp_;
    UdpTransport* socket_transport_ = nullptr;
    VideoCodingModule* vcm_ = nullptr;
    bool vcm_injected_ = false;
    bool manual_decode_ = false;
    ViEReceiver* vie_receiver_ = nullptr;
    ViESender* vie_sender_ = nullptr;
    ViESyncModule* vie_sync_ = nullptr;
    ProcessThread& module_process_thread_;
    TickTimeBase* clock_;
    ViEDecoderObserver* codec_observer_ = nullptr;
    bool do_key_frame_callback_request_ = false;
    int64_t last_key_frame_callback_ms_ = 0;
    bool key_frame_callback_retried_ = false;
    ViENetworkObserver* network_observer_ = nullptr;
    ViERTPObserver* rtp_observer_ = nullptr;
    ViERTCPObserver* rtcp_observer_ = nullptr;
    bool timeout_reported_ = false;
    bool first_packet_pending_ = true;
    bool rtp_alive_ = true;
    ViEDecoderStateObserver* decoder_state_observer_ = nullptr;
    Transport* external_transport_ = nullptr;
    bool codec_report_pending_ = true;
    bool wait_for_key_frame_ = false;
    ThreadWrapper* decode_thread_ = nullptr;
    // Wakes a decode loop that has no receive codec to wait with (set by
    // SetReceiveCodec and StopDecodeThread).
    std::unique_ptr<EventWrapper> decode_idle_{EventWrapper::Create()};
    Encryption* external_encryption_ = nullptr;
    ViEEffectFilter* effect_filter_ = nullptr;
    bool color_enhancement_ = true;
    uint64_t last_rtt_update_ns_;
    uint16_t last_width_ = 0;
    uint16_t last_height_ = 0;
    uint8_t padding_width_ = 0;
    uint8_t padding_height_ = 0;
    VideoFrame rotation_frame_;
    int decoder_rotation_ = 0;
    int rudp_enabled_ = 0;
    std::atomic<bool> anti_loss_{false};
    bool rotation_extension_supported_ = false;
    bool rotation_support_delivered_ = true;
    bool send_rotation_extension_ = false;
};

} // namespace ruvedor
