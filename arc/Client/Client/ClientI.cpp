// The login client object: the factory, construction over its own application and router
// client, activation, deactivation, shutdown, the plain setters and getters.
#include "arc/Client/Client/ClientI.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "Common/CommonI/ApplicationI.h"

namespace Client {

using Common::Handle;
using Common::RecLock;
using Common::Stream;
using Common::String;
using Common::StrStrMap;

void (*Client::_pfn_log)(int level, const char* fmt, ...) = nullptr;

namespace {

std::atomic<RouterClientFactory> g_routerFactory{nullptr};

const char kClientModule[] = "Client";

String numberText(int v) { return String(v); }

} // namespace

void setRouterClientFactory(RouterClientFactory factory) { g_routerFactory = factory; }

String getClientStatus(ClientStatus status)
{
    static const char* const names[] = {"StatusStopped",    "StatusLogining",  "StatusLogined",    "StatusAlived",
                                        "StatusConnecting", "StatusConnected", "StatusLogouting",  "StatusLogouted",
                                        "StatusLoginError", "StatusLogoutError"};
    int v = static_cast<int>(status);
    return v >= 0 && v <= 9 ? String(names[v]) : numberText(v);
}

String getErrorReason(ErrorReason reason)
{
    static const char* const names[] = {"ReasonSuccess",
                                        "ReasonNetworkError",
                                        "ReasonInvalidAppKey",
                                        "ReasonServerNotReady",
                                        "ReasonInvalidDomain",
                                        "ReasonInvalidAccount",
                                        "ReasonBannedAccount",
                                        "ReasonDeletedAccount",
                                        "ReasonInvalidPassword",
                                        "ReasonThirdAuthError",
                                        "ReasonAnotherDeviceLogined",
                                        "ReasonServerBusy",
                                        "ReasonServerKickOff",
                                        "ReasonSameSessionLogin",
                                        "ReasonSameDeviceLogin",
                                        "ReasonNotLogined",
                                        "ReasonTokenMismatch",
                                        "ReasonUnknown"};
    int v = static_cast<int>(reason);
    return v >= 0 && v <= 17 ? String(names[v]) : numberText(v);
}

String getConfigStatus(ConfigStatus status)
{
    static const char* const names[] = {"ConfigGetting", "ConfigReady", "ConfigError"};
    int v = static_cast<int>(status);
    return v >= 0 && v <= 2 ? String(names[v]) : numberText(v);
}

void Client_LogCallback(int level, const char*, const String& text)
{
    if (auto fn = Client::_pfn_log)
        fn(level == 0 ? 0 : 1, "%s", text.c_str());
}

// Three 32-bit words scrambled into a domain number (100000 to 999999) and a second word: an
// avalanche of each word into the next, so that every digit of the key moves both results.
bool decomposeAppKey(const String& appkey, unsigned& domain, unsigned& second)
{
    if (appkey.size() != 24)
        return false;
    unsigned w[3];
    for (int i = 0; i < 3; ++i) {
        unsigned v = 0;
        for (int j = 0; j < 8; ++j) {
            char c = appkey[i * 8 + j];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0)
                return false;
            v = v << 4 | unsigned(d);
        }
        w[i] = v;
    }
    auto mix = [](unsigned h) {
        h ^= h >> 16;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
        h *= 0xC2B2AE35u;
        h ^= h >> 16;
        return h;
    };
    unsigned h = mix(w[0] ^ 0x9E3779B9u);
    h = mix(h ^ w[1]);
    h = mix(h ^ w[2]);
    domain = 100000u + h % 900000u;
    second = mix(h ^ w[0] ^ 0x7F4A7C15u);
    return true;
}

String clientPassPhrase(const StrStrMap& configs)
{
    auto it = configs.find("Config.PassPhrase");
    return it != configs.end() ? it->second : Common::getFixedPassword();
}

String routerInfoText(const Stream& state)
{
    String out;
    if (state.size() == 0)
        return out;
    try {
        Common::IputStreamPtr in = Common::IputStream::create(state);
        if (!in || in->type() != Common::StreamData)
            return out;
        int n = 0;
        if (!in->read(n) || n < 0 || n > in->remain())
            return out;
        for (int i = 0; i < n; ++i) {
            int key = 0;
            String value;
            if (!in->read(key) || !in->read(value))
                break;
            out += String(key) + ":" + value + "\r\n";
        }
    } catch (const std::exception&) {
    }
    return out;
}

String checkAndDecrypt(const Handle<Common::Pbe>& cipher, const String& value)
{
    int at = value.find("ENC(");
    if (at < 0)
        return value;
    int end = value.find(')', at + 4);
    if (end < 0 || !cipher)
        return value;
    String plain;
    if (!cipher->decrypt(value.substr(at + 4, end - at - 4), plain))
        return value;
    return value.substr(0, at) + plain + value.substr(end + 1);
}

Handle<Client> create(const String& router, const String& entry, const String& appkey, const StrStrMap& configs,
                      const StrStrMap& routerConfigs, const Stream& localStorage,
                      const Handle<ClientListener>& listener, const String& trace)
{
    if (router.empty() || entry.empty() || appkey.empty())
        return Handle<Client>();
    try {
        Handle<ClientI> c = new ClientI(router, entry, appkey, configs, routerConfigs, localStorage,
                                        Handle<Common::Application>(), listener, trace);
        if (!c->application) {
            c->close();
            return Handle<Client>();
        }
        return c.get();
    } catch (const std::exception&) {
        return Handle<Client>();
    }
}

ClientI::ClientI(const String& router_, const String& entry_, const String& appkey_, const StrStrMap& configs,
                 const StrStrMap& routerConfigs, const Stream& storage, const Handle<Common::Application>& app,
                 const Handle<ClientListener>& listener_, const String& trace_)
    : entry(entry_), appkey(appkey_), router(router_), application(app), listener(listener_), trace(trace_)
{
    ownsApplication = false;
    Handle<Common::RouterClient> routerClient;
    if (!application) {
        ownsApplication = true;
        bool kept = false;
        if (storage.size() > 0) {
            LocalStorage rec;
            if (rec.decode(storage) && rec.router == router && rec.entry == entry && rec.appkey == appkey) {
                localStorage = std::move(rec);
                appConfigs = localStorage.appConfigs;
                cc = localStorage.cc;
                accountEntry = localStorage.accountEntry;
                aliveEntry = localStorage.aliveEntry;
                userEntry = localStorage.userEntry;
                configLongitude = localStorage.longitude;
                configLatitude = localStorage.latitude;
                configTime = localStorage.configTime;
                configFailTime = localStorage.configFailTime;
                kept = true;
            }
        }
        if (!kept) {
            localStorage = LocalStorage();
            localStorage.router = router;
            localStorage.entry = entry;
            localStorage.appkey = appkey;
            configLongitude = configLatitude = 0;
            configTime = configFailTime = 0;
        }

        StrStrMap appCfg = configs;
        appCfg.erase("Config.PassPhrase"); // a secret: the application's settings are logged
        auto def = [&](const char* k, const String& v) {
            if (appCfg.find(k) == appCfg.end())
                appCfg[k] = v;
        };
        def("global.Log.Level", "3");
        def("global.Log.Verbose.ServerCall", "16");
        def("global.Log.Verbose.AgentCall", "16");
        def("global.Locators.#PlonRoom", "#PlonRoomEntry:sarc -h arc@PlonRoomEntry -p 180;");
        unsigned domain = 0, second = 0;
        if (decomposeAppKey(appkey, domain, second))
            def("global.ConnectionManager.Domain", String(domain));

        StrStrMap rcfg = routerConfigs;
        if (rcfg.find("RouterClient.ConnectPath") == rcfg.end())
            rcfg["RouterClient.ConnectPath"] = "udp";
        if (rcfg.find("RouterClient.PathSelectAlgo") == rcfg.end())
            rcfg["RouterClient.PathSelectAlgo"] = "IntervalBest";

        RouterClientFactory factory = g_routerFactory.load();
        routerClient = factory ? factory() : Common::RouterClient::create(Handle<Common::NetDriver>());
        if (!routerClient)
            return;
        application = Common::Application::create("Client", "", routerClient.get(), appCfg);
        if (!application)
            return;
        for (const auto& [k, v] : rcfg)
            if (k.find("Network.Tls.TrustedCerts") < 0)
                routerClient->setConfig(k, v);
        routerClient->start(application, router, localStorage.routerState);
        for (const auto& [k, v] : rcfg)
            if (k.find("Network.Tls.TrustedCerts") >= 0)
                routerClient->setConfig(k, v);
        if (!application->activate()) {
            application->indShutdown();
            application = Handle<Common::Application>();
            return;
        }
    }
    Common::setSleepMinInterval(10);
    Common::setLogCallback(&Client_LogCallback);
    UTIL_LOG_DBG(kClientModule, "client Create");
    limits.loadRules(localStorage.rateLimitRules);

    adapter = application->createClientAdapter();
    if (adapter)
        adapter->addServer("MessageReceiver", static_cast<ClientExServer*>(this), false);

    entryParams = Common::CallParams::create();
    int slash = router.find('/');
    if (slash >= 1) {
        int colon = router.find(':', slash + 1);
        if (colon > slash)
            entryParams->setParam("ServerGroup", router.substr(slash + 1, colon - slash - 1));
    }
    sessionParams = Common::CallParams::create();

    String phrase = clientPassPhrase(configs);
    if (!phrase.empty())
        cipher = Common::Pbe::create(Common::PBEWithMD5AndDES, phrase);
    if (!cipher)
        UTIL_LOG_ERR(kClientModule, "create pbe fail.");

    createTick = Common::getCurTicks();
    aliveCheckPeriod = 180;
    workRefs = 0;
    {
        RecLock lock(this);
        __stopLoginSession();
        __stopAlive();
        __stopSwapCalls();
    }
    offlinePos = -1;
    offlineEnd = 0;
    offlineLastTick = Common::getCurTicks();
    stateDumpTick = Common::getCurTicks() - 55;
    application->addScheduler(static_cast<Common::AppScheduler*>(this));
}

ClientI::~ClientI() {}

bool ClientI::onActivate()
{
    UTIL_LOG_DBG(kClientModule, "onActivate");
    Handle<Common::Adapter> a;
    {
        RecLock lock(this);
        a = adapter;
    }
    if (a && !a->activate(3000))
        return false;
    RecLock lock(this);
    configStatus = ConfigReady;
    configReason = ReasonSuccess;
    return true;
}

void ClientI::onDeactivate()
{
    UTIL_LOG_DBG(kClientModule, "onDeactivate");
    stopConnect();
    Handle<Common::Adapter> a;
    Handle<ClientListener> l;
    Stream data;
    bool report = false;
    {
        RecLock lock(this);
        a = adapter;
        if (localStorageChanged) {
            localStorageChanged = false;
            report = true;
            l = listener;
            if (l)
                data = localStorage.encode();
        }
    }
    if (a)
        a->deactivate();
    if (report) {
        UTIL_LOG_DBG(kClientModule, "listener onLocalStorageChanged");
        if (l)
            l->onLocalStorageChanged(data);
    }
}

void ClientI::onShutdown()
{
    UTIL_LOG_DBG(kClientModule, "onShutdown");
    RecLock lock(this);
    shutDown = true;
    listener = Handle<ClientListener>();
    adapter = Handle<Common::Adapter>();
    entryParams = Common::CallParams::create();
    sessionParams = Common::CallParams::create();
    schedulers.clear();
    configAgent = Handle<Common::ObjectAgent>();
    receivers.clear();
    for (auto& [oid, a] : agents)
        a->cached = false;
    std::map<String, Handle<ObjectAgentI>> cache;
    cache.swap(agents);
    swapCurrent = new SwapPacketItem;
    if (reloginTimer) {
        reloginTimer->close();
        reloginTimer = Handle<Common::Timer>();
    }
}

Handle<Common::Application> ClientI::getApplication()
{
    RecLock lock(this);
    return application;
}

Handle<Common::RouterClient> ClientI::getRouterClient()
{
    Handle<Common::Application> app = getApplication();
    if (!app)
        return Handle<Common::RouterClient>();
    return app->getDriver().dynamicCast<Common::RouterClient>();
}

void ClientI::addScheduler(const Handle<ClientScheduler>& scheduler)
{
    RecLock lock(this);
    UTIL_LOG_DBG(kClientModule, "addScheduler:" + String(int(schedulers.size())));
    if (!scheduler)
        return;
    for (const auto& s : schedulers)
        if (s == scheduler)
            return;
    schedulers.push_back(scheduler);
}

void ClientI::removeScheduler(const Handle<ClientScheduler>& scheduler)
{
    RecLock lock(this);
    UTIL_LOG_DBG(kClientModule, "removeScheduler:" + String(int(schedulers.size())));
    for (auto it = schedulers.begin(); it != schedulers.end(); ++it)
        if (*it == scheduler) {
            schedulers.erase(it);
            return;
        }
}

bool ClientI::addMessageReceiver(const String& type, const Handle<MessageReceiver>& receiver)
{
    return addMessageReceiver(type, String(), receiver);
}

void ClientI::removeMessageReceiver(const String& type) { removeMessageReceiver(type, String()); }

void ClientI::setLocation(double lon, double lat)
{
    UTIL_LOG_DBG(kClientModule, "setLocation:" + String(lon) + ":" + String(lat));
    {
        RecLock lock(this);
        longitude = lon;
        latitude = lat;
    }
    if (Handle<Common::RouterClient> rc = getRouterClient())
        rc->setLocation(lon, lat);
    RecLock lock(this);
    if ((lon != 0 || lat != 0) && entryParams) {
        entryParams->setParam("longitude", String(lon));
        entryParams->setParam("latitude", String(lat));
    }
}

void ClientI::setChannelEnable(bool enable)
{
    RecLock lock(this);
    channelEnable = enable;
}

bool ClientI::getChannelEnable()
{
    RecLock lock(this);
    return channelEnable;
}

void ClientI::setNetworkChanged()
{
    UTIL_LOG_DBG(kClientModule, "setNetworkChanged");
    if (Handle<Common::Application> app = getApplication())
        app->setNetworkChanged(false);
    std::vector<Handle<ClientScheduler>> list;
    {
        RecLock lock(this);
        list = schedulers;
    }
    for (const auto& s : list)
        s->onNetworkChanged();
    checkRequests();
}

void ClientI::setClientBackground(bool bg)
{
    UTIL_LOG_DBG(kClientModule, "setClientBackground:" + String(bg ? 1 : 0));
    {
        RecLock lock(this);
        background = bg;
    }
    Common::setSleepMinInterval(bg ? 100 : 10);
    if (Handle<Common::RouterClient> rc = getRouterClient()) {
        rc->setBackground(bg);
        Common::NetDriver::setNetSuspend(bg);
    }
    if (Handle<Common::Application> app = getApplication())
        app->setBackground(bg);
}

void ClientI::setClientForceLogin(bool force)
{
    UTIL_LOG_DBG(kClientModule, "setClientForceLogin:" + String(force ? 1 : 0));
    RecLock lock(this);
    forceLogin = force;
}

void ClientI::setClientAlwaysTryAlive(bool always)
{
    UTIL_LOG_DBG(kClientModule, "setClientAlwaysTryAlive:" + String(always ? 1 : 0));
    RecLock lock(this);
    alwaysTryAlive = always;
}

void ClientI::setLoginOkFlag(bool ok)
{
    RecLock lock(this);
    loginOk = ok;
}

void ClientI::setClientPassword(const String& pwd)
{
    RecLock lock(this);
    password = pwd;
}

bool ClientI::addServer(const String& name, const Handle<Common::ObjectServer>& server)
{
    UTIL_LOG_DBG(kClientModule, "addServer:" + name);
    Handle<Common::Adapter> a;
    {
        RecLock lock(this);
        a = adapter;
    }
    if (!a || !a->addServer(name, server, false)) {
        UTIL_LOG_ERR(kClientModule, "addServer failed:" + name);
        return false;
    }
    return true;
}

void ClientI::removeServer(const String& name)
{
    UTIL_LOG_DBG(kClientModule, "removeServer:" + name);
    Handle<Common::Adapter> a;
    {
        RecLock lock(this);
        a = adapter;
    }
    if (a)
        a->removeServer(name);
}

bool ClientI::__ex(const Handle<Common::ServerCall>& call, const String& cmd, const Common::IputStreamPtr& in)
{
    if (ClientExServer::__ex(call, cmd, in))
        return true;
    return MessageReceiverServer::__ex(call, cmd, in);
}

String ClientI::getCc()
{
    RecLock lock(this);
    return cc;
}

String ClientI::getKickOffReason()
{
    RecLock lock(this);
    return kickOffReason;
}

String ClientI::getAccountId()
{
    RecLock lock(this);
    return accountId;
}

String ClientI::getSessionId()
{
    RecLock lock(this);
    return sessionId;
}

String ClientI::getUserId()
{
    RecLock lock(this);
    return userId;
}

ClientStatus ClientI::getClientStatus(ErrorReason& reason)
{
    RecLock lock(this);
    reason = clientReason;
    return clientStatus;
}

String ClientI::getRouterInfo()
{
    Handle<Common::RouterClient> rc = getRouterClient();
    return rc ? routerInfoText(rc->saveConfigs()) : String();
}

String ClientI::getPathProperties()
{
    Handle<Common::RouterClient> rc = getRouterClient();
    String out;
    if (rc)
        rc->getPathProperties(0, 0, out);
    return out;
}

bool ClientI::getClientLoadResult()
{
    Handle<Common::Application> app = getApplication();
    return app && app->getStatistic("ClientLoadResult") == "Success";
}

void ClientI::checkRequests()
{
    UTIL_LOG_DBG(kClientModule, "checkRequests");
    if (Handle<Common::Application> app = getApplication())
        app->refresh();
}

} // namespace Client
