// The login client's implementation: construction, activation and shutdown (ClientI.cpp), the
// login session and the tick (ClientLogin.cpp), the app configuration (ClientConfig.cpp) and the
// persisted record (ClientStorage.cpp). The keep-alive, properties and messages (ClientHooks.cpp),
// the object agents (ClientAgent.cpp) and the swap-calls exchange (ClientSwap.cpp) hook into the
// tick through the __*Schd and __stop* members.
//
// Locks: one recursive client lock (the RecMutex base) guards every field. It is released while
// the client calls its listener, its schedulers and its callers' reply callbacks; an RPC result
// takes it first and drops a result whose login attempt (`loginTime`) is no longer current.
#pragma once

#include <map>
#include <vector>

#include "Common/Pbe.h"
#include "Common/ValueCodec.h"
#include "Router/RouterClientI.h"
#include "arc/Client/Account/AccountPub1Agent.h"
#include "arc/Client/Client/Client.h"
#include "arc/Client/Client/ClientAgent.h"
#include "arc/Client/Client/ClientPubAgent.h"

namespace Client {

// Test seam: the router client a new client runs over (null restores RouterClient::create).
using RouterClientFactory = Common::Handle<Common::RouterClient> (*)();
void setRouterClientFactory(RouterClientFactory factory);

// The domain number an app key of 24 hex digits ("%08x%08x%08x") stands for, and a second word;
// false for any other key. The service derives the same numbers (tests/support/cloud/).
bool decomposeAppKey(const Common::String& appkey, unsigned& domain, unsigned& second);

// The cipher's pass phrase: the setting "Config.PassPhrase" of the configs when given, else the
// store password (Common::getFixedPassword). Empty: no cipher.
Common::String clientPassPhrase(const Common::StrStrMap& configs);

// "ENC(x)" in value deciphered by cipher (text around it kept); the value as given when there is
// no marker, no ")" after it, no cipher, or the text does not decipher.
Common::String checkAndDecrypt(const Common::Handle<Common::Pbe>& cipher, const Common::String& value);

// The router state (a map of 32-bit integers to strings in the binary codec) as
// "key:value\r\n" lines; what was read before a decoding fault.
Common::String routerInfoText(const Common::Stream& state);

// One message of an offline page (the binary value codec); false when it does not decode.
bool decodeOfflineMessage(const Common::Stream& data, Account::Message& message);

class ClientI : public Client,
                public Common::AppScheduler,
                public Common::AgentListener,
                public ClientExServer,
                public MessageReceiverServer,
                public Common::TimerListener,
                public Common::RecMutex {
public:
    struct LocalStorage {
        Common::String router;
        Common::String entry;
        Common::String appkey;
        Common::Stream routerState;
        Common::StrStrMap appConfigs;
        Common::String cc;
        Common::String accountEntry;
        Common::String aliveEntry;
        Common::String userEntry;
        double latitude = 0;
        double longitude = 0;
        long long configTime = 0;
        long long configFailTime = 0;
        Common::String rateLimitRules;

        LocalStorage() = default;
        LocalStorage(LocalStorage&&) = default;
        LocalStorage& operator=(LocalStorage&&) = default;
        LocalStorage(const LocalStorage&) = default;
        LocalStorage& operator=(const LocalStorage&) = default;
        void __write(const Common::OputStreamPtr& os) const;
        // False (the record partly read) when the stream ends early or holds a bad value.
        bool __read(const Common::IputStreamPtr& is);
        Common::Stream encode() const;
        // Decodes a whole binary stream; false when it does not hold exactly one record.
        bool decode(const Common::Stream& data);
    };

    ClientI(const Common::String& router, const Common::String& entry, const Common::String& appkey,
            const Common::StrStrMap& configs, const Common::StrStrMap& routerConfigs, const Common::Stream& localStorage,
            const Common::Handle<Common::Application>& application, const Common::Handle<ClientListener>& listener,
            const Common::String& trace);
    ~ClientI() override;

    // Client
    Common::Handle<Common::Application> getApplication() override;
    Common::Handle<Common::RouterClient> getRouterClient() override;
    void addScheduler(const Common::Handle<ClientScheduler>& scheduler) override;
    void removeScheduler(const Common::Handle<ClientScheduler>& scheduler) override;
    bool addMessageReceiver(const Common::String& type, const Common::Handle<MessageReceiver>& receiver) override;
    void removeMessageReceiver(const Common::String& type) override;
    bool addMessageReceiver(const Common::String& type, const Common::String& name,
                            const Common::Handle<MessageReceiver>& receiver) override;
    void removeMessageReceiver(const Common::String& type, const Common::String& name) override;
    void clearLocalClientPropertys() override;
    void setClientProperty(const Common::String& name, const Common::String& value) override;
    void setClientPropertys(const Common::StrStrMap& props) override;
    void setOfflineMessagePos(long long pos) override;
    void setAliveEnable(bool enable, int period) override;
    void setLocation(double longitude, double latitude) override;
    void setChannelEnable(bool enable) override;
    void setNetworkChanged() override;
    void setClientBackground(bool background) override;
    void setClientForceLogin(bool force) override;
    void setClientAlwaysTryAlive(bool always) override;
    void setLoginOkFlag(bool ok) override;
    void setClientPassword(const Common::String& password) override;
    void onNotification_end(long long id) override;
    void workModeIncRef() override;
    void workModeDecRef() override;
    bool isInWorkMode() override;
    bool isConfigReady() override;
    Common::String getAppConfig(const Common::String& key) override;
    Common::Handle<Common::ObjectAgent> getUserEntry() override;
    Common::Handle<Common::ObjectAgent> getAccountEntry() override;
    void startConnect(const Common::String& account, const Common::String& sessionId,
                      const Common::String& password) override;
    void stopConnect() override;
    void logout() override;
    void checkRequests() override;
    void close() override;
    ConfigStatus getConfigStatus(ErrorReason& reason) override;
    ClientStatus getClientStatus(ErrorReason& reason) override;
    Common::String getKickOffReason() override;
    Common::String getAccountId() override;
    Common::String getSessionId() override;
    Common::String getUserId() override;
    Common::String getRouterInfo() override;
    Common::String getPathProperties() override;
    Common::String getCc() override;
    bool getClientLoadResult() override;
    bool getChannelEnable() override;
    Common::Handle<Common::ObjectAgent> createAgent(const Common::String& oid, bool cached) override;
    bool addServer(const Common::String& name, const Common::Handle<Common::ObjectServer>& server) override;
    void removeServer(const Common::String& name) override;

    // AppScheduler
    bool onActivate() override;
    void onDeactivate() override;
    void onShutdown() override;
    void onSchd() override;
    void onUpdateConfigs() override;

    // AgentListener
    Common::Handle<Common::Connection> onGetConnection(const Common::Handle<Common::ObjectAgent>&,
                                                       const Common::String&) override
    {
        return Common::Handle<Common::Connection>();
    }
    void onChangeConnection(const Common::Handle<Common::ObjectAgent>& agent,
                            const Common::Handle<Common::Connection>& connection) override;

    // ClientExServer, MessageReceiverServer
    bool __ex(const Common::Handle<Common::ServerCall>& call, const Common::String& cmd,
              const Common::IputStreamPtr& in) override;
    bool checkAlive(const Common::Handle<Common::ServerCall>& call, int& period) override;
    void notifyCalls_begin(const Common::Handle<Common::ServerCall>& call, long long id,
                           const Common::StrStrMap& params) override;
    bool notifyDisconnect(const Common::Handle<Common::ServerCall>& call, const Common::String& reason) override;
    bool recvOnlineMessage(const Common::Handle<Common::ServerCall>& call, const Common::String& type,
                           const Common::StrStrMap& params, const Common::Stream& content) override;
    bool moreOfflineMessages(const Common::Handle<Common::ServerCall>& call, long long last) override;

    // TimerListener
    void onTimeout(const Common::Handle<Common::Timer>& timer) override;

    // Results of the session's requests (ClientLogin.cpp, ClientConfig.cpp).
    void onLoginResult(long long loginTime, bool ok, const Common::String& userId, const Common::String& token,
                       const Common::StrStrMap& outParams, const Common::String& reason);
    void onLogoutResult(long long loginTime, bool ok, const Common::String& reason);
    void onAppConfigsResult(bool ok, const Common::StrStrMap& configs, const Common::String& accountEntry,
                            const Common::String& aliveEntry, const Common::String& userEntry,
                            const Common::String& reason);
    // Token errors of the keep-alive, property, offline-message and swap-calls results; lock held.
    void __onTokenError(const Common::String& token, const Common::String& reason);

    // The state dump's second line (token masked); lock held.
    Common::String __serverInfoLine();

    // Login of the client: the fields the tick and the results use (lock held).
    void __doLoginSession();
    void __stopLoginSession();
    void __doLogoutSession();
    void __doGetAppConfigs();
    Common::String __getAppConfig(const Common::String& key);
    Common::Handle<Common::ObjectAgent> __getAccountEntryAgent();
    void __saveRouterConfigsSchd();
    long long __newLoginTime();
    static unsigned __nonZeroTick();
    void __setClientStatus(ClientStatus status, ErrorReason reason);

    // Hooks of the keep-alive, swap-calls, properties, messages and agent upkeep (lock held).
    void __stopAlive();
    void __stopSwapCalls();
    void __registerAliveSchd();
    void __swapCallsSchd();
    void __propsSchd();
    void __offlineSchd();
    void __notificationsSchd();
    void __agentsSchd();

    // Keep-alive (ClientHooks.cpp; lock held).
    void __doRegisterAlive();
    void onRegisterAliveResult(const Common::Handle<Common::ObjectAgent>& agent, const Common::String& token, bool ok,
                               const Common::String& reason);

    // Properties and offline messages (ClientHooks.cpp; lock held unless said).
    void __onRequestFailure(const Common::String& token, const Common::String& reason, unsigned& retryTick);
    void __doSetSessionProps();
    void onSetSessionPropsResult(long long loginTime, const Common::String& token, bool ok, const Common::String& reason);
    void __applyUserEntryProps();
    bool __offlineFetchDue();
    void __doGetOfflineMessages();
    void onGetOfflineMessagesResult(long long loginTime, const Common::String& token, bool ok,
                                    const Common::LongStreamMap& page, long long last, const Common::String& reason);
    // Takes the lock itself and releases it while the receivers run.
    void __recvOfflineMessages(const Common::LongStreamMap& page, long long last);
    void __setOfflineMessageLast(long long last);
    // Object agents and their calls (ClientAgent.cpp; lock taken inside).
    void startObjectAgent(ObjectAgentI* agent);
    void stopObjectAgent(ObjectAgentI* agent);
    void startIncomingCall(const Common::Handle<IncomingCall>& call);
    bool stopIncomingCall(IncomingCall* call);
    int cachedAgents();

    // The swap-calls exchange (ClientSwap.cpp; lock held).
    void __doSwapCalls();
    void __recvServerCalls(const Account::SwapCalls& batch);
    void __dispatchOutgoingCall(int id, const Account::Request& request);
    void finishOutgoingCall(int id, int result, const Common::Stream& data); // takes the lock
    void __adjustOutParams(Common::StrStrMap& outParams, bool replace);
    // True the first time a request id of the service's current numbering comes.
    bool __admitServerRequest(unsigned id);
    void __clearRequestWindow();
    // The session's exchanges hang: one out 75 s, or two with the second out 3 s.
    bool __swapHangs(unsigned now);

    // The distinct receivers of a type: the exact type, else its "a.b.*" prefixes from the
    // longest, else "*".
    std::vector<Common::Handle<MessageReceiver>> __getMessageReceivers(const Common::String& type);

    // Fields (client lock).
    Common::String entry;
    Common::String appkey;
    Common::String router;
    Common::Handle<Common::Application> application;
    bool ownsApplication = false;
    Common::Handle<ClientListener> listener;
    Common::Handle<Common::Adapter> adapter;
    Common::Handle<Common::CallParams> entryParams;
    Common::Handle<Common::CallParams> sessionParams;
    Common::Handle<Common::Pbe> cipher;
    std::vector<Common::Handle<ClientScheduler>> schedulers;
    double longitude = 0, latitude = 0;
    bool background = false;
    bool alwaysTryAlive = false;
    bool forceLogin = false;
    int configStatus = -1;
    ErrorReason configReason = ReasonSuccess;
    int notifiedConfigStatus = -1;
    ClientStatus clientStatus = StatusStopped;
    ErrorReason clientReason = ReasonSuccess;
    int notifiedClientStatus = 0;
    Common::String kickOffReason;
    LocalStorage localStorage;
    bool localStorageChanged = false;
    unsigned createTick = 0;
    Common::Handle<Common::ObjectAgent> configAgent;
    double configLongitude = 0, configLatitude = 0;
    long long configTime = 0, configFailTime = 0;
    Common::StrStrMap appConfigs;
    Common::String cc, accountEntry, aliveEntry, userEntry;
    Common::Handle<Common::ObjectAgent> userEntryAgent;
    bool startConnectFlag = false;
    Common::String account, password, accountId, sessionId;
    Common::Handle<Common::ObjectAgent> accountEntryAgent;
    long long loginTime = 0;
    long long lastLoginTime = 0;
    long long abandonedLoginTime = 0; // an attempt a logout gave up
    Common::String abandonedSessionId;
    unsigned loginRetryTick = 0;
    int loginRetryDelay = 0;
    Common::String userId, token, mainAccount;
    Common::StrStrMap loginOutParams;
    Common::Handle<Common::Timer> reloginTimer;
    int aliveCheckPeriod = 180;
    bool aliveEnable = true;
    Common::Handle<Common::ObjectAgent> aliveAgent;
    unsigned aliveTick = 0, aliveRetryTick = 0;
    int aliveRetryDelay = 0;
    long long aliveTime = 0;
    bool aliveRegistering = false;
    Common::Handle<Common::Connection> aliveConnection;
    std::atomic<int> workRefs{0};
    Common::StrStrMap clientProps;
    unsigned propsChangeTick = 0;
    unsigned propsRetryTick = 0;
    bool propsUpdating = false;
    unsigned offlineRetryTick = 0;
    bool offlineFetching = false;
    long long offlinePos = -1, offlineEnd = 0;
    unsigned offlineLastTick = 0;
    bool loginOk = false;
    bool channelEnable = true;
    std::map<Common::String, std::map<Common::String, Common::Handle<MessageReceiver>>> receivers;
    // Server notifications in progress or ended, by id; dropped by the tick 30 s after their start.
    struct Notification {
        unsigned startTick = 0;
        bool done = false;
        std::vector<Common::Handle<Common::ServerCall>> held;
    };
    std::map<long long, Notification> notifications;
    unsigned stateDumpTick = 0;
    Common::String trace;

    // Object agents: the cache by object id and every live agent, oldest visit first.
    Limit::RateLimitMgr limits;
    std::map<Common::String, Common::Handle<ObjectAgentI>> agents;
    struct {
        ObjectAgentI* head = nullptr;
        ObjectAgentI* tail = nullptr;
        int node_num = 0;
    } _linkAgents;

    // The swap-calls exchange.
    Common::Handle<SwapSessionI> swapSession;
    unsigned swapFailTick = 0;
    std::map<unsigned, Common::Handle<IncomingCall>> incomingCalls;
    unsigned incomingLastId = 0;
    unsigned recvWords[64] = {};
    unsigned recvBase = 0;
    int recvFirst = 0;
    unsigned swapEpoch = 0;
    unsigned swapOldestId = 0, swapNextId = 0;
    Common::Handle<SwapPacketItem> swapCurrent;
    std::map<unsigned, Common::Handle<SwapPacketItem>> swapPackets;
    unsigned serverEpoch = 0, serverNextId = 0, serverMask = 0;
    bool shutDown = false;
};

} // namespace Client
