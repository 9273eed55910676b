// The voice channel's codec and jitter-buffer settings: NetEQ modes, the
// jitter buffer, hold, VAD/DTX, receive payload types, AMR packing, Opus
// mode, the comfort-noise payload type, adaptive rate switching and the RTP
// header extensions. Most operations translate their argument and hand it
// to the coding module or the RTP/RTCP module, which guard their own state.
#include <cstring>

#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/statistics.h"
#include "voice_engine/main/source/voice_engine_defines.h"

namespace ruvedor {
namespace voe {

namespace {

// NetEQ's streaming and fax modes sit the other way round in the coding
// module; the mapping is its own inverse.
AudioPlayoutMode ToPlayoutMode(int mode)
{
    // The parameter is a plain int because both directions come through here: SetNetEQPlayoutMode
    // passes the application's enum and GetNetEQPlayoutMode passes the number read back from the
    // module. Application mode 1 goes to the module as 2, and a stored 2 comes back as 1, so a
    // round trip gives the caller the mode it set.
    switch (mode) {
    case 1:
        return static_cast<AudioPlayoutMode>(2);
    case 2:
        return static_cast<AudioPlayoutMode>(1);
    // Mode 0 and every number outside 1 and 2 end here as 0. A setter therefore turns an unknown
    // mode into mode 0 instead of failing, and a getter must check the range itself before
    // calling.
    default:
        return static_cast<AudioPlayoutMode>(0);
    }
}

} // namespace

int32_t Channel::SetNetEQPlayoutMode(NetEqModes mode)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetNetEQPlayoutMode()");
    if (_audioCodingModule->SetPlayoutMode(ToPlayoutMode(mode)) != 0) {
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                           "SetNetEQPlayoutMode() failed to set playout mode");
        return -1;
    }
    return 0;
}

// Returns 0 in every case. When the module reports a number outside 0 to 2, mode keeps the value
// the caller passed in, so the caller should initialise it.
int32_t Channel::GetNetEQPlayoutMode(NetEqModes& mode)
{
    const int stored = _audioCodingModule->PlayoutMode();
    // The range check has to come before the mapping, because ToPlayoutMode would turn a stored -1
    // or 7 into 0 and the caller would take it for a real mode.
    if (stored >= 0 && stored <= 2)
        mode = static_cast<NetEqModes>(ToPlayoutMode(stored));
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "Channel::GetNetEQPlayoutMode() => mode=%u",
               static_cast<unsigned>(mode));
    return 0;
}

int32_t Channel::SetNetEQBGNMode(NetEqBgnModes mode)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetNetEQBGNMode()");
    // A mode outside 0 to 2 is replaced by 0 before the module sees it. Unlike the playout modes,
    // these numbers are the same on both sides, so 1 stays 1 and 2 stays 2 and a cast is enough.
    const int m = mode >= 0 && mode <= 2 ? static_cast<int>(mode) : 0;
    if (_audioCodingModule->SetBackgroundNoiseMode(static_cast<ACMBackgroundNoiseMode>(m)) != 0) {
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                           "SetBackgroundNoiseMode() failed to set noise mode");
        return -1;
    }
    return 0;
}

int32_t Channel::GetNetEQBGNMode(NetEqBgnModes& mode)
{
    ACMBackgroundNoiseMode stored = static_cast<ACMBackgroundNoiseMode>(-1);
    _audioCodingModule->BackgroundNoiseMode(stored);
    // The result of the module call above is not looked at; this range test alone decides whether
    // the caller's mode is written. The function returns 0 either way.
    if (stored >= 0 && stored <= 2)
        mode = static_cast<NetEqBgnModes>(static_cast<int>(stored));
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "Channel::GetNetEQBGNMode() => mode=%u",
               static_cast<unsigned>(mode));
    return 0;
}

// Two settings are applied one after the other, the delay first. If the delay is refused, the
// buffer size is not touched; if the size is refused, -1 is returned with the new delay already
// handed to the module.
int32_t Channel::SetJitterBuffer(int delayMs, int packets)
{
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "Channel::SetJitterBuffer() %d ms, %d packets.", delayMs,
               packets);
    if (_audioCodingModule->SetMinimumPlayoutDelay(delayMs) != 0) {
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                           "SetMinimumPlayoutDelay() failed to set delay");
        return -1;
    }
    if (_audioCodingModule->SetBufferSize(packets) != 0) {
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                           "SetBufferSize() failed to set buffer");
        return -1;
    }
    return 0;
}

// The outputs are filled one by one: when the second query fails, delayMs already holds the new
// value while packets is unchanged. A caller should use neither after -1.
int32_t Channel::GetJitterBuffer(int& delayMs, int& packets)
{
    // The module fills int32_t references, so locals of that type take the results and are then
    // assigned to the caller's int variables.
    int32_t delay = 0, size = 0;
    if (_audioCodingModule->GetMinimumPlayoutDelay(delay) != 0) {
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                           "GetMinimumPlayoutDelay() failed to get delay");
        return -1;
    }
    delayMs = delay;
    if (_audioCodingModule->GetBufferSize(size) != 0) {
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                           "GetBufferSize() failed to get buffer");
        return -1;
    }
    packets = size;
    return 0;
}

// Each mode changes just the flags it names and leaves the other as it was. For example, holding
// with kHoldSendAndPlay and then releasing with kHoldSendOnly clears the input flag but keeps the
// output flag, and GetOnHoldStatus then reports kHoldPlayOnly.
int32_t Channel::SetOnHoldStatus(bool enable, OnHoldModes mode)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetOnHoldStatus()");
    switch (mode) {
    case kHoldSendAndPlay:
        _outputIsOnHold = enable;
        _inputIsOnHold = enable;
        break;
    case kHoldSendOnly:
        _inputIsOnHold = enable;
        break;
    case kHoldPlayOnly:
        _outputIsOnHold = enable;
        break;
    // An unknown mode changes neither flag and still returns 0.
    default:
        break;
    }
    return 0;
}

// The mode is rebuilt from the two flags, as it is not stored by SetOnHoldStatus. When neither
// flag is set, enabled becomes false and mode keeps whatever the caller passed in.
int32_t Channel::GetOnHoldStatus(bool& enabled, OnHoldModes& mode)
{
    // Each flag is read once into a local, so enabled and mode are worked out from the same two
    // values even if a hold change arrives in between.
    const bool out = _outputIsOnHold, in = _inputIsOnHold;
    enabled = out || in;
    if (out && in)
        mode = kHoldSendAndPlay;
    else if (out)
        mode = kHoldPlayOnly;
    else if (in)
        mode = kHoldSendOnly;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "Channel::GetOnHoldStatus() => enabled=%d, mode=%d",
               enabled, static_cast<int>(mode));
    return 0;
}

int32_t Channel::DeRegisterGeneralProcessObserver()
{
    Trace::Add(kTraceStateInfo, kTraceGeneralProcessing, TraceId(), "Channel::DeRegisterOutputObserver()");
    return 0;
}

// The module's result is returned as it is and no last error is set here; a caller that wants one
// must set it. GetRecCodec below works the same way.
int32_t Channel::GetSendCodec(CodecInst& codec) { return _audioCodingModule->SendCodec(codec); }

int32_t Channel::GetRecCodec(CodecInst& codec) { return _audioCodingModule->ReceiveCodec(codec); }

int32_t Channel::AudioPitch(int& pitch)
{
    int32_t p = 0;
    const int32_t r = _audioCodingModule->AudioPitch(p);
    // The pitch is assigned whatever the result was, so after a failed call the caller may find 0
    // here and has to check the return value first.
    pitch = p;
    return r;
}

int32_t Channel::SetVADStatus(bool enable, ACMVADMode mode, bool disableDTX)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetVADStatus(mode=%d)", static_cast<int>(mode));
    // The module takes the DTX switch first and the VAD switch second. DTX depends on VAD, so it
    // is on only when enable is true and disableDTX is false: enable=true with disableDTX=true
    // gives (false, true), and enable=false gives (false, false) whatever disableDTX says.
    if (_audioCodingModule->SetVAD(enable && !disableDTX, enable, mode) != 0) {
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                           "SetVADStatus() failed to set VAD");
        return -1;
    }
    return 0;
}

// The three outputs are written only after the module has answered, so a failure leaves the
// caller's variables unchanged.
int32_t Channel::GetVADStatus(bool& enabled, ACMVADMode& mode, bool& dtxOff)
{
    bool dtx = false, vad = false;
    ACMVADMode m = VADNormal;
    if (_audioCodingModule->VAD(dtx, vad, m) != 0) {
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                           "GetVADStatus() failed to get VAD status");
        return -1;
    }
    enabled = vad;
    mode = m;
    // The module speaks of DTX being on and this interface of it being off, hence the negation.
    // With VAD disabled through SetVADStatus, DTX was set to false too, so dtxOff can read true
    // even if the caller had passed disableDTX=false.
    dtxOff = !dtx;
    return 0;
}

// Keeps two tables in step: the RTP/RTCP module's and the coding module's, changed in that order.
// A pltype of -1 asks for removal, any other value for registration. The change is refused while
// the channel plays or receives, with a separate last error for each case.
int32_t Channel::SetRecPayloadType(const CodecInst& codec)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetRecPayloadType()");
    if (Playing()) {
        _engineStatisticsPtr->SetLastError(VE_ALREADY_PLAYING, kTraceError,
                                           "SetRecPayloadType() unable to set PT while playing");
        return -1;
    }
    if (Receiving()) {
        _engineStatisticsPtr->SetLastError(VE_ALREADY_LISTENING, kTraceError,
                                           "SetRecPayloadType() unable to set PT while listening");
        return -1;
    }

    if (codec.pltype == -1) {
        // Remove the payload type this codec is received with.
        CodecInst rxCodec = codec;
        // The caller passed -1, but both modules deregister by number, so the number in use is
        // first asked from the RTP/RTCP module. The lookup works on a copy because the caller's
        // codec is const.
        int8_t pltype = -1;
        _rtpRtcpModule->ReceivePayloadType(rxCodec, &pltype);
        rxCodec.pltype = pltype;
        // If the RTP/RTCP module refuses, the function returns before the coding module is
        // touched, so that side keeps its registration.
        if (_rtpRtcpModule->DeRegisterReceivePayload(pltype) != 0) {
            _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                               "SetRecPayloadType() RTP/RTCP-module deregistration failed");
            return -1;
        }
        if (_audioCodingModule->UnregisterReceiveCodec(rxCodec.pltype) != 0) {
            _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                               "SetRecPayloadType() ACM deregistration failed - 1");
            return -1;
        }
        return 0;
    }

    // A type held by another codec is freed and taken once more.
    if (_rtpRtcpModule->RegisterReceivePayload(codec) != 0) {
        // The result of this deregistration is not checked: the second registration attempt
        // decides whether the type could be taken. The coding module gets the same try, free, try
        // again sequence below.
        _rtpRtcpModule->DeRegisterReceivePayload(static_cast<int8_t>(codec.pltype));
        if (_rtpRtcpModule->RegisterReceivePayload(codec) != 0) {
            _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                               "SetRecPayloadType() RTP/RTCP-module registration failed");
            return -1;
        }
    }
    // Reached only once the RTP/RTCP module has accepted the type. A failure from here on returns
    // -1 with that first registration still in place, so -1 does not mean that nothing changed.
    if (_audioCodingModule->RegisterReceiveCodec(codec) != 0) {
        _audioCodingModule->UnregisterReceiveCodec(static_cast<int16_t>(codec.pltype));
        if (_audioCodingModule->RegisterReceiveCodec(codec) != 0) {
            _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                               "SetRecPayloadType() ACM registration failed - 1");
            return -1;
        }
    }
    return 0;
}

// The codec is both input and output: the caller fills in the fields that identify it, and on
// success its pltype is replaced by the number found. On failure pltype is not written here.
int32_t Channel::GetRecPayloadType(CodecInst& codec)
{
    int8_t pltype = -1;
    if (_rtpRtcpModule->ReceivePayloadType(codec, &pltype) != 0) {
        _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                           "GetRecPayloadType() failed to retrieve RX payload type");
        return -1;
    }
    codec.pltype = pltype;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceId(), "Channel::GetRecPayloadType() => pltype=%u",
               static_cast<unsigned>(codec.pltype));
    return 0;
}

// The AMR and Opus setters return the module's result directly and record no last error, unlike
// most setters above.
int32_t Channel::SetAMREncFormat(AmrMode mode) { return _audioCodingModule->SetAMREncoderPackingFormat(mode); }

int32_t Channel::SetAMRWbEncFormat(AmrMode mode) { return _audioCodingModule->SetAMRWBEncoderPackingFormat(mode); }

int32_t Channel::SetAMRDecFormat(AmrMode mode)
{
    // Kept for the SDP even when the module refuses it.
    _amrDecFormat = mode;
    return _audioCodingModule->SetAMRDecoderPackingFormat(mode);
}

int32_t Channel::SetAMRWbDecFormat(AmrMode mode)
{
    // Stored before the module is asked, as in SetAMRDecFormat, so the field holds the last
    // requested format and not necessarily one the module accepted.
    _amrWbDecFormat = mode;
    return _audioCodingModule->SetAMRWBDecoderPackingFormat(mode);
}

int32_t Channel::SetOpusMode(OpusMode mode) { return _audioCodingModule->SetOpusMode(mode); }

// Comfort noise is set up in three steps: take the default "CN" settings from the coding module,
// put in the caller's payload type, then register the result with the coding module and after it
// with the RTP/RTCP module.
int32_t Channel::SetSendCNPayloadType(int type, int frequency)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "Channel::SetSendCNPayloadType()");
    CodecInst codec;
    std::memset(&codec, 0, sizeof codec);
    // Only 16000 and 32000 are passed on as they are. Every other frequency, 8000 included, goes
    // into the lookup as -1.
    const int32_t f = (frequency == 16000 || frequency == 32000) ? frequency : -1;
    if (AudioCodingModule::Codec("CN", codec, f) == -1) {
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                           "SetSendCNPayloadType() failed to retrieve default CN codec settings");
        return -1;
    }
    // Must come after the lookup, which fills the codec with the default settings, and before both
    // registrations, which read the number from it.
    codec.pltype = type;
    if (_audioCodingModule->RegisterSendCodec(codec) != 0) {
        _engineStatisticsPtr->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                                           "SetSendCNPayloadType() failed to register CN to ACM");
        return -1;
    }
    // As for received types, a refused number is freed and registered once more. The coding module
    // already has the codec by then, so a failure here returns -1 with that registration kept.
    if (_rtpRtcpModule->RegisterSendPayload(codec) != 0) {
        _rtpRtcpModule->DeRegisterSendPayload(static_cast<int8_t>(type));
        if (_rtpRtcpModule->RegisterSendPayload(codec) != 0) {
            _engineStatisticsPtr->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                                               "SetSendCNPayloadType() failed to register CN to RTP/RTCP module");
            return -1;
        }
    }
    return 0;
}

// The coding module is switched first, and with codecOnly the work ends there with the RTP header
// extension untouched. Otherwise enabling registers the extension for receiving and sending, and
// disabling removes the sending side. Failures are traced but set no last error.
int32_t Channel::SetAudioArs(bool enable, bool codecOnly)
{
    if (_audioCodingModule->SetAudioArs(enable) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "Channel::SetAudioArs()");
        return -1;
    }
    if (codecOnly)
        return 0;
    if (!enable) {
        // The peer may still report: the receive registration stays.
        _rtpRtcpModule->DeregisterSendRtpHeaderExtension(kRtpExtensionAudioArs);
        return 0;
    }
    // The same constant serves as extension type and as its id. A refusal on the receiving side is
    // only traced and the call goes on; a refusal on the sending side below makes it return -1.
    if (_rtpRtcpModule->RegisterReceiveRtpHeaderExtension(kRtpExtensionAudioArs, kRtpExtensionAudioArs) != 0)
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s: set receive rtp header extension", __FUNCTION__);
    if (_rtpRtcpModule->RegisterSendRtpHeaderExtension(kRtpExtensionAudioArs, kRtpExtensionAudioArs) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s: set send rtp header extension", __FUNCTION__);
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "Channel::SetAudioArs()");
        return -1;
    }
    return 0;
}

int32_t Channel::SetAudioArsParams(uint32_t low, uint32_t high)
{
    return _audioCodingModule->SetAudioArsParams(low, high);
}

// Both outputs are assigned even when the module fails, in which case they may be 0. The return
// value tells whether they mean anything.
int32_t Channel::GetCodecRateAndFrameLength(int& rate, int& frameLength)
{
    int32_t r = 0, len = 0;
    const int32_t result = _audioCodingModule->GetCodecRateAndFrameLength(r, len);
    rate = r;
    frameLength = len;
    return result;
}

// The id is passed on without a range check of its own. A refusal is traced and returned as -1
// without setting a last error; the receiving counterpart below behaves alike.
int32_t Channel::RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "%s", "RegisterSendRtpHeaderExtension");
    if (_rtpRtcpModule->RegisterSendRtpHeaderExtension(type, id) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s: set send rtp header extension", __FUNCTION__);
        return -1;
    }
    return 0;
}

int32_t Channel::RegisterReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t id)
{
    if (_rtpRtcpModule->RegisterReceiveRtpHeaderExtension(type, id) != 0) {
        Trace::Add(kTraceError, kTraceVoice, TraceId(), "%s: set receive rtp header extension", __FUNCTION__);
        return -1;
    }
    return 0;
}

int32_t Channel::DeregisterSendRtpHeaderExtension(RTPExtensionType type)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "%s", "DeregisterSendRtpHeaderExtension");
    // The module's result is not examined, so removing an extension reports 0 even if it was not
    // registered. DeregisterReceiveRtpHeaderExtension follows the same rule.
    _rtpRtcpModule->DeregisterSendRtpHeaderExtension(type);
    return 0;
}

int32_t Channel::DeregisterReceiveRtpHeaderExtension(RTPExtensionType type)
{
    Trace::Add(kTraceInfo, kTraceVoice, TraceId(), "%s", "DeregisterReceiveRtpHeaderExtension");
    _rtpRtcpModule->DeregisterReceiveRtpHeaderExtension(type);
    return 0;
}

int32_t Channel::RegisterDecodeProcess(VoEDecodeProcess* decodeProcess)
{
    // The pointer is replaced under the callback lock, so code that reads it under that lock sees
    // either the old or the new hook. Null is accepted and stored like any other value, and a hook
    // that is already set is replaced without complaint.
    CriticalSectionScoped cs(_callbackCritSect);
    _decodeProcessPtr = decodeProcess;
    return 0;
}

} // namespace voe
} // namespace ruvedor
