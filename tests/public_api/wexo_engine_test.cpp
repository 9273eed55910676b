// The engine's creation and client start, its time-outs and activity handling
// and its log bridge, against the recording double of the client runtime
// (tests/support/ziz_cli_double/): what the engine asks of the client, in order.
#include "platform/appinfo/app_info.h"
#include "platform/appinfo/app_state.h"
#include "platform/mainqueue/main_queue.h"
#include "public_api/wexo_constants.h"
#include "public_api/wexo_advanced.h"
#include "public_api/wexo_engine.h"
#include "public_api/wexo_log.h"
#include "public_api/ziz_engine.h"
#include "tests/public_api/engine_test_env.h"
#include "tests/support/test_support.h"
#include "tests/support/ziz_cli_double/ziz_cli_double.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace engine_test {

using namespace wexo::api;
using wexo::platform::MainQueue;
using wexo::test::ZizCliDouble;

using engine_test_env::Handler;

// What ZizEngine hands on: "name|cookie|info".
class Listener : public ZizEngineCallback {
public:
    void onNotify(const std::string &name, int cookie, const std::string &info) override
    {
        seen.push_back(name + "|" + std::to_string(cookie) + "|" + info);
    }
    std::vector<std::string> seen;
};

// The start hooks, written into the double's call lines so their place shows.
class Hooks : public ZizEngineInitCallback {
public:
    void beforeCliStart(bool sts) override { ZizCliDouble::instance().record("beforeCliStart(" + std::to_string(sts) + ")"); }
    void afterCliStart() override { ZizCliDouble::instance().record("afterCliStart()"); }
};

std::string exeDir()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { engine_test_env::EngineDevices::setUpSuite(); }
    void SetUp() override
    {
        devices.setUp(tmp.path());
        ASSERT_EQ(Papp_SetLanguage("de-DE"), 0);
        MainQueue::instance().drain();
        MainQueue::instance().setClockForTesting(
            [this] { return MainQueue::Clock::time_point{} + std::chrono::milliseconds(clock.nowMs()); });
        cli().reset();
        cli().install();
        ZizEngine::shared().addCallback(&listener);
        handler = std::make_shared<Handler>();
    }
    void TearDown() override
    {
        // The monitor back on Wi-Fi while the engine still listens, so the next start sees type 1.
        devices.fake->set(1, "wlan0");
        MainQueue::instance().drain();
        WexoEngine::destroy();
        ZizEngine::shared().removeCallback(&listener);
        ZizEngine::shared().removeInitCallback(&hooks);
        ZizEngine::shared().hasCalls = false;
        ZizEngine::shared().hasMediaChannel = false;
        ZizEngine::shared().setForeground(true);
        ZizEngine::shared().setWallClockForTesting(nullptr);
        ZizEngine::shared().stopLoginTimer();
        ZizEngine::shared().stopLogoutTimer();
        MainQueue::instance().drain();
        MainQueue::instance().setClockForTesting(nullptr);
        cli().uninstall();
        WexoLog::setBridge(nullptr);
        Papp_SetLanguage(nullptr);
        devices.tearDown();
        MainQueue::instance().drain();
    }
    static ZizCliDouble &cli() { return ZizCliDouble::instance(); }
    std::string sdkDir() const { return tmp.path() + "/Documents/KorvaneCloud"; }
    std::shared_ptr<WexoEngine> create(const std::shared_ptr<WexoEngineConfig> &config = nullptr,
                                       const WexoText &appId = std::string("app-1"))
    {
        return WexoEngine::createEngine(appId, handler, config);
    }
    // Sorts the calls made since into the log lines and the others.
    void collect()
    {
        for (const auto &c : cli().take())
            (c.rfind("Ziz_AnyLog", 0) == 0 ? logs : calls).push_back(c);
    }
    // The calls since the last look, without the log lines.
    std::vector<std::string> clientCalls()
    {
        collect();
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    // Forgets the calls and lines so far.
    void forget()
    {
        cli().take();
        calls.clear();
        logs.clear();
    }
    // The "WexoSDK" lines since the last forget().
    std::vector<std::string> logLines()
    {
        collect();
        return logs;
    }
    bool logged(const std::string &text)
    {
        for (const auto &l : logLines())
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    void advance(int64_t ms)
    {
        clock.advanceMs(ms);
        MainQueue::instance().drain();
    }

    wexo::test::TempDir tmp;
    wexo::test::FakeClock clock{1000000};
    engine_test_env::EngineDevices devices;
    std::shared_ptr<Handler> handler;
    std::vector<std::string> logs, calls;
    Listener listener;
    Hooks hooks;
};

TEST_F(EngineTest, StartConfiguresOpensAndStartsTheClientInOrder)
{
    ZizEngine::shared().addInitCallback(&hooks);
    cli().setResult("Ziz_CliDbGetStsEnableInner", 1);
    auto engine = create();
    ASSERT_TRUE(engine);
    EXPECT_EQ(WexoEngine::shared(), engine);
    const std::string dir = sdkDir();
    const std::string pemsl = exeDir() + "/Frameworks/pemsl.framework/pemsl";
    const std::vector<std::string> expected = {
        "Ziz_CliCfgSetLogDir(\"" + dir + "/log\")",
        "Ziz_CliCfgSetAppVer(\"1\")",
        "Ziz_CliCfgSetLogLevel(2)",
        "Ziz_CliloadPemslLib(\"" + pemsl + "\")",
        "Ziz_CliCfgSetProvisionUnreadable(0)",
        "Ziz_CliCfgSetMmeLogFileUnreadable(0)",
        "Ziz_CliCfgSetLogConfusionEnable(0)",
        "Ziz_CliInit(\"" + dir + "/profiles\",null)",
        "Ziz_CliGetDevId()",
        "Ziz_CliOpen(\"dev-0042\")",
        "Ziz_UeDbSetUserName(\"dev-0042\")",
        "Ziz_UeDbSetIdType(3)",
        "Ziz_UeDbSetNetwork(\"http:entry.korvane.cloud:8080\")",
        "Ziz_UeDbSetAppKey(\"app-1\")",
        "Ziz_CliApplyDevId(\"dev-0042\")",
        "Ziz_UeDbSetVersion(\"4.0.3\")",
        "Ziz_UeDbSetPlatForm(\"iOS\")",
        "Ziz_UeDbSetChannelEnable(0)",
        "Ziz_UeDbGetChannelEnable()",
        "Ziz_CliDbApplyAll()",
        "Ziz_ProfSaveProvision()",
        "Ziz_CliDbSetHttpProxy(\"\")",
        "Ziz_CliDbSetForceLogin(1)",
        "Ziz_CliDbSetTlsOnly(0)",
        "Ziz_CliDbSetTrustCert(\"TLS\",cert[1324])",
        "Ziz_CliDbGetStsEnableInner()",
        "beforeCliStart(1)",
        "Ziz_CliStart()",
        "afterCliStart()",
        "Mdm_GetOsName()",
        "Ziz_CliSetDevInfo(\"DeviceInfo.TERMINAL_SW_VERSION\",\"iOS 16.4\")",
        "Mdm_GetModel()",
        "Ziz_CliSetDevInfo(\"DeviceInfo.TERMINAL_MODEL\",\"iPhone15,2\")",
        "Ziz_CliSetDevInfo(\"DeviceInfo.TERMINAL_VENDOR\",\"Apple\")",
        "Ziz_GetPirolVersion()",
        "Ziz_CliSetDevInfo(\"DeviceInfo.CLIENT_VERSION\",\"pirol-1\")",
        "Ziz_CliSetDevInfo(\"DeviceInfo.LANG\",\"de-DE\")",
        "Ziz_CliApplySessId(\"\")",
        "Ziz_CliCbSetNotify(fn)",
        // The monitor's Wi-Fi, handed on once the engine is up; the client is not started yet.
        "Ziz_CliNetworkChanged(256)",
        "Ziz_CliGetState()",
    };
    EXPECT_EQ(clientCalls(), expected);
}

// One case of creation: what the app gives, what the client is told.
struct CreateCase {
    const char *what;
    bool nilAppId, nilHandler, withConfig;
    WexoText infoDir, logDir;
    int64_t level;
    bool encrypt;
    bool created;
    int zizLevel; // -1: the client is not configured
};

TEST_F(EngineTest, CreationRefusalsFoldersLevelsAndEncryption)
{
    ASSERT_TRUE(wexo::test::writeFile(tmp.file("plain"), "a file, not a folder"));
    const std::string given = tmp.file("given");
    const CreateCase cases[] = {
        {"nil app id", true, false, false, {}, {}, 2, false, false, -1},
        {"nil handler", false, true, false, {}, {}, 2, false, false, -1},
        {"info folder below a file", false, false, true, tmp.file("plain") + "/info", {}, 2, false, false, -1},
        {"log folder below a file", false, false, true, {}, tmp.file("plain") + "/log", 2, false, false, -1},
        {"level 5", false, false, true, {}, {}, 5, false, true, 3},
        {"level -1", false, false, true, {}, {}, -1, false, true, 3},
        {"level 0", false, false, true, {}, {}, 0, false, true, 0},
        {"level 1, encrypted", false, false, true, {}, {}, 1, true, true, 1},
        {"info folder given, log folder blank", false, false, true, given, std::string(" \n"), 2, false, true, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        forget();
        std::shared_ptr<WexoEngineConfig> config;
        if (c.withConfig) {
            config = std::make_shared<WexoEngineConfig>();
            config->sdkInfoDir = c.infoDir;
            config->sdkLogDir = c.logDir;
            config->sdkLogLevel = c.level;
            config->isEncrypt = c.encrypt;
        }
        auto engine = WexoEngine::createEngine(c.nilAppId ? WexoText() : WexoText("app-1"),
                                               c.nilHandler ? nullptr : handler, config);
        EXPECT_EQ(static_cast<bool>(engine), c.created);
        EXPECT_EQ(static_cast<bool>(WexoEngine::shared()), c.created);
        const auto calls = clientCalls();
        if (c.zizLevel < 0) {
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "Ziz_CliStart()"), 0);
            continue;
        }
        ASSERT_GE(calls.size(), 8u);
        EXPECT_EQ(calls[2], "Ziz_CliCfgSetLogLevel(" + std::to_string(c.zizLevel) + ")");
        const std::string on = c.encrypt ? "1)" : "0)";
        EXPECT_EQ(calls[4], "Ziz_CliCfgSetProvisionUnreadable(" + on);
        EXPECT_EQ(calls[5], "Ziz_CliCfgSetMmeLogFileUnreadable(" + on);
        EXPECT_EQ(calls[6], "Ziz_CliCfgSetLogConfusionEnable(" + on);
        EXPECT_EQ(calls[7].rfind("Ziz_CliInit(", 0), 0u);
        // A blank log folder keeps the default one, not one below the given folder.
        EXPECT_EQ(calls[0], "Ziz_CliCfgSetLogDir(\"" + sdkDir() + "/log\")");
        const std::string info = c.infoDir ? *c.infoDir : sdkDir();
        EXPECT_EQ(calls[7], "Ziz_CliInit(\"" + info + "/profiles\",null)");
        EXPECT_EQ(engine->config()->sdkLogLevel, c.level);
        WexoEngine::destroy();
        EXPECT_FALSE(WexoEngine::shared());
    }
}

TEST_F(EngineTest, SecondCreationReturnsTheFirstEngineAndDestroyLetsANewOneStart)
{
    auto first = create();
    ASSERT_TRUE(first);
    const int afterFirst = ZizEngine::shared().cookie();
    forget();
    auto other = std::make_shared<Handler>();
    auto config = std::make_shared<WexoEngineConfig>();
    config->sdkLogLevel = 0;
    EXPECT_EQ(WexoEngine::createEngine(std::string("app-2"), other, config), first);
    EXPECT_TRUE(clientCalls().empty());
    ASSERT_EQ(first->callbacks().size(), 1u);
    EXPECT_EQ(first->callbacks()[0], handler);
    EXPECT_EQ(first->appkey(), WexoText("app-1"));
    EXPECT_EQ(first->config()->sdkLogLevel, 2);

    WexoEngine::destroy();
    EXPECT_FALSE(WexoEngine::shared());
    auto calls = clientCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Ziz_CliDestroy()"), 1);
    WexoEngine::destroy(); // no engine: nothing
    EXPECT_TRUE(clientCalls().empty());

    // The bridge survives: the next start's login takes the next cookie.
    auto again = create(nullptr, std::string(""));
    ASSERT_TRUE(again);
    EXPECT_NE(again, first);
    EXPECT_EQ(ZizEngine::shared().cookie(), afterFirst + 1);
    EXPECT_EQ(again->appkey(), WexoText(""));
    const int next = ZizEngine::shared().genCookie();
    EXPECT_EQ(next, afterFirst + 2);
}

TEST_F(EngineTest, ClientFailuresAtStart)
{
    // The client does not initialise: nil, the half-made engine destroyed, nothing opened.
    cli().setResult("Ziz_CliInit", 1);
    EXPECT_FALSE(create());
    EXPECT_FALSE(WexoEngine::shared());
    auto calls = clientCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Ziz_CliOpen(\"dev-0042\")"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Ziz_CliDestroy()"), 1);
    EXPECT_FALSE(ZizEngine::shared().inited());

    // The account does not open: the engine is made, the client neither configured nor started.
    cli().setResult("Ziz_CliInit", 0);
    cli().setResult("Ziz_CliOpen", 1);
    auto engine = create();
    ASSERT_TRUE(engine);
    calls = clientCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Ziz_CliStart()"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Ziz_UeDbSetUserName(\"dev-0042\")"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Ziz_CliCbSetNotify(fn)"), 1);
    EXPECT_TRUE(logged("account open failed"));
}

TEST_F(EngineTest, ActivityFollowsStateForegroundNetworkCallsAndMediaChannel)
{
    auto engine = create();
    ASSERT_TRUE(engine);
    const struct {
        int state;
        bool foreground;
        int64_t netType; // the monitor's
        bool calls, media;
        std::vector<std::string> expected;
        const char *line;
    } rows[] = {
        {-2, true, 1, false, false, {}, "dealActive not logined -2"},
        {0, true, 1, false, false, {}, "dealActive not logined 0"},
        {3, true, 1, false, false, {"Ziz_CliWakeup(1)", "Ziz_CliRefresh()"}, "active"},
        {1, true, 2, false, false, {"Ziz_CliWakeup(1)", "Ziz_CliRefresh()"}, "active"},
        {3, false, 1, false, false, {"Ziz_CliWakeup(0)"}, "inactive"},
        {3, false, 1, false, true, {}, "do not handle active"},
        {3, false, 1, true, false, {}, "do not handle active"},
        {3, true, 0, false, false, {"Ziz_CliWakeup(0)"}, "inactive"},
        {3, true, 0, true, true, {}, "do not handle active"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.state) + " fg " + std::to_string(r.foreground) + " net " +
                     std::to_string(r.netType) + " calls " + std::to_string(r.calls) + " media " +
                     std::to_string(r.media));
        cli().setResult("Ziz_CliGetState", r.state);
        ZizEngine::shared().hasCalls = r.calls;
        ZizEngine::shared().hasMediaChannel = r.media;
        engine->onNetChange(r.netType, 1);
        ZizEngine::shared().setForeground(!r.foreground); // not read until the next dealActive
        forget();
        ZizEngine::shared().setForeground(r.foreground);
        std::vector<std::string> got;
        for (const auto &c : clientCalls())
            if (c != "Ziz_CliGetState()")
                got.push_back(c);
        EXPECT_EQ(got, r.expected);
        EXPECT_TRUE(logged(std::string("ZizEngine ") + r.line + "\")"));
    }
    // The app's background and foreground notifications reach the bridge.
    cli().setResult("Ziz_CliGetState", 3);
    ZizEngine::shared().hasCalls = false;
    ZizEngine::shared().hasMediaChannel = false;
    engine->onNetChange(1, 0);
    forget();
    wexo::platform::appEnterBackground();
    EXPECT_FALSE(ZizEngine::shared().foreground());
    wexo::platform::appBecomeActive();
    EXPECT_TRUE(ZizEngine::shared().foreground());
    std::vector<std::string> wakes = cli().calls("Ziz_CliWakeup");
    EXPECT_EQ(wakes, (std::vector<std::string>{"Ziz_CliWakeup(0)", "Ziz_CliWakeup(1)"}));
}

TEST_F(EngineTest, NetworkTypesBecomeTheClientsCodes)
{
    auto engine = create();
    ASSERT_TRUE(engine);
    const struct { int64_t type; int code; bool hasNet; } rows[] = {
        {2, 0, true}, {1, 256, true}, {0, -2, false}, {3, -2, false}, {-1, -2, false}, {7, -2, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(WexoEngine::translateToZizNetType(r.type), r.code);
        forget();
        engine->onNetChange(r.type, 1);
        EXPECT_EQ(cli().calls("Ziz_CliNetworkChanged"),
                  std::vector<std::string>{"Ziz_CliNetworkChanged(" + std::to_string(r.code) + ")"});
        EXPECT_EQ(ZizEngine::shared().hasNet(), r.hasNet);
    }
    EXPECT_TRUE(logged("WexoEngine onNetChange 1->7"));
    // A change only of type 0 reaches the client.
    forget();
    WexoNetParam other;
    other.type = 1;
    other.newNetType = 256;
    ZizEngine::shared().netChange(other);
    EXPECT_TRUE(cli().calls("Ziz_CliNetworkChanged").empty());
    // The monitor's own change: cellular.
    devices.fake->set(2, "wwan0");
    MainQueue::instance().drain();
    EXPECT_EQ(cli().calls("Ziz_CliNetworkChanged"), std::vector<std::string>{"Ziz_CliNetworkChanged(0)"});
    EXPECT_EQ(engine->netType(), 2);
    EXPECT_TRUE(engine->hasNet());
}

TEST_F(EngineTest, LoginTimeOutReportsAFailedLoginOnce)
{
    auto engine = create();
    ASSERT_TRUE(engine);
    listener.seen.clear();
    forget();
    ZizEngine::shared().startLoginTimer(10);
    advance(9999);
    EXPECT_TRUE(listener.seen.empty());
    // Re-arming cancels the running one: 10 s from now, not from the first.
    ZizEngine::shared().startLoginTimer(10);
    advance(1);
    EXPECT_TRUE(listener.seen.empty());
    EXPECT_EQ(MainQueue::instance().delayedPending(), 1u);
    advance(9998);
    EXPECT_TRUE(listener.seen.empty());
    advance(1);
    EXPECT_EQ(listener.seen,
              std::vector<std::string>{"ZizCliServerLoginDidFailNotification|0|{\"ZizCliStatusCodeKey\":57605}"});
    EXPECT_EQ(clientCalls(), (std::vector<std::string>{"Ziz_CliStop()", "Ziz_CliClose()", "Ziz_CliStop()"}));
    EXPECT_FALSE(ZizEngine::shared().loginTimerArmed());
    EXPECT_TRUE(logged("Ziz_AnyLogErrStr(\"WexoSDK\",\"WexoLogError-4.0.3:ZizEngine login timeout\")"));
    advance(60000);
    EXPECT_EQ(listener.seen.size(), 1u);

    // A login outcome cancels it, and asks for the nick name with a new cookie.
    ZizEngine::shared().startLoginTimer(10);
    const int cookie = ZizEngine::shared().cookie();
    ZizEngine::shared().dealNotify("ZizCliServerLoginOkNotification", 7, "");
    EXPECT_FALSE(ZizEngine::shared().loginTimerArmed());
    EXPECT_EQ(cli().calls("Ziz_UeGetProperty"),
              std::vector<std::string>{"Ziz_UeGetProperty(" + std::to_string(cookie + 1) + ",\"Basic.NickName\")"});
    advance(20000);
    EXPECT_EQ(listener.seen.back(), "ZizCliServerLoginOkNotification|7|");

    // A time-out armed for one client does not report into the next.
    ZizEngine::shared().startLoginTimer(10);
    WexoEngine::destroy();
    listener.seen.clear();
    advance(20000);
    EXPECT_TRUE(listener.seen.empty());
}

TEST_F(EngineTest, LogoutTimeOutForcesTheLogout)
{
    auto engine = create();
    ASSERT_TRUE(engine);
    listener.seen.clear();
    forget();
    ZizEngine::shared().startLoginTimer(30);
    EXPECT_TRUE(ZizEngine::shared().logout().succ);
    EXPECT_FALSE(ZizEngine::shared().loginTimerArmed());
    EXPECT_EQ(clientCalls(), (std::vector<std::string>{"Ziz_CliClrPushParm()", "Ziz_CliLogout()"}));
    advance(59999);
    EXPECT_TRUE(listener.seen.empty());
    advance(1);
    EXPECT_TRUE(logged("WexoLogError-4.0.3:ZizEngine logout timeout"));
    EXPECT_EQ(listener.seen,
              std::vector<std::string>{"ZizCliServerDidLogoutNotification|0|{\"ZizCliStatusCodeKey\":57600}"});
    // The forced logout stops and closes; the report stops once more, as the client's own would.
    EXPECT_EQ(clientCalls(), (std::vector<std::string>{"Ziz_CliStop()", "Ziz_CliClose()", "Ziz_CliStop()"}));

    // The client's own logout report cancels the time-out.
    listener.seen.clear();
    ZizEngine::shared().logout();
    ZizEngine::shared().dealNotify("ZizCliServerDidLogoutNotification", 3, "");
    EXPECT_FALSE(ZizEngine::shared().logoutTimerArmed());
    advance(120000);
    EXPECT_EQ(listener.seen, std::vector<std::string>{"ZizCliServerDidLogoutNotification|3|"});

    // A logout the client refuses is forced at once (on the main queue).
    listener.seen.clear();
    cli().setResult("Ziz_CliLogout", 1);
    ZizEngine::shared().logout();
    EXPECT_FALSE(ZizEngine::shared().logoutTimerArmed());
    EXPECT_TRUE(listener.seen.empty());
    MainQueue::instance().drain();
    EXPECT_EQ(listener.seen,
              std::vector<std::string>{"ZizCliServerDidLogoutNotification|0|{\"ZizCliStatusCodeKey\":57600}"});
}

TEST_F(EngineTest, ClientOutcomesActedOnAndPassedOn)
{
    auto engine = create();
    ASSERT_TRUE(engine);
    const struct {
        const char *name;
        const char *info;
        std::vector<std::string> calls;
        const char *line;
        std::string passed;
    } rows[] = {
        {"ZizCliServerLoginDidFailNotification", "{\"ZizCliStatusCodeKey\":57604}", {},
         "automatically create an account",
         "ZizCliServerLoginDidFailNotification|9|{\"ZizCliStatusCodeKey\":57604}"},
        {"ZizCliServerLoginDidFailNotification", "{\"ZizCliStatusCodeKey\":57603}", {"Ziz_CliStop()"}, nullptr,
         "ZizCliServerLoginDidFailNotification|9|{\"ZizCliStatusCodeKey\":57603}"},
        {"ZizCliServerLogoutedNotification", "", {"Ziz_CliStop()"}, "account is forced to log out!",
         "ZizCliServerLogoutedNotification|9|"},
        {"ZizUeCreateOkNotification", "", {"Ziz_CliLogin(1,\"0.0.0.0\")"}, "account created successfully, re-login",
         "ZizUeCreateOkNotification|9|"},
        {"ZizUeCreateDidFailNotification", "{\"ZizUeReasonKey\":6}", {}, "account created failed",
         "ZizCliServerLoginDidFailNotification|0|{\"ZizCliStatusCodeKey\":57604}"},
        {"ZizConfJoinOkNotification", "{}", {}, nullptr, "ZizConfJoinOkNotification|9|{}"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        listener.seen.clear();
        forget();
        // Through the callback the client was given.
        ASSERT_TRUE(cli().notify());
        EXPECT_EQ(cli().notify()(r.name, 9, r.info), 0);
        EXPECT_EQ(clientCalls(), r.calls);
        if (r.line) {
            EXPECT_TRUE(logged(std::string("WexoLogInfo-4.0.3:ZizEngine ") + r.line));
        }
        EXPECT_EQ(listener.seen, std::vector<std::string>{r.passed});
    }
    // Provisioning reaches the app's handler.
    cli().notify()("ZizCliProvisionOkNotification", 0, "");
    cli().notify()("ZizCliProvisionDidFailNotification", 0, "{\"ZizCliStatusCodeKey\":57601}");
    EXPECT_EQ(handler->results(), (std::vector<bool>{true, false}));
}

TEST_F(EngineTest, LogLinesReachTheClientLogOnlyOnceInitialised)
{
    EXPECT_FALSE(ZizEngine::shared().inited());
    WexoEngine::info("Tag", "msg %d", 1);
    WexoLog::info("Tag", "msg");
    WexoLogParam early;
    early.log = "x";
    EXPECT_FALSE(ZizEngine::shared().log(early).succ);
    EXPECT_TRUE(logLines().empty());

    auto engine = create();
    ASSERT_TRUE(engine);
    forget();
    WexoEngine::info("Tag", "msg");
    WexoEngine::error("Tag", "code %d", 57605);
    WexoEngine::debug(nullptr, "%s", "deep");
    WexoLog::info("WexoMediaDevice", "through the bridge");
    WexoLogParam odd;
    odd.type = 5;
    odd.log = "not written";
    EXPECT_TRUE(ZizEngine::shared().log(odd).succ);
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "Ziz_AnyLogInfoStr(\"WexoSDK\",\"WexoLogInfo-4.0.3:Tag msg\")",
                              "Ziz_AnyLogErrStr(\"WexoSDK\",\"WexoLogError-4.0.3:Tag code 57605\")",
                              "Ziz_AnyLogDbgStr(\"WexoSDK\",\"WexoLogDebug-4.0.3:(null) deep\")",
                              "Ziz_AnyLogInfoStr(\"WexoSDK\",\"WexoLogInfo-4.0.3:WexoMediaDevice through the bridge\")",
                          }));
    WexoEngine::destroy();
    forget();
    WexoEngine::info("Tag", "after");
    EXPECT_TRUE(logLines().empty());
    EXPECT_EQ(WexoEngine::uploadLog(std::string("m")), 7);
}

// A local time of 2027-01-02 at hh:04:05 in UTC.
std::chrono::system_clock::time_point at(int hour)
{
    struct tm t = {};
    t.tm_year = 127;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = hour;
    t.tm_min = 4;
    t.tm_sec = 5;
    return std::chrono::system_clock::from_time_t(timegm(&t));
}

TEST_F(EngineTest, UploadDescriptionNamesTheArchiveByTheFullHour)
{
    wexo::test::ZoneScope utc("UTC");
    auto engine = create(nullptr, std::string("key-7"));
    ASSERT_TRUE(engine);
    int hour = 15;
    ZizEngine::shared().setWallClockForTesting([&] { return at(hour); });
    cli().setText("Ziz_CliCfgGetLogDir", (sdkDir() + "/log").c_str());
    cli().setText("Ziz_CliCfgGetAppVer", "1");
    forget();
    EXPECT_EQ(WexoEngine::uploadLog(std::string("slow \"video\"")), 0);
    const std::string desc = "{\"Memo\":\"slow \\\"video\\\"\",\"DeviceId\":\"dev-0042\","
                             "\"ArchiveName\":\"WexoLog-anonymous-20270102150405.tgz\",\"Paths\":[\"" +
                             sdkDir() + "/log\"],\"AppInfo\":\"1\",\"AppKey\":\"key-7\"}";
    EXPECT_EQ(cli().calls("Ziz_AcvCommitJ"), std::vector<std::string>{"Ziz_AcvCommitJ(0,\"" + desc + "\",0)"});
    // The line about it does not show the app key.
    const auto lines = cli().calls("Ziz_AnyLogInfoStr(\"WexoSDK\",\"WexoLogInfo-4.0.3:ZizEngine uploadLog");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("key-7"), std::string::npos);
    EXPECT_NE(lines[0].find("\"AppKey\":\"***\""), std::string::npos);

    // 03:04 is not 15:04; a nil memo is sent as ""; a signed-in user names the archive.
    hour = 3;
    cli().setText("Ziz_UeDbGetUserName", "dev-0042");
    forget();
    EXPECT_EQ(ZizEngine::shared().uploadLog(std::nullopt).succ, true);
    const auto commit = cli().calls("Ziz_AcvCommitJ");
    ASSERT_EQ(commit.size(), 1u);
    EXPECT_NE(commit[0].find("\"Memo\":\"\",\"DeviceId\""), std::string::npos);
    EXPECT_NE(commit[0].find("\"ArchiveName\":\"WexoLog-dev-0042-20270102030405.tgz\""), std::string::npos);

    // A refused commit is 7 to the app.
    cli().setResult("Ziz_AcvCommitJ", 1);
    EXPECT_EQ(WexoEngine::uploadLog(std::string("again")), 7);

    // Without an app key there is no "AppKey".
    WexoEngine::destroy();
    ASSERT_TRUE(ZizEngine::shared().initialize(WexoInitParam{}).succ);
    cli().setResult("Ziz_AcvCommitJ", 0);
    forget();
    EXPECT_TRUE(ZizEngine::shared().uploadLog(std::string("m")).succ);
    const auto bare = cli().calls("Ziz_AcvCommitJ");
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].find("AppKey"), std::string::npos);
    ZizEngine::shared().uninitialize();
}

TEST_F(EngineTest, VersionsPathsAndUserUris)
{
    EXPECT_EQ(WexoEngine::getSdkVersion(), "4.0.3");
    EXPECT_EQ(WexoEngine::getVersionInfo(),
              "Wexo:4.0.3(202411051)\nZiz:2.0.4\nOstrel:ostrel-1\nVindu:vindu-1\nPlon:plon-1\nPirol:pirol-1");
    EXPECT_EQ(WexoEngine::findNativeLibraryPath("pemsl"), exeDir() + "/Frameworks/pemsl.framework/pemsl");
    // Not convertible: the input itself.
    EXPECT_EQ(ZizEngine::shared().userIdToUserUri("bob"), "bob");
    EXPECT_EQ(ZizEngine::shared().userUriToUserId("[username:bob@r.cloud]"), "[username:bob@r.cloud]");
    cli().setText("Ziz_UserFormUri", "[username:bob@r.cloud]");
    cli().setText("Ziz_UserGetId", "bob");
    EXPECT_EQ(ZizEngine::shared().userIdToUserUri("bob"), "[username:bob@r.cloud]");
    EXPECT_EQ(ZizEngine::shared().userUriToUserId("[username:bob@r.cloud]"), "bob");
    EXPECT_EQ(cli().calls("Ziz_User"), (std::vector<std::string>{
                                           "Ziz_UserFormUri(3,\"bob\")", "Ziz_UserGetId(\"[username:bob@r.cloud]\")",
                                           "Ziz_UserFormUri(3,\"bob\")", "Ziz_UserGetId(\"[username:bob@r.cloud]\")"}));
    // The engine's read-only views.
    auto engine = create();
    ASSERT_TRUE(engine);
    EXPECT_FALSE(engine->serverUid());
    cli().setText("Ziz_UeGetUid", "100_1234");
    EXPECT_EQ(engine->serverUid(), WexoText("100_1234"));
    EXPECT_EQ(engine->statusBarOrientation, 1);
    EXPECT_TRUE(engine->rtcChannels.empty());
    EXPECT_TRUE(engine->mediaDevice);
    EXPECT_EQ(WexoMediaDevice::shared(), engine->mediaDevice);
    ASSERT_TRUE(engine->advanced);
    EXPECT_EQ(engine->advanced->mediaDevice, engine->mediaDevice);
    EXPECT_EQ(WexoAdvanced::shared(), engine->advanced);
    // Destroyed with the engine: the class methods no longer reach the old device.
    WexoEngine::destroy();
    EXPECT_FALSE(WexoAdvanced::shared());
    EXPECT_EQ(WexoAdvanced::setLocalCaptureAngle(90), 0);
    EXPECT_EQ(engine->mediaDevice->videoAngle(), -1);
}

} // namespace engine_test
