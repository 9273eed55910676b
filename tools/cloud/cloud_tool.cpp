// wexo-cloud: the local cloud service as a process, and clients of it.
//
//   wexo-cloud serve [--config cloud.json] [--router] [--deadline S] [--media 127.R.S]
//                    [--sink-cert CERT KEY] [--room ID[:PASSWORD]]...
//       Prints one JSON line (object ids, the app key, the accounts; no secret), then takes fault
//       lines on its standard input ("kick alice", "expire alice", "drop alice", "check alice",
//       "announce alice", "ban alice", "unban alice", "delete alice", "restart keep|lose",
//       "loss 200", "busy N", "emptytoken N", "holdswap N", "release", "loseswap N",
//       "raw OP cut|trailing|count|bigstring|codec7|kind1..kind7 [TIMES]"; of the user objects:
//       "login WORD [N]", "noentry [N]", "disconnect NAME REASON", "push NAME TYPE K=V...",
//       "notify NAME K=V...", "script OP false REASON|delay MS|silent", "code TYPE ID [DEVICE]"; of
//       the conference objects: "fail OP REASON", "hold OP", "unhold", "member add|remove ROOM
//       USER", "record ROOM FILE", "diag USER METHOD [EXPIRES]": a "Diagnosis" push; of the HTTP
//       sinks ("sinks" in the JSON line, HTTPS with --sink-cert CERT KEY): "resolve NAME ADDR...",
//       "uploads", "requests", "analytics" (the producer's packets, signed under the config's
//       "KelvraAliLogAccessKey" for its "KelvraAliLogAccessId"), "probes" (the bandwidth
//       detection's peers); "logs": what clients uploaded through the router),
//       answering each with
//       "ok ..." or "error: ..."; what the service does goes to standard error. Stops when its
//       input ends or at the deadline (the config's "deadline", or --deadline). --room opens a
//       room members may join (their joins' password: PASSWORD, else the conference layer's
//       default one, which the SDK's joins carry); other rooms refuse every join.
//       --media (or the config's "mediaBlock") also runs the media servers on that loopback
//       block: the line then names "endpoint", "content" and "stun", and "media ..." lines
//       script them ("media loss E 200 0", "media stun silent", "media fault OP refuse").
//   wexo-cloud session --entry OID --alive OID --appkey KEY --user NAME [--session ID]
//       One account's session with the generated proxies: the password is the first line of the
//       standard input; logs in, registers alive (its connection the push line, serving the
//       client's skeletons), prints "logined UID", "alive", then one line per call the service
//       makes on the push line; ends after a notifyDisconnect, or in 60 s.
//   wexo-cloud login --router OID --entry OID --appkey KEY --user NAME [--session ID]
//       The login client against any service: the password is the first line of the standard
//       input; prints each configuration and client status it reports ("config ConfigReady
//       ReasonSuccess", "status StatusLogined ReasonSuccess"), then "logined UID"; a login error
//       ends it with status 1, as does no login within 90 s.
//   wexo-cloud demo
//       The service in process with two accounts, and each leg of a session's life through it,
//       one line per step; then alice's login client through the service's router, its
//       statuses as she fetches the app configuration, logs in and keeps alive; bob's online
//       message pushed to her, messages he sends while she is logged out fetched at her next
//       login, echo calls through the client's exchange, and a server kick; then alice signed in
//       and out through the ARC layer, each of its events printed; then the room leg: alice's
//       room client in process and bob's in a child `wexo-cloud peer`, both over their login
//       clients' sessions (the room carrier), join "r1", chat, bob changes his state, both
//       leave, each room notification printed.
//   wexo-cloud peer --router OID --entry OID --appkey KEY --user NAME [--room ID]
//       One room member over the login client (the password is the first line of the standard
//       input): logs in, joins the room ("r1"), waits for a chat, answers it, sets its state,
//       leaves; prints each room notification; status 1 when a step fails within 60 s.
//
// Exit status 0 when done, 1 on a failure (the reason on standard error), 2 on a usage error.
#include <poll.h>
#include <unistd.h>

#ifdef WEXO_CLOUD_CONF
#include "tests/support/cloud/conf/conf_objects.h"
#include "tests/support/cloud/conf/http_sinks.h"
#include "tests/support/cloud/room/room_engine.h"
#include "tests/support/tvm_relay/tvm_relay.h"
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "Common/CommonI/ApplicationI.h"
#include "Common/Constants.h"
#include "Common/Pbe.h"
#include "arc/Client/Account/AccountPub1Agent.h"
#include "arc/Client/Client/Client.h"
#include "arc/Client/Client/ClientPubAgent.h"
#include "arc/Client/arc_ac.h"
#include "client/plon.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/swap_client.h"
#include "zos/zos_cfg.h"
#include "zos/zos_evnt.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"
#include "zos/zos_sys.h"
#include "ziz/PLON/RoomCarrier.h"

namespace {

using namespace Common;

int usage(const std::string& why)
{
    std::fprintf(stderr,
                 "wexo-cloud: %s\nusage: wexo-cloud serve [--config FILE] [--router] [--deadline S] [--media 127.R.S] [--sink-cert CERT KEY] [--room ID[:PASSWORD]]... | session --entry OID "
                 "--alive OID --appkey KEY --user NAME [--session ID] | login --router OID --entry OID --appkey KEY "
                 "--user NAME [--session ID] | demo\n",
                 why.c_str());
    return 2;
}

int failure(const std::string& why)
{
    std::fprintf(stderr, "wexo-cloud: %s\n", why.c_str());
    return 1;
}

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// One asynchronous result, waited for.
class Wait : public AgentAsync {
public:
    void cmdResult(int r, const Handle<IputStream>& i, const Handle<Shared>&) override
    {
        std::lock_guard<std::mutex> g(mu);
        rslt = r;
        in = i;
        done = true;
        cv.notify_all();
    }
    bool wait(int ms = 30000)
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return done; });
    }
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int rslt = -1;
    Handle<IputStream> in;
};

template <class Begin, class End>
bool call(Begin begin, End end, std::string& reason)
{
    Handle<Wait> w = new Wait;
    begin(Handle<AgentAsync>(w.get()));
    if (!w->wait()) {
        reason = "no answer";
        return false;
    }
    bool ok = end(w->rslt, w->in);
    reason = ok ? std::string() : std::string(ObjectAgent::getLastReason(false).c_str());
    return ok;
}

// The client's "Client" object: prints every call the service makes on the push line.
class Printer : public ::Client::ClientExServer, public ::Client::MessageReceiverServer {
public:
    explicit Printer(std::string prefix) : _prefix(std::move(prefix)) {}
    bool __ex(const Handle<ServerCall>& c, const String& cmd, const IputStreamPtr& in) override
    {
        return ::Client::ClientExServer::__ex(c, cmd, in) || ::Client::MessageReceiverServer::__ex(c, cmd, in);
    }
    bool checkAlive(const Handle<ServerCall>&, int& period) override
    {
        say(_prefix + "checkAlive");
        period = 180;
        return true;
    }
    void notifyCalls_begin(const Handle<ServerCall>& c, long long id, const StrStrMap&) override
    {
        say(_prefix + "notifyCalls " + std::to_string(id));
        notifyCalls_end(c, true);
    }
    bool notifyDisconnect(const Handle<ServerCall>&, const String& reason) override
    {
        say(_prefix + "notifyDisconnect " + reason.c_str());
        ended = true;
        return true;
    }
    bool recvOnlineMessage(const Handle<ServerCall>&, const String& type, const StrStrMap& params,
                           const Stream&) override
    {
        std::string line = _prefix + "recvOnlineMessage " + type.c_str();
        for (const auto& [k, v] : params)
            line += std::string(" ") + k.c_str() + "=" + v.c_str();
        say(line);
        return true;
    }
    bool moreOfflineMessages(const Handle<ServerCall>&, long long last) override
    {
        say(_prefix + "moreOfflineMessages " + std::to_string(last));
        return true;
    }
    std::atomic<bool> ended{false};

private:
    std::string _prefix;
};

// A logged-in session of the generated proxies.
struct Session {
    std::string uid, sid, token;
    Handle<ObjectAgent> entry, alive;
};

bool login(const Handle<Application>& app, const std::string& entryId, const std::string& aliveId,
           const std::string& appKey, const StrStrMap& configs, const std::string& account, const std::string& sid,
           const std::string& password, Session& s, std::string& reason)
{
    s = Session();
    s.sid = sid;
    s.entry = app->createAgent(entryId.c_str(), false);
    s.alive = app->createAgent(aliveId.c_str(), false);
    if (!s.entry || !s.alive) {
        reason = "bad object id";
        return false;
    }
    StrStrMap props;
    props["__appKey"] = appKey.c_str();
    auto cfg = [&](const char* k) {
        auto it = configs.find(k);
        return it == configs.end() ? String() : it->second;
    };
    // The login client reads these through its cipher; the demo takes the plain values.
    props["__domain"] = cfg("DomainIdPlain");
    props["__app"] = cfg("AppIdPlain");
    props["DeviceInfo.CC"] = cfg("CC");
    Handle<CallParams> params = CallParams::create("pwd", password.c_str());
    String uid, token;
    StrStrMap out;
    bool ok = call(
        [&](const Handle<AgentAsync>& w) {
            Account::AccountEntryAgent(s.entry).loginSession_begin(w, account.c_str(), sid.c_str(), props, params);
        },
        [&](int r, const IputStreamPtr& in) { return Account::AccountEntryAgent::loginSession_end(r, in, uid, token, out); },
        reason);
    if (!ok)
        return false;
    s.uid = uid.c_str();
    s.token = token.c_str();
    Handle<CallParams> tp = CallParams::create("token", token);
    s.entry->setParams(tp);
    s.alive->setParams(tp);
    return true;
}

bool appConfigs(const Handle<Application>& app, const std::string& entryId, const std::string& appKey,
                StrStrMap& configs, std::string& reason)
{
    String e, a, u;
    return call(
        [&](const Handle<AgentAsync>& w) {
            Account::AccountEntryAgent(app->createAgent(entryId.c_str(), false)).getAppConfigs_begin(w, appKey.c_str());
        },
        [&](int r, const IputStreamPtr& in) { return Account::AccountEntryAgent::getAppConfigs_end(r, in, configs, e, a, u); },
        reason);
}

bool registerAlive(const Session& s, const Handle<ObjectServer>& servant, std::string& reason)
{
    bool ok = call(
        [&](const Handle<AgentAsync>& w) {
            Account::AccountAliveAgent(s.alive).registerAlive_begin(w, s.uid.c_str(), s.sid.c_str(), 0, 180);
        },
        Account::AccountAliveAgent::registerAlive_end, reason);
    if (!ok)
        return false;
    Handle<Connection> conn = s.alive->getConnection();
    if (!conn || !conn->addServer("Client", servant)) {
        reason = "no push line";
        return false;
    }
    return true;
}

void shutdown(Handle<Application>& app)
{
    if (Handle<ApplicationI> a = app.dynamicCast<ApplicationI>())
        a->shutdown();
    app = Handle<Application>();
}

// ------------------------------------------------------------------ serve

#ifdef WEXO_CLOUD_CONF
// The sinks' console lines: "resolve NAME ADDR..." (the DNS-over-HTTPS table), "uploads" (each
// upload's path and part names), "requests" (the other requests' methods and paths), "analytics"
// (each packet's store and its logs' keys with their values' sizes), "logs" (the
// number of logs uploaded through the router, the last one); false when the line is none of them.
bool sinkCommand(cloudtest::conf::HttpSinks& sinks, cloudtest::CloudService& svc, const std::string& line,
                 std::string& answer)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "resolve") {
        std::string name, a;
        std::vector<std::string> addresses;
        in >> name;
        while (in >> a)
            addresses.push_back(a);
        if (name.empty() || addresses.empty()) {
            answer = "error: " + line;
            return true;
        }
        sinks.setResolve(name, addresses);
        answer = "ok " + line;
    } else if (verb == "uploads") {
        auto all = sinks.uploads();
        answer = "uploads " + std::to_string(all.size());
        for (const auto& u : all) {
            answer += " " + u.path + ":";
            for (size_t i = 0; i < u.parts.size(); ++i)
                answer += (i ? "," : "") + u.parts[i].name + "=" + std::to_string(u.parts[i].body.size());
        }
    } else if (verb == "requests") {
        auto all = sinks.requests();
        answer = "requests " + std::to_string(all.size());
        for (const auto& r : all)
            answer += " " + r.method + ":" + r.path;
    } else if (verb == "analytics") {
        // Each packet: its store and logs, then each log's pairs.
        auto all = sinks.analytics();
        answer = "analytics " + std::to_string(all.size()) + " refused " + std::to_string(sinks.analyticsRefusals().size());
        for (const auto& p : all) {
            answer += " " + p.store + ":" + std::to_string(p.logs.size());
            for (const auto& log : p.logs) {
                answer += " {";
                for (size_t i = 0; i < log.size(); ++i)
                    answer += (i ? "," : "") + log[i].first + "=" + std::to_string(log[i].second.size());
                answer += "}";
            }
        }
    } else if (verb == "logs") {
        auto logs = svc.uploadedLogs();
        answer = "logs " + std::to_string(logs.size()) + (logs.empty() ? "" : " " + logs.back());
    } else {
        return false;
    }
    return true;
}
#endif

int serve(int argc, char** argv)
{
    cloudtest::CloudConfig config;
    bool router = false;
    int deadline = -1;
    std::string sinkCert, sinkKey;
    std::vector<std::pair<std::string, std::string>> rooms; // --room: id, password
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--router") {
            router = true;
        } else if (a == "--sink-cert" && i + 2 < argc) {
            sinkCert = argv[++i];
            sinkKey = argv[++i];
        } else if (a == "--config" && i + 1 < argc) {
            std::ifstream f(argv[++i]);
            if (!f)
                return usage(std::string("config not readable: ") + argv[i]);
            std::stringstream text;
            text << f.rdbuf();
            std::string why;
            if (!cloudtest::parseCloudConfig(text.str(), config, why))
                return usage(why);
        } else if (a == "--room" && i + 1 < argc) {
            // ID or ID:PASSWORD; without one the conference layer's default room password, which
            // the SDK's joins carry unless the app sets another.
            const std::string v = argv[++i];
            const size_t colon = v.find(':');
            const std::string id = v.substr(0, colon), password = colon == std::string::npos ? "123456" : v.substr(colon + 1);
            auto plain = [](const std::string& t, bool dots) {
                for (char c : t)
                    if (!std::isalnum(static_cast<unsigned char>(c)) && !(dots && (c == '-' || c == '_' || c == '.')))
                        return false;
                return true;
            };
            if (id.empty() || id.size() > 64 || !plain(id, true) || password.size() > 64 || !plain(password, false))
                return usage("--room: ID[:PASSWORD] expected (ID of letters, digits, '-', '_', '.'; PASSWORD of "
                             "letters and digits)");
            rooms.emplace_back(id, password);
        } else if (a == "--media" && i + 1 < argc) {
            config.mediaBlock = argv[++i];
        } else if (a == "--deadline" && i + 1 < argc) {
            char* end = nullptr;
            long v = std::strtol(argv[++i], &end, 10);
            if (*end || v < 1 || v > 86400)
                return usage("--deadline: 1 to 86400 seconds expected");
            deadline = static_cast<int>(v);
        } else {
            return usage("unknown option " + a);
        }
    }
    if (deadline < 0)
        deadline = config.deadline > 0 ? config.deadline : 600;
    cloudtest::CloudService svc(config, router);
    svc.setEventSink([](const std::string& line) { std::fprintf(stderr, "cloud: %s\n", line.c_str()); });
    std::string why;
    if (!svc.start(&why))
        return failure(why);
    for (const auto& [id, password] : rooms)
        svc.rooms().engine().open(id, std::string(), password);
#ifdef WEXO_CLOUD_CONF
    // The conference objects on the service's ports; their ids join the JSON line.
    // Managed conferences run in the service's own room engine, beside the members' signals;
    // pushes go onto the members' push lines.
    wexo::test::TvmRelay relay;
    cloudtest::conf::ConfObjects conf(&svc.rooms().engine(), &relay);
    conf.serveOn(svc);
    cloudtest::conf::HttpSinks sinks(sinkCert, sinkKey);
    // Analytics packets are signed with the provisioned access key.
    auto accessId = config.appConfigs.find("KelvraAliLogAccessId");
    auto accessKey = config.appConfigs.find("KelvraAliLogAccessKey");
    if (accessId != config.appConfigs.end() && accessKey != config.appConfigs.end())
        sinks.setAnalyticsKey(accessId->second, accessKey->second);
    if (!sinks.start(&why)) {
        svc.stop();
        return failure("http sinks: " + why);
    }
    std::string ids;
    const std::string entry = svc.entryId();
    const std::string endpoints = entry.substr(entry.find(':'));
    for (const auto& o : conf.servants())
        ids += std::string(ids.empty() ? "" : ",") + "\"" + o.first.substr(1) + "\":\"" + o.first + endpoints + "\"";
    std::string line = svc.json();
    line.insert(line.rfind('}'), ",\"conf\":{" + ids + "},\"sinks\":\"" + sinks.url() + "\"");
    say(line);
#else
    say(svc.json());
#endif
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(deadline);
    std::string pending;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0)
            break;
        pending.append(buf, static_cast<size_t>(n));
        if (pending.size() > 65536)
            return failure("an input line longer than 64 KiB");
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::string answer;
#ifdef WEXO_CLOUD_CONF
            if (sinkCommand(sinks, svc, line, answer))
                ;
            else if (!conf.command(line, answer) && answer == "unknown command")
                svc.command(line, answer);
            else if (answer.compare(0, 7, "probes ") != 0)
                answer = (answer == "ok" ? "ok " : "error: ") + line;
#else
            svc.command(line, answer);
#endif
            if (!answer.empty())
                say(answer);
        }
    }
    svc.stop();
    return 0;
}

// Reads "--name value" pairs into the named strings (each needed: else usage `needs`), then the
// password from the first input line; a usage error's status, or 0.
int readOptions(int argc, char** argv, const std::map<std::string, std::string*>& names, const char* needs,
                std::string& password)
{
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto it = names.find(a);
        if (it == names.end() || i + 1 >= argc)
            return usage("unknown option " + a);
        *it->second = argv[++i];
    }
    for (const auto& [name, value] : names)
        if (value->empty())
            return usage(needs);
    if (!std::getline(std::cin, password))
        return usage("the password is the first line of the standard input");
    return 0;
}

// ------------------------------------------------------------------ session

int session(int argc, char** argv)
{
    std::string entry, alive, appKey, user, sid = "s1", password;
    if (int bad = readOptions(argc, argv,
                              {{"--entry", &entry}, {"--alive", &alive}, {"--appkey", &appKey}, {"--user", &user},
                               {"--session", &sid}},
                              "session needs --entry, --alive, --appkey and --user", password))
        return bad;
    Handle<Application> app = Application::create("Session", "", Handle<NetDriver>(), StrStrMap());
    if (!app || !app->activate())
        return failure("no application");
    int status = 0;
    {
        StrStrMap configs;
        Session s;
        std::string why;
        Handle<Pbe> pbe = Pbe::create(PBEWithMD5AndDES, getFixedPassword());
        if (!appConfigs(app, entry, appKey, configs, why)) {
            status = failure("getAppConfigs: " + why);
        } else {
            // The ENC values open under the clients' built-in pass phrase.
            for (const char* k : {"DomainId", "AppId"}) {
                std::string v = configs[k].c_str();
                String plain;
                if (v.size() > 5 && v.compare(0, 4, "ENC(") == 0 && v.back() == ')' && pbe &&
                    pbe->decrypt(v.substr(4, v.size() - 5).c_str(), plain))
                    v = plain.c_str();
                configs[(std::string(k) + "Plain").c_str()] = v.c_str();
            }
            std::string account = user.front() == '[' ? user : "[username:" + user + "@" + configs["DomainName"].c_str() + "]";
            Handle<Printer> printer = new Printer("");
            const bool logined = login(app, entry, alive, appKey, configs, account, sid, password, s, why);
            if (logined)
                say("logined " + s.uid);
            if (!logined) {
                status = failure("loginSession: " + why);
            } else if (!registerAlive(s, printer.get(), why)) {
                status = failure("registerAlive: " + why);
            } else {
                say("alive");
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!printer->ended.load() && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (!printer->ended.load())
                    status = failure("no notifyDisconnect within 60 s");
            }
        }
        OPENSSL_cleanse(password.data(), password.size());
    }
    shutdown(app);
    return status;
}

// ------------------------------------------------------------------ login client

// Prints what the login client reports, prefixed; remembers the last status.
class StatusPrinter : public ::Client::ClientListener {
public:
    explicit StatusPrinter(std::string prefix) : _prefix(std::move(prefix)) {}
    void onConfigsChanged(::Client::ConfigStatus s, ::Client::ErrorReason r) override
    {
        say(_prefix + "config " + ::Client::getConfigStatus(s).c_str() + " " + ::Client::getErrorReason(r).c_str());
    }
    void onStatusChanged(::Client::ClientStatus s, ::Client::ErrorReason r) override
    {
        say(_prefix + "status " + ::Client::getClientStatus(s).c_str() + " " + ::Client::getErrorReason(r).c_str());
        std::lock_guard<std::mutex> g(mu);
        status = s;
        cv.notify_all();
    }
    void onLocalStorageChanged(const Stream&) override {}
    void onVoipSocketOpen(int) override {}
    void onVoipSocketClose(int) override {}
    bool onNotification_begin(long long, const StrStrMap&) override { return true; }
    bool waitStatus(int want, int seconds)
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(seconds), [&] { return status == want; });
    }
    void onOfflineMessagePosChanged(long long pos) override { position = pos; }
    std::atomic<long long> position{-1};
    // Waits for Logined (true) or a login error (false).
    bool waitLogined(int seconds)
    {
        std::unique_lock<std::mutex> l(mu);
        cv.wait_for(l, std::chrono::seconds(seconds),
                    [&] { return status == ::Client::StatusLogined || status == ::Client::StatusLoginError; });
        return status == ::Client::StatusLogined;
    }

private:
    std::string _prefix;
    std::mutex mu;
    std::condition_variable cv;
    int status = 0;
};

// One login of the login client; the exit status.
int clientLogin(const std::string& router, const std::string& entry, const std::string& appKey,
                const std::string& user, const std::string& sid, std::string& password, const std::string& prefix)
{
    Handle<StatusPrinter> printer = new StatusPrinter(prefix);
    Handle<::Client::Client> client = ::Client::create(router.c_str(), entry.c_str(), appKey.c_str(), StrStrMap(),
                                                       StrStrMap(), Stream(), printer.get(), "");
    if (!client) {
        OPENSSL_cleanse(password.data(), password.size());
        return failure("no login client");
    }
    const std::string account = user.find(':') == std::string::npos && user.front() != '[' ? "username:" + user : user;
    client->startConnect(account.c_str(), sid.c_str(), password.c_str());
    OPENSSL_cleanse(password.data(), password.size());
    int status = 0;
    if (printer->waitLogined(90)) {
        say(prefix + "logined " + client->getUserId().c_str());
    } else {
        ::Client::ErrorReason r;
        ::Client::ClientStatus s = client->getClientStatus(r);
        status = failure("login: " + std::string(::Client::getClientStatus(s).c_str()) + " " +
                         ::Client::getErrorReason(r).c_str() + " " + client->getKickOffReason().c_str());
    }
    client->stopConnect();
    client->close();
    return status;
}

int loginMode(int argc, char** argv)
{
    std::string router, entry, appKey, user, sid = "s1", password;
    if (int bad = readOptions(argc, argv,
                              {{"--router", &router}, {"--entry", &entry}, {"--appkey", &appKey}, {"--user", &user},
                               {"--session", &sid}},
                              "login needs --router, --entry, --appkey and --user", password))
        return bad;
    return clientLogin(router, entry, appKey, user, sid, password, "");
}

// ------------------------------------------------------------------ demo

// Prints the messages alice's login client hands on, and counts them.
class MessagePrinter : public ::Client::MessageReceiver {
public:
    void onOnlineMessage(const String& type, const StrStrMap& params, const Stream&) override
    {
        say("  alice: online message " + std::string(type.c_str()) + " " + text(params));
        ++online;
    }
    void onOfflineMessage(const String& type, const StrStrMap& params, const Stream&) override
    {
        say("  alice: offline message " + std::string(type.c_str()) + " " + text(params));
        ++offline;
    }
    static std::string text(const StrStrMap& params)
    {
        auto it = params.find("text");
        return it == params.end() ? std::string() : std::string(it->second.c_str());
    }
    std::atomic<int> online{0}, offline{0};
};

class EchoWait : public AgentAsync {
public:
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&) override
    {
        if (rslt == 0 && in) {
            try {
                bool ok = false;
                in->read(ok);
                if (ok)
                    ++answered;
            } catch (const Exception&) {
            }
        }
    }
    std::atomic<int> answered{0};
};

bool waitCount(const std::atomic<int>& n, int want, int ms)
{
    for (int i = 0; i < ms && n.load() < want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return n.load() >= want;
}

// alice's login client through the routed service beside bob's session of proxies.
int clientDemo(cloudtest::CloudService& routed, const cloudtest::CloudConfig& config, const std::string& alicePw,
               const std::string& bobPw, const std::function<bool(const std::string&, bool, const std::string&)>& leg)
{
    std::string why;
    Handle<StatusPrinter> printer = new StatusPrinter("  alice: ");
    Handle<::Client::Client> client =
        ::Client::create(routed.routerId().c_str(), cloudtest::CloudService::kRouterEntry, config.appKey.c_str(),
                         StrStrMap(), StrStrMap(), Stream(), printer.get(), "");
    if (!client)
        return failure("no login client");
    Handle<MessagePrinter> messages = new MessagePrinter;
    client->addMessageReceiver("chat", messages.get());
    client->setLoginOkFlag(true);
    client->setOfflineMessagePos(0);
    client->startConnect("username:alice", "tablet", alicePw.c_str());
    bool ok = printer->waitStatus(::Client::StatusAlived, 90);
    leg("alice's login client alive", ok, client->getUserId().c_str());

    Handle<Application> app = Application::create("DemoBob", "", Handle<NetDriver>(), StrStrMap());
    Session bob;
    StrStrMap configs;
    configs["DomainIdPlain"] = config.domainId.c_str();
    configs["AppIdPlain"] = config.appId.c_str();
    ok = app && app->activate() &&
         login(app, routed.entryId(), routed.aliveId(), config.appKey, configs, "[username:bob@wexo.test]", "laptop",
               bobPw, bob, why);
    leg("login bob", ok, why);
    auto send = [&](const char* text) {
        return call(
            [&](const Handle<AgentAsync>& w) {
                StrStrMap p;
                p["text"] = text;
                Account::AccountEntryAgent(bob.entry).sendOnlineMessage_begin(w, "[username:alice@wexo.test]", "chat", p,
                                                                              Stream());
            },
            Account::AccountEntryAgent::sendOnlineMessage_end, why);
    };
    ok = send("hello alice") && waitCount(messages->online, 1, 10000);
    leg("bob's online message pushed to alice", ok, why);

    Handle<EchoWait> echoes = new EchoWait;
    Handle<ObjectAgent> echo = client->createAgent("#Echo", true);
    for (int i = 0; i < 3; ++i) {
        Handle<OputStream> out = OputStream::create(StreamData);
        out->write(static_cast<short>(1));
        out->write(static_cast<short>(0));
        const std::string payload = "echo " + std::to_string(i);
        out->write(Stream(payload.data(), static_cast<int>(payload.size())));
        echo->ex_async(echoes.get(), "echo.Echo.Cloud", out, Handle<CallParams>(), Handle<Shared>(),
                       Handle<LogContext>());
    }
    ok = waitCount(echoes->answered, 3, 10000);
    leg("three echo calls through alice's exchange", ok, std::to_string(echoes->answered.load()) + " answered");

    // Logged out, she misses two messages; her next login fetches them from her box.
    client->logout();
    ok = printer->waitStatus(::Client::StatusLogouted, 20);
    leg("alice logged out", ok, "");
    ok = send("while you were out") && send("call me");
    leg("bob's messages into alice's box", ok, why);
    client->startConnect("username:alice", "tablet", alicePw.c_str());
    ok = printer->waitStatus(::Client::StatusAlived, 90) && waitCount(messages->offline, 2, 20000);
    leg("alice's next login fetched them", ok,
        std::to_string(messages->offline.load()) + " offline, position " + std::to_string(printer->position.load()));

    ok = routed.kick("alice") == 1 && printer->waitStatus(::Client::StatusLogouted, 20);
    ::Client::ErrorReason reason;
    client->getClientStatus(reason);
    leg("server kick", ok && reason == ::Client::ReasonServerKickOff,
        std::string(::Client::getErrorReason(reason).c_str()) + " by " + client->getKickOffReason().c_str());
    client->stopConnect();
    client->close();
    shutdown(app);
    return 0;
}

// The ARC layer's events of the demo's session, printed as they come, and the last state.
struct ArcEvents {
    std::mutex mu;
    std::condition_variable cv;
    int state = -9;
    int reason = 0;
    std::string prefix;
};
ArcEvents& arcEvents()
{
    static ArcEvents* e = new ArcEvents;
    return *e;
}

void arcState(const char* name, uintptr_t, uintptr_t state, uintptr_t reason, const char* text)
{
    ArcEvents& e = arcEvents();
    ST_ARC_AC ac{};
    ac.iState = static_cast<int32_t>(state);
    say(e.prefix + name + " " + Arc_AcGetState(&ac) + " " + std::to_string(static_cast<int>(static_cast<intptr_t>(reason))) +
        (text && *text ? std::string(" ") + text : ""));
    std::lock_guard<std::mutex> l(e.mu);
    e.state = static_cast<int>(state);
    e.reason = static_cast<int>(static_cast<intptr_t>(reason));
    e.cv.notify_all();
}

void arcProvision(const char* name, uintptr_t, uintptr_t ok, uintptr_t code)
{
    say(arcEvents().prefix + name + " " + std::to_string(static_cast<int>(static_cast<intptr_t>(ok))) + " " +
        std::to_string(static_cast<int>(static_cast<intptr_t>(code))));
}

bool arcWait(int state, int seconds)
{
    ArcEvents& e = arcEvents();
    std::unique_lock<std::mutex> l(e.mu);
    return e.cv.wait_for(l, std::chrono::seconds(seconds), [&] { return e.state == state; });
}

// alice signs in and out through the ARC layer, as the client runtime drives it.
int arcLogin(const std::string& router, const std::string& entry, const std::string& appKey,
             const std::string& account, std::string& password, const std::string& prefix)
{
    arcEvents().prefix = prefix;
    Zos_CfgSetLogDisp([](const char*) {});
    Zos_CfgSetPrintDisp([](const char*) {});
    Zos_CfgSetLogFileEnable(0);
    if (Zos_SysInit() != 0)
        return failure("no OS layer");
    uint32_t task = 0;
    if (Arc_TaskStart() != 0 ||
        Zos_ModTaskStart("DEMO", 4, 0, 0, 1, nullptr, nullptr, [](ST_ZOS_MSG*) -> int32_t { return 0; }, &task) != 0) {
        Zos_SysDestroy();
        return failure("no ARC task");
    }
    Arc_AcAddIndex();
    Zos_ModSubEvnt(Arc_AcFormatEvent(ARC_EVNT_STATE_CHANGED), task, 0, reinterpret_cast<PFN_ZOSEHCB>(arcState));
    Zos_ModSubEvnt(Arc_AcFormatEvent(ARC_EVNT_DID_PROVISION), task, 0, reinterpret_cast<PFN_ZOSEHCB>(arcProvision));
    Arc_CfgSetAcNetwork(router.c_str());
    Arc_CfgSetAcServer(entry.c_str());
    Arc_CfgSetAcAppKey(appKey.c_str());
    Arc_CfgSetAcUserId(account.c_str());
    Arc_CfgSetAcUserPwd(password.c_str());
    OPENSSL_cleanse(password.data(), password.size());
    int status = 0;
    if (Arc_AcOpen() != 0 || Arc_AcSignIn(0) != 0) {
        status = failure("ARC open or sign-in refused");
    } else if (!arcWait(ARC_AC_CONNED, 90)) {
        status = failure("ARC sign-in: no CONNED in 90 s");
    } else {
        char* uid = Arc_AcGetUid();
        say(prefix + "signed in, uid " + (uid ? uid : ""));
        Zos_SysStrFree(uid);
        if (Arc_AcSignOut() != 0 || !arcWait(ARC_AC_IDLE, 30))
            status = failure("ARC sign-out: no IDLE in 30 s");
    }
    Arc_CfgSetAcUserPwd("");
    Arc_AcClose();
    Arc_TaskStop();
    Zos_ModTaskStop(task);
    Zos_SysDestroy();
    return status;
}

// ------------------------------------------------------------------ rooms

// One member's room client over its login client's session: each notification printed and kept.
struct RoomNotes {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<int, std::string>> events;
    std::string prefix;
};
RoomNotes& roomNotes()
{
    static RoomNotes* n = new RoomNotes;
    return *n;
}

void roomEvent(int32_t, int32_t event, const char* json, int32_t length)
{
    RoomNotes& n = roomNotes();
    const std::string text(json, static_cast<size_t>(length));
    say(n.prefix + "event " + std::to_string(event) + " " + text);
    std::lock_guard<std::mutex> l(n.mu);
    n.events.emplace_back(event, text);
    n.cv.notify_all();
}

// Waits for a notification of the event holding every part; false after the time.
bool roomWait(int event, const std::vector<std::string>& parts, int seconds)
{
    RoomNotes& n = roomNotes();
    std::unique_lock<std::mutex> l(n.mu);
    return n.cv.wait_for(l, std::chrono::seconds(seconds), [&] {
        for (const auto& [e, text] : n.events) {
            bool all = e == event;
            for (const std::string& p : parts)
                all = all && text.find(p) != std::string::npos;
            if (all)
                return true;
        }
        return false;
    });
}

int32_t roomMedia(const char*, const void*, int32_t, uint8_t) { return 0; }

// The OS layer and the room client, sending through the carrier as the client's user.
bool roomStart(const Handle<::Client::Client>& client, const std::string& prefix)
{
    roomNotes().prefix = prefix;
    Zos_CfgSetLogDisp([](const char*) {});
    Zos_CfgSetPrintDisp([](const char*) {});
    Zos_CfgSetLogFileEnable(0);
    if (Zos_SysInit() != 0)
        return false;
    PLON::RoomCarrier::attach(client);
    const std::string uri = std::string("sip:") + client->getUserId().c_str() + "@wexo.test";
    return Plon_Initialize(nullptr, roomEvent, "wexo-cloud") == 0 &&
           Plon_Config(uri.c_str(), nullptr, PLON::RoomCarrier::send, roomMedia) == 0;
}

void roomStop()
{
    Plon_Terminate();
    PLON::RoomCarrier::detach();
    Zos_SysDestroy();
}

// bob's side of the room leg (wexo-cloud peer).
int peerMode(int argc, char** argv)
{
    std::string router, entry, appKey, user, room = "r1", password;
    if (int bad = readOptions(argc, argv,
                              {{"--router", &router}, {"--entry", &entry}, {"--appkey", &appKey}, {"--user", &user},
                               {"--room", &room}},
                              "peer needs --router, --entry, --appkey and --user", password))
        return bad;
    const std::string prefix = "  " + user + ": ";
    Handle<StatusPrinter> printer = new StatusPrinter(prefix);
    Handle<::Client::Client> client = ::Client::create(router.c_str(), entry.c_str(), appKey.c_str(), StrStrMap(),
                                                       StrStrMap(), Stream(), printer.get(), "");
    if (!client) {
        OPENSSL_cleanse(password.data(), password.size());
        return failure("no login client");
    }
    client->setAliveEnable(false, 0);
    client->startConnect(("username:" + user).c_str(), "peer", password.c_str());
    OPENSSL_cleanse(password.data(), password.size());
    int status = 0;
    if (!printer->waitLogined(60)) {
        status = failure("login failed");
    } else if (!roomStart(client, prefix)) {
        status = failure("no room client");
    } else {
        const std::string uid = client->getUserId().c_str();
        const std::string named = "\"PlonRoomId\":\"" + room + "\"";
        const char* everyone[] = {nullptr};
        Plon_Join3(room.c_str(), "", user.c_str(), 4, 0, uid.c_str());
        if (!roomWait(2, {named}, 60))
            status = failure("no join");
        else if (!roomWait(7, {"PlonChat"}, 60))
            status = failure("no chat");
        if (status == 0) {
            Plon_Chats(room.c_str(), ("hello from " + user).c_str(), 0, everyone);
            Plon_SetActors(room.c_str(), 0, nullptr, "PlonActorStates:%d,PlonActorStatesMask:%d", 5, 255);
            if (!roomWait(6, {named, "\"PlonActorStates\":5"}, 60))
                status = failure("no state change");
        }
        Plon_Leave(room.c_str(), 30000);
        if (status == 0 && !roomWait(3, {named}, 60))
            status = failure("no leave");
        roomStop();
    }
    client->stopConnect();
    client->close();
    return status;
}

// alice in process and bob in a child process, each over its own login client's session.
void roomDemo(cloudtest::CloudService& routed, const cloudtest::CloudConfig& config, const std::string& alicePw,
              const std::string& bobPw, const std::function<bool(const std::string&, bool, const std::string&)>& leg)
{
    routed.rooms().engine().open("r1", "Demo room");
    Handle<StatusPrinter> printer = new StatusPrinter("  alice (room): ");
    Handle<::Client::Client> client =
        ::Client::create(routed.routerId().c_str(), cloudtest::CloudService::kRouterEntry, config.appKey.c_str(),
                         StrStrMap(), StrStrMap(), Stream(), printer.get(), "");
    if (!leg("alice's room login client", client && (client->setAliveEnable(false, 0), true), ""))
        return;
    client->startConnect("username:alice", "desk", alicePw.c_str());
    bool ok = printer->waitLogined(90) && roomStart(client, "  alice (room): ");
    if (leg("alice's room client over her session", ok, client->getUserId().c_str())) {
        const std::string named = "\"PlonRoomId\":\"r1\"";
        Plon_Join3("r1", "", "alice", 4, 0, client->getUserId().c_str());
        if (leg("alice joins r1", roomWait(2, {named}, 60), "")) {
            char self[4096] = {0};
            const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
            const std::string command = std::string(n > 0 ? self : "wexo-cloud") + " peer --router '" +
                                        routed.routerId() + "' --entry '" + cloudtest::CloudService::kRouterEntry +
                                        "' --appkey '" + config.appKey + "' --user bob";
            FILE* bob = popen(command.c_str(), "w");
            if (leg("bob's room client in a child process", bob != nullptr, "")) {
                std::fprintf(bob, "%s\n", bobPw.c_str());
                std::fflush(bob);
                const std::string bobId = "\"" + routed.uidOf("bob") + "\"";
                const char* everyone[] = {nullptr};
                if (leg("bob joined", roomWait(4, {named, bobId}, 90), "")) {
                    Plon_Chats("r1", "hello bob", 0, everyone);
                    leg("bob's chat", roomWait(7, {named, bobId + ":[\"hello from bob\"]"}, 60), "");
                    leg("bob's state", roomWait(6, {named, bobId, "\"PlonActorStates\":5"}, 60), "");
                    leg("bob left", roomWait(5, {named, bobId}, 60), "");
                }
                const int exit = pclose(bob);
                leg("bob's child process", exit == 0, "status " + std::to_string(exit));
            }
            Plon_Leave("r1", 30000);
            leg("alice leaves r1", roomWait(3, {named}, 60), "");
        }
        roomStop();
    }
    client->stopConnect();
    client->close();
}

int demo()
{
    cloudtest::CloudConfig config;
    // Passwords of this run only.
    auto secret = [] {
        unsigned char b[12];
        RAND_bytes(b, sizeof b);
        std::string s;
        for (unsigned char c : b)
            s += "0123456789abcdef"[c & 15];
        return s;
    };
    for (const char* name : {"alice", "bob"}) {
        cloudtest::CloudAccount a;
        a.name = name;
        a.password = secret();
        config.accounts.push_back(a);
    }
    const std::string alicePw = config.accounts[0].password, bobPw = config.accounts[1].password;
    cloudtest::CloudService svc(config);
    std::string why;
    if (!svc.start(&why))
        return failure(why);
    say("service: " + svc.entryId());
    Handle<Application> app = Application::create("Demo", "", Handle<NetDriver>(), StrStrMap());
    Handle<Application> other = Application::create("Demo2", "", Handle<NetDriver>(), StrStrMap());
    if (!app || !app->activate() || !other || !other->activate())
        return failure("no application");
    int status = 0;
    auto leg = [&](const std::string& name, bool ok, const std::string& detail) {
        say(name + ": " + (ok ? "ok" : "FAILED") + (detail.empty() ? "" : " " + detail));
        if (!ok)
            status = 1;
        return ok;
    };
    {
        StrStrMap configs;
        bool ok = appConfigs(app, svc.entryId(), config.appKey, configs, why);
        leg("app configs", ok,
            ok ? "DomainName " + std::string(configs["DomainName"].c_str()) + ", DomainId " +
                     std::string(configs["DomainId"].c_str()).substr(0, 8) + "...)"
               : why);
        configs["DomainIdPlain"] = config.domainId.c_str();
        configs["AppIdPlain"] = config.appId.c_str();
        Session alice, bob, wrong;
        ok = login(app, svc.entryId(), svc.aliveId(), config.appKey, configs, "[username:alice@wexo.test]", "phone",
                   "not it", wrong, why);
        leg("wrong password refused", !ok, why);
        ok = login(app, svc.entryId(), svc.aliveId(), config.appKey, configs, "[username:alice@wexo.test]", "phone",
                   alicePw, alice, why);
        leg("login alice", ok, ok ? "uid " + alice.uid : why);
        ok = login(other, svc.entryId(), svc.aliveId(), config.appKey, configs, "[username:bob@wexo.test]", "laptop",
                   bobPw, bob, why);
        leg("login bob", ok, ok ? "uid " + bob.uid : why);
        Handle<Printer> printer = new Printer("  alice's push line: ");
        ok = registerAlive(alice, printer.get(), why);
        leg("alice alive", ok, why);
        ok = call(
            [&](const Handle<AgentAsync>& w) {
                StrStrMap p;
                p["text"] = "hello";
                Account::AccountEntryAgent(bob.entry).sendOnlineMessage_begin(w, "[username:alice@wexo.test]", "chat", p,
                                                                              Stream());
            },
            Account::AccountEntryAgent::sendOnlineMessage_end, why);
        leg("bob to alice", ok, why);
        cloudtest::SwapClient swap(alice.entry, alice.uid, alice.sid);
        swap.start();
        std::atomic<int> echoed{0};
        for (int i = 0; i < 3; ++i)
            swap.call("#Echo", "echo.Echo.Cloud", cloudtest::echoArgs("echo " + std::to_string(i)),
                      [&, i](int r, const Stream& reply) {
                          std::string p;
                          if (cloudtest::echoReply(r, reply, p) && p == "echo " + std::to_string(i))
                              ++echoed;
                      });
        for (int i = 0; i < 3000 && echoed.load() < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        leg("three echo calls through the exchange", echoed.load() == 3, std::to_string(echoed.load()) + " answered");
        swap.stop();
        LongStreamMap page;
        long long last = 0;
        ok = call(
            [&](const Handle<AgentAsync>& w) {
                Account::AccountEntryAgent(alice.entry).getOfflineMessages_begin(w, alice.uid.c_str(), alice.sid.c_str(),
                                                                                 0, 100);
            },
            [&](int r, const IputStreamPtr& in) { return Account::AccountEntryAgent::getOfflineMessages_end(r, in, page, last); },
            why);
        leg("alice's box", ok, ok ? std::to_string(page.size()) + " message, last position " + std::to_string(last) : why);
        leg("kick alice", svc.kick("alice") == 1, "");
        for (int i = 0; i < 3000 && !printer->ended.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bool refused = !call(
            [&](const Handle<AgentAsync>& w) {
                Account::AccountEntryAgent(alice.entry).setSessionProps_begin(w, alice.uid.c_str(), alice.sid.c_str(),
                                                                              StrStrMap());
            },
            Account::AccountEntryAgent::setSessionProps_end, why);
        leg("alice's token after the kick", refused, why);
    }
    shutdown(app);
    shutdown(other);
    svc.stop();

    // The login client, as the app runs it: through the service's router to the arc entries.
    cloudtest::CloudService routed(config, true);
    if (!routed.start(&why))
        return failure(why);
    say("service behind router: " + routed.routerId());
    if (clientDemo(routed, config, alicePw, bobPw, leg) != 0)
        status = 1;
    std::string pw = alicePw;
    leg("alice through the ARC layer", arcLogin(routed.routerId(), cloudtest::CloudService::kRouterEntry, config.appKey,
                                                "[username:alice@wexo.test]", pw, "  alice (ARC): ") == 0,
        "");
    roomDemo(routed, config, alicePw, bobPw, leg);
    routed.stop();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage("a mode expected");
    const std::string mode = argv[1];
    if (mode == "serve")
        return serve(argc, argv);
    if (mode == "session")
        return session(argc, argv);
    if (mode == "login")
        return loginMode(argc, argv);
    if (mode == "peer")
        return peerMode(argc, argv);
    if (mode == "demo")
        return argc == 2 ? demo() : usage("demo takes no options");
    return usage("unknown mode " + mode);
}
