/* SHA-1 message digest (RFC 3174). */
#ifndef WEXO_UTIL_ZSHA1_H
#define WEXO_UTIL_ZSHA1_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZSHA1_DIGEST_LEN 20

/* Result codes. */
#define ZSHA1_SUCCESS 0
#define ZSHA1_NULL 1          /* null argument; also the code once the length overflowed */
#define ZSHA1_STATE_ERROR 3   /* input after the result was taken */

typedef struct tagZSHA1_CTX {
    uint32_t aulHash[5];        /* intermediate hash */
    uint32_t iLenLow;           /* message length in bits */
    uint32_t iLenHigh;
    int16_t wBlockIndex;
    uint8_t aucBlock[64];
    int32_t iComputed;
    int32_t iCorrupted;
} ZSHA1_CTX;

int Zsha1_Reset(ZSHA1_CTX *pstCtx);
int Zsha1_Input(ZSHA1_CTX *pstCtx, const void *pData, size_t zLen);
int Zsha1_Result(ZSHA1_CTX *pstCtx, uint8_t aucDigest[ZSHA1_DIGEST_LEN]);
void Zsha1_PadMsg(ZSHA1_CTX *pstCtx);
void Zsha1_ProcMsgBlock(ZSHA1_CTX *pstCtx);

#ifdef __cplusplus
}
#endif

#endif
