/* Account operations on the service: creation (by user name, anonymous, with
 * relations and properties, with an authentication code), authentication
 * codes sent to an identity or handed to the client, the registration,
 * status and user-id queries, and login authorization by code (RSA mode).
 *
 * Every request returns 0 when it was sent or parked until provisioning, 1
 * when refused (last error set unless said otherwise; nothing sent, no
 * notification). Each result comes back as one notification with the
 * caller's cookie on the UI task; the failures carry "ZizUeReasonKey" (0 to
 * 10, Ziz_UeErrGet). A result's settings and the profile save are done
 * before its notification is delivered.
 *
 * Threads: requests on the app's thread; results are handed to the UI task. */
#ifndef WEXO_ZIZ_UE_ZIZ_UE_ACCT_H
#define WEXO_ZIZ_UE_ZIZ_UE_ACCT_H

#include <stddef.h>
#include <stdint.h>

#include "ziz/ziz.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIZ_UE_KEY_REASON "ZizUeReasonKey"
#define ZIZ_UE_NTFN_CREATE_OK "ZizUeCreateOkNotification"
#define ZIZ_UE_NTFN_CREATE_FAIL "ZizUeCreateDidFailNotification"
#define ZIZ_UE_NTFN_AUTH_CODE_OK "ZizUeRequestAuthCodeOkNotification"
#define ZIZ_UE_NTFN_AUTH_CODE_FAIL "ZizUeRequestAuthCodeDidFailNotification"
#define ZIZ_UE_NTFN_CLIENT_CODE_OK "ZizUeRequestClientAuthCodeOkNotification"
#define ZIZ_UE_NTFN_CLIENT_CODE_FAIL "ZizUeRequestClientAuthCodeDidFailNotification"
#define ZIZ_UE_NTFN_QUERY_ACCOUNT_OK "ZizUeQueryAccountOkNotification"
#define ZIZ_UE_NTFN_QUERY_ACCOUNT_FAIL "ZizUeQueryAccountDidFailNotification"
#define ZIZ_UE_NTFN_ACCOUNT_QUERY_OK "ZizCliAccountQueryOkNotification"
#define ZIZ_UE_NTFN_ACCOUNT_QUERY_FAIL "ZizCliAccountQueryDidFailNotification"
#define ZIZ_UE_NTFN_QUERY_UID_OK "ZizUeQueryUserIdOkNotification"
#define ZIZ_UE_NTFN_QUERY_UID_FAIL "ZizUeQueryUserIdDidFailNotification"
#define ZIZ_UE_NTFN_AUTH_REQUIRE "ZizUeAuthorizationRequireNotification"
#define ZIZ_UE_NTFN_REFRESH_OK "ZizUeAuthorizationRefreshOkNotification"
#define ZIZ_UE_NTFN_REFRESH_FAIL "ZizUeAuthorizationRefreshDidFailNotification"

/* Reason numbers. */
#define ZIZ_UE_REASON_EXIST 0
#define ZIZ_UE_REASON_NOT_FOUND 1
#define ZIZ_UE_REASON_OTHER 6
#define ZIZ_UE_REASON_NO_AGENT 7

/* Status codes of a login by code: no nonce in the reply, no usable code. */
#define ZIZ_CODE_NO_NONCE 0xE111u
#define ZIZ_CODE_NO_AUTH_CODE 0xE112u

/* The reason number of a reason text (null: 6). */
int Ziz_UeErrGet(const char *pcReason);

/* Creation. */
ZIZ_API int Ziz_UeCreate(size_t zCookie, const char *pcUserName, const char *pcPassword);
int Ziz_UeCreateInner(size_t zCookie, const char *pcUserName, const char *pcPassword);
int Ziz_UeCreateAccount(size_t zCookie, const char *pcUserName, const char *pcPassword);
ZIZ_API int Ziz_UeCreate2(size_t zCookie, const char *pcRelations, const char *pcPassword, int bFlag,
                          const char *pcProps);
ZIZ_API int Ziz_UeCreateWithAuthCode(size_t zCookie, const char *pcAuthCode, int iIdType, const char *pcId,
                                     const char *pcPassword);
ZIZ_API int Ziz_UeCreateWithAuthCodeX(size_t zCookie, const char *pcAuthCode, const char *pcIdType,
                                      const char *pcId, const char *pcPassword);

/* Authentication codes. */
ZIZ_API int Ziz_UeRequestAuthCode(unsigned int iRequest, size_t zCookie, int iIdType, const char *pcId, int iExpire,
                                  int iRetry, const char *pcChannel, const char *pcTemplate, const char *pcEmailTitle);
ZIZ_API int Ziz_UeRequestAuthCodeX(unsigned int iRequest, size_t zCookie, const char *pcIdType, const char *pcId,
                                   int iExpire, int iRetry, const char *pcChannel, const char *pcTemplate,
                                   const char *pcEmailTitle);
int Ziz_UeRequestAuthCodeInnerX(unsigned int iRequest, size_t zCookie, const char *pcIdType, const char *pcId,
                                int iExpire, int iRetry, const char *pcChannel, const char *pcTemplate,
                                const char *pcEmailTitle);
ZIZ_API int Ziz_UeRequestClientAuthCode(unsigned int iRequest, size_t zCookie, int iIdType, const char *pcId,
                                        int iExpire);
ZIZ_API int Ziz_UeRequestClientAuthCodeX(unsigned int iRequest, size_t zCookie, const char *pcIdType,
                                         const char *pcId, int iExpire);
int Ziz_UeRequestClientAuthCodeInnerX(unsigned int iRequest, size_t zCookie, const char *pcIdType, const char *pcId,
                                      int iExpire);

/* The service's built-in texts, as settings (null: the default again). Never logged. */
ZIZ_API int Ziz_UeCfgSetRsaPlaceholder(const char *pcPassword);
ZIZ_API int Ziz_UeCfgSetClientAuthPwd(const char *pcPassword);

/* Queries. */
ZIZ_API int Ziz_UeQueryAccount(size_t zCookie, int iIdType, const char *pcId);
int Ziz_UeQueryAccountInner(size_t zCookie, int iIdType, const char *pcId);
ZIZ_API int Ziz_UeQueryAccountX(size_t zCookie, const char *pcIdType, const char *pcId);
int Ziz_UeQueryAccountInnerX(size_t zCookie, const char *pcIdType, const char *pcId);
ZIZ_API int Ziz_UeQueryStatus(size_t zCookie, int iIdType, const char *pcId);
ZIZ_API int Ziz_UeQueryStatusX(size_t zCookie, const char *pcIdType, const char *pcId);
ZIZ_API int Ziz_CliQueryStatus(const char *pcPhone, size_t zCookie);
ZIZ_API int Ziz_UeQueryUserId(size_t zCookie, const char *pcText);
int Ziz_UeQueryUserIdInner(size_t zCookie, const char *pcText);

/* Provisioning handlers of parked requests (event name, cookie, ok, reason). */
void Ziz_UeCreateOnArcDidProvision(const char *pcEvnt, uint64_t ullCookie, uintptr_t iOk, uintptr_t iReason);
void Ziz_UeRequestAuthCodeOnArcDidProvision(const char *pcEvnt, uint64_t ullCookie, uintptr_t iOk, uintptr_t iReason);
void Ziz_UeRequestClientAuthCodeOnArcDidProvision(const char *pcEvnt, uint64_t ullCookie, uintptr_t iOk,
                                                  uintptr_t iReason);
void Ziz_UeQueryAccountOnArcDidProvision(const char *pcEvnt, uint64_t ullCookie, uintptr_t iOk, uintptr_t iReason);
void Ziz_UeQueryUserIdOnArcDidProvision(const char *pcEvnt, uint64_t ullCookie, uintptr_t iOk, uintptr_t iReason);

/* Login authorization by code. Ziz_UePromptAuthCode answers the require
 * notification with the app's code (Base64 of "ID=", "Begin=", "End="
 * lines); Ziz_UeRefreshAuth asks for a new nonce while logged in. */
ZIZ_API int Ziz_UePromptAuthCode(const char *pcCode);
uint32_t Ziz_UePromptAuthCodeInner(const char *pcCode);
ZIZ_API int Ziz_UeRefreshAuth(void);
/* The nonce request of a login (state 1). */
uint32_t Ziz_UeRequestAuthNonce(void);
/* On the UI task: the outcome of a nonce request (info taken, may be null). */
void Ziz_UeNotifyRequireAuth(uint32_t iRequestState, const char *pcName, size_t zCookie, struct tagZJSON *pstInfo);

#ifdef __cplusplus
}

#include <string>

#include "Common/Common.h"
#include "arc/Client/Account/AccountPub1Agent.h"
#include "ziz/User/UserEntryAgent.h"

/* The code's lines: 0 with the id and the period (0 where absent or not a
 * number), 1 when the text is not Base64. */
int Ziz_UeReadAuthCode(const char *pcCode, std::string &id, uint32_t &begin, uint32_t &end);
/* The "ZizCliStatusKey" number of an account-status answer (its first entry): 0 3, 1 2, 2 1,
 * 3 and above 0; -1 (the failure notification) for 4 or an empty map. */
int Ziz_UeAccountStatusNumber(const Account::SessionStatus &status);
/* The callback of a nonce request made in a login state (1 or 3) for the login id. */
Common::Handle<Common::AgentAsync> Ziz_UeNewNonceCallback(uint32_t iRequestState, const char *pcLoginId);
/* Relations of user URIs (one URI or a JSON array of them; uids skipped): 0 when one was taken. */
int Ziz_UeParseUserUrls(User::Relations &relations, const char *pcText);
/* The JSON texts of Ziz_UeCreate2 (either may be null): 0, or 1 for the one that is malformed
 * (*pbProps tells which). */
int Ziz_UeParseCreate2(const char *pcRelations, const char *pcProps, User::Relations &relations,
                       std::string &primaryType, std::string &primaryId, Common::StrStrMap &props, int *pbProps);
#endif

#endif
