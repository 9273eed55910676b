/* Port HTTP (slots 106-114) over libcurl. The connection handle is the
 * port's connection object; see zos/zos_http.h for the slot contract. */
#ifndef ZPIOS_HTTP_H
#define ZPIOS_HTTP_H

#include <stdint.h>

#include "zos/zos_osdep.h"

#ifdef __cplusplus
extern "C" {
#endif

void *Zpios_HttpOpen(uint32_t iId, const char *pcUri, uint32_t bTls, uint32_t bPost,
                     const char *pcHostname);
uint32_t Zpios_HttpClose(void *pConn);
uint32_t Zpios_HttpConn(void *pConn);
uint32_t Zpios_HttpDisconn(void *pConn);
uint32_t Zpios_HttpSetProp(void *pConn, const char *pcName, const char *pcValue);
uint32_t Zpios_HttpSetCfg(void *pConn, const char *pcName, const char *pcValue);
uint32_t Zpios_HttpSetBody(void *pConn, const char *pcHeader, const char *pcContent);
uint32_t Zpios_HttpSetFile(void *pConn, const char *pcHeader, const char *pcPath);
/* 0 without a body; else the body length + 1, copying the body and a NUL
 * only when iSize is at least that. */
uint32_t Zpios_HttpGetBody(void *pConn, uint8_t *pucBuf, uint32_t iSize);

/* Fills slots 106-114 of a table. */
void Zpios_HttpOsdepFill(PFN_ZOSOSDEP *ppfnTable);

#ifdef __cplusplus
}
#endif

#endif
