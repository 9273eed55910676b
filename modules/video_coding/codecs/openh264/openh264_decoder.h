// The software H.264 decoder over OpenH264, and the parser that turns the
// RTP payloads of one picture into plain NAL units without decoding.
//
// The decoder rebuilds an Annex-B access unit from the picture's payload
// fragments, offers it to the callback's OnEncodedImage hook, decodes it and
// copies the picture into a packed I420 buffer. Outside the baseline profile
// OpenH264 reorders (B-frames): a picture comes out with a later access unit
// carrying its own time stamp (Decode answers kVcmPictureHeld while it holds
// one back), and Flush hands out the rest at the stream's end. It reports decoded frame
// numbers and marked long-term references, and after a lost picture a
// recovery request (top bit set) instead of asking for a key frame when
// long-term references are on. One thread (the coding module's decode
// thread) drives it; no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/video_coding/codecs/h264/h264_payload.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"

class ISVCDecoder;

namespace ruvedor {

// Label of the OpenH264 adapters' buffers.
inline constexpr char kOpenH264Label[] = "/ruvedor/video/codec/openh264";

// Bytes of a packed I420 picture (chroma planes of whole pairs).
inline uint32_t OpenH264PictureBytes(uint32_t w, uint32_t h)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(w) * h + 2ull * ((w + 1) / 2) * ((h + 1) / 2));
}

// Trace function handed to OpenH264: its level 1 is an error, 2 a warning,
// the rest debug lines.
void OpenH264Trace(void* context, int level, const char* text);

// What slice headers need from the last sequence parameter set to be read
// up to frame_num: its bits (log2_max_frame_num, 0 = no set read yet) and
// whether a colour-plane field comes before it.
struct H264FrameNumberContext {
    int bits = 0;
    bool separateColourPlane = false;
};

// Reads an Annex B access unit up to its first slice: a parameter set on the
// way updates the context; the slice gives its frame_num and whether it is a
// reference picture. False when no slice could be read that far.
bool H264ReadFrameNumber(const uint8_t* accessUnit, size_t length, H264FrameNumberContext& context, int& frameNumber,
                         bool& reference);

class OpenH264Decoder : public VideoDecoder {
public:
    OpenH264Decoder();
    ~OpenH264Decoder() override;

    int32_t InitDecode(const VideoCodec* settings, int numberOfCores) override;
    int32_t Decode(const EncodedImage& image, bool missingFrames, const RTPFragmentationHeader* fragmentation,
                   const CodecSpecificInfo* info, int64_t renderTimeMs) override;
    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t Reset() override;
    VideoDecoder* Copy() override { return nullptr; }
    void SetDecodePassThrough(bool enable) override { passThrough_ = enable; }
    int32_t Flush() override;
    bool BridgedMissingFrames() const override { return bridged_; }

private:
    int32_t Lost(int temporalId);
    int32_t Deliver(unsigned char* planes[3], int stride[2], int width, int height, uint32_t timeStamp, bool key);
    bool Depacketize(const EncodedImage& image, const RTPFragmentationHeader* fragmentation);
    // Reads the parameter set and first slice of the depacketised access
    // unit: its frame number and whether it is a reference picture.
    bool ReadFrameNumber(int& frameNumber, bool& reference);
    // A whole picture after a break in the sequence numbers: true when its
    // frame number shows that no reference picture went missing (the
    // packets lost were ones without media, as FEC packets are).
    bool FollowsLastReference();
    void DecodedReference();

    ISVCDecoder* decoder_ = nullptr;
    bool initialised_ = false;
    VideoCodec settings_{};
    DecodedImageCallback* callback_ = nullptr;
    std::vector<uint8_t> accessUnit_;
    H264PayloadWalker walker_;
    RawImage decodedImage_;
    bool passThrough_ = false;
    bool rpsi_ = false;
    bool waitForRecovery_ = true;
    bool bridged_ = false;   // the last input followed its reference across a sequence gap
    uint16_t lastFrameNumber_ = 0;
    int lastLtrFrameNumber_ = 0;
    int lossCounter_ = -1;
    uint32_t idrPictureId_ = 0;
    int skippedCount_ = 0;
    int skipLimit_ = 0;
    H264FrameNumberContext frameNumbers_;
    int lastReferenceFrameNumber_ = -1;   // of the last reference picture decoded, -1 = unknown
    // The frame number of accessUnit_, read at most once.
    struct UnitFrameNumber {
        bool read = false, found = false, reference = false;
        int number = 0;
    } unitNumber_;
};

// Payload fragments of one picture to NAL units without start codes, one
// output fragment per unit. The output image and fragmentation header belong
// to the parser and stay valid until the next Parse or Release.
class OpenH264Parser {
public:
    OpenH264Parser();
    ~OpenH264Parser();
    OpenH264Parser(const OpenH264Parser&) = delete;
    OpenH264Parser& operator=(const OpenH264Parser&) = delete;

    // 0, or -4 for an image without buffer, an empty or incomplete image, a
    // missing fragmentation header or fragments that do not fit the image.
    int32_t Parse(const EncodedImage& image, const RTPFragmentationHeader* fragmentation, EncodedImage** outImage,
                  RTPFragmentationHeader** outFragmentation);
    int32_t Release();

private:
    std::vector<uint8_t> units_;
    H264PayloadWalker walker_;
    EncodedImage image_;
    RTPFragmentationHeader fragmentation_;
};

} // namespace ruvedor
