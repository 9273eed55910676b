// Received packets of a video stream through Mvd_TptRecvData, with SRTP as
// layer 2 and RED/FEC on, into a real video engine channel. The first byte's
// low bit asks for the rest to be protected with the stream's key first, so
// inputs get past the authentication into the RTP, RED, FEC and H.264
// parsers; otherwise the bytes arrive as they are.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz/mme_fuzz.h"
#include "mme/mme_srtp.h"
#include "mme/mme_util.h"
#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "zos/zos_cfg.h"
#include "zos/zos_mod.h"
#include "zos/zos_timer.h"

namespace {

uint32_t g_strm = 0;
ST_MME_SRTP_MGR g_sender;

struct Drop : ruvedor::Transport {
    int SendPacket(int, const void *, int len, uint32_t, uint32_t) override { return len; }
    int SendRTCPPacket(int, const void *, int len) override { return len; }
} g_drop;

// The layer's adapter over a real engine.
void fill(ST_MVD_FUNC_TBL *t)
{
    t->pfnInit = [] {
        ST_MVDW_MGR *m = Mvdw_LocateMgr();
        if (!m)
            return MVD_ERR_NO_ENV;
        auto *a = new MvdwVideoEngine();
        if (!a->Vie().Create("fuzz") || a->Vie().Base()->Init() != 0)
            abort();
        m->pEngine = a;
        return 0;
    };
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    mmeFuzzStartTasks();
    Mvdw_SetTblFill(fill);
    if (Mvd_TaskStart() != 0)
        abort();
    int err = 0;
    MvdwVideoEngine *a = Mvdw_VideoAdapter(&err);
    if (!a)
        abort();
    MvdwVie &v = a->Vie();
    int c = -1;
    if (v.Base()->CreateChannel(c) != 0)
        abort();
    ruvedor::VideoCodec h264{};
    for (int i = 0; i < v.NumberOfCodecs(); ++i)
        if (v.GetCodec(uint8_t(i), h264) == 0 && strcmp(h264.payloadName, "H264") == 0)
            break;
    ST_MVDW_STRM *s = Mvdw_StrmGet();
    if (!s || v.SetReceiveCodec(c, h264) != 0 || v.Network()->RegisterSendTransport(c, g_drop) != 0)
        abort();
    s->iChnId = c;
    s->bStarted = 1;
    g_strm = s->dwId;
    uint8_t key[30];
    for (int i = 0; i < 30; i++)
        key[i] = uint8_t(i * 7 + 3);
    if (a->RedSetEnable(g_strm, 1) != 0 || Mvdw_SrtpSetRecv(g_strm, 1, 30, 1, 20, 10, key, 3, 3) != 0 ||
        Mvdw_SrtpEnableRecv(g_strm, 1) != 0 || v.Base()->StartReceive(c) != 0)
        abort();
    if (Mme_SrtpInit(&g_sender, 99, "MVD", nullptr, nullptr) != 0 ||
        Mme_SrtpSetSendParm(&g_sender, 1, 30, 1, 20, 10, key, 3, 3) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> in;
    if (!mmeFuzzPacket(&g_sender, 99, data, size, in))
        return 0;
    Mvd_TptRecvData(g_strm, reinterpret_cast<const char *>(in.empty() ? data : in.data()), uint32_t(in.size()));
    return 0;
}
