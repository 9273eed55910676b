// VoECodec of the voice engine object, on the engine's shared data.
#pragma once

#include "voice_engine/main/interface/voe_codec.h"
#include "voice_engine/main/source/ref_count.h"
#include "voice_engine/main/source/shared_data.h"

namespace ruvedor {

namespace voe {
class Channel;
class ScopedChannel;
} // namespace voe

class VoECodecImpl : public VoECodec, public voe::RefCount, public virtual voe::SharedData {
public:
    int Release() override;
    int RegisterDecodeProcess(int channel, VoEDecodeProcess& process) override;
    int DeregisterDecodeProcess(int channel) override;
    int NumOfCodecs() override;
    int GetCodec(int index, CodecInst& codec) override;
    int SetSendCodec(int channel, const CodecInst& codec) override;
    int GetSendCodec(int channel, CodecInst& codec) override;
    int GetRecCodec(int channel, CodecInst& codec) override;
    int SetISACInitTargetRate(int channel, int rateBps, bool useFixedFrameSize = false) override;
    int SetISACMaxRate(int channel, int rateBps) override;
    int SetISACMaxPayloadSize(int channel, int sizeBytes) override;
    int SetRecPayloadType(int channel, const CodecInst& codec) override;
    int GetRecPayloadType(int channel, CodecInst& codec) override;
    int SetSendCNPayloadType(int channel, int type, PayloadFrequencies frequency = kFreq16000Hz) override;
    int SetVADStatus(int channel, bool enable, VadModes mode = kVadConventional, bool disableDTX = false) override;
    int GetVADStatus(int channel, bool& enabled, VadModes& mode, bool& disabledDTX) override;
    int SetAMREncFormat(int channel, AmrMode mode) override;
    int SetAMRDecFormat(int channel, AmrMode mode) override;
    int SetAMRWbEncFormat(int channel, AmrMode mode) override;
    int SetAMRWbDecFormat(int channel, AmrMode mode) override;
    int SetOpusMode(int channel, OpusMode mode) override;
    int SetAudioArs(int channel, bool enable, bool codecOnly = false) override;
    int SetAudioArsParams(int channel, unsigned int low, unsigned int high) override;
    int GetCodecRateAndFrameLength(int channel, int& rate, int& frameLen) override;

protected:
    VoECodecImpl();
    ~VoECodecImpl() override;

private:
    int32_t TraceIdEngine() const;
    bool Initialized();
    // The channel, or null with 23002 (and the message when given).
    voe::Channel* Find(voe::ScopedChannel& sc, const char* notFound);
};

} // namespace ruvedor
