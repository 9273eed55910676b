/* ABNF scanner: decoding cursor, character sets, token managers, errors. */
#include "util/abnf/abnf.h"

#include <string.h>

#include "zos/zos_dump.h"
#include "zos/zos_rbt.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_sbuf.h"

typedef struct tagZOS_DBUF ZOS_DBUF;

#define ABNF_LOG_ERR(...) Zos_LogNameStr("ABNF", ZOS_LOG_LEVEL_ERROR, 0, __VA_ARGS__)
#define ABNF_LOG_WARN(...) Zos_LogNameStr("ABNF", ZOS_LOG_LEVEL_WARN, 0, __VA_ARGS__)

namespace {

constexpr uint32_t kMaxErrEntries = 5;

inline uint8_t lowerAscii(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c;
}

inline bool isBlank(uint8_t c)
{
    return c == ' ' || c == '\t';
}

/* Bytes from the cursor to the end of the text. The bound comes from the
 * pointers, so a restored or hand-made state can never read past the text. */
inline uint32_t avail(const ABNF_MSG* m)
{
    const uint8_t* end = m->pucStart + m->iTotal;
    return m->pucCur < end ? uint32_t(end - m->pucCur) : 0;
}

inline bool crlfOnly(uint32_t type)
{
    return type == 1 || type == 5 || type == 6 || type == 8 || type == 10;
}

inline bool foldType(uint32_t type)
{
    return type == 5 || type == 6 || type == 8;
}

void setErr(ABNF_MSG* m, uint16_t code)
{
    if (m->pstErr != nullptr) {
        m->pstErr->wErrCode = code;
    }
}

bool checkMsg(ABNF_MSG* m, const char* name)
{
    if (m == nullptr || m->pucStart == nullptr || m->pucCur == nullptr) {
        ABNF_LOG_WARN("%s invalid message.", name);
        return false;
    }
    return true;
}

void newToken(ABNF_MSG* m)
{
    if (m->iTknLen > 0) {
        m->pucTkn = m->pucCur;
        m->iRemain -= m->iTknLen;
    } else {
        m->pucTkn += m->ucPendEol;
    }
    m->iRemain -= m->ucPendEol;
    m->pucCur = m->pucTkn;
    m->iTknLen = 0;
    m->ucLastChr = 0;
    m->ucPendEol = 0;
}

enum EolResult { EOL_END, EOL_FOLD, EOL_BAD };

/* At a CR or LF: a line end (consumed, left pending), a fold (taken into
 * the token) or a malformed line end (nothing consumed). */
EolResult Abnf_ProcEol(ABNF_MSG* m, bool foldAllowed)
{
    const uint8_t* p = m->pucCur;
    const uint32_t n = avail(m);
    uint32_t len;
    if (p[0] == '\r') {
        if (n < 2 || p[1] != '\n') {
            return EOL_BAD;
        }
        len = 2;
    } else {
        if (crlfOnly(m->iType)) {
            return EOL_BAD;
        }
        len = 1;
    }
    if (len == 2 && foldAllowed && n >= 3 && isBlank(p[2])) {
        m->pucCur += 3;
        m->iTknLen += 3;
        return EOL_FOLD;
    }
    m->pucCur += len;
    m->ucPendEol = uint8_t(crlfOnly(m->iType) ? 2 : m->ucPendEol + len);
    return EOL_END;
}

/* Length of the escape at the cursor, 0 when it is none. */
uint32_t Abnf_ProcEscapeChr(const ABNF_MSG* m)
{
    const uint8_t* p = m->pucCur;
    const uint32_t n = avail(m);
    const auto inClass = [m](uint8_t c) {
        return m->pstChrset != nullptr && (m->pstChrset->aiChrTbl[c] & m->iEscMask) != 0;
    };
    switch (m->iType) {
    case 0:
    case 1:
        return 1;
    case 2:
        return (n >= 2 && p[0] == '"' && p[1] == '"') ? 2 : 0;
    case 3:
        return (n >= 2 && p[0] == '\\' && p[1] == '}') ? 2 : 0;
    case 5:
    case 6:
    case 8:
    case 10:
    case 11:
        if (p[0] == '\\' && n >= 2 && inClass(p[1])) {
            return 2;
        }
        if (p[0] == '%' && n >= 3 && inClass(p[1]) && inClass(p[2])) {
            return 3;
        }
        if (m->iType == 11 && p[0] != '\\' && p[0] != '%') {
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

uint32_t finishToken(ABNF_MSG* m, const char** out, uint32_t* outLen)
{
    if (out != nullptr) {
        *out = m->iTknLen != 0 ? reinterpret_cast<const char*>(m->pucTkn) : nullptr;
    }
    if (outLen != nullptr) {
        *outLen = m->iTknLen;
    }
    if (m->iMinLen != 0 && m->iTknLen < m->iMinLen) {
        setErr(m, ABNF_ERR_TOO_SHORT);
        return 1;
    }
    if (m->iMaxLen != 0 && m->iTknLen > m->iMaxLen) {
        setErr(m, ABNF_ERR_TOO_LONG);
        return 1;
    }
    return 0;
}

bool validChrset(const ABNF_CHRSET* s)
{
    return s != nullptr && s->iMagic == ABNF_CHRSET_MAGIC;
}

bool validMgr(const ABNF_TKN_MGR* m)
{
    return m != nullptr && m->iMagic == ABNF_TKN_MGR_MAGIC;
}

/* Hash of a token entry: its text, case-folded for a case-insensitive
 * manager; a match needs the same type and the same text. */
struct TknKey {
    const ABNF_TKN_MGR* mgr;
    uint16_t type;
    const char* text;
    uint32_t len;
};

uint32_t tknHash(const TknKey& k)
{
    uint32_t h = 5381;
    for (uint32_t i = 0; i < k.len; ++i) {
        const uint8_t c = uint8_t(k.text[i]);
        h = h * 33 + (k.mgr->bNoCase ? lowerAscii(c) : c);
    }
    return h;
}

bool tknMatch(const TknKey& k, const ZOS_TKN_INFO* e)
{
    if (e->wType != k.type || e->iLen != k.len) {
        return false;
    }
    for (uint32_t i = 0; i < k.len; ++i) {
        uint8_t a = uint8_t(k.text[i]);
        uint8_t b = uint8_t(e->pcText[i]);
        if (k.mgr->bNoCase) {
            a = lowerAscii(a);
            b = lowerAscii(b);
        }
        if (a != b) {
            return false;
        }
    }
    return true;
}

/* Key words: a = the manager, b = the token type, c = the probe entry. */
uint32_t hashKeyFn(uintptr_t a, uintptr_t b, uintptr_t c, uint32_t* key)
{
    const ZOS_TKN_INFO* probe = reinterpret_cast<const ZOS_TKN_INFO*>(c);
    const TknKey k{reinterpret_cast<const ABNF_TKN_MGR*>(a), uint16_t(b), probe->pcText, probe->iLen};
    *key = tknHash(k);
    return 0;
}

uint32_t hashCmpFn(void* value, uintptr_t a, uintptr_t b, uintptr_t c)
{
    const ZOS_TKN_INFO* probe = reinterpret_cast<const ZOS_TKN_INFO*>(c);
    const TknKey k{reinterpret_cast<const ABNF_TKN_MGR*>(a), uint16_t(b), probe->pcText, probe->iLen};
    return tknMatch(k, static_cast<const ZOS_TKN_INFO*>(value)) ? 0 : 1;
}

} // namespace

/* ---- character sets ---- */

extern "C" ABNF_CHRSET* Abnf_ChrsetCreate(uint32_t iId)
{
    ABNF_CHRSET* s = static_cast<ABNF_CHRSET*>(Zos_MallocClrd(sizeof(ABNF_CHRSET)));
    if (s == nullptr) {
        ABNF_LOG_ERR("AbnfChrsetCreate malloc.");
        return nullptr;
    }
    s->iId = iId;
    s->iMagic = ABNF_CHRSET_MAGIC;
    return s;
}

extern "C" uint32_t Abnf_ChrsetCopy(ABNF_CHRSET* pstSet, const uint32_t* piChrTbl, uint32_t iCount)
{
    if (iCount != 256 || piChrTbl == nullptr) {
        ABNF_LOG_ERR("AbnfChrsetCopy invalid size.");
        return 1;
    }
    if (!validChrset(pstSet)) {
        ABNF_LOG_ERR("AbnfChrsetCopy invalid id.");
        return 1;
    }
    memcpy(pstSet->aiChrTbl, piChrTbl, sizeof(pstSet->aiChrTbl));
    return 0;
}

extern "C" uint32_t Abnf_ChrsetDelete(ABNF_CHRSET* pstSet)
{
    if (!validChrset(pstSet)) {
        ABNF_LOG_ERR("AbnfChrsetDelete invalid id.");
        return 1;
    }
    pstSet->iMagic = 0;
    Zos_Free(pstSet);
    return 0;
}

/* ---- token managers ---- */

extern "C" ABNF_TKN_MGR* Abnf_TknMgrCreate(uint16_t wMgrType, uint8_t bNoCase, uint16_t wCapacity)
{
    ABNF_TKN_MGR* m = static_cast<ABNF_TKN_MGR*>(Zos_MallocClrd(sizeof(ABNF_TKN_MGR)));
    ZOS_TKN_INFO* tkns = wCapacity != 0
                             ? static_cast<ZOS_TKN_INFO*>(Zos_MallocClrd(sizeof(ZOS_TKN_INFO) * wCapacity))
                             : nullptr;
    if (m == nullptr || tkns == nullptr) {
        ABNF_LOG_ERR("AbnfTknMgrCreate malloc.");
        Zos_Free(m);
        Zos_Free(tkns);
        return nullptr;
    }
    m->pstHash = static_cast<ST_ZOS_HASH*>(Zos_MallocClrd(sizeof(ST_ZOS_HASH)));
    if (m->pstHash == nullptr || wCapacity == 0 ||
        Zos_HashCreate(m->pstHash, wCapacity, hashKeyFn, hashCmpFn) != 0) {
        ABNF_LOG_ERR("AbnfTknMgrCreate create hash.");
        Zos_Free(m->pstHash);
        Zos_Free(m);
        Zos_Free(tkns);
        return nullptr;
    }
    m->wMgrType = wMgrType;
    m->bNoCase = bNoCase ? 1 : 0;
    m->wCapacity = wCapacity;
    m->pstTkns = tkns;
    m->iMagic = ABNF_TKN_MGR_MAGIC;
    return m;
}

extern "C" uint32_t Abnf_TknAdd(ABNF_TKN_MGR* pstMgr, uint16_t wType, const char* pcText, uint32_t iLen,
                                uint16_t wId)
{
    if (!validMgr(pstMgr) || pcText == nullptr) {
        ABNF_LOG_ERR("AbnfTknAdd invalid id.");
        return 1;
    }
    if (pstMgr->wCount >= pstMgr->wCapacity) {
        ABNF_LOG_ERR("AbnfTknAdd table is full.");
        return 1;
    }
    ZOS_TKN_INFO* e = &pstMgr->pstTkns[pstMgr->wCount];
    e->wType = wType;
    e->wId = wId;
    e->pcText = pcText;
    e->iLen = iLen;
    if (Zos_HashInsert(pstMgr->pstHash, e, uintptr_t(pstMgr), wType, uintptr_t(e)) != 0) {
        ABNF_LOG_ERR("AbnfTknAdd insert token.");
        memset(e, 0, sizeof(*e));
        return 1;
    }
    pstMgr->wCount++;
    return 0;
}

extern "C" uint32_t Abnf_TknFind(ABNF_TKN_MGR* pstMgr, uint16_t wType, const char* pcText, uint32_t iLen,
                                 uint16_t* pwId)
{
    if (!validMgr(pstMgr) || pcText == nullptr) {
        return 1;
    }
    ZOS_TKN_INFO probe{wType, 0, pcText, iLen};
    void* found = nullptr;
    if (Zos_HashFind(pstMgr->pstHash, uintptr_t(pstMgr), wType, uintptr_t(&probe), &found) != 1 ||
        found == nullptr) {
        return 1;
    }
    if (pwId != nullptr) {
        *pwId = static_cast<ZOS_TKN_INFO*>(found)->wId;
    }
    return 0;
}

extern "C" uint32_t Abnf_TknMgrDelete(ABNF_TKN_MGR* pstMgr)
{
    if (!validMgr(pstMgr)) {
        ABNF_LOG_ERR("AbnfTknMgrDelete invalid id.");
        return 1;
    }
    Zos_HashDelete(pstMgr->pstHash);
    Zos_Free(pstMgr->pstHash);
    pstMgr->iMagic = 0;
    Zos_Free(pstMgr->pstTkns);
    Zos_Free(pstMgr);
    return 0;
}

/* ---- messages ---- */

extern "C" uint32_t Abnf_MsgInitL(ABNF_MSG* pstMsg, uint32_t iType, const char* pcText, uint32_t iLen,
                                  ZOS_DBUF* pstMem, ABNF_ERR* pstErr, uint32_t bDecode)
{
    if (pstMsg == nullptr) {
        return 1;
    }
    memset(pstMsg, 0, sizeof(*pstMsg));
    pstMsg->iType = iType;
    pstMsg->pstErr = pstErr;
    if (bDecode) {
        if (pcText == nullptr || iLen == 0) {
            ABNF_LOG_WARN("AbnfMsgInitL decode invalid string.");
            return 1;
        }
        pstMsg->pucStart = pstMsg->pucTkn = pstMsg->pucCur =
            reinterpret_cast<uint8_t*>(const_cast<char*>(pcText));
        pstMsg->iTotal = pstMsg->iRemain = iLen;
        return 0;
    }
    if (pstMem == nullptr) {
        ABNF_LOG_ERR("AbnfMsgInitL encode null memory buffer.");
        return 1;
    }
    pstMsg->pstMem = pstMem;
    return 0;
}

extern "C" uint32_t Abnf_MsgInit(ABNF_MSG* pstMsg, uint32_t iType, const ST_ZOS_SSTR* pstText, ZOS_DBUF* pstMem,
                                 ABNF_ERR* pstErr, uint32_t bDecode)
{
    return Abnf_MsgInitL(pstMsg, iType, pstText != nullptr ? pstText->pcData : nullptr,
                         pstText != nullptr ? pstText->iLen : 0, pstMem, pstErr, bDecode);
}

extern "C" uint32_t Abnf_GetLine(ABNF_MSG* pstMsg, const char** ppcLine, uint32_t* piLen)
{
    if (!checkMsg(pstMsg, "AbnfGetLine")) {
        return 1;
    }
    ABNF_MSG* m = pstMsg;
    newToken(m);
    if (avail(m) == 0 || *m->pucCur == 0) {
        return 1;
    }
    while (avail(m) > 0) {
        const uint8_t b = *m->pucCur;
        if (b == 0) {
            break;
        }
        if (b == '\r' || b == '\n') {
            const EolResult r = Abnf_ProcEol(m, foldType(m->iType));
            if (r == EOL_FOLD) {
                continue;
            }
            if (r == EOL_BAD) {
                setErr(m, ABNF_ERR_EXPECT);
                return 1;
            }
            m->ucLastChr = b;
            return finishToken(m, ppcLine, piLen);
        }
        m->pucCur++;
        m->iTknLen++;
    }
    m->ucLastChr = avail(m) > 0 ? *m->pucCur : 0;
    return finishToken(m, ppcLine, piLen);
}

extern "C" uint32_t Abnf_GetStr(ABNF_MSG* pstMsg, const char** ppcStr, uint32_t* piLen)
{
    if (!checkMsg(pstMsg, "AbnfGetStr")) {
        return 1;
    }
    ABNF_MSG* m = pstMsg;
    newToken(m);
    if (avail(m) == 0) {
        return 1;
    }
    if ((m->ucEscChr != 0 || m->bFold || m->bBlank) && m->pstChrset == nullptr) {
        setErr(m, ABNF_ERR_NO_CHRSET);
        return 1;
    }
    const bool lineEndTypes = m->iType == 1 || m->iType == 2 || m->iType == 5 || m->iType == 6 ||
                              m->iType == 8 || m->iType == 10 || m->iType == 11;
    while (avail(m) > 0) {
        const uint8_t b = *m->pucCur;
        uint32_t take = 0;
        if (m->pstChrset != nullptr) {
            if (m->pstChrset->aiChrTbl[b] & m->iTknMask) {
                take = 1;
            } else if (m->ucEscChr != 0 && b == m->ucEscChr) {
                take = Abnf_ProcEscapeChr(m);
            } else if (isBlank(b) && (m->bFold || m->bBlank)) {
                take = 1;
            } else if (b == '\r' && m->bFold &&
                       (foldType(m->iType) || m->iType == 10) && avail(m) >= 3 && m->pucCur[1] == '\n' &&
                       isBlank(m->pucCur[2])) {
                take = 3;
            }
            if (take == 0) {
                m->ucLastChr = b;
                break;
            }
        } else if (m->bStopMode) {
            if (b == 0) {
                break;
            }
            if (memchr(m->aucStopChr, b, sizeof(m->aucStopChr)) != nullptr) {
                m->ucLastChr = b;
                break;
            }
            if ((b == '\r' || b == '\n') && lineEndTypes) {
                const EolResult r = Abnf_ProcEol(m, foldType(m->iType) || (m->iType == 10 && m->bFold));
                if (r == EOL_FOLD) {
                    continue;
                }
                if (r == EOL_END) {
                    m->ucLastChr = b;
                    break;
                }
            }
            take = 1;
        } else {
            take = 1;
        }
        m->pucCur += take;
        m->iTknLen += take;
    }
    return finishToken(m, ppcStr, piLen);
}

extern "C" uint32_t Abnf_TryExpectChr(ABNF_MSG* pstMsg, uint8_t ucChr, uint32_t bExact)
{
    if (!checkMsg(pstMsg, "AbnfTryExpectChr")) {
        return 1;
    }
    ABNF_MSG* m = pstMsg;
    newToken(m);
    const uint32_t n = avail(m);
    if (n == 0) {
        if (ucChr == 0) {
            return 0;
        }
        setErr(m, ABNF_ERR_EXPECT);
        return 1;
    }
    const uint8_t b = *m->pucCur;
    const bool match = bExact == 1 ? b == ucChr : lowerAscii(b) == lowerAscii(ucChr);
    if (match) {
        m->pucCur++;
        m->iTknLen = 1;
        m->ucLastChr = n > 1 ? *m->pucCur : 0;
        return 0;
    }
    setErr(m, ABNF_ERR_EXPECT);
    return 1;
}

extern "C" uint32_t Abnf_ExpectEol(ABNF_MSG* pstMsg)
{
    if (!checkMsg(pstMsg, "AbnfExpectEol")) {
        return 1;
    }
    ABNF_MSG* m = pstMsg;
    const bool pending = m->ucPendEol != 0;
    newToken(m);
    if (pending) {
        m->ucLastChr = avail(m) > 0 ? *m->pucCur : 0;
        return 0;
    }
    if (avail(m) == 0 || (*m->pucCur != '\r' && *m->pucCur != '\n')) {
        setErr(m, ABNF_ERR_EXPECT);
        return 1;
    }
    uint8_t* before = m->pucCur;
    if (Abnf_ProcEol(m, false) != EOL_END ||
        (foldType(m->iType) && avail(m) > 0 && isBlank(*m->pucCur))) {
        m->pucCur = before;
        m->ucPendEol = 0;
        setErr(m, ABNF_ERR_EXPECT);
        return 1;
    }
    const uint32_t len = uint32_t(m->pucCur - before);
    m->pucTkn = m->pucCur;
    m->iRemain -= len;
    m->ucPendEol = 0;
    m->ucLastChr = avail(m) > 0 ? *m->pucCur : 0;
    return 0;
}

extern "C" uint32_t Abnf_IgnWS(ABNF_MSG* pstMsg)
{
    if (!checkMsg(pstMsg, "IgnWS")) {
        return 1;
    }
    ABNF_MSG* m = pstMsg;
    newToken(m);
    while (avail(m) > 0 && isBlank(*m->pucCur)) {
        m->pucCur++;
        m->pucTkn++;
        m->iRemain--;
    }
    return 0;
}

extern "C" uint32_t Abnf_SaveBufState(ABNF_MSG* pstMsg, ABNF_BUF_STATE* pstState)
{
    if (pstMsg == nullptr) {
        return 1;
    }
    ABNF_BUF_STATE* s = pstState != nullptr ? pstState : &pstMsg->stSaved;
    s->pucTkn = pstMsg->pucTkn;
    s->pucCur = pstMsg->pucCur;
    s->iRemain = pstMsg->iRemain;
    s->iTknLen = pstMsg->iTknLen;
    /* Restoring forgets a pending line end, so a state saved behind one
     * starts at the cursor, as the next token would. */
    if (pstMsg->ucPendEol != 0) {
        s->pucTkn = pstMsg->pucCur;
        s->iRemain -= pstMsg->iTknLen + pstMsg->ucPendEol;
        s->iTknLen = 0;
    }
    return 0;
}

extern "C" uint32_t Abnf_RestoreBufState(ABNF_MSG* pstMsg, const ABNF_BUF_STATE* pstState)
{
    if (pstMsg == nullptr) {
        return 1;
    }
    const ABNF_BUF_STATE* s = pstState != nullptr ? pstState : &pstMsg->stSaved;
    pstMsg->pucTkn = s->pucTkn;
    pstMsg->pucCur = s->pucCur;
    pstMsg->iRemain = s->iRemain;
    pstMsg->iTknLen = s->iTknLen;
    pstMsg->ucLastChr = 0;
    pstMsg->ucPendEol = 0;
    if (pstMsg->pstErr != nullptr) {
        pstMsg->pstErr->wErrCount = 0;
    }
    return 0;
}

/* ---- errors ---- */

extern "C" uint32_t Abnf_ErrInit(ABNF_ERR* pstErr)
{
    if (pstErr == nullptr) {
        return 1;
    }
    memset(pstErr, 0, sizeof(*pstErr));
    pstErr->pstDump = Zos_DumpCreate("abnf", kMaxErrEntries);
    return 0;
}

extern "C" uint32_t Abnf_ErrLog(ABNF_MSG* pstMsg, const char* pcFile, uint32_t iLine, const char* pcText,
                                uint32_t iNum)
{
    if (pstMsg == nullptr || pstMsg->pstErr == nullptr) {
        return 1;
    }
    ABNF_ERR* e = pstMsg->pstErr;
    if (e->wErrCount >= kMaxErrEntries) {
        return 1;
    }
    if (e->wErrCount == 0) {
        e->pucErrPos = pstMsg->pucTkn;
    }
    if (e->pstDump != nullptr) {
        Zos_DumpStack(e->pstDump, pcFile, iLine, pcText, iNum);
    }
    e->wErrCount++;
    return 0;
}

extern "C" uint32_t Abnf_ErrDestroy(ABNF_ERR* pstErr)
{
    if (pstErr == nullptr) {
        return 1;
    }
    if (pstErr->pstDump != nullptr) {
        Zos_DumpDelete(pstErr->pstDump);
        pstErr->pstDump = nullptr;
    }
    return 0;
}

extern "C" uint32_t Abnf_ListAllocData(void* pMem, uint32_t iSize, void** ppPayload)
{
    struct Node {
        void* next;
        void* prev;
        void* data;
    };
    static_assert(sizeof(Node) == 24, "list node of three links");
    if (ppPayload == nullptr) {
        return 1;
    }
    *ppPayload = nullptr;
    Node* n = static_cast<Node*>(Zos_UbufAllocClrdT(nullptr, pMem, iSize + sizeof(Node)));
    if (n == nullptr) {
        return 0;
    }
    n->data = n + 1;
    *ppPayload = n->data;
    return 0;
}

extern "C" const char* Ostrel_GetVersion(void)
{
    return "7c41e2b(261217)";
}
