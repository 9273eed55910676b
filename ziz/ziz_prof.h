/* Profiles: one folder per user under the profiles folder, each holding the
 * user's provision-v1.xml (the provisioning store's file) and its dated
 * backups; the profile environment lives in the client environment (stProf).
 * The app-facing calls (Ziz_Prof*, Ziz_ProfDb*) are in ziz/ziz.h.
 *
 * A user name is one plain folder name: no '/', not beginning with '.', under
 * ZIZ_PROF_USER_MAX characters; others are refused, so no call reaches
 * outside the profiles folder.
 *
 * Threads: none of its own; the app's calling thread and the UI task, one at
 * a time (as the store). */
#ifndef WEXO_ZIZ_ZIZ_PROF_H
#define WEXO_ZIZ_ZIZ_PROF_H

#include <stdint.h>

#include "ziz/ziz_env.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIZ_PROF_DFT_DIR "profiles"
#define ZIZ_PROF_FILE "provision-v1.xml"
#define ZIZ_PROF_ROOT "PROVISION"
#define ZIZ_PROF_USER_MAX 256
/* Owner read, write and search, group and others read and search. */
#define ZIZ_PROF_DIR_PERM 0x557u

uint32_t Ziz_ProfInit(const char *pcProfDir);
void Ziz_ProfDestroy(void);
/* Initialised with "profiles" when not ready; null without client environment. */
ST_ZIZ_PROF_ENV *Ziz_ProfLocate(void);
/* Forgets the per-user paths and the backup list. */
void Ziz_ProfClean(void);
/* 1 when the name is one plain folder name (see above). */
uint32_t Ziz_ProfIsValidUser(const char *pcUser);
/* The value, also telling through pbDec (may be null) whether it was
 * deciphered; valid until the next extension-parameter call or change. */
const char *Ziz_ProfDbGetExtParmInner(const char *pcName, int *pbDec);
int Ziz_ProfDbSetExtParmInner(const char *pcName, const char *pcValue, int bEncrypt);

#ifdef __cplusplus
}
#endif

#endif
