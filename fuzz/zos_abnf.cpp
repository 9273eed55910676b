// The ABNF scanner on arbitrary text: the first byte picks the message type
// and the token rules, the rest is scanned to the end.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "util/abnf/abnf.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"

namespace {
// Takes the log hook's place and does nothing, so scanner messages on malformed text cost no
// output.
void quiet(void*, uint32_t, const char*, const char*) {}
ABNF_CHRSET* g_set = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Zos_LogSetTestHook(quiet, nullptr);
    Zos_MemInit();
    // Built once for the process; inputs with mode bit 0x40 set point their message at this one
    // set.
    g_set = Abnf_ChrsetCreate(1);
    Abnf_ChrsetCopy(g_set, m_aiSdpChrTbl, 256);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Two bytes are the least that give a mode and one character of text, so text[0] below is a
    // real input byte.
    if (size < 2 || size > 1 << 16) {
        return 0;
    }
    const uint8_t mode = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ABNF_ERR err;
    Abnf_ErrInit(&err);
    ABNF_MSG m;
    // The mode's bits serve twice. 0x53 is 83, so the type is 83 % 12 = 11; bit 4 turns folding
    // on, bit 5 leaves bBlank off, bit 6 picks the character set and a clear bit 7 picks
    // Abnf_GetStr.
    if (Abnf_MsgInitL(&m, mode % 12, text.data(), static_cast<uint32_t>(text.size()), nullptr, &err, 1) == 0) {
        m.bFold = (mode >> 4) & 1;
        m.bBlank = (mode >> 5) & 1;
        if (mode & 0x40) {
            m.pstChrset = g_set;
            m.iTknMask = 0x08000001;
            m.ucEscChr = '\\';
            m.iEscMask = 0x2;
        } else {
            m.bStopMode = 1;
            m.aucStopChr[0] = ';';
            m.aucStopChr[1] = '=';
        }
        // The bound ends the loop even if a pass consumes nothing; a size of 10 allows 56 passes.
        for (size_t guard = 0; guard < 4 * size + 16; ++guard) {
            const char* p = nullptr;
            uint32_t n = 0;
            ABNF_BUF_STATE st;
            // Saved before the white space is skipped, so a failed read rewinds over that space
            // too.
            Abnf_SaveBufState(&m, &st);
            Abnf_IgnWS(&m);
            uint32_t r = (mode & 0x80) ? Abnf_GetLine(&m, &p, &n) : Abnf_GetStr(&m, &p, &n);
            if (r != 0) {
                Abnf_RestoreBufState(&m, &st);
                if (Abnf_ExpectEol(&m) != 0 && Abnf_TryExpectChr(&m, uint8_t(text[0]), 0) != 0) {
                    break;
                }
            } else if (n == 0 && Abnf_ExpectEol(&m) != 0 && Abnf_TryExpectChr(&m, ';', 1) != 0 &&
                       Abnf_TryExpectChr(&m, '=', 1) != 0) {
                // An empty token is no progress by itself; the scan goes on only if a line end,
                // ';' or '=' could be taken.
                break;
            }
        }
    }
    Abnf_ErrDestroy(&err);
    return 0;
}
