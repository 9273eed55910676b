/* INI reader: a decoder on the ABNF scanner (line ends LF or CR LF). */
#include "util/zini.h"

#include <string.h>

#include "util/abnf/abnf.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_file.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"

#define ZINI_LOG_ERR(...) Zos_LogError(Zos_LogGetZosId(), 0, __VA_ARGS__)

namespace {

constexpr uint32_t kBlockSize = 4096;

ZINI_LST_NODE* nodeOf(void* record)
{
    return static_cast<ZINI_LST_NODE*>(record) - 1;
}

void append(ZINI_LST* l, void* record)
{
    if (l->iMaxNum == 0) {
        l->iMaxNum = ZOS_LIST_UNLIMITED;
    }
    Zos_DlistInsert(l, l->pstLast, nodeOf(record));
}

void* at(const ZINI_LST* l, uint32_t index)
{
    ZINI_LST_NODE* n = ZINI_LST_FIRST(l);
    for (uint32_t i = 0; n != nullptr && i < index; ++i) {
        n = n->pstNext;
    }
    return n != nullptr ? n->pData : nullptr;
}

bool same(const ST_ZOS_SSTR& s, const char* text)
{
    const size_t n = strlen(text);
    return s.iLen == n && (n == 0 || memcmp(s.pcData, text, n) == 0);
}

/* Text NUL-terminated in place (over the byte behind it); null when empty. */
const char* terminated(ST_ZOS_SSTR& s)
{
    if (s.pcData == nullptr || s.iLen == 0) {
        return nullptr;
    }
    s.pcData[s.iLen] = '\0';
    return s.pcData;
}

void trim(const char** p, uint32_t* n)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (*n > 0 && blank((*p)[0])) {
        (*p)++;
        (*n)--;
    }
    while (*n > 0 && blank((*p)[*n - 1])) {
        (*n)--;
    }
    if (*n == 0) {
        *p = nullptr;
    }
}

void setStr(ST_ZOS_SSTR* out, const char* p, uint32_t n)
{
    trim(&p, &n);
    out->pcData = const_cast<char*>(p);
    out->iLen = n;
}

/* Scan up to one of the stop characters. */
uint32_t scanUntil(ABNF_MSG* m, const char* stops, const char** p, uint32_t* n)
{
    m->pstChrset = nullptr;
    m->bStopMode = 1;
    memset(m->aucStopChr, 0, sizeof(m->aucStopChr));
    memcpy(m->aucStopChr, stops, strlen(stops));
    const uint32_t r = Abnf_GetStr(m, p, n);
    m->bStopMode = 0;
    return r;
}

inline uint32_t left(const ABNF_MSG* m)
{
    const uint8_t* end = m->pucStart + m->iTotal;
    return m->pucCur < end ? uint32_t(end - m->pucCur) : 0;
}

inline uint8_t peek(const ABNF_MSG* m)
{
    return left(m) > 0 ? *m->pucCur : 0;
}

/* After the ';': the comment up to the line end, which it must have. */
uint32_t comment(ABNF_MSG* m, ST_ZOS_SSTR* out, const char* failText)
{
    const char* p = nullptr;
    uint32_t n = 0;
    if (left(m) == 0) {
        ABNF_ERR_LOG(m, failText);
        return 1;
    }
    if (peek(m) != '\r' && peek(m) != '\n' && scanUntil(m, "\r\n", &p, &n) != 0) {
        ABNF_ERR_LOG(m, failText);
        return 1;
    }
    if (out != nullptr) {
        setStr(out, p, n);
    }
    if (left(m) == 0 || Abnf_ExpectEol(m) != 0) {
        ABNF_ERR_LOG(m, "expect eol");
        return 1;
    }
    return 0;
}

/* Optional "; comment", then a line end or the end of the text. */
uint32_t lineTail(ABNF_MSG* m, ST_ZOS_SSTR* commentOut, const char* commentFail, const char* eolFail)
{
    Abnf_IgnWS(m);
    if (peek(m) == ';' && left(m) > 0) {
        Abnf_TryExpectChr(m, ';', 1);
        return comment(m, commentOut, commentFail);
    }
    if (left(m) == 0) {
        return 0;
    }
    if (Abnf_ExpectEol(m) != 0) {
        ABNF_ERR_LOG(m, eolFail);
        return 1;
    }
    return 0;
}

uint32_t Zini_DecodeSect(ABNF_MSG* m, INI_SECT* s)
{
    const char* p = nullptr;
    uint32_t n = 0;
    if (Abnf_TryExpectChr(m, '[', 1) != 0) {
        ABNF_ERR_LOG(m, "ini Sect decode [");
        return 1;
    }
    if (peek(m) != ']' && scanUntil(m, "]\r\n", &p, &n) != 0) {
        ABNF_ERR_LOG(m, "ini Sect decode name");
        return 1;
    }
    setStr(&s->stName, p, n);
    if (Abnf_TryExpectChr(m, ']', 1) != 0) {
        ABNF_ERR_LOG(m, "ini Sect decode ]");
        return 1;
    }
    return lineTail(m, &s->stComment, "ini Key get comment", "ini Sect expect eol");
}

uint32_t Zini_DecodeKey(ABNF_MSG* m, INI_KEY* k)
{
    const char* p = nullptr;
    uint32_t n = 0;
    if (scanUntil(m, "= \r\n", &p, &n) != 0 || n == 0) {
        ABNF_ERR_LOG(m, "ini Key decode name");
        return 1;
    }
    setStr(&k->stName, p, n);
    Abnf_IgnWS(m);
    if (Abnf_TryExpectChr(m, '=', 1) != 0) {
        ABNF_ERR_LOG(m, "ini Key decode =");
        return 1;
    }
    Abnf_IgnWS(m);
    p = nullptr;
    n = 0;
    const uint8_t c = peek(m);
    if (left(m) > 0 && c != ';' && c != '\r' && c != '\n' && scanUntil(m, ";\r\n", &p, &n) != 0) {
        ABNF_ERR_LOG(m, "ini Key decode value");
        return 1;
    }
    setStr(&k->stValue, p, n);
    return lineTail(m, &k->stComment, "ini Key get comment", "ini Key expect eol");
}

uint32_t Zini_DecodeBuf(ZINI* ini, const char* text, uint32_t len)
{
    char* copy = static_cast<char*>(Zos_DbufAlloc(ini->pstDbuf, len + 1));
    if (copy == nullptr) {
        return 1;
    }
    memcpy(copy, text, len);
    copy[len] = '\0';
    ABNF_ERR err;
    Abnf_ErrInit(&err);
    ABNF_MSG m;
    uint32_t ret = 0;
    if (Abnf_MsgInitL(&m, 0, copy, len, nullptr, &err, 1) != 0) {
        Abnf_ErrDestroy(&err);
        return 1;
    }
    INI_SECT* cur = nullptr;
    while (left(&m) > 0) {
        Abnf_IgnWS(&m);
        const uint8_t c = peek(&m);
        if (left(&m) == 0) {
            break;
        }
        if (c == ';') {
            Abnf_TryExpectChr(&m, ';', 1);
            if (comment(&m, nullptr, "ini Buf skip comment") != 0) {
                ret = 1;
                break;
            }
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (Abnf_ExpectEol(&m) != 0) {
                ABNF_ERR_LOG(&m, "ini Buf expect eol");
                ret = 1;
                break;
            }
            continue;
        }
        const bool sect = c == '[';
        if (!sect && cur == nullptr) {
            ABNF_ERR_LOG(&m, "ini Buf key before any section");
            ret = 1;
            break;
        }
        void* rec = nullptr;
        Abnf_ListAllocData(ini->pstDbuf, sect ? sizeof(INI_SECT) : sizeof(INI_KEY), &rec);
        if (rec == nullptr) {
            ABNF_ERR_LOG(&m, sect ? "ini Buf get section node data memory" : "ini Buf get key node data memory");
            ret = 1;
            break;
        }
        const uint32_t r = sect ? Zini_DecodeSect(&m, static_cast<INI_SECT*>(rec))
                                : Zini_DecodeKey(&m, static_cast<INI_KEY*>(rec));
        if (r != 0) {
            ABNF_ERR_LOG(&m, sect ? "ini Buf decode section" : "ini Buf decode key");
            ret = 1;
            break;
        }
        if (sect) {
            cur = static_cast<INI_SECT*>(rec);
            append(&ini->stSects, cur);
        } else {
            append(&cur->stKeys, rec);
        }
    }
    Abnf_ErrDestroy(&err);
    return ret;
}

ZINI* newDoc()
{
    ST_ZOS_DBUF* d = Zos_DbufCreate(nullptr, ZOS_DBUF_TYPE_MEM, kBlockSize);
    if (d == nullptr) {
        return nullptr;
    }
    Zos_DbufDumpCreate(d, "ini membuf", 3, __FILE__, __LINE__);
    ZINI* ini = static_cast<ZINI*>(Zos_DbufAllocClrd(d, sizeof(ZINI)));
    if (ini == nullptr) {
        Zos_DbufDelete(d);
        return nullptr;
    }
    ini->pstDbuf = d;
    Zos_DlistCreate(&ini->stSects, ZOS_LIST_UNLIMITED);
    return ini;
}

/* First section or key of a list with the name. */
template <typename T>
T* findByName(const ZINI_LST* l, const char* name)
{
    for (ZINI_LST_NODE* n = ZINI_LST_FIRST(l); n != nullptr; n = n->pstNext) {
        T* r = static_cast<T*>(n->pData);
        if (same(r->stName, name)) {
            return r;
        }
    }
    return nullptr;
}

INI_SECT* findSect(ZINI* ini, const char* name)
{
    return findByName<INI_SECT>(&ini->stSects, name);
}

INI_KEY* findKey(INI_SECT* s, const char* name)
{
    return findByName<INI_KEY>(&s->stKeys, name);
}

bool copyInto(ZINI* ini, const char* p, uint32_t n, ST_ZOS_SSTR* out)
{
    char* c = static_cast<char*>(Zos_DbufAlloc(ini->pstDbuf, n + 1));
    if (c == nullptr) {
        return false;
    }
    memcpy(c, p, n);
    c[n] = '\0';
    out->pcData = c;
    out->iLen = n;
    return true;
}

} // namespace

extern "C" {

int32_t Zini_CreateFromText(const char* pcText, uint32_t iLen, ZINI** ppstIni)
{
    if (ppstIni == nullptr) {
        ZINI_LOG_ERR("IniCreate null parameter.");
        return 1;
    }
    *ppstIni = newDoc();
    if (*ppstIni == nullptr) {
        ZINI_LOG_ERR("IniCreate init ini fail.");
        return 1;
    }
    if (pcText == nullptr || iLen == 0) {
        return ZINI_OK;
    }
    if (Zini_DecodeBuf(*ppstIni, pcText, iLen) != 0) {
        ZINI_LOG_ERR("IniCreate decode ini buffer fail.");
        return ZINI_BAD_TEXT;
    }
    return ZINI_OK;
}

int32_t Zini_Create(const char* pcPath, ZINI** ppstIni)
{
    if (ppstIni == nullptr) {
        ZINI_LOG_ERR("IniCreate null parameter.");
        return 1;
    }
    *ppstIni = nullptr;
    if (pcPath == nullptr) {
        *ppstIni = newDoc();
        if (*ppstIni == nullptr) {
            ZINI_LOG_ERR("IniCreate init ini fail.");
            return 1;
        }
        return ZINI_NO_PATH;
    }
    char* buf = nullptr;
    size_t size = 0;
    if (Zfile_Load(pcPath, &buf, &size) != 0 || buf == nullptr) {
        *ppstIni = newDoc();
        if (*ppstIni == nullptr) {
            ZINI_LOG_ERR("IniCreate init ini fail.");
            return 1;
        }
        return ZINI_LOAD_FAILED;
    }
    if (size > 0xFFFFFFF0u) {
        Zos_Free(buf);
        *ppstIni = newDoc();
        return *ppstIni != nullptr ? ZINI_LOAD_FAILED : 1;
    }
    const int32_t r = Zini_CreateFromText(buf, uint32_t(size), ppstIni);
    Zos_Free(buf);
    return r;
}

void Zini_Delete(ZINI* pstIni)
{
    if (pstIni != nullptr) {
        Zos_DbufDelete(pstIni->pstDbuf);
    }
}

uint32_t Zini_GetSectCount(ZINI* pstIni)
{
    return pstIni != nullptr ? pstIni->stSects.iCount : 0;
}

const char* Zini_GetSectName(ZINI* pstIni, uint32_t iSect)
{
    INI_SECT* s = pstIni != nullptr ? static_cast<INI_SECT*>(at(&pstIni->stSects, iSect)) : nullptr;
    return s != nullptr ? terminated(s->stName) : nullptr;
}

uint32_t Zini_GetKeyCount(ZINI* pstIni, uint32_t iSect)
{
    INI_SECT* s = pstIni != nullptr ? static_cast<INI_SECT*>(at(&pstIni->stSects, iSect)) : nullptr;
    return s != nullptr ? s->stKeys.iCount : 0;
}

const char* Zini_GetKeyName(ZINI* pstIni, uint32_t iSect, uint32_t iKey)
{
    INI_SECT* s = pstIni != nullptr ? static_cast<INI_SECT*>(at(&pstIni->stSects, iSect)) : nullptr;
    INI_KEY* k = s != nullptr ? static_cast<INI_KEY*>(at(&s->stKeys, iKey)) : nullptr;
    return k != nullptr ? terminated(k->stName) : nullptr;
}

const char* Zini_GetKeyStr(ZINI* pstIni, uint32_t iSect, uint32_t iKey, const char* pcDefault)
{
    INI_SECT* s = pstIni != nullptr ? static_cast<INI_SECT*>(at(&pstIni->stSects, iSect)) : nullptr;
    INI_KEY* k = s != nullptr ? static_cast<INI_KEY*>(at(&s->stKeys, iKey)) : nullptr;
    const char* v = k != nullptr ? terminated(k->stValue) : nullptr;
    return v != nullptr ? v : pcDefault;
}

uint32_t Zini_GetXStr(ZINI* pstIni, const char* pcSect, const char* pcKey, const char* pcDefault,
                      ST_ZOS_SSTR* pstOut)
{
    if (pcDefault == nullptr || pstOut == nullptr) {
        return 1;
    }
    pstOut->pcData = const_cast<char*>(pcDefault);
    pstOut->iLen = uint32_t(strlen(pcDefault));
    if (pstIni == nullptr || pcSect == nullptr || pcKey == nullptr) {
        return 0;
    }
    /* every section of the name counts; the last that holds the key wins */
    for (ZINI_LST_NODE* n = ZINI_LST_FIRST(&pstIni->stSects); n != nullptr; n = n->pstNext) {
        INI_SECT* s = static_cast<INI_SECT*>(n->pData);
        if (!same(s->stName, pcSect)) {
            continue;
        }
        INI_KEY* k = findKey(s, pcKey);
        if (k != nullptr && k->stValue.iLen != 0) {
            *pstOut = k->stValue;
        }
    }
    return 0;
}

const char* Zini_GetStr(ZINI* pstIni, const char* pcSect, const char* pcKey, const char* pcDefault)
{
    if (pstIni == nullptr || pcSect == nullptr || pcKey == nullptr) {
        return pcDefault;
    }
    const char* found = nullptr;
    for (ZINI_LST_NODE* n = ZINI_LST_FIRST(&pstIni->stSects); n != nullptr; n = n->pstNext) {
        INI_SECT* s = static_cast<INI_SECT*>(n->pData);
        if (!same(s->stName, pcSect)) {
            continue;
        }
        INI_KEY* k = findKey(s, pcKey);
        if (k != nullptr && k->stValue.iLen != 0) {
            found = terminated(k->stValue);
        }
    }
    return found != nullptr ? found : pcDefault;
}

uint32_t Zini_PutStr(ZINI* pstIni, const char* pcSect, const char* pcKey, const ST_ZOS_SSTR* pstValue)
{
    if (pstIni == nullptr || pcSect == nullptr || pcKey == nullptr || pstValue == nullptr ||
        pstValue->pcData == nullptr || pstValue->iLen == 0) {
        ZINI_LOG_ERR("PutStr null parameter(s).");
        return 1;
    }
    INI_SECT* s = findSect(pstIni, pcSect);
    if (s == nullptr) {
        void* rec = nullptr;
        Abnf_ListAllocData(pstIni->pstDbuf, sizeof(INI_SECT), &rec);
        if (rec == nullptr) {
            return 1;
        }
        s = static_cast<INI_SECT*>(rec);
        if (!copyInto(pstIni, pcSect, uint32_t(strlen(pcSect)), &s->stName)) {
            return 1;
        }
        append(&pstIni->stSects, s);
    }
    INI_KEY* k = findKey(s, pcKey);
    if (k == nullptr) {
        void* rec = nullptr;
        Abnf_ListAllocData(pstIni->pstDbuf, sizeof(INI_KEY), &rec);
        if (rec == nullptr) {
            return 1;
        }
        k = static_cast<INI_KEY*>(rec);
        if (!copyInto(pstIni, pcKey, uint32_t(strlen(pcKey)), &k->stName)) {
            return 1;
        }
        append(&s->stKeys, k);
    }
    return copyInto(pstIni, pstValue->pcData, pstValue->iLen, &k->stValue) ? 0 : 1;
}

} // extern "C"
