// The media profile's JSON: the join request's profile in short or long
// keys, the server's profile and its SRTP keys.
#include "utils/plon/media_profile.h"

#include <cmath>

#include "utils/plon/json_text.h"
#include "utils/plon/plon_log.h"
#include "utils/plon/profile_numbers.h"

namespace plon {

namespace {

// A member's name and the colon, after a comma unless it is the first.
void key(std::string &out, const char *name)
{
    if (out.back() != '{')
        out += ',';
    out += '"';
    out += name;
    out += "\":";
}

void text(std::string &out, const char *name, const std::string &value)
{
    key(out, name);
    out += '"';
    appendJsonText(value, out);
    out += '"';
}

void number(std::string &out, const char *name, long long value)
{
    key(out, name);
    appendInt(out, value);
}

const char *pick(bool shortKeys, const char *s, const char *l)
{
    return shortKeys ? s : l;
}

// The text of an unquoted token, or null.
const std::string *atom(const json_o &v)
{
    return v.type == kJsonPrimitive ? v.str() : nullptr;
}

// The text of an unquoted token or a string (unescaped), or false.
bool atomOrString(const json_o &v, std::string &out)
{
    const std::string *s = v.str();
    if (!s)
        return false;
    out = v.type == kJsonString ? json_o::unescape(*s) : *s;
    return true;
}

// A float read from the server: a text that is no finite number leaves it.
void readFloat(const std::string &t, float &target)
{
    const double v = textToDouble(t);
    if (std::isfinite(v) && std::fabs(v) < 1e30)
        target = static_cast<float>(v);
}

// The byte fields every section's element has; false for another key.
template <class Element> bool readElementByte(const std::string &name, const std::string &a, Element &e)
{
    uint8_t *field = name == "pt"     ? &e.payload
                     : name == "fec"  ? &e.fec
                     : name == "rpt"  ? &e.redPayload
                     : name == "srtp" ? &e.srtp
                                      : nullptr;
    if (!field)
        return false;
    *field = static_cast<uint8_t>(textToInt(a));
    return true;
}

} // namespace

std::string MediaProfile::audioToString(bool shortKeys) const
{
    std::string out;
    out.reserve(192);
    out += '"';
    out += pick(shortKeys, "aud", "PlonAudioProfile");
    out += "\":{";
    text(out, pick(shortKeys, "cdc", "PlonMediaCodec"), audio_.codec);
    number(out, pick(shortKeys, "pt", "PlonMediaPayload"), audio_.payload);
    number(out, pick(shortKeys, "fec", "PlonMediaFec"), audio_.fec);
    number(out, pick(shortKeys, "rpt", "PlonRedPayload"), audio_.redPayload);
    number(out, pick(shortKeys, "srtp", "PlonMediaSrtp"), audio_.srtp);
    number(out, pick(shortKeys, "pkttime", "PlonAudioPktTime"), audio_.packetTime);
    number(out, pick(shortKeys, "cdckbr", "PlonCodecKbitRate"), audio_.codecKbps);
    number(out, pick(shortKeys, "dpt", "PlonDtmfPayload"), audio_.dtmfPayload);
    out += '}';
    return out;
}

std::string MediaProfile::videoToString(int type, bool shortKeys)
{
    if (type != kVideoProfile && type != kScreenProfile) {
        PLON_LOG(kLogWarn, "[MediaProfile::videoToString] unknow profile type");
        return std::string();
    }
    const bool screen = type == kScreenProfile;
    const VideoProfileElement &e = screen ? screen_ : video_;
    std::string out;
    out.reserve(screen ? 512 : 1024);
    out += '"';
    out += screen ? pick(shortKeys, "scr", "PlonScreenProfile") : pick(shortKeys, "vid", "PlonVideoProfile");
    out += "\":{";
    text(out, pick(shortKeys, "cdc", "PlonMediaCodec"), e.codec);
    number(out, pick(shortKeys, "pt", "PlonMediaPayload"), e.payload);
    if (!e.primaryCodec.empty()) {
        text(out, pick(shortKeys, "pcdc", "PlonPrimaryCodec"), e.primaryCodec);
        number(out, pick(shortKeys, "ppt", "PlonPrimaryPayload"), e.primaryPayload);
        key(out, pick(shortKeys, "pratio", "PlonPrimaryBrRatio"));
        appendFloat(out, e.primaryRatio);
    }
    number(out, pick(shortKeys, "fec", "PlonMediaFec"), e.fec);
    number(out, pick(shortKeys, "fpt", "PlonFecPayload"), e.fecPayload);
    number(out, pick(shortKeys, "rpt", "PlonRedPayload"), e.redPayload);
    number(out, pick(shortKeys, "srtp", "PlonMediaSrtp"), e.srtp);
    number(out, pick(shortKeys, "keyp", "PlonKeyPeriod"), e.keyPeriod);
    if (startTmmbr_ >= 0)
        number(out, "stmmbr", startTmmbr_);
    if (!screen) {
        number(out, "tors", preferTemporal_);
        if (defaultSubLevel_ >= 0)
            number(out, "dsub", defaultSubLevel_);
    }
    if (shortKeys) {
        tagPLON_SVC_OPTS &t = layers_[screen ? kScreenTable : videoGroup_];
        number(out, "vidqg", screen ? kScreenTable : videoGroup_);
        number(out, "slnum", t.spatialLayers);
        number(out, "tlnum", t.temporalLayers);
        out += ",\"lprof\":[";
        const int n = t.spatialLayers < PLON_SVC_MAX_SLAYER_NUM ? t.spatialLayers : PLON_SVC_MAX_SLAYER_NUM;
        for (int i = 0; i < n; ++i) {
            tagPLON_SVC_LAYER &layer = t.layers[i];
            if (!screen && aspectChanged_ && aspectRatio_ > 0)
                fitLayer(layer);
            out += i ? ",{" : "{";
            number(out, "wid", layer.width);
            number(out, "hei", layer.height);
            key(out, "fr");
            appendFloat(out, layer.frameRate);
            out += ",\"pbrs\":[";
            for (int k = 0; k < PLON_SVC_REQ_LEVELS; ++k) {
                if (k)
                    out += ',';
                appendInt(out, t.reqBitrates[i][k]);
            }
            out += "]}";
        }
        out += ']';
        // Only the video layers follow the aspect: the screen leaves the change pending.
        if (!screen)
            aspectChanged_ = false;
    }
    out += '}';
    return out;
}

std::string MediaProfile::getProfile(bool shortKeys)
{
    std::string out = "{\"";
    out += pick(shortKeys, "mdver", "PlonMediaVersion");
    out += "\":";
    out += version_;   // unquoted: peers read it as a number
    out += ',';
    out += audioToString(shortKeys);
    out += ',';
    out += videoToString(kVideoProfile, shortKeys);
    out += ',';
    out += videoToString(kScreenProfile, shortKeys);
    out += '}';
    return out;
}

void MediaProfile::readVideoSection(const json_o &section, bool screen)
{
    VideoProfileElement e = screen ? screen_ : video_;
    int group = videoGroup_;
    // What the section gives of its layer table; the rest of the entry stays.
    int spatial = -1, temporal = -1;
    bool haveLayers = false;
    tagPLON_SVC_LAYER layers[PLON_SVC_MAX_SLAYER_NUM] = {};
    uint32_t ladders[PLON_SVC_MAX_SLAYER_NUM][PLON_SVC_REQ_LEVELS] = {};
    bool given[PLON_SVC_MAX_SLAYER_NUM] = {};
    int ladderLength[PLON_SVC_MAX_SLAYER_NUM] = {};
    const json_array *lprof = nullptr;

    const json_members *m = section.members();
    if (m)
        for (const auto &[name, value] : *m) {
            std::string t;
            const std::string *a = atom(value);
            if (name == "cdc") {
                if (atomOrString(value, t))
                    e.codec = t;
            } else if (name == "pcdc") {
                if (atomOrString(value, t))
                    e.primaryCodec = t;
            } else if (name == "pratio") {
                if (atomOrString(value, t))
                    readFloat(t, e.primaryRatio);
            } else if (name == "lprof") {
                lprof = value.array();
            } else if (!a || readElementByte(name, *a, e)) {
                continue;
            } else if (name == "ppt") {
                e.primaryPayload = static_cast<uint8_t>(textToInt(*a));
            } else if (name == "fpt") {
                e.fecPayload = static_cast<uint8_t>(textToInt(*a));
            } else if (name == "keyp") {
                e.keyPeriod = textToInt(*a);
            } else if (name == "tors") {
                preferTemporal_ = textToInt(*a);
            } else if (name == "dsub") {
                defaultSubLevel_ = textToInt(*a);
            } else if (name == "stmmbr") {
                startTmmbr_ = textToInt(*a);
            } else if (name == "slnum") {
                spatial = textToInt(*a);
            } else if (name == "tlnum") {
                temporal = textToInt(*a);
            } else if (name == "vidqg" && !screen) {
                const int g = textToInt(*a);
                if (g >= 0 && g <= 2)
                    group = g;
            }
        }

    if (lprof) {
        haveLayers = true;
        const size_t n = lprof->size() < PLON_SVC_MAX_SLAYER_NUM ? lprof->size() : PLON_SVC_MAX_SLAYER_NUM;
        for (size_t i = 0; i < n; ++i) {
            const json_members *lm = (*lprof)[i].members();
            if (!lm || lm->empty())
                continue;
            given[i] = true;
            layers[i].width = layers[i].height = -1;
            layers[i].frameRate = NAN;
            for (const auto &[name, value] : *lm) {
                const std::string *a = atom(value);
                if (name == "wid" && a)
                    layers[i].width = textToInt(*a);
                else if (name == "hei" && a)
                    layers[i].height = textToInt(*a);
                else if (name == "fr" && a)
                    readFloat(*a, layers[i].frameRate);
                else if (name == "pbrs" && value.array()) {
                    const json_array &list = *value.array();
                    const size_t k = list.size() < PLON_SVC_REQ_LEVELS ? list.size() : PLON_SVC_REQ_LEVELS;
                    for (size_t j = 0; j < k; ++j) {
                        const std::string *s = list[j].str();
                        ladders[i][j] = static_cast<uint32_t>(s ? textToInt(*s) : 0);
                    }
                    ladderLength[i] = static_cast<int>(k);
                }
            }
        }
    }

    // The entry the section writes: the screen's, or the quality group in force after it.
    tagPLON_SVC_OPTS &t = layers_[screen ? kScreenTable : group];
    if (spatial >= 1 && spatial <= PLON_SVC_MAX_SLAYER_NUM)
        t.spatialLayers = static_cast<uint8_t>(spatial);
    if (temporal >= 1 && temporal <= 4)
        t.temporalLayers = static_cast<uint8_t>(temporal);
    if (haveLayers) {
        int64_t total = 0;
        for (int i = 0; i < PLON_SVC_MAX_SLAYER_NUM; ++i) {
            if (!given[i])
                continue;
            tagPLON_SVC_LAYER &layer = t.layers[i];
            if (layers[i].width != -1)
                layer.width = layers[i].width;
            if (layers[i].height != -1)
                layer.height = layers[i].height;
            if (!std::isnan(layers[i].frameRate))
                layer.frameRate = layers[i].frameRate;
            for (int j = 0; j < ladderLength[i]; ++j)
                t.reqBitrates[i][j] = ladders[i][j];
            if (ladderLength[i] > 0)
                layer.bitrate = static_cast<int>(ladders[i][ladderLength[i] - 1]);
            total += layer.bitrate;
            if (!screen && aspectChanged_ && aspectRatio_ > 0)
                fitLayer(layer);
        }
        t.totalBitrate = clampToInt(static_cast<double>(total));
        if (!screen)
            aspectChanged_ = false;
    }
    videoGroup_ = group;
    (screen ? screen_ : video_) = e;
}

int MediaProfile::setProfile(const json_o *profile)
{
    const json_members *root = profile ? profile->members() : nullptr;
    if (!root || root->empty())
        return 0;
    for (const auto &[name, value] : *root) {
        if (name == "aud") {
            AudioProfileElement a = audio_;
            if (const json_members *m = value.members())
                for (const auto &[k, v] : *m) {
                    std::string t;
                    const std::string *n = atom(v);
                    if (k == "cdc") {
                        if (atomOrString(v, t))
                            a.codec = t;
                    } else if (!n || readElementByte(k, *n, a)) {
                        continue;
                    } else if (k == "pkttime") {
                        a.packetTime = textToInt(*n);
                    } else if (k == "cdckbr") {
                        a.codecKbps = textToInt(*n);
                    } else if (k == "dpt") {
                        a.dtmfPayload = textToInt(*n);
                    }
                }
            audio_ = a;
            if (audio_.fec == 0)
                audioFecLevel_ = 0;
        } else if (name == "scr" || name == "vid") {
            readVideoSection(value, name == "scr");
        }
    }
    return 0;
}

int MediaProfile::setSrtpKeys(const json_o *keys)
{
    const json_members *m = keys ? keys->members() : nullptr;
    if (!m)
        return 0;
    for (const auto &[name, value] : *m) {
        const std::string *t = value.str();
        if (!t)
            continue;
        if (name == "aud")
            audio_.srtpKey = *t;
        else if (name == "vid")
            video_.srtpKey = *t;
        else if (name == "scr")
            screen_.srtpKey = *t;
    }
    return 0;
}

} // namespace plon
