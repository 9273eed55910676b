// The client benchmarks' client runtime: opened on one account's profile of a local cloud
// service in a folder of its own (the log quiet unless WEXO_BENCH_LOG is set, the media engines
// quiet doubles), and the UI task's events (tools/ui_events.h) run until a counter moves.
#pragma once

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "mme/mme_util.h"
#include "mme/mvcw.h"
#include "mme/mvdw_engine.h"
#include "mme/mvdw_vie.h"
#include "tests/support/cloud/cloud_service.h"
#include "tools/ui_events.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz.h"
#include "zos/zos_cfg.h"

namespace wexo::bench {

// Runs the UI task's events until `counter` passes `from`; false after 30 s.
inline bool zizDrive(std::atomic<int> &counter, int from)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (counter.load() <= from) {
        ST_ZOS_EVNT *e = wexo::tools::UiEvents::instance().next(end);
        if (!e)
            return false;
        Ziz_CliDrive(e);
    }
    return true;
}

class ZizQuietVie : public MvdwVie {
public:
    ZizQuietVie() { m_bDouble = true; }
    bool Intercept(const char *, const std::string &, int *r) override
    {
        *r = 0;
        return true;
    }
};

// The client opened on `user`'s profile of `svc` (a folder /tmp/<stem>-XXXXXX), UI events to
// `take`, notifications to `notify`; not started. False on a failure.
inline bool zizOpenClient(const char *stem, cloudtest::CloudService &svc, const char *user, const char *password,
                          PFN_ZIZCLIEVENT take, PFN_ZIZCLINOTIFY notify)
{
    static std::string dir;
    dir = std::string("/tmp/") + stem + "-XXXXXX";
    if (!mkdtemp(dir.data()))
        return false;
    if (!getenv("WEXO_BENCH_LOG")) {
        Zos_CfgSetLogDisp([](const char *) {});
        Zos_CfgSetPrintDisp([](const char *) {});
    }
    Zos_CfgSetLogFileEnable(0);
    Mme_CfgSetLogDir(dir.c_str());
    Mvcw_SetEngineMaker([]() -> MvcwEngine * { return new MvcwEngine(); });
    Mvdw_SetEngineMaker([]() -> MvdwEngine * { return Mvdw_MakeVideoEngine(new ZizQuietVie()); });
    if (Ziz_CliInit(dir.c_str(), take) != 0)
        return false;
    Ziz_CliCbSetNotify(notify);
    if (Ziz_ProfCreateUser(user) != 0 || Ziz_CliOpen(user) != 0)
        return false;
    Ziz_UeDbSetIdTypeX("username");
    Ziz_UeDbSetUserName(user);
    Ziz_UeDbSetPassword(password);
    Ziz_UeDbSetAppKey(svc.config().appKey.c_str());
    Ziz_UeDbSetNetwork(svc.routerId().c_str());
    return true;
}

// The opened client started (its provisioning counted on `provisioned`), `then` run, and logged
// in (counted on `loginOk`); false on a failure.
inline bool zizStartAndLogin(std::atomic<int> &provisioned, std::atomic<int> &loginOk,
                             const std::function<void()> &then = {})
{
    const int p = provisioned.load();
    if (Ziz_CliStart() != 0 || !zizDrive(provisioned, p))
        return false;
    if (then)
        then();
    const int ok = loginOk.load();
    return Ziz_CliLogin(0, "0.0.0.0") == 0 && zizDrive(loginOk, ok);
}

} // namespace wexo::bench
