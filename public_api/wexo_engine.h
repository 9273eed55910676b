// WexoEngine: the app's entry into the system. createEngine makes the one
// engine of the process, turns the app's configuration into the client's
// initialisation (ZizEngine), and then brings up the media framework bridge,
// the network monitor, the media device and the channel table before it
// registers the app's handler. The engine receives the client's
// notifications, the framework's events and the network changes.
//
// Also: the "WexoSDK" log lines of the app (info, error, debug) and the log
// upload, the SDK's version texts.
//
// Threads: creation and destruction are meant for the main thread (the main
// queue of platform/mainqueue); the process's engine reference is kept under
// a lock of its own, and the handler list under the engine's.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_media_device.h"
#include "public_api/wexo_net.h"
#include "public_api/wexo_params.h"
#include "public_api/zez_engine.h"
#include "public_api/ziz_engine.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wexo::api {

class WexoAdvanced;
class WexoChannel;

// The app's event handler: optional methods, each with its implemented bit.
class WEXO_API WexoEventHandler {
public:
    enum : uint32_t { kOnClientInitResult = 1 };
    explicit WexoEventHandler(uint32_t implemented) : implemented_(implemented) {}
    virtual ~WexoEventHandler() = default;
    uint32_t implemented() const { return implemented_; }
    // Whether provisioning of the device account succeeded.
    virtual void onClientInitResult(bool result);

private:
    const uint32_t implemented_;
};

// The app-facing configuration; its defaults are those of a new one.
struct WEXO_API WexoEngineConfig {
    WexoEngineConfig();
    // The defaults, then the folders and server of `given` where not empty, its level and switch.
    static std::shared_ptr<WexoEngineConfig> dealEmptyParam(const WexoEngineConfig &given);

    WexoText sdkInfoDir;    // <Documents>/KorvaneCloud
    WexoText sdkLogDir;     // sdkInfoDir + "/log"
    WexoText serverAddress; // "http:<entry host>:8080"
    int64_t sdkLogLevel = 2;
    bool isEncrypt = false;
};

class WEXO_API WexoEngine : public std::enable_shared_from_this<WexoEngine>,
                            public ZizEngineCallback,
                            public ZezEngineCallback,
                            public WexoNetListener,
                            public WexoMediaDeviceEngine {
public:
    // The one engine (the existing one when there is one); nil for a nil app id or handler,
    // a folder that cannot be made, or a client that does not initialise.
    static std::shared_ptr<WexoEngine> createEngine(const WexoText &appId,
                                                    const std::shared_ptr<WexoEventHandler> &handler,
                                                    const std::shared_ptr<WexoEngineConfig> &config);
    // Tears the engine down; nothing without one.
    static void destroy();
    // The process's engine, nil when none.
    static std::shared_ptr<WexoEngine> shared();

    static std::string getSdkVersion();
    static std::string getVersionInfo();
    // <main bundle>/Frameworks/<name>.framework/<name>
    static std::string findNativeLibraryPath(const std::string &name);

    // "WexoLog<Level>-<version>:<tag> <message>" into the client log.
    static void info(const char *tag, const char *format, ...) __attribute__((format(printf, 2, 3)));
    static void error(const char *tag, const char *format, ...) __attribute__((format(printf, 2, 3)));
    static void debug(const char *tag, const char *format, ...) __attribute__((format(printf, 2, 3)));
    // 0 when the log commit was accepted, else 7.
    static int64_t uploadLog(const WexoText &memo);

    WexoEngine();
    ~WexoEngine() override;

    void addCallback(const std::shared_ptr<WexoEventHandler> &handler);
    void removeCallback(const std::shared_ptr<WexoEventHandler> &handler);
    std::vector<std::shared_ptr<WexoEventHandler>> callbacks() const;

    void setConfig(const std::shared_ptr<WexoEngineConfig> &config);
    std::shared_ptr<WexoEngineConfig> config() const;
    void setAppkey(const WexoText &appkey);
    WexoText appkey() const;
    // The monitor's view: whether there is a network and its type; the signed-in user id.
    bool hasNet() const;
    int64_t netType() const;
    WexoText serverUid() const;

    int64_t statusBarOrientation = 1;
    bool volumeChangeNotify = false;
    int timeout = 0;
    // channel id -> channel
    std::map<std::string, std::shared_ptr<WexoChannel>> rtcChannels;
    std::shared_ptr<WexoMediaDevice> mediaDevice;
    std::shared_ptr<WexoAdvanced> advanced;
    std::shared_ptr<WexoMediaConfig> mediaConfig;

    // ZizEngineCallback: the client's notifications.
    void onNotify(const std::string &name, int cookie, const std::string &info) override;
    // ZezEngineCallback: the media framework's events.
    void onZezNotify(const char *name, int cookie, const char *info) override;
    // WexoNetListener: the monitor's type changes, handed to the client in its numbering.
    void onNetChange(int64_t newNetType, int64_t oldNetType) override;
    // WexoMediaDeviceEngine.
    void notifyCameraUpdate(bool async) override;
    void notifyScreenCaptureStop(bool async) override;

    // Monitor type 2 (cellular) -> 0, 1 (Wi-Fi) -> 256, else -2 (none).
    static int translateToZizNetType(int64_t netType);
    // 0, 1, 2 stay; anything else -> 3.
    static int translateToZizLogLevel(int64_t level);

    // The app's handlers hear of provisioning.
    void notifyClientInitResult(bool result, bool async);

private:
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<WexoEventHandler>> handlers_;
    std::shared_ptr<WexoEngineConfig> config_;
    WexoText appkey_;
};

} // namespace wexo::api
