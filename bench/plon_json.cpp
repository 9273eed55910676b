// The clients' JSON tree on a 4 KiB room reply (strict JSON, names in byte
// order, no escapes, so both print the same text): json_obj against json-c's
// json_tokener_parse (each leg frees its tree), and pub_obj into a string
// against json_object_to_json_string_ext (plain, slashes unescaped), from
// trees built once. Paired legs in alternating blocks on one CPU (the ratio in
// one run); targets: ours at most 1.5 times json-c in each.
#include "bench/paired_legs.h"
#include "utils/plon/plon_json.h"

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <cstring>
#include <string>

namespace {

// A room's members with their media states, about 4096 bytes.
std::string roomReply()
{
    std::string s = "{\"code\":0,\"members\":[";
    for (int i = 0; s.size() < 3900; ++i) {
        if (i)
            s += ",";
        s += "{\"audio\":{\"level\":" + std::to_string(i * 7 % 100) + ",\"on\":true},\"id\":\"[username:member" +
             std::to_string(i) + "@rooms.example.com]\",\"name\":\"Member " + std::to_string(i) +
             "\",\"roles\":[\"speaker\",\"viewer\"],\"state\":" + std::to_string(i % 4) +
             ",\"video\":{\"layers\":[1,2,3],\"on\":" + (i % 2 ? "false" : "true") + ",\"ssrc\":" +
             std::to_string(100000 + i * 37) + "}}";
    }
    s += "],\"opts\":{\"mtu\":1200,\"p2p\":false,\"srtp\":null},\"roomId\":\"r-4711\",\"title\":\"Weekly sync\"}";
    return s;
}

constexpr int kRounds = 101;
constexpr int kFlags = JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE;

void BM_RoomReplyParsePaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    const std::string text = roomReply();
    constexpr int kBlock = 100;
    size_t sink = 0;
    auto ourLeg = [&] {
        for (int i = 0; i < kBlock; ++i) {
            plon::json_o tree;
            if (!plon::json_obj(tree, text.data(), uint32_t(text.size())))
                return false;
            sink += tree.members()->size();
        }
        return true;
    };
    auto theirLeg = [&] {
        for (int i = 0; i < kBlock; ++i) {
            json_object *o = json_tokener_parse(text.c_str());
            if (!o)
                return false;
            sink += size_t(json_object_object_length(o));
            json_object_put(o);
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ourLeg, theirLeg, "parse failed",
                               "json_obj_ns", "jsonc_ns", 1e9 / kBlock);
    state.counters["bytes"] = double(text.size());
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_RoomReplyParsePaired)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RoomReplyPrintPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    const std::string text = roomReply();
    plon::json_o tree;
    json_object *o = json_tokener_parse(text.c_str());
    if (!plon::json_obj(tree, text.data(), uint32_t(text.size())) || !o ||
        tree.to_str() != json_object_to_json_string_ext(o, kFlags) || tree.to_str() != text) {
        state.SkipWithError("the two texts differ");
        json_object_put(o);
        return;
    }
    constexpr int kBlock = 200;
    size_t sink = 0;
    auto ourLeg = [&] {
        for (int i = 0; i < kBlock; ++i) {
            std::string out;
            plon::pub_obj(tree, out);
            sink += out.size();
        }
        return true;
    };
    auto theirLeg = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink += strlen(json_object_to_json_string_ext(o, kFlags));
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ourLeg, theirLeg, "print failed",
                               "pub_obj_ns", "jsonc_ns", 1e9 / kBlock);
    benchmark::DoNotOptimize(sink);
    json_object_put(o);
}
BENCHMARK(BM_RoomReplyPrintPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
