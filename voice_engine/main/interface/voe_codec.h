// VoECodec: Codec settings of the voice engine's channels: the send and
// receive codecs, receive payload types, comfort noise, VAD/DTX, AMR packing,
// the Opus mode and adaptive rate switching.
//
// Obtained from an engine and given back with Release. Results: 0 on
// success, -1 on failure with the engine's last error (23026 before
// VoEBase::Init, 23002 for an unknown channel).
#pragma once

#include <cstdint>

#include "modules/audio_coding/main/interface/audio_coding_module_typedefs.h"
#include "modules/interface/module_common_types.h"

namespace ruvedor {

class VoiceEngine;

// VAD aggressiveness; values outside 1..3 act as 0.
enum VadModes { kVadConventional = 0, kVadAggressiveLow = 1, kVadAggressiveMid = 2, kVadAggressiveHigh = 3 };

// A sampling frequency in Hz.
enum PayloadFrequencies { kFreq8000Hz = 8000, kFreq16000Hz = 16000, kFreq32000Hz = 32000 };

// Takes every received payload in place of the coding module, once
// registered on a channel.
class VoEDecodeProcess {
public:
    virtual void Decode(int channel, uint8_t payloadType, uint32_t timestamp, bool marker, const uint8_t* data,
                        int length) = 0;

protected:
    virtual ~VoEDecodeProcess() {}
};

class VoECodec {
public:
    // Null for a null engine; otherwise one more reference, given back with
    // Release.
    static VoECodec* GetInterface(VoiceEngine* voiceEngine);

    // The references still held; -1 (last error 23216) when released
    // more often than obtained.
    virtual int Release() = 0;
    virtual int RegisterDecodeProcess(int channel, VoEDecodeProcess& process) = 0;
    virtual int DeregisterDecodeProcess(int channel) = 0;
    // The coding module's codec list; GetCodec needs no Init.
    virtual int NumOfCodecs() = 0;
    virtual int GetCodec(int index, CodecInst& codec) = 0;
    // Refuses L16 of 960 samples or more, CN, telephone-event, RED and
    // channel counts other than 1 and 2 before the channel is looked up.
    virtual int SetSendCodec(int channel, const CodecInst& codec) = 0;
    virtual int GetSendCodec(int channel, CodecInst& codec) = 0;
    virtual int GetRecCodec(int channel, CodecInst& codec) = 0;
    // iSAC is not built: always 23003.
    virtual int SetISACInitTargetRate(int channel, int rateBps, bool useFixedFrameSize = false) = 0;
    virtual int SetISACMaxRate(int channel, int rateBps) = 0;
    virtual int SetISACMaxPayloadSize(int channel, int sizeBytes) = 0;
    // Payload type -1 removes the codec's receive type. Neither while
    // playing (23020) nor while receiving (23012).
    virtual int SetRecPayloadType(int channel, const CodecInst& codec) = 0;
    virtual int GetRecPayloadType(int channel, CodecInst& codec) = 0;
    // Type 96..127 (23009), 16000 or 32000 Hz (23008), not while sending
    // (23038).
    virtual int SetSendCNPayloadType(int channel, int type, PayloadFrequencies frequency = kFreq16000Hz) = 0;
    virtual int SetVADStatus(int channel, bool enable, VadModes mode = kVadConventional,
                             bool disableDTX = false) = 0;
    virtual int GetVADStatus(int channel, bool& enabled, VadModes& mode, bool& disabledDTX) = 0;
    virtual int SetAMREncFormat(int channel, AmrMode mode) = 0;
    virtual int SetAMRDecFormat(int channel, AmrMode mode) = 0;
    virtual int SetAMRWbEncFormat(int channel, AmrMode mode) = 0;
    virtual int SetAMRWbDecFormat(int channel, AmrMode mode) = 0;
    virtual int SetOpusMode(int channel, OpusMode mode) = 0;
    // The send codec's rate switching; unless codecOnly, also the audio ARS
    // header extension (type and id 6).
    virtual int SetAudioArs(int channel, bool enable, bool codecOnly = false) = 0;
    // Lower and upper bit-rate bounds in bit/s.
    virtual int SetAudioArsParams(int channel, unsigned int low, unsigned int high) = 0;
    virtual int GetCodecRateAndFrameLength(int channel, int& rate, int& frameLen) = 0;

protected:
    VoECodec() {}
    virtual ~VoECodec() {}
};

} // namespace ruvedor
