/* Port operations of the asynchronous host look-up (slots 64 and 65). */
#ifndef ZPIOS_RESOLVE_H
#define ZPIOS_RESOLVE_H

#include "zos/zos_inet.h"

#ifdef __cplusplus
extern "C" {
#endif

#include <stddef.h>

/* The most resolver threads the look-ups share. */
#define ZPIOS_RESOLVE_THREADS_MAX 8

/* Resolves on a pool thread; the callback runs there, once, with
 * (cookie, 0, addresses) or (cookie, 1, null). A look-up already pending
 * under the cookie is replaced in the table (it still calls back). */
uint32_t Zpios_InetGetHostByNameAsync(uint64_t ullCookie, PFN_ZOSINETHOSTCB pfnCb, const char *pcName);
/* After this returns the look-up pending under the cookie makes no callback. */
void Zpios_InetCancelGetHostByName(uint64_t ullCookie);
/* Resolver threads now running (at most ZPIOS_RESOLVE_THREADS_MAX). */
size_t Zpios_InetResolveThreads(void);
/* Queued look-ups end without a callback; running ones finish theirs; then
 * every pool thread is joined. Later look-ups start a new pool. */
void Zpios_InetResolveShutdown(void);

#ifdef __cplusplus
}
#endif

#endif
