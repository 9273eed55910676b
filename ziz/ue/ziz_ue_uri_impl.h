/* The user URI checks without the last-error report, for the client's own
 * callers (ziz/ue/ziz_ue_uri.h holds the exported calls). */
#ifndef WEXO_ZIZ_UE_ZIZ_UE_URI_IMPL_H
#define WEXO_ZIZ_UE_ZIZ_UE_URI_IMPL_H

#include "ziz/ue/ziz_ue_uri.h"

#ifdef __cplusplus
extern "C" {
#endif

int Ziz_UserIsValidUidInner(const char *pcText);
int Ziz_UserIsValidUriInner(const char *pcUri);
const char *Ziz_UserGetIdInner(const char *pcUri);
const char *Ziz_UserFormUriXInner(const char *pcType, const char *pcId);

#ifdef __cplusplus
}
#endif

#endif
