// Memory manager and pools: routing, size classes, large pieces, checks that
// report and never abort, power memory, page buffers and system strings.
// wexo:sanitize
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "zos_mem_fixture.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WEXO_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(WEXO_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#define ASAN_UNPOISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#endif

namespace zos_mem_test {

using zostest::LogCapture;
using zostest::MemEnv;

namespace {

class ZosMem : public MemEnv {};

TEST_F(ZosMem, SizeLimitsAndClasses)
{
    EXPECT_EQ(nullptr, Zos_Malloc(0));
    EXPECT_EQ(nullptr, Zos_Malloc(0x7FFFFFFF));
    ST_ZOS_POOL *pool = Zos_MemGetPool();
    ASSERT_NE(nullptr, pool);
    size_t cap = 0;
    void *a = Zos_Malloc(65536);
    ASSERT_EQ(0u, Zos_PoolGetSize(pool, a, &cap));
    EXPECT_EQ(65536u, cap);
    uint32_t heapBefore = pool->iHeapBytes;
    void *b = Zos_Malloc(65537);
    ASSERT_EQ(0u, Zos_PoolGetSize(pool, b, &cap));
    EXPECT_EQ(65544u, cap);
    EXPECT_EQ(heapBefore + 65556u, pool->iHeapBytes);
    memset(b, 0xAB, 65537);
    Zos_Free(b);
    Zos_PoolFlush(pool); // the free waits in this thread's cache until then
    EXPECT_EQ(heapBefore, pool->iHeapBytes);
    Zos_Free(a);
    Zos_Free(nullptr);
    EXPECT_EQ(0u, log.size());
}

TEST_F(ZosMem, CallocOverflowAndRealloc)
{
    EXPECT_EQ(nullptr, Zos_Calloc(65536, 65537));
    EXPECT_EQ(nullptr, Zos_Calloc(0, 5));
    unsigned char *z = (unsigned char *)Zos_Calloc(10, 7);
    ASSERT_NE(nullptr, z);
    for (int i = 0; i < 70; i++) EXPECT_EQ(0, z[i]);
    Zos_Free(z);

    char *p = (char *)Zos_Malloc(40);
    for (int i = 0; i < 64; i++) p[i] = (char)i;
    EXPECT_EQ(p, Zos_Realloc(p, 60));
    char *q = (char *)Zos_Realloc(p, 65);
    ASSERT_NE(p, q);
    for (int i = 0; i < 64; i++) EXPECT_EQ((char)i, q[i]);
    EXPECT_EQ(nullptr, Zos_Realloc(q, 0));
    EXPECT_TRUE(log.has("Realloc alloc size(0) invalid."));
    Zos_Free(q);
    void *n = Zos_Realloc(nullptr, 10);
    EXPECT_NE(nullptr, n);
    Zos_Free(n);
}

TEST(ZosPool, GrowthStrideAndBlockRelease)
{
    LogCapture log;
    static const ST_ZOS_BKT_INFO classes[] = {{32, 0, 64}, {64, 0, 32}};
    ST_ZOS_POOL_INFO info = {"t", classes, nullptr, nullptr, 1, 1, 1, 2};
    ST_ZOS_POOL *pool = Zos_PoolCreate(&info);
    ASSERT_NE(nullptr, pool);
    ST_ZOS_BKT *b = &pool->pstBkts[0];
    std::vector<void *> v;
    v.push_back(Zos_PoolAlloc(pool, 20));
    EXPECT_EQ(48u, b->iStride);
    EXPECT_EQ(64u, b->iTotal);
    for (int i = 1; i < 64; i++) v.push_back(Zos_PoolAlloc(pool, 20));
    EXPECT_EQ(64u, b->iTotal);
    EXPECT_EQ(0u, b->iFree);
    for (void *p : v) Zos_PoolFree(pool, p);
    EXPECT_EQ(0u, b->iTotal);
    EXPECT_EQ(64u, b->iAlloc);
    EXPECT_EQ(64u, b->iRelease);
    EXPECT_EQ(64u, b->iPeak);
    EXPECT_EQ(0u, log.size());
    Zos_PoolDelete(pool);
}

TEST(ZosPool, ReleasedBlocksAreReusedByLaterGrowth)
{
    static const ST_ZOS_BKT_INFO classes[] = {{64, 0, 4}};
    ST_ZOS_POOL_INFO info = {"t", classes, nullptr, nullptr, 1, 1, 1, 1};
    ST_ZOS_POOL *pool = Zos_PoolCreate(&info);
    ASSERT_NE(nullptr, pool);
    ST_ZOS_BKT *b = &pool->pstBkts[0];
    std::set<void *> first;
    std::vector<void *> v;
    for (int i = 0; i < 40; i++) v.push_back(Zos_PoolAlloc(pool, 64));
    first.insert(v.begin(), v.end());
    for (void *p : v) Zos_PoolFree(pool, p);
    EXPECT_EQ(0u, b->iTotal); // the figures show every block released
    EXPECT_EQ(10u, b->iSpareCnt);
    EXPECT_EQ(10 * (8 + 4 * b->iStride + 40), pool->zSpareBytes);
    v.clear();
    for (int i = 0; i < 40; i++) v.push_back(Zos_PoolAlloc(pool, 64));
    EXPECT_EQ(40u, b->iTotal);
    EXPECT_EQ(0u, pool->zSpareBytes);
    EXPECT_EQ(first, std::set<void *>(v.begin(), v.end())); // the same memory, no heap churn
    for (void *p : v) Zos_PoolFree(pool, p);
    Zos_PoolDelete(pool); // spare blocks go with the pool (the leak checker watches)
}

// A reused spare block's nodes are not written again, so a block that held a
// damaged node when it was released goes back to the heap instead.
TEST(ZosPool, BlockWithDamagedNodeIsNotKeptForReuse)
{
    LogCapture log;
    static const ST_ZOS_BKT_INFO classes[] = {{64, 0, 4}};
    ST_ZOS_POOL_INFO info = {"spare", classes, nullptr, nullptr, 1, 1, 1, 1};
    ST_ZOS_POOL *pool = Zos_PoolCreate(&info);
    ASSERT_NE(nullptr, pool);
    std::vector<char *> v;
    for (int i = 0; i < 4; i++) v.push_back((char *)Zos_PoolAlloc(pool, 64));
    for (int i = 0; i < 3; i++) Zos_PoolFree(pool, v[i]);
    memset(v[0], 0x77, 32); // written after free
    Zos_PoolFree(pool, v[3]); // the block is released
    EXPECT_EQ(0u, pool->pstBkts[0].iTotal);
    EXPECT_EQ(0u, pool->pstBkts[0].iSpareCnt);
    for (int i = 0; i < 4; i++) v[i] = (char *)Zos_PoolAlloc(pool, 64);
    for (char *p : v) EXPECT_NE(nullptr, p);
    EXPECT_EQ(0, log.count("fatal error"));
    for (char *p : v) Zos_PoolFree(pool, p);
    Zos_PoolDelete(pool);
}

// n pieces of one size, all expected to be given.
std::set<char *> takeNodes(ST_ZOS_POOL *pool, int n, size_t size)
{
    std::set<char *> got;
    for (int i = 0; i < n; i++) {
        char *p = (char *)Zos_PoolAlloc(pool, size);
        EXPECT_NE(nullptr, p);
        if (p) got.insert(p);
    }
    return got;
}

// A released block kept as a spare stays known to the pool's tables, its
// nodes still chained: a pointer into it is refused as unknown, with or
// without the thread caches (a thread may have seen the block before it went),
// its nodes count nowhere until a growth takes it back whole, and a node
// written while the block was a spare is caught before it is handed out.
TEST(ZosPool, SpareBlockRefusesStalePointersAndComesBackWhole)
{
    for (bool cache : {false, true}) {
        SCOPED_TRACE(cache ? "thread cache" : "no cache");
        LogCapture log;
        static const ST_ZOS_BKT_INFO classes[] = {{64, 0, 4}};
        ST_ZOS_POOL_INFO info = {"spare", classes, nullptr, nullptr, 1, 1, 1, 1};
        ST_ZOS_POOL *pool = Zos_PoolCreate(&info);
        ASSERT_NE(nullptr, pool);
        if (cache) {
            ASSERT_EQ(0u, Zos_PoolEnableCache(pool));
        }
        ST_ZOS_BKT *b = &pool->pstBkts[0];
        std::vector<char *> v;
        for (int i = 0; i < 8; i++) v.push_back((char *)Zos_PoolAlloc(pool, 64));
        for (char *p : v) Zos_PoolFree(pool, p);
        Zos_PoolFlush(pool);
        EXPECT_EQ(0u, b->iTotal);
        EXPECT_EQ(0u, b->iFree);
        EXPECT_EQ(0u, b->stFreeList.iCount);
        EXPECT_EQ(2u, b->iSpareCnt);

        Zos_PoolFree(pool, v[1]);
        Zos_PoolFree(pool, v[6]);
        EXPECT_EQ(2, log.count("PoolFree <spare> invalid id(ex.magic id)."));
        EXPECT_EQ(0u, Zos_PoolHoldD(pool, v[1]));
        size_t sz = 0;
        EXPECT_NE(0u, Zos_PoolGetSize(pool, v[1], &sz));
        EXPECT_EQ(0, log.count("free twice"));
        EXPECT_EQ(0u, b->iFree);

        // One growth brings one spare back: its four nodes are free.
        char *p = (char *)Zos_PoolAlloc(pool, 64);
        ASSERT_NE(nullptr, p);
        Zos_PoolFlush(pool);
        EXPECT_EQ(4u, b->iTotal);
        EXPECT_EQ(3u, b->iFree);
        EXPECT_EQ(3u, b->stFreeList.iCount);
        EXPECT_EQ(1u, b->iSpareCnt);
        EXPECT_EQ(1u, Zos_PoolHoldD(pool, p));
        char *keeper = (char *)Zos_PoolAlloc(pool, 64); // keeps the block in use
        Zos_PoolFree(pool, p);
        Zos_PoolFree(pool, p);
        EXPECT_EQ(1, log.count("PoolFree <spare> free twice."));
        Zos_PoolFree(pool, keeper);
        Zos_PoolFlush(pool);
        EXPECT_EQ(0u, b->iTotal);
        EXPECT_EQ(2u, b->iSpareCnt);

        // The other spare: one of its nodes written after the block went.
        // The spare taken first is the one released last.
        std::set<char *> first;
        for (int i = 0; i < 4; i++) first.insert((char *)Zos_PoolAlloc(pool, 64));
        char *inSpare = nullptr;
        for (char *q : v)
            if (!first.count(q)) inSpare = q;
        ASSERT_NE(nullptr, inSpare);
        for (char *q : first) Zos_PoolFree(pool, q);
        Zos_PoolFlush(pool);
        memset(inSpare, 0x77, 32);
        std::set<char *> got = takeNodes(pool, 8, 64);
        EXPECT_FALSE(got.count(inSpare));
        EXPECT_TRUE(log.has("PoolAlloc <spare> fatal error, bad memory."));
        for (char *q : got) Zos_PoolFree(pool, q);
        Zos_PoolFlush(pool);
        // The damaged node is out of circulation, its block therefore kept.
        EXPECT_EQ(4u, b->iTotal);
        EXPECT_EQ(1u + b->iAlloc - b->iRelease, b->iTotal - b->iFree);
        EXPECT_EQ(b->iFree, b->stFreeList.iCount);
        Zos_PoolDelete(pool);
    }
}

TEST(ZosPool, InitialBlockKeptUntilGrowth)
{
    static const ST_ZOS_BKT_INFO classes[] = {{32, 10, 4}};
    ST_ZOS_POOL_INFO info = {"t", classes, nullptr, nullptr, 0, 1, 1, 1};
    ST_ZOS_POOL *pool = Zos_PoolCreate(&info);
    ASSERT_NE(nullptr, pool);
    ST_ZOS_BKT *b = &pool->pstBkts[0];
    std::vector<void *> v;
    for (int i = 0; i < 10; i++) v.push_back(Zos_PoolAlloc(pool, 8));
    for (void *p : v) Zos_PoolFree(pool, p);
    EXPECT_EQ(10u, b->iTotal); // the first block stays while the class is at its initial size
    v.clear();
    for (int i = 0; i < 11; i++) v.push_back(Zos_PoolAlloc(pool, 8));
    EXPECT_EQ(14u, b->iTotal);
    for (int i = 0; i < 10; i++) Zos_PoolFree(pool, v[i]);
    EXPECT_EQ(4u, b->iTotal); // the initial block, entirely free, went back once the class had grown
    Zos_PoolFree(pool, v[10]);
    EXPECT_EQ(0u, b->iTotal);
    Zos_PoolDelete(pool);
}

TEST(ZosPool, DoubleFreeRedZoneAndForeignPointers)
{
    LogCapture log;
    static const ST_ZOS_BKT_INFO classes[] = {{32, 0, 8}, {64, 0, 8}};
    ST_ZOS_POOL_INFO info = {"chk", classes, nullptr, nullptr, 1, 1, 1, 2};
    ST_ZOS_POOL *pool = Zos_PoolCreate(&info);
    ST_ZOS_BKT *b = &pool->pstBkts[0];
    void *keeper = Zos_PoolAlloc(pool, 32); // keeps the block alive
    char *p = (char *)Zos_PoolAlloc(pool, 32);
    Zos_PoolFree(pool, p);
    uint32_t freeNodes = b->iFree;
    Zos_PoolFree(pool, p);
    EXPECT_EQ(1, log.count("PoolFree <chk> free twice."));
    EXPECT_EQ(freeNodes, b->iFree);

    char *q = (char *)Zos_PoolAlloc(pool, 32);
    q[32] = 'x'; // one byte past the payload
    Zos_PoolFree(pool, q);
    EXPECT_EQ(1, log.count("PoolFree <chk> invalid redzone."));
    std::set<void *> seen;
    for (int i = 0; i < 8; i++) seen.insert(Zos_PoolAlloc(pool, 32));
    EXPECT_TRUE(seen.count(q)); // reusable after the report
    EXPECT_EQ(0, log.count("invalid id(ex.magic id)"));

    alignas(16) char foreign[64] = {0};
    Zos_PoolFree(pool, foreign + 16);
    EXPECT_EQ(1, log.count("PoolFree <chk> invalid id(ex.magic id)."));

    char *big = (char *)Zos_PoolAlloc(pool, 100);
    big[104] = 1; // into the large piece's red zone
    Zos_PoolFree(pool, big);
    EXPECT_EQ(1, log.count("PoolHeapFree invalid redzone."));
    EXPECT_EQ(0u, pool->iHeapBytes);
    Zos_PoolFree(pool, big); // a large piece freed twice is not touched again
    EXPECT_EQ(2, log.count("PoolFree <chk> invalid id(ex.magic id)."));
    (void)keeper;
    Zos_PoolDelete(pool);
}

TEST(ZosPool, DamagedFreeNodeIsNotHandedOut)
{
    LogCapture log;
    static const ST_ZOS_BKT_INFO classes[] = {{32, 0, 4}};
    ST_ZOS_POOL_INFO info = {"dmg", classes, nullptr, nullptr, 1, 0, 1, 1};
    ST_ZOS_POOL *pool = Zos_PoolCreate(&info);
    char *a = (char *)Zos_PoolAlloc(pool, 32);
    Zos_PoolFree(pool, a);
    memset(a, 0x77, 32); // written after free: links and free marker gone
    std::set<char *> got = takeNodes(pool, 4, 32);
    EXPECT_FALSE(got.count(a));
    EXPECT_TRUE(log.has("PoolAlloc <dmg>"));
    Zos_PoolDelete(pool);
}

TEST(ZosPool, GrowthZeroFallsThroughAndExhaustion)
{
    LogCapture log;
    static const ST_ZOS_BKT_INFO classes[] = {{32, 2, 0}, {64, 1, 0}};
    ST_ZOS_POOL_INFO info = {"fix", classes, nullptr, nullptr, 0, 0, 1, 2};
    ST_ZOS_POOL *pool = Zos_PoolCreate(&info);
    size_t cap = 0;
    void *a = Zos_PoolAlloc(pool, 16), *b = Zos_PoolAlloc(pool, 16), *c = Zos_PoolAlloc(pool, 16);
    ASSERT_EQ(0u, Zos_PoolGetSize(pool, c, &cap));
    EXPECT_EQ(64u, cap);
    EXPECT_EQ(nullptr, Zos_PoolAlloc(pool, 16));
    EXPECT_EQ(1, log.count("PoolAlloc <fix> bucket node is empty."));
    Zos_PoolFree(pool, a);
    Zos_PoolFree(pool, b);
    Zos_PoolFree(pool, c);
    Zos_PoolDelete(pool);
}

TEST(ZosPool, PowerPoolAlignmentAndClassOnFree)
{
    LogCapture log;
    ASSERT_EQ(0u, Zos_MemInit());
    ST_ZOS_POOL_INFO info = *&Zos_CfgLocate()->stPMemPoolInfo;
    ST_ZOS_PPOOL *pp = Zos_PPoolCreate(&info);
    ASSERT_NE(nullptr, pp);
    void *n = Zos_PPoolAlloc(pp, 300);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(0u, (uintptr_t)n % 512);
    void *m = Zos_PPoolAlloc(pp, 4096);
    EXPECT_EQ(0u, (uintptr_t)m % 4096);
    Zos_PPoolFree(pp, 100, n);
    EXPECT_EQ(1, log.count("PPoolFree invalid memory."));
    Zos_PPoolFree(pp, 300, n);
    Zos_PPoolFree(pp, 4096, m);
    EXPECT_EQ(512u, Zos_PPoolBlkSize(pp, 300));
    EXPECT_EQ(0u, Zos_PPoolBlkSize(pp, 65537));
    Zos_PPoolDelete(pp);
    Zos_MemDestroy();
}

TEST_F(ZosMem, PbufPagesAndReverseFree)
{
    ST_ZOS_PBUF *pb = Zos_PbufCreate(4096);
    ASSERT_NE(nullptr, pb);
    std::vector<char *> v;
    for (int i = 0; i < 37; i++) v.push_back((char *)Zos_PbufAlloc(pb, 100));
    EXPECT_EQ(1u, pb->stPageList.iCount);
    v.push_back((char *)Zos_PbufAlloc(pb, 100));
    EXPECT_EQ(2u, pb->stPageList.iCount);
    EXPECT_EQ(1u, Zos_PbufFree(pb, v[10]));
    EXPECT_EQ(1, log.count("PbufAlloc not the last memory."));
    for (size_t i = v.size(); i-- > 0;) EXPECT_EQ(0u, Zos_PbufFree(pb, v[i])) << i;
    EXPECT_EQ(0u, pb->stPageList.iCount);
    void *big = Zos_PbufAlloc(pb, 5000);
    ASSERT_NE(nullptr, big);
    EXPECT_EQ(8192u, ((uint32_t *)pb->stPageList.pstTail)[4]);
    Zos_PbufDelete(pb);
}

TEST_F(ZosMem, SystemStrings)
{
    EXPECT_EQ(nullptr, Zos_SysStrAlloc(""));
    EXPECT_EQ(nullptr, Zos_SysStrAllocN(0x7FFFFFF6));
    char *s = Zos_SysStrAlloc("hello");
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("hello", s);
    Zos_SysStrFree(s);
    Zos_SysStrFree(s);
    EXPECT_EQ(1, log.count("SysStrFree invalid magic."));
    char *f = Zos_SysStrFAlloc("%d-%s", 42, "x");
    EXPECT_STREQ("42-x", f);
    Zos_SysStrFree(f);
    EXPECT_EQ(nullptr, Zos_SysStrFAlloc("%s", ""));
    EXPECT_TRUE(log.has("SysStrFAlloc alloc mem."));
}

// A string freed twice whose block has gone back to the heap: its header is
// not read again (the sanitizer build sees any read of the freed block).
TEST_F(ZosMem, SystemStringFreedTwiceAfterItsBlockWentBack)
{
    std::vector<char *> big;
    for (int i = 0; i < 3; i++) big.push_back(Zos_SysStrAllocN(9000)); // one node per block
    for (char *s : big) Zos_SysStrFree(s);
    for (char *s : big) Zos_SysStrFree(s);
    EXPECT_EQ(3, log.count("SysStrFree invalid magic."));
}

// A record that is not a live pool: nothing is read beyond its marker and
// flags, and nothing is logged unless its log flag says so.
TEST(ZosPool, FreeOnInvalidPool)
{
    LogCapture log;
    char *name = (char *)malloc(8);
    strcpy(name, "gone");
    ST_ZOS_POOL fake;
    memset(&fake, 0, sizeof fake);
    fake.pcName = name;
    free(name); // the name of a deleted pool may be gone with it
    char piece[32] = {0};
    Zos_PoolFree(&fake, piece + 16);
    EXPECT_EQ(0u, log.size());
    fake.wFlags = ZOS_POOL_FLAG_LOG;
    Zos_PoolFree(&fake, piece + 16);
    EXPECT_EQ(1, log.count("PoolFree <unknown> invalid magic."));
}

TEST_F(ZosMem, DebugShowTable)
{
    void *a = Zos_Malloc(65537);
    EXPECT_EQ(0u, Zos_MemDbgShow());
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    const std::string &t = lines.back();
    EXPECT_NE(std::string::npos, t.find("    BUCKET      TOTAL       FREE  PEEK ALLOC    REQUEST    RELEASE\r\n"));
    EXPECT_NE(std::string::npos, t.find("     65536 "));
    EXPECT_NE(std::string::npos, t.find("Heap:        65556\r\n"));
    Zos_Free(a);
}

TEST(ZosMemModes, OsAllocatorAndPiecesAcrossStartAndStop)
{
    LogCapture log;
    void *early = Zos_Malloc(100); // heap layer: the manager is not started
    ASSERT_NE(nullptr, early);
    ASSERT_EQ(0u, Zos_MemInit());
    void *pooled = Zos_Malloc(100);
    void *large = Zos_Malloc(200000);
    Zos_Free(early); // back to the heap layer, not to the pool
    Zos_Free(pooled);
    Zos_MemDestroy(); // releases the still-live large piece
    EXPECT_EQ(0u, log.size());

    Zos_CfgSetUseOsMalloc(1);
    ASSERT_EQ(0u, Zos_MemInit());
    EXPECT_EQ(nullptr, Zos_MemGetPool());
    EXPECT_EQ(1u, Zos_MemDbgShow());
    void *p = Zos_Realloc(nullptr, 10);
    p = Zos_Realloc(p, 1000);
    ASSERT_NE(nullptr, p);
    Zos_Free(p);
    Zos_MemDestroy();
    Zos_CfgSetUseOsMalloc(0);
    (void)large;
}

} // namespace

namespace {

// Four threads allocate, fill, check and free pieces of mixed sizes at once;
// every piece keeps its content and the figures add up afterwards.
TEST_F(ZosMem, ThreadsShareThePool)
{
    ST_ZOS_POOL *pool = Zos_MemGetPool();
    Zos_PoolFlush(pool);
    std::vector<uint32_t> before;
    for (uint32_t i = 0; i < pool->ucBktCnt; i++) before.push_back(pool->pstBkts[i].iTotal - pool->pstBkts[i].iFree);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t, &bad] {
            std::mt19937 rng(t + 1);
            std::vector<std::pair<uint8_t *, size_t>> mine;
            for (int op = 0; op < 40000; op++) {
                if (mine.size() < 200 && rng() % 2) {
                    size_t n = rng() % 3 ? 1 + rng() % 500 : 1 + rng() % 70000;
                    uint8_t *p = (uint8_t *)Zos_Malloc(n);
                    if (!p) {
                        bad++;
                        continue;
                    }
                    memset(p, t + 1, n);
                    mine.push_back({p, n});
                } else if (!mine.empty()) {
                    size_t i = rng() % mine.size();
                    auto [p, n] = mine[i];
                    for (size_t k = 0; k < n; k += 61)
                        if (p[k] != t + 1) bad++;
                    Zos_Free(p);
                    mine[i] = mine.back();
                    mine.pop_back();
                }
            }
            for (auto &m : mine) Zos_Free(m.first);
        });
    }
    for (auto &th : threads) th.join(); // each thread's cache went back as it ended
    EXPECT_EQ(0, bad.load());
    for (uint32_t i = 0; i < pool->ucBktCnt; i++) {
        const ST_ZOS_BKT &b = pool->pstBkts[i];
        EXPECT_EQ(before[i], b.iTotal - b.iFree);
        EXPECT_EQ(b.iAlloc - b.iRelease, b.iTotal - b.iFree);
        EXPECT_EQ(b.iFree, b.stFreeList.iCount); // no node left in a cache
    }
    EXPECT_EQ(0u, log.size());
}

} // namespace

namespace {

const ST_ZOS_BKT_INFO kTwoClasses[] = {{32, 0, 8}, {256, 0, 8}};

ST_ZOS_POOL *cachedPool(const char *name = "cache", const ST_ZOS_BKT_INFO *classes = kTwoClasses,
                        PFN_ZOSPOOLALLOC pfnAlloc = nullptr, PFN_ZOSPOOLFREE pfnFree = nullptr)
{
    ST_ZOS_POOL_INFO info = {name, classes, pfnAlloc, pfnFree, 1, 1, 1, 2};
    ST_ZOS_POOL *pool = Zos_PoolCreate(&info);
    if (pool) {
        EXPECT_EQ(0u, Zos_PoolEnableCache(pool));
    }
    return pool;
}

// Checks every node of every class: in use, on the free list, or counted free
// in some thread's cache; never two of these.
void expectNothingLost(ST_ZOS_POOL *pool, uint32_t inUse0, uint32_t inUse1)
{
    const uint32_t want[] = {inUse0, inUse1};
    for (uint32_t i = 0; i < 2; i++) {
        const ST_ZOS_BKT &b = pool->pstBkts[i];
        EXPECT_EQ(want[i], b.iTotal - b.iFree) << i;
        EXPECT_EQ(b.iAlloc - b.iRelease, b.iTotal - b.iFree) << i;
        EXPECT_EQ(b.iFree, b.stFreeList.iCount) << i;
    }
}

// A thread's cached nodes and waiting frees go back when it ends; a thread
// still holding a cache of a deleted pool lets go of it without touching it,
// and a later pool at the same address is not taken for the old one.
TEST(ZosPool, ThreadCachesGoBackAtThreadEndAndPoolDelete)
{
    LogCapture log;
    ST_ZOS_POOL *pool = cachedPool();
    ASSERT_NE(nullptr, pool);
    std::vector<void *> kept;
    std::thread([&] {
        std::vector<void *> v;
        for (int i = 0; i < 40; i++) v.push_back(Zos_PoolAlloc(pool, i % 2 ? 20 : 200));
        for (int i = 0; i < 30; i++) Zos_PoolFree(pool, v[i]);
        kept.assign(v.begin() + 30, v.end()); // 5 of each class stay in use
    }).join();
    expectNothingLost(pool, 5, 5);

    // The main thread's own figures show once it hands its cache back.
    void *p = Zos_PoolAlloc(pool, 20);
    Zos_PoolFree(pool, p);
    Zos_PoolFree(pool, p); // twice: refused at the call although the node waits in the cache
    EXPECT_EQ(1, log.count("PoolFree <cache> free twice."));
    for (void *k : kept) Zos_PoolFree(pool, k);
    EXPECT_EQ(0u, Zos_PoolFlush(pool));
    EXPECT_EQ(1, log.count("PoolFree <cache> free twice."));
    expectNothingLost(pool, 0, 0);
    std::set<void *> fresh;
    for (int i = 0; i < 20; i++) EXPECT_TRUE(fresh.insert(Zos_PoolAlloc(pool, 20)).second); // none handed out twice
    for (void *f : fresh) Zos_PoolFree(pool, f);
    Zos_PoolFlush(pool);
    expectNothingLost(pool, 0, 0);

    std::atomic<int> stage{0};
    std::thread holder([&] {
        void *q = Zos_PoolAlloc(pool, 200);
        Zos_PoolFree(pool, q); // cached and waiting when the pool goes
        stage = 1;
        if (!wexo::test::waitFor([&] { return stage.load() == 2; })) return;
        ST_ZOS_POOL *again = cachedPool(); // perhaps at the old address
        void *r = Zos_PoolAlloc(again, 200);
        Zos_PoolFree(again, r);
        Zos_PoolFlush(again);
        EXPECT_EQ(again->pstBkts[1].iAlloc, again->pstBkts[1].iRelease);
        EXPECT_EQ(1u, again->pstBkts[1].iAlloc);
        Zos_PoolDelete(again);
    });
    ASSERT_TRUE(wexo::test::waitFor([&] { return stage.load() == 1; }));
    Zos_PoolDelete(pool);
    stage = 2;
    holder.join();
    EXPECT_EQ(1u, log.size());
}

// A damaged node on the free list makes the class's free list be rebuilt from
// its blocks while another thread keeps freed nodes of the same blocks in its
// cache: those are left alone (not reported, still free) and come back when
// the thread ends; only the damaged node leaves circulation.
TEST(ZosPool, RebuildAfterDamageLeavesNodesKeptByAnotherThread)
{
    LogCapture log;
    static const ST_ZOS_BKT_INFO classes[] = {{32, 0, 64}, {256, 0, 8}};
    ST_ZOS_POOL *pool = cachedPool("keep", classes);
    ASSERT_NE(nullptr, pool);
    std::vector<char *> all;
    for (int i = 0; i < 64; i++) all.push_back((char *)Zos_PoolAlloc(pool, 20));
    for (char *p : all) Zos_PoolFree(pool, p);
    Zos_PoolFlush(pool);

    std::atomic<int> stage{0};
    std::set<char *> kept;
    std::thread keeper([&] {
        std::vector<char *> v;
        for (int i = 0; i < 32; i++) v.push_back((char *)Zos_PoolAlloc(pool, 20));
        for (char *p : v) Zos_PoolFree(pool, p); // waiting in this thread's cache
        kept.insert(v.begin(), v.end());
        stage = 1;
        wexo::test::waitFor([&] { return stage.load() == 2; });
    });
    ASSERT_TRUE(wexo::test::waitFor([&] { return stage.load() == 1; }));
    ASSERT_EQ(32u, kept.size());
    char *damaged = nullptr;
    for (char *p : all)
        if (!kept.count(p)) damaged = p; // one of the 32 on the free list
    ASSERT_NE(nullptr, damaged);
    memset(damaged, 0x77, 32);
    std::set<char *> got = takeNodes(pool, 31, 20);
    EXPECT_EQ(1, log.count("PoolAlloc <keep> fatal error, bad memory."));
    EXPECT_EQ(1, log.count("PoolAlloc <keep> invalid id(ex.magic id)."));
    for (char *p : got) {
        EXPECT_FALSE(kept.count(p));
        EXPECT_NE(damaged, p);
    }
    stage = 2;
    keeper.join();

    for (char *p : got) Zos_PoolFree(pool, p);
    Zos_PoolFlush(pool);
    const ST_ZOS_BKT &b = pool->pstBkts[0];
    EXPECT_EQ(64u, b.iTotal);
    EXPECT_EQ(63u, b.iFree);
    EXPECT_EQ(63u, b.stFreeList.iCount);
    std::set<char *> again = takeNodes(pool, 63, 20);
    std::set<char *> sound(all.begin(), all.end());
    sound.erase(damaged);
    EXPECT_EQ(sound, again); // the kept nodes too, each once
    for (char *p : again) Zos_PoolFree(pool, p);
    EXPECT_EQ(2u, log.size());
    Zos_PoolDelete(pool);
}

static void *plainAlloc(size_t z) { return malloc(z); }
static void plainFree(void *p) { free(p); }

// A thread's frees remember the blocks they found; a block given back to the
// C library must not be trusted from that memory afterwards. On the plain
// allocate and free functions nothing is kept as a spare, so under the
// sanitizer a stale pointer whose block was still trusted would be read
// after release.
TEST(ZosPool, StalePointerAfterItsBlockWentBackIsRefusedUnread)
{
    LogCapture log;
    static const ST_ZOS_BKT_INFO classes[] = {{32, 0, 8}, {256, 0, 8}};
    ST_ZOS_POOL_INFO info = {"stale", classes, plainAlloc, plainFree, 1, 1, 1, 2};
    ST_ZOS_POOL *pool = Zos_PoolCreate(&info);
    ASSERT_NE(nullptr, pool);
    ASSERT_EQ(0u, Zos_PoolEnableCache(pool));
    for (int round = 0; round < 3; round++) {
        std::vector<void *> v;
        for (int i = 0; i < 8; i++) v.push_back(Zos_PoolAlloc(pool, 20));
        for (void *p : v) Zos_PoolFree(pool, p); // each found through the block table once
        Zos_PoolFlush(pool);                     // the whole block goes back to free()
        EXPECT_EQ(0u, pool->pstBkts[0].iTotal);
        Zos_PoolFree(pool, v[round]);
        EXPECT_EQ(round + 1, log.count("PoolFree <stale> invalid id(ex.magic id)."));
    }
    EXPECT_EQ(0, log.count("free twice"));
    Zos_PoolDelete(pool);
}

// Pieces carved one after another from one arena, so that a pool's blocks
// lie side by side; a piece given back is poisoned for the address sanitizer.
alignas(64) uint8_t g_arena[256 * 1024];
size_t g_arenaUsed = 0;
void *arenaAlloc(size_t z)
{
    size_t need = (z + 16 + 15) & ~(size_t)15;
    if (g_arenaUsed + need > sizeof(g_arena)) return nullptr;
    uint8_t *p = g_arena + g_arenaUsed;
    g_arenaUsed += need;
    memcpy(p, &need, sizeof(need));
    return p + 16;
}
void arenaFree(void *p)
{
    size_t need;
    memcpy(&need, (uint8_t *)p - 16, sizeof(need));
    ASAN_POISON_MEMORY_REGION(p, need - 16);
}

// Blocks of one node each, of two classes taken in turn, share the granules
// of the thread's remembered block spans: frees alternating between the
// classes each land in their own class, and once the blocks went back no
// remembered span of either class is trusted (the sanitizer sees any read).
TEST(ZosPool, AlternatingFreesOfNeighbourBlocksAndTheirStalePointers)
{
    LogCapture log;
    static const ST_ZOS_BKT_INFO classes[] = {{32, 0, 1}, {64, 0, 1}};
    ST_ZOS_POOL *pool = cachedPool("near", classes, arenaAlloc, arenaFree);
    ASSERT_NE(nullptr, pool);
    for (int round = 0; round < 3; round++) {
        std::vector<uint8_t *> v;
        for (int i = 0; i < 32; i++) v.push_back((uint8_t *)Zos_PoolAlloc(pool, i % 2 ? 60 : 20));
        int shared = 0;
        for (int i = 1; i < 32; i++) shared += ((uintptr_t)v[i] >> 11) == ((uintptr_t)v[i - 1] >> 11);
        EXPECT_GT(shared, 16);
        for (int k = 0; k < 4; k++) // in and out of the cache, each time checked against its block
            for (int i = 0; i < 32; i++) {
                Zos_PoolFree(pool, v[i]);
                v[i] = (uint8_t *)Zos_PoolAlloc(pool, i % 2 ? 60 : 20);
            }
        for (uint8_t *p : v) Zos_PoolFree(pool, p);
        Zos_PoolFlush(pool); // every block goes back to the arena
        for (int c = 0; c < 2; c++) {
            EXPECT_EQ(0u, pool->pstBkts[c].iTotal) << c;
            EXPECT_EQ(pool->pstBkts[c].iAlloc, pool->pstBkts[c].iRelease) << c;
        }
        EXPECT_EQ(0u, log.size());
        Zos_PoolFree(pool, v[31]); // the spans remembered last
        Zos_PoolFree(pool, v[30]);
        EXPECT_EQ(2, log.count("PoolFree <near> invalid id(ex.magic id)."));
        log.clear();
    }
    Zos_PoolDelete(pool);
    ASAN_UNPOISON_MEMORY_REGION(g_arena, sizeof(g_arena));
}

// Pieces freed on other threads than their own while blocks are made and
// released all the time (growth of 8, free-empty): the frees are checked
// without the pool's mutex against a block table that keeps changing.
TEST(ZosPool, FreesOnOtherThreadsWhileBlocksComeAndGo)
{
    LogCapture log;
    ST_ZOS_POOL *pool = cachedPool();
    ASSERT_NE(nullptr, pool);
    std::mutex mu;
    std::deque<std::pair<uint8_t *, uint8_t>> queue;
    std::atomic<int> producing{2}, bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(t + 7);
            for (int i = 0; i < 20000; i++) {
                size_t n = rng() % 2 ? 1 + rng() % 32 : 33 + rng() % 224;
                uint8_t *p = (uint8_t *)Zos_PoolAlloc(pool, n);
                if (!p) {
                    bad++;
                    continue;
                }
                uint8_t stamp = (uint8_t)rng();
                memset(p, stamp, n);
                std::lock_guard<std::mutex> g(mu);
                queue.push_back({p, stamp});
            }
            producing--;
        });
        threads.emplace_back([&] {
            for (;;) {
                std::pair<uint8_t *, uint8_t> item{nullptr, 0};
                {
                    std::lock_guard<std::mutex> g(mu);
                    if (!queue.empty()) {
                        item = queue.front();
                        queue.pop_front();
                    }
                }
                if (!item.first) {
                    if (producing.load() == 0) {
                        std::lock_guard<std::mutex> g(mu);
                        if (queue.empty()) return;
                    }
                    std::this_thread::yield();
                    continue;
                }
                if (item.first[0] != item.second) bad++;
                Zos_PoolFree(pool, item.first);
            }
        });
    }
    for (auto &th : threads) th.join(); // each thread's cache went back as it ended
    EXPECT_EQ(0, bad.load());
    expectNothingLost(pool, 0, 0);
    EXPECT_EQ(0u, log.size());
    Zos_PoolDelete(pool);
}

} // namespace

}  // namespace zos_mem_test
