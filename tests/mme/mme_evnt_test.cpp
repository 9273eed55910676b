// The event registry that the voice and video adapters share: dispatch on
// several threads while others change the registry, the old copies a
// running dispatch still reads kept and freed once it has left, and
// removals made by the callbacks of the same dispatch (also nested).
// wexo:sanitize
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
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
// meanwhile on another thread (adds and mask changes, which do not wait)
// keep their old copies, the held dispatch then goes on to its later entry
// through the copy it loaded, and the first change after it has left frees
// them all.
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
        r.Register(1u << (c % 32), 0);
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

// Eight threads dispatch while a ninth adds a callback with a context of
// its own, removes it and frees the context at once, over and over. No
// call reaches a context after its removal returned (the flag, in every
// build; AddressSanitizer and ThreadSanitizer also see the freed memory).
namespace removal {
constexpr unsigned kSlots = 1u << 15;
struct Ctx {
    int magic = 0x5eed;
    std::atomic<int> calls{0};
};
std::atomic<bool> g_live[kSlots];
Ctx *g_ctx[kSlots];
std::atomic<int> g_late{0};
std::atomic<int> g_calls{0};

void cb(ST_MVD_EVNT *, unsigned long k)
{
    if (!g_live[k].load()) {
        g_late++;
        return;
    }
    Ctx *c = g_ctx[k];
    if (c->magic == 0x5eed)
        c->calls++;
    g_calls++;
}
} // namespace removal

TEST(MmeEvnt, ARemovedCallbackIsNeverCalledOnceTheRemovalReturns)
{
    using namespace removal;
    Registry r;
    g_late = 0;
    g_calls = 0;
    std::atomic<bool> stop{false};
    std::vector<std::thread> dispatchers;
    for (int t = 0; t < 8; t++)
        dispatchers.emplace_back([&, t] {
            ST_MVD_EVNT e{static_cast<uint32_t>(t % 2), 12, 1};
            while (!stop.load())
                r.Invoke(e.dwType, &e);
        });
    // A permanent callback, so that dispatches run whether or not one of
    // the passing ones is registered.
    r.Add(kSlots, [](ST_MVD_EVNT *, unsigned long) {}, 3);
    // Two seconds, and at least 200 removals: on a loaded machine a removal
    // waits for dispatchers the scheduler has parked (99 in 2 s were seen).
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(2), last = start + std::chrono::seconds(60);
    unsigned k = 0;
    int seen = 0;
    for (; k < kSlots; k++) {
        const auto now = std::chrono::steady_clock::now();
        if ((now >= end && k >= 200) || now >= last)
            break;
        g_ctx[k] = new Ctx;
        g_live[k] = true;
        ASSERT_TRUE(r.Add(k, cb, 3));
        // Sometimes until it has been called, so removals meet running calls.
        if (k % 4 == 0) {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (g_ctx[k]->calls.load() == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            seen += g_ctx[k]->calls.load() > 0;
        }
        r.Remove(k);
        g_live[k] = false;
        delete g_ctx[k];
    }
    stop = true;
    for (std::thread &d : dispatchers)
        d.join();
    EXPECT_GE(k, 200u);
    EXPECT_GT(seen, 0);
    EXPECT_EQ(g_late.load(), 0) << "calls after their removal returned, of " << g_calls.load();
}

// Removals made inside a callback: of itself, while other threads dispatch
// too, and two callbacks on two threads removing each other. None waits for
// itself, so each returns.
TEST(MmeEvnt, RemovalsFromInsideACallbackReturn)
{
    static Registry *reg;
    static std::atomic<int> phase;
    Registry r;
    reg = &r;
    phase = 0;
    // Self-removal with two other threads dispatching.
    r.Add(1, [](ST_MVD_EVNT *, unsigned long k) { reg->Remove(k); }, 1);
    std::atomic<bool> stop{false};
    std::vector<std::thread> others;
    for (int t = 0; t < 2; t++)
        others.emplace_back([&] {
            ST_MVD_EVNT e{0, 12, 1};
            while (!stop.load())
                r.Invoke(0, &e);
        });
    ST_MVD_EVNT e{0, 12, 1};
    r.Invoke(0, &e);
    stop = true;
    for (std::thread &o : others)
        o.join();
    // Cookies 2 and 3 on event 1: each, called on its own thread, waits
    // until the other is running too, then removes it.
    static std::atomic<int> inside;
    inside = 0;
    auto cross = [](ST_MVD_EVNT *, unsigned long k) {
        inside++;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (inside.load() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        reg->Remove(k == 2 ? 3 : 2);
    };
    // Each thread's dispatch reaches one of them: masks on events 1 and 2.
    r.Add(2, cross, 1u << 1);
    r.Add(3, cross, 1u << 2);
    std::thread a([&] {
        ST_MVD_EVNT e1{1, 12, 1};
        r.Invoke(1, &e1);
    });
    std::thread b([&] {
        ST_MVD_EVNT e2{2, 12, 1};
        r.Invoke(2, &e2);
    });
    a.join();
    b.join();
    EXPECT_EQ(inside.load(), 2);
}

// The same removal check on the fenced dispatch (no membarrier), in a
// process of its own: the choice is made at a process's first dispatch.
TEST(MmeEvnt, RemovalWaitsOnTheFencedPathToo)
{
    if (std::getenv("WEXO_MME_EVNT_FENCED"))
        GTEST_SKIP() << "already the child";
    const std::string filter = "--gtest_filter=MmeEvnt.ARemovedCallbackIsNeverCalledOnceTheRemovalReturns";
    std::vector<std::string> envs;
    for (char **e = environ; *e; e++)
        envs.emplace_back(*e);
    envs.emplace_back("WEXO_MME_EVNT_FENCED=1");
    std::vector<char *> envp;
    for (std::string &v : envs)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    char *argv[] = {self.data(), const_cast<char *>(filter.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace mme_evnt_test
