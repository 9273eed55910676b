/* Port sockets (slots 56-62 and 67-88): UDP and TCP sockets, each with a
 * thread of its own that runs a poll loop and reports readiness and data
 * through the six event callbacks of the port manager. TCP client
 * connections can negotiate TLS, which verifies the peer by default
 * (Zpios_CfgSetTlsVerify). Addresses are IPv4 only: type 0, port in host
 * byte order, address in network byte order. */
#ifndef ZPIOS_SOCK_H
#define ZPIOS_SOCK_H

#include <stdint.h>

#include "zos/zos_inet.h"
#include "zos/zos_osdep.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Slots. */
enum {
    ZOS_OSDEP_SOCKET_OPEN = 67,
    ZOS_OSDEP_SOCKET_CLOSE = 68,
    ZOS_OSDEP_SOCKET_SHUTDOWN = 69,
    ZOS_OSDEP_SOCKET_SELECT = 70,
    ZOS_OSDEP_SOCKET_BIND = 71,
    ZOS_OSDEP_SOCKET_LISTEN = 72,
    ZOS_OSDEP_SOCKET_ACCEPT = 73,
    ZOS_OSDEP_SOCKET_CONNECT = 74,
    ZOS_OSDEP_SOCKET_SENDTO = 75,
    ZOS_OSDEP_SOCKET_RECVFROM = 76,
    ZOS_OSDEP_SOCKET_SEND = 77,
    ZOS_OSDEP_SOCKET_RECV = 78,
    ZOS_OSDEP_SOCKET_GET_LOCAL_ADDR = 79,
    ZOS_OSDEP_SOCKET_GET_REMOTE_ADDR = 80,
    ZOS_OSDEP_SOCKET_SET_OPT_BLK = 81,
    ZOS_OSDEP_SOCKET_SET_OPT_REUSE_ADDR = 82,
    ZOS_OSDEP_SOCKET_SET_OPT_TOS = 85,
    ZOS_OSDEP_SOCKET_SET_OPT_MADDR = 86,
    ZOS_OSDEP_SOCKET_GET_OPT_ERR = 87,
    ZOS_OSDEP_SOCKET_GET_LAST_ERR = 88
};

/* A socket object, as every operation and callback sees it. */
typedef void *ZPIOS_SOCK;

/* Event callbacks. */
typedef void (*PFN_ZPIOSSOCKONCONNOK)(ZPIOS_SOCK pSock);
typedef void (*PFN_ZPIOSSOCKONDISCED)(ZPIOS_SOCK pSock);
/* 0: the callee takes the new socket; else the port releases it. */
typedef int32_t (*PFN_ZPIOSSOCKONACCEPTED)(ZPIOS_SOCK pListen, ZPIOS_SOCK pSock,
                                           const ST_ZOS_INET_ADDR *pstPeer);
typedef void (*PFN_ZPIOSSOCKONREADABLE)(ZPIOS_SOCK pSock);
typedef void (*PFN_ZPIOSSOCKONWRITABLE)(ZPIOS_SOCK pSock);
typedef void (*PFN_ZPIOSSOCKONRECVDATA)(ZPIOS_SOCK pSock, const uint8_t *pucData, uint32_t iLen,
                                        const ST_ZOS_INET_ADDR *pstFrom);

/* Getters create the port manager when needed; null when not set. The
 * setters install a callback for sockets made afterwards. */
PFN_ZPIOSSOCKONCONNOK Zpios_CfgGetSocketOnConnOk(void);
PFN_ZPIOSSOCKONDISCED Zpios_CfgGetSocketOnDisced(void);
PFN_ZPIOSSOCKONACCEPTED Zpios_CfgGetSocketOnAccepted(void);
PFN_ZPIOSSOCKONREADABLE Zpios_CfgGetSocketOnReadable(void);
PFN_ZPIOSSOCKONWRITABLE Zpios_CfgGetSocketOnWritable(void);
PFN_ZPIOSSOCKONRECVDATA Zpios_CfgGetSocketOnRecvData(void);
uint32_t Zpios_CfgSetSocketOnConnOk(PFN_ZPIOSSOCKONCONNOK pfn);
uint32_t Zpios_CfgSetSocketOnDisced(PFN_ZPIOSSOCKONDISCED pfn);
uint32_t Zpios_CfgSetSocketOnAccepted(PFN_ZPIOSSOCKONACCEPTED pfn);
uint32_t Zpios_CfgSetSocketOnReadable(PFN_ZPIOSSOCKONREADABLE pfn);
uint32_t Zpios_CfgSetSocketOnWritable(PFN_ZPIOSSOCKONWRITABLE pfn);
uint32_t Zpios_CfgSetSocketOnRecvData(PFN_ZPIOSSOCKONRECVDATA pfn);

/* TLS of sockets and HTTP: the peer's certificate chain (and the connected
 * address or host name) is verified unless switched off; an extra file of
 * trusted certificates (PEM) may be named. Read when a connection starts. */
uint32_t Zpios_CfgSetTlsVerify(uint32_t bVerify);
uint32_t Zpios_CfgGetTlsVerify(void);
uint32_t Zpios_CfgSetTlsCaFile(const char *pcPath);
/* Copies the file name into pcOut ("" when none); 0, or 1 when it does not fit. */
uint32_t Zpios_CfgGetTlsCaFile(char *pcOut, uint32_t iSize);

/* Table operations. */
uint32_t Zpios_NsInetFdCreate(void);
uint32_t Zpios_NsInetFdDelete(void);
uint32_t Zpios_NsInetFdCopy(void);
uint32_t Zpios_NsInetFdZero(void);
uint32_t Zpios_NsInetFdSet(void);
uint32_t Zpios_NsInetFdIsset(void);
uint32_t Zpios_NsInetFdClr(void);
uint32_t Zpios_NsSocketOpen(uint32_t iInetType, uint32_t iProto, uint32_t bBg, uint32_t bBlock,
                            uint32_t bReuse, ZPIOS_SOCK *ppSock);
uint32_t Zpios_NsSocketClose(ZPIOS_SOCK pSock);
uint32_t Zpios_NsSocketShutdown(ZPIOS_SOCK pSock, uint32_t iDirection);
uint32_t Zpios_NsSocketSelect(void);
uint32_t Zpios_NsSocketBind(ZPIOS_SOCK pSock, const ST_ZOS_INET_ADDR *pstAddr);
uint32_t Zpios_NsSocketListen(ZPIOS_SOCK pSock);
uint32_t Zpios_NsSocketAccept(void);
uint32_t Zpios_NsSocketConnect(ZPIOS_SOCK pSock, const ST_ZOS_INET_ADDR *pstAddr, uint32_t bTls,
                               uint32_t *pbError, uint32_t *pbConnected);
uint32_t Zpios_NsSocketSendTo(ZPIOS_SOCK pSock, const ST_ZOS_INET_ADDR *pstAddr, const void *pData,
                              uint32_t *piLen, uint32_t *pbClosed, uint32_t *pbBlocked);
uint32_t Zpios_NsSocketRecvFrom(ZPIOS_SOCK pSock, ST_ZOS_INET_ADDR *pstAddr, void *pBuf,
                                uint32_t *piLen);
uint32_t Zpios_NsSocketSend(ZPIOS_SOCK pSock, const void *pData, uint32_t *piLen, uint32_t *pbClosed,
                            uint32_t *pbBlocked);
uint32_t Zpios_NsSocketRecv(ZPIOS_SOCK pSock, void *pBuf, uint32_t *piLen, uint32_t *pbClosed);
uint32_t Zpios_NsSocketGetLocalAddr(ZPIOS_SOCK pSock, ST_ZOS_INET_ADDR *pstAddr);
uint32_t Zpios_NsSocketGetRemoteAddr(void);
uint32_t Zpios_NsSocketSetOptBlk(ZPIOS_SOCK pSock, uint32_t bBlock);
uint32_t Zpios_NsSocketSetOptReuseAddr(ZPIOS_SOCK pSock, uint32_t bReuse);
uint32_t Zpios_NsSocketSetOptTos(void);
uint32_t Zpios_NsSocketSetOptMAddr(ZPIOS_SOCK pSock, const ST_ZOS_INET_IP *pstGroup);
uint32_t Zpios_NsSocketGetOptErr(void);
uint32_t Zpios_NsSocketGetLastErr(void);

/* Fills slots 56-62 and 67-88 of a table. */
void Zpios_SockOsdepFill(PFN_ZOSOSDEP *ppfnTable);

#ifdef __cplusplus
}
#endif

#endif
