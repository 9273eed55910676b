// Engine notices as the "MVD" task handles them: the first byte picks the
// message type, the rest is the record the message carries (any length),
// for one stream with remote zoom on, a capture and a file player; the
// statistics texts must keep their layout. Heap-carried notices hold
// pointers the poster makes and are left out.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz/mme_fuzz.h"
#include "mme/mme_util.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "mme/mvdw_msg.h"

namespace {

MvdwVideoEngine *g_ntfy = nullptr;
ST_MVDW_STRM *g_strm = nullptr;

void ntfyCheck(const char *t, const char *tpl, unsigned rows)
{
    mmeFuzzCheckRows(t, tpl, rows, MVDW_STAT_ROW);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    mmeFuzzStart();
    ST_MVDW_MGR *m = nullptr;
    if (Mme_Start() != 0 || !(m = Mvdw_LocateMgr()))
        abort();
    g_ntfy = new MvdwVideoEngine();
    g_strm = Mvdw_StrmGet(); // with its three texts
    if (!g_strm || !g_strm->pcStatText || !g_strm->pcSentStat || !g_strm->pcRecvStat)
        abort();
    g_strm->iChnId = 3;
    g_strm->pcSendCdc = "VP9";
    g_strm->ucRicExtId = 40;
    g_strm->dwRicEnable = 1;
    g_strm->ucFirMode = 1;
    g_strm->adwCaptureId[0] = 4097;
    m->astCapturer[0].dwCaptureId = 4097;
    m->astCapturer[0].iRefCnt = 1;
    strcpy(m->astCapturer[0].acName, "cam");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const uint32_t type = data[0] % 34;
    if (type == MVDW_MSG_REC_SPLIT || type == MVDW_MSG_PLAY_BEGIN || type == MVDW_MSG_PLAY_END ||
        type == MVDW_MSG_RTCP_APP || type == MVDW_MSG_REC_ERROR || type == MVDW_MSG_REC_END ||
        type == MVDW_MSG_REQUEST_LEVEL)
        return 0;
    // The message's own copy, exactly as long as the input's record.
    std::vector<uint8_t> rec(data + 1, data + size);
    // The engine posts a table name's pointer or none; others are not made.
    if (type == MVDW_MSG_RECV_CODEC && rec.size() >= sizeof(ST_MVDW_EVNT_CODEC))
        memset(rec.data() + offsetof(ST_MVDW_EVNT_CODEC, pcName), 0, sizeof(char *));
    g_ntfy->HandleNotice(type, nullptr, rec.empty() ? nullptr : rec.data(), static_cast<uint32_t>(rec.size()));
    ntfyCheck(g_strm->pcStatText, g_pcMvdwStatTemplate, MVDW_STAT_ROWS);
    ntfyCheck(g_strm->pcSentStat, g_pcMvdwSentTemplate, MVDW_SENT_ROWS);
    ntfyCheck(g_strm->pcRecvStat, g_pcMvdwRecvTemplate, MVDW_RECV_ROWS);
    g_strm->iChnId = 3; // a notice may not move the stream's channel
    return 0;
}
