/*
 * Encodes I420 pictures with OpenH264 and hands the result to a registered callback, one call per
 * coded spatial layer. InitEncode builds the library's parameters and the output buffer. Encode
 * then applies receiver feedback, decides on a key frame, runs the library and repacks its NAL
 * units without start codes into one shared image and fragment list, emptied after each layer.
 * SetRates adjusts the running encoder; SetChannelParameters turns loss and round trip into the
 * interval at which Encode asks for recovery. One lock guards the encoder, and the Locked methods
 * and feedback helpers expect it to be held.
 */
#include "modules/video_coding/codecs/openh264/openh264_encoder.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modules/video_coding/codecs/h264/h264_payload.h"
#include "modules/video_coding/codecs/openh264/openh264_decoder.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {


// Indexed by the number of temporal layers. The length is twice the period of the temporal ids, so
// the two halves can carry different drop levels.
const int kPatternLength[5] = {0, 2, 4, 8, 16};
const uint8_t kTemporalIds[5][16] = {
    {},
    {0, 0},
    {0, 1, 0, 1},
    {0, 2, 1, 2, 0, 2, 1, 2},
    {0, 3, 2, 3, 1, 3, 2, 3, 0, 3, 2, 3, 1, 3, 2, 3},
};
// Parallel to kTemporalIds: a higher temporal id has higher levels, and within one id the pictures
// are ranked too. With three layers, id 0 has level 0, id 1 has levels 1 and 2, and id 2 has
// levels 3 to 6.
const uint8_t kDropLevels[5][16] = {
    {},
    {0, 0},
    {0, 1, 0, 2},
    {0, 3, 1, 5, 0, 4, 2, 6},
    {0, 7, 3, 11, 1, 9, 5, 13, 0, 8, 4, 12, 2, 10, 6, 14},
};

// Keeps the tables off row 0, whose pattern length of 0 would make the modulo in the lookups
// divide by zero.
int ClampLayers(int t)
{
    return std::clamp(t, 1, 4);
}

} // namespace

// Receives the local decoder's pictures, for PSNR against the source.
class OpenH264Encoder::LocalDecodeSink : public DecodedImageCallback {
public:
    // Stores the pointer, not the pixels, so Encode reads the picture right after the decode call
    // that delivered it.
    int32_t Decoded(RawImage& image) override
    {
        decoded = &image;
        return 0;
    }
    // Null after a decode call that delivered no picture, because Encode clears it before each
    // call.
    RawImage* decoded = nullptr;
};

int OpenH264Encoder::PatternLength(int t)
{
    return kPatternLength[ClampLayers(t)];
}

// Any non-negative position is folded into the pattern: with t = 3, position 9 becomes 9 % 8 = 1,
// which has temporal id 2.
int OpenH264Encoder::PatternTemporalId(int t, int pos)
{
    t = ClampLayers(t);
    return kTemporalIds[t][pos % kPatternLength[t]];
}

namespace {

// level_idc as the library's levels name it; 0 (its own choice) for others.
ELevelIdc KnownLevel(uint32_t level)
{
    // The library's enum values are these same numbers, so the cast is valid for a listed level:
    // 31 becomes level 3.1, while 29 is not listed and leaves the choice to the library.
    static const uint32_t kLevels[] = {9, 10, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52};
    for (uint32_t l : kLevels)
        if (l == level)
            return static_cast<ELevelIdc>(l);
    return LEVEL_UNKNOWN;
}

} // namespace

int OpenH264Encoder::PatternDropLevel(int t, int pos)
{
    t = ClampLayers(t);
    return kDropLevels[t][pos % kPatternLength[t]];
}

OpenH264Encoder::OpenH264Encoder()
    : lock_(CriticalSectionWrapper::CreateCriticalSection(
          "/ruvedor/video/codec/openh264", "modules/video_coding/codecs/openh264/main/source/openh264", 106))
{
    encodedImage_.label = kOpenH264Label;
    fragmentation_.label = kOpenH264Label;
    fragmentation_.SetCapacity(10);
}

OpenH264Encoder::~OpenH264Encoder()
{
    Release();
}

int32_t OpenH264Encoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback)
{
    // Encode holds the same lock while it calls the callback, so a callback is not exchanged in
    // the middle of a picture.
    CriticalSectionScoped cs(lock_.get());
    callback_ = callback;
    return 0;
}

int32_t OpenH264Encoder::Release()
{
    CriticalSectionScoped cs(lock_.get());
    ReleaseLocked();
    return 0;
}

// Needs the lock. May run repeatedly, since the pointers are cleared. The callback, settings_ and
// the local sink survive, which lets Encode rebuild the encoder after a size change.
void OpenH264Encoder::ReleaseLocked()
{
    delete[] encodedImage_.buffer;
    encodedImage_.buffer = nullptr;
    encodedImage_.size = encodedImage_.length = 0;
    if (encoder_) {
        encoder_->Uninitialize();
        WelsDestroySVCEncoder(encoder_);
        encoder_ = nullptr;
    }
    param_.reset();
    localDecoder_.reset();
    initialised_ = false;
}

// Bad settings are refused before anything is released, so an encoder already running stays
// usable. A maximum bit rate of 0 skips the comparison with the start rate.
int32_t OpenH264Encoder::InitEncode(const VideoCodec* s, int cores, uint32_t maxPayload)
{
    if (!s || s->maxFramerate == 0 || (s->maxBitrateKbps != 0 && s->maxBitrateKbps < s->startBitrateKbps) ||
        s->width == 0 || s->height == 0 || cores <= 0)
        return kVcmParameterError;
    VideoCodec copy = *s;   // s may be settings_ (size change)
    CriticalSectionScoped cs(lock_.get());
    ReleaseLocked();
    return InitLocked(&copy, cores, maxPayload);
}

// Expects the lock held and the previous encoder released, because the create call overwrites
// encoder_. Failures after creation undo everything through ReleaseLocked; settings_ is replaced
// only on success.
int32_t OpenH264Encoder::InitLocked(const VideoCodec* s, int cores, uint32_t maxPayload)
{
    const VideoCodecH264& h = s->codecSpecific.H264;
    int rv = WelsCreateSVCEncoder(&encoder_);
    if (rv != 0 || !encoder_) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "OpenH264Encoder::InitEncode() fails to create encoder ret_val %d",
                   rv);
        encoder_ = nullptr;
        return kVcmGeneralError;
    }
    if (s->localDecode) {
        localDecoder_ = std::make_unique<OpenH264Decoder>();
        if (!localSink_)
            localSink_ = std::make_unique<LocalDecodeSink>();
        localDecoder_->InitDecode(s, cores);
        localDecoder_->RegisterDecodeCompleteCallback(localSink_.get());
    }
    param_ = std::make_unique<SEncParamExt>();
    std::memset(param_.get(), 0, sizeof(SEncParamExt));
    encoder_->GetDefaultParams(param_.get());
    SEncParamExt& p = *param_;
    const int spatial = h.spatialLayers == 0 ? 1 : h.spatialLayers;
    const int temporal = h.temporalLayers == 0 ? 1 : h.temporalLayers;
    // Screen content mode is chosen only with a single spatial layer; otherwise the camera mode is
    // used even when mode is 1.
    const bool screen = s->mode == 1 && spatial == 1;
    p.iUsageType = screen ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = s->width;
    p.iPicHeight = s->height;
    p.iTargetBitrate = static_cast<int>(s->startBitrateKbps * 1000);
    // The maximum starts equal to the target, not at the configured maximum rate. SetRates later
    // moves the two together.
    p.iMaxBitrate = p.iTargetBitrate;
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = s->maxFramerate;
    // The limit of four also bounds the indexes into the library's layer array. The encoder
    // already exists here, so the error path must release it.
    if (spatial < 1 || spatial > 4) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1,
                   "OpenH264Encoder::InitEncode() failed: wrong parameters (spatial layers %d)", spatial);
        ReleaseLocked();
        return kVcmGeneralError;
    }
    if (temporal < 1 || temporal > 4) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1,
                   "OpenH264Encoder::InitEncode() failed: wrong parameters (temporal layers %d)", temporal);
        ReleaseLocked();
        return kVcmGeneralError;
    }
    p.iSpatialLayerNum = spatial;
    p.iTemporalLayerNum = temporal;
    int qpMax = static_cast<int>(s->qpMax), qpMin = static_cast<int>(s->qpMin);
    // One missing bound replaces both, so a configured value is ignored when the other is 0.
    if (qpMax == 0 || qpMin == 0) {
        qpMax = 51;   // the whole scale, so that low rates are kept
        qpMin = 18;
    }
    // Tests the mode rather than the screen flag, so the higher minimum also applies with several
    // spatial layers.
    if (s->mode == 1) {
        qpMin = 26;
    } else if (temporal >= 2) {
        // More temporal layers lower the ceiling: with three layers and the defaults, the range 18
        // to 51 becomes 16 to 47.
        qpMax -= 2 * temporal - 2;
        qpMin -= 2;
    }
    p.iMaxQp = qpMax;
    p.iMinQp = qpMin;
    // A non-zero size also selects size-limited slices below, for every spatial layer.
    p.uiMaxNalSize = h.sliceLimit ? maxPayload : 0;
    p.eSpsPpsIdStrategy = h.constParameterSets ? CONSTANT_ID : INCREASING_ID;
    if (!screen)
        p.bEnableSceneChangeDetect = false;
    p.bEnableFrameSkip = h.dropFrame != 0;
    // Decides how a receiver's loss report is answered: with long-term references Feedback passes
    // it to the library, without them Encode may force a key frame.
    p.bEnableLongTermReference = h.rpsi != 0;
    if (p.bEnableLongTermReference) {
        p.iLTRRefNum = 2;
        p.iLtrMarkPeriod = 1;
    }
    // Baseline (66) does not allow CABAC, so it gets CAVLC; other profiles use CABAC.
    p.iEntropyCodingModeFlag = h.profile == 66 ? 0 : 1;
    p.bSimulcastAVC = true;
    // Computed in 64 bits so large pictures do not overflow. 640x480 at 30 is 9216000 and gives
    // two threads on a multi-core machine; 1280x720 at 30 is 27648000 and gives four when there
    // are four cores, otherwise two.
    const uint64_t pixelRate = static_cast<uint64_t>(s->width) * s->height * s->maxFramerate;
    int threads = 1;
    if (cores > 1 && pixelRate > 4608000)
        threads = cores >= 4 && pixelRate > 13824000 ? 4 : 2;
    p.iMultipleThreadIdc = static_cast<unsigned short>(threads);
    p.bEnableDenoise = false;

    // Picks the slicing of one layer. A size limit wins over the other two modes; without it, a
    // layer not marked single gets as many slices as there are threads, so that they can work in
    // parallel.
    auto slices = [&](SSpatialLayerConfig& layer, bool single) {
        if (p.uiMaxNalSize != 0) {
            layer.sSliceArgument.uiSliceMode = SM_SIZELIMITED_SLICE;
            // Keeps 20 bytes in reserve: a limit of 1200 gives slices of at most 1180. The test
            // stops the unsigned subtraction from wrapping for limits of 20 or less.
            layer.sSliceArgument.uiSliceSizeConstraint = p.uiMaxNalSize > 20 ? p.uiMaxNalSize - 20 : 1;
        } else if (single) {
            layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
        } else {
            layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
            layer.sSliceArgument.uiSliceNum = static_cast<unsigned>(threads);
        }
    };
    multiLayer_ = spatial > 1;
    if (!multiLayer_) {
        SSpatialLayerConfig& l = p.sSpatialLayers[0];
        l.iVideoWidth = s->width;
        l.iVideoHeight = s->height;
        l.fFrameRate = s->maxFramerate;
        l.iSpatialBitrate = p.iTargetBitrate;
        l.iMaxSpatialBitrate = p.iTargetBitrate;
        // The profile and level the codec was set up with are the ones its
        // SDP offers (profile-level-id): the stream signals them rather than
        // the library's own choice (which gave High for a Main offer).
        l.uiProfileIdc = h.profile == 66    ? PRO_BASELINE
                         : h.profile == 77  ? PRO_MAIN
                         : h.profile == 100 ? PRO_HIGH
                                            : PRO_UNKNOWN;
        l.uiLevelIdc = KnownLevel(h.level);
        slices(l, false);
        layerTemporal_[0] = temporal;
    } else {
        for (int i = 0; i < spatial; ++i) {
            const VideoCodecLayer& in = h.layers[i];
            SSpatialLayerConfig& l = p.sSpatialLayers[i];
            l.iVideoWidth = static_cast<int>(in.width);
            l.iVideoHeight = static_cast<int>(in.height);
            l.fFrameRate = in.frameRate;
            // The layer rate is passed on in bits per second as it stands, unlike the codec's
            // start rate, which is in kilobits.
            l.iSpatialBitrate = static_cast<int>(in.bitRate);
            // Leaves each layer ten percent above its target.
            l.iMaxSpatialBitrate = static_cast<int>(in.bitRate * 1.1);
            slices(l, i == 0);
            // A layer rate far below the codec's gives a ratio beyond any layering, not an overflow.
            const float quotient = in.frameRate > 0 ? s->maxFramerate / in.frameRate : 1.0f;
            int ratio = quotient < 16.0f ? static_cast<int>(quotient) : 16;
            // A layer at a half, a quarter or an eighth of the codec's frame rate has one, two or
            // three temporal layers fewer. With 30 frames, three temporal layers and a spatial
            // layer at 15, the ratio is 2 and two remain. Other ratios keep the full number.
            int t = ratio == 2 ? temporal - 1 : ratio == 4 ? temporal - 2 : ratio == 8 ? temporal - 3 : temporal;
            layerTemporal_[i] = std::max(1, t);
        }
    }
    WelsTraceCallback trace = OpenH264Trace;
    // Set before InitializeExt so that messages from the initialisation itself reach the trace.
    encoder_->SetOption(ENCODER_OPTION_TRACE_CALLBACK, &trace);
    int level = WELS_LOG_WARNING;
    encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
    rv = encoder_->InitializeExt(&p);
    if (rv != 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1,
                   "OpenH264Encoder::InitEncode() fails to initialize encoder ret_val %d", rv);
        ReleaseLocked();
        return kVcmGeneralError;
    }
    // OpenH264 2.3.1 has no timing-info option; the stream carries no VUI timing.
    lastKeyTimeStamp_ = 0;
    settings_ = *s;
    cores_ = cores;
    maxPayload_ = maxPayload;
    bitRateKbps_ = s->startBitrateKbps;
    frameRate_ = s->maxFramerate;
    // Three bytes per pixel is twice the size of the I420 source: 640x480 gives 921600 bytes. The
    // 64-bit product is capped to fit the 32-bit size field.
    encodedImage_.size = static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, 3ull * s->width * s->height));
    encodedImage_.buffer = new uint8_t[encodedImage_.size];
    encodedImage_.completeFrame = 1;
    encodedImage_.length = 0;
    encodedImage_.encodedWidth = s->width;
    encodedImage_.encodedHeight = s->height;
    // Counts the IDR pictures of this encoder instance; periodic recovery requests name the
    // current one by it, so it restarts with a new encoder.
    idrCount_ = 0;
    fragmentation_.fragmentationVectorSize = 0;
    std::fill(std::begin(patternPos_), std::end(patternPos_), 0);
    // Set last, so Encode and SetRates refuse to run until the encoder, parameters and buffer all
    // exist.
    initialised_ = true;
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1,
               "OpenH264Encoder::InitEncode(width:%d, height:%d, framerate:%d, start:%d, max:%d), rpsi:%s;thread num "
               "%d, t layer num %d, qpmin %d, qpmax %d, pps/sps const: %s, context: %s, dropframe: %s.",
               s->width, s->height, s->maxFramerate, s->startBitrateKbps, s->maxBitrateKbps,
               h.rpsi ? "enable" : "disable", threads, temporal, p.iMinQp, p.iMaxQp,
               h.constParameterSets ? "true" : "false", p.bSimulcastAVC ? "AVC" : "SVC",
               h.dropFrame ? "true" : "false");
    return 0;
}

int32_t OpenH264Encoder::SetRates(uint32_t kbps, uint32_t frameRate)
{
    CriticalSectionScoped cs(lock_.get());
    if (!initialised_)
        return kVcmUninitialized;
    if (frameRate == 0)
        return kVcmParameterError;
    // Kilobits to bits per second, capped so that the result fits the library's signed int.
    const int b = static_cast<int>(std::min<uint64_t>(INT32_MAX, static_cast<uint64_t>(kbps) * 1000));
    SBitrateInfo all{SPATIAL_LAYER_ALL, b};
    SBitrateInfo base{SPATIAL_LAYER_0, b};
    // When the rate falls the target goes down before the maximum, again so that the target is
    // never above it. An unchanged rate touches only the frame rate.
    if (kbps < bitRateKbps_) {
        encoder_->SetOption(ENCODER_OPTION_BITRATE, &all);
        encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &all);
        encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &base);
    } else if (kbps > bitRateKbps_) {
        // Raise the maximum first so the target never exceeds it.
        encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &base);
        encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &all);
        encoder_->SetOption(ENCODER_OPTION_BITRATE, &all);
    }
    float f = static_cast<float>(frameRate);
    encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &f);
    bitRateKbps_ = kbps;
    frameRate_ = frameRate;
    return 0;
}

// Takes no lock. The loss comes in as a fraction of 255, so 128 becomes 50 percent. A rise counts
// at once and a fall is smoothed: from 20 percent, a report of 5 gives 1.5 + 14, cut to 15, while
// a report of 0 lowers it by one.
int32_t OpenH264Encoder::SetChannelParameters(uint32_t packetLoss, int rtt)
{
    const int p = static_cast<int>(std::min<uint32_t>(packetLoss, 255) / 2.55);
    int loss = lossPercent_.load();
    if (p > loss)
        loss = p;
    else if (p == 0)
        loss = std::max(0, loss - 1);
    else
        loss = static_cast<int>(p * 0.3 + loss * 0.7);
    lossPercent_ = loss;
    const int r = std::max(0, rtt);
    // Loss times round trip switches recovery mode on at 14000 and off only below 7000. Values in
    // between keep the current state, which prevents flapping. 20 percent at 700 ms is exactly
    // 14000 and switches it on.
    const int64_t q = static_cast<int64_t>(loss) * r;
    bool on = recoveryInterval_ > 0;
    if (q >= 14000) {
        if (!on)
            Trace::Add(kTraceInfo, kTraceVideoCoding, -1, "OpenH264Encoder enter into rrmode: loss %d%%, rtt %d", loss, r);
        on = true;
    } else if (q < 7000) {
        if (on)
            Trace::Add(kTraceInfo, kTraceVideoCoding, -1, "OpenH264Encoder exit rrmode: loss %d%%, rtt %d", loss, r);
        on = false;
    }
    // In milliseconds, with 0 meaning off. Higher loss shortens it: 20 percent at 700 ms gives 700
    // / (1 + 2) = 233. The divisor is at least 2, and the result stays within 30 to 500.
    recoveryInterval_ = on ? std::clamp(std::min(r, 1000) / (loss / 20 + 2), 30, 500) : 0;
    return 0;
}

// Notes the picture counter and time stamp of the request, which Feedback uses to space out its
// periodic ones.
void OpenH264Encoder::RecoveryRequest(uint32_t idr, int lastCorrect, int current, uint32_t timeStamp)
{
    SLTRRecoverRequest req{LTR_RECOVERY_REQUEST, idr, lastCorrect, current, 0};
    encoder_->SetOption(ENCODER_LTR_RECOVERY_REQUEST, &req);
    lastRecoveryCounter_ = pictureCounter_;
    lastRecoveryTimeStamp_ = timeStamp;
}

// Must run before EncodeFrame so that the picture about to be coded already reflects the report. A
// received report returns early and so replaces the periodic request for this picture.
void OpenH264Encoder::Feedback(const RawImage& image, const CodecSpecificInfo* info)
{
    if (!param_->bEnableLongTermReference)
        return;
    if (info && info->codecSpecific.H264.hasReceivedRPSI) {
        const uint64_t v = info->codecSpecific.H264.pictureIdRPSI;
        // A clear top bit confirms a marked long-term reference: the upper half is the IDR id, the
        // lower half the frame number.
        if (v < 1ull << 63) {
            SLTRMarkingFeedback fb{LTR_MARKING_SUCCESS, static_cast<unsigned>(v >> 32),
                                   static_cast<int>(v & 0xFFFFFFFF), 0};
            encoder_->SetOption(ENCODER_LTR_MARKING_FEEDBACK, &fb);
        } else {
            // With the top bit set, bits 32 to 62 hold the IDR id, 16 to 31 the current frame and
            // 0 to 15 the last correct one. 0x8000000300050004 reads as IDR 3, current 5, last
            // correct 4.
            int current = static_cast<int>(v >> 16 & 0xFFFF);
            RecoveryRequest(static_cast<uint32_t>(v >> 32 & 0x7FFFFFFF), static_cast<int>(v & 0xFFFF),
                            current == 0 ? -1 : current, image.timeStamp);
        }
        return;
    }
    // Without a report, a recovery is requested once the interval has passed, but not within the
    // first pictures after an IDR nor on two pictures in a row. The unsigned difference of the 90
    // kHz time stamps stays right when they wrap.
    const int interval = recoveryInterval_;
    if (interval > 0 && pictureCounter_ >= 2 && static_cast<uint16_t>(lastRecoveryCounter_ + 1) != pictureCounter_ &&
        (image.timeStamp - lastRecoveryTimeStamp_) / 90 >= static_cast<uint32_t>(interval))
        RecoveryRequest(idrCount_, 1, -1, image.timeStamp);
}

// Drops the start code and records the unit as a fragment with its layer descriptor. False means
// the unit could not be added, and Encode then withholds the whole layer.
bool OpenH264Encoder::AppendFragment(const uint8_t* nal, int length, uint16_t layer)
{
    const size_t sc = H264StartCodeLength(nal, static_cast<size_t>(length));
    // Larger than w x h x 3: the buffer grows rather than overflow.
    return AppendImageFragment(encodedImage_, fragmentation_, nal + sc, static_cast<size_t>(length) - sc, layer);
}

// Returns 0 when the picture was handled, 1 when the library dropped it, otherwise an error code.
// The lock is held throughout, including during the callback.
int32_t OpenH264Encoder::Encode(const RawImage& image, const CodecSpecificInfo* info, const VideoFrameType* frameTypes)
{
    if (info) {
        const uint8_t* level = info->codecSpecific.H264.sendLevel;
        if (level[0] == 0 && level[1] == 0 && level[2] == 0 && level[3] == 0)
            return 0;   // no receiver wants any layer
    }
    CriticalSectionScoped cs(lock_.get());
    if (!initialised_)
        return kVcmUninitialized;
    if (!image.buffer)
        return kVcmParameterError;
    if (!callback_)
        return kVcmUninitialized;
    if (image.width != settings_.width || image.height != settings_.height) {
        Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "OpenH264 change size %dx%d to %dx%d.", settings_.width,
                   settings_.height, image.width, image.height);
        // The settings store the size in 16 bits, so a larger value would be cut by the casts
        // below.
        if (image.width == 0 || image.height == 0 || image.width > 0xFFFF || image.height > 0xFFFF)
            return kVcmParameterError;
        VideoCodec s = settings_;
        s.width = static_cast<uint16_t>(image.width);
        s.height = static_cast<uint16_t>(image.height);
        ReleaseLocked();
        // After a failure the encoder stays uninitialised, and later calls are refused until
        // InitEncode succeeds.
        if (InitLocked(&s, cores_, maxPayload_) != 0) {
            ReleaseLocked();
            return kVcmGeneralError;
        }
    }
    const uint32_t w = image.width, h = image.height;
    if (image.length < OpenH264PictureBytes(w, h))
        return kVcmParameterError;   // shorter than the picture it claims
    Feedback(image, info);

    const bool keyRequested = frameTypes && frameTypes[0] == kKeyFrame;
    bool forceIdr = keyRequested;
    if (!forceIdr && info) {
        const CodecSpecificInfoH264& h264 = info->codecSpecific.H264;
        bool ask = h264.hasReceivedSLI ||
                   (h264.hasReceivedRPSI && h264.pictureIdRPSI >= 1ull << 63 && !param_->bEnableLongTermReference);
        // Loss reports force at most about one key frame per second, 90000 ticks at 90 kHz. A key
        // frame requested through frameTypes is not limited.
        forceIdr = ask && image.timeStamp - lastKeyTimeStamp_ > 89999;
    }
    if (forceIdr) {
        encoder_->ForceIntraFrame(true, -1);
        Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "OpenH264Encoder::EncodeKeyFrame(width:%d, height:%d)", w, h);
    }

    SSourcePicture pic;
    std::memset(&pic, 0, sizeof(pic));
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = static_cast<int>(w);
    pic.iPicHeight = static_cast<int>(h);
    pic.iStride[0] = static_cast<int>(w);
    pic.iStride[1] = pic.iStride[2] = static_cast<int>((w + 1) / 2);
    pic.pData[0] = image.buffer;
    // The planes lie back to back without padding, chroma rounded up. A 5x3 picture has 15 luma
    // bytes, then U at offset 15 and V at 21, each 3 bytes wide and 2 rows high.
    pic.pData[1] = image.buffer + static_cast<size_t>(w) * h;
    pic.pData[2] = pic.pData[1] + static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    // The library expects milliseconds, the image carries 90 kHz ticks.
    pic.uiTimeStamp = image.timeStamp / 90;
    SFrameBSInfo bs;
    std::memset(&bs, 0, sizeof(bs));
    int rv = encoder_->EncodeFrame(&pic, &bs);
    if (rv != 0) {
        Trace::Add(kTraceError, kTraceVideoCoding, -1, "OpenH264 failed to encode frame: %d", rv);
        return kVcmGeneralError;
    }
    // Leaves before the picture counter and pattern positions move, so a dropped picture leaves no
    // gap in the numbering or the temporal pattern.
    if (bs.iLayerNum == 0 || bs.eFrameType == videoFrameTypeSkip) {
        Trace::Add(kTraceInfo, kTraceVideoCoding, -1, "OpenH264 drop frame: %u", image.timeStamp);
        return 1;
    }
    SEncoderStatistics stats;
    std::memset(&stats, 0, sizeof(stats));
    // Limited to 255 because it is stored in a byte; 0 when the statistics cannot be read.
    const int qp = encoder_->GetOption(ENCODER_OPTION_GET_STATISTICS, &stats) == 0
                       ? static_cast<int>(std::min(stats.uiAverageFrameQP, 255u))
                       : 0;
    const bool idr = bs.eFrameType == videoFrameTypeIDR;
    if (idr) {
        pictureCounter_ = 0;
        ++idrCount_;
    } else {
        // Wraps from 0x7FFF to 0, so it never equals the 0xFFFF sent as picture id when there are
        // several spatial layers.
        pictureCounter_ = static_cast<uint16_t>((pictureCounter_ + 1) & 0x7FFF);
    }
    const int spatial = param_->iSpatialLayerNum;

    for (int li = 0; li < bs.iLayerNum; ++li) {
        const SLayerBSInfo& layer = bs.sLayerInfo[li];
        if (layer.uiLayerType != VIDEO_CODING_LAYER)
            continue;   // parameter sets go in front of their IDR layer below
        const int sid = std::min<int>(layer.uiSpatialId, 3);
        const int tid = layer.uiTemporalId;
        const bool idrLayer = layer.eFrameType == videoFrameTypeIDR;
        // An IDR layer starts the temporal pattern anew, and this must happen before the position
        // is used for the descriptor.
        if (idrLayer)
            patternPos_[sid] = 0;
        const int t = layerTemporal_[sid];
        if (multiLayer_ && PatternTemporalId(t, patternPos_[sid]) != tid)
            Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "OpenH264Encoder::Encode, temporal_table[%d]!=%d",
                       patternPos_[sid], tid);
        // Built from the current position, so the position may advance only afterwards.
        const uint16_t descriptor = MakeLayerDescriptor(tid, sid, spatial, idrLayer, PatternDropLevel(t, patternPos_[sid]));
        patternPos_[sid] = (patternPos_[sid] + 1) % PatternLength(t);

        encodedImage_.timeStamp = image.timeStamp;
        encodedImage_.frameFlag = image.frameFlag;
        bool ok = true;
        if (idrLayer) {
            encodedImage_.frameType = kKeyFrame;
            for (int pj = 0; pj < bs.iLayerNum && ok; ++pj) {
                const SLayerBSInfo& ps = bs.sLayerInfo[pj];
                // With several spatial layers each one takes only the parameter sets of its own
                // spatial id, so its stream can be decoded alone.
                if (ps.uiLayerType != NON_VIDEO_CODING_LAYER || (spatial > 1 && ps.uiSpatialId != layer.uiSpatialId))
                    continue;
                const uint8_t* nal = ps.pBsBuf;
                for (int n = 0; n < ps.iNalCount && ok; nal += ps.pNalLengthInByte[n], ++n)
                    ok = AppendFragment(nal, ps.pNalLengthInByte[n], descriptor);
            }
        }
        const uint8_t* nal = layer.pBsBuf;
        // The units lie back to back in the library's buffer, so the pointer advances by each
        // unit's length.
        for (int n = 0; n < layer.iNalCount && ok; nal += layer.pNalLengthInByte[n], ++n)
            ok = AppendFragment(nal, layer.pNalLengthInByte[n], descriptor);
        Trace::Add(kTraceInfo, kTraceVideoCoding, -1, "OpenH264 layer = %d, sid=%d, tid=%d, qp %d", li, sid, tid, qp);
        if (ok && encodedImage_.length > 0) {
            encodedImage_.qp = static_cast<uint8_t>(qp);
            if (multiLayer_) {
                const SSpatialLayerConfig& cfg = param_->sSpatialLayers[sid];
                encodedImage_.encodedWidth = encodedImage_.layerWidth = static_cast<uint32_t>(cfg.iVideoWidth);
                encodedImage_.encodedHeight = encodedImage_.layerHeight = static_cast<uint32_t>(cfg.iVideoHeight);
            } else {
                encodedImage_.encodedWidth = encodedImage_.layerWidth = w;
                encodedImage_.encodedHeight = encodedImage_.layerHeight = h;
            }
            Trace::Add(kTraceDebug, kTraceVideoCoding, -1,
                       "OpenH264Encoder::Encode() nal_type %d, length:%d, qp: %d, picture id %d",
                       encodedImage_.buffer[0] & 0x1F, encodedImage_.length, qp, pictureCounter_);
            CodecSpecificInfo out;
            std::memset(&out, 0, sizeof(out));
            out.codecType = kVideoCodecH264SVC;
            out.codecSpecific.H264.pictureId = spatial == 1 ? pictureCounter_ : 0xFFFF;
            out.codecSpecific.H264.layerSyncInfo = param_->uiMaxNalSize != 0 ? 0 : 2;
            out.codecSpecific.H264.layerIndex = static_cast<uint8_t>(sid);
            std::memset(out.codecSpecific.H264.sendLevel, kSendLevelAll, 4);
            encodedImage_.psnr = 0;
            if (localDecoder_) {
                // Cleared first, or a held-back picture would leave the sink pointing at an
                // earlier one.
                localSink_->decoded = nullptr;
                localDecoder_->Decode(encodedImage_, false, &fragmentation_, &out, 0);
                const RawImage* d = localSink_->decoded;
                // A held-back picture comes out one call later: compare it with its own source.
                const uint8_t* source = nullptr;
                uint32_t sourceLength = 0;
                if (d && d->buffer && d->timeStamp == image.timeStamp) {
                    source = image.buffer;
                    sourceLength = image.length;
                } else if (d && d->buffer && d->timeStamp == previousSourceTimeStamp_) {
                    source = previousSource_.data();
                    sourceLength = static_cast<uint32_t>(previousSource_.size());
                }
                if (source) {
                    // The squared error runs over luma and chroma together. A mean of 65.025 gives
                    // 30 dB; identical pictures, where the formula would divide by zero, are
                    // reported as 99.
                    const uint32_t n = std::min(sourceLength, d->length);
                    double sum = 0;
                    for (uint32_t k = 0; k < n; ++k) {
                        int diff = source[k] - d->buffer[k];
                        sum += diff * diff;
                    }
                    double mse = n ? sum / n : 0;
                    encodedImage_.psnr = mse > 0 ? 20 * std::log10(255.0 / std::sqrt(mse)) : 99.0;
                }
                // Saved only after the comparison, which may still need the source of the
                // preceding call.
                previousSource_.assign(image.buffer, image.buffer + image.length);
                previousSourceTimeStamp_ = image.timeStamp;
            }
            // Image and fragments are emptied just below and reused by the next layer, so the
            // callback has to finish with them before it returns.
            callback_->Encoded(encodedImage_, &out, &fragmentation_);
            if (encodedImage_.frameType == kKeyFrame)
                lastKeyTimeStamp_ = image.timeStamp;
        } else if (!ok) {
            Trace::Add(kTraceError, kTraceVideoCoding, -1, "OpenH264Encoder::Encode() picture too large %u",
                       image.timeStamp);
        } else {
            Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "OpenH264Encoder::Encode() skipped one frame %u",
                       image.timeStamp);
        }
        // Done on failure too; otherwise the next layer's units would be appended to this one's,
        // and a key frame mark would carry over to delta layers.
        fragmentation_.fragmentationVectorSize = 0;
        encodedImage_.length = 0;
        encodedImage_.timeStamp = 0;
        encodedImage_.frameType = kDeltaFrame;
    }
    return 0;
}

} // namespace ruvedor
