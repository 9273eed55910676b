/* Digital hash tree: maps a 32-bit hash to its entries through a tree of
 * bucket arrays indexed by successive bit fields of the hash, lowest bits
 * first. All memory comes from one child Cbuf of the caller's Cbuf, freed
 * with it. No lock: its owner serialises use. */
#ifndef ZOS_DHASH_H
#define ZOS_DHASH_H

#include <stdint.h>

#include "zos/zos_rbt.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tagZOS_CBUF;

#define ZOS_DHASH_MAGIC 0xAB00CD00u

enum { ZOS_DBKT_EMPTY = 0, ZOS_DBKT_NODE = 1, ZOS_DBKT_LIST = 2, ZOS_DBKT_REC = 3 };

typedef struct tagZOS_DREC {
    struct tagZOS_DREC *pstNext;
    struct tagZOS_DREC *pstPrev;
    void *pObj;
    uint32_t iHash;
} ST_ZOS_DREC;

typedef struct tagZOS_DHBKT {
    uint8_t ucKind;
    void *p; /* node, first entry of a list, or the single entry */
} ST_ZOS_DHBKT;

typedef struct tagZOS_DNODE {
    uint32_t iBits;
    uint32_t iEmpty;
    uint32_t iChild;
    ST_ZOS_DHBKT astBkt[1]; /* 2^bits buckets */
} ST_ZOS_DNODE;

typedef struct tagZOS_DHASH {
    struct tagZOS_CBUF *pstCbuf;
    PFN_ZOSHASHKEY pfnKey;
    PFN_ZOSHASHCMP pfnCmp; /* may be absent */
    ST_ZOS_DNODE *pstRoot;
    uint32_t iMagic;
} ST_ZOS_DHASH;

uint32_t Zos_DhashCreateX(struct tagZOS_CBUF *pstParent, PFN_ZOSHASHKEY pfnKey, PFN_ZOSHASHCMP pfnCmp,
                          ST_ZOS_DHASH **ppstHash);
uint32_t Zos_DhashInsert(ST_ZOS_DHASH *pstHash, void *pObj, uintptr_t a, uintptr_t b, uintptr_t c);
uint32_t Zos_DhashFind(ST_ZOS_DHASH *pstHash, uintptr_t a, uintptr_t b, uintptr_t c, void **ppObj);
uint32_t Zos_DhashFindByKeyX(ST_ZOS_DHASH *pstHash, uint32_t iHash, uintptr_t a, uintptr_t b, uintptr_t c,
                             uint32_t iNth, void **ppObj);
uint32_t Zos_DhashRemoveX(ST_ZOS_DHASH *pstHash, uintptr_t a, uintptr_t b, uintptr_t c, void *pObj);

#ifdef __cplusplus
}
#endif

#endif
