/* Red-black tree of unsigned keys to pointers, living in a child Cbuf of its
 * owner's Cbuf; and the fixed-size chained hash table. Neither has a lock. */
#ifndef ZOS_RBT_H
#define ZOS_RBT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A forward declaration is enough, as this header uses the buffer type through pointers alone. */
struct tagZOS_CBUF;

#define ZOS_RBT_MAGIC 0xAB45CD79u
/* Red is 0, so a cleared node reads as red until a colour is set. */
#define ZOS_RBT_RED 0
#define ZOS_RBT_BLACK 1
#define ZOS_RBT_PREORDER 0
#define ZOS_RBT_INORDER 1
#define ZOS_RBT_POSTORDER 2

/* Negative, zero or positive as zKey1 sorts before, with or after zKey2. */
typedef int32_t (*PFN_ZOSRBTCMP)(size_t zKey1, size_t zKey2);

typedef struct tagZOS_RBT_NODE {
    uint32_t iColor;
    /* Must not be changed in a linked node, since its place in the tree depends on it. */
    size_t zKey;
    void *pValue;
    /* Null in the root. The rotations and the walks without a stack depend on this link. */
    struct tagZOS_RBT_NODE *pstParent;
    struct tagZOS_RBT_NODE *pstLeft;
    struct tagZOS_RBT_NODE *pstRight;
} ST_ZOS_RBT_NODE;

typedef struct tagZOS_RBT {
    uint32_t iMagic;
    /* Number of linked nodes; Zos_RbtAdd and Zos_RbtRmvAt maintain it. */
    uint32_t iCount;
    /* Holds this header as well as the nodes. */
    struct tagZOS_CBUF *pstCbuf;
    PFN_ZOSRBTCMP pfnCmp;
    ST_ZOS_RBT_NODE *pstRoot;
} ST_ZOS_RBT;

ST_ZOS_RBT *Zos_RbtCreate(struct tagZOS_CBUF *pstParent);
/* Add, remove and map return 0 on success and 1 on failure. */
uint32_t Zos_RbtAdd(ST_ZOS_RBT *pstRbt, size_t zKey, void *pValue);
uint32_t Zos_RbtRmv(ST_ZOS_RBT *pstRbt, size_t zKey);
uint32_t Zos_RbtMap(ST_ZOS_RBT *pstRbt, size_t zKey, void *pValue);
ST_ZOS_RBT_NODE *Zos_RbtFind(ST_ZOS_RBT *pstRbt, size_t zKey);
void *Zos_RbtGetValue(ST_ZOS_RBT_NODE *pstNode);
uint32_t Zos_RbtSize(ST_ZOS_RBT *pstRbt);
/* Start with Zos_RbtHead and pass each node to Zos_RbtNext until it returns null, without adding
   or removing in between. */
ST_ZOS_RBT_NODE *Zos_RbtHead(ST_ZOS_RBT *pstRbt, uint32_t iOrder);
ST_ZOS_RBT_NODE *Zos_RbtNext(ST_ZOS_RBT *pstRbt, ST_ZOS_RBT_NODE *pstNode, uint32_t iOrder);

/* The functions from here to the hash table are building blocks without a validity check. The
   fixup and removal steps expect a node that is linked into the given tree. */
int32_t Zos_RbtKeyCmp(size_t zKey1, size_t zKey2);
ST_ZOS_RBT_NODE *Zos_RbtNodeByKey(ST_ZOS_RBT *pstRbt, size_t zKey);
ST_ZOS_RBT_NODE *Zos_RbtNodeCreate(ST_ZOS_RBT *pstRbt, size_t zKey, void *pValue, uint32_t iColor);
uint32_t Zos_RbtAddFixup(ST_ZOS_RBT *pstRbt, ST_ZOS_RBT_NODE *pstNode);
uint32_t Zos_RbtRmvAt(ST_ZOS_RBT *pstRbt, ST_ZOS_RBT_NODE *pstNode);
/* Does not lower iCount; Zos_RbtRmvAt does that before calling it. */
uint32_t Zos_RbtRmvOneChild(ST_ZOS_RBT *pstRbt, ST_ZOS_RBT_NODE *pstNode);
void Zos_RbtRmvFixup(ST_ZOS_RBT *pstRbt, ST_ZOS_RBT_NODE *pstNode);
ST_ZOS_RBT_NODE *Zos_RbtNodeMin(ST_ZOS_RBT_NODE *pstNode);
ST_ZOS_RBT_NODE *Zos_RbtNodeNext(ST_ZOS_RBT_NODE *pstNode);

/* ------------------------------------------------------------ hash table */

/* Key function: three key words in, the 32-bit key out; 0 on success. */
typedef uint32_t (*PFN_ZOSHASHKEY)(uintptr_t a, uintptr_t b, uintptr_t c, uint32_t *piKey);
/* Compare function: 0 when the stored value matches the key words. */
typedef uint32_t (*PFN_ZOSHASHCMP)(void *pValue, uintptr_t a, uintptr_t b, uintptr_t c);

/* A node is either in one bucket chain or in the free list, and pstNext serves both. */
typedef struct tagZOS_HASH_NODE {
    struct tagZOS_HASH_NODE *pstNext;
    void *pValue;
} ST_ZOS_HASH_NODE;

typedef struct tagZOS_HASH {
    struct tagZOS_CBUF *pstCbuf;
    ST_ZOS_HASH_NODE **ppstBkts;
    /* Nodes not in use. Null means the table is full, as it does not grow. */
    ST_ZOS_HASH_NODE *pstFree;
    PFN_ZOSHASHKEY pfnKey;
    PFN_ZOSHASHCMP pfnCmp;
    /* Fixed at creation: a node's bucket is its key modulo this number, so a change would leave
       stored items out of reach. */
    uint32_t iBktCnt;
} ST_ZOS_HASH;

/* The X forms take separate bucket and node counts, the others use one number for both. The A
   forms allocate the table record too. */
uint32_t Zos_HashCreateX(ST_ZOS_HASH *pstHash, uint32_t iBktCnt, uint32_t iNodeCnt, PFN_ZOSHASHKEY pfnKey,
                         PFN_ZOSHASHCMP pfnCmp);
uint32_t Zos_HashCreate(ST_ZOS_HASH *pstHash, uint32_t iCount, PFN_ZOSHASHKEY pfnKey, PFN_ZOSHASHCMP pfnCmp);
uint32_t Zos_HashCreateAX(struct tagZOS_CBUF *pstParent, uint32_t iBktCnt, uint32_t iNodeCnt, PFN_ZOSHASHKEY pfnKey,
                          PFN_ZOSHASHCMP pfnCmp, ST_ZOS_HASH **ppstHash);
uint32_t Zos_HashCreateA(struct tagZOS_CBUF *pstParent, uint32_t iCount, PFN_ZOSHASHKEY pfnKey,
                         PFN_ZOSHASHCMP pfnCmp, ST_ZOS_HASH **ppstHash);
uint32_t Zos_HashDelete(ST_ZOS_HASH *pstHash);
uint32_t Zos_HashInsert(ST_ZOS_HASH *pstHash, void *pValue, uintptr_t a, uintptr_t b, uintptr_t c);
/* Returns 1 for found, unlike its neighbours, where 0 is success. */
uint32_t Zos_HashFind(ST_ZOS_HASH *pstHash, uintptr_t a, uintptr_t b, uintptr_t c, void **ppValue);
uint32_t Zos_HashRemove(ST_ZOS_HASH *pstHash, uintptr_t a, uintptr_t b, uintptr_t c);
/* Can do the work of a PFN_ZOSHASHKEY but has other parameter types, so it has to be called from a
   wrapper. iMaxLen bounds the bytes read. */
uint32_t Zos_HashKeyFromStr(uint32_t iSeed, const char *pcText, uint32_t iMaxLen, uint32_t *piKey);
uint32_t Zos_HashKeyFromStrNoCase(uint32_t iSeed, const char *pcText, uint32_t iMaxLen, uint32_t *piKey);

#ifdef __cplusplus
}
#endif

#endif
