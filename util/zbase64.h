/* Base64 (RFC 4648, standard and URL-safe alphabets, always padded) and upper-case hex. */
#ifndef WEXO_UTIL_ZBASE64_H
#define WEXO_UTIL_ZBASE64_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Encodes iLen bytes; bUrlSafe selects '-' and '_' for 62 and 63. With a null
 * pcOut only *piOutLen is set to the needed length. No terminating zero.
 * 0 on success, 1 for null or empty input, a null length or a short buffer. */
int Zbase64_Encode(const void *pData, uint32_t iLen, int bUrlSafe, char *pcOut, uint32_t *piOutLen);

/* Decodes a text whose length is a non-zero multiple of 4, in either alphabet but
 * not both. With a null pOut only *piOutLen is set to iLen / 4 * 3. */
int Zbase64_Decode(const char *pcText, uint32_t iLen, void *pOut, uint32_t *piOutLen);

/* 1 when the text is valid Base64 of one alphabet, else 0. */
int Zbase64_IsValid(const char *pcText, uint32_t iLen);

/* As Zbase64_Encode into a new NUL-terminated text: zeroed memory of the
 * memory block pMemBuf (a Cbuf, Dbuf, Sbuf, Pbuf or user allocator record), or a
 * system string (Zos_SysStrFree) when pMemBuf is null. */
uint32_t Zbase64_EncodeX(void *pMemBuf, const void *pData, uint32_t iLen, int bUrlSafe, char **ppcOut,
                         uint32_t *piOutLen);
/* As Zbase64_Decode into a new buffer of iLen / 4 * 3 bytes and a zero byte. */
uint32_t Zbase64_DecodeX(void *pMemBuf, const char *pcText, uint32_t iLen, uint8_t **ppucOut, uint32_t *piOutLen);

/* Streaming decoder: write pieces of text, read whole groups as they arrive.
 * A piece ending in '=' ends the text. */
typedef struct tagZBASE64_DEC ZBASE64_DEC;
ZBASE64_DEC *Zbase64_DecodeCreate(void);
uint32_t Zbase64_DecodeWrite(ZBASE64_DEC *pstDec, const char *pcText, uint32_t iLen);
/* Bytes decoded into pOut (iSize at least 3); 0 while fewer than 4 characters
 * are buffered; -1 for bad arguments, a bad character or mixed alphabets. */
int32_t Zbase64_DecodeRead(ZBASE64_DEC *pstDec, void *pOut, uint32_t iSize);
void Zbase64_DecodeDelete(ZBASE64_DEC *pstDec);

/* Upper-case hex: 2 characters per byte, high nibble first; decoding accepts
 * '0'-'9' and 'A'-'F' only. A null output only sets the needed length. */
int Zbase16_Encode(const void *pData, uint32_t iLen, char *pcOut, uint32_t *piOutLen);
int Zbase16_Decode(const char *pcText, uint32_t iLen, void *pOut, uint32_t *piOutLen);

#ifdef __cplusplus
}
#endif

#endif
