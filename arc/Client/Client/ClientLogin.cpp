// The login session: startConnect, the login with its reason table and back-off, token errors,
// logout, stopConnect, close and the 50 ms tick that reports to the listener.
#include "arc/Client/Client/ClientI.h"

#include <cstring>

#include "Common/CommonI/ApplicationI.h"
#include "util/zjson.h"

namespace Client {

using Common::Handle;
using Common::RecLock;
using Common::Stream;
using Common::String;
using Common::StrStrMap;
using Common::TmpUnlock;

namespace {

const char kLoginModule[] = "Client";

// Set while this thread runs a callback of the client (listener, scheduler, RPC result): close()
// there must not wait for the application's threads.
thread_local int t_inClientCallback = 0;

struct CallbackScope {
    CallbackScope() { ++t_inClientCallback; }
    ~CallbackScope() { --t_inClientCallback; }
};

// The token in a log line: "***" and its last four characters.
String maskToken(const String& token)
{
    if (token.empty())
        return token;
    return "***" + (token.size() > 4 ? token.substr(token.size() - 4) : String());
}

class LoginSessionAsync : public Common::AgentAsync {
public:
    LoginSessionAsync(const Handle<ClientI>& c, long long t) : client(c), loginTime(t) {}
    void cmdResult(int rslt, const Handle<Common::IputStream>& in, const Handle<Common::Shared>&) override
    {
        CallbackScope scope;
        String uid, token;
        StrStrMap out;
        bool ok = Account::AccountEntryAgent::loginSession_end(rslt, in, uid, token, out);
        String reason = ok ? String() : Common::ObjectAgent::getLastReason(false);
        client->onLoginResult(loginTime, ok, uid, token, out, reason);
    }
    Handle<ClientI> client;
    long long loginTime;
};

class LogoutSessionAsync : public Common::AgentAsync {
public:
    LogoutSessionAsync(const Handle<ClientI>& c, long long t) : client(c), loginTime(t) {}
    void cmdResult(int rslt, const Handle<Common::IputStream>& in, const Handle<Common::Shared>&) override
    {
        CallbackScope scope;
        bool ok = Account::AccountEntryAgent::logoutSession_end(rslt, in);
        if (client)
            client->onLogoutResult(loginTime, ok, ok ? String() : Common::ObjectAgent::getLastReason(false));
    }
    Handle<ClientI> client; // empty: a session ended behind an abandoned attempt
    long long loginTime;
};

struct ReasonRow {
    const char* word;
    ErrorReason reason;
    int delay;
    int kickOffFrom; // 0: none; else the position the kick-off text starts at
};

const ReasonRow kLoginReasons[] = {
    {"domain-error", ReasonInvalidDomain, 600000, 0},
    {"account-error", ReasonInvalidAccount, 600000, 0},
    {"account-banned-error", ReasonBannedAccount, 600000, 0},
    {"account-deleted-error", ReasonDeletedAccount, 600000, 0},
    {"pwd-error", ReasonInvalidPassword, 600000, 10},
    {"third-auth-error", ReasonThirdAuthError, 600000, 17},
    {"another-device-logined", ReasonAnotherDeviceLogined, 600000, 0},
};

} // namespace

unsigned ClientI::__nonZeroTick()
{
    unsigned t = Common::getCurTicks();
    return t ? t : 1u; // 0 means "no failed attempt"
}

long long ClientI::__newLoginTime()
{
    // Two attempts within one millisecond must not share their stamp.
    long long now = Common::getCurTimeMs();
    if (now <= lastLoginTime)
        now = lastLoginTime + 1;
    lastLoginTime = now;
    return now;
}

void ClientI::__setClientStatus(ClientStatus status, ErrorReason reason)
{
    clientStatus = status;
    clientReason = reason;
}

void ClientI::startConnect(const String& acc, const String& sid, const String& pwd)
{
    if (acc.empty() || sid.empty()) {
        RecLock lock(this);
        __setClientStatus(StatusLoginError, ReasonInvalidAccount);
        return;
    }
    stopConnect();
    Handle<Common::Application> app = getApplication();
    if (app)
        UTIL_LOG_IFO(kLoginModule, "Common build: " + app->getStatistic("Common.Build") +
                                       " githash: " + app->getStatistic("Common.GitHash"));
    UTIL_LOG_IFO(kLoginModule, "startConnect:" + acc + "/" + sid);
    RecLock lock(this);
    if (app)
        app->updateIdentity(acc + "/" + sid);
    startConnectFlag = true;
    account = acc;
    sessionId = sid;
    password = pwd;
    __doLoginSession();
}

void ClientI::__doLoginSession()
{
    if (shutDown || clientStatus == StatusLogining)
        return;
    Handle<Common::RouterClient> rc = getRouterClient();
    if (rc && !rc->startCompleted(60000))
        return;
    if (accountEntry.empty()) {
        if (configStatus != ConfigGetting)
            __doGetAppConfigs();
        loginRetryTick = __nonZeroTick();
        return;
    }
    __setClientStatus(StatusLogining, ReasonSuccess);
    loginTime = __newLoginTime();

    StrStrMap props = clientProps;
    props["__appKey"] = appkey;
    props["__domain"] = checkAndDecrypt(cipher, __getAppConfig("DomainId"));
    props["__app"] = checkAndDecrypt(cipher, __getAppConfig("AppId"));
    props["DeviceInfo.CC"] = cc;
    propsChangeTick = 0;

    String domainName = checkAndDecrypt(cipher, __getAppConfig("DomainName"));
    // A bracketed id ("[phone:1@realm]") holds a colon too: it goes as it is.
    if (!account.empty() && account[0] == '[')
        accountId = account;
    else if (account.find(':') > 0)
        accountId = "[" + account + "@" + domainName + "]";
    else
        accountId = "[uid:" + account + "@" + domainName + "]";

    Handle<Common::CallParams> params = Common::CallParams::create("pwd", password);
    if (!trace.empty()) {
        if (ZJSON* json = Zjson_Parse(nullptr, trace.c_str(), static_cast<uint32_t>(trace.size()))) {
            if (Zjson_ValueGetType(json) == ZJSON_OBJECT) {
                const char* id = Zjson_ObjectGetString(json, "ZizCallParamsTraceIdKey");
                const char* parent = Zjson_ObjectGetString(json, "ZizCallParamsParentSpanIdKey");
                if (id && *id) {
                    params->enableTrace(id, parent ? parent : "", "");
                    UTIL_LOG_IFO(kLoginModule, String("doLoginSession enable trace traceId:") + id +
                                                   ", parentSpanId:" + (parent ? parent : ""));
                }
            }
            Zjson_Delete(json);
        }
    }

    UTIL_LOG_DBG(kLoginModule, "loginSession_begin");
    Handle<Common::ObjectAgent> agent = __getAccountEntryAgent();
    if (!agent) {
        onLoginResult(loginTime, false, String(), String(), StrStrMap(), "agent-error:no agent");
        return;
    }
    Account::AccountEntryAgent(agent).loginSession_begin(new LoginSessionAsync(this, loginTime), accountId, sessionId,
                                                        props, params);
}

void ClientI::onLoginResult(long long t, bool ok, const String& uid, const String& tok, const StrStrMap& outParams,
                            const String& reasonWord)
{
    RecLock lock(this);
    if (t != loginTime || t == 0) {
        // A logout while logging in gave this attempt up: a session it still made ends at once.
        if (ok && t != 0 && t == abandonedLoginTime && !uid.empty() && !tok.empty()) {
            abandonedLoginTime = 0;
            if (Handle<Common::ObjectAgent> agent = __getAccountEntryAgent()) {
                UTIL_LOG_DBG(kLoginModule, "logoutSession_begin");
                Account::AccountEntryAgent(agent).logoutSession_begin(new LogoutSessionAsync(nullptr, t), uid,
                                                                     abandonedSessionId,
                                                                     Common::CallParams::create("token", tok));
            }
        }
        return;
    }
    if (ok && !uid.empty() && !tok.empty()) {
        userId = uid;
        token = tok;
        StrStrMap rest = outParams;
        __adjustOutParams(rest, true);
        entryParams->setParam("token", token);
        sessionParams->setParam("token", token);
        __setClientStatus(StatusLogined, ReasonSuccess);
        loginRetryTick = 0;
        loginRetryDelay = 0;
        return;
    }
    String word;
    if (ok) {
        word = "server-busy";
        UTIL_LOG_WRN(kLoginModule, "loginSession_end failed: UserId or Token empty");
    } else {
        word = reasonWord;
        UTIL_LOG_WRN(kLoginModule, "loginSession_end failed:" + word);
    }
    ErrorReason reason = ReasonNetworkError;
    int delay = 0;
    bool known = false;
    for (const ReasonRow& row : kLoginReasons) {
        if (word.subequ(0, row.word)) {
            reason = row.reason;
            delay = row.delay;
            if (row.kickOffFrom > 0)
                kickOffReason = word.size() > row.kickOffFrom ? word.substr(row.kickOffFrom) : String();
            known = true;
            break;
        }
    }
    if (!known && word.subequ(0, "server-busy")) {
        reason = ReasonServerBusy;
        delay = static_cast<int>(Common::getRand(300001));
        known = true;
    }
    if (!known) {
        configTime = 0;
        configFailTime = Common::getCurTimeMs();
    }
    __setClientStatus(StatusLoginError, reason);
    loginRetryTick = __nonZeroTick();
    if (delay > loginRetryDelay)
        loginRetryDelay = delay;
}

void ClientI::__onTokenError(const String& tok, const String& reason)
{
    if (tok.empty() || tok != token)
        return;
    token.clear();
    mainAccount.clear();
    loginOutParams.clear();
    struct Kick {
        const char* prefix;
        ErrorReason reason;
    };
    static const Kick kicks[] = {{"token-error:another-device-logined", ReasonAnotherDeviceLogined},
                                 {"token-error:same-device-login", ReasonSameDeviceLogin},
                                 {"token-error:server-kick-off", ReasonServerKickOff},
                                 {"token-error:client-logout", ReasonUnknown}};
    for (const Kick& k : kicks) {
        int len = static_cast<int>(std::strlen(k.prefix));
        if (!reason.subequ(0, k.prefix))
            continue;
        __stopAlive();
        __stopSwapCalls();
        __stopLoginSession();
        __setClientStatus(StatusLogouted, k.reason);
        // The detail after the prefix and its ':'.
        String detail = reason.size() > len + 1 ? reason.substr(len + 1) : String();
        if (k.reason == ReasonServerKickOff) {
            int colon = detail.rfind(':');
            if (colon >= 0)
                detail = detail.substr(0, colon);
        }
        kickOffReason = detail;
        return;
    }
    if (reason.subequ(0, "token-error:token-mismatch"))
        clientReason = ReasonTokenMismatch;
    __stopAlive();
    __stopSwapCalls();
    entryParams->setParam("token", "");
    if (reason.find("locate-error") >= 0) {
        if (!reloginTimer && application) {
            reloginTimer = application->createTimer(static_cast<Common::TimerListener*>(this));
            if (reloginTimer)
                reloginTimer->start(16000, false);
        }
        return;
    }
    __doLoginSession();
}

void ClientI::onTimeout(const Handle<Common::Timer>& timer)
{
    RecLock lock(this);
    __doLoginSession();
    if (timer)
        timer->close();
    reloginTimer = Handle<Common::Timer>();
}

void ClientI::__stopLoginSession()
{
    account.clear();
    password.clear();
    accountId.clear();
    sessionId.clear();
    accountEntryAgent = Handle<Common::ObjectAgent>();
    loginTime = 0;
    loginRetryTick = 0;
    loginRetryDelay = 0;
    userId.clear();
    token.clear();
    loginOutParams.clear();
    if (entryParams)
        entryParams->setParam("token", "");
}

void ClientI::stopConnect()
{
    UTIL_LOG_DBG(kLoginModule, "stopConnect");
    RecLock lock(this);
    __stopAlive();
    __stopSwapCalls();
    __stopLoginSession();
    __setClientStatus(StatusStopped, ReasonSuccess);
    kickOffReason.clear();
    startConnectFlag = false;
}

void ClientI::logout()
{
    UTIL_LOG_DBG(kLoginModule, "logout");
    RecLock lock(this);
    switch (clientStatus) {
    case StatusLogining:
    case StatusLoginError:
        // The attempt ends here; a session its late reply brings is logged out again.
        if (clientStatus == StatusLogining) {
            abandonedLoginTime = loginTime;
            abandonedSessionId = sessionId;
        }
        loginTime = 0;
        __setClientStatus(StatusLogoutError, ReasonNotLogined);
        break;
    case StatusLogined:
    case StatusAlived:
    case StatusConnecting:
    case StatusConnected:
        __stopAlive();
        __stopSwapCalls();
        __setClientStatus(StatusLogouting, ReasonSuccess);
        __doLogoutSession();
        break;
    default:
        break;
    }
}

void ClientI::__doLogoutSession()
{
    __setClientStatus(StatusLogouting, ReasonSuccess);
    UTIL_LOG_DBG(kLoginModule, "logoutSession_begin");
    Handle<Common::ObjectAgent> agent = __getAccountEntryAgent();
    if (!agent) {
        onLogoutResult(loginTime, false, "agent-error:no agent");
        return;
    }
    Account::AccountEntryAgent(agent).logoutSession_begin(new LogoutSessionAsync(this, loginTime), userId, sessionId);
}

void ClientI::onLogoutResult(long long t, bool ok, const String& reason)
{
    RecLock lock(this);
    if (t != loginTime)
        return;
    if (ok) {
        __stopLoginSession();
        __setClientStatus(StatusLogouted, ReasonSuccess);
        UTIL_LOG_DBG(kLoginModule, "logoutSession_end successed");
    } else {
        UTIL_LOG_WRN(kLoginModule, "logoutSession_end failed:" + reason);
        __stopLoginSession();
        __setClientStatus(StatusLogoutError, ReasonNetworkError);
    }
}

void ClientI::close()
{
    UTIL_LOG_DBG(kLoginModule, "close");
    Handle<Common::Application> app;
    bool owns;
    {
        RecLock lock(this);
        app = application;
        owns = ownsApplication;
        application = Handle<Common::Application>();
    }
    if (!app)
        return;
    if (owns) {
        app->indShutdown();
        Handle<Common::ApplicationI> ai = app.dynamicCast<Common::ApplicationI>();
        // On one of the client's own threads the wait would never end: the shutdown goes on
        // without us.
        if (t_inClientCallback > 0 || (ai && ai->onRuntimeThread()))
            return;
        while (!app->isShutdown())
            Common::sleep(10);
        // The application calls the schedulers it had at its last tick: a client closed within
        // one tick of its creation is not among them and ends itself.
        bool ended;
        {
            RecLock lock(this);
            ended = shutDown;
        }
        if (!ended) {
            onDeactivate();
            onShutdown();
        }
    } else {
        app->removeScheduler(static_cast<Common::AppScheduler*>(this));
        onDeactivate();
        onShutdown();
    }
}

String ClientI::__serverInfoLine()
{
    return "current server info entry:" + entry + " appkey:" + appkey + " accountEntry:" + accountEntry +
           " aliveEntry:" + aliveEntry + " userEntry:" + userEntry + " mainAccount:" + mainAccount +
           " userId:" + userId + " token:" + maskToken(token);
}

void ClientI::onSchd()
{
    CallbackScope scope;
    std::vector<Handle<ClientScheduler>> list;
    {
        RecLock lock(this);
        if (shutDown)
            return;
        list = schedulers;
        __saveRouterConfigsSchd();

        if (startConnectFlag && (clientStatus == StatusStopped || clientStatus == StatusLoginError)) {
            if (loginRetryTick == 0) {
                __doLoginSession();
            } else {
                if (loginRetryDelay < 6000)
                    loginRetryDelay = 6000;
                if (Common::getCurTicks() - loginRetryTick >= unsigned(loginRetryDelay)) {
                    loginRetryDelay = loginRetryDelay * 2 > 600000 ? 600000 : loginRetryDelay * 2;
                    __doLoginSession();
                }
            }
        }
        __registerAliveSchd();
        __swapCallsSchd();
        __propsSchd();
        __offlineSchd();

        if (localStorageChanged) {
            localStorageChanged = false;
            UTIL_LOG_DBG(kLoginModule, "listener onLocalStorageChanged");
            if (Handle<ClientListener> l = listener) {
                Stream data = localStorage.encode();
                TmpUnlock unlock(this);
                l->onLocalStorageChanged(data);
            }
        }
        if (configStatus != notifiedConfigStatus) {
            notifiedConfigStatus = configStatus;
            ConfigStatus s = static_cast<ConfigStatus>(configStatus);
            ErrorReason r = configReason;
            Handle<ClientListener> l = listener;
            TmpUnlock unlock(this);
            UTIL_LOG_DBG(kLoginModule, "listener onConfigsChanged:" + ::Client::getConfigStatus(s) + ":" + ::Client::getErrorReason(r));
            if (l)
                l->onConfigsChanged(s, r);
        }
        if (static_cast<int>(clientStatus) != notifiedClientStatus) {
            notifiedClientStatus = clientStatus;
            ClientStatus s = clientStatus;
            ErrorReason r = clientReason;
            Handle<ClientListener> l = listener;
            TmpUnlock unlock(this);
            UTIL_LOG_DBG(kLoginModule, "listener onStatusChanged:" + ::Client::getClientStatus(s) + ":" + ::Client::getErrorReason(r));
            if (l)
                l->onStatusChanged(s, r);
            for (const auto& sc : list)
                sc->onClientStatusChanged(s, r);
        }
        __notificationsSchd();
        __agentsSchd();

        unsigned now = Common::getCurTicks();
        if (now - stateDumpTick > 60000u) {
            stateDumpTick = now;
            UTIL_LOG_DBG(kLoginModule, "current state config:" + ::Client::getConfigStatus(static_cast<ConfigStatus>(configStatus)) +
                                           " status:" + ::Client::getClientStatus(clientStatus) +
                                           " startConnect:" + String(startConnectFlag ? 1 : 0) +
                                           " aliveCheckPeriod:" + String(aliveCheckPeriod) +
                                           " workRefs:" + String(workRefs.load()) + " agents:" + String(int(agents.size())));
            UTIL_LOG_DBG(kLoginModule, __serverInfoLine());
            UTIL_LOG_DBG(kLoginModule, "current rpc info incomingCalls:" + String(int(incomingCalls.size())) +
                                           " incomingLastId:" + String(incomingLastId) +
                                           " swapPackets:" + String(int(swapPackets.size())) +
                                           " notifications:" + String(int(notifications.size())));
        }
    }
    for (const auto& s : list)
        s->onSchd();
}


} // namespace Client
