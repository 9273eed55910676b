// The video channels' calling frame and event dispatch against what they
// wrap.
//  - Receive: one 1200-byte packet through Mvd_TptRecvData (state test,
//    argument checks, in-call count, recursive mutex, table slot) into a
//    stand-in receive slot that copies the packet into a ring and sums its
//    header, against that slot called directly. The video network
//    sub-interface has no packet entry yet, so the stand-in takes the
//    engine's place. Target: the frame within 1.2x.
//  - Dispatch: events 0 and 5 to the media client's two registrations
//    (masks 0x2005 and 0x20), against two direct calls. Target: within 2x.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "mme/mme_util.h"
#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

char g_ring[64][1200];
unsigned g_pos;
uint32_t g_sum;

int slotRecv(uint32_t, const char *data, uint32_t len)
{
    char *dst = g_ring[g_pos++ % 64];
    std::memcpy(dst, data, len);
    for (int i = 0; i < 12; i++)
        g_sum += static_cast<uint8_t>(dst[i]);
    return 0;
}

void startLayer()
{
    static bool started = [] {
        Zos_CfgSetPrintDisp([](const char *) {});
        Zos_SysInit();
        Mme_Start();
        Mvdw_SetTblFill([](ST_MVD_FUNC_TBL *t) {
            t->pfnInit = [] { return 0; };
            t->pfnTptRecvData = slotRecv;
        });
        return Mvd_TaskStart() == 0;
    }();
    if (!started)
        std::abort();
}

void BM_ReceiveDirect(benchmark::State &state)
{
    char pkt[1200] = {'\x80', 96};
    for (auto _ : state) {
        pkt[3]++;
        benchmark::DoNotOptimize(slotRecv(1, pkt, sizeof pkt));
    }
    benchmark::DoNotOptimize(g_sum);
}
BENCHMARK(BM_ReceiveDirect);

void BM_ReceiveThroughFrame(benchmark::State &state)
{
    startLayer();
    char pkt[1200] = {'\x80', 96};
    for (auto _ : state) {
        pkt[3]++;
        benchmark::DoNotOptimize(Mvd_TptRecvData(1, pkt, sizeof pkt));
    }
    benchmark::DoNotOptimize(g_sum);
}
BENCHMARK(BM_ReceiveThroughFrame);

uint32_t g_hits[2];
void participantCb(ST_MVD_EVNT *e, unsigned long c) { g_hits[c & 1] += e->dwType; }
void clientCb(ST_MVD_EVNT *e, unsigned long c) { g_hits[c & 1] += e->dwType; }

void BM_DispatchDirect(benchmark::State &state)
{
    ST_MVD_EVNT a{0, 12, 1}, b{5, 12, 1};
    for (auto _ : state) {
        PFN_MVDEVNTCB volatile p = participantCb;
        PFN_MVDEVNTCB volatile c = clientCb;
        p(&a, 2);
        c(&b, 1);
    }
    benchmark::DoNotOptimize(g_hits);
}
BENCHMARK(BM_DispatchDirect);

void BM_DispatchTwoCallbacks(benchmark::State &state)
{
    MvdwEngine engine;
    engine.EvntAddCallback(2, participantCb, 0x2005);
    engine.EvntAddCallback(1, clientCb, 0x20);
    ST_MVD_EVNT a{0, 12, 1}, b{5, 12, 1};
    for (auto _ : state) {
        engine.InvokeCallback(0, &a);
        engine.InvokeCallback(5, &b);
    }
    benchmark::DoNotOptimize(g_hits);
}
BENCHMARK(BM_DispatchTwoCallbacks);

} // namespace
