// Digital hash tree.
#include "zos/zos_dhash.h"

#include <string.h>

#include "zos/zos_cbuf.h"
#include "zos/zos_mem_deps.h"

typedef ST_ZOS_DNODE Node;
typedef ST_ZOS_DREC Rec;
typedef ST_ZOS_DHBKT Bkt;

namespace {

// Children are never wider than this; keys sharing more low bits get a chain.
const uint32_t kMaxBits = 12;

struct Key {
    uintptr_t a, b, c;
};

inline bool valid(const ST_ZOS_DHASH *h) { return h && h->iMagic == ZOS_DHASH_MAGIC; }
inline uint32_t half(const Node *n) { return 1u << (n->iBits - 1); }
inline uint32_t bitAt(uint32_t hash, uint32_t pos) { return pos < 32 ? (hash >> pos) & 1 : 0; }
inline uint32_t indexAt(const Node *n, uint32_t hash, uint32_t d)
{
    uint64_t v = d < 64 ? ((uint64_t)hash >> d) : 0;
    return (uint32_t)(v & ((1u << n->iBits) - 1));
}
inline bool accepts(ST_ZOS_DHASH *h, void *obj, const Key &k) { return !h->pfnCmp || h->pfnCmp(obj, k.a, k.b, k.c) == 0; }

Node *newNode(ST_ZOS_DHASH *h, uint32_t bits)
{
    size_t size = offsetof(Node, astBkt) + sizeof(Bkt) * ((size_t)1 << bits);
    Node *n = (Node *)Zos_CbufAllocClrd(h->pstCbuf, size);
    if (!n) {
        ZOS_LOGE("DnodeCreate alloc mem.");
        return nullptr;
    }
    n->iBits = bits;
    n->iEmpty = 1u << bits;
    n->iChild = 0;
    return n;
}

Rec *newRec(ST_ZOS_DHASH *h, void *obj, uint32_t hash)
{
    Rec *r = (Rec *)Zos_CbufAllocClrd(h->pstCbuf, sizeof(Rec));
    if (r) {
        r->pObj = obj;
        r->iHash = hash;
    }
    return r;
}

uint32_t bktHash(const Bkt &b) { return ((Rec *)b.p)->iHash; }

void recount(Node *n)
{
    n->iEmpty = n->iChild = 0;
    for (uint32_t i = 0; i < (1u << n->iBits); i++) {
        if (n->astBkt[i].ucKind == ZOS_DBKT_EMPTY) n->iEmpty++;
        else if (n->astBkt[i].ucKind == ZOS_DBKT_NODE) n->iChild++;
    }
}

uint32_t expand(ST_ZOS_DHASH *h, Node **pn, uint32_t d);
void shrink(ST_ZOS_DHASH *h, Node **pn, bool root);

// Splits a child of m >= 2 bits (at depth cd) into its even and odd halves.
uint32_t split(ST_ZOS_DHASH *h, Node *c, uint32_t cd, Node **left, Node **right)
{
    uint32_t m = c->iBits;
    Node *l = newNode(h, m - 1);
    if (!l) {
        ZOS_LOGE("DnodeSplit create left node.");
        return 1;
    }
    Node *r = newNode(h, m - 1);
    if (!r) {
        ZOS_LOGE("DnodeSplit create right node.");
        Zos_CbufFree(h->pstCbuf, l);
        return 1;
    }
    for (uint32_t j = 0; j < (1u << m); j++) ((j & 1) ? r : l)->astBkt[j >> 1] = c->astBkt[j];
    recount(l);
    recount(r);
    Node *halves[2] = {l, r};
    for (int s = 0; s < 2; s++) {
        if (halves[s]->iBits >= 1 && halves[s]->iChild > half(halves[s])) {
            if (expand(h, &halves[s], cd + 1) != 0) {
                ZOS_LOGE(s == 0 ? "DnodeSplit expand the left child." : "DnodeSplit expand the right child.");
                // Put the parts back together is not possible cheaply: keep the halves as they are.
            }
        }
        shrink(h, &halves[s], false);
    }
    *left = halves[0];
    *right = halves[1];
    Zos_CbufFree(h->pstCbuf, c);
    return 0;
}

// Replaces the node of k bits at depth d by one of k + 1 bits.
uint32_t expand(ST_ZOS_DHASH *h, Node **pn, uint32_t d)
{
    Node *o = *pn;
    uint32_t k = o->iBits;
    if (k >= kMaxBits) return 1;
    Node *n = newNode(h, k + 1);
    if (!n) {
        ZOS_LOGE("DnodeExpand create new node.");
        return 1;
    }
    uint32_t top = 1u << k;
    for (uint32_t i = 0; i < top; i++) {
        Bkt &b = o->astBkt[i];
        switch (b.ucKind) {
        case ZOS_DBKT_EMPTY: break;
        case ZOS_DBKT_REC:
        case ZOS_DBKT_LIST: n->astBkt[i + top * bitAt(bktHash(b), d + k)] = b; break;
        case ZOS_DBKT_NODE: {
            Node *c = (Node *)b.p;
            if (c->iBits == 1) {
                n->astBkt[i] = c->astBkt[0];
                n->astBkt[i + top] = c->astBkt[1];
                Zos_CbufFree(h->pstCbuf, c);
            } else {
                Node *l = nullptr, *r = nullptr;
                if (split(h, c, d + k, &l, &r) != 0) {
                    ZOS_LOGE("DnodeExpand split node.");
                    // Undo: move everything placed so far back is not needed,
                    // the old node is intact up to this bucket.
                    for (uint32_t j = 0; j < (top << 1); j++) n->astBkt[j].ucKind = ZOS_DBKT_EMPTY;
                    Zos_CbufFree(h->pstCbuf, n);
                    return 1;
                }
                if (l) n->astBkt[i] = {ZOS_DBKT_NODE, l};
                if (r) n->astBkt[i + top] = {ZOS_DBKT_NODE, r};
            }
            break;
        }
        }
    }
    recount(n);
    Zos_CbufFree(h->pstCbuf, o);
    *pn = n;
    return 0;
}

void shrink(ST_ZOS_DHASH *h, Node **pn, bool root)
{
    Node *n = *pn;
    if (!n) return;
    if (!root && n->iEmpty == (1u << n->iBits)) {
        Zos_CbufFree(h->pstCbuf, n);
        *pn = nullptr;
        return;
    }
    while (n->iBits > 1) {
        uint32_t hf = half(n);
        if (n->iEmpty * 2 > 3 * hf) return;
        for (uint32_t i = 0; i < hf; i++) {
            Bkt &x = n->astBkt[i], &y = n->astBkt[i + hf];
            if (x.ucKind == ZOS_DBKT_NODE || y.ucKind == ZOS_DBKT_NODE) return;
            if (x.ucKind != ZOS_DBKT_EMPTY && y.ucKind != ZOS_DBKT_EMPTY) return;
        }
        Node *s = newNode(h, n->iBits - 1);
        if (!s) {
            ZOS_LOGE("DnodeShrink create new node.");
            return;
        }
        for (uint32_t i = 0; i < hf; i++)
            s->astBkt[i] = n->astBkt[i].ucKind != ZOS_DBKT_EMPTY ? n->astBkt[i] : n->astBkt[i + hf];
        recount(s);
        Zos_CbufFree(h->pstCbuf, n);
        *pn = n = s;
    }
}

uint32_t commonLowBits(uint32_t x, uint32_t y)
{
    uint32_t diff = x ^ y, n = 0;
    while (n < 32 && !((diff >> n) & 1)) n++;
    return n;
}

uint32_t insertAt(ST_ZOS_DHASH *h, Node **pn, uint32_t d, uint32_t hash, void *obj, const Key &key)
{
    for (;;) {
        Node *node = *pn;
        uint32_t k = node->iBits;
        Bkt &b = node->astBkt[indexAt(node, hash, d)];
        switch (b.ucKind) {
        case ZOS_DBKT_EMPTY: {
            Rec *r = newRec(h, obj, hash);
            if (!r) {
                ZOS_LOGE("DnodeInsert create record.");
                return 1;
            }
            b = {ZOS_DBKT_REC, r};
            node->iEmpty--;
            return 0;
        }
        case ZOS_DBKT_NODE:
            pn = (Node **)&b.p;
            d += k;
            continue;
        case ZOS_DBKT_REC:
        case ZOS_DBKT_LIST: {
            bool list = b.ucKind == ZOS_DBKT_LIST;
            Rec *old = (Rec *)b.p;
            if (old->iHash == hash) {
                for (Rec *r = old; r; r = list ? r->pstNext : nullptr)
                    if (h->pfnCmp && h->pfnCmp(r->pObj, key.a, key.b, key.c) == 0) {
                        ZOS_LOGE(list ? "DnodeInsertL exist entry." : "DnodeInsertD exist entry.");
                        return 1;
                    }
                Rec *r = newRec(h, obj, hash);
                if (!r) {
                    ZOS_LOGE("DnodeInsert create record.");
                    return 1;
                }
                r->pstNext = old;
                old->pstPrev = r;
                b = {ZOS_DBKT_LIST, r};
                return 0;
            }
            if (node->iChild == half(node) && k < kMaxBits) {
                if (expand(h, pn, d) != 0) {
                    ZOS_LOGE(list ? "DnodeInsertL double node." : "DnodeInsertD double node.");
                    return 1;
                }
                continue; // insert again at the expanded node
            }
            uint32_t cd = d + k;
            uint32_t bits = 1;
            if (!list) {
                bits = commonLowBits(cd < 32 ? old->iHash >> cd : 0, cd < 32 ? hash >> cd : 0) + 1;
                if (bits > kMaxBits) bits = kMaxBits;
            }
            Node *c = newNode(h, bits);
            if (!c) {
                ZOS_LOGE(list ? "DnodeInsertL insert index 0 child." : "DnodeInsertD create child.");
                return 1;
            }
            c->astBkt[indexAt(c, old->iHash, cd)] = b;
            c->iEmpty--;
            Node *cref = c;
            if (insertAt(h, &cref, cd, hash, obj, key) != 0) {
                // The bucket still holds the old entry; the unused child stays
                // in the Cbuf until it goes.
                ZOS_LOGE(list ? (bitAt(hash, cd) ? "DnodeInsertL create index 1 sibling."
                                                 : "DnodeInsertL create index 0 sibling.")
                              : "DnodeInsertD create sibling record.");
                return 1;
            }
            b = {ZOS_DBKT_NODE, cref};
            node->iChild++;
            return 0;
        }
        }
        return 1;
    }
}

uint32_t removeAt(ST_ZOS_DHASH *h, Node **pn, uint32_t d, uint32_t hash, void *obj, const Key &key)
{
    Node *node = *pn;
    Bkt &b = node->astBkt[indexAt(node, hash, d)];
    uint32_t r = 1;
    switch (b.ucKind) {
    case ZOS_DBKT_EMPTY: ZOS_LOGE("DnodeRemove empty bucket."); return 1;
    case ZOS_DBKT_REC: {
        Rec *e = (Rec *)b.p;
        if (e->iHash != hash) {
            ZOS_LOGE("DnodeRemoveD hash key not same.");
            return 1;
        }
        if (!accepts(h, e->pObj, key)) {
            ZOS_LOGD("DnodeRemoveD entry compare failed.");
            return 1;
        }
        if (e->pObj != obj) {
            ZOS_LOGE("DnodeRemoveD entry not match.");
            return 1;
        }
        Zos_CbufFree(h->pstCbuf, e);
        b = {ZOS_DBKT_EMPTY, nullptr};
        node->iEmpty++;
        r = 0;
        break;
    }
    case ZOS_DBKT_LIST: {
        Rec *head = (Rec *)b.p;
        if (head->iHash != hash) {
            ZOS_LOGE("DnodeRemoveL hash key not same.");
            return 1;
        }
        Rec *e = head;
        while (e && !(accepts(h, e->pObj, key) && e->pObj == obj)) e = e->pstNext;
        if (!e) {
            ZOS_LOGE("DnodeRemoveL no match record.");
            return 1;
        }
        if (e->pstPrev) e->pstPrev->pstNext = e->pstNext;
        else head = e->pstNext;
        if (e->pstNext) e->pstNext->pstPrev = e->pstPrev;
        Zos_CbufFree(h->pstCbuf, e);
        head->pstPrev = nullptr;
        b = {head->pstNext ? (uint8_t)ZOS_DBKT_LIST : (uint8_t)ZOS_DBKT_REC, head};
        r = 0;
        break;
    }
    case ZOS_DBKT_NODE: {
        Node **child = (Node **)&b.p;
        if (removeAt(h, child, d + node->iBits, hash, obj, key) != 0) {
            ZOS_LOGE("DnodeRemove remove node.");
            return 1;
        }
        if (!*child) {
            b = {ZOS_DBKT_EMPTY, nullptr};
            node->iEmpty++;
            node->iChild--;
        }
        r = 0;
        break;
    }
    }
    shrink(h, pn, d == 0);
    return r;
}

} // namespace

extern "C" {

uint32_t Zos_DhashCreateX(ST_ZOS_CBUF *pstParent, PFN_ZOSHASHKEY pfnKey, PFN_ZOSHASHCMP pfnCmp,
                          ST_ZOS_DHASH **ppstHash)
{
    if (!ppstHash || !pfnKey) {
        ZOS_LOGE("DhashCreateX null parameter(s).");
        return 1;
    }
    *ppstHash = nullptr;
    void *rec = nullptr;
    ST_ZOS_CBUF *c = Zos_CbufCreateXClrd(pstParent, 512, sizeof(ST_ZOS_DHASH), &rec);
    if (!c) {
        ZOS_LOGE("DhashCreateX alloc mem.");
        return 1;
    }
    ST_ZOS_DHASH *h = (ST_ZOS_DHASH *)rec;
    h->pstCbuf = c;
    h->pfnKey = pfnKey;
    h->pfnCmp = pfnCmp;
    h->iMagic = ZOS_DHASH_MAGIC;
    *ppstHash = h;
    return 0;
}

uint32_t Zos_DhashInsert(ST_ZOS_DHASH *pstHash, void *pObj, uintptr_t a, uintptr_t b, uintptr_t c)
{
    if (!valid(pstHash)) {
        ZOS_LOGE("DhashInsert invalid id.");
        return 1;
    }
    uint32_t hash = 0;
    if (pstHash->pfnKey(a, b, c, &hash) != 0) return 1;
    if (!pstHash->pstRoot) {
        pstHash->pstRoot = newNode(pstHash, 1);
        if (!pstHash->pstRoot) {
            ZOS_LOGE("DhashInsert create root node.");
            return 1;
        }
    }
    return insertAt(pstHash, &pstHash->pstRoot, 0, hash, pObj, Key{a, b, c});
}

uint32_t Zos_DhashFindByKeyX(ST_ZOS_DHASH *pstHash, uint32_t iHash, uintptr_t a, uintptr_t b, uintptr_t c,
                             uint32_t iNth, void **ppObj)
{
    if (ppObj) *ppObj = nullptr;
    if (!valid(pstHash)) {
        ZOS_LOGE("DhashFindByKeyX invalid id.");
        return 0;
    }
    Key key{a, b, c};
    Node *n = pstHash->pstRoot;
    uint32_t d = 0;
    while (n) {
        Bkt &bk = n->astBkt[indexAt(n, iHash, d)];
        if (bk.ucKind == ZOS_DBKT_NODE) {
            d += n->iBits;
            n = (Node *)bk.p;
            continue;
        }
        if (bk.ucKind == ZOS_DBKT_EMPTY) return 0;
        for (Rec *r = (Rec *)bk.p; r; r = bk.ucKind == ZOS_DBKT_LIST ? r->pstNext : nullptr) {
            if (r->iHash != iHash || !accepts(pstHash, r->pObj, key)) continue;
            if (iNth-- == 0) {
                if (ppObj) *ppObj = r->pObj;
                return 1;
            }
        }
        return 0;
    }
    return 0;
}

uint32_t Zos_DhashFind(ST_ZOS_DHASH *pstHash, uintptr_t a, uintptr_t b, uintptr_t c, void **ppObj)
{
    if (ppObj) *ppObj = nullptr;
    if (!valid(pstHash)) {
        ZOS_LOGE("DhashFind invalid id.");
        return 0;
    }
    uint32_t hash = 0;
    if (pstHash->pfnKey(a, b, c, &hash) != 0) return 0;
    return Zos_DhashFindByKeyX(pstHash, hash, a, b, c, 0, ppObj);
}

uint32_t Zos_DhashRemoveX(ST_ZOS_DHASH *pstHash, uintptr_t a, uintptr_t b, uintptr_t c, void *pObj)
{
    if (!valid(pstHash)) {
        ZOS_LOGE("DhashRemoveX invalid id.");
        return 1;
    }
    if (!pstHash->pstRoot) {
        ZOS_LOGE("DhashRemoveX empty hash.");
        return 1;
    }
    uint32_t hash = 0;
    if (pstHash->pfnKey(a, b, c, &hash) != 0) return 1;
    return removeAt(pstHash, &pstHash->pstRoot, 0, hash, pObj, Key{a, b, c});
}

} // extern "C"
