// The engine's software video codecs offered through the media framework's
// codec registry as "com.korvane.<codec>.encoder" and ".decoder" classes,
// one pair per codec type the coding module supports (H.264, H.265, H.264
// SVC, AV1, in that order). Each instance is a VideoCoder with a private
// coding module, driven synchronously through the six class functions: an
// encoder takes one whole I420 picture per codecDo and calls the output
// within it; a decoder gathers codecDo pieces until the last one and then
// outputs one whole I420 picture, in display order: a picture the decoder
// holds back for reordering comes out later with the tag of its own input
// frame, and a reset without a description (or the delete) first hands out
// every picture still held. Pictures carry their 90 kHz time stamp as the
// tag.
//
// Threads: no lock of its own; one instance is driven by one thread at a
// time and its output runs on that thread. Instances are independent.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "modules/utility/interface/video_coder.h"
#include "zez/zez.h"

namespace ruvedor {

// Registers the pairs through the registry the framework installed; once
// per process (the video engine's first successful initialisation).
void RegisterZezCodec();
// Tests: lets the next RegisterZezCodec register again.
void RegisterZezCodecAgainForTest();

class VideoCoderForZez : public VideoCoder {
public:
    static void* codecNew(const char* name, ZezCodecOutput output, void* user);
    static int codecDo(void* handle, const unsigned char* data, unsigned length, unsigned value,
                       uintptr_t tag, int last);
    static int codecReset(void* handle, const ZezCodec* config);
    static int codecSet(void* handle, ZezCodecKey key, const void* value, int size);
    static int codecGet(void* handle, ZezCodecKey key, void* value, int size);
    static int codecDelete(void* handle);

    // The class filled with the six functions.
    static const ZezCodecClass& Class();

    ~VideoCoderForZez() override;

    int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp,
                     const uint8_t* payloadData, uint32_t payloadSize,
                     const RTPFragmentationHeader* fragmentation, const RTPVideoHeader* videoHeader,
                     uint16_t rotation, bool frameFlag, int mediaOptValue) override;

private:
    VideoCoderForZez(VideoCodecType type, bool encoder, ZezCodecOutput output, void* user);
    int Reset(const ZezCodec* config);
    int Do(const unsigned char* data, unsigned length, uintptr_t tag, int last);
    int Set(ZezCodecKey key, const void* value, int size);
    int Get(ZezCodecKey key, void* value, int size);
    // Hands out the decoder's held pictures (end of stream).
    void Flush();
    // The tag of the input frame whose picture has this time stamp.
    uintptr_t TagOf(uint32_t timeStamp);

    ZezCodecOutput output_;
    void* user_;
    VideoCodec settings_{};
    uint32_t lossRate_ = 0xFFFFFFFFu;
    uint32_t rtt_ = 0xFFFFFFFFu;
    bool isEncoder_;
    bool configured_ = false;  // a codecReset with a description succeeded
    VideoFrame frame_;
    EncodedVideoData input_;
    FrameType lastFrameType_ = kVideoFrameKey;
    // (time stamp, tag) of frames given to the decoder whose picture has not
    // come out yet; bounded, as a lost picture never claims its entry.
    std::deque<std::pair<uint32_t, uintptr_t>> held_;
};

} // namespace ruvedor
