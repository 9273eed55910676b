/* The Ebuf append operations of the two action tables. */
#include "util/xml/xml_ucs.h"
#include "zos/zos_log.h"
#include "zos/zos_sbuf.h"

namespace {

// Gives 0 once the byte is in the buffer, 1 on a null buffer or a failed append. Only the failed
// append is logged; failText names the public wrapper, since both encodings share this code.
uint32_t addChr(ST_ZOS_EBUF* e, uint8_t c, const char* failText)
{
    if (e == nullptr) {
        return 1;
    }
    if (Zos_EbufAddChr(e, c) != 0) {
        Zos_LogNameStr("XML", ZOS_LOG_LEVEL_ERROR, 0, "%s", failText);
        return 1;
    }
    return 0;
}

uint32_t addStr(ST_ZOS_EBUF* e, const uint8_t* p, uint32_t n, const char* failText)
{
    if (e == nullptr) {
        return 1;
    }
    // An empty run succeeds and leaves the buffer untouched, so a null pucStr is accepted whatever
    // iLen says. The buffer test stands first: a null buffer fails even when there is nothing to
    // append.
    if (p == nullptr || n == 0) {
        return 0;
    }
    if (Zos_EbufAddStr(e, p, n) != 0) {
        Zos_LogNameStr("XML", ZOS_LOG_LEVEL_ERROR, 0, "%s", failText);
        return 1;
    }
    return 0;
}

} // namespace

extern "C" uint32_t Xml_AsciiAddPstChr(struct tagZOS_EBUF* pstBuf, uint8_t ucChr)
{
    return addChr(pstBuf, ucChr, "AsciiAddPstChr DbufPstAddD.");
}

extern "C" uint32_t Xml_AsciiAddPstStrN(struct tagZOS_EBUF* pstBuf, const uint8_t* pucStr, uint32_t iLen)
{
    return addStr(pstBuf, pucStr, iLen, "AsciiAddPstStrN DbufPstAddMultD.");
}

extern "C" uint32_t Xml_Utf8AddPstChr(struct tagZOS_EBUF* pstBuf, uint8_t ucChr)
{
    return addChr(pstBuf, ucChr, "Utf8AddPstChr DbufPstAddD.");
}

extern "C" uint32_t Xml_Utf8AddPstStrN(struct tagZOS_EBUF* pstBuf, const uint8_t* pucStr, uint32_t iLen)
{
    return addStr(pstBuf, pucStr, iLen, "Utf8AddPstStrN DbufPstAddMultD.");
}
