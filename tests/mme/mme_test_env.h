// Fixture of the media engine core's tests: the OS layer's memory (the INI
// reader needs it), a fresh configuration folder, the platform settings of a
// device, a capture of the log lines, and a stop at the end.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "mme/mme_internal.h"
#include "mme/mvc.h"
#include "mme/mvdw.h"
#include "mme/mvcw.h"
#include "mme/mme_util.h"
#include "platform/appinfo/app_info.h"
#include "tests/support/test_support.h"
#include "tests/zos/zos_test_env.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"
#include "zos/zos_osdep.h"
#include "zos/zos_time.h"
#include "zos/zos_timer.h"

namespace wexo::test {

// The calling thread's last error; a read takes it.
struct LastErr {
    std::string code, msg;
};
inline LastErr lastErr()
{
    char code[MME_LASTERR_CODE_LEN] = {}, msg[MME_LASTERR_MSG_LEN] = {};
    Mme_GetLastError(code, msg);
    return {code, msg};
}

// The core's configuration record back to its defaults, its plain log file
// closed: the record lives for the process, so one test's folders, names and
// open log would otherwise be the next test's.
inline void resetCoreConfig()
{
    ST_MME_CFG *c = Mme_CfgLocate();
    if (c->pstLogFile)
        fclose(c->pstLogFile);
    c->pstLogFile = nullptr;
    c->iInitialised = 0; // the next locate fills in the defaults
    Mme_CfgLocate();
    // The voice and video layers' tables too: a test that put doubles in their
    // slots without stopping the layer would leave them to the next test.
    Mvc_CfgLocate()->ucInitCount = 0;
    Mvd_CfgLocate()->ucInitCount = 0;
}

class MmeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetCoreConfig();
        Zos_CfgSetPrintDisp([](const char *) {}); // the file layer's trace lines
        Zos_MemInit();
        Zos_PMemInit();
        Zos_DbufInit();
        Mme_CfgSetCfgDir(dir_.file("cfg").c_str());
        Mme_CfgSetLogDir(dir_.file("log").c_str());
        device("iPad2,3", "9.3");
    }
    void TearDown() override
    {
        Mme_Stop();
        Mme_ProvFree();
        Zos_DbufDestroy();
        Zos_PMemDestroy();
        Zos_MemDestroy();
        Papp_SetModel(nullptr);
        Papp_SetOsVersion(nullptr);
        Mme_PlatformReset();
        resetCoreConfig();
    }
    static void device(const char *model, const char *os)
    {
        Papp_SetModel(model);
        Papp_SetOsVersion(os);
        Mme_PlatformReset();
    }
    std::string iniPath() const { return dir_.file("cfg") + "/mme.ini"; }

    TempDir dir_;
    LogCapture log_;
};

// The voice layer's tests: module and timer tasks on their own threads, the
// core started, and the adapter object made by the given maker.
class MvcLayerTest : public MmeTest {
protected:
    void startLayer(PFN_MVCWENGINEMAKER maker)
    {
        Zos_CfgSetModDrvMode(1);
        Zos_CfgSetTimerDrvMode(1);
        ASSERT_EQ(Zos_ModInit(), 0u);
        ASSERT_EQ(Zos_TimerInit(), 0u);
        ASSERT_EQ(Mme_Start(), 0);
        Mvcw_SetEngineMaker(maker);
    }
    void stopLayer()
    {
        Mvc_TaskStop();
        Mvcw_SetEngineMaker(nullptr);
        Zos_TimerDestroy();
        Zos_ModDestroy();
        // The clock goes back once no timer thread reads it.
        if (savedHrTime_)
            Zos_OsenvLocate()->pstOsdep->apfnOp[ZOS_OSDEP_GET_HR_TIME] = savedHrTime_;
        savedHrTime_ = nullptr;
    }
    // From here the OS layer's clock stands still until advance() moves it.
    static std::atomic<int64_t> &fakeNs()
    {
        static std::atomic<int64_t> ns{0};
        return ns;
    }
    static int64_t fakeHrTime() { return fakeNs().load(); }
    void freezeTime()
    {
        PFN_ZOSOSDEP &slot = Zos_OsenvLocate()->pstOsdep->apfnOp[ZOS_OSDEP_GET_HR_TIME];
        fakeNs() = Zos_GetHrTime();
        savedHrTime_ = slot;
        slot = reinterpret_cast<PFN_ZOSOSDEP>(&fakeHrTime);
    }
    void advance(int ms) { fakeNs() += static_cast<int64_t>(ms) * 1000000; }
    PFN_ZOSOSDEP savedHrTime_ = nullptr;
};

} // namespace wexo::test
