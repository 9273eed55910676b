// Received packets of an externally transported voice stream through
// Mvc_TptRecvData, with SRTP as layer 2 and RED on, into the real voice
// engine. The first byte's low bit asks for the rest to be protected with the
// stream's key first, so inputs get past the authentication into the RTP,
// RED and codec parsers; otherwise the bytes arrive as they are.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "mme/mme_srtp.h"
#include "mme/mme_util.h"
#include "mme/mvc.h"
#include "modules/audio_device/main/source/zez_audio_api.h"
#include "zos/zos_cfg.h"
#include "fuzz/mme_fuzz.h"
#include "zos/zos_mod.h"
#include "zos/zos_timer.h"

namespace {

int noName(int, char *id, char *name)
{
    if (id)
        id[0] = 0;
    if (name)
        name[0] = 0;
    return 0;
}

// A framework with one silent device, so the engine's audio comes up.
const ruvedor::ZezAudioApi kAudio = {
    [] { return 1; },
    [] { return 1; },
    noName,
    noName,
    [](const char *, int, int, int, int) { return 0; },
    [](const char *) { return 0; },
    [](const char *, int, int) { return 0; },
    [](const char *) { return 0; },
    [](void *, ruvedor::ZezAudioInputFn) { return 0; },
    [](void *) { return 0; },
    [](void *, ruvedor::ZezAudioOutputFn) { return 0; },
    [](void *) { return 0; },
};

uint32_t g_strm = 0;
ST_MME_SRTP_MGR g_sender;

int drop(uint32_t, void *, const uint8_t *, int, int, uint32_t)
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    mmeFuzzStartTasks();
    ruvedor::SetZezAudioApi(&kAudio);
    if (Mvc_TaskStart() != 0 || Mvc_OpenEL(drop, nullptr, 0, &g_strm) != 0)
        abort();
    uint8_t key[30];
    for (int i = 0; i < 30; i++)
        key[i] = uint8_t(i * 7 + 3);
    if (Mvc_SetSendPayload(g_strm, 116) != 0 || Mvc_RedEnable(g_strm, 1, 127) != 0 ||
        Mvc_SrtpSetRecv(g_strm, 1, 30, 1, 20, 10, key, 3, 3) != 0 || Mvc_SrtpEnableRecv(g_strm, 1) != 0 ||
        Mvc_SetRecv(g_strm, 1) != 0 || Mvc_SetPlay(g_strm, 1) != 0)
        abort();
    if (Mme_SrtpInit(&g_sender, 99, "MVC", nullptr, nullptr) != 0 ||
        Mme_SrtpSetSendParm(&g_sender, 1, 30, 1, 20, 10, key, 3, 3) != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> in;
    if (!mmeFuzzPacket(&g_sender, 99, data, size, in))
        return 0;
    Mvc_TptRecvData(g_strm, in.empty() ? data : in.data(), int(in.size()));
    return 0;
}
