/* Port operations of the asynchronous host look-up (slots 64 and 65). */
#ifndef ZPIOS_RESOLVE_H
#define ZPIOS_RESOLVE_H

#include "zos/zos_inet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Resolves on a thread of its own; the callback runs there, once, with
 * (cookie, 0, addresses) or (cookie, 1, null). A look-up already pending
 * under the cookie is replaced in the table (it still calls back). */
uint32_t Zpios_InetGetHostByNameAsync(uint64_t ullCookie, PFN_ZOSINETHOSTCB pfnCb, const char *pcName);
/* After this returns the look-up pending under the cookie makes no callback. */
void Zpios_InetCancelGetHostByName(uint64_t ullCookie);

#ifdef __cplusplus
}
#endif

#endif
