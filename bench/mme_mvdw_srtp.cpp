// One 1200-byte video RTP packet through the video adapter's SRTP paths,
// against the stream's SRTP manager called directly (target: within 1.3x):
// - send: the adapter's encryption chain with SRTP as layer 2, then its
//   transport handing the packet to the EN callback; against Mme_SrtpEncrypt
//   followed by the same callback;
// - receive: TptRecvData handing the packet to the engine road, then the
//   adapter's decryption chain as the engine calls it; against
//   Mme_SrtpDecrypt followed by the same road call.
// The road is a null engine (every call answers 0), so both sides of each
// pair do the same engine work: none.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "mme/mme_enc_chain.h"
#include "mme/mme_srtp.h"
#include "mme/mme_util.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

constexpr int kLen = 1200;
constexpr int kChn = 1;
uint8_t g_key[30];
volatile int g_sink;

class NullVie : public MvdwVie {
public:
    NullVie() { m_bDouble = true; }
    bool Intercept(const char *, const std::string &, int *r) override
    {
        *r = 0;
        return true;
    }
};

int install(uint32_t, int, ST_MME_SRTP_MGR *, PFN_MMESRTPPROTECT, PFN_MMESRTPUNPROTECT, PFN_MMESRTPPROTECT,
            PFN_MMESRTPUNPROTECT)
{
    return 0;
}
int enable(uint32_t, int, int)
{
    return 0;
}

int sendEN(uint32_t, void *, const uint8_t *data, int len, uint32_t, int)
{
    g_sink = data[len - 1];
    return 0;
}

struct Packet {
    uint8_t b[kLen];
    Packet()
    {
        std::memset(b, 0x5A, sizeof b);
        b[0] = 0x80;
        b[1] = 0x79;
        b[8] = 0x12, b[9] = 0x34, b[10] = 0x56, b[11] = 0x78;
    }
    void next(uint16_t seq)
    {
        b[2] = uint8_t(seq >> 8);
        b[3] = uint8_t(seq);
    }
};

// The stream's manager (send and receive), a second one standing for the
// peer that protects what the receive benchmarks take, the stream and the
// road, made once.
ST_MME_SRTP_MGR g_mgr, g_peer;
NullVie *g_road = nullptr;
uint32_t g_id = 0;

MvdwVideoEngine *adapter()
{
    static MvdwVideoEngine *a = [] {
        for (int i = 0; i < 30; i++)
            g_key[i] = uint8_t(7 * i + 3);
        Zos_CfgSetPrintDisp([](const char *) {});
        Zos_SysInit();
        if (Mme_Start() != 0 || !Mvdw_LocateMgr())
            std::abort();
        g_road = new NullVie;
        auto *e = new MvdwVideoEngine(g_road);
        ST_MVDW_STRM *s = Mvdw_StrmGet();
        if (!s || Mme_SrtpInit(&g_mgr, s->dwId, MVD_LOG_NAME, install, enable) != 0 ||
            Mme_SrtpInit(&g_peer, s->dwId, MVD_LOG_NAME, install, enable) != 0)
            std::abort();
        for (ST_MME_SRTP_MGR *m : {&g_mgr, &g_peer})
            if (Mme_SrtpSetSendParm(m, MME_SRTP_CIPHER_AES, 30, MME_SRTP_AUTH_HMAC_SHA1, 20, 10, g_key, 3, 3) != 0 ||
                Mme_SrtpSetRecvParm(m, MME_SRTP_CIPHER_AES, 30, MME_SRTP_AUTH_HMAC_SHA1, 20, 10, g_key, 3, 3) != 0 ||
                Mme_SrtpEnableSend(m, 1) != 0 || Mme_SrtpEnableRecv(m, 1) != 0)
                std::abort();
        s->iChnId = kChn;
        s->pfnSendEN = sendEN;
        s->astEncLayer[2] = {1, &g_mgr, Mme_SrtpEncrypt, Mme_SrtpDecrypt, Mme_SrtcpEncrypt, Mme_SrtcpDecrypt};
        g_id = s->dwId;
        return e;
    }();
    return a;
}

// The send session lives across runs and both send benchmarks: one
// sequence for all, as a protector refuses an index it used.
uint16_t g_sendSeq = 0;

void BM_SrtpManagerProtectAndCallback(benchmark::State &state)
{
    adapter();
    Packet in;
    uint8_t out[MME_ENC_SCRATCH_LEN];
    for (auto _ : state) {
        in.next(g_sendSeq++);
        int n = MME_ENC_BUF_LEN; // the room, then the length
        Mme_SrtpEncrypt(g_id, &g_mgr, in.b, out, kLen, &n);
        if (n != kLen + 10)
            std::abort();
        benchmark::DoNotOptimize(sendEN(g_id, nullptr, out, n, 0, 1));
    }
}
BENCHMARK(BM_SrtpManagerProtectAndCallback);

void BM_AdapterEncryptAndSendEN(benchmark::State &state)
{
    MvdwVideoEngine *a = adapter();
    Packet in;
    uint8_t out[MME_ENC_SCRATCH_LEN];
    for (auto _ : state) {
        in.next(g_sendSeq++);
        int n = 0;
        a->encrypt(kChn, in.b, out, kLen, &n);
        if (n != kLen + 10)
            std::abort();
        benchmark::DoNotOptimize(a->SendPacket(kChn, out, n, 0, 0));
    }
}
BENCHMARK(BM_AdapterEncryptAndSendEN);

// Packets the peer protected, in sequence order: each benchmark run takes
// fresh ones (the receiver's replay window refuses a packet seen twice),
// made outside the timing when the batch runs out.
struct Received {
    static constexpr int kBatch = 2048;
    std::vector<std::vector<uint8_t>> pkts;
    size_t next = kBatch;
    uint16_t seq = 0;
    const std::vector<uint8_t> &take(benchmark::State &state)
    {
        if (next == pkts.size() || pkts.empty()) {
            state.PauseTiming();
            pkts.assign(kBatch, {});
            Packet in;
            in.b[8] = 0x9A; // the peer's own SSRC
            for (auto &p : pkts) {
                in.next(seq++);
                p.resize(MME_ENC_SCRATCH_LEN);
                int n = MME_ENC_BUF_LEN;
                Mme_SrtpEncrypt(g_id, &g_peer, in.b, p.data(), kLen, &n);
                if (n != kLen + 10)
                    std::abort();
                p.resize(size_t(n));
            }
            next = 0;
            state.ResumeTiming();
        }
        return pkts[next++];
    }
};

Received rx; // one receive session for both receive benchmarks

void BM_SrtpManagerUnprotectAndRoad(benchmark::State &state)
{
    adapter();
    uint8_t out[MME_ENC_SCRATCH_LEN];
    for (auto _ : state) {
        const std::vector<uint8_t> &p = rx.take(state);
        int n = MME_ENC_BUF_LEN;
        Mme_SrtpDecrypt(g_id, &g_mgr, p.data(), out, int(p.size()), &n, "127.0.0.1", 5004);
        if (n != kLen)
            std::abort();
        benchmark::DoNotOptimize(g_road->ReceivedRTPPacket(kChn, out, n));
    }
}
BENCHMARK(BM_SrtpManagerUnprotectAndRoad);

void BM_AdapterRecvDataAndDecrypt(benchmark::State &state)
{
    MvdwVideoEngine *a = adapter();
    uint8_t out[MME_ENC_SCRATCH_LEN];
    for (auto _ : state) {
        const std::vector<uint8_t> &p = rx.take(state);
        benchmark::DoNotOptimize(a->TptRecvData(g_id, reinterpret_cast<const char *>(p.data()), uint32_t(p.size())));
        int n = 0;
        a->decrypt(kChn, const_cast<uint8_t *>(p.data()), out, int(p.size()), &n, "127.0.0.1", 5004);
        if (n != kLen)
            std::abort();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_AdapterRecvDataAndDecrypt);

} // namespace

BENCHMARK_MAIN();
