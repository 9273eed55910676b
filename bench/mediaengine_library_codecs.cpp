// The library codec adapters per 720p picture beside the same library
// called directly at the same settings (target: at most 1.05 x): libaom and
// dav1d, libjpeg-turbo's raw 4:2:0 compression, and x264 through libq264
// beside libx264. The codecs with worker threads are timed by the wall clock.
#include <benchmark/benchmark.h>

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <dav1d/dav1d.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>
#include <stdint.h>
#include <x264.h>

#include "modules/audio_processing/apm/external_apm.h"
#include "modules/video_coding/codecs/av1/dav1d_decoder.h"
#include "modules/video_coding/codecs/av1/libaom_av1_encoder.h"
#include "modules/video_coding/codecs/mjpeg/mjpeg.h"
#include "modules/video_coding/codecs/x264/main/source/x264_encoder.h"
#include "modules/video_conversion/interface/jpeg_raw.h"

namespace {

using namespace ruvedor;

constexpr int kW = 1280, kH = 720, kPictures = 16;
// A packed 4:2:0 picture: 921600 luma bytes and two chroma planes of 230400 each, 1382400 in all.
constexpr size_t kBytes = size_t(kW) * kH * 3 / 2;

// Moving pictures with some texture, one per index.
const std::vector<std::vector<uint8_t>>& Pictures()
{
    // Built on the first call and then shared by all the encoder benchmarks, so both sides of each
    // pair compress the same content.
    static const auto pictures = [] {
        std::vector<std::vector<uint8_t>> p(kPictures, std::vector<uint8_t>(kBytes));
        for (int n = 0; n < kPictures; ++n)
            for (size_t i = 0; i < kBytes; ++i) {
                // The index runs straight on into the chroma planes, where y simply goes on from
                // 720 to 1079; chroma gets the same texture, not one laid out for its own width.
                const size_t x = i % kW, y = i / kW;
                // The cast keeps the low eight bits. For x = 100, y = 10, n = 1 the sum is 357,
                // 1000 >> 6 is 15, and 357 ^ 15 = 362 is stored as 106.
                p[size_t(n)][i] = static_cast<uint8_t>((x * 3 + y * 5 + n * 7) ^ (x * y >> 6));
            }
        return p;
    }();
    return pictures;
}

// Wraps a shared picture without copying it, so whoever receives the buffer must only read it. The
// content repeats every 16 pictures while the timestamp keeps rising: n = 17 gives picture 1 at
// 51000. A step of 3000 is one picture at 30 per second on a 90 kHz clock.
RawImage Picture(int n)
{
    RawImage r;
    r.width = kW;
    r.height = kH;
    r.buffer = const_cast<uint8_t*>(Pictures()[size_t(n % kPictures)].data());
    r.length = r.size = kBytes;
    r.timeStamp = static_cast<uint32_t>(n * 3000);
    return r;
}

// Fields not named here stay zero, the QP limits among them; a benchmark that needs others sets
// them on the returned copy.
VideoCodec Settings(uint32_t kbps)
{
    VideoCodec s;
    std::memset(&s, 0, sizeof(s));
    s.width = kW;
    s.height = kH;
    s.startBitrateKbps = kbps;
    s.maxFramerate = 30;
    s.codecSpecific.H264.temporalLayers = 1;
    s.codecSpecific.H264.spatialLayers = 1;
    return s;
}

// Totals the encoded bytes and, when keep is set, also copies each payload, so the data outlives
// the encoder's own buffer. With keep off, a timed run pays for little more than one addition per
// callback.
struct Collect : EncodedImageCallback {
    std::vector<std::vector<uint8_t>> pictures;
    bool keep = false;
    size_t bytes = 0;
    int32_t Encoded(EncodedImage& e, const CodecSpecificInfo*, const RTPFragmentationHeader*) override
    {
        bytes += e.length;
        if (keep)
            pictures.emplace_back(e.buffer, e.buffer + e.length);
        return 0;
    }
};

// One adapter encoder, initialised with s on 4 cores, per picture.
void RunAdapterEncoder(benchmark::State& state, VideoEncoder& enc, const VideoCodec& s)
{
    // The sink is a local while enc belongs to the caller, so nothing may be encoded through enc
    // after this function returns.
    enc.InitEncode(&s, 4, 1200);
    Collect sink;
    enc.RegisterEncodeCompleteCallback(&sink);
    int n = 0;
    for (auto _ : state)
        enc.Encode(Picture(n++), nullptr, nullptr);
    // Mean bytes per picture, reported on both sides of a pair so that a speed difference can be
    // checked against a difference in output size.
    state.counters["bytes"] = double(sink.bytes) / n;
}

void BM_LibaomAdapterEncode(benchmark::State& state)
{
    LibaomAv1Encoder enc;
    RunAdapterEncoder(state, enc, Settings(1200));
}
BENCHMARK(BM_LibaomAdapterEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibaomDirectEncode(benchmark::State& state)
{
    aom_codec_enc_cfg_t cfg;
    aom_codec_enc_config_default(aom_codec_av1_cx(), &cfg, AOM_USAGE_REALTIME);
    cfg.g_w = kW;
    cfg.g_h = kH;
    cfg.rc_target_bitrate = 1200;
    // Without lookahead the encoder holds no pictures back, so the cost of each one falls in its
    // own iteration.
    cfg.g_lag_in_frames = 0;
    cfg.g_timebase = {1, 90000};
    // The same count that RunAdapterEncoder passes to InitEncode.
    cfg.g_threads = 4;
    cfg.rc_end_usage = AOM_CBR;
    cfg.rc_min_quantizer = 22;
    cfg.rc_max_quantizer = 54;
    // No automatic key pictures: the only one is forced by the flag at n == 0.
    cfg.kf_mode = AOM_KF_DISABLED;
    cfg.rc_buf_sz = 1000;
    // These buffer sizes are in milliseconds of the target rate: at 1200 kbit/s, 1000 holds 1200
    // kbit and 600 holds 720 kbit.
    cfg.rc_buf_initial_sz = cfg.rc_buf_optimal_sz = 600;
    cfg.rc_undershoot_pct = 50;
    cfg.rc_overshoot_pct = 10;
    aom_codec_ctx_t ctx;
    aom_codec_enc_init(&ctx, aom_codec_av1_cx(), &cfg, 0);
    aom_codec_control(&ctx, AOME_SET_CPUUSED, 10);
    aom_codec_control(&ctx, AV1E_SET_AQ_MODE, 3);
    // The value is a base-two logarithm, so 2 asks for four tile columns.
    aom_codec_control(&ctx, AV1E_SET_TILE_COLUMNS, 2);
    aom_codec_control(&ctx, AV1E_SET_ROW_MT, 1);
    aom_codec_control(&ctx, AV1E_SET_ENABLE_ORDER_HINT, 0);
    aom_codec_control(&ctx, AV1E_SET_ENABLE_TPL_MODEL, 0);
    aom_codec_control(&ctx, AV1E_SET_SUPERBLOCK_SIZE, AOM_SUPERBLOCK_SIZE_64X64);
    aom_image_t img;
    size_t bytes = 0;
    int n = 0;
    for (auto _ : state) {
        // Only points img at the picture's planes; the alignment of 1 says that rows are packed
        // with no padding.
        aom_img_wrap(&img, AOM_IMG_FMT_I420, kW, kH, 1, Picture(n).buffer);
        aom_codec_encode(&ctx, &img, n * 3000, 3000, n == 0 ? AOM_EFLAG_FORCE_KF : 0);
        aom_codec_iter_t it = nullptr;
        // One encode call may yield several packets, and some kinds carry no picture data, so the
        // loop drains them all and counts frame packets only. The iterator has to start at null
        // for each picture.
        while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(&ctx, &it))
            if (pkt->kind == AOM_CODEC_CX_FRAME_PKT)
                bytes += pkt->data.frame.sz;
        ++n;
    }
    aom_codec_destroy(&ctx);
    state.counters["bytes"] = double(bytes) / n;
}
BENCHMARK(BM_LibaomDirectEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Key pictures only, so that any picture decodes on its own.
const std::vector<std::vector<uint8_t>>& Av1KeyPictures()
{
    // Encoded once and kept for both decoder benchmarks, which therefore read identical streams.
    // The sink's copies stay valid after the encoder is destroyed.
    static const auto pictures = [] {
        LibaomAv1Encoder enc;
        VideoCodec s = Settings(3000);
        enc.InitEncode(&s, 4, 1200);
        Collect sink;
        sink.keep = true;
        enc.RegisterEncodeCompleteCallback(&sink);
        VideoFrameType key[4] = {kKeyFrame, kKeyFrame, kKeyFrame, kKeyFrame};
        for (int n = 0; n < 4; ++n)
            enc.Encode(Picture(n), nullptr, key);
        return sink.pictures;
    }();
    return pictures;
}

void BM_Dav1dAdapterDecode(benchmark::State& state)
{
    // Fetched before the loop to keep the encoding out of the timing; auto makes a private copy,
    // whose buffers can be passed as non-const.
    auto pictures = Av1KeyPictures();
    LibDav1Decoder dec;
    VideoCodec s = Settings(3000);
    dec.InitDecode(&s, 2);
    EmptyDecodedImageCallback none;
    dec.RegisterDecodeCompleteCallback(&none);
    size_t n = 0;
    for (auto _ : state) {
        // Going from the last picture back to the first is harmless, as none of them refers to
        // another.
        auto& p = pictures[n++ % pictures.size()];
        EncodedImage e;
        e.buffer = p.data();
        e.length = e.size = static_cast<uint32_t>(p.size());
        e.frameType = kKeyFrame;
        e.completeFrame = 1;
        benchmark::DoNotOptimize(dec.Decode(e, false, nullptr, nullptr, 0));
    }
}
BENCHMARK(BM_Dav1dAdapterDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Dav1dDirectDecode(benchmark::State& state)
{
    auto pictures = Av1KeyPictures();
    Dav1dSettings s;
    dav1d_default_settings(&s);
    // Matches the 2 that the adapter benchmark passes to InitDecode.
    s.n_threads = 2;
    // Limits the decoder to one picture in flight, so a picture can be fetched right after its
    // data is sent instead of several calls later.
    s.max_frame_delay = 1;
    Dav1dContext* ctx = nullptr;
    dav1d_open(&ctx, &s);
    std::vector<uint8_t> out(kBytes);
    size_t n = 0;
    for (auto _ : state) {
        auto& p = pictures[n++ % pictures.size()];
        Dav1dData data;
        // dav1d allocates the input buffer and the payload is copied into it, so the library never
        // refers to p itself.
        std::memcpy(dav1d_data_create(&data, p.size()), p.data(), p.size());
        dav1d_send_data(ctx, &data);
        // Sending takes over what it consumes; a size left above zero means that data still holds
        // a reference, which has to be dropped here.
        if (data.sz)
            dav1d_data_unref(&data);
        Dav1dPicture pic;
        std::memset(&pic, 0, sizeof(pic));
        if (dav1d_get_picture(ctx, &pic) == 0) {
            // The same packed copy the adapter makes.
            for (int y = 0; y < kH; ++y)
                std::memcpy(out.data() + size_t(y) * kW, static_cast<uint8_t*>(pic.data[0]) + y * pic.stride[0], kW);
            // Both chroma planes share stride[1]. They land at offsets 921600 and 1152000, in rows
            // of 640 bytes.
            for (int c = 1; c <= 2; ++c)
                for (int y = 0; y < kH / 2; ++y)
                    std::memcpy(out.data() + size_t(kW) * kH + size_t(c - 1) * kW * kH / 4 + size_t(y) * kW / 2,
                                static_cast<uint8_t*>(pic.data[c]) + y * pic.stride[1], kW / 2);
            // Hands the picture's memory back to the decoder; without it each iteration would keep
            // one more picture alive.
            dav1d_picture_unref(&pic);
        }
        benchmark::DoNotOptimize(out.data());
    }
    dav1d_close(&ctx);
}
BENCHMARK(BM_Dav1dDirectDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MjpgAdapterEncode(benchmark::State& state)
{
    MjpgEncoder enc;
    VideoCodec s = Settings(3000);
    // The same figure that the direct benchmark gives to jpeg_set_quality.
    s.qpMax = s.qpMin = 75;
    RunAdapterEncoder(state, enc, s);
}
BENCHMARK(BM_MjpgAdapterEncode)->Unit(benchmark::kMillisecond);

void BM_LibjpegDirectEncode(benchmark::State& state)
{
    std::vector<uint8_t> out(kBytes);
    size_t bytes = 0;
    int n = 0;
    for (auto _ : state) {
        const uint8_t* p = Picture(n++).buffer;
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        // libjpeg keeps the addresses of buf and size and stores the final length in size when
        // compression finishes, so both are set afresh for each picture.
        unsigned char* buf = out.data();
        unsigned long size = out.size();
        jpeg_mem_dest(&cinfo, &buf, &size);
        SetRawYuv420Input(cinfo, kW, kH);
        jpeg_set_quality(&cinfo, 75, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        // One raw write in 4:2:0 takes 16 luma rows together with 8 rows of each chroma plane.
        JSAMPROW y[16], u[8], v[8];
        JSAMPARRAY rows[3] = {y, u, v};
        // 720 / 16 is exactly 45 passes, so no row pointer reaches past the end of its plane.
        for (int top = 0; top < kH; top += 16) {
            for (int i = 0; i < 16; ++i)
                y[i] = const_cast<uint8_t*>(p) + size_t(top + i) * kW;
            for (int i = 0; i < 8; ++i) {
                u[i] = const_cast<uint8_t*>(p) + size_t(kW) * kH + size_t(top / 2 + i) * kW / 2;
                v[i] = u[i] + size_t(kW) * kH / 4;
            }
            jpeg_write_raw_data(&cinfo, rows, 16);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        // Read only after jpeg_finish_compress, which flushes the output and sets the length.
        bytes += size;
    }
    state.counters["bytes"] = double(bytes) / n;
}
BENCHMARK(BM_LibjpegDirectEncode)->Unit(benchmark::kMillisecond);

void BM_X264AdapterEncode(benchmark::State& state)
{
    // The directory has to be set before IsSupported, whose failure is reported as the library not
    // loading.
    apm::SetSharedLibDir(WEXO_Q264_DIR);
    if (!X264Encoder::IsSupported(true)) {
        state.SkipWithError("libq264 did not load");
        return;
    }
    X264Encoder enc;
    RunAdapterEncoder(state, enc, Settings(2000));
}
BENCHMARK(BM_X264AdapterEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_X264DirectEncode(benchmark::State& state)
{
    x264_param_t p;
    x264_param_default_preset(&p, "veryfast", "zerolatency");
    // This is 1 << 30, x264's value for an unlimited key interval. With scene-cut detection off as
    // well, only the first picture is a key picture.
    p.i_keyint_max = 1073741824;
    p.i_width = kW;
    p.i_height = kH;
    p.i_fps_num = 30;
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = 90000;
    p.rc.i_rc_method = X264_RC_ABR;
    // The three share one figure: the peak equals the average, and a buffer of 2000 kbit is one
    // second at that rate.
    p.rc.i_bitrate = p.rc.i_vbv_max_bitrate = p.rc.i_vbv_buffer_size = 2000;
    p.rc.i_qp_min = 18;
    p.rc.i_qp_max = 42;
    p.i_scenecut_threshold = 0;
    // Scales with the picture area: 921600 / 60 = 15360.
    p.analyse.i_noise_reduction = kW * kH / 60;
    p.i_threads = 2;
    // Rate control goes by the fixed 30 pictures per second and not by the timestamps.
    p.b_vfr_input = 0;
    p.i_log_level = X264_LOG_NONE;
    x264_t* e = x264_encoder_open(&p);
    std::vector<uint8_t> out(size_t(kW) * kH * 3);
    size_t bytes = 0;
    int n = 0;
    for (auto _ : state) {
        x264_picture_t in, pic;
        // Sets defaults without allocating planes; they are pointed at the shared picture below,
        // so there is nothing to free afterwards.
        x264_picture_init(&in);
        uint8_t* buf = Picture(n).buffer;
        in.img.i_csp = X264_CSP_I420;
        in.img.i_plane = 3;
        in.img.i_stride[0] = kW;
        in.img.i_stride[1] = in.img.i_stride[2] = kW / 2;
        in.img.plane[0] = buf;
        in.img.plane[1] = buf + kW * kH;
        in.img.plane[2] = buf + kW * kH * 5 / 4;
        in.i_pts = n * 3000;
        x264_nal_t* nals;
        int count;
        // Zero means no output for this call and a negative value an error; neither adds to the
        // byte count.
        if (x264_encoder_encode(e, &nals, &count, &in, &pic) > 0) {
            size_t at = 0;
            for (int i = 0; i < count; ++i) {
                // Each unit is copied without its start code, which is four bytes in the long form
                // and three in the short. A 1000-byte unit with a long code adds 996 bytes.
                const int skip = nals[i].b_long_startcode ? 4 : 3;
                std::memcpy(out.data() + at, nals[i].p_payload + skip, size_t(nals[i].i_payload - skip));
                at += size_t(nals[i].i_payload - skip);
            }
            bytes += at;
        }
        ++n;
    }
    x264_encoder_close(e);
    state.counters["bytes"] = double(bytes) / n;
}
BENCHMARK(BM_X264DirectEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
