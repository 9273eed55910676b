// Red-black tree, hash table, digital hash tree and object-id maps against
// std::map on random operation sequences, with their edge cases.
#include <math.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "zos/zos_cbuf.h"
#include "zos/zos_dhash.h"
#include "zos/zos_omap.h"
#include "zos/zos_rbt.h"
#include "zos_mem_fixture.h"

using zostest::MemEnv;

namespace {

class ZosMaps : public MemEnv {};

void *val(uint64_t v) { return (void *)(uintptr_t)(v * 16 + 8); }

// Checks order, parent links and the red-black rules; returns the black height.
int verify(const ST_ZOS_RBT_NODE *n, const ST_ZOS_RBT_NODE *parent, size_t *count)
{
    if (!n) return 1;
    EXPECT_EQ(parent, n->pstParent);
    if (n->pstLeft) { EXPECT_LT(n->pstLeft->zKey, n->zKey); }
    if (n->pstRight) { EXPECT_GT(n->pstRight->zKey, n->zKey); }
    if (n->iColor == ZOS_RBT_RED) {
        EXPECT_TRUE(!n->pstLeft || n->pstLeft->iColor == ZOS_RBT_BLACK);
        EXPECT_TRUE(!n->pstRight || n->pstRight->iColor == ZOS_RBT_BLACK);
    }
    (*count)++;
    int l = verify(n->pstLeft, n, count), r = verify(n->pstRight, n, count);
    EXPECT_EQ(l, r);
    return l + (n->iColor == ZOS_RBT_BLACK ? 1 : 0);
}

uint32_t depthOf(const ST_ZOS_RBT_NODE *n)
{
    uint32_t d = 0;
    while (n->pstParent) n = n->pstParent, d++;
    return d;
}

// The neighbour that takes the place of a node with two children.
const ST_ZOS_RBT_NODE *expectedNeighbour(const ST_ZOS_RBT_NODE *n)
{
    const ST_ZOS_RBT_NODE *p = n->pstLeft, *s = n->pstRight;
    while (p->pstRight) p = p->pstRight;
    while (s->pstLeft) s = s->pstLeft;
    auto red = [](const ST_ZOS_RBT_NODE *x) { return x && x->iColor == ZOS_RBT_RED; };
    if (red(p)) return p;
    if (red(s)) return s;
    if (red(p->pstLeft)) return p;
    if (red(s->pstRight)) return s;
    return depthOf(p) > depthOf(s) ? p : s;
}

TEST_F(ZosMaps, RedBlackTreeAgainstMap)
{
    ST_ZOS_CBUF *owner = Zos_CbufCreate(64);
    ST_ZOS_RBT *t = Zos_RbtCreate(owner);
    ASSERT_NE(nullptr, t);
    std::map<size_t, void *> model;
    std::mt19937_64 rng(7);
    int neighbourChecks = 0;
    for (int op = 0; op < 60000; op++) {
        size_t k = rng() % 3000;
        uint32_t r = rng() % 10;
        if (r < 5) {
            bool fresh = !model.count(k);
            ASSERT_EQ(fresh ? 0u : 1u, Zos_RbtAdd(t, k, val(k + op)));
            if (fresh) model[k] = val(k + op);
        } else if (r < 8) {
            ST_ZOS_RBT_NODE *n = Zos_RbtFind(t, k);
            ASSERT_EQ(model.count(k) != 0, n != nullptr);
            if (n && n->pstLeft && n->pstRight) {
                size_t nk = expectedNeighbour(n)->zKey;
                ASSERT_EQ(0u, Zos_RbtRmv(t, k));
                ASSERT_EQ(n, Zos_RbtFind(t, nk)); // the node now holds the neighbour's key
                neighbourChecks++;
            } else {
                ASSERT_EQ(n ? 0u : 1u, Zos_RbtRmv(t, k));
            }
            model.erase(k);
        } else if (r < 9) {
            ASSERT_EQ(model.count(k) ? 0u : 1u, Zos_RbtMap(t, k, val(k * 3)));
            if (model.count(k)) model[k] = val(k * 3);
        } else {
            auto it = model.find(k);
            ASSERT_EQ(it == model.end() ? nullptr : it->second, Zos_RbtGetValue(Zos_RbtFind(t, k)));
        }
        if (op % 5000 == 0) {
            size_t count = 0;
            if (t->pstRoot) { EXPECT_EQ((uint32_t)ZOS_RBT_BLACK, t->pstRoot->iColor); }
            verify(t->pstRoot, nullptr, &count);
            ASSERT_EQ(model.size(), count);
        }
    }
    EXPECT_GT(neighbourChecks, 1000);
    ASSERT_EQ(model.size(), Zos_RbtSize(t));
    auto it = model.begin();
    for (ST_ZOS_RBT_NODE *n = Zos_RbtHead(t, ZOS_RBT_INORDER); n; n = Zos_RbtNext(t, n, ZOS_RBT_INORDER), ++it) {
        ASSERT_EQ(it->first, n->zKey);
        ASSERT_EQ(it->second, n->pValue);
    }
    EXPECT_EQ(model.end(), it);
    // Every key removed in random order leaves an empty tree.
    std::vector<size_t> keys;
    for (auto &kv : model) keys.push_back(kv.first);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (size_t k : keys) ASSERT_EQ(0u, Zos_RbtRmv(t, k));
    EXPECT_EQ(0u, Zos_RbtSize(t));
    EXPECT_EQ(nullptr, Zos_RbtHead(t, ZOS_RBT_INORDER));
    Zos_CbufDelete(owner);
    EXPECT_EQ(0u, log.count("ERROR"));
}

TEST_F(ZosMaps, RedBlackTreeOrdersAndBalance)
{
    ST_ZOS_RBT *t = Zos_RbtCreate(nullptr);
    for (size_t k = 1; k <= 1000; k++) ASSERT_EQ(0u, Zos_RbtAdd(t, k, val(k)));
    uint32_t maxDepth = 0;
    size_t expect = 1;
    for (ST_ZOS_RBT_NODE *n = Zos_RbtHead(t, ZOS_RBT_INORDER); n; n = Zos_RbtNext(t, n, ZOS_RBT_INORDER)) {
        EXPECT_EQ(expect++, n->zKey);
        maxDepth = std::max(maxDepth, depthOf(n) + 1);
    }
    EXPECT_LE(maxDepth, (uint32_t)(2 * log2(1001.0)));
    EXPECT_EQ(1u, Zos_RbtAdd(t, 5, val(99)));
    EXPECT_EQ(val(5), Zos_RbtGetValue(Zos_RbtFind(t, 5)));
    EXPECT_EQ(1u, Zos_RbtMap(t, 5000, nullptr));
    EXPECT_TRUE(log.has("RbtMap no key 5000."));
    ST_ZOS_CBUF *c = t->pstCbuf;
    Zos_CbufDelete(c);

    ST_ZOS_RBT *s = Zos_RbtCreate(nullptr);
    for (size_t k : {2, 1, 3}) Zos_RbtAdd(s, k, nullptr);
    std::vector<size_t> pre, post;
    for (auto *n = Zos_RbtHead(s, 0); n; n = Zos_RbtNext(s, n, 0)) pre.push_back(n->zKey);
    for (auto *n = Zos_RbtHead(s, 2); n; n = Zos_RbtNext(s, n, 2)) post.push_back(n->zKey);
    EXPECT_EQ((std::vector<size_t>{2, 1, 3}), pre);
    EXPECT_EQ((std::vector<size_t>{1, 3, 2}), post);
    EXPECT_EQ(nullptr, Zos_RbtHead(s, 3));
    Zos_CbufDelete(s->pstCbuf);
}

uint32_t idKey(uintptr_t a, uintptr_t, uintptr_t, uint32_t *k)
{
    *k = (uint32_t)(a * 2654435761u);
    return 0;
}
uint32_t idCmp(void *v, uintptr_t a, uintptr_t, uintptr_t) { return ((uintptr_t)v >> 4) == a ? 0 : 1; }
void *hv(uintptr_t id) { return (void *)((id << 4) | 8); }

TEST_F(ZosMaps, HashTableAgainstMap)
{
    for (uint32_t bkts : {1u, 7u, 64u}) {
        ST_ZOS_HASH *h = nullptr;
        ASSERT_EQ(0u, Zos_HashCreateAX(nullptr, bkts, 200, idKey, idCmp, &h));
        std::set<uintptr_t> model;
        std::mt19937 rng(bkts);
        for (int op = 0; op < 20000; op++) {
            uintptr_t id = rng() % 400;
            uint32_t r = rng() % 3;
            void *got = nullptr;
            if (r == 0) {
                uint32_t want = (model.count(id) || model.size() >= 200) ? 1u : 0u;
                ASSERT_EQ(want, Zos_HashInsert(h, hv(id), id, 0, 0));
                if (!want) model.insert(id);
            } else if (r == 1) {
                ASSERT_EQ(model.count(id) ? 0u : 1u, Zos_HashRemove(h, id, 0, 0));
                model.erase(id);
            } else {
                ASSERT_EQ(model.count(id) ? 1u : 0u, Zos_HashFind(h, id, 0, 0, &got));
                if (model.count(id)) { ASSERT_EQ(hv(id), got); }
            }
        }
        Zos_HashDelete(h);
    }
    ST_ZOS_HASH own;
    ASSERT_EQ(0u, Zos_HashCreate(&own, 4, idKey, idCmp));
    for (uintptr_t i = 0; i < 4; i++) ASSERT_EQ(0u, Zos_HashInsert(&own, hv(i), i, 0, 0));
    EXPECT_EQ(1u, Zos_HashInsert(&own, hv(9), 9, 0, 0));
    EXPECT_TRUE(log.has("HashInsert no node is free."));
    EXPECT_EQ(1u, Zos_HashInsert(&own, hv(2), 2, 0, 0));
    EXPECT_TRUE(log.has("HashInsert item exist."));
    EXPECT_EQ(0u, Zos_HashRemove(&own, 1, 0, 0));
    EXPECT_EQ(0u, Zos_HashInsert(&own, hv(9), 9, 0, 0));
    EXPECT_EQ(0u, Zos_HashDelete(&own));

    uint32_t k = 0;
    Zos_HashKeyFromStr(0, "a", 10, &k);
    EXPECT_EQ(5381u * 33 + 97, k);
    Zos_HashKeyFromStr(1, "a", 10, &k);
    EXPECT_EQ((5381u * 33 + 97) * 33 + 128, k);
    uint32_t k1 = 0, k2 = 0;
    Zos_HashKeyFromStrNoCase(3, "ABC", 3, &k1);
    Zos_HashKeyFromStrNoCase(3, "abc", 3, &k2);
    EXPECT_EQ(k1, k2);
}

uint32_t modKey(uintptr_t a, uintptr_t m, uintptr_t, uint32_t *k)
{
    *k = m ? (uint32_t)(a % m) : (uint32_t)a;
    return 0;
}

TEST_F(ZosMaps, DigitalHashAgainstMap)
{
    // Moduli that make many ids share one hash (lists), none (wide ranges) and
    // hashes that differ only in high bits (deep chains).
    for (uintptr_t mod : {(uintptr_t)7, (uintptr_t)1000, (uintptr_t)0}) {
        SCOPED_TRACE(mod);
        ST_ZOS_CBUF *owner = Zos_CbufCreate(64);
        ST_ZOS_DHASH *h = nullptr;
        ASSERT_EQ(0u, Zos_DhashCreateX(owner, modKey, idCmp, &h));
        std::set<uintptr_t> model;
        std::mt19937 rng((uint32_t)mod + 1);
        for (int op = 0; op < 30000; op++) {
            uintptr_t id = mod == 0 ? (uintptr_t)(rng() % 64) << (rng() % 26) : rng() % 3000;
            uint32_t r = rng() % 3;
            void *got = nullptr;
            if (r == 0) {
                ASSERT_EQ(model.count(id) ? 1u : 0u, Zos_DhashInsert(h, hv(id), id, mod, 0));
                model.insert(id);
            } else if (r == 1 && h->pstRoot) {
                ASSERT_EQ(model.count(id) ? 0u : 1u, Zos_DhashRemoveX(h, id, mod, 0, hv(id)));
                model.erase(id);
            } else {
                ASSERT_EQ(model.count(id) ? 1u : 0u, Zos_DhashFind(h, id, mod, 0, &got));
                if (model.count(id)) { ASSERT_EQ(hv(id), got); }
            }
        }
        for (uintptr_t id : model) ASSERT_EQ(0u, Zos_DhashRemoveX(h, id, mod, 0, hv(id)));
        EXPECT_EQ(1u << h->pstRoot->iBits, h->pstRoot->iEmpty);
        Zos_CbufDelete(owner);
    }
}

TEST_F(ZosMaps, DigitalHashShapes)
{
    ST_ZOS_DHASH *h = nullptr;
    ASSERT_EQ(0u, Zos_DhashCreateX(nullptr, modKey, idCmp, &h));
    ASSERT_EQ(0u, Zos_DhashInsert(h, hv(0), 0, 0, 0));
    EXPECT_EQ(1u, h->pstRoot->iBits);
    ASSERT_EQ(0u, Zos_DhashInsert(h, hv(1), 1, 0, 0));
    EXPECT_EQ(0u, h->pstRoot->iChild);
    ASSERT_EQ(0u, Zos_DhashRemoveX(h, 1, 0, 0, hv(1)));
    ASSERT_EQ(0u, Zos_DhashInsert(h, hv(4), 4, 0, 0));
    ASSERT_EQ(ZOS_DBKT_NODE, h->pstRoot->astBkt[0].ucKind);
    ST_ZOS_DNODE *c = (ST_ZOS_DNODE *)h->pstRoot->astBkt[0].p;
    EXPECT_EQ(2u, c->iBits);
    EXPECT_EQ(ZOS_DBKT_REC, c->astBkt[0].ucKind);
    EXPECT_EQ(ZOS_DBKT_REC, c->astBkt[2].ucKind);
    // Removing one entry of the child frees the emptied child in the end.
    ASSERT_EQ(0u, Zos_DhashRemoveX(h, 4, 0, 0, hv(4)));
    ASSERT_EQ(0u, Zos_DhashRemoveX(h, 0, 0, 0, hv(0)));
    EXPECT_EQ(0u, h->pstRoot->iChild);
    // Same hash, told apart by the compare function: a list, and back.
    ASSERT_EQ(0u, Zos_DhashInsert(h, hv(3), 3, 10, 0));
    ASSERT_EQ(0u, Zos_DhashInsert(h, hv(13), 13, 10, 0));
    EXPECT_EQ(ZOS_DBKT_LIST, h->pstRoot->astBkt[1].ucKind);
    EXPECT_EQ(1u, Zos_DhashInsert(h, hv(13), 13, 10, 0));
    EXPECT_EQ(1u, Zos_DhashRemoveX(h, 13, 10, 0, hv(99)));
    ASSERT_EQ(0u, Zos_DhashRemoveX(h, 13, 10, 0, hv(13)));
    EXPECT_EQ(ZOS_DBKT_REC, h->pstRoot->astBkt[1].ucKind);
    Zos_CbufDelete(h->pstCbuf);
}

struct OmapCase {
    uint8_t policy, store;
    uint32_t end, start, size;
};

TEST_F(ZosMaps, ObjectIdMapsEveryPolicyAndStore)
{
    std::vector<OmapCase> cases;
    for (uint8_t p = 0; p <= 4; p++)
        for (uint8_t s = 0; s <= 5; s++) {
            if (s == 0 && (p == 2 || p == 3)) continue;
            uint32_t start = p == 4 ? 0 : 100, end = p == 4 ? 0 : 164;
            uint32_t size = s == 0 ? (p == 4 ? 64 : end) : (s == 3 ? 64 : 0);
            if (s == 0) start = 0, end = 64, size = 64;
            if (s == 1 || s == 2) size = 1;
            cases.push_back({p, s, end, start, size});
        }
    for (const OmapCase &c : cases) {
        SCOPED_TRACE("policy " + std::to_string(c.policy) + " store " + std::to_string(c.store));
        ST_ZOS_CBUF *owner = Zos_CbufCreate(64);
        ST_ZOS_OMAP *m = Zos_OmapCreateX(owner, c.policy, c.store, c.end, c.start, c.size);
        ASSERT_NE(nullptr, m);
        std::map<uint32_t, void *> model;
        std::mt19937 rng(c.policy * 10 + c.store);
        uint32_t cap = c.policy == 4 ? 64 : c.end - c.start;
        uint32_t cursor = c.start;
        // The cyclic cursor moves on right after each id handed out and rests
        // on the first id not in use (or back on the one just handed out).
        auto advance = [&](uint32_t handed) {
            for (uint32_t moved = 0; moved < cap; moved++) {
                cursor = cursor + 1 == c.end ? c.start : cursor + 1;
                if (cursor == handed || !model.count(cursor)) break;
            }
        };
        for (int op = 0; op < 4000; op++) {
            uint32_t r = rng() % 10;
            if (r < 4) {
                void *obj = hv(op + 1);
                uint32_t id = 0;
                if (c.policy == 4) {
                    id = rng() % 64;
                    ASSERT_EQ(0u, Zos_OmapAddObjById(m, id, obj));
                } else if (model.size() == cap) {
                    ASSERT_EQ(1u, Zos_OmapAddObj(m, obj, &id));
                    continue;
                } else {
                    ASSERT_EQ(0u, Zos_OmapAddObj(m, obj, &id));
                    ASSERT_FALSE(model.count(id));
                    if (c.policy == 0) {
                        uint32_t low = c.start;
                        while (model.count(low)) low++;
                        ASSERT_EQ(low, id);
                    } else if (c.policy == 1) {
                        ASSERT_EQ(cursor, id);
                        model[id] = obj;
                        advance(id);
                    } else if (c.policy == 2) {
                        ASSERT_GE(id & 0x3Fu, 0u);
                    } else {
                        ASSERT_GE(id, c.start);
                        ASSERT_LT(id, c.end);
                    }
                }
                model[id] = obj;
            } else if (r < 7 && !model.empty()) {
                auto it = model.begin();
                std::advance(it, rng() % model.size());
                if (rng() % 2) {
                    ASSERT_EQ(1u, Zos_OmapRmvObj(m, it->first, hv(0xFFFFFF)));
                    ASSERT_EQ(0u, Zos_OmapRmvObj(m, it->first, it->second));
                } else {
                    ASSERT_EQ(0u, Zos_OmapPutId(m, it->first));
                }
                if (c.policy == 1 && model.size() == cap) cursor = it->first;
                model.erase(it);
            } else if (r < 8 && c.policy != 4 && model.size() < cap) {
                uint32_t id = 0;
                ASSERT_EQ(0u, Zos_OmapGetId(m, &id));
                if (c.policy == 1) {
                    ASSERT_EQ(cursor, id);
                    model[id] = nullptr;
                    advance(id);
                }
                EXPECT_EQ(nullptr, Zos_OmapFindObj(m, id));
                ASSERT_EQ(0u, Zos_OmapMapObj(m, id, hv(7)));
                ASSERT_EQ(0u, Zos_OmapUnmapObj(m, id, hv(8))); // another object: nothing changes
                EXPECT_EQ(hv(7), Zos_OmapFindObj(m, id));
                model[id] = hv(7);
            } else {
                uint32_t id = c.start + rng() % (cap + 2);
                auto it = model.find(id);
                ASSERT_EQ(it == model.end() ? nullptr : it->second, Zos_OmapFindObj(m, id));
            }
        }
        if (c.store == 1 || c.store == 2 || c.store == 5) {
            ASSERT_EQ(model.size(), Zos_OmapGetCnt(m));
            std::set<uint32_t> seen;
            for (uint32_t i = 0; i < model.size(); i++) {
                uint32_t id = Zos_OmapEnumId(m, i);
                ASSERT_TRUE(model.count(id));
                ASSERT_EQ(model[id], Zos_OmapEnumObj(m, i));
                seen.insert(id);
            }
            EXPECT_EQ(model.size(), seen.size());
            if (c.store == 5 && !model.empty()) { EXPECT_EQ(model.begin()->first, Zos_OmapEnumId(m, 0)); }
        }
        Zos_OmapDelete(m);
        Zos_CbufDelete(owner);
    }
}

TEST_F(ZosMaps, ObjectIdMapEdgeCases)
{
    ST_ZOS_OMAP *m = Zos_OmapCreate(0, 0, 8, 0, 8);
    uint32_t id = 0;
    for (uint32_t i = 0; i < 8; i++) {
        ASSERT_EQ(0u, Zos_OmapAddObj(m, hv(i), &id));
        EXPECT_EQ(i, id);
    }
    EXPECT_EQ(1u, Zos_OmapAddObj(m, hv(9), &id));
    EXPECT_TRUE(log.has("OmapAddObj attach id."));
    ASSERT_EQ(0u, Zos_OmapRmvObj(m, 3, nullptr));
    ASSERT_EQ(0u, Zos_OmapAddObj(m, hv(3), &id));
    EXPECT_EQ(3u, id);
    EXPECT_EQ(nullptr, Zos_OmapFindObj(m, 8));
    Zos_OmapDelete(m);

    ST_ZOS_OMAP *c = Zos_OmapCreate(1, 5, 5, 1, 0);
    for (uint32_t i = 1; i <= 4; i++) {
        ASSERT_EQ(0u, Zos_OmapAddObj(c, hv(i), &id));
        EXPECT_EQ(i, id);
    }
    EXPECT_EQ(1u, Zos_OmapAddObj(c, hv(5), &id));
    ASSERT_EQ(0u, Zos_OmapRmvObj(c, 2, hv(2)));
    ASSERT_EQ(0u, Zos_OmapAddObj(c, hv(2), &id));
    EXPECT_EQ(2u, id);
    EXPECT_EQ(1u, Zos_OmapAddObj(c, hv(6), &id));
    Zos_OmapDelete(c);

    ST_ZOS_OMAP *w = Zos_OmapCreate(1, 5, 13, 10, 0);
    for (uint32_t want : {10u, 11u, 12u}) {
        ASSERT_EQ(0u, Zos_OmapAddObj(w, hv(want), &id));
        EXPECT_EQ(want, id);
    }
    ASSERT_EQ(0u, Zos_OmapPutId(w, 10));
    ASSERT_EQ(0u, Zos_OmapAddObj(w, hv(1), &id));
    EXPECT_EQ(10u, id);
    Zos_OmapDelete(w);

    ST_ZOS_OMAP *r = Zos_OmapCreate(3, 5, 100, 0, 0);
    EXPECT_EQ(7, r->ucTries); // up to six draws before the lowest free slot
    Zos_OmapDelete(r);

    EXPECT_EQ(nullptr, Zos_OmapCreate(2, 0, 10, 0, 10));
    EXPECT_TRUE(log.has("OmapChkParm unique time id for array map."));
    EXPECT_EQ(nullptr, Zos_OmapCreate(0, 0, 10, 0, 12));
    EXPECT_TRUE(log.has("OmapChkParm arrary id, obj size not same."));

    ST_ZOS_OMAP *e = Zos_OmapCreate(1, 5, 10, 1, 0);
    EXPECT_EQ(nullptr, Zos_OmapEnumObj(e, 0));
    EXPECT_TRUE(log.has("OmapEnumObj rbt exceed 0."));
    Zos_OmapDelete(e);
    Zos_OmapDelete(e);
    EXPECT_TRUE(log.has("OmapDelete invalid id."));
}

} // namespace
