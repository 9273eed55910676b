/* The SIP gateway's module "ZIZ_SGW": a telephone invited into a conference
 * through the SIP gateway entry ("#SipGatewayEntry"), and, while the client is
 * started, a handler of "ZizCliServerLoginOkNotification" that logs each
 * completed login.
 *
 * Ziz_SgwDeliSipInviteX returns 0 once the invitation is sent; its outcome
 * follows on the UI task as "ZizSgwDeliInviteOkNotification" or
 * "ZizSgwDeliInviteDidFailNotification" (with "ZizConfReasonKey" and
 * "ZizConfDetailReasonKey"), carrying the cookie. 1 for a missing number or
 * callee (last error "Ziz.InvParm") or without an agent ("Ziz.NoAgent"). The
 * password is sent, never logged.
 *
 * Threads: any thread for the invitation (the reply runs on an RPC thread and
 * posts); the life-cycle caller's thread for the hooks, the UI task for the
 * handler. */
#ifndef WEXO_ZIZ_ZIZ_SGW_H
#define WEXO_ZIZ_ZIZ_SGW_H

#include <stdint.h>

#include "ziz/ziz.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tagZJSON;

#define ZIZ_SGW_ENTRY "#SipGatewayEntry"
#define ZIZ_SGW_NTFN_INVITE_OK "ZizSgwDeliInviteOkNotification"
#define ZIZ_SGW_NTFN_INVITE_FAIL "ZizSgwDeliInviteDidFailNotification"

/* (cookie, conference number, its password, SIP callee, caller number,
 * core-network id, extra parameter text); the last three may be null. */
ZIZ_API int Ziz_SgwDeliSipInviteX(unsigned long ulCookie, const char *pcConfNum, const char *pcPassword,
                                  const char *pcCallee, const char *pcCaller, const char *pcCoreNetId,
                                  const char *pcExtra);

#ifdef __cplusplus
}
#endif

#endif
