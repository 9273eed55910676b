/* Internet addresses: records, text forms of IPv4 and IPv6, byte order, host
 * look-up and the local address. */
#ifndef ZOS_INET_H
#define ZOS_INET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_INET_TYPE_IPV4 0
#define ZOS_INET_TYPE_IPV6 1
#define ZOS_INET_IPS_MAX 16
#define ZOS_INET_IPV4_STR_SIZE 16
#define ZOS_INET_IPV6_STR_SIZE 44

/* An address with port (24 bytes; copied and compared as a whole). */
typedef struct tagZOS_INET_ADDR {
    uint16_t wType;          /* ZOS_INET_TYPE_* */
    uint16_t wPort;          /* host byte order */
    uint8_t aucSpareX64[4];
    union {
        uint32_t iIp;        /* IPv4, network byte order */
        uint8_t aucIp[4];
        uint8_t aucIpv6[16]; /* network byte order */
    } u;
} ST_ZOS_INET_ADDR;

/* An address without port (multicast groups). */
typedef struct tagZOS_INET_IP {
    uint16_t wType;
    uint8_t aucSpare2[2];
    uint8_t aucSpare4[4];
    union {
        uint32_t iIp;
        uint8_t aucIp[4];
        uint8_t aucIpv6[16];
    } u;
} ST_ZOS_INET_IP;

/* Result of host look-ups: the first iCount entries are valid. */
typedef struct tagZOS_INET_IPS {
    uint32_t iCount;
    uint32_t iSpare;
    ST_ZOS_INET_ADDR astAddrs[ZOS_INET_IPS_MAX];
} ST_ZOS_INET_IPS;

/* Result of an asynchronous look-up: bFailed 1 and a null list when nothing
 * was found; the list is valid only during the call. */
typedef void (*PFN_ZOSINETHOSTCB)(uint64_t ullCookie, uint32_t bFailed, ST_ZOS_INET_IPS *pstIps);

uint32_t Zos_InetInit(void);
void Zos_InetDestroy(void);

/* IPv4 text (dotted decimal and the platform's shorter forms) to a
 * network-order address. */
uint32_t Zos_InetAddr(const char *pcText, uint32_t *piAddr);
/* Dotted text of a network-order address in a buffer of the calling thread,
 * overwritten by its next call. */
uint32_t Zos_InetNtoa(uint32_t iAddr, const char **ppcText);
const char *Zos_InetNtoaX(uint32_t iAddr);

uint32_t Zos_InetNtohl(uint32_t iValue);
uint32_t Zos_InetHtonl(uint32_t iValue);
uint16_t Zos_InetNtohs(uint16_t wValue);
uint16_t Zos_InetHtons(uint16_t wValue);

/* Text of 4 (IPv4) or 16 (IPv6) address bytes into a caller buffer. */
uint32_t Zos_InetNtop(uint32_t iType, const void *pAddr, char *pcBuf, uint32_t iSize);
/* Text to 4 or 16 address bytes. */
uint32_t Zos_InetPton(uint32_t iType, const char *pcText, void *pAddr);
/* Text of a record's address; a null buffer or a short size asks for the
 * needed size (16 for IPv4, 44 for IPv6). */
uint32_t Zos_InetIpToStr(const ST_ZOS_INET_ADDR *pstAddr, char *pcBuf, uint32_t *piSize);

/* Blocking IPv4 look-up. */
uint32_t Zos_InetGetHostByName(const char *pcName, ST_ZOS_INET_IPS *pstIps);
uint32_t Zos_InetGetHostByNameAsync(uint64_t ullCookie, PFN_ZOSINETHOSTCB pfnCb, const char *pcName);
void Zos_InetCancelGetHostByName(uint64_t ullCookie);
/* The device's local IPv4 address (at most one entry). */
uint32_t Zos_InetGetLocalIp(ST_ZOS_INET_IPS *pstIps);

/* Operation types of slots 49-55 and 63-66. */
typedef uint32_t (*PFN_ZOSOSDEP_NETSTART)(void);
typedef void (*PFN_ZOSOSDEP_NETSTOP)(void);
typedef uint32_t (*PFN_ZOSOSDEP_INETADDR)(const char *pcText, uint32_t *piAddr);
typedef uint32_t (*PFN_ZOSOSDEP_INET32)(uint32_t iValue);
typedef uint16_t (*PFN_ZOSOSDEP_INET16)(uint16_t wValue);
typedef uint32_t (*PFN_ZOSOSDEP_GETHOSTBYNAME)(const char *pcName, ST_ZOS_INET_IPS *pstIps);
typedef uint32_t (*PFN_ZOSOSDEP_GETHOSTBYNAMEASYNC)(uint64_t ullCookie, PFN_ZOSINETHOSTCB pfnCb,
                                                   const char *pcName);
typedef void (*PFN_ZOSOSDEP_CANCELGETHOST)(uint64_t ullCookie);
typedef uint32_t (*PFN_ZOSOSDEP_GETLOCALIP)(ST_ZOS_INET_IPS *pstIps);

#ifdef __cplusplus
}
#endif

#endif
