// Eight threads on the general memory pool: whole batches built and dropped,
// churn, and pieces freed on other threads than the ones that took them.
// Every piece carries a stamp checked before it is freed (a node handed to
// two owners at once shows), nothing is logged, and once the threads are gone
// every class holds exactly the pieces it held before, all its free nodes
// back on its free list.
//
// Each pattern runs WEXO_MEM_STRESS_MS milliseconds (default 300); run by
// hand with 10000 for the long stress.
// wexo:sanitize
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <algorithm>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "zos_mem_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kThreads = 8;

Clock::duration patternTime()
{
    const char *v = getenv("WEXO_MEM_STRESS_MS");
    long ms = v ? atol(v) : 0;
    return std::chrono::milliseconds(ms > 0 ? ms : 300);
}

// Sizes as the function layers ask for them, with now and then a large piece.
size_t pickSize(std::mt19937 &rng)
{
    uint32_t r = rng() % 1000;
    if (r < 700) return 8 + rng() % 120;
    if (r < 950) return 128 + rng() % 2000;
    if (r < 998) return 4096 + rng() % 12000;
    return 65537 + rng() % 40000;
}

struct Piece {
    uint8_t *p;
    size_t n;
    uint64_t stamp;
};

// The first 8 bytes carry the stamp (pieces are at least 8 bytes); a longer
// piece's last byte carries its low byte too.
void putStamp(uint8_t *p, size_t n, uint64_t stamp)
{
    memcpy(p, &stamp, 8);
    if (n > 8) p[n - 1] = (uint8_t)stamp;
}

bool hasStamp(const uint8_t *p, size_t n, uint64_t stamp)
{
    return memcmp(p, &stamp, 8) == 0 && (n == 8 || p[n - 1] == (uint8_t)stamp);
}

Piece take(std::mt19937 &rng, uint64_t stamp, std::atomic<int> &bad)
{
    size_t n = pickSize(rng);
    uint8_t *p = (uint8_t *)Zos_Malloc(n);
    if (!p) {
        bad++;
        return {nullptr, 0, 0};
    }
    putStamp(p, n, stamp);
    return {p, n, stamp};
}

void drop(const Piece &pc, std::atomic<int> &bad)
{
    if (!pc.p) return;
    if (!hasStamp(pc.p, pc.n, pc.stamp)) bad++;
    Zos_Free(pc.p);
}

class ZosMemStress : public zostest::MemEnv {
protected:
    void SetUp() override
    {
        MemEnv::SetUp();
        pool = Zos_MemGetPool();
        ASSERT_NE(nullptr, pool);
        Zos_PoolFlush(pool);
        for (uint32_t i = 0; i < pool->ucBktCnt; i++) inUse.push_back(pool->pstBkts[i].iTotal - pool->pstBkts[i].iFree);
        heapBytes = pool->iHeapBytes;
    }

    // Runs the body on eight threads until the time is up; afterwards every
    // piece is back and nothing was reported.
    void run(const std::function<void(int, Clock::time_point)> &body)
    {
        Clock::time_point end = Clock::now() + patternTime();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) threads.emplace_back([&, t] { body(t, end); });
        for (auto &th : threads) th.join(); // each thread's cache goes back as it ends
        EXPECT_EQ(0, bad.load());
        EXPECT_EQ(0, log.count("free twice"));
        EXPECT_EQ(0, log.count("bad memory"));
        EXPECT_EQ(0u, log.size());
        for (uint32_t i = 0; i < pool->ucBktCnt; i++) {
            const ST_ZOS_BKT &b = pool->pstBkts[i];
            EXPECT_EQ(inUse[i], b.iTotal - b.iFree) << "class " << b.iSize;
            EXPECT_EQ(b.iAlloc - b.iRelease, b.iTotal - b.iFree) << "class " << b.iSize;
            EXPECT_EQ(b.iFree, b.stFreeList.iCount) << "class " << b.iSize; // none left in a cache
        }
        EXPECT_EQ(heapBytes, pool->iHeapBytes);
    }

    ST_ZOS_POOL *pool = nullptr;
    std::vector<uint32_t> inUse;
    uint32_t heapBytes = 0;
    std::atomic<int> bad{0};
};

// Each thread builds a batch of 256 pieces, then frees them in shuffled order.
TEST_F(ZosMemStress, Batches)
{
    run([&](int t, Clock::time_point end) {
        std::mt19937 rng(t + 1);
        std::vector<Piece> v(256);
        uint64_t stamp = (uint64_t)t << 40;
        while (Clock::now() < end) {
            for (auto &pc : v) pc = take(rng, ++stamp, bad);
            std::shuffle(v.begin(), v.end(), rng);
            for (auto &pc : v) drop(pc, bad);
        }
    });
}

// Each thread keeps 64 pieces and replaces one at random per step.
TEST_F(ZosMemStress, Churn)
{
    run([&](int t, Clock::time_point end) {
        std::mt19937 rng(t + 11);
        std::vector<Piece> v(64, Piece{nullptr, 0, 0});
        uint64_t stamp = (uint64_t)t << 40;
        for (int step = 0; (step & 255) || Clock::now() < end; step++) {
            Piece &pc = v[rng() % v.size()];
            drop(pc, bad);
            pc = take(rng, ++stamp, bad);
        }
        for (auto &pc : v) drop(pc, bad);
    });
}

// Four producers hand their pieces through queues to four consumers, which
// free them; a producer's queue is bounded, so both sides keep moving.
TEST_F(ZosMemStress, FreedOnAnotherThread)
{
    struct Queue {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<Piece> items;
        bool done = false;
    };
    Queue queues[kThreads / 2];
    run([&](int t, Clock::time_point end) {
        Queue &q = queues[t / 2];
        if (t % 2 == 0) {
            std::mt19937 rng(t + 21);
            uint64_t stamp = (uint64_t)t << 40;
            while (Clock::now() < end) {
                std::vector<Piece> step;
                for (int k = 0; k < 32; k++) step.push_back(take(rng, ++stamp, bad));
                std::unique_lock<std::mutex> g(q.mu);
                q.cv.wait(g, [&] { return q.items.size() < 4096; });
                q.items.insert(q.items.end(), step.begin(), step.end());
                q.cv.notify_all();
            }
            std::lock_guard<std::mutex> g(q.mu);
            q.done = true;
            q.cv.notify_all();
        } else {
            for (;;) {
                std::deque<Piece> got;
                {
                    std::unique_lock<std::mutex> g(q.mu);
                    q.cv.wait(g, [&] { return !q.items.empty() || q.done; });
                    if (q.items.empty()) return;
                    got.swap(q.items);
                    q.cv.notify_all();
                }
                for (auto &pc : got) drop(pc, bad);
            }
        }
    });
}

} // namespace
