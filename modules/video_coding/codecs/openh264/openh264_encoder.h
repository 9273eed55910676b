// The software H.264 encoder over OpenH264: real-time camera or screen
// content, bit-rate control, up to four temporal layers and four simulcast
// spatial layers, size-bounded slices, long-term references driven by the
// receiver's RPSI feedback or by itself under high loss x RTT ("rrmode").
// Each coded layer becomes one picture of NAL-unit fragments (start codes
// removed) whose layer descriptors carry temporal id, spatial id, layer
// count, IDR flag and drop level. With localDecode each picture reports the
// PSNR of the latest picture the local decoder gave back (outside the
// baseline profile that is the previous one).
//
// Threads: lock_ serialises everything but SetChannelParameters (plain
// integers read by Encode), SetQP and GetEncodeType.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

class ISVCEncoder;
struct TagEncParamExt;

namespace ruvedor {

class OpenH264Decoder;

class OpenH264Encoder : public VideoEncoder {
public:
    OpenH264Encoder();
    ~OpenH264Encoder() override;

    int32_t InitEncode(const VideoCodec* settings, int numberOfCores, uint32_t maxPayloadSize) override;
    int32_t Encode(const RawImage& image, const CodecSpecificInfo* info, const VideoFrameType* frameTypes) override;
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t SetChannelParameters(uint32_t packetLoss, int rtt) override;
    int32_t SetRates(uint32_t bitRateKbps, uint32_t frameRate) override;
    int32_t SetQP(VideoCodecQpMode) override { return 0; }
    const char* GetEncodeType() override { return "OpenH264"; }

    // Temporal id and drop level of position pos in the pattern of T layers.
    static int PatternLength(int temporalLayers);
    static int PatternTemporalId(int temporalLayers, int pos);
    static int PatternDropLevel(int temporalLayers, int pos);

    // The OpenH264 parameters of the last InitEncode (tests read them), or null.
    const TagEncParamExt* Parameters() const { return param_.get(); }
    int RecoveryIntervalMs() const { return recoveryInterval_; }
    int SmoothedLossPercent() const { return lossPercent_; }

private:
    class LocalDecodeSink;
    int32_t InitLocked(const VideoCodec* settings, int cores, uint32_t maxPayload);
    void ReleaseLocked();
    void Feedback(const RawImage& image, const CodecSpecificInfo* info);
    bool AppendFragment(const uint8_t* nal, int length, uint16_t layer);
    void RecoveryRequest(uint32_t idr, int lastCorrect, int current, uint32_t timeStamp);

    std::unique_ptr<CriticalSectionWrapper> lock_;
    ISVCEncoder* encoder_ = nullptr;
    std::unique_ptr<TagEncParamExt> param_;
    bool initialised_ = false;
    VideoCodec settings_{};
    int cores_ = 1;
    uint32_t maxPayload_ = 0;
    EncodedImage encodedImage_;
    RTPFragmentationHeader fragmentation_;
    EncodedImageCallback* callback_ = nullptr;
    bool multiLayer_ = false;
    int layerTemporal_[4] = {1, 1, 1, 1};
    int patternPos_[4] = {0, 0, 0, 0};
    uint32_t bitRateKbps_ = 0;
    uint32_t frameRate_ = 0;
    uint16_t pictureCounter_ = 0;
    uint32_t idrCount_ = 0;
    uint32_t lastKeyTimeStamp_ = 0;
    std::atomic<int> lossPercent_{0};
    std::atomic<int> recoveryInterval_{0};
    uint16_t lastRecoveryCounter_ = 0;
    uint32_t lastRecoveryTimeStamp_ = 0;
    std::unique_ptr<OpenH264Decoder> localDecoder_;
    std::unique_ptr<LocalDecodeSink> localSink_;
    std::vector<uint8_t> previousSource_;   // the local decoder may hand a picture out one call late
    uint32_t previousSourceTimeStamp_ = 0;
};

} // namespace ruvedor
