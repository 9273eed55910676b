/*
 * Turns addresses into text and back, and hands byte order, host look-up and network start and
 * stop to the platform port. Each wrapper fetches its port operation by slot number at call time.
 * When the slot is empty, starting still reports 0, byte-order calls return their input unchanged,
 * and text parsing and look-ups return 1. Formatting is done here from raw address bytes, whereas
 * IPv4 parsing belongs to the port, which the IPv6 parser also uses for a dotted tail. Between
 * calls the code keeps one piece of state, the text buffer that Zos_InetNtoa holds for each
 * thread.
 */
#include "zos/zos_inet.h"

#include <stdio.h>
#include <string.h>

#include "zos/zos_env.h"
#include "zos/zos_log.h"
#include "zos/zos_osdep.h"

namespace {

using zosdep::slot;

// The numbers select entries of the port's operation table and pair with the PFN_ types in the
// header. Fetching a slot with another type would call it through the wrong signature.
constexpr uint32_t SLOT_NET_START = 49;
constexpr uint32_t SLOT_NET_STOP = 50;
constexpr uint32_t SLOT_INET_ADDR = 51;
constexpr uint32_t SLOT_NTOHL = 52;
constexpr uint32_t SLOT_HTONL = 53;
constexpr uint32_t SLOT_NTOHS = 54;
constexpr uint32_t SLOT_HTONS = 55;
constexpr uint32_t SLOT_GETHOSTBYNAME = 63;
constexpr uint32_t SLOT_GETHOSTBYNAME_ASYNC = 64;
constexpr uint32_t SLOT_CANCEL_GETHOST = 65;
constexpr uint32_t SLOT_GETLOCALIP = 66;

/* "%u.%u.%u.%u" of 4 bytes, first octet first; the length written. */
int formatIpv4(const uint8_t *p, char *pcBuf, size_t zSize)
{
    // Working on bytes instead of a 32-bit value gives the same text on little- and big-endian
    // hosts.
    return snprintf(pcBuf, zSize, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
}

/* IPv6 text: the longest zero run (leftmost of equals; a trailing run of one
 * word does not count) becomes "::"; ::a.b.c.d and ::ffff:a.b.c.d forms. */
void formatIpv6(const uint8_t *p, char *pcOut, size_t zSize /* 46 bytes hold any address */)
{
    uint16_t w[8];
    for (int i = 0; i < 8; ++i) w[i] = (uint16_t)((p[2 * i] << 8) | p[2 * i + 1]);

    // A start of -1 equals no word index, so an address without a counting zero run prints all
    // eight words and no "::".
    int iRunStart = -1, iRunLen = 0;
    for (int i = 0; i < 8;) {
        if (w[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && w[j] == 0) ++j;
        int n = j - i;
        // A run that reaches the last word needs two words: 1:2:3:4:5:6:7:0 keeps its final 0,
        // while 1:0:3:4:5:6:7:8 becomes 1::3:4:5:6:7:8.
        bool bCounts = !(j == 8 && n < 2);
        if (bCounts && n > iRunLen) {
            iRunStart = i;
            iRunLen = n;
        }
        i = j;
    }

    char acDotted[16];
    // The length must be exactly 6, so word 6 is not zero here. The address ::1 has a run of 7 and
    // takes the hex path below, as does the all-zero address, which prints as "::".
    if (iRunStart == 0 && iRunLen == 6) {
        formatIpv4(p + 12, acDotted, sizeof(acDotted));
        snprintf(pcOut, zSize, "::%s", acDotted);
        return;
    }
    if (iRunStart == 0 && iRunLen == 5 && w[5] == 0xFFFF) {
        formatIpv4(p + 12, acDotted, sizeof(acDotted));
        snprintf(pcOut, zSize, "::ffff:%s", acDotted);
        return;
    }
    // Every piece is appended within the size; a text that does not fit
    // is cut, never written past the end.
    size_t o = 0;
    auto put = [&](const char *pcFmt, unsigned v) {
        if (o + 1 >= zSize) return;
        int n = snprintf(pcOut + o, zSize - o, pcFmt, v);
        // snprintf returns the length it wanted, not what it stored, so the advance is held to
        // zSize - o - 1. That keeps o on the terminating NUL and the next piece inside the buffer.
        if (n > 0) o += (size_t)n < zSize - o ? (size_t)n : zSize - o - 1;
    };
    if (zSize) pcOut[0] = '\0';
    for (int i = 0; i < 8;) {
        if (i == iRunStart) {
            put("::", 0);
            i += iRunLen;
            continue;
        }
        // The "::" already supplies the colon in front of the word after the run. In 2001:db8::1
        // the run starts at 2 with length 5, so word 7 gets none.
        if (i > 0 && i != iRunStart + iRunLen) put(":", 0);
        put("%x", w[i]);
        ++i;
    }
}

// The -1 for anything else, the closing NUL included, is what ends the digit loop in parseIpv6.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* IPv6 text to 16 bytes; see Zos_InetPton. */
uint32_t parseIpv6(const char *pcText, uint8_t *pucOut)
{
    // The result is cleared first and filled at the very end, so refused text leaves 16 zero
    // bytes.
    memset(pucOut, 0, 16);
    uint16_t w[8] = {0};
    // n counts the words stored so far; iGap is the word index at which "::" stood, or -1 while
    // none was seen.
    int n = 0, iGap = -1;
    const char *p = pcText;
    if (p[0] == ':') {
        if (p[1] != ':') return 1;
        iGap = 0;
        p += 2;
    }
    while (*p) {
        const char *pcGroup = p;
        uint32_t v = 0;
        int iDigits = 0, d;
        while ((d = hexDigit(*p)) >= 0) {
            // Four hex digits are the most a 16-bit word can hold, so v fits the later cast.
            if (++iDigits > 4) return 1;
            v = (v << 4) | (uint32_t)d;
            ++p;
        }
        if (*p == '.') {
            /* Only ::a.b.c.d and ::ffff:a.b.c.d carry a dotted tail. */
            if (iGap != 0 || !(n == 0 || (n == 1 && w[0] == 0xFFFF))) return 1;
            PFN_ZOSOSDEP_INETADDR pfnAddr = slot<PFN_ZOSOSDEP_INETADDR>(SLOT_INET_ADDR);
            uint32_t iAddr = 0;
            if (!pfnAddr || pfnAddr(pcGroup, &iAddr) != 0) return 1;
            const uint8_t *b = reinterpret_cast<const uint8_t *>(&iAddr);
            w[n++] = (uint16_t)((b[0] << 8) | b[1]);
            w[n++] = (uint16_t)((b[2] << 8) | b[3]);
            break;
        }
        // Refuses an empty group, such as a third colon after "::", and a ninth word, which would
        // land outside w.
        if (iDigits == 0 || n == 8) return 1;
        w[n++] = (uint16_t)v;
        if (*p == ':') {
            ++p;
            if (*p == ':') {
                // With two gaps it would be undecidable how many zero words each stands for.
                if (iGap >= 0) return 1;
                iGap = n;
                ++p;
            }
        } else if (*p) {
            return 1;
        }
    }
    // Moves the words after the gap to the end and clears the space between. 2001:db8::1 has n 3
    // and iGap 2, so w[2] goes to w[7] and words 2 to 6 become 0. Copying from the last word down
    // keeps overlapping words from being overwritten before they are read.
    if (iGap >= 0 && n < 8) {
        int iAfter = n - iGap;
        for (int i = 0; i < iAfter; ++i) w[7 - i] = w[n - 1 - i];
        for (int i = iGap; i < 8 - iAfter; ++i) w[i] = 0;
    }
    for (int i = 0; i < 8; ++i) {
        pucOut[2 * i] = (uint8_t)(w[i] >> 8);
        pucOut[2 * i + 1] = (uint8_t)w[i];
    }
    return 0;
}

} // namespace

extern "C" {

uint32_t Zos_InetInit(void)
{
    PFN_ZOSOSDEP_NETSTART pfn = slot<PFN_ZOSOSDEP_NETSTART>(SLOT_NET_START);
    return pfn ? pfn() : 0;
}

void Zos_InetDestroy(void)
{
    PFN_ZOSOSDEP_NETSTOP pfn = slot<PFN_ZOSOSDEP_NETSTOP>(SLOT_NET_STOP);
    if (pfn) pfn();
}

// The result is zeroed before the text is looked at, so null text or an empty slot leaves 0 and
// not an old value.
uint32_t Zos_InetAddr(const char *pcText, uint32_t *piAddr)
{
    if (!piAddr) return 1;
    *piAddr = 0;
    if (!pcText) return 1;
    PFN_ZOSOSDEP_INETADDR pfn = slot<PFN_ZOSOSDEP_INETADDR>(SLOT_INET_ADDR);
    return pfn ? pfn(pcText, piAddr) : 1;
}

uint32_t Zos_InetNtoa(uint32_t iAddr, const char **ppcText)
{
    // Two results used in one expression share this buffer and would both show the second address;
    // copy the first one before the next call.
    static thread_local char acText[ZOS_INET_IPV4_STR_SIZE];
    if (!ppcText) return 1;
    // The buffer is emptied and handed out before the environment check, so the caller holds a
    // readable string even when 1 is returned.
    acText[0] = '\0';
    *ppcText = acText;
    if (!Zos_EnvLocate()) return 1;
    formatIpv4(reinterpret_cast<const uint8_t *>(&iAddr), acText, sizeof(acText));
    return 0;
}

const char *Zos_InetNtoaX(uint32_t iAddr)
{
    const char *pcText = "";
    Zos_InetNtoa(iAddr, &pcText);
    return pcText;
}

uint32_t Zos_InetNtohl(uint32_t iValue)
{
    PFN_ZOSOSDEP_INET32 pfn = slot<PFN_ZOSOSDEP_INET32>(SLOT_NTOHL);
    return pfn ? pfn(iValue) : iValue;
}

uint32_t Zos_InetHtonl(uint32_t iValue)
{
    PFN_ZOSOSDEP_INET32 pfn = slot<PFN_ZOSOSDEP_INET32>(SLOT_HTONL);
    return pfn ? pfn(iValue) : iValue;
}

uint16_t Zos_InetNtohs(uint16_t wValue)
{
    PFN_ZOSOSDEP_INET16 pfn = slot<PFN_ZOSOSDEP_INET16>(SLOT_NTOHS);
    return pfn ? pfn(wValue) : wValue;
}

uint16_t Zos_InetHtons(uint16_t wValue)
{
    PFN_ZOSOSDEP_INET16 pfn = slot<PFN_ZOSOSDEP_INET16>(SLOT_HTONS);
    return pfn ? pfn(wValue) : wValue;
}

uint32_t Zos_InetNtop(uint32_t iType, const void *pAddr, char *pcBuf, uint32_t iSize)
{
    if (!pcBuf || !iSize) return 1;
    pcBuf[0] = '\0';
    if (!pAddr) return 1;
    // Formatting goes to a local buffer first, so the caller receives the whole text or an empty
    // string, not a cut address.
    char acText[48];
    if (iType == ZOS_INET_TYPE_IPV4)
        formatIpv4(static_cast<const uint8_t *>(pAddr), acText, sizeof(acText));
    else if (iType == ZOS_INET_TYPE_IPV6)
        formatIpv6(static_cast<const uint8_t *>(pAddr), acText, sizeof(acText));
    else {
        Zos_LogError(Zos_LogGetZosId(), 0, "InetNtop unsupported inet type.");
        return 1;
    }
    size_t zLen = strlen(acText);
    if (zLen + 1 > iSize) return 1;
    memcpy(pcBuf, acText, zLen + 1);
    return 0;
}

uint32_t Zos_InetPton(uint32_t iType, const char *pcText, void *pAddr)
{
    if (!pcText || !pAddr) return 1;
    if (iType == ZOS_INET_TYPE_IPV4) {
        memset(pAddr, 0, 4);
        PFN_ZOSOSDEP_INETADDR pfn = slot<PFN_ZOSOSDEP_INETADDR>(SLOT_INET_ADDR);
        // The port writes to a local integer that is then copied bytewise, so pAddr needs no
        // alignment and stays zero when the text is refused.
        uint32_t iAddr = 0;
        if (!pfn || pfn(pcText, &iAddr) != 0) return 1;
        memcpy(pAddr, &iAddr, 4);
        return 0;
    }
    if (iType == ZOS_INET_TYPE_IPV6) return parseIpv6(pcText, static_cast<uint8_t *>(pAddr));
    Zos_LogError(Zos_LogGetZosId(), 0, "InetPton unsupported inet type.");
    return 1;
}

uint32_t Zos_InetIpToStr(const ST_ZOS_INET_ADDR *pstAddr, char *pcBuf, uint32_t *piSize)
{
    if (!piSize || !pstAddr) return 1;
    uint32_t iNeed;
    if (pstAddr->wType == ZOS_INET_TYPE_IPV4)
        iNeed = ZOS_INET_IPV4_STR_SIZE;
    else if (pstAddr->wType == ZOS_INET_TYPE_IPV6)
        iNeed = ZOS_INET_IPV6_STR_SIZE;
    else {
        Zos_LogError(Zos_LogGetZosId(), 0, "InetIpToStr unsupported inet type.");
        return 1;
    }
    // A size query also returns 0, so 0 alone does not mean that text was written. The test uses
    // the fixed maximum: an IPv4 buffer of 10 bytes is turned down even if the text would fit.
    // After a conversion *piSize is the text length without the NUL.
    if (!pcBuf || *piSize < iNeed) {
        *piSize = iNeed;
        return 0;
    }
    // The union members share their first byte, so aucIpv6 serves as the address of the IPv4 bytes
    // as well.
    if (Zos_InetNtop(pstAddr->wType, pstAddr->u.aucIpv6, pcBuf, *piSize) != 0) {
        Zos_LogError(Zos_LogGetZosId(), 0, "InetIpToStr convert failed.");
        return 1;
    }
    *piSize = (uint32_t)strlen(pcBuf);
    return 0;
}

uint32_t Zos_InetGetHostByName(const char *pcName, ST_ZOS_INET_IPS *pstIps)
{
    if (!pcName) return 1;
    Zos_LogInfo(Zos_LogGetZosId(), 0, "get host(%s) ip address.", pcName);
    PFN_ZOSOSDEP_GETHOSTBYNAME pfn = slot<PFN_ZOSOSDEP_GETHOSTBYNAME>(SLOT_GETHOSTBYNAME);
    return pfn ? pfn(pcName, pstIps) : 1;
}

uint32_t Zos_InetGetHostByNameAsync(uint64_t ullCookie, PFN_ZOSINETHOSTCB pfnCb, const char *pcName)
{
    if (!pcName) return 1;
    Zos_LogInfo(Zos_LogGetZosId(), 0, "get host(%s) ip address.", pcName);
    PFN_ZOSOSDEP_GETHOSTBYNAMEASYNC pfn = slot<PFN_ZOSOSDEP_GETHOSTBYNAMEASYNC>(SLOT_GETHOSTBYNAME_ASYNC);
    return pfn ? pfn(ullCookie, pfnCb, pcName) : 1;
}

// The start call returns a mere status, so the cookie is the one handle by which a pending look-up
// can be named here.
void Zos_InetCancelGetHostByName(uint64_t ullCookie)
{
    PFN_ZOSOSDEP_CANCELGETHOST pfn = slot<PFN_ZOSOSDEP_CANCELGETHOST>(SLOT_CANCEL_GETHOST);
    if (!pfn) return;
    Zos_LogInfo(Zos_LogGetZosId(), 0, "cancel.");
    pfn(ullCookie);
}

uint32_t Zos_InetGetLocalIp(ST_ZOS_INET_IPS *pstIps)
{
    if (!pstIps) return 1;
    // Cleared first so that an empty slot leaves a valid list with no entries.
    pstIps->iCount = 0;
    PFN_ZOSOSDEP_GETLOCALIP pfn = slot<PFN_ZOSOSDEP_GETLOCALIP>(SLOT_GETLOCALIP);
    return pfn ? pfn(pstIps) : 1;
}

} // extern "C"
