// Collectors of the framework codec adapters' tests: encoded pictures as NAL
// units and decoded pictures, both awaited with deadlines (framework classes
// deliver on threads of their own), and the settings and images they use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "modules/video_coding/codecs/interface/video_codec_interface.h"
#include "tests/modules/video_coding/codecs/h264_test_util.h"

namespace wexo::test {

using namespace ruvedor;

// One encoded picture as the callback saw it, with its units copied out without start codes.
struct Picture {
    std::vector<Bytes> nals;
    uint32_t frameType;
    uint32_t timeStamp;
};

class Collector : public EncodedImageCallback {
public:
    // Needs a fragmentation header, whose offsets count from the start of image.buffer. The bytes
    // are copied under the lock, because the buffer is the caller's and the call may come from
    // another thread than the one waiting.
    int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader* f) override
    {
        std::lock_guard<std::mutex> l(m);
        Picture p{{}, image.frameType, image.timeStamp};
        for (int i = 0; i < f->fragmentationVectorSize; ++i) {
            const uint8_t* d = image.buffer + f->fragmentationOffset[i];
            p.nals.emplace_back(d, d + f->fragmentationLength[i]);
        }
        pictures.push_back(p);
        cv.notify_all();
        return 0;
    }
    // True at once if n pictures are already there, false after 20 seconds. More than n also
    // satisfies it, so an exact count needs its own check.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(20), [&] { return pictures.size() >= n; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<Picture> pictures;
};

class Sink : public DecodedImageCallback {
public:
    int32_t Decoded(RawImage& image) override
    {
        std::lock_guard<std::mutex> l(m);
        // Pictures are joined in order of delivery, which allows one comparison with ffmpeg's raw
        // output.
        frames.append(reinterpret_cast<const char*>(image.buffer), image.length);
        ++count;
        cv.notify_all();
        return 0;
    }
    bool WaitFor(int n)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(20), [&] { return count >= n; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::string frames;
    int count = 0;
};

// Everything not set here stays zero, error concealment included. The size must fit 16 bits.
inline VideoCodec Settings(int w, int h)
{
    VideoCodec s{};
    s.width = static_cast<uint16_t>(w);
    s.height = static_cast<uint16_t>(h);
    s.maxFramerate = 30;
    s.startBitrateKbps = s.maxBitrateKbps = 600;
    return s;
}

// The image points into b and copies nothing, so b must outlive it and keep its storage.
inline RawImage Raw(Bytes& b, int w, int h, uint32_t ts)
{
    RawImage r;
    r.width = w;
    r.height = h;
    r.buffer = b.data();
    r.length = r.size = static_cast<uint32_t>(b.size());
    r.timeStamp = ts;
    return r;
}

} // namespace wexo::test
