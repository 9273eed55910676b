// The video channels' calling frame and event dispatch against what they
// wrap.
//  - Receive: one 1200-byte RTP packet through Mvd_TptRecvData (state test,
//    argument checks, in-call count, recursive mutex, table slot) into a slot
//    that hands it to ViENetwork::ReceivedRTPPacket on a real engine channel
//    receiving H.264, whose receive codec takes the packets (one IDR slice
//    each), so they reach the RTP module; against ViENetwork::ReceivedRTPPacket called directly on the same
//    channel with the same packets. Target: the frame within 1.2x.
//  - Dispatch: events 0 and 5 to the media client's two registrations
//    (masks 0x2005 and 0x20), against two direct calls. Target: within 2x.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "mme/mme_util.h"
#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "tests/video_engine/vie_receive_stream.h"
#include "video_engine/include/vie_base.h"
#include "video_engine/include/vie_network.h"
#include "video_engine/video_engine_impl.h"
#include "video_engine/vie_channel_manager.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

using namespace ruvedor;

constexpr int kPacket = 1200;

// One receiving engine channel on an external transport, kept for the whole
// run: the frame's slot and the direct calls share it and its packet run, so
// the channel sees sequence numbers that keep rising.
struct EngineSide {
    EngineSide()
    {
        base->Init();
        base->CreateChannel(channel);
        ViEChannelManagerScoped cs(*static_cast<VideoEngineImpl *>(engine)->shared_data()->channel_manager());
        ViEChannel *ch = cs.Channel(channel);
        ok = ch && wexo::test::vie::ReceiveH264(*ch, transport) == 0;
    }
    // The same packet with the next sequence number and time stamp, written
    // in place so that no allocation lands in the timed loop.
    const char *next()
    {
        ++seq;
        const uint32_t ts = seq * 3000u;
        const uint8_t head[] = {uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24), uint8_t(ts >> 16),
                                uint8_t(ts >> 8), uint8_t(ts)};
        std::memcpy(packet.data() + 2, head, sizeof head);
        return reinterpret_cast<const char *>(packet.data());
    }
    VideoEngine *engine = VideoEngine::Create();
    ViEBase *base = ViEBase::GetInterface(engine);
    ViENetwork *network = ViENetwork::GetInterface(engine);
    wexo::test::vie::NullTransport transport;
    std::vector<uint8_t> packet = wexo::test::vie::H264Packet(0, 0, kPacket);
    uint16_t seq = 0;
    int channel = -1;
    bool ok = false;
};

EngineSide &side()
{
    static EngineSide *s = new EngineSide;
    return *s;
}

int slotRecv(uint32_t, const char *data, uint32_t len)
{
    EngineSide &e = side();
    return e.network->ReceivedRTPPacket(e.channel, data, static_cast<int>(len));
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
    EngineSide &e = side();
    if (!e.ok)
        state.SkipWithError("no receive channel");
    else if (e.network->ReceivedRTPPacket(e.channel, e.next(), kPacket) != 0)
        state.SkipWithError("packet refused");
    for (auto _ : state)
        benchmark::DoNotOptimize(e.network->ReceivedRTPPacket(e.channel, e.next(), kPacket));
}
BENCHMARK(BM_ReceiveDirect);

void BM_ReceiveThroughFrame(benchmark::State &state)
{
    EngineSide &e = side();
    startLayer();
    if (!e.ok)
        state.SkipWithError("no receive channel");
    else if (Mvd_TptRecvData(1, e.next(), kPacket) != 0)
        state.SkipWithError("packet refused");
    for (auto _ : state)
        benchmark::DoNotOptimize(Mvd_TptRecvData(1, e.next(), kPacket));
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
