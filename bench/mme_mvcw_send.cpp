// The send road of one 20 ms opus packet on an EN-form stream: the adapter's
// encryption chain with SRTP as layer 2, then its transport handing the
// packet to the EN callback; against srtp_protect on a plain libsrtp session
// followed by the same callback. Target: within 1.3x.
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <cstdlib>
#include <cstring>

#include "mme/mme_util.h"
#include "mme/mvc.h"
#include "mme/mvcw.h"
#include "mme/mvcw_engine.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

// An engine road that answers every call with success.
class NullVoe : public MvcwVoe {
public:
    NullVoe() : MvcwVoe(NoEngine{}) { m_bDouble = true; }
    bool Intercept(const char *name, const std::string &, int *r) override
    {
        *r = std::strcmp(name, "CreateChannel") == 0 ? 1 : 0;
        return true;
    }
};

uint8_t g_key[30];
volatile int g_sink;

int onSend(uint32_t, void *, const uint8_t *data, int len, uint32_t, int)
{
    g_sink = data[len - 1];
    return 0;
}

struct Packet {
    uint8_t b[MVCW_ENC_BUF_LEN];
    int len = 12 + 60; // 20 ms of opus at 24 kbit/s
    Packet()
    {
        std::memset(b, 0x5A, sizeof b);
        b[0] = 0x80;
        b[1] = 116;
        b[8] = 0x12, b[9] = 0x34, b[10] = 0x56, b[11] = 0x78;
    }
    void next(uint16_t seq)
    {
        b[2] = uint8_t(seq >> 8);
        b[3] = uint8_t(seq);
    }
};

MvcwVoiceEngine *startLayer(uint32_t *id)
{
    static MvcwVoiceEngine *a = [] {
        for (int i = 0; i < 30; i++)
            g_key[i] = uint8_t(3 * i + 1);
        Zos_CfgSetPrintDisp([](const char *) {});
        Zos_SysInit();
        Mme_Start();
        Mvcw_SetEngineMaker([]() -> MvcwEngine * { return Mvcw_MakeVoiceEngine(new NullVoe()); });
        if (Mvc_TaskStart() != 0)
            std::abort();
        return dynamic_cast<MvcwVoiceEngine *>(Mvc_EnvLocateAdpEnv()->pEngine);
    }();
    static uint32_t strm = [] {
        uint32_t s = 0;
        if (Mvc_OpenEN(onSend, nullptr, 0, &s) != 0 || Mvc_SrtpSetSend(s, 1, 30, 1, 20, 10, g_key, 3, 3) != 0 ||
            Mvc_SrtpEnableSend(s, 1) != 0)
            std::abort();
        return s;
    }();
    *id = strm;
    return a;
}

void BM_ProtectAndCallback(benchmark::State &state)
{
    uint32_t id = 0;
    startLayer(&id); // libsrtp initialised by the core
    srtp_policy_t p{};
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&p.rtcp);
    p.ssrc.type = ssrc_any_outbound;
    p.key = g_key;
    p.window_size = 128;
    srtp_t session = nullptr;
    if (srtp_create(&session, &p) != srtp_err_status_ok)
        std::abort();
    Packet in;
    uint8_t out[MVCW_ENC_BUF_LEN + 64];
    uint16_t seq = 0;
    for (auto _ : state) {
        in.next(seq++);
        std::memcpy(out, in.b, size_t(in.len));
        int n = in.len;
        srtp_protect(session, out, &n);
        benchmark::DoNotOptimize(onSend(id, nullptr, out, n, 0, 1));
    }
    srtp_dealloc(session);
}
BENCHMARK(BM_ProtectAndCallback);

void BM_AdapterEncryptAndSend(benchmark::State &state)
{
    uint32_t id = 0;
    MvcwVoiceEngine *a = startLayer(&id);
    Packet in;
    uint8_t out[MVCW_ENC_BUF_LEN];
    static uint16_t seq = 0; // the stream's session lives across runs: no replays
    for (auto _ : state) {
        in.next(seq++);
        int n = 0;
        a->encrypt(1, in.b, out, in.len, &n);
        benchmark::DoNotOptimize(a->SendPacket(1 | 0x10000, out, n, 0, 0));
    }
}
BENCHMARK(BM_AdapterEncryptAndSend);

} // namespace

BENCHMARK_MAIN();
