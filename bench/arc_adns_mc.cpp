// The DNS path and the media connections beside what a caller would otherwise do: a round of
// eight "localhost" look-ups through Arc_AdnsStartQuery (the OS layer's resolver, the items,
// the rewritten network posted to the main thread) against glibc's getaddrinfo_a on the same
// eight names, with the OS layer's look-ups alone beside them; Arc_McSend of 1,200 bytes on
// channel 7 against a 1,201-byte copy and the media session double's sendRealData.
#include <benchmark/benchmark.h>

#include <netdb.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "arc/Client/arc_adns.h"
#include "arc/Client/arc_mc.h"
#include "tests/arc/Client/arc_offline_session.h"
#include "tests/support/media_session_loop/media_session_loop.h"
#include "zos/zos_cfg.h"
#include "zos/zos_evnt.h"

namespace {

// Eight spellings of one name: eight items, each its own look-up.
const char* const kNames[8] = {"localhost", "Localhost", "lOcalhost", "loCalhost",
                               "locAlhost", "locaLhost", "localHost", "localhOst"};

std::mutex g_mu;
std::condition_variable g_cv;
int g_rounds = 0;

// The main-thread calls: the DNS results, counted and dropped (the session is open already).
uint32_t onUiEvnt(ST_ZOS_EVNT* e)
{
    Zos_EvntDelete(e);
    std::lock_guard<std::mutex> l(g_mu);
    ++g_rounds;
    g_cv.notify_all();
    return 0;
}

Common::Handle<wexo::test::MediaSessionLoop> g_loop;
Common::Handle<Client::MediaSession> loopMaker(const Common::Handle<Client::Client>&,
                                               const Common::Handle<Client::MediaListener>& l)
{
    g_loop = new wexo::test::MediaSessionLoop(l);
    g_loop->setConnectMode(wexo::test::MediaSessionLoop::ConnectMode::AtOnce);
    g_loop->setLoop(false);
    g_loop->setRecord(false);
    return g_loop.get();
}
void onRecv(uint32_t, uint32_t, uintptr_t, const uint8_t*, uint32_t) {}

uint32_t g_mc = 0;

bool session()
{
    static bool ready = [] {
        Zos_CfgSetUiEvnt(onUiEvnt);
        if (!arctest::openOfflineSession() || Arc_AdnsOpen() != 0)
            return false;
        Arc_McSetSessionMaker(loopMaker);
        g_mc = Arc_McOpen();
        return g_mc && Arc_McAddStrmX(g_mc, 3, onRecv, 0) == 0 && Arc_McRudpEnable(g_mc, 1) == 0 &&
               Arc_McStart(g_mc, "Endpoint:udp -h 127.0.0.1 -p 9;", "bench", nullptr, 0) == 0;
    }();
    return ready;
}

void BM_ArcAdnsEightLocalhost(benchmark::State& state)
{
    if (!session())
        state.SkipWithError("no session");
    std::string text = "Router:";
    for (const char* n : kNames)
        text += std::string("udp -h ") + n + " -p 7000;";
    for (auto _ : state) {
        int before;
        {
            std::lock_guard<std::mutex> l(g_mu);
            before = g_rounds;
        }
        if (Arc_AdnsStartQuery(text.c_str()) != 0) {
            state.SkipWithError("no start");
            break;
        }
        std::unique_lock<std::mutex> l(g_mu);
        g_cv.wait(l, [&] { return g_rounds > before; });
    }
}
BENCHMARK(BM_ArcAdnsEightLocalhost)->UseRealTime();

void BM_GetaddrinfoAEightLocalhost(benchmark::State& state)
{
    for (auto _ : state) {
        gaicb reqs[8];
        gaicb* list[8];
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        for (int i = 0; i < 8; ++i) {
            memset(&reqs[i], 0, sizeof reqs[i]);
            reqs[i].ar_name = kNames[i];
            reqs[i].ar_request = &hints;
            list[i] = &reqs[i];
        }
        if (getaddrinfo_a(GAI_WAIT, list, 8, nullptr) != 0) {
            state.SkipWithError("getaddrinfo_a");
            break;
        }
        for (int i = 0; i < 8; ++i)
            if (reqs[i].ar_result)
                freeaddrinfo(reqs[i].ar_result);
    }
}
BENCHMARK(BM_GetaddrinfoAEightLocalhost)->UseRealTime();

void BM_ArcMcSend1200(benchmark::State& state)
{
    if (!session())
        state.SkipWithError("no session");
    std::vector<uint8_t> data(1200, 0x5a);
    for (auto _ : state)
        benchmark::DoNotOptimize(Arc_McSend(g_mc, 3, data.data(), 1200));
}
BENCHMARK(BM_ArcMcSend1200);

void BM_CopyAndSendRealData1201(benchmark::State& state)
{
    if (!session())
        state.SkipWithError("no session");
    std::vector<uint8_t> data(1200, 0x5a), frame(65536);
    for (auto _ : state) {
        frame[0] = 3;
        memcpy(frame.data() + 1, data.data(), 1200);
        benchmark::DoNotOptimize(g_loop->sendRealData(7, frame.data(), 1201));
    }
}
BENCHMARK(BM_CopyAndSendRealData1201);


// The OS layer's resolver alone (one thread per look-up), where most of the DNS path's time goes.
std::atomic<int> g_raw{0};
void rawCb(uint64_t, uint32_t, ST_ZOS_INET_IPS*)
{
    std::lock_guard<std::mutex> l(g_mu);
    ++g_raw;
    g_cv.notify_all();
}
void BM_OsLookupEightLocalhost(benchmark::State& state)
{
    if (!session())
        state.SkipWithError("no session");
    for (auto _ : state) {
        g_raw = 0;
        for (int i = 0; i < 8; ++i)
            Zos_InetGetHostByNameAsync(1000 + i, rawCb, kNames[i]);
        std::unique_lock<std::mutex> l(g_mu);
        g_cv.wait(l, [&] { return g_raw == 8; });
    }
}
BENCHMARK(BM_OsLookupEightLocalhost)->UseRealTime();

} // namespace
