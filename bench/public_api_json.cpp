// The 15-key join JSON of a channel join, printed compactly by WexoJson and by
// json-c (json_object_to_json_string_ext, plain, slashes unescaped) from trees
// built once. Paired legs in alternating blocks on one CPU (the ratio in one
// run); target: WexoJson at most 1.5 times json-c.
#include "bench/paired_legs.h"
#include "public_api/wexo_json.h"
#include "util/zjson.h"

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <cstring>
#include <string>

namespace {

struct Member {
    const char *name;
    const char *text; // null: the number
    long number;
};

const Member kJoin[15] = {
    {"ZizConfCapacityKey", nullptr, 16},
    {"ZizConfWebCastingUriKey", "rtmp://live.example.com/app/room-4711", 0},
    {"ZizConfPasswordKey", "s3cr3t-pass", 0},
    {"ZizConfChannelTokenKey", "eyJhbGciOiJIUzI1NiJ9.eyJyb29tIjoiNDcxMSJ9.c2lnbmF0dXJl", 0},
    {"ZizConfQualityGradeKey", nullptr, 2},
    {"ZizConfSmoothModeKey", nullptr, 1},
    {"ZizConfHbTimeKey", nullptr, 20},
    {"ZizConfHbTimeoutKey", nullptr, 60},
    {"ZizConfRoleKey", nullptr, 7},
    {"ZizConfStateKey", nullptr, 12},
    {"ZizConfFpsKey", nullptr, 24},
    {"ZizConfDataKey", "eyJuaWNrIjoiV2V4byJ9", 0},
    {"ZizConfResolutionInfoKey", "{\"width\":1280,\"height\":720}", 0},
    {"ZizConfImageRatioKey", "1.78", 0},
    {"ZizConfDefaultBitrateKey", nullptr, 800000},
};

ZJSON *ours()
{
    ZJSON *o = Zjson_CreateObject();
    for (const Member &m : kJoin)
        Zjson_ObjectAdd(o, m.name, m.text ? Zjson_CreateString(m.text) : Zjson_CreateNumberX(m.number));
    return o;
}

json_object *theirs()
{
    json_object *o = json_object_new_object();
    for (const Member &m : kJoin)
        json_object_object_add(o, m.name, m.text ? json_object_new_string(m.text) : json_object_new_int64(m.number));
    return o;
}

constexpr int kBlock = 2000;
constexpr int kRounds = 101;

void BM_JoinJsonPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    wexo::api::JsonObj a(ours());
    json_object *b = theirs();
    const int flags = JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE;
    // Both print the same text.
    if (wexo::api::WexoJson::objToJson(a.get()) != json_object_to_json_string_ext(b, flags)) {
        state.SkipWithError("the two texts differ");
        json_object_put(b);
        return;
    }
    size_t sink = 0;
    auto ourLeg = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink += wexo::api::WexoJson::objToJson(a.get()).size();
        return true;
    };
    auto theirLeg = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink += strlen(json_object_to_json_string_ext(b, flags));
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ourLeg, theirLeg, "print failed",
                               "wexojson_ns", "jsonc_ns", 1e9 / kBlock);
    benchmark::DoNotOptimize(sink);
    json_object_put(b);
}
BENCHMARK(BM_JoinJsonPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
