// Shared set-up of the engine tests: the app's handler as a recorder, and the
// platform around an engine (the data folder, a reachability source on Wi-Fi,
// the stepped virtual audio unit, the media framework's lines kept quiet).
#pragma once

#include "platform/audio/voice_processing_unit.h"
#include "platform/datadir/data_dir.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/reachability/reachability.h"
#include "platform/render/display_link.h"
#include "public_api/wexo_engine.h"
#include "public_api/wexo_log.h"
#include "public_api/wexo_net.h"
#include "zez/zez.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace engine_test_env {

class Handler : public wexo::api::WexoEventHandler {
public:
    Handler() : WexoEventHandler(kOnClientInitResult) {}
    void onClientInitResult(bool result) override
    {
        std::lock_guard<std::mutex> l(mu_);
        results_.push_back(result);
    }
    std::vector<bool> results()
    {
        std::lock_guard<std::mutex> l(mu_);
        return results_;
    }

private:
    std::mutex mu_;
    std::vector<bool> results_;
};

class EngineDevices {
public:
    static void setUpSuite()
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        wexo::platform::DisplayLink::setStepped(true);
    }
    void setUp(const std::string &dataDir)
    {
        ASSERT_EQ(Pdata_SetDir(dataDir.c_str()), 0);
        Zez_LogSetLevel(0);
        Zez_LogSetCallback([](int, const char *) { return 0; });
        fake = std::make_shared<wexo::platform::FakeReachability>();
        auto &monitor = wexo::platform::Reachability::forInternetConnection();
        monitor.setSourceForTesting(fake);
        monitor.startNotifier();
        // The shared network object keeps the last type it heard, and an earlier engine's destroy
        // stopped its observing: observe again, then let it hear the Wi-Fi.
        auto probe = std::make_shared<wexo::api::WexoNetListener>(0u);
        wexo::api::WexoNet::shared().addCallback(probe);
        wexo::api::WexoNet::shared().removeCallback(probe);
        fake->set(0);
        wexo::platform::MainQueue::instance().drain();
        fake->set(1, "wlan0");
        wexo::platform::MainQueue::instance().drain();
        wexo::platform::VirtualAudioConfig audio;
        audio.realTime = false;
        audio.framesPerCycle = {160};
        wexo::platform::VoiceProcessingUnit::useVirtualBackEnd(audio);
    }
    void tearDown()
    {
        // The engine sets the log version for the process; the other classes' tests expect none.
        wexo::api::WexoLog::setLogVersion(std::nullopt);
        wexo::platform::Reachability::forInternetConnection().setSourceForTesting(nullptr);
        wexo::platform::VoiceProcessingUnit::useVirtualBackEnd(wexo::platform::VirtualAudioConfig{});
        Zez_LogSetCallback(nullptr);
        Pdata_SetDir(nullptr);
    }

    std::shared_ptr<wexo::platform::FakeReachability> fake;
};

} // namespace engine_test_env
