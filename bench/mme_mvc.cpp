// The voice channels' calling frame and event dispatch against what they
// wrap.
//  - Receive: one 20 ms PCMU packet through Mvc_TptRecvData (state test,
//    argument checks, in-call count, recursive mutex, table slot) into the engine's
//    VoENetwork::ReceivedRTPPacket, against ReceivedRTPPacket called
//    directly; both then pull the two 10 ms frames so the jitter buffer
//    stays level. Target: the frame within 1.2x.
//  - Dispatch: one event to 4 registered callbacks (read from the copy of
//    the registry published at its last change, without the event mutex)
//    against 4 direct calls. Target: within 2x.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "mme/mme_util.h"
#include "mme/mvc.h"
#include "mme/mvcw.h"
#include "voice_engine/main/interface/voe_base.h"
#include "voice_engine/main/interface/voe_network.h"
#include "voice_engine/main/source/channel.h"
#include "voice_engine/main/source/voice_engine_impl.h"
#include "zos/zos_cfg.h"
#include "zos/zos_mod.h"
#include "zos/zos_sys.h"

namespace {

using namespace ruvedor;

class Drop : public Transport {
public:
    int SendPacket(int, const void *, int len, uint32_t, uint32_t) override { return len; }
    int SendRTCPPacket(int, const void *, int len) override { return len; }
};

struct Engine {
    Engine()
    {
        engine = VoiceEngine::Create();
        base = VoEBase::GetInterface(engine);
        net = VoENetwork::GetInterface(engine);
        base->Init();
        id = base->CreateChannel();
        scope = new voe::ScopedChannel(static_cast<VoiceEngineImpl *>(engine)->channel_manager(), id);
        ch = scope->ChannelPtr();
        ch->RegisterExternalTransport(drop);
        ch->StartReceiving();
        ch->StartPlayout();
    }
    ~Engine()
    {
        ch->StopPlayout();
        ch->StopReceiving();
        ch->DeRegisterExternalTransport();
        delete scope;
        net->Release();
        base->Release();
        VoiceEngine::Delete(engine);
    }
    Drop drop;
    VoiceEngine *engine;
    VoEBase *base;
    VoENetwork *net;
    int id;
    voe::ScopedChannel *scope;
    voe::Channel *ch;
};

Engine *g_engine;

int slotRecv(uint32_t, const uint8_t *data, int len)
{
    return g_engine->net->ReceivedRTPPacket(g_engine->id, data, static_cast<unsigned>(len)) == 0 ? 0
                                                                                              : MVC_ERR_ENGINE;
}

struct Packet {
    uint8_t b[172];
    Packet()
    {
        std::memset(b, 0xFF, sizeof b);
        b[0] = 0x80;
        b[1] = 0;
        b[8] = 0x12;
        b[11] = 0x34;
    }
    void next(uint16_t seq, uint32_t ts)
    {
        b[2] = static_cast<uint8_t>(seq >> 8);
        b[3] = static_cast<uint8_t>(seq);
        for (int i = 0; i < 4; ++i)
            b[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
    }
};

// The OS layer, the core and the voice layer, once for the process.
void startLayer()
{
    static bool started = [] {
        Zos_CfgSetPrintDisp([](const char *) {});
        Zos_SysInit();
        Mme_Start();
        return Mvc_TaskStart() == 0;
    }();
    if (!started)
        std::abort();
}

void pull(Engine &e)
{
    AudioFrame out;
    for (int k = 0; k < 2; ++k) {
        out.sample_rate_hz_ = 8000;
        e.ch->GetAudioFrame(e.id, out);
    }
}

void BM_ReceiveDirect(benchmark::State &state)
{
    Engine e;
    Packet p;
    uint16_t seq = 0;
    uint32_t ts = 0;
    for (auto _ : state) {
        p.next(seq++, ts);
        ts += 160;
        benchmark::DoNotOptimize(e.net->ReceivedRTPPacket(e.id, p.b, sizeof p.b));
        pull(e);
    }
}
BENCHMARK(BM_ReceiveDirect);

void BM_ReceiveThroughFrame(benchmark::State &state)
{
    startLayer();
    Engine e;
    g_engine = &e;
    Mvc_CfgLocate()->stTbl.pfnTptRecvData = slotRecv;
    Packet p;
    uint16_t seq = 0;
    uint32_t ts = 0;
    for (auto _ : state) {
        p.next(seq++, ts);
        ts += 160;
        benchmark::DoNotOptimize(Mvc_TptRecvData(1, p.b, sizeof p.b));
        pull(e);
    }
    Mvc_CfgLocate()->stTbl.pfnTptRecvData = nullptr;
    g_engine = nullptr;
}
BENCHMARK(BM_ReceiveThroughFrame);

int g_hits[4];
void cb0(ST_MVC_EVNT *e, unsigned long c) { g_hits[c & 3] += e->iType; }
void cb1(ST_MVC_EVNT *e, unsigned long c) { g_hits[c & 3] += e->iType; }
void cb2(ST_MVC_EVNT *e, unsigned long c) { g_hits[c & 3] += e->iType; }
void cb3(ST_MVC_EVNT *e, unsigned long c) { g_hits[c & 3] += e->iType; }
PFN_MVCEVNTCB const kCbs[4] = {cb0, cb1, cb2, cb3};

void BM_DispatchDirect(benchmark::State &state)
{
    ST_MVC_EVNT_DTMF ev{{17, 24, 1}, 5, 1, 0};
    for (auto _ : state) {
        for (unsigned long c = 0; c < 4; c++) {
            PFN_MVCEVNTCB volatile cb = kCbs[c];
            cb(&ev.stHdr, c);
        }
    }
    benchmark::DoNotOptimize(g_hits);
}
BENCHMARK(BM_DispatchDirect);

void BM_DispatchFourCallbacks(benchmark::State &state)
{
    startLayer();
    MvcwEngine engine;
    for (unsigned long c = 0; c < 4; c++)
        engine.EvntAddCallback(c, kCbs[c], 1u << 17);
    ST_MVC_EVNT_DTMF ev{{17, 24, 1}, 5, 1, 0};
    for (auto _ : state)
        engine.InvokeCallback(17, &ev.stHdr);
    benchmark::DoNotOptimize(g_hits);
}
BENCHMARK(BM_DispatchFourCallbacks);

} // namespace
