// The session's parts beside the login: the keep-alive, the client properties, the offline-message fetch, the
// message receivers and the server's pushes (checkAlive, notifyCalls, notifyDisconnect, online
// messages, more-offline hints).
#include "arc/Client/Client/ClientI.h"

#include <atomic>
#include <set>

namespace Client {

using Common::Handle;
using Common::RecLock;
using Common::String;
using Common::StrStrMap;

namespace {

const char kModule[] = "Client";

// Property values carry push tokens and device data: names only reach the log.
String propLine(const String& name) { return name + "->***"; }

bool isTokenWord(const String& reason) { return reason.subequ(0, "token-error") || reason.subequ(0, "session-error"); }

class SetSessionPropsAsync : public Common::AgentAsync {
public:
    SetSessionPropsAsync(const Handle<ClientI>& c, const String& tok, long long t) : client(c), token(tok), loginTime(t) {}
    void cmdResult(int rslt, const Handle<Common::IputStream>& in, const Handle<Common::Shared>&) override
    {
        bool ok = Account::AccountEntryAgent::setSessionProps_end(rslt, in);
        client->onSetSessionPropsResult(loginTime, token, ok, ok ? String() : Common::ObjectAgent::getLastReason(false));
    }
    Handle<ClientI> client;
    String token;
    long long loginTime;
};

class GetOfflineMessagesAsync : public Common::AgentAsync {
public:
    GetOfflineMessagesAsync(const Handle<ClientI>& c, const String& tok, long long t) : client(c), token(tok), loginTime(t) {}
    void cmdResult(int rslt, const Handle<Common::IputStream>& in, const Handle<Common::Shared>&) override
    {
        Common::LongStreamMap page;
        long long last = 0;
        bool ok = Account::AccountEntryAgent::getOfflineMessages_end(rslt, in, page, last);
        client->onGetOfflineMessagesResult(loginTime, token, ok, page, last,
                                           ok ? String() : Common::ObjectAgent::getLastReason(false));
    }
    Handle<ClientI> client;
    String token;
    long long loginTime;
};

class RegisterAliveAsync : public Common::AgentAsync {
public:
    RegisterAliveAsync(const Handle<ClientI>& c, const String& tok, const Handle<Common::ObjectAgent>& a)
        : client(c), token(tok), agent(a)
    {
    }
    void cmdResult(int rslt, const Handle<Common::IputStream>& in, const Handle<Common::Shared>&) override
    {
        bool ok = Account::AccountAliveAgent::registerAlive_end(rslt, in);
        client->onRegisterAliveResult(agent, token, ok, ok ? String() : Common::ObjectAgent::getLastReason(false));
    }
    Handle<ClientI> client;
    String token;
    Handle<Common::ObjectAgent> agent;
};

// Tells the app the socket of the keep-alive connection.
class AliveConnectionListener : public Common::ConnectionListener {
public:
    explicit AliveConnectionListener(const Handle<ClientListener>& l) : listener(l) {}
    void onConnReady(const Handle<Common::Connection>& connection) override
    {
        Handle<Common::NetSender> sender = connection ? connection->getSender() : Handle<Common::NetSender>();
        socket = sender ? sender->getSocket() : -1;
        if (socket >= 0) {
            listener->onVoipSocketOpen(socket);
            UTIL_LOG_DBG(kModule, "onVoipSocketOpen:" + String(socket) + ":success");
        }
    }
    void onConnClose(const Handle<Common::Connection>&) override
    {
        if (socket >= 0) {
            listener->onVoipSocketClose(socket);
            UTIL_LOG_DBG(kModule, "onVoipSocketClose:" + String(socket));
        }
    }
    void onConnReset(const Handle<Common::Connection>&) override {}
    Handle<ClientListener> listener;
    std::atomic<int> socket{-1};
};

const char kAliveDisabled[] = "AccountAlive:stcp -h disable -p 8888;";

} // namespace

bool decodeOfflineMessage(const Common::Stream& data, Account::Message& message)
{
    try {
        Common::IputStreamPtr is = Common::IputStream::create(data);
        if (!is)
            return false;
        message.__read(is);
        return true;
    } catch (...) {
        return false;
    }
}

// Keep-alive.

void ClientI::__registerAliveSchd()
{
    if (aliveRegistering)
        return;
    if (clientStatus == StatusAlived) {
        if (aliveCheckPeriod <= 0) {
            __stopAlive();
            __setClientStatus(StatusLogined, ReasonSuccess);
            return;
        }
        if (!aliveConnection || aliveConnection->isReleased() ||
            Common::getCurTicks() - aliveTick >= unsigned(aliveCheckPeriod) * 2000u) {
            __setClientStatus(StatusLogined, ReasonSuccess);
            __doRegisterAlive();
        }
        return;
    }
    bool due = clientStatus == StatusLogined || (alwaysTryAlive && clientStatus == StatusConnecting);
    if (!due || aliveCheckPeriod <= 0)
        return;
    if (aliveRetryTick != 0) {
        if (aliveRetryDelay < 6000)
            aliveRetryDelay = 6000;
        if (Common::getCurTicks() - aliveRetryTick < unsigned(aliveRetryDelay))
            return;
        aliveRetryDelay = aliveRetryDelay <= 299999 ? aliveRetryDelay * 2 : 600000;
    }
    __doRegisterAlive();
}

void ClientI::__doRegisterAlive()
{
    if (aliveEntry.empty() || aliveEntry == kAliveDisabled || !application || token.empty())
        return;
    if (!aliveAgent) {
        aliveAgent = application->createAgent(aliveEntry, false);
        if (!aliveAgent) {
            UTIL_LOG_ERR(kModule, "get alive agent faild!");
            return;
        }
        aliveAgent->setParams(sessionParams);
        aliveAgent->setConnCache(false);
        aliveAgent->setRqstRandom(false);
        aliveAgent->setAgentListener(static_cast<Common::AgentListener*>(this));
        aliveAgent->setRqstTimeout(60);
    }
    aliveTime = Common::getCurTimeMs();
    aliveRegistering = true;
    UTIL_LOG_DBG(kModule, "registerAlive_begin");
    Account::AccountAliveAgent(aliveAgent).registerAlive_begin(new RegisterAliveAsync(this, token, aliveAgent), userId,
                                                              sessionId, aliveTime, aliveCheckPeriod);
}

void ClientI::onRegisterAliveResult(const Handle<Common::ObjectAgent>& agent, const String& tok, bool ok,
                                    const String& reason)
{
    RecLock lock(this);
    if (!agent || agent != aliveAgent)
        return;
    aliveRegistering = false;
    if (ok) {
        aliveTick = __nonZeroTick();
        aliveRetryTick = 0;
        aliveRetryDelay = 0;
        __setClientStatus(StatusAlived, ReasonSuccess);
        UTIL_LOG_DBG(kModule, "registerAlive_end successed");
        return;
    }
    UTIL_LOG_WRN(kModule, "registerAlive_end failed:" + reason);
    aliveTick = 0;
    aliveRetryTick = __nonZeroTick();
    if (isTokenWord(reason))
        __onTokenError(tok, reason);
}

void ClientI::__stopAlive()
{
    aliveAgent = Handle<Common::ObjectAgent>();
    aliveTick = aliveRetryTick = 0;
    aliveRetryDelay = 0;
    aliveTime = 0;
    aliveRegistering = false;
    if (aliveConnection) {
        aliveConnection->release("normal");
        aliveConnection = Handle<Common::Connection>();
    }
}

void ClientI::onChangeConnection(const Handle<Common::ObjectAgent>&, const Handle<Common::Connection>& connection)
{
    RecLock lock(this);
    if (!connection || connection->isReleased() || connection == aliveConnection)
        return;
    if (clientStatus < StatusLogined || clientStatus > StatusConnected) {
        connection->setIdleTimeout(15);
        return;
    }
    if (aliveConnection)
        aliveConnection->release("normal");
    aliveConnection = connection;
    connection->setIdleTimeout(630);
    connection->addServer("Client", static_cast<ClientExServer*>(this));
    if (listener)
        connection->setConnectionListener(new AliveConnectionListener(listener));
}

void ClientI::__notificationsSchd()
{
    unsigned now = Common::getCurTicks();
    while (!notifications.empty() && now - notifications.begin()->second.startTick >= 30000u)
        notifications.erase(notifications.begin()); // calls still held go without a reply
}

// A failed property update or offline fetch: token and session errors to the token handling,
// a network error makes the session Connecting, anything else holds the request 600 s.
void ClientI::__onRequestFailure(const String& tok, const String& reason, unsigned& retryTick)
{
    if (isTokenWord(reason)) {
        __onTokenError(tok, reason);
    } else if (reason.subequ(0, "agent-error")) {
        if (clientStatus == StatusLogined || clientStatus == StatusAlived || clientStatus == StatusConnected)
            __setClientStatus(StatusConnecting, ReasonNetworkError);
    } else {
        retryTick = __nonZeroTick();
    }
}

// Client properties.

void ClientI::__applyUserEntryProps()
{
    if (!userEntryAgent)
        return;
    StrStrMap p = clientProps;
    p["DeviceInfo.CC"] = cc;
    userEntryAgent->setParams(Common::CallParams::create(p));
}

void ClientI::setClientProperty(const String& name, const String& value)
{
    UTIL_LOG_DBG(kModule, "setClientProperty:" + propLine(name));
    RecLock lock(this);
    if (value.empty())
        clientProps.erase(name);
    else
        clientProps[name] = value;
    if (propsChangeTick == 0)
        propsChangeTick = __nonZeroTick();
    propsRetryTick = 0;
    __applyUserEntryProps();
}

void ClientI::setClientPropertys(const StrStrMap& props)
{
    String line = "setClientPropertys:";
    for (const auto& [k, v] : props)
        line += propLine(k) + ";";
    UTIL_LOG_DBG(kModule, line);
    RecLock lock(this);
    for (const auto& [k, v] : props)
        clientProps[k] = v;
    if (propsChangeTick == 0)
        propsChangeTick = __nonZeroTick();
    propsRetryTick = 0;
    __applyUserEntryProps();
}

void ClientI::clearLocalClientPropertys()
{
    UTIL_LOG_DBG(kModule, "clearLocalClientPropertys");
    RecLock lock(this);
    clientProps.clear();
    propsChangeTick = 0;
    if (userEntryAgent) {
        StrStrMap p;
        p["DeviceInfo.CC"] = cc;
        userEntryAgent->setParams(Common::CallParams::create(p));
    }
}

void ClientI::__propsSchd()
{
    if (propsChangeTick == 0 || propsUpdating || token.empty())
        return;
    if (clientStatus != StatusLogined && clientStatus != StatusAlived && clientStatus != StatusConnected)
        return;
    unsigned now = Common::getCurTicks();
    if (now - propsChangeTick < 3000u)
        return;
    if (propsRetryTick != 0 && now - propsRetryTick < 600000u)
        return;
    __doSetSessionProps();
}

void ClientI::__doSetSessionProps()
{
    propsChangeTick = 0;
    Handle<Common::ObjectAgent> agent = __getAccountEntryAgent();
    if (!agent) {
        propsChangeTick = __nonZeroTick();
        return;
    }
    propsUpdating = true;
    UTIL_LOG_DBG(kModule, "setSessionProps_begin");
    Account::AccountEntryAgent(agent).setSessionProps_begin(new SetSessionPropsAsync(this, token, loginTime), userId,
                                                           sessionId, clientProps);
}

void ClientI::onSetSessionPropsResult(long long t, const String& tok, bool ok, const String& reason)
{
    RecLock lock(this);
    if (t != loginTime || t == 0)
        return;
    propsUpdating = false;
    propsRetryTick = 0;
    if (ok) {
        UTIL_LOG_DBG(kModule, "setSessionProps_end successed");
        return;
    }
    UTIL_LOG_WRN(kModule, "setSessionProps_end failed:" + reason);
    propsChangeTick = __nonZeroTick();
    __onRequestFailure(tok, reason, propsRetryTick);
}

// Offline messages.

void ClientI::setOfflineMessagePos(long long pos)
{
    UTIL_LOG_DBG(kModule, "setOfflineMessagePos:" + String(pos));
    RecLock lock(this);
    if (pos == offlinePos)
        return;
    offlinePos = pos;
    offlineEnd = pos + 1;
    offlineLastTick = __nonZeroTick();
    offlineRetryTick = 0;
}

bool ClientI::__offlineFetchDue()
{
    return offlinePos != offlineEnd && !background && loginOk && !offlineFetching &&
           (clientStatus == StatusLogined || clientStatus == StatusAlived) && !token.empty();
}

void ClientI::__offlineSchd()
{
    if (!__offlineFetchDue())
        return;
    if (offlineRetryTick != 0 && Common::getCurTicks() - offlineRetryTick < 600000u)
        return;
    __doGetOfflineMessages();
}

void ClientI::__doGetOfflineMessages()
{
    if (offlineFetching)
        return;
    Handle<Common::ObjectAgent> agent = __getAccountEntryAgent();
    if (!agent)
        return;
    offlineFetching = true;
    UTIL_LOG_DBG(kModule, "getOfflineMessages_begin");
    Account::AccountEntryAgent(agent).getOfflineMessages_begin(new GetOfflineMessagesAsync(this, token, loginTime), userId,
                                                              sessionId, offlinePos < 0 ? 0 : offlinePos, 100);
}

void ClientI::onGetOfflineMessagesResult(long long t, const String& tok, bool ok, const Common::LongStreamMap& page,
                                         long long last, const String& reason)
{
    RecLock lock(this);
    if (t != loginTime || t == 0)
        return;
    if (ok) {
        __recvOfflineMessages(page, last);
        offlineFetching = false;
        UTIL_LOG_DBG(kModule, "getOfflineMessages_end successed");
        return;
    }
    UTIL_LOG_WRN(kModule, "getOfflineMessages_end failed:" + reason);
    offlineRetryTick = 0;
    offlineFetching = false;
    __onRequestFailure(tok, reason, offlineRetryTick);
}

void ClientI::__recvOfflineMessages(const Common::LongStreamMap& page, long long last)
{
    RecLock lock(this);
    if (page.empty()) {
        offlinePos = last + 1;
        __setOfflineMessageLast(last);
        return;
    }
    // The position moves only past messages handed on (or that do not decode); a page stopped
    // for a missing receiver is fetched again after 600 s.
    bool complete = true;
    Handle<ClientListener> l = listener;
    for (const auto& [pos, data] : page) {
        Account::Message m;
        bool decoded = decodeOfflineMessage(data, m);
        if (!decoded) {
            UTIL_LOG_WRN(kModule, "recvOfflineMessage undecodable:" + String(pos));
            if (pos >= offlinePos)
                offlinePos = pos + 1;
            continue;
        }
        std::vector<Handle<MessageReceiver>> list = __getMessageReceivers(m.type);
        if (list.empty()) {
            UTIL_LOG_WRN(kModule, "recvOfflineMessage no receiver:" + m.type);
            complete = false;
            offlineRetryTick = __nonZeroTick();
            break;
        }
        UTIL_LOG_DBG(kModule, "onOfflineMessage:" + m.type);
        {
            Common::TmpUnlock unlock(this);
            for (const auto& r : list)
                r->onOfflineMessage(m.type, m.params, m.content);
        }
        if (pos >= offlinePos)
            offlinePos = pos + 1;
    }
    if (!complete)
        return;
    long long pos = offlinePos;
    if (l) {
        UTIL_LOG_DBG(kModule, "onOfflineMessagePosChanged:" + String(pos));
        Common::TmpUnlock unlock(this);
        l->onOfflineMessagePosChanged(pos);
    }
    __setOfflineMessageLast(last);
}

void ClientI::__setOfflineMessageLast(long long last)
{
    long long end = last + 1;
    unsigned now = Common::getCurTicks();
    if (offlineEnd >= end && offlineLastTick != 0 && now - offlineLastTick < 6000u)
        return;
    offlineEnd = end;
    offlineLastTick = __nonZeroTick();
    if (offlineEnd < offlinePos) {
        offlinePos = offlineEnd;
        offlineRetryTick = 0;
        return;
    }
    offlineRetryTick = 0;
    if (offlinePos != offlineEnd && __offlineFetchDue())
        __doGetOfflineMessages();
}

bool ClientI::moreOfflineMessages(const Handle<Common::ServerCall>&, long long last)
{
    UTIL_LOG_DBG(kModule, "moreOfflineMessages:" + String(last));
    RecLock lock(this);
    __setOfflineMessageLast(last);
    return true;
}

// Message receivers.

bool ClientI::addMessageReceiver(const String& type, const String& name, const Handle<MessageReceiver>& receiver)
{
    if (!receiver)
        return false;
    RecLock lock(this);
    auto& names = receivers[type];
    String line = "addMessageReceiver:" + type + (name.empty() ? String() : ":" + name) + ":" +
                  String(int(receivers.size()));
    if (names.count(name)) {
        UTIL_LOG_WRN(kModule, line + " duplicated");
        Common::recyleObject(receiver);
        return false;
    }
    UTIL_LOG_DBG(kModule, line);
    names[name] = receiver;
    return true;
}

void ClientI::removeMessageReceiver(const String& type, const String& name)
{
    RecLock lock(this);
    UTIL_LOG_DBG(kModule, "removeMessageReceiver:" + type + ":" + name + ":" + String(int(receivers.size())));
    auto it = receivers.find(type);
    if (it == receivers.end())
        return;
    it->second.erase(name);
    if (it->second.empty())
        receivers.erase(it);
}

std::vector<Handle<MessageReceiver>> ClientI::__getMessageReceivers(const String& type)
{
    auto it = receivers.find(type);
    if (it == receivers.end()) {
        for (int dot = type.rfind('.'); dot >= 0 && it == receivers.end(); dot = dot > 0 ? type.rfind('.', dot - 1) : -1)
            it = receivers.find(type.substr(0, dot + 1) + "*");
        if (it == receivers.end())
            it = receivers.find("*");
    }
    std::vector<Handle<MessageReceiver>> out;
    if (it == receivers.end())
        return out;
    std::set<MessageReceiver*> seen;
    for (const auto& [n, r] : it->second)
        if (r && seen.insert(r.get()).second)
            out.push_back(r);
    return out;
}

bool ClientI::recvOnlineMessage(const Handle<Common::ServerCall>& call, const String& type, const StrStrMap& params,
                                const Common::Stream& content)
{
    std::vector<Handle<MessageReceiver>> list;
    {
        RecLock lock(this);
        list = __getMessageReceivers(type);
    }
    if (list.empty()) {
        UTIL_LOG_WRN(kModule, "recvOnlineMessage no receiver:" + type);
        return false;
    }
    UTIL_LOG_DBG(kModule, "recvOnlineMessage:" + type);
    for (const auto& r : list)
        r->onOnlineMessage(type, params, content, call);
    return true;
}

// The server's pushes.

void ClientI::setAliveEnable(bool enable, int period)
{
    UTIL_LOG_DBG(kModule, "setAliveEnable:" + String(enable ? 1 : 0) + ":" + String(period));
    RecLock lock(this);
    aliveEnable = enable;
    aliveCheckPeriod = !enable ? 0 : period < 60 ? 60 : period > 600 ? 600 : period;
}

bool ClientI::checkAlive(const Handle<Common::ServerCall>&, int& period)
{
    UTIL_LOG_DBG(kModule, "recv checkAlive");
    RecLock lock(this);
    if (clientStatus != StatusAlived) {
        period = 0;
        return false;
    }
    period = aliveCheckPeriod;
    aliveTick = __nonZeroTick();
    aliveRetryTick = 0;
    aliveRetryDelay = 0;
    return true;
}

void ClientI::notifyCalls_begin(const Handle<Common::ServerCall>& call, long long id, const StrStrMap& params)
{
    UTIL_LOG_DBG(kModule, "notifyCalls_begin:" + String(id));
    RecLock lock(this);
    if (clientStatus < StatusLogined || clientStatus > StatusConnected) {
        Common::TmpUnlock unlock(this);
        ClientExServer::notifyCalls_end(call, false);
        return;
    }
    if (clientStatus == StatusAlived) {
        aliveTick = __nonZeroTick();
        aliveRetryTick = 0;
        aliveRetryDelay = 0;
    }
    Handle<ClientListener> l = listener;
    if (params.empty() || !l) {
        {
            Common::TmpUnlock unlock(this);
            ClientExServer::notifyCalls_end(call, true);
        }
        __doSwapCalls();
        return;
    }
    auto it = notifications.find(id);
    if (it != notifications.end()) {
        if (!it->second.done) {
            it->second.held.push_back(call);
            return;
        }
        Common::TmpUnlock unlock(this);
        ClientExServer::notifyCalls_end(call, true);
        return;
    }
    Notification& n = notifications[id];
    n.startTick = __nonZeroTick();
    n.held.push_back(call);
    bool handled;
    {
        Common::TmpUnlock unlock(this);
        String line = "onNotification_begin:";
        for (const auto& [k, v] : params)
            line += k + "->" + v + ";";
        UTIL_LOG_DBG(kModule, line);
        handled = l->onNotification_begin(id, params);
    }
    if (handled)
        onNotification_end(id);
    __doSwapCalls();
}

void ClientI::onNotification_end(long long id)
{
    UTIL_LOG_DBG(kModule, "onNotification_end:" + String(id));
    std::vector<Handle<Common::ServerCall>> calls;
    {
        RecLock lock(this);
        auto it = notifications.find(id);
        if (it == notifications.end() || it->second.done)
            return;
        it->second.done = true;
        calls.swap(it->second.held);
    }
    for (const auto& c : calls)
        ClientExServer::notifyCalls_end(c, true);
}

bool ClientI::notifyDisconnect(const Handle<Common::ServerCall>& call, const String& reason)
{
    UTIL_LOG_DBG(kModule, "notifyDisconnect:" + reason);
    RecLock lock(this);
    if (clientStatus < StatusLogined || clientStatus > StatusConnected)
        return false;
    if (!call || token.empty() || call->getParam("token") != token)
        return false;
    __stopAlive();
    __stopSwapCalls();
    __stopLoginSession();
    auto after = [&](int from) { return reason.size() > from ? reason.substr(from) : String(); };
    ErrorReason why = ReasonUnknown;
    String detail;
    if (reason.subequ(0, "another-device-logined")) {
        why = ReasonAnotherDeviceLogined;
        detail = after(23);
    } else if (reason.subequ(0, "same-device-login")) {
        why = ReasonSameDeviceLogin;
        detail = after(18);
    } else if (reason.subequ(0, "server-kick-off")) {
        why = ReasonServerKickOff;
        detail = after(16);
        int colon = detail.rfind(':');
        if (colon >= 0)
            detail = detail.substr(0, colon);
    }
    __setClientStatus(StatusLogouted, why);
    if (why != ReasonUnknown)
        kickOffReason = detail;
    return true;
}

} // namespace Client
