// Internet-address operations of the Linux port.
#include "zos/port/zpios_inet.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>

#include <vector>

extern "C" {

// Turns address text, host names and the machine's own interfaces into IPv4 addresses in network
// byte order, and converts 16-bit and 32-bit values between host and network order. Look-ups write
// into storage the caller passes and return 0 on success, or 1 on a null argument or a failed
// look-up. They share no state, and the host look-up blocks the calling thread until the resolver
// answers.
uint32_t Zpios_NsInetAddr(const char *pcText, uint32_t *piAddr)
{
    if (!pcText || !piAddr) return 1;
    struct in_addr stAddr;
    if (inet_aton(pcText, &stAddr) == 0) return 1;
    /* All ones only from the text that says so. */
    if (stAddr.s_addr == 0xFFFFFFFFu && strcmp(pcText, "255.255.255.255") != 0) return 1;
    *piAddr = stAddr.s_addr;
    return 0;
}

uint32_t Zpios_NsInetNtohl(uint32_t iValue) { return ntohl(iValue); }
uint32_t Zpios_NsInetHtonl(uint32_t iValue) { return htonl(iValue); }
uint16_t Zpios_NsInetNtohs(uint16_t wValue) { return ntohs(wValue); }
uint16_t Zpios_NsInetHtons(uint16_t wValue) { return htons(wValue); }

uint32_t Zpios_NsInetGetHostByName(const char *pcName, ST_ZOS_INET_IPS *pstIps)
{
    if (!pcName || !pstIps) return 1;
    pstIps->iCount = 0;
    struct hostent stHost, *pstResult = nullptr;
    int iErr = 0;
    std::vector<char> buf(1024);
    for (;;) {
        int rc = gethostbyname_r(pcName, &stHost, buf.data(), buf.size(), &pstResult, &iErr);
        // ERANGE means the scratch buffer was too small, so it doubles from 1024 to 2048 and so
        // on. If 1048576 bytes still do not suffice, the look-up fails.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0) pstResult = nullptr;
        break;
    }
    if (!pstResult || pstResult->h_addrtype != AF_INET || pstResult->h_length != 4) return 1;
    for (char **pp = pstResult->h_addr_list; *pp && pstIps->iCount < ZOS_INET_IPS_MAX; ++pp) {
        uint32_t iAddr;
        memcpy(&iAddr, *pp, 4);
        // A zero address is skipped without using an entry, so a successful look-up can still
        // leave iCount at 0.
        if (iAddr == 0) continue;
        ST_ZOS_INET_ADDR *pstAddr = &pstIps->astAddrs[pstIps->iCount++];
        memset(pstAddr, 0, sizeof(*pstAddr));
        pstAddr->wType = ZOS_INET_TYPE_IPV4;
        pstAddr->u.iIp = iAddr;
    }
    return 0;
}

/* The first up, running, non-loopback IPv4 address; without a running one the
 * last up, non-loopback address. */
uint32_t Zpios_NsInetGetLocalIp(ST_ZOS_INET_IPS *pstIps)
{
    if (!pstIps) return 1;
    pstIps->iCount = 0;
    struct ifaddrs *pstList = nullptr;
    if (getifaddrs(&pstList) != 0) return 1;
    uint32_t iKept = 0;
    bool bHave = false;
    for (struct ifaddrs *p = pstList; p; p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
        if (!(p->ifa_flags & IFF_UP) || (p->ifa_flags & IFF_LOOPBACK)) continue;
        uint32_t iAddr = reinterpret_cast<struct sockaddr_in *>(p->ifa_addr)->sin_addr.s_addr;
        if (iAddr == htonl(INADDR_LOOPBACK)) continue;
        iKept = iAddr;
        // Without IFF_RUNNING the walk goes on, and a later match overwrites this one.
        bHave = true;
        if (p->ifa_flags & IFF_RUNNING) break;
    }
    freeifaddrs(pstList);
    // No match still returns 0 with iCount 0, so callers must look at the count.
    if (bHave) {
        memset(&pstIps->astAddrs[0], 0, sizeof(pstIps->astAddrs[0]));
        pstIps->astAddrs[0].wType = ZOS_INET_TYPE_IPV4;
        pstIps->astAddrs[0].u.iIp = iKept;
        pstIps->iCount = 1;
    }
    return 0;
}

} // extern "C"
