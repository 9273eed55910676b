// The join JSON of a room-mode join: `joinConf:` building it from a join
// parameter (with its masked copy for the console; the C calls, the console
// and the log are no-ops here) against json-c building the same object from
// the same fields and printing it (plain, slashes unescaped). Both legs take
// the same Base64 and ratio texts. Paired legs in alternating blocks on one
// CPU (the ratio in one run); target: joinConf at most 1.5 times json-c.
#include "bench/paired_legs.h"
#include "public_api/wexo_utils.h"
#include "public_api/ziz_media_channel_engine.h"

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace wexo::api;

std::string g_sent;

ZizConfCalls quietCalls()
{
    ZizConfCalls c = ZizConfCalls::real();
    c.confJoinRoom = [](unsigned, const char *, unsigned long, const char *, int, const char *parms) {
        g_sent.assign(parms);
        return 0x2000001u;
    };
    c.ueDbSetChannelUid = [](const char *) { return 0; };
    c.console = [](const char *) {};
    return c;
}

WexoConfJoinParam param()
{
    WexoConfJoinParam p;
    p.channelId = "room-4711";
    p.displayName = "alice";
    p.localAudio = true;
    p.localVideo = true;
    p.capacity = 16;
    p.password = "s3cr3t-pass";
    p.token = "eyJhbGciOiJIUzI1NiJ9.eyJyb29tIjoiNDcxMSJ9.c2lnbmF0dXJl";
    p.webCastingUri = "rtmp://live.example.com/app/room-4711";
    p.maxResolution = 2;
    p.smoothMode = true;
    p.heartbeatTime = 20;
    p.heartbeatTimeout = 60;
    p.frameRate = 24;
    p.customProperty = "{\"nick\":\"Wexo\"}";
    p.resolutionInfo = "{\"width\":1280,\"height\":720}";
    p.imageRatio = 1.78f;
    p.defaultBitrate = 800000;
    return p;
}

// json-c's object of the same members, printed.
std::string theirs(const WexoConfJoinParam &p)
{
    json_object *o = json_object_new_object();
    json_object_object_add(o, "ZizConfCapacityKey", json_object_new_int64(p.capacity));
    json_object_object_add(o, "ZizConfPasswordKey", json_object_new_string(p.password->c_str()));
    json_object_object_add(o, "ZizConfQualityGradeKey", json_object_new_int64(p.maxResolution));
    json_object_object_add(o, "ZizConfWebCastingUriKey", json_object_new_string(p.webCastingUri->c_str()));
    json_object_object_add(o, "ZizConfSmoothModeKey", json_object_new_boolean(1));
    json_object_object_add(o, "ZizConfHbTimeKey", json_object_new_int64(p.heartbeatTime));
    json_object_object_add(o, "ZizConfHbTimeoutKey", json_object_new_int64(p.heartbeatTimeout));
    json_object_object_add(o, "ZizConfRoleKey", json_object_new_int64(p.customRole | 7));
    json_object_object_add(o, "ZizConfFpsKey", json_object_new_int64(p.frameRate));
    json_object_object_add(o, "ZizConfDataKey",
                           json_object_new_string(WexoUtils::base64EncodeString(*p.customProperty).c_str()));
    json_object_object_add(o, "ZizConfResolutionInfoKey", json_object_new_string(p.resolutionInfo->c_str()));
    char ratio[64];
    snprintf(ratio, sizeof ratio, "%.2f", static_cast<double>(p.imageRatio));
    json_object_object_add(o, "ZizConfImageRatioKey", json_object_new_string(ratio));
    json_object_object_add(o, "ZizConfDefaultBitrateKey", json_object_new_int64(p.defaultBitrate));
    json_object_object_add(o, "ZizConfChannelTokenKey", json_object_new_string(p.token->c_str()));
    json_object_object_add(o, "ZizConfStateKey", json_object_new_int64(p.customState | 3 | 8 | 4));
    std::string out = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    json_object_put(o);
    return out;
}

constexpr int kBlock = 1000;
constexpr int kRounds = 101;

void BM_JoinConfJsonPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    ZizMediaChannelEngine bridge(quietCalls());
    const WexoConfJoinParam p = param();
    // Both make the same text.
    if (!bridge.joinConf(&p).succ || g_sent != theirs(p)) {
        state.SkipWithError("the two texts differ");
        return;
    }
    size_t sink = 0;
    auto ourLeg = [&] {
        for (int i = 0; i < kBlock; ++i) {
            if (!bridge.joinConf(&p).succ)
                return false;
            sink += g_sent.size();
        }
        return true;
    };
    auto theirLeg = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink += theirs(p).size();
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ourLeg, theirLeg, "join failed",
                               "joinconf_ns", "jsonc_ns", 1e9 / kBlock);
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_JoinConfJsonPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
