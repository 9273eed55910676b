// WexoNet: the process-wide watcher of the internet connection. It keeps the
// current network type (0 none, 1 Wi-Fi or wired, 2 cellular, 3 any other
// status the monitor reports), follows the reachability monitor of the
// default route (platform/reachability) and tells every listener the new and
// the old type when the type changes; a change to the same type tells nobody.
//
// Threads: the monitor's change notifications arrive on the main queue and
// the listeners are called there, in the order they were added, from a copy
// of the list (a listener may add or remove listeners). The list and the
// type are kept under a lock of their own.
#pragma once

#include "public_api/wexo_api.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace wexo::api {

// A listener; the bit kOnNetChange of implemented() says that it answers onNetChange.
class WEXO_API WexoNetListener {
public:
    enum : uint32_t { kOnNetChange = 1 };
    explicit WexoNetListener(uint32_t implemented) : implemented_(implemented) {}
    virtual ~WexoNetListener() = default;
    uint32_t implemented() const { return implemented_; }
    virtual void onNetChange(int64_t newNetType, int64_t oldNetType);

private:
    const uint32_t implemented_;
};

// A change handed from the engine to the client bridge.
struct WEXO_API WexoNetParam {
    int64_t type = 0;   // 0: a network change
    int newNetType = 0; // in the client's numbering: cellular 0, Wi-Fi 256, none -2
    int oldNetType = 0;
};

class WEXO_API WexoNet {
public:
    // The one instance, made (and observing) on first use, never destroyed.
    static WexoNet &shared();

    // Stops observing the monitor's changes; the monitor itself keeps running.
    void uninit();
    // Adds a listener not yet listed (null is ignored); after uninit it also
    // starts observing again.
    void addCallback(const std::shared_ptr<WexoNetListener> &listener);
    void removeCallback(const std::shared_ptr<WexoNetListener> &listener);

    // The change handler: reads the new type and fans the change out.
    void reachabilityChanged();
    void notifyNetChange(int64_t newNetType, int64_t oldNetType);
    // The monitor's status, at most 3.
    static int64_t getNetType(int status);

    int64_t netType();
    bool hasNet();

private:
    WexoNet();
    void observe();

    std::mutex mu_;
    std::vector<std::shared_ptr<WexoNetListener>> callbacks_;
    int64_t netType_ = 0;
    uint64_t observer_ = 0;
};

} // namespace wexo::api
