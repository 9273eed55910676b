// The small audio codec wrapper of the file players and recorders, over one
// audio coding module: payloads in and 10 ms of PCM out, or 10 ms in and
// the encoded frame (if any) out.
//
// Threads: one caller at a time.
#pragma once

#include <cstdint>

#include "modules/audio_coding/main/interface/audio_coding_module.h"
#include "modules/interface/module_common_types.h"

namespace ruvedor {

class AudioCoder : public AudioPacketizationCallback {
public:
    explicit AudioCoder(uint32_t instanceId);
    ~AudioCoder() override;
    AudioCoder(const AudioCoder&) = delete;
    AudioCoder& operator=(const AudioCoder&) = delete;

    // AMRFileStorage makes an "AMR" codec use octet-aligned payloads.
    int32_t SetEncodeCodec(const CodecInst& codec, ACMAMRPackingFormat amrFormat = AMRBandwidthEfficient);
    int32_t SetDecodeCodec(const CodecInst& codec, ACMAMRPackingFormat amrFormat = AMRBandwidthEfficient);
    // With a payload, it is decoded first; 10 ms at frequencyHz come out
    // (from the decoder's own buffer without one).
    int32_t Decode(AudioFrame& decoded, uint32_t frequencyHz, const int8_t* incomingPayload,
                   int32_t payloadLength);
    // encodedLength: room in, bytes out (0 when no frame was finished).
    int32_t Encode(const AudioFrame& audio, int8_t* encodedData, uint32_t& encodedLength);
    int32_t GetAACCookie(void** cookie);

    int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp,
                     const uint8_t* payloadData, uint16_t payloadSize,
                     const RTPFragmentationHeader* fragmentation) override;

private:
    uint32_t instanceId_;
    AudioCodingModule* acm_;
    CodecInst receiveCodec_{};
    uint32_t decodeTimestamp_ = 0;
    uint32_t encodeTimestamp_ = 0;
    int8_t* encodedData_ = nullptr;
    uint32_t encodedRoom_ = 0;
    uint32_t encodedLength_ = 0;
};

class MediaFile;

// A split recording file starts again with the AAC decoder configuration,
// unless the codec writes ADTS frames, which carry their own.
void PassAACCookie(AudioCoder& coder, const CodecInst& codec, MediaFile* file, int64_t nowMs);

} // namespace ruvedor
