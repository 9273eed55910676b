/* Device identity store: the installation UUID and the device identifier,
 * created once and kept in the keychain enciphered (DES, hex) next to an MD5
 * check value; an identity found missing, altered or inconsistent is deleted
 * and made afresh. Also the application's bundle identifier. Returned texts
 * are cached for the life of the process and never change once filled. */
#ifndef WEXO_UTIL_ZLCS_H
#define WEXO_UTIL_ZLCS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZLCS_ID_SIZE 64

/* The installation UUID, else a fresh UUID for this process only, else
 * "UNKNOWN_DEVICE". */
const char *Zlcs_GetDeviceId(void);
/* The device identifier (40 upper-case hex digits), or null when it can be
 * neither read nor stored. */
const char *Zlcs_GetDeviceIdX(void);
/* The bundle identifier, or "UNKNOWN". */
const char *Zlcs_GetAppId(void);

/* The 8-byte DES key of the stored identities; set before the first look-up.
 * Null returns to the built-in key. */
void Zlcs_SetDesKey(const uint8_t *pucKey);

/* Steps of a look-up, usable on their own. */
const char *Zlcs_GetOsUuid(void);
const char *Zlcs_GetOsDeviceId(void);
/* Enciphers an identifier (shorter than 128 bytes) into upper-case hex in
 * pcOut (iSize bytes); 0 or 1. */
uint32_t Zlcs_EncryptData(const char *pcId, char *pcOut, uint32_t iSize);
/* Deciphers a hex description (shorter than 256 characters) into pcOut; 0 or 1. */
uint32_t Zlcs_DecryptData(const char *pcDesc, char *pcOut, uint32_t iSize);

/* Forgets the cached texts, so that the next look-up reads the keychain. */
void Zlcs_ClearCache(void);

#ifdef __cplusplus
}
#endif

#endif
