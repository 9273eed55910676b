/* Small clock-derived unique values and platform UUID texts. Not for cryptographic use. */
#ifndef WEXO_UTIL_ZRANDOM_H
#define WEXO_UTIL_ZRANDOM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* MD5 of the high-resolution time stamp folded to 16 / 32 bits. */
uint16_t Zrandom_N16(void);
uint32_t Zrandom_N32(void);

/* A fresh UUID text (36 characters, 8-4-4-4-12 upper-case hex) in a 64-byte buffer
 * of the calling thread, overwritten by its next call; "" when none can be had. */
const char *Zuuid_Uuid(void);

#ifdef __cplusplus
}
#endif

#endif
