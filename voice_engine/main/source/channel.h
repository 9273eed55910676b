// One voice leg: its RTP/RTCP module, audio coding module, UDP transport,
// two rtpdump writers, in-band DTMF, output level and far-end processing,
// with construction, Init, destruction and the start and stop of sending,
// receiving and playout.
//
// Threads entering a channel: the capture path (send), the playout path,
// the socket thread (incoming packets), the process thread (RTCP, timers)
// and application threads through the sub-interfaces. The callback lock
// guards the transport in use, the sending flag and the observers; the
// file lock the file roles. The operations here hold at most one of the
// two at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "modules/audio_conference_mixer/interface/audio_conference_mixer_defines.h"
#include "modules/audio_device/main/interface/audio_device.h"
#include "modules/audio_processing/interface/audio_processing.h"
#include "modules/interface/module_common_types.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/udp_transport/interface/udp_transport.h"
#include "modules/media_file/interface/media_file_defines.h"
#include "modules/utility/interface/file_player.h"
#include "modules/utility/interface/file_recorder.h"
#include "modules/utility/interface/process_thread.h"
#include "modules/utility/interface/rtp_file_player.h"
#include "modules/utility/interface/rtp_dump.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "voice_engine/main/interface/voe_base.h"
#include "system_wrappers/interface/tick_util.h"
#include "voice_engine/main/interface/voe_neteq_stats.h"
#include "voice_engine/main/interface/voe_rtp_rtcp.h"
#include "voice_engine/main/interface/voe_audio_processing.h"
#include "voice_engine/main/interface/voe_call_report.h"
#include "voice_engine/main/interface/voe_dtmf.h"
#include "voice_engine/main/source/conference_member.h"
#include "voice_engine/main/source/dtmf_inband.h"
#include "voice_engine/main/source/dtmf_inband_queue.h"
#include "voice_engine/main/interface/voe_external_media.h"
#include "voice_engine/main/interface/voe_file.h"
#include "voice_engine/main/source/level_indicator.h"

namespace ruvedor {

class VoiceEngineObserver;
class VoEConnectionObserver;
class VoEDecodeProcess;

namespace voe {

class Statistics;
class OutputMixer;
class TransmitMixer;

class Channel : public RtpData,
                public RtpFeedback,
                public RtcpFeedback,
                public UdpTransportData,
                public Transport,
                public RtpAudioFeedback,
                public AudioPacketizationCallback,
                public AudioPacketRequestCallback,
                public ACMVADCallback,
                public AudioCodingFeedback,
                public MixerParticipant,
                public VoETelephoneEventObserver,
                public FileCallback,
                public RtpFilePlayerObserver {
public:
    enum { KNumSocketThreads = 1 };
    enum { kCryptoBufferSize = 1500 };

    // Never fails; 0.
    static int32_t CreateChannel(Channel*& channel, int32_t channelId, uint32_t instanceId);

    Channel(int32_t channelId, uint32_t instanceId);
    ~Channel() override;

    // The mixers are null until the engine has them.
    int32_t SetEngineInformation(Statistics& engineStatistics, OutputMixer* outputMixer,
                                 TransmitMixer* transmitMixer, AudioProcessing* audioProcessingModule,
                                 ProcessThread& moduleProcessThread, AudioDeviceModule* audioDeviceModule,
                                 VoiceEngineObserver* voiceEngineObserver,
                                 CriticalSectionWrapper* callbackCritSect);
    int32_t Init();
    int32_t UpdateLocalTimeStamp();

    int32_t GetRtpRtcp(RtpRtcp*& rtpRtcpModule) const;
    int32_t SetRTXSendStatus(bool enable);
    int32_t SetRTXReceiveStatus(bool enable);
    int32_t SetRTXSendPayloadType(int8_t mediaPayloadType, int8_t rtxPayloadType);
    int32_t SetRTXReceivePayloadType(int8_t rtxPayloadType, int8_t mediaPayloadType);
    int32_t ResetSsrcOnSeqWrap(bool enable);

    // Sockets, receiving.
    int32_t SetLocalReceiver(uint16_t rtpPort, uint16_t rtcpPort, const char ipAddr[64],
                             const char multicastIpAddr[64]);
    int32_t GetLocalReceiver(int& port, int& RTCPport, char ipAddr[64]);
    int32_t SetSendDestination(uint16_t rtpPort, const char ipAddr[64], int sourcePort, uint16_t rtcpPort);
    int32_t GetSendDestination(int& port, char ipAddr[64], int& sourcePort, int& RTCPport);
    int32_t GetSourceInfo(int& rtpPort, int& rtcpPort, char ipAddr[64]);
    int32_t EnableIPv6();
    bool IPv6IsEnabled() const;
    int32_t SetSourceFilter(int rtpPort, int rtcpPort, const char ipAddr[64]);
    int32_t GetSourceFilter(int& rtpPort, int& rtcpPort, char ipAddr[64]);
    int32_t SetSendTOS(int DSCP, int priority, bool useSetSockopt);
    int32_t GetSendTOS(int& DSCP, int& priority, bool& useSetSockopt);
    int32_t GetRtpSocket();
    int32_t GetRtcpSocket();
    int32_t EnableRtcpMux(bool enable);
    int32_t SendUDPPacket(const void* data, uint32_t length, int& transmittedBytes, bool useRtcpSocket,
                          uint16_t portnr, const char* ip);
    int32_t SetLimit(int delayMs, int jitterMs, int lossPercent, int bandwidthBps, int outOfOrderPercent,
                     int maxBufferLength, int burstPercent);
    int32_t StartReceiving();
    int32_t StopReceiving(bool rtpOnly = false);

    // External transport; packets from the application.
    int32_t RegisterExternalTransport(Transport& transport);
    int32_t DeRegisterExternalTransport();
    int32_t ReceivedRTPPacket(const int8_t* data, int32_t length);
    int32_t ReceivedRTCPPacket(const int8_t* data, int32_t length);

    // Packet protection hook.
    int32_t RegisterExternalEncryption(Encryption& encryption);
    int32_t DeRegisterExternalEncryption();

    // Timeouts and dead-or-alive.
    int32_t SetPacketTimeoutNotification(bool enable, int timeoutSeconds, int rtcpTimeoutSeconds);
    int32_t GetPacketTimeoutNotification(bool& enabled, int& timeoutSeconds);
    int32_t RegisterDeadOrAliveObserver(VoEConnectionObserver& observer);
    int32_t DeRegisterDeadOrAliveObserver();
    int32_t SetPeriodicDeadOrAliveStatus(bool enable, int sampleTimeSeconds);
    int32_t GetPeriodicDeadOrAliveStatus(bool& enabled, int& sampleTimeSeconds);
    int32_t ResetDeadOrAliveCounters();
    int32_t GetDeadOrAliveCounters(int& deadCount, int& aliveCount) const;
    // Round-trip minimum, maximum and average of the remote SSRC (ms).
    int32_t GetRoundTripTimeSummary(StatVal& delaysMs);
    int32_t ResetRTCPStatistics();

    // RTP dumps of the incoming and outgoing packets.
    RtpDump& IncomingRtpDump() { return *_rtpDumpIn; }
    RtpDump& OutgoingRtpDump() { return *_rtpDumpOut; }
    // Sending.
    int32_t StartSend();
    int32_t StopSend();
    int32_t SetSendCodec(const CodecInst& codec);
    // Playout.
    int32_t StartPlayout();
    int32_t StopPlayout();

    // Send path, on the capture thread once per 10 ms.
    int32_t Demultiplex(const AudioFrame& audioFrame);
    int32_t PrepareEncodeAndSend(int mixingFrequency);
    int32_t EncodeAndSend(bool first, bool sendRtp);
    // Redundancy level (0, 100, 200) from the smoothed send loss, the far
    // end's reported loss (percent) and the current redundancy number.
    static int RedundancyLevel(int smoothedLoss, int arsLossPercent, int redundancyNumber);
    // Loss smoothing: rises at once, falls slowly, halves on a report of 0.
    static int SmoothedLoss(int current, int fractionLost);
    void ProcessRtcpInfo();
    int32_t SetNackStatus(bool enable);

    // Playout path, on the playout thread once per 10 ms.
    int32_t GetAudioFrame(const int32_t id, AudioFrame& audioFrame) override;
    int32_t NeededFrequency(const int32_t id) override;
    // Received-frame ring for the local conference: the playout path
    // pushes each played frame, the capture path takes the oldest.
    void PushRecvAudioFrame(const AudioFrame& audioFrame);
    bool GetRecvAudioFrame();
    const AudioFrame& RecvAudioFrame() const { return _ringOutput; }
    bool RingReady() const { return _ringReady; }
    uint32_t DiscardedPackets() const { return _numberOfDiscardedPackets; }

    // Playout timing for lip sync.
    int32_t GetPlayoutTimestamp(uint32_t& timestamp);
    int32_t GetDelayEstimate(int& delayMs) const;
    int32_t SetMinimumPlayoutDelay(int delayMs);
    int32_t SetInitTimestamp(uint32_t timestamp);
    int32_t SetInitSequenceNumber(int16_t sequenceNumber);
    // RTP timestamp heard now: NetEQ's position plus the device's delay at
    // the codec's RTP clock; -1 when either is not available.
    int32_t PlayoutTimestampNow(uint32_t& timestamp);
    int32_t UpdatePacketDelay(uint32_t timestamp, uint16_t sequenceNumber);
    uint32_t RtcpPlayoutTimestamp() const { return _playoutTimeStampRTCP; }

    // Levels, mute, volume, conference flag.
    int32_t GetSpeechOutputLevel(uint32_t& level) const;
    int32_t GetSpeechOutputLevelFullRange(uint32_t& level) const;
    int32_t SetMute(bool enable);
    bool Mute() const { return _inputMuted; }
    int32_t SetOutputMute(bool enable);
    bool OutputMute() const { return _outputMuted; }
    int32_t SetOutputVolumePan(float left, float right);
    int32_t GetOutputVolumePan(float& left, float& right) const;
    int32_t SetChannelInputVolumeScaling(float scaling);
    int32_t GetChannelInputVolumeScaling(float& scaling) const;
    int32_t SetChannelOutputVolumeScaling(float scaling);
    int32_t GetChannelOutputVolumeScaling(float& scaling) const;
    void SetMixWithMicStatus(bool mix) { _mixFileWithMicrophone = mix; }
    int32_t SetConfStatus(bool enable);
    int32_t GetConfStatus(bool& enabled);
    void SetOutputOnHold(bool hold) { _outputIsOnHold = hold; }
    void SetInputOnHold(bool hold) { _inputIsOnHold = hold; }
    bool InputIsOnHold() const { return _inputIsOnHold; }
    bool IncludedInConference() const { return _includeInConference; }
    // Local conference state, capture thread only.
    ConferenceMember& Conference() { return _conference; }

    // Receive-side processing and voice activity.
    int32_t SetRxNsStatus(bool enable, NsModes mode);
    int32_t GetRxNsStatus(bool& enabled, NsModes& mode);
    int32_t SetRxAgcStatus(bool enable, AgcModes mode);
    int32_t GetRxAgcStatus(bool& enabled, AgcModes& mode);
    int32_t SetRxAgcConfig(AgcConfig config);
    int32_t GetRxAgcConfig(AgcConfig& config);
    int32_t RegisterRxVadObserver(VoERxVadCallback& observer);
    int32_t DeRegisterRxVadObserver();
    int32_t VoiceActivityIndicator(int& activity) const;

    // Under the channel's callback lock.
    bool Sending() const;
    bool Playing() const;
    bool Receiving() const;
    bool ExternalTransport() const;
    UdpTransport* GetUdpTransport() const { return _socketTransportModule; }
    AudioCodingModule* GetAudioCodingModule() const { return _audioCodingModule; }
    AudioProcessing* RxAudioProcessing() const { return _rxAudioProcessingModulePtr; }
    bool RxAgcEnabled() const { return _rxAgcIsEnabled; }
    bool RxNsEnabled() const { return _rxNsIsEnabled; }
    int32_t ChannelId() const { return _channelId; }

    // Application hooks on the send frame (kRecordingPerChannel) and the
    // playout frame (kPlaybackPerChannel), called under the callback lock.
    int RegisterExternalMediaProcessing(ProcessingTypes type, VoEMediaProcess& processObject);
    int DeRegisterExternalMediaProcessing(ProcessingTypes type);

    // Engine observer, as the codec interface sets it for every channel.
    int32_t RegisterVoiceEngineObserver(VoiceEngineObserver& observer);
    int32_t DeRegisterVoiceEngineObserver();

    // Codec and jitter-buffer settings (channel_codec.cc).
    int32_t SetNetEQPlayoutMode(NetEqModes mode);
    int32_t GetNetEQPlayoutMode(NetEqModes& mode);
    int32_t SetNetEQBGNMode(NetEqBgnModes mode);
    int32_t GetNetEQBGNMode(NetEqBgnModes& mode);
    int32_t SetJitterBuffer(int delayMs, int packets);
    int32_t GetJitterBuffer(int& delayMs, int& packets);
    int32_t SetOnHoldStatus(bool enable, OnHoldModes mode);
    int32_t GetOnHoldStatus(bool& enabled, OnHoldModes& mode);
    int32_t DeRegisterGeneralProcessObserver();
    int32_t GetSendCodec(CodecInst& codec);
    int32_t GetRecCodec(CodecInst& codec);
    int32_t AudioPitch(int& pitch);
    int32_t SetVADStatus(bool enable, ACMVADMode mode, bool disableDTX);
    int32_t GetVADStatus(bool& enabled, ACMVADMode& mode, bool& dtxOff);
    int32_t SetRecPayloadType(const CodecInst& codec);
    int32_t GetRecPayloadType(CodecInst& codec);
    int32_t SetAMREncFormat(AmrMode mode);
    int32_t SetAMRDecFormat(AmrMode mode);
    int32_t SetAMRWbEncFormat(AmrMode mode);
    int32_t SetAMRWbDecFormat(AmrMode mode);
    AmrMode AMRDecFormat() const { return _amrDecFormat; }
    AmrMode AMRWbDecFormat() const { return _amrWbDecFormat; }
    int32_t SetOpusMode(OpusMode mode);
    int32_t SetSendCNPayloadType(int type, int frequency);
    int32_t SetAudioArs(bool enable, bool codecOnly);
    int32_t SetAudioArsParams(uint32_t low, uint32_t high);
    int32_t GetCodecRateAndFrameLength(int& rate, int& frameLength);
    int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id);
    int32_t RegisterReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t id);
    int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type);
    int32_t DeregisterReceiveRtpHeaderExtension(RTPExtensionType type);
    // External decoder of received payloads; null removes it.
    int32_t RegisterDecodeProcess(VoEDecodeProcess* decodeProcess);
    // G.729 pass-through (channel_g729.cc): a finished RTP packet from the
    // application, its G.729 frames gathered by the peer's ARS bandwidth;
    // -1 for a header that does not parse.
    int32_t SendRTPPacket(const int8_t* data, int32_t length);
    uint32_t G729FramesPerPacket() const;
    void OnReceivedAudioArs(int id, int bandwidth, uint8_t fractionLost) override;

    // In-band DTMF (channel_dtmf.cc): queued from API threads, written into
    // the send frame on the capture path.
    int32_t SendTelephoneEventInband(uint8_t eventCode, int lengthMs, int attenuationDb, bool playDtmfEvent);
    int InsertInbandDtmfTone();
    // Out-of-band events, DTMF playout and detection
    // (channel_dtmf_event.cc).
    int32_t SendTelephoneEventOutband(uint8_t eventCode, int lengthMs, int attenuationDb, bool playDtmfEvent);
    int32_t SetSendTelephoneEventPayloadType(unsigned char type);
    int32_t GetSendTelephoneEventPayloadType(unsigned char& type);
    int32_t SetDtmfPlayoutStatus(bool enable);
    bool DtmfPlayoutStatus() const;
    int32_t RegisterTelephoneEventDetection(TelephoneEventDetectionMethods detectionMethod,
                                            VoETelephoneEventObserver& observer);
    int32_t DeRegisterTelephoneEventDetection();
    int32_t GetTelephoneEventDetectionStatus(bool& enabled, TelephoneEventDetectionMethods& detectionMethod);
    // A bridged peer's received events, sent again on this channel with the
    // duration they had (VoETelephoneEventObserver).
    void OnReceivedTelephoneEventInband(int, int, bool) override {}
    void OnReceivedTelephoneEventOutOfBand(int channel, int eventCode, bool endOfEvent) override;
    // The clock that times relayed events; null restores the monotonic one.
    void SetTelephoneEventClock(TickTimeBase* clock);

    // RtpData
    int32_t OnReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                  const RuveDorRTPHeader* rtpHeader) override;
    // RtpFeedback
    int32_t OnInitializeDecoder(int id, int8_t payloadType, const char* payloadName, int frequency,
                                uint8_t channels, uint32_t rate) override;
    void OnPacketTimeout(int id) override;
    // RtcpFeedback
    void OnRTCPPacketTimeout(int id) override;
    void OnReceivedPacket(int id, RtpRtcpPacketType packetType) override;
    void OnPeriodicDeadOrAlive(int id, RTPAliveType alive) override;
    void OnIncomingSSRCChanged(int id, uint32_t ssrc) override;
    void OnIncomingCSRCChanged(int id, uint32_t csrc, bool added) override;
    void OnRtpExtRotationSupportedOrNot(int id, bool supported) override;
    // RtpAudioFeedback
    void OnReceivedTelephoneEvent(int id, uint8_t event, bool endOfEvent) override;
    void OnPlayTelephoneEvent(int id, uint8_t event, uint16_t lengthMs, uint8_t volume) override;
    // UdpTransportData
    void IncomingRTPPacket(const int8_t* incomingRtpPacket, int32_t rtpPacketLength, const char* fromIP,
                           uint16_t fromPort) override;
    void IncomingRTCPPacket(const int8_t* incomingRtcpPacket, int32_t rtcpPacketLength, const char* fromIP,
                            uint16_t fromPort) override;
    // Transport
    int SendPacket(int channel, const void* data, int len, uint32_t layerWord, uint32_t reserved) override;
    int SendRTCPPacket(int channel, const void* data, int len) override;
    // AudioPacketizationCallback
    int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp, const uint8_t* payloadData,
                     uint16_t payloadSize, const RTPFragmentationHeader* fragmentation) override;
    // AudioPacketRequestCallback
    int32_t ResendPackets(const uint16_t* sequenceNumbers, uint16_t length) override;
    // ACMVADCallback
    int32_t InFrameType(int16_t frameType, bool muted) override;
    // AudioCodingFeedback
    int32_t IncomingDtmf(uint8_t digitDtmf, bool end) override;

    // RTP/RTCP settings, statistics and header-extension features
    // (channel_rtp_rtcp.cc).
    int32_t RegisterRTPObserver(VoERTPObserver& observer);
    int32_t DeRegisterRTPObserver();
    int32_t RegisterRTCPObserver(VoERTCPObserver& observer);
    int32_t DeRegisterRTCPObserver();
    int32_t SetLocalSSRC(uint32_t ssrc);
    int32_t GetLocalSSRC(uint32_t& ssrc);
    int32_t GetRemoteSSRC(uint32_t& ssrc);
    int32_t GetRemoteCSRCs(uint32_t arrCSRC[15]);
    int32_t SetRTPAudioLevelIndicationStatus(bool enable, uint8_t ID, bool rtpExtension);
    int32_t GetRTPAudioLevelIndicationStatus(bool& enabled, uint8_t& ID);
    int32_t SetRTCPStatus(bool enable);
    int32_t GetRTCPStatus(bool& enabled);
    int32_t SetRTCP_CNAME(const char* cName);
    int32_t SetRTCPName(const uint8_t* name, uint8_t length);
    int32_t GetRTCP_CNAME(char* cName);
    int32_t GetRemoteRTCP_CNAME(char* cName);
    int32_t GetRemoteRTCPData(uint32_t& NTPHigh, uint32_t& NTPLow, uint32_t& timestamp,
                              uint32_t& playoutTimestamp, uint32_t* jitter, uint16_t* fractionLost);
    int32_t SendApplicationDefinedRTCPPacket(uint8_t subType, uint32_t name, const char* data,
                                             uint16_t dataLengthInBytes);
    int32_t GetRTPStatistics(uint32_t& averageJitterMs, uint32_t& maxJitterMs, uint32_t& discardedPackets);
    int32_t GetRTPStatistics(CallStatistics& stats);
    int32_t GetReceivedRtcpStatistics(uint16_t& fractionLost, uint32_t& cumulativeLost, uint32_t& avgLoss,
                                      uint32_t& extendedMax, uint32_t& jitter, int32_t& rttMs);
    int32_t GetSendRtcpStatistics(uint16_t& fractionLost, uint32_t& cumulativeLost, uint32_t& averageLost,
                                  uint32_t& extendedMax, uint32_t& jitterSamples, int32_t& rttMs);
    int32_t GetTotalDataCounters(uint32_t& bytesSent, uint32_t& packetsSent, uint32_t& bytesReceived,
                                 uint32_t& packetsReceived);
    int32_t SetFECStatus(FecMode mode, int redPayloadtype);
    int32_t GetFECStatus(bool& enabled, int& redPayloadtype);
    int32_t SetAntiLossStatus(bool enable);
    int32_t GetRedNum(int& redNum);
    int32_t SetRTPKeepaliveStatus(bool enable, int unknownPayloadType, int deltaTransmitTimeSeconds);
    int32_t GetRTPKeepaliveStatus(bool& enabled, int& unknownPayloadType, int& deltaTransmitTimeSeconds);
    int32_t StartRTPDump(const char* fileNameUTF8, RTPDirections direction);
    int32_t StopRTPDump(RTPDirections direction);
    bool RTPDumpIsActive(RTPDirections direction);
    int32_t InsertExtraRTPPacket(uint8_t payloadType, bool markerBit, const char* payloadData,
                                 uint16_t payloadSize);
    int32_t SetPttParams(uint8_t ptt_type, uint8_t squ, uint8_t id, uint8_t pm, uint8_t ptts, uint8_t sct,
                         bool extension, uint16_t extension_data, uint16_t spare);
    int32_t SetAudioDurationTable(const AudioDurationObserver* table, uint16_t count);
    int32_t SetAudioPlayDuration(uint32_t positionMs, uint16_t duration);
    int32_t GetNetworkStatistics(NetworkStatistics& stats);
    // RTP jitter (timestamp units) in ms at the playout frequency; both left
    // as they are below 1 Hz.
    static void JitterToMs(uint32_t jitter, uint32_t maxJitter, int32_t playoutFrequency, uint32_t& averageMs,
                           uint32_t& maxMs);
    // The clock of the bit-rate trace of GetRTPStatistics; null restores
    // the monotonic clock.
    void SetStatisticsClock(TickTimeBase* clock);
    // Send path: the level of the frame about to be encoded, and its
    // hand-over to the audio-level header extension.
    void UpdateLevelIndication();
    void ApplyLevelIndication();

    // SDP media description (channel_sdp.cc).
    int32_t GetReceiveDescription(char* buffer, const char* reference);
    int32_t SetSendDescription(const char* sdp);
    int32_t SetFmtp(const char* attribute, int32_t length, CodecInst& codec);

    void OnReceivedPttParams(int id, uint8_t pttType, uint8_t squ, uint8_t pttId, uint8_t pm, uint8_t ptts,
                             uint8_t sct, uint16_t extensionData) override;
    void OnReceivedAudioPlayDuration(int id, uint16_t duration) override;
    void OnApplicationDataReceived(int id, uint8_t subType, uint32_t name, uint16_t length,
                                   const uint8_t* data) override;
    void OnSDESNameReceived(int id, const uint8_t* name, uint8_t length) override;

    // Files (channel_file.cc). Each role owns one player or recorder; the
    // file lock guards them against the 10 ms paths and the end reports of
    // the players' threads.
    int StartPlayingFileLocally(const char* fileName, bool loop, FileFormats format, int startPosition,
                                float volumeScaling, int stopPosition, const CodecInst* codecInst);
    int StartPlayingFileLocally(InStream* stream, FileFormats format, int startPosition, float volumeScaling,
                                int stopPosition, const CodecInst* codecInst);
    int StopPlayingFileLocally();
    int IsPlayingFileLocally() const;
    int ScaleLocalFilePlayout(float scale);
    int SetLocalFilePlayoutVolume(float volume);
    int SetLocalFilePlayoutSpeed(float speed);
    int PauseLocalFilePlayout(bool state);
    int GetLocalPlayoutPosition(int& positionMs);
    int StartPlayingFileAsMicrophone(const char* fileName, bool loop, FileFormats format, int startPosition,
                                     float volumeScaling, int stopPosition, const CodecInst* codecInst);
    int StartPlayingFileAsMicrophone(InStream* stream, FileFormats format, int startPosition,
                                     float volumeScaling, int stopPosition, const CodecInst* codecInst);
    int StopPlayingFileAsMicrophone();
    int IsPlayingFileAsMicrophone() const;
    int SuspendPlayingFileAsMicrophone(bool state);
    int ScaleFileAsMicrophonePlayout(float scale);
    int SetFileAsMicrophonePlayoutSpeed(float speed);
    int GetSendPlayoutPosition(int& positionMs);
    int StartPlayingFile(const char* fileName, bool loop, FileFormats format, float volumeScaling);
    int StopPlayingFile();
    int PausePlayingFile(bool state);
    int SetPlayingFileSpeed(float speed);
    int GetPlayingFilePosition(int& positionMs);
    int StartSendingFile(const char* fileName, bool loop, FileFormats format);
    int StopSendingFile();
    bool SendingFile() const { return _sendingFile; }
    int StartRecordingPlayout(const char* fileName, const CodecInst* codecInst);
    int StartRecordingPlayout(OutStream* stream, const CodecInst* codecInst);
    int StopRecordingPlayout();
    int PauseRecordingPlayout(bool pause);
    int StartRecordingCall(const char* fileName, const CodecInst* codecInst);
    int StartRecordingCall(OutStream* stream, const CodecInst* codecInst);
    int StopRecordingCall();
    int PauseRecordingCall(bool pause);
    int RegisterFileObserver(VoEFileObserver* observer);
    // An rtpdump or pcap file delivered as received RTP (channel_file.cc).
    int StartPlayingRtpFile(const char* fileName);
    int StopPlayingRtpFile();
    int PausePlayingRtpFile(bool pause);
    void Deliver(const int8_t* data, int length) override;
    // FileCallback
    void PlayNotification(int32_t id, const char* fileName, uint32_t durationMs) override;
    void RecordNotification(int32_t id, const char* fileName, uint32_t durationMs) override;
    void PlayFileBegin(int32_t id, const char* fileName) override;
    void PlayFileEnded(int32_t id, const char* fileName, int32_t status) override;
    void RecordFileEnded(int32_t id, const char* fileName, int32_t status) override;
private:
    // Received payload for the decode process: G.729 in 20-byte pieces, RED
    // unpacked; -1 for a malformed RED payload.
    int32_t DeliverToDecodeProcess(VoEDecodeProcess& process, const uint8_t* data, int length,
                                   const RuveDorRTPHeader& header);
    void DeliverG729(VoEDecodeProcess& process, const uint8_t* data, int length, uint32_t timestamp, bool marker);
    void SendG729Buffer(bool redAllowed);
    // Runs the decrypt hook over a received packet: the bytes to go on with
    // and their length, or null when the packet is dropped.
    const uint8_t* DecryptIncoming(bool rtcp, const int8_t* packet, int32_t& length, const char* fromIP,
                                   uint16_t fromPort);
    // direct: a mixed-output frame, handed to the transport as it is (no
    // extra-packet override, dump or encryption: it is not an RTP packet).
    int SendThroughTransport(bool rtcp, int channel, const void* data, int len, uint32_t audioLevel,
                             uint32_t extra, bool direct = false);
    void Incoming(bool rtcp, const int8_t* packet, int32_t length, const char* fromIP, uint16_t fromPort);
    int32_t SetNackStatus(bool enable, int maxNumberOfPackets);
    int32_t TraceId() const;
    // Send and playout paths of the file roles (channel_file.cc).
    int32_t MixOrReplaceAudioWithFile(int mixingFrequency, FilePlayer* player, int reader);
    int32_t MixAudioWithFile(AudioFrame& frame, FilePlayer* player);
    void FilesIntoSendFrame(int mixingFrequency);
    void RecordSendFrame();
    void FilesIntoPlayoutFrame(AudioFrame& frame);
    void RecordPlayoutFrame(const AudioFrame& frame);
    FilePlayer* OpenPlayer(FilePlayer*& slot, int32_t offset, FileFormats format, bool shared, const char* fileName,
                           InStream* stream, bool loop, int start, float volume, int stop, const CodecInst* codec,
                           const char* formatMessage, const char* startMessage);
    int StartLocal(const char* fileName, InStream* stream, bool loop, FileFormats format, int startPosition,
                   float volumeScaling, int stopPosition, const CodecInst* codecInst);
    int ClosePlayer(FilePlayer*& slot, bool& playing, const char* idleMessage, const char* failMessage);
    int AdjustPlayer(FilePlayer* player, bool playing, bool speed, float value, const char* idleMessage,
                     const char* failMessage);
    int PlayerPosition(FilePlayer* player, int& positionMs, const char* missingMessage, const char* failMessage);
    int32_t FileNeededFrequency(int32_t frequency);
    int32_t EncodeAndSendFile();
    void StopAllFiles();
    // The output mixer takes an anonymous participant only from its
    // registered ones: a channel that does not play out joins it for its
    // local file and leaves with the file.
    int JoinMixerForLocalFile();
    int LeaveMixerForLocalFile();
    int StartRecorder(bool call, const char* fileName, OutStream* stream, const CodecInst* codecInst);
    int StopRecorder(bool call);

    CriticalSectionWrapper& _fileCritSect;
    CriticalSectionWrapper& _callbackCritSect;
    uint32_t _instanceId;
    int32_t _channelId;

    RtpRtcp* _rtpRtcpModule;
    AudioCodingModule* _audioCodingModule;
    uint8_t _numSocketThreads;
    UdpTransport* _socketTransportModule;
    RtpDump* _rtpDumpIn;
    RtpDump* _rtpDumpOut;
    AudioLevel _outputAudioLevel;
    AudioFrame _audioFrame;
    DtmfInbandQueue _inbandDtmfQueue;
    DtmfInband _inbandDtmfGenerator;
    AudioProcessing* _rxAudioProcessingModulePtr;

    // Engine parts, not owned.
    Statistics* _engineStatisticsPtr;
    OutputMixer* _outputMixerPtr;
    TransmitMixer* _transmitMixerPtr;
    AudioProcessing* _audioProcessingModulePtr;
    ProcessThread* _moduleProcessThreadPtr;
    AudioDeviceModule* _audioDeviceModulePtr;
    VoiceEngineObserver* _voiceEngineObserverPtr;
    CriticalSectionWrapper* _callbackCritSectPtr;

    // Transport.
    bool _externalTransport;
    Transport* _transportPtr;

    // States.
    bool _playing;
    bool _sending;
    bool _receiving;
    bool _rxAgcIsEnabled;
    bool _rxNsIsEnabled;
    bool _rxApmIsEnabled;
    bool _antiLossEnabled;
    std::atomic<int32_t> _redundancyNumber;

    // Send side.
    uint32_t _timeStamp;
    // 90 kHz time stamp of the encoded playout mix a playout-mixed channel
    // streams; starts from the clock at its first frame.
    uint32_t _mixedOutputTimeStamp = 0;
    bool _mixedOutputStarted = false;
    uint8_t _sendTelephoneEventPayloadType;
    int32_t _lastFrameActiveSpeech;
    bool _lastFrameSilenced;

    // Values the receive thread writes and the capture path reads, or the
    // other way round.
    std::atomic<int> _smoothedSendLoss{0};
    std::atomic<int> _arsFractionLost{0};

    // Gains and switches, set by API threads, read once per frame.
    std::atomic<bool> _inputMuted{false};
    std::atomic<bool> _outputMuted{false};
    std::atomic<bool> _outputIsOnHold{false};
    std::atomic<bool> _inputIsOnHold{false};
    std::atomic<bool> _mixFileWithMicrophone{false};
    std::atomic<bool> _includeInConference{false};
    std::atomic<float> _panLeft{1.0f};
    std::atomic<float> _panRight{1.0f};
    std::atomic<float> _inputVolumeScaling{1.0f};
    std::atomic<float> _outputVolumeScaling{1.0f};

    // Received-frame ring: the playout path pushes, the capture path pops.
    enum { kRingSize = 15 };
    std::unique_ptr<AudioFrame[]> _ring;
    AudioFrame _ringOutput;
    std::atomic<int> _ringWrite{0};
    std::atomic<int> _ringRead{0};
    std::atomic<int> _ringCount{0};
    std::atomic<bool> _ringReady{false};
    std::atomic<int> _ringUnderflow{0};
    ConferenceMember _conference;
    // Under the callback lock.
    VoERxVadCallback* _rxVadObserverPtr = nullptr;
    bool _rxVadDetection = false;

    // Playout timing: written on the receive thread, read by API threads.
    std::atomic<uint32_t> _playoutTimeStampRTP{0};
    std::atomic<uint32_t> _playoutTimeStampRTCP{0};
    std::atomic<uint32_t> _averageDelayMs{0};  // tenths of a millisecond
    std::atomic<uint16_t> _recPacketDelayMs{20};
    uint16_t _previousSequenceNumber = 0;
    uint32_t _previousTimestamp = 0;

    // Receive side.
    std::atomic<uint32_t> _numberOfDiscardedPackets;
    int32_t _decryptionFailures;

    // Packet protection: four buffers, one per direction and kind, each
    // used under the callback lock.
    Encryption* _encryptionPtr;
    bool _encrypting;
    bool _decrypting;
    uint8_t* _encryptionRTPBufferPtr;
    uint8_t* _decryptionRTPBufferPtr;
    uint8_t* _encryptionRTCPBufferPtr;
    uint8_t* _decryptionRTCPBufferPtr;

    // Connection monitoring.
    bool _rtpPacketTimedOut;
    bool _rtpPacketTimeOutIsEnabled;
    int _rtpTimeOutSeconds;
    bool _firstPacketPending;
    VoEConnectionObserver* _connectionObserverPtr;
    bool _connectionObserver;
    std::atomic<int> _countAliveDetections;
    std::atomic<int> _countDeadDetections;
    // Application hooks, under the callback lock.
    VoEMediaProcess* _inputExternalMediaCallbackPtr = nullptr;
    bool _inputExternalMedia = false;
    VoEMediaProcess* _outputExternalMediaCallbackPtr = nullptr;
    bool _outputExternalMedia = false;
    // Speech type of the last playout frame (3: concealment then noise).
    std::atomic<int> _lastPlayoutSpeechType;

    // Codec settings: the decoder packing formats the SDP carries, the
    // external decoder.
    std::atomic<AmrMode> _amrDecFormat{static_cast<AmrMode>(0)};
    std::atomic<AmrMode> _amrWbDecFormat{static_cast<AmrMode>(0)};
    VoEDecodeProcess* _decodeProcessPtr = nullptr;
    std::atomic<bool> _inbandDtmfPlayEvent{false};
    // RTP/RTCP observers, under the callback lock.
    VoERTPObserver* _rtpObserverPtr = nullptr;
    bool _rtpObserver = false;
    VoERTCPObserver* _rtcpObserverPtr = nullptr;
    bool _rtcpObserver = false;
    // Level estimator of sent audio, created on first use.
    struct ApmDeleter {
        void operator()(AudioProcessing* apm) const { AudioProcessing::Destroy(apm); }
    };
    std::unique_ptr<AudioProcessing, ApmDeleter> _rtpAudioProc;
    std::atomic<bool> _includeAudioLevelIndication{false};
    std::atomic<bool> _audioLevelInRtp{true};
    int32_t _redPayloadType = -1;
    // Last GetRTPStatistics values for the bit-rate trace.
    CallStatistics _statsSnapshot{};
    int64_t _statsSnapshotMs = 0;
    TickTimeBase _monotonicClock;
    TickTimeBase* _statsClock = &_monotonicClock;
    // The extra packet's payload type and marker, for the next RTP packet
    // sent while pending; the timestamp and payload type last sent.
    std::atomic<bool> _insertExtraRTPPacket{false};
    // Sends through the application's transport run outside
    // _callbackCritSect (a transport may hand the packet straight to another
    // channel doing the same the other way); deregistering waits for those
    // in flight, so the application may free its transport afterwards.
    std::mutex _externalSendsMutex;
    std::condition_variable _externalSendsDone;
    int _externalSendsInFlight = 0;
    std::atomic<uint8_t> _extraPayloadType{0};
    std::atomic<bool> _extraMarkerBit{false};
    std::atomic<uint32_t> _lastLocalTimeStamp{0};
    std::atomic<int8_t> _lastPayloadType{0};
    // A RED packet's two fragments side by side for the RTP sender (encoder thread only).
    uint8_t _redPacked[1500] = {};
    RTPFragmentationHeader _redFragments;
    // File roles, under the file lock.
    FilePlayer* _outputFilePlayerPtr = nullptr;
    bool _outputFilePlaying = false;
    // Mixer membership of the local file, under _mixerMembership (never
    // held by the mixing path): anonymous in the mixer, and registered only
    // for the file (the channel does not play out).
    std::mutex _mixerMembership;
    bool _mixerAnonymous = false;
    bool _mixerJoinedForFile = false;
    bool _outputFilePaused = false;
    FilePlayer* _inputFilePlayerPtr = nullptr;
    std::atomic<bool> _inputFilePlaying{false};
    bool _inputFileSuspended = false;
    FilePlayer* _filePlayerPtr = nullptr;
    bool _filePlaying = false;
    bool _filePaused = false;
    int32_t _filePlayFrequency = 0;
    FilePlayer* _inputFileSenderPtr = nullptr;
    std::atomic<bool> _sendingFile{false};
    CodecInst _fileSendCodec{};
    bool _onePacketPerFileFrame = true;
    int32_t _fileSendFrameCounter = 0;
    int32_t _fileSendTicks = 0;
    int32_t _fileSendBytes = 0;
    uint8_t _fileSendBuffer[1920] = {};
    FileRecorder* _outputFileRecorderPtr = nullptr;
    std::atomic<bool> _outputFileRecording{false};
    FileRecorder* _callRecorderPtr = nullptr;
    std::atomic<bool> _callRecording{false};
    VoEFileObserver* _fileObserverPtr = nullptr;
    AudioFrame _recordFrame;  // a stereo playout frame made mono for recording
    // Rtpdump playback, its own lock: its thread delivers packets that
    // take the callback lock.
    std::mutex _rtpFileLock;
    std::unique_ptr<RtpFilePlayer> _rtpFilePlayer;
    // Play marks, under the file lock.
    std::unique_ptr<AudioDurationObserver[]> _playMarks;
    uint16_t _playMarkCount = 0;
    int32_t _currentPlayMark = -1;
    // Telephone events: detection under the callback lock; the relay's
    // pending event on the thread that receives the peer's packets.
    VoETelephoneEventObserver* _telephoneEventDetectionPtr = nullptr;
    bool _inbandTelephoneEventDetection = false;
    bool _outOfBandTelephoneEventDetection = false;
    std::atomic<bool> _outOfBandDtmfPlayEvent{false};
    int _relayPendingEvent = -1;
    int64_t _relayStartMs = 0;
    std::atomic<TickTimeBase*> _dtmfClock{&_monotonicClock};
    // G.729 pass-through: the last timestamp handed to the decode process
    // (receive thread); the send state (one sending thread at a time).
    uint32_t _lastDecodeProcessTimestamp = 0;
    uint8_t _g729Frames[12][20] = {};
    uint8_t _g729BufferedFrames = 0;
    int _g729LastFrameLength = 0;
    uint32_t _g729NewestTimestamp = 0;
    std::atomic<uint32_t> _g729FramesPerPacket{3};
    uint8_t _g729PrevPrimary[240] = {};
    uint8_t _g729PrevPrimaryLength = 0;
    uint32_t _g729PrevPrimaryTimestamp = 0;
};

} // namespace voe
} // namespace ruvedor
