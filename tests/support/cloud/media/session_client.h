// A login client for media sessions in tests and tools: its own application (and so its own
// network driver), an optional router client, the schedulers it ticks when asked (tick) or every
// 50 ms on a thread of its own (startTicker), a channel switch and a work-mode count. Logs in
// nowhere: only what a media session uses of a login client.
//
// Threads: every operation may be called from any thread; the schedulers are called with the
// client's mutex released.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Router/RouterClientI.h"
#include "arc/Client/Client/Client.h"

namespace cloudtest {

class SessionClient : public Client::Client {
public:
    // router: the router client the sessions open overlay connections on (may be empty); app: an
    // application to use instead of one of its own, made with `configs`.
    explicit SessionClient(const std::string& name,
                           const Common::Handle<Common::RouterClient>& router = Common::Handle<Common::RouterClient>(),
                           const Common::Handle<Common::Application>& app = Common::Handle<Common::Application>(),
                           const Common::StrStrMap& configs = Common::StrStrMap());
    ~SessionClient() override;

    // One tick of every scheduler.
    void tick();
    void networkChanged();
    void startTicker(int periodMs = 50);
    void stopTicker();
    // Stops the ticker and shuts the application down.
    void shutdown();
    int schedulers();
    int workMode() const { return _workMode.load(); }
    void setChannelEnableFlag(bool on) { _channel = on; }

    Common::Handle<Common::Application> getApplication() override { return _app; }
    Common::Handle<Common::RouterClient> getRouterClient() override { return _router; }
    void addScheduler(const Common::Handle<::Client::ClientScheduler>& scheduler) override;
    void removeScheduler(const Common::Handle<::Client::ClientScheduler>& scheduler) override;
    bool addMessageReceiver(const Common::String&, const Common::Handle<::Client::MessageReceiver>&) override
    {
        return true;
    }
    void removeMessageReceiver(const Common::String&) override {}
    bool addMessageReceiver(const Common::String&, const Common::String&,
                            const Common::Handle<::Client::MessageReceiver>&) override
    {
        return true;
    }
    void removeMessageReceiver(const Common::String&, const Common::String&) override {}
    void clearLocalClientPropertys() override {}
    void setClientProperty(const Common::String&, const Common::String&) override {}
    void setClientPropertys(const Common::StrStrMap&) override {}
    void setOfflineMessagePos(long long) override {}
    void setAliveEnable(bool, int) override {}
    void setLocation(double, double) override {}
    void setChannelEnable(bool enable) override { _channel = enable; }
    void setNetworkChanged() override { networkChanged(); }
    void setClientBackground(bool) override {}
    void setClientForceLogin(bool) override {}
    void setClientAlwaysTryAlive(bool) override {}
    void setLoginOkFlag(bool) override {}
    void setClientPassword(const Common::String&) override {}
    void onNotification_end(long long) override {}
    void workModeIncRef() override { ++_workMode; }
    void workModeDecRef() override { --_workMode; }
    bool isInWorkMode() override { return _workMode.load() > 0; }
    bool isConfigReady() override { return true; }
    Common::String getAppConfig(const Common::String&) override { return Common::String(); }
    Common::Handle<Common::ObjectAgent> getUserEntry() override { return Common::Handle<Common::ObjectAgent>(); }
    Common::Handle<Common::ObjectAgent> getAccountEntry() override { return Common::Handle<Common::ObjectAgent>(); }
    void startConnect(const Common::String&, const Common::String&, const Common::String&) override {}
    void stopConnect() override {}
    void logout() override {}
    void checkRequests() override {}
    void close() override { shutdown(); }
    ::Client::ConfigStatus getConfigStatus(::Client::ErrorReason& reason) override
    {
        reason = ::Client::ReasonSuccess;
        return ::Client::ConfigReady;
    }
    ::Client::ClientStatus getClientStatus(::Client::ErrorReason& reason) override
    {
        reason = ::Client::ReasonSuccess;
        return ::Client::StatusConnected;
    }
    Common::String getKickOffReason() override { return Common::String(); }
    Common::String getAccountId() override { return Common::String(); }
    Common::String getSessionId() override { return Common::String(); }
    Common::String getUserId() override { return Common::String(); }
    Common::String getRouterInfo() override { return Common::String(); }
    Common::String getPathProperties() override { return Common::String(); }
    Common::String getCc() override { return Common::String(); }
    bool getClientLoadResult() override { return true; }
    bool getChannelEnable() override { return _channel.load(); }
    Common::Handle<Common::ObjectAgent> createAgent(const Common::String& oid, bool cached) override;
    bool addServer(const Common::String&, const Common::Handle<Common::ObjectServer>&) override { return false; }
    void removeServer(const Common::String&) override {}

private:
    Common::Handle<Common::Application> _app;
    Common::Handle<Common::RouterClient> _router;
    std::mutex _mu;
    std::vector<Common::Handle<::Client::ClientScheduler>> _schedulers;
    std::atomic<int> _workMode{0};
    std::atomic<bool> _channel{false};
    std::atomic<bool> _quit{false};
    std::thread _ticker;
    bool _shut = false;
};

} // namespace cloudtest
