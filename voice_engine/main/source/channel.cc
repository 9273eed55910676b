/*
 * Ties together the modules behind one voice channel: RTP/RTCP, audio coding, UDP sockets and
 * receive-side audio processing. SetEngineInformation has to come before Init, which registers the
 * channel with its modules as their callback. Received payloads then come back from the RTP module
 * through OnReceivedPayloadData and go to the coding module, or to an application's decoder when
 * there is one. The sending, playing and receiving flags are shared between threads and change
 * under _callbackCritSect, while calls into the modules are made outside that lock. Destruction
 * stops activity, detaches the callbacks, leaves the process thread and only then frees the
 * modules.
 */
#include "voice_engine/main/source/channel.h"

#include <strings.h>

#include <cstring>

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/source/output_mixer.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

namespace {
const char kPath[] = "/ruvedor/voice/channel";
} // namespace

// Returns 0 on every path, even when a module could not be created; Init finds that out through
// its null checks. The new channel cannot be used before SetEngineInformation and Init have run.
int32_t Channel::CreateChannel(Channel*& channel, int32_t channelId, uint32_t instanceId)
{
    Trace::Add(kTraceMemory, kTraceVoice, VoEId(instanceId, channelId),
               "Channel::CreateChannel(channelId=%d, instanceId=%d)", channelId, instanceId);
    channel = new Channel(channelId, instanceId);
    return 0;
}

// Creates the channel's own modules under one module id built from the engine and channel numbers.
// The engine's shared objects stay null until SetEngineInformation, so nothing in here can set a
// last error.
Channel::Channel(int32_t channelId, uint32_t instanceId)
    : _fileCritSect(*CriticalSectionWrapper::CreateCriticalSection(kPath, __FILE__, __LINE__)),
      _callbackCritSect(*CriticalSectionWrapper::CreateCriticalSection(kPath, __FILE__, __LINE__)),
      _instanceId(instanceId),
      _channelId(channelId),
      _rtpRtcpModule(RtpRtcp::CreateRtpRtcp(VoEModuleId(instanceId, channelId), 0, true)),
      _audioCodingModule(AudioCodingModule::Create(VoEModuleId(instanceId, channelId))),
      _numSocketThreads(KNumSocketThreads),
      _socketTransportModule(UdpTransport::Create(VoEModuleId(instanceId, channelId), _numSocketThreads)),
      _rtpDumpIn(RtpDump::CreateRtpDump(kPath, __FILE__, __LINE__)),
      _rtpDumpOut(RtpDump::CreateRtpDump(kPath, __FILE__, __LINE__)),
      _inbandDtmfQueue(VoEModuleId(instanceId, channelId)),
      _inbandDtmfGenerator(VoEModuleId(instanceId, channelId)),
      _rxAudioProcessingModulePtr(nullptr),
      _engineStatisticsPtr(nullptr),
      _outputMixerPtr(nullptr),
      _transmitMixerPtr(nullptr),
      _audioProcessingModulePtr(nullptr),
      _moduleProcessThreadPtr(nullptr),
      _audioDeviceModulePtr(nullptr),
      _voiceEngineObserverPtr(nullptr),
      _callbackCritSectPtr(nullptr),
      _externalTransport(false),
      _transportPtr(nullptr),
      _playing(false),
      _sending(false),
      _receiving(false),
      _rxAgcIsEnabled(false),
      _rxNsIsEnabled(false),
      _rxApmIsEnabled(false),
      _antiLossEnabled(false),
      _redundancyNumber(0),
      _timeStamp(0),
      _sendTelephoneEventPayloadType(106),
      _lastFrameActiveSpeech(0),
      _lastFrameSilenced(false),
      _numberOfDiscardedPackets(0),
      _decryptionFailures(0),
      _encryptionPtr(nullptr),
      _encrypting(false),
      _decrypting(false),
      _rtpPacketTimedOut(false),
      _rtpPacketTimeOutIsEnabled(false),
      _rtpTimeOutSeconds(0),
      _firstPacketPending(true),
      _connectionObserverPtr(nullptr),
      _connectionObserver(false),
      _countAliveDetections(0),
      _countDeadDetections(0),
      _lastPlayoutSpeechType(0)
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "Channel::Channel() - ctor");
    _inbandDtmfQueue.ResetDtmf();
    _inbandDtmfGenerator.Init();
    _outputAudioLevel.Clear();
    // The receive side gets a processing module of its own, which the destructor destroys.
    // _audioProcessingModulePtr is a different one, passed in by the engine and left alone there.
    _rxAudioProcessingModulePtr = AudioProcessing::Create(VoEModuleId(instanceId, channelId));
    _ring.reset(new AudioFrame[kRingSize]);
}

// The order matters: stop the activity, take this channel out of every module that may call it,
// take the modules off the process thread, then destroy them. Freed earlier, a module could still
// be run by that thread, or call a channel that is half gone. A failed detachment is traced and
// the teardown goes on.
Channel::~Channel()
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceId(), "Channel::~Channel() - dtor");
    StopAllFiles();

    // On a channel that was never started the three stop calls return at their flags, so they do
    // not touch the engine pointers, which may still be null.
    StopSend();
    StopReceiving(false);
    // SetLocalReceiver handed this channel to the sockets as their receiver; the null takes it
    // back.
    if (_socketTransportModule &&
        _socketTransportModule->InitializeReceiveSockets(nullptr, 0, nullptr, nullptr, 0) != 0)
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(), "~Channel() failed to de-register receive callback");
    StopPlayout();

    // Each callback is removed by its own test, so that one failure does not keep the others
    // registered.
    if (_rtpRtcpModule) {
        if (_rtpRtcpModule->RegisterIncomingDataCallback(nullptr) == -1)
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                       "~Channel() failed to de-register incoming data callback (RTP module)");
        if (_rtpRtcpModule->RegisterSendTransport(nullptr) == -1)
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                       "~Channel() failed to de-register send transport (RTP module)");
        if (_rtpRtcpModule->RegisterIncomingRTPCallback(nullptr) == -1)
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                       "~Channel() failed to de-register incoming RTP callback (RTP module)");
        if (_rtpRtcpModule->RegisterIncomingRTCPCallback(nullptr) == -1)
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                       "~Channel() failed to de-register incoming RTCP callback (RTP module)");
        if (_rtpRtcpModule->RegisterAudioCallback(nullptr) == -1)
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                       "~Channel() failed to de-register audio callback (RTP module)");
    }
    if (_audioCodingModule) {
        if (_audioCodingModule->RegisterTransportCallback(nullptr) == -1)
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                       "~Channel() failed to de-register transport callback (Audio coding module)");
        if (_audioCodingModule->RegisterVADCallback(nullptr) == -1)
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                       "~Channel() failed to de-register VAD callback (Audio coding module)");
        if (_audioCodingModule->RegisterIncomingMessagesCallback(nullptr, ACMDisableCountryDetection) == -1)
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                       "~Channel() failed to de-register incoming messages callback (Audio coding module)");
    }

    // Null when SetEngineInformation was never called; then no module was registered with the
    // thread either.
    if (_moduleProcessThreadPtr) {
        if (_socketTransportModule && _moduleProcessThreadPtr->DeRegisterModule(_socketTransportModule) == -1)
            Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "~Channel() failed to deregister socket module");
        if (_rtpRtcpModule && _moduleProcessThreadPtr->DeRegisterModule(_rtpRtcpModule) == -1)
            Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "~Channel() failed to deregister RTP/RTCP module");
    }

    // Only what the constructor created is destroyed. The mixers, the statistics, the process
    // thread and the audio device belong to the engine.
    UdpTransport::Destroy(_socketTransportModule);
    RtpRtcp::DestroyRtpRtcp(_rtpRtcpModule);
    AudioCodingModule::Destroy(_audioCodingModule);
    AudioProcessing::Destroy(_rxAudioProcessingModulePtr);
    RtpDump::DestroyRtpDump(_rtpDumpIn);
    RtpDump::DestroyRtpDump(_rtpDumpOut);
    // The locks are references to heap objects, hence the delete of an address. They go after the
    // modules, whose callbacks lock _callbackCritSect.
    delete &_callbackCritSect;
    delete &_fileCritSect;
}

int32_t Channel::TraceId() const { return VoEId(_instanceId, _channelId); }

// Keeps pointers to objects the engine owns. They have to outlive the channel: its destructor
// still uses the process thread and, through StopPlayout, the output mixer. Init insists only on
// the statistics and the process thread; the output mixer may be null, and playout is then a flag
// alone.
int32_t Channel::SetEngineInformation(Statistics& engineStatistics, OutputMixer* outputMixer,
                                      TransmitMixer* transmitMixer, AudioProcessing* audioProcessingModule,
                                      ProcessThread& moduleProcessThread, AudioDeviceModule* audioDeviceModule,
                                      VoiceEngineObserver* voiceEngineObserver,
                                      CriticalSectionWrapper* callbackCritSect)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetEngineInformation()");
    _engineStatisticsPtr = &engineStatistics;
    _outputMixerPtr = outputMixer;
    _transmitMixerPtr = transmitMixer;
    _audioProcessingModulePtr = audioProcessingModule;
    _moduleProcessThreadPtr = &moduleProcessThread;
    _audioDeviceModulePtr = audioDeviceModule;
    _voiceEngineObserverPtr = voiceEngineObserver;
    _callbackCritSectPtr = callbackCritSect;
    return 0;
}

// Brings the modules up in order: process thread, coding module, RTP/RTCP, callbacks, codecs,
// far-end processing. A return of -1 leaves the steps already done in place; the destructor
// deregisters the modules and callbacks.
int32_t Channel::Init()
{
    _redundancyNumber = 0;
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::Init()");

    // Only traced, because without the statistics object there is nowhere to set a last error.
    if (!_engineStatisticsPtr || !_moduleProcessThreadPtr) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "Channel::Init() must call SetEngineInformation() first");
        return -1;
    }

    // The tests stop at the first failure, so a null module is never handed to the process thread.
    if (!_rtpRtcpModule || !_socketTransportModule ||
        _moduleProcessThreadPtr->RegisterModule(_rtpRtcpModule) != 0 ||
        _moduleProcessThreadPtr->RegisterModule(_socketTransportModule) != 0) {
        _engineStatisticsPtr->SetLastError(VE_CANNOT_INIT_CHANNEL, kTraceError,
                                           "Channel::Init() modules not registered");
        return -1;
    }

    if (!_audioCodingModule || _audioCodingModule->InitializeReceiver() == -1 ||
        _audioCodingModule->SetDtmfPlayoutStatus(true) == -1 || _audioCodingModule->InitializeSender() == -1) {
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                           "Channel::Init() unable to initialize the ACM - 1");
        return -1;
    }

    // RTCP starts switched on, in compound form.
    if (_rtpRtcpModule->InitReceiver() == -1 || _rtpRtcpModule->InitSender() == -1 ||
        _rtpRtcpModule->SetTelephoneEventStatus(false, true, true) == -1 ||
        _rtpRtcpModule->SetRTCPStatus(kRtcpCompound) == -1) {
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                           "Channel::Init() RTP/RTCP module not initialized");
        return -1;
    }

    // From here on the modules can call this object. It takes all seven roles itself, and the
    // destructor gives each of them back.
    if (_rtpRtcpModule->RegisterIncomingDataCallback(this) == -1 ||
        _rtpRtcpModule->RegisterIncomingRTPCallback(this) == -1 ||
        _rtpRtcpModule->RegisterIncomingRTCPCallback(this) == -1 ||
        _rtpRtcpModule->RegisterSendTransport(this) == -1 || _rtpRtcpModule->RegisterAudioCallback(this) == -1 ||
        _audioCodingModule->RegisterTransportCallback(this) == -1 ||
        _audioCodingModule->RegisterVADCallback(this) == -1) {
        _engineStatisticsPtr->SetLastError(VE_CANNOT_INIT_CHANNEL, kTraceError,
                                           "Channel::Init() callbacks not registered");
        return -1;
    }

    // Every codec of the coding module may arrive; PCMU is the first send codec.
    const int nSupportedCodecs = AudioCodingModule::NumberOfCodecs();
    for (int idx = 0; idx < nSupportedCodecs; ++idx) {
        CodecInst codec;
        // Cleared so that the warning below has a terminated name to print even when the database
        // gives no entry for the index.
        std::memset(&codec, 0, sizeof codec);
        const bool read = AudioCodingModule::Codec(static_cast<uint8_t>(idx), codec) == 0;
        // A codec the RTP receiver refuses costs a warning, not the whole Init. One that was read
        // goes on to the name checks below even if it was refused here.
        if (read && _rtpRtcpModule->RegisterReceivePayload(codec) == 0) {
            Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
                       "Channel::Init() %s (%d/%d/%d/%d) has been added to the RTP/RTCP receiver", codec.plname,
                       codec.pltype, codec.plfreq, codec.channels, codec.rate);
        } else {
            Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                       "Channel::Init() unable to register %s (%d/%d/%d/%d) to RTP/RTCP receiver", codec.plname,
                       codec.pltype, codec.plfreq, codec.channels, codec.rate);
        }
        if (!read)
            continue;

        // SetSendCodec traces its own failures, and they do not fail Init. If the database lists
        // several PCMU entries, the last one registered is the codec in use.
        if (strcasecmp(codec.plname, "PCMU") == 0) {
            SetSendCodec(codec);
        } else if (strcasecmp(codec.plname, "telephone-event") == 0) {
            // Events are sent through the RTP module and received through the coding module, so
            // both have to know the type. If either registration fails,
            // _sendTelephoneEventPayloadType keeps the constructor's 106.
            if (_rtpRtcpModule->RegisterSendPayload(codec) == -1 ||
                _audioCodingModule->RegisterReceiveCodec(codec) == -1)
                Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                           "Channel::Init() failed to register outband 'telephone-event' (%d/%d) correctly",
                           codec.pltype, codec.plfreq);
            else
                // Events leave with the database's type: report that one.
                _sendTelephoneEventPayloadType = static_cast<uint8_t>(codec.pltype);
        } else if (strcasecmp(codec.plname, "CN") == 0) {
            // Needed on three sides: the coding module's sender and receiver, and the RTP sender.
            // The RTP receiver got it above like every other codec.
            if (_audioCodingModule->RegisterSendCodec(codec) == -1 ||
                _audioCodingModule->RegisterReceiveCodec(codec) == -1 ||
                _rtpRtcpModule->RegisterSendPayload(codec) == -1)
                Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                           "Channel::Init() failed to register CN (%d/%d) correctly - 1", codec.pltype,
                           codec.plfreq);
        } else if (strcasecmp(codec.plname, "RED") == 0) {
            // RED is only made receivable here; this branch registers nothing for sending it.
            if (_audioCodingModule->RegisterReceiveCodec(codec) == -1)
                Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                           "Channel::Init() failed to register RED (%d/%d) correctly", codec.pltype, codec.plfreq);
        }
    }

    {
        // The channel's own sockets are the first transport, in keeping with _externalTransport
        // starting as false. The block lets go of the lock before the remaining setup.
        CriticalSectionScoped cs(_callbackCritSect);
        _transportPtr = _socketTransportModule;
    }

    if (!_rxAudioProcessingModulePtr) {
        _engineStatisticsPtr->SetLastError(VE_NO_MEMORY, kTraceCritical,
                                           "Channel::Init() failed to create the far-end AudioProcessing module");
        return -1;
    }
    // From here to the end a failure sets the last error as a warning and Init carries on, so it
    // can return 0 with a last error set. The far-end module starts at 8 kHz mono with gain
    // control on, and with the high-pass filter and noise suppression off.
    if (_rxAudioProcessingModulePtr->set_sample_rate_hz(8000) != 0)
        _engineStatisticsPtr->SetLastError(VE_APM_ERROR, kTraceWarning,
                                           "Channel::Init() failed to set the sample rate to 8K for far-end AP module");
    if (_rxAudioProcessingModulePtr->set_num_channels(1, 1) != 0)
        _engineStatisticsPtr->SetLastError(VE_SOUNDCARD_ERROR, kTraceWarning,
                                           "Init() failed to set channels for the primary audio stream");
    if (_rxAudioProcessingModulePtr->high_pass_filter()->Enable(false) != 0)
        _engineStatisticsPtr->SetLastError(VE_APM_ERROR, kTraceWarning,
                                           "Channel::Init() failed to set the high-pass filter for far-end AP module");
    if (_rxAudioProcessingModulePtr->noise_suppression()->set_level(NoiseSuppression::kModerate) != 0)
        _engineStatisticsPtr->SetLastError(VE_APM_ERROR, kTraceWarning,
                                           "Init() failed to set noise reduction level for far-end AP module");
    if (_rxAudioProcessingModulePtr->noise_suppression()->Enable(false) != 0)
        _engineStatisticsPtr->SetLastError(VE_APM_ERROR, kTraceWarning,
                                           "Init() failed to set noise reduction state for far-end AP module");
    if (_rxAudioProcessingModulePtr->gain_control()->set_mode(GainControl::kAdaptiveDigital) != 0)
        _engineStatisticsPtr->SetLastError(VE_APM_ERROR, kTraceWarning,
                                           "Init() failed to set AGC mode for far-end AP module");
    if (_rxAudioProcessingModulePtr->gain_control()->Enable(true) != 0)
        _engineStatisticsPtr->SetLastError(VE_APM_ERROR, kTraceWarning,
                                           "Init() failed to set AGC state for far-end AP module");

    // These flags record the setup just made: gain control on and noise suppression off, with the
    // far-end module in use because one of its parts is.
    _rxApmIsEnabled = true;
    _rxAgcIsEnabled = true;
    _rxNsIsEnabled = false;

    // The count of 0 is ignored when switching off. With anti-loss still as constructed, this ends
    // in SetStorePacketsStatus(false, 10), so no sent packets are kept.
    SetNackStatus(false, 0);
    return 0;
}

// Switches both directions together: the coding module asks this channel for packets it lacks, and
// the RTP module keeps sent packets to answer the other side's requests. Switching on returns -1
// if the RTP module refuses the mode, with the earlier steps still in effect; switching off
// returns 0 even then. The packet count is narrowed to 16 bits.
int32_t Channel::SetNackStatus(bool enable, int maxNumberOfPackets)
{
    // Off: keep 10 sent packets only while anti-loss needs them.
    if (enable) {
        _audioCodingModule->SetNackStatus(true);
        _rtpRtcpModule->SetStorePacketsStatus(true, static_cast<uint16_t>(maxNumberOfPackets));
        _audioCodingModule->RegisterPacketRequestCallback(this);
        if (_rtpRtcpModule->SetNACKStatus(kNackRtcp) == -1) {
            Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s: Could not turn on NACK", __FUNCTION__);
            return -1;
        }
        return 0;
    }
    _audioCodingModule->SetNackStatus(false);
    _rtpRtcpModule->SetStorePacketsStatus(_antiLossEnabled, 10);
    _audioCodingModule->RegisterPacketRequestCallback(nullptr);
    if (_rtpRtcpModule->SetNACKStatus(kNackOff) == -1)
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s: Could not turn off NACK", __FUNCTION__);
    return 0;
}

int32_t Channel::UpdateLocalTimeStamp()
{
    // Advances by samples per channel, because RTP time counts sampling instants and not stored
    // values: 10 ms at 16 kHz adds 160 for mono and stereo alike.
    _timeStamp += _audioFrame.samples_per_channel_;
    return 0;
}

int32_t Channel::GetRtpRtcp(RtpRtcp*& rtpRtcpModule) const
{
    // The module is lent, not given: the channel goes on using it and destroys it in its
    // destructor.
    rtpRtcpModule = _rtpRtcpModule;
    return 0;
}

// The RTX calls and ResetSsrcOnSeqWrap hand back the RTP module's result unchanged and set no last
// error.
int32_t Channel::SetRTXSendStatus(bool enable) { return _rtpRtcpModule->SetRTXSendStatus(enable); }
int32_t Channel::SetRTXReceiveStatus(bool enable) { return _rtpRtcpModule->SetRTXReceiveStatus(enable); }
// The media type comes first here but second in SetRTXReceivePayloadType. VoERTP_RTCP takes the
// RTX type first for both, so a caller passing its arguments on has to swap them for sending. Both
// are int8_t, so a mix-up compiles without complaint.
int32_t Channel::SetRTXSendPayloadType(int8_t media, int8_t rtx)
{
    return _rtpRtcpModule->SetRTXSendPayloadType(media, rtx);
}
int32_t Channel::SetRTXReceivePayloadType(int8_t rtx, int8_t media)
{
    return _rtpRtcpModule->SetRTXReceivePayloadType(rtx, media);
}
int32_t Channel::ResetSsrcOnSeqWrap(bool enable) { return _rtpRtcpModule->ResetSsrcOnSeqWrap(enable); }

// Takes the lock for the read alone, so the answer can be out of date once returned. StartSend and
// StopSend therefore test and change the flag themselves inside one locked block.
bool Channel::Sending() const
{
    CriticalSectionScoped cs(_callbackCritSect);
    return _sending;
}

bool Channel::Playing() const
{
    CriticalSectionScoped cs(_callbackCritSect);
    return _playing;
}

bool Channel::Receiving() const
{
    CriticalSectionScoped cs(_callbackCritSect);
    return _receiving;
}

bool Channel::ExternalTransport() const
{
    CriticalSectionScoped cs(_callbackCritSect);
    return _externalTransport;
}

int32_t Channel::RegisterVoiceEngineObserver(VoiceEngineObserver& observer)
{
    CriticalSectionScoped cs(_callbackCritSect);
    // An observer passed in through SetEngineInformation counts as registered and has to be
    // removed before another is accepted.
    if (_voiceEngineObserverPtr) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceError,
                                           "RegisterVoiceEngineObserver() observer already enabled");
        return -1;
    }
    _voiceEngineObserverPtr = &observer;
    return 0;
}

int32_t Channel::DeRegisterVoiceEngineObserver()
{
    CriticalSectionScoped cs(_callbackCritSect);
    // Removing an observer that is not there counts as success, although it leaves a warning as
    // the last error.
    if (!_voiceEngineObserverPtr) {
        _engineStatisticsPtr->SetLastError(VE_INVALID_OPERATION, kTraceWarning,
                                           "DeRegisterVoiceEngineObserver() observer already disabled");
        return 0;
    }
    _voiceEngineObserverPtr = nullptr;
    return 0;
}

// ---- sockets and receiving ----

int32_t Channel::SetLocalReceiver(uint16_t rtpPort, uint16_t rtcpPort, const char ipAddr[64],
                                  const char multicastIpAddr[64])
{
    // The local ports can be set only on an idle channel that uses its own sockets. The first
    // conflict found decides the last error: a channel both sending and receiving reports
    // VE_ALREADY_SENDING.
    if (ExternalTransport()) {
        _engineStatisticsPtr->SetLastError(VE_EXTERNAL_TRANSPORT_ENABLED, kTraceError,
                                           "SetLocalReceiver() conflict with external transport");
        return -1;
    }
    if (Sending()) {
        _engineStatisticsPtr->SetLastError(VE_ALREADY_SENDING, kTraceError, "SetLocalReceiver() already sending");
        return -1;
    }
    if (Receiving()) {
        _engineStatisticsPtr->SetLastError(VE_ALREADY_LISTENING, kTraceError,
                                           "SetLocalReceiver() already receiving");
        return -1;
    }
    // Passes this channel as the receiver for what arrives on the sockets.
    if (_socketTransportModule->InitializeReceiveSockets(this, rtpPort, ipAddr, multicastIpAddr, rtcpPort) != 0) {
        // Translates the transport's error into the engine's codes. Anything not listed ends as
        // 23303, the same code as an invalid socket, and only the trace text tells them apart.
        switch (_socketTransportModule->LastError()) {
        case UdpTransport::kFailedToBindPort:
            _engineStatisticsPtr->SetLastError(23230, kTraceError, "SetLocalReceiver() binding failed");
            break;
        case UdpTransport::kIpAddressInvalid:
            _engineStatisticsPtr->SetLastError(VE_INVALID_IP_ADDRESS, kTraceError,
                                               "SetLocalReceiver() invalid IP address");
            break;
        case UdpTransport::kSocketInvalid:
            _engineStatisticsPtr->SetLastError(23303, kTraceError, "SetLocalReceiver() invalid socket");
            break;
        case UdpTransport::kPortInvalid:
            _engineStatisticsPtr->SetLastError(VE_INVALID_PORT_NMBR, kTraceError, "SetLocalReceiver() invalid port");
            break;
        default:
            _engineStatisticsPtr->SetLastError(23303, kTraceError, "SetLocalReceiver() undefined socket error");
            break;
        }
        return -1;
    }
    return 0;
}

// The ports and the address are written only on success, so after a -1 the caller's variables are
// as they were.
int32_t Channel::GetLocalReceiver(int& port, int& RTCPport, char ipAddr[64])
{
    if (ExternalTransport()) {
        _engineStatisticsPtr->SetLastError(VE_EXTERNAL_TRANSPORT_ENABLED);
        return -1;
    }
    if (!_socketTransportModule->ReceiveSocketsInitialized()) {
        _engineStatisticsPtr->SetLastError(VE_SOCKETS_NOT_INITED, kTraceError, "receive sockets not initialized");
        return -1;
    }
    char ipAddrTmp[UdpTransport::kIpAddressVersion6Length] = {};
    char multiIpAddr[UdpTransport::kIpAddressVersion6Length] = {};
    uint16_t rtpPort = 0, rtcpPort = 0;
    if (_socketTransportModule->ReceiveSocketInformation(ipAddrTmp, rtpPort, rtcpPort, multiIpAddr) != 0) {
        _engineStatisticsPtr->SetLastError(23102, kTraceError,
                                           "GetLocalReceiver() unable to retrieve socket information");
        return -1;
    }
    port = rtpPort;
    RTCPport = rtcpPort;
    if (ipAddr) {
        // ipAddr is a pointer in here whatever its declaration says, so the bound comes from the
        // local array. The caller's buffer must hold kIpAddressVersion6Length characters, since
        // strncpy fills the unused rest with zeros. A null ipAddr skips the address and still
        // returns the ports.
        std::strncpy(ipAddr, ipAddrTmp, sizeof ipAddrTmp - 1);
        ipAddr[sizeof ipAddrTmp - 1] = '\0';
    }
    return 0;
}

// Sets the remote address and ports first and then, if asked, a separate local port to send from.
// When the second part fails, the result is -1 but the destination stays set.
int32_t Channel::SetSendDestination(uint16_t rtpPort, const char ipAddr[64], int sourcePort, uint16_t rtcpPort)
{
    if (ExternalTransport()) {
        _engineStatisticsPtr->SetLastError(VE_EXTERNAL_TRANSPORT_ENABLED, kTraceError,
                                           "SetSendDestination() conflict with external transport");
        return -1;
    }
    if (_socketTransportModule->InitializeSendSockets(ipAddr, rtpPort, rtcpPort) != 0) {
        switch (_socketTransportModule->LastError()) {
        case UdpTransport::kIpAddressInvalid:
            _engineStatisticsPtr->SetLastError(VE_INVALID_IP_ADDRESS, kTraceError,
                                               "SetSendDestination() invalid IP address 1");
            break;
        case UdpTransport::kSocketInvalid:
            _engineStatisticsPtr->SetLastError(23303, kTraceError, "SetSendDestination() invalid socket 1");
            break;
        case UdpTransport::kMulticastAddressInvalid:
            _engineStatisticsPtr->SetLastError(23103, kTraceError,
                                               "SetSendDestination() invalid multicast address");
            break;
        case UdpTransport::kQosError:
            _engineStatisticsPtr->SetLastError(23229, kTraceError, "SetSendDestination() failed to set QoS");
            break;
        default:
            _engineStatisticsPtr->SetLastError(23303, kTraceError, "SetSendDestination() undefined socket error 1");
            break;
        }
        return -1;
    }
    // -1 means that the caller has no wish for a particular source port.
    if (sourcePort == -1)
        return 0;
    char ipAddrTmp[UdpTransport::kIpAddressVersion6Length] = {};
    char multiIpAddr[UdpTransport::kIpAddressVersion6Length] = {};
    uint16_t rtpPortLocal = 0, rtcpPortLocal = 0;
    // The local receive port has to be known to tell whether the wanted source port is already in
    // use by this channel.
    if (_socketTransportModule->ReceiveSocketInformation(ipAddrTmp, rtpPortLocal, rtcpPortLocal, multiIpAddr) !=
        0) {
        _engineStatisticsPtr->SetLastError(23102, kTraceError,
                                           "SetSendDestination() failed to retrieve socket information");
        return -1;
    }
    // For example, with the receiver on port 5000, a source port of 5000 ends here and sends from
    // the receive socket, while 5002 goes on to open extra sockets.
    if (sourcePort == rtpPortLocal) {
        Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
                   "SetSendDestination() sourcePort equals the local receive port => no extra socket is created");
        return 0;
    }
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "SetSendDestination() extra local socket is created to facilitate unique source port");
    // RTCP takes the port after RTP, so a source port of 5002 gives 5002 and 5003.
    if (_socketTransportModule->InitializeSourcePorts(static_cast<uint16_t>(sourcePort),
                                                      static_cast<uint16_t>(sourcePort + 1)) != 0) {
        switch (_socketTransportModule->LastError()) {
        case UdpTransport::kSocketInvalid:
            _engineStatisticsPtr->SetLastError(23303, kTraceError, "SetSendDestination() invalid socket 2");
            break;
        case UdpTransport::kIpAddressInvalid:
            _engineStatisticsPtr->SetLastError(VE_INVALID_IP_ADDRESS, kTraceError,
                                               "SetSendDestination() invalid IP address 2");
            break;
        default:
            _engineStatisticsPtr->SetLastError(23303, kTraceError, "SetSendDestination() undefined socket error 2");
            break;
        }
        return -1;
    }
    return 0;
}

int32_t Channel::GetSendDestination(int& port, char ipAddr[64], int& sourcePort, int& RTCPport)
{
    if (ExternalTransport()) {
        _engineStatisticsPtr->SetLastError(VE_EXTERNAL_TRANSPORT_ENABLED, kTraceError,
                                           "GetSendDestination() conflict with external transport");
        return -1;
    }
    // The results of the two queries below are not examined. The zeroed locals make a value that a
    // query leaves alone read as port 0 or an empty address.
    char ipAddrTmp[UdpTransport::kIpAddressVersion6Length] = {};
    uint16_t rtpPort = 0, rtcpPort = 0, rtpSourcePort = 0, rtcpSourcePort = 0;
    _socketTransportModule->SendSocketInformation(ipAddrTmp, rtpPort, rtcpPort);
    _socketTransportModule->SourcePorts(rtpSourcePort, rtcpSourcePort);
    port = rtpPort;
    RTCPport = rtcpPort;
    sourcePort = rtpSourcePort;
    if (ipAddr) {
        std::strncpy(ipAddr, ipAddrTmp, sizeof ipAddrTmp - 1);
        ipAddr[sizeof ipAddrTmp - 1] = '\0';
    }
    return 0;
}

int32_t Channel::StartReceiving()
{
    // Comes before the early return on purpose. StopReceiving(true) switches off only the RTP
    // module's reception and leaves _receiving set, so a later start would otherwise return below
    // without switching it on again.
    _rtpRtcpModule->SetReceivingStatus(true, true);
    if (Receiving())
        return 0;
    // With an external transport there are no sockets of the channel's own to check or start.
    if (!ExternalTransport()) {
        if (!_socketTransportModule->ReceiveSocketsInitialized()) {
            _engineStatisticsPtr->SetLastError(VE_SOCKETS_NOT_INITED, kTraceError,
                                               "StartReceive() must set local receiver first");
            return -1;
        }
        if (_socketTransportModule->StartReceiving(8) != 0) {
            _engineStatisticsPtr->SetLastError(23334, kTraceError, "StartReceiving() failed to start receiving");
            return -1;
        }
    }
    // The counters start afresh with each start of reception, under the same lock that
    // OnReceivedPayloadData holds when it adds to the discarded packets.
    CriticalSectionScoped cs(_callbackCritSect);
    _receiving = true;
    _numberOfDiscardedPackets = 0;
    _decryptionFailures = 0;
    return 0;
}

int32_t Channel::StopReceiving(bool rtpOnly)
{
    // Leaves the sockets running and _receiving set, and hands the module a different pair of
    // flags from the full stop below. StartReceiving undoes it.
    if (rtpOnly) {
        _rtpRtcpModule->SetReceivingStatus(false, true);
        return 0;
    }
    if (!Receiving())
        return 0;
    // On failure _receiving stays true, so the stop can be tried again. The sockets are stopped
    // before the RTP module, so that they do not go on delivering packets to a module already
    // switched off.
    if (!ExternalTransport() && _socketTransportModule->ReceiveSocketsInitialized() &&
        _socketTransportModule->StopReceiving() != 0) {
        _engineStatisticsPtr->SetLastError(23334, kTraceError, "StopReceiving() failed to stop receiving.");
        return -1;
    }
    _rtpRtcpModule->SetReceivingStatus(false, false);
    CriticalSectionScoped cs(_callbackCritSect);
    _receiving = false;
    return 0;
}

// ---- sending ----

int32_t Channel::StartSend()
{
    {
        // Testing and setting the flag in one locked block lets only one of two simultaneous calls
        // go on to start the module. The lock is released before the module is called.
        CriticalSectionScoped cs(_callbackCritSect);
        if (_sending)
            return 0;
        _sending = true;
    }
    if (_rtpRtcpModule->SetSendingStatus(true) != 0) {
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                           "StartSend() RTP/RTCP failed to start sending");
        // Takes the flag back so that the next StartSend tries again instead of returning 0 at
        // once.
        CriticalSectionScoped cs(_callbackCritSect);
        _sending = false;
        return -1;
    }
    return 0;
}

int32_t Channel::StopSend()
{
    {
        CriticalSectionScoped cs(_callbackCritSect);
        if (!_sending)
            return 0;
        // Cleared before the module is told, and not restored if that fails: the caller gets 0 and
        // only a warning is recorded. The sent-data counters are reset only when the module
        // accepted the stop.
        _sending = false;
    }
    if (_rtpRtcpModule->SetSendingStatus(false) == -1 || _rtpRtcpModule->ResetSendDataCountersRTP() == -1)
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceWarning,
                                           "StartSend() RTP/RTCP failed to stop sending");
    return 0;
}

// Gives the codec to the coding module, which encodes, and then to the RTP module, which sends its
// payload type. Failures are traced without setting a last error, and a step that succeeded is not
// rolled back when a later one fails.
int32_t Channel::SetSendCodec(const CodecInst& codec)
{
    if (_audioCodingModule->RegisterSendCodec(codec) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetSendCodec() failed to register codec to ACM");
        return -1;
    }
    if (_rtpRtcpModule->RegisterSendPayload(codec) != 0) {
        // The payload type may still be registered with other settings, so it is removed and the
        // registration is tried once more.
        _rtpRtcpModule->DeRegisterSendPayload(static_cast<int8_t>(codec.pltype));
        if (_rtpRtcpModule->RegisterSendPayload(codec) != 0) {
            Trace::Add(kTraceError, kTraceVoice, TraceId(),
                       "SetSendCodec() failed to register codec to RTP/RTCP module");
            return -1;
        }
    }
    if (_rtpRtcpModule->SetAudioPacketSize(static_cast<uint16_t>(codec.pacsize)) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "SetSendCodec() failed to set audio packet size");
        return -1;
    }
    return 0;
}

// ---- playout ----

int32_t Channel::StartPlayout()
{
    // Held for the whole call so that joining the mixer and changing the flag cannot interleave
    // with a StopPlayout on another thread. It is separate from _callbackCritSect, which the
    // packet path also takes and which is held here only for the flag.
    std::lock_guard<std::mutex> l(_mixerMembership);
    if (Playing())
        return 0;
    // A channel without the engine's mixer (tests of the channel alone)
    // plays as a state only. One that joined for its local file is in.
    if (_mixerJoinedForFile)
        _mixerJoinedForFile = false;
    else if (_outputMixerPtr && _outputMixerPtr->SetMixabilityStatus(*this, true) != 0) {
        _engineStatisticsPtr->SetLastError(VE_CANNOT_REMOVE_CONF_CHANNEL, kTraceError,
                                           "StartPlayout() failed to add participant to mixer");
        return -1;
    }
    // The channel is in the mixer before it counts as playing. Until the flag is set,
    // OnReceivedPayloadData still drops and counts arriving packets.
    CriticalSectionScoped cs(_callbackCritSect);
    _playing = true;
    return 0;
}

int32_t Channel::StopPlayout()
{
    // While a local file plays, the mixer is left as it is and only _mixerJoinedForFile is set. A
    // StartPlayout during that time finds it, clears it and does not join a second time.
    std::lock_guard<std::mutex> l(_mixerMembership);
    if (!Playing())
        return 0;
    // A local file keeps the channel in the mixer until it stops.
    if (_mixerAnonymous)
        _mixerJoinedForFile = true;
    else if (_outputMixerPtr && _outputMixerPtr->SetMixabilityStatus(*this, false) != 0) {
        // Returns with _playing still true, so the channel goes on decoding and the stop can be
        // repeated.
        _engineStatisticsPtr->SetLastError(VE_CANNOT_REMOVE_CONF_CHANNEL, kTraceError,
                                           "StopPlayout() failed to remove participant from mixer");
        return -1;
    }
    CriticalSectionScoped cs(_callbackCritSect);
    _playing = false;
    // Cleared as in the constructor, so that the next playout does not begin with the level of the
    // last one.
    _outputAudioLevel.Clear();
    return 0;
}

// ---- module callbacks ----

int32_t Channel::OnReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize,
                                       const RuveDorRTPHeader* rtpHeader)
{
    // An application decoder takes every payload, playing or not.
    VoEDecodeProcess* decodeProcess;
    {
        // The pointer is copied under the lock and used after its release, so the application's
        // decoder does not run while the lock is held.
        CriticalSectionScoped cs(_callbackCritSect);
        decodeProcess = _decodeProcessPtr;
    }
    if (decodeProcess && rtpHeader)
        return DeliverToDecodeProcess(*decodeProcess, payloadData, payloadSize, *rtpHeader);
    if (!Playing()) {
        // Not decoded while the channel does not play out.
        CriticalSectionScoped cs(_callbackCritSect);
        // Dropping is expected here and returns 0, so the RTP module sees no error; the count is
        // the only sign of it.
        ++_numberOfDiscardedPackets;
        return 0;
    }
    // A null header gets past the application decoder as well and ends here as a failed packet.
    if (!rtpHeader || _audioCodingModule->IncomingPacket(payloadData, payloadSize, *rtpHeader) != 0) {
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceWarning,
                                           "Channel::OnReceivedPayloadData() unable to push data to the ACM");
        return -1;
    }
    // Reached only for packets the coding module accepted, so dropped and refused ones do not
    // enter the delay figures.
    UpdatePacketDelay(rtpHeader->timestamp, rtpHeader->sequenceNumber);
    return 0;
}

int32_t Channel::OnInitializeDecoder(int id, int8_t payloadType, const char* payloadName, int frequency,
                                     uint8_t channels, uint32_t rate)
{
    // The name may be null, which %s must not be given.
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(),
               "Channel::OnInitializeDecoder(id=%d, payloadType=%d, payloadName=%s, frequency=%u, channels=%u, "
               "rate=%u)",
               id, payloadType, payloadName ? payloadName : "", frequency, channels, rate);
    CodecInst receiveCodec;
    std::memset(&receiveCodec, 0, sizeof receiveCodec);
    CodecInst dummyCodec;
    std::memset(&dummyCodec, 0, sizeof dummyCodec);
    receiveCodec.pltype = payloadType;
    if (payloadName) {
        // A longer name is cut to fit plname, with the last byte kept for the terminator.
        std::strncpy(receiveCodec.plname, payloadName, sizeof receiveCodec.plname - 1);
        receiveCodec.plname[sizeof receiveCodec.plname - 1] = '\0';
    }
    receiveCodec.plfreq = frequency;
    receiveCodec.channels = channels;
    receiveCodec.rate = static_cast<int32_t>(rate);
    // The callback brings no packet size, so it is looked up in the codec database by name and
    // frequency. The lookup's result is not tested: if it fills nothing in, dummyCodec is still
    // zero and the packet size is 0.
    AudioCodingModule::Codec(receiveCodec.plname, dummyCodec, frequency);
    receiveCodec.pacsize = dummyCodec.pacsize;
    if (_audioCodingModule->RegisterReceiveCodec(receiveCodec) == -1) {
        Trace::Add(kTraceWarning, kTraceVoice, TraceId(),
                   "Channel::OnInitializeDecoder() invalid codec (pt=%d, name=%s) received - 1", payloadType,
                   receiveCodec.plname);
        // The trace above carries the details; this call only sets the code for the caller.
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR);
        return -1;
    }
    return 0;
}
void Channel::OnIncomingCSRCChanged(int, uint32_t csrc, bool added)
{
    // The observer runs with the lock held, so code that takes the same lock cannot exchange the
    // pointer during the call. A slow observer therefore holds up Sending, Playing and the packet
    // path. It is given _channelId, and the callback's own id is ignored.
    CriticalSectionScoped cs(_callbackCritSect);
    if (_rtpObserver && _rtpObserverPtr)
        _rtpObserverPtr->OnIncomingCSRCChanged(_channelId, csrc, added);
}
void Channel::OnRtpExtRotationSupportedOrNot(int, bool) {}

int32_t Channel::InFrameType(int16_t frameType, bool muted)
{
    // Both values are written under one lock, so a reader that takes it gets the type and the
    // silence of the same frame.
    CriticalSectionScoped cs(_callbackCritSect);
    _lastFrameActiveSpeech = frameType;
    _lastFrameSilenced = muted;
    return 0;
}

} // namespace voe
} // namespace ruvedor
