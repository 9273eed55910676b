// The event registry that the voice and video adapters share: dispatch on
// several threads while others change the registry, the old copies a
// running dispatch still reads kept and freed once it has left, and
// removals made by the callbacks of the same dispatch (also nested).
// wexo:sanitize
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "mme/mme_evnt.h"
#include "mme/mvd.h"

namespace mme_evnt_test {

using Registry = MmeEvntRegistry<ST_MVD_EVNT>;

bool waitFor(const std::atomic<bool> &flag)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!flag.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    return flag.load();
}

// Two threads dispatch events 0 and 5 to two permanent callbacks while a
// third adds and removes a passing callback. Each permanent callback gets
// every event of its mask exactly once, and every old copy is freed once the dispatches
// are over (ThreadSanitizer and AddressSanitizer check the reads of copies
// against their frees).
TEST(MmeEvnt, DispatchOnTwoThreadsWhileAThirdChangesTheRegistry)
{
    static std::atomic<int> zeros, fives;
    Registry r;
    zeros = fives = 0;
    r.Add(2, [](ST_MVD_EVNT *e, unsigned long) {
        EXPECT_EQ(e->dwType, 0u);
        zeros++;
    }, 0x2005);
    r.Add(1, [](ST_MVD_EVNT *e, unsigned long) {
        EXPECT_EQ(e->dwType, 5u);
        fives++;
    }, 0x20);
    constexpr int kEvents = 20000;
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread changer([&] {
        while (!stop) {
            EXPECT_TRUE(r.Add(7, [](ST_MVD_EVNT *, unsigned long) {}, 0x21));
            r.Remove(7);
            changes++;
        }
    });
    std::vector<std::thread> dispatchers;
    for (int t = 0; t < 2; t++)
        dispatchers.emplace_back([&] {
            while (changes.load() == 0)
                std::this_thread::yield();
            for (int i = 0; i < kEvents; i++) {
                ST_MVD_EVNT a{0, 12, 1}, b{5, 12, 1};
                r.Invoke(0, &a);
                r.Invoke(5, &b);
            }
        });
    for (std::thread &d : dispatchers)
        d.join();
    stop = true;
    changer.join();
    EXPECT_EQ(zeros.load(), 2 * kEvents);
    EXPECT_EQ(fives.load(), 2 * kEvents);
    r.Register(0, 1); // a change with no dispatch running frees every old copy
    EXPECT_EQ(r.RetiredCount(), 0u);
}

// A dispatch held inside a callback keeps the copy it walks: changes made
// meanwhile on another thread keep their old copies, the held dispatch then
// goes on to its later entry through the copy it loaded, and the first
// change after it has left frees them all.
TEST(MmeEvnt, CopiesReadByARunningDispatchOutliveItsChanges)
{
    static std::atomic<bool> inside, release;
    static std::atomic<int> later;
    inside = release = false;
    later = 0;
    Registry r;
    r.Add(1, [](ST_MVD_EVNT *, unsigned long) {
        inside = true;
        waitFor(release);
    }, 1);
    r.Add(9, [](ST_MVD_EVNT *, unsigned long) { later++; }, 1);
    std::thread held([&] {
        ST_MVD_EVNT e{0, 12, 1};
        r.Invoke(0, &e);
    });
    ASSERT_TRUE(waitFor(inside));
    for (unsigned long c = 100; c < 110; c++) {
        r.Add(c, [](ST_MVD_EVNT *, unsigned long) {}, 1);
        r.Remove(c);
    }
    EXPECT_EQ(r.RetiredCount(), 20u);
    release = true;
    held.join();
    EXPECT_EQ(later.load(), 1); // cookie 9 is still registered
    r.Register(0, 1);
    EXPECT_EQ(r.RetiredCount(), 0u);
}

// Callbacks that change the registry during their own dispatch, directly
// and from a nested dispatch: an entry removed by an earlier callback is
// skipped, one added is not called in that dispatch, and the copies the
// outer dispatch reads stay alive until it has returned.
TEST(MmeEvnt, ChangesFromInsideADispatch)
{
    struct Case {
        const char *name;
        bool nested;
    };
    for (const Case &c : {Case{"direct", false}, Case{"nested", true}}) {
        SCOPED_TRACE(c.name);
        static Registry *reg;
        static bool nested, first;
        static std::vector<unsigned long> calls;
        Registry r;
        reg = &r;
        nested = c.nested;
        first = true;
        calls.clear();
        r.Add(1, [](ST_MVD_EVNT *e, unsigned long k) {
            calls.push_back(k);
            if (e->dwType != 0 || !first)
                return;
            reg->Remove(3);
            reg->Add(2, [](ST_MVD_EVNT *, unsigned long k2) { calls.push_back(k2); }, 1);
            if (nested) {
                ST_MVD_EVNT inner{4, 12, 1};
                reg->Invoke(4, &inner); // reads the new copy: 1 again, 3 gone
            }
        }, 0x11);
        r.Add(3, [](ST_MVD_EVNT *, unsigned long k) { calls.push_back(k); }, 0x11);
        ST_MVD_EVNT e{0, 12, 1};
        r.Invoke(0, &e);
        std::vector<unsigned long> want = c.nested ? std::vector<unsigned long>{1, 1} : std::vector<unsigned long>{1};
        EXPECT_EQ(calls, want);
        // The two copies replaced during the dispatch outlived it, up to the
        // next change.
        EXPECT_EQ(r.RetiredCount(), 2u);
        r.Register(0, 1);
        EXPECT_EQ(r.RetiredCount(), 0u);
        calls.clear();
        first = false;
        r.Invoke(0, &e);
        EXPECT_EQ(calls, (std::vector<unsigned long>{1, 2}));
    }
}

} // namespace mme_evnt_test
