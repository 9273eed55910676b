// The engine's creation and client start, its time-outs and activity handling
// and its log bridge, against the recording double of the client runtime
// (tests/support/ziz_cli_double/): what the engine asks of the client, in order.
#include "platform/appinfo/app_info.h"
#include "platform/appinfo/app_state.h"
#include "platform/audio/voice_processing_unit.h"
#include "platform/datadir/data_dir.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/reachability/reachability.h"
#include "platform/render/display_link.h"
#include "public_api/wexo_constants.h"
#include "public_api/wexo_engine.h"
#include "public_api/wexo_log.h"
#include "public_api/ziz_engine.h"
#include "tests/support/test_support.h"
#include "tests/support/ziz_cli_double/ziz_cli_double.h"
#include "zez/zez.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace wexo::api;
using wexo::platform::MainQueue;
using wexo::test::ZizCliDouble;

class Handler : public WexoEventHandler {
public:
    Handler() : WexoEventHandler(kOnClientInitResult) {}
    void onClientInitResult(bool result) override { results.push_back(result); }
    std::vector<bool> results;
};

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
    static void SetUpTestSuite()
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        wexo::platform::DisplayLink::setStepped(true);
    }
    void SetUp() override
    {
        ASSERT_EQ(Pdata_SetDir(tmp.path().c_str()), 0);
        ASSERT_EQ(Papp_SetLanguage("de-DE"), 0);
        Zez_LogSetLevel(0);
        Zez_LogSetCallback([](int, const char *) { return 0; });
        fake = std::make_shared<wexo::platform::FakeReachability>();
        fake->set(1, "wlan0");
        auto &monitor = wexo::platform::Reachability::forInternetConnection();
        monitor.setSourceForTesting(fake);
        monitor.startNotifier();
        wexo::platform::VirtualAudioConfig audio;
        audio.realTime = false;
        audio.framesPerCycle = {160};
        wexo::platform::VoiceProcessingUnit::useVirtualBackEnd(audio);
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
        wexo::platform::Reachability::forInternetConnection().setSourceForTesting(nullptr);
        wexo::platform::VoiceProcessingUnit::useVirtualBackEnd(wexo::platform::VirtualAudioConfig{});
        Papp_SetLanguage(nullptr);
        Pdata_SetDir(nullptr);
        Zez_LogSetCallback(nullptr);
        MainQueue::instance().drain();
    }
    static ZizCliDouble &cli() { return ZizCliDouble::instance(); }
    std::string sdkDir() const { return tmp.path() + "/Documents/KorvaneCloud"; }
    std::shared_ptr<WexoEngine> create(const std::shared_ptr<WexoEngineConfig> &config = nullptr,
                                       const WexoText &appId = std::string("app-1"))
    {
        return WexoEngine::createEngine(appId, handler, config);
    }
    // The calls without the log lines and the state reads.
    std::vector<std::string> clientCalls()
    {
        std::vector<std::string> out;
        for (const auto &c : cli().take())
            if (c.rfind("Ziz_AnyLog", 0) != 0)
                out.push_back(c);
        return out;
    }
    // The texts of the "WexoSDK" lines so far.
    std::vector<std::string> logLines()
    {
        std::vector<std::string> out;
        for (const auto &c : cli().calls("Ziz_AnyLog"))
            out.push_back(c);
        return out;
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
    std::shared_ptr<wexo::platform::FakeReachability> fake;
    std::shared_ptr<Handler> handler;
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

} // namespace
