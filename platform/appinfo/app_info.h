/* What a mobile OS tells an application about itself: its bundle identifier.
 * A setting here, with the program's name as the default. */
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

#ifdef __cplusplus
}
#endif

#endif
