// Fixture of the client life-cycle and account tests: the local cloud service through its
// router (in process) with Alice's account, the "MVC" and "MVD" tasks over quiet engine doubles,
// the UI task driven by the test, and the notifications the app got.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "arc/Client/arc.h"
#include "mme/mme_util.h"
#include "mme/mvcw.h"
#include "mme/mvdw_engine.h"
#include "mme/mvdw_vie.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/ziz/ziz_test_env.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz_cli.h"
#include "ziz/ziz_prof.h"
#include "zos/zos_cfg.h"

namespace ziz_cli_fixture {

using namespace wexo::test;

const char *const kAlicePw = "alice-pass-7";

// The notifications the app got, one "name/code/reason" text each (code and reason when present).
class Notes {
public:
    static Notes &instance()
    {
        static Notes *n = new Notes;
        return *n;
    }
    static int take(const char *name, unsigned long cookie, const char *info)
    {
        std::string line = name;
        std::string text = info ? info : "";
        auto num = text.find("\"ZizCliStatusCodeKey\":");
        if (num != std::string::npos)
            line += "/" + std::to_string(std::stoul(text.substr(num + 22)));
        auto rsn = text.find("\"ZizCliReasonKey\":\"");
        if (rsn != std::string::npos) {
            auto end = text.find('"', rsn + 19);
            line += "/" + text.substr(rsn + 19, end - rsn - 19);
        }
        Notes &n = instance();
        std::lock_guard<std::mutex> g(n.mu_);
        // The login's own two properties report (cookie 0) whenever the service answers: they
        // stay out of the lines, which the life-cycle checks read in order.
        if (!(cookie == 0 && std::string(name).rfind("ZizUeSetProperty", 0) == 0))
            n.lines_.push_back(line);
        n.raw_.push_back(text);
        n.all_.push_back({name, cookie, text});
        return 0;
    }
    // Every notification as delivered: name, cookie, info text.
    struct Entry {
        std::string name;
        unsigned long cookie;
        std::string info;
    };
    std::vector<Entry> entries()
    {
        std::lock_guard<std::mutex> g(mu_);
        return all_;
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> g(mu_);
        return lines_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mu_);
        lines_.clear();
        raw_.clear();
        all_.clear();
    }
    bool has(const std::string &prefix)
    {
        for (const auto &l : lines())
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_, raw_;
    std::vector<Entry> all_;
};

class QuietVie : public MvdwVie {
public:
    QuietVie() { m_bDouble = true; }
    bool Intercept(const char *, const std::string &, int *r) override
    {
        *r = 0;
        return true;
    }
};

inline cloudtest::CloudConfig serviceConfig()
{
    cloudtest::CloudConfig c;
    c.appConfigs["LogFeedbackServiceUrl"] = "https://logs.wexo.invalid/feedback";
    c.appConfigs["KelvraAliLogAccessIdEnc"] = "access-id-42";
    c.appConfigs["KelvraAliLogUploadInterval"] = "90";
    cloudtest::CloudAccount a;
    a.name = "alice";
    a.password = kAlicePw;
    c.accounts.push_back(a);
    return c;
}

class ZizCli : public ZizTest {
protected:
    explicit ZizCli(const cloudtest::CloudConfig &config = serviceConfig()) : svc(config, true) {}
    void SetUp() override
    {
        ZizTest::SetUp();
        std::string why;
        ASSERT_TRUE(svc.start(&why)) << why;
        Ziz_CliSysRegMods();
        Notes::instance().clear();
        Mme_CfgSetLogDir(dir_.file("mme").c_str());
        Mvcw_SetEngineMaker([]() -> MvcwEngine * { return new MvcwEngine(); });
        Mvdw_SetEngineMaker([]() -> MvdwEngine * { return Mvdw_MakeVideoEngine(new QuietVie()); });
        Zos_CfgSetLogLevel(0x3FFFF);
        Zos_CfgSetTimerDrvMode(1);
        Zos_CfgSetDiagEnable(1);
        Zos_CfgSetDiagUploadUri("http://127.0.0.1:9/upload");
        Zos_CfgSetDiagMinCommitCount(1000000);
    }
    void TearDown() override
    {
        // ZIZ_TEST_LOG=1 prints the log lines of a failed test.
        if (HasFailure() && getenv("ZIZ_TEST_LOG"))
            for (const auto &l : log_.lines())
                fprintf(stderr, "  [%s %x] %s\n", l.module.c_str(), l.level, l.text.c_str());
        ui().pump(); // what waits for the UI task runs (a posted call deleted unrun would lose what it carries)
        Ziz_CliDestroy();
        // A publication that reached the UI task after the first pump (the cloud session's late
        // configuration) is delivered to nobody and freed here; discarded, its event would leak.
        ui().pump();
        Mvcw_SetEngineMaker(nullptr);
        Mvdw_SetEngineMaker(nullptr);
        Notes::instance().clear();
        ZizTest::TearDown();
        svc.stop();
    }
    std::string profiles() const { return dir_.file("profiles"); }
    void init()
    {
        ASSERT_EQ(Ziz_CliInit(profiles().c_str(), &UiTask::take), 0);
        Ziz_CliCbSetNotify(&Notes::take);
    }
    // Alice's account settings in her profile, the network the service's router.
    void openAlice(bool network = true)
    {
        ASSERT_EQ(Ziz_ProfCreateUser("alice"), 0);
        ASSERT_EQ(Ziz_CliOpen("alice"), 0);
        ASSERT_EQ(Ziz_UeDbSetIdTypeX("username"), 0);
        ASSERT_EQ(Ziz_UeDbSetUserName("alice"), 0);
        ASSERT_EQ(Ziz_UeDbSetPassword(kAlicePw), 0);
        ASSERT_EQ(Ziz_UeDbSetAppKey(svc.config().appKey.c_str()), 0);
        if (network) {
            ASSERT_EQ(Ziz_UeDbSetNetwork(svc.routerId().c_str()), 0);
        }
    }
    // Runs the UI task until `done` holds.
    template <typename P> bool pumpUntil(P done, int ms = 30000)
    {
        return waitFor([&] {
            ui().pump();
            return done();
        }, ms);
    }
    bool note(const std::string &prefix, int ms = 30000)
    {
        return pumpUntil([&] { return Notes::instance().has(prefix); }, ms);
    }
    void startProvisioned()
    {
        init();
        openAlice();
        ASSERT_EQ(Ziz_CliStart(), 0);
        ASSERT_TRUE(note("ZizCliProvisionOkNotification"));
    }
    void login()
    {
        const size_t props = requests("setUserProps").size(), rels = requests("getRelations").size();
        ASSERT_EQ(Ziz_CliLogin(0, "0.0.0.0"), 0);
        ASSERT_TRUE(note("ZizCliServerLoginOkNotification"));
        ASSERT_EQ(Ziz_CliGetState(), 3);
        // The completed login's own requests (its two properties, the relation query) are at the
        // service before a test counts what it sent (when the login is at this fixture's service).
        const char *network = Ziz_UeDbGetNetwork();
        if (!network || svc.routerId() != network)
            return;
        ASSERT_TRUE(waitFor([&] {
            return requests("setUserProps").size() >= props + 2 && requests("getRelations").size() >= rels + 1;
        }, 10000));
    }
    // The diagnostics events recorded so far, by name, in order.
    std::vector<std::string> diagEvents()
    {
        std::vector<std::string> out;
        if (DIR *d = opendir(profiles().c_str())) {
            while (dirent *e = readdir(d)) {
                if (strncmp(e->d_name, "event-", 6) != 0)
                    continue;
                std::istringstream in(readFile(profiles() + "/" + e->d_name));
                for (std::string line; std::getline(in, line);) {
                    auto at = line.find("\"eid\":\"");
                    if (at != std::string::npos)
                        out.push_back(line.substr(at + 7, line.find('"', at + 7) - at - 7));
                }
            }
            closedir(d);
        }
        return out;
    }
    bool diagHas(const std::string &name)
    {
        return waitFor([&] {
            for (const auto &e : diagEvents())
                if (e == name)
                    return true;
            return false;
        }, 5000);
    }
    bool logHas(const std::string &text) const { return log_.has(text); }
    // Started at a router nobody answers: the session reports itself ready once, as it starts;
    // from then on the test's reports are the only ones, and the client waits for provisioning.
    void startDead()
    {
        init();
        openAlice(false);
        const std::string dead = "Router:udp -h 127.0.0.1 -p " + std::to_string(freeLoopbackPort(true));
        ASSERT_EQ(Ziz_UeDbSetNetwork(dead.c_str()), 0);
        Arc_CfgSetProvisionTryCount(1000000);
        ASSERT_EQ(Ziz_CliStart(), 0);
        ASSERT_TRUE(note("ZizCliProvisionOkNotification"));
        Ziz_EnvLocate()->ucProvisioned = 0;
    }
    // The user objects' requests of one operation, as the service decoded them.
    std::vector<cloudtest::user::Recorded> requests(const std::string &op)
    {
        std::vector<cloudtest::user::Recorded> out;
        for (const auto &r : svc.userRequests())
            if (r.op == op)
                out.push_back(r);
        return out;
    }
    size_t logIndex(const std::string &text) const
    {
        auto v = log_.lines();
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i].text == text)
                return i;
        return size_t(-1);
    }

    cloudtest::CloudService svc;
};

} // namespace ziz_cli_fixture
