// Encodes a Y4M clip with one of the engine's video codecs, picked by name
// through the codec database, and prints per picture its size, type, layer
// descriptors and PSNR; optionally decodes the stream back to Y4M.
//
//   wexo-video-codec --codec NAME [--rate K] [--fps N] [--layers T/S]
//                    in.y4m out.{h264,h265,ivf,mjpeg,m4v} [--decode back.y4m]
//
// Streams: .h264/.h265 Annex B (a start code before every fragment), .ivf one
// frame per picture, .mjpeg and .m4v the pictures back to back.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "modules/interface/codec_class_lookup.h"
#include "modules/video_coding/codecs/codec_factories.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "platform/clock/mono_clock.h"
#include "platform/hwcodec/soft_sessions.h"
#include "tools/y4m_reader.h"
#include "zez/ios/zez_vt_codec.h"

using namespace ruvedor;

namespace {

// Names the tool knows; a codec whose adapter is not built reports unsupported.
struct CodecName {
    const char* name;
    VideoCodecType type;
    const char* impl;
    bool layered;
    uint32_t ivfFourcc;
    bool framework;   // through the media framework's codec classes (the soft platform layer)
};
const CodecName kCodecs[] = {
    {"openh264", kVideoCodecH264, "openh264", false, 0, false},
    {"x264", kVideoCodecH264, "x264", false, 0, false},
    {"h264", kVideoCodecH264, nullptr, false, 0, true},
    {"h265", kVideoCodecH265, nullptr, false, 0, true},
    {"svc", kVideoCodecH264SVC, nullptr, true, 0, false},
    {"h265-svc", kVideoCodecH265, nullptr, true, 0, true},
    {"av1", kVideoCodecAV1, "libaom", false, 0x31305641, false},   // "AV01"
    {"av1-svc", kVideoCodecAV1, nullptr, true, 0x31305641, false},
    {"mjpeg", kVideoCodecMJPEG, nullptr, false, 0x47504A4D, false}, // "MJPG"
    {"mpeg4", kVideoCodecH263, nullptr, false, 0x30355844, false},  // "DX50"
    {"i420", kVideoCodecI420, nullptr, false, 0x30323449, false},   // "I420"
};

struct Options {
    const CodecName* codec = nullptr;
    int rateKbps = 0, fps = 0, temporal = 1, spatial = 1;
    std::string in, out, decode;
};

void Usage()
{
    fprintf(stderr, "usage: wexo-video-codec --codec NAME [--rate K --fps N --layers T/S] in.y4m "
                    "out.{h264,h265,ivf,mjpeg,m4v} [--decode back.y4m]\ncodecs:");
    for (const CodecName& c : kCodecs)
        fprintf(stderr, " %s", c.name);
    fprintf(stderr, "\n");
}

bool Parse(int argc, char** argv, Options& o)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--codec" && hasValue) {
            std::string name = argv[++i];
            for (const CodecName& c : kCodecs)
                if (name == c.name)
                    o.codec = &c;
            if (!o.codec) {
                fprintf(stderr, "unknown codec %s\n", name.c_str());
                return false;
            }
        } else if (a == "--rate" && hasValue) {
            o.rateKbps = atoi(argv[++i]);
        } else if (a == "--fps" && hasValue) {
            o.fps = atoi(argv[++i]);
        } else if (a == "--layers" && hasValue) {
            if (sscanf(argv[++i], "%d/%d", &o.temporal, &o.spatial) != 2) {
                fprintf(stderr, "--layers takes T/S\n");
                return false;
            }
        } else if (a == "--decode" && hasValue) {
            o.decode = argv[++i];
        } else if (!a.empty() && a[0] != '-') {
            files.push_back(a);
        } else {
            return false;
        }
    }
    if (!o.codec || files.size() != 2)
        return false;
    o.in = files[0];
    o.out = files[1];
    if (o.rateKbps < 0 || o.rateKbps > 100000 || o.fps < 0 || o.fps > 240 || o.temporal < 1 || o.temporal > 4 ||
        o.spatial < 1 || o.spatial > 4) {
        fprintf(stderr, "rate 0..100000, fps 0..240, layers 1..4/1..4\n");
        return false;
    }
    return true;
}

std::string Extension(const std::string& path)
{
    size_t dot = path.rfind('.');
    return dot == std::string::npos ? "" : path.substr(dot + 1);
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum == 0 ? 99.0 : 20 * std::log10(255.0 / std::sqrt(sum / n));
}

void Le16(FILE* f, uint32_t v)
{
    fputc(v & 0xFF, f);
    fputc(v >> 8 & 0xFF, f);
}

void Le32(FILE* f, uint32_t v)
{
    Le16(f, v & 0xFFFF);
    Le16(f, v >> 16);
}

// One encoded picture as delivered, with its fragments.
struct Coded {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> offsets, lengths;
    std::vector<uint16_t> layers;
    EncodedImage image;
    uint8_t layerIndex = 0;
};

// The clip's own time: picture n arrives at n / fps s, so frame-rate
// decimation sees the clip's rate however fast the tool runs.
int64_t g_clipMs = 1000;
int64_t ClipNowMs()
{
    return g_clipMs;
}

class Collector : public EncodedImageCallback {
public:
    int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info, const RTPFragmentationHeader* f) override
    {
        std::lock_guard<std::mutex> l(m);
        Coded c;
        c.bytes.assign(image.buffer, image.buffer + image.length);
        c.image = image;
        c.image.buffer = nullptr;
        if (info && IsLayeredCodec(info->codecType))
            c.layerIndex = info->codecSpecific.H264.layerIndex;
        if (f)
            for (int i = 0; i < f->fragmentationVectorSize; ++i) {
                c.offsets.push_back(f->fragmentationOffset[i]);
                c.lengths.push_back(f->fragmentationLength[i]);
                c.layers.push_back(f->fragmentationLayer[i]);
            }
        pictures.push_back(std::move(c));
        cv.notify_all();
        return 0;
    }
    // The pictures delivered so far; framework encoders deliver on their own
    // thread, so those are waited for a while.
    std::vector<Coded> Take(bool wait)
    {
        std::unique_lock<std::mutex> l(m);
        if (wait)
            cv.wait_for(l, std::chrono::seconds(2), [&] { return !pictures.empty(); });
        return std::move(pictures);
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<Coded> pictures;
};

// Framework decoders deliver on their own thread: wait a while for the picture.
class DecodeSink : public DecodedImageCallback {
public:
    int32_t Decoded(RawImage& image) override
    {
        std::lock_guard<std::mutex> l(m);
        last.assign(image.buffer, image.buffer + image.length);
        fresh = true;
        cv.notify_all();
        return 0;
    }
    void Expect()
    {
        std::lock_guard<std::mutex> l(m);
        fresh = false;
    }
    void WaitFresh()
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::seconds(2), [&] { return fresh; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint8_t> last;
    bool fresh = false;
};

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, o)) {
        Usage();
        return 2;
    }
    wexo::tools::Y4mReader y4m;
    std::string error;
    if (!y4m.Open(o.in, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string ext = Extension(o.out);
    if (ext != "h264" && ext != "h265" && ext != "ivf" && ext != "mjpeg" && ext != "m4v") {
        fprintf(stderr, "output must end in .h264, .h265, .ivf, .mjpeg or .m4v\n");
        return 2;
    }
    VCMInstallCodecFactories();
    if (!o.codec->framework)
        wexo::platform::setMonoClock(ClipNowMs);   // the framework's sessions keep the real clock
    if (o.codec->framework) {
        // The platform layer's soft sessions behind the framework's H.264/H.265 classes.
        zez::ios::ZezVt_SetSessions(std::make_shared<wexo::hwcodec::SoftSessions>());
        ZezCodec_OnLoad(160, 0);
        RuveDor_SetCodecClassLookup(Zez_CodecGetClass);
    }
    VCMGenericEncoder* generic = VCMCodecDataBase::CreateEncoder(o.codec->type, o.codec->layered, o.codec->impl);
    if (!generic) {
        fprintf(stderr, "codec %s: not supported in this build\n", o.codec->name);
        return 1;
    }
    VideoEncoder& encoder = generic->Encoder();

    VideoCodec s{};
    VCMCodecDataBase::Codec(o.codec->type, &s);
    s.width = static_cast<uint16_t>(y4m.width);
    s.height = static_cast<uint16_t>(y4m.height);
    int fps = o.fps ? o.fps : std::max(1, y4m.fpsNum / std::max(1, y4m.fpsDen));
    s.maxFramerate = static_cast<uint8_t>(std::min(fps, 255));
    if (o.rateKbps)
        s.startBitrateKbps = s.maxBitrateKbps = static_cast<uint32_t>(o.rateKbps);
    if (s.minBitrateKbps > s.startBitrateKbps)
        s.minBitrateKbps = s.startBitrateKbps;
    s.localDecode = 1;
    if (o.codec->impl)
        snprintf(s.encoderImpl, sizeof s.encoderImpl, "%s", o.codec->impl);
    VideoCodecH264& h = s.codecSpecific.H264;
    h.temporalLayers = static_cast<uint8_t>(o.temporal);
    h.spatialLayers = static_cast<uint8_t>(o.spatial);
    // Spatial layers halve the size per step down; rates share the total 4:2:1:1 from the top.
    static const double kShare[4][4] = {{1}, {0.3, 0.7}, {0.15, 0.3, 0.55}, {0.1, 0.15, 0.3, 0.45}};
    for (int i = 0; i < o.spatial; ++i) {
        int shift = o.spatial - 1 - i;
        h.layers[i].width = static_cast<uint32_t>(y4m.width >> shift) & ~1u;
        h.layers[i].height = static_cast<uint32_t>(y4m.height >> shift) & ~1u;
        h.layers[i].frameRate = static_cast<float>(fps);
        h.layers[i].bitRate = static_cast<uint32_t>(s.startBitrateKbps * 1000 * kShare[o.spatial - 1][i]);
    }
    Collector collector;
    encoder.RegisterEncodeCompleteCallback(&collector);
    if (int32_t r = encoder.InitEncode(&s, 1, 1200); r < 0) {
        fprintf(stderr, "%s: InitEncode failed %d\n", o.codec->name, r);
        return 1;
    }
    uint8_t levels[4] = {kSendLevelAll, kSendLevelAll, kSendLevelAll, kSendLevelAll};
    encoder.SetEncoderSendLevel(levels);
    printf("codec %s (%s) %dx%d %d fps %u kbit/s layers %d/%d\n", o.codec->name, encoder.GetEncodeType(),
           y4m.width, y4m.height, fps, s.startBitrateKbps, o.temporal, o.spatial);

    FILE* out = fopen(o.out.c_str(), "wb");
    if (!out) {
        fprintf(stderr, "cannot write %s\n", o.out.c_str());
        return 1;
    }
    const bool ivf = ext == "ivf", annexB = ext == "h264" || ext == "h265";
    if (ivf) {
        fwrite("DKIF", 1, 4, out);
        Le16(out, 0);
        Le16(out, 32);
        Le32(out, o.codec->ivfFourcc);
        Le16(out, static_cast<uint32_t>(y4m.width));
        Le16(out, static_cast<uint32_t>(y4m.height));
        Le32(out, static_cast<uint32_t>(fps));
        Le32(out, 1);
        Le32(out, 0);   // frame count, written at the end
        Le32(out, 0);
    }
    VCMGenericDecoder* genericDecoder = nullptr;
    DecodeSink decoded;
    FILE* back = nullptr;
    if (!o.decode.empty()) {
        genericDecoder = VCMCodecDataBase::CreateDecoder(o.codec->type);
        back = fopen(o.decode.c_str(), "wb");
        if (!genericDecoder || !back) {
            fprintf(stderr, "cannot decode %s to %s\n", o.codec->name, o.decode.c_str());
            return 1;
        }
        VideoDecoder& d = genericDecoder->Decoder();
        d.RegisterDecodeCompleteCallback(&decoded);
        if (d.InitDecode(&s, 1) < 0) {
            fprintf(stderr, "%s: InitDecode failed\n", o.codec->name);
            return 1;
        }
        fprintf(back, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", y4m.width, y4m.height, fps);
    }

    std::vector<uint8_t> picture;
    uint32_t frames = 0, written = 0;
    uint64_t totalBytes = 0;
    double psnrSum = 0;
    int psnrCount = 0;
    for (uint32_t n = 0; y4m.Next(picture); ++n) {
        RawImage raw;
        raw.width = static_cast<uint32_t>(y4m.width);
        raw.height = static_cast<uint32_t>(y4m.height);
        raw.buffer = picture.data();
        raw.length = raw.size = static_cast<uint32_t>(picture.size());
        raw.timeStamp = 90000u / static_cast<uint32_t>(fps) * n;
        g_clipMs = 1000 + static_cast<int64_t>(n) * 1000 / fps;
        VideoFrameType types[4] = {n == 0 ? kKeyFrame : kDeltaFrame, kDeltaFrame, kDeltaFrame, kDeltaFrame};
        CodecSpecificInfo info{};
        info.codecType = o.codec->type;
        memcpy(info.codecSpecific.H264.sendLevel, levels, 4);
        int32_t r = encoder.Encode(raw, &info, types);
        if (r < 0) {
            fprintf(stderr, "frame %u: Encode failed %d\n", n, r);
            return 1;
        }
        ++frames;
        std::vector<Coded> coded = collector.Take(o.codec->framework);
        for (Coded& c : coded) {
            printf("frame %u layer %u %s bytes %zu", n, c.layerIndex, c.image.frameType == kKeyFrame ? "key" : "delta",
                   c.bytes.size());
            uint16_t lastDescriptor = 0xFFFF;
            for (uint16_t d : c.layers)
                if (d != lastDescriptor) {
                    printf(" [t%d s%d/%d%s drop %d]", LayerTemporalId(d), LayerSpatialId(d), LayerSpatialCount(d),
                           LayerIsKey(d) ? " idr" : "", LayerDropLevel(d));
                    lastDescriptor = d;
                }
            totalBytes += c.bytes.size();
            const bool top = c.layerIndex + 1 >= o.spatial;
            if (annexB && !c.offsets.empty()) {
                for (size_t i = 0; i < c.offsets.size(); ++i) {
                    fwrite("\0\0\0\1", 1, 4, out);
                    fwrite(c.bytes.data() + c.offsets[i], 1, c.lengths[i], out);
                }
            } else if (ivf) {
                Le32(out, static_cast<uint32_t>(c.bytes.size()));
                Le32(out, n);
                Le32(out, 0);
                fwrite(c.bytes.data(), 1, c.bytes.size(), out);
            } else {
                fwrite(c.bytes.data(), 1, c.bytes.size(), out);
            }
            ++written;
            double psnr = c.image.psnr;
            if (genericDecoder && top) {
                RTPFragmentationHeader f;
                f.SetCapacity(static_cast<uint16_t>(std::max<size_t>(1, c.offsets.size())));
                for (size_t i = 0; i < c.offsets.size(); ++i) {
                    f.fragmentationOffset[i] = c.offsets[i];
                    f.fragmentationLength[i] = c.lengths[i];
                    f.fragmentationLayer[i] = c.layers[i];
                }
                f.fragmentationVectorSize = static_cast<uint16_t>(c.offsets.size());
                EncodedImage e = c.image;
                e.buffer = c.bytes.data();
                e.length = e.size = static_cast<uint32_t>(c.bytes.size());
                e.completeFrame = 1;
                decoded.Expect();
                genericDecoder->Decoder().Decode(e, false, c.offsets.empty() ? nullptr : &f, &info, 0);
                decoded.WaitFresh();
                if (decoded.fresh && decoded.last.size() == picture.size()) {
                    psnr = Psnr(picture.data(), decoded.last.data(), picture.size());
                    fprintf(back, "FRAME\n");
                    fwrite(decoded.last.data(), 1, decoded.last.size(), back);
                }
            }
            if (psnr > 0 && top) {
                printf(" psnr %.2f", psnr);
                psnrSum += psnr;
                ++psnrCount;
            }
            printf("\n");
        }
        if (coded.empty())
            printf("frame %u dropped\n", n);
    }
    if (ivf) {
        fseek(out, 24, SEEK_SET);
        Le32(out, written);
    }
    fclose(out);
    if (back)
        fclose(back);
    printf("frames %u pictures %u bytes %llu kbit/s %.1f", frames, written,
           static_cast<unsigned long long>(totalBytes), frames ? totalBytes * 8.0 * fps / frames / 1000 : 0.0);
    if (psnrCount)
        printf(" psnr %.2f", psnrSum / psnrCount);
    printf("\n");
    encoder.Release();
    delete &encoder;
    delete generic;
    if (genericDecoder) {
        genericDecoder->Decoder().Release();
        delete &genericDecoder->Decoder();
        delete genericDecoder;
    }
    return 0;
}
