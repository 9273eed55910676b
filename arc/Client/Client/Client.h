// The login client of the cloud service: one object per cloud session of the app, made by
// Client::create over an application "Client" of its own whose network driver is a router
// client. It fetches the app configuration from the AccountEntry object, keeps one login session
// with back-off and token-error handling, and reports its configuration status, its client
// status and its persisted record to a listener.
//
// Threads: every operation may be called from any thread. The listener and the schedulers are
// called on the application's scheduler thread ("run2"), with the client lock released, so they
// may call back into the client. close() called on one of the client's own threads starts the
// shutdown and returns.
#pragma once

#include "Common/Application.h"
#include "Common/Common.h"
#include "Common/CommonTypes.h"

namespace Common {
class RouterClient;
}

namespace Client {

enum ClientStatus : int {
    StatusStopped = 0,
    StatusLogining = 1,
    StatusLogined = 2,
    StatusAlived = 3,
    StatusConnecting = 4,
    StatusConnected = 5,
    StatusLogouting = 6,
    StatusLogouted = 7,
    StatusLoginError = 8,
    StatusLogoutError = 9,
};

enum ErrorReason : int {
    ReasonSuccess = 0,
    ReasonNetworkError = 1,
    ReasonInvalidAppKey = 2,
    ReasonServerNotReady = 3,
    ReasonInvalidDomain = 4,
    ReasonInvalidAccount = 5,
    ReasonBannedAccount = 6,
    ReasonDeletedAccount = 7,
    ReasonInvalidPassword = 8,
    ReasonThirdAuthError = 9,
    ReasonAnotherDeviceLogined = 10,
    ReasonServerBusy = 11,
    ReasonServerKickOff = 12,
    ReasonSameSessionLogin = 13,
    ReasonSameDeviceLogin = 14,
    ReasonNotLogined = 15,
    ReasonTokenMismatch = 16,
    ReasonUnknown = 17,
};

enum ConfigStatus : int {
    ConfigGetting = 0,
    ConfigReady = 1,
    ConfigError = 2,
};

// Texts of the values ("StatusLogined", "ReasonSuccess", "ConfigReady"); others as decimals.
Common::String getClientStatus(ClientStatus status);
Common::String getErrorReason(ErrorReason reason);
Common::String getConfigStatus(ConfigStatus status);

class ClientListener : virtual public Common::Shared {
public:
    virtual void onConfigsChanged(ConfigStatus status, ErrorReason reason) = 0;
    virtual void onStatusChanged(ClientStatus status, ErrorReason reason) = 0;
    // The encoded record, to be handed back to the next Client::create.
    virtual void onLocalStorageChanged(const Common::Stream& storage) = 0;
    virtual void onVoipSocketOpen(int socket) = 0;
    virtual void onVoipSocketClose(int socket) = 0;
    virtual void onOfflineMessagePosChanged(long long pos) = 0;
    // True when the listener handled the notification at once.
    virtual bool onNotification_begin(long long id, const Common::StrStrMap& params) = 0;
    ~ClientListener() override {}
};

class ClientScheduler : virtual public Common::Shared {
public:
    virtual void onSchd() = 0;
    virtual void onNetworkChanged() {}
    virtual void onClientStatusChanged(ClientStatus, ErrorReason) {}
    ~ClientScheduler() override {}
};

class MessageReceiver : virtual public Common::Shared {
public:
    virtual void onOnlineMessage(const Common::String& type, const Common::StrStrMap& params, const Common::Stream& data,
                                 const Common::Handle<Common::ServerCall>&)
    {
        onOnlineMessage(type, params, data);
    }
    virtual void onOnlineMessage(const Common::String& type, const Common::StrStrMap& params,
                                 const Common::Stream& data) = 0;
    virtual void onOfflineMessage(const Common::String& type, const Common::StrStrMap& params,
                                  const Common::Stream& data) = 0;
    ~MessageReceiver() override {}
};

class Client : virtual public Common::Shared {
public:
    virtual Common::Handle<Common::Application> getApplication() = 0;
    virtual Common::Handle<Common::RouterClient> getRouterClient() = 0;
    virtual void addScheduler(const Common::Handle<ClientScheduler>& scheduler) = 0;
    virtual void removeScheduler(const Common::Handle<ClientScheduler>& scheduler) = 0;
    // False (the receiver not kept) when one is already registered for the type and name.
    virtual bool addMessageReceiver(const Common::String& type, const Common::Handle<MessageReceiver>& receiver) = 0;
    virtual void removeMessageReceiver(const Common::String& type) = 0;
    virtual bool addMessageReceiver(const Common::String& type, const Common::String& name,
                                    const Common::Handle<MessageReceiver>& receiver) = 0;
    virtual void removeMessageReceiver(const Common::String& type, const Common::String& name) = 0;
    virtual void clearLocalClientPropertys() = 0;
    virtual void setClientProperty(const Common::String& name, const Common::String& value) = 0;
    virtual void setClientPropertys(const Common::StrStrMap& props) = 0;
    virtual void setOfflineMessagePos(long long pos) = 0;
    virtual void setAliveEnable(bool enable, int period) = 0;
    virtual void setLocation(double longitude, double latitude) = 0;
    virtual void setChannelEnable(bool enable) = 0;
    virtual void setNetworkChanged() = 0;
    virtual void setClientBackground(bool background) = 0;
    virtual void setClientForceLogin(bool force) = 0;
    virtual void setClientAlwaysTryAlive(bool always) = 0;
    virtual void setLoginOkFlag(bool ok) = 0;
    virtual void setClientPassword(const Common::String& password) = 0;
    virtual void onNotification_end(long long id) = 0;
    virtual void workModeIncRef() = 0;
    virtual void workModeDecRef() = 0;
    virtual bool isInWorkMode() = 0;
    virtual bool isConfigReady() = 0;
    // The value of the login's out parameters or of the app configuration; an "ENC(...)" part
    // comes back deciphered when the client's cipher takes it.
    virtual Common::String getAppConfig(const Common::String& key) = 0;
    virtual Common::Handle<Common::ObjectAgent> getUserEntry() = 0;
    virtual Common::Handle<Common::ObjectAgent> getAccountEntry() = 0;
    virtual void startConnect(const Common::String& account, const Common::String& sessionId,
                              const Common::String& password) = 0;
    virtual void stopConnect() = 0;
    virtual void logout() = 0;
    virtual void checkRequests() = 0;
    virtual void close() = 0;
    virtual ConfigStatus getConfigStatus(ErrorReason& reason) = 0;
    virtual ClientStatus getClientStatus(ErrorReason& reason) = 0;
    virtual Common::String getKickOffReason() = 0;
    virtual Common::String getAccountId() = 0;
    virtual Common::String getSessionId() = 0;
    virtual Common::String getUserId() = 0;
    // One "key:value\r\n" line per router the router client learnt, in key order.
    virtual Common::String getRouterInfo() = 0;
    virtual Common::String getPathProperties() = 0;
    virtual Common::String getCc() = 0;
    virtual bool getClientLoadResult() = 0;
    virtual bool getChannelEnable() = 0;
    virtual Common::Handle<Common::ObjectAgent> createAgent(const Common::String& oid, bool cached) = 0;
    virtual bool addServer(const Common::String& name, const Common::Handle<Common::ObjectServer>& server) = 0;
    virtual void removeServer(const Common::String& name) = 0;
    ~Client() override {}

    // The ARC layer's log function (level 0 errors, 1 the rest; printf format); null until set.
    static void (*_pfn_log)(int level, const char* fmt, ...);
};

// An empty handle when router, entry or appkey is empty or the construction fails.
Common::Handle<Client> create(const Common::String& router, const Common::String& entry, const Common::String& appkey,
                              const Common::StrStrMap& configs, const Common::StrStrMap& routerConfigs,
                              const Common::Stream& localStorage, const Common::Handle<ClientListener>& listener,
                              const Common::String& trace);

// Forwards Common's log records to Client::_pfn_log (installed by the client at creation).
void Client_LogCallback(int level, const char* module, const Common::String& text);

} // namespace Client
