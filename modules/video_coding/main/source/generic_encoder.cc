/*
 * Runs a codec adapter for sending. Encode maps the frame's start time under its time stamp and
 * calls the encoder; the encoder answers through Encoded, which looks the start up, filters
 * layered pictures, reports the size to media optimisation, builds the RTP video header and sends.
 * Encoded's steps are ordered: a filtered picture reaches neither media optimisation nor the
 * transport, and key frames and quality figures count only after a successful send. Codec type and
 * internal-source flag are pushed from the encoder wrapper to the callback.
 */
#include "modules/video_coding/main/source/generic_encoder.h"

#include <cstring>

#include "modules/video_coding/main/source/frame_dropper.h"
#include "modules/video_coding/main/source/media_optimization.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// Holds the media-optimisation lock when one is set.
class MediaOptScope {
public:
    // A null lock makes the scope do nothing, so Encoded can use it whether or not a lock was set.
    explicit MediaOptScope(CriticalSectionWrapper* lock) : lock_(lock)
    {
        if (lock_)
            lock_->Enter();
    }
    ~MediaOptScope()
    {
        if (lock_)
            lock_->Leave();
    }
    // A copy would leave the lock a second time.
    MediaOptScope(const MediaOptScope&) = delete;
    MediaOptScope& operator=(const MediaOptScope&) = delete;

private:
    CriticalSectionWrapper* lock_;
};

const char kCodecLabel[] = "/ruvedor/video/codec";

// A null input asks for four delta frames; otherwise the input must hold four entries.
void ConvertFrameTypes(const FrameType* in, VideoFrameType* out)
{
    for (int i = 0; i < 4; ++i)
        out[i] = ConvertFrameType(in ? in[i] : kVideoFrameDelta);
}

// The RTP video header's codec values of the types that carry a header.
uint32_t HeaderCodecValue(VideoCodecType type)
{
    switch (type) {
    case kVideoCodecH264SVC:
        return 14;
    case kVideoCodecVP8:
        return 8;
    case kVideoCodecH265:
        return 16;
    case kVideoCodecVP9:
        return 17;
    case kVideoCodecAV1:
        return 19;
    default:
        return 0;
    }
}

// False for codec types that carry no header (outside 3..7).
bool FillVideoHeader(const CodecSpecificInfo& info, RTPVideoHeader& h)
{
    if (info.codecType < kVideoCodecH264SVC || info.codecType > kVideoCodecAV1)
        return false;
    // Fields that the branch below does not assign go out as zero, such as simulcastIdx for
    // everything but VP8.
    std::memset(&h, 0, sizeof(h));
    h.codec = HeaderCodecValue(info.codecType);
    switch (info.codecType) {
    case kVideoCodecH264SVC:
    case kVideoCodecH265:
    case kVideoCodecAV1: {
        // H.265 and AV1 pictures are read from the H264 member as well, so their adapters must
        // fill that one.
        const CodecSpecificInfoH264& s = info.codecSpecific.H264;
        h.codecHeader.Layered.empty = 0;
        h.codecHeader.Layered.pictureId = s.pictureId;
        h.codecHeader.Layered.layerSyncInfo = s.layerSyncInfo;
        h.layerIndex = s.layerIndex;
        break;
    }
    case kVideoCodecVP8: {
        const CodecSpecificInfoVP8& s = info.codecSpecific.VP8;
        RTPVideoHeaderVP8& v = h.codecHeader.VP8;
        // The defaults come first, since the assignments after them would otherwise be
        // overwritten.
        v.InitRTPVideoHeaderVP8();
        v.pictureId = s.pictureId;
        v.nonReference = s.nonReference;
        v.temporalIdx = static_cast<int8_t>(s.temporalIdx);
        v.layerSync = s.layerSync;
        v.tl0PicIdx = static_cast<int16_t>(s.tl0PicIdx);
        v.keyIdx = s.keyIdx;
        h.simulcastIdx = s.simulcastIdx;
        break;
    }
    case kVideoCodecVP9: {
        const CodecSpecificInfoVP9& s = info.codecSpecific.VP9;
        RTPVideoHeaderVP9& v = h.codecHeader.VP9;
        v.InitRTPVideoHeaderVP9();
        v.interPicPredicted = s.interPicPredicted;
        v.flexibleMode = s.flexibleMode;
        v.ssDataAvailable = s.ssDataAvailable;
        v.pictureId = s.pictureId;
        v.temporalIdx = s.temporalIdx;
        v.spatialIdx = s.spatialIdx;
        v.temporalUpSwitch = s.temporalUpSwitch;
        v.interLayerPredicted = s.interLayerPredicted;
        v.gofIdx = s.gofIdx;
        // The layer sizes and the picture group are copied only when the encoder marks them as
        // present; otherwise the header keeps its initial values for them.
        if (s.ssDataAvailable) {
            v.numSpatialLayers = std::min<size_t>(s.numSpatialLayers, kVp9MaxSpatialLayers);
            v.spatialLayerResolutionPresent = true;
            for (size_t i = 0; i < v.numSpatialLayers; ++i) {
                v.width[i] = s.width[i];
                v.height[i] = s.height[i];
            }
            v.numFramesInGof = s.numFramesInGof;
            for (size_t i = 0; i < v.numFramesInGof; ++i) {
                v.gofTemporalIdx[i] = s.gofTemporalIdx[i];
                v.gofTemporalUpSwitch[i] = s.gofTemporalUpSwitch[i];
                // Capped before the inner loop, which runs on the capped count and so copies at
                // most kVp9MaxRefPics differences for each picture.
                v.gofNumRefPics[i] = std::min<uint8_t>(s.gofNumRefPics[i], kVp9MaxRefPics);
                for (int r = 0; r < v.gofNumRefPics[i]; ++r)
                    v.gofPidDiff[i][r] = s.gofPidDiff[i][r];
            }
        }
        break;
    }
    default:
        break;
    }
    return true;
}

} // namespace

VCMEncodedFrameCallback::VCMEncodedFrameCallback(TickTimeBase* clock, int32_t id) : clock_(clock), id_(id) {}

// A payload type of 0 switches the fallback off; otherwise Encoded uses it in place of the normal
// one for pictures of this codec type.
void VCMEncodedFrameCallback::SetFallback(uint32_t codecType, uint8_t payloadType)
{
    fallbackCodecType_ = codecType;
    fallbackPayloadType_ = payloadType;
}

void VCMEncodedFrameCallback::SetEncoderSendLevel(const uint8_t* level)
{
    // The top layer is the highest index with a level other than zero, and the four levels are
    // packed with index 0 in the lowest byte. Levels 15, 15, 0, 0 give top layer 1 and 0x00000F0F.
    // The array must hold four bytes.
    topLayer_ = level[3] ? 3 : level[2] ? 2 : level[1] ? 1 : 0;
    sendLevel_ = static_cast<uint32_t>(level[0]) | static_cast<uint32_t>(level[1]) << 8 |
                 static_cast<uint32_t>(level[2]) << 16 | static_cast<uint32_t>(level[3]) << 24;
    Trace::Add(kTraceInfo, kTraceVideoCoding, id_, "VCMEncodedFrameCallback::SetEncoderSendLevel level:%x",
               sendLevel_);
}

void VCMEncodedFrameCallback::MapEncodeStart(uint32_t timeStamp, int64_t startMs)
{
    std::lock_guard<std::mutex> l(mapLock_);
    // The map stores a pointer to the slot, not the time. Ring and map both have ten places, so a
    // start is overwritten when the tenth frame after it is mapped.
    encodeStarts_[nextStart_] = startMs;
    timestampMap_.Add(timeStamp, &encodeStarts_[nextStart_]);
    nextStart_ = (nextStart_ + 1) % kStartSlots;
}

int32_t VCMEncodedFrameCallback::Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                                         const RTPFragmentationHeader* fragmentation)
{
    bool known = false;
    int64_t start = 0;
    {
        std::lock_guard<std::mutex> l(mapLock_);
        if (const int64_t* slot = static_cast<int64_t*>(timestampMap_.Pop(image.timeStamp))) {
            known = true;
            // Copied while the lock is held, because MapEncodeStart may reuse the slot as soon as
            // it is released.
            start = *slot;
        }
    }
    int64_t now = clock_->MillisecondTimestamp();
    // Stays -1 for an unknown stamp. The probe is given that value, while EncodeTime keeps
    // reporting the last measured one.
    int encodeTime = -1;
    if (known) {
        encodeTime = static_cast<int>(now - start);
        lastEncodeTimeMs_.store(encodeTime, std::memory_order_relaxed);
    } else {
        Trace::Add(kTraceDebug, kTraceVideoCoding, id_, "Encoded timeStamp is wrong ");
    }

    uint8_t layer = 0;
    bool layered = info && (info->codecType == kVideoCodecH264SVC || info->codecType == kVideoCodecH265 ||
                            info->codecType == kVideoCodecAV1);
    // A layered picture without descriptors goes on as layer 0, unfiltered.
    if (layered && fragmentation && fragmentation->fragmentationVectorSize > 0 &&
        fragmentation->fragmentationLayer) {
        // The first fragment speaks for the whole picture. L is in bits 2 and 3, T in bits 4 and
        // 5, Q in bits 8 to 11: 0x0124 gives L 1, T 2 and Q 1.
        uint16_t d = fragmentation->fragmentationLayer[0];
        int L = d >> 2 & 3;
        int T = d >> 4 & 3;
        int Q = d >> 8 & 0xF;
        uint32_t mask = sendLevel_;
        if (topLayer_ < T) {
            // Receivers take fewer layers than were encoded: say so in every fragment.
            for (uint16_t i = 0; i < fragmentation->fragmentationVectorSize; ++i)
                fragmentation->fragmentationLayer[i] =
                    static_cast<uint16_t>((fragmentation->fragmentationLayer[i] & ~0x30) | topLayer_ << 4);
            T = topLayer_;
        } else if (topLayer_ > T) {
            // With T 1 this sets bits 8 to 11, so layer 1 gets level 15 whatever the receivers
            // asked for; the stored send level is not changed.
            mask |= 0x0Fu << (8 * T);   // the picture's own top layer goes at every level
        }
        // This comes before the filter, so a top-layer picture that is then dropped still counts
        // as work for the encoder.
        if (L == T && probe_ && probe_->Active())
            probe_->Update(now, encodeTime, image.frameType == kKeyFrame);
        // The low four bits of a layer's level say how many Q values pass: level 2 lets 0 and 1
        // through and drops 2, level 0 drops all. The encoder gets 0, so a filtered picture does
        // not look like an error.
        if (static_cast<int>(mask >> (8 * L) & 0x0F) <= Q)
            return 0;
        layer = static_cast<uint8_t>(L);
    }

    FrameType frameType = ConvertFrameType(static_cast<VideoFrameType>(image.frameType));
    uint32_t length = image.length;
    int value = 0;
    if (mediaOpt_) {
        // The scope ends with this block, so this lock is released again before the transport is
        // called. The returned value goes along to both transport calls.
        MediaOptScope scope(mediaOptLock_);
        value = mediaOpt_->UpdateWithEncodedData(static_cast<int32_t>(length), frameType, layer);
    }
    // Checked only here, so media optimisation has already counted the picture's size when there
    // is nowhere to send it.
    if (!transport_)
        return kVcmUninitialized;

    RTPVideoHeader header;
    const RTPVideoHeader* headerPtr = nullptr;
    uint8_t payloadType = payloadType_;
    if (info) {
        // For a codec type without a header the local struct stays unset, and the null pointer
        // keeps the transport from reading it.
        if (FillVideoHeader(*info, header))
            headerPtr = &header;
        if (fallbackPayloadType_ != 0 && info->codecType == fallbackCodecType_)
            payloadType = fallbackPayloadType_;
    }
    transport_->SendEncodedFrame(image, frameType, payloadType, length, fragmentation, headerPtr, value);
    // This result alone decides whether the picture counts as sent; on a negative one the
    // statistics below are skipped.
    int32_t r = transport_->SendData(frameType, payloadType, image.timeStamp, image.buffer, length, fragmentation,
                                     headerPtr, image.rotation, image.frameFlag != 0, value);
    if (r < 0)
        return r;
    // Several key pictures with one time stamp count once: stamps 9000, 9000 and 12000 add 2. The
    // flag lets the very first key frame count even when its stamp is 0, the initial value of the
    // last one.
    if (image.frameType == kKeyFrame && (!keyFrameCounted_ || image.timeStamp != lastKeyFrameTimeStamp_)) {
        keyFramesSent_.fetch_add(1, std::memory_order_relaxed);
        lastKeyFrameTimeStamp_ = image.timeStamp;
        keyFrameCounted_ = true;
    }
    if (mediaOpt_) {
        MediaOptScope scope(mediaOptLock_);
        // Values that say nothing are held back: a PSNR of 0.001 or less, a QP of 255, or a size
        // with a zero side.
        if (image.psnr > 0.001)
            mediaOpt_->UpdatePSNR(image.psnr);
        if (image.qp != 255)
            mediaOpt_->UpdateQp(image.qp);
        if (image.layerWidth != 0 && image.layerHeight != 0)
            mediaOpt_->UpdateVP9EncodedSize(image.layerWidth, image.layerHeight);
        // For an internal source the drop decision travels back as Encoded's return value, 1
        // meaning drop. It is taken while the lock is still held.
        if (internalSource_)
            return mediaOpt_->DropFrame() ? 1 : 0;
    }
    return 0;
}

VCMGenericEncoder::VCMGenericEncoder(VideoEncoder& encoder, bool internalSource)
    : encoder_(encoder), internalSource_(internalSource)
{
}

int32_t VCMGenericEncoder::InitEncode(const VideoCodec* settings, int32_t numberOfCores, uint32_t maxPayloadSize)
{
    if (!settings)
        return kVcmParameterError;
    // The rates are stored before the encoder is initialised, so they stay even if that fails;
    // SetRates stores them only after the encoder has accepted them.
    bitRate_ = settings->startBitrateKbps;
    frameRate_ = settings->maxFramerate;
    codecType_ = settings->codecType;
    screenContent_ = settings->mode == 1;
    if (callback_)
        callback_->SetCodecType(codecType_);
    return encoder_.InitEncode(settings, numberOfCores, maxPayloadSize);
}

int32_t VCMGenericEncoder::Encode(const VideoFrame& frame, const CodecSpecificInfo* info,
                                  const FrameType* frameTypes, int64_t encodeStartMs)
{
    if (!callback_)
        return kVcmUninitialized;   // no map to time the picture, nowhere to send it
    RawImage image;
    image.width = frame.width;
    image.height = frame.height;
    image.timeStamp = frame.timeStamp;
    image.buffer = frame.buffer;
    image.length = frame.length;
    image.size = frame.size;
    image.frameFlag = frame.frameFlags & 1;
    image.label = kCodecLabel;
    VideoFrameType types[4];
    ConvertFrameTypes(frameTypes, types);
    // Must precede the encode call, since the encoder may deliver the picture from within it and
    // Encoded would not find the start.
    callback_->MapEncodeStart(frame.timeStamp, encodeStartMs);
    int32_t r = encoder_.Encode(image, info, types);
    // One retry at most. The start is not mapped again, so a picture from the second attempt is
    // timed from the first. For other content the retry code goes back to the caller.
    if (r == kVcmEncodeRetry && screenContent_)
        r = encoder_.Encode(image, info, types);
    return r;
}

int32_t VCMGenericEncoder::Release()
{
    bitRate_ = 0;
    frameRate_ = 0;
    // Encode returns kVcmUninitialized from here on until a callback is registered again.
    callback_ = nullptr;
    return encoder_.Release();
}

int32_t VCMGenericEncoder::SetRates(uint32_t bitRateKbps, uint32_t frameRate)
{
    Trace::Add(kTraceDebug, kTraceVideoCoding, 0, "Required encode bitrate:%i, framerate %i",
               static_cast<int>(bitRateKbps), static_cast<int>(frameRate));
    int32_t r = encoder_.SetRates(bitRateKbps, frameRate);
    // On failure BitRate and FrameRate keep reporting the last accepted values.
    if (r < 0)
        return r;
    bitRate_ = bitRateKbps;
    frameRate_ = frameRate;
    return 0;
}

int32_t VCMGenericEncoder::SetChannelParameters(int32_t packetLoss, int rtt)
{
    return encoder_.SetChannelParameters(static_cast<uint32_t>(packetLoss), rtt);
}

int32_t VCMGenericEncoder::SetQP(VideoCodecQpMode mode)
{
    return encoder_.SetQP(mode);
}

int32_t VCMGenericEncoder::ResetResolution(int width, int height, int numberOfCores)
{
    return encoder_.ResetResolution(width, height, numberOfCores);
}

void VCMGenericEncoder::SetEncoderSendLevel(const uint8_t* sendLevel)
{
    encoder_.SetEncoderSendLevel(sendLevel);
}

int32_t VCMGenericEncoder::CodecConfigParameters(uint8_t* buffer, int32_t size)
{
    return encoder_.CodecConfigParameters(buffer, size);
}

int32_t VCMGenericEncoder::GetCodecError()
{
    return encoder_.GetCodecError();
}

int32_t VCMGenericEncoder::SetPeriodicKeyFrames(bool enable)
{
    return encoder_.SetPeriodicKeyFrames(enable);
}

const char* VCMGenericEncoder::GetEncodeType()
{
    return encoder_.GetEncodeType();
}

int32_t VCMGenericEncoder::RequestFrame(const FrameType* frameTypes)
{
    RawImage image;   // all zero, frame flag 1, label "/"
    VideoFrameType types[4];
    ConvertFrameTypes(frameTypes, types);
    // Goes to the encoder even without a callback, and no start is mapped for it.
    return encoder_.Encode(image, nullptr, types);
}

int32_t VCMGenericEncoder::RegisterEncodeCallback(VCMEncodedFrameCallback* callback)
{
    callback_ = callback;
    if (callback) {
        // InitEncode pushes the codec type as well, so the callback gets it whichever of the two
        // calls comes first.
        callback->SetCodecType(codecType_);
        callback->SetInternalSource(internalSource_);
    }
    return encoder_.RegisterEncodeCompleteCallback(callback);
}

} // namespace ruvedor
