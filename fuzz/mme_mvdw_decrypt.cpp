// Received packets through the video adapter's decrypt entries: an
// application layer 0 (XOR), a length-changing layer 1 and SRTP as layer 2
// on one stream. The first byte picks RTP or RTCP (bit 0), asks for the rest
// to be wrapped as a sender with the same layers would first (bit 1), so
// inputs get past the authentication, and picks the layers that are on
// (bits 2-4). The output buffer has the engine's exact size.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "fuzz/mme_fuzz.h"
#include "mme/mme_enc_chain.h"
#include "mme/mme_srtp.h"
#include "mme/mme_util.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"

namespace {

MvdwVideoEngine *g_adapter = nullptr;
ST_MVDW_STRM *g_rx = nullptr;
ST_MVDW_STRM *g_tx = nullptr;
ST_MME_SRTP_MGR g_send, g_recv;

int xorOut(uint32_t, ST_MME_SRTP_MGR *, const uint8_t *in, uint8_t *out, int len, int *outLen)
{
    for (int i = 0; i < len; i++)
        out[i] = in[i] ^ 0x5A;
    *outLen = len;
    return 0;
}
int xorIn(uint32_t, ST_MME_SRTP_MGR *, const uint8_t *in, uint8_t *out, int len, int *outLen, const char *,
          uint16_t)
{
    return xorOut(0, nullptr, in, out, len, outLen);
}
// Layer 1 carries a length byte in front: a bad one is refused.
int tagOut(uint32_t, ST_MME_SRTP_MGR *, const uint8_t *in, uint8_t *out, int len, int *outLen)
{
    out[0] = uint8_t(len);
    for (int i = 0; i < len; i++)
        out[i + 1] = in[i];
    *outLen = len + 1;
    return 0;
}
int tagIn(uint32_t, ST_MME_SRTP_MGR *, const uint8_t *in, uint8_t *out, int len, int *outLen, const char *,
          uint16_t)
{
    if (len < 1 || in[0] != uint8_t(len - 1)) {
        *outLen = -1;
        return -1;
    }
    for (int i = 1; i < len; i++)
        out[i - 1] = in[i];
    *outLen = len - 1;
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

ST_MVDW_STRM *stream(int32_t chn, ST_MME_SRTP_MGR *srtp)
{
    ST_MVDW_STRM *s = Mvdw_StrmGet();
    if (!s)
        abort();
    s->iChnId = chn;
    s->astEncLayer[0] = {1, nullptr, xorOut, xorIn, xorOut, xorIn};
    s->astEncLayer[1] = {1, nullptr, tagOut, tagIn, tagOut, tagIn};
    s->astEncLayer[2] = {1, srtp, Mme_SrtpEncrypt, Mme_SrtpDecrypt, Mme_SrtcpEncrypt, Mme_SrtcpDecrypt};
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    mmeFuzzStart();
    if (Mme_Start() != 0 || !Mvdw_LocateMgr())
        abort();
    g_adapter = new MvdwVideoEngine();
    uint8_t key[30];
    for (int i = 0; i < 30; i++)
        key[i] = uint8_t(i * 5 + 9);
    if (Mme_SrtpInit(&g_send, 1, MVD_LOG_NAME, install, enable) != 0 ||
        Mme_SrtpInit(&g_recv, 2, MVD_LOG_NAME, install, enable) != 0 ||
        Mme_SrtpSetSendParm(&g_send, MME_SRTP_CIPHER_AES, 30, MME_SRTP_AUTH_HMAC_SHA1, 20, 10, key, 3, 3) != 0 ||
        Mme_SrtpEnableSend(&g_send, 1) != 0 ||
        Mme_SrtpSetRecvParm(&g_recv, MME_SRTP_CIPHER_AES, 30, MME_SRTP_AUTH_HMAC_SHA1, 20, 10, key, 3, 3) != 0 ||
        Mme_SrtpEnableRecv(&g_recv, 1) != 0)
        abort();
    g_tx = stream(1, &g_send);
    g_rx = stream(2, &g_recv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 0xFFFF)
        return 0;
    const bool rtcp = data[0] & 1;
    for (int l = 0; l < 3; l++)
        g_tx->astEncLayer[l].bEnable = g_rx->astEncLayer[l].bEnable = (data[0] >> (2 + l)) & 1;
    std::vector<uint8_t> in(data + 1, data + size);
    if ((data[0] & 2) && !in.empty() && in.size() <= MME_ENC_BUF_LEN) {
        std::vector<uint8_t> wire(MME_ENC_SCRATCH_LEN);
        int n = 0;
        if (rtcp)
            g_adapter->encrypt_rtcp(1, in.data(), wire.data(), int(in.size()), &n);
        else
            g_adapter->encrypt(1, in.data(), wire.data(), int(in.size()), &n);
        if (n > 0) {
            wire.resize(size_t(n));
            in.swap(wire);
        }
    }
    // The engine's receive buffer, to the byte.
    std::vector<uint8_t> out(MME_ENC_SCRATCH_LEN);
    int n = 0;
    uint8_t none = 0;
    uint8_t *p = in.empty() ? &none : in.data();
    if (rtcp)
        g_adapter->decrypt_rtcp(2, p, out.data(), int(in.size()), &n, "127.0.0.1", 5004);
    else
        g_adapter->decrypt(2, p, out.data(), int(in.size()), &n, "127.0.0.1", 5004);
    if (n > MME_ENC_BUF_LEN)
        abort();
    return 0;
}
