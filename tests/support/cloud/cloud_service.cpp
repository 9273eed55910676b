#include "tests/support/cloud/cloud_service.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <deque>
#include <set>
#include <sstream>

#include "Common/CommonI/AdapterI.h"
#include "Common/CommonI/ApplicationI.h"
#include "Common/CommonI/ServerCallI.h"
#include "Common/Pbe.h"
#include "Common/ProxyCall.h"
#include "Router/RouterClientI.h"
#include "tests/support/cloud/service_wire.h"
#include "tests/support/cloud/swap_window.h"
#include "tests/support/cloud/user/user_objects.h"
#include "util/zdes.h"
#include "ziz/PLON/SignalOrder.h"
#include "tests/support/router/test_router.h"
#include "tests/support/test_support.h"

namespace cloudtest {

using namespace Common;

const char CloudService::kRouterEntry[] = "AccountEntry:sarc -h arc@AccountEntry -p 98;";
const char CloudService::kRouterAlive[] = "AccountAlive:sarc -h arc@AccountAlive -p 180;";
const char CloudService::kRouterChannel[] = "#Channel:sarc -h arc@ChannelEntry -p 102;";

namespace {

const char kEcho[] = "echo.Echo.Cloud";
const unsigned kWakeAfterMs = 500;
const size_t kSessionsPerAccount = 64;
// An exchange that brought requests goes back when they are answered, or after this.
const unsigned kGraceMs = 50;
const char kDelay[] = "delay.Echo.Cloud";
const char kFail[] = "fail.Echo.Cloud";

// The operations of the two interfaces, by command name.
const std::map<std::string, std::string>& operations()
{
    static const std::map<std::string, std::string> ops = {
        {"getAppConfigs.AccountEntry.Account", "getAppConfigs"},
        {"getAccountStatus.AccountEntry.Account", "getAccountStatus"},
        {"loginSession.AccountEntry.Account", "loginSession"},
        {"logoutSession.AccountEntry.Account", "logoutSession"},
        {"swapCalls.AccountEntry.Account", "swapCalls"},
        {"setSessionProps.AccountEntry.Account", "setSessionProps"},
        {"getOfflineMessages.AccountEntry.Account", "getOfflineMessages"},
        {"sendOnlineMessage.AccountEntry.Account", "sendOnlineMessage"},
        {"registerAlive.AccountAlive.Account", "registerAlive"},
    };
    return ops;
}

std::string hexOf(const unsigned char* p, int n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

uint32_t randomWord(bool nonZero)
{
    uint32_t v = 0;
    do
        RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
    while (nonZero && v == 0);
    return v;
}

std::string bytesOf(const Stream& s)
{
    int n = 0;
    const unsigned char* p = s.getData(n, 0);
    return n > 0 ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

std::string jsonText(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A call's reply stream: codec byte 0, then the body.
Handle<OputStream> body() { return OputStream::create(StreamData); }

// The error block of a failure made here.
Stream errorBlock(const String& reason)
{
    Handle<OputStream> out = body();
    out->write(String());
    out->write(reason);
    return out->save();
}

class PushAsync : public AgentAsync {
public:
    explicit PushAsync(std::function<void(int, const Handle<IputStream>&)> fn) : _fn(std::move(fn)) {}
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&) override
    {
        if (_fn)
            _fn(rslt, in);
    }

private:
    std::function<void(int, const Handle<IputStream>&)> _fn;
};

struct Packet {
    std::map<int, wire::Request> requests;
    std::map<int, wire::Reply> replies;
    unsigned start = 0;
    bool empty() const { return requests.empty() && replies.empty(); }
};

} // namespace

// ------------------------------------------------------------------ state

struct Account {
    CloudAccount cfg; // password cleared once hashed
    std::string salt;
    std::string hash;
    std::deque<Stream> box;
    long long first = 0; // position of box.front()
    user::AccountData user; // identities (its user name too), properties, statuses
};

struct Session {
    std::string name, uid, sid, token;
    unsigned created = 0;
    std::map<std::string, std::string> props;
    Handle<Connection> line;
    Handle<ObjectAgent> push;
    int period = 0;
    unsigned lastCheck = 0;
    long long notifyId = 0;
    // The exchange: our numbering, the client's as seen, and the calls both ways.
    uint32_t epoch = 0, next = 0, oldest = 0;
    std::map<uint32_t, Packet> packets;
    Packet current;
    bool peerSeen = false;
    uint32_t peerEpoch = 0, peerNext = 0, peerMask = 0;
    std::deque<uint32_t> retired; // numberings the client left: their late batches are stale
    RequestWindow window;
    int gen = 0;
    int inExchange = 0; // exchanges being taken in: their answer carries what comes meanwhile
    int nextRequest = 1;
    struct Outgoing {
        CloudService::Done done;
        unsigned deadline = 0;
    };
    std::map<int, Outgoing> outgoing;
    Handle<ServerCall> held;
    unsigned heldAt = 0;
    // Held for the answers of the requests it brought (kGraceMs at most), not for want of content.
    bool graceHold = false;
    std::set<int> awaited; // requests run for the client and not answered yet
    unsigned lastAnswer = 0; // when an exchange last went back: the client sends the next at once
    bool wantWake = false;   // something waits and no exchange came for it yet
};

class CloudService::Impl : public std::enable_shared_from_this<CloudService::Impl> {
public:
    Impl(const CloudConfig& c, bool router);
    ~Impl();

    bool start(std::string* why);
    void stop();

    // Serving.
    void entry(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in);
    // "#AccountEntry" through the exchange: the status query, for the exchange's session.
    void entryViaExchange(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in);
    void alive(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in);
    void echo(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in);
    void dispatched(const std::string& token, int gen, int id, int rslt, const Stream& reply);

    // Helpers, `_mu` held unless said.
    using Actions = std::vector<std::function<void()>>;
    void run(Actions& actions); // `_mu` not held
    void answer(const Handle<ServerCall>& call, const std::string& op, const Handle<OputStream>& out);
    void fail(const Handle<ServerCall>& call, const String& reason) { call->throwException(Exception(reason)); }
    // The session of the call's "token", live and not expired; else the reason.
    std::shared_ptr<Session> liveSession(const Handle<ServerCall>& call, std::string& reason, Actions& actions);
    // The same, for the session the call names.
    std::shared_ptr<Session> checkToken(const Handle<ServerCall>& call, const String& uid, const String& sid,
                                        std::string& reason, Actions& actions);
    Account* findAccount(const std::string& accountId, std::string* realm);
    // getAccountStatus's answer: each live session of the account by its id, 2 with a push line,
    // else 1; false with the reason when there is no such account.
    bool accountStatus(const std::string& accountId, std::map<String, int>& status, std::string& reason);
    void endSession(const std::shared_ptr<Session>& s, const std::string& reason, bool notify, Actions& actions);
    void pushCall(const std::shared_ptr<Session>& s, const char* cmd, const Handle<OputStream>& args,
                  const StrStrMap& params, std::function<void(bool ok, int period)> done, Actions& actions);
    void process(const std::shared_ptr<Session>& s, const wire::Batch& b, Actions& dispatches);
    wire::Batch build(Session& s);
    void answerSwap(const std::shared_ptr<Session>& s, const Handle<ServerCall>& call, Actions& actions);
    void wake(const std::shared_ptr<Session>& s, Actions& actions);
    void peerRestarted(Session& s, Actions& actions);
    void tick();
    void makeServants(); // `_runMu` held
    void event(const std::string& line);
    std::string hashOf(const std::string& password, const std::string& salt) const;
    StrStrMap appConfigs() const;
    std::string ids(const char* name, const std::string& protocol) const;
    // The account holding the identity (by uid for "uid"), a live one before a deleted one.
    Account* findBy(const std::string& type, const std::string& value);
    // Boxes a message for the account and pushes it to its live sessions; the box position.
    long long deliver(Account& acc, const String& type, const StrStrMap& params, const Stream& content,
                      Actions& actions);
    class UserHost;
    std::unique_ptr<UserHost> userHost;
    std::shared_ptr<user::UserObjects> users;
    std::deque<std::string> loginFaults; // refusal words of the next logins ("drop": the link goes)
    int noEntry = 0;                     // app configurations answered without an account entry

    CloudConfig cfg;
    bool router;
    std::mutex _mu;
    std::map<std::string, Account> accounts;          // by name
    std::map<std::string, std::string> byUid;         // uid -> name
    std::map<std::string, std::shared_ptr<Session>> sessions; // by token
    std::map<std::string, std::string> dead;          // ended tokens -> reason
    std::deque<std::string> deadOrder;
    std::map<std::string, std::pair<RawReply, std::pair<int, int>>> raw; // op -> (how, (times, kind))
    int busy = 0, emptyToken = 0, holdForced = 0, lose = 0;
    std::vector<std::pair<std::shared_ptr<Session>, Handle<ServerCall>>> forced;
    std::deque<Handle<ServerCall>> lost;
    bool entriesByRouter;
    Stats stats;
    std::map<std::string, int> echoes;
    struct Delayed {
        unsigned due;
        Handle<ServerCall> call;
        Stream payload;
    };
    std::vector<Delayed> delayed;
    std::function<void(const std::string&)> sink;
    std::map<std::string, Handle<ObjectServer>> objects;

    // Network side (touched by start/stop only).
    std::mutex _runMu;
    Handle<Application> app;
    Handle<Adapter> direct, swapAdapter;
    std::vector<Handle<Adapter>> arcAdapters;
    std::map<std::string, int> ports; // protocol -> port
    std::unique_ptr<wexo::test::TestRouter> testRouter;
    Handle<RouterClient> routerClient;
    std::string overlayHost;
    Handle<ObjectServer> entryServant, aliveServant, echoServant, exchangeEntryServant;
    Handle<ServerLocator> roomLocator; // the room instances, through the exchange
    bool roomLocatorOnPorts = false;   // and on the ports (a locator set from outside)
    std::atomic<bool> running{false};
    int loss = 0;

    std::thread worker;
    std::atomic<bool> quit{false};
};

namespace {

// One of the service's objects: the commands it takes, and the service's operation that runs them.
class Servant : public ObjectServer {
public:
    using Run = void (CloudService::Impl::*)(const Handle<ServerCall>&, const String&, const Handle<IputStream>&);
    Servant(std::weak_ptr<CloudService::Impl> s, std::function<bool(const String&)> takes, Run run)
        : _s(std::move(s)), _takes(std::move(takes)), _run(run)
    {
    }
    bool __ex(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in) override
    {
        if (!_takes(cmd))
            return false;
        if (auto s = _s.lock())
            ((*s).*_run)(call, cmd, in);
        return true;
    }

private:
    std::weak_ptr<CloudService::Impl> _s;
    std::function<bool(const String&)> _takes;
    Run _run;
};

// The answer of a client request run on the service's objects.
class Dispatched : public ResultReceiver {
public:
    Dispatched(std::weak_ptr<CloudService::Impl> s, std::string token, int gen, int id)
        : _s(std::move(s)), _token(std::move(token)), _gen(gen), _id(id)
    {
    }
    void onResult(const Handle<ServerCall>&, int rslt, const Stream& reply) override
    {
        if (auto s = _s.lock())
            s->dispatched(_token, _gen, _id, rslt, reply);
    }

private:
    std::weak_ptr<CloudService::Impl> _s;
    std::string _token;
    int _gen, _id;
};

} // namespace

// ------------------------------------------------------------------ the store for the user objects

class CloudService::Impl::UserHost : public user::Host {
public:
    explicit UserHost(Impl& impl) : _i(impl) {}
    std::mutex& mutex() override { return _i._mu; }
    const CloudConfig& config() const override { return _i.cfg; }
    static Account ref(::cloudtest::Account& a)
    {
        return {a.cfg.name, a.cfg.uid, a.cfg.banned, a.cfg.deleted, &a.user};
    }
    bool find(const user::Relation& rel, Account& out) override
    {
        ::cloudtest::Account* a = _i.findBy(rel.first, rel.second);
        if (a)
            out = ref(*a);
        return a != nullptr;
    }
    bool byName(const std::string& name, Account& out) override
    {
        auto it = _i.accounts.find(name);
        if (it != _i.accounts.end())
            out = ref(it->second);
        return it != _i.accounts.end();
    }
    Account create(const std::string& userName, const std::string& password) override
    {
        std::string uid;
        for (int n = static_cast<int>(_i.byUid.size()) + 1; uid.empty() || _i.byUid.count(uid); ++n)
            uid = _i.cfg.domainId + "_" + std::to_string(n);
        std::string name = userName.empty() ? "user" + uid.substr(uid.find('_') + 1) : userName;
        std::string key = name;
        while (_i.accounts.count(key))
            key += "+";
        ::cloudtest::Account acc;
        acc.cfg.name = key;
        acc.cfg.uid = uid;
        acc.user.relations[{"username", name}] = true;
        _i.byUid[uid] = key;
        ::cloudtest::Account& a = _i.accounts[key] = std::move(acc);
        setPassword(key, password);
        return ref(a);
    }
    bool checkPassword(const std::string& name, const std::string& password) override
    {
        auto it = _i.accounts.find(name);
        if (it == _i.accounts.end())
            return false;
        const std::string h = _i.hashOf(password, it->second.salt);
        return CRYPTO_memcmp(h.data(), it->second.hash.data(), h.size()) == 0 && h.size() == it->second.hash.size();
    }
    void setPassword(const std::string& name, const std::string& password) override
    {
        auto it = _i.accounts.find(name);
        if (it == _i.accounts.end())
            return;
        unsigned char salt[16];
        RAND_bytes(salt, sizeof salt);
        it->second.salt.assign(reinterpret_cast<char*>(salt), sizeof salt);
        if (password.empty()) {
            // No text hashes to a random value.
            unsigned char none[32];
            RAND_bytes(none, sizeof none);
            it->second.hash.assign(reinterpret_cast<char*>(none), sizeof none);
        } else {
            it->second.hash = _i.hashOf(password, it->second.salt);
        }
    }
    void setDeleted(const std::string& name) override
    {
        auto it = _i.accounts.find(name);
        if (it != _i.accounts.end())
            it->second.cfg.deleted = true;
    }
    bool caller(const Handle<ServerCall>& call, bool viaExchange, Account& out, std::string& reason,
                Actions& actions) override
    {
        std::string name;
        if (viaExchange) {
            // The exchange set these to its session's own.
            auto u = _i.byUid.find(call->getParam("__uid").c_str());
            if (u == _i.byUid.end()) {
                reason = "session-error:unknown-session";
                return false;
            }
            name = u->second;
        } else if (auto s = _i.liveSession(call, reason, actions)) {
            name = s->name;
        } else {
            return false;
        }
        ::cloudtest::Account& a = _i.accounts[name];
        if (a.cfg.deleted) {
            reason = "account-deleted-error:deleted";
            return false;
        }
        out = ref(a);
        return true;
    }
    long long deliver(const std::string& name, const std::string& type, const StrStrMap& params, const Stream& content,
                      Actions& actions) override
    {
        auto it = _i.accounts.find(name);
        return it == _i.accounts.end() ? -1 : _i.deliver(it->second, type.c_str(), params, content, actions);
    }
    int notify(const std::string& name, const StrStrMap& params, Actions& actions) override
    {
        int n = 0;
        for (auto& [t, s] : _i.sessions) {
            if (s->name != name || !s->push)
                continue;
            _i.pushCall(s, wire::kNotifyCalls, wire::notifyCallsArgs(++s->notifyId, params), StrStrMap(), nullptr,
                        actions);
            ++n;
        }
        return n;
    }
    int endSessions(const std::string& name, const std::string& reason, Actions& actions) override
    {
        std::vector<std::shared_ptr<Session>> of;
        for (auto& [t, s] : _i.sessions)
            if (s->name == name)
                of.push_back(s);
        for (auto& s : of)
            _i.endSession(s, reason, true, actions);
        return static_cast<int>(of.size());
    }
    void answer(const Handle<ServerCall>& call, const std::string& op, const Handle<OputStream>& out) override
    {
        _i.answer(call, op, out);
    }
    void event(const std::string& line) override { _i.event(line); }
    void run(Actions& actions) override { _i.run(actions); }

private:
    Impl& _i;
};

CloudService::Impl::Impl(const CloudConfig& c, bool r) : cfg(c), router(r), entriesByRouter(r)
{
    for (const CloudAccount& a : cfg.accounts)
        if (!a.uid.empty())
            byUid[a.uid] = a.name;
    int n = 0;
    for (CloudAccount& a : cfg.accounts) {
        while (a.uid.empty()) {
            std::string uid = cfg.domainId + "_" + std::to_string(++n);
            if (!byUid.count(uid))
                a.uid = uid;
        }
        Account acc;
        unsigned char salt[16];
        RAND_bytes(salt, sizeof salt);
        acc.salt.assign(reinterpret_cast<char*>(salt), sizeof salt);
        acc.hash = hashOf(a.password, acc.salt);
        OPENSSL_cleanse(a.password.data(), a.password.size());
        a.password.clear();
        acc.cfg = a;
        acc.user.relations[{"username", a.name}] = true;
        for (const auto& [type, id] : a.ids)
            acc.user.relations[{type, id}] = true;
        byUid[a.uid] = a.name;
        accounts[a.name] = std::move(acc);
    }
    userHost.reset(new UserHost(*this));
    users = std::make_shared<user::UserObjects>(*userHost);
    // Their replies carry tokens, the swap batches the session's calls: no verbose dump of the
    // call, only failures.
    addLogShieldCall("loginSession.AccountEntry.Account", 2);
    addLogShieldCall("swapCalls.AccountEntry.Account", 2);
}

CloudService::Impl::~Impl() { stop(); }

std::string CloudService::Impl::hashOf(const std::string& password, const std::string& salt) const
{
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), cfg.hashRounds,
                      EVP_sha256(), sizeof out, out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

void CloudService::Impl::event(const std::string& line)
{
    std::function<void(const std::string&)> s = sink;
    if (s)
        s(line);
}

void CloudService::Impl::run(Actions& actions)
{
    for (auto& a : actions)
        a();
    actions.clear();
}

std::string CloudService::Impl::ids(const char* name, const std::string& protocol) const
{
    std::string out = std::string(name) + ":";
    for (const std::string& p : cfg.listen) {
        if (!protocol.empty() && p != protocol)
            continue;
        auto it = ports.find(p);
        if (it == ports.end())
            continue;
        out += p + " -h " + cfg.host + " -p " + std::to_string(it->second) + ";";
    }
    return out;
}

StrStrMap CloudService::Impl::appConfigs() const
{
    StrStrMap m;
    for (const auto& [k, v] : cfg.appConfigs)
        m[k.c_str()] = v.c_str();
    m["DomainName"] = cfg.domainName.c_str();
    m["DomainId"] = cfg.domainId.c_str();
    m["AppId"] = cfg.appId.c_str();
    m["CC"] = cfg.cc.c_str();
    m["RateLimitRules"] = cfg.rateLimitRules.c_str();
    // Keys ending in "Enc" in the older form: DES under the provisioning key, lowercase hex.
    uint8_t key[8] = {};
    for (int i = 0; i < 8 && cfg.desKey.size() == 16; ++i)
        key[i] = static_cast<uint8_t>(std::stoi(cfg.desKey.substr(2 * i, 2), nullptr, 16));
    for (auto& [k, v] : m) {
        const int n = k.size();
        if (n < 3 || !k.subequ(n - 3, "Enc") || v.size() < 1 || v.size() > 255)
            continue;
        uint8_t sealed[264];
        uint32_t len = sizeof sealed;
        if (Zdes_EncData(key, v.c_str(), static_cast<uint32_t>(v.size()), sealed, &len) == 0)
            v = hexOf(sealed, static_cast<int>(len)).c_str();
    }
    OPENSSL_cleanse(key, sizeof key);
    Handle<Pbe> pbe = Pbe::create(PBEWithMD5AndDES, cfg.passPhrase.c_str());
    for (const std::string& key : cfg.encrypt) {
        auto it = m.find(key.c_str());
        String sealed;
        if (it != m.end() && pbe && pbe->encrypt(it->second, sealed))
            it->second = "ENC(" + sealed + ")";
    }
    return m;
}

// ------------------------------------------------------------------ start and stop

bool CloudService::Impl::start(std::string* why)
{
    std::lock_guard<std::mutex> runLock(_runMu);
    if (running)
        return true;
    auto failWith = [&](const std::string& w) {
        if (why)
            *why = w;
        return false;
    };
    makeServants();
    if (router && !testRouter) {
        wexo::test::TestRouterOptions o;
        o.host = cfg.host;
        o.listens = {{"udp", 0}};
        o.clientConnections = true;
        o.reportCdr = cfg.routerReportCdr;
        testRouter.reset(new wexo::test::TestRouter(o));
        if (!testRouter->start())
            return failWith("the test router did not start");
        wexo::test::TestRouter::LoadAnswer load;
        load.routers[testRouter->routerId()] = testRouter->endpointText();
        testRouter->setLoadAnswer(load);
    }
    Handle<NetDriver> driver;
    if (router) {
        routerClient = RouterClient::create(Handle<NetDriver>());
        driver = routerClient;
    }
    app = Application::create("Cloud", "", driver, StrStrMap());
    if (!app || !app->activate())
        return failWith("the service application did not start");
    if (router && !routerClient->start(app, ("Router:" + testRouter->endpointText()).c_str(), Stream()))
        return failWith("the service's router client did not start");
    if (loss > 0) {
        app->getDriver()->setConfig("NetEmulator.Udp.SendLoss", String(loss));
        app->getDriver()->setConfig("NetEmulator.Udp.RecvLoss", String(loss));
    }
    // Direct endpoints, on the ports of an earlier start.
    std::string text;
    for (const std::string& p : cfg.listen) {
        if (!ports.count(p))
            ports[p] = wexo::test::freeLoopbackPort(p == "udp" || p == "sudp");
        text += p + " -h " + cfg.host + " -p " + std::to_string(ports[p]) + ";";
    }
    app->setConfig("global.Cloud.Endpoints", text.c_str());
    direct = app->createAdapter("Cloud", false);
    if (!direct || !direct->activate(0))
        return failWith("the service adapter did not start");
    auto serveOn = [&](const Handle<Adapter>& a) {
        a->addServer("AccountEntry", entryServant, false);
        a->addServer("AccountAlive", aliveServant, false);
        a->addServer("Echo", echoServant, false);
        for (const auto& [n, o] : users->servants(false))
            a->addServer(n.c_str(), o, false);
        if (roomLocator && roomLocatorOnPorts)
            a->addServerLocator(RoomObjects::kCategory, roomLocator, false);
        std::lock_guard<std::mutex> g(_mu);
        for (const auto& [n, o] : objects)
            a->addServer(n.c_str(), o, false);
    };
    serveOn(direct);
    direct.dynamicCast<AdapterI>()->updateConfigs();
    std::vector<Endpoint> eps;
    direct->getEndpoints(eps);
    if (eps.size() != cfg.listen.size())
        return failWith("the service could not listen on " + text);
    swapAdapter = app->createClientAdapter();
    if (!swapAdapter || !swapAdapter->activate(0))
        return failWith("the exchange's adapter did not start");
    swapAdapter->addServer("#Echo", echoServant, false);
    swapAdapter->addServer("#AccountEntry", exchangeEntryServant, false);
    if (roomLocator)
        swapAdapter->addServerLocator(RoomObjects::kCategory, roomLocator, false);
    for (const auto& [n, o] : users->servants(true))
        swapAdapter->addServer(n.c_str(), o, false);
    {
        std::lock_guard<std::mutex> g(_mu);
        for (const auto& [n, o] : objects)
            swapAdapter->addServer(n.c_str(), o, false);
    }
    if (router) {
        app->setConfig("global.Entry.Endpoints", "sarc -h -1 -p 98;");
        app->setConfig("global.Alive.Endpoints", "sarc -h -1 -p 180;");
        app->setConfig("global.Channel.Endpoints", "sarc -h -1 -p 102;svarc -h -1 -p 102;");
        for (const char* name : {"Entry", "Alive", "Channel"}) {
            Handle<Adapter> a = app->createAdapter(name, false);
            if (!a || !a->activate(0))
                return failWith(std::string("the arc adapter ") + name + " did not start");
            serveOn(a);
            a.dynamicCast<AdapterI>()->updateConfigs();
            arcAdapters.push_back(a);
        }
        Handle<RouterClientI> rc = routerClient.dynamicCast<RouterClientI>();
        bool ready = wexo::test::waitFor(
            [&] {
                if (!rc->findPortReceiver(98) || !rc->findPortReceiver(180) || !rc->findPortReceiver(102))
                    return false;
                String host = rc->getLocalHost();
                // "0.0" until a router has given the client its id.
                if (host.find(".") <= 0 || host.subequ(0, "0."))
                    return false;
                overlayHost = host.c_str();
                return true;
            },
            30000);
        if (!ready)
            return failWith("the service got no overlay address");
        // The routers resolve "arc@NAME" by NAME.
        for (const char* name : {"AccountEntry", "UserEntry", "AccountAlive", "PlonRoomEntry", "ChannelEntry"})
            testRouter->setResolve(name, {overlayHost});
    }
    quit = false;
    worker = std::thread([this] {
        while (!quit.load()) {
            tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    running = true;
    return true;
}

void CloudService::Impl::makeServants()
{
    if (entryServant)
        return;
    std::weak_ptr<Impl> self = shared_from_this();
    const String kAlive = "registerAlive.AccountAlive.Account";
    entryServant = new Servant(
        self, [kAlive](const String& cmd) { return operations().count(cmd.c_str()) && cmd != kAlive; }, &Impl::entry);
    aliveServant = new Servant(self, [kAlive](const String& cmd) { return cmd == kAlive; }, &Impl::alive);
    echoServant = new Servant(
        self, [](const String& cmd) { return cmd == kEcho || cmd == kDelay || cmd == kFail; }, &Impl::echo);
    exchangeEntryServant = new Servant(
        self, [](const String& cmd) { return cmd == "getAccountStatus.AccountEntry.Account"; },
        &Impl::entryViaExchange);
}

void CloudService::Impl::stop()
{
    std::lock_guard<std::mutex> runLock(_runMu);
    if (!running && !app)
        return;
    running = false;
    quit = true;
    if (worker.joinable())
        worker.join();
    Actions actions;
    {
        std::lock_guard<std::mutex> g(_mu);
        for (auto& [token, s] : sessions) {
            if (s->held) {
                Handle<ServerCall> c = s->held;
                s->held = Handle<ServerCall>();
                actions.push_back([this, c] { fail(c, "server-error:service stopped"); });
            }
            s->push = Handle<ObjectAgent>();
            s->line = Handle<Connection>();
        }
        for (auto& [s, c] : forced)
            actions.push_back([this, c = c] { fail(c, "server-error:service stopped"); });
        forced.clear();
        for (auto& d : delayed)
            actions.push_back([this, c = d.call] { fail(c, "server-error:service stopped"); });
        delayed.clear();
        users->stop(actions);
        lost.clear();
    }
    run(actions);
    for (auto& a : arcAdapters)
        a->deactivate();
    arcAdapters.clear();
    if (direct)
        direct->deactivate();
    if (swapAdapter)
        swapAdapter->deactivate();
    direct = swapAdapter = Handle<Adapter>();
    if (Handle<ApplicationI> a = app.dynamicCast<ApplicationI>())
        a->shutdown();
    if (Handle<RouterClientI> rc = routerClient.dynamicCast<RouterClientI>())
        rc->onShutdown();
    app = Handle<Application>();
    routerClient = Handle<RouterClient>();
}

// ------------------------------------------------------------------ answers

void CloudService::Impl::answer(const Handle<ServerCall>& call, const std::string& op, const Handle<OputStream>& out)
{
    RawReply how{};
    int kind = 6;
    bool rawDue = false;
    {
        std::lock_guard<std::mutex> g(_mu);
        auto it = raw.find(op);
        if (it != raw.end() && it->second.second.first != 0) {
            rawDue = true;
            how = it->second.first;
            kind = it->second.second.second;
            if (it->second.second.first > 0 && --it->second.second.first == 0)
                raw.erase(it);
        }
    }
    if (!rawDue) {
        call->cmdResult(0, out);
        return;
    }
    const Stream b = out->save();
    Stream full = b;
    full.putTail("\0\0\0\0", 4);
    Stream bytes;
    int rslt = 0;
    switch (how) {
    case RawReply::Cut:
        // Inside the outputs; an operation without outputs loses its bool.
        bytes.putTail(full, 0, b.size() > 2 ? 2 + (b.size() - 2) / 2 : 1);
        break;
    case RawReply::Trailing:
        bytes = full;
        bytes.putTail("\x01\x02\x03\x04\x05", 5);
        break;
    case RawReply::Count:
        bytes.putTail("\x00\x01\x7f\xff\xff\xff\x01\x02\x03\x04\x05\x06\x07\x08", 14);
        break;
    case RawReply::BigString: {
        const int size = 16 << 20;
        bytes.putTail("\x00\x01\x01\x00\x00\x00", 6);
        memset(bytes.getTailBuf(size), 'x', size);
        bytes.putTail("\0\0\0\0", 4);
        break;
    }
    case RawReply::Codec7:
        bytes.putTail("\x07", 1);
        bytes.putTail(full, 1, full.size() - 1);
        break;
    case RawReply::Kind:
        rslt = kind << 16;
        if (kind == 1)
            bytes.putTail("\x00\x00\x01\x00\x00\x00\x00\x00\x00", 9);
        else
            bytes = errorBlock(("raw-error:kind " + std::to_string(kind)).c_str());
        break;
    }
    if (Handle<ServerCallI> sc = call.dynamicCast<ServerCallI>())
        sc->cmdResult(rslt, bytes);
    else
        call->cmdResult(rslt, OputStream::create(bytes));
}

std::shared_ptr<Session> CloudService::Impl::liveSession(const Handle<ServerCall>& call, std::string& reason,
                                                         Actions& actions)
{
    const std::string token = call->getParam("token").c_str();
    auto it = sessions.find(token);
    if (token.empty() || it == sessions.end()) {
        auto d = dead.find(token);
        reason = !token.empty() && d != dead.end() ? d->second : "token-error:token-mismatch";
        return nullptr;
    }
    std::shared_ptr<Session> s = it->second;
    if (cfg.tokenLifetime > 0 && getCurTicks() - s->created >= static_cast<unsigned>(cfg.tokenLifetime) * 1000u) {
        endSession(s, "token-mismatch", false, actions); // an expired session ends quietly
        reason = "token-error:token-mismatch";
        return nullptr;
    }
    return s;
}

std::shared_ptr<Session> CloudService::Impl::checkToken(const Handle<ServerCall>& call, const String& uid,
                                                        const String& sid, std::string& reason, Actions& actions)
{
    std::shared_ptr<Session> s = liveSession(call, reason, actions);
    if (s && (s->uid != uid.c_str() || s->sid != sid.c_str())) {
        reason = "session-error:unknown-session";
        return nullptr;
    }
    return s;
}

Account* CloudService::Impl::findAccount(const std::string& id, std::string* realm)
{
    std::string type, value;
    if (id.size() >= 2 && id.front() == '[' && id.back() == ']') {
        std::string inner = id.substr(1, id.size() - 2);
        size_t colon = inner.find(':'), at = inner.rfind('@');
        if (colon == std::string::npos || colon == 0 || at == std::string::npos || at <= colon + 1)
            return nullptr;
        type = inner.substr(0, colon);
        value = inner.substr(colon + 1, at - colon - 1);
        if (realm)
            *realm = inner.substr(at + 1);
    } else {
        type = "uid";
        value = id;
        if (realm)
            *realm = cfg.domainName;
    }
    return findBy(type, value);
}

Account* CloudService::Impl::findBy(const std::string& type, const std::string& value)
{
    if (type == "uid") {
        auto u = byUid.find(value);
        return u == byUid.end() ? nullptr : &accounts[u->second];
    }
    Account* deleted = nullptr;
    for (auto& [name, a] : accounts) {
        if (!a.user.relations.count({type, value}))
            continue;
        if (!a.cfg.deleted)
            return &a;
        deleted = deleted ? deleted : &a;
    }
    return deleted;
}

long long CloudService::Impl::deliver(Account& acc, const String& type, const StrStrMap& params, const Stream& content,
                                      Actions& actions)
{
    acc.box.push_back(wire::messageStream(type, params, content));
    while (static_cast<int>(acc.box.size()) > cfg.boxLimit) {
        acc.box.pop_front();
        ++acc.first;
    }
    const long long last = acc.first + static_cast<long long>(acc.box.size()) - 1;
    for (auto& [t, s] : sessions) {
        if (s->uid != acc.cfg.uid || !s->push)
            continue;
        std::weak_ptr<Impl> self = shared_from_this();
        std::weak_ptr<Session> ws = s;
        pushCall(s, wire::kRecvOnlineMessage, wire::recvOnlineMessageArgs(type, params, content), StrStrMap(),
                 [self, ws, last](bool ok, int) {
                     // Not taken by a receiver: tell the session its box has more.
                     auto me = self.lock();
                     if (ok || !me)
                         return;
                     Actions more;
                     {
                         std::lock_guard<std::mutex> g2(me->_mu);
                         auto s2 = ws.lock();
                         if (s2 && s2->push && me->sessions.count(s2->token))
                             me->pushCall(s2, wire::kMoreOfflineMessages, wire::moreOfflineMessagesArgs(last),
                                          StrStrMap(), nullptr, more);
                     }
                     me->run(more);
                 },
                 actions);
    }
    return last;
}

void CloudService::Impl::endSession(const std::shared_ptr<Session>& s, const std::string& reason, bool notify,
                                    Actions& actions)
{
    if (!sessions.erase(s->token))
        return;
    dead[s->token] = "token-error:" + reason;
    deadOrder.push_back(s->token);
    while (deadOrder.size() > 4096) {
        dead.erase(deadOrder.front());
        deadOrder.pop_front();
    }
    if (notify && s->push) {
        StrStrMap params;
        params["token"] = s->token.c_str();
        pushCall(s, wire::kNotifyDisconnect, wire::notifyDisconnectArgs(reason.c_str()), params, nullptr, actions);
    }
    if (s->held) {
        Handle<ServerCall> c = s->held;
        s->held = Handle<ServerCall>();
        actions.push_back([this, c, reason] { fail(c, ("token-error:" + reason).c_str()); });
    }
    for (auto& [id, o] : s->outgoing) {
        Done done = o.done;
        actions.push_back([done] {
            if (done)
                done(0x60000, errorBlock("terminated-error:session ended"));
        });
    }
    s->outgoing.clear();
    s->push = Handle<ObjectAgent>();
    s->line = Handle<Connection>();
    event("end " + s->name + " " + s->sid + " " + reason);
}

void CloudService::Impl::pushCall(const std::shared_ptr<Session>& s, const char* cmd, const Handle<OputStream>& args,
                                  const StrStrMap& params, std::function<void(bool ok, int period)> done,
                                  Actions& actions)
{
    Handle<ObjectAgent> agent = s->push;
    if (!agent) {
        if (done)
            actions.push_back([done] { done(false, 0); });
        return;
    }
    ++stats.pushes;
    std::weak_ptr<Impl> self = shared_from_this();
    std::weak_ptr<Session> ws = s;
    const std::string op = cmd;
    const bool withPeriod = op == wire::kCheckAlive;
    Handle<CallParams> p = CallParams::create(params);
    Handle<AgentAsync> cb = new PushAsync([self, ws, agent, op, withPeriod, done](int rslt, const Handle<IputStream>& in) {
        int period = 0;
        String reason;
        bool ok = wire::pushAnswer(rslt, in, withPeriod ? &period : nullptr, &reason);
        if (auto me = self.lock()) {
            std::lock_guard<std::mutex> g(me->_mu);
            auto s2 = ws.lock();
            if ((rslt >> 16) >= 2) {
                ++me->stats.pushFailures;
                // A line that fails is gone: the client registers again.
                if (s2 && s2->push == agent) {
                    s2->push = Handle<ObjectAgent>();
                    s2->line = Handle<Connection>();
                }
                me->event("push " + (s2 ? s2->name : std::string("?")) + " " + op.substr(0, op.find('.')) +
                          " failed");
            }
        }
        if (done)
            done(ok, period);
    });
    actions.push_back([agent, cb, op, args, p] { agent->ex_async(cb, op.c_str(), args, p, Handle<Shared>(), Handle<LogContext>()); });
}

// ------------------------------------------------------------------ the exchange

void CloudService::Impl::peerRestarted(Session& s, Actions& actions)
{
    // The client's numbering began again: so does ours, and what was on its way is dropped.
    s.epoch = randomWord(true);
    s.next = s.oldest = 0;
    s.packets.clear();
    s.current = Packet();
    ++s.gen;
    for (auto& [id, o] : s.outgoing) {
        Done done = o.done;
        actions.push_back([done] {
            if (done)
                done(0x60000, errorBlock("terminated-error:client restarted its exchange"));
        });
    }
    s.outgoing.clear();
}

void CloudService::Impl::process(const std::shared_ptr<Session>& sp, const wire::Batch& b, Actions& dispatches)
{
    Session& s = *sp;
    if (static_cast<uint32_t>(b.ackEpoch) == s.epoch)
        for (int k = 0; k < 32; ++k)
            if (static_cast<uint32_t>(b.ackMask) & (1u << k))
                s.packets.erase(static_cast<uint32_t>(b.ackNextId) - 1 - k);
    const uint32_t epoch = b.senderEpoch, next = b.senderNextId, mask = b.senderMask;
    if (s.peerSeen && epoch == s.peerEpoch) {
        int32_t d = static_cast<int32_t>(next - s.peerNext);
        if (d >= 0) {
            s.peerNext = next;
            s.peerMask = d >= 32 ? mask : (s.peerMask << d) | mask;
        } else if (d >= -31) {
            s.peerMask |= mask << -d;
        }
    } else if (std::find(s.retired.begin(), s.retired.end(), epoch) != s.retired.end()) {
        // A batch of a numbering the client has left, late: nothing in it is taken.
        ++stats.stale;
        return;
    } else {
        if (s.peerSeen) {
            s.retired.push_back(s.peerEpoch);
            if (s.retired.size() > 8)
                s.retired.pop_front();
            peerRestarted(s, dispatches);
        }
        s.peerSeen = true;
        s.peerEpoch = epoch;
        s.peerNext = next;
        s.peerMask = mask;
        s.window.clear();
    }
    for (const auto& [id, r] : b.requests) {
        if (!s.window.admit(static_cast<uint32_t>(id))) {
            ++stats.repeats;
            continue;
        }
        ++stats.dispatched;
        // The caller is the session: a client cannot speak for another.
        StrStrMap params = r.params;
        params["__uid"] = s.uid.c_str();
        params["__sessionId"] = s.sid.c_str();
        Handle<Adapter> adapter = swapAdapter;
        if (adapter)
            s.awaited.insert(id);
        Handle<ResultReceiver> done = new Dispatched(shared_from_this(), s.token, s.gen, id);
        String cmd = r.command;
        Stream data = r.data;
        dispatches.push_back([adapter, cmd, data, params, done] {
            if (adapter)
                adapter->dispatchRequest(cmd, data, CallParams::create(params), done);
        });
    }
    for (const auto& [id, r] : b.replies) {
        auto o = s.outgoing.find(id);
        if (o == s.outgoing.end())
            continue;
        Done done = o->second.done;
        s.outgoing.erase(o);
        int rslt = r.result;
        Stream data = r.data;
        dispatches.push_back([done, rslt, data] {
            if (done)
                done(rslt, data);
        });
    }
}

wire::Batch CloudService::Impl::build(Session& s)
{
    const unsigned now = getCurTicks();
    if (!s.current.empty()) {
        s.current.start = now;
        s.packets[s.next++] = std::move(s.current);
        s.current = Packet();
    }
    while (s.next - s.oldest > 32)
        s.packets.erase(s.oldest++);
    while (s.oldest != s.next) {
        auto it = s.packets.find(s.oldest);
        if (it != s.packets.end() && now - it->second.start < 45000)
            break;
        if (it != s.packets.end())
            s.packets.erase(it);
        ++s.oldest;
    }
    wire::Batch b;
    b.senderEpoch = static_cast<int>(s.epoch);
    b.senderNextId = static_cast<int>(s.next);
    b.ackEpoch = static_cast<int>(s.peerEpoch);
    b.ackNextId = static_cast<int>(s.peerNext);
    b.ackMask = static_cast<int>(s.peerMask);
    uint32_t carried = 0;
    for (uint32_t id = s.oldest; id != s.next; ++id) {
        auto it = s.packets.find(id);
        if (it == s.packets.end())
            continue;
        carried |= 1u << (s.next - 1 - id);
        b.requests.insert(it->second.requests.begin(), it->second.requests.end());
        b.replies.insert(it->second.replies.begin(), it->second.replies.end());
    }
    b.senderMask = static_cast<int>(carried);
    return b;
}

void CloudService::Impl::answerSwap(const std::shared_ptr<Session>& s, const Handle<ServerCall>& call, Actions& actions)
{
    s->lastAnswer = getCurTicks();
    s->graceHold = false;
    s->awaited.clear();
    wire::Batch b = build(*s);
    StrStrMap params;
    Handle<OputStream> out = body();
    wire::putSwap(out, true, b, params);
    actions.push_back([this, call, out] { answer(call, "swapCalls", out); });
}

void CloudService::Impl::wake(const std::shared_ptr<Session>& s, Actions& actions)
{
    if (s->held) {
        Handle<ServerCall> c = s->held;
        s->held = Handle<ServerCall>();
        answerSwap(s, c, actions);
        return;
    }
    // A client that just had an answer is in work mode and comes back by itself; an idle one is
    // woken on its push line.
    if (s->push && getCurTicks() - s->lastAnswer >= kWakeAfterMs) {
        s->wantWake = false;
        pushCall(s, wire::kNotifyCalls, wire::notifyCallsArgs(++s->notifyId, StrStrMap()), StrStrMap(), nullptr, actions);
    } else {
        s->wantWake = true;
    }
}

void CloudService::Impl::dispatched(const std::string& token, int gen, int id, int rslt, const Stream& reply)
{
    Actions actions;
    {
        std::lock_guard<std::mutex> g(_mu);
        auto it = sessions.find(token);
        if (it == sessions.end() || it->second->gen != gen)
            return;
        std::shared_ptr<Session> s = it->second;
        if (s->current.empty())
            s->current.start = getCurTicks();
        wire::Reply r;
        r.result = rslt;
        r.data = reply;
        s->current.replies[id] = r;
        s->awaited.erase(id);
        // A held poll goes back with it, one held for its own requests once all are answered; an
        // exchange being taken in carries it anyway.
        if (s->held ? !s->graceHold || s->awaited.empty() : s->inExchange == 0)
            wake(s, actions);
    }
    run(actions);
}

// ------------------------------------------------------------------ the operations

void CloudService::Impl::entry(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in)
{
    if (!serverVersion0(call))
        return;
    const std::string op = operations().at(cmd.c_str());
    Actions actions;
    std::string reason;
    Handle<OputStream> out = body();
    if (op == "getAppConfigs") {
        wire::GetAppConfigs a = wire::getAppConfigs(in);
        if (a.appKey != cfg.appKey.c_str()) {
            event("getAppConfigs refused");
            return fail(call, "appkey-error:invalid-appkey");
        }
        std::string e, al, u;
        {
            std::lock_guard<std::mutex> g(_mu);
            bool arc = router && entriesByRouter;
            e = arc ? kRouterEntry : ids("AccountEntry", "");
            al = arc ? kRouterAlive : ids("AccountAlive", "");
            u = arc ? std::string("UserEntry:sarc -h arc@UserEntry -p 98;") : ids("UserEntry", "");
            if (noEntry > 0) {
                --noEntry;
                e.clear(); // the client then reports the server not ready
            }
        }
        wire::putAppConfigs(out, true, appConfigs(), e.c_str(), al.c_str(), u.c_str());
        return answer(call, op, out);
    }
    if (op == "loginSession") {
        wire::LoginSession a = wire::loginSession(in);
        const std::string pwd = call->getParam("pwd").c_str();
        std::string uid, token, name;
        bool empty = false;
        {
            std::lock_guard<std::mutex> g(_mu);
            std::string realm;
            Account* acc = findAccount(a.accountId.c_str(), &realm);
            auto prop = [&](const char* k) {
                auto it = a.props.find(k);
                return it == a.props.end() ? std::string() : std::string(it->second.c_str());
            };
            if (!loginFaults.empty()) {
                reason = loginFaults.front();
                loginFaults.pop_front();
            } else if (busy > 0) {
                --busy;
                reason = "server-busy:try again later";
            } else if (!acc && realm.empty()) {
                reason = "account-error:invalid account id";
            } else if (realm != cfg.domainName) {
                reason = "domain-error:unknown realm";
            } else if (prop("__appKey") != cfg.appKey) {
                reason = "domain-error:invalid app key";
            } else if (prop("__domain") != cfg.domainId) {
                reason = "domain-error:invalid domain";
            } else if (!acc) {
                reason = "account-error:no such account";
            } else if (CRYPTO_memcmp(hashOf(pwd, acc->salt).data(), acc->hash.data(), acc->hash.size()) != 0) {
                reason = "pwd-error:invalid password";
            } else if (acc->cfg.deleted) {
                reason = "account-deleted-error:deleted";
            } else if (acc->cfg.banned) {
                reason = "account-banned-error:banned";
            } else if (a.sessionId.empty()) {
                reason = "account-error:empty session id";
            }
            if (reason.empty()) {
                name = acc->cfg.name;
                uid = acc->cfg.uid;
                std::vector<std::shared_ptr<Session>> same, other;
                for (auto& [t, s] : sessions)
                    if (s->uid == uid)
                        (s->sid == a.sessionId.c_str() ? same : other).push_back(s);
                if (!other.empty() && acc->cfg.devices == "refuse") {
                    reason = "another-device-logined:" + other.front()->sid;
                } else {
                    for (auto& s : same)
                        endSession(s, "same-device-login:" + std::string(a.sessionId.c_str()), true, actions);
                    if (acc->cfg.devices == "kick")
                        for (auto& s : other)
                            endSession(s, "another-device-logined:" + std::string(a.sessionId.c_str()), true, actions);
                    // A bounded number of sessions per account: the oldest gives way.
                    else if (other.size() >= kSessionsPerAccount)
                        endSession(*std::min_element(other.begin(), other.end(),
                                                     [](const auto& x, const auto& y) { return x->created < y->created; }),
                                   "another-device-logined:" + std::string(a.sessionId.c_str()), true, actions);
                    auto s = std::make_shared<Session>();
                    unsigned char bits[16];
                    RAND_bytes(bits, sizeof bits);
                    s->token = hexOf(bits, sizeof bits);
                    s->name = name;
                    s->uid = uid;
                    s->sid = a.sessionId.c_str();
                    s->created = getCurTicks();
                    for (const auto& [k, v] : a.props)
                        s->props[k.c_str()] = v.c_str();
                    s->epoch = randomWord(true);
                    if (emptyToken > 0) {
                        --emptyToken;
                        empty = true;
                    } else {
                        sessions[s->token] = s;
                        token = s->token;
                        ++stats.logins;
                    }
                }
            }
        }
        run(actions);
        if (reason == "drop") {
            // The link goes under the login: the client sees a network error.
            event("login dropped " + std::string(a.accountId.c_str()));
            if (Handle<Connection> c = call->getConnection())
                c->release("dropped by the service");
            return;
        }
        if (!reason.empty()) {
            event("login refused " + std::string(a.accountId.c_str()) + " " + reason.substr(0, reason.find(':')));
            return fail(call, reason.c_str());
        }
        event("login " + name + " " + std::string(a.sessionId.c_str()) + (empty ? " empty token" : ""));
        StrStrMap params;
        if (!cfg.mainAccountServer.empty())
            params["mainAccountServer"] = cfg.mainAccountServer.c_str();
        if (!cfg.mainAccount.empty())
            params["mainAccount"] = cfg.mainAccount.c_str();
        wire::putLogin(out, true, uid.c_str(), token.c_str(), params);
        return answer(call, op, out);
    }
    if (op == "getAccountStatus") {
        wire::GetAccountStatus a = wire::getAccountStatus(in);
        std::map<String, int> status;
        {
            std::lock_guard<std::mutex> g(_mu);
            if (liveSession(call, reason, actions))
                accountStatus(a.accountId.c_str(), status, reason);
        }
        run(actions);
        if (!reason.empty())
            return fail(call, reason.c_str());
        wire::putAccountStatus(out, true, status);
        return answer(call, op, out);
    }
    if (op == "sendOnlineMessage") {
        wire::SendOnlineMessage a = wire::sendOnlineMessage(in);
        std::string to;
        {
            std::lock_guard<std::mutex> g(_mu);
            Account* acc = findAccount(a.receiver.c_str(), nullptr);
            if (!liveSession(call, reason, actions)) {
            } else if (!acc || acc->cfg.deleted) {
                reason = "account-error:no such receiver";
            } else {
                to = acc->cfg.name;
                deliver(*acc, a.type, a.params, a.content, actions);
            }
        }
        run(actions);
        if (!reason.empty())
            return fail(call, reason.c_str());
        event("message to " + to + " timeout " + call->getParam("RqstTimeout").c_str());
        wire::putBool(out, true);
        return answer(call, op, out);
    }
    // The session's own operations.
    if (op == "logoutSession") {
        wire::SessionArgs a = wire::logoutSession(in);
        std::string name;
        {
            std::lock_guard<std::mutex> g(_mu);
            if (auto s = checkToken(call, a.userId, a.sessionId, reason, actions)) {
                name = s->name;
                endSession(s, "client-logout", false, actions);
            }
        }
        run(actions);
        if (!reason.empty())
            return fail(call, reason.c_str());
        wire::putBool(out, true);
        return answer(call, op, out);
    }
    if (op == "setSessionProps") {
        wire::SetSessionProps a = wire::setSessionProps(in);
        {
            std::lock_guard<std::mutex> g(_mu);
            if (auto s = checkToken(call, a.userId, a.sessionId, reason, actions)) {
                s->props.clear();
                for (const auto& [k, v] : a.props)
                    s->props[k.c_str()] = v.c_str();
            }
        }
        run(actions);
        if (!reason.empty())
            return fail(call, reason.c_str());
        wire::putBool(out, true);
        return answer(call, op, out);
    }
    if (op == "getOfflineMessages") {
        wire::GetOfflineMessages a = wire::getOfflineMessages(in);
        std::map<long long, Stream> page;
        long long last = -1;
        {
            std::lock_guard<std::mutex> g(_mu);
            if (auto s = checkToken(call, a.userId, a.sessionId, reason, actions)) {
                Account& acc = accounts[s->name];
                last = acc.first + static_cast<long long>(acc.box.size()) - 1;
                long long pos = a.pos < acc.first ? acc.first : a.pos;
                for (int n = std::min(a.count, 1000); n > 0 && pos <= last; --n, ++pos)
                    page[pos] = acc.box[static_cast<size_t>(pos - acc.first)];
            }
        }
        run(actions);
        if (!reason.empty())
            return fail(call, reason.c_str());
        wire::putOffline(out, true, page, last);
        return answer(call, op, out);
    }
    // swapCalls
    wire::SwapCallsArgs a = wire::swapCalls(in);
    Actions dispatches;
    std::shared_ptr<Session> s;
    {
        std::lock_guard<std::mutex> g(_mu);
        s = checkToken(call, a.userId, a.sessionId, reason, actions);
        if (s) {
            if (s->held) {
                // One exchange waits at a time: the older one goes back now.
                Handle<ServerCall> c = s->held;
                s->held = Handle<ServerCall>();
                answerSwap(s, c, actions);
            }
            process(s, a.calls, dispatches);
            ++s->inExchange;
        }
    }
    if (!s) {
        run(actions);
        return fail(call, reason.c_str());
    }
    run(actions);
    run(dispatches); // answers of objects that answer at once land in the current packet
    {
        std::lock_guard<std::mutex> g(_mu);
        --s->inExchange;
        ++stats.exchanges; // counted once its fate is settled: answered, held, or lost
        if (!sessions.count(s->token)) {
            reason = dead.count(s->token) ? dead[s->token] : "token-error:token-mismatch";
        } else if (lose > 0) {
            --lose;
            build(*s);
            lost.push_back(call);
            while (lost.size() > 64)
                lost.pop_front();
            return;
        } else if (holdForced > 0) {
            --holdForced;
            forced.emplace_back(s, call);
            return;
        } else {
            s->wantWake = false;
            const bool carried = !a.calls.requests.empty() || !a.calls.replies.empty();
            // Held: for the answers of the requests it brought (briefly), or for something to carry.
            const bool waitForAnswers = carried && !s->awaited.empty() && cfg.holdMs > 0;
            wire::Batch probe;
            if (!waitForAnswers)
                probe = build(*s);
            if (!waitForAnswers && (carried || !probe.requests.empty() || !probe.replies.empty() || cfg.holdMs == 0)) {
                Handle<OputStream> o = body();
                wire::putSwap(o, true, probe, StrStrMap());
                s->lastAnswer = getCurTicks();
                actions.push_back([this, call, o] { answer(call, "swapCalls", o); });
            } else {
                s->held = call;
                s->heldAt = getCurTicks();
                s->graceHold = waitForAnswers;
            }
        }
    }
    if (!reason.empty())
        return fail(call, reason.c_str());
    run(actions);
}

bool CloudService::Impl::accountStatus(const std::string& accountId, std::map<String, int>& status,
                                       std::string& reason)
{
    Account* acc = findAccount(accountId, nullptr);
    if (!acc || acc->cfg.deleted) {
        reason = "account-error:no such account";
        return false;
    }
    for (auto& [t, s] : sessions)
        if (s->uid == acc->cfg.uid)
            status[s->sid.c_str()] = s->push ? 2 : 1;
    return true;
}

void CloudService::Impl::entryViaExchange(const Handle<ServerCall>& call, const String& cmd,
                                          const Handle<IputStream>& in)
{
    if (!serverVersion0(call))
        return;
    const std::string op = operations().at(cmd.c_str());
    wire::GetAccountStatus a = wire::getAccountStatus(in);
    std::map<String, int> status;
    std::string reason;
    {
        std::lock_guard<std::mutex> g(_mu);
        // The exchange set these to its own session's: the caller must still hold it.
        const std::string uid = call->getParam("__uid").c_str(), sid = call->getParam("__sessionId").c_str();
        bool live = false;
        for (auto& [t, s] : sessions)
            live = live || (s->uid == uid && s->sid == sid);
        if (!live)
            reason = "session-error:unknown-session";
        else
            accountStatus(a.accountId.c_str(), status, reason);
    }
    if (!reason.empty())
        return fail(call, reason.c_str());
    Handle<OputStream> out = body();
    wire::putAccountStatus(out, true, status);
    answer(call, op, out);
}

void CloudService::Impl::alive(const Handle<ServerCall>& call, const String&, const Handle<IputStream>& in)
{
    if (!serverVersion0(call))
        return;
    wire::RegisterAlive a = wire::registerAlive(in);
    std::string reason, name;
    Actions actions;
    {
        std::lock_guard<std::mutex> g(_mu);
        if (auto s = checkToken(call, a.userId, a.sessionId, reason, actions)) {
            name = s->name;
            s->period = std::max(0, std::min(a.period, 86400));
            s->lastCheck = getCurTicks();
            if (Handle<Connection> c = call->getConnection()) {
                const bool fresh = c != s->line;
                s->line = c;
                // Each registration takes a new agent: a push sent before it that fails
                // late (the client not yet serving "Client") does not end this line.
                s->push = c->createAgent("Client", false);
                if (fresh) {
                    // A new push line hears of the messages its box already holds: the
                    // client fetches only up to the last position it was told.
                    auto acc = accounts.find(s->name);
                    if (acc != accounts.end() && !acc->second.box.empty()) {
                        const long long last = acc->second.first + static_cast<long long>(acc->second.box.size()) - 1;
                        pushCall(s, wire::kMoreOfflineMessages, wire::moreOfflineMessagesArgs(last), StrStrMap(),
                                 nullptr, actions);
                    }
                }
                // A push line lives while the session re-registers within two periods.
                c->setIdleTimeout(std::max(60, s->period * 2 + 60));
            }
        }
    }
    run(actions);
    if (!reason.empty())
        return fail(call, reason.c_str());
    event("alive " + name + " " + std::string(a.sessionId.c_str()));
    Handle<OputStream> out = body();
    wire::putBool(out, true);
    answer(call, "registerAlive", out);
}

void CloudService::Impl::echo(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in)
{
    if (!serverVersion0(call))
        return;
    if (cmd == kFail)
        throw Exception(wire::str(in));
    int ms = cmd == kDelay ? wire::i32(in) : 0;
    Stream payload = wire::stream(in);
    {
        std::lock_guard<std::mutex> g(_mu);
        ++echoes[bytesOf(payload)];
        if (ms > 0) {
            delayed.push_back({getCurTicks() + static_cast<unsigned>(ms), call, payload});
            return;
        }
    }
    Handle<OputStream> out = body();
    out->write(true);
    out->write(payload);
    call->cmdResult(0, out);
}

void CloudService::Impl::tick()
{
    Actions actions;
    {
        std::lock_guard<std::mutex> g(_mu);
        const unsigned now = getCurTicks();
        users->tick(now, actions);
        for (auto& [token, s] : sessions) {
            if (s->held && now - s->heldAt >= (s->graceHold ? kGraceMs : static_cast<unsigned>(cfg.holdMs))) {
                Handle<ServerCall> c = s->held;
                s->held = Handle<ServerCall>();
                answerSwap(s, c, actions);
            }
            if (s->wantWake && s->push && !s->held && now - s->lastAnswer >= kWakeAfterMs)
                wake(s, actions);
            for (auto it = s->outgoing.begin(); it != s->outgoing.end();) {
                if (static_cast<int>(now - it->second.deadline) >= 0) {
                    Done done = it->second.done;
                    actions.push_back([done] {
                        if (done)
                            done(0x60000, errorBlock("agent-error:request timeout"));
                    });
                    it = s->outgoing.erase(it);
                } else {
                    ++it;
                }
            }
            if (cfg.aliveChecks && s->push && s->period > 0 && now - s->lastCheck >= static_cast<unsigned>(s->period) * 1000u) {
                s->lastCheck = now;
                pushCall(s, wire::kCheckAlive, wire::checkAliveArgs(), StrStrMap(), nullptr, actions);
            }
        }
        for (auto it = delayed.begin(); it != delayed.end();) {
            if (static_cast<int>(now - it->due) >= 0) {
                Handle<ServerCall> c = it->call;
                Stream p = it->payload;
                actions.push_back([c, p] {
                    Handle<OputStream> out = body();
                    out->write(true);
                    out->write(p);
                    c->cmdResult(0, out);
                });
                it = delayed.erase(it);
            } else {
                ++it;
            }
        }
    }
    run(actions);
}

// ------------------------------------------------------------------ the public face

CloudService::CloudService(const CloudConfig& config, bool router)
    : _config(config), _router(router), _impl(std::make_shared<Impl>(config, router))
{
    for (CloudAccount& a : _config.accounts)
        a.password.clear();
    _config.passPhrase.clear();
    _config.clientAuthPwd.clear();
    _config.desKey.clear();
    if (!config.mediaBlock.empty())
        _media.reset(new MediaServers(config.mediaBlock));
    _rooms.reset(new RoomObjects([this](const std::string& uid, const std::string& roomId, const std::string& text,
                                        const std::string& seq, std::function<void(bool)> done) {
        Handle<OputStream> out = OputStream::create(StreamData);
        out->write(static_cast<short>(1));
        out->write(static_cast<short>(0));
        out->write(String(roomId.data(), static_cast<int>(roomId.size())));
        out->write(String(text.data(), static_cast<int>(text.size())));
        return callClient("uid:" + uid, "", "push.RoomSignalClient.PLON", out->save(), {{"id", "RoomSignalClient"}, {PLON::kSignalSeq, seq}},
                          [done](int rslt, const Stream&) { done(rslt == 0); });
    }));
    _impl->roomLocator = _rooms->locator();
}

CloudService::~CloudService()
{
    if (_media)
        _media->stop();
    _impl->stop();
}

bool CloudService::start(std::string* why)
{
    if (!_impl->start(why))
        return false;
    return !_media || _media->start(why);
}

void CloudService::stop()
{
    if (_media)
        _media->stop();
    _impl->stop();
}

bool CloudService::restart(bool keep)
{
    _impl->stop();
    if (!keep) {
        // Forgotten: their tokens are unknown afterwards, and the calls into them end now.
        Impl::Actions actions;
        {
            std::lock_guard<std::mutex> g(_impl->_mu);
            std::vector<std::shared_ptr<Session>> all;
            for (auto& [t, s] : _impl->sessions)
                all.push_back(s);
            for (auto& s : all)
                _impl->endSession(s, "token-mismatch", false, actions);
            _impl->dead.clear();
            _impl->deadOrder.clear();
        }
        _impl->run(actions);
    }
    _rooms->restart();
    _impl->event(std::string("restart ") + (keep ? "keep" : "lose"));
    return _impl->start(nullptr);
}

std::string CloudService::entryId() const
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    return _impl->ids("AccountEntry", "");
}
std::string CloudService::aliveId() const
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    return _impl->ids("AccountAlive", "");
}
std::string CloudService::userEntryId() const
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    return _impl->ids("UserEntry", "");
}
std::string CloudService::entryId(const std::string& protocol) const
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    return _impl->ids("AccountEntry", protocol);
}
std::string CloudService::aliveId(const std::string& protocol) const
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    return _impl->ids("AccountAlive", protocol);
}
std::string CloudService::routerId() const
{
    return _impl->testRouter ? "Router:" + _impl->testRouter->endpointText() : std::string();
}

std::vector<std::string> CloudService::uploadedLogs() const
{
    std::lock_guard<std::mutex> runLock(_impl->_runMu);
    return _impl->testRouter ? _impl->testRouter->uploadedLogs() : std::vector<std::string>();
}

std::vector<std::map<std::string, std::string>> CloudService::uploadedLogParams() const
{
    std::lock_guard<std::mutex> runLock(_impl->_runMu);
    return _impl->testRouter ? _impl->testRouter->uploadedLogParams()
                             : std::vector<std::map<std::string, std::string>>();
}

std::string CloudService::json() const
{
    std::ostringstream o;
    o << "{\"appKey\":" << jsonText(_config.appKey) << ",\"entry\":" << jsonText(entryId())
      << ",\"alive\":" << jsonText(aliveId()) << ",\"userEntry\":" << jsonText(userEntryId());
    if (_router)
        o << ",\"router\":" << jsonText(routerId()) << ",\"routerEntry\":" << jsonText(kRouterEntry)
          << ",\"routerAlive\":" << jsonText(kRouterAlive);
    o << ",\"accounts\":[";
    bool first = true;
    std::lock_guard<std::mutex> g(_impl->_mu);
    for (const auto& [name, a] : _impl->accounts) {
        o << (first ? "" : ",") << "{\"name\":" << jsonText(name) << ",\"uid\":" << jsonText(a.cfg.uid) << "}";
        first = false;
    }
    o << "]";
    if (_media)
        o << ",\"endpoint\":" << jsonText(_media->endpointId()) << ",\"content\":" << jsonText(_media->contentId())
          << ",\"stun\":" << jsonText(_media->stunAddress());
    o << "}";
    return o.str();
}

void CloudService::setEntriesByRouter(bool router)
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    _impl->entriesByRouter = router;
}

std::string CloudService::uidOf(const std::string& name) const
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    auto it = _impl->accounts.find(name);
    return it == _impl->accounts.end() ? std::string() : it->second.cfg.uid;
}

void CloudService::setBanned(const std::string& name, bool banned)
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    auto it = _impl->accounts.find(name);
    if (it != _impl->accounts.end())
        it->second.cfg.banned = banned;
}

void CloudService::setDeleted(const std::string& name, bool deleted)
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    auto it = _impl->accounts.find(name);
    if (it != _impl->accounts.end())
        it->second.cfg.deleted = deleted;
}

std::vector<CloudService::SessionInfo> CloudService::sessions(const std::string& name) const
{
    std::vector<SessionInfo> out;
    std::lock_guard<std::mutex> g(_impl->_mu);
    for (const auto& [t, s] : _impl->sessions)
        if (s->name == name)
            out.push_back({s->uid, s->sid, bool(s->push), s->period, s->props});
    return out;
}

int CloudService::boxSize(const std::string& name) const
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    auto it = _impl->accounts.find(name);
    return it == _impl->accounts.end() ? 0 : static_cast<int>(it->second.box.size());
}

namespace {

template <class F>
int eachSession(CloudService::Impl& impl, const std::string& name, F f)
{
    CloudService::Impl::Actions actions;
    int n = 0;
    {
        std::lock_guard<std::mutex> g(impl._mu);
        std::vector<std::shared_ptr<Session>> of;
        for (auto& [t, s] : impl.sessions)
            if (s->name == name)
                of.push_back(s);
        for (auto& s : of)
            n += f(s, actions) ? 1 : 0;
    }
    impl.run(actions);
    return n;
}

} // namespace

int CloudService::kick(const std::string& name, const std::string& by, int code)
{
    return eachSession(*_impl, name, [&](const std::shared_ptr<Session>& s, Impl::Actions& actions) {
        _impl->endSession(s, "server-kick-off:" + by + ":" + std::to_string(code), true, actions);
        return true;
    });
}

int CloudService::expire(const std::string& name)
{
    return eachSession(*_impl, name, [&](const std::shared_ptr<Session>& s, Impl::Actions& actions) {
        _impl->endSession(s, "token-mismatch", false, actions);
        return true;
    });
}

int CloudService::dropLines(const std::string& name)
{
    return eachSession(*_impl, name, [&](const std::shared_ptr<Session>& s, Impl::Actions& actions) {
        Handle<Connection> c = s->line;
        if (!c)
            return false;
        // The agent stays: the next push finds the line gone and fails.
        actions.push_back([c] { c->release("dropped by the service"); });
        return true;
    });
}

int CloudService::checkAlive(const std::string& name)
{
    struct Count {
        std::mutex mu;
        std::condition_variable cv;
        int asked = 0, answered = 0, alive = 0;
    };
    auto c = std::make_shared<Count>();
    eachSession(*_impl, name, [&](const std::shared_ptr<Session>& s, Impl::Actions& actions) {
        if (!s->push)
            return false;
        {
            std::lock_guard<std::mutex> g(c->mu);
            ++c->asked;
        }
        _impl->pushCall(s, wire::kCheckAlive, wire::checkAliveArgs(), StrStrMap(),
                        [c](bool ok, int) {
                            std::lock_guard<std::mutex> g(c->mu);
                            ++c->answered;
                            c->alive += ok ? 1 : 0;
                            c->cv.notify_all();
                        },
                        actions);
        return true;
    });
    std::unique_lock<std::mutex> l(c->mu);
    c->cv.wait_for(l, std::chrono::seconds(30), [&] { return c->answered == c->asked; });
    return c->alive;
}

int CloudService::announceBox(const std::string& name)
{
    long long last = -1;
    {
        std::lock_guard<std::mutex> g(_impl->_mu);
        auto it = _impl->accounts.find(name);
        if (it == _impl->accounts.end())
            return 0;
        last = it->second.first + static_cast<long long>(it->second.box.size()) - 1;
    }
    return eachSession(*_impl, name, [&](const std::shared_ptr<Session>& s, Impl::Actions& actions) {
        if (!s->push)
            return false;
        _impl->pushCall(s, wire::kMoreOfflineMessages, wire::moreOfflineMessagesArgs(last), StrStrMap(), nullptr,
                        actions);
        return true;
    });
}

void CloudService::setLoss(int permille)
{
    std::lock_guard<std::mutex> runLock(_impl->_runMu);
    _impl->loss = permille;
    if (_impl->app) {
        _impl->app->getDriver()->setConfig("NetEmulator.Udp.SendLoss", String(permille));
        _impl->app->getDriver()->setConfig("NetEmulator.Udp.RecvLoss", String(permille));
    }
}

void CloudService::setRawReply(const std::string& op, RawReply how, int times, int kind)
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    _impl->raw[op] = {how, {times, kind}};
}

void CloudService::holdSwaps(int n)
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    _impl->holdForced = n;
}

void CloudService::releaseSwaps()
{
    Impl::Actions actions;
    {
        std::lock_guard<std::mutex> g(_impl->_mu);
        for (auto& [s, c] : _impl->forced)
            if (_impl->sessions.count(s->token))
                _impl->answerSwap(s, c, actions);
        _impl->forced.clear();
    }
    _impl->run(actions);
}

void CloudService::loseSwaps(int n)
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    _impl->lose = n;
}

void CloudService::busyLogins(int n)
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    _impl->busy = n;
}

void CloudService::emptyTokens(int n)
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    _impl->emptyToken = n;
}

void CloudService::setHoldMs(int ms)
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    _impl->cfg.holdMs = ms;
}

bool CloudService::callClient(const std::string& name, const std::string& sessionId, const std::string& cmd,
                              const Stream& args, const std::map<std::string, std::string>& params, Done done)
{
    Impl::Actions actions;
    const bool byUid = name.compare(0, 4, "uid:") == 0;
    {
        std::lock_guard<std::mutex> g(_impl->_mu);
        std::shared_ptr<Session> s;
        for (auto& [t, x] : _impl->sessions)
            if ((byUid ? x->uid == name.substr(4) : x->name == name) && (sessionId.empty() || x->sid == sessionId) &&
                (!s || x->created >= s->created))
                s = x;
        if (!s)
            return false;
        const int id = s->nextRequest++;
        wire::Request r;
        r.command = cmd.c_str();
        r.data = args;
        for (const auto& [k, v] : params)
            r.params[k.c_str()] = v.c_str();
        if (s->current.empty())
            s->current.start = getCurTicks();
        s->current.requests[id] = r;
        s->outgoing[id] = {std::move(done), getCurTicks() + static_cast<unsigned>(_impl->cfg.requestTimeoutMs)};
        _impl->wake(s, actions);
    }
    _impl->run(actions);
    return true;
}

void CloudService::setRoomLocator(const Handle<ServerLocator>& locator)
{
    std::lock_guard<std::mutex> runLock(_impl->_runMu);
    _impl->roomLocator = locator;
    _impl->roomLocatorOnPorts = true;
    std::vector<Handle<Adapter>> all = _impl->arcAdapters;
    all.push_back(_impl->direct);
    all.push_back(_impl->swapAdapter);
    for (const Handle<Adapter>& a : all)
        if (a) {
            a->removeServerLocator(RoomObjects::kCategory);
            a->addServerLocator(RoomObjects::kCategory, locator, false);
        }
}

void CloudService::addObject(const std::string& name, const Handle<ObjectServer>& servant)
{
    std::lock_guard<std::mutex> runLock(_impl->_runMu);
    {
        std::lock_guard<std::mutex> g(_impl->_mu);
        _impl->objects[name] = servant;
    }
    for (const Handle<Adapter>& a : {_impl->direct, _impl->swapAdapter})
        if (a)
            a->addServer(name.c_str(), servant, false);
    for (const Handle<Adapter>& a : _impl->arcAdapters)
        a->addServer(name.c_str(), servant, false);
}

Handle<ObjectServer> CloudService::servant(const std::string& name)
{
    std::lock_guard<std::mutex> runLock(_impl->_runMu);
    _impl->makeServants();
    for (bool via : {false, true})
        for (const auto& [n, o] : _impl->users->servants(via))
            if (n == name)
                return o;
    return name == "AccountEntry"    ? _impl->entryServant
           : name == "#AccountEntry" ? _impl->exchangeEntryServant
           : name == "AccountAlive"  ? _impl->aliveServant
           : name == "Echo"          ? _impl->echoServant
                                     : Handle<ObjectServer>();
}

CloudService::Stats CloudService::stats() const
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    return _impl->stats;
}

int CloudService::echoed(const std::string& payload) const
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    auto it = _impl->echoes.find(payload);
    return it == _impl->echoes.end() ? 0 : it->second;
}

void CloudService::setEventSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    _impl->sink = std::move(sink);
}

const char* loginFaultWord(LoginFault how)
{
    switch (how) {
    case LoginFault::TokenSizeInvalid:
        return "pwd-error:token_size_invalid";
    case LoginFault::AppSecretNotFound:
        return "pwd-error:appscret_not_found";
    case LoginFault::HmacSha256Error:
        return "pwd-error:hmac_sha256_error";
    case LoginFault::Base64PayloadError:
        return "pwd-error:base64'_payload_error";
    case LoginFault::PayloadInvalid:
        return "pwd-error:payload_invalid";
    case LoginFault::VerSigAppKeyError:
        return "pwd-error:ver_sig_appkey_error";
    case LoginFault::AccountIdMismatch:
        return "pwd-error:accountid_mismatch";
    case LoginFault::TokenExpired:
        return "pwd-error:token_expired";
    case LoginFault::ThirdAuth:
        return "third-auth-error:the identity provider refused";
    case LoginFault::Locate:
        return "locate-error:no server holds the account";
    case LoginFault::Drop:
        return "drop";
    }
    return "drop";
}

void CloudService::failLogins(LoginFault how, int n)
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    if (n == 0)
        _impl->loginFaults.clear();
    for (int i = 0; i < n && _impl->loginFaults.size() < 100000; ++i)
        _impl->loginFaults.push_back(loginFaultWord(how));
}

void CloudService::appConfigsWithoutEntry(int n)
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    _impl->noEntry = n;
}

int CloudService::disconnect(const std::string& name, const std::string& reason)
{
    Impl::Actions actions;
    int n = 0;
    {
        std::lock_guard<std::mutex> g(_impl->_mu);
        n = _impl->userHost->endSessions(name, reason, actions);
    }
    _impl->run(actions);
    return n;
}

bool CloudService::userInfo(const std::string& name, UserInfo& out) const
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    Account* a = nullptr;
    if (name.compare(0, 4, "uid:") == 0)
        a = _impl->findBy("uid", name.substr(4));
    else if (_impl->accounts.count(name))
        a = &_impl->accounts[name];
    if (!a)
        return false;
    out.uid = a->cfg.uid;
    out.deleted = a->cfg.deleted;
    out.relations = a->user.relations;
    out.props = a->user.props;
    out.statuses = a->user.statuses;
    return true;
}

std::string CloudService::holder(const Relation& rel) const
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    Account* a = _impl->findBy(rel.first, rel.second);
    return a ? a->cfg.name : std::string();
}

std::string CloudService::issuedCode(const Relation& rel, const std::string& device) const
{
    return _impl->users->issuedCode(rel, device);
}

std::map<std::string, std::string> CloudService::issuedParams(const Relation& rel, const std::string& device) const
{
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : _impl->users->issuedParams(rel, device))
        out[k.c_str()] = v.c_str();
    return out;
}

std::string CloudService::rsaCode(const Relation& rel, unsigned begin, unsigned end)
{
    return _impl->users->rsaCode(rel, begin, end);
}

void CloudService::blockAuth(const Relation& rel, bool blocked) { _impl->users->blockAuth(rel, blocked); }

void CloudService::scriptUser(const std::string& op, const user::Script& script) { _impl->users->script(op, script); }

std::vector<user::Recorded> CloudService::userRequests() const { return _impl->users->recorded(); }

long long CloudService::pushMessage(const std::string& name, const std::string& type,
                                    const std::map<std::string, std::string>& params, const std::string& content)
{
    StrStrMap p;
    for (const auto& [k, v] : params)
        p[k.c_str()] = v.c_str();
    Impl::Actions actions;
    long long pos = -1;
    {
        std::lock_guard<std::mutex> g(_impl->_mu);
        pos = _impl->userHost->deliver(name, type, p, Stream(content.data(), static_cast<int>(content.size())), actions);
    }
    _impl->run(actions);
    return pos;
}

int CloudService::notifyCommand(const std::string& name, const std::map<std::string, std::string>& params)
{
    StrStrMap p;
    for (const auto& [k, v] : params)
        p[k.c_str()] = v.c_str();
    Impl::Actions actions;
    int n = 0;
    {
        std::lock_guard<std::mutex> g(_impl->_mu);
        n = _impl->userHost->notify(name, p, actions);
    }
    _impl->run(actions);
    return n;
}

bool CloudService::userCommand(const std::string& verb, const std::string& arg, const std::string& more,
                               std::string& answer, bool& ok)
{
    std::string rest = more;
    while (!rest.empty() && rest[0] == ' ')
        rest.erase(0, 1);
    auto pairs = [](const std::string& text, std::map<std::string, std::string>& out) {
        std::istringstream in(text);
        std::string kv;
        while (in >> kv) {
            size_t eq = kv.find('=');
            if (eq == std::string::npos || eq == 0)
                return false;
            out[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        return true;
    };
    auto count = [](const std::string& text, int& out) {
        char* end = nullptr;
        long v = text.empty() ? 1 : std::strtol(text.c_str(), &end, 10);
        if (!text.empty() && (*end || v < 0 || v > 100000))
            return false;
        out = static_cast<int>(v);
        return true;
    };
    if (verb == "login") {
        static const std::map<std::string, LoginFault> words = {
            {"token_size_invalid", LoginFault::TokenSizeInvalid}, {"appscret_not_found", LoginFault::AppSecretNotFound},
            {"hmac_sha256_error", LoginFault::HmacSha256Error},   {"base64_payload_error", LoginFault::Base64PayloadError},
            {"payload_invalid", LoginFault::PayloadInvalid},      {"ver_sig_appkey_error", LoginFault::VerSigAppKeyError},
            {"accountid_mismatch", LoginFault::AccountIdMismatch}, {"token_expired", LoginFault::TokenExpired},
            {"third_auth", LoginFault::ThirdAuth},                {"locate", LoginFault::Locate},
            {"drop", LoginFault::Drop}};
        int n = 1;
        ok = words.count(arg) && count(rest, n);
        if (ok)
            failLogins(words.at(arg), n);
        answer = ok ? "ok login " + arg + " " + std::to_string(n) : "error: login WORD [N]";
        return true;
    }
    if (verb == "noentry") {
        int n = 1;
        ok = count(arg, n);
        if (ok)
            appConfigsWithoutEntry(n);
        answer = ok ? "ok noentry " + std::to_string(n) : "error: noentry [N]";
        return true;
    }
    if (verb == "disconnect" || verb == "push" || verb == "notify") {
        std::map<std::string, std::string> params;
        std::string type;
        if (verb == "push") {
            std::istringstream in(rest);
            in >> type;
            std::getline(in, rest);
        }
        ok = !uidOf(arg).empty() && (verb == "disconnect" ? !rest.empty() : pairs(rest, params)) &&
             (verb != "push" || !type.empty());
        if (!ok) {
            answer = uidOf(arg).empty() ? "error: no account " + arg
                                        : "error: disconnect NAME REASON | push NAME TYPE K=V... | notify NAME K=V...";
            return true;
        }
        long long n = verb == "disconnect" ? disconnect(arg, rest)
                      : verb == "push"     ? pushMessage(arg, type, params)
                                           : notifyCommand(arg, params);
        answer = "ok " + verb + " " + arg + " " + std::to_string(n);
        return true;
    }
    return _impl->users->command(verb, arg + more, answer, ok);
}

bool CloudService::command(const std::string& line, std::string& answer)
{
    std::istringstream in(line);
    std::string verb, arg, more;
    in >> verb >> arg;
    std::getline(in, more);
    auto num = [](const std::string& s, int lo, int hi, int& out) {
        char* end = nullptr;
        long v = std::strtol(s.c_str(), &end, 10);
        if (s.empty() || *end || v < lo || v > hi)
            return false;
        out = static_cast<int>(v);
        return true;
    };
    auto known = [&](const std::string& name) { return !uidOf(name).empty(); };
    int n = 0;
    if (verb.empty())
        return answer = "", true;
    bool done = false;
    if (userCommand(verb, arg, more, answer, done))
        return done;
    if (verb == "media") {
        if (_media)
            return _media->command(line, answer);
        answer = "error: no media servers (the config names no mediaBlock)";
        return false;
    }
    if ((verb == "kick" || verb == "expire" || verb == "drop" || verb == "ban" || verb == "unban" ||
         verb == "delete" || verb == "check" || verb == "announce") &&
        !known(arg)) {
        answer = "error: no account " + arg;
        return false;
    }
    if (verb == "kick")
        n = kick(arg);
    else if (verb == "expire")
        n = expire(arg);
    else if (verb == "drop")
        n = dropLines(arg);
    else if (verb == "check")
        n = checkAlive(arg);
    else if (verb == "announce")
        n = announceBox(arg);
    else if (verb == "ban" || verb == "unban")
        setBanned(arg, verb == "ban");
    else if (verb == "delete")
        setDeleted(arg, true);
    else if (verb == "restart" && (arg == "keep" || arg == "lose")) {
        if (!restart(arg == "keep")) {
            answer = "error: restart failed";
            return false;
        }
    } else if (verb == "loss" && num(arg, 0, 1000, n))
        setLoss(n);
    else if (verb == "busy" && num(arg, 0, 1000000, n))
        busyLogins(n);
    else if (verb == "emptytoken" && num(arg, 0, 1000000, n))
        emptyTokens(n);
    else if (verb == "holdswap" && num(arg, 0, 1000000, n))
        holdSwaps(n);
    else if (verb == "release")
        releaseSwaps();
    else if (verb == "loseswap" && num(arg, 0, 1000000, n))
        loseSwaps(n);
    else if (verb == "raw" && operations().size()) {
        std::istringstream rest(more);
        std::string how;
        int times = 1, kind = 6;
        rest >> how;
        std::string t;
        if (rest >> t && !num(t, -1, 1000000, times)) {
            answer = "error: raw OP HOW [TIMES]";
            return false;
        }
        bool op = false;
        for (const auto& [c, o] : operations())
            op = op || o == arg;
        op = op || user::UserObjects::isOperation(arg);
        static const std::map<std::string, RawReply> kinds = {{"cut", RawReply::Cut},         {"trailing", RawReply::Trailing},
                                                              {"count", RawReply::Count},     {"bigstring", RawReply::BigString},
                                                              {"codec7", RawReply::Codec7}};
        RawReply r{};
        if (kinds.count(how))
            r = kinds.at(how);
        else if (how.size() == 5 && how.compare(0, 4, "kind") == 0 && how[4] >= '1' && how[4] <= '7')
            r = RawReply::Kind, kind = how[4] - '0';
        else
            op = false;
        if (!op) {
            answer = "error: raw OP HOW [TIMES]";
            return false;
        }
        setRawReply(arg, r, times, kind);
    } else {
        answer = "error: unknown command " + verb;
        return false;
    }
    const bool counted = verb == "kick" || verb == "expire" || verb == "drop" || verb == "check" || verb == "announce";
    answer = "ok " + verb + (arg.empty() ? "" : " " + arg) + (counted ? " " + std::to_string(n) : "");
    return true;
}

} // namespace cloudtest
