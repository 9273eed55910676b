/* Account settings (Ziz_UeDb*): the remembered facts about the signed-in
 * account and how the client reaches the service, each a named extension
 * parameter of the current user's profile (ziz/ziz_prof.h), saved with the
 * profile's provision file. Absent settings read as null (texts) or their
 * default (switches); a null value removes a setting. Setters return 0 or 1
 * (1 without the "ZIZ" component or a free slot).
 *
 * Secrets ("Arc.Password", "Arc.AppKey", "Arc.AccessKeySecret") are stored
 * enciphered with the store password; no setting's value is ever logged.
 *
 * Threads: every call takes the settings' one lock, so app threads may read
 * while another writes. A text returned is the calling thread's copy, valid
 * until that thread reads the same setting again (Ziz_UeDbGetPassword and
 * Ziz_UeDbGetAccountId: garbage-list strings). The authorization timer's work
 * runs on the UI task. */
#ifndef WEXO_ZIZ_UE_ZIZ_UE_DB_H
#define WEXO_ZIZ_UE_ZIZ_UE_DB_H

#include <stddef.h>
#include <stdint.h>

#include "ziz/ziz.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIZ_UE_IDTYPE_OTHER 17
#define ZIZ_UE_TMR_WAIT_CODE 10u
#define ZIZ_UE_TMR_AUTH 11u
#define ZIZ_UE_AUTH_MIN_SEC 30u
#define ZIZ_UE_WAIT_CODE_SEC 60u
#define ZIZ_UE_AUTH_EXPIRED_NTFN "ZizUeAuthorizationExpiredNotification"

/* Plain texts. */
#define ZIZ_UE_TEXT(Name)                                  \
    ZIZ_API int Ziz_UeDbSet##Name(const char *pcValue);    \
    ZIZ_API const char *Ziz_UeDbGet##Name(void);
ZIZ_UE_TEXT(UserName)
ZIZ_UE_TEXT(Phone)
ZIZ_UE_TEXT(Email)
ZIZ_UE_TEXT(Uid)
ZIZ_UE_TEXT(Realm)
ZIZ_UE_TEXT(Facebook)
ZIZ_UE_TEXT(Twitter)
ZIZ_UE_TEXT(Snapchat)
ZIZ_UE_TEXT(Instagram)
ZIZ_UE_TEXT(Weibo)
ZIZ_UE_TEXT(Wechat)
ZIZ_UE_TEXT(Qq)
ZIZ_UE_TEXT(App)
ZIZ_UE_TEXT(Google)
ZIZ_UE_TEXT(Huawei)
ZIZ_UE_TEXT(Alipay)
ZIZ_UE_TEXT(Ephone)
ZIZ_UE_TEXT(Config)
ZIZ_UE_TEXT(PublicHost)
ZIZ_UE_TEXT(CC)
ZIZ_UE_TEXT(AuthCountryCode)
ZIZ_UE_TEXT(ChannelUid)
ZIZ_UE_TEXT(Version)
ZIZ_UE_TEXT(PlatForm)
ZIZ_UE_TEXT(DiagConfig)
/* Changing one of these removes the cached app configuration ("Arc.Config"). */
ZIZ_UE_TEXT(AppKey)
ZIZ_UE_TEXT(Network)
ZIZ_UE_TEXT(AccessKeyId)
ZIZ_UE_TEXT(AccessKeySecret)
ZIZ_UE_TEXT(Entry)
#undef ZIZ_UE_TEXT
ZIZ_API int Ziz_UeDbSetUdid(const char *pcValue);
/* The setting named pcKey, "Arc.Udid" for null; null for any other key with the prefix of
 * the account's own settings ("Arc.", "Auth.", "Ue.", "Ziz.", "Diag."). */
ZIZ_API const char *Ziz_UeDbGetUdid(const char *pcKey);

/* Switches: getters 0 or 1. */
#define ZIZ_UE_SWITCH(Name)                     \
    ZIZ_API int Ziz_UeDbSet##Name(int bOn);     \
    ZIZ_API int Ziz_UeDbGet##Name(void);
ZIZ_UE_SWITCH(RsaMode)
ZIZ_UE_SWITCH(StrangerForbid)
ZIZ_UE_SWITCH(AgentStable)
ZIZ_UE_SWITCH(ChannelEnable)
ZIZ_UE_SWITCH(NetworkQualityEnable)
ZIZ_UE_SWITCH(SkipClientLoad)
ZIZ_UE_SWITCH(GroupMessageRecvEnable)
#undef ZIZ_UE_SWITCH

/* Id types: 1 "phone" to 16 "ephone" (4 "uid" only by name), 17 any other name. */
ZIZ_API int Ziz_UeDbSetIdType(int iType);
ZIZ_API int Ziz_UeDbSetIdTypeX(const char *pcType);
ZIZ_API int Ziz_UeDbGetIdType(void);
ZIZ_API const char *Ziz_UeDbGetIdTypeX(void);
/* The id of the current type; null without type. */
ZIZ_API const char *Ziz_UeDbGetId(void);
/* "[type:id@realm]"; null when the id or the realm is empty. */
ZIZ_API const char *Ziz_UeDbGetAccountId(void);
/* A JSON object's string members stored as settings by name; a member
 * named with a prefix of these settings ("Arc.", "Auth.", "Ue.", "Ziz.",
 * "Diag.") is refused and nothing of the object is stored. */
ZIZ_API int Ziz_UeDbSetUdids(const char *pcJson);
/* Null (removes), "en" or "zh". */
ZIZ_API int Ziz_UeDbSetAuthLanguage(const char *pcLang);
ZIZ_API const char *Ziz_UeDbGetAuthLanguage(void);

/* The password: refused in RSA mode (and read as ""). */
ZIZ_API int Ziz_UeDbSetPassword(const char *pcPassword);
ZIZ_API const char *Ziz_UeDbGetPassword(void);

/* Authorization period (seconds since the epoch): both 0 clear it with the
 * password; otherwise begin must be before end and the password non-empty.
 * The timer clears, saves and notifies when the period ends. */
ZIZ_API int Ziz_UeAuthSetPeriod(const char *pcPassword, uint64_t ullBegin, uint64_t ullEnd);
ZIZ_API int Ziz_UeAuthIsValid(void);

#ifdef __cplusplus
}
#endif

#endif
