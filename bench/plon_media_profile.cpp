// The join request's media profile in short keys: getProfile against building
// the same object with json-c (numbers as ints, floats with our printed
// text) and printing it plain, each leg freeing what it made. Both texts are
// checked to be the same first. Paired legs in alternating blocks on one CPU,
// timed by the process's CPU clock (the host is shared; the ratio in one
// run); target: ours at most 1.5 times json-c.
#include "bench/paired_legs.h"
#include "utils/plon/media_profile.h"

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kFlags = JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE;

json_object *num(long long v)
{
    return json_object_new_int64(v);
}

json_object *fl(float v)
{
    char t[32];
    std::snprintf(t, sizeof t, "%g", double(v));
    return json_object_new_double_s(double(v), t);
}

json_object *video(plon::MediaProfile &p, bool screen)
{
    plon::VideoProfileElement e;
    p.getVideoProfile(screen ? plon::kScreenProfile : plon::kVideoProfile, e);
    json_object *o = json_object_new_object();
    json_object_object_add(o, "cdc", json_object_new_string(e.codec.c_str()));
    json_object_object_add(o, "pt", num(e.payload));
    json_object_object_add(o, "fec", num(e.fec));
    json_object_object_add(o, "fpt", num(e.fecPayload));
    json_object_object_add(o, "rpt", num(e.redPayload));
    json_object_object_add(o, "srtp", num(e.srtp));
    json_object_object_add(o, "keyp", num(e.keyPeriod));
    if (!screen)
        json_object_object_add(o, "tors", num(p.getVideoPreferTemporal()));
    const plon::tagPLON_SVC_OPTS &t = screen ? *p.getScreenSVCLayersProfile() : *p.getSVCLayersProfile();
    json_object_object_add(o, "vidqg", num(screen ? 3 : p.getVideoLayerProfileType()));
    json_object_object_add(o, "slnum", num(t.spatialLayers));
    json_object_object_add(o, "tlnum", num(t.temporalLayers));
    json_object *layers = json_object_new_array();
    for (int i = 0; i < t.spatialLayers; ++i) {
        json_object *l = json_object_new_object();
        json_object_object_add(l, "wid", num(t.layers[i].width));
        json_object_object_add(l, "hei", num(t.layers[i].height));
        json_object_object_add(l, "fr", fl(t.layers[i].frameRate));
        json_object *pbrs = json_object_new_array();
        for (int k = 0; k < PLON_SVC_REQ_LEVELS; ++k)
            json_object_array_add(pbrs, num(t.reqBitrates[i][k]));
        json_object_object_add(l, "pbrs", pbrs);
        json_object_array_add(layers, l);
    }
    json_object_object_add(o, "lprof", layers);
    return o;
}

size_t jsonc(plon::MediaProfile &p, std::string *text)
{
    plon::AudioProfileElement a;
    p.getAudioProfile(a);
    json_object *root = json_object_new_object();
    json_object_object_add(root, "mdver", json_object_new_double_s(2.0, "2.0"));
    json_object *aud = json_object_new_object();
    json_object_object_add(aud, "cdc", json_object_new_string(a.codec.c_str()));
    json_object_object_add(aud, "pt", num(a.payload));
    json_object_object_add(aud, "fec", num(a.fec));
    json_object_object_add(aud, "rpt", num(a.redPayload));
    json_object_object_add(aud, "srtp", num(a.srtp));
    json_object_object_add(aud, "pkttime", num(a.packetTime));
    json_object_object_add(aud, "cdckbr", num(a.codecKbps));
    json_object_object_add(aud, "dpt", num(a.dtmfPayload));
    json_object_object_add(root, "aud", aud);
    json_object_object_add(root, "vid", video(p, false));
    json_object_object_add(root, "scr", video(p, true));
    const char *s = json_object_to_json_string_ext(root, kFlags);
    const size_t n = std::strlen(s);
    if (text)
        *text = s;
    json_object_put(root);
    return n;
}

void BM_GetProfilePaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    plon::MediaProfile p;
    std::string theirs;
    jsonc(p, &theirs);
    if (p.getProfile(true) != theirs) {
        state.SkipWithError("the two texts differ");
        return;
    }
    constexpr int kBlock = 200;
    size_t sink = 0;
    auto ourLeg = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink += p.getProfile(true).size();
        return true;
    };
    auto theirLeg = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink += jsonc(p, nullptr);
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, 101, wexo::bench::processCpuSeconds, ourLeg, theirLeg, "failed",
                               "getProfile_ns", "jsonc_ns", 1e9 / kBlock);
    state.counters["bytes"] = double(theirs.size());
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_GetProfilePaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
