// Fixture pieces shared by the channel tests: a fake tick source and a watch on assertion reports.
#pragma once

#include "Channel/Channel.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace channel_test {

// Collects every assertion report while alive; the test fails on any it did not take().
class AssertWatch {
public:
    AssertWatch()
    {
        reports().clear();
        Common::setLogLevel(std::getenv("WEXO_TEST_LOG") ? 2 : 0);
        Common::setLogCallback(&collect);
    }
    ~AssertWatch()
    {
        Common::setLogCallback(nullptr);
        Common::setLogLevel(-1);
        for (const std::string& r : reports())
            ADD_FAILURE() << "assertion report: " << r;
    }
    // The reports so far, which no longer fail the test.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(mutex());
        std::vector<std::string> out;
        out.swap(reports());
        return out;
    }

private:
    static std::vector<std::string>& reports()
    {
        static std::vector<std::string> r;
        return r;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static void collect(int level, const char* module, const Common::String& text)
    {
        static const bool print = std::getenv("WEXO_TEST_LOG") != nullptr;
        if (print)
            std::fprintf(stderr, "[%d %s] %s\n", level, module, text.c_str());
        if (level == 0 && std::string(module) == "assert") {
            std::lock_guard<std::mutex> g(mutex());
            reports().push_back(text.c_str());
        }
    }
};

// Drives Common::getCurTicks from a fake clock while alive.
class FakeTicks {
public:
    FakeTicks() : clock(100000)
    {
        clock.makeCurrent();
        Common::setTickSource(&wexo::test::FakeClock::currentNowMs);
    }
    ~FakeTicks() { Common::setTickSource(nullptr); }
    void advance(int ms) { clock.advanceMs(ms); }

    wexo::test::FakeClock clock;
};

inline std::string bytes(const Common::Stream& s)
{
    int n = 0;
    const unsigned char* p = s.getData(n, 0);
    return std::string(reinterpret_cast<const char*>(p), n);
}

inline Common::Stream stream(const std::string& s)
{
    return Common::Stream(s.data(), static_cast<int>(s.size()));
}

} // namespace channel_test
