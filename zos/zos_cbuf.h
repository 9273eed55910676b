/* Cbuf memory blocks: an arena that owns a data structure and everything that
 * hangs off it, freed together; Cbufs form trees (children go with their
 * parent). Small pieces come from a bitmap block pool, large ones from
 * Zos_Malloc.
 *
 * A Cbuf has no lock and its reference count is not atomic: it belongs to one
 * task at a time. A Cbuf (or a reference to it) passes to another task only
 * through a queue of the OS layer (a message, an event), whose mutex orders the
 * sender's last use before the receiver's first; clone and delete of one Cbuf
 * never run on two threads at once. */
#ifndef ZOS_CBUF_H
#define ZOS_CBUF_H

#include <stddef.h>
#include <stdint.h>

#include "zos/zos_mem_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_CBUF_MAGIC 0xEFAAEF1Cu
#define ZOS_CBUF_LARGE_MAGIC 0xBA3A2A1Au
#define ZOS_BPOOL_MAGIC 0x0A1B2D3Eu
#define ZOS_BBKT_MAGIC 0x0B1D2B3Du

typedef struct tagZOS_BPOOL {
    uint32_t iMagic;
    uint8_t ucType;
    uint8_t ucHdrSize;
    uint8_t ucSmallNode;
    uint8_t ucBktPtr;
    uint32_t iDftBytes;
    uint32_t iUnitSize;
    ST_ZOS_MLIST stSpaceList;
    ST_ZOS_MLIST stFullList;
} ST_ZOS_BPOOL;

typedef struct tagZOS_BBKT {
    ST_ZOS_MLNODE stLink;
    uint32_t iMagic;
    uint32_t iTotal;
    uint32_t iFree;
    uint32_t iBitmapLen;
    ST_ZOS_BPOOL *pstPool;
    uint8_t *pucBitmap;
    uint8_t *pucStart;
    uint8_t *pucEnd;
    uint8_t *pucMem; /* the allocation; pucStart may sit a few bytes in */
    uint32_t bInCbuf; /* bit 0: the header lives in its Cbuf's record; bit 1: so do the units */
} ST_ZOS_BBKT;

typedef struct tagZOS_CBUF {
    ST_ZOS_MLNODE stLink; /* in the parent's child list */
    uint32_t iMagic;
    uint32_t iRefCnt;
    struct tagZOS_CBUF *pstParent;
    ST_ZOS_BPOOL *pstBpool;
    ST_ZOS_MLIST stLargeList;
    ST_ZOS_MLIST stChildList;
} ST_ZOS_CBUF;

extern const uint8_t m_aucZosBpoolRightFreeBits[256];
extern const uint8_t m_aucZosBpoolLeftFreeBits[256];
extern const uint8_t m_aucZosBpoolMaxFreeBits[256];
extern const uint8_t m_aucZosBpoolMaxFreeBitsStart[256];

ST_ZOS_CBUF *Zos_CbufCreate(uint32_t iExpectSize);
ST_ZOS_CBUF *Zos_CbufCreateD(uint32_t iExpectSize, uint32_t iLen, void **ppData);
ST_ZOS_CBUF *Zos_CbufCreateClrd(uint32_t iExpectSize, uint32_t iLen, void **ppData);
ST_ZOS_CBUF *Zos_CbufCreateX(ST_ZOS_CBUF *pstParent, uint32_t iExpectSize);
ST_ZOS_CBUF *Zos_CbufCreateXD(ST_ZOS_CBUF *pstParent, uint32_t iExpectSize, uint32_t iLen, void **ppData);
ST_ZOS_CBUF *Zos_CbufCreateXClrd(ST_ZOS_CBUF *pstParent, uint32_t iExpectSize, uint32_t iLen, void **ppData);
/* As Zos_CbufCreateXClrd, for a Cbuf that holds one small object: the unit
 * memory of its first bucket is kept in the Cbuf's own piece, so creating
 * and deleting it costs one allocation. */
ST_ZOS_CBUF *Zos_CbufCreateXClrdSmall(ST_ZOS_CBUF *pstParent, uint32_t iExpectSize, uint32_t iLen, void **ppData);

void *Zos_CbufAlloc(ST_ZOS_CBUF *pstCbuf, size_t zSize);
void *Zos_CbufAllocClrd(ST_ZOS_CBUF *pstCbuf, size_t zSize);
uint32_t Zos_CbufFree(ST_ZOS_CBUF *pstCbuf, void *pMem);
ST_ZOS_CBUF *Zos_CbufClone(ST_ZOS_CBUF *pstCbuf);
void Zos_CbufDelete(ST_ZOS_CBUF *pstCbuf);
void Zos_CbufClean(ST_ZOS_CBUF *pstCbuf);
uint32_t Zos_CbufDetach(ST_ZOS_CBUF *pstCbuf);
uint32_t Zos_CbufAttach(ST_ZOS_CBUF *pstParent, ST_ZOS_CBUF *pstCbuf);

/* A Cbuf's own block pool (and its first bucket header) live in the Cbuf's
 * record: they go with the Cbuf, never through Zos_BpoolDelete. */
ST_ZOS_BPOOL *Zos_BpoolCreate(uint32_t iType, uint32_t iDftBytes, uint32_t iUnitSize);
void Zos_BpoolDelete(ST_ZOS_BPOOL *pstPool);
void Zos_BpoolClean(ST_ZOS_BPOOL *pstPool);
void *Zos_BpoolAlloc(ST_ZOS_BPOOL *pstPool, size_t zSize);
void *Zos_BpoolAllocX(ST_ZOS_BPOOL *pstPool, uint32_t iDftBytes, size_t zSize);
uint32_t Zos_BpoolFree(ST_ZOS_BPOOL *pstPool, void *pMem);
uint32_t Zos_BpoolHoldD(ST_ZOS_BPOOL *pstPool, const void *pMem);
uint32_t Zos_BbktCreate(ST_ZOS_BPOOL *pstPool, uint32_t iDftUnits, uint32_t iNeedUnits, ST_ZOS_BBKT **ppstBkt);
uint32_t Zos_BbktAlloc(ST_ZOS_BBKT *pstBkt, uint32_t iUnits, uint32_t iUnitSize, void **ppMem);
uint32_t Zos_BbktFind(ST_ZOS_BPOOL *pstPool, void *pHdr, uint32_t *piUnits, ST_ZOS_BBKT **ppstBkt);

#ifdef __cplusplus
}
#endif

#endif
