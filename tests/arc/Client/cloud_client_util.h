// Raw clients of the local cloud service for its tests: the generated Account proxies called
// one at a time (send, wait with a deadline, decode), a session's agents with its token, and a
// servant of the client's "Client" object (both generated skeletons) that records the pushes.
#pragma once

#include "tests/support/cloud/loopback.h"

#include <gtest/gtest.h>

#include "Common/CommonI/ApplicationI.h"
#include "Router/RouterClientI.h"
#include "arc/Client/Account/AccountPub1Agent.h"
#include "arc/Client/Client/ClientPubAgent.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/swap_client.h"

namespace svctest {

using Common::Handle;
using Common::String;
using Common::Stream;
using Common::StrStrMap;

// A config with the accounts the tests use.
inline cloudtest::CloudConfig config()
{
    cloudtest::CloudConfig c;
    c.hashRounds = 10;
    auto add = [&](const char* name, const char* pw, bool banned = false, bool deleted = false,
                   const char* devices = "many") {
        cloudtest::CloudAccount a;
        a.name = name;
        a.password = pw;
        a.banned = banned;
        a.deleted = deleted;
        a.devices = devices;
        c.accounts.push_back(a);
    };
    add("alice", "alice pass 1");
    add("bob", "bob pass 2");
    add("carol", "carol pass 3", true);
    add("dave", "dave pass 4", false, true);
    add("erin", "erin pass 5", false, false, "refuse");
    add("frank", "frank pass 6", false, false, "kick");
    c.accounts.back().ids["phone"] = "5551234";
    return c;
}

inline std::string passwordOf(const std::string& name)
{
    for (const auto& a : config().accounts)
        if (a.name == name)
            return a.password;
    return std::string();
}

// The login properties the login client sends.
inline StrStrMap loginProps(const cloudtest::CloudConfig& c)
{
    StrStrMap p;
    p["__appKey"] = c.appKey.c_str();
    p["__domain"] = c.domainId.c_str();
    p["__app"] = c.appId.c_str();
    p["DeviceInfo.CC"] = c.cc.c_str();
    return p;
}

// Waits for one result and decodes it with `end`; the reason of a false one.
template <class End>
bool finish(const Handle<cloudtest::Waiter>& w, End end, std::string* reason, int ms = 20000)
{
    if (!w->wait(1, ms)) {
        if (reason)
            *reason = "no result";
        return false;
    }
    bool ok = end(w->rslt(), w->reply());
    if (reason)
        *reason = ok ? std::string() : std::string(Common::ObjectAgent::getLastReason(false).c_str());
    return ok;
}

struct Session {
    std::string uid, token, sid;
    Handle<Common::ObjectAgent> entry; // carries "token"
    Handle<Common::ObjectAgent> alive;
    Account::AccountEntryAgent proxy() const { return Account::AccountEntryAgent(entry); }
};

// Agents of a client application to the service's objects.
struct Peer {
    explicit Peer(const char* name = "client") : app(name) {}
    Handle<Common::ObjectAgent> agent(const std::string& oid)
    {
        Handle<Common::ObjectAgent> a = app.app->createAgent(oid.c_str(), false);
        if (a)
            a->setRqstTimeout(30);
        return a;
    }
    rpctest::RpcApp app;
};

inline bool appConfigs(Peer& c, const cloudtest::CloudService& svc, const std::string& appKey, StrStrMap& configs,
                       String& entry, String& alive, String& user, std::string* reason)
{
    Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
    Account::AccountEntryAgent(c.agent(svc.entryId())).getAppConfigs_begin(w.get(), appKey.c_str());
    return finish(
        w, [&](int r, const Common::IputStreamPtr& in) {
            return Account::AccountEntryAgent::getAppConfigs_end(r, in, configs, entry, alive, user);
        },
        reason);
}

// Logs in the account id ("[uid:alice@wexo.test]"-like, or "username:NAME" for that form).
inline bool login(Peer& c, const cloudtest::CloudService& svc, const std::string& accountId, const std::string& sid,
                  const std::string& pwd, Session& out, std::string* reason, StrStrMap props = StrStrMap(),
                  StrStrMap* outParams = nullptr)
{
    if (props.empty())
        props = loginProps(svc.config());
    Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
    Handle<Common::CallParams> params = Common::CallParams::create();
    params->setParam("pwd", pwd.c_str());
    out = Session();
    out.sid = sid;
    out.entry = c.agent(svc.entryId());
    out.alive = c.agent(svc.aliveId());
    Account::AccountEntryAgent(out.entry).loginSession_begin(w.get(), accountId.c_str(), sid.c_str(), props, params);
    String uid, token;
    StrStrMap p;
    bool ok = finish(
        w, [&](int r, const Common::IputStreamPtr& in) {
            return Account::AccountEntryAgent::loginSession_end(r, in, uid, token, p);
        },
        reason);
    if (outParams)
        *outParams = p;
    out.uid = uid.c_str();
    out.token = token.c_str();
    Handle<Common::CallParams> tokenParams = Common::CallParams::create("token", token);
    out.entry->setParams(tokenParams);
    out.alive->setParams(tokenParams);
    return ok && !out.token.empty();
}

inline std::string bracket(const std::string& type, const std::string& id)
{
    return "[" + type + ":" + id + "@wexo.test]";
}

inline bool logout(const Session& s, std::string* reason)
{
    Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
    s.proxy().logoutSession_begin(w.get(), s.uid.c_str(), s.sid.c_str());
    return finish(w, Account::AccountEntryAgent::logoutSession_end, reason);
}

inline bool setProps(const Session& s, const StrStrMap& props, std::string* reason)
{
    Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
    s.proxy().setSessionProps_begin(w.get(), s.uid.c_str(), s.sid.c_str(), props);
    return finish(w, Account::AccountEntryAgent::setSessionProps_end, reason);
}

inline bool registerAlive(const Session& s, int period, std::string* reason)
{
    Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
    Account::AccountAliveAgent(s.alive).registerAlive_begin(w.get(), s.uid.c_str(), s.sid.c_str(), 1700000000000LL, period);
    return finish(w, Account::AccountAliveAgent::registerAlive_end, reason);
}

inline bool offline(const Session& s, long long pos, int n, Common::LongStreamMap& page, long long& last,
                    std::string* reason)
{
    Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
    s.proxy().getOfflineMessages_begin(w.get(), s.uid.c_str(), s.sid.c_str(), pos, n);
    return finish(
        w, [&](int r, const Common::IputStreamPtr& in) {
            return Account::AccountEntryAgent::getOfflineMessages_end(r, in, page, last);
        },
        reason);
}

inline bool sendMessage(const Session& s, const std::string& to, const std::string& type, const StrStrMap& params,
                        const std::string& content, std::string* reason)
{
    Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
    s.proxy().sendOnlineMessage_begin(w.get(), to.c_str(), type.c_str(), params,
                                      Stream(content.data(), static_cast<int>(content.size())));
    return finish(w, Account::AccountEntryAgent::sendOnlineMessage_end, reason);
}

inline bool accountStatus(const Session& s, const std::string& account, Account::SessionStatus& status,
                          std::string* reason)
{
    Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
    s.proxy().getAccountStatus_begin(w.get(), account.c_str());
    return finish(
        w, [&](int r, const Common::IputStreamPtr& in) {
            return Account::AccountEntryAgent::getAccountStatus_end(r, in, status);
        },
        reason);
}

// One exchange of the session with the batch given; the server's batch.
inline bool swap(const Session& s, const Account::SwapCalls& in, Account::SwapCalls& out, std::string* reason,
                 int ms = 20000)
{
    Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
    s.proxy().swapCalls_begin(w.get(), s.uid.c_str(), s.sid.c_str(), in);
    StrStrMap params;
    return finish(
        w, [&](int r, const Common::IputStreamPtr& in2) {
            return Account::AccountEntryAgent::swapCalls_end(r, in2, out, params);
        },
        reason, ms);
}

// The client's "Client" object: both skeletons of the Client module, as the login client serves
// them; records what the service pushes. checkAlive answers by `alive`; notifyCalls are held.
class PushServant : public ::Client::ClientExServer, public ::Client::MessageReceiverServer {
public:
    bool __ex(const Handle<Common::ServerCall>& call, const String& cmd, const Common::IputStreamPtr& in) override
    {
        if (::Client::ClientExServer::__ex(call, cmd, in))
            return true;
        return ::Client::MessageReceiverServer::__ex(call, cmd, in);
    }
    bool checkAlive(const Handle<Common::ServerCall>&, int& period) override
    {
        std::lock_guard<std::mutex> g(mu);
        ++checks;
        if (!alive)
            return false;
        period = 180;
        return true;
    }
    void notifyCalls_begin(const Handle<Common::ServerCall>& call, long long id, const StrStrMap&) override
    {
        std::lock_guard<std::mutex> g(mu);
        notifications.push_back(id);
        held.push_back(call);
    }
    bool notifyDisconnect(const Handle<Common::ServerCall>& call, const String& reason) override
    {
        std::lock_guard<std::mutex> g(mu);
        disconnects.push_back(reason.c_str());
        disconnectTokens.push_back(call->getParam("token").c_str());
        return true;
    }
    bool recvOnlineMessage(const Handle<Common::ServerCall>&, const String& type, const StrStrMap& params,
                           const Stream& content) override
    {
        std::lock_guard<std::mutex> g(mu);
        messages.push_back({type.c_str(), params, content});
        return takeMessages;
    }
    bool moreOfflineMessages(const Handle<Common::ServerCall>&, long long last) override
    {
        std::lock_guard<std::mutex> g(mu);
        more.push_back(last);
        return true;
    }
    template <class F>
    auto locked(F f)
    {
        std::lock_guard<std::mutex> g(mu);
        return f();
    }

    struct Message {
        std::string type;
        StrStrMap params;
        Stream content;
    };
    std::mutex mu;
    bool alive = false;
    bool takeMessages = true;
    int checks = 0;
    std::vector<long long> notifications;
    std::vector<Handle<Common::ServerCall>> held;
    std::vector<std::string> disconnects, disconnectTokens;
    std::vector<Message> messages;
    std::vector<long long> more;
};

// Registers the session alive and serves `servant` as "Client" on the connection that carried it.
// The agent's connection may change under a registration (an old one seen released late): the
// servant is added first, then the registration that makes that connection the push line is sent
// on it, again until both saw one connection.
inline bool pushLine(const Session& s, const Handle<PushServant>& servant, std::string* reason)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!registerAlive(s, 180, reason))
            return false;
        Handle<Common::Connection> conn = s.alive->getConnection();
        if (!conn || conn->isReleased())
            continue;
        conn->removeServer("Client");
        if (!conn->addServer("Client", servant.get()) || !registerAlive(s, 180, reason))
            continue;
        if (s.alive->getConnection() == conn && !conn->isReleased())
            return true;
    }
    if (reason)
        *reason = "no connection to serve the push line on";
    return false;
}

// A request of the client for "#Echo", and a batch of one.
inline Account::Request echoRequest(const std::string& payload)
{
    Account::Request r;
    r.command = "echo.Echo.Cloud";
    r.data = cloudtest::echoArgs(payload);
    r.params["id"] = "#Echo";
    return r;
}

inline Account::SwapCalls echoBatch(int epoch, int id, const std::string& payload)
{
    Account::SwapCalls b;
    b.senderEpoch = epoch;
    b.requests[id] = echoRequest(payload);
    return b;
}

// A client application whose driver is a router client, started from a router's object id
// alone (as the login client starts); stopped with the object.
struct RouterPeer {
    RouterPeer()
        : driver(Common::RouterClient::create(Handle<Common::NetDriver>())),
          app(Common::Application::create("Client", "", driver, StrStrMap()))
    {
    }
    ~RouterPeer()
    {
        if (Handle<Common::ApplicationI> a = app.dynamicCast<Common::ApplicationI>())
            a->shutdown();
        if (Handle<Common::RouterClientI> rc = driver.dynamicCast<Common::RouterClientI>())
            rc->onShutdown();
    }
    bool start(const std::string& routerId) { return app && app->activate() && driver->start(app, routerId.c_str(), Stream()); }
    Handle<Common::ObjectAgent> agent(const std::string& oid)
    {
        Handle<Common::ObjectAgent> a = app->createAgent(oid.c_str(), false);
        if (a)
            a->setRqstTimeout(30);
        return a;
    }
    Handle<Common::RouterClient> driver;
    Handle<Common::Application> app;
};

// A started service and a client application of it.
struct Fixture {
    explicit Fixture(cloudtest::CloudConfig c = config()) : svc(c)
    {
        std::string why;
        started = svc.start(&why);
        EXPECT_TRUE(started) << why;
    }
    Session as(const std::string& name, const std::string& sid = "s1")
    {
        Session s;
        std::string why;
        EXPECT_TRUE(login(peer, svc, bracket("username", name), sid, passwordOf(name), s, &why)) << name << ": " << why;
        return s;
    }
    // The same from another client application.
    Session on(Peer& other, const std::string& name, const std::string& sid = "s1")
    {
        Session s;
        std::string why;
        EXPECT_TRUE(login(other, svc, bracket("username", name), sid, passwordOf(name), s, &why)) << name << ": " << why;
        return s;
    }
    cloudtest::CloudService svc;
    bool started = false;
    Peer peer;
};

} // namespace svctest
