// String and number utilities.
#include "zos/zos_str.h"

#include <string.h>

#include "zos/zos_log.h"
#include "zos/zos_print.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_sbuf.h"

namespace {

constexpr uint8_t C = ZOS_CTYPE_CNTRL, S = ZOS_CTYPE_SPACE, B = ZOS_CTYPE_BLANK,
                  P = ZOS_CTYPE_PUNCT, D = ZOS_CTYPE_DIGIT | ZOS_CTYPE_XDIGIT,
                  U = ZOS_CTYPE_UPPER, UX = ZOS_CTYPE_UPPER | ZOS_CTYPE_XDIGIT,
                  L = ZOS_CTYPE_LOWER, LX = ZOS_CTYPE_LOWER | ZOS_CTYPE_XDIGIT;

uint8_t ctype(uint8_t c) { return g_aucZosCtype[c + 1]; }

char fold(char c)
{
    auto u = static_cast<uint8_t>(c);
    return (ctype(u) & ZOS_CTYPE_UPPER) ? static_cast<char>(u + 32) : c;
}

bool isLeading(char c, bool crlf)
{
    return c == ' ' || c == '\t' || (crlf && (c == '\r' || c == '\n'));
}

bool isTrailing(char c, bool crlf) { return c == '\0' || isLeading(c, crlf); }

// The length of a counted or NUL-terminated text.
uint32_t textLen(char *p, const uint32_t *len) { return len ? *len : static_cast<uint32_t>(strlen(p)); }

// Stores the new end: a NUL for a NUL-terminated text, the length for a counted one.
void setEnd(char *p, uint32_t *len, uint32_t n)
{
    if (len)
        *len = n;
    else
        p[n] = '\0';
}

template <bool Fold>
uint32_t eqN(const char *a, uint32_t alen, const char *b, uint32_t blen)
{
    if (!a || !b || alen == 0 || blen == 0 || alen != blen)
        return 1;
    for (uint32_t i = 0; i < alen; ++i) {
        char x = Fold ? fold(a[i]) : a[i];
        char y = Fold ? fold(b[i]) : b[i];
        if (x != y)
            return 1;
    }
    return 0;
}

template <bool Fold>
int32_t cmpN(const char *a, const char *b, uint32_t n)
{
    if (n == 0 || (!a && !b))
        return 0;
    if (!a)
        return -static_cast<int32_t>(static_cast<uint8_t>(b[0]));
    if (!b)
        return static_cast<uint8_t>(a[0]);
    for (uint32_t i = 0; i < n; ++i) {
        auto x = static_cast<uint8_t>(Fold ? fold(a[i]) : a[i]);
        auto y = static_cast<uint8_t>(Fold ? fold(b[i]) : b[i]);
        if (x != y)
            return static_cast<int32_t>(x) - static_cast<int32_t>(y);
        if (x == 0)
            return 0;
    }
    return 0;
}

// Reads a signed or unsigned decimal text with an exact range test: at the
// maximum digit count the digits are compared with those of the limit.
bool readDecimal(const char *text, uint32_t len, bool allowSign, uint32_t maxDigits,
                 const char *posLimit, const char *negLimit, int64_t *out)
{
    *out = 0;
    if (!text)
        return false;
    if (len == 0)
        len = static_cast<uint32_t>(strlen(text));
    bool neg = false;
    uint32_t i = 0;
    if (allowSign && len && (text[0] == '+' || text[0] == '-')) {
        neg = text[0] == '-';
        i = 1;
    }
    uint32_t digits = len - i;
    if (digits == 0 || digits > maxDigits)
        return false;
    for (uint32_t k = i; k < len; ++k)
        if (text[k] < '0' || text[k] > '9')
            return false;
    if (digits == maxDigits) {
        const char *limit = neg ? negLimit : posLimit;
        for (uint32_t k = 0; k < digits; ++k) {
            if (text[i + k] < limit[k])
                break;
            if (text[i + k] > limit[k])
                return false;
        }
    }
    int64_t v = 0;
    for (uint32_t k = i; k < len; ++k)
        v = neg ? v * 10 - (text[k] - '0') : v * 10 + (text[k] - '0');
    *out = v;
    return true;
}

template <typename T>
uint32_t toNumber(const char *text, uint32_t len, T *out, bool sign, uint32_t digits,
                  const char *pos, const char *neg)
{
    if (out)
        *out = 0;
    int64_t v;
    if (!out || !readDecimal(text, len, sign, digits, pos, neg, &v))
        return 1;
    *out = static_cast<T>(v);
    return 0;
}

uint32_t numberText(char *dst, uint32_t size, const char *fmt, ...)
{
    if (!dst || size == 0)
        return 1;
    char tmp[32];
    va_list ap;
    va_start(ap, fmt);
    Zos_VSNPrintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    return Zos_NStrCpy(dst, size, tmp);
}

} // namespace

extern "C" {

const uint8_t g_aucZosCtype[257] = {
    0, // end-of-file
    C, C, C, C, C, C, C, C, C, C | S | B, C | S, C | S, C | S, C | S, C, C, // 0-15
    C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C,                         // 16-31
    S | B, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,                     // 32-47
    D, D, D, D, D, D, D, D, D, D, P, P, P, P, P, P,                         // 48-63
    P, UX, UX, UX, UX, UX, UX, U, U, U, U, U, U, U, U, U,                   // 64-79
    U, U, U, U, U, U, U, U, U, U, U, P, P, P, P, P,                         // 80-95
    P, LX, LX, LX, LX, LX, LX, L, L, L, L, L, L, L, L, L,                   // 96-111
    L, L, L, L, L, L, L, L, L, L, L, P, P, P, P, C,                         // 112-127
    // 128-255: no class
};

const uint8_t *Zos_GetZosCType(void) { return g_aucZosCtype; }

void Zos_MemSet(void *pDst, uint8_t ucByte, uint32_t iLen)
{
    if (pDst)
        memset(pDst, ucByte, iLen);
}

void Zos_MemCpy(void *pDst, const void *pSrc, uint32_t iLen)
{
    if (pDst && pSrc && pDst != pSrc && iLen)
        memcpy(pDst, pSrc, iLen);
}

int32_t Zos_MemCmp(const void *pA, const void *pB, uint32_t iLen)
{
    if (!pA || !pB)
        return 0;
    auto *a = static_cast<const uint8_t *>(pA);
    auto *b = static_cast<const uint8_t *>(pB);
    for (uint32_t i = 0; i < iLen; ++i)
        if (a[i] != b[i])
            return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
    return 0;
}

void Zos_ZeroMem(void *pDst, uint32_t iLen)
{
    if (pDst && iLen)
        memset(pDst, 0, iLen);
}

uint32_t Zos_StrLen(const char *pcText) { return pcText ? static_cast<uint32_t>(strlen(pcText)) : 0; }

char *Zos_StrCpy(char *pcDst, const char *pcSrc)
{
    return (pcDst && pcSrc) ? strcpy(pcDst, pcSrc) : nullptr;
}

char *Zos_StrNCpy(char *pcDst, const char *pcSrc, uint32_t iN)
{
    if (!pcDst || !pcSrc)
        return nullptr;
    uint32_t i = 0;
    for (; i < iN; ++i) {
        pcDst[i] = pcSrc[i];
        if (!pcSrc[i])
            break;
    }
    return pcDst;
}

char *Zos_StrCat(char *pcDst, const char *pcSrc)
{
    return (pcDst && pcSrc) ? strcat(pcDst, pcSrc) : nullptr;
}

char *Zos_StrChr(const char *pcText, char cChr)
{
    return pcText ? const_cast<char *>(strchr(pcText, cChr)) : nullptr;
}

char *Zos_StrChrN(const char *pcText, uint32_t iN, char cChr)
{
    if (!pcText)
        return nullptr;
    for (uint32_t i = 0; i < iN; ++i) {
        if (pcText[i] == cChr)
            return const_cast<char *>(pcText + i);
        if (!pcText[i])
            break;
    }
    return nullptr;
}

char *Zos_StrRChr(const char *pcText, char cChr)
{
    if (!pcText || !cChr)
        return nullptr;
    return const_cast<char *>(strrchr(pcText, cChr));
}

char *Zos_StrRChrN(const char *pcBuf, uint32_t iN, char cChr)
{
    if (!pcBuf)
        return nullptr;
    for (uint32_t i = iN; i-- > 0;)
        if (pcBuf[i] == cChr)
            return const_cast<char *>(pcBuf + i);
    return nullptr;
}

char *Zos_StrStr(const char *pcText, const char *pcNeedle)
{
    if (!pcText || !pcNeedle)
        return nullptr;
    return const_cast<char *>(strstr(pcText, pcNeedle));
}

char *Zos_StrIStr(const char *pcText, const char *pcNeedle)
{
    if (!pcText || !pcNeedle)
        return nullptr;
    size_t n = strlen(pcNeedle);
    for (const char *p = pcText;; ++p) {
        size_t k = 0;
        while (k < n && p[k] && fold(p[k]) == fold(pcNeedle[k]))
            ++k;
        if (k == n)
            return const_cast<char *>(p);
        if (!*p)
            return nullptr;
    }
}

char *Zos_StrStrN(const char *pcBuf, uint32_t iN, const char *pcNeedle)
{
    if (!pcBuf || iN == 0 || !pcNeedle)
        return nullptr;
    size_t n = strlen(pcNeedle);
    if (n == 0)
        return const_cast<char *>(pcBuf);
    for (uint32_t i = 0; i + n <= iN && pcBuf[i]; ++i)
        if (memcmp(pcBuf + i, pcNeedle, n) == 0 && !memchr(pcBuf + i, '\0', n))
            return const_cast<char *>(pcBuf + i);
    return nullptr;
}

int32_t Zos_StrCmp(const char *pcA, const char *pcB)
{
    if (!pcA || !pcB)
        return -1;
    size_t i = 0;
    while (pcA[i] && pcA[i] == pcB[i])
        ++i;
    return static_cast<int32_t>(static_cast<signed char>(pcA[i])) -
           static_cast<int32_t>(static_cast<signed char>(pcB[i]));
}

int32_t Zos_StrICmp(const char *pcA, const char *pcB)
{
    if (!pcA || !pcB)
        return -1;
    for (size_t i = 0;; ++i) {
        char a = pcA[i], b = pcB[i];
        if (!a || !b)
            return static_cast<int32_t>(static_cast<signed char>(a)) -
                   static_cast<int32_t>(static_cast<signed char>(b));
        auto x = static_cast<uint8_t>(fold(a)), y = static_cast<uint8_t>(fold(b));
        if (x != y)
            return static_cast<int32_t>(x) - static_cast<int32_t>(y);
    }
}

int32_t Zos_StrNCmp(const char *pcA, const char *pcB, uint32_t iN) { return cmpN<false>(pcA, pcB, iN); }

int32_t Zos_StrNICmp(const char *pcA, const char *pcB, uint32_t iN) { return cmpN<true>(pcA, pcB, iN); }

char *Zos_StrTok(char *pcText, const char *pcDelims, char **ppcCursor)
{
    if (!pcDelims || !ppcCursor)
        return nullptr;
    char *p = pcText ? pcText : *ppcCursor;
    if (!p) {
        *ppcCursor = nullptr;
        return nullptr;
    }
    p += strspn(p, pcDelims);
    if (!*p) {
        *ppcCursor = nullptr;
        return nullptr;
    }
    char *end = p + strcspn(p, pcDelims);
    if (*end) {
        *end = '\0';
        *ppcCursor = end + 1;
    } else {
        *ppcCursor = nullptr;
    }
    return p;
}

uint32_t Zos_StrCmpL(const char *pcA, const char *pcB)
{
    return eqN<false>(pcA, Zos_StrLen(pcA), pcB, Zos_StrLen(pcB));
}

uint32_t Zos_StrICmpL(const char *pcA, const char *pcB)
{
    return eqN<true>(pcA, Zos_StrLen(pcA), pcB, Zos_StrLen(pcB));
}

uint32_t Zos_NStrCmp(const char *pcA, uint32_t iALen, const char *pcB, uint32_t iBLen)
{
    return eqN<false>(pcA, iALen, pcB, iBLen);
}

uint32_t Zos_NStrICmp(const char *pcA, uint32_t iALen, const char *pcB, uint32_t iBLen)
{
    return eqN<true>(pcA, iALen, pcB, iBLen);
}

uint32_t Zos_StrCmpN(const char *pcText, const char *pcBuf, uint32_t iN)
{
    return eqN<false>(pcText, Zos_StrLen(pcText), pcBuf, iN);
}

uint32_t Zos_StrICmpN(const char *pcText, const char *pcBuf, uint32_t iN)
{
    return eqN<true>(pcText, Zos_StrLen(pcText), pcBuf, iN);
}

uint32_t Zos_NStrCpy(char *pcDst, uint32_t iSize, const char *pcText)
{
    if (!pcDst || iSize == 0)
        return 1;
    return Zos_NStrNCpy(pcDst, iSize, pcText, Zos_StrLen(pcText));
}

uint32_t Zos_NStrNCpy(char *pcDst, uint32_t iSize, const char *pcSrc, uint32_t iCount)
{
    if (!pcDst || iSize == 0)
        return 1;
    uint32_t n = pcSrc ? (iCount < iSize - 1 ? iCount : iSize - 1) : 0;
    if (n)
        memmove(pcDst, pcSrc, n);
    pcDst[n] = '\0';
    return 0;
}

uint32_t Zos_NStrUXCpy(char *pcDst, uint32_t iSize, const ST_ZOS_SSTR *pstSrc)
{
    bool empty = !pstSrc || !pstSrc->pcData || pstSrc->iLen == 0;
    if (!pcDst || iSize == 0)
        return empty ? 0 : 1;
    if (empty) {
        pcDst[0] = '\0';
        return 0;
    }
    return Zos_NStrNCpy(pcDst, iSize, pstSrc->pcData, pstSrc->iLen);
}

uint32_t Zos_StrFCpy(char **ppcCursor, uint16_t *pwRoom, const char *pcText)
{
    if (!ppcCursor || !*ppcCursor || !pwRoom || *pwRoom == 0 || !pcText)
        return 1;
    size_t n = strlen(pcText);
    if (n + 1 > *pwRoom)
        return 1;
    memcpy(*ppcCursor, pcText, n);
    *ppcCursor += n;
    *pwRoom = static_cast<uint16_t>(*pwRoom - n);
    **ppcCursor = '\0';
    return 0;
}

uint32_t Zos_TrimLeft(char **ppcText, uint32_t *piLen, uint32_t bCrLf)
{
    if (!ppcText || !*ppcText)
        return 1;
    char *p = *ppcText;
    uint32_t n = textLen(p, piLen);
    uint32_t i = 0;
    while (i < n && isLeading(p[i], bCrLf))
        ++i;
    *ppcText = p + i;
    if (piLen)
        *piLen = n - i;
    return 0;
}

uint32_t Zos_TrimRight(char **ppcText, uint32_t *piLen, uint32_t bCrLf)
{
    if (!ppcText || !*ppcText)
        return 1;
    char *p = *ppcText;
    uint32_t n = textLen(p, piLen);
    uint32_t e = n;
    while (e > 0 && isTrailing(p[e - 1], bCrLf))
        --e;
    if (e == 0) // only trailing characters: left as it is
        return 0;
    setEnd(p, piLen, e);
    return 0;
}

uint32_t Zos_Trim(char **ppcText, uint32_t *piLen, uint32_t bCrLf)
{
    if (Zos_TrimLeft(ppcText, piLen, bCrLf) != 0)
        return 1;
    return Zos_TrimRight(ppcText, piLen, bCrLf);
}

uint32_t Zos_TrimX(char **ppcText, uint32_t *piLen, uint32_t bCrLf)
{
    if (!ppcText || !*ppcText)
        return 1;
    char *p = *ppcText;
    uint32_t n = textLen(p, piLen);
    uint32_t s = 0;
    while (s < n && isLeading(p[s], bCrLf))
        ++s;
    uint32_t e = n;
    while (e > s && isTrailing(p[e - 1], bCrLf))
        --e;
    *ppcText = p + s;
    setEnd(p + s, piLen, e - s);
    return 0;
}

uint32_t Zos_TrimAllX(char **ppcText, uint32_t *piLen, uint32_t bCrLf)
{
    if (Zos_TrimX(ppcText, piLen, bCrLf) != 0)
        return 1;
    char *p = *ppcText;
    uint32_t n = textLen(p, piLen);
    uint32_t w = 0;
    for (uint32_t r = 0; r < n; ++r) {
        if (isLeading(p[r], bCrLf) && w > 0 && isLeading(p[w - 1], bCrLf) && r > 0 &&
            isLeading(p[r - 1], bCrLf))
            continue; // inside a run: only its first character stays
        p[w++] = p[r];
    }
    setEnd(p, piLen, w);
    return 0;
}

uint32_t Zos_TrimAll(char **ppcText, uint32_t *piLen, uint32_t bCrLf)
{
    return Zos_TrimAllX(ppcText, piLen, bCrLf);
}

uint32_t Zos_UintToStr(uint32_t iValue, char *pcDst, uint32_t iSize)
{
    return numberText(pcDst, iSize, "%u", iValue);
}

uint32_t Zos_UlToStr(unsigned long ulValue, char *pcDst, uint32_t iSize)
{
    return numberText(pcDst, iSize, "%lu", ulValue);
}

uint32_t Zos_LongToStr(long lValue, char *pcDst, uint32_t iSize)
{
    return numberText(pcDst, iSize, "%ld", lValue);
}

uint32_t Zos_IntToStr(int32_t iValue, char *pcDst, uint32_t iSize)
{
    return numberText(pcDst, iSize, "%d", iValue);
}

uint32_t Zos_UsToStr(uint16_t wValue, char *pcDst, uint32_t iSize)
{
    return numberText(pcDst, iSize, "%u", static_cast<uint32_t>(wValue));
}

uint32_t Zos_UcToStr(uint8_t ucValue, char *pcDst, uint32_t iSize)
{
    return numberText(pcDst, iSize, "%d", static_cast<int32_t>(ucValue));
}

uint32_t Zos_StrToUint(const char *pcText, uint32_t iLen, uint32_t *piValue)
{
    return toNumber(pcText, iLen, piValue, false, 10, "4294967295", "");
}

uint32_t Zos_StrToUl(const char *pcText, uint32_t iLen, unsigned long *pulValue)
{
    return toNumber(pcText, iLen, pulValue, false, 10, "4294967295", "");
}

uint32_t Zos_StrToInt(const char *pcText, uint32_t iLen, int32_t *piValue)
{
    return toNumber(pcText, iLen, piValue, true, 10, "2147483647", "2147483648");
}

uint32_t Zos_StrToLong(const char *pcText, uint32_t iLen, long *plValue)
{
    return toNumber(pcText, iLen, plValue, true, 10, "2147483647", "2147483648");
}

uint32_t Zos_StrToUs(const char *pcText, uint32_t iLen, uint16_t *pwValue)
{
    return toNumber(pcText, iLen, pwValue, false, 5, "65535", "");
}

uint32_t Zos_StrToShort(const char *pcText, uint32_t iLen, int16_t *psValue)
{
    return toNumber(pcText, iLen, psValue, true, 5, "32767", "32768");
}

uint32_t Zos_StrToUc(const char *pcText, uint32_t iLen, uint8_t *pucValue)
{
    return toNumber(pcText, iLen, pucValue, false, 3, "255", "");
}

uint32_t Zos_StrToChar(const char *pcText, uint32_t iLen, int8_t *pcValue)
{
    return toNumber(pcText, iLen, pcValue, true, 3, "127", "128");
}

uint32_t Zos_XStrToUint(const char *pcText, uint32_t iLen, uint32_t *piValue)
{
    if (piValue)
        *piValue = 0;
    if (!pcText || !piValue)
        return 1;
    if (iLen == 0)
        iLen = static_cast<uint32_t>(strlen(pcText));
    if (iLen == 0 || iLen > 8)
        return 1;
    uint32_t v = 0;
    for (uint32_t i = 0; i < iLen; ++i) {
        auto c = static_cast<uint8_t>(pcText[i]);
        if (!(ctype(c) & ZOS_CTYPE_XDIGIT))
            return 1;
        uint32_t d = (ctype(c) & ZOS_CTYPE_DIGIT) ? c - '0' : (static_cast<uint8_t>(fold(static_cast<char>(c))) - 'a' + 10);
        v = v * 16 + d;
    }
    *piValue = v;
    return 0;
}

uint32_t Zos_StrToBool(const char *pcText, uint32_t iLen, uint32_t *pbValue)
{
    if (pbValue)
        *pbValue = 0;
    uint32_t v = 0;
    if (iLen == 0 || Zos_StrToUint(pcText, iLen, &v) != 0) {
        Zos_LogError(Zos_LogGetZosId(), 0, "StrToBool get data.");
        return 1;
    }
    if (pbValue)
        *pbValue = v ? 1 : 0;
    return 0;
}

} // extern "C"

namespace {
void *dbufPieceAlloc(void *pBlock, size_t zSize)
{
    return zSize > 0xFFFFFFFFu ? nullptr : Zos_DbufAlloc(static_cast<ST_ZOS_DBUF *>(pBlock), (uint32_t)zSize);
}
} // namespace

uint32_t Zos_SStrXCpy(struct tagZOS_DBUF *pstDbuf, ST_ZOS_SSTR *pstDst, const ST_ZOS_SSTR *pstSrc)
{
    return Zos_UbufCpyXSStrT(dbufPieceAlloc, pstDbuf, pstSrc, pstDst);
}
