/* User URIs (Ziz_User*): "[type:id@realm]", "[uid:digits_digits]" or a bare
 * user id "digits_digits". Validators of the identities, the parse into one
 * block of three texts, and the forms under the account's realm.
 *
 * Rules: a uid is digits, '_', a digit 1-9 and digits (3 characters at
 * least, one '_'); a phone '+' or a digit, then digits (3 at least); an
 * e-mail one at-sign and a '.' after it (3 at least); a user name 1 to 64 of
 * letters, digits, '+', '-', '.', '_', not beginning with '-' or '.'. In the
 * bracket form the type ends at the first ':', the realm starts after the
 * last at-sign and holds a '.'; "phone", "email" and "username" ids are held
 * to their rules, other types' ids are not checked; without a realm only a
 * "uid" with a valid uid parses.
 *
 * Strings returned by the Get and Form calls are on the client's garbage list
 * (the app never frees them); Ziz_UserFormUri with type 4 returns the id it
 * was given. A UserUriParts block is released with Zos_Free.
 *
 * Threads: any; only the realm and the user-defined type name are read from
 * the account settings. */
#ifndef WEXO_ZIZ_UE_ZIZ_UE_URI_H
#define WEXO_ZIZ_UE_ZIZ_UE_URI_H

#include "ziz/ziz.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIZ_USER_TYPE_PHONE 1
#define ZIZ_USER_TYPE_EMAIL 2
#define ZIZ_USER_TYPE_USERNAME 3
#define ZIZ_USER_TYPE_UID 4
#define ZIZ_USER_TYPE_LAST 16
#define ZIZ_USER_TYPE_OTHER 17

/* One block: the three pointers, then their NUL-terminated texts. */
typedef struct tagUserUriParts {
    char *type;
    char *id;
    char *realm;
} UserUriParts;

ZIZ_API int Ziz_UserIsValidUid(const char *pcText);
ZIZ_API int Ziz_UserIsValidUidInternal(const char *pcText, unsigned int iLen);
ZIZ_API int Ziz_UserIsValidPhone(const char *pcText, unsigned int iLen);
ZIZ_API int Ziz_UserIsValidEmail(const char *pcText, unsigned int iLen);
ZIZ_API int Ziz_UserIsValidUserName(const char *pcText, unsigned int iLen);
ZIZ_API int Ziz_UserIsValidUri(const char *pcUri);

/* 0 when the text parses (the block stored in *ppstParts when given), 1 when not. */
ZIZ_API int Ziz_UserParseUri(const char *pcUri, UserUriParts **ppstParts);
ZIZ_API UserUriParts *Ziz_UserParseUriX(const char *pcUri);

ZIZ_API const char *Ziz_UserGetId(const char *pcUri);
ZIZ_API const char *Ziz_UserGetRealm(const char *pcUri);
/* 1 to 16 by the type name, 17 for another name, -1 when it does not parse. */
ZIZ_API int Ziz_UserGetIdType(const char *pcUri);
/* The name of types 1 to 16; null for other names or when it does not parse. */
ZIZ_API const char *Ziz_UserGetIdTypeX(const char *pcUri);
ZIZ_API int Ziz_UserTypeS2t(const char *pcType);
/* Names of 1 to 16; 17 the user-defined type name (null when none is set). */
ZIZ_API const char *Ziz_UserTypeT2s(int iType);

ZIZ_API const char *Ziz_UserFormUri(int iType, const char *pcId);
ZIZ_API const char *Ziz_UserFormUriX(const char *pcType, const char *pcId);

#ifdef __cplusplus
}
#endif

#endif
