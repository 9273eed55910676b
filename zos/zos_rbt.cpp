// Red-black tree and hash table.
#include "zos/zos_rbt.h"

#include <string.h>

#include "zos/zos_cbuf.h"
#include "zos/zos_mem_deps.h"

typedef ST_ZOS_RBT_NODE Node;

namespace {

inline bool rbtValid(const ST_ZOS_RBT *t) { return t && t->iMagic == ZOS_RBT_MAGIC; }
// Missing children count as black, which lets the fixups test uncles and nephews without a null
// check.
inline uint32_t colorOf(const Node *n) { return n ? n->iColor : ZOS_RBT_BLACK; }

// Lifts x's right child y into x's place and makes x its left child. y must exist. Key order is
// kept: with x 10, y 20 and 15 to the left of y, 15 becomes the right child of x. Colours are left
// to the caller.
void rotateLeft(ST_ZOS_RBT *t, Node *x)
{
    Node *y = x->pstRight;
    x->pstRight = y->pstLeft;
    if (y->pstLeft) y->pstLeft->pstParent = x;
    y->pstParent = x->pstParent;
    // The link from above still points at x and has to be turned to y, either in the parent or, if
    // x was the root, in the tree header.
    if (!x->pstParent) t->pstRoot = y;
    else if (x == x->pstParent->pstLeft) x->pstParent->pstLeft = y;
    else x->pstParent->pstRight = y;
    y->pstLeft = x;
    x->pstParent = y;
}

// Mirror image of rotateLeft; x must have a left child.
void rotateRight(ST_ZOS_RBT *t, Node *x)
{
    Node *y = x->pstLeft;
    x->pstLeft = y->pstRight;
    if (y->pstRight) y->pstRight->pstParent = x;
    y->pstParent = x->pstParent;
    if (!x->pstParent) t->pstRoot = y;
    else if (x == x->pstParent->pstRight) x->pstParent->pstRight = y;
    else x->pstParent->pstLeft = y;
    y->pstRight = x;
    x->pstParent = y;
}

// Largest key below n, found by going right to the end. n must not be null.
Node *nodeMax(Node *n)
{
    while (n->pstRight) n = n->pstRight;
    return n;
}

// Number of parent steps up to the root, so the root itself has depth 0.
uint32_t depth(const Node *n)
{
    uint32_t d = 0;
    while (n->pstParent) {
        n = n->pstParent;
        d++;
    }
    return d;
}

// Puts with, which may be null, where n hangs. The links inside n stay as they are and its other
// children are not carried over, so n may have no child besides with.
void replaceChild(ST_ZOS_RBT *t, Node *n, Node *with)
{
    if (!n->pstParent) t->pstRoot = with;
    else if (n == n->pstParent->pstLeft) n->pstParent->pstLeft = with;
    else n->pstParent->pstRight = with;
    if (with) with->pstParent = n->pstParent;
}

// First node of a post-order walk below n: the leaf reached by going left where possible and right
// otherwise.
Node *postFirst(Node *n)
{
    for (;;) {
        if (n->pstLeft) n = n->pstLeft;
        else if (n->pstRight) n = n->pstRight;
        else return n;
    }
}

} // namespace

extern "C" {

// Orders keys as unsigned numbers. It compares instead of subtracting, so distant keys such as 0
// and the largest size_t cannot wrap to the wrong sign.
int32_t Zos_RbtKeyCmp(size_t zKey1, size_t zKey2)
{
    uint64_t a = zKey1, b = zKey2;
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Makes a child buffer whose record is the tree header; nodes are later allocated from the same
// buffer. Returns null if that fails.
ST_ZOS_RBT *Zos_RbtCreate(ST_ZOS_CBUF *pstParent)
{
    void *rec = nullptr;
    ST_ZOS_CBUF *c = Zos_CbufCreateXClrd(pstParent, 256, sizeof(ST_ZOS_RBT), &rec);
    if (!c) {
        ZOS_LOGE("RbtCreate alloc mem.");
        return nullptr;
    }
    ST_ZOS_RBT *t = (ST_ZOS_RBT *)rec;
    t->pstCbuf = c;
    t->pfnCmp = Zos_RbtKeyCmp;
    t->pstRoot = nullptr;
    t->iCount = 0;
    t->iMagic = ZOS_RBT_MAGIC;
    return t;
}

// Makes a node without linking or counting it. The cleared memory leaves its parent and child
// links null, which Zos_RbtAdd relies on.
ST_ZOS_RBT_NODE *Zos_RbtNodeCreate(ST_ZOS_RBT *pstRbt, size_t zKey, void *pValue, uint32_t iColor)
{
    Node *n = (Node *)Zos_CbufAllocClrd(pstRbt->pstCbuf, sizeof(Node));
    if (!n) return nullptr;
    n->iColor = iColor;
    n->zKey = zKey;
    n->pValue = pValue;
    return n;
}

// Plain search without a validity check, which the public callers make first. The searched key is
// the first compare argument, so a negative result means go left.
ST_ZOS_RBT_NODE *Zos_RbtNodeByKey(ST_ZOS_RBT *pstRbt, size_t zKey)
{
    Node *n = pstRbt->pstRoot;
    while (n) {
        int32_t c = pstRbt->pfnCmp(zKey, n->zKey);
        if (c == 0) return n;
        n = c < 0 ? n->pstLeft : n->pstRight;
    }
    return nullptr;
}

// Inserts a new key. An existing key returns 1 and keeps its value; Zos_RbtMap is the call that
// replaces one.
uint32_t Zos_RbtAdd(ST_ZOS_RBT *pstRbt, size_t zKey, void *pValue)
{
    if (!rbtValid(pstRbt)) {
        ZOS_LOGE("RbtInsert invalid id.");
        return 1;
    }
    if (!pstRbt->pstRoot) {
        Node *r = Zos_RbtNodeCreate(pstRbt, zKey, pValue, ZOS_RBT_BLACK);
        if (!r) {
            ZOS_LOGE("RbtInsert create root.");
            return 1;
        }
        pstRbt->pstRoot = r;
        pstRbt->iCount = 1;
        return 0;
    }
    if (Zos_RbtNodeByKey(pstRbt, zKey)) {
        ZOS_LOGD("RbtInsert key %zu exist.", zKey);
        return 1;
    }
    // A new node starts red because that leaves the number of black nodes on every path unchanged.
    // The one rule it can break is that a red node has no red parent, which the fixup repairs.
    Node *n = Zos_RbtNodeCreate(pstRbt, zKey, pValue, ZOS_RBT_RED);
    if (!n) {
        ZOS_LOGE("RbtInsert create new node.");
        return 1;
    }
    Node *p = pstRbt->pstRoot;
    for (;;) {
        // Equality cannot occur here, since the key was looked up above, so not less means right.
        Node **slot = pstRbt->pfnCmp(zKey, p->zKey) < 0 ? &p->pstLeft : &p->pstRight;
        if (!*slot) {
            *slot = n;
            n->pstParent = p;
            break;
        }
        p = *slot;
    }
    pstRbt->iCount++;
    if (Zos_RbtAddFixup(pstRbt, n) != 0) ZOS_LOGE("RbtInsert fixup failed.");
    return 0;
}

// Repairs a red node under a red parent, moving upwards until none is left. It returns 1 without
// touching the tree if n is null or not red.
uint32_t Zos_RbtAddFixup(ST_ZOS_RBT *pstRbt, ST_ZOS_RBT_NODE *n)
{
    if (!n || n->iColor != ZOS_RBT_RED) return 1;
    while (n != pstRbt->pstRoot && colorOf(n->pstParent) == ZOS_RBT_RED) {
        // The grandparent exists: the parent is red, and the root is black.
        Node *p = n->pstParent, *g = p->pstParent;
        if (p == g->pstLeft) {
            Node *u = g->pstRight;
            // With a red uncle, recolouring is enough: parent and uncle turn black and the
            // grandparent red. The grandparent may now clash with its own parent, so the loop goes
            // on from there.
            if (colorOf(u) == ZOS_RBT_RED) {
                p->iColor = u->iColor = ZOS_RBT_BLACK;
                g->iColor = ZOS_RBT_RED;
                n = g;
            } else {
                // An inner child is first turned into an outer one, since the single rotation
                // below works just for that shape. Adding 30, 10, 20 gets here: 20 moves above 10,
                // then above 30, and ends as black root with two red children.
                if (n == p->pstRight) {
                    n = p;
                    rotateLeft(pstRbt, n);
                    p = n->pstParent;
                }
                p->iColor = ZOS_RBT_BLACK;
                g->iColor = ZOS_RBT_RED;
                // The subtree now has a black top, so the loop condition fails and the work is
                // done.
                rotateRight(pstRbt, g);
            }
        } else {
            // Same cases with left and right swapped. Adding 10, 20, 30 takes this side: 20 turns
            // black, 10 red, and a left rotation at 10 makes 20 the root.
            Node *u = g->pstLeft;
            if (colorOf(u) == ZOS_RBT_RED) {
                p->iColor = u->iColor = ZOS_RBT_BLACK;
                g->iColor = ZOS_RBT_RED;
                n = g;
            } else {
                if (n == p->pstLeft) {
                    n = p;
                    rotateRight(pstRbt, n);
                    p = n->pstParent;
                }
                p->iColor = ZOS_RBT_BLACK;
                g->iColor = ZOS_RBT_RED;
                rotateLeft(pstRbt, g);
            }
        }
    }
    // The recolouring may have turned the root red. Making it black adds one black node to every
    // path alike, so the balance holds.
    pstRbt->pstRoot->iColor = ZOS_RBT_BLACK;
    return 0;
}

// Rebalances for the removal of black leaf x, which is still linked in.
void Zos_RbtRmvFixup(ST_ZOS_RBT *t, ST_ZOS_RBT_NODE *x)
{
    // x marks the subtree whose paths will be one black node short. Each round either mends that
    // or hands the shortage to the parent.
    while (x != t->pstRoot && colorOf(x) == ZOS_RBT_BLACK) {
        Node *p = x->pstParent;
        if (x == p->pstLeft) {
            // The sibling cannot be null: x is black, so the paths on the other side must hold a
            // black node as well.
            Node *s = p->pstRight;
            // A red sibling is rotated above the parent. The new sibling is one of its former
            // children and black, so one of the cases below applies.
            if (colorOf(s) == ZOS_RBT_RED) {
                s->iColor = ZOS_RBT_BLACK;
                p->iColor = ZOS_RBT_RED;
                rotateLeft(t, p);
                s = p->pstRight;
            }
            // No red nephew to borrow from: reddening the sibling makes both sides equally short,
            // and the shortage moves to p. If p is red the loop ends, and the last line settles it
            // by blackening p.
            if (colorOf(s->pstLeft) == ZOS_RBT_BLACK && colorOf(s->pstRight) == ZOS_RBT_BLACK) {
                s->iColor = ZOS_RBT_RED;
                x = p;
            } else {
                // Just the near nephew is red. This rotation puts a red node on the far side,
                // where the final step needs it.
                if (colorOf(s->pstRight) == ZOS_RBT_BLACK) {
                    s->pstLeft->iColor = ZOS_RBT_BLACK;
                    s->iColor = ZOS_RBT_RED;
                    rotateRight(t, s);
                    s = p->pstRight;
                }
                // The sibling takes over the parent's place and colour, and the parent comes down
                // black on the short side. That supplies the lacking black node, so x is set to
                // the root to leave the loop.
                s->iColor = p->iColor;
                p->iColor = ZOS_RBT_BLACK;
                if (s->pstRight) s->pstRight->iColor = ZOS_RBT_BLACK;
                rotateLeft(t, p);
                x = t->pstRoot;
            }
        } else {
            // Mirror image of the branch above.
            Node *s = p->pstLeft;
            if (colorOf(s) == ZOS_RBT_RED) {
                s->iColor = ZOS_RBT_BLACK;
                p->iColor = ZOS_RBT_RED;
                rotateRight(t, p);
                s = p->pstLeft;
            }
            if (colorOf(s->pstLeft) == ZOS_RBT_BLACK && colorOf(s->pstRight) == ZOS_RBT_BLACK) {
                s->iColor = ZOS_RBT_RED;
                x = p;
            } else {
                if (colorOf(s->pstLeft) == ZOS_RBT_BLACK) {
                    s->pstRight->iColor = ZOS_RBT_BLACK;
                    s->iColor = ZOS_RBT_RED;
                    rotateLeft(t, s);
                    s = p->pstLeft;
                }
                s->iColor = p->iColor;
                p->iColor = ZOS_RBT_BLACK;
                if (s->pstLeft) s->pstLeft->iColor = ZOS_RBT_BLACK;
                rotateRight(t, p);
                x = t->pstRoot;
            }
        }
    }
    if (x) x->iColor = ZOS_RBT_BLACK;
}

// Removes a node with at most one child.
uint32_t Zos_RbtRmvOneChild(ST_ZOS_RBT *t, ST_ZOS_RBT_NODE *n)
{
    // A black node with one child has a red one, as a black child would make that side longer. A
    // red node with at most one child has none.
    Node *child = n->pstLeft ? n->pstLeft : n->pstRight;
    if (n->iColor == ZOS_RBT_BLACK) {
        if (colorOf(child) == ZOS_RBT_RED) {
            // The red child moves up and turns black, so path counts stay the same and no rotation
            // is needed.
            replaceChild(t, n, child);
            child->iColor = ZOS_RBT_BLACK;
        } else {
            // Runs before the unlinking because it finds the parent and sibling through n.
            // Rotations may give n a new parent, and replaceChild then reads the current one.
            Zos_RbtRmvFixup(t, n);
            replaceChild(t, n, nullptr);
        }
    } else {
        replaceChild(t, n, child);
    }
    Zos_CbufFree(t->pstCbuf, n);
    return 0;
}

// Removes n, which must belong to t. With two children, a neighbour's key and value are copied
// into n and the neighbour's node is freed instead. Node pointers kept across a removal may
// therefore be stale or show a different key.
uint32_t Zos_RbtRmvAt(ST_ZOS_RBT *t, ST_ZOS_RBT_NODE *n)
{
    if (t->iCount == 1 && n == t->pstRoot) {
        Zos_CbufFree(t->pstCbuf, n);
        t->pstRoot = nullptr;
        t->iCount = 0;
        return 0;
    }
    if (n->pstLeft && n->pstRight) {
        // The neighbours in key order. Each has at most one child, the predecessor on its left and
        // the successor on its right, as Zos_RbtRmvOneChild requires.
        Node *pred = nodeMax(n->pstLeft);
        Node *succ = Zos_RbtNodeMin(n->pstRight);
        Node *pick;
        // Cheapest choice first: a red node is simply unlinked, and a black one with a red child
        // needs a recolouring. Otherwise the deeper one goes, with the successor winning a tie. In
        // a tree of 20 over red 10 and red 30, removing 20 copies 10 into the root and frees the
        // old node of 10.
        if (pred->iColor == ZOS_RBT_RED) pick = pred;
        else if (succ->iColor == ZOS_RBT_RED) pick = succ;
        else if (colorOf(pred->pstLeft) == ZOS_RBT_RED) pick = pred;
        else if (colorOf(succ->pstRight) == ZOS_RBT_RED) pick = succ;
        else pick = depth(pred) > depth(succ) ? pred : succ;
        n->zKey = pick->zKey;
        n->pValue = pick->pValue;
        n = pick;
    }
    t->iCount--;
    return Zos_RbtRmvOneChild(t, n);
}

// A missing key returns 1 without a log entry.
uint32_t Zos_RbtRmv(ST_ZOS_RBT *pstRbt, size_t zKey)
{
    if (!rbtValid(pstRbt)) {
        ZOS_LOGE("RbtRemove invalid id.");
        return 1;
    }
    Node *n = Zos_RbtNodeByKey(pstRbt, zKey);
    if (!n) return 1;
    return Zos_RbtRmvAt(pstRbt, n);
}

// Replaces the value of an existing key and never adds one. The old pointer is overwritten, not
// freed.
uint32_t Zos_RbtMap(ST_ZOS_RBT *pstRbt, size_t zKey, void *pValue)
{
    if (!rbtValid(pstRbt)) {
        ZOS_LOGE("RbtMap invalid id.");
        return 1;
    }
    Node *n = Zos_RbtNodeByKey(pstRbt, zKey);
    if (!n) {
        ZOS_LOGE("RbtMap no key %zu.", zKey);
        return 1;
    }
    n->pValue = pValue;
    return 0;
}

ST_ZOS_RBT_NODE *Zos_RbtFind(ST_ZOS_RBT *pstRbt, size_t zKey)
{
    if (!rbtValid(pstRbt)) {
        ZOS_LOGE("RbtFind invalid id.");
        return nullptr;
    }
    return Zos_RbtNodeByKey(pstRbt, zKey);
}

// Accepts null, so the result of Zos_RbtFind can be passed in directly. A null answer means either
// no node or a stored null.
void *Zos_RbtGetValue(ST_ZOS_RBT_NODE *pstNode) { return pstNode ? pstNode->pValue : nullptr; }

uint32_t Zos_RbtSize(ST_ZOS_RBT *pstRbt)
{
    if (!rbtValid(pstRbt)) {
        ZOS_LOGE("RbtSize invalid id.");
        return 0;
    }
    return pstRbt->iCount;
}

ST_ZOS_RBT_NODE *Zos_RbtNodeMin(ST_ZOS_RBT_NODE *n)
{
    while (n && n->pstLeft) n = n->pstLeft;
    return n;
}

// Next larger key: the smallest in the right subtree or, without one, the first ancestor reached
// from its left side. Null after the largest. n must not be null.
ST_ZOS_RBT_NODE *Zos_RbtNodeNext(ST_ZOS_RBT_NODE *n)
{
    if (n->pstRight) return Zos_RbtNodeMin(n->pstRight);
    Node *p = n->pstParent;
    while (p && n == p->pstRight) {
        n = p;
        p = p->pstParent;
    }
    return p;
}

// First node of a walk in the given order; null for an empty tree or an unknown order.
ST_ZOS_RBT_NODE *Zos_RbtHead(ST_ZOS_RBT *pstRbt, uint32_t iOrder)
{
    if (!rbtValid(pstRbt)) {
        ZOS_LOGE("RbtHead invalid id.");
        return nullptr;
    }
    Node *r = pstRbt->pstRoot;
    if (!r) return nullptr;
    switch (iOrder) {
    case ZOS_RBT_PREORDER: return r;
    case ZOS_RBT_INORDER: return Zos_RbtNodeMin(r);
    case ZOS_RBT_POSTORDER: return postFirst(r);
    default: return nullptr;
    }
}

// The position is held by n alone, without a stack, so use the same iOrder for the whole walk. For
// 20 over 10 and 30, pre-order gives 20, 10, 30 and post-order 10, 30, 20.
ST_ZOS_RBT_NODE *Zos_RbtNext(ST_ZOS_RBT *pstRbt, ST_ZOS_RBT_NODE *n, uint32_t iOrder)
{
    if (!rbtValid(pstRbt)) {
        ZOS_LOGE("RbtNext invalid id.");
        return nullptr;
    }
    if (!n) return nullptr;
    switch (iOrder) {
    case ZOS_RBT_INORDER: return Zos_RbtNodeNext(n);
    case ZOS_RBT_PREORDER: {
        if (n->pstLeft) return n->pstLeft;
        if (n->pstRight) return n->pstRight;
        // At a leaf, climb to the nearest ancestor left from its left side that also has a right
        // child; that child comes next.
        Node *c = n, *p = n->pstParent;
        while (p) {
            if (c == p->pstLeft && p->pstRight) return p->pstRight;
            c = p;
            p = p->pstParent;
        }
        return nullptr;
    }
    case ZOS_RBT_POSTORDER: {
        Node *p = n->pstParent;
        if (!p) return nullptr;
        // The parent follows once both its sides are done. Otherwise its right subtree comes
        // first, starting at that subtree's own post-order beginning.
        if (n == p->pstRight || !p->pstRight) return p;
        return postFirst(p->pstRight);
    }
    default: return nullptr;
    }
}

/* ------------------------------------------------------------ hash table */

static uint32_t hashBuild(ST_ZOS_HASH *h, ST_ZOS_CBUF *c, uint32_t bkts, uint32_t nodes, PFN_ZOSHASHKEY key,
                          PFN_ZOSHASHCMP cmp)
{
    // Takes both arrays from c and fills in h. On failure it returns 1 and frees nothing; deleting
    // c is up to the caller. nodes must be at least 1.
    h->ppstBkts = (ST_ZOS_HASH_NODE **)Zos_CbufAllocClrd(c, (size_t)bkts * sizeof(void *));
    ST_ZOS_HASH_NODE *arr = h->ppstBkts ? (ST_ZOS_HASH_NODE *)Zos_CbufAllocClrd(c, (size_t)nodes * sizeof(ST_ZOS_HASH_NODE)) : nullptr;
    if (!arr) return 1;
    // Chains the nodes into the free list in array order: three nodes give 0, 1, 2, null. The
    // table never gets more than these.
    for (uint32_t i = 0; i + 1 < nodes; i++) arr[i].pstNext = &arr[i + 1];
    arr[nodes - 1].pstNext = nullptr;
    h->pstCbuf = c;
    h->pstFree = arr;
    h->pfnKey = key;
    h->pfnCmp = cmp;
    h->iBktCnt = bkts;
    return 0;
}

// Builds a table in the caller's own struct. The struct is wiped first, so it must not hold a live
// table, whose buffer pointer would be lost.
uint32_t Zos_HashCreateX(ST_ZOS_HASH *pstHash, uint32_t iBktCnt, uint32_t iNodeCnt, PFN_ZOSHASHKEY pfnKey,
                         PFN_ZOSHASHCMP pfnCmp)
{
    if (!pstHash || iBktCnt == 0 || iNodeCnt == 0 || !pfnKey || !pfnCmp) {
        ZOS_LOGE("HashCreateX null parameter(s).");
        return 1;
    }
    if (iBktCnt >= 0x1FFFFFFFu) {
        ZOS_LOGE("HashCreateX hash size too big.");
        return 1;
    }
    if (iNodeCnt >= 0x0FFFFFFFu) {
        ZOS_LOGE("HashCreateX node size too big.");
        return 1;
    }
    memset(pstHash, 0, sizeof(*pstHash));
    ST_ZOS_CBUF *c = Zos_CbufCreate(64);
    if (!c) {
        ZOS_LOGE("HashCreateX create memory buffer.");
        return 1;
    }
    if (hashBuild(pstHash, c, iBktCnt, iNodeCnt, pfnKey, pfnCmp) != 0) {
        ZOS_LOGE("HashCreateX alloc mem.");
        Zos_CbufDelete(c);
        // The bucket pointer may already be set at this point. Wiping it makes insert, find and
        // remove treat the table as absent.
        memset(pstHash, 0, sizeof(*pstHash));
        return 1;
    }
    return 0;
}

uint32_t Zos_HashCreate(ST_ZOS_HASH *pstHash, uint32_t iCount, PFN_ZOSHASHKEY pfnKey, PFN_ZOSHASHCMP pfnCmp)
{
    return Zos_HashCreateX(pstHash, iCount, iCount, pfnKey, pfnCmp);
}

uint32_t Zos_HashCreateAX(ST_ZOS_CBUF *pstParent, uint32_t iBktCnt, uint32_t iNodeCnt, PFN_ZOSHASHKEY pfnKey,
                          PFN_ZOSHASHCMP pfnCmp, ST_ZOS_HASH **ppstHash)
{
    if (ppstHash) *ppstHash = nullptr;
    if (!ppstHash || iBktCnt == 0 || iNodeCnt == 0 || !pfnKey || !pfnCmp) {
        ZOS_LOGE("HashCreateAX null parameter(s).");
        return 1;
    }
    if (iBktCnt >= 0x1FFFFFFFu) {
        ZOS_LOGE("HashCreateAX hash size too big.");
        return 1;
    }
    if (iNodeCnt >= 0x0FFFFFFFu) {
        ZOS_LOGE("HashCreateAX node size too big.");
        return 1;
    }
    void *rec = nullptr;
    // The table record lives inside its own buffer. With 8-byte pointers it is five pointers and a
    // 32-bit count, padded to 48 bytes; a new field in ST_ZOS_HASH means raising the 48.
    ST_ZOS_CBUF *c = Zos_CbufCreateXClrd(pstParent, 64, 48, &rec);
    if (!c) {
        ZOS_LOGE("HashCreateAX create memory buffer.");
        return 1;
    }
    ST_ZOS_HASH *h = (ST_ZOS_HASH *)rec;
    if (hashBuild(h, c, iBktCnt, iNodeCnt, pfnKey, pfnCmp) != 0) {
        ZOS_LOGE("HashCreateAX alloc mem.");
        Zos_CbufDelete(c);
        return 1;
    }
    *ppstHash = h;
    return 0;
}

uint32_t Zos_HashCreateA(ST_ZOS_CBUF *pstParent, uint32_t iCount, PFN_ZOSHASHKEY pfnKey, PFN_ZOSHASHCMP pfnCmp,
                         ST_ZOS_HASH **ppstHash)
{
    return Zos_HashCreateAX(pstParent, iCount, iCount, pfnKey, pfnCmp, ppstHash);
}

// Frees the nodes and buckets but not the stored values. The buffer pointer is saved and the
// struct wiped before the delete, because a table from Zos_HashCreateAX lies inside that buffer.
uint32_t Zos_HashDelete(ST_ZOS_HASH *pstHash)
{
    if (!pstHash) return 1;
    ST_ZOS_CBUF *c = pstHash->pstCbuf;
    memset(pstHash, 0, sizeof(*pstHash));
    Zos_CbufDelete(c);
    return 0;
}

// The words a, b and c go unchanged to the key and compare functions, which give them their
// meaning. Returns 1 for a duplicate and when the fixed stock of nodes is used up.
uint32_t Zos_HashInsert(ST_ZOS_HASH *pstHash, void *pValue, uintptr_t a, uintptr_t b, uintptr_t c)
{
    if (!pstHash || !pstHash->ppstBkts) return 1;
    uint32_t key = 0;
    if (pstHash->pfnKey(a, b, c, &key) != 0) {
        ZOS_LOGE("HashInsert hash key make.");
        return 1;
    }
    // Key 1000 with 64 buckets lands in bucket 40. Different keys can share a bucket, so the
    // compare function decides what counts as a duplicate.
    ST_ZOS_HASH_NODE **bkt = &pstHash->ppstBkts[key % pstHash->iBktCnt];
    for (ST_ZOS_HASH_NODE *n = *bkt; n; n = n->pstNext)
        if (pstHash->pfnCmp(n->pValue, a, b, c) == 0) {
            ZOS_LOGE("HashInsert item exist.");
            return 1;
        }
    ST_ZOS_HASH_NODE *n = pstHash->pstFree;
    if (!n) {
        ZOS_LOGE("HashInsert no node is free.");
        return 1;
    }
    pstHash->pstFree = n->pstNext;
    n->pValue = pValue;
    n->pstNext = *bkt;
    *bkt = n;
    return 0;
}

// Returns 1 when found and 0 when not, the reverse of insert and remove. ppValue may be null for a
// mere presence test.
uint32_t Zos_HashFind(ST_ZOS_HASH *pstHash, uintptr_t a, uintptr_t b, uintptr_t c, void **ppValue)
{
    if (ppValue) *ppValue = nullptr;
    if (!pstHash || !pstHash->ppstBkts) return 0;
    uint32_t key = 0;
    if (pstHash->pfnKey(a, b, c, &key) != 0) return 0;
    for (ST_ZOS_HASH_NODE *n = pstHash->ppstBkts[key % pstHash->iBktCnt]; n; n = n->pstNext)
        if (pstHash->pfnCmp(n->pValue, a, b, c) == 0) {
            if (ppValue) *ppValue = n->pValue;
            return 1;
        }
    return 0;
}

uint32_t Zos_HashRemove(ST_ZOS_HASH *pstHash, uintptr_t a, uintptr_t b, uintptr_t c)
{
    if (!pstHash || !pstHash->ppstBkts) return 1;
    uint32_t key = 0;
    if (pstHash->pfnKey(a, b, c, &key) == 0) {
        // pp points at the link that leads to the node, so unlinking the first node of a bucket
        // needs no special case.
        ST_ZOS_HASH_NODE **pp = &pstHash->ppstBkts[key % pstHash->iBktCnt];
        for (; *pp; pp = &(*pp)->pstNext) {
            ST_ZOS_HASH_NODE *n = *pp;
            if (pstHash->pfnCmp(n->pValue, a, b, c) == 0) {
                *pp = n->pstNext;
                n->pValue = nullptr;
                // Back to the front of the free list; the next insert will use this node. The
                // value itself is left to its owner.
                n->pstNext = pstHash->pstFree;
                pstHash->pstFree = n;
                return 0;
            }
        }
    }
    ZOS_LOGE("HashRemove node item is not existed.");
    return 1;
}

// Multiply-by-33 string hash that wraps at 32 bits. It stops at max bytes or a zero byte, and a
// null text counts as empty. The text "a" gives 5381 * 33 + 97 = 177670; with seed 1 the result is
// 177670 * 33 + 128 = 5863238.
static uint32_t keyFromStr(uint32_t seed, const char *text, uint32_t max, uint32_t *out, bool nocase)
{
    uint32_t h = 5381;
    if (text) {
        for (uint32_t i = 0; i < max && text[i]; i++) {
            uint8_t ch = (uint8_t)text[i];
            // Folds A to Z alone, so "A" and "a" get the same key while bytes outside ASCII keep
            // their value.
            if (nocase && ch >= 'A' && ch <= 'Z') ch = (uint8_t)(ch + 32);
            h = h * 33 + ch;
        }
    }
    if (seed) h = h * 33 + seed * 128;
    if (out) *out = h;
    return 0;
}

uint32_t Zos_HashKeyFromStr(uint32_t iSeed, const char *pcText, uint32_t iMaxLen, uint32_t *piKey)
{
    return keyFromStr(iSeed, pcText, iMaxLen, piKey, false);
}

uint32_t Zos_HashKeyFromStrNoCase(uint32_t iSeed, const char *pcText, uint32_t iMaxLen, uint32_t *piKey)
{
    return keyFromStr(iSeed, pcText, iMaxLen, piKey, true);
}

} // extern "C"
