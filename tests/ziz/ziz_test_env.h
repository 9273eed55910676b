// Fixture of the client runtime's tests: a fresh OS environment per test, log
// lines captured, the module registry and the store password put back, and,
// on request, the OS layer started with the UI task driven by the test
// through the UI-event callback and Ziz_CliDrive.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Pbe.h"
#include "platform/mainqueue/main_queue.h"
#include "tests/support/test_support.h"
#include "tests/zos/zos_test_env.h"
#include "ziz/msf/msf.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ziz.h"
#include "ziz/ziz_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_evnt.h"
#include "zos/zos_mod.h"
#include "zos/zos_osdep.h"
#include "zos/zos_sys.h"

namespace wexo::test {

// Events for the UI task, taken by the UI-event callback on whichever thread
// posts them and run by the test with Ziz_CliDrive.
class UiTask {
public:
    static UiTask &instance()
    {
        static UiTask *t = new UiTask;
        return *t;
    }
    static uint32_t take(ST_ZOS_EVNT *e)
    {
        UiTask &t = instance();
        std::lock_guard<std::mutex> l(t.mu_);
        if (t.drop_) {
            Zos_EvntDelete(e);
            return 0;
        }
        t.events_.push_back(e);
        return 0;
    }
    // Runs what is waiting, and what that posts, until nothing is left; the count run.
    size_t pump()
    {
        size_t n = 0;
        while (ST_ZOS_EVNT *e = next()) {
            Ziz_CliDrive(e);
            ++n;
        }
        return n;
    }
    // Runs at most n of the events waiting, in order; the count run.
    size_t pumpSome(size_t n)
    {
        size_t done = 0;
        while (done < n) {
            ST_ZOS_EVNT *e = next();
            if (!e)
                break;
            Ziz_CliDrive(e);
            ++done;
        }
        return done;
    }
    size_t waiting()
    {
        std::lock_guard<std::mutex> l(mu_);
        return events_.size();
    }
    // While on, events are deleted as they come (nothing runs).
    void setDrop(bool on)
    {
        std::lock_guard<std::mutex> l(mu_);
        drop_ = on;
    }
    void discard()
    {
        std::lock_guard<std::mutex> l(mu_);
        for (ST_ZOS_EVNT *e : events_)
            Zos_EvntDelete(e);
        events_.clear();
        drop_ = false;
    }

private:
    ST_ZOS_EVNT *next()
    {
        std::lock_guard<std::mutex> l(mu_);
        if (events_.empty())
            return nullptr;
        ST_ZOS_EVNT *e = events_.front();
        events_.pop_front();
        return e;
    }
    std::mutex mu_;
    std::deque<ST_ZOS_EVNT *> events_;
    bool drop_ = false;
};

class ZizTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Zos_OsenvDetach();
        memcpy(savedMods_, m_astZizCliModTbl, sizeof savedMods_);
        memset(m_astZizCliModTbl, 0, sizeof m_astZizCliModTbl);
        savedPassword_ = Common::getFixedPassword().c_str();
        quiet();
    }
    void TearDown() override
    {
        UiTask::instance().discard();
        Rsd_Stop();
        Msf_TaskStop();
        Ziz_EnvDestroy();
        Zos_SysDestroy();
        wexo::platform::MainQueue::instance().drain();
        Zos_OsenvDetach();
        memcpy(m_astZizCliModTbl, savedMods_, sizeof savedMods_);
        Common::setFixedPassword(Common::String(savedPassword_.c_str()));
    }
    // No line reaches standard output or a file unless a test asks.
    static void quiet()
    {
        Zos_CfgSetLogDisp([](const char *) {});
        Zos_CfgSetPrintDisp([](const char *) {});
        Zos_CfgSetLogFileEnable(0);
    }
    // The OS layer with module tasks on their own threads, active timers and
    // the UI task driven by UiTask; every level logged.
    void startOs()
    {
        Zos_CfgSetUiEvnt(&UiTask::take);
        Zos_CfgSetLogLevel(0x3FFFF);
        ASSERT_NE(Ziz_EnvLocateNew(), nullptr);
        Zos_CfgSetTimerDrvMode(1);
        ASSERT_EQ(Zos_SysInit(), 0u);
    }
    UiTask &ui() { return UiTask::instance(); }

    LogCapture log_;
    TempDir dir_;

private:
    ST_ZIZ_MOD savedMods_[ZIZ_MOD_MAX];
    std::string savedPassword_;
};

} // namespace wexo::test
