// Media-framework codec classes as engine encoders and decoders. A class is
// looked up by its full name in the framework's registry; names holding
// "H264" get the H.264 adapters (NAL units in and out), any other the plain
// wrappers, which pass whole pictures through. Outputs of a class carry the
// 90 kHz time stamp of their input as their tag.
//
// Threads: none inside the wrappers; the coding module drives one wrapper
// from one thread. A class that calls its output from another thread must not
// overlap two pictures.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "zez/zez.h"

namespace ruvedor {

// The framework's codec description handed to a class's reset (40 bytes).
struct ZezVideoCodec {
    uint32_t width;
    uint32_t height;
    uint32_t startBitrateKbps;
    uint32_t maxBitrateKbps;
    uint32_t minBitrateKbps;
    uint32_t maxFramerate;
    uint32_t qpMax;            // 0: the codec's default
    uint32_t qpMin;
    char profile[4];           // "Base", "Main", "Extd", "High"; no terminator
    char level[2];             // "1b", "10" ... "51"
    uint8_t errorConcealment;
    uint8_t sliceLimit;
};
static_assert(sizeof(ZezVideoCodec) == 40, "the framework reads this layout");

// Keys of a class's set and get.
enum ZezCodecKeys : int {
    ZezCodecKeyFrame = 0,
    ZezCodecBitrate = 1,
    ZezCodecFramerate = 2,
    ZezCodecWidth = 4,
    ZezCodecHeight = 5,
    ZezCodecPacketLoss = 6,
    ZezCodecRtt = 7,
    ZezCodecFrameMode = 9,
    ZezCodecSps = 10,
    ZezCodecPps = 11,
    ZezCodecVps = 12,
};

void VideoCodecToOxelH264Codec(const VideoCodec& settings, ZezVideoCodec& out);

inline const ZezCodec* AsZezCodec(const ZezVideoCodec* c)
{
    return reinterpret_cast<const ZezCodec*>(c);
}

// Wrappers of the class registered under the exact name, or null.
VideoEncoder* CreateZezEncoder(const char* className);
VideoDecoder* CreateZezDecoder(const char* className);

// A 32-bit value through a class's set or get.
int ZezSetInt(const ZezCodecClass* cls, void* codec, int key, int32_t value);
int ZezGetInt(const ZezCodecClass* cls, void* codec, int key, int32_t& value);
// Frame rate then bit rate, and loss then RTT: the OR of the two answers.
int ZezSetRates(const ZezCodecClass* cls, void* codec, uint32_t kbps, uint32_t frameRate);
int ZezSetChannel(const ZezCodecClass* cls, void* codec, uint32_t loss, int rtt);
// Size, the three bit rates and the frame rate (and the QP bounds) of settings.
void CopyZezSizeAndRates(const VideoCodec& settings, ZezVideoCodec& out, bool withQp);

class ZezVideoEncoder : public VideoEncoder {
public:
    ZezVideoEncoder(const char* className, const ZezCodecClass* cls);
    ~ZezVideoEncoder() override;
    int32_t InitEncode(const VideoCodec* settings, int numberOfCores, uint32_t maxPayloadSize) override;
    int32_t Encode(const RawImage& image, const CodecSpecificInfo* info, const VideoFrameType* frameTypes) override;
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t SetChannelParameters(uint32_t packetLoss, int rtt) override;
    int32_t SetRates(uint32_t bitRateKbps, uint32_t frameRate) override;
    int32_t CodecConfigParameters(uint8_t*, int) override { return -1; }
    int32_t SetQP(VideoCodecQpMode) override { return -1; }

private:
    static void Output(void* user, const unsigned char* data, unsigned length, uintptr_t tag, int last);
    void OnOutput(const unsigned char* data, unsigned length, uint32_t timeStamp, bool last);
    void FreeBuffer();

    ZezVideoCodec zezCodec_{};
    std::string codecName_;
    const ZezCodecClass* codecClass_;
    void* codec_ = nullptr;
    uint32_t firstTimeStamp_ = 0;
    std::set<uint32_t> keyFrameRequests_;
    EncodedImage encodedImage_;
    EncodedImageCallback* callback_ = nullptr;
    RTPFragmentationHeader fragmentation_;
};

class ZezVideoDecoder : public VideoDecoder {
public:
    ZezVideoDecoder(const char* className, const ZezCodecClass* cls);
    ~ZezVideoDecoder() override;
    int32_t InitDecode(const VideoCodec* settings, int numberOfCores) override;
    int32_t Decode(const EncodedImage& image, bool missingFrames, const RTPFragmentationHeader* fragmentation,
                   const CodecSpecificInfo* info, int64_t renderTimeMs) override;
    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t Reset() override;
    int32_t SetCodecConfigParameters(const uint8_t*, int) override { return -1; }

private:
    static void Output(void* user, const unsigned char* data, unsigned length, uintptr_t tag, int last);
    void OnOutput(const unsigned char* data, unsigned length, uint32_t timeStamp);

    ZezVideoCodec zezCodec_{};
    std::string codecName_;
    const ZezCodecClass* codecClass_;
    void* codec_ = nullptr;
    RawImage decodedImage_;
    uint32_t lastOutputLength_ = 0;
    DecodedImageCallback* callback_ = nullptr;
};

} // namespace ruvedor
