// Fixture of the ARC layer's tests: a fresh OS environment with the OS layer started (module
// tasks on their own threads, active timers), the log lines captured, the main-thread calls
// kept for the test to run, and an event task "ATEST" that records every ARC event it is
// subscribed to.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "arc/Client/arc_ac.h"
#include "platform/mainqueue/main_queue.h"
#include "tests/support/test_support.h"
#include "tests/zos/zos_test_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_evnt.h"
#include "zos/zos_mod.h"
#include "zos/zos_osdep.h"
#include "zos/zos_sys.h"

namespace arctest {

using wexo::test::waitFor;

// The events the test task heard, one line each: "state S R text", "provision OK CODE",
// "notify CMD ID A B".
class Events {
public:
    static Events& instance()
    {
        static Events* e = new Events;
        return *e;
    }
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> l(mu_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> l(mu_);
        return lines_;
    }
    size_t size()
    {
        std::lock_guard<std::mutex> l(mu_);
        return lines_.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(mu_);
        lines_.clear();
    }
    // Waits until a line beginning with `prefix` arrived after the first `from` lines.
    bool waitLine(const std::string& prefix, size_t from = 0, int ms = 20000)
    {
        return waitFor([&] {
            auto v = lines();
            for (size_t i = from; i < v.size(); ++i)
                if (v[i].compare(0, prefix.size(), prefix) == 0)
                    return true;
            return false;
        }, ms);
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

inline void onState(const char*, uintptr_t, uintptr_t state, uintptr_t reason, const char* text)
{
    Events::instance().add("state " + std::to_string(static_cast<int>(state)) + " " +
                           std::to_string(static_cast<int>(static_cast<intptr_t>(reason))) + " " + (text ? text : ""));
}

inline void onProvision(const char*, uintptr_t, uintptr_t ok, uintptr_t code)
{
    Events::instance().add("provision " + std::to_string(static_cast<int>(static_cast<intptr_t>(ok))) + " " +
                           std::to_string(static_cast<int>(static_cast<intptr_t>(code))));
}

inline void onNotify(const char*, uintptr_t, const char* cmd, uintptr_t id, const char* a, const char* b)
{
    Events::instance().add(std::string("notify ") + (cmd ? cmd : "") + " " +
                           std::to_string(static_cast<long long>(id)) + " " + (a ? a : "") + " " + (b ? b : ""));
}

// Calls posted to the main-thread task, run by the test.
class UiCalls {
public:
    static UiCalls& instance()
    {
        static UiCalls* u = new UiCalls;
        return *u;
    }
    static uint32_t take(ST_ZOS_EVNT* e)
    {
        UiCalls& u = instance();
        std::lock_guard<std::mutex> l(u.mu_);
        u.events_.push_back(e);
        return 0;
    }
    size_t pump()
    {
        size_t n = 0;
        for (;;) {
            ST_ZOS_EVNT* e = nullptr;
            {
                std::lock_guard<std::mutex> l(mu_);
                if (events_.empty())
                    break;
                e = events_.front();
                events_.pop_front();
            }
            Zos_ModProcEvnt(e);
            ++n;
        }
        return n;
    }
    size_t waiting()
    {
        std::lock_guard<std::mutex> l(mu_);
        return events_.size();
    }
    void discard()
    {
        std::lock_guard<std::mutex> l(mu_);
        for (ST_ZOS_EVNT* e : events_)
            Zos_EvntDelete(e);
        events_.clear();
    }

private:
    std::mutex mu_;
    std::deque<ST_ZOS_EVNT*> events_;
};

class ArcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Zos_OsenvDetach();
        Zos_CfgSetLogDisp([](const char*) {});
        Zos_CfgSetPrintDisp([](const char*) {});
        Zos_CfgSetLogFileEnable(0);
        Zos_CfgSetUiEvnt(&UiCalls::take);
        Zos_CfgSetLogLevel(0x3FFFF);
        Zos_CfgSetModDrvMode(0);
        Zos_CfgSetTimerDrvMode(1);
        ASSERT_EQ(Zos_SysInit(), 0u);
        Events::instance().clear();
        ASSERT_EQ(Zos_ModTaskStart("ATEST", 4, 0, 0, 1, nullptr, nullptr,
                                   [](ST_ZOS_MSG*) -> int32_t { return 0; }, &eventTask_),
                  0u);
    }
    void TearDown() override
    {
        // ARC_TEST_LOG=1 prints the log lines of a failed test.
        if (HasFailure() && getenv("ARC_TEST_LOG"))
            for (const auto& l : log_.lines())
                fprintf(stderr, "  [%s %x] %s\n", l.module.c_str(), l.level, l.text.c_str());
        Arc_AcClose();
        Arc_TaskStop();
        Arc_SetZizFuncs(nullptr);
        Arc_AcSetClientMaker(nullptr);
        Zos_ModTaskStop(eventTask_);
        UiCalls::instance().discard();
        Zos_SysDestroy();
        wexo::platform::MainQueue::instance().drain();
        Zos_OsenvDetach();
        Events::instance().clear();
    }
    // Starts the task, moves the event index on and listens to the three ARC events.
    void startArc()
    {
        ASSERT_EQ(Arc_TaskStart(), 0u);
        Arc_AcAddIndex();
        auto cb = [](auto f) { return reinterpret_cast<PFN_ZOSEHCB>(f); };
        ASSERT_EQ(Zos_ModSubEvnt(Arc_AcFormatEvent(ARC_EVNT_STATE_CHANGED), eventTask_, 0, cb(onState)), 0u);
        ASSERT_EQ(Zos_ModSubEvnt(Arc_AcFormatEvent(ARC_EVNT_DID_PROVISION), eventTask_, 0, cb(onProvision)), 0u);
        ASSERT_EQ(Zos_ModSubEvnt(ARC_EVNT_NOTIFY_COMMAND, eventTask_, 0, cb(onNotify)), 0u);
    }
    bool logHas(const std::string& part) const
    {
        for (const auto& l : log_.lines())
            if (l.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    size_t logCount(const std::string& part) const
    {
        size_t n = 0;
        for (const auto& l : log_.lines())
            n += l.text.find(part) != std::string::npos;
        return n;
    }
    Events& events() { return Events::instance(); }

    wexo::test::LogCapture log_;
    uint32_t eventTask_ = 0;
};

} // namespace arctest
