// Internal: the memory block operations that events and messages use.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if __has_include("zos/zos_cbuf.h")
#include "zos/zos_cbuf.h"

// Gives events and messages one set of zosBlk calls for a reference-counted memory block,
// whichever allocator is behind them. When zos/zos_cbuf.h can be included, the calls pass straight
// to the Zos_Cbuf functions; otherwise the heap version further down keeps each piece on a list.
// Create hands back the block and its first piece, Alloc adds pieces, Clone adds a holder, and the
// Delete that drops the last holder releases the pieces and the block.
inline ST_ZOS_CBUF *zosBlkCreateClrd(uint32_t expect, uint32_t len, void **first)
{
    return Zos_CbufCreateClrd(expect, len, first);
}
inline void *zosBlkAlloc(ST_ZOS_CBUF *b, size_t n) { return Zos_CbufAlloc(b, n); }
inline void *zosBlkAllocClrd(ST_ZOS_CBUF *b, size_t n) { return Zos_CbufAllocClrd(b, n); }
inline void zosBlkFree(ST_ZOS_CBUF *b, void *p) { Zos_CbufFree(b, p); }
inline ST_ZOS_CBUF *zosBlkClone(ST_ZOS_CBUF *b) { return Zos_CbufClone(b); }
inline void zosBlkDelete(ST_ZOS_CBUF *b) { Zos_CbufDelete(b); }

#else
#include "zos/zos_mem.h"

// Until the block allocator is part of the build: pieces from the heap on a
// list, freed together with the block.
struct tagZOS_CBUF;
typedef struct tagZOS_CBUF ST_ZOS_CBUF;

struct ZosBlkPiece {
    ZosBlkPiece *next;
    ZosBlkPiece *prev;
    uint64_t align;
};
struct ZosBlk {
    uint32_t ref;
    // Ring sentinel: an empty block points to itself both ways, so linking and unlinking never
    // meet a null neighbour.
    ZosBlkPiece head;
};

inline ZosBlk *zosBlkOf(ST_ZOS_CBUF *b) { return reinterpret_cast<ZosBlk *>(b); }

inline void *zosBlkAllocClrd(ST_ZOS_CBUF *b, size_t n)
{
    if (!b || n == 0)
        return nullptr;
    ZosBlk *k = zosBlkOf(b);
    auto *p = static_cast<ZosBlkPiece *>(Zos_MallocClrd(sizeof(ZosBlkPiece) + n));
    if (!p)
        return nullptr;
    p->next = k->head.next;
    p->prev = &k->head;
    k->head.next->prev = p;
    k->head.next = p;
    return p + 1;
}
inline void *zosBlkAlloc(ST_ZOS_CBUF *b, size_t n) { return zosBlkAllocClrd(b, n); }
inline void zosBlkFree(ST_ZOS_CBUF *b, void *mem)
{
    if (!b || !mem)
        return;
    // The caller's pointer sits just past its header, so stepping back one ZosBlkPiece finds the
    // links; mem must come from this allocator.
    ZosBlkPiece *p = static_cast<ZosBlkPiece *>(mem) - 1;
    p->prev->next = p->next;
    p->next->prev = p->prev;
    Zos_Free(p);
}
inline ST_ZOS_CBUF *zosBlkCreateClrd(uint32_t, uint32_t len, void **first)
{
    auto *k = static_cast<ZosBlk *>(Zos_MallocClrd(sizeof(ZosBlk)));
    if (!k)
        return nullptr;
    k->ref = 1;
    k->head.next = k->head.prev = &k->head;
    auto *b = reinterpret_cast<ST_ZOS_CBUF *>(k);
    *first = zosBlkAllocClrd(b, len);
    // A zero len also ends here, since zosBlkAllocClrd refuses it.
    if (!*first) {
        Zos_Free(k);
        return nullptr;
    }
    return b;
}
inline ST_ZOS_CBUF *zosBlkClone(ST_ZOS_CBUF *b)
{
    // The clone is the same pointer with one more holder, so each clone needs its own
    // zosBlkDelete.
    zosBlkOf(b)->ref++;
    return b;
}
inline void zosBlkDelete(ST_ZOS_CBUF *b)
{
    if (!b)
        return;
    ZosBlk *k = zosBlkOf(b);
    if (--k->ref)
        return;
    for (ZosBlkPiece *p = k->head.next; p != &k->head;) {
        ZosBlkPiece *n = p->next;
        Zos_Free(p);
        p = n;
    }
    Zos_Free(k);
}
#endif
