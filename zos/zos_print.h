/* The OS layer's own printf engine and the print output.
 *
 * Zos_Kvprintf follows printf with its own rules: '+' prints no sign; the
 * pad character (blank, or '0' with the '0' flag) is written before the sign
 * and, when left-adjusted, after the digits ("%05d" of -42 is "00-42",
 * "%-05d" of 42 is "42000"); precision applies to 's', 'f' and 'e' only;
 * 'f' and 'e' truncate instead of rounding and ignore width and flags; 'e'
 * writes no '+' in the exponent; 'p' adds "0x" only without a width and
 * prints 0 for null; 'r' prints in the engine's radix; 'h', '*', 'n' and
 * unknown conversions are copied literally; 'l' adds one to the length
 * count, 'z' sets it to two, and a count of three prints nothing. */
#ifndef ZOS_PRINT_H
#define ZOS_PRINT_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PFN_ZOSPRINTCHAR)(int32_t iChr, void *pCtx);

/* Context of Zos_SnprintfFunc: stores while the room is above 1. */
typedef struct tagZOS_SNPRINTF_CTX {
    char *pcCursor;
    uint32_t iRoom;
} ST_ZOS_SNPRINTF_CTX;

/* With no character function, pCtx is the buffer written without bound. */
int32_t Zos_Kvprintf(const char *pcFmt, PFN_ZOSPRINTCHAR pfnChar, void *pCtx, int32_t iRadix,
                     va_list ap);
void Zos_SnprintfFunc(int32_t iChr, void *pCtx);
void Zos_SPrintfNull(int32_t iChr, void *pCtx);

int32_t Zos_SPrintf(char *pcBuf, const char *pcFmt, ...);
int32_t Zos_VSPrintf(char *pcBuf, const char *pcFmt, va_list ap);
int32_t Zos_SNPrintf(char *pcBuf, uint32_t iSize, const char *pcFmt, ...);
int32_t Zos_VSNPrintf(char *pcBuf, uint32_t iSize, const char *pcFmt, va_list ap);
int32_t Zos_PrintVSize(const char *pcFmt, va_list ap);

/* Measures a format, takes length + 1 bytes from pfnAlloc (called with the
 * text length) and formats into them; null for an empty text or no memory. */
typedef char *(*PFN_ZOSPRINTSTRALLOC)(uint32_t iLen);
char *Zos_PrintVStrAllocBy(PFN_ZOSPRINTSTRALLOC pfnAlloc, const char *pcFmt, va_list ap);

/* Print buffers. */
char *Zos_PrintStrFAlloc(const char *pcFmt, ...);
char *Zos_PrintStrAlloc(const char *pcText);
void *Zos_PrintAlloc(uint32_t iSize);
void *Zos_PrintAllocClrd(uint32_t iSize);
void Zos_PrintFree(void *pMem);

/* Print output: the print display callback, else the platform's console. */
uint32_t Zos_Printf(const char *pcFmt, ...);
uint32_t Zos_PrintNStr(const char *pcText, uint32_t iLen);
uint32_t Zos_PrintStrByOs(const char *pcText);
uint32_t Zos_PrintInit(void);
void Zos_PrintDestroy(void);
uint32_t Zos_PrintOpen(void);
uint32_t Zos_PrintClose(void);
uint32_t Zos_PrintDbgShow(void);

/* Line accumulator for dumps: a 512-byte line emitted to a data buffer, or
 * printed when none is given, whenever the next piece would not fit. */
uint32_t Zos_PrintOutStart(char *pcBuf, char **ppcText, uint32_t *piPos);
uint32_t Zos_PrintOutPutFmt(void *zDbuf, char *pcBuf, uint32_t *piPos, const char *pcFmt, ...);
uint32_t Zos_PrintOutPutStr(void *zDbuf, char *pcBuf, uint32_t *piPos, const char *pcText);
uint32_t Zos_PrintOutEnd(void *zDbuf, char *pcText, uint32_t iLen);

#ifdef __cplusplus
}
#endif

#endif
