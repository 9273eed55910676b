/* Data buffers: growable chains of pooled blocks. Kind 1 (message buffer) is a
 * byte stream appended at its end and cut at either end; kind 2 (memory
 * buffer) is an arena of 8-byte-aligned pieces freed all at once. A Dbuf has
 * no lock: one thread uses it at a time. */
#ifndef ZOS_DBUF_H
#define ZOS_DBUF_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tagZOS_POOL;
struct tagZOS_DUMP;

#define ZOS_DBUF_MAGIC 0xAABBFFDDu
#define ZOS_DBUF_TYPE_MSG 1
#define ZOS_DBUF_TYPE_MEM 2
#define ZOS_DBUF_BLK_HDR 32

typedef struct tagZOS_DBLK {
    struct tagZOS_DBLK *pstNext;
    struct tagZOS_DBLK *pstPrev;
    uint32_t iCap;   /* capacity of the data area */
    uint32_t iLen;   /* data bytes in this block */
    uint32_t iStart; /* data occupies [start, end) */
    uint32_t iEnd;
} ST_ZOS_DBLK;

typedef struct tagZOS_DBUF {
    uint32_t iMagic;
    uint32_t iLen;
    uint32_t iBlkSize;
    uint8_t ucType;
    uint8_t ucRefCnt;
    struct tagZOS_POOL *pstPool;
    struct tagZOS_DUMP *pstDump;
    ST_ZOS_DBLK *pstFirst;
    ST_ZOS_DBLK *pstLast;
} ST_ZOS_DBUF;

uint32_t Zos_DbufInit(void);
uint32_t Zos_DbufDestroy(void);
struct tagZOS_POOL *Zos_DbufGetPool(void);

uint32_t Zos_DbufChkValid(ST_ZOS_DBUF *pstDbuf, uint8_t ucExclType, uint32_t bOwner, uint32_t bData);
ST_ZOS_DBUF *Zos_DbufCreate(struct tagZOS_POOL *pstPool, uint8_t ucType, uint32_t iBlkSize);
ST_ZOS_DBUF *Zos_DbufCreateD(struct tagZOS_POOL *pstPool, uint8_t ucType, uint32_t iBlkSize, uint32_t iLen,
                             void **ppData);
ST_ZOS_DBUF *Zos_DbufCreateClrd(struct tagZOS_POOL *pstPool, uint8_t ucType, uint32_t iBlkSize, uint32_t iLen,
                                void **ppData);
void Zos_DbufDelete(ST_ZOS_DBUF *pstDbuf);
uint32_t Zos_DbufFree(ST_ZOS_DBUF *pstDbuf);
void *Zos_DbufAlloc(ST_ZOS_DBUF *pstDbuf, uint32_t iSize);
void *Zos_DbufAllocClrd(ST_ZOS_DBUF *pstDbuf, uint32_t iSize);
void *Zos_DbufAllocX(ST_ZOS_DBUF *pstDbuf, uint32_t iSize);
uint32_t Zos_DbufPstAddMultD(ST_ZOS_DBUF *pstDbuf, const void *pData, uint32_t iLen);
uint32_t Zos_DbufPstAddD(ST_ZOS_DBUF *pstDbuf, uint8_t ucByte);
uint32_t Zos_DbufPstAddFmtD(ST_ZOS_DBUF *pstDbuf, const char *pcFmt, ...);
uint32_t Zos_DbufAdjD(ST_ZOS_DBUF *pstDbuf, int32_t iCount);
uint32_t Zos_DbufPreDelMultD(ST_ZOS_DBUF *pstDbuf, uint32_t iCount, void *pDst);
uint32_t Zos_DbufPstDelMultD(ST_ZOS_DBUF *pstDbuf, uint32_t iCount, void *pDst);
uint32_t Zos_DbufCopyD(ST_ZOS_DBUF *pstDbuf, uint32_t iOffset, uint32_t iLen, void *pDst);
uint32_t Zos_DbufLen(ST_ZOS_DBUF *pstDbuf);
uint32_t Zos_DbufBlkSize(ST_ZOS_DBUF *pstDbuf);
uint32_t Zos_DbufBlkLen(ST_ZOS_DBUF *pstDbuf, uint32_t iIndex);
uint32_t Zos_DbufO2D(ST_ZOS_DBUF *pstDbuf, uint32_t iOffset, uint8_t **ppData);
uint32_t Zos_DbufBlkO2D(ST_ZOS_DBUF *pstDbuf, uint32_t iIndex, uint32_t iOffset, uint8_t **ppData);
uint32_t Zos_DbufIsFlat(ST_ZOS_DBUF *pstDbuf);
ST_ZOS_DBUF *Zos_DbufFlat(ST_ZOS_DBUF *pstDbuf);
ST_ZOS_DBUF *Zos_DbufFlatX(ST_ZOS_DBUF *pstDbuf, uint32_t iOffset, uint32_t iLen);
uint32_t Zos_DbufSaveFile(ST_ZOS_DBUF *pstDbuf, const char *pcPath);
uint32_t Zos_DbufDumpCreate(ST_ZOS_DBUF *pstDbuf, const char *pcName, uint32_t iDepth, const char *pcFile,
                            uint32_t iLine);
uint32_t Zos_DbufDumpStack(ST_ZOS_DBUF *pstDbuf, const char *pcFile, uint32_t iLine, uint32_t iEvent);
uint32_t Zos_DbufDbgShow(void);
uint32_t Zos_DbufDumpDbgShow(void);

#ifdef __cplusplus
}
#endif

#endif
