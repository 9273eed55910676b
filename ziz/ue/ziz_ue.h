/* The account module "ZIZ_UE": login and logout through the cloud session,
 * the server-login notifications made from its state changes, the
 * provisioning wait that parks requests made before the app configuration
 * of the current start, and the configuration applied once per start. The
 * exported calls (Ziz_CliLogin, Ziz_UeLogin, Ziz_CliLogout, Ziz_UeGet*,
 * Ziz_UeUploadDevInfo, Ziz_CliAcStatusChanged) are in ziz/ziz.h.
 *
 * Threads: the exported calls on the app's thread; the event handlers, the
 * notification listener, Ziz_UeSignOut and Ziz_UeLoginAsync on the UI task.
 * The login state is one byte of the client environment, written on those
 * two (in practice one) threads and read atomically by Ziz_CliGetState. */
#ifndef WEXO_ZIZ_UE_ZIZ_UE_H
#define WEXO_ZIZ_UE_ZIZ_UE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZIZ_NTFN_LOGIN_OK "ZizCliServerLoginOkNotification"
#define ZIZ_NTFN_LOGIN_FAIL "ZizCliServerLoginDidFailNotification"
#define ZIZ_NTFN_DID_LOGOUT "ZizCliServerDidLogoutNotification"
#define ZIZ_NTFN_LOGOUTED "ZizCliServerLogoutedNotification"
#define ZIZ_NTFN_RECONNECTING "ZizCliReconnectingNotification"
#define ZIZ_NTFN_RECONNECT_OK "ZizCliReconnectOkNotification"
#define ZIZ_NTFN_PROVISION_OK "ZizCliProvisionOkNotification"
#define ZIZ_NTFN_PROVISION_FAIL "ZizCliProvisionDidFailNotification"
#define ZIZ_KEY_STATUS_CODE "ZizCliStatusCodeKey"
#define ZIZ_KEY_REASON "ZizCliReasonKey"

#define ZIZ_UE_LOGIN_IDLE 0
#define ZIZ_UE_LOGIN_WAIT_AUTH 1
#define ZIZ_UE_LOGIN_LOGINING 2
#define ZIZ_UE_LOGIN_LOGINED 3
#define ZIZ_UE_LOGIN_LOGOUTING 4

/* Status codes of "ZizCliStatusCodeKey". */
#define ZIZ_CODE_LOGOUT 0xE100u
#define ZIZ_CODE_AUTH_FAIL 0xE103u
#define ZIZ_CODE_NO_ACCOUNT 0xE104u
#define ZIZ_CODE_SERVER_BUSY 0xE106u
#define ZIZ_CODE_PROV_ARC11 0xE10Au
#define ZIZ_CODE_NETWORK 0xE10Bu
#define ZIZ_CODE_KICKED 0xE10Cu
#define ZIZ_CODE_SIGNOUT_REFUSED 0xE10Eu
#define ZIZ_CODE_OTHER 0xE110u
#define ZIZ_CODE_INVALID_APPKEY 0xE113u
#define ZIZ_CODE_INVALID_DOMAIN 0xE114u
#define ZIZ_CODE_TOKEN_MISMATCH 0xE115u
#define ZIZ_CODE_BANNED 0xE116u
#define ZIZ_CODE_DELETED 0xE117u
#define ZIZ_CODE_TOKEN_FIRST 0xE118u

/* The three columns of the reason table. */
#define ZIZ_UE_COL_LOGIN_FAILED 0
#define ZIZ_UE_COL_LOGGED_OUT 1
#define ZIZ_UE_COL_PROVISION 2
/* The status code of an ARC reason in a column; *pbKept (may be null) tells
 * whether the authorization period of RSA mode stays. */
uint32_t Ziz_UeReasonCode(int iColumn, uint32_t iReason, const char *pcText, int *pbKept);

/* Module hooks ("ZIZ_UE"). */
uint32_t Ziz_UeModStart(void);
uint32_t Ziz_UeModStop(void);
struct tagZJSON;
void Ziz_UeOnLoginOk(const char *pcName, unsigned long ulCookie, struct tagZJSON *pstInfo);
void Ziz_UeLoginAsync(void);
void Ziz_UeSignOut(size_t zCookie);
/* The sign-in of the device account (login id = the device id) once a start
 * is provisioned, unless a login runs or is parked; a device account
 * without password gets a random one. Once per start, a login of the device
 * account refused with 0xE104 creates the account (Ziz_UeOnLoginFail, a
 * listener of the login's failure); Ziz_UeAutoReset at the module's start. */
void Ziz_UeAutoLogin(void);
void Ziz_UeOnLoginFail(const char *pcName, unsigned long ulCookie, struct tagZJSON *pstInfo);
void Ziz_UeAutoReset(void);
const char *Ziz_UeGetUriInner(void);
const char *Ziz_UeGetUidInner(void);
const char *Ziz_UeGetIdInner(void);

/* A provisioning handler: (event name, cookie, ok, reason). */
typedef void (*PFN_ZIZUEPROV)(const char *pcEvnt, uint64_t ullCookie, uintptr_t iOk, uintptr_t iReason);
/* Subscribes the handler with the cookie to this start's provisioning event
 * on the UI task; 1 with "Ziz.SubEvnt" when refused. */
uint32_t Ziz_UeProvision(uint64_t ullCookie, PFN_ZIZUEPROV pfnHandler);
/* Parks a request: its arguments in an event (Zos_EvntCreateFmtS) that is the
 * cookie of the handler's subscription; the event goes when the handler has
 * run, or at the stop. 1 (nothing kept) when refused. */
uint32_t Ziz_UeProvisionPark(PFN_ZIZUEPROV pfnHandler, const char *pcFmt, ...);
/* A handler's first step: removes its subscription and takes its parked
 * request out of the list (the caller deletes it); null when the stop
 * dropped it. */
struct tagZOS_EVNT *Ziz_UeProvisionTake(const char *pcEvnt, uint64_t ullCookie, PFN_ZIZUEPROV pfnHandler);
/* Applies the configuration of this start when provisioning came before the
 * session had fetched it and it is there now (a completed login). */
void Ziz_UeProvApplyPending(void);
/* 1 when a request of that handler is parked. */
int Ziz_UeProvHasParked(PFN_ZIZUEPROV pfnHandler);
/* Drops the requests still parked and a configuration not applied (stop). */
void Ziz_UeProvDropParked(void);
/* 0 when provisioned (the configuration applied once per start), else the
 * named failure notification posted with the code, and 1. */
uint32_t Ziz_UeOnArcDidProvision(const char *pcFailName, unsigned long ulCookie, uint32_t bOk, uint32_t iReason);
void Ziz_UeLoginOnArcDidProvision(const char *pcEvnt, uint64_t ullCookie, uintptr_t iOk, uintptr_t iReason);
void Ziz_UeStartOnArcDidProvision(const char *pcEvnt, uint64_t ullCookie, uintptr_t iOk, uintptr_t iReason);

/* Posts a notification with an optional status code and reason text, cookie given. */
void Ziz_UePostNtfn(const char *pcName, unsigned long ulCookie, int bCode, uint32_t iCode, const char *pcReason);

#ifdef __cplusplus
}
#endif

#endif
