/* MD5 message digest (RFC 1321) with hex-text forms. */
#ifndef WEXO_UTIL_ZMD5_H
#define WEXO_UTIL_ZMD5_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZMD5_DIGEST_LEN 16

/* Running digest: state words, length in bits (low, high) and the block buffer. */
typedef struct tagZMD5_CTX {
    uint32_t aulState[4];
    uint32_t aulCount[2];
    uint8_t aucBuf[64];
} ZMD5_CTX;

void Zmd5_Init(ZMD5_CTX *pstCtx);
void Zmd5_Update(ZMD5_CTX *pstCtx, const void *pData, size_t zLen);
/* Pads, writes the digest (state words little-endian) and clears the context. */
void Zmd5_Final(uint8_t aucDigest[ZMD5_DIGEST_LEN], ZMD5_CTX *pstCtx);
void Zmd5_Transform(uint32_t aulState[4], const uint8_t aucBlock[64]);

/* One-shot digest. */
void Zmd5_Str(const void *pData, size_t zLen, uint8_t aucDigest[ZMD5_DIGEST_LEN]);

/* Digest as upper-case hex text ("%02X", or "0x%02X" when bPrefix is set) with
 * pcSep between bytes, NUL-terminated in pcBuf. Null when pcBuf is null or
 * iSize is not larger than the text. */
char *Zmd5_StrXr(const void *pData, size_t zLen, int bPrefix, const char *pcSep,
                 char *pcBuf, uint32_t iSize);

/* As Zmd5_StrXr into a 128-byte buffer of the calling thread, overwritten by
 * its next call. */
char *Zmd5_StrX(const void *pData, size_t zLen, int bPrefix, const char *pcSep);

#ifdef __cplusplus
}
#endif

#endif
