#include "voice_engine/main/source/voe_codec_impl.h"

#include <strings.h>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_defines.h"
#include "voice_engine/main/source/voice_engine_impl.h"

namespace ruvedor {

namespace {
const int kCnWhileSending = 23038;
const int kCannotGetSendCodec = 23110;
const int kCannotGetRecCodec = 23111;
} // namespace

VoECodec* VoECodec::GetInterface(VoiceEngine* voiceEngine)
{
    if (!voiceEngine)
        return nullptr;
    VoECodecImpl* d = static_cast<VoiceEngineImpl*>(voiceEngine);
    (*d)++;
    return d;
}

VoECodecImpl::VoECodecImpl()
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceIdEngine(), "VoECodecImpl() - ctor");
}

VoECodecImpl::~VoECodecImpl()
{
    Trace::Add(kTraceMemory, kTraceVoice, TraceIdEngine(), "~VoECodecImpl() - dtor");
}

int VoECodecImpl::Release()
{
    return ReleaseReference(_engineStatistics, VoEId(_instanceId, -1), "VoECodecImpl::Release()",
                            "VoECodecImpl reference counter = %d");
}

int32_t VoECodecImpl::TraceIdEngine() const { return VoEId(_instanceId, -1); }

bool VoECodecImpl::Initialized()
{
    if (_engineStatistics.Initialized())
        return true;
    _engineStatistics.SetLastError(VE_NOT_INITED, kTraceError);
    return false;
}

voe::Channel* VoECodecImpl::Find(voe::ScopedChannel& sc, const char* notFound)
{
    return voe::LocateChannel(sc, _engineStatistics, notFound);
}

// Initialised, then the channel; `notFound` null sets the code alone.
#define VOE_CODEC_CHANNEL(notFound)                          \
    if (!Initialized())                                      \
        return -1;                                           \
    voe::ScopedChannel sc(_channelManager, channel);         \
    voe::Channel* ch = Find(sc, notFound);                   \
    if (!ch)                                                 \
        return -1;

int VoECodecImpl::RegisterDecodeProcess(int channel, VoEDecodeProcess& process)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "RegisterDecodeProcess(channel=%d)", channel);
    VOE_CODEC_CHANNEL(nullptr);
    return ch->RegisterDecodeProcess(&process);
}

int VoECodecImpl::DeregisterDecodeProcess(int channel)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "DeregisterDecodeProcess(channel=%d)", channel);
    VOE_CODEC_CHANNEL(nullptr);
    return ch->RegisterDecodeProcess(nullptr);
}

int VoECodecImpl::NumOfCodecs()
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "NumOfCodecs()");
    if (!Initialized())
        return -1;
    const int n = AudioCodingModule::NumberOfCodecs();
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(), "NumOfCodecs() => %u", static_cast<unsigned>(n));
    return n;
}

int VoECodecImpl::GetCodec(int index, CodecInst& codec)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "GetCodec(index=%d, codec=?)", index);
    CodecInst found;
    if (AudioCodingModule::Codec(static_cast<uint8_t>(index), found) == -1) {
        _engineStatistics.SetLastError(VE_INVALID_LISTNR, kTraceError, "GetCodec() invalid index");
        return -1;
    }
    codec = found;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(),
               "GetCodec() => plname=%s, pacsize=%d, plfreq=%d, pltype=%d, channels=%d, rate=%d", codec.plname,
               codec.pacsize, codec.plfreq, codec.pltype, codec.channels, codec.rate);
    return 0;
}

int VoECodecImpl::SetSendCodec(int channel, const CodecInst& codec)
{
    CodecInst copy = codec;
    copy.plname[sizeof copy.plname - 1] = '\0';
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetSendCodec(channel=%d, codec)", channel);
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(),
               "SetSendCodec(channel=%d, codec):plname=%s, pacsize=%d, plfreq=%d, pltype=%d, channels=%d, rate=%d",
               channel, copy.plname, copy.pacsize, copy.plfreq, copy.pltype, copy.channels, copy.rate);
    if (!Initialized())
        return -1;
    if (strcasecmp(copy.plname, "L16") == 0 && copy.pacsize >= 960) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetSendCodec() invalid L16 packet size");
        return -1;
    }
    if (strcasecmp(copy.plname, "CN") == 0 || strcasecmp(copy.plname, "TELEPHONE-EVENT") == 0 ||
        strcasecmp(copy.plname, "RED") == 0) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetSendCodec() invalid codec name");
        return -1;
    }
    if (copy.channels != 1 && copy.channels != 2) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError,
                                       "SetSendCodec() invalid number of channels");
        return -1;
    }
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = Find(sc, nullptr);
    if (!ch)
        return -1;
    if (!AudioCodingModule::IsCodecValid(copy)) {
        _engineStatistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetSendCodec() invalid codec");
        return -1;
    }
    if (ch->SetSendCodec(copy) != 0) {
        _engineStatistics.SetLastError(VE_CANNOT_SET_SEND_CODEC, kTraceError,
                                       "SetSendCodec() failed to set send codec");
        return -1;
    }
    // The near-end processing follows the widest send codec.
    if (copy.channels > _sendChannels)
        _sendChannels = copy.channels;
    AudioProcessing* apm = _audioProcessingModulePtr;
    if (apm && apm->num_output_channels() != _sendChannels &&
        apm->set_num_channels(apm->num_input_channels(), _sendChannels) != 0) {
        _engineStatistics.SetLastError(VE_APM_ERROR, kTraceError);
        return -1;
    }
    return 0;
}

int VoECodecImpl::GetSendCodec(int channel, CodecInst& codec)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "GetSendCodec(channel=%d, codec=?)", channel);
    VOE_CODEC_CHANNEL("GetSendCodec() failed to locate channel");
    CodecInst copy;
    if (ch->GetSendCodec(copy) != 0) {
        _engineStatistics.SetLastError(kCannotGetSendCodec, kTraceError,
                                       "GetSendCodec() failed to get send codec");
        return -1;
    }
    codec = copy;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(),
               "GetSendCodec() => plname=%s, pacsize=%d, plfreq=%d, channels=%d, rate=%d", codec.plname,
               codec.pacsize, codec.plfreq, codec.channels, codec.rate);
    return 0;
}

int VoECodecImpl::GetRecCodec(int channel, CodecInst& codec)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "GetRecCodec(channel=%d, codec=?)", channel);
    VOE_CODEC_CHANNEL("GetRecCodec() failed to locate channel");
    CodecInst copy;
    if (ch->GetRecCodec(copy) != 0) {
        _engineStatistics.SetLastError(kCannotGetRecCodec, kTraceError,
                                       "GetRecCodec() failed to get received codec");
        return -1;
    }
    codec = copy;
    Trace::Add(kTraceStateInfo, kTraceVoice, TraceIdEngine(),
               "GetRecCodec() => plname=%s, pacsize=%d, plfreq=%d, channels=%d, rate=%d", codec.plname,
               codec.pacsize, codec.plfreq, codec.channels, codec.rate);
    return 0;
}

int VoECodecImpl::SetISACInitTargetRate(int channel, int rateBps, bool useFixedFrameSize)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(),
               "SetISACInitTargetRate(channel=%d, rateBps=%d, useFixedFrameSize=%d)", channel, rateBps,
               useFixedFrameSize);
    _engineStatistics.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError,
                                   "SetISACInitTargetRate() iSAC codec is not supported");
    return -1;
}

int VoECodecImpl::SetISACMaxRate(int channel, int rateBps)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetISACMaxRate(channel=%d, rateBps=%d)", channel,
               rateBps);
    _engineStatistics.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "SetISACMaxRate() iSAC codec is not supported");
    return -1;
}

int VoECodecImpl::SetISACMaxPayloadSize(int channel, int sizeBytes)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetISACMaxPayloadSize(channel=%d, sizeBytes=%d)",
               channel, sizeBytes);
    _engineStatistics.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError,
                                   "SetISACMaxPayloadSize() iSAC codec is not supported");
    return -1;
}

int VoECodecImpl::SetRecPayloadType(int channel, const CodecInst& codec)
{
    CodecInst copy = codec;
    copy.plname[sizeof copy.plname - 1] = '\0';
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(),
               "SetRecPayloadType channel=%d codec: plname=%s, plfreq=%d, pltype=%d, channels=%u, pacsize=%d, "
               "rate=%d",
               channel, copy.plname, copy.plfreq, copy.pltype, static_cast<unsigned>(copy.channels), copy.pacsize,
               copy.rate);
    VOE_CODEC_CHANNEL(nullptr);
    return ch->SetRecPayloadType(copy);
}

int VoECodecImpl::GetRecPayloadType(int channel, CodecInst& codec)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "GetRecPayloadType(channel=%d, codec)", channel);
    VOE_CODEC_CHANNEL("GetRecPayloadType() failed to locate channel");
    return ch->GetRecPayloadType(codec);
}

int VoECodecImpl::SetSendCNPayloadType(int channel, int type, PayloadFrequencies frequency)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(),
               "SetSendCNPayloadType(channel=%d, type=%d, frequency=%d)", channel, type,
               static_cast<int>(frequency));
    if (!Initialized())
        return -1;
    if (type < 96 || type > 127) {
        _engineStatistics.SetLastError(VE_INVALID_PLTYPE, kTraceError, "SetSendCNPayloadType() invalid payload type");
        return -1;
    }
    if (frequency != kFreq16000Hz && frequency != kFreq32000Hz) {
        _engineStatistics.SetLastError(VE_INVALID_PLFREQ, kTraceError,
                                       "SetSendCNPayloadType() invalid payload frequency");
        return -1;
    }
    voe::ScopedChannel sc(_channelManager, channel);
    voe::Channel* ch = Find(sc, "SetSendCNPayloadType() failed to locate channel");
    if (!ch)
        return -1;
    if (ch->Sending()) {
        _engineStatistics.SetLastError(kCnWhileSending, kTraceError,
                                       "SetSendCNPayloadType unable so set payload type while sending");
        return -1;
    }
    return ch->SetSendCNPayloadType(type, frequency);
}

int VoECodecImpl::SetVADStatus(int channel, bool enable, VadModes mode, bool disableDTX)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(),
               "SetVADStatus(channel=%i, enable=%i, mode=%i, disableDTX=%i)", channel, enable,
               static_cast<int>(mode), disableDTX);
    const int m = mode >= 1 && mode <= 3 ? static_cast<int>(mode) : 0;
    VOE_CODEC_CHANNEL("SetVADStatus failed to locate channel");
    return ch->SetVADStatus(enable, static_cast<ACMVADMode>(m), disableDTX);
}

int VoECodecImpl::GetVADStatus(int channel, bool& enabled, VadModes& mode, bool& disabledDTX)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "GetVADStatus(channel=%i)", channel);
    VOE_CODEC_CHANNEL("GetVADStatus failed to locate channel");
    ACMVADMode m = VADNormal;
    if (ch->GetVADStatus(enabled, m, disabledDTX) != 0) {
        _engineStatistics.SetLastError(VE_INVALID_OPERATION, kTraceError, "GetVADStatus failed to get VAD mode");
        return -1;
    }
    if (m >= 0 && m <= 3)
        mode = static_cast<VadModes>(static_cast<int>(m));
    return 0;
}

int VoECodecImpl::SetAMREncFormat(int channel, AmrMode mode)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetAMREncFormat(channel=%d, mode=%d)", channel,
               static_cast<int>(mode));
    VOE_CODEC_CHANNEL("SetAMREncFormat() failed to locate channel");
    return ch->SetAMREncFormat(mode);
}

int VoECodecImpl::SetAMRDecFormat(int channel, AmrMode mode)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetAMRDecFormat(channel=%i, mode=%i)", channel,
               static_cast<int>(mode));
    VOE_CODEC_CHANNEL("SetAMRDecFormat() failed to locate channel");
    return ch->SetAMRDecFormat(mode);
}

int VoECodecImpl::SetAMRWbEncFormat(int channel, AmrMode mode)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetAMRWbEncFormat(channel=%d, mode=%d)", channel,
               static_cast<int>(mode));
    VOE_CODEC_CHANNEL("SetAMRWbEncFormat() failed to locate channel");
    return ch->SetAMRWbEncFormat(mode);
}

int VoECodecImpl::SetAMRWbDecFormat(int channel, AmrMode mode)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetAMRWbDecFormat(channel=%i, mode=%i)", channel,
               static_cast<int>(mode));
    VOE_CODEC_CHANNEL("SetAMRWbDecFormat() failed to locate channel");
    return ch->SetAMRWbDecFormat(mode);
}

int VoECodecImpl::SetOpusMode(int channel, OpusMode mode)
{
    VOE_CODEC_CHANNEL("SetOpusMode() failed to locate channel");
    return ch->SetOpusMode(mode);
}

int VoECodecImpl::SetAudioArs(int channel, bool enable, bool codecOnly)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetAudioArs(channel=%d, enable=%d)", channel, enable);
    VOE_CODEC_CHANNEL("SetAudioArs() failed to locate channel");
    return ch->SetAudioArs(enable, codecOnly);
}

int VoECodecImpl::SetAudioArsParams(int channel, unsigned int low, unsigned int high)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(), "SetAudioArsParams(channel=%d, low=%u, high=%u)",
               channel, low, high);
    VOE_CODEC_CHANNEL("SetAudioArsParams() failed to locate channel");
    return ch->SetAudioArsParams(low, high);
}

int VoECodecImpl::GetCodecRateAndFrameLength(int channel, int& rate, int& frameLen)
{
    Trace::Add(kTraceApiCall, kTraceVoice, TraceIdEngine(),
               "GetCodecRateAndFrameLength(channel=%d, rate=?, frameLen=?)", channel);
    VOE_CODEC_CHANNEL("GetCodecRateAndFrameLength() failed to locate channel");
    return ch->GetCodecRateAndFrameLength(rate, frameLen);
}

#undef VOE_CODEC_CHANNEL

} // namespace ruvedor
