// The app configuration: the fetch from the AccountEntry object, its status, the lookup of
// values (ENC(...) deciphered), the entry agents and the saving of the router state.
#include "arc/Client/Client/ClientI.h"

#include "Common/EndpointText.h"

namespace Client {

using Common::Handle;
using Common::RecLock;
using Common::Stream;
using Common::String;
using Common::StrStrMap;

namespace {

const char kConfigModule[] = "Client";

class GetAppConfigsAsync : public Common::AgentAsync {
public:
    explicit GetAppConfigsAsync(const Handle<ClientI>& c) : client(c) {}
    void cmdResult(int rslt, const Handle<Common::IputStream>& in, const Handle<Common::Shared>&) override
    {
        StrStrMap configs;
        String account, alive, user;
        bool ok = Account::AccountEntryAgent::getAppConfigs_end(rslt, in, configs, account, alive, user);
        client->onAppConfigsResult(ok, configs, account, alive, user,
                                   ok ? String() : Common::ObjectAgent::getLastReason(false));
    }
    Handle<ClientI> client;
};

} // namespace

ConfigStatus ClientI::getConfigStatus(ErrorReason& reason)
{
    RecLock lock(this);
    reason = configReason;
    return static_cast<ConfigStatus>(configStatus);
}

bool ClientI::isConfigReady()
{
    RecLock lock(this);
    return true;
}

String ClientI::__getAppConfig(const String& key)
{
    auto it = loginOutParams.find(key);
    if (it != loginOutParams.end())
        return it->second;
    it = appConfigs.find(key);
    return it != appConfigs.end() ? it->second : String();
}

String ClientI::getAppConfig(const String& key)
{
    RecLock lock(this);
    return checkAndDecrypt(cipher, __getAppConfig(key));
}

void ClientI::__doGetAppConfigs()
{
    Handle<Common::RouterClient> rc = getRouterClient();
    if (rc && !rc->startCompleted(60000))
        return;
    if (!configAgent) {
        String group;
        if (!entryParams->getParam("ServerGroup", group) || group.empty()) {
            if (rc) {
                String g = rc->getConfig("RouterClient.ServerGroup");
                if (!g.empty())
                    entryParams->setParam("ServerGroup", g);
            }
        }
        if (application)
            configAgent = application->createAgent(entry, false);
        if (!configAgent) {
            UTIL_LOG_ERR(kConfigModule, "get AppConfig agent faild!");
            return;
        }
        configAgent->setParams(entryParams);
        configAgent->setRqstTimeout(60);
        configAgent->setRqstRandom(false);
    }
    configStatus = ConfigGetting;
    configReason = ReasonSuccess;
    UTIL_LOG_DBG(kConfigModule, "getAppConfigs_begin");
    Account::AccountEntryAgent(configAgent).getAppConfigs_begin(new GetAppConfigsAsync(this), appkey);
}

void ClientI::onAppConfigsResult(bool ok, const StrStrMap& configs, const String& account_, const String& alive,
                                 const String& user, const String& word)
{
    RecLock lock(this);
    if (shutDown)
        return;
    String rules;
    bool clear = false;
    ErrorReason reason = ReasonSuccess;
    if (ok && !account_.empty()) {
        String text = "getAppConfigs_end success:\r\n";
        for (const auto& [k, v] : configs)
            text += "    " + k + "->" + v + "\r\n";
        text += "AccountEntry:" + account_ + "\r\nAccountAlive:" + alive + "\r\nUserEntry:" + user + "\r\n";
        UTIL_LOG_DBG(kConfigModule, text);
        if (account_ != accountEntry)
            accountEntryAgent = Handle<Common::ObjectAgent>();
        auto cit = configs.find("CC");
        cc = cit != configs.end() ? checkAndDecrypt(cipher, cit->second) : String();
        auto rit = configs.find("RateLimitRules");
        rules = rit != configs.end() ? rit->second : String();
        configLongitude = longitude;
        configLatitude = latitude;
        configTime = Common::getCurTimeMs();
        configFailTime = 0;
        appConfigs = configs;
        accountEntry = account_;
        aliveEntry = alive;
        userEntry = user;
        configStatus = ConfigReady;
        configReason = ReasonSuccess;
        loginRetryTick = 0;
        loginRetryDelay = 0;
        localStorage.rateLimitRules = rules;
        limits.loadRules(rules);
    } else {
        if (ok) {
            UTIL_LOG_DBG(kConfigModule, "getAppConfigs_end failed: server not ready");
            reason = ReasonServerNotReady;
            clear = true;
        } else {
            UTIL_LOG_WRN(kConfigModule, "getAppConfigs_end failed:" + word);
            if (word.subequ(0, "appkey-error")) {
                reason = ReasonInvalidAppKey;
                clear = true;
            } else if (word.subequ(0, "agent-error")) {
                reason = ReasonNetworkError;
            } else {
                reason = ReasonUnknown;
            }
        }
        configLongitude = configLatitude = 0;
        configTime = 0;
        configFailTime = Common::getCurTimeMs();
        if (clear) {
            appConfigs.clear();
            cc.clear();
            accountEntry.clear();
            aliveEntry.clear();
            userEntry.clear();
            accountEntryAgent = Handle<Common::ObjectAgent>();
            userEntryAgent = Handle<Common::ObjectAgent>();
            configStatus = ConfigError;
            localStorage.rateLimitRules = String();
            limits.loadRules(String());
        } else {
            configStatus = ConfigReady;
        }
        configReason = reason;
    }
    localStorage.appConfigs = appConfigs;
    localStorage.cc = cc;
    localStorage.accountEntry = accountEntry;
    localStorage.aliveEntry = aliveEntry;
    localStorage.userEntry = userEntry;
    localStorage.latitude = configLatitude;
    localStorage.longitude = configLongitude;
    localStorage.configTime = configTime;
    localStorage.configFailTime = configFailTime;
    localStorageChanged = true;
}

Handle<Common::ObjectAgent> ClientI::__getAccountEntryAgent()
{
    if (accountEntryAgent || !application)
        return accountEntryAgent;
    String oid = accountEntry;
    if (!mainAccount.empty()) {
        Common::ObjectId main, acc;
        if (Common::decodeObjectId(mainAccount, main) && Common::decodeObjectId(accountEntry, acc)) {
            for (const auto& e : acc.endpoints) {
                bool have = false;
                for (const auto& m : main.endpoints)
                    have = have || m == e;
                if (!have)
                    main.endpoints.push_back(e);
            }
            oid = Common::encodeObjectId(main, String());
        } else {
            oid = mainAccount;
        }
    }
    UTIL_LOG_DBG(kConfigModule, "create loginSessionAgent: " + oid);
    accountEntryAgent = application->createAgent(oid, false);
    if (!accountEntryAgent)
        return accountEntryAgent;
    String stable;
    application->getConfig("Client.AccountAgentStable", stable);
    accountEntryAgent->setParams(entryParams);
    accountEntryAgent->setConnCache(false);
    accountEntryAgent->setRqstRandom(false);
    accountEntryAgent->setRqstTimeout(90);
    accountEntryAgent->setStable(stable == "1");
    return accountEntryAgent;
}

Handle<Common::ObjectAgent> ClientI::getAccountEntry()
{
    RecLock lock(this);
    return __getAccountEntryAgent();
}

Handle<Common::ObjectAgent> ClientI::getUserEntry()
{
    RecLock lock(this);
    if (userEntry.empty() || !application)
        return Handle<Common::ObjectAgent>();
    if (!userEntryAgent) {
        userEntryAgent = application->createAgent(userEntry, true);
        if (userEntryAgent) {
            StrStrMap p = clientProps;
            p["DeviceInfo.CC"] = cc;
            userEntryAgent->setParams(Common::CallParams::create(p));
            userEntryAgent->setRqstTimeout(60);
            userEntryAgent->setRqstRandom(false);
        }
    }
    return userEntryAgent;
}

void ClientI::__saveRouterConfigsSchd()
{
    if (background || (clientStatus != StatusLogined && clientStatus != StatusAlived))
        return;
    if (Common::getCurTicks() - createTick < 180000u)
        return;
    Handle<Common::RouterClient> rc = getRouterClient();
    Stream state = rc ? rc->saveConfigs() : Stream();
    if (state != localStorage.routerState) {
        localStorage.routerState = state;
        localStorageChanged = true;
    }
}

void ClientI::onUpdateConfigs()
{
    RecLock lock(this);
    if (clientStatus != StatusConnecting || !application)
        return;
    Handle<Common::NetDriver> driver = application->getDriver();
    String routers = driver ? driver->getConfig("RouterClient.ConnectedRouters") : String();
    routers.trim();
    if (!routers.empty()) {
        UTIL_LOG_DBG(kConfigModule, "connected routers " + routers);
        __setClientStatus(StatusConnected, ReasonSuccess);
    } else {
        UTIL_LOG_DBG(kConfigModule, "no connected routers");
    }
}

} // namespace Client
