/* Calls into parts of the client and the cloud session that are not built
 * yet. They keep their final names; until their owners land, their bodies
 * (ziz/ziz_pending.cpp) refuse with 1 and log one line. Each owner deletes
 * its placeholder and moves the declaration to its own header. */
#ifndef WEXO_ZIZ_ZIZ_PENDING_H
#define WEXO_ZIZ_ZIZ_PENDING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tagZIZ_PROVDB_ENV;

/* Provisioning database: makes its state once; frees it with the environment. */
uint32_t Ziz_ProvDbInit(struct tagZIZ_PROVDB_ENV *pstDb);
uint32_t Ziz_ProvDbDestroy(struct tagZIZ_PROVDB_ENV *pstDb);

/* Cloud session: tells the cloud client whether the login succeeded. */
uint32_t Arc_AcSetLoginOkFlag(uint32_t bLoginOk);

#ifdef __cplusplus
}
#endif

#endif
