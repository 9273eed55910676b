/* The SIP gateway's module hooks inside the client (ziz/ziz_sgw.h holds the
 * exported calls). */
#ifndef WEXO_ZIZ_ZIZ_SGW_IMPL_H
#define WEXO_ZIZ_ZIZ_SGW_IMPL_H

#include "ziz/ziz_sgw.h"

#ifdef __cplusplus
extern "C" {
#endif

uint32_t Ziz_SgwModStart(void);
uint32_t Ziz_SgwModStop(void);
void Ziz_SgwOnLoginOk(const char *pcName, unsigned long ulCookie, struct tagZJSON *pstInfo);

#ifdef __cplusplus
}
#endif

#endif
