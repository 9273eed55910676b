// wexo:sanitize
// A randomised trace of allocations against a shadow model: Zos_Malloc,
// Zos_Realloc and Zos_Free of mixed sizes, Cbuf pieces, Sbuf pieces and Pbuf
// pieces. Every piece carries a pattern that must survive until it is freed;
// the pool's figures must agree with what is live. Injected overruns and
// double frees must be reported and never crash.
#include <string.h>

#include <random>
#include <vector>

#include "zos/zos_cbuf.h"
#include "zos/zos_sbuf.h"
#include "zos_mem_fixture.h"

namespace zos_mem_trace_test {

namespace {

class ZosMemTrace : public zostest::MemEnv {};

struct Piece {
    int kind; // 0 Zos_Malloc, 1 Cbuf, 2 Sbuf, 3 Pbuf
    int owner;
    uint8_t *p;
    size_t size;
    uint8_t seed;
};

// Pattern bytes: a piece of seed s holds pattern()[s .. s + size).
const uint8_t *pattern()
{
    static std::vector<uint8_t> p = [] {
        std::vector<uint8_t> v(90000 + 256);
        for (size_t i = 0; i < v.size(); i++) v[i] = (uint8_t)(i * 7 + i / 251);
        return v;
    }();
    return p.data();
}

void fill(const Piece &x) { memcpy(x.p, pattern() + x.seed, x.size); }

bool intact(const Piece &x) { return memcmp(x.p, pattern() + x.seed, x.size) == 0; }

size_t pickSize(std::mt19937 &rng)
{
    uint32_t r = rng() % 1000;
    if (r < 600) return 1 + rng() % 64;
    if (r < 900) return 1 + rng() % 1024;
    if (r < 998) return 1 + rng() % 9000;
    return 60000 + rng() % 20000; // around the largest class and beyond
}

// Reads the figures after handing this thread's cache back: every node is
// then either in use or on its class's free list.
void checkPool(ST_ZOS_POOL *pool)
{
    Zos_PoolFlush(pool);
    for (uint32_t i = 0; i < pool->ucBktCnt; i++) {
        const ST_ZOS_BKT &b = pool->pstBkts[i];
        ASSERT_LE(b.iFree, b.iTotal);
        ASSERT_EQ(b.iAlloc - b.iRelease, b.iTotal - b.iFree) << "class " << b.iSize;
        ASSERT_GE(b.iPeak, b.iTotal - b.iFree);
        ASSERT_EQ(b.iFree, b.stFreeList.iCount);
    }
}

TEST_F(ZosMemTrace, MillionOperationsAgainstShadowModel)
{
    ST_ZOS_POOL *pool = Zos_MemGetPool();
    ASSERT_NE(nullptr, pool);
    Zos_PoolFlush(pool);
    std::vector<uint32_t> inUseBefore; // the fixture's own records and pools
    for (uint32_t i = 0; i < pool->ucBktCnt; i++) inUseBefore.push_back(pool->pstBkts[i].iTotal - pool->pstBkts[i].iFree);
    uint32_t heapBefore = pool->iHeapBytes;
    std::mt19937 rng(20261217);
    const int kCbufs = 4, kSbufs = 3;
    ST_ZOS_CBUF *cbufs[kCbufs];
    ST_ZOS_SBUF *sbufs[kSbufs];
    for (int i = 0; i < kCbufs; i++) cbufs[i] = Zos_CbufCreate((uint32_t)(i * 700));
    for (int i = 0; i < kSbufs; i++) sbufs[i] = Zos_SbufCreate(i == 0 ? 256 : 4096);
    ST_ZOS_PBUF *pbuf = Zos_PbufCreate(4096);
    std::vector<Piece> live;
    std::vector<Piece> pstack; // Pbuf pieces, freed last-first
    live.reserve(8192);

    auto dropOwner = [&](int kind, int owner) {
        for (size_t i = 0; i < live.size();) {
            if (live[i].kind == kind && live[i].owner == owner) {
                ASSERT_TRUE(intact(live[i]));
                live[i] = live.back();
                live.pop_back();
            } else {
                i++;
            }
        }
    };

    const int kOps = 1000000; // operations carried out (a pick that does not apply is not counted)
    int done = 0;
    for (int op = 0; done < kOps; op++) {
        uint32_t r = rng() % 100;
        bool grow = live.size() < 3000;
        if (r < 30 && grow) {
            Piece x{0, 0, nullptr, pickSize(rng), (uint8_t)rng()};
            x.p = (uint8_t *)Zos_Malloc(x.size);
            ASSERT_NE(nullptr, x.p);
            fill(x);
            live.push_back(x);
        } else if (r < 40 && !live.empty()) {
            size_t i = rng() % live.size();
            if (live[i].kind != 0) continue;
            Piece &x = live[i];
            ASSERT_TRUE(intact(x));
            size_t n = pickSize(rng);
            uint8_t *q = (uint8_t *)Zos_Realloc(x.p, n);
            ASSERT_NE(nullptr, q);
            x.p = q;
            size_t keep = n < x.size ? n : x.size;
            x.size = keep;
            ASSERT_TRUE(intact(x));
            x.size = n;
            fill(x);
        } else if (r < 60 && !live.empty()) {
            size_t i = rng() % live.size();
            Piece x = live[i];
            if (x.kind == 2) continue; // Sbuf pieces go with their Sbuf
            ASSERT_TRUE(intact(x)) << "kind " << x.kind;
            if (x.kind == 0) Zos_Free(x.p);
            else ASSERT_EQ(0u, Zos_CbufFree(cbufs[x.owner], x.p));
            live[i] = live.back();
            live.pop_back();
        } else if (r < 75 && grow) {
            int o = (int)(rng() % kCbufs);
            Piece x{1, o, nullptr, 1 + rng() % (rng() % 10 ? 300 : 6000), (uint8_t)rng()};
            x.p = (uint8_t *)Zos_CbufAlloc(cbufs[o], x.size);
            ASSERT_NE(nullptr, x.p);
            fill(x);
            live.push_back(x);
        } else if (r < 83 && grow) {
            int o = (int)(rng() % kSbufs);
            Piece x{2, o, nullptr, 1 + rng() % 200, (uint8_t)rng()};
            x.p = (uint8_t *)Zos_SbufAlloc(sbufs[o], x.size);
            ASSERT_NE(nullptr, x.p);
            fill(x);
            live.push_back(x);
        } else if (r < 90) {
            if (pstack.size() < 200 && rng() % 2) {
                Piece x{3, 0, nullptr, 1 + rng() % 1500, (uint8_t)rng()};
                x.p = (uint8_t *)Zos_PbufAlloc(pbuf, x.size);
                ASSERT_NE(nullptr, x.p);
                fill(x);
                pstack.push_back(x);
            } else if (!pstack.empty()) {
                ASSERT_TRUE(intact(pstack.back()));
                ASSERT_EQ(0u, Zos_PbufFree(pbuf, pstack.back().p));
                pstack.pop_back();
            } else {
                continue;
            }
        } else if (r < 91 && rng() % 50 == 0) {
            // A whole Cbuf or Sbuf goes, with every piece taken from it.
            if (rng() % 2) {
                int o = (int)(rng() % kCbufs);
                dropOwner(1, o);
                Zos_CbufDelete(cbufs[o]);
                cbufs[o] = Zos_CbufCreate((uint32_t)(rng() % 5000));
            } else {
                int o = (int)(rng() % kSbufs);
                dropOwner(2, o);
                Zos_SbufDelete(sbufs[o]);
                sbufs[o] = Zos_SbufCreate(o == 0 ? 256 : 4096);
            }
        } else {
            continue;
        }
        if (op % 100000 == 0) checkPool(pool);
        done++;
    }
    for (const Piece &x : live) {
        ASSERT_TRUE(intact(x));
        if (x.kind == 0) Zos_Free(x.p);
    }
    while (!pstack.empty()) {
        ASSERT_TRUE(intact(pstack.back()));
        Zos_PbufFree(pbuf, pstack.back().p);
        pstack.pop_back();
    }
    for (int i = 0; i < kCbufs; i++) Zos_CbufDelete(cbufs[i]);
    for (int i = 0; i < kSbufs; i++) Zos_SbufDelete(sbufs[i]);
    Zos_PbufDelete(pbuf);
    checkPool(pool);
    // Everything went back, down to the power pool's emptied blocks.
    for (uint32_t i = 0; i < pool->ucBktCnt; i++)
        EXPECT_EQ(inUseBefore[i], pool->pstBkts[i].iTotal - pool->pstBkts[i].iFree) << pool->pstBkts[i].iSize;
    EXPECT_EQ(heapBefore, pool->iHeapBytes);
    EXPECT_EQ(0u, log.size()) << (log.size() ? log.lines()[0] : "");
}

TEST_F(ZosMemTrace, InjectedOverrunsAndDoubleFreesAreReported)
{
    ST_ZOS_POOL *pool = Zos_MemGetPool();
    std::vector<void *> keep;
    int overruns = 0, twice = 0;
    static const size_t sizes[] = {1, 32, 33, 100, 500, 1024, 4096, 5000, 65536};
    for (size_t size : sizes) {
        size_t cap = 0;
        for (size_t extra = 1; extra <= 8; extra++) {
            keep.push_back(Zos_Malloc(size)); // keeps the block alive for the double free
            uint8_t *p = (uint8_t *)Zos_Malloc(size);
            ASSERT_EQ(0u, Zos_PoolGetSize(pool, p, &cap));
            memset(p, 0xEE, cap + extra);
            Zos_Free(p);
            overruns++;
            Zos_Free(p);
            twice++;
        }
    }
    Zos_PoolFlush(pool); // frees are checked when this thread's batch goes back
    EXPECT_EQ(overruns, log.count("PoolFree <zos memory> invalid redzone."));
    // A second free is refused: as such while the node's block lives, as an
    // unknown pointer once the emptied block went back.
    EXPECT_EQ(twice, log.count("PoolFree <zos memory> free twice.") +
                         log.count("PoolFree <zos memory> invalid id(ex.magic id)."));
    EXPECT_GE(log.count("PoolFree <zos memory> free twice."), 40);
    for (void *p : keep) Zos_Free(p);

    log.clear();
    uint8_t *big = (uint8_t *)Zos_Malloc(70000);
    size_t cap = 0;
    ASSERT_EQ(0u, Zos_PoolGetSize(pool, big, &cap));
    memset(big, 1, cap + 4);
    Zos_Free(big);
    Zos_Free(big);
    Zos_PoolFlush(pool);
    EXPECT_EQ(1, log.count("PoolHeapFree invalid redzone."));
    EXPECT_EQ(1, log.count("PoolFree <zos memory> invalid id(ex.magic id)."));
    EXPECT_EQ(0u, pool->iHeapBytes);

    // Memory never handed out by the pool is refused without being touched.
    log.clear();
    std::vector<uint8_t> foreign(64, 0);
    Zos_Free(foreign.data() + 16);
    Zos_PoolFlush(pool);
    EXPECT_EQ(1, log.count("PoolFree <zos memory> invalid id(ex.magic id)."));

    // A Cbuf piece freed twice, and a piece handed to the wrong Cbuf.
    log.clear();
    ST_ZOS_CBUF *a = Zos_CbufCreate(64), *b = Zos_CbufCreate(64);
    void *keepA = Zos_CbufAlloc(a, 8);
    void *pa = Zos_CbufAlloc(a, 20);
    EXPECT_EQ(0u, Zos_CbufFree(a, pa));
    EXPECT_EQ(1u, Zos_CbufFree(a, pa));
    void *la = Zos_CbufAlloc(a, 5000);
    EXPECT_EQ(1u, Zos_CbufFree(b, la));
    EXPECT_EQ(1, log.count("CbufFree invalid memory."));
    EXPECT_EQ(0u, Zos_CbufFree(a, la));
    EXPECT_EQ(1u, Zos_CbufFree(a, la));
    (void)keepA;
    Zos_CbufDelete(a);
    Zos_CbufDelete(b);
}

} // namespace

}  // namespace zos_mem_trace_test
