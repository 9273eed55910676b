/* Node buckets (one class of fixed-size nodes grown by blocks up to a
 * maximum) and the garbage bin (pieces freed once they are old enough). */
#ifndef ZOS_DBKT_H
#define ZOS_DBKT_H

#include <stdint.h>

#include "zos/zos_list.h"
#include "zos/zos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_DBKT_MAGIC 0x0E1E2E3Eu
#define ZOS_GAB_MAGIC 0xDCDBDAD9u

typedef struct tagZOS_DBKT {
    uint32_t iMagic;
    uint8_t bMutex;
    uint8_t bFreeEmpty;
    uint16_t wInitNum;
    uint16_t wMaxNum;
    uint16_t wGrowNum;
    uint32_t iStride;    /* node size rounded up to 8, plus 8; at least 32 */
    uint16_t wTotal;
    uint16_t wFree;
    uint32_t iAlloc;     /* nodes handed out */
    uint32_t iRelease;   /* nodes returned */
    uint32_t iPeak;      /* most nodes in use at once */
    ST_ZOS_MUTEX stMutex;
    ST_ZOS_DLIST stBlkList;
    ST_ZOS_DLIST stFreeList;
} ST_ZOS_DBKT;

typedef struct tagZOS_DBKT_NODE {
    uint32_t iMagic; /* free or in use */
    uint32_t iSpare;
    /* the caller's area (stride - 8 bytes) follows */
} ST_ZOS_DBKT_NODE;

typedef void (*PFN_ZOSGABFREE)(void *pMem);

typedef struct tagZOS_GAB {
    uint32_t iMagic;
    uint32_t bMutex;
    ST_ZOS_MUTEX stMutex;
    ST_ZOS_DLIST stList; /* oldest first */
} ST_ZOS_GAB;

ST_ZOS_DBKT *Zos_DbktCreate(uint32_t bMutex, uint32_t bFreeEmpty, uint32_t iNodeSize,
                            uint16_t wInitNum, uint16_t wMaxNum, uint16_t wGrowNum);
uint32_t Zos_DbktDelete(ST_ZOS_DBKT *pstBkt);
void *Zos_DbktGetBkt(ST_ZOS_DBKT *pstBkt);
uint32_t Zos_DbktPutBkt(ST_ZOS_DBKT *pstBkt, void *pMem);
uint32_t Zos_DbktGetCount(ST_ZOS_DBKT *pstBkt, uint32_t *piFree, uint32_t *piInUse,
                          uint32_t *piAlloc, uint32_t *piRelease, uint32_t *piPeak);
/* The free list's length and the nodes in use. */
uint32_t Zos_DbktGetListCount(ST_ZOS_DBKT *pstBkt, uint32_t *piListFree, uint32_t *piListBusy);
uint32_t Zos_DblkCreate(ST_ZOS_DBKT *pstBkt, uint32_t bFirst);
uint32_t Zos_DblkGetNode(ST_ZOS_DBKT *pstBkt, ST_ZOS_DBKT_NODE **ppstNode);
uint32_t Zos_DblkPutNode(ST_ZOS_DBKT *pstBkt, ST_ZOS_DBKT_NODE *pstNode);

ST_ZOS_GAB *Zos_GabCreate(uint32_t bMutex);
uint32_t Zos_GabAddMem(ST_ZOS_GAB *pstGab, void *pMem, PFN_ZOSGABFREE pfnFree);
uint32_t Zos_GabCleanUp(ST_ZOS_GAB *pstGab, int64_t llAgeSec);
uint32_t Zos_GabDelete(ST_ZOS_GAB *pstGab);

#ifdef __cplusplus
}
#endif

#endif
