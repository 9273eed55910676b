// The C++ side of the ARC session: the handles it hands out, the login client's listener and
// scheduler it installs, the router counters and the session's own objects.
#pragma once

#include <string>

#include "Common/Common.h"
#include "Common/Rpc.h"
#include "arc/Client/Client/Client.h"
#include "arc/Client/arc.h"
#include "zos/zos_log.h"

#define ARC_LOGE(...) Zos_LogNameStr(ARC_LOG_NAME, ZOS_LOG_LEVEL_ERROR, 0, __VA_ARGS__)
#define ARC_LOGI(...) Zos_LogNameStr(ARC_LOG_NAME, ZOS_LOG_LEVEL_INFO, 0, __VA_ARGS__)
#define ARC_LOGD(...) Zos_LogNameStr(ARC_LOG_NAME, ZOS_LOG_LEVEL_DEBUG, 0, __VA_ARGS__)
#define ARC_LOGF(...) Zos_LogNameStr(ARC_LOG_NAME, ZOS_LOG_LEVEL_FUNC, 0, __VA_ARGS__)

struct tagZOS_DBUF;

// Handles on the session's client and on remote objects (empty without session or client).
Common::Handle<Client::Client> Arc_AcRetainClient();
Common::Handle<Common::ObjectAgent> Arc_AcRetainAgent(const char* pcOid);
Common::Handle<Common::ObjectAgent> Arc_AcRetainUserEntry();
Common::Handle<Common::ObjectAgent> Arc_AcRetainAccountEntry();

// The client extension properties, as a copy of the calling thread's own; null once the
// record's maps are gone.
const Common::StrStrMap* Arc_CfgGetAcClientExtProperty();
// The trusted certificates (name to Base64), a copy; empty once the maps are gone.
Common::StrStrMap Arc_CfgGetAcTrustCerts();

// The saved configuration's bytes (none when the text is not Base64 of one alphabet).
Common::Stream Arc_AcDecodeConfig(const std::string& text);
// The router id with "ri" -1, -2 ... on its endpoints by first appearance of their host; the
// text as it is when it does not decode.
std::string Arc_AcNumberRouters(const std::string& network);

// Adds "Network.Tls.TrustedCerts.<name>" for each trusted certificate that decodes.
void Arc_AcApplyCertMap(Common::StrStrMap& routerConfigs);

// What the ARC layer does to the login client after releasing the environment lock.
struct ArcDeferred {
    Common::Handle<Client::Client> client;
    bool stopConnect = false;
    bool logout = false;
    bool close = false;
    void run();
};
// Takes what Arc_AcDestroy left for the calling thread to do once it releases the lock.
ArcDeferred Arc_AcTakeDeferred();

class ArcClientListener : public Client::ClientListener {
public:
    explicit ArcClientListener(int tryLimit) : _tryLimit(tryLimit) {}
    void onConfigsChanged(Client::ConfigStatus status, Client::ErrorReason reason) override;
    void onStatusChanged(Client::ClientStatus status, Client::ErrorReason reason) override;
    void onLocalStorageChanged(const Common::Stream& storage) override;
    void onVoipSocketOpen(int) override {}
    void onVoipSocketClose(int) override {}
    void onOfflineMessagePosChanged(long long) override {}
    bool onNotification_begin(long long id, const Common::StrStrMap& params) override;
    // The client whose kick-off reason a report asks for (set once the client exists).
    void setClient(const Common::Handle<Client::Client>& client);

private:
    Common::RecMutex _mutex;
    Common::Handle<Client::Client> _client;
    int _errors = 0;
    int _tryLimit;
};

class ArcRequestChecker : public Client::ClientScheduler {
public:
    explicit ArcRequestChecker(const Common::Handle<Client::Client>& client);
    void onSchd() override;
    void onNetworkChanged() override {}
    void onClientStatusChanged(Client::ClientStatus status, Client::ErrorReason reason) override;
    void onKeepAliveChanged(bool enable);
    // Drops the client reference (the session ends).
    void detach();

private:
    Common::RecMutex _mutex;
    Common::Handle<Client::Client> _client;
    int _status = 0;
    unsigned int _tick;
    bool _keepAlive = true;
};

// The router traffic counters of one query in their three forms.
class ArcRouterSts {
public:
    ~ArcRouterSts();
    Common::String serverBytes, clientTransferBytes, clientP2pBytes;
    // Plain form; one line with " " between the counters, else one per line.
    std::string Dump(bool oneLine) const;
    // Appended to the buffer when given, else a new system string (Zos_SysStrFree).
    char* DumpXml(tagZOS_DBUF* buffer);
    char* DumpJson(tagZOS_DBUF* buffer);

private:
    tagZOS_DBUF* _xml = nullptr;
    tagZOS_DBUF* _json = nullptr;
};

// The session's objects: references, the sign-in copies, the caches and the push parameters.
struct ArcAcObjs {
    Common::Handle<Client::Client> client;
    Common::Handle<ArcRequestChecker> checker;
    Common::Handle<ArcClientListener> listener;
    std::string userId, password, sessId;
    bool signedIn = false;
    std::string network, server, savedConfig, appKey;
    std::string aid, uid, appId, domainId;
    Common::StrStrMap pushParms;
    std::string errText;
    bool hasErrText = false;
};

// Tests: the calls the session would make after creating its client go to this maker
// instead of Client::create when set (null restores it).
using ArcClientMaker = Common::Handle<Client::Client> (*)(const Common::String& router, const Common::String& entry,
                                                          const Common::String& appkey,
                                                          const Common::StrStrMap& configs,
                                                          const Common::StrStrMap& routerConfigs,
                                                          const Common::Stream& localStorage,
                                                          const Common::Handle<Client::ClientListener>& listener,
                                                          const Common::String& trace);
void Arc_AcSetClientMaker(ArcClientMaker maker);

// Session and client under the environment lock: the client reference, or empty (logging
// `noClient` when the session or its client is missing).
Common::Handle<Client::Client> arcRetainClient(const char* noSession, const char* noClient);
