// SRTP parameter sets from arbitrary bytes: the first ten are cipher,
// authentication, the two services and three signed 16-bit lengths (key,
// authentication key, tag), the rest key material. A refused set is not
// kept and lets nothing out; a taken one protects a packet that the same set
// opens again, never sending it as it came.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mme/mme_internal.h"
#include "mme/mme_srtp.h"
#include "zos/zos_log.h"

namespace {
void quiet(void *, uint32_t, const char *, const char *) {}

int s16(const uint8_t *p)
{
    return int16_t(uint16_t(p[0] << 8 | p[1]));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Zos_LogSetTestHook(quiet, nullptr);
    if (Mme_SrtpLibInit() != 0)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 10 || size > 10 + MME_SRTP_KEY_MAX)
        return 0;
    uint8_t key[MME_SRTP_KEY_MAX] = {};
    memcpy(key, data + 10, size - 10);
    const uint8_t cipher = data[0], auth = data[1], rtpSvc = data[2], rtcpSvc = data[3];
    const int keyLen = s16(data + 4), authKeyLen = s16(data + 6), tagLen = s16(data + 8);
    ST_MME_SRTP_MGR tx, rx;
    if (Mme_SrtpInit(&tx, 1, "MVC", nullptr, nullptr) != 0 || Mme_SrtpInit(&rx, 2, "MVC", nullptr, nullptr) != 0)
        abort();
    int sent = Mme_SrtpSetSendParm(&tx, cipher, keyLen, auth, authKeyLen, tagLen, key, rtpSvc, rtcpSvc);
    int taken = Mme_SrtpSetRecvParm(&rx, cipher, keyLen, auth, authKeyLen, tagLen, key, rtpSvc, rtcpSvc);
    if (sent != taken)
        abort();
    const ST_MME_SRTP_PARM none{};
    if (sent != 0 && (memcmp(&tx.stSendParm, &none, sizeof(none)) != 0 || tx.ucSendChanged))
        abort();
    uint8_t in[52] = {0x80, 0x60, 0x12, 0x34, 0, 0, 0, 0, 0xCA, 0xFE, 0xBA, 0xBE};
    for (int i = 12; i < 52; i++)
        in[i] = uint8_t(i);
    uint8_t out[52 + SRTP_MAX_TRAILER_LEN], back[52 + SRTP_MAX_TRAILER_LEN];
    int n = -1;
    Mme_SrtpEncrypt(1, &tx, in, out, 52, &n);
    if (sent != 0 && n != 0)
        abort();
    if (sent == 0) {
        // Authentication adds its tag; confidentiality changes the payload.
        if (n != 52 + (rtpSvc & 2 ? tagLen : 0) || ((rtpSvc & 1) && memcmp(out + 12, in + 12, 40) == 0))
            abort();
        int m = -1;
        Mme_SrtpDecrypt(2, &rx, out, back, n, &m, nullptr, 0);
        if (m != 52 || memcmp(back, in, 52) != 0)
            abort();
    }
    Mme_SrtpDestroy(&tx);
    Mme_SrtpDestroy(&rx);
    return 0;
}
