/* The SIP gateway's module "ZIZ_SGW": while the client is started, a handler
 * of "ZizCliServerLoginOkNotification" logs each completed login. Runs on
 * the life-cycle caller's thread (hooks) and the UI task (handler). */
#ifndef WEXO_ZIZ_ZIZ_SGW_H
#define WEXO_ZIZ_ZIZ_SGW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tagZJSON;

uint32_t Ziz_SgwModStart(void);
uint32_t Ziz_SgwModStop(void);
void Ziz_SgwOnLoginOk(const char *pcName, unsigned long ulCookie, struct tagZJSON *pstInfo);

#ifdef __cplusplus
}
#endif

#endif
