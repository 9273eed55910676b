/* String and number utilities: null-safe text functions, counted strings,
 * ASCII case folding through the OS layer's character table, equality tests
 * (0 equal, 1 different), bounded copies, trimming and exact number
 * conversions. */
#ifndef ZOS_STR_H
#define ZOS_STR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Counted strings: bytes and a length, no NUL required. */
typedef struct tagZOS_SSTR {
    char *pcData;
    uint32_t iLen;
} ST_ZOS_SSTR;

typedef struct tagZOS_USTR {
    char *pcData;
    uint32_t iLen;
} ST_ZOS_USTR;

/* Character classes; table[c + 1] holds the classes of byte c, table[0] end-of-file. */
#define ZOS_CTYPE_UPPER 0x01
#define ZOS_CTYPE_LOWER 0x02
#define ZOS_CTYPE_DIGIT 0x04
#define ZOS_CTYPE_SPACE 0x08
#define ZOS_CTYPE_PUNCT 0x10
#define ZOS_CTYPE_CNTRL 0x20
#define ZOS_CTYPE_BLANK 0x40
#define ZOS_CTYPE_XDIGIT 0x80

extern const uint8_t g_aucZosCtype[257];
const uint8_t *Zos_GetZosCType(void);

void Zos_MemSet(void *pDst, uint8_t ucByte, uint32_t iLen);
void Zos_MemCpy(void *pDst, const void *pSrc, uint32_t iLen);
int32_t Zos_MemCmp(const void *pA, const void *pB, uint32_t iLen);
void Zos_ZeroMem(void *pDst, uint32_t iLen);

uint32_t Zos_StrLen(const char *pcText);
char *Zos_StrCpy(char *pcDst, const char *pcSrc);
char *Zos_StrNCpy(char *pcDst, const char *pcSrc, uint32_t iN);
char *Zos_StrCat(char *pcDst, const char *pcSrc);
char *Zos_StrChr(const char *pcText, char cChr);
char *Zos_StrChrN(const char *pcText, uint32_t iN, char cChr);
char *Zos_StrRChr(const char *pcText, char cChr);
char *Zos_StrRChrN(const char *pcBuf, uint32_t iN, char cChr);
char *Zos_StrStr(const char *pcText, const char *pcNeedle);
char *Zos_StrIStr(const char *pcText, const char *pcNeedle);
char *Zos_StrStrN(const char *pcBuf, uint32_t iN, const char *pcNeedle);
int32_t Zos_StrCmp(const char *pcA, const char *pcB);
int32_t Zos_StrICmp(const char *pcA, const char *pcB);
int32_t Zos_StrNCmp(const char *pcA, const char *pcB, uint32_t iN);
int32_t Zos_StrNICmp(const char *pcA, const char *pcB, uint32_t iN);
char *Zos_StrTok(char *pcText, const char *pcDelims, char **ppcCursor);

/* Equality tests: 0 equal, 1 different; empty or null is never equal. */
uint32_t Zos_StrCmpL(const char *pcA, const char *pcB);
uint32_t Zos_StrICmpL(const char *pcA, const char *pcB);
uint32_t Zos_NStrCmp(const char *pcA, uint32_t iALen, const char *pcB, uint32_t iBLen);
uint32_t Zos_NStrICmp(const char *pcA, uint32_t iALen, const char *pcB, uint32_t iBLen);
uint32_t Zos_StrCmpN(const char *pcText, const char *pcBuf, uint32_t iN);
uint32_t Zos_StrICmpN(const char *pcText, const char *pcBuf, uint32_t iN);

uint32_t Zos_NStrCpy(char *pcDst, uint32_t iSize, const char *pcText);
uint32_t Zos_NStrNCpy(char *pcDst, uint32_t iSize, const char *pcSrc, uint32_t iCount);
uint32_t Zos_NStrUXCpy(char *pcDst, uint32_t iSize, const ST_ZOS_SSTR *pstSrc);
uint32_t Zos_StrFCpy(char **ppcCursor, uint16_t *pwRoom, const char *pcText);

/* Trimming in place: with a length the string is counted (pointer and length
 * change), without one it is NUL-terminated. The flag adds CR and LF. */
uint32_t Zos_TrimLeft(char **ppcText, uint32_t *piLen, uint32_t bCrLf);
uint32_t Zos_TrimRight(char **ppcText, uint32_t *piLen, uint32_t bCrLf);
uint32_t Zos_Trim(char **ppcText, uint32_t *piLen, uint32_t bCrLf);
uint32_t Zos_TrimX(char **ppcText, uint32_t *piLen, uint32_t bCrLf);
uint32_t Zos_TrimAllX(char **ppcText, uint32_t *piLen, uint32_t bCrLf);
uint32_t Zos_TrimAll(char **ppcText, uint32_t *piLen, uint32_t bCrLf);

uint32_t Zos_UintToStr(uint32_t iValue, char *pcDst, uint32_t iSize);
uint32_t Zos_UlToStr(unsigned long ulValue, char *pcDst, uint32_t iSize);
uint32_t Zos_LongToStr(long lValue, char *pcDst, uint32_t iSize);
uint32_t Zos_IntToStr(int32_t iValue, char *pcDst, uint32_t iSize);
uint32_t Zos_UsToStr(uint16_t wValue, char *pcDst, uint32_t iSize);
uint32_t Zos_UcToStr(uint8_t ucValue, char *pcDst, uint32_t iSize);

/* A length of 0 means a NUL-terminated text (not for Zos_StrToBool). */
uint32_t Zos_StrToUint(const char *pcText, uint32_t iLen, uint32_t *piValue);
uint32_t Zos_StrToUl(const char *pcText, uint32_t iLen, unsigned long *pulValue);
uint32_t Zos_StrToInt(const char *pcText, uint32_t iLen, int32_t *piValue);
uint32_t Zos_StrToLong(const char *pcText, uint32_t iLen, long *plValue);
uint32_t Zos_StrToUs(const char *pcText, uint32_t iLen, uint16_t *pwValue);
uint32_t Zos_StrToShort(const char *pcText, uint32_t iLen, int16_t *psValue);
uint32_t Zos_StrToUc(const char *pcText, uint32_t iLen, uint8_t *pucValue);
uint32_t Zos_StrToChar(const char *pcText, uint32_t iLen, int8_t *pcValue);
uint32_t Zos_XStrToUint(const char *pcText, uint32_t iLen, uint32_t *piValue);
uint32_t Zos_StrToBool(const char *pcText, uint32_t iLen, uint32_t *pbValue);

/* Copies a counted string into memory taken from a data buffer; the copy lives
 * as long as the buffer. */
struct tagZOS_DBUF;
uint32_t Zos_SStrXCpy(struct tagZOS_DBUF *pstDbuf, ST_ZOS_SSTR *pstDst, const ST_ZOS_SSTR *pstSrc);

#ifdef __cplusplus
}
#endif

#endif
