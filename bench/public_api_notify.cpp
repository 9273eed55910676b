// A join-ok notification of a 50-member room (the members' uids, names,
// states and roles, the room's fields and a custom property) made into a
// WexoConfNotify (strict read, the fields, 50 user ids and three conference
// properties, the user-id texts released on the UI task) against json-c
// parsing the same text (json_tokener_parse, then json_object_put). Paired
// legs in alternating blocks on one CPU; target: at most 2 times json-c.
#include "bench/paired_legs.h"
#include "bench/public_api_ui.h"
#include "public_api/wexo_conf_notify.h"
#include "public_api/wexo_json.h"

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "zos/zos_log.h"

namespace {

using wexo::bench::osStarted;
using wexo::bench::runUi;

std::string joinOkText()
{
    std::string t = R"({"ZizConfIdKey":47784192,"ZizConfUriKey":"ploni:\/\/r1?confNum=10000001&title=Weekly&video=1)"
                    R"(&ploniId=#PlonRoom\/r1&viewmode=1&vidquality=0&vidsquare=0","ZizConfNumberKey":10000001,)"
                    R"("ZizConfViewModeKey":1,"ZizConfQualityGradeKey":0,"ZizConfVideoSquareKey":false,)"
                    R"("ZizConfCapacityKey":64,"ZizConfTitleKey":"Weekly","ZizConfScreenUserKey":"100645_7",)"
                    R"("ZizRegionIdKey":3,"ZizConfDataKey":"eyJuaWNrIjoiV2V4byIsInRvcGljIjoicmV2aWV3In0=",)"
                    R"("ZizConfPartpLstKey":[)";
    for (int i = 0; i < 50; ++i) {
        const std::string uid = "100645_" + std::to_string(i + 1);
        t += std::string(i ? "," : "") + R"({"ZizConfUserUriKey":")" + uid + R"(","ZizConfDisplayNameKey":")" +
             (i % 5 == 0 ? uid : "Member " + std::to_string(i + 1)) + R"(","ZizConfStateKey":)" +
             std::to_string(i % 2 ? 15 : 3) + R"(,"ZizConfRoleKey":)" + std::to_string(i ? 6 : 7) + "}";
    }
    return t + "]}";
}

constexpr int kBlock = 200;

// The yardstick: json-c parses the text and frees the tree.
bool jsoncBlock(const std::string &text, size_t &sink)
{
    for (int i = 0; i < kBlock; ++i) {
        json_object *j = json_tokener_parse(text.c_str());
        sink += j != nullptr;
        json_object_put(j);
    }
    return true;
}
constexpr int kRounds = 101;

void BM_JoinOkNotifyPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    const bool ready = osStarted();
    const std::string text = joinOkText();
    const char *name = "ZizConfJoinOkNotification";
    {
        const wexo::api::WexoConfNotify n = wexo::api::WexoConfNotify::initWithData(name, text.c_str());
        json_object *j = json_tokener_parse(text.c_str());
        runUi();
        const bool same = j && n.joinOk && n.joinOk->partps.size() == 50 &&
                          n.joinOk->partps[49]->userId == "100645_50" && n.joinOk->customProperty != "";
        json_object_put(j);
        if (!ready || !same) {
            state.SkipWithError("the set-up or the text is wrong");
            return;
        }
    }
    size_t sink = 0;
    auto ourLeg = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink += wexo::api::WexoConfNotify::initWithData(name, text.c_str()).joinOk->partps.size();
        runUi();
        return true;
    };
    auto theirLeg = [&] { return jsoncBlock(text, sink); };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ourLeg, theirLeg, "parse failed",
                               "notify_ns", "jsonc_ns", 1e9 / kBlock);
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_JoinOkNotifyPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

// Where the time goes: the strict read alone (WexoJson, the tree the object is filled from) against json-c.
void BM_JoinOkReadPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    const std::string text = joinOkText();
    if (!osStarted()) {
        state.SkipWithError("the OS layer did not start");
        return;
    }
    size_t sink = 0;
    auto ourLeg = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink += wexo::api::WexoJson::jsonCharToObj(text.c_str()) != nullptr;
        return true;
    };
    auto theirLeg = [&] { return jsoncBlock(text, sink); };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ourLeg, theirLeg, "parse failed",
                               "wexojson_ns", "jsonc_ns", 1e9 / kBlock);
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_JoinOkReadPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
