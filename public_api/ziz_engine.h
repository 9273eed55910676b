// ZizEngine: the public classes' bridge to the client runtime (Ziz_*). It
// configures and initialises the client, opens and starts it for the device
// account, receives every client notification and hands it to its callbacks,
// keeps the client awake or asleep with the app's foreground state and the
// network, runs the logout and login time-outs on the main queue, converts
// user ids to user URIs, writes the public classes' log lines into the
// client's log and commits log archives.
//
// The client runtime is reached only through the table of entry points of
// public_api/ziz_cli_api.h, which tests replace with a recording double.
//
// Threads: meant for the main thread (the main queue of
// platform/mainqueue); the time-outs and the forced logout run there. The
// callback lists are kept under a lock of their own and copied before the
// calls; log lines may come from any thread.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_log.h"
#include "public_api/wexo_net.h"
#include "public_api/wexo_params.h"
#include "public_api/wexo_result.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wexo::api {

// What ZizEngine hands to the engine.
struct WEXO_API WexoInitParam {
    std::string appVer;
    std::string sdkInfoDir;
    std::string sdkLogDir;
    int sdkLogLevel = 0;
    std::string PemslLibPath;
    std::string serverAddress;
    WexoText appkey;
    bool isEncrypt = false;
};

// A receiver of the client's notifications (the engine).
class WEXO_API ZizEngineCallback {
public:
    virtual ~ZizEngineCallback() = default;
    // The notification name, its cookie and its JSON text ("" without).
    virtual void onNotify(const std::string &name, int cookie, const std::string &info) = 0;
};

// Hooks around the client's start.
class WEXO_API ZizEngineInitCallback {
public:
    virtual ~ZizEngineInitCallback() = default;
    // Right before the client starts, with the client's statistics switch.
    virtual void beforeCliStart(bool stsEnable) = 0;
    // Right after the client started.
    virtual void afterCliStart() = 0;
};

class WEXO_API ZizEngine {
public:
    // The process-wide bridge, made on first use, never destroyed.
    static ZizEngine &shared();

    // Configures and initialises the client and starts it (succ: the client initialised).
    WexoResult initialize(const WexoInitParam &param);
    // Opens, configures and starts the client for the device account; succ NO with the cookie.
    WexoResult login(const std::string &serverAddress);
    // Starts the logout (succ YES always); the answer comes as a notification.
    WexoResult logout();
    void uninitialize();
    void destroy();
    bool inited() const { return inited_.load(); }

    // The next cookie (the first is 1); cookies go on across engines.
    int genCookie();
    int cookie() const { return cookie_.load(); }
    WexoText getDeviceId();

    // A receiver not yet listed is added (null ignored).
    void addCallback(ZizEngineCallback *callback);
    void removeCallback(ZizEngineCallback *callback);
    void addInitCallback(ZizEngineInitCallback *callback);
    void removeInitCallback(ZizEngineInitCallback *callback);

    // One-shot time-outs on the main queue; arming one cancels the running one.
    void startLoginTimer(int seconds);
    void stopLoginTimer();
    void startLogoutTimer(int seconds);
    void stopLogoutTimer();
    bool loginTimerArmed() const;
    bool logoutTimerArmed() const;
    // Stops and closes the client on the main queue and reports the logout (57600).
    void forceLogout();
    void refreshClient();

    void setArcChannelEnable(bool enable) { arcChannel_ = enable; }
    bool arcChannel() const { return arcChannel_; }
    void setForeground(bool foreground);
    bool foreground() const { return foreground_.load(); }
    bool hasNet() const { return hasNet_.load(); }
    // Wakes the client or lets it sleep after the foreground and network state.
    void dealActive();
    void netChange(const WexoNetParam &param);

    // The user's URI from its user id / the user id from a URI (the input when not convertible).
    std::string userIdToUserUri(const std::string &userId);
    std::string userUriToUserId(const std::string &userUri);

    // A public class's log line into the client log (module "WexoSDK").
    WexoResult log(const WexoLogParam &param);
    // Commits the log archives with the memo (nil: "").
    WexoResult uploadLog(const WexoText &memo);

    // A client notification: to every callback, in order.
    void dealNotify(const std::string &name, size_t cookie, const std::string &info);

    // Set while the app has calls / a media channel exists: the client stays awake.
    std::atomic<bool> hasCalls{false};
    std::atomic<bool> hasMediaChannel{false};
    std::atomic<bool> sendAlert{true};
    WexoText appkey() const;

    // The wall clock the archive names read (null: the system clock).
    void setWallClockForTesting(std::function<std::chrono::system_clock::time_point()> now);

private:
    ZizEngine();
    void arm(uint32_t ZizEngine::*timer, int seconds, void (ZizEngine::*fire)());
    void cancel(uint32_t ZizEngine::*timer);
    void loginTimeout();
    void logoutTimeout();
    void observeApp();
    void unobserveApp();
    std::chrono::system_clock::time_point wallNow() const;

    mutable std::mutex mu_;
    std::atomic<bool> inited_{false};
    std::atomic<int> cookie_{0};
    std::atomic<bool> hasNet_{true};
    bool arcChannel_ = false;
    WexoText appkey_;
    std::vector<ZizEngineCallback *> callbacks_;
    std::vector<ZizEngineInitCallback *> initCallbacks_;
    uint32_t loginTimer_ = 0, logoutTimer_ = 0; // main-queue post ids, 0 when not armed
    std::atomic<bool> foreground_{true};
    std::vector<uint64_t> appObservers_;
    std::shared_ptr<WexoLogBridge> logBridge_;
    std::function<std::chrono::system_clock::time_point()> wallClock_;
};

} // namespace wexo::api
