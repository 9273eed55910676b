// Per 720p picture: the OpenH264 adapters against OpenH264 called directly
// with the same parameters (encode, decode), and rebuilding a 100 kB picture
// from its FU-A payloads against copying the same bytes.
#include "bench/moving_block_pictures.h"
#include "bench/openh264_stream.h"

#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

#include <cstring>
#include <vector>

#include "modules/video_coding/codecs/h264/h264_payload.h"
#include "modules/video_coding/codecs/openh264/openh264_decoder.h"
#include "modules/video_coding/codecs/openh264/openh264_encoder.h"

using namespace ruvedor;

namespace {

constexpr int kW = 1280, kH = 720, kFrames = 30;

std::vector<std::vector<uint8_t>> Pictures()
{
    return MovingBlockPictures(kW, kH, kFrames);
}

VideoCodec Settings()
{
    return Openh264BenchSettings(kW, kH);
}

using Keep = Openh264Keep;

class Drop : public DecodedImageCallback {
public:
    int32_t Decoded(RawImage&) override
    {
        ++count;
        return 0;
    }
    int64_t count = 0;
};

void AdapterEncode(benchmark::State& state)
{
    auto pictures = Pictures();
    OpenH264Encoder e;
    Keep keep;
    VideoCodec s = Settings();
    e.InitEncode(&s, 1, 1200);
    e.RegisterEncodeCompleteCallback(&keep);
    uint32_t n = 0;
    for (auto _ : state) {
        std::vector<uint8_t>& p = pictures[n % kFrames];
        RawImage r;
        r.width = kW;
        r.height = kH;
        r.buffer = p.data();
        r.length = r.size = static_cast<uint32_t>(p.size());
        r.timeStamp = 3000 * n++;
        e.Encode(r, nullptr, nullptr);
    }
}
BENCHMARK(AdapterEncode)->Unit(benchmark::kMillisecond);

void DirectEncode(benchmark::State& state)
{
    auto pictures = Pictures();
    OpenH264Encoder adapter;   // for the very parameters the adapter sets
    VideoCodec s = Settings();
    adapter.InitEncode(&s, 1, 1200);
    ISVCEncoder* e = nullptr;
    WelsCreateSVCEncoder(&e);
    int quiet = WELS_LOG_QUIET;   // the adapter routes OpenH264's lines into its trace
    e->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    e->InitializeExt(adapter.Parameters());
    uint32_t n = 0;
    std::vector<uint8_t> out(kW * kH * 3);
    for (auto _ : state) {
        std::vector<uint8_t>& p = pictures[n % kFrames];
        SSourcePicture pic{};
        pic.iColorFormat = videoFormatI420;
        pic.iPicWidth = kW;
        pic.iPicHeight = kH;
        pic.iStride[0] = kW;
        pic.iStride[1] = pic.iStride[2] = kW / 2;
        pic.pData[0] = p.data();
        pic.pData[1] = p.data() + kW * kH;
        pic.pData[2] = pic.pData[1] + kW * kH / 4;
        pic.uiTimeStamp = 33 * n++;
        SFrameBSInfo bs{};
        e->EncodeFrame(&pic, &bs);
        size_t pos = 0;   // the one copy of the output the adapter also makes
        for (int l = 0; l < bs.iLayerNum; ++l) {
            size_t len = 0;
            for (int k = 0; k < bs.sLayerInfo[l].iNalCount; ++k)
                len += bs.sLayerInfo[l].pNalLengthInByte[k];
            if (pos + len <= out.size())
                std::memcpy(out.data() + pos, bs.sLayerInfo[l].pBsBuf, len);
            pos += len;
        }
        benchmark::DoNotOptimize(out.data());
    }
    e->Uninitialize();
    WelsDestroySVCEncoder(e);
}
BENCHMARK(DirectEncode)->Unit(benchmark::kMillisecond);

std::vector<Keep::Picture> Stream()
{
    return Openh264BenchStream(kW, kH, kFrames);
}

void AdapterDecode(benchmark::State& state)
{
    auto stream = Stream();
    Drop drop;
    VideoCodec s = Settings();
    for (auto _ : state) {
        state.PauseTiming();
        OpenH264Decoder d;
        d.InitDecode(&s, 1);
        d.RegisterDecodeCompleteCallback(&drop);
        state.ResumeTiming();
        for (auto& p : stream)
            Openh264DecodePicture(d, p);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["decoded"] = static_cast<double>(drop.count) / static_cast<double>(state.iterations());
}
BENCHMARK(AdapterDecode)->Unit(benchmark::kMillisecond);

void DirectDecode(benchmark::State& state)
{
    auto stream = Stream();
    std::vector<std::vector<uint8_t>> annexB;   // prepared once: the library's own input form
    for (auto& p : stream) {
        std::vector<uint8_t> au;
        for (size_t i = 0; i < p.offsets.size(); ++i) {
            au.insert(au.end(), kAnnexBStartCode, kAnnexBStartCode + 4);
            au.insert(au.end(), p.bytes.begin() + p.offsets[i], p.bytes.begin() + p.offsets[i] + p.lengths[i]);
        }
        annexB.push_back(std::move(au));
    }
    std::vector<uint8_t> picture(kW * kH * 3 / 2);
    int64_t decoded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ISVCDecoder* d = nullptr;
        WelsCreateDecoder(&d);
        SDecodingParam param{};
        param.uiTargetDqLayer = 255;
        param.sVideoProperty.size = sizeof(param.sVideoProperty);
        param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
        d->Initialize(&param);
        int quiet = WELS_LOG_QUIET;
        d->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
        state.ResumeTiming();
        for (auto& au : annexB) {
            unsigned char* planes[3] = {};
            SBufferInfo info{};
            d->DecodeFrameNoDelay(au.data(), static_cast<int>(au.size()), planes, &info);
            decoded += info.iBufferStatus == 1;
            if (info.iBufferStatus == 1) {   // the packed copy the adapter also makes
                uint8_t* out = picture.data();
                for (int y = 0; y < kH; ++y, out += kW)
                    std::memcpy(out, planes[0] + y * info.UsrData.sSystemBuffer.iStride[0], kW);
                for (int c = 1; c <= 2; ++c)
                    for (int y = 0; y < kH / 2; ++y, out += kW / 2)
                        std::memcpy(out, planes[c] + y * info.UsrData.sSystemBuffer.iStride[1], kW / 2);
            }
        }
        state.PauseTiming();
        d->Uninitialize();
        WelsDestroyDecoder(d);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["decoded"] = static_cast<double>(decoded) / static_cast<double>(state.iterations());
}
BENCHMARK(DirectDecode)->Unit(benchmark::kMillisecond);

// 100 kB of slice data as 72 FU-A payloads of 1400 bytes.
struct FuPicture {
    std::vector<uint8_t> buffer;
    RTPFragmentationHeader f;
    FuPicture()
    {
        const int n = 72;
        f.SetCapacity(n);
        for (int i = 0; i < n; ++i) {
            f.fragmentationOffset[i] = static_cast<uint32_t>(buffer.size());
            f.fragmentationLength[i] = 1400;
            buffer.push_back(0x7C);
            buffer.push_back(static_cast<uint8_t>((i == 0 ? 0x80 : 0) | (i == n - 1 ? 0x40 : 0) | 5));
            buffer.resize(buffer.size() + 1398, static_cast<uint8_t>(i));
        }
        f.fragmentationVectorSize = n;
    }
};

class Count : public H264NalSink {
public:
    int OnNalUnit(const uint8_t* d, size_t n, bool) override
    {
        benchmark::DoNotOptimize(d);
        bytes += n;
        return 0;
    }
    size_t bytes = 0;
};

void Depacketize100k(benchmark::State& state)
{
    FuPicture p;
    H264PayloadWalker walker;
    Count sink;
    for (auto _ : state)
        walker.Walk(p.buffer.data(), static_cast<uint32_t>(p.buffer.size()), p.f, sink);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.buffer.size()));
}
BENCHMARK(Depacketize100k);

void Memcpy100k(benchmark::State& state)
{
    FuPicture p;
    std::vector<uint8_t> out(p.buffer.size());
    for (auto _ : state) {
        std::memcpy(out.data(), p.buffer.data(), p.buffer.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.buffer.size()));
}
BENCHMARK(Memcpy100k);

} // namespace
