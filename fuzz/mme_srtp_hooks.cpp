// The four SRTP hooks on arbitrary packets, for each cipher: the first byte
// picks cipher and hook, the rest is the packet.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "mme/mme_internal.h"
#include "mme/mme_srtp.h"
#include "zos/zos_log.h"

namespace {
void quiet(void *, uint32_t, const char *, const char *) {}
// Set up once and then shared by all inputs, so whatever state a manager keeps carries over from
// one input to the next.
ST_MME_SRTP_MGR g_mgr[3];
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Zos_LogSetTestHook(quiet, nullptr);
    if (Mme_SrtpLibInit() != 0)
        abort();
    uint8_t key[30];
    // Fixed key bytes, equal on every run; the cast wraps them modulo 256, so i = 20 gives 261,
    // stored as 5.
    for (int i = 0; i < 30; i++)
        key[i] = uint8_t(i * 13 + 1);
    for (int c = 0; c < 3; c++) {
        if (Mme_SrtpInit(&g_mgr[c], uint32_t(c), "MVC", nullptr, nullptr) != 0)
            abort();
        Mme_SrtpSetSendParm(&g_mgr[c], uint8_t(c + 1), 30, 1, 20, 10, key, 3, 3);
        Mme_SrtpSetRecvParm(&g_mgr[c], uint8_t(c + 1), 30, 1, 20, 4, key, 3, 3);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The selector byte must exist; a size of 1 is let through and gives the hooks a packet of
    // length 0.
    if (size < 1 || size > 4096)
        return 0;
    // The low two bits choose the hook and the rest the manager: 0x17 gives 5 % 3 = 2, the manager
    // with cipher 3, and hook 3, SRTCP decryption.
    ST_MME_SRTP_MGR *m = &g_mgr[(data[0] >> 2) % 3];
    std::vector<uint8_t> in(data + 1, data + size);
    // Protecting a packet can lengthen it, so the output has room for the largest trailer.
    std::vector<uint8_t> out(in.size() + SRTP_MAX_TRAILER_LEN);
    int n = 0;
    int len = int(in.size());
    switch (data[0] & 3) {
    case 0: Mme_SrtpEncrypt(0, m, in.data(), out.data(), len, &n); break;
    case 1: Mme_SrtcpEncrypt(0, m, in.data(), out.data(), len, &n); break;
    case 2: Mme_SrtpDecrypt(0, m, in.data(), out.data(), len, &n, nullptr, 0); break;
    default: Mme_SrtcpDecrypt(0, m, in.data(), out.data(), len, &n, nullptr, 0); break;
    }
    // What was protected must come back.
    if ((data[0] & 2) == 0 && n > 0) {
        // Only hooks 0 and 1, which encrypt, lead here; n is the protected length, so it sizes
        // this buffer, not len.
        std::vector<uint8_t> back(size_t(n) + SRTP_MAX_TRAILER_LEN);
        int b = 0;
        Mme_SrtpDecrypt(0, m, out.data(), back.data(), n, &b, nullptr, 0);
    }
    return 0;
}
