// The engine's start with the real client runtime at the local cloud service
// (tests/support/cloud/, in process, through its router): provisioning
// reaches the app, the device account is made and signed in, the engine's
// log lines are in the client's log and an upload reaches the log server.
#include "platform/mainqueue/main_queue.h"
#include "public_api/wexo_engine.h"
#include "public_api/ziz_engine.h"
#include "tests/public_api/device_sign_in.h"
#include "tests/public_api/engine_test_env.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/ziz/ziz_acv_fixture.h"
#include "tests/ziz/ziz_test_env.h"
#include "ziz/ziz_acv.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz.h"
#include "ziz/ziz_cli_svc.h"
#include "ziz/ziz_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace engine_cloud_test {

using namespace wexo::api;
using wexo::platform::MainQueue;

using engine_test_env::Handler;

// What the bridge passes on: "name/status" lines (the status when there is one) and the entries.
class Listener : public ZizEngineCallback {
public:
    struct Entry {
        std::string name;
        int cookie;
        std::string info;
    };
    void onNotify(const std::string &name, int cookie, const std::string &info) override
    {
        std::string line = name;
        auto at = info.find("\"ZizCliStatusCodeKey\":");
        if (at != std::string::npos)
            line += "/" + std::to_string(std::stoul(info.substr(at + 22)));
        std::lock_guard<std::mutex> l(mu);
        lines.push_back(line);
        all.push_back({name, cookie, info});
    }
    bool has(const std::string &line)
    {
        std::lock_guard<std::mutex> l(mu);
        for (const auto &s : lines)
            if (s == line)
                return true;
        return false;
    }
    std::vector<Entry> entries()
    {
        std::lock_guard<std::mutex> l(mu);
        return all;
    }
    std::mutex mu;
    std::vector<std::string> lines;
    std::vector<Entry> all;
};

cloudtest::CloudConfig serviceConfig(const std::string &logUrl)
{
    cloudtest::CloudConfig c;
    c.appConfigs["LogFeedbackServiceUrl"] = logUrl;
    cloudtest::CloudAccount a;
    a.name = "alice";
    a.password = "alice-pass-7";
    c.accounts.push_back(a);
    return c;
}

class EngineCloud : public wexo::test::ZizTest {
protected:
    EngineCloud() : svc(serviceConfig(upload.url()), true) {}
    static void SetUpTestSuite() { engine_test_env::EngineDevices::setUpSuite(); }
    void SetUp() override
    {
        ZizTest::SetUp();
        ASSERT_TRUE(upload.ok());
        Ziz_AcvResetCommitTime();
        std::string why;
        ASSERT_TRUE(svc.start(&why)) << why;
        devices.setUp(dir_.path());
        Ziz_CliSysRegMods();
        Zos_CfgSetLogLevel(0x3FFFF);
        ZizEngine::shared().addCallback(&listener);
        handler = std::make_shared<Handler>();
    }
    void TearDown() override
    {
        // Every upload ends before the client goes.
        runUntil([] { return Ziz_AcvSessCount() == 0; }, 70000);
        ZizEngine::shared().removeCallback(&listener);
        WexoEngine::destroy();
        MainQueue::instance().drain();
        if (HasFailure() && getenv("ZIZ_TEST_LOG"))
            for (const auto &l : log_.lines())
                fprintf(stderr, "  [%s %x] %s\n", l.module.c_str(), l.level, l.text.c_str());
        devices.tearDown();
        ZizTest::TearDown();
        svc.stop();
    }
    std::shared_ptr<WexoEngine> start()
    {
        auto config = std::make_shared<WexoEngineConfig>();
        config->sdkInfoDir = dir_.file("sdk");
        config->serverAddress = svc.routerId();
        config->sdkLogLevel = 4;
        return WexoEngine::createEngine(svc.config().appKey, handler, config);
    }
    void signInNewDevice()
    {
        device_sign_in::signInNewDevice([&](auto done) { return runUntil(done); },
                                        [&] { return device_sign_in::networkTaken(log_); },
                                        [&] { return listener.has("ZizCliServerLoginDidFailNotification/57604"); },
                                        [&] { return listener.has("ZizCliServerLoginOkNotification"); });
    }
    // Runs the main queue until `done` holds.
    template <typename P> bool runUntil(P done, int ms = 30000)
    {
        return wexo::test::waitFor([&] {
            MainQueue::instance().drain();
            return done();
        }, ms);
    }

    ziz_acv_fixture::UploadServer upload{200, nullptr};
    cloudtest::CloudService svc;
    engine_test_env::EngineDevices devices;
    std::shared_ptr<Handler> handler;
    Listener listener;
};

TEST_F(EngineCloud, ProvisionsCreatesTheDeviceAccountAndSignsIn)
{
    auto engine = start();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(runUntil([&] { return !handler->results().empty(); }));
    EXPECT_EQ(handler->results(), std::vector<bool>{true});
    // The device id is the account's name; the service has no such account.
    const std::string device = Ziz_CliGetDevId();
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(std::string(Ziz_UeDbGetUserName()), device);
    EXPECT_EQ(Ziz_CliGetState(), 0);
    signInNewDevice();
    EXPECT_TRUE(log_.has("WexoLogInfo-4.0.3:ZizEngine automatically create an account"));
    EXPECT_TRUE(listener.has("ZizUeCreateOkNotification"));
    EXPECT_TRUE(log_.has("WexoLogInfo-4.0.3:ZizEngine account created successfully, re-login"));
    EXPECT_EQ(Ziz_CliGetState(), 3);
    cloudtest::CloudService::UserInfo user;
    EXPECT_TRUE(svc.userInfo(device, user));
    EXPECT_EQ(svc.sessions(device).size(), 1u);
    const int cookie = ZizEngine::shared().cookie();
    EXPECT_TRUE(runUntil([&] {
        for (const auto &n : listener.entries())
            if (n.name.rfind("ZizUeGetProperty", 0) == 0 && n.cookie == cookie &&
                n.info.find("\"Basic.NickName\"") != std::string::npos)
                return true;
        return false;
    }));
}

TEST_F(EngineCloud, LogLinesGoToTheClientLogAndTheUploadReachesTheLogServer)
{
    WexoEngine::info("Tag", "before");
    auto engine = start();
    ASSERT_TRUE(engine);
    WexoEngine::info("Tag", "msg");
    WexoEngine::error("Tag", "bad %d", 7);
    EXPECT_FALSE(log_.has("WexoLogInfo-(null):Tag before"));
    EXPECT_FALSE(log_.has("WexoLogInfo-4.0.3:Tag before"));
    bool info = false, error = false;
    for (const auto &l : log_.lines()) {
        info = info || (l.module == "WexoSDK" && l.text == "WexoLogInfo-4.0.3:Tag msg" && l.level == 0x200);
        error = error || (l.module == "WexoSDK" && l.text == "WexoLogError-4.0.3:Tag bad 7" && l.level == 0x2);
    }
    EXPECT_TRUE(info);
    EXPECT_TRUE(error);

    // The app configuration (with the upload URL) is applied once a session holds it: after a sign-in.
    ASSERT_TRUE(runUntil([&] { return !handler->results().empty(); }));
    signInNewDevice();
    const std::string device = Ziz_CliGetDevId();
    const int64_t accepted = WexoEngine::uploadLog(std::string("slow video"));
    EXPECT_EQ(accepted, 0);
    ASSERT_TRUE(runUntil([&] { return !upload.requests().empty() && listener.has("ZizAcvCommitOkNotification"); },
                         60000));
    const std::string rec = upload.requests().back();
    auto got = wexo::test::runPython(
        "import json,re,sys\nparts={}\nfor p in json.loads(sys.argv[1])['parts']:\n"
        "  n=p['header'].split('name=\"',1)[1].split('\"',1)[0]\n"
        "  parts[n]=p['header'].split('filename=\"',1)[1].split('\"',1)[0] if n=='upfile' else p.get('text')\n"
        "ok=re.fullmatch(r'WexoLog-'+re.escape(sys.argv[2])+r'-[0-9]{14}\\.tgz',parts.get('upfile',''))\n"
        "print(bool(ok), parts.get('reason'), parts.get('appkey'), parts.get('deviceid')==sys.argv[2])\n",
        {rec, device});
    EXPECT_EQ(got.out, "True slow video " + svc.config().appKey + " True\n") << rec;
}

} // namespace engine_cloud_test
