/*
 * Encodes one picture into up to four spatial layers, each with its own encoder, and marks each
 * layer's output with its position. InitEncode picks an encoder per layer, trying framework or AV1
 * encoders where they apply and software otherwise. Encode walks from the top layer down, scaling
 * the picture as it goes, skipping layers that are switched off or thinned in time, and replacing
 * an encoder that reports a failed reset. SetEncoderSendLevel adjusts the rates from tables
 * InitEncode filled. One lock guards this state, and output reaches the user through one
 * SvcEncoderCallback per layer.
 */
#include "modules/video_coding/codecs/svcwrapper/svc_encoder_wrapper.h"

#include <libyuv/scale.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "modules/video_coding/main/source/codec_database.h"
#include "system_wrappers/interface/trace.h"

namespace ruvedor {

namespace {

// The encoder answer that makes Encode swap the layer to software and retry the picture; other
// negative answers end the call.
constexpr int32_t kResetFailed = -13;

// Share of a layer's full bit rate kept at send levels 1 to 15 (index level - 1), for two, three
// and four temporal layers. With three, level 1 of a 1000 kbps layer gives 400 kbps.
const double kFactorsT2[15] = {0.6, 0.8, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const double kFactorsT3[15] = {0.4, 0.55, 0.7, 0.775, 0.85, 0.925, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const double kFactorsT4[15] = {0.25,  0.325, 0.4,     0.4625, 0.525, 0.5875,  0.65, 0.69375,
                               0.7375, 0.78125, 0.825, 0.86875, 0.9125, 0.95625, 1};

VideoEncoder* DefaultSoftware(const char* implName)
{
    VCMGenericEncoder* g = VCMCodecDataBase::CreateEncoder(kVideoCodecH264, true, implName);
    if (!g)
        return nullptr;
    VideoEncoder* e = &g->Encoder();
    delete g;
    return e;
}

VideoEncoder* DefaultAv1()
{
    VCMGenericEncoder* g = VCMCodecDataBase::CreateEncoder(kVideoCodecAV1, false, "libaom");
    if (!g)
        return nullptr;
    VideoEncoder* e = &g->Encoder();
    delete g;
    return e;
}

} // namespace

// Builds fresh codec info for the layer instead of passing on the encoder's own, and writes the
// layer's position into the first fragmentationLayer entry before the user sees the picture.
int32_t SvcEncoderCallback::Encoded(EncodedImage& image, const CodecSpecificInfo*,
                                    const RTPFragmentationHeader* fragmentation)
{
    if (!userCallback)
        return -1;
    CodecSpecificInfo info;
    std::memset(&info, 0, sizeof(info));
    info.codecType = static_cast<VideoCodecType>(codecType);
    info.codecSpecific.H264.pictureId = 0xFFFF;
    info.codecSpecific.H264.layerSyncInfo = 2;
    info.codecSpecific.H264.layerIndex = static_cast<uint8_t>(layerIndex);
    if (fragmentation && fragmentation->fragmentationVectorSize > 0 && fragmentation->fragmentationLayer) {
        uint16_t& d = fragmentation->fragmentationLayer[0];
        // Bits 4-5 hold the layer count minus one and bits 2-3 the layer index: layer 1 of 3 gives
        // 2 << 4 | 1 << 2 = 0x24. If the encoder makes the temporal layers, its bits stay and
        // these are added. Otherwise the entry is overwritten, with 0x40 added for a key frame
        // (0x64 here).
        const uint16_t layer = static_cast<uint16_t>(((spatialLayerCount - 1) & 3) << 4 | (layerIndex & 3) << 2);
        d = temporalFromEncoder ? static_cast<uint16_t>(d | layer)
                                : static_cast<uint16_t>(layer | (image.frameType == kKeyFrame ? 0x40 : 0));
    }
    return userCallback->Encoded(image, &info, fragmentation);
}

// Clamping keeps the table index within 0 to 14. A single temporal layer has no table and rises in
// a straight line: level 8 gives 0.25 + 0.75 * 7 / 14 = 0.625. Four or more temporal layers share
// the last table.
double SvcEncoderWrapper::RateFactor(int t, int level)
{
    level = std::clamp(level, 1, 15);
    if (t <= 1)
        return level == 15 ? 1.0 : 0.25 + 0.75 * (level - 1) / 14;
    if (t == 2)
        return kFactorsT2[level - 1];
    if (t == 3)
        return kFactorsT3[level - 1];
    return kFactorsT4[level - 1];
}

// Frame rate that goes with a send level, where h is the layer's full rate. Two temporal layers
// reach h at level 3, three at level 7, four at level 15. Integer division rounds down: for h =
// 30, level 1 gives 15, 7 and 3 respectively. A single layer rounds to nearest, so level 8 gives
// 19 (from 18.75).
uint32_t SvcEncoderWrapper::LevelFrameRate(int t, int l, uint32_t h)
{
    l = std::clamp(l, 1, 15);
    if (t < 2)
        return static_cast<uint32_t>((0.25 + 0.75 * (l - 1) / 14) * h + 0.5);
    if (t == 2)
        return l <= 2 ? (l + 1) * h / 4 : h;
    if (t == 3)
        return l <= 6 ? (l + 1) * h / 8 : h;
    return l <= 14 ? (l + 1) * h / 16 : h;
}

SvcEncoderWrapper::SvcEncoderWrapper(const SvcLayerFactories& factories)
    : factories_(factories),
      lock_(CriticalSectionWrapper::CreateCriticalSection(
          "/ruvedor/video/codec/svc", "modules/video_coding/codecs/svcwrapper/main/source/svcwrapper", 215))
{
    // Factories left empty get defaults, so the other methods call all three without testing them.
    if (!factories_.framework)
        factories_.framework = OxelVideoEncoder_Create;
    if (!factories_.software)
        factories_.software = DefaultSoftware;
    if (!factories_.av1)
        factories_.av1 = DefaultAv1;
    for (VPMVideoDecimator& d : decimators_)
        d.EnableTemporalDecimation(true);
}

SvcEncoderWrapper::~SvcEncoderWrapper()
{
    Release();
}

VideoEncoder* SvcEncoderWrapper::Software()
{
    // Reads settings_, so they must be stored before a layer asks for a software encoder. An empty
    // implementation name is passed as null.
    return factories_.software(settings_.encoderImpl[0] ? settings_.encoderImpl : nullptr);
}

// Expects lock_ to be held. Each encoder goes before its callback object, because it was given a
// raw pointer to that object.
void SvcEncoderWrapper::ReleaseLocked()
{
    for (int i = 0; i < 4; ++i) {
        if (layerEncoders_[i])
            layerEncoders_[i]->Release();
        layerEncoders_[i].reset();
        layerCallbacks_[i].reset();
        fromFramework_[i] = false;
        decimators_[i].Reset();
        decimators_[i].EnableTemporalDecimation(true);
    }
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<uint8_t>().swap(scratch_[0]);
    std::vector<uint8_t>().swap(scratch_[1]);
    // Zeroed settings have 0 spatial layers, which makes Encode refuse pictures until InitEncode
    // stores new ones. userCallback_ is kept and handed to the next set of layers.
    std::memset(&settings_, 0, sizeof(settings_));
}

int32_t SvcEncoderWrapper::Release()
{
    CriticalSectionScoped cs(lock_.get());
    ReleaseLocked();
    return 0;
}

// Derives one layer's settings from the shared ones and presents it as a single-layer stream. All
// three bit rates take the layer's rate in kbps (500000 becomes 500). The frame rate is clamped
// before the cast to 8 bits, so 300 becomes 255.
VideoCodec SvcEncoderWrapper::LayerSettings(int i, VideoCodecType type) const
{
    const VideoCodecLayer& l = settings_.codecSpecific.H264.layers[i];
    VideoCodec s = settings_;
    s.codecType = type;
    s.codecSpecific.H264.spatialLayers = 1;
    s.width = static_cast<uint16_t>(l.width);
    s.height = static_cast<uint16_t>(l.height);
    s.maxFramerate = static_cast<uint8_t>(std::clamp(l.frameRate, 0.0f, 255.0f));
    s.startBitrateKbps = s.maxBitrateKbps = s.minBitrateKbps = l.bitRate / 1000;
    return s;
}

int32_t SvcEncoderWrapper::InitEncode(const VideoCodec* s, int cores, uint32_t maxPayload)
{
    if (!s)
        return kVcmParameterError;
    VideoCodec copy = *s;
    CriticalSectionScoped cs(lock_.get());
    ReleaseLocked();
    const int spatial = copy.codecSpecific.H264.spatialLayers;
    const int t = copy.codecSpecific.H264.temporalLayers;
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "SvcEncoderWrapper InitEncoder: type %d, %dx%d,layer %d",
               copy.codecType, copy.width, copy.height, spatial);
    settings_ = copy;   // layer settings derive from it
    for (int i = 0; i < std::min(spatial, 4); ++i) {
        const VideoCodecLayer& l = copy.codecSpecific.H264.layers[i];
        const uint32_t kbps = l.bitRate / 1000;
        // Filled once here so that SetEncoderSendLevel only looks a rate up; fractions of a kbps
        // are cut off.
        for (int level = 1; level <= 15; ++level)
            rateTables_[i][level - 1] = static_cast<uint32_t>(kbps * RateFactor(t, level));
        VideoCodecType layerType = kVideoCodecH264;
        uint32_t callbackType = 3;
        VideoEncoder* e = nullptr;
        // For H.265 only the top two layers ask the framework: of three spatial layers, 1 and 2 do
        // and 0 goes to software. If the factory returns null, layerType stays H.264 and
        // Software() takes over below; AV1 works the same way.
        if (copy.codecType == kVideoCodecH265 && i + 2 >= spatial) {
            e = factories_.framework(kVideoCodecH265);
            if (e) {
                layerType = kVideoCodecH265;
                callbackType = 5;
            }
        } else if (copy.codecType == kVideoCodecAV1) {
            e = factories_.av1();
            if (e) {
                layerType = kVideoCodecAV1;
                callbackType = 7;
            }
        } else if (copy.codecType != kVideoCodecH265 &&
                   static_cast<uint64_t>(l.width) * l.height / 1024 > 224) {
            // Reached only by layers above 224 blocks of 1024 pixels in integer division: 640x360
            // gives 225 and qualifies, 640x352 gives 220 and goes to software.
            e = factories_.framework(kVideoCodecH264);
        }
        // libaom is a software encoder: it makes its own temporal layers.
        fromFramework_[i] = e != nullptr && layerType != kVideoCodecAV1;
        if (!e)
            e = Software();
        if (!e) {
            Trace::Add(kTraceError, kTraceVideoCoding, -1, "SvcEncoderWrapper no encoder for layer %d", i);
            return kVcmGeneralError;
        }
        // Ownership is taken before InitEncode, so an encoder that fails to start is still freed
        // later by ReleaseLocked.
        layerEncoders_[i].reset(e);
        VideoCodec ls = LayerSettings(i, layerType);
        int32_t r = e->InitEncode(&ls, cores, maxPayload);
        if (r < 0) {
            Trace::Add(kTraceError, kTraceVideoCoding, -1, "SvcEncoderWrapper failed to InitEncoder: type %d %dx%d,layer %d",
                       layerType, ls.width, ls.height, i);
            return r;
        }
        // When the encoder makes the temporal layers itself, the decimator has to be off or
        // pictures would be thinned twice. Otherwise the decimator drops pictures before they
        // reach the encoder.
        const bool encoderTemporal = IsSoftware(i) && t != 1;
        decimators_[i].EnableTemporalDecimation(!encoderTemporal);
        decimators_[i].SetMaxFrameRate(ls.maxFramerate);
        decimators_[i].SetTargetFrameRate(ls.maxFramerate);
        layerCallbacks_[i] = std::make_unique<SvcEncoderCallback>(i, spatial, encoderTemporal, callbackType);
        layerCallbacks_[i]->userCallback = userCallback_;
        e->RegisterEncodeCompleteCallback(layerCallbacks_[i].get());
    }
    cores_ = cores;
    maxPayload_ = maxPayload;
    pictureCounter_ = 0;
    return 0;
}

int32_t SvcEncoderWrapper::RegisterEncodeCompleteCallback(EncodedImageCallback* callback)
{
    CriticalSectionScoped cs(lock_.get());
    userCallback_ = callback;
    for (auto& c : layerCallbacks_)
        if (c)
            c->userCallback = callback;
    return 0;
}

// Reading clears the value, so an error is reported once. Fallback sets one bit per layer (1 << 2
// = 4 for layer 2); after kVcmFallbackRequired the value is the layer encoder's own code.
int32_t SvcEncoderWrapper::GetCodecError()
{
    CriticalSectionScoped cs(lock_.get());
    int32_t e = codecErrors_;
    codecErrors_ = 0;
    return e;
}

const char* SvcEncoderWrapper::GetEncodeType()
{
    CriticalSectionScoped cs(lock_.get());
    // The highest layer that has an encoder gives the name. The text lives in encodeType_, so the
    // next call overwrites what an earlier pointer shows.
    for (int i = 3; i >= 0; --i)
        if (layerEncoders_[i]) {
            snprintf(encodeType_, sizeof(encodeType_), "SVC_%s", layerEncoders_[i]->GetEncodeType());
            return encodeType_;
        }
    return "";
}

void SvcEncoderWrapper::SetEncoderSendLevel(const uint8_t* in)
{
    if (!in)
        return;
    CriticalSectionScoped cs(lock_.get());
    uint8_t levels[4];
    std::memcpy(levels, in, 4);
    const int n = settings_.codecSpecific.H264.spatialLayers;
    // With two spatial layers, {5, 3, 0, 7} asks for layer 3, which is absent, and becomes {5, 15,
    // 0, 0}.
    if (n < 4) {
        bool asked = false;
        for (int i = n; i < 4; ++i) {
            asked |= levels[i] != 0;
            levels[i] = 0;
        }
        if (asked && n > 0)
            levels[n - 1] = 15;   // a layer that does not exist means the full top layer
    }
    const int t = settings_.codecSpecific.H264.temporalLayers;
    for (int i = 0; i < 4; ++i) {
        const int l = std::min<int>(levels[i], 15);
        // Level 0 needs no rates because Encode leaves the layer out. An unchanged level is
        // already in force, and a layer whose decimator is off is not adjusted here.
        if (l == 0 || l == sendLevels_[i] || !layerEncoders_[i] || !decimators_[i].GetEnable())
            continue;
        const uint32_t fps = LevelFrameRate(t, l, static_cast<uint32_t>(settings_.codecSpecific.H264.layers[i].frameRate));
        // Both get the same frame rate, so the encoder budgets for the pictures the decimator lets
        // through.
        layerEncoders_[i]->SetRates(rateTables_[i][l - 1], fps);
        decimators_[i].SetTargetFrameRate(fps);
    }
    std::memcpy(sendLevels_, levels, 4);
}

// Swaps layer i to a software encoder in mid-stream and encodes the same picture again, so that it
// is not lost. The caller holds the lock.
int32_t SvcEncoderWrapper::Fallback(int i, const RawImage& picture, const CodecSpecificInfo* info,
                                    const VideoFrameType* frameTypes)
{
    layerEncoders_[i].reset();
    // Recorded before the new encoder is tried, so the layer's bit is reported even if the
    // fallback fails.
    codecErrors_ |= static_cast<uint8_t>(1u << i);
    VideoEncoder* e = Software();
    if (!e)
        return kVcmGeneralError;
    layerEncoders_[i].reset(e);
    fromFramework_[i] = false;
    VideoCodec ls = LayerSettings(i, kVideoCodecH264SVC);
    int32_t r = e->InitEncode(&ls, cores_, maxPayload_);
    if (r < 0)
        return r;
    const int t = settings_.codecSpecific.H264.temporalLayers;
    // The callback object is reused, so its codec type and temporal source must be rewritten to
    // match the new encoder. The decimator follows the same rule as in InitEncode.
    layerCallbacks_[i]->codecType = 3;
    layerCallbacks_[i]->temporalFromEncoder = t != 1;
    e->RegisterEncodeCompleteCallback(layerCallbacks_[i].get());
    decimators_[i].EnableTemporalDecimation(t == 1);
    Trace::Add(kTraceStateInfo, kTraceVideoCoding, -1, "SvcEncoderWrapper fallback to software encoder:%dx%d,layer %d",
               ls.width, ls.height, i);
    r = e->Encode(picture, info, frameTypes);
    if (r < 0)
        Trace::Add(kTraceError, kTraceVideoCoding, -1,
                   "SvcEncoderWrapper software failed to encode: %dx%d, layer %d, error %d", ls.width, ls.height, i, r);
    return r;
}

int32_t SvcEncoderWrapper::Encode(const RawImage& image, const CodecSpecificInfo* info, const VideoFrameType* frameTypes)
{
    CriticalSectionScoped cs(lock_.get());
    const int n = std::min<int>(settings_.codecSpecific.H264.spatialLayers, 4);
    if (n <= 0 || !layerEncoders_[0])
        return kVcmGeneralError;
    const VideoCodecLayer& top = settings_.codecSpecific.H264.layers[n - 1];
    // A mismatch only warns, because the loop scales the picture to each layer's size anyway.
    if (image.width != top.width || image.height != top.height)
        Trace::Add(kTraceWarning, kTraceVideoCoding, -1, "SvcEncoderWrapper input frame: %dx%d, setting:%dx%d, resolution mismatch",
                   image.width, image.height, top.width, top.height);
    // Smallest packed I420 picture: full luma plus two chroma planes with halved sides rounded up.
    // 5x3 needs 15 + 2 * 3 * 2 = 27 bytes.
    if (!image.buffer || image.length < static_cast<uint64_t>(image.width) * image.height +
                                            2ull * ((image.width + 1) / 2) * ((image.height + 1) / 2))
        return kVcmParameterError;
    const size_t scratch = static_cast<size_t>(top.width) * top.height + 2ull * ((top.width + 1) / 2) * ((top.height + 1) / 2);
    for (auto& b : scratch_)
        if (b.size() < scratch)
            b.resize(scratch);
    codecErrors_ = 0;
    RawImage work = image;
    int next = 0;
    const bool key = frameTypes && frameTypes[0] == kKeyFrame;
    // The order matters because each layer is scaled from the last picture made, not from the
    // input: 1280x720 to 640x360 to 320x180. A skipped layer is not scaled, so the next one starts
    // from the larger picture.
    for (int i = n - 1; i >= 0; --i) {
        // The picture's 90 kHz stamp is its capture time.
        decimators_[i].UpdateIncomingFrameRate(image.timeStamp / 90);
        // DropFrame() stands first so that it also runs for key frames; with the operands swapped,
        // && would leave it out. A key frame is not dropped here, but send level 0 still skips it.
        const bool drop = decimators_[i].DropFrame() && !key;
        if (drop || !layerEncoders_[i] || sendLevels_[i] == 0)
            continue;
        const VideoCodecLayer& l = settings_.codecSpecific.H264.layers[i];
        if (work.width != l.width || work.height != l.height) {
            const uint32_t sw = work.width, sh = work.height, dw = l.width, dh = l.height;
            const size_t need = static_cast<size_t>(dw) * dh + 2ull * ((dw + 1) / 2) * ((dh + 1) / 2);
            std::vector<uint8_t>& dst = scratch_[next];
            if (dst.size() < need)
                dst.resize(need);
            const uint8_t* su = work.buffer + static_cast<size_t>(sw) * sh;
            const uint8_t* sv = su + static_cast<size_t>((sw + 1) / 2) * ((sh + 1) / 2);
            uint8_t* du = dst.data() + static_cast<size_t>(dw) * dh;
            uint8_t* dv = du + static_cast<size_t>((dw + 1) / 2) * ((dh + 1) / 2);
            if (dw == 0 || dh == 0 ||
                libyuv::I420Scale(work.buffer, sw, su, (sw + 1) / 2, sv, (sw + 1) / 2, sw, sh, dst.data(), dw, du,
                                  (dw + 1) / 2, dv, (dw + 1) / 2, dw, dh, libyuv::kFilterBilinear) != 0) {
                Trace::Add(kTraceError, kTraceVideoCoding, -1,
                           "SvcEncoderWrapper failed to resample from %dx%d to %dx%d, layer %d", sw, sh, dw, dh, i);
                return kVcmGeneralError;
            }
            work.buffer = dst.data();
            work.width = dw;
            work.height = dh;
            work.length = work.size = static_cast<uint32_t>(need);
            // The next scaling reads the buffer just written and writes the other one, so source
            // and destination stay apart.
            next ^= 1;
        }
        int32_t r = layerEncoders_[i]->Encode(work, info, frameTypes);
        if (r < 0) {
            Trace::Add(kTraceError, kTraceVideoCoding, -1, "SvcEncoderWrapper failed to encode: %dx%d, layer %d, error %d",
                       work.width, work.height, i, r);
            // After a successful fallback the loop goes on to the lower layers. Other failures
            // return at once and leave those layers without this picture.
            if (r == kResetFailed) {
                r = Fallback(i, work, info, frameTypes);
                if (r < 0)
                    return r;
            } else if (r == kVcmFallbackRequired) {
                // Kept for GetCodecError, replacing layer bits that Fallback set earlier in this
                // picture.
                codecErrors_ = static_cast<uint8_t>(layerEncoders_[i]->GetCodecError());
                return r;
            } else {
                return r;
            }
        }
    }
    ++pictureCounter_;
    return 0;
}

} // namespace ruvedor
