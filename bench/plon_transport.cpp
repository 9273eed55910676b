// The transport's receive-side rate control per received packet against the
// media engine's: the trend detector and rate controller as the TVM receiver
// and its engine run them for each packet (the detector's sample, the
// controller's observation, the region and the estimate handed back) beside
// the engine's BwDetector and BwEstimator as BM_DetectorAndController
// (bench/mediaengine_rtcp.cpp) runs them, on the same packets. Paired legs
// in alternating blocks on one CPU; target: at most 1.5 times.
#include "bench/paired_legs.h"
#include "modules/rtp_rtcp/source/overuse_detector.h"
#include "modules/rtp_rtcp/source/remote_rate_control.h"
#include "utils/plon/transport/ou_trend_detect.h"
#include "utils/plon/transport/remote_rate_control.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kRounds = 101, kBlock = 2000;

void BM_DetectorAndControllerPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;

    std::unique_ptr<plon::OUTrendDetect> detector(plon::CreateBwDetector());
    std::unique_ptr<plon::RemoteRateControl> controller(plon::CreateBwEstimator());
    uint32_t send = 1000;
    int64_t arrival = 5000;
    const uint32_t rtt = 100;
    auto ours = [&] {
        for (int i = 0; i < kBlock; ++i) {
            send += 33;
            arrival += 33 + (send & 7);
            detector->Update(send, 1200, arrival, 0);
            const plon::RateControlInput in{detector->State(), 1000000, detector->OveruseTrend()};
            bool immediate = false;
            detector->SetRateControlRegion(controller->Update(in, immediate, arrival, 0));
            if (controller->ValidEstimate())
                detector->UpdateCurEst(controller->LatestEstimate() / 1000, rtt);
            benchmark::DoNotOptimize(immediate);
        }
        return true;
    };

    using namespace ruvedor;
    std::unique_ptr<BwDetector> theirDetector(ruvedor::CreateBwDetector());
    std::unique_ptr<BwEstimator> theirController(ruvedor::CreateBwEstimator());
    uint32_t theirSend = 1000;
    int64_t theirArrival = 5000;
    RateControlRegion passedRegion = kRcMaxUnknown;
    bool passedEstimate = false;
    uint32_t passedKbit = 0;
    auto theirs = [&] {
        for (int i = 0; i < kBlock; ++i) {
            bool first = false;
            theirSend += 33;
            theirArrival += 33 + (theirSend & 7);
            theirDetector->Update(theirSend, 1200, theirArrival, 0);
            const ruvedor::RateControlInput in{theirDetector->State(), 1000000, theirDetector->OveruseTrend()};
            const auto region =
                static_cast<RateControlRegion>(theirController->Update(in, first, theirArrival, 0));
            if (region != passedRegion) {
                passedRegion = region;
                theirDetector->SetRateControlRegion(region);
            }
            const uint32_t kbit = theirController->LatestEstimate() / 1000;
            if (!passedEstimate || kbit != passedKbit) {
                passedEstimate = true;
                passedKbit = kbit;
                theirDetector->UpdateCurEst(kbit, static_cast<uint16_t>(rtt), kMediaVideo);
            }
            benchmark::DoNotOptimize(first);
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ours, theirs, "leg failed",
                               "ours_ns", "engine_ns", 1e9 / kBlock);
}
BENCHMARK(BM_DetectorAndControllerPaired)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
