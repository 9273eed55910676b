// H.264 and H.265 over media-framework codec classes, speaking NAL units to
// the engine. The encoders split the class's output (Annex-B streams or
// single NAL units) into units, keep the parameter sets and put them in
// front of every IDR picture: one fragment per unit. The decoders rebuild
// the units of a picture's RTP payloads (RFC 6184 / RFC 7798), read the
// picture size from the SPS, reset the class when an IDR brings a new size,
// wait for a key frame after a loss, and feed the class unit by unit or one
// Annex-B access unit per picture (frame mode).
//
// Threads: the encoders have no lock (one caller thread); the decoders' lock
// serialises Decode, Reset and Release, and their output function runs
// without it on whatever thread the class delivers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/video_coding/codecs/h264/h264_payload.h"
#include "modules/video_coding/codecs/oxel/zez_video_codec.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace ruvedor {

VideoEncoder* CreateOxelH264Encoder(const char* className, const ZezCodecClass* cls);
VideoDecoder* CreateOxelH264Decoder(const char* className, const ZezCodecClass* cls);
VideoEncoder* CreateOxelH265Encoder(const char* className, const ZezCodecClass* cls);
VideoDecoder* CreateOxelH265Decoder(const char* className, const ZezCodecClass* cls);

// Picture size from an SPS NAL unit (header included); false when the unit
// ends before the size fields. H.264 heights are whole macroblock rows; H.265
// sizes are read only without sub-layers (false otherwise).
bool H264SpsSize(const uint8_t* nal, size_t length, uint32_t& width, uint32_t& height);
bool H265SpsSize(const uint8_t* nal, size_t length, uint32_t& width, uint32_t& height);

// The encoder of both codecs; h265 selects the H.265 unit types and parameter sets.
class OxelEncoder : public VideoEncoder {
public:
    OxelEncoder(const char* className, const ZezCodecClass* cls, bool h265);
    ~OxelEncoder() override;
    int32_t InitEncode(const VideoCodec* settings, int numberOfCores, uint32_t maxPayloadSize) override;
    int32_t Encode(const RawImage& image, const CodecSpecificInfo* info, const VideoFrameType* frameTypes) override;
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t SetChannelParameters(uint32_t packetLoss, int rtt) override;
    int32_t SetRates(uint32_t bitRateKbps, uint32_t frameRate) override;
    int32_t SetQP(VideoCodecQpMode) override { return -1; }
    const char* GetEncodeType() override { return h265_ ? "ZezH265" : "ZezH264"; }

private:
    static void Output(void* user, const unsigned char* data, unsigned length, uintptr_t tag, int last);
    void OnOutput(const uint8_t* data, size_t length, uint32_t timeStamp, bool last);
    void OnNalUnit(const uint8_t* nal, size_t length, uint32_t timeStamp, bool last);

    bool h265_;
    ZezVideoCodec zezCodec_{};
    const ZezCodecClass* codecClass_;
    std::string codecName_;
    void* codec_ = nullptr;
    EncodedImage encodedImage_;
    bool keyFrame_ = false;
    RTPFragmentationHeader fragmentation_;
    std::vector<uint8_t> vps_, sps_, pps_;
    EncodedImageCallback* callback_ = nullptr;
    uint32_t lastTimeStamp_ = 0;
};

class OxelDecoder : public VideoDecoder, private H264NalSink {
public:
    OxelDecoder(const char* className, const ZezCodecClass* cls, bool h265);
    ~OxelDecoder() override;
    int32_t InitDecode(const VideoCodec* settings, int numberOfCores) override;
    int32_t Decode(const EncodedImage& image, bool missingFrames, const RTPFragmentationHeader* fragmentation,
                   const CodecSpecificInfo* info, int64_t renderTimeMs) override;
    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t Reset() override;
    int32_t Flush() override;

private:
    static void Output(void* user, const unsigned char* data, unsigned length, uintptr_t tag, int last);
    void OnOutput(const unsigned char* data, unsigned length, uint32_t timeStamp, bool last);
    int OnNalUnit(const uint8_t* data, size_t length, bool last) override;
    bool WalkH265(const EncodedImage& image, const RTPFragmentationHeader& f);
    int FlushH265Fu(const EncodedImage& image, const RTPFragmentationHeader& f, int start, int end, bool last);

    bool h265_;
    ZezVideoCodec zezCodec_{};
    const ZezCodecClass* codecClass_;
    std::string codecName_;
    void* codec_ = nullptr;
    RawImage decodedImage_;
    uint32_t lastOutputLength_ = 0;
    DecodedImageCallback* callback_ = nullptr;
    int32_t delivered_ = 0;
    H264PayloadWalker walker_;
    std::vector<uint8_t> fuBuffer_;
    std::vector<uint8_t> accessUnit_;
    uint32_t spsWidth_ = 0, spsHeight_ = 0;
    uint32_t configuredWidth_ = 0, configuredHeight_ = 0;
    bool errorConcealment_ = false;
    bool frameMode_ = false;
    bool needKeyFrame_ = true;
    uint32_t timeStamp_ = 0;   // of the picture being decoded
    std::unique_ptr<CriticalSectionWrapper> lock_;
};

} // namespace ruvedor
