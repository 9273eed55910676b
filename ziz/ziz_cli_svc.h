/* Client services beside the life cycle: server-message subscriptions
 * delivered as "ZizCliServerMessageReceivedNotification", the cloud
 * session's push commands as "ZizCliActiveNotification", client properties,
 * push parameters and ids handed to the cloud session, device information
 * kept in the profile ("Ziz.DevChged" set on a change), the facts the log
 * upload reports, and the abort and watchdog callback.
 *
 * Results: 0 for success, 1 for failure (the cloud session's own result
 * where a call forwards to it). Ziz_CliGetClient gives the cloud client
 * without a reference of the caller's own: it stays valid while the cloud
 * session holds it, that is until Ziz_CliStop.
 *
 * Threads: any app thread; received server messages arrive on the cloud
 * client's threads and only post their notification to the UI task; push
 * commands are handled on the UI task. The abort callback runs on whichever
 * thread found the stall. */
#ifndef WEXO_ZIZ_ZIZ_CLI_SVC_H
#define WEXO_ZIZ_ZIZ_CLI_SVC_H

#include <stddef.h>
#include <stdint.h>

#include "ziz/ziz.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIZ_NTFN_SERVER_MESSAGE "ZizCliServerMessageReceivedNotification"
#define ZIZ_NTFN_ACTIVE "ZizCliActiveNotification"
#define ZIZ_KEY_TYPE "ZizCliTypeKey"
#define ZIZ_KEY_PARAMES "ZizCliParamesKey"
#define ZIZ_KEY_MESSAGE "ZizCliMessageKey"
#define ZIZ_KEY_ACTIVE_EVENT "ZizCliActiveEventKey"
#define ZIZ_KEY_ACTIVE_ID "ZizCliActiveIdKey"
#define ZIZ_KEY_BUSINESS_ID "ZizCliBusinessIdKey"
#define ZIZ_KEY_BUSINESS_TARGET "ZizCliBuinessTargetKey"

/* The app's abort callback: user data and the name of what stalled ("Common" for the
 * watchdog, else the OS layer's task); 0 lets the process abort. */
typedef long (*PFN_ZIZCLIABORT)(void *pUser, const char *pcText);

ZIZ_API int Ziz_CliSubServerMessage(const char *pcType, unsigned long ulCookie);
ZIZ_API int Ziz_CliUnsubServerMessage(const char *pcType);

/* A null value is an empty text. Values are never logged (push tokens pass here). */
ZIZ_API int Ziz_CliSetProperty(const char *pcKey, const char *pcValue);
ZIZ_API int Ziz_CliSetPublicParam(const char *pcKey, const char *pcValue);
ZIZ_API int Ziz_CliSetPushParm(const char *pcJson);
ZIZ_API int Ziz_CliClrPushParm(void);
ZIZ_API int Ziz_CliApplyAppId(const char *pcId);
ZIZ_API int Ziz_CliApplyDevId(const char *pcId);
ZIZ_API int Ziz_CliApplySessId(const char *pcId);
ZIZ_API int Ziz_CliSetKeepAlive(int bEnable, unsigned long ulSeconds);

/* The cloud client (a Client::Client) or null; see above for how long it lives. */
ZIZ_API void *Ziz_CliGetClient(void);
/* A garbage-list string or null. */
ZIZ_API const char *Ziz_CliGetRouterInfo(void);
ZIZ_API int Ziz_CliGetClientLoadResult(void);
ZIZ_API int Ziz_CliIsReconning(void);
int Ziz_CliIsReconningInner(void);

ZIZ_API int Ziz_CliSetDevInfo(const char *pcKey, const char *pcValue);
ZIZ_API const char *Ziz_CliGetDevId(void);
ZIZ_API const char *Ziz_CliGetDevIdX(void);
const char *Ziz_CliGetDevIdInner(void);
const char *Ziz_CliGetDevIdInnerX(void);
/* "DeviceInfo.TERMINAL_SW_VERSION", or null when not set. */
const char *Ziz_CliGetOsVersionInner(void);
/* The first local IPv4 address as the OS layer stores it (network order), 0 when none. */
ZIZ_API unsigned int Ziz_CliDetLclIp(void);
unsigned int Ziz_CliDetLclIpInner(void);

ZIZ_API int Ziz_CliCbSetAbort(PFN_ZIZCLIABORT pfnAbort, void *pUser);
ZIZ_API int Ziz_CliloadPemslLib(const char *pcPath);

/* The cloud session's push command (the OS-layer event "Notify.Command", UI task). */
void Ziz_CliOnActiveNotifyEvent(const char *pcEvnt, uint64_t ullCookie, const char *pcCmd, long long llId,
                                const char *pcA, const char *pcB);

#ifdef __cplusplus
}

#include "Common/Common.h"

struct tagRSD_NTFN;
/* The notification of one received server message (the cookie, the type, every parameter
 * as a text member of "ZizCliParamesKey", the body as text); null when it cannot be made. */
struct tagRSD_NTFN *Ziz_CliServerMessageNtfn(unsigned long ulCookie, const Common::String &type,
                                             const Common::StrStrMap &params, const Common::Stream &body);
#endif

#endif
