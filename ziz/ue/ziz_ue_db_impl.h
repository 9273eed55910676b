/* The account settings' calls inside the client: the account layer's id
 * setters, the authorization timer and the password hand-over
 * (ziz/ue/ziz_ue_db.h holds the exported calls). */
#ifndef WEXO_ZIZ_UE_ZIZ_UE_DB_IMPL_H
#define WEXO_ZIZ_UE_ZIZ_UE_DB_IMPL_H

#include "ziz/ue/ziz_ue_db.h"

#ifdef __cplusplus
extern "C" {
#endif

const char *Ziz_UeDbGetPasswordX(void);
int Ziz_UeWaitAuthCodeTmr(void);
/* The authorization timer's callback. */
void Ziz_UeAuthExpired(uint32_t iTimerId, uint32_t iTag, size_t zCookie);
/* The setter of every other type name: the id goes to "Arc.Udid", which the account id reads. */
int Ziz_UeDbSetUdidInner(const char *pcId);
/* Stores an id learned for the account through the setter of its type name (compared
 * exactly); unlisted names go to Ziz_UeDbSetUdidInner. 1 for a null name. */
int Ziz_UeDbSetIdByTypeInner(const char *pcType, const char *pcId);
/* The key under which the setter of an id type name stores its id. */
const char *Ziz_UeDbIdKey(const char *pcType);
/* Hands the live cloud client the password for its next login; 1 when there is none. */
uint32_t Ziz_UeSetClientPassword(const char *pcPassword);
/* The account layer's setters of an id learned for the account, one per listed id type
 * (Ziz_UeDbSetPhoneInner and so on). */
#define ZIZ_UE_ID_SETTERS(X)                                                                     \
    X(Phone) X(Email) X(UserName) X(Uid) X(Facebook) X(Twitter) X(Snapchat) X(Instagram) X(Weibo) \
        X(Wechat) X(Qq) X(App) X(Google) X(Huawei) X(Alipay) X(Ephone)
#define ZIZ_UE_INNER(Name) int Ziz_UeDbSet##Name##Inner(const char *pcId);
ZIZ_UE_ID_SETTERS(ZIZ_UE_INNER)
#undef ZIZ_UE_INNER

#ifdef __cplusplus
}
#endif

#endif
