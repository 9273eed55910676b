/* Object-id maps: hand out 32-bit ids for objects and find the objects again.
 * One map combines an id policy with an element store; the map and all its
 * bookkeeping live in one child Cbuf of the owner's Cbuf (objects are never
 * freed by the map). No lock: its owner serialises use. */
#ifndef ZOS_OMAP_H
#define ZOS_OMAP_H

#include <stdint.h>

#include "zos/zos_mem_list.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tagZOS_CBUF;

#define ZOS_OMAP_MAGIC 0xD0D1D2D3u

/* Id policies */
enum {
    ZOS_OMAP_ID_FIXED = 0,  /* lowest free id of [start, end) */
    ZOS_OMAP_ID_CYCLIC = 1, /* next id after the last one, wrapping, skipping ids in use */
    ZOS_OMAP_ID_TIME = 2,   /* a fixed-range slot merged with the local time */
    ZOS_OMAP_ID_RANDOM = 3, /* a random free slot, else the lowest */
    ZOS_OMAP_ID_USER = 4    /* ids given by the caller (Zos_OmapAddObjById) */
};

/* Element stores */
enum {
    ZOS_OMAP_STORE_ARRAY = 0,
    ZOS_OMAP_STORE_SLIST = 1,
    ZOS_OMAP_STORE_DLIST = 2,
    ZOS_OMAP_STORE_HASH = 3,
    ZOS_OMAP_STORE_DHASH = 4,
    ZOS_OMAP_STORE_RBT = 5
};

typedef struct tagZOS_OMAP_ELEM {
    void *pObj;      /* null while the id is only reserved */
    uint32_t iSlot;  /* start + bitmap index, or the cursor value */
    uint32_t iId;
} ST_ZOS_OMAP_ELEM;

typedef struct tagZOS_OMAP {
    uint8_t ucPolicy;
    uint8_t ucStore;
    uint8_t ucTries;
    uint32_t iMagic;
    uint32_t iSizeParm;
    uint32_t iCount;
    uint32_t iFreeIds;
    uint32_t iCursor;
    uint32_t iStart;
    struct tagZOS_CBUF *pstCbuf;
    uint8_t *pucBitmap;
    union {
        ST_ZOS_OMAP_ELEM **ppstArray;
        void *pStore; /* hash table, digital hash or red-black tree */
    } u;
    ST_ZOS_MLIST stList;
} ST_ZOS_OMAP;

ST_ZOS_OMAP *Zos_OmapCreateX(struct tagZOS_CBUF *pstParent, uint8_t ucPolicy, uint8_t ucStore, uint32_t iIdEnd,
                             uint32_t iIdStart, uint32_t iSizeParm);
ST_ZOS_OMAP *Zos_OmapCreate(uint8_t ucPolicy, uint8_t ucStore, uint32_t iIdEnd, uint32_t iIdStart,
                            uint32_t iSizeParm);
void Zos_OmapDelete(ST_ZOS_OMAP *pstMap);
uint32_t Zos_OmapAddObj(ST_ZOS_OMAP *pstMap, void *pObj, uint32_t *piId);
/* Stores an object under an id of the caller's choice (policy 4 maps). */
uint32_t Zos_OmapAddObjById(ST_ZOS_OMAP *pstMap, uint32_t iId, void *pObj);
uint32_t Zos_OmapGetId(ST_ZOS_OMAP *pstMap, uint32_t *piId);
uint32_t Zos_OmapMapObj(ST_ZOS_OMAP *pstMap, uint32_t iId, void *pObj);
uint32_t Zos_OmapUnmapObj(ST_ZOS_OMAP *pstMap, uint32_t iId, void *pObj);
uint32_t Zos_OmapRmvObj(ST_ZOS_OMAP *pstMap, uint32_t iId, void *pObj);
uint32_t Zos_OmapPutId(ST_ZOS_OMAP *pstMap, uint32_t iId);
void *Zos_OmapFindObj(ST_ZOS_OMAP *pstMap, uint32_t iId);
uint32_t Zos_OmapGetCnt(ST_ZOS_OMAP *pstMap);
uint32_t Zos_OmapEnumId(ST_ZOS_OMAP *pstMap, uint32_t iIndex);
void *Zos_OmapEnumObj(ST_ZOS_OMAP *pstMap, uint32_t iIndex);

uint32_t Zos_OmapChkParm(uint8_t ucPolicy, uint8_t ucStore, uint32_t iIdEnd, uint32_t iIdStart, uint32_t iSizeParm);
uint32_t Zos_OmapHashKey(uintptr_t iId, uintptr_t iModulus, uintptr_t iUnused, uint32_t *piKey);
uint32_t Zos_OmapHashCmp(void *pElem, uintptr_t iId, uintptr_t iUnused1, uintptr_t iUnused2);

#ifdef __cplusplus
}
#endif

#endif
