/* Sbuf (page arena over power memory), Ubuf (allocation from any memory block
 * of the OS layer, and string copies into a structure's own memory) and Ebuf
 * (a byte writer filling fixed-size pieces of a Dbuf). None has a lock. */
#ifndef ZOS_SBUF_H
#define ZOS_SBUF_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "zos/zos_mem_list.h"
#include "zos/zos_str.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tagZOS_DBUF;

#define ZOS_SBUF_MAGIC 0x8A9AAABAu
#define ZOS_SBUF_PAGE_MAGIC 0x1A7A3A6Au
#define ZOS_UBUF_USER_MAGIC 0xB1B2D0D1u
#define ZOS_EBUF_MAGIC 0x4A5A6A7Au
#define ZOS_SBUF_PAGE_HDR 56


typedef struct tagZOS_SBUF {
    uint32_t iMagic;
    uint32_t iPageSize;
    uint32_t iLowCnt;      /* pages on the space list with 16 to 31 bytes free */
    ST_ZOS_MLIST stSpaceList; /* pages with more than 15 bytes free */
    ST_ZOS_MLIST stFullList;
} ST_ZOS_SBUF;

typedef void *(*PFN_ZOSUBUFUSERALLOC)(void *pCtx, size_t zSize);
typedef uint32_t (*PFN_ZOSUBUFUSERFREE)(void *pCtx, void *pMem);

/* A caller's own allocator, recognised by the Ubuf functions. */
typedef struct tagZOS_UBUF_USER {
    uint32_t iMagic;
    void *pCtx;
    PFN_ZOSUBUFUSERALLOC pfnAlloc;
    PFN_ZOSUBUFUSERFREE pfnFree;
} ST_ZOS_UBUF_USER;

/* Optional replacements of the allocator in the *T functions: called with the
 * block and the size (the memory), or the block and the memory (free). */
typedef void *(*PFN_ZOSUBUFALLOC)(void *pBlock, size_t zSize);
typedef uint32_t (*PFN_ZOSUBUFFREE)(void *pBlock, void *pMem);

typedef struct tagZOS_EBUF {
    uint32_t iMagic;
    uint32_t iPieceSize;
    uint32_t iLeft;
    uint8_t *pucPos;
    struct tagZOS_DBUF *pstDbuf;
} ST_ZOS_EBUF;

ST_ZOS_SBUF *Zos_SbufCreate(uint32_t iPageSize);
ST_ZOS_SBUF *Zos_SbufCreateD(uint32_t iPageSize, uint32_t iLen, void **ppData);
ST_ZOS_SBUF *Zos_SbufCreateClrd(uint32_t iPageSize, uint32_t iLen, void **ppData);
void *Zos_SbufAlloc(ST_ZOS_SBUF *pstSbuf, size_t zSize);
void *Zos_SbufAllocClrd(ST_ZOS_SBUF *pstSbuf, size_t zSize);
void Zos_SbufDelete(ST_ZOS_SBUF *pstSbuf);

void *Zos_UbufAlloc(void *pBlock, size_t zSize);
void *Zos_UbufAllocClrdT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, size_t zSize);
uint32_t Zos_UbufFree(void *pBlock, void *pMem);
uint32_t Zos_UbufFreeX(PFN_ZOSUBUFFREE pfnFree, void *pBlock, void **ppMem);
uint32_t Zos_UbufFreeSStrT(PFN_ZOSUBUFFREE pfnFree, void *pBlock, ST_ZOS_SSTR *pstStr);
uint32_t Zos_UbufFreeUStrT(PFN_ZOSUBUFFREE pfnFree, void *pBlock, ST_ZOS_USTR *pstStr);
uint32_t Zos_UbufCpyStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, const char *pcText, char **ppcOut);
uint32_t Zos_UbufCpyNStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, const char *pcData, uint32_t iLen,
                          char **ppcOut);
uint32_t Zos_UbufCpyNLStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, const char *pcData, uint32_t iLen,
                           char **ppcOut);
uint32_t Zos_UbufCpyXStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, const ST_ZOS_SSTR *pstSrc, char **ppcOut);
uint32_t Zos_UbufCpyUXStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, const ST_ZOS_USTR *pstSrc, char **ppcOut);
uint32_t Zos_UbufCpyFStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, char **ppcOut, const char *pcFmt, ...);
uint32_t Zos_UbufCpySStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, const char *pcText, ST_ZOS_SSTR *pstOut);
uint32_t Zos_UbufCpyNSStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, const char *pcData, uint32_t iLen,
                           ST_ZOS_SSTR *pstOut);
uint32_t Zos_UbufCpyXSStrT(PFN_ZOSUBUFALLOC pfnAlloc, void *pBlock, const ST_ZOS_SSTR *pstSrc,
                           ST_ZOS_SSTR *pstOut);

/* Sets up an Ebuf writing pieces of the given size into a Dbuf. */
uint32_t Zos_EbufInit(ST_ZOS_EBUF *pstEbuf, struct tagZOS_DBUF *pstDbuf, uint32_t iPieceSize);
uint32_t Zos_EbufAddChr(ST_ZOS_EBUF *pstEbuf, uint8_t ucChr);
uint32_t Zos_EbufAddStr(ST_ZOS_EBUF *pstEbuf, const void *pData, uint32_t iLen);

#ifdef __cplusplus
}
#endif

#endif
