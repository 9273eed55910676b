/* DES (FIPS 46-3) in ECB over a small framed message: a length byte, the data and
 * a fixed filler up to a multiple of 8 bytes. Each 4-byte half of the key and of
 * every block is taken as a little-endian word whose most significant bit is the
 * first DES bit of that half. */
#ifndef WEXO_UTIL_ZDES_H
#define WEXO_UTIL_ZDES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 16 sub-keys of 48 bits, each as two 24-bit halves (first bits in word 0). */
typedef struct tagZDES_KEY_SCHED {
    uint32_t aaulSubKey[16][2];
} ZDES_KEY_SCHED;

/* Enciphers iLen (1-255) bytes as a framed message of (iLen + 1) rounded up to 8
 * bytes. *piOutLen holds the buffer size and becomes the enciphered length. */
int Zdes_EncData(const uint8_t aucKey[8], const void *pData, uint32_t iLen, void *pOut, uint32_t *piOutLen);

/* Deciphers a framed message (a non-zero multiple of 8 bytes) and hands out its
 * data bytes; *piOutLen holds the buffer size and becomes the data length. */
int Zdes_DecData(const uint8_t aucKey[8], const void *pData, uint32_t iLen, void *pOut, uint32_t *piOutLen);

void Zdes_MakeEncKey(ZDES_KEY_SCHED *pstSched, const uint8_t aucKey[8]);

/* One block through IP, 16 rounds with the sub-keys in schedule order and IP^-1. */
void Zdes_Run(const ZDES_KEY_SCHED *pstSched, const uint32_t aulIn[2], uint32_t aulOut[2]);

#ifdef __cplusplus
}
#endif

#endif
