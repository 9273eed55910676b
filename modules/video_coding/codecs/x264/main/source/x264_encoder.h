// H.264 encoder over an x264 build loaded at run time (libq264, the q264_
// calls of platform/q264/q264.h). The library is only taken from
// <shared library folder>/libq264.framework/libq264 when the folder is
// absolute, the path fits in 1023 bytes, and the file is a regular file owned
// by root or by this user that no one else may write; otherwise the encoder
// is unavailable and the codec database uses another H.264 encoder.
// One lock per encoder; the process-wide library state is written only while
// loading, under its own lock.
#pragma once

#include <cstdint>
#include <string>

#include "modules/video_coding/codecs/interface/video_codec_interface.h"

struct q264_t;

namespace ruvedor {

class CriticalSectionWrapper;

class X264Encoder : public VideoEncoder {
public:
    X264Encoder();
    ~X264Encoder() override;

    // Loads the library on first use; a failed load is retried only with force.
    static bool IsSupported(bool force);
    // Tests only, with no encoder alive: forgets the library and the attempt.
    static void ResetLibraryForTesting();

    int32_t InitEncode(const VideoCodec* settings, int numberOfCores, uint32_t maxPayloadSize) override;
    int32_t Encode(const RawImage& image, const CodecSpecificInfo* info, const VideoFrameType* frameTypes) override;
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
    int32_t Release() override;
    int32_t SetChannelParameters(uint32_t, int) override { return 0; }
    int32_t SetRates(uint32_t bitRateKbps, uint32_t frameRate) override;
    int32_t SetQP(VideoCodecQpMode) override { return 0; }
    const char* GetEncodeType() override { return "X264"; }

    // What InitEncode chose.
    const std::string& Preset() const { return preset_; }
    int Threads() const { return threads_; }
    int LibraryTemporalLayers() const { return libraryLayers_; }

private:
    int32_t InitLocked(const VideoCodec* settings, int cores, uint32_t maxPayload);
    void ReleaseLocked();

    CriticalSectionWrapper* lock_;
    EncodedImage encoded_;
    RTPFragmentationHeader fragmentation_;
    VideoCodec settings_{};
    int cores_ = 1;
    uint32_t maxPayload_ = 1500;
    ::q264_t* encoder_ = nullptr;
    unsigned char* record_ = nullptr;
    int64_t pts_ = 0;
    uint32_t lastTimeStamp_ = 0;
    bool haveKeyTimeStamp_ = false;
    uint32_t lastKeyTimeStamp_ = 0;
    uint16_t pictureId_ = 0;
    uint32_t keyPictures_ = 0;
    EncodedImageCallback* callback_ = nullptr;
    bool inited_ = false;
    std::string preset_;
    int threads_ = 1;
    int libraryLayers_ = 1;
};

} // namespace ruvedor
