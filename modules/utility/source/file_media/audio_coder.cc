/*
 * Drives one audio coding module synchronously for both directions. Encode feeds the module a 10
 * ms block and runs it, and the module hands a finished frame back through SendData, which copies
 * it into the caller's buffer. Decode pushes a payload in, if there is one, and then pulls 10 ms
 * of PCM. A codec has to be set for a direction before that direction is used, and each direction
 * counts its own time stamps.
 */
#include "modules/utility/source/file_media/audio_coder.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "modules/media_file/interface/media_file.h"

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

AudioCoder::AudioCoder(uint32_t instanceId)
    : instanceId_(instanceId), acm_(AudioCodingModule::Create(int32_t(instanceId), "/"))
{
    acm_->InitializeSender();
    acm_->InitializeReceiver();
    acm_->RegisterTransportCallback(this);
}

AudioCoder::~AudioCoder()
{
    AudioCodingModule::Destroy(acm_, "/");
}

int32_t AudioCoder::SetEncodeCodec(const CodecInst& codec, ACMAMRPackingFormat amrFormat)
{
    if (acm_->RegisterSendCodec(codec) == -1)
        return -1;
    if (amrFormat == AMRFileStorage && strcasecmp(codec.plname, "AMR") == 0)
        acm_->SetAMREncoderPackingFormat(AMROctetAlligned);
    return 0;
}

int32_t AudioCoder::SetDecodeCodec(const CodecInst& codec, ACMAMRPackingFormat amrFormat)
{
    if (acm_->RegisterReceiveCodec(codec) == -1)
        return -1;
    if (amrFormat == AMRFileStorage && strcasecmp(codec.plname, "AMR") == 0)
        acm_->SetAMRDecoderPackingFormat(AMROctetAlligned);
    // Kept only once the module has accepted the codec, since Decode takes the payload type and
    // the time stamp step from it.
    receiveCodec_ = codec;
    return 0;
}

int32_t AudioCoder::Decode(AudioFrame& decoded, uint32_t frequencyHz, const int8_t* payload,
                           int32_t payloadLength)
{
    if (payloadLength > 0 && payload != nullptr) {
        // Opus time stamps run at 48 kHz whatever the codec's frequency, so the packet size is
        // scaled: 320 samples at 16000 Hz advance the stamp by 960. The frequency test avoids a
        // division by zero.
        if (strcasecmp(receiveCodec_.plname, "opus") == 0 && receiveCodec_.plfreq > 0)
            decodeTimestamp_ += uint32_t(receiveCodec_.pacsize) * 48000u / uint32_t(receiveCodec_.plfreq);
        else
            decodeTimestamp_ += uint32_t(receiveCodec_.pacsize);
        if (acm_->IncomingPayload(reinterpret_cast<const uint8_t*>(payload), payloadLength,
                                  uint8_t(receiveCodec_.pltype), decodeTimestamp_) == -1)
            return -1;
    }
    return acm_->PlayoutData10Ms(int32_t(frequencyHz), decoded);
}

int32_t AudioCoder::Encode(const AudioFrame& audio, int8_t* encodedData, uint32_t& encodedLength)
{
    // The frame is large; copied on the heap, not the stack.
    std::unique_ptr<AudioFrame> frame(new AudioFrame(audio));
    // The block's own time stamp is replaced by a running sample count, so gaps in the source do
    // not reach the encoder.
    frame->timeStamp_ = encodeTimestamp_;
    encodeTimestamp_ += frame->samples_per_channel_;
    encodedData_ = encodedData;
    encodedRoom_ = encodedLength;
    encodedLength_ = 0;
    if (acm_->Add10MsData(*frame) == -1) {
        encodedLength = 0;
        return -1;
    }
    // SendData runs inside this call when a frame is complete; otherwise encodedLength_ stays 0
    // and the caller gets success with no bytes.
    const int32_t processed = acm_->Process();
    encodedLength = encodedLength_;
    encodedData_ = nullptr;
    return processed < 0 ? -1 : 0;
}

int32_t AudioCoder::GetAACCookie(void** cookie)
{
    return acm_->GetAACCookie(cookie);
}

int32_t AudioCoder::SendData(FrameType, uint8_t, uint32_t, const uint8_t* payloadData,
                             uint16_t payloadSize, const RTPFragmentationHeader*)
{
    // A frame larger than the caller's room is refused whole, never cut.
    if (encodedData_ == nullptr || payloadSize > encodedRoom_) {
        Trace::Add(kTraceError, kTraceVoice, int32_t(instanceId_),
                   "AudioCoder: encoded frame of %u bytes does not fit", payloadSize);
        return -1;
    }
    std::memcpy(encodedData_, payloadData, payloadSize);
    encodedLength_ = payloadSize;
    return 0;
}

void PassAACCookie(AudioCoder& coder, const CodecInst& codec, MediaFile* file, int64_t nowMs)
{
    // Matches by prefix, so any payload name starting with "AAC" counts, in either case.
    if (strncasecmp(codec.plname, "AAC", 3) != 0 ||
        (codec.cookielen == 4 && std::memcmp(codec.cookie, "adts", 4) == 0))
        return;
    void* cookie = nullptr;
    const int32_t length = coder.GetAACCookie(&cookie);
    if (length > 0 && cookie != nullptr)
        file->IncomingAudioCookie(static_cast<const uint8_t*>(cookie), uint32_t(length), nowMs);
}

} // namespace ruvedor
