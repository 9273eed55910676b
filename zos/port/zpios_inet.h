/* Port operations of internet addresses (slots 51-55, 63 and 66). */
#ifndef ZPIOS_INET_H
#define ZPIOS_INET_H

#include "zos/zos_inet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the address operations with C linkage: the look-ups return 0 or 1 and fill the caller's
   storage, while the byte-order functions return the converted value itself. */
uint32_t Zpios_NsInetAddr(const char *pcText, uint32_t *piAddr);
uint32_t Zpios_NsInetNtohl(uint32_t iValue);
uint32_t Zpios_NsInetHtonl(uint32_t iValue);
uint16_t Zpios_NsInetNtohs(uint16_t wValue);
uint16_t Zpios_NsInetHtons(uint16_t wValue);
uint32_t Zpios_NsInetGetHostByName(const char *pcName, ST_ZOS_INET_IPS *pstIps);
uint32_t Zpios_NsInetGetLocalIp(ST_ZOS_INET_IPS *pstIps);

#ifdef __cplusplus
}
#endif

#endif
