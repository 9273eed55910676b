// SRTP: the manager's hooks against bare libsrtp2 per 1200-byte packet
// (target: at most 1.15x), our SM4-ICM against OpenSSL's SM4-CTR (target: at
// most 3x), ZUC-EEA3 beside libsrtp's AES-ICM (reported); ZUC-EEA3 per packet
// against the same cipher keyed from the 128-EEA3 IV alone (target: at most
// 1.1x); the manager with 12 streams against one (target: at most 1.2x),
// beside bare libsrtp2 with the same streams.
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

// Measures packet protection at three depths: whole SRTP packets through the manager or bare
// libsrtp2, single ciphers on a 1200-byte buffer, and sessions that hold several streams.
// Constructing this type readies the library, and everything after it relies on that and on one
// shared key. Send loops step the sequence number in a reused packet, while receive loops walk a
// stream protected beforehand and change to a new receiver at its end. Throughput, where reported,
// counts 1200 bytes a packet, without the authentication tag.
struct Lib {
    Lib()
    {
        // Installed before the library starts, so log text from the calls below goes to an empty
        // function.
        Zos_LogSetTestHook([](void *, uint32_t, const char *, const char *) {}, nullptr);
        if (Mme_SrtpLibInit() != 0)
            abort();
    }
};
// A namespace-scope object, so its constructor has run before the first benchmark creates a
// session or a cipher.
const Lib g_lib;

// Thirty bytes are what libsrtp takes for AES-ICM with a 128-bit key: 16 of key, then 14 of salt.
uint8_t g_key[30] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

// Builds an RTP packet with a 12-byte header: version 2 without padding, extension or CSRCs,
// payload type 96, sequence number and SSRC in network order. The timestamp and the payload keep
// the 0x5A fill.
std::vector<uint8_t> packet(uint16_t seq, uint32_t ssrc = 0x11223344)
{
    // The extra room lets srtp_protect append its tag in place; callers still pass 1200 as the
    // packet length.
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
        // Only the sequence number changes between packets. After 65535 it returns to 0, which
        // SRTP takes as a rollover, so the packet index goes on rising.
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

// Makes a bare session whose one policy serves both protecting and unprotecting, because it names
// an SSRC instead of a direction wildcard.
srtp_t bareSession(bool inbound)
{
    srtp_policy_t pol;
    memset(&pol, 0, sizeof(pol));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtcp);
    // One stream made up front, as the manager does for its SSRC.
    pol.ssrc.type = ssrc_specific;
    // Must equal the default SSRC of packet(); libsrtp has no stream for any other value here and
    // would refuse the packet.
    pol.ssrc.value = 0x11223344;
    (void)inbound;
    pol.key = g_key;
    pol.window_size = 128;
    // Lets srtp_protect accept a sequence number it has already sent instead of failing with a
    // replay error.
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
        // srtp_protect overwrites its buffer, so the plain packet is copied first. The copy is
        // timed, as this side's share of going from one buffer to another like the manager's hook.
        memcpy(out.data(), in.data(), 1200);
        // In and out: 1200 going in, 1210 coming back with the 80-bit tag.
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

// Protects sequence numbers 0 to 32767 under one SSRC. The numbers do not wrap, so a new receiver
// can follow them from the start without a rollover.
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
        // Trimmed to the protected length, since the receivers pass the vector's size as the
        // packet length.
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
    // Starting at the end makes the first iteration build the receiver, by the same untimed branch
    // that later replaces it.
    int i = kPackets;
    for (auto _ : st) {
        if (i == kPackets) {
            st.PauseTiming();
            // The manager starts zeroed, so on the first pass there is no session to destroy.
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
    // Protected by the manager and opened by bare libsrtp2, so cipher 1 with these parameters has
    // to match the policy in bareSession; a mismatch ends in the error below.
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
        // srtp_unprotect decrypts in place. Without the copy the stored packets would be plain
        // text by the second cycle and fail authentication.
        memcpy(out.data(), p.data(), p.size());
        int n = int(p.size());
        if (srtp_unprotect(s, out.data(), &n) != srtp_err_status_ok)
            st.SkipWithError("unprotect failed");
    }
    srtp_dealloc(s);
}
BENCHMARK(BM_BareSrtpUnprotect);

// Calls the cipher type's own functions directly, not through libsrtp's cipher wrappers. The key
// is set once, and each iteration sets the IV and encrypts the buffer over its previous output.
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
        // Reset for each call because encrypt takes the length by pointer.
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
    // SM4 has a 128-bit key, so only the first 16 bytes of g_key are used here.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    uint8_t iv[16] = {0};
    std::vector<uint8_t> buf(1200), out(1216);
    // Keyed once; each packet sets only its IV, as the cipher type does.
    EVP_EncryptInit_ex(ctx, EVP_sm4_ctr(), nullptr, g_key, iv);
    for (auto _ : st) {
        // Null cipher and key keep the key schedule and restart the counter from iv.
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
    // Allocation by id looks the cipher up in libsrtp's kernel, which must already be initialised.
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

// One 1200-byte packet per iteration, each with the next index, as a
// stream's packets come. The second leg keys ZUC from the 128-EEA3 IV
// alone, as the cipher type did before the rest of the SSRC and the index
// joined its IV.
void zucEea3IvOnly(ST_SRTP_ZUC_EEA3_CTX *ctx, const uint8_t *iv)
{
    uint8_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = iv[i] ^ ctx->aucOffset[i];
    // Takes the low half of the SSRC and the low 16 bits of the index. For SSRC 0x11223344 and
    // index 1, leaving the offset aside, that gives 0x33440001.
    uint32_t count = (uint32_t(x[6]) << 24) | (uint32_t(x[7]) << 16) | (uint32_t(x[12]) << 8) | x[13];
    uint8_t eea3Iv[16];
    // Bearer and direction come from one SSRC byte: 0x22 before the offset gives bearer 2 and
    // direction 1. Bytes 8 to 11, the upper index bits, do not take part.
    ZUC_Vector_Init(count, x[5] & 0x1f, (x[5] >> 5) & 1, eea3Iv);
    // Uses the key that the cipher type's init left in the context, so init has to come first.
    ZUC_Reg_Init(&ctx->stState, ctx->aucKey, eea3Iv);
    ZUC_EEA3_KS_Begin(&ctx->stState);
    ctx->iPos = 4;
}

void BM_ZucPacket(benchmark::State &st)
{
    srtp_cipher_t *c;
    srtp_zuc_eea3.alloc(&c, 30, 0);
    srtp_zuc_eea3.init(c->state, g_key);
    // Bytes 4 to 7 hold the SSRC, and the loop writes the 48-bit index into bytes 8 to 13.
    uint8_t iv[16] = {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
    std::vector<uint8_t> buf(1200);
    uint64_t index = 0;
    for (auto _ : st) {
        // Big-endian, so index 258 puts 1 in byte 12 and 2 in byte 13.
        for (int i = 0; i < 6; i++)
            iv[8 + i] = uint8_t(index >> (40 - 8 * i));
        index++;
        // Both legs share the encrypt call below, so they differ only in how the IV is set.
        if (st.range(0))
            srtp_zuc_eea3.set_iv(c->state, iv, srtp_direction_encrypt);
        else
            zucEea3IvOnly(static_cast<ST_SRTP_ZUC_EEA3_CTX *>(c->state), iv);
        unsigned n = 1200;
        srtp_zuc_eea3.encrypt(c->state, buf.data(), &n);
        benchmark::DoNotOptimize(buf.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * 1200);
    srtp_zuc_eea3.dealloc(c);
}
BENCHMARK(BM_ZucPacket)->ArgName("whole_ssrc_and_index")->Arg(0)->Arg(1);

// Packets of N SSRCs in turn, 1200 bytes each: the manager's send hook and
// bare srtp_protect on a session holding the same N streams.
uint32_t streamSsrc(int i)
{
    // Gives distinct SSRCs: 0x00005000, 0x01015101, 0x02025202 and so on.
    return 0x5000u + uint32_t(i) * 0x01010101u;
}

// The k-th packet of the round: stream k mod n, with its next sequence number.
std::vector<uint8_t> &nextPacket(std::vector<std::vector<uint8_t>> &in, uint32_t &k)
{
    // With 12 streams, k = 25 picks stream 1 with sequence number 2. The list must not be empty,
    // as its size is the divisor.
    const uint32_t n = uint32_t(in.size());
    std::vector<uint8_t> &p = in[k % n];
    uint16_t seq = uint16_t(k++ / n);
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    return p;
}

void BM_MmeSrtpStreams(benchmark::State &st)
{
    const int n = int(st.range(0));
    ST_MME_SRTP_MGR m;
    Mme_SrtpInit(&m, 1, "MVC", nullptr, nullptr);
    // No SSRC is named here, so the manager first meets each stream in the timed loop, whereas the
    // bare session below has them all added beforehand.
    Mme_SrtpSetSendParm(&m, 1, 30, 1, 20, 10, g_key, 3, 3);
    std::vector<std::vector<uint8_t>> in;
    for (int i = 0; i < n; i++)
        in.push_back(packet(0, streamSsrc(i)));
    std::vector<uint8_t> out(in[0].size());
    uint32_t k = 0;
    for (auto _ : st) {
        int len;
        Mme_SrtpEncrypt(1, &m, nextPacket(in, k).data(), out.data(), 1200, &len);
        benchmark::DoNotOptimize(len);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * 1200);
    Mme_SrtpDestroy(&m);
}
BENCHMARK(BM_MmeSrtpStreams)->ArgName("streams")->Arg(1)->Arg(12);

void BM_BareSrtpStreams(benchmark::State &st)
{
    const int n = int(st.range(0));
    srtp_t s;
    // A null policy creates a session without streams; the loop adds one for each SSRC.
    srtp_create(&s, nullptr);
    std::vector<std::vector<uint8_t>> in;
    for (int i = 0; i < n; i++) {
        srtp_policy_t pol;
        memset(&pol, 0, sizeof(pol));
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtcp);
        pol.ssrc.type = ssrc_specific;
        pol.ssrc.value = streamSsrc(i);
        pol.key = g_key;
        pol.window_size = 128;
        pol.allow_repeat_tx = 1;
        // Session keys are derived during this call, so the policy may go out of scope afterwards.
        srtp_add_stream(s, &pol);
        in.push_back(packet(0, streamSsrc(i)));
    }
    std::vector<uint8_t> out(in[0].size());
    uint32_t k = 0;
    for (auto _ : st) {
        memcpy(out.data(), nextPacket(in, k).data(), 1200);
        int len = 1200;
        srtp_protect(s, out.data(), &len);
        benchmark::DoNotOptimize(len);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * 1200);
    srtp_dealloc(s);
}
BENCHMARK(BM_BareSrtpStreams)->ArgName("streams")->Arg(1)->Arg(12);

} // namespace
