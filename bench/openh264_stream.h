// A 720p-style H.264 stream made once by the OpenH264 adapter (a key picture
// then delta pictures of MovingBlockPictures), kept picture by picture with
// the units' offsets, and one picture of it fed to a decoder.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "bench/moving_block_pictures.h"
#include "modules/video_coding/codecs/openh264/openh264_decoder.h"
#include "modules/video_coding/codecs/openh264/openh264_encoder.h"

inline ruvedor::VideoCodec Openh264BenchSettings(int w, int h)
{
    ruvedor::VideoCodec s{};
    s.codecType = ruvedor::kVideoCodecH264SVC;
    s.width = static_cast<uint16_t>(w);
    s.height = static_cast<uint16_t>(h);
    s.maxFramerate = 30;
    s.startBitrateKbps = s.maxBitrateKbps = 1500;
    s.codecSpecific.H264.temporalLayers = 1;
    s.codecSpecific.H264.spatialLayers = 1;
    return s;
}

class Openh264Keep : public ruvedor::EncodedImageCallback {
public:
    int32_t Encoded(ruvedor::EncodedImage& image, const ruvedor::CodecSpecificInfo*,
                    const ruvedor::RTPFragmentationHeader* f) override
    {
        Picture p;
        p.bytes.assign(image.buffer, image.buffer + image.length);
        for (int i = 0; i < f->fragmentationVectorSize; ++i) {
            p.offsets.push_back(f->fragmentationOffset[i]);
            p.lengths.push_back(f->fragmentationLength[i]);
        }
        p.key = image.frameType == ruvedor::kKeyFrame;
        if (keep)
            pictures.push_back(std::move(p));
        return 0;
    }
    struct Picture {
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> offsets, lengths;
        bool key;
    };
    std::vector<Picture> pictures;
    bool keep = false;
};

inline std::vector<Openh264Keep::Picture> Openh264BenchStream(int w, int h, int frames)
{
    using namespace ruvedor;
    auto pictures = MovingBlockPictures(w, h, frames);
    OpenH264Encoder e;
    Openh264Keep keep;
    keep.keep = true;
    VideoCodec s = Openh264BenchSettings(w, h);
    e.InitEncode(&s, 1, 1200);
    e.RegisterEncodeCompleteCallback(&keep);
    for (int n = 0; n < frames; ++n) {
        RawImage r;
        r.width = static_cast<uint32_t>(w);
        r.height = static_cast<uint32_t>(h);
        r.buffer = pictures[n].data();
        r.length = r.size = static_cast<uint32_t>(pictures[n].size());
        r.timeStamp = 3000 * static_cast<uint32_t>(n);
        VideoFrameType t = n == 0 ? kKeyFrame : kDeltaFrame;
        e.Encode(r, nullptr, &t);
    }
    return std::move(keep.pictures);
}

inline int32_t Openh264DecodePicture(ruvedor::OpenH264Decoder& d, const Openh264Keep::Picture& p)
{
    using namespace ruvedor;
    RTPFragmentationHeader f;
    f.SetCapacity(static_cast<uint16_t>(p.offsets.size()));
    for (size_t i = 0; i < p.offsets.size(); ++i) {
        f.fragmentationOffset[i] = p.offsets[i];
        f.fragmentationLength[i] = p.lengths[i];
    }
    f.fragmentationVectorSize = static_cast<uint16_t>(p.offsets.size());
    EncodedImage image;
    image.buffer = const_cast<uint8_t*>(p.bytes.data());
    image.length = image.size = static_cast<uint32_t>(p.bytes.size());
    image.completeFrame = 1;
    image.frameType = p.key ? kKeyFrame : kDeltaFrame;
    CodecSpecificInfo info{};
    return d.Decode(image, false, &f, &info, 0);
}
