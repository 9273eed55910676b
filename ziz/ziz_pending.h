/* Calls into parts of the client and the cloud session that are not built
 * yet. They keep their final names; until their owners land, their bodies
 * (ziz/ziz_pending.cpp) refuse with 1 (or do nothing) and log one line. Each
 * owner deletes its placeholder and moves the declaration to its own header. */
#ifndef WEXO_ZIZ_ZIZ_PENDING_H
#define WEXO_ZIZ_ZIZ_PENDING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Properties: one user property set on the service, the result as notifications. */
uint32_t Ziz_UeSetPropertyInner(size_t zCookie, const char *pcName, const char *pcValue);
/* Online messages: the receivers of "kZizImOnlineMessage" and
 * "kZizIm3rdServerOnlineMessage" registered with the login client. */
uint32_t Ziz_UeAddOnlineReceivers(void);
/* Client services: a push command of the cloud session ("Notify.Command"). */
void Ziz_CliOnActiveNotifyEvent(const char *pcEvnt, uint64_t ullCookie, const char *pcCmd, long long llId,
                                const char *pcA, const char *pcB);

#ifdef __cplusplus
}

/* Relations: the relation manager, running while the account is logged in. */
struct ZizUeMgr {
    static void Init();
    static void Destroy();
};
#endif

#endif
