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

/* Cloud session: hands the live cloud client (Arc_AcRetainClient,
 * setClientPassword) the password for its next login; 1 when there is none. */
uint32_t Ziz_UeSetClientPassword(const char *pcPassword);
/* Login authorization by code: the code step (null: the wait ran out). */
uint32_t Ziz_UePromptAuthCodeInner(const char *pcCode);

#ifdef __cplusplus
}
#endif

#endif
