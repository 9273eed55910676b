// SRTP: the manager's hooks against bare libsrtp2 per 1200-byte packet
// (target: at most 1.15x), our SM4-ICM against OpenSSL's SM4-CTR (target: at
// most 3x), ZUC-EEA3 beside libsrtp's AES-ICM (reported).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <string.h>

#include <vector>

#include "mme/mme_internal.h"
#include "mme/mme_sm4.h"
#include "mme/mme_srtp.h"
#include "mme/mme_zuc.h"
#include "zos/zos_log.h"

// Exported by libsrtp2 without a declaration.
extern "C" srtp_err_status_t srtp_crypto_kernel_alloc_cipher(srtp_cipher_type_id_t id, srtp_cipher_t **cp, int key_len,
                                                             int tag_len);

namespace {

struct Lib {
    Lib()
    {
        Zos_LogSetTestHook([](void *, uint32_t, const char *, const char *) {}, nullptr);
        if (Mme_SrtpLibInit() != 0)
            abort();
    }
};
const Lib g_lib;

uint8_t g_key[30] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

std::vector<uint8_t> packet(uint16_t seq, uint32_t ssrc = 0x11223344)
{
    std::vector<uint8_t> p(1200 + SRTP_MAX_TRAILER_LEN, 0x5A);
    p[0] = 0x80;
    p[1] = 0x60;
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    p[8] = uint8_t(ssrc >> 24);
    p[9] = uint8_t(ssrc >> 16);
    p[10] = uint8_t(ssrc >> 8);
    p[11] = uint8_t(ssrc);
    return p;
}

void BM_MmeSrtpEncrypt(benchmark::State &st)
{
    ST_MME_SRTP_MGR m;
    Mme_SrtpInit(&m, 1, "MVC", nullptr, nullptr);
    Mme_SrtpSetSendParm(&m, uint8_t(st.range(0)), 30, 1, 20, 10, g_key, 3, 3);
    std::vector<uint8_t> in = packet(0), out(in.size());
    uint16_t seq = 0;
    for (auto _ : st) {
        in[2] = uint8_t(seq >> 8);
        in[3] = uint8_t(seq++);
        int n;
        Mme_SrtpEncrypt(1, &m, in.data(), out.data(), 1200, &n);
        benchmark::DoNotOptimize(n);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * 1200);
    Mme_SrtpDestroy(&m);
}
BENCHMARK(BM_MmeSrtpEncrypt)->Arg(1)->Arg(3)->Arg(2);

srtp_t bareSession(bool inbound)
{
    srtp_policy_t pol;
    memset(&pol, 0, sizeof(pol));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtcp);
    // One stream made up front, as the manager does for its SSRC.
    pol.ssrc.type = ssrc_specific;
    pol.ssrc.value = 0x11223344;
    (void)inbound;
    pol.key = g_key;
    pol.window_size = 128;
    pol.allow_repeat_tx = 1;
    srtp_t s;
    srtp_create(&s, &pol);
    return s;
}

void BM_BareSrtpProtect(benchmark::State &st)
{
    srtp_t s = bareSession(false);
    std::vector<uint8_t> in = packet(0), out(in.size());
    uint16_t seq = 0;
    for (auto _ : st) {
        in[2] = uint8_t(seq >> 8);
        in[3] = uint8_t(seq++);
        memcpy(out.data(), in.data(), 1200);
        int n = 1200;
        srtp_protect(s, out.data(), &n);
        benchmark::DoNotOptimize(n);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * 1200);
    srtp_dealloc(s);
}
BENCHMARK(BM_BareSrtpProtect);

// Protected packets of consecutive sequence numbers, unprotected in a cycle by
// fresh receivers (a replay would fail early and look cheap).
constexpr int kPackets = 32768;

std::vector<std::vector<uint8_t>> protectedStream(uint8_t cipher)
{
    ST_MME_SRTP_MGR m;
    Mme_SrtpInit(&m, 1, "MVC", nullptr, nullptr);
    Mme_SrtpSetSendParm(&m, cipher, 30, 1, 20, 10, g_key, 3, 3);
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < kPackets; i++) {
        std::vector<uint8_t> in = packet(uint16_t(i)), o(in.size());
        int n;
        Mme_SrtpEncrypt(1, &m, in.data(), o.data(), 1200, &n);
        o.resize(size_t(n));
        out.push_back(o);
    }
    Mme_SrtpDestroy(&m);
    return out;
}

void BM_MmeSrtpDecrypt(benchmark::State &st)
{
    auto stream = protectedStream(1);
    std::vector<uint8_t> out(1300);
    ST_MME_SRTP_MGR m{};
    int i = kPackets;
    for (auto _ : st) {
        if (i == kPackets) {
            st.PauseTiming();
            if (m.pstSession)
                Mme_SrtpDestroy(&m);
            Mme_SrtpInit(&m, 2, "MVC", nullptr, nullptr);
            Mme_SrtpSetRecvParm(&m, 1, 30, 1, 20, 10, g_key, 3, 3);
            i = 0;
            st.ResumeTiming();
        }
        const auto &p = stream[size_t(i++)];
        int n;
        Mme_SrtpDecrypt(2, &m, p.data(), out.data(), int(p.size()), &n, nullptr, 0);
        if (n != 1200)
            st.SkipWithError("decrypt failed");
    }
    Mme_SrtpDestroy(&m);
}
BENCHMARK(BM_MmeSrtpDecrypt);

void BM_BareSrtpUnprotect(benchmark::State &st)
{
    auto stream = protectedStream(1);
    std::vector<uint8_t> out(1300);
    srtp_t s = nullptr;
    int i = kPackets;
    for (auto _ : st) {
        if (i == kPackets) {
            st.PauseTiming();
            if (s)
                srtp_dealloc(s);
            s = bareSession(true);
            i = 0;
            st.ResumeTiming();
        }
        const auto &p = stream[size_t(i++)];
        memcpy(out.data(), p.data(), p.size());
        int n = int(p.size());
        if (srtp_unprotect(s, out.data(), &n) != srtp_err_status_ok)
            st.SkipWithError("unprotect failed");
    }
    srtp_dealloc(s);
}
BENCHMARK(BM_BareSrtpUnprotect);

template <const srtp_cipher_type_t *T>
void BM_CipherType(benchmark::State &st)
{
    srtp_cipher_t *c;
    T->alloc(&c, 30, 0);
    T->init(c->state, g_key);
    uint8_t iv[16] = {0};
    std::vector<uint8_t> buf(1200);
    for (auto _ : st) {
        T->set_iv(c->state, iv, srtp_direction_encrypt);
        unsigned n = 1200;
        T->encrypt(c->state, buf.data(), &n);
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * 1200);
    T->dealloc(c);
}
BENCHMARK_TEMPLATE(BM_CipherType, &srtp_sm4_icm);
BENCHMARK_TEMPLATE(BM_CipherType, &srtp_zuc_eea3);

void BM_OpensslSm4Ctr(benchmark::State &st)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    uint8_t iv[16] = {0};
    std::vector<uint8_t> buf(1200), out(1216);
    // Keyed once; each packet sets only its IV, as the cipher type does.
    EVP_EncryptInit_ex(ctx, EVP_sm4_ctr(), nullptr, g_key, iv);
    for (auto _ : st) {
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
        int n;
        EVP_EncryptUpdate(ctx, out.data(), &n, buf.data(), 1200);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * 1200);
    EVP_CIPHER_CTX_free(ctx);
}
BENCHMARK(BM_OpensslSm4Ctr);

void BM_LibsrtpAesIcm(benchmark::State &st)
{
    srtp_cipher_t *c;
    srtp_crypto_kernel_alloc_cipher(SRTP_AES_ICM_128, &c, 30, 0);
    srtp_cipher_init(c, g_key);
    uint8_t iv[16] = {0};
    std::vector<uint8_t> buf(1200);
    for (auto _ : st) {
        srtp_cipher_set_iv(c, iv, srtp_direction_encrypt);
        uint32_t n = 1200;
        srtp_cipher_encrypt(c, buf.data(), &n);
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * 1200);
    srtp_cipher_dealloc(c);
}
BENCHMARK(BM_LibsrtpAesIcm);

} // namespace
