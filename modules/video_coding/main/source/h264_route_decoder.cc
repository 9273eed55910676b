/*
 * Decodes H.264 with a software decoder and moves the stream to a platform decoder when a key
 * frame's SPS names a profile other than Baseline. Calls go to whichever decoder is active, while
 * settings, callback and pass-through flag are remembered so that the platform decoder can be set
 * up in the middle of a stream. The switch goes one way and is tried once per object.
 */
#include "modules/video_coding/main/source/h264_route_decoder.h"

#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

constexpr int kBaseline = 66;

int ProfileOf(const uint8_t* nal, size_t length)
{
    // The low five bits of the first byte are the NAL type, 7 for an SPS, and the next byte is the
    // profile: 0x67 0x64 gives 100.
    return length >= 2 && (nal[0] & 0x1F) == 7 ? nal[1] : -1;
}

} // namespace

H264RouteDecoder::H264RouteDecoder(VideoDecoder* software, std::function<VideoDecoder*()> platform)
    : software_(software), active_(software), makePlatform_(std::move(platform))
{
}

H264RouteDecoder::~H264RouteDecoder() = default;

int H264RouteDecoder::SpsProfile(const EncodedImage& image, const RTPFragmentationHeader* f)
{
    if (!image.buffer)
        return -1;
    if (f && f->fragmentationVectorSize > 0) {
        for (uint16_t i = 0; i < f->fragmentationVectorSize; ++i) {
            const size_t at = f->fragmentationOffset[i], length = f->fragmentationLength[i];
            // Subtracting avoids an overflow in offset plus length. In a 100-byte image, offset 90
            // with length 20 fails, as only 10 bytes are left.
            if (at >= image.length || length > image.length - at)
                return -1;
            const int p = ProfileOf(image.buffer + at, length);
            if (p >= 0)
                return p;
        }
        return -1;
    }
    // Without a fragment table the NAL units are found by their 00 00 01 start codes; a four-byte
    // start code matches on its last three bytes.
    for (size_t i = 0; i + 3 < image.length; ++i)
        if (image.buffer[i] == 0 && image.buffer[i + 1] == 0 && image.buffer[i + 2] == 1) {
            const int p = ProfileOf(image.buffer + i + 3, image.length - i - 3);
            if (p >= 0)
                return p;
        }
    return -1;
}

int32_t H264RouteDecoder::InitDecode(const VideoCodec* settings, int numberOfCores)
{
    if (settings) {
        settings_ = *settings;
        cores_ = numberOfCores;
    }
    const int32_t r = active_->InitDecode(settings, numberOfCores);
    initialised_ = r == 0;
    return r;
}

int32_t H264RouteDecoder::Decode(const EncodedImage& image, bool missingFrames,
                                 const RTPFragmentationHeader* fragmentation, const CodecSpecificInfo* info,
                                 int64_t renderTimeMs)
{
    if (initialised_ && !tried_ && active_ == software_.get() && image.frameType == kKeyFrame) {
        const int profile = SpsProfile(image, fragmentation);
        // A Baseline or missing SPS does not use up the attempt, so a later key frame can still
        // cause the switch.
        if (profile >= 0 && profile != kBaseline) {
            tried_ = true;   // one attempt: a platform without the decoder keeps the software one
            VideoDecoder* d = makePlatform_ ? makePlatform_() : nullptr;
            // Initialised before the software decoder is given up, so a failure here leaves
            // decoding as it was.
            if (d && d->InitDecode(&settings_, cores_) == 0) {
                Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1,
                           "H264RouteDecoder: profile %d goes to the platform decoder", profile);
                platform_.reset(d);
                platform_->RegisterDecodeCompleteCallback(callback_);
                platform_->SetDecodePassThrough(passThrough_);
                // Flushed before the release, so that pictures still held back are delivered
                // first.
                software_->Flush();
                software_->Release();
                active_ = platform_.get();
            } else {
                delete d;
            }
        }
    }
    // The key frame that caused the switch is decoded by the new decoder, which therefore starts
    // on a key frame.
    return active_->Decode(image, missingFrames, fragmentation, info, renderTimeMs);
}

int32_t H264RouteDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback)
{
    callback_ = callback;
    return active_->RegisterDecodeCompleteCallback(callback);
}

int32_t H264RouteDecoder::Release()
{
    // No switch happens until InitDecode succeeds again; the active decoder and the used-up
    // attempt stay as they are.
    initialised_ = false;
    return active_->Release();
}

int32_t H264RouteDecoder::Reset()
{
    return active_->Reset();
}

void H264RouteDecoder::SetDecodePassThrough(bool enable)
{
    passThrough_ = enable;
    active_->SetDecodePassThrough(enable);
}

int32_t H264RouteDecoder::Flush()
{
    return active_->Flush();
}

} // namespace ruvedor
