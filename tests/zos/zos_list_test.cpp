#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/zos/zos_test_env.h"
#include "zos/zos_dbkt.h"
#include "zos/zos_list.h"
#include "zos/zos_time.h"

using wexo::test::ZosEnvTest;

namespace {

struct DItem {
    ST_ZOS_DLIST_NODE links;
    int value;
};

struct SItem {
    ST_ZOS_SLIST_NODE link;
    int value;
};

// The values of the items of a list, in list order.
template <typename Item, typename L, typename Find>
std::vector<int> values(L &list, Find find)
{
    std::vector<int> v;
    for (uint32_t i = 0; i < list.iCount; ++i) {
        auto *it = static_cast<Item *>(find(&list, i));
        v.push_back(it ? it->value : -1);
    }
    return v;
}

} // namespace

using List = ZosEnvTest;

TEST_F(List, DoubleListInsertRemoveAndLimits)
{
    ST_ZOS_DLIST list;
    EXPECT_EQ(Zos_DlistCreate(&list, 0), 1u);
    EXPECT_TRUE(log_.has("DlistCreate zero node."));
    EXPECT_EQ(Zos_DlistCreate(nullptr, 4), 1u);
    DItem a{{}, 1}, b{{}, 2}, c{{}, 3};
    EXPECT_EQ(Zos_DlistInsert(&list, nullptr, &a), 1u);
    EXPECT_TRUE(log_.has("DlistInsert zero size."));

    ASSERT_EQ(Zos_DlistCreate(&list, 2), 0u);
    EXPECT_EQ(Zos_DlistInsert(&list, nullptr, &a), 0u);
    EXPECT_EQ(Zos_DlistInsert(&list, &a, &b), 0u); // after the last: appended
    EXPECT_EQ(list.pstLast, &b.links);
    EXPECT_EQ(Zos_DlistInsert(&list, nullptr, &c), 1u);
    EXPECT_TRUE(log_.has("DlistInsert list max(2) is full.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_EQ(Zos_DlistInsert(&list, nullptr, nullptr), 1u);
    EXPECT_TRUE(log_.has("DlistInsert null parameter(s)."));

    list.iMaxNum = ZOS_LIST_UNLIMITED;
    EXPECT_EQ(Zos_DlistInsert(&list, nullptr, &c), 0u); // at the front: last stays
    EXPECT_EQ(list.pstLast, &b.links);
    EXPECT_EQ(values<DItem>(list, Zos_DlistFindByIndex), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(Zos_DlistFindByIndex(&list, 3), nullptr);
    EXPECT_EQ(Zos_DlistFindByIndex(nullptr, 0), nullptr);

    DItem stray{{}, 9};
    EXPECT_EQ(Zos_DlistRemove(&list, &stray), 1u);
    EXPECT_TRUE(log_.has("DlistRemove node not in list."));
    EXPECT_EQ(Zos_DlistRemove(&list, &a), 0u);
    EXPECT_EQ(a.links.pstNext, nullptr);
    EXPECT_EQ(values<DItem>(list, Zos_DlistFindByIndex), (std::vector<int>{3, 2}));
    EXPECT_EQ(Zos_DlistDequeue(&list), &c);
    EXPECT_EQ(Zos_DlistDequeue(&list), &b);
    EXPECT_EQ(list.pstFirst, nullptr);
    EXPECT_EQ(list.pstLast, nullptr);
    EXPECT_EQ(Zos_DlistDequeue(&list), nullptr);
    EXPECT_TRUE(log_.has("DlistDequeue empty list.", ZOS_LOG_LEVEL_WARN));
    EXPECT_EQ(Zos_DlistRemove(&list, &a), 1u);
    EXPECT_TRUE(log_.has("DlistRemove list max(4294967295) is empty."));
    EXPECT_EQ(Zos_DlistDelete(&list), 0u);
    EXPECT_EQ(list.iMaxNum, 0u);
}

TEST_F(List, SingleListInsertRemoveAndLimits)
{
    ST_ZOS_SLIST list;
    ASSERT_EQ(Zos_SlistCreate(&list, 3), 0u);
    SItem a{{}, 1}, b{{}, 2}, c{{}, 3}, d{{}, 4};
    EXPECT_EQ(Zos_SlistInsert(&list, nullptr, &a), 0u);
    EXPECT_EQ(Zos_SlistInsert(&list, &a, &c), 0u);
    EXPECT_EQ(Zos_SlistInsert(&list, &a, &b), 0u);
    EXPECT_EQ(list.pstLast, &c.link);
    EXPECT_EQ(Zos_SlistInsert(&list, nullptr, &d), 1u);
    EXPECT_TRUE(log_.has("SlistInsert list max(3) is full."));
    EXPECT_EQ(values<SItem>(list, Zos_SlistFindByIndex), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Zos_SlistFindByIndex(&list, 3), nullptr);

    EXPECT_EQ(Zos_SlistRemove(&list, &d), 1u);
    EXPECT_TRUE(log_.has("SlistRemove node is not in list."));
    EXPECT_EQ(Zos_SlistRemove(&list, &c), 0u); // the last: its predecessor becomes last
    EXPECT_EQ(list.pstLast, &b.link);
    EXPECT_EQ(Zos_SlistRemove(&list, &a), 0u);
    EXPECT_EQ(Zos_SlistRemove(&list, &b), 0u);
    EXPECT_EQ(list.pstLast, nullptr);
    EXPECT_EQ(Zos_SlistRemove(&list, &b), 1u);
    EXPECT_TRUE(log_.has("SlistRemove list max(3) is empty."));
    EXPECT_EQ(Zos_SlistCreate(&list, 0), 1u);
    EXPECT_TRUE(log_.has("SlistCreate zero node."));
    EXPECT_EQ(Zos_SlistInsert(&list, nullptr, &a), 1u);
    EXPECT_TRUE(log_.has("SlistInsert zero node."));
}

using Queue = ZosEnvTest;

TEST_F(Queue, FifoWithBoundedBucket)
{
    ST_ZOS_QUEUE *q = nullptr;
    EXPECT_EQ(Zos_QueueCreate(0, 0, 0, 0, &q), 1u);
    EXPECT_TRUE(log_.has("QueueCreate queue size is 0."));
    ASSERT_EQ(Zos_QueueCreate(1, 1, 0, 10, &q), 0u);
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(Zos_QueuePoll(q, 0, &out), 1u); // empty: at once
    EXPECT_EQ(out, nullptr);
    static int items[11];
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Zos_QueueAdd(q, &items[i]), 0u) << i;
    EXPECT_EQ(Zos_QueueAdd(q, &items[10]), 1u); // the bucket stops at 10
    EXPECT_EQ(Zos_QueueAdd(q, nullptr), 1u);
    EXPECT_TRUE(log_.has("QueueAdd null parameter(s)."));
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(Zos_QueuePoll(q, 1, &out), 0u);
        EXPECT_EQ(out, &items[i]);
    }
    EXPECT_EQ(Zos_QueueDelete(q), 0u);
    ST_ZOS_QUEUE bad{};
    EXPECT_EQ(Zos_QueueAdd(&bad, &items[0]), 1u);
    EXPECT_TRUE(log_.has("QueueAdd invalid id."));
    EXPECT_EQ(Zos_QueueDelete(&bad), 1u);
    EXPECT_TRUE(log_.has("QueueDelete invalid id."));
}

TEST_F(Queue, WaitingPollWakesOnAdd)
{
    ST_ZOS_QUEUE *q = nullptr;
    ASSERT_EQ(Zos_QueueCreate(1, 1, 4, 4, &q), 0u);
    static int item;
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Zos_QueueAdd(q, &item);
    });
    void *out = nullptr;
    EXPECT_EQ(Zos_QueuePoll(q, 1, &out), 0u);
    EXPECT_EQ(out, &item);
    producer.join();
    Zos_QueueDelete(q);
}

using PQueue = ZosEnvTest;

TEST_F(PQueue, LevelsAreServedMostUrgentFirst)
{
    ST_ZOS_PQUEUE *q = nullptr;
    EXPECT_EQ(Zos_PQueueCreate(1, 1, 4, 16, 32, &q), 1u);
    EXPECT_TRUE(log_.has("PQueueCreate priority size too big."));
    EXPECT_EQ(Zos_PQueueCreate(1, 1, 0, 16, 8, &q), 1u);
    EXPECT_EQ(Zos_PQueueCreate(1, 1, 4, 0xFFFFFFFFu, 8, &q), 1u);
    EXPECT_TRUE(log_.has("PQueueCreate size is 0 or too big."));
    EXPECT_EQ(Zos_PQueueCreate(1, 1, 4, 16, 8, nullptr), 1u);
    ASSERT_EQ(Zos_PQueueCreate(1, 1, 4, 16, 8, &q), 0u);

    static int a, b, c;
    EXPECT_EQ(Zos_PQueueAdd(q, 5, &a), 0u);
    EXPECT_EQ(Zos_PQueueAdd(q, 2, &b), 0u);
    EXPECT_EQ(Zos_PQueueAdd(q, 5, &c), 0u);
    EXPECT_EQ(Zos_PQueueAdd(q, 9, &a), 1u);
    EXPECT_TRUE(log_.has("PQueueAdd invalid element."));
    EXPECT_EQ(Zos_PQueueGetBusyCount(q), 3u);
    EXPECT_EQ(Zos_PQueueFind(q, 5, &c), 1u);
    EXPECT_EQ(Zos_PQueueFind(q, 2, &c), 0u);

    uint32_t level = 3; // accept levels 0 to 3
    void *out = nullptr;
    EXPECT_EQ(Zos_PQueuePoll(q, 1, &level, &out), 0u);
    EXPECT_EQ(out, &b);
    EXPECT_EQ(level, 2u);
    level = 3;
    EXPECT_EQ(Zos_PQueuePoll(q, 0, &level, &out), 1u); // only level 5 left
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(Zos_PQueuePoll(q, 0, nullptr, &out), 0u);
    EXPECT_EQ(out, &a); // FIFO within a level
    level = 8;
    EXPECT_EQ(Zos_PQueuePoll(q, 0, &level, &out), 0u);
    EXPECT_EQ(out, &c);
    EXPECT_EQ(level, 5u);
    EXPECT_EQ(q->iLowLevel, ZOS_PQUEUE_NO_LEVEL);

    uint32_t fr = 9, used = 9, alloc = 0, rel = 0, peak = 0, lf = 0, lb = 9;
    EXPECT_EQ(Zos_PQueueGetCount(q, &fr, &used, &alloc, &rel, &peak, &lf, &lb), 0u);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(alloc, 3u);
    EXPECT_EQ(rel, 3u);
    EXPECT_EQ(peak, 3u);
    EXPECT_EQ(lf, fr);
    EXPECT_EQ(Zos_PQueueGetCount(nullptr, &fr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(fr, 0u);
    EXPECT_EQ(Zos_PQueueDelete(q), 0u);
}

TEST_F(PQueue, FullQueueRefusesAndLevelZeroWaitTimesOut)
{
    ST_ZOS_PQUEUE *q = nullptr;
    ASSERT_EQ(Zos_PQueueCreate(1, 1, 2, 2, 4, &q), 0u);
    static int x;
    EXPECT_EQ(Zos_PQueueAdd(q, 1, &x), 0u);
    EXPECT_EQ(Zos_PQueueAdd(q, 1, &x), 0u);
    EXPECT_EQ(Zos_PQueueAdd(q, 1, &x), 1u);
    EXPECT_TRUE(log_.has("PQueueAdd no free elem."));
    void *out = nullptr;
    EXPECT_EQ(Zos_PQueuePoll(q, 0, nullptr, &out), 0u); // room for one more
    // A waiting poll that accepts only level 0 wakes every 100 ms to look again.
    std::atomic<bool> done{false};
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Zos_PQueueAdd(q, 0, &x);
        done = true;
    });
    uint32_t level = 0;
    EXPECT_EQ(Zos_PQueuePoll(q, 1, &level, &out), 0u);
    EXPECT_TRUE(done.load());
    EXPECT_EQ(level, 0u);
    later.join();
    Zos_PQueueDelete(q);
}

using Bucket = ZosEnvTest;

TEST_F(Bucket, GrowsByStepsUpToItsMaximum)
{
    struct Case {
        uint16_t init, max, grow;
        std::vector<uint32_t> totals; // total after each growth
    } cases[] = {
        {10, 30, 8, {10, 18, 26, 30}},
        {20, 20, 8, {20}},
        {20, 10, 8, {10}}, // initial above the maximum is lowered
    };
    for (const auto &c : cases) {
        ST_ZOS_DBKT *b = Zos_DbktCreate(1, 0, 40, c.init, c.max, c.grow);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->iStride, 48u);
        std::vector<void *> taken;
        std::vector<uint32_t> totals{b->wTotal};
        for (;;) {
            void *p = Zos_DbktGetBkt(b);
            if (!p)
                break;
            memset(p, 0xEE, 40); // the caller owns its whole area
            taken.push_back(p);
            if (b->wTotal != totals.back())
                totals.push_back(b->wTotal);
        }
        EXPECT_EQ(totals, c.totals);
        EXPECT_EQ(taken.size(), c.totals.back());
        for (void *p : taken)
            EXPECT_EQ(Zos_DbktPutBkt(b, p), 0u);
        uint32_t fr, used, alloc, rel, peak;
        EXPECT_EQ(Zos_DbktGetCount(b, &fr, &used, &alloc, &rel, &peak), 0u);
        EXPECT_EQ(used, 0u);
        EXPECT_EQ(peak, c.totals.back());
        EXPECT_EQ(alloc, rel);
        EXPECT_EQ(Zos_DbktDelete(b), 0u);
    }
    EXPECT_EQ(Zos_DbktCreate(0, 0, 0, 1, 1, 1), nullptr);
    EXPECT_TRUE(log_.has("DbktCreate invalid size."));
    EXPECT_TRUE(log_.count("DbktGetBkt invalid id.") == 0); // a full bucket says nothing
}

TEST_F(Bucket, RefusesDoubleAndForeignReturns)
{
    ST_ZOS_DBKT *b = Zos_DbktCreate(0, 0, 8, 4, 4, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->iStride, 32u);
    void *p = Zos_DbktGetBkt(b);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Zos_DbktPutBkt(b, p), 0u);
    uint32_t fr0, rel0;
    Zos_DbktGetCount(b, &fr0, nullptr, nullptr, &rel0, nullptr);
    EXPECT_EQ(Zos_DbktPutBkt(b, p), 1u);
    EXPECT_TRUE(log_.has("DbktPutBkt invalid node."));
    uint32_t fr1, rel1;
    Zos_DbktGetCount(b, &fr1, nullptr, nullptr, &rel1, nullptr);
    EXPECT_EQ(fr1, fr0);
    EXPECT_EQ(rel1, rel0);
    alignas(8) char foreign[64] = {};
    EXPECT_EQ(Zos_DbktPutBkt(b, foreign + 8), 1u);
    EXPECT_EQ(Zos_DbktPutBkt(b, nullptr), 0u);
    Zos_DbktDelete(b);
    ST_ZOS_DBKT dead{};
    EXPECT_EQ(Zos_DbktGetBkt(&dead), nullptr);
    EXPECT_TRUE(log_.has("DbktGetBkt invalid id."));
}

TEST_F(Bucket, ReleasesEmptyBlocksUnlessAtTheInitialTotal)
{
    ST_ZOS_DBKT *b = Zos_DbktCreate(0, 1, 16, 10, 100, 8);
    ASSERT_NE(b, nullptr);
    std::vector<void *> first, second;
    for (int i = 0; i < 10; ++i)
        first.push_back(Zos_DbktGetBkt(b));
    for (int i = 0; i < 8; ++i)
        second.push_back(Zos_DbktGetBkt(b));
    EXPECT_EQ(b->wTotal, 18u);
    for (void *p : first) // the first block empties first: released
        Zos_DbktPutBkt(b, p);
    EXPECT_EQ(b->wTotal, 8u);
    EXPECT_EQ(b->stBlkList.iCount, 1u);
    for (void *p : second)
        Zos_DbktPutBkt(b, p);
    EXPECT_EQ(b->wTotal, 0u);
    Zos_DbktDelete(b);

    b = Zos_DbktCreate(0, 1, 16, 10, 100, 8);
    first.clear();
    for (int i = 0; i < 10; ++i)
        first.push_back(Zos_DbktGetBkt(b));
    for (void *p : first) // the total is the initial 10: the block stays
        Zos_DbktPutBkt(b, p);
    EXPECT_EQ(b->wTotal, 10u);
    uint32_t lf = 0, lb = 0;
    EXPECT_EQ(Zos_DbktGetListCount(b, &lf, &lb), 0u);
    EXPECT_EQ(lf, 10u);
    EXPECT_EQ(lb, 0u);
    Zos_DbktDelete(b);
}

using Gab = ZosEnvTest;

TEST_F(Gab, FreesOldEnoughPiecesFromTheOldest)
{
    static std::vector<int> freed;
    freed.clear();
    auto fn = [](void *p) { freed.push_back(*static_cast<int *>(p)); };
    ST_ZOS_GAB *g = Zos_GabCreate(1);
    ASSERT_NE(g, nullptr);
    static int v[4] = {0, 1, 2, 3};
    for (int &x : v)
        ASSERT_EQ(Zos_GabAddMem(g, &x, fn), 0u);
    EXPECT_EQ(Zos_GabAddMem(g, &v[0], nullptr), 1u);
    EXPECT_EQ(g->stList.iCount, 4u);
    EXPECT_EQ(Zos_GabAddMem(nullptr, &v[0], fn), 1u);
    EXPECT_TRUE(log_.has("GabAddMem null gab."));

    // Entry times as if added at T-20, T-10, T-5 and (clock set back) T-30.
    int64_t now = Zos_Time(nullptr);
    int64_t ages[4] = {20, 10, 5, 30};
    int i = 0;
    for (auto *l = g->stList.pstFirst; l; l = l->pstNext, ++i)
        *reinterpret_cast<int64_t *>(reinterpret_cast<char *>(l) + 32) = now - ages[i];
    EXPECT_EQ(Zos_GabCleanUp(g, 10), 0u);
    EXPECT_EQ(freed, (std::vector<int>{0, 1})); // stops at the first younger entry
    EXPECT_EQ(Zos_GabDelete(g), 0u);
    EXPECT_EQ(freed, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Zos_GabCleanUp(nullptr, 1), 1u);
}

// Eight threads feed a priority queue with levels while one reader drains it;
// every producer's entries arrive in order within their level. Runs clean
// under ThreadSanitizer (the command is in zos_task_test.cpp).
TEST_F(PQueue, EightProducersOneReader)
{
    ST_ZOS_PQUEUE *q = nullptr;
    ASSERT_EQ(Zos_PQueueCreate(1, 1, 64, 1024, 8, &q), 0u);
    constexpr int kProducers = 8, kEach = 2000;
    struct Msg {
        int producer;
        int seq;
    };
    std::vector<Msg> msgs(kProducers * kEach);
    std::vector<std::thread> producers;
    std::atomic<int> refused{0};
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                Msg *m = &msgs[p * kEach + i];
                m->producer = p;
                m->seq = i;
                while (Zos_PQueueAdd(q, 1 + p % 8, m) != 0) {
                    refused++;
                    std::this_thread::yield();
                }
            }
        });
    }
    std::vector<int> next(kProducers, 0);
    int got = 0;
    bool ordered = true;
    log_.clear();
    while (got < kProducers * kEach) {
        uint32_t level = 32;
        void *out = nullptr;
        ASSERT_EQ(Zos_PQueuePoll(q, 1, &level, &out), 0u);
        auto *m = static_cast<Msg *>(out);
        ordered &= m->seq == next[m->producer] && level == static_cast<uint32_t>(1 + m->producer % 8);
        next[m->producer] = m->seq + 1;
        ++got;
    }
    for (auto &t : producers)
        t.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(Zos_PQueueGetBusyCount(q), 0u);
    Zos_PQueueDelete(q);
}
