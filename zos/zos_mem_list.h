/* Intrusive lists used inside the memory family: a node's first two words are
 * its next and previous links. Header layout of the OS layer's lists. Private. */
#ifndef ZOS_MEM_LIST_H
#define ZOS_MEM_LIST_H

#include <stddef.h>
#include <stdint.h>

/* Links caller-owned nodes into a doubly linked list without allocating: items are cast to the
   node type, so the two links must come first in them. The list does no locking and no membership
   checks. */
typedef struct tagZOS_MLNODE {
    struct tagZOS_MLNODE *pstNext;
    struct tagZOS_MLNODE *pstPrev;
} ST_ZOS_MLNODE;

typedef struct tagZOS_MLIST {
    uint32_t iMax;
    uint32_t iCount;
    ST_ZOS_MLNODE *pstHead;
    ST_ZOS_MLNODE *pstTail;
} ST_ZOS_MLIST;

static inline void ZosMl_Init(ST_ZOS_MLIST *l)
{
    /* The functions here do not enforce this limit. */
    l->iMax = 0xFFFFFFFFu;
    l->iCount = 0;
    l->pstHead = NULL;
    l->pstTail = NULL;
}

static inline void ZosMl_Append(ST_ZOS_MLIST *l, void *p)
{
    ST_ZOS_MLNODE *n = (ST_ZOS_MLNODE *)p;
    n->pstNext = NULL;
    n->pstPrev = l->pstTail;
    if (l->pstTail) l->pstTail->pstNext = n;
    else l->pstHead = n;
    l->pstTail = n;
    l->iCount++;
}

static inline void ZosMl_Prepend(ST_ZOS_MLIST *l, void *p)
{
    ST_ZOS_MLNODE *n = (ST_ZOS_MLNODE *)p;
    n->pstPrev = NULL;
    n->pstNext = l->pstHead;
    if (l->pstHead) l->pstHead->pstPrev = n;
    else l->pstTail = n;
    l->pstHead = n;
    l->iCount++;
}

/* The node must be on this very list. Its links are cleared but its memory stays with the caller. */
static inline void ZosMl_Remove(ST_ZOS_MLIST *l, void *p)
{
    ST_ZOS_MLNODE *n = (ST_ZOS_MLNODE *)p;
    if (n->pstPrev) n->pstPrev->pstNext = n->pstNext;
    else l->pstHead = n->pstNext;
    if (n->pstNext) n->pstNext->pstPrev = n->pstPrev;
    else l->pstTail = n->pstPrev;
    n->pstNext = NULL;
    n->pstPrev = NULL;
    l->iCount--;
}

static inline void *ZosMl_Dequeue(ST_ZOS_MLIST *l)
{
    ST_ZOS_MLNODE *n = l->pstHead;
    if (n) ZosMl_Remove(l, n);
    return n;
}

/* The alignment must be a power of two: 13 with 8 gives 16. */
#define ZOS_ALIGN_UP(x, a) (((x) + ((a) - 1)) & ~((size_t)(a) - 1))

#endif
