// The video adapter's packet hooks on a 1200-byte video RTP packet:
// - the send chain with two application XOR layers around SRTP (layer 2)
//   against srtp_protect on a plain libsrtp session plus two memcpy of the
//   packet (target: within 1.2x);
// - SendPacket to an EL callback that sends the packet on a loopback UDP
//   socket against that callback called directly (target: within 1.1x).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "mme/mme_enc_chain.h"
#include "mme/mme_srtp.h"
#include "mme/mme_util.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace {

constexpr int kLen = 1200;
uint8_t g_key[30];

// XOR with a 64-bit pattern, eight bytes at a time.
void xorBytes(const uint8_t *in, uint8_t *out, int len, uint64_t pat)
{
    int i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        w ^= pat;
        std::memcpy(out + i, &w, 8);
    }
    for (; i < len; i++)
        out[i] = in[i] ^ uint8_t(pat);
}
int xor0(uint32_t, ST_MME_SRTP_MGR *, const uint8_t *in, uint8_t *out, int len, int *outLen)
{
    xorBytes(in, out, len, 0x5A5A5A5A5A5A5A5AULL);
    *outLen = len;
    return 0;
}
int xor1(uint32_t, ST_MME_SRTP_MGR *, const uint8_t *in, uint8_t *out, int len, int *outLen)
{
    xorBytes(in, out, len, 0xC3C3C3C3C3C3C3C3ULL);
    *outLen = len;
    return 0;
}
int install(uint32_t, int, ST_MME_SRTP_MGR *, PFN_MMESRTPPROTECT, PFN_MMESRTPUNPROTECT, PFN_MMESRTPPROTECT,
            PFN_MMESRTPUNPROTECT)
{
    return 0;
}
int enable(uint32_t, int, int)
{
    return 0;
}

// A loopback UDP socket connected to a second one that the kernel drains
// into its buffer (reads now and then keep it from filling).
struct Loopback {
    int tx = -1, rx = -1;
    Loopback()
    {
        rx = socket(AF_INET, SOCK_DGRAM, 0);
        tx = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (rx < 0 || tx < 0 || bind(rx, reinterpret_cast<sockaddr *>(&a), n) != 0 ||
            getsockname(rx, reinterpret_cast<sockaddr *>(&a), &n) != 0 ||
            connect(tx, reinterpret_cast<sockaddr *>(&a), n) != 0)
            std::abort();
    }
    void drain()
    {
        uint8_t b[2048];
        while (recv(rx, b, sizeof b, MSG_DONTWAIT) > 0) {
        }
    }
};
Loopback *g_net = nullptr;

int sendEL(uint32_t, void *, const uint8_t *data, int len, int, uint32_t)
{
    return send(g_net->tx, data, size_t(len), 0) == len ? 0 : -1;
}

struct Packet {
    uint8_t b[kLen];
    Packet()
    {
        std::memset(b, 0x5A, sizeof b);
        b[0] = 0x80;
        b[1] = 0x60;
        b[8] = 0x12, b[9] = 0x34, b[10] = 0x56, b[11] = 0x78;
    }
    void next(uint16_t seq)
    {
        b[2] = uint8_t(seq >> 8);
        b[3] = uint8_t(seq);
    }
};

ST_MME_SRTP_MGR g_mgr;

// The adapter with stream 1 (channel 1) holding the chain and the EL callback.
MvdwVideoEngine *adapter()
{
    static MvdwVideoEngine *a = [] {
        for (int i = 0; i < 30; i++)
            g_key[i] = uint8_t(5 * i + 2);
        Zos_CfgSetPrintDisp([](const char *) {});
        Zos_SysInit();
        if (Mme_Start() != 0 || !Mvdw_LocateMgr())
            std::abort();
        auto *e = new MvdwVideoEngine();
        ST_MVDW_STRM *s = Mvdw_StrmGet();
        if (!s || Mme_SrtpInit(&g_mgr, s->dwId, MVD_LOG_NAME, install, enable) != 0 ||
            Mme_SrtpSetSendParm(&g_mgr, MME_SRTP_CIPHER_AES, 30, MME_SRTP_AUTH_HMAC_SHA1, 20, 10, g_key, 3, 3) != 0 ||
            Mme_SrtpEnableSend(&g_mgr, 1) != 0)
            std::abort();
        s->iChnId = 1;
        s->pfnSendEL = sendEL;
        s->astEncLayer[0] = {1, nullptr, xor0, nullptr, xor0, nullptr};
        s->astEncLayer[1] = {1, nullptr, xor1, nullptr, xor1, nullptr};
        s->astEncLayer[2] = {1, &g_mgr, Mme_SrtpEncrypt, Mme_SrtpDecrypt, Mme_SrtcpEncrypt, Mme_SrtcpDecrypt};
        g_net = new Loopback;
        return e;
    }();
    return a;
}

void BM_SrtpProtectAndTwoCopies(benchmark::State &state)
{
    adapter(); // libsrtp initialised by the core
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
    uint8_t out[MME_ENC_SCRATCH_LEN], copy[MME_ENC_SCRATCH_LEN];
    uint16_t seq = 0;
    for (auto _ : state) {
        in.next(seq++);
        std::memcpy(out, in.b, kLen);
        int n = kLen;
        srtp_protect(session, out, &n);
        std::memcpy(copy, out, size_t(n));
        benchmark::DoNotOptimize(copy);
        std::memcpy(out, copy, size_t(n));
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    srtp_dealloc(session);
}
BENCHMARK(BM_SrtpProtectAndTwoCopies);

void BM_ChainTwoXorLayersAndSrtp(benchmark::State &state)
{
    MvdwVideoEngine *a = adapter();
    Packet in;
    uint8_t out[MME_ENC_SCRATCH_LEN];
    static uint16_t seq = 0; // the manager's session lives across runs
    for (auto _ : state) {
        in.next(seq++);
        int n = 0;
        a->encrypt(1, in.b, out, kLen, &n);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ChainTwoXorLayersAndSrtp);

void BM_ELCallbackDirect(benchmark::State &state)
{
    adapter();
    Packet in;
    unsigned i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sendEL(1, nullptr, in.b, kLen, 1, 0));
        if ((++i & 63) == 0)
            g_net->drain();
    }
}
BENCHMARK(BM_ELCallbackDirect);

void BM_SendPacketToEL(benchmark::State &state)
{
    MvdwVideoEngine *a = adapter();
    Packet in;
    unsigned i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a->SendPacket(1, in.b, kLen, 0, 0));
        if ((++i & 63) == 0)
            g_net->drain();
    }
}
BENCHMARK(BM_SendPacketToEL);

} // namespace
