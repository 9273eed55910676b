// Screen sharing through the broadcast upload extension runs in two
// processes; these classes carry its start and end between them.
//
// WexoScreenSharingManager (the host app, one per process) hears the
// extension's "<SampleHandlerStartScreenSharing>" and
// "<SampleHandlerCloseScreenSharing>" and tells its callback objects
// (onBroadcastBegin, onBroadcastClosed, in list order); when the app
// terminates it posts "<CloseScreenSharing>" so a running broadcast ends with
// it. The signals are the platform's notifications between the processes of
// one app group (platform/screen/darwin_notify.h), so the manager listens in
// the groups it is given: appGroupId when the app sets it, and the group of
// every broadcast the media device enables. Log lines under the tag
// "MorvScreenSharingManagerTAG".
//
// WexoBroadcastSampleHandler (the extension) forwards the broadcast's start
// and its video buffers to the media framework's extension side, and posts
// the end; it writes to the console (stderr).
//
// Threads: the signals arrive on the main queue; the callback list and the
// groups are kept under the manager's lock, and callbacks run outside it on
// a copy of the list. After destroy no signal reaches a callback object.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_params.h"

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wexo::platform {
class BroadcastController;
class DarwinNotifyCenter;
struct ScreenSampleBuffer;
} // namespace wexo::platform

namespace wexo::api {

class WexoMediaDevice;

// A callback object; the bits of implemented() say which methods it answers.
class WEXO_API WexoScreenSharingCallback {
public:
    enum : uint32_t { kOnBroadcastBegin = 1, kOnBroadcastClosed = 2 };
    explicit WexoScreenSharingCallback(uint32_t implemented) : implemented_(implemented) {}
    virtual ~WexoScreenSharingCallback() = default;
    uint32_t implemented() const { return implemented_; }
    virtual void onBroadcastBegin();
    virtual void onBroadcastClosed();

private:
    const uint32_t implemented_;
};

// Bitrate, frame rate and resolution of a screen share the channel announces (0: not set).
struct WEXO_API ScreenShareParam {
    int bitrate = 0;
    int frameRate = 0;
    int resolution = 0;
};

class WEXO_API WexoScreenSharingManager {
public:
    static constexpr const char *kStartSignal = "<SampleHandlerStartScreenSharing>";
    static constexpr const char *kCloseSignal = "<SampleHandlerCloseScreenSharing>";
    static constexpr const char *kCloseRequest = "<CloseScreenSharing>";

    // The process-wide manager: made once (a later call returns it and uses
    // no argument); a null callback is logged and not listed.
    static std::shared_ptr<WexoScreenSharingManager> create(const std::shared_ptr<WexoMediaDevice> &mediaDevice,
                                                            const std::shared_ptr<WexoScreenSharingCallback> &callback);
    static std::shared_ptr<WexoScreenSharingManager> shared();
    static void destroy();

    // Lists an object at most once; null is ignored.
    void addCallback(const std::shared_ptr<WexoScreenSharingCallback> &callback);
    void removeCallback(const std::shared_ptr<WexoScreenSharingCallback> &callback);
    std::vector<std::shared_ptr<WexoScreenSharingCallback>> callbacks();

    // The app's group id; setting one also listens to that group's signals.
    WexoText appGroupId();
    void setAppGroupId(const WexoText &appGroupId);
    // Listens to the signals of this app group (once per group); false for an unusable group id.
    bool observeGroup(const std::string &appGroupId);
    std::shared_ptr<WexoMediaDevice> mediaDevice();
    std::any picker; // for the app (the media framework shows its own picker)

    // The signal handlers (the process-wide manager's callbacks).
    void broadcastBegan();
    void broadcastClosed();
    // App termination: "<CloseScreenSharing>" to every group listened to.
    void appWillTerminate();

    ~WexoScreenSharingManager();

private:
    WexoScreenSharingManager() = default;
    void stopObserving();

    struct Group {
        std::shared_ptr<platform::DarwinNotifyCenter> center;
        uint64_t start = 0, close = 0;
    };
    std::mutex mu_;
    bool live_ = false;
    std::vector<std::shared_ptr<WexoScreenSharingCallback>> callbacks_;
    std::shared_ptr<WexoMediaDevice> mediaDevice_;
    WexoText appGroupId_;
    std::map<std::string, Group> groups_;
    uint64_t terminateObserver_ = 0;
};

// The notification handlers with the platform's signature (centre, observer,
// name, object, user information); all are ignored, both act on the
// process-wide manager.
WEXO_API void sampleHandlerStartScreenSharing(void *center, void *observer, const char *name, const void *object,
                                              const void *userInfo);
WEXO_API void sampleHandlerCloseScreenSharing(void *center, void *observer, const char *name, const void *object,
                                              const void *userInfo);

class WEXO_API WexoBroadcastSampleHandler {
public:
    static WexoBroadcastSampleHandler &shared();
    WexoText appGroupId; // for the app

    // Starts the framework's link to the host app (which then posts the start signal).
    static void broadcastStartedWithAppGroupId(const WexoText &appGroupId, platform::BroadcastController *sampleHandler);
    // Only video (type 1) goes to the framework; app audio (2) and microphone (3) are dropped.
    static void processSampleBuffer(const platform::ScreenSampleBuffer &sampleBuffer, int64_t type);
    // Posts "<SampleHandlerCloseScreenSharing>" to the group of the last start.
    static void broadcastFinished();
    static void broadcastResumed();
    static void broadcastPaused();

private:
    WexoBroadcastSampleHandler() = default;
};

} // namespace wexo::api
