// The engine's codecs through the registry's class functions against the
// file video coder called directly, per 320x240 H.264 picture: encoding (a
// moving gradient) and decoding (its stream). The class layer adds a copy of
// the picture and the output call; it should stay within a few per cent.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "modules/utility/interface/video_coder_for_zez.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/codecs/oxel/zez_video_codec.h"
#include "modules/video_coding/main/interface/video_coding.h"

namespace {

using namespace ruvedor;

constexpr uint32_t kW = 320, kH = 240, kPicture = kW * kH * 3 / 2, kPictures = 60;

const std::vector<uint8_t>& Pictures()
{
    static const std::vector<uint8_t> all = [] {
        std::vector<uint8_t> p(size_t(kPicture) * kPictures);
        for (uint32_t n = 0; n < kPictures; ++n) {
            uint8_t* f = p.data() + size_t(n) * kPicture;
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x)
                    f[y * kW + x] = uint8_t(x + y + 4 * n);
            std::memset(f + kW * kH, 128, kW * kH / 2);
        }
        return p;
    }();
    return all;
}

VideoCodec Settings()
{
    VideoCodec c;
    std::memset(&c, 0, sizeof c);
    VideoCodingModule::Codec(kVideoCodecH264, &c);
    c.width = kW;
    c.height = kH;
    c.startBitrateKbps = c.maxBitrateKbps = 600;
    c.minBitrateKbps = 100;
    c.maxFramerate = 30;
    c.codecSpecific.H264.profile = 66;  // what the class makes of "Base" and "31"
    c.codecSpecific.H264.level = 31;
    return c;
}

ZezVideoCodec Config()
{
    ZezVideoCodec z{};
    z.width = kW;
    z.height = kH;
    z.startBitrateKbps = z.maxBitrateKbps = 600;
    z.minBitrateKbps = 100;
    z.maxFramerate = 30;
    // The database's QP bounds, as the direct coder gets them.
    z.qpMax = Settings().qpMax;
    z.qpMin = Settings().qpMin;
    std::memcpy(z.profile, "Base", 4);
    std::memcpy(z.level, "31", 2);
    return z;
}

struct Sink {
    std::vector<std::string> pictures;
    size_t bytes = 0;
    static void Out(void* user, const unsigned char* d, unsigned n, uintptr_t, int)
    {
        Sink* s = static_cast<Sink*>(user);
        s->bytes += n;
        if (s->pictures.size() < kPictures)
            s->pictures.emplace_back(reinterpret_cast<const char*>(d), n);
    }
};

struct Collect : VideoCoderCallback {
    size_t bytes = 0;
    int OnEncoded(EncodedVideoData& data) override
    {
        bytes += data.payloadSize;
        return 0;
    }
};

const std::vector<std::string>& Stream()
{
    static const std::vector<std::string> s = [] {
        Sink sink;
        const ZezCodecClass& cls = VideoCoderForZez::Class();
        void* e = cls.create("com.korvane.H264.encoder", Sink::Out, &sink);
        const ZezVideoCodec z = Config();
        cls.reset(e, AsZezCodec(&z));
        const int32_t annexB = 1;
        cls.set(e, ZezCodecFrameMode, &annexB, 4);
        for (uint32_t n = 0; n < kPictures; ++n)
            cls.doit(e, Pictures().data() + size_t(n) * kPicture, kPicture, 0, 3000 * (n + 1), 1);
        cls.destroy(e);
        return sink.pictures;
    }();
    return s;
}

void BM_EncodeThroughClass(benchmark::State& state)
{
    VCMInstallCodecFactories();
    const ZezCodecClass& cls = VideoCoderForZez::Class();
    Sink sink;
    void* e = cls.create("com.korvane.H264.encoder", Sink::Out, &sink);
    const ZezVideoCodec z = Config();
    cls.reset(e, AsZezCodec(&z));
    uint32_t n = 0;
    for (auto _ : state) {
        cls.doit(e, Pictures().data() + size_t(n % kPictures) * kPicture, kPicture, 0, 3000 * (n + 1), 1);
        ++n;
    }
    cls.destroy(e);
    state.counters["bytes/picture"] = double(sink.bytes) / double(n ? n : 1);
}
BENCHMARK(BM_EncodeThroughClass)->Unit(benchmark::kMicrosecond);

void BM_EncodeDirect(benchmark::State& state)
{
    VCMInstallCodecFactories();
    VideoCoder coder(0);
    Collect out;
    coder.RegisterCallback(&out);
    VideoCodec c = Settings();
    coder.SetEncodeCodec(c, 1, 16000, true);
    VideoFrame frame;
    frame.VerifyAndAllocate(kPicture);
    frame.width = kW;
    frame.height = kH;
    frame.length = kPicture;
    uint32_t n = 0;
    for (auto _ : state) {
        // The picture in the frame, as a caller holding its own buffer would.
        std::memcpy(frame.buffer, Pictures().data() + size_t(n % kPictures) * kPicture, kPicture);
        frame.timeStamp = 3000 * (n + 1);
        coder.Encode(frame);
        ++n;
    }
    state.counters["bytes/picture"] = double(out.bytes) / double(n ? n : 1);
}
BENCHMARK(BM_EncodeDirect)->Unit(benchmark::kMicrosecond);

void BM_DecodeThroughClass(benchmark::State& state)
{
    VCMInstallCodecFactories();
    const std::vector<std::string>& stream = Stream();
    const ZezCodecClass& cls = VideoCoderForZez::Class();
    Sink sink;
    void* d = cls.create("com.korvane.H264.decoder", Sink::Out, &sink);
    const ZezVideoCodec z = Config();
    cls.reset(d, AsZezCodec(&z));
    uint32_t n = 0;
    for (auto _ : state) {
        const std::string& p = stream[n % stream.size()];
        cls.doit(d, reinterpret_cast<const unsigned char*>(p.data()), unsigned(p.size()), 0, n, 1);
        ++n;
    }
    cls.destroy(d);
    state.counters["pictures/s"] =
        benchmark::Counter(double(sink.bytes / kPicture), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeThroughClass)->Unit(benchmark::kMicrosecond);

void BM_DecodeDirect(benchmark::State& state)
{
    VCMInstallCodecFactories();
    const std::vector<std::string>& stream = Stream();
    VideoCoder coder(0);
    VideoCodec c = Settings();
    coder.SetDecodeCodec(c, 1, true);
    EncodedVideoData in;
    ReserveEncoded(in, kPicture);
    StartEncodedRecord(in, c);
    in.codecType = kVideoCodecH264;
    VideoFrame out;
    uint32_t n = 0;
    for (auto _ : state) {
        const std::string& p = stream[n % stream.size()];
        std::memcpy(in.payload, p.data(), p.size());
        in.payloadSize = uint32_t(p.size());
        in.timeStamp = n;
        coder.Decode(out, in);
        ++n;
    }
}
BENCHMARK(BM_DecodeDirect)->Unit(benchmark::kMicrosecond);

} // namespace
