#include "platform/clock/mono_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mono_clock_test {

using wexo::platform::cpuInfoAllowsTsc;
using wexo::platform::monoClockUsesTsc;
using wexo::platform::monoNowMs;
using wexo::platform::selectMonoClock;
using wexo::platform::systemMonoMs;

std::string procCpuInfo()
{
    std::ifstream in("/proc/cpuinfo");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Puts the clock's default choice back after each test.
class MonoClock : public ::testing::Test {
protected:
    void TearDown() override { selectMonoClock(true); }
};

TEST(MonoClockCpuInfo, NeedsBothFlagsAsWholeWordsOnTheFlagsLine)
{
    struct Case {
        const char *text;
        bool allows;
    } const cases[] = {
        {"processor\t: 0\nflags\t\t: fpu tsc constant_tsc rep_good nonstop_tsc cpuid\n", true},
        {"flags\t\t: nonstop_tsc constant_tsc\r\n", true},
        {"flags : constant_tsc nonstop_tsc", true},                      // no line end
        {"flags\t\t: fpu tsc constant_tsc rep_good cpuid\n", false},      // not nonstop
        {"flags\t\t: fpu tsc nonstop_tsc\n", false},                      // not constant
        {"flags\t\t: xconstant_tsc nonstop_tscx\n", false},               // parts of words
        {"model name\t: constant_tsc nonstop_tsc\nflags\t\t: fpu\n", false}, // other line
        {"vmx flags\t: constant_tsc nonstop_tsc\n", false},              // another key
        {"flagsx\t: constant_tsc nonstop_tsc\n", false},
        {"flags\t\t: fpu\nflags\t\t: constant_tsc nonstop_tsc\n", false}, // the first line decides
        {"", false},
        {nullptr, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cpuInfoAllowsTsc(c.text), c.allows) << (c.text ? c.text : "(null)");
}

TEST_F(MonoClock, FollowsTheCpuFlagsAndFallsBackWhenTold)
{
    selectMonoClock(true);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(monoClockUsesTsc(), cpuInfoAllowsTsc(procCpuInfo().c_str()));
#else
    EXPECT_FALSE(monoClockUsesTsc());
#endif
    selectMonoClock(false);
    EXPECT_FALSE(monoClockUsesTsc());
    // The fallback is clock_gettime itself.
    const int64_t before = systemMonoMs();
    const int64_t t = monoNowMs();
    EXPECT_LE(before, t);
    EXPECT_LE(t, systemMonoMs());
}

// Over half a second, so that the counter's clock is calibrated and
// re-anchored a few times, every reading lies between CLOCK_MONOTONIC's
// readings taken around it, give or take one millisecond (the two floors may
// fall on either side of a millisecond's edge).
TEST_F(MonoClock, StaysWithinAMillisecondOfClockMonotonic)
{
    for (const bool tsc : {true, false}) {
        selectMonoClock(tsc);
        const int64_t end = systemMonoMs() + 500;
        int64_t last = 0;
        for (int64_t before = systemMonoMs(); before < end; before = systemMonoMs()) {
            const int64_t t = monoNowMs();
            const int64_t after = systemMonoMs();
            ASSERT_GE(t, before - 1) << "tsc " << tsc;
            ASSERT_LE(t, after + 1) << "tsc " << tsc;
            ASSERT_GE(t, last);
            last = t;
        }
    }
}

// Threads hammering the clock: a value one thread saw and published is never
// more than any value a thread reads after taking it.
TEST_F(MonoClock, NeverGoesBackAcrossThreads)
{
    selectMonoClock(true);
    std::atomic<int64_t> seen{0};
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    const int64_t end = systemMonoMs() + 300; // a few re-anchors
    for (int i = 0; i < 6; i++)
        threads.emplace_back([&] {
            int64_t own = 0;
            while (systemMonoMs() < end && !bad.load()) {
                for (int n = 0; n < 1000; n++) {
                    const int64_t published = seen.load(std::memory_order_acquire);
                    const int64_t t = monoNowMs();
                    if (t < published || t < own)
                        bad.store(true);
                    own = t;
                    int64_t cur = published;
                    while (t > cur && !seen.compare_exchange_weak(cur, t, std::memory_order_acq_rel))
                        ;
                }
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_FALSE(bad.load());
    EXPECT_LE(seen.load(), systemMonoMs() + 1);
}

int64_t fakeNow()
{
    return 4242;
}

TEST_F(MonoClock, ReplacedSourceWinsAndNullRestoresTheDefault)
{
    wexo::platform::setMonoClock(fakeNow);
    EXPECT_EQ(monoNowMs(), 4242);
    wexo::platform::setMonoClock(nullptr);
    const int64_t t = monoNowMs();
    EXPECT_GE(t, systemMonoMs() - 1);
    EXPECT_LE(t, systemMonoMs() + 1);
}

} // namespace mono_clock_test
