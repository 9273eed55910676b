// The capturer as the external encoder of one channel encoder: the encoder
// face, the attachment to the encoder, the assembly of the camera's encoded
// pieces into images and the end of pre-encoding.
#include <algorithm>
#include <cstring>
#include <new>

#include "modules/interface/zez_video_api.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/vie_capturer.h"
#include "video_engine/vie_encoder.h"

namespace ruvedor {

namespace {

// The framework descriptor's flag word as the capturer reads it.
constexpr uint64_t kPieceEndsFrame = 1ull << 16;
constexpr int kPieceValueShift = 18;
constexpr uint64_t kPieceKeyFrame = 1ull << 24;
constexpr uint16_t kKeyLevelBit = 0x40;

// Camera encoder frame types.
constexpr int32_t kCameraKeyFrame = 3;
constexpr int32_t kCameraNextFrame = 0;

// Longest codec name read from a descriptor (payload names are shorter).
constexpr size_t kMaxPieceCodecName = 64;

VideoCodecType PieceCodecType(const char* name, uint32_t pre_encoded_type)
{
    const size_t n = name ? strnlen(name, kMaxPieceCodecName) : 0;
    auto is = [&](const char* s) { return n == std::strlen(s) && std::memcmp(name, s, n) == 0; };
    if (is("H264-SVC") || is("H264"))
        return pre_encoded_type == kVideoCodecH264 || pre_encoded_type == kVideoCodecH264SVC
                   ? static_cast<VideoCodecType>(pre_encoded_type)
                   : kVideoCodecH264SVC;
    return is("AV1") ? kVideoCodecAV1 : kVideoCodecNone;
}

} // namespace

int ViECapturer::PreEncodeToViEEncoder(const VideoCodec& codec, ViEEncoder& vie_encoder, int vie_encoder_id)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s(capture_device_id: %d)", __func__, capture_id_);
    // A release still to finish is finished first: it must not make the
    // encoder a raw-frame callback again once it is pre-encoded.
    ReconnectReleasedEncoder();
    if (!Started()) {
        Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s(capture_device_id: %d Capture device not starting)",
                   __func__, capture_id_);
        return -1;
    }
    if (PreEncoding()) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "%s(capture_device_id: %d Capture device already encoding)",
                   __func__, capture_id_);
        return -1;
    }
    {
        CriticalSectionScoped lock(*encoder_cs_);
        VideoCaptureEncodeInterface* capture_encoder = capture_module_->GetEncodeInterface(codec);
        if (!capture_encoder)
            return -1;
        capture_encoder_ = capture_encoder;
    }
    // Without the encoder lock: the coding module calls this capturer's
    // encoder face, which takes it, under its own send lock.
    if (vie_encoder.RegisterExternalEncoder(this, codec, true) != 0)
        return -1;
    // Raw frames no longer reach the encoder (it may not be a callback yet).
    ViEFrameProviderBase::DeregisterFrameCallback(&vie_encoder);
    CriticalSectionScoped lock(*encoder_cs_);
    pre_encoded_codec_ = codec;
    pre_encoded_codec_type_ = codec.codecType;
    CriticalSectionScoped handover(*handover_cs_);
    pre_encoding_encoder_id_ = vie_encoder_id;
    pre_encoding_encoder_ = &vie_encoder;
    return 0;
}

void ViECapturer::EndPreEncoding()
{
    ViEEncoder* encoder = pre_encoding_encoder_.load();
    if (!encoder) {
        ReconnectReleasedEncoder();
        return;
    }
    uint8_t payload_type;
    {
        CriticalSectionScoped lock(*encoder_cs_);
        payload_type = pre_encoded_codec_.payloadType;
    }
    encoder->DeRegisterExternalEncoder(payload_type);
    // The coding module had already let go of the capturer (another codec
    // replaced it): end here, or the encoder would never get frames again.
    if (pre_encoding_encoder_.load() == encoder)
        Release();
    ReconnectReleasedEncoder();
}

void ViECapturer::ReconnectReleasedEncoder()
{
    CriticalSectionScoped reconnect(*reconnect_cs_);
    ViEEncoder* encoder;
    int encoder_id;
    {
        CriticalSectionScoped handover(*handover_cs_);
        encoder = released_encoder_;
        encoder_id = released_encoder_id_;
        released_encoder_ = nullptr;
    }
    if (!encoder)
        return;
    RegisterFrameCallback(encoder_id, encoder);
    encoder->AddFrameMergeMember(capture_id_, 0);
}

int ViECapturer::DeregisterFrameCallback(const ViEFrameCallback* callback)
{
    ViEEncoder* encoder = nullptr;
    bool released = false;
    {
        // Waits for a reconnection under way; one not yet begun is dropped.
        CriticalSectionScoped reconnect(*reconnect_cs_);
        CriticalSectionScoped handover(*handover_cs_);
        ViEEncoder* attached = pre_encoding_encoder_.load();
        if (attached && static_cast<const ViEFrameCallback*>(attached) == callback) {
            encoder = attached;
            pre_encoding_encoder_ = nullptr;
        }
        if (released_encoder_ && static_cast<const ViEFrameCallback*>(released_encoder_) == callback) {
            released_encoder_ = nullptr;
            released = true;
        }
    }
    if (released)
        return 0;
    if (!encoder)
        return ViEFrameProviderBase::DeregisterFrameCallback(callback);
    uint8_t payload_type;
    {
        CriticalSectionScoped lock(*encoder_cs_);
        payload_type = pre_encoded_codec_.payloadType;
    }
    CriticalSectionScoped deliver(*deliver_cs_);
    encoder->DeRegisterExternalEncoder(payload_type);
    return 0;
}

bool ViECapturer::IsFrameCallbackRegistered(const ViEFrameCallback* callback)
{
    ViEEncoder* attached = pre_encoding_encoder_.load();
    if (attached && static_cast<const ViEFrameCallback*>(attached) == callback)
        return true;
    {
        // Released and about to be reconnected: still this device's.
        CriticalSectionScoped handover(*handover_cs_);
        if (released_encoder_ && static_cast<const ViEFrameCallback*>(released_encoder_) == callback)
            return true;
    }
    return ViEFrameProviderBase::IsFrameCallbackRegistered(callback);
}

int ViECapturer::Reset()
{
    CriticalSectionScoped lock(*capture_cs_);
    ClearPreEncodedAssembly();
    return 0;
}

void ViECapturer::ClearPreEncodedAssembly()
{
    assembled_image_.length = 0;
    assembly_fragments_.fragmentationVectorSize = 0;
    pre_encoded_frames_ = 0;
}

// Encoder face.

int32_t ViECapturer::InitEncode(const VideoCodec* codec, int, uint32_t max_payload_size)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s(capture_device_id: %d)", __func__, capture_id_);
    CriticalSectionScoped lock(*encoder_cs_);
    if (!codec || !capture_encoder_)
        return -1;
    return capture_encoder_->ConfigureEncoder(*codec, max_payload_size);
}

int32_t ViECapturer::Encode(const RawImage&, const CodecSpecificInfo*, const VideoFrameType* types)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s(capture_device_id: %d)", __func__, capture_id_);
    CriticalSectionScoped lock(*encoder_cs_);
    if (!capture_encoder_)
        return kVcmUninitialized;
    const uint32_t type = types ? static_cast<uint32_t>(types[0]) : kDeltaFrame;
    if (type == kKeyFrame)
        return capture_encoder_->EncodeFrameType(kCameraKeyFrame);
    if (type == 4)
        return capture_encoder_->EncodeFrameType(kCameraNextFrame);
    return kVcmParameterError;
}

int32_t ViECapturer::RegisterEncodeCompleteCallback(EncodedImageCallback* callback)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s(capture_device_id: %d)", __func__, capture_id_);
    CriticalSectionScoped lock(*encoder_cs_);
    if (!capture_encoder_)
        return kVcmUninitialized;
    CriticalSectionScoped capture(*capture_cs_);
    encode_complete_callback_ = callback;
    return 0;
}

int32_t ViECapturer::SetChannelParameters(uint32_t packet_loss, int rtt)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s(capture_device_id: %d)", __func__, capture_id_);
    CriticalSectionScoped lock(*encoder_cs_);
    return capture_encoder_ ? capture_encoder_->SetChannelParameters(packet_loss, rtt) : kVcmUninitialized;
}

int32_t ViECapturer::SetRates(uint32_t bitrate, uint32_t frame_rate)
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s(capture_device_id: %d)", __func__, capture_id_);
    CriticalSectionScoped lock(*encoder_cs_);
    return capture_encoder_ ? capture_encoder_->SetRates(bitrate, frame_rate) : kVcmUninitialized;
}

int32_t ViECapturer::Release()
{
    Trace::Add(kTraceInfo, kTraceVideo, TraceId(), "%s(capture_device_id: %d)", __func__, capture_id_);
    {
        CriticalSectionScoped capture(*capture_cs_);
        encode_complete_callback_ = nullptr;
    }
    {
        CriticalSectionScoped lock(*encoder_cs_);
        pre_encoded_codec_.codecType = kVideoCodecNone;
        pre_encoded_codec_type_ = kVideoCodecNone;
        if (capture_encoder_)
            capture_encoder_->ConfigureEncoder(pre_encoded_codec_, 0);
    }
    // The coding module calls this under its send lock, which frame delivery
    // takes inside the provider lock: the encoder is registered again once
    // that lock is left (ReconnectReleasedEncoder), by whoever made the
    // module let go, or else by the capture thread, woken here.
    // Forgotten at once, so that the new registration adapts the capture format.
    {
        CriticalSectionScoped handover(*handover_cs_);
        ViEEncoder* encoder = pre_encoding_encoder_.exchange(nullptr);
        if (!encoder)
            return 0;
        released_encoder_ = encoder;
        released_encoder_id_ = pre_encoding_encoder_id_;
    }
    capture_event_->Set();
    return 0;
}

// Assembly, on the module's thread with the capture lock held.

void ViECapturer::AssemblePreEncodedPiece(const VideoFrame& piece, void* descriptor)
{
    auto& enc = *static_cast<ZezCaptureEncoder*>(descriptor);
    if (!encode_complete_callback_)
        return;
    if (piece.width != assembled_image_.encodedWidth || piece.height != assembled_image_.encodedHeight) {
        // A half-assembled frame is lost with the old size.
        const uint64_t bytes = uint64_t{piece.width} * piece.height * 3;
        assembly_.reset(bytes && bytes <= UINT32_MAX ? new (std::nothrow) uint8_t[bytes] : nullptr);
        assembled_image_.buffer = assembly_.get();
        assembled_image_.size = assembly_ ? static_cast<uint32_t>(bytes) : 0;
        assembled_image_.encodedWidth = piece.width;
        assembled_image_.encodedHeight = piece.height;
        assembled_image_.length = 0;
        assembly_fragments_.fragmentationVectorSize = 0;
        InformExternalEncodeSize(capture_id_, static_cast<int32_t>(piece.width), static_cast<int32_t>(piece.height));
    }
    const uint32_t length = piece.buffer ? std::min(piece.length, piece.size) : 0;
    RTPFragmentationHeader& frag = assembly_fragments_;
    if (uint64_t{assembled_image_.length} + length > assembled_image_.size || frag.fragmentationVectorSize == UINT16_MAX) {
        Trace::Add(kTraceError, kTraceVideo, TraceId(), "svc file overflow per frame");
        enc.flags |= kPieceEndsFrame;
    } else {
        if (frag.fragmentationVectorSize == frag.fragmentationCapacity)
            frag.SetCapacity(static_cast<uint16_t>(std::min<uint32_t>(frag.fragmentationCapacity * 2u, UINT16_MAX)));
        const uint16_t f = frag.fragmentationVectorSize++;
        frag.fragmentationOffset[f] = assembled_image_.length;
        frag.fragmentationLength[f] = length;
        frag.fragmentationLayer[f] = static_cast<uint16_t>(enc.flags & 0xFFFF);
        frag.fragmentationPlType[f] = 0;
        frag.fragmentationTimeDiff[f] = 0;
        if (length)
            std::memcpy(assembled_image_.buffer + assembled_image_.length, piece.buffer, length);
        assembled_image_.length += length;
        if (!(enc.flags & kPieceEndsFrame))
            return;
    }
    // A frame whose first piece overflowed has nothing to send.
    if (frag.fragmentationVectorSize == 0)
        return;

    const uint64_t flags = enc.flags;
    const bool key = (flags & kPieceKeyFrame) != 0;
    CodecSpecificInfo info;
    std::memset(&info, 0, sizeof info);
    info.codecType = PieceCodecType(enc.codec, pre_encoded_codec_type_.load());
    // The camera's six-bit value travels as the layered header's sync info.
    info.codecSpecific.H264.layerSyncInfo = static_cast<uint32_t>(flags >> kPieceValueShift & 0x3F);
    assembled_image_.rotation = static_cast<uint16_t>(piece.rotation);
    assembled_image_.frameFlag = 1;   // delivered from the capturer
    assembled_image_.completeFrame = 1;
    assembled_image_.frameType = key ? kKeyFrame : kDeltaFrame;
    if (key)
        frag.fragmentationLayer[0] |= kKeyLevelBit;
    ++pre_encoded_frames_;
    if (pre_encoded_frames_ % 100 == 0 || key) {
        const size_t n = enc.codec ? strnlen(enc.codec, kMaxPieceCodecName) : 0;
        Trace::Add(kTraceStateInfo, kTraceVideo, TraceId(),
                   "OnIncomingCapturedFrame codec:%.*s, total:%d, key:%d, angle:%d, width:%d, height:%d, length:%d, "
                   "level:%u",
                   static_cast<int>(n), enc.codec ? enc.codec : "", static_cast<int>(pre_encoded_frames_), key ? 1 : 0,
                   static_cast<int>(assembled_image_.rotation), static_cast<int>(assembled_image_.encodedWidth),
                   static_cast<int>(assembled_image_.encodedHeight), static_cast<int>(assembled_image_.length),
                   static_cast<unsigned>(frag.fragmentationLayer[0]));
    }
    assembled_image_.timeStamp = piece.timeStamp;
    encode_complete_callback_->Encoded(assembled_image_, &info, &frag);
    assembled_image_.length = 0;
    frag.fragmentationVectorSize = 0;
}

} // namespace ruvedor
