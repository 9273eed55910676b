// A volume notification of a four-member room routed by the engine to the
// app's handler (the event object built, the channel found by conference id,
// each member's level translated and stored, the state check and one
// onVolumeChange per member; log lines off, as before the engine's log
// bridge is installed) against building its event object alone. Two texts
// alternate so that every member's level changes at every notification.
// Paired legs in alternating blocks on one CPU; target: at most 2 times the
// event object.
#include "bench/paired_legs.h"
#include "bench/public_api_ui.h"
#include "public_api/wexo_channel.h"
#include "public_api/wexo_conf_notify.h"
#include "public_api/wexo_engine.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace wexo::api;

using wexo::bench::osStarted;
using wexo::bench::runUi;

constexpr const char *kName = "ZizConfVolumeChangedNotification";
constexpr int64_t kConfId = 47784192, kNumber = 10000001;
constexpr int kMembers = 4;

// The members' volumes: loud ones quiet in the other text and the other way round.
std::string volumeText(bool first)
{
    std::string t = "{\"ZizConfIdKey\":" + std::to_string(kConfId) + ",\"ZizConfNumberKey\":" +
                    std::to_string(kNumber) + ",\"ZizConfPartpVolumeLstKey\":[";
    for (int i = 0; i < kMembers; ++i)
        t += std::string(i ? "," : "") + "{\"ZizConfUserUriKey\":\"100645_" + std::to_string(i + 1) +
             "\",\"ZizConfVolumeKey\":" + ((i % 2 == 0) == first ? "45" : "5") + "}";
    return t + "]}";
}

class Counter : public WexoEventHandler {
public:
    Counter() : WexoEventHandler(kOnVolumeChange) {}
    void onVolumeChange(const WexoText &, const WexoText &, int64_t) override { ++heard; }
    size_t heard = 0;
};

constexpr int kBlock = 200;
constexpr int kRounds = 101;

void BM_VolumeRoutedPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    const bool ready = osStarted();
    const std::string texts[2] = {volumeText(true), volumeText(false)};
    auto engine = std::make_shared<WexoEngine>();
    auto counter = std::make_shared<Counter>();
    engine->addCallback(counter);
    auto channel = WexoChannel::make(std::string("tk"), std::string("100645_9"), std::string("r1"), nullptr);
    channel->confId = kConfId;
    channel->channelNumber = kNumber;
    channel->state = WexoChannel::kJoined;
    channel->volumeChangeNotify = true;
    for (int i = 0; i < kMembers; ++i) {
        const std::string uid = "100645_" + std::to_string(i + 1);
        channel->addMember(uid, uid, uid, 8, 6);
    }
    engine->rtcChannels["r1"] = channel;
    {
        const size_t before = counter->heard;
        engine->onNotify(kName, 0, texts[0]);
        engine->onNotify(kName, 0, texts[1]);
        runUi();
        // Every member at both.
        if (!ready || counter->heard - before != kMembers * 2) {
            state.SkipWithError("the set-up or the routing is wrong");
            return;
        }
    }
    size_t sink = 0;
    auto ourLeg = [&] {
        for (int i = 0; i < kBlock; ++i)
            engine->onNotify(kName, 0, texts[i % 2]);
        runUi();
        return true;
    };
    auto theirLeg = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink += WexoConfNotify::initWithData(kName, texts[i % 2].c_str()).volumeChanged != nullptr;
        runUi();
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ourLeg, theirLeg, "routing failed",
                               "routed_ns", "event_ns", 1e9 / kBlock);
    benchmark::DoNotOptimize(sink);
    benchmark::DoNotOptimize(counter->heard);
}
BENCHMARK(BM_VolumeRoutedPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
