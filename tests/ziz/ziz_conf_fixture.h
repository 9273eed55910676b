// The conference tests' client: the notifications the app's callback gets, and a fixture that
// starts the client runtime for one account of a local cloud service, logs it in (the channel
// entry served as "#Channel" through the session's exchange) and stops it again.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/cloud/cloud_service.h"
#include "tests/ziz/ziz_test_env.h"
#include "ziz/msp/msp.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_core.h"
#include "zos/zos_diag.h"

namespace ziz_conf_fixture {

struct Notes {
    struct Note {
        std::string name;
        unsigned long cookie;
        std::string json;
    };
    static Notes &instance()
    {
        static Notes *n = new Notes;
        return *n;
    }
    static int take(const char *name, unsigned long cookie, const char *info)
    {
        Notes &n = instance();
        std::lock_guard<std::mutex> g(n.mu);
        n.notes.push_back({name, cookie, info ? info : ""});
        return 0;
    }
    std::vector<Note> all()
    {
        std::lock_guard<std::mutex> g(mu);
        return notes;
    }
    std::vector<Note> named(const std::string &name)
    {
        std::vector<Note> out;
        for (const Note &x : all())
            if (x.name == name)
                out.push_back(x);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mu);
        notes.clear();
    }
    std::mutex mu;
    std::vector<Note> notes;
};

// The diagnostic events recorded while the hook (take) is installed, by name, in order.
struct DiagEvents {
    static DiagEvents &instance()
    {
        static DiagEvents *d = new DiagEvents;
        return *d;
    }
    static void take(const char *name)
    {
        DiagEvents &d = instance();
        std::lock_guard<std::mutex> g(d.mu);
        d.names.push_back(name);
    }
    // Those so far, forgotten here.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<std::string> out;
        out.swap(names);
        return out;
    }
    std::mutex mu;
    std::vector<std::string> names;
};

// The client runtime without a session (no server object handles), the manager initialised and
// the diagnostic events recorded.
class ZizConfNoSession : public wexo::test::ZizTest {
protected:
    void SetUp() override
    {
        ZizTest::SetUp();
        ASSERT_EQ(Ziz_CliInit(dir_.file("profiles").c_str(), &wexo::test::UiTask::take), 0);
        Zos_CfgSetLogLevel(0x3FFFF);
        ASSERT_EQ(Pirol::ZizConfMgr::Locate().Init(), 0u);
        Zos_DiagSetEventHook(&DiagEvents::take);
        DiagEvents::instance().take();
    }
    void TearDown() override
    {
        Zos_DiagSetEventHook(nullptr);
        Pirol::ZizConfMgr::Locate().Destroy();
        ui().pump();
        Msp_Destroy();
        Ziz_CliDestroy();
        ZizTest::TearDown();
    }
};

class ZizConfClient : public wexo::test::ZizTest {
protected:
    // The client of `user` on the started service, logged in.
    void startClient(cloudtest::CloudService &svc, const char *user, const char *password)
    {
        Ziz_CliSysRegMods();
        Notes::instance().clear();
        Zos_CfgSetLogLevel(0x3FFFF);
        Zos_CfgSetTimerDrvMode(1);
        ASSERT_EQ(Ziz_CliInit(dir_.file("profiles").c_str(), &wexo::test::UiTask::take), 0);
        Ziz_CliCbSetNotify(&Notes::take);
        ASSERT_EQ(Ziz_ProfCreateUser(user), 0);
        ASSERT_EQ(Ziz_CliOpen(user), 0);
        ASSERT_EQ(Ziz_UeDbSetIdTypeX("username"), 0);
        ASSERT_EQ(Ziz_UeDbSetUserName(user), 0);
        ASSERT_EQ(Ziz_UeDbSetPassword(password), 0);
        ASSERT_EQ(Ziz_UeDbSetAppKey(svc.config().appKey.c_str()), 0);
        ASSERT_EQ(Ziz_UeDbSetNetwork(svc.routerId().c_str()), 0);
        ASSERT_EQ(Ziz_UeDbSetChannelUid((std::string(user) + "-ch").c_str()), 0);
        ASSERT_EQ(Ziz_CliStart(), 0);
        // The local service serves the channel entry through the session's exchange.
        ASSERT_EQ(Ziz_ConfDbSetChannelEntry("#Channel"), 0);
        ASSERT_TRUE(note("ZizCliProvisionOkNotification"));
        ASSERT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0);
        ASSERT_TRUE(note("ZizCliServerLoginOkNotification"));
        ui().pump();
    }
    // The log on a failure (ZIZ_TEST_LOG set), then the client stopped.
    void stopClient()
    {
        if (HasFailure() && getenv("ZIZ_TEST_LOG"))
            for (const auto &l : log_.lines())
                fprintf(stderr, "  [%s %x] %s\n", l.module.c_str(), l.level, l.text.c_str());
        ui().pump();
        Ziz_CliDestroy();
        Notes::instance().clear();
    }
    template <typename P> bool pumpUntil(P done, int ms = 30000)
    {
        return wexo::test::waitFor([&] {
            ui().pump();
            return done();
        }, ms);
    }
    bool note(const std::string &name, size_t count = 1, int ms = 30000)
    {
        return pumpUntil([&] { return Notes::instance().named(name).size() >= count; }, ms);
    }
};

} // namespace ziz_conf_fixture
