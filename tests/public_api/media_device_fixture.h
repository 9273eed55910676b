// Shared set-up of the media device tests: the engine object as the device
// and the screen-sharing manager see it (a recorder of what it is told, with
// the engine's handling of the broadcast signals), and a fixture that brings
// up the bridge and one device over the platform's default cameras, the
// stepped virtual audio unit and the framework's call lines.
#pragma once

#include "platform/appinfo/app_info.h"
#include "platform/appinfo/app_state.h"
#include "platform/audio/audio_session.h"
#include "platform/audio/voice_processing_unit.h"
#include "platform/camera/capture_session.h"
#include "platform/mainqueue/main_queue.h"
#include "platform/render/display_link.h"
#include "public_api/wexo_media_device.h"
#include "public_api/wexo_screen_sharing.h"
#include "public_api/zez_engine.h"
#include "tests/public_api/public_api_test_util.h"
#include "zez/zez.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace media_device_test {

using namespace wexo::api;

// What the device and the manager tell the engine; on the broadcast signals
// it does what the engine does: the begin sets the device's screen-capture
// id, the close clears it and, when it was set, reports one stop.
class FakeEngine : public WexoMediaDeviceEngine, public WexoScreenSharingCallback {
public:
    FakeEngine() : WexoScreenSharingCallback(kOnBroadcastBegin | kOnBroadcastClosed) {}
    void notifyCameraUpdate(bool async) override
    {
        std::lock_guard<std::mutex> l(mu);
        cameraUpdates.push_back(async);
    }
    void notifyScreenCaptureStop(bool) override { stops++; }
    void onBroadcastBegin() override
    {
        begins++;
        if (auto d = WexoMediaDevice::shared())
            d->setCurrentScreenCaptureId(d->screenCaptureVideoFileId());
    }
    void onBroadcastClosed() override
    {
        closes++;
        if (auto d = WexoMediaDevice::shared(); d && d->takeCurrentScreenCaptureId())
            stops++;
    }
    std::vector<bool> updates()
    {
        std::lock_guard<std::mutex> l(mu);
        return cameraUpdates;
    }

    std::mutex mu;
    std::vector<bool> cameraUpdates;
    std::atomic<int> stops{0}, begins{0}, closes{0};
};

// The framework's call and log lines.
inline std::mutex g_zezLinesMu;
inline std::vector<std::string> g_zezLines;

inline int zezLog(int, const char *text)
{
    std::lock_guard<std::mutex> l(g_zezLinesMu);
    g_zezLines.push_back(text ? text : "");
    return 0;
}

class DeviceFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        wexo::platform::DisplayLink::setStepped(true);
    }
    void SetUp() override
    {
        clearLines();
        Zez_LogSetLevel(0);
        Zez_LogSetCallback(zezLog);
        log = public_api_test::LogCapture::install();
        wexo::platform::CameraSystem::shared().reset();
        wexo::platform::AudioSession::shared().reset();
        wexo::platform::VoiceProcessingUnit::faults().clear();
        wexo::platform::VirtualAudioConfig audio;
        audio.realTime = false;
        audio.framesPerCycle = {160};
        wexo::platform::VoiceProcessingUnit::useVirtualBackEnd(audio);
        wexo::platform::appBecomeActive();
        engine = std::make_shared<FakeEngine>();
        makeDevice();
    }
    void TearDown() override
    {
        WexoMediaDevice::destroy();
        WexoScreenSharingManager::destroy();
        wexo::platform::MainQueue::instance().drain();
        Papp_SetOsVersion(nullptr);
        wexo::platform::VoiceProcessingUnit::useVirtualBackEnd(wexo::platform::VirtualAudioConfig{});
        wexo::platform::VoiceProcessingUnit::faults().clear();
        wexo::platform::CameraSystem::shared().reset();
        public_api_test::LogCapture::done();
        Zez_LogSetCallback(nullptr);
    }
    // A new process-wide device (the bridge initialised again, as the engine does).
    void makeDevice()
    {
        WexoMediaDevice::destroy();
        ASSERT_TRUE(ZezEngine::shared().initialize().succ);
        device = WexoMediaDevice::initWithRtcEngine(engine);
        ASSERT_TRUE(device);
        wexo::platform::MainQueue::instance().drain();
    }
    static std::vector<std::string> lines(const std::string &part)
    {
        std::lock_guard<std::mutex> l(g_zezLinesMu);
        std::vector<std::string> out;
        for (auto &s : g_zezLines)
            if (s.find(part) != std::string::npos)
                out.push_back(s);
        return out;
    }
    // Index of the first line holding `part` (the count when none does).
    static size_t lineAt(const std::string &part)
    {
        std::lock_guard<std::mutex> l(g_zezLinesMu);
        for (size_t i = 0; i < g_zezLines.size(); ++i)
            if (g_zezLines[i].find(part) != std::string::npos)
                return i;
        return g_zezLines.size();
    }
    static void clearLines()
    {
        std::lock_guard<std::mutex> l(g_zezLinesMu);
        g_zezLines.clear();
    }
    // Lines of the device's own log.
    size_t logged(const std::string &text) { return log->count("WexoMediaDevice " + text); }

    std::shared_ptr<public_api_test::LogCapture> log;
    std::shared_ptr<FakeEngine> engine;
    std::shared_ptr<WexoMediaDevice> device;
};

} // namespace media_device_test
