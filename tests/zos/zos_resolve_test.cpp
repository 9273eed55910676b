#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "zos/port/zpios_resolve.h"

namespace {

struct Result {
    uint64_t cookie;
    uint32_t failed;
    std::vector<std::string> addrs;
};
std::mutex g_mu;
std::vector<Result> g_results;
std::atomic<bool> g_cancelled[64];
std::atomic<int> g_late{0};

void onLookup(uint64_t cookie, uint32_t failed, ST_ZOS_INET_IPS *ips)
{
    if (cookie < 64 && g_cancelled[cookie])
        g_late++;
    Result r{cookie, failed, {}};
    if (!failed) {
        EXPECT_NE(ips, nullptr);
        EXPECT_GE(ips->iCount, 1u);
        for (uint32_t i = 0; i < ips->iCount; ++i) {
            char buf[64];
            const ST_ZOS_INET_ADDR &a = ips->astAddrs[i];
            inet_ntop(a.wType ? AF_INET6 : AF_INET, a.u.aucIpv6, buf, sizeof buf);
            r.addrs.push_back(buf);
        }
    } else {
        EXPECT_EQ(ips, nullptr);
    }
    std::lock_guard<std::mutex> l(g_mu);
    g_results.push_back(r);
}

std::vector<Result> waitResults(size_t n)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            std::lock_guard<std::mutex> l(g_mu);
            if (g_results.size() >= n || std::chrono::steady_clock::now() > end)
                return g_results;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class Resolve : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_results.clear();
        for (auto &c : g_cancelled)
            c = false;
        g_late = 0;
    }
};

} // namespace

TEST_F(Resolve, LocalhostAndAFailingNameEachCallBackOnce)
{
    int before = wexo::test::threadCount();
    ASSERT_EQ(Zpios_InetGetHostByNameAsync(1, onLookup, "localhost"), 0u);
    // A label longer than 63 characters fails without asking any server.
    std::string bad(70, 'x');
    ASSERT_EQ(Zpios_InetGetHostByNameAsync(2, onLookup, (bad + ".test").c_str()), 0u);
    auto r = waitResults(2);
    // Once every look-up thread has ended no callback can come any more.
    Zpios_InetResolveShutdown();
    EXPECT_TRUE(wexo::test::waitFor([&] { return wexo::test::threadCount() <= before; }));
    ASSERT_EQ(waitResults(0).size(), 2u);
    for (const auto &x : r) {
        if (x.cookie == 1) {
            EXPECT_EQ(x.failed, 0u);
            bool loop = false;
            for (const auto &a : x.addrs)
                loop |= a == "127.0.0.1" || a == "::1";
            EXPECT_TRUE(loop);
            for (size_t i = 0; i < x.addrs.size(); ++i)
                for (size_t j = i + 1; j < x.addrs.size(); ++j)
                    EXPECT_NE(x.addrs[i], x.addrs[j]);
        } else {
            EXPECT_EQ(x.cookie, 2u);
            EXPECT_EQ(x.failed, 1u);
        }
    }
}

TEST_F(Resolve, CancelGivesNoCallback)
{
    // However the race falls, no callback starts after the cancel returned.
    int before = wexo::test::threadCount();
    for (uint64_t c = 10; c < 40; ++c) {
        ASSERT_EQ(Zpios_InetGetHostByNameAsync(c, onLookup, "localhost"), 0u);
        if (c % 3)
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (c % 7)));
        Zpios_InetCancelGetHostByName(c);
        g_cancelled[c] = true;
    }
    Zpios_InetCancelGetHostByName(12345); // nothing pending: no effect
    Zpios_InetResolveShutdown();
    EXPECT_TRUE(wexo::test::waitFor([&] { return wexo::test::threadCount() <= before; }));
    EXPECT_EQ(g_late.load(), 0);
    for (const auto &x : waitResults(0))
        EXPECT_EQ(x.failed, 0u);
}

namespace {
std::mutex g_gateMu;
std::condition_variable g_gateCv;
bool g_gateOpen = false;
int g_inside = 0;

void onLookupHeld(uint64_t cookie, uint32_t failed, ST_ZOS_INET_IPS *ips)
{
    std::unique_lock<std::mutex> l(g_gateMu);
    ++g_inside;
    g_gateCv.notify_all();
    g_gateCv.wait_for(l, std::chrono::seconds(10), [] { return g_gateOpen; });
    l.unlock();
    onLookup(cookie, failed, ips);
}
} // namespace

TEST_F(Resolve, PoolIsBoundedAndJoinedAtShutdown)
{
    int before = wexo::test::threadCount();
    const uint64_t n = ZPIOS_RESOLVE_THREADS_MAX + 3;
    for (uint64_t c = 0; c < n; ++c)
        ASSERT_EQ(Zpios_InetGetHostByNameAsync(100 + c, onLookupHeld, "localhost"), 0u);
    {
        // Every pool thread is held in a callback; the rest wait their turn.
        std::unique_lock<std::mutex> l(g_gateMu);
        EXPECT_TRUE(g_gateCv.wait_for(l, std::chrono::seconds(10),
                                      [] { return g_inside == ZPIOS_RESOLVE_THREADS_MAX; }));
        EXPECT_EQ(Zpios_InetResolveThreads(), (size_t)ZPIOS_RESOLVE_THREADS_MAX);
        EXPECT_LE(wexo::test::threadCount(), before + ZPIOS_RESOLVE_THREADS_MAX);
        g_gateOpen = true;
    }
    g_gateCv.notify_all();
    EXPECT_EQ(waitResults(n).size(), n);
    Zpios_InetResolveShutdown();
    EXPECT_EQ(Zpios_InetResolveThreads(), 0u);
    EXPECT_LE(wexo::test::threadCount(), before);
    EXPECT_EQ(waitResults(0).size(), n);
    // A look-up after the shutdown starts a new pool.
    ASSERT_EQ(Zpios_InetGetHostByNameAsync(7, onLookup, "localhost"), 0u);
    EXPECT_EQ(waitResults(n + 1).size(), n + 1);
    Zpios_InetResolveShutdown();
    EXPECT_LE(wexo::test::threadCount(), before);
    std::lock_guard<std::mutex> l(g_gateMu);
    g_gateOpen = false;
    g_inside = 0;
}
