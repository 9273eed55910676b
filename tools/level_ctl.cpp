// wexo-levelctl: replays a trace of a level controller's inputs and prints
// each decision as one JSON line.
//   wexo-levelctl trace.jsonl
// One JSON object per line, "op" naming the input:
//   reset                      a new profile and controller
//   profile   tors afec vfec akbps ptime temporal layers ladders screen screen_layer
//             (layers: [[w,h,fps],...] 1..4; ladders: one 15-entry list per layer;
//             screen: 15 entries; screen_layer: [w,h,fps])
//   pub audio video screen | sub type levels | audiosub on | protect on | mode on
//   codec type | fps fps | asscreen on | adaptive bitrate | nack usable threshold
//   bitrate e | net loss rtt | relay loss rtt | advance ms (the trace's clock)
//   check force               prints {"changed",...the control state,"video","maxneed"}
// Bad input: a message naming the line, and status 2.
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <memory>
#include <string>

#include "client/media/video_level_controller.h"
#include "platform/clock/mono_clock.h"
#include "utils/plon/plon_json.h"
#include "utils/plon/plon_log.h"

namespace {

using plon::json_array;
using plon::json_o;

int64_t g_now = 1000000;
int64_t traceNow() { return g_now; }

struct BadInput {
    std::string what;
};

int64_t integer(const json_o &v, const char *name, int64_t lo, int64_t hi)
{
    const std::string *s = v.type == plon::kJsonPrimitive ? v.str() : nullptr;
    if (!s || s->empty())
        throw BadInput{std::string("\"") + name + "\" is not a number"};
    errno = 0;
    char *end = nullptr;
    const long long x = strtoll(s->c_str(), &end, 10);
    if (errno || *end || x < lo || x > hi)
        throw BadInput{std::string("\"") + name + "\" is out of range"};
    return x;
}

int64_t field(const json_o &o, const char *name, int64_t lo, int64_t hi) { return integer(o[name], name, lo, hi); }

const json_array &list(const json_o &o, const char *name, size_t lo, size_t hi)
{
    const json_array *a = o[name].array();
    if (!a || a->size() < lo || a->size() > hi)
        throw BadInput{std::string("\"") + name + "\" is not a list of the right length"};
    return *a;
}

void ladder(const json_o &o, const char *name, uint32_t out[PLON_SVC_REQ_LEVELS])
{
    const json_array *a = o.array();
    if (!a || a->size() != PLON_SVC_REQ_LEVELS)
        throw BadInput{std::string("\"") + name + "\" needs 15 bitrates"};
    for (int i = 0; i < PLON_SVC_REQ_LEVELS; ++i)
        out[i] = static_cast<uint32_t>(integer((*a)[i], name, 0, 100000000));
}

void layer(const json_o &o, plon::tagPLON_SVC_LAYER &out)
{
    const json_array *a = o.array();
    if (!a || a->size() != 3)
        throw BadInput{"a layer is [width, height, fps]"};
    out.width = static_cast<int>(integer((*a)[0], "width", 1, 8192));
    out.height = static_cast<int>(integer((*a)[1], "height", 1, 8192));
    out.frameRate = static_cast<float>(integer((*a)[2], "fps", 1, 120));
    out.bitrate = 0;
}

struct Session {
    std::unique_ptr<plon::MediaProfile> profile = std::make_unique<plon::MediaProfile>();
    std::unique_ptr<tvmc::VideoLevelController> c = std::make_unique<tvmc::VideoLevelController>();
    Session() { c->SetMediaProfile(profile.get()); }
};

void setProfile(Session &s, const json_o &o)
{
    const int tors = static_cast<int>(field(o, "tors", 1, 3));
    const int afec = static_cast<int>(field(o, "afec", 0, 3));
    const int vfec = static_cast<int>(field(o, "vfec", 0, 3));
    const int akbps = static_cast<int>(field(o, "akbps", 1, 512));
    const int ptime = static_cast<int>(field(o, "ptime", 10, 120));
    const int temporal = static_cast<int>(field(o, "temporal", 1, 4));
    const json_array &layers = list(o, "layers", 1, PLON_SVC_MAX_SLAYER_NUM);
    const json_array &ladders = list(o, "ladders", layers.size(), layers.size());
    json_o server;
    if (!server.from("{\"aud\":{\"cdckbr\":" + std::to_string(akbps) + ",\"pkttime\":" + std::to_string(ptime) +
                     "},\"vid\":{\"tors\":" + std::to_string(tors) + "}}"))
        throw BadInput{"profile text"};
    s.profile->setProfile(&server);
    s.profile->setFecLevel(afec, vfec);
    plon::tagPLON_SVC_OPTS &v = *s.profile->getSVCLayersProfile();
    v = plon::tagPLON_SVC_OPTS{};
    v.temporalLayers = static_cast<uint8_t>(temporal);
    v.spatialLayers = static_cast<uint8_t>(layers.size());
    for (size_t i = 0; i < layers.size(); ++i) {
        layer(layers[i], v.layers[i]);
        ladder(ladders[i], "ladders", v.reqBitrates[i]);
    }
    plon::tagPLON_SVC_OPTS &sc = *s.profile->getScreenSVCLayersProfile();
    sc = plon::tagPLON_SVC_OPTS{};
    sc.temporalLayers = 1;
    sc.spatialLayers = 1;
    layer(o["screen_layer"], sc.layers[0]);
    ladder(o["screen"], "screen", sc.reqBitrates[0]);
    s.c->SetMediaProfile(s.profile.get());
}

void check(Session &s, const json_o &o)
{
    const bool changed = s.c->CheckUpdate(field(o, "force", 0, 1) != 0);
    const tvmc::VideoLevelController::ResControlState st = s.c->GetControlState();
    printf("{\"changed\":%d,\"nack\":%d,\"limited\":%d,\"ared\":%d,\"ares\":%d,\"sfec\":%d,\"sres\":%d,\"slvl\":%d,"
           "\"vfec\":%d,\"vres\":%d,\"vlv\":[%d,%d,%d,%d],\"video\":%d,\"maxneed\":%u}\n",
           changed ? 1 : 0, st.nackBitrate, st.limited, st.audioRed, st.audioResend, st.screenFec, st.screenResend,
           st.screenLevel, st.videoFec, st.videoResend, st.videoLevels[0], st.videoLevels[1], st.videoLevels[2],
           st.videoLevels[3], s.c->GetVideoBitrate(), s.c->GetMaxNeedBitrate());
}

void apply(Session &s, const json_o &o)
{
    const std::string *op = o["op"].str();
    if (!op)
        throw BadInput{"no \"op\""};
    const auto on = [&](const char *name) { return field(o, name, 0, 1) != 0; };
    if (*op == "reset") {
        s.c.reset();
        s.c = std::make_unique<tvmc::VideoLevelController>();
        s.profile = std::make_unique<plon::MediaProfile>();
        s.c->SetMediaProfile(s.profile.get());
    } else if (*op == "profile") {
        setProfile(s, o);
    } else if (*op == "pub") {
        s.c->UpdatePubState(on("audio"), on("video"), on("screen"));
    } else if (*op == "sub") {
        const int type = static_cast<int>(field(o, "type", 2, 3));
        const json_array &a = list(o, "levels", 4, 4);
        uint8_t levels[4];
        for (int i = 0; i < 4; ++i)
            levels[i] = static_cast<uint8_t>(integer(a[i], "levels", 0, 255));
        s.c->UpdateSubscribeState(levels, type);
    } else if (*op == "audiosub") {
        s.c->UpdateAudioSubState(on("on"));
    } else if (*op == "protect") {
        s.c->SetVideoProtect(on("on"));
    } else if (*op == "mode") {
        s.c->SetCodecMode(on("on"));
    } else if (*op == "codec") {
        s.c->SetCodecType(static_cast<plon::CodecType>(field(o, "type", 0, 4)));
    } else if (*op == "fps") {
        s.c->UpdateCaptureFps(static_cast<int>(field(o, "fps", 0, 120)));
    } else if (*op == "asscreen") {
        s.c->SetVideoAsScreen(on("on"));
    } else if (*op == "adaptive") {
        s.c->SetAdaptiveScreenBitrate(static_cast<uint32_t>(field(o, "bitrate", 0, 100000000)));
    } else if (*op == "nack") {
        s.c->SetNackParam(on("usable"), static_cast<int>(field(o, "threshold", 0, 100000)));
    } else if (*op == "bitrate") {
        s.c->UpdateBitrate(static_cast<int>(field(o, "e", 0, 1000000000)));
    } else if (*op == "net") {
        s.c->UpdateNetworkState(static_cast<int>(field(o, "loss", 0, 100)), static_cast<int>(field(o, "rtt", 0, 60000)));
    } else if (*op == "relay") {
        s.c->UpdateRelayNetworkState(static_cast<int>(field(o, "loss", 0, 100)),
                                     static_cast<int>(field(o, "rtt", 0, 60000)));
    } else if (*op == "advance") {
        g_now += field(o, "ms", 0, 86400000);
    } else if (*op == "check") {
        check(s, o);
    } else {
        throw BadInput{"unknown op \"" + *op + "\""};
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: wexo-levelctl trace.jsonl\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "wexo-levelctl: cannot read %s\n", argv[1]);
        return 2;
    }
    wexo::platform::setMonoClock(&traceNow);
    plon::setLogLevel(0, false);
    Session s;
    std::string line;
    long number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        json_o o;
        try {
            if (!o.from(line) || !o.members())
                throw BadInput{"not a JSON object"};
            apply(s, o);
        } catch (const BadInput &e) {
            fflush(stdout);
            fprintf(stderr, "wexo-levelctl: line %ld: %s\n", number, e.what.c_str());
            return 2;
        }
    }
    return 0;
}
