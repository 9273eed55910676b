// The media profile's defaults, layer tables, ladders, delivery presets and
// screen parameters; the process's transport settings table.
#include "utils/plon/media_profile.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "utils/plon/plon_config.h"
#include "utils/plon/plon_log.h"
#include "utils/plon/profile_numbers.h"

namespace plon {

// The process's settings, loaded by init; the transport channel reads them
// through MediaProfile::GetConfigValue.
PLONConfig _plonConfig;

namespace {

struct LayerSize {
    int width, height, bitrate;
};

// The three video quality groups' layers at 24 frame/s.
const LayerSize kJunior[] = {{160, 90, 70000}, {320, 180, 180000}, {640, 360, 480000}};
const LayerSize kMiddle[] = {{160, 90, 70000}, {320, 180, 180000}, {640, 360, 480000}, {1280, 720, 1350000}};
const LayerSize kHigh[] = {{320, 180, 180000}, {640, 360, 480000}, {1280, 720, 1350000}, {1920, 1080, 2200000}};

template <size_t N>
void fillTable(tagPLON_SVC_OPTS &t, const LayerSize (&sizes)[N], int temporal, float frameRate, int ladderLevels)
{
    t = tagPLON_SVC_OPTS{};
    t.temporalLayers = static_cast<uint8_t>(temporal);
    t.spatialLayers = static_cast<uint8_t>(N);
    for (size_t i = 0; i < N; ++i) {
        t.layers[i] = {sizes[i].width, sizes[i].height, frameRate, sizes[i].bitrate};
        t.totalBitrate += sizes[i].bitrate;
        MediaProfile::GetReqBrFromTemporalLevel(ladderLevels, static_cast<uint32_t>(sizes[i].bitrate),
                                                t.reqBitrates[i]);
    }
}

// The bitrate (kbps) a picture of P pixels at c frame/s (held at 5..60)
// needs, times scale; held at the int's bounds.
int derivedKbps(double pixels, int frameRate, double scale)
{
    const int c = frameRate < 5 ? 5 : frameRate > 60 ? 60 : frameRate;
    const double v = (1.1195 - 0.0097 * c) * std::pow(100000.0 / (pixels + 0.1), 0.3) * (pixels / 100000.0) *
                     (c / 10.0) * scale;
    return clampToInt(v);
}

// A height rounded down to even when that is a multiple of 90, else to a multiple of 8.
int fitHeight(int h)
{
    const int even = h & ~1;
    return even % 90 == 0 ? even : h & ~7;
}

} // namespace

MediaProfile::MediaProfile()
{
    buildDefaults(true, true, 0, 0, 0);
}

void MediaProfile::buildDefaults(bool audioFec, bool videoFec, int group, int videoKeyPeriod, int screenKeyPeriod)
{
    videoGroup_ = group;
    audio_.codec = "opus";
    audio_.payload = 116;
    audio_.fec = audioFec ? 1 : 0;
    audio_.redPayload = 114;
    audio_.srtp = 0;
    audio_.packetTime = 60;
    audio_.codecKbps = 16;
    audio_.dtmfPayload = -1;

    auto video = [](VideoProfileElement &e, bool fec, int keyPeriod) {
        e.codec = "H264-SVC";
        e.primaryRatio = 1.0f;
        e.payload = 125;
        e.fec = fec ? 1 : 0;
        e.fecPayload = 123;
        e.redPayload = 124;
        e.srtp = 0;
        e.keyPeriod = keyPeriod;
    };
    video(video_, videoFec, videoKeyPeriod);
    video(screen_, videoFec, screenKeyPeriod);
    screen_.screenMode = 1;

    const int t = presetTemporalLayers_;
    fillTable(layers_[0], kJunior, t, 24.0f, t);
    fillTable(layers_[1], kMiddle, t, 24.0f, t);
    fillTable(layers_[2], kHigh, t, 24.0f, t);
    const LayerSize screen[] = {{1920, 1080, 753000}};
    fillTable(layers_[kScreenTable], screen, 1, 12.0f, 0);   // the ramp, whatever the count

    const struct {
        int w, h, kbps;
    } presets[kDeliverPresets + 1] = {{640, 360, 400}, {848, 480, 600}, {1280, 720, 1200}, {1920, 1080, 2000},
                                      {640, 360, 400}};
    for (int i = 0; i <= kDeliverPresets; ++i)
        deliver_[i] = {presets[i].w, presets[i].h, 24.0f, presets[i].kbps, 24, false};
    deliverLayer_ = 1;
}

int MediaProfile::init(const char *settingsPath, bool create)
{
    _plonConfig.GetConfigFromFile(settingsPath, create);
    auto flag = [](const char *key) {
        int v = 1;
        return _plonConfig.GetConfigValue(key, v) != 0 || v != 0;
    };
    const bool audioFec = flag("fec.audio.enable");
    const bool videoFec = flag("fec.video.enable");
    int group = 0;
    _plonConfig.GetConfigValue("profile.video.quality.layer", group);
    if (group != 1 && group != 2)
        group = 0;
    int videoKey = 0, screenKey = 0;
    _plonConfig.GetConfigValue("video.key.period", videoKey);
    _plonConfig.GetConfigValue("screen.key.period", screenKey);
    buildDefaults(audioFec, videoFec, group, videoKey, screenKey);
    return 0;
}

int MediaProfile::GetConfigValue(const char *key, int &value)
{
    return _plonConfig.GetConfigValue(key, value);
}

int MediaProfile::getNackHighRttThreshold()
{
    int v = 600;
    _plonConfig.GetConfigValue("nack.high.rtt.threshold", v);
    return v;
}

int MediaProfile::getAudioProfile(AudioProfileElement &out) const
{
    out = audio_;
    return 0;
}

int MediaProfile::getVideoProfile(mediaProfileType type, VideoProfileElement &out) const
{
    if (type == kVideoProfile)
        out = video_;
    else if (type == kScreenProfile)
        out = screen_;
    else {
        PLON_LOG(kLogWarn, "getVideoProfile, unknow profile type");
        return -1;
    }
    return 0;
}

int MediaProfile::setVideoProfile(mediaProfileType type, const VideoProfileElement &element)
{
    if (type == kVideoProfile)
        video_ = element;
    else if (type == kScreenProfile)
        screen_ = element;
    else {
        PLON_LOG(kLogWarn, "setVideoProfile, unknow profile type");
        return -1;
    }
    return 0;
}

DeliverLayerProfile *MediaProfile::getDeliverLayersProfile(bool custom)
{
    if (custom)
        return &deliver_[kCustomDeliver];
    if (deliverLayer_ >= 0 && deliverLayer_ < kDeliverPresets)
        return &deliver_[deliverLayer_];
    PLON_LOG(kLogWarn, "getDeliverLayersProfile, unknow layer type, return junior layer profile type");
    return &deliver_[0];
}

int MediaProfile::setDeliverLayerProfileType(int layer, int frameRate, bool portrait)
{
    if (static_cast<unsigned>(layer) > 3)
        return -1;
    deliver_[layer].frameRate = frameRate;
    deliver_[layer].portrait = portrait;
    deliver_[kCustomDeliver].portrait = portrait;
    deliverLayer_ = layer;
    return 0;
}

int MediaProfile::setDeliverLayerProfileType_i(int width, int height, int frameRate, int kbps)
{
    if (frameRate < 1 || frameRate > 60 || width < 32 || width > 4096 || height < 32 || height > 2160 ||
        kbps > 10000 || (kbps != 0 && kbps < 100))
        return -1;
    DeliverLayerProfile &d = deliver_[kCustomDeliver];
    d.width = width;
    d.height = height;
    d.frameRate = frameRate;
    d.bitrate = kbps != 0 ? kbps : derivedKbps(double(width) * height, frameRate, 100.0);
    return 0;
}

bool MediaProfile::getVideoAspect(float &ratio) const
{
    ratio = aspectRatio_;
    return adaptiveAspect_;
}

int MediaProfile::setVideoAspect(bool adaptive, float ratio)
{
    if (!aspectChanged_)
        aspectChanged_ = ratio != aspectRatio_;
    aspectRatio_ = ratio;
    adaptiveAspect_ = adaptive;
    return 0;
}

void MediaProfile::setFecLevel(int audio, int video)
{
    if (audio >= 0 && audio_.fec)
        audioFecLevel_ = audio;
    if (video >= 0)
        videoFecLevel_ = video;
}

bool MediaProfile::screenProfileChanged(bool clear)
{
    const bool changed = screenChanged_;
    if (clear)
        screenChanged_ = false;
    return changed;
}

int MediaProfile::setScreenParams(const json_o *params)
{
    int pixels = 2073600, frameRate = -1, kbps = -1, mode = 1;
    const json_members *m = params ? params->members() : nullptr;
    if (m && !m->empty()) {
        pixels = -1;
        for (const auto &[name, value] : *m) {
            const std::string *text = value.str();
            if (!text)
                continue;
            const int v = textToInt(*text);
            if (name == "PlonVideoSize")
                pixels = v;
            else if (name == "PlonVideoFramerate")
                frameRate = v;
            else if (name == "PlonVideoBitrate")
                kbps = v;
            else if (name == "PlonScreenMode")
                mode = v;
        }
        if (pixels <= 0)
            pixels = 2073600;
    }
    if (frameRate <= 0)
        frameRate = 12;
    if (kbps <= 0)
        kbps = derivedKbps(pixels, frameRate, 75.0);

    tagPLON_SVC_OPTS &t = layers_[kScreenTable];
    if (t.spatialLayers != 1) {
        PLON_LOG(kLogWarn,
                 "setScreenParams failed; only support one screen svc spatial layer, currently %d. possible "
                 "reason: update server.",
                 t.spatialLayers);
        return kErrScreenLayers;
    }
    // Bits/s, held where an int ends.
    const int bitrate = kbps > INT_MAX / 1000 ? INT_MAX / 1000 * 1000 : kbps * 1000;
    tagPLON_SVC_LAYER &layer = t.layers[0];
    const bool bitrateChanged = bitrate != t.totalBitrate;
    if (bitrateChanged) {
        t.totalBitrate = bitrate;
        layer.bitrate = bitrate;
    }
    bool changed = bitrateChanged;
    if (layer.frameRate != static_cast<float>(frameRate)) {
        layer.frameRate = static_cast<float>(frameRate);
        changed = true;
    }
    if (int64_t(pixels) != int64_t(layer.width) * layer.height) {
        const float h = std::sqrt(static_cast<float>(pixels) * 9.0f / 16.0f) + 0.5f;
        layer.height = fitHeight(static_cast<int>(h));
        layer.width = static_cast<int>(static_cast<float>(layer.height) * 16.0f / 9.0f + 0.5f) & ~15;
        changed = true;
    }
    if (mode != screen_.screenMode) {
        screen_.screenMode = static_cast<uint8_t>(mode);
        changed = true;
    }
    if (bitrateChanged)
        GetReqBrFromTemporalLevel(0, static_cast<uint32_t>(bitrate), t.reqBitrates[0]);
    if (changed)
        screenChanged_ = true;
    return 0;
}

int MediaProfile::getAudioReqBitrate() const
{
    const int64_t v = int64_t(audio_.codecKbps) * 1000 + (audio_.packetTime ? 96000 / audio_.packetTime : 0);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v);
}

float MediaProfile::getCodecRatio(CodecType type, bool, int) const
{
    switch (type) {
    case kCodecAv1: return 0.55f;
    case kCodecX264: return 0.8f;
    case kCodecH265: return 0.6f;
    default: return 1.0f;
    }
}

void MediaProfile::GetReqBrFromTemporalLevel(int temporalLevels, uint32_t bitrate, uint32_t out[PLON_SVC_REQ_LEVELS])
{
    static const float kT2[2] = {0.6f, 0.8f};
    static const float kT3[6] = {0.4f, 0.55f, 0.7f, 0.775f, 0.85f, 0.925f};
    static const float kT4Single[7] = {0.25f, 0.325f, 0.4f, 0.4625f, 0.525f, 0.5875f, 0.65f};
    static const double kT4Double[7] = {0.69375, 0.7375, 0.78125, 0.825, 0.86875, 0.9125, 0.95625};
    const float b = static_cast<float>(bitrate);
    for (int k = 0; k < PLON_SVC_REQ_LEVELS; ++k) {
        uint32_t v = bitrate;
        switch (temporalLevels) {
        case 1: break;
        case 2:
            if (k < 2)
                v = static_cast<uint32_t>(b * kT2[k]);
            break;
        case 3:
            if (k < 6)
                v = static_cast<uint32_t>(b * kT3[k]);
            break;
        case 4:
            if (k < 7)
                v = static_cast<uint32_t>(b * kT4Single[k]);
            else if (k < 14)
                v = static_cast<uint32_t>(double(bitrate) * kT4Double[k - 7]);
            break;
        default:
            v = static_cast<uint32_t>(double(bitrate) * ((14.0 + 3.0 * k) / 56.0));
            break;
        }
        out[k] = v;
    }
    out[PLON_SVC_REQ_LEVELS - 1] = bitrate;
}

void MediaProfile::fitLayer(tagPLON_SVC_LAYER &layer) const
{
    const float a = aspectRatio_;
    // Sizes come from the server: an empty layer has nothing to fit.
    if (!(a > 0) || layer.width <= 0 || layer.height <= 0)
        return;
    const float w = static_cast<float>(layer.width), h = static_cast<float>(layer.height);
    if (std::fabs(a - w / h) < 0.1f)
        return;
    const float fitted = std::sqrt(w * h / a) + 0.5f;
    if (!(fitted < 1e6f))
        return;   // no picture is that tall
    const int height = fitHeight(static_cast<int>(fitted));
    const float width = a * static_cast<float>(height) + 0.5f;
    if (!(width < 1e6f))
        return;
    layer.height = height;
    layer.width = static_cast<int>(width) & ~15;
}

} // namespace plon
