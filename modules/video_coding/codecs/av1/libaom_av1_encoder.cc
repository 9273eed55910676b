/*
 * Turns I420 pictures into AV1 packets with libaom, and can time itself on a sample file.
 * InitEncode builds the configuration, opens the context and applies the controls. Encode wraps
 * the caller's picture, picks key or delta and, with two or more layers, tells libaom which
 * reference slots to read and refresh. CollectOutput gathers the packets in encoded_, labels them
 * from the layer tables and calls the callback. patternIndex_ ties the steps together: references
 * and labels of a picture come from the same position, which moves on only when the picture
 * produced output.
 */
#include "modules/video_coding/codecs/av1/libaom_av1_encoder.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "modules/video_coding/codecs/av1/dav1d_decoder.h"
#include "modules/video_coding/codecs/av1/ivf_reader.h"
#include "modules/video_coding/codecs/encoder_settings.h"
#include "modules/video_conversion/interface/video_conversion.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// Encode counts the delta pictures since the last key; after 8192 of them the next picture is
// forced to be a key, whatever the caller asks for.
constexpr int kKeyInterval = 8192;   // a key picture at least this often
// The tables are indexed by layer count minus one, then by position in the pattern. With three
// layers the temporal ids repeat after four pictures but the levels do not: positions 2 and 6 are
// both temporal layer 1, with levels 1 and 2, so the pattern is eight long.
const int kPatternLength[3] = {2, 4, 8};
const int kTemporalIds[3][8] = {{0, 0}, {0, 1, 0, 1}, {0, 2, 1, 2, 0, 2, 1, 2}};
const int kLevelValues[3][8] = {{0, 0}, {0, 1, 0, 2}, {0, 3, 1, 5, 0, 4, 2, 6}};

// Zero and negative counts become one layer and counts above three become three, so the result
// minus one is a valid row of the tables.
int ClampLayers(int n)
{
    return n <= 0 ? 1 : n > 3 ? 3 : n;
}

} // namespace

LibaomAv1Encoder::LibaomAv1Encoder()
{
    // CollectOutput doubles this capacity when it runs out, which needs a start above zero.
    fragmentation_.SetCapacity(4);
}

LibaomAv1Encoder::~LibaomAv1Encoder()
{
    Release();
}

bool LibaomAv1Encoder::IsSupported(bool)
{
    return true;
}

int LibaomAv1Encoder::PatternLength(int layers)
{
    return kPatternLength[ClampLayers(layers) - 1];
}

// The index wraps at the pattern length but must not be negative: with three layers, index 10
// reads position 2, which is temporal layer 1.
int LibaomAv1Encoder::TemporalId(int layers, int index)
{
    int n = ClampLayers(layers);
    return kTemporalIds[n - 1][index % kPatternLength[n - 1]];
}

int LibaomAv1Encoder::LevelValue(int layers, int index)
{
    int n = ClampLayers(layers);
    return kLevelValues[n - 1][index % kPatternLength[n - 1]];
}

void LibaomAv1Encoder::LayerTargets(int out[3]) const
{
    // svc_ has targets only when InitEncode set up two or more layers; the other entries are
    // written as 0, so out is filled in full.
    for (int i = 0; i < 3; ++i)
        out[i] = layers_ >= 2 && i < layers_ ? svc_.layer_target_bitrate[i] : 0;
}

// inited_ is set last, so after a failure past the settings check Encode and SetRates refuse to
// run. Whatever a failed call had already opened or allocated stays until the next Release, which
// the next InitEncode and the destructor both call.
int32_t LibaomAv1Encoder::InitEncode(const VideoCodec* s, int cores, uint32_t)
{
    // Checked before Release, so refused settings leave a running encoder as it was.
    if (!UsableEncoderSettings(s, cores))
        return kVcmParameterError;
    int32_t r = Release();
    if (r < 0)
        return r;
    settings_ = *s;
    cores_ = cores;
    // The layer count comes from the H264 part of the codec settings for AV1 too; 0 there means
    // one layer.
    layers_ = ClampLayers(s->codecSpecific.H264.temporalLayers);
    frameCount_ = 0;
    // The raw I420 size is just the starting capacity; CollectOutput grows the buffer when the
    // packets need more.
    const uint32_t bytes = static_cast<uint32_t>(CalcBufferSize(kI420, s->width, s->height));
    encoded_.buffer = new uint8_t[bytes];
    encoded_.size = bytes;
    encoded_.length = 0;
    encoded_.completeFrame = 1;

    if (aom_codec_enc_config_default(aom_codec_av1_cx(), &cfg_, AOM_USAGE_REALTIME) != AOM_CODEC_OK) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "LibaomAv1Encoder::InitEncode failed to get default config");
        return kVcmGeneralError;
    }
    const uint32_t P = static_cast<uint32_t>(s->width) * s->height;
    const bool screen = s->mode == 1;
    cfg_.g_usage = AOM_USAGE_REALTIME;
    cfg_.g_w = s->width;
    cfg_.g_h = s->height;
    cfg_.rc_target_bitrate = s->startBitrateKbps;
    // Without lookahead libaom does not hold pictures back, so CollectOutput can stamp the packets
    // with the time of the picture just given.
    cfg_.g_lag_in_frames = 0;
    cfg_.g_input_bit_depth = 8;
    // Encode computes its durations as 90000 divided by the frame rate, so this time base and that
    // number must change together.
    cfg_.g_timebase.num = 1;
    cfg_.g_timebase.den = 90000;
    cfg_.g_error_resilient = 0;
    // P is the picture area: 921600 is 1280x720, 230400 is 640x360 and 57600 is 320x180. A
    // 1280x720 picture gets 4 threads on 4 cores and 2 on 2 cores; a 320x180 picture needs 3 cores
    // to get 2 threads.
    if (cores >= 4 && P >= 921600)
        cfg_.g_threads = 4;
    else if ((cores >= 2 && P >= 230400) || (cores >= 3 && P >= 57600))
        cfg_.g_threads = 2;
    else
        cfg_.g_threads = 1;
    cfg_.rc_end_usage = AOM_CBR;
    cfg_.g_pass = AOM_RC_ONE_PASS;
    // These limits are on libaom's 0 to 63 scale, where a lower number means finer quality; screen
    // content gets the narrower range.
    cfg_.rc_min_quantizer = screen ? 32 : 22;
    cfg_.rc_max_quantizer = screen ? 49 : 54;
    // libaom places no periodic keys in this mode, so Encode has to count pictures and force them.
    cfg_.kf_mode = AOM_KF_DISABLED;
    // Buffer sizes are in milliseconds of the target rate: at 1000 kbit/s the buffer holds 1000
    // kbit and starts at 600.
    cfg_.rc_buf_sz = 1000;
    cfg_.rc_buf_initial_sz = 600;
    cfg_.rc_buf_optimal_sz = 600;
    cfg_.rc_undershoot_pct = 50;
    cfg_.rc_overshoot_pct = 10;
    // A higher number is faster and coarser. Exactly 640x360 still gets 9 unless it is screen
    // content.
    speed_ = P > 230400 || screen ? 10 : 9;

    if (aom_codec_enc_init(&ctx_, aom_codec_av1_cx(), &cfg_, 0) != AOM_CODEC_OK) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "LibaomAv1Encoder::InitEncode failed to init encoder: %s", aom_codec_error_detail(&ctx_));
        return kVcmUninitialized;
    }
    // Set before the controls are applied, so that Release destroys the context even when one of
    // them is refused.
    ctxOpen_ = true;
    r = ApplyControls();
    if (r < 0)
        return r;

    // An earlier InitEncode with more layers may have left values here.
    std::memset(&svc_, 0, sizeof(svc_));
    if (layers_ >= 2) {
        svc_.number_spatial_layers = 1;
        svc_.number_temporal_layers = layers_;
        for (int i = 0; i < layers_; ++i) {
            svc_.max_quantizers[i] = 52;
            svc_.min_quantizers[i] = 10;
            // The divisor of the full frame rate at which each layer and those below it run: 4, 2,
            // 1 for three layers.
            svc_.framerate_factor[i] = 1 << (layers_ - 1 - i);
        }
        svc_.scaling_factor_num[0] = 1;
        svc_.scaling_factor_den[0] = 1;
        // Reads the layer count from svc_ and sends the whole structure to libaom, so it comes
        // after the other fields are filled.
        SetLayerTargets(cfg_.rc_target_bitrate);
    }
    // The superblock entry repeats the condition in ApplyControls, 0 for 64x64 and 2 for dynamic;
    // keep the two in step. Four threads already need 921600 pixels, so 64x64 is chosen from
    // 1280x720 up to just below 1920x1080.
    choice_ = {cfg_.g_threads, speed_, static_cast<int>(cfg_.g_threads / 2),
               cfg_.g_threads > 3 && P >= 518400 && P < 2073600 ? 0 : 2, layers_,
               static_cast<int>(cfg_.rc_min_quantizer), static_cast<int>(cfg_.rc_max_quantizer)};
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "LibaomAv1(%s) initencode: %dx%d, %dkbps, threads %d, speed %d, mode %d, tlayer %d",
        aom_codec_version_str(), s->width, s->height, static_cast<int>(s->startBitrateKbps),
        static_cast<int>(cfg_.g_threads), speed_, static_cast<int>(s->mode), layers_);
    patternIndex_ = 0;
    pts_ = 0;
    inited_ = true;
    return 0;
}

// Needs the open context and the speed_ and cfg_.g_threads that InitEncode chose. It stops at the
// first control libaom refuses, which makes InitEncode fail; the trace names the id and value.
int32_t LibaomAv1Encoder::ApplyControls()
{
    const uint32_t P = static_cast<uint32_t>(settings_.width) * settings_.height;
    const bool screen = settings_.mode == 1;
    struct Control {
        int id;
        int value;
    };
    std::vector<Control> controls = {
        {AOME_SET_CPUUSED, speed_},
        {AV1E_SET_ENABLE_CDEF, 1},
        {AV1E_SET_ENABLE_TPL_MODEL, 0},
        {AV1E_SET_DELTAQ_MODE, 0},
        {AV1E_SET_ENABLE_ORDER_HINT, 0},
        {AV1E_SET_AQ_MODE, 3},
        {AOME_SET_MAX_INTRA_BITRATE_PCT, 300},
        {AV1E_SET_COEFF_COST_UPD_FREQ, 3},
        {AV1E_SET_MODE_COST_UPD_FREQ, 3},
        {AV1E_SET_MV_COST_UPD_FREQ, 3},
    };
    if (screen)
        controls.push_back({AV1E_SET_TUNE_CONTENT, AOM_CONTENT_SCREEN});
    const int tools = screen ? 1 : 0;
    const unsigned threads = cfg_.g_threads;
    // Tile columns are given as a base-2 logarithm: 1, 2 and 4 threads give 0, 1 and 2, which is
    // 1, 2 and 4 columns, one for each thread.
    controls.insert(controls.end(), {
        {AV1E_SET_ENABLE_PALETTE, tools},
        {AV1E_SET_ENABLE_CFL_INTRA, tools},
        {AV1E_SET_TILE_COLUMNS, static_cast<int>(threads / 2)},
        {AV1E_SET_ROW_MT, 1},
        {AV1E_SET_ENABLE_OBMC, 0},
        {AV1E_SET_NOISE_SENSITIVITY, 0},
        {AV1E_SET_ENABLE_WARPED_MOTION, 0},
        {AV1E_SET_ENABLE_GLOBAL_MOTION, 0},
        {AV1E_SET_ENABLE_REF_FRAME_MVS, 0},
        {AV1E_SET_SUPERBLOCK_SIZE,
         threads > 3 && P >= 518400 && P < 2073600 ? AOM_SUPERBLOCK_SIZE_64X64 : AOM_SUPERBLOCK_SIZE_DYNAMIC},
        {AV1E_SET_ENABLE_SMOOTH_INTRA, 0},
        {AV1E_SET_ENABLE_ANGLE_DELTA, 0},
        {AV1E_SET_ENABLE_FILTER_INTRA, 0},
        {AV1E_SET_INTRA_DEFAULT_TX_ONLY, 1},
        {AV1E_SET_DISABLE_TRELLIS_QUANT, 1},
        {AV1E_SET_ENABLE_DIST_WTD_COMP, 0},
        {AV1E_SET_ENABLE_DIFF_WTD_COMP, 0},
        {AV1E_SET_ENABLE_DUAL_FILTER, 0},
        {AV1E_SET_ENABLE_INTERINTRA_COMP, 0},
        {AV1E_SET_ENABLE_INTERINTRA_WEDGE, 0},
        {AV1E_SET_ENABLE_INTRA_EDGE_FILTER, 0},
        {AV1E_SET_ENABLE_INTRABC, 0},
        {AV1E_SET_ENABLE_MASKED_COMP, 0},
        {AV1E_SET_ENABLE_PAETH_INTRA, 0},
        {AV1E_SET_ENABLE_QM, 0},
        {AV1E_SET_ENABLE_RECT_PARTITIONS, 0},
        {AV1E_SET_ENABLE_RESTORATION, 0},
        {AV1E_SET_ENABLE_SMOOTH_INTERINTRA, 0},
        {AV1E_SET_ENABLE_TX64, 0},
        {AV1E_SET_MAX_REFERENCE_FRAMES, 3},
    });
    for (const Control& c : controls) {
        aom_codec_err_t e = aom_codec_control(&ctx_, c.id, c.value);
        if (e != AOM_CODEC_OK) {
            Trace::Add(kTraceError, kTraceVideoCoding, -1, "LibaomAv1Encoder::SetEncoderControlParameters returned %d on id %d value %d",
                static_cast<int>(e), c.id, c.value);
            return kVcmGeneralError;
        }
    }
    return 0;
}

void LibaomAv1Encoder::SetLayerTargets(uint32_t t)
{
    // The shares are cumulative, each layer including those below it, and the top one is the whole
    // target. With three layers, 333 kbit/s gives 166, 233 and 333, as fractions are cut off.
    static const double kShares[3][4] = {{0.7, 1.0}, {0.5, 0.7, 1.0}, {0.3, 0.5, 0.7, 1.0}};
    const int n = svc_.number_temporal_layers;
    // Guards the row index n - 2 below; a structure without layers is left unsent.
    if (n < 2 || n > 4) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "LibaomAv1Encoder::Setrates unsupported svc temporal num %d", n);
        return;
    }
    for (int i = 0; i < n; ++i)
        svc_.layer_target_bitrate[i] = static_cast<int>(kShares[n - 2][i] * t);
    aom_codec_err_t e = aom_codec_control(&ctx_, AV1E_SET_SVC_PARAMS, &svc_);
    if (e != AOM_CODEC_OK)
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "LibaomAv1Encoder::SetEncoderControlParameters returned %d on id %d value %d",
            static_cast<int>(e), static_cast<int>(AV1E_SET_SVC_PARAMS), n);
}

// Tells libaom the temporal layer of the coming picture and which slots it reads and refreshes. A
// picture must not predict from a higher temporal layer, or dropping that layer would break it.
// Refused controls are only traced, and Encode goes on.
void LibaomAv1Encoder::SetReferences()
{
    aom_svc_layer_id_t id{};
    id.spatial_layer_id = 0;
    id.temporal_layer_id = TemporalId(layers_, patternIndex_);
    aom_codec_err_t e = aom_codec_control(&ctx_, AV1E_SET_SVC_LAYER_ID, &id);
    if (e != AOM_CODEC_OK)
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "LibaomAv1Encoder::SetEncoderControlParameters returned %d on id %d value %d",
            static_cast<int>(e), static_cast<int>(AV1E_SET_SVC_LAYER_ID), id.temporal_layer_id);

    aom_svc_ref_frame_config_t ref{};
    // The seven AV1 reference names start out on the slots of the same number, so LAST is slot 0
    // and LAST2 is slot 1.
    for (int i = 0; i < 7; ++i)
        ref.ref_idx[i] = i;
    ref.reference[0] = 1;   // everything predicts from LAST only
    const int i = patternIndex_;
    // Even positions refresh slot 0; odd ones, temporal layer 1, refresh nothing, so no later
    // picture depends on them.
    if (layers_ == 2) {
        if (i % 2 == 0)
            ref.refresh[0] = 1;
    } else {
        // Position 0 refreshes slot 0 and position 1 just reads it. Position 2, temporal layer 1,
        // reads slot 0 and refreshes slot 1, which position 3 then reads. Positions 1 and 3 are
        // temporal layer 2 and refresh nothing, so they can be dropped freely.
        switch (i % 4) {
        case 0: ref.refresh[0] = 1; break;
        case 2: ref.refresh[1] = 1; break;
        case 3: ref.ref_idx[0] = 1; ref.ref_idx[1] = 0; break;   // LAST is slot 1
        default: break;
        }
    }
    e = aom_codec_control(&ctx_, AV1E_SET_SVC_REF_FRAME_CONFIG, &ref);
    if (e != AOM_CODEC_OK)
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "LibaomAv1Encoder::SetEncoderControlParameters returned %d on id %d value %d",
            static_cast<int>(e), static_cast<int>(AV1E_SET_SVC_REF_FRAME_CONFIG), i);
}

int32_t LibaomAv1Encoder::Encode(const RawImage& input, const CodecSpecificInfo*, const VideoFrameType* frameTypes)
{
    if (!input.buffer)
        return kVcmParameterError;
    if (!inited_ || !callback_)
        return kVcmUninitialized;
    // A new picture size restarts the encoder. The settings are copied first because InitEncode
    // overwrites settings_, and the full width and height are tested because the 16-bit fields
    // would cut them.
    if (input.width != settings_.width || input.height != settings_.height) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "LibaomAv1Encoder change size %dx%d to %dx%d.", settings_.width, settings_.height,
            static_cast<int>(input.width), static_cast<int>(input.height));
        Release();
        VideoCodec s = settings_;
        s.width = static_cast<uint16_t>(input.width);
        s.height = static_cast<uint16_t>(input.height);
        if (input.width > 0xFFFF || input.height > 0xFFFF || InitEncode(&s, cores_, 1500) != 0) {
            Release();
            return kVcmGeneralError;
        }
    }
    const int w = settings_.width, h = settings_.height;
    // Chroma sizes round up for odd pictures. At 5x3 the luma plane has 15 bytes and each chroma
    // plane 3x2, so U starts at 15 and V at 21.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // A short picture would have libaom read past its end.
    if (input.length < static_cast<uint32_t>(CalcBufferSize(kI420, w, h)))
        return kVcmParameterError;
    if (!aom_img_wrap(&image_, AOM_IMG_FMT_I420, w, h, 1, input.buffer))
        return kVcmGeneralError;
    // The input planes are packed without padding, while aom_img_wrap may round an odd width up,
    // so pointers and strides are set by hand.
    image_.planes[AOM_PLANE_Y] = input.buffer;
    image_.planes[AOM_PLANE_U] = input.buffer + w * h;
    image_.planes[AOM_PLANE_V] = input.buffer + w * h + cw * ch;
    image_.stride[AOM_PLANE_Y] = w;
    image_.stride[AOM_PLANE_U] = image_.stride[AOM_PLANE_V] = cw;

    // Only the first entry of frameTypes is read, and null asks for no key.
    const bool key = (frameTypes && frameTypes[0] == kKeyFrame) || frameCount_ >= kKeyInterval;
    if (key) {
        // A key restarts the pattern before SetReferences runs, so it is marked as temporal layer
        // 0.
        patternIndex_ = 0;
        frameCount_ = 0;
    } else {
        ++frameCount_;
    }
    if (layers_ >= 2)
        SetReferences();
    // In 90 kHz ticks: 30 pictures per second gives 3000.
    const unsigned long duration = settings_.maxFramerate ? 90000 / settings_.maxFramerate : 0;
    if (aom_codec_encode(&ctx_, &image_, pts_, duration, key ? AOM_EFLAG_FORCE_KF : 0) != AOM_CODEC_OK) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "LibaomAv1 failed to encode %d, detail:%s", static_cast<int>(input.timeStamp),
            aom_codec_error_detail(&ctx_) ? aom_codec_error_detail(&ctx_) : "");
        return kVcmGeneralError;
    }
    // Moves on only after success, so a failed picture leaves its time to the next one.
    pts_ += duration;
    return CollectOutput(input);
}

int32_t LibaomAv1Encoder::CollectOutput(const RawImage& input)
{
    encoded_.length = 0;
    encoded_.frameType = kDeltaFrame;
    fragmentation_.fragmentationVectorSize = 0;
    aom_codec_iter_t iter = nullptr;
    int packets = 0;
    // The iterator has to be drained for each picture. Several packets are appended one after
    // another in encoded_, each with its own fragment entry.
    while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(&ctx_, &iter)) {
        if (pkt->kind != AOM_CODEC_CX_FRAME_PKT)
            continue;
        const uint32_t size = static_cast<uint32_t>(pkt->data.frame.sz);
        if (size == 0) {
            Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "LibaomAv1Encoder::Encoder returned empty frame");
            continue;
        }
        if (++packets > 1)
            Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "LibaomAv1Encoder::Encoder returned more than one data packet for an input video "
                               "frame");
        if (fragmentation_.fragmentationVectorSize >= fragmentation_.fragmentationCapacity)
            fragmentation_.SetCapacity(static_cast<uint16_t>(fragmentation_.fragmentationCapacity * 2));
        if (encoded_.length + size > encoded_.size)
            GrowPictureBuffer(encoded_.buffer, encoded_.size, encoded_.length + size);
        // libaom codes its first picture as a key without being asked, so the pattern follows the
        // packet's flag and not just the request.
        const bool key = (pkt->data.frame.flags & AOM_FRAME_IS_KEY) != 0;
        if (key)
            patternIndex_ = 0;
        const int tid = TemporalId(layers_, patternIndex_);
        const uint16_t n = fragmentation_.fragmentationVectorSize++;
        fragmentation_.fragmentationOffset[n] = encoded_.length;
        fragmentation_.fragmentationLength[n] = size;
        fragmentation_.fragmentationPlType[n] = 0;
        fragmentation_.fragmentationTimeDiff[n] = 0;
        fragmentation_.fragmentationLayer[n] =
            MakeLayerDescriptor(tid, 0, 1, key, LevelValue(layers_, patternIndex_));
        std::memcpy(encoded_.buffer + encoded_.length, pkt->data.frame.buf, size);
        encoded_.length += size;
        if (key)
            encoded_.frameType = kKeyFrame;
    }
    // A picture without output is no error: the callback is not called and patternIndex_ stays, so
    // the next picture takes the same position.
    if (encoded_.length == 0) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "LibaomAv1Encoder::Encoder returned no packets");
        return 0;
    }
    patternIndex_ = (patternIndex_ + 1) % PatternLength(layers_);
    encoded_.timeStamp = input.timeStamp;
    encoded_.encodedWidth = image_.d_w;
    encoded_.encodedHeight = image_.d_h;
    // This control reports on AV1's internal 0 to 255 scale, which fits the byte but is not
    // comparable with the configured quantizer limits.
    int qp = 0;
    if (aom_codec_control(&ctx_, AOME_GET_LAST_QUANTIZER, &qp) == AOM_CODEC_OK)
        encoded_.qp = static_cast<uint8_t>(qp);
    Trace::Add(kTraceDebug, kTraceVideoCoding, -1, "LibaomAv1 encoded naltype %d,  %dx%d, qp %d, length %d, ts %u",
        static_cast<int>(encoded_.frameType), static_cast<int>(encoded_.encodedWidth),
        static_cast<int>(encoded_.encodedHeight), qp, static_cast<int>(encoded_.length), input.timeStamp);
    CodecSpecificInfo info;
    std::memset(&info, 0, sizeof(info));
    info.codecType = kVideoCodecAV1;
    // The callback runs inside Encode and gets references to members that the next picture
    // overwrites, so a receiver that needs the bytes later must copy them.
    callback_->Encoded(encoded_, &info, &fragmentation_);
    fragmentation_.fragmentationVectorSize = 0;
    return 0;
}

int32_t LibaomAv1Encoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback)
{
    callback_ = callback;
    return 0;
}

// Changes the running encoder without a restart. The rate is capped at the configured maximum,
// where 0 means no cap, and the frame rate takes effect through the next picture's duration.
int32_t LibaomAv1Encoder::SetRates(uint32_t kbps, uint32_t frameRate)
{
    if (!inited_)
        return kVcmUninitialized;
    if (frameRate == 0)
        return kVcmParameterError;
    uint32_t target = kbps;
    if (settings_.maxBitrateKbps != 0 && target > settings_.maxBitrateKbps)
        target = settings_.maxBitrateKbps;
    cfg_.rc_target_bitrate = target;
    // The field is 8 bits wide; without the cap, 256 would be stored as 0.
    settings_.maxFramerate = static_cast<uint8_t>(frameRate > 255 ? 255 : frameRate);
    if (aom_codec_enc_config_set(&ctx_, &cfg_) != AOM_CODEC_OK) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "LibaomAv1Encoder::SetRates failed: %s", aom_codec_error_detail(&ctx_) ?
            aom_codec_error_detail(&ctx_) : "");
        return kVcmGeneralError;
    }
    // The layer targets are shares of the total, so they must be worked out again for the new
    // rate.
    if (layers_ >= 2)
        SetLayerTargets(target);
    return 0;
}

// May be called repeatedly. settings_, cores_ and callback_ are kept, which lets Encode restart
// after a size change. A failed destroy is reported, but the buffer is still freed.
int32_t LibaomAv1Encoder::Release()
{
    int32_t r = 0;
    if (ctxOpen_) {
        if (aom_codec_destroy(&ctx_) != AOM_CODEC_OK)
            r = kVcmMemory;
        ctxOpen_ = false;
    }
    delete[] encoded_.buffer;
    encoded_.buffer = nullptr;
    encoded_.size = encoded_.length = 0;
    inited_ = false;
    return r;
}

// Pushes the sample through the decoder, whose callback calls Encode in turn. A callback must be
// registered on this encoder, as Encode refuses to run without one and no picture would count. A
// sample of another size leaves the encoder set to that size.
int32_t LibaomAv1Encoder::GetEncodeSpeed(const char* path)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(path ? std::fopen(path, "rb") : nullptr, std::fclose);
    if (!file) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "LibaomAv1Encoder::GetEncodeSpeed cannot open file %s.", path ? path : "");
        return kVcmMemory;
    }
    IvfReader reader(file.get());
    if (!reader.ReadFileHeader()) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "LibaomAv1Encoder::GetEncodeSpeed check ivf format failed.");
        return kVcmParameterError;
    }
    LibDav1Decoder decoder;
    decoder.InitDecode(&settings_, cores_);
    // The decoded picture becomes this encoder's input.
    struct Feed : DecodedImageCallback {
        LibaomAv1Encoder* encoder;
        int pictures = 0;
        int64_t totalMs = 0;
        int64_t longestMs = 0;
        int32_t Decoded(RawImage& picture) override
        {
            // A key is requested until one picture has given output.
            VideoFrameType type = pictures == 0 ? kKeyFrame : kDeltaFrame;
            VideoFrameType types[4] = {type, type, type, type};
            int64_t start = TickTime::MillisecondTimestamp();
            // Encode can return before it resets the length, and an old length would count a
            // failed picture as encoded.
            encoder->encoded_.length = 0;
            encoder->Encode(picture, nullptr, types);
            int64_t spent = TickTime::MillisecondTimestamp() - start;
            if (encoder->encoded_.length > 0) {
                totalMs += spent;
                ++pictures;
                // Holds the time of the latest counted picture; the loop clears it before each
                // Decode.
                longestMs = spent;
            }
            return 0;
        }
    } feed;
    feed.encoder = this;
    decoder.RegisterDecodeCompleteCallback(&feed);
    EncodedImage frame;
    frame.completeFrame = 1;
    std::vector<uint8_t> bytes;
    bool first = true;
    for (;;) {
        uint64_t ts = 0;
        uint32_t size = 0;
        IvfReader::Result r = reader.ReadFrame(bytes, ts, size);
        if (r == IvfReader::kEnd)
            break;
        if (r == IvfReader::kBadFrameSize) {
            Trace::Add(kTraceError, kTraceVideoCoding, -1, "Read invalid frame size (%u)", size);
            break;
        }
        if (r == IvfReader::kShortFrame) {
            Trace::Add(kTraceError, kTraceVideoCoding, -1, "Failed to read full frame");
            break;
        }
        if (r == IvfReader::kBadHeader) {
            Trace::Add(kTraceError, kTraceVideoCoding, -1, "Failed to read frame size");
            break;
        }
        // Taken afresh each turn, since ReadFrame may move the vector's storage.
        frame.buffer = bytes.data();
        frame.length = frame.size = size;
        frame.frameType = first ? kKeyFrame : kDeltaFrame;
        frame.timeStamp = static_cast<uint32_t>(ts);
        first = false;
        feed.longestMs = 0;
        decoder.Decode(frame, false, nullptr, nullptr, 0);
        // One slow picture or two seconds in total ends the test early, but the speed is still
        // computed from the pictures so far.
        if (feed.longestMs >= 500) {
            Trace::Add(kTraceError, kTraceVideoCoding, -1, "LibaomAv1Encoder::GetEncodeSpeed encode time too long %d, term test.",
                static_cast<int>(feed.longestMs));
            break;
        }
        if (feed.totalMs >= 2000) {
            Trace::Add(kTraceError, kTraceVideoCoding, -1, "LibaomAv1Encoder::GetEncodeSpeed total encode time too long %d, term test.",
                static_cast<int>(feed.totalMs));
            break;
        }
    }
    decoder.Release();
    if (feed.pictures == 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "LibaomAv1Encoder::GetEncodeSpeed test failed.");
        return kVcmGeneralError;
    }
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "LibaomAv1Encoder::GetEncodeSpeed test done, total time %d, total frame %d.",
        static_cast<int>(feed.totalMs), feed.pictures);
    // 60 pictures in 1500 ms give 40. A total of 0 ms, too short for the clock, returns 0 instead
    // of dividing by it.
    return feed.totalMs == 0 ? 0 : static_cast<int32_t>(feed.pictures * 1000 / feed.totalMs);
}

} // namespace ruvedor
