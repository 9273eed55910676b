// Test router (see test_router.h).
#include "tests/support/router/test_router.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/support/test_support.h"

#include "Common/Checksum.h"
#include "Common/CommonI/ApplicationI.h"
#include "Common/Constants.h"

namespace wexo::test {

using namespace Common;

namespace {

// The code stays in the error as a number as well; a code without a text of its own reads
// "refused".
String errorReason(int code)
{
    switch (code) {
    case 4002: return "router-error:invalid router id";
    case 4017: return "router-error:no access key";
    case 4021: return "router-error:auth failed";
    default: return "router-error:refused";
    }
}

CallError routerError(int code)
{
    return CallError("B21", code, errorReason(code), __FILE__, __LINE__, Handle<ErrorStack>(), nullptr);
}

// Writers of the reply values, from the operations' tables.
void putCost(const Handle<OputStream>& out, const LevelCost& c)
{
    // Four shorts, one for each level, with no count ahead of them: the reader has to know the
    // number.
    for (int i = 0; i < 4; ++i) out->write(static_cast<short>(c[i]));
}

// The count first, then each key with its text, in rising key order because the map is sorted. An
// empty map is written as the count 0 alone.
void putIntStrMap(const Handle<OputStream>& out, const std::map<int, std::string>& m)
{
    out->write(static_cast<int>(m.size()));
    for (auto& [k, v] : m) {
        out->write(k);
        out->write(String(v.c_str()));
    }
}

// "r.c:p" or "r:p" for client 0: the text a client digests an unreachable notice with.
std::string addrText(int router, int client, int port)
{
    // Router 3, client 7 and port 80 give "3.7:80"; with client 0 the same gives "3:80". Three
    // ints of at most 11 characters, the separators and the end mark fit in the buffer.
    char text[48];
    if (client != 0)
        std::snprintf(text, sizeof text, "%d.%d:%d", router, client, port);
    else
        std::snprintf(text, sizeof text, "%d:%d", router, port);
    return text;
}

} // namespace

// One accepted socket: its path link, the RPC connection on it, the client registered on it.
class TestRouter::Link : public PathReceiver {
public:
    // A link begins without path and connection; recvConnection fills them in once the connection
    // stands.
    Link(TestRouter* router, const std::string& transport) : _router(router), _transport(transport) {}
    void onPathCostChanged(const Handle<RouterPathI>&, int) override {}
    bool onPathCheckClose(const Handle<RouterPathI>&) override { return false; }
    void onPathClosed(const Handle<RouterPathI>&) override { _closed = true; }
    // Packets that still come in after the link was closed are discarded here, before they count
    // in any fault setting or log.
    void onPathRecvPkt(const Handle<RouterPathI>&, RouterPacket& packet) override
    {
        if (!_closed)
            _router->onPacket(this, packet);
    }

    TestRouter* _router;
    std::string _transport;
    Handle<RouterPathI> _path;
    Handle<Connection> _connection;
    // 0 until a registration gives the link its id; route() then carries nothing for it but
    // packets to the router itself. Atomic because registerClient sets it on one thread while
    // packets are routed on others.
    std::atomic<int> _clientId{0};
    // Set by the path's own close as well as by stop() and resetClient(); deliverLocal treats a
    // closed link as a client that is not there.
    std::atomic<bool> _closed{false};
};

// Hands each accepted socket a path link with a connection serving "Router".
struct TestRouter::Listener : public NetReceiver {
    Listener(TestRouter* router, const std::string& transport) : _router(router), _transport(transport) {}
    Handle<NetReceiver> recvConnection(const Handle<NetSender>& sender) override;
    // The driver closes its UDP listens when the application reads a pause of a minute as a
    // suspension (a test's clock jumping): a router keeps its port all the same.
    void onConnClose() override { _router->relisten(this); }
    TestRouter* _router;
    std::string _transport;
};

// The "Router" object.
class TestRouter::Service : public ObjectServer {
public:
    explicit Service(TestRouter* router) : _router(router) {}

    // False means the command is not one of this object's; true means it was taken, which includes
    // calls answered with an error and calls answered later from the router's work thread.
    bool __ex(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in) override
    {
        static const std::set<std::string> ops = {
            "clientLoad",     "clientResolveHosts", "clientConnect1",     "clientConnect2",
            "clientConnect3", "clientConnect4",     "clientReport",       "clientPortStates",
            "clientPathQualitys", "clientUploadLog", "clientChannelBind"};
        const std::string full = cmd.c_str();
        const std::string suffix = ".RouterClient.Common";
        // The command must be longer than the suffix, or the subtraction would wrap and the
        // operation name be empty. "clientLoad.RouterClient.Common" gives the operation
        // "clientLoad".
        if (full.size() <= suffix.size() || full.compare(full.size() - suffix.size(), suffix.size(), suffix) != 0)
            return false;
        const std::string op = full.substr(0, full.size() - suffix.size());
        if (!ops.count(op))
            return false;
        Handle<VerListI> list = call->verList();
        short version = list ? list->ver(false) : 0;
        // clientLoad is served in versions 0 and 1, the other operations in version 0. A call
        // without a version list counts as version 0.
        const short newest = op == "clientLoad" ? 1 : 0;
        if (version < 0 || version > newest) {
            // A version not served is answered with the number of versions and then each of them:
            // clientLoad asked in version 2 gets 2, 0, 1, and clientReport asked in version 1 gets
            // 1, 0.
            Handle<OputStream> out = OputStream::create(StreamData);
            out->write(static_cast<short>(newest + 1));
            for (short v = 0; v <= newest; ++v) out->write(v);
            call->cmdResult(0x10000, out);
            return true;
        }
        if (list)
            list->ver(true);
        Handle<OputStream> out = OputStream::create(StreamData);
        // After false the call has its answer or will get it from later(); a cmdResult here would
        // answer it a second time.
        if (!serve(call, op, version, in, out))
            return true; // answered with an error, or to be answered later
        call->cmdResult(version, out);
        return true;
    }

private:
    static int readInt(const Handle<IputStream>& in)
    {
        // Throws when the argument is missing, so a request cut short ends here instead of being
        // served with zeros. The two readers below do the same.
        int v = 0;
        if (!in->read(v)) throw Exception("read stream failed", __FILE__, __LINE__);
        return v;
    }
    static double readDouble(const Handle<IputStream>& in)
    {
        double v = 0;
        if (!in->read(v)) throw Exception("read stream failed", __FILE__, __LINE__);
        return v;
    }
    static std::string readText(const Handle<IputStream>& in)
    {
        String v;
        if (!in->read(v)) throw Exception("read stream failed", __FILE__, __LINE__);
        return v.c_str();
    }

    // Checks "arcVer" and the app authentication; 0 when accepted.
    int checkAuth(const Handle<ServerCall>& call)
    {
        // Order decides the code a test sees: a wrong "arcVer" is 4021 even without a secret, an
        // empty secret accepts everyone after that, a missing key or auth is 4017, and everything
        // wrong about them is 4021.
        const TestRouterOptions& o = _router->_options;
        if (!o.arcVer.empty() && std::string(call->getParam("arcVer").c_str()) != o.arcVer)
            return 4021;
        if (o.accessSecret.empty())
            return 0;
        std::string key = call->getParam("accessKey").c_str();
        std::string auth = call->getParam("accessAuth").c_str();
        if (key.empty() || auth.empty())
            return 4017;
        // The auth text is 8 characters of nonce, a '%' and 8 characters of digest, 17 in all. The
        // size is checked before auth[8] is read and before the parts are cut out.
        if (key != o.accessKey || auth.size() != 17 || auth[8] != '%')
            return 4021;
        const std::string nonce = auth.substr(0, 8);
        std::string digest = md5(String((nonce + kRouterAuthText + o.accessSecret).c_str())).c_str();
        // Characters 4 to 11 of the md5 text, taken over nonce, fixed text and secret, must equal
        // what follows the '%'.
        return digest.substr(4, 8) == auth.substr(9) ? 0 : 4021;
    }

    // Registers the calling link; the id asked for, the one its magic had, or a new one.
    int registerClient(const Handle<ServerCall>& call, const std::string& op, int clientId, int magic)
    {
        Handle<Connection> conn = call->getConnection();
        // The link was put on the connection by recvConnection. Without one the registration is
        // still recorded and gets an id, but no packet can be delivered to it.
        Handle<Link> link = conn ? conn->getUserdata().dynamicCast<Link>() : Handle<Link>();
        std::lock_guard<std::mutex> g(_router->_mu);
        // The magic outranks the id asked for: a client that got 5 with its magic and comes back
        // asking for 9 gets 5 again. The magic table outlives the links, so this holds across
        // resetClient() and stop().
        auto known = _router->_magicIds.find(magic);
        int id = 0;
        if (known != _router->_magicIds.end())
            id = known->second;
        else if (clientId > 0 && !_router->_clients.count(clientId) &&
                 std::none_of(_router->_magicIds.begin(), _router->_magicIds.end(),
                              [&](auto& e) { return e.second == clientId; }))
            id = clientId;
        else
            id = _router->_nextClientId++;
        _router->_magicIds[magic] = id;
        Registration r;
        r.clientId = id;
        r.clientMagic = magic;
        r.op = op;
        StrStrMap params;
        if (Handle<CallParams> p = call->getParams())
            p->getParams(params);
        for (auto& [k, v] : params) r.params[k.c_str()] = v.c_str();
        if (link) {
            r.transport = link->_transport;
            link->_clientId = id;
            // A later registration under the same id replaces the entry, so packets go to the
            // newest link from here on.
            _router->_clients[id] = link;
        }
        _router->_registrations.push_back(r);
        return id;
    }

    // Returns false so that serve() can leave with "return fail(...)", which tells __ex that the
    // call has been answered.
    bool fail(const Handle<ServerCall>& call, int code)
    {
        call->throwException(routerError(code));
        return false;
    }

    // Returns true when out holds the reply for __ex to send, false when the call was answered
    // here or will be later. Programmed refusals come first, before any argument is read.
    bool serve(const Handle<ServerCall>& call, const std::string& op, short version, const Handle<IputStream>& in,
               const Handle<OputStream>& out)
    {
        TestRouter& r = *_router;
        std::pair<int, int> refused{0, 0};
        {
            std::lock_guard<std::mutex> g(r._mu);
            // Counted before the refusal is looked up, so requestCount() includes the requests
            // that were refused.
            ++r._requestCounts[op];
            auto it = r._requestErrors.find(op);
            if (it != r._requestErrors.end()) refused = it->second;
        }
        if (refused.first && refused.second > 0) {
            // The copied handle keeps the call alive until the work thread answers it.
            Handle<ServerCall> held = call;
            const int code = refused.first;
            r.later(refused.second, [held, code] { held->throwException(routerError(code)); });
            return false; // answered later
        }
        if (refused.first) return fail(call, refused.first);
        // Set on the call before the operation is worked on, so the parameter is in place
        // whichever way a load or connect request is answered further down.
        if (!r._options.reportCdr.empty() && (op == "clientLoad" || op.rfind("clientConnect", 0) == 0))
            call->setParams(CallParams::create("reportCdr", r._options.reportCdr.c_str()));
        if (op == "clientLoad") {
            // The two doubles have no influence on the answer, but a request without them fails.
            readDouble(in);
            readDouble(in);
            LoadAnswer load;
            {
                std::lock_guard<std::mutex> g(r._mu);
                load = r._load;
            }
            if (!load.error.empty())
                call->setReason(load.error.c_str());
            // With an error the reply keeps its shape: false, then an empty map, then the group if
            // version 1 was asked. The error text itself travels as the call's reason.
            out->write(load.error.empty());
            putIntStrMap(out, load.error.empty() ? load.routers : std::map<int, std::string>());
            if (version == 1)
                out->write(String(load.serverGroup.c_str()));
            // The reply is already written at this point and just its sending waits; a
            // setLoadAnswer() in the meantime does not change it.
            if (load.delayMs > 0) {
                Handle<ServerCall> held = call;
                r.later(load.delayMs, [held, version, out] { held->cmdResult(version, out); });
                return false; // answered later
            }
            return true;
        }
        if (op == "clientResolveHosts") {
            std::string name = readText(in);
            std::vector<std::string> hosts;
            {
                std::lock_guard<std::mutex> g(r._mu);
                auto it = r._resolve.find(name);
                if (it != r._resolve.end())
                    hosts = it->second;
            }
            // A name without programmed hosts answers false and a count of 0.
            out->write(!hosts.empty());
            out->write(static_cast<int>(hosts.size()));
            for (auto& h : hosts) out->write(String(h.c_str()));
            return true;
        }
        if (op.rfind("clientConnect", 0) == 0) {
            // The last digit picks the form: 1 and 2 name the router they want, 3 and 4 are told
            // the router's id in the reply, and 2 and 4 also ask for the costs to another client.
            const int n = op.back() - '0';
            int clientId = readInt(in);
            int magic = readInt(in);
            // Forms 3 and 4 name no router, so the router's own id stands in and the comparison
            // below accepts it.
            int routerId = (n == 1 || n == 2) ? readInt(in) : r._options.routerId;
            if (n == 2 || n == 4) {
                readInt(in); // the remote client's router and id: the costs come from the table
                readInt(in);
            }
            int refused = 0;
            {
                std::lock_guard<std::mutex> g(r._mu);
                refused = r._registrationError;
            }
            // The programmed error comes before authentication and the router id, so it shows
            // whatever the client sent.
            if (refused)
                return fail(call, refused);
            if (int code = checkAuth(call))
                return fail(call, code);
            if (routerId != r._options.routerId)
                return fail(call, 4002);
            BadRegistration bad = BadReg_None;
            {
                // Spent only on registrations that would have been accepted.
                std::lock_guard<std::mutex> g(r._mu);
                if (r._badRegistrations > 0) {
                    r._badRegistrations--;
                    bad = r._badRegistration;
                }
            }
            // The reply stays empty, without even the leading flag. Like the cut one below, it
            // leaves the client unregistered.
            if (bad == BadReg_Empty)
                return true;
            // Success is announced, but the ids that should follow are left out.
            if (bad == BadReg_Cut) {
                out->write(true);
                return true;
            }
            // With a zero id the reply is complete and nothing is registered: the client reads id
            // 0, and in forms 3 and 4 router 0 as well.
            int id = bad == BadReg_ZeroId ? 0 : registerClient(call, op, clientId, magic);
            out->write(true);
            if (n == 3 || n == 4)
                out->write(bad == BadReg_ZeroId ? 0 : r._options.routerId);
            out->write(id);
            if (n == 2 || n == 4) {
                // Copied under the lock and written outside it, so both costs come from the same
                // setConnectCosts() call.
                LevelCost to, back;
                {
                    std::lock_guard<std::mutex> g(r._mu);
                    to = r._costTo;
                    back = r._costBack;
                }
                putCost(out, to);
                putCost(out, back);
                out->write(String(r.endpointText().c_str()));
            }
            return true;
        }
        if (op == "clientReport") {
            Report rep;
            rep.clientId = readInt(in);
            rep.clientMagic = readInt(in);
            rep.longitude = readDouble(in);
            rep.latitude = readDouble(in);
            rep.samples = readInt(in);
            long long total = 0;
            if (!in->read(total)) throw Exception("read stream failed", __FILE__, __LINE__);
            rep.costTotal = total;
            // Locked after the last argument was read: a report cut short throws before this and
            // leaves no half-filled entry.
            std::lock_guard<std::mutex> g(r._mu);
            r._reports.push_back(rep);
            out->write(true);
            return true;
        }
        if (op == "clientPortStates") {
            // The first number is read to reach the range behind it and is not used.
            readInt(in);
            int lo = readInt(in), hi = readInt(in);
            std::map<int, std::string> states;
            {
                std::lock_guard<std::mutex> g(r._mu);
                for (auto& [p, s] : r._portStates)
                    if (p >= lo && p <= hi) states[p] = s;
            }
            out->write(true);
            putIntStrMap(out, states);
            return true;
        }
        if (op == "clientPathQualitys") {
            // The three numbers name a path the double does not tell apart: each request gets the
            // same programmed qualities.
            readInt(in);
            readInt(in);
            readInt(in);
            std::lock_guard<std::mutex> g(r._mu);
            // The flag is false when no qualities are set, yet the path name and a count of 0
            // still follow.
            out->write(!r._qualities.empty());
            out->write(String(r._pathName.c_str()));
            out->write(static_cast<int>(r._qualities.size()));
            for (auto& q : r._qualities) {
                out->write(q._pathName);
                out->write(static_cast<int>(q._delay));
                out->write(static_cast<short>(q._sendLoss));
                out->write(static_cast<short>(q._recvLoss));
            }
            return true;
        }
        if (op == "clientUploadLog") {
            std::string log = readText(in);
            StrStrMap params;
            if (Handle<CallParams> p = call->getParams()) p->getParams(params);
            // Copied into standard strings, so that the test can look at the parameters after the
            // call is gone.
            std::map<std::string, std::string> kept;
            for (auto& [k, v] : params) kept[k.c_str()] = v.c_str();
            std::lock_guard<std::mutex> g(r._mu);
            r._logs.push_back(log);
            r._logParams.push_back(kept);
            out->write(true);
            return true;
        }
        // clientChannelBind: a number for the tuple; the destination client learns it through
        // its "Channel" object.
        int args[10];
        // All ten numbers must be there, though the first eight alone, the tuple, are kept.
        for (int& a : args) a = readInt(in);
        int channel = 0, idle = 0;
        {
            std::lock_guard<std::mutex> g(r._mu);
            // Numbers count upwards and each bind takes a fresh one, even for a tuple bound
            // before. unmapChannel() later turns the number back into the tuple.
            channel = r._nextChannel++;
            idle = r._idleTimeout;
            Channel& ch = r._channels[channel];
            ch.did = args[0];
            ch.level = args[1];
            ch.fromRouter = args[2];
            ch.fromClient = args[3];
            ch.fromPort = args[4];
            ch.toRouter = args[5];
            ch.toClient = args[6];
            ch.toPort = args[7];
        }
        out->write(true);
        out->write(channel);
        out->write(idle);
        return true;
    }

    TestRouter* _router;
};

// Builds the chain for one socket: the sender below the path, the path below the connection, and
// the link as the path's packet receiver. An empty result means that no connection could be made
// or joined to the path.
Handle<NetReceiver> TestRouter::Listener::recvConnection(const Handle<NetSender>& sender)
{
    Handle<Link> link = new Link(_router, _transport);
    const bool client = _router->_options.clientConnections;
    const bool datagram = !client || _transport == "udp";
    // Without client connections every transport gets "udp". With them "udp" becomes "sudp",
    // "httpp" becomes "shttp" and any other transport "stcp".
    const char* kind = !client ? "udp" : datagram ? "sudp" : _transport == "httpp" ? "shttp" : "stcp";
    Handle<Connection> conn = _router->_app->createConnection(kind, datagram, client, -1);
    if (!conn)
        return Handle<NetReceiver>();
    if (client)
        conn->setSecurity(static_cast<SecurityType>(1), false);
    // The object and the link are attached before connect(), so that a first request finds the
    // service and registerClient() finds the link it came over.
    conn->addServer("Router", _router->_service.get());
    conn->setUserdata(link.get());
    Handle<RouterPathI> path = new RouterPathI(_router->_app, conn);
    path->setNetSender(sender);
    path->setPathReceiver(link.get());
    if (!conn->connect(path.get()))
        return Handle<NetReceiver>();
    link->_path = path;
    link->_connection = conn;
    {
        // Kept from here until stop(), registered or not, so that stop() can also close the links
        // that never became clients.
        std::lock_guard<std::mutex> g(_router->_mu);
        _router->_links.push_back(link);
    }
    // The path itself is what the driver gets as the receiver of the socket's bytes.
    return path.get();
}

bool AsyncReply::wait(int ms)
{
    // The lock is taken anew for each look, so the thread that completes the reply can get in
    // between to set done.
    return waitFor(
        [&] {
            std::lock_guard<std::mutex> g(mu);
            return done;
        },
        ms);
}

// ------------------------------------------------------------------ TestRouter

TestRouter::TestRouter(const TestRouterOptions& options) : _options(options), _nextClientId(options.firstClientId)
{
    _driver = NetDriver::create(256, 1);
    StrStrMap configs;
    for (auto& [k, v] : _options.appConfigs) configs[k.c_str()] = v.c_str();
    _app = Application::create(("Router" + std::to_string(_options.routerId)).c_str(), "", _driver, configs);
    // A failed creation leaves _app empty; the constructor goes on, and start() is where the test
    // learns of it.
    if (_app)
        _app->activate();
    // After the application's first pass over the driver's settings.
    for (auto& [k, v] : _options.driverConfigs) _driver->setConfig(k.c_str(), v.c_str());
    _service = new Service(this);
    // A copy, because start() writes the ports it chose into it while the options keep their 0.
    for (auto& l : _options.listens) _bound.push_back(l);
    // Started last, when the driver, the application and the service exist for the work it may
    // run.
    _laterThread = std::thread([this] { runLater(); });
}

void TestRouter::later(int ms, std::function<void()> work)
{
    // The work runs on the router's own thread without _mu held, so it may lock, send packets and
    // call later() itself. It is due at the current tick plus ms, on the clock that tests can
    // fake.
    std::lock_guard<std::mutex> g(_mu);
    _later.emplace(getCurTicks() + static_cast<unsigned>(ms), std::move(work));
    _laterCv.notify_all();
}

void TestRouter::runLater()
{
    std::unique_lock<std::mutex> g(_mu);
    while (!_laterStop) {
        if (_later.empty() || _later.begin()->first > getCurTicks()) {
            // A fake clock moves without telling: look again every millisecond.
            _laterCv.wait_for(g, std::chrono::milliseconds(1));
            continue;
        }
        // Moved out and erased while the lock is still held: once it is released, new work may
        // come in ahead and begin() may be a different entry.
        std::function<void()> work = std::move(_later.begin()->second);
        _later.erase(_later.begin());
        g.unlock();
        work();
        g.lock();
    }
}

int TestRouter::held()
{
    std::lock_guard<std::mutex> g(_mu);
    // Counts delayed answers, delayed packets and pending listens alike. Work that is already
    // running is no longer in it.
    return static_cast<int>(_later.size());
}

void TestRouter::setDelay(Direction d, int ms)
{
    std::lock_guard<std::mutex> g(_mu);
    // Holds for packets that pass from now on; those already held keep the time they were given.
    _delay[d] = ms;
}

TestRouter::~TestRouter()
{
    // Leaving the fabric comes first: it waits for a hop in progress, and after it no other router
    // can hand a packet to this one.
    if (TestRouterFabric* fabric = _fabric)
        fabric->remove(*this);
    {
        std::lock_guard<std::mutex> g(_mu);
        _laterStop = true;
        // Work still waiting is dropped, so delayed packets are not sent and delayed answers are
        // not given.
        _later.clear();
    }
    // Joined before stop() closes the listeners: a relisten that closing asks for is then merely
    // queued and does not run. Work already begun is waited for, with _mu free for it to take.
    _laterThread.join();
    stop();
    // Stops the runtime's threads before the driver goes.
    if (Handle<ApplicationI> app = _app.dynamicCast<ApplicationI>())
        app->shutdown();
    _driver->shutdown();
}

void TestRouter::relisten(const NetReceiver* closed, int tries)
{
    // Runs on the work thread instead of inside the driver's callback, because stop() closes the
    // listeners with _listenMu held and this needs the same lock. The first try is made at once,
    // further ones 100 ms apart.
    later(tries == 0 ? 0 : 100, [this, closed, tries] {
        std::lock_guard<std::mutex> g(_listenMu);
        for (size_t i = 0; i < _acceptors.size(); ++i) {
            // The closed listener is found by its address alone. stop() empties the list, so a
            // listener that the router closed itself is not found and is not opened again.
            if (_acceptors[i].get() != closed)
                continue;
            // Entry i of _bound, _listeners and _acceptors belongs to the same listen; start()
            // fills them in step, and a replacement must keep its place.
            const auto& [protocol, port] = _bound[i];
            Handle<NetReceiver> acceptor = new Listener(this, protocol);
            Handle<NetSender> l = _driver->listen(protocol.c_str(), _options.host.c_str(), port, acceptor, false);
            if (!l) {
                // Tries 0 to 50 make 51 attempts, about five seconds in all; after that the port
                // stays closed.
                if (tries < 50)
                    relisten(closed, tries + 1);
                return;
            }
            _listeners[i] = l;
            _acceptors[i] = acceptor;
        }
    });
}

bool TestRouter::start()
{
    if (!_app)
        return false;
    // Allows a second start: old listeners and links go, while registrations, magic ids and
    // programmed answers remain.
    stop();
    std::lock_guard<std::mutex> g(_listenMu);
    for (auto& [protocol, port] : _bound) {
        // A free port can be taken by a test running in parallel before the listen binds it:
        // a chosen one is chosen again when its listen fails.
        const bool choose = port == 0;
        // Declared outside the attempts, since the pair that worked is stored below.
        Handle<NetReceiver> acceptor;
        Handle<NetSender> l;
        for (int attempt = 0; !l && attempt < (choose ? 5 : 1); ++attempt) {
            // port is a reference into _bound, so the chosen number stays there: endpoints()
            // reports it and a later start() listens on the same one.
            if (choose)
                port = freeLoopbackPort(protocol == "udp");
            // A refused listen may hand its receiver to deferred release: each try gets its own.
            acceptor = new Listener(this, protocol);
            l = _driver->listen(protocol.c_str(), _options.host.c_str(), port, acceptor, false);
        }
        if (!l) {
            // All or nothing: when one endpoint fails, those already open are closed too, and the
            // router is left as after stop().
            for (auto& open : _listeners) open->close();
            _listeners.clear();
            _acceptors.clear();
            return false;
        }
        _listeners.push_back(l);
        _acceptors.push_back(acceptor);
    }
    return true;
}

void TestRouter::stop()
{
    // The links are taken out under the lock and closed after it is released, since closing can
    // lead back into the router's own methods, which take _mu.
    std::vector<Handle<Link>> links;
    {
        std::lock_guard<std::mutex> g(_mu);
        links.swap(_links);
        _clients.clear();
    }
    {
        std::lock_guard<std::mutex> g(_listenMu);
        for (auto& l : _listeners) l->close();
        _listeners.clear();
        _acceptors.clear();
    }
    for (auto& link : links) {
        // Set before the closing begins, so that packets arriving meanwhile are ignored by the
        // link.
        link->_closed = true;
        if (link->_connection)
            link->_connection->release("router stopped");
        if (link->_path)
            link->_path->close();
    }
}

std::vector<std::string> TestRouter::endpoints() const
{
    // Protocol udp, host h and port 5000 give "udp -h h -p 5000". A port to be chosen still reads
    // 0 before start().
    std::vector<std::string> v;
    for (auto& [protocol, port] : _bound)
        v.push_back(protocol + " -h " + _options.host + " -p " + std::to_string(port));
    return v;
}

std::string TestRouter::endpointText() const
{
    std::string text;
    // Several endpoints become one text with ":" between them; clients that asked for costs get it
    // in their registration.
    for (auto& e : endpoints()) text += (text.empty() ? "" : ":") + e;
    return text;
}

std::string TestRouter::endpointsJson() const
{
    // The shape TestRouterProcess::start() searches for, spelling and missing spaces included.
    // Texts go in unescaped, so protocol and host must hold no quotes.
    std::string json = "{\"routerId\":" + std::to_string(_options.routerId) + ",\"endpoints\":[";
    bool first = true;
    for (auto& e : endpoints()) {
        json += (first ? "\"" : ",\"") + e + "\"";
        first = false;
    }
    return json + "]}";
}

void TestRouter::setLoadAnswer(const LoadAnswer& answer)
{
    std::lock_guard<std::mutex> g(_mu);
    _load = answer;
}

void TestRouter::setResolve(const std::string& name, const std::vector<std::string>& hosts)
{
    std::lock_guard<std::mutex> g(_mu);
    _resolve[name] = hosts;
}

void TestRouter::setPortStates(const std::map<int, std::string>& states)
{
    std::lock_guard<std::mutex> g(_mu);
    _portStates = states;
}

void TestRouter::setPathQualitys(const std::string& pathName, const std::vector<PathQuality>& qualities)
{
    std::lock_guard<std::mutex> g(_mu);
    _pathName = pathName;
    _qualities = qualities;
}

void TestRouter::setConnectCosts(const LevelCost& to, const LevelCost& back)
{
    std::lock_guard<std::mutex> g(_mu);
    _costTo = to;
    _costBack = back;
}

void TestRouter::setClosedPorts(const std::set<int>& ports)
{
    std::lock_guard<std::mutex> g(_mu);
    // Replaces the whole set; an empty one opens all ports again. A closed port counts on delivery
    // for every client of this router.
    _closedPorts = ports;
}

void TestRouter::setChannelIdleTimeout(int ms)
{
    std::lock_guard<std::mutex> g(_mu);
    // Told to clients that bind a channel from now on; earlier binds got the former value in their
    // reply.
    _idleTimeout = ms;
}

void TestRouter::setRegistrationError(int code)
{
    std::lock_guard<std::mutex> g(_mu);
    // 0 accepts registrations again.
    _registrationError = code;
}

void TestRouter::setBadRegistrations(BadRegistration kind, int n)
{
    std::lock_guard<std::mutex> g(_mu);
    // The next n registrations that pass all checks get a reply of this kind. A new call replaces
    // what was left of the former one.
    _badRegistration = kind;
    _badRegistrations = n;
}

void TestRouter::setOverflow(const LevelOverflow& overflow)
{
    std::lock_guard<std::mutex> g(_mu);
    _overflow = overflow;
}

void TestRouter::stamp(RouterPacket& packet)
{
    // Raises the overflow to the value set for the packet's level and leaves a higher one alone: 5
    // in the packet and 9 set give 9, while 12 stays 12. The caller holds _mu.
    packet._src._overflow = std::max<int>(packet._src._overflow & 0xFF, _overflow[packet._level]);
    // A negative router tag switches this off, and the packet keeps the tags it came with.
    if (_sourceTags[0] >= 0) {
        // The costs the packet met on its way, as the test sets them.
        packet._src._routerTag = _sourceTags[0];
        packet._src._clientTag = _sourceTags[1];
    }
}

void TestRouter::mapChannel(RouterPacket& packet)
{
    // Normal packets without a number are the ones looked up. The caller holds _mu.
    if (packet._packetType != Packet_Normal || packet._channel != 0)
        return;
    const RouterAddr& s = packet._src;
    const bool origin = (s._flags & RouterAddr::Flag_Origin) != 0;
    // The key has the eight parts that callChannelBind() stored, in the same order. When the
    // source carries an origin, the origin's router and client name the sender. Without a match
    // the packet goes out in its long form.
    auto it = _deliveryChannels.find({packet._did, packet._level, origin ? s._originRouter : s._router,
                                      origin ? s._originClient : s._client, s._port, _options.routerId,
                                      packet._dst._client, packet._dst._port});
    if (it != _deliveryChannels.end())
        packet._channel = it->second;
}

void TestRouter::setRequestError(const std::string& op, int code, int delayMs)
{
    std::lock_guard<std::mutex> g(_mu);
    // Code 0 ends the refusals. Otherwise each request of the operation is refused until then,
    // after delayMs if that is positive.
    if (code)
        _requestErrors[op] = {code, delayMs};
    else
        _requestErrors.erase(op);
}

int TestRouter::requestCount(const std::string& op)
{
    std::lock_guard<std::mutex> g(_mu);
    auto it = _requestCounts.find(op);
    return it == _requestCounts.end() ? 0 : it->second;
}

void TestRouter::dropNext(Direction d, int n)
{
    std::lock_guard<std::mutex> g(_mu);
    // Replaces the count still open in that direction; 0 ends the dropping.
    _drop[d] = n;
}

void TestRouter::duplicateNext(Direction d, int n)
{
    std::lock_guard<std::mutex> g(_mu);
    // Drops come first: with both set, a packet that is dropped does not use up a duplicate.
    _duplicate[d] = n;
}

std::vector<TestRouter::Registration> TestRouter::registrations()
{
    std::lock_guard<std::mutex> g(_mu);
    return _registrations;
}

std::vector<TestRouter::Report> TestRouter::reports()
{
    std::lock_guard<std::mutex> g(_mu);
    return _reports;
}

std::vector<std::string> TestRouter::uploadedLogs()
{
    std::lock_guard<std::mutex> g(_mu);
    return _logs;
}

std::vector<std::map<std::string, std::string>> TestRouter::uploadedLogParams()
{
    std::lock_guard<std::mutex> g(_mu);
    return _logParams;
}

std::vector<RouterPacket> TestRouter::forwarded()
{
    std::lock_guard<std::mutex> g(_mu);
    // A copy, oldest first, holding at most the last kKeptPackets packets.
    return std::vector<RouterPacket>(_forwarded.begin(), _forwarded.end());
}

void TestRouter::keep(const RouterPacket& packet)
{
    // The caller holds _mu. The oldest packet goes once the limit is passed, so long runs do not
    // grow without bound.
    _forwarded.push_back(packet);
    if (_forwarded.size() > kKeptPackets)
        _forwarded.pop_front();
}

int TestRouter::dropped()
{
    std::lock_guard<std::mutex> g(_mu);
    return _dropped;
}

int TestRouter::clientCount()
{
    std::lock_guard<std::mutex> g(_mu);
    return static_cast<int>(_clients.size());
}

Common::Handle<TestRouter::Link> TestRouter::linkOf(int clientId)
{
    std::lock_guard<std::mutex> g(_mu);
    auto it = _clients.find(clientId);
    // The handle keeps the link alive after the lock is released, even if the client is reset
    // meanwhile. It is empty for an unknown id.
    return it == _clients.end() ? Handle<Link>() : it->second;
}

bool TestRouter::callChannelBind(int clientId, const int args[10])
{
    // Must be called without _mu: the call waits for the client's reply, which reaches the router
    // through onPacket(), and that takes the lock.
    Handle<Link> link = linkOf(clientId);
    if (!link)
        return false;
    Handle<ObjectAgent> agent = link->_connection->createAgent("Channel", false);
    if (!agent)
        return false;
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(static_cast<short>(1));
    out->write(static_cast<short>(0));
    for (int i = 0; i < 10; ++i) out->write(args[i]);
    Handle<IputStream> reply;
    int rslt = agent->ex_sync("channelBind.ArcChannel.Common", out, reply, Handle<CallParams>(), Handle<LogContext>());
    bool result = false;
    // Four ways to false: the call failed, no reply came, the reply could not be read, or the
    // client itself said no. No channel is stored then.
    if (!(rslt == 0 && reply && reply->read(result) && result))
        return false;
    std::lock_guard<std::mutex> g(_mu);
    // The level is cut to its low two bits, so 6 becomes 2, to match the packet's level in
    // mapChannel(). args[8] is the number that packets of this tuple carry towards the client from
    // now on.
    _deliveryChannels[{args[0], args[1] & 3, args[2], args[3], args[4], args[5], args[6], args[7]}] = args[8];
    return true;
}

void TestRouter::setStalled(bool stalled)
{
    std::lock_guard<std::mutex> g(_mu);
    // While stalled, packets are lost in both directions and counted in dropped(), but the counts
    // of dropNext() are not used up.
    _stalled = stalled;
}

void TestRouter::resetClient(int clientId)
{
    Handle<Link> link;
    {
        std::lock_guard<std::mutex> g(_mu);
        auto it = _clients.find(clientId);
        if (it == _clients.end())
            return;
        link = it->second;
        // Out of the table before it is closed, so no new packet is sent to it. Its magic keeps
        // its id, so the client gets the same one when it registers again.
        _clients.erase(it);
    }
    link->_closed = true;
    link->_connection->release("router reset");
    link->_path->close();
}

bool TestRouter::sendCostReport(int clientId, const LevelOverflow& overflow, const std::map<int, LevelCost>& routerCosts,
                                const std::vector<std::pair<ClientClientCostKey, LevelCost>>& clientCosts)
{
    // Looked up ahead so that no report is built for an unknown client. sendRawControl() looks
    // again and can still return false if the client leaves in between.
    if (!linkOf(clientId))
        return false;
    // The code, then the three values in the binary value encoding (its type byte first).
    Handle<OputStream> out = OputStream::create(StreamData);
    // One byte for each level, then the two tables, each led by its count.
    for (int i = 0; i < 4; ++i) out->write(static_cast<unsigned char>(overflow[i]));
    out->write(static_cast<int>(routerCosts.size()));
    for (auto& [id, cost] : routerCosts) {
        out->write(id);
        putCost(out, cost);
    }
    out->write(static_cast<int>(clientCosts.size()));
    for (auto& [key, cost] : clientCosts) {
        out->write(key._firstRouterId);
        out->write(key._firstClientId);
        out->write(key._secondRouterId);
        out->write(key._secondClientId);
        putCost(out, cost);
    }
    Stream values = out->save();
    int n = 0;
    const unsigned char* p = values.getData(n, 0);
    // The control code goes in front as a single byte; the encoded values follow unchanged.
    std::string body(1, static_cast<char>(RouterControl_CostReport));
    body.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    return sendRawControl(clientId, body);
}

void TestRouter::setSourceTags(int routerTag, int clientTag)
{
    std::lock_guard<std::mutex> g(_mu);
    _sourceTags[0] = routerTag;
    _sourceTags[1] = clientTag;
}

bool TestRouter::sendRawControl(int clientId, const std::string& payload)
{
    Handle<Link> link = linkOf(clientId);
    if (!link)
        return false;
    // The packet goes from the router to the client, without ports on either side. The payload is
    // not checked, so a test can send broken ones; its first byte is what the client reads as the
    // code.
    RouterAddr src, dst;
    src._flags = RouterAddr::Flag_Router;
    src._router = _options.routerId;
    dst._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    dst._router = _options.routerId;
    dst._client = clientId;
    sendControl(link, src, dst, payload);
    return true;
}

std::vector<std::string> TestRouter::routerControls()
{
    std::lock_guard<std::mutex> g(_mu);
    // The bodies of all control packets sent to the router itself, echo requests and those of
    // unregistered links included.
    return _controls;
}

bool TestRouter::unmapChannel(RouterPacket& packet)
{
    Channel ch;
    {
        std::lock_guard<std::mutex> g(_mu);
        auto it = _channels.find(packet._channel);
        if (it == _channels.end())
            return false;
        // Copied under the lock; the packet is filled in after it. For an unknown number the
        // packet stays untouched and the caller answers with a notice.
        ch = it->second;
    }
    // Back to 0, so that the packet is routed like one in long form and can be given the
    // receiver's own number on delivery.
    packet._channel = 0;
    packet._did = ch.did;
    packet._level = ch.level;
    packet._src._flags = packet._dst._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    packet._src._router = ch.fromRouter;
    packet._src._client = ch.fromClient;
    packet._src._port = ch.fromPort;
    packet._dst._router = ch.toRouter;
    packet._dst._client = ch.toClient;
    packet._dst._port = ch.toPort;
    return true;
}

void TestRouter::channelUnreachable(const Handle<Link>& link, int channel)
{
    // The highest byte first: channel 258 becomes 0, 0, 1, 2.
    unsigned char number[4] = {static_cast<unsigned char>(channel >> 24), static_cast<unsigned char>(channel >> 16),
                               static_cast<unsigned char>(channel >> 8), static_cast<unsigned char>(channel)};
    std::string text(reinterpret_cast<const char*>(number), 4);
    std::string body(1, static_cast<char>(RouterControl_ChannelUnreachable));
    body += text;
    // The length is passed along because the number's bytes may be zero, which would end a plain C
    // text early.
    body += md5(String((text + kRouterUnreachChanText).c_str(), static_cast<int>(text.size()) + 19)).c_str();
    sendControl(link, RouterAddr(), RouterAddr(), body);
}

bool TestRouter::applyFault(Direction d, int& copies)
{
    std::lock_guard<std::mutex> g(_mu);
    // One decision for the whole packet: false loses it, otherwise copies is 1 or 2.
    copies = 1;
    if (_stalled || _drop[d] > 0) {
        if (!_stalled)
            _drop[d]--;
        _dropped++;
        return false;
    }
    if (_duplicate[d] > 0) {
        _duplicate[d]--;
        copies = 2;
    }
    return true;
}

void TestRouter::send(const Handle<Link>& link, RouterPacket packet, Direction d)
{
    // The order is fault, delay, record, send: a lost packet does not show in forwarded(), a
    // delayed one shows when it leaves, and a duplicated one shows once.
    int copies = 1;
    if (!applyFault(d, copies))
        return;
    auto emit = [this, link, packet, copies] {
        {
            std::lock_guard<std::mutex> g(_mu);
            keep(packet);
        }
        for (int i = 0; i < copies; ++i) {
            // Each sending gets its own copy, since pathSendPkt takes the packet by reference and
            // may change it.
            RouterPacket p = packet;
            link->_path->pathSendPkt(p);
        }
    };
    // Without a delay the packet leaves on the calling thread; with one, the work thread sends it
    // and the captured handle keeps the link alive until then.
    if (int held = delayOf(d))
        later(held, emit);
    else
        emit();
}

int TestRouter::delayOf(Direction d)
{
    // The lock is released on return, which the callers need: later() takes the same one.
    std::lock_guard<std::mutex> g(_mu);
    return _delay[d];
}

void TestRouter::sendControl(const Handle<Link>& link, const RouterAddr& src, const RouterAddr& dst,
                             const std::string& body)
{
    RouterPacket p;
    p._packetType = Packet_Control;
    p._src = src;
    p._dst = dst;
    // Control packets pass through send() like all others, so the drops, duplicates and delays set
    // towards the clients hit notices and echo replies too.
    p._body.putTail(body.data(), static_cast<int>(body.size()));
    send(link, p, ToClients);
}

void TestRouter::unreachable(const Handle<Link>& link, const RouterPacket& packet, int code)
{
    // From the address that could not be reached to the sender, each with its port: the client
    // closes the connection of that pair.
    RouterAddr src, dst;
    src._flags = dst._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    src._router = packet._dst._router;
    src._client = packet._dst._client;
    src._port = packet._dst._port;
    dst._router = _options.routerId;
    dst._client = link->_clientId;
    dst._port = packet._src._port;
    const char* text = code == RouterControl_HostUnreachable ? kRouterUnreachHostText : kRouterUnreachPortText;
    // The digest covers the unreached address and a text that depends on the code: for router 3,
    // client 7 and port 80 it is taken over "3.7:80" and that text. The client can thus check
    // which address is meant.
    std::string remote = addrText(src._router, src._client, src._port);
    std::string body(1, static_cast<char>(code));
    body += md5(String((remote + text).c_str())).c_str();
    sendControl(link, src, dst, body);
}

bool TestRouter::forward(RouterPacket& packet, bool transit)
{
    TestRouterFabric* fabric = _fabric;
    if (!fabric)
        return false;
    // Held across the hop, so that the next router cannot leave the fabric (and go) meanwhile.
    std::lock_guard<std::recursive_mutex> hop(fabric->_mu);
    // Looked at again now that the lock is held: remove() may have taken this router out since the
    // first look.
    if (_fabric != fabric)
        return false;
    int next = fabric->nextHop(_options.routerId, packet._dst._router);
    // nextHop() answers 0 when there is no way. A router that was connected but not added gives a
    // null pointer here, with the same result.
    TestRouter* nextRouter = next ? fabric->find(next) : nullptr;
    if (!nextRouter)
        return false;
    if (transit) {
        // Ids stop at the room there is, while the count goes on, so a way longer than the limit
        // can still be told by its count.
        if (packet._hops._count < kRouterMaxHops)
            packet._hops._ids[packet._hops._count] = _options.routerId;
        packet._hops._count++;
    }
    {
        std::lock_guard<std::mutex> g(_mu);
        stamp(packet);
        keep(packet);
    }
    // Called without this router's _mu, since the next one works under its own. True means handed
    // over, not delivered: a client missing at the far end is not reported back.
    nextRouter->receiveFromRouter(_options.routerId, packet);
    return true;
}

void TestRouter::onPacket(const Handle<Link>& from, RouterPacket& packet)
{
    int copies = 1;
    if (!applyFault(FromClients, copies))
        return;
    // The packet is copied into the closure, because the reference is the caller's and may be gone
    // when a delayed packet is handled.
    auto handle = [this, from, packet, copies] {
        for (int i = 0; i < copies; ++i) {
            // route() rewrites addresses and channel, so each duplicate starts from the packet as
            // it was received.
            RouterPacket p = packet;
            route(from, p);
        }
    };
    if (int held = delayOf(FromClients))
        later(held, handle);
    else
        handle();
}

void TestRouter::route(const Handle<Link>& from, RouterPacket& packet)
{
    if (packet._channel != 0) {
        // Channel form: the bound tuple names both ends.
        if (from->_clientId == 0)
            return;
        if (!unmapChannel(packet)) {
            channelUnreachable(from, packet._channel);
            return;
        }
    }
    // The sender's groups as the router sees them.
    packet._src._flags |= RouterAddr::Flag_Router | RouterAddr::Flag_Client;
    // What the client wrote about itself is overwritten, also after a channel was unmapped; its
    // port is kept. A client can therefore not send under another one's id.
    packet._src._router = _options.routerId;
    packet._src._client = from->_clientId;
    // Router 0 in the destination stands for this router.
    const int dstRouter = packet._dst._router == 0 ? _options.routerId : packet._dst._router;
    if (dstRouter == _options.routerId && packet._dst._client == 0) {
        // To the router itself: only echo requests are answered.
        int n = 0;
        const unsigned char* body = packet._body.size() ? packet._body.getData(n, 0) : nullptr;
        if (packet._packetType == Packet_Control) {
            std::lock_guard<std::mutex> g(_mu);
            _controls.emplace_back(reinterpret_cast<const char*>(body), static_cast<size_t>(n));
        }
        // Comes before the check for a registration, so a link that has no id yet gets its echo
        // reply as well. An empty body is excluded by the length before its first byte is read.
        if (packet._packetType == Packet_Control && n >= 1 && body[0] == RouterControl_EchoRequest) {
            RouterAddr dst = packet._src;
            RouterAddr src;
            src._flags = RouterAddr::Flag_Router;
            src._router = _options.routerId;
            sendControl(from, src, dst, std::string(1, static_cast<char>(RouterControl_EchoReply)));
        }
        return;
    }
    if (from->_clientId == 0)
        return; // not registered: nothing is carried for it
    if (dstRouter != _options.routerId) {
        // The notice goes back when no way leads to the router; a hop that succeeds is silent.
        if (!forward(packet, false))
            unreachable(from, packet, RouterControl_HostUnreachable);
        return;
    }
    deliverLocal(packet, from);
}

void TestRouter::receiveFromRouter(int, RouterPacket packet)
{
    // In transit the hops name the routers between the source's and the destination's.
    if (packet._dst._router != _options.routerId)
        forward(packet, true);
    else
        deliverLocal(packet, Handle<Link>());
}

void TestRouter::deliverLocal(RouterPacket& packet, const Handle<Link>& from)
{
    Handle<Link> to;
    bool closedPort = false;
    {
        std::lock_guard<std::mutex> g(_mu);
        auto it = _clients.find(packet._dst._client);
        // A link already closed counts as missing even while it is still in the table.
        if (it != _clients.end() && !it->second->_closed)
            to = it->second;
        closedPort = _closedPorts.count(packet._dst._port) != 0;
        stamp(packet);
        if (to && !closedPort)
            mapChannel(packet);
    }
    if (!to || closedPort) {
        // Without a client the host is reported, with a client and a closed port the port. A
        // packet from another router comes without a link and is dropped silently.
        if (from)
            unreachable(from, packet, to ? RouterControl_PortUnreachable : RouterControl_HostUnreachable);
        return;
    }
    // Called after the lock is released, because send() takes _mu for the faults and for the
    // record.
    send(to, packet, ToClients);
}

// ------------------------------------------------------------------ TestRouterFabric

void TestRouterFabric::add(TestRouter& router)
{
    std::lock_guard<std::recursive_mutex> g(_mu);
    // A second router with the same id takes the place of the first.
    _routers[router.routerId()] = &router;
    router._fabric = this;
}

void TestRouterFabric::remove(TestRouter& router)
{
    std::lock_guard<std::recursive_mutex> g(_mu);
    auto it = _routers.find(router.routerId());
    // The address is compared too, so that a router whose id was taken over by another does not
    // remove that one's entry.
    if (it != _routers.end() && it->second == &router)
        _routers.erase(it);
    router._fabric = nullptr;
}

void TestRouterFabric::connect(int a, int b)
{
    std::lock_guard<std::recursive_mutex> g(_mu);
    // Entered for both ends, so the way can be used in either direction. The ids need not have
    // been added yet.
    _links[a].insert(b);
    _links[b].insert(a);
}

int TestRouterFabric::nextHop(int from, int to)
{
    // Breadth-first from `from`; the first step of the shortest way.
    std::lock_guard<std::recursive_mutex> g(_mu);
    // For each router reached, the neighbour of the start that leads to it. With links 1-2 and
    // 2-3, nextHop(1, 3) notes 2 for router 2, passes it on to router 3 and returns 2.
    std::map<int, int> first;
    std::vector<int> queue;
    for (int n : _links[from]) {
        first[n] = n;
        queue.push_back(n);
    }
    // Walked by index because the vector grows during the loop. A router already noted is not
    // queued again, so rings end too.
    for (size_t i = 0; i < queue.size(); ++i) {
        int at = queue[i];
        if (at == to)
            return first[at];
        for (int n : _links[at])
            if (n != from && !first.count(n)) {
                first[n] = first[at];
                queue.push_back(n);
            }
    }
    return 0;
}

TestRouter* TestRouterFabric::find(int routerId)
{
    std::lock_guard<std::recursive_mutex> g(_mu);
    auto it = _routers.find(routerId);
    // The pointer holds as long as the caller keeps the fabric's lock, as forward() does;
    // afterwards the router may leave.
    return it == _routers.end() ? nullptr : it->second;
}

// ------------------------------------------------------------------ TestRouterProcess

bool TestRouterProcess::start(const std::string& tool, const std::string& config, int waitMs)
{
    // Ends a process left from an earlier start, so that one object runs one tool at a time.
    stop();
    char path[] = "/tmp/wexo-test-router-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return false;
    // Noted as soon as the file exists, so that stop() can remove it whichever way the start ends.
    _configFile = path;
    if (write(fd, config.data(), config.size()) != static_cast<ssize_t>(config.size())) {
        close(fd);
        return false;
    }
    close(fd);
    int in[2], out[2];
    // Close-on-exec matters for this pipe: if the tool inherited the writing end, it would not see
    // its input end when stop() closes ours. The copies that dup2 makes stay open.
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    _pid = fork();
    if (_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execl(tool.c_str(), tool.c_str(), _configFile.c_str(), static_cast<char*>(nullptr));
        // Leaves without running the exit handlers or flushing the output buffers copied from the
        // test. The parent then sees the end of the output and fails the start.
        _exit(127);
    }
    close(in[0]);
    // With the parent's copy closed, a tool that dies early ends the reading below at once instead
    // of after waitMs.
    close(out[1]);
    _in = in[1];
    // One line: {"routerId":N,"endpoints":["...", ...]}.
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (line.find('\n') == std::string::npos && _pid > 0) {
        // What is left of one common deadline: a line that comes in pieces does not get the full
        // time for each piece.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        char buf[512];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    // From here on nobody reads the tool's output; anything it prints after its line meets a
    // closed pipe.
    close(out[0]);
    size_t id = line.find("\"routerId\":");
    size_t list = line.find("\"endpoints\":[");
    // A line that did not come, or came without both keys, ends the process again; after a failed
    // fork there is nothing to wait for.
    if (id == std::string::npos || list == std::string::npos) {
        stop();
        return false;
    }
    // 11 and 13 are the lengths of the two search texts, so reading begins right behind them.
    _routerId = std::atoi(line.c_str() + id + 11);
    _endpoints.clear();
    // Takes the texts between pairs of quotes up to the closing bracket: ["a","b"] gives a and b.
    // A quote that is not closed ends the list.
    for (size_t at = line.find('"', list + 13); at != std::string::npos && at < line.find(']', list);) {
        size_t close = line.find('"', at + 1);
        if (close == std::string::npos)
            break;
        _endpoints.push_back(line.substr(at + 1, close - at - 1));
        at = line.find('"', close + 1);
    }
    return !_endpoints.empty();
}

int TestRouterProcess::stop()
{
    int status = -1;
    if (_in >= 0) {
        // Closing the tool's input is the signal to leave, and it has to come before waitpid(),
        // which waits without a limit.
        close(_in);
        _in = -1;
    }
    if (_pid > 0) {
        int st = 0;
        // The exit code of a tool that ended by itself; -1 for one killed by a signal and when
        // none was running.
        if (waitpid(_pid, &st, 0) == _pid)
            status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        _pid = -1;
    }
    if (!_configFile.empty()) {
        unlink(_configFile.c_str());
        // Every field is reset once it was used, so a second stop() does nothing and returns -1.
        _configFile.clear();
    }
    return status;
}

} // namespace wexo::test
