/* What a mobile OS tells an application about itself: its bundle identifier
 * and bundle version, the device's hardware model name, its device name, the
 * OS version and the user's preferred language. Settings here, with the
 * program's name, "1", "iPhone15,2", "16.4" and the language of $LANG as the
 * defaults. */
#ifndef WEXO_PLATFORM_APP_INFO_H
#define WEXO_PLATFORM_APP_INFO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the bundle identifier (at most 255 characters); null or "" returns to
 * the default. 0, or 1 for a text that is too long. */
int Papp_SetBundleId(const char *pcId);

/* Copies the bundle identifier into pcOut (iSize bytes): the one set, else
 * "com.wexo." followed by the program's name. 0, or 1 when it does not fit. */
int Papp_GetBundleId(char *pcOut, unsigned iSize);

/* Hardware model name ("hw.machine", e.g. "iPhone15,2"); null or "" returns to
 * the default. At most 255 characters: 0, or 1 for a text that is too long. */
int Papp_SetModel(const char *pcModel);
/* Copies the model name into pcOut (iSize bytes): 0, or 1 when it does not fit. */
int Papp_GetModel(char *pcOut, unsigned iSize);

/* Device model name of the device object ("iPhone", "iPad"); null or ""
 * returns to the default: the leading letters of the model name. */
int Papp_SetDeviceName(const char *pcName);
int Papp_GetDeviceName(char *pcOut, unsigned iSize);

/* OS version text ("16.4"); null or "" returns to the default. */
int Papp_SetOsVersion(const char *pcVersion);
int Papp_GetOsVersion(char *pcOut, unsigned iSize);

/* Bundle version ("CFBundleVersion"); null or "" returns to the default "1". */
int Papp_SetBundleVersion(const char *pcVersion);
int Papp_GetBundleVersion(char *pcOut, unsigned iSize);

/* The first of the user's preferred languages as a language tag ("en-US",
 * "zh-CN"); null or "" returns to the default: $LANG without its encoding and
 * modifier, "_" written "-" ("de_DE.UTF-8" gives "de-DE"), and "en" when
 * $LANG is unset, empty, "C" or "POSIX". */
int Papp_SetLanguage(const char *pcLanguage);
int Papp_GetLanguage(char *pcOut, unsigned iSize);

#ifdef __cplusplus
}
#endif

#endif
