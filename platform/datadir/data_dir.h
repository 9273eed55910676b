/* The SDK's data folder: where platform stand-ins keep what a mobile OS would
 * keep for the application (keychain items and the like). Chosen once, before
 * the SDK starts; readable by the owner only. */
#ifndef WEXO_PLATFORM_DATA_DIR_H
#define WEXO_PLATFORM_DATA_DIR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the folder (an absolute or relative path, at most 1023 characters);
 * null or "" returns to the default. 0, or 1 for a path that is too long. */
int Pdata_SetDir(const char *pcDir);

/* The folder in use: the one set, else $WEXO_DATA_DIR, else
 * $XDG_DATA_HOME/wexo, else $HOME/.local/share/wexo, else ".wexo". The text
 * stays valid until the next Pdata_SetDir. */
const char *Pdata_GetDir(void);

/* Creates dir/sub (and dir) with owner-only rights when missing and writes the
 * path into pcOut (iSize bytes). 0, or 1 when it cannot be made or does not fit. */
int Pdata_MakeSubDir(const char *pcSub, char *pcOut, unsigned iSize);

#ifdef __cplusplus
}
#endif

#endif
