/*
 * Runs the far end of media sessions inside the test process: an Endpoint and a Content server on
 * loopback, plus a STUN responder. A servant hands each known command to endpoint() or content(),
 * which under `_mu` takes a due fault and records the request, then answers through preempt() or
 * finish(). attach() ties the connection to its session's selector, and payloads coming out of
 * that selector go through relay() to the paired session's selector. One worker thread drives
 * selectors, late replies and lost connections; another answers STUN. Locks are taken in the order
 * `_runMu`, `_mu`, a session's `m`, and replies are sent without `_mu`.
 */
#include "tests/support/cloud/media/media_servers.h"

#include <arpa/inet.h>
#include <openssl/rand.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "Common/Application.h"
#include "Common/CommonI/AdapterI.h"
#include "Common/CommonI/ApplicationI.h"
#include "Common/CommonI/ServerCallI.h"
#include "Common/NetI/NetDriverI.h"
#include "Common/NetI/NetEmulatorI.h"
#include "Common/ProxyCall.h"
#include "arc/Client/Mpath/Mpath.h"
#include "tests/support/cloud/media/far_path_three.h"
#include "tests/support/cloud/service_wire.h"
#include "tests/support/test_support.h"

namespace cloudtest {

using namespace Common;
namespace mw = mediawire;

MediaFault MediaFault::refuse(const std::string& reason)
{
    MediaFault f;
    f.kind = False;
    f.reason = reason;
    return f;
}
// A refusal that preempt() queues for the tick instead of sending, if `ms` is above zero. A
// negative wait becomes 0 and is answered at once.
MediaFault MediaFault::refuseLate(const std::string& reason, int ms)
{
    MediaFault f = refuse(reason);
    f.ms = ms < 0 ? 0 : ms;
    return f;
}
// Kinds outside 2 to 7 become 6. The kind travels in the upper half of the result code, where 0
// would read as an ordinary answer and 1 is what preempt() uses for the version reply.
MediaFault MediaFault::error(int kind, const std::string& reason)
{
    MediaFault f;
    f.kind = Error;
    f.errorKind = kind < 2 || kind > 7 ? 6 : kind;
    f.reason = reason;
    return f;
}
MediaFault MediaFault::version()
{
    MediaFault f;
    f.kind = Version;
    return f;
}
// The call is carried out in full and only its reply is cut, in finish(). After a short connect
// the session therefore exists although the client could not read the answer.
MediaFault MediaFault::shortReply()
{
    MediaFault f;
    f.kind = Short;
    return f;
}
// Only the reply waits; the call takes effect at once. For a relayed p2pSync the wait starts when
// the peer's answer arrives, because that is when finish() runs.
MediaFault MediaFault::delay(int ms)
{
    MediaFault f;
    f.kind = Delay;
    f.ms = ms < 0 ? 0 : ms;
    return f;
}
// The call is not carried out, and its handle is kept in `silent` without an answer until stop()
// or the limit drops it.
MediaFault MediaFault::silent()
{
    MediaFault f;
    f.kind = Silent;
    return f;
}

namespace {

// Start of the member that ties a Content connect to its session. content() compares the whole
// member, so the prefix is never parsed.
const char kSessionMember[] = "media-session:";
// Sessions kept at most (the oldest goes), so a flood of connects stays bounded; so do the
// records of requests and the silent calls.
const size_t kMaxSessions = 256;
const size_t kMaxRecords = 4096;

using Outputs = std::function<void(const OputStreamPtr&)>;

// A fault that stands for the whole call: the call is not carried out.
bool preemptive(const MediaFault& f)
{
    // A late refusal counts too: nothing is carried out while its answer waits. Short and Delay
    // are left out because they act on the reply of a call that did run.
    return f.kind == MediaFault::False || f.kind == MediaFault::Error || f.kind == MediaFault::Version ||
           f.kind == MediaFault::Silent;
}

// The peer's host without its port; empty when there is no connection, no active sender or no
// known remote. Reconnects look sessions up by this text, so a new source port does not matter.
std::string remoteOf(const Handle<Connection>& c)
{
    if (!c)
        return std::string();
    Handle<NetSender> s = c->getActiveSender();
    String host;
    int port = 0;
    if (!s || !s->getRemote(host, port))
        return std::string();
    return host.c_str();
}

MediaServers::Request request(const std::string& op, const Handle<Connection>& c)
{
    MediaServers::Request r;
    r.op = op;
    r.remote = remoteOf(c);
    return r;
}

// The protocol of the active sender, or the connection's own when no sender is active.
std::string protocolOf(const Handle<Connection>& c)
{
    if (!c)
        return std::string();
    Handle<NetSender> s = c->getActiveSender();
    String p = s ? s->protocol() : c->getProtocol();
    return p.c_str();
}

// The whole reply of a normal answer: codec byte, the bool, the outputs, then the trailer (the
// reason, no result parameters).
Stream replyBytes(bool ok, const Outputs& outputs, const std::string& reason)
{
    OputStreamPtr out = OputStream::create(StreamData);
    out->write(ok);
    if (outputs)
        outputs(out);
    out->write(String(reason.c_str()));
    return out->save();
}

// Sends bytes that are already encoded, so a cut or otherwise odd reply leaves just as it was
// built. `rslt` is 0 for a normal answer and an error kind shifted left by 16 otherwise.
void sendRaw(const Handle<ServerCall>& call, int rslt, const Stream& bytes)
{
    if (Handle<ServerCallI> sc = call.dynamicCast<ServerCallI>())
        sc->cmdResult(rslt, bytes);
    else
        call->cmdResult(rslt, OputStream::create(bytes));
}

// The body of an error answer has two strings, the reason second. Unlike replyBytes() it has no
// bool and no outputs.
Stream errorBytes(const std::string& reason)
{
    OputStreamPtr out = OputStream::create(StreamData);
    out->write(String());
    out->write(String(reason.c_str()));
    return out->save();
}

// The result callback of a relayed p2pSync.
class RelayAsync : public AgentAsync {
public:
    // Whatever the function captured, such as the waiting call, lives as long as this callback
    // object does.
    explicit RelayAsync(std::function<void(int, const Handle<IputStream>&)> fn) : _fn(std::move(fn)) {}
    void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>&) override { _fn(rslt, in); }

private:
    std::function<void(int, const Handle<IputStream>&)> _fn;
};

} // namespace

// One media session at the far end: its connections and its selector.
class FarSession : public Mpath::MpathListener, public DataReceiver {
public:
    // The Impl owns the sessions through its map, so a session refers back weakly. A strong
    // pointer would make a cycle, and with the weak one data that arrive after the Impl is gone
    // are simply dropped.
    FarSession(std::weak_ptr<MediaServers::Impl> impl, int id) : _impl(std::move(impl)), id(id) {}

    using DataReceiver::onRecvData;
    // Mpath::MpathListener
    void onSendPacket(Mpath::MpathPacket& head, Stream& data) override;
    void onRecvData(int path, unsigned char streamId, Stream& data) override;
    // DataReceiver: data of either connection.
    void onRecvData(const Handle<Connection>&, Stream& data) override;

    // Gives a copy of the handle, so the caller can use the selector without holding `m` even if
    // close() clears the member meanwhile. The result is empty after close().
    Handle<Mpath::MpathSelector> selector()
    {
        std::lock_guard<std::mutex> g(m);
        return sel;
    }
    // Called with `_mu` held in several places, so code that holds `m` must not ask for `_mu`: the
    // two threads could then wait for each other.
    Handle<Connection> connection(bool content)
    {
        std::lock_guard<std::mutex> g(m);
        return content ? cconn : econn;
    }
    // The handles are cleared first and the selector is closed outside `m`, since a packet sent
    // while closing would come to onSendPacket(), which locks `m` through connection(). Such a
    // packet finds no connection and goes nowhere. A second close() finds no selector and does
    // nothing.
    void close()
    {
        Handle<Mpath::MpathSelector> s;
        {
            std::lock_guard<std::mutex> g(m);
            s = sel;
            sel = Handle<Mpath::MpathSelector>();
            econn = cconn = Handle<Connection>();
        }
        if (s)
            s->close();
    }

    std::weak_ptr<MediaServers::Impl> _impl;
    // Taken from `++nextId`, so ids start at 1 and grow; the lowest id in the map is the oldest
    // session, and -1 can stand for none.
    const int id;
    // Guarded by the Impl's mutex.
    std::string pair;
    // The id of the other session of the pair, -1 without one. It is an id and not a handle so
    // that two sessions do not keep each other alive; users look it up in `sessions` each time.
    int peer = -1;
    std::string remote;
    std::string member; // "media-session:<id>.<16 hex digits>", in the connect answer's set
    // Set by the connect when its answer carries "out.p2p" as "1". attach() then opens
    // PathEndpoint2 as well, also after a reconnect.
    bool p2pPath = false;
    // Indexed by path number, 0 to 3. Payloads that name another path are still relayed but not
    // counted here.
    uint64_t received[4] = {};
    uint64_t relayed = 0, dropped = 0;
    // The path-3 entry of this session's reports, for the peer's (own lock).
    FarPathThree pathThree;

    // Guarded by `m`.
    std::mutex m;
    // An empty handle means not connected yet or lost. lostSession() searches for exactly that, so
    // tick() must clear a released connection before a reconnect can find its session.
    Handle<Connection> econn, cconn;
    Handle<Mpath::MpathSelector> sel;
};

// Must be held by a shared_ptr, because sessions and servants get weak pointers from
// shared_from_this(). That call does not work in a constructor, which is why the servants are made
// later, in makeServants().
class MediaServers::Impl : public std::enable_shared_from_this<MediaServers::Impl> {
public:
    // The driver exists from construction on, so feed() can create and run sessions without
    // start().
    explicit Impl(const std::string& b) : block(b), driver(Mpath::MpathDriver::create()) {}
    ~Impl() { stop(); }

    bool start(std::string* why);
    void stop();
    void makeServants();

    void endpoint(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in);
    void content(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in);
    void relay(FarSession& from, int path, unsigned char streamId, const Stream& data);
    // A report for `to`: the path-3 entry of its peer's latest report (not under `_mu`).
    void fillPathThree(FarSession& to, const Mpath::MpathPacket& head, Stream& data);
    void tick();
    void stun();

    // `_mu` held: the fault due for the command, if any.
    bool takeFault(const std::string& op, MediaFault& f);
    // A fault that stands for the whole call: answered (false with the operation's empty
    // outputs, so its reader gets to the reason), true.
    bool preempt(const Handle<ServerCall>& call, const MediaFault* f, const Outputs& empty = Outputs());
    // The normal answer, cut or late when the fault says so.
    void finish(const Handle<ServerCall>& call, const MediaFault* f, bool ok, const Outputs& outputs,
                const std::string& reason = std::string());
    // `_mu` held.
    Handle<FarSession> newSession(const std::string& pair, const std::string& remote);
    void endSession(int id, std::vector<Handle<FarSession>>& closing);
    Handle<FarSession> byConnection(const Handle<Connection>& c, bool content);
    // The newest session of the host without its Endpoint (or Content) connection.
    Handle<FarSession> lostSession(const std::string& remote, bool content);
    std::string id(const char* name, const std::string& host, const std::string& protocol) const;
    void attach(const Handle<FarSession>& s, const Handle<Connection>& c, bool content);

    const std::string block;
    Handle<Mpath::MpathDriver> driver;

    mutable std::mutex _mu;
    std::map<int, Handle<FarSession>> sessions;
    int nextId = 0;
    std::deque<Request> records;
    void record(const Request& r) // `_mu` held
    {
        records.push_back(r);
        if (records.size() > kMaxRecords)
            records.pop_front();
    }
    // For each operation a queue of faults, each with the calls it still has to hit. A negative
    // count is never used up, so whatever is queued behind it waits until clearFaults().
    std::map<std::string, std::deque<std::pair<MediaFault, int>>> faults;
    StrStrMap replyValues;
    StrSet replyResults;
    bool withContent = true;
    // Hosts to put in place of the client's in the next relayed p2pSync calls, one for each call,
    // in order. They go before `rewriteHost`, which applies to the calls after them when
    // `rewriteAll` is set.
    std::deque<mw::P2pHost> rewrites;
    bool rewriteAll = false;
    mw::P2pHost rewriteHost;
    Stats stats;
    // A reply that is already encoded and waits for its time. `due` is in the unit of
    // getCurTicks() and may wrap, so it is compared by signed difference and not with a plain
    // less-than.
    struct Delayed {
        unsigned due;
        Handle<ServerCall> call;
        Stream bytes;
    };
    std::vector<Delayed> delayed;
    std::vector<Handle<ServerCall>> silent;
    // Ids of the two paired sessions that feed() uses, -1 before its first use and after stop().
    int fuzzA = -1, fuzzB = -1;
    // Atomic because the STUN thread reads it while a test may set it; neither side takes a lock
    // for it.
    std::atomic<int> stunMode{static_cast<int>(StunMode::Answer)};
    // First index 0 for Endpoint and 1 for Content, second 0 for sending and 1 for receiving.
    // Guarded by `_runMu` and kept over stop(), so the next start() applies the same values.
    int loss[2][2] = {};
    int delay[2][2] = {};
    // The emulators of E's and C's drivers, whose delayed datagrams the worker releases.
    Handle<NetEmulatorI> emulators[2];
    // Loss and delay of E (0) or C (1) on its driver.
    void applyEmulator(int i);
    // Stores one of them (send, then receive) and applies it.
    void setEmulator(int (&setting)[2], bool content, int send, int recv);
    // Between ticks: until the next delayed datagram or call is due, at most kTickMs.
    void sleepUntilDue();

    // Network side (start and stop only).
    std::mutex _runMu;
    Handle<Application> apps[2]; // E, C
    Handle<Adapter> adapters[2];
    // Filled by the first start() and kept over stop(), so a restart uses the same ports and the
    // ids handed out earlier still fit.
    std::map<std::string, int> ports; // "E.udp" -> port
    Handle<ObjectServer> endpointServant, contentServant;
    int stunFd = -1;
    std::thread worker, stunThread;
    std::atomic<bool> quit{false};
    std::atomic<bool> running{false};
};

namespace {

// E's and C's objects: every command of theirs goes to the servers' operation.
class MediaServant : public ObjectServer {
public:
    using Run = void (MediaServers::Impl::*)(const Handle<ServerCall>&, const String&, const Handle<IputStream>&);
    MediaServant(std::weak_ptr<MediaServers::Impl> s, std::vector<std::string> cmds, Run run)
        : _s(std::move(s)), _cmds(std::move(cmds)), _run(run)
    {
    }
    // Gives false and runs nothing for a command outside the list. A listed command gives true
    // even when the Impl is gone, and then nothing answers it here. The locked pointer keeps the
    // Impl alive while the operation runs.
    bool __ex(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in) override
    {
        bool known = false;
        for (const std::string& c : _cmds)
            known = known || cmd == c.c_str();
        if (!known)
            return false;
        if (auto s = _s.lock())
            ((*s).*_run)(call, cmd, in);
        return true;
    }

private:
    std::weak_ptr<MediaServers::Impl> _s;
    std::vector<std::string> _cmds;
    Run _run;
};

} // namespace

// ------------------------------------------------------------------ the far end

void FarSession::onSendPacket(Mpath::MpathPacket& head, Stream& data)
{
    // The entry is filled in before the head is encoded, while `data` still holds the report's
    // body alone.
    if (head._kind == Mpath::KindReport)
        if (auto impl = _impl.lock())
            impl->fillPathThree(*this, head, data);
    head.encodeHead(data);
    // Everything except PathContent uses the Endpoint connection, PathEndpoint2 included. Packets
    // for PathP2p are dropped, because neither server connection stands for that path. So are
    // packets for a connection that is missing or lost.
    Handle<Connection> c = connection(head._path == Mpath::PathContent);
    if (c && head._path != Mpath::PathP2p)
        c->sendData(data);
}

void FarSession::onRecvData(int path, unsigned char streamId, Stream& data)
{
    if (auto impl = _impl.lock())
        impl->relay(*this, path, streamId, data);
}

// Both connections deliver here, and the connection argument is not used: the path is taken from
// the packet's own head. A packet with an invalid head is only counted.
void FarSession::onRecvData(const Handle<Connection>&, Stream& data)
{
    Handle<Mpath::MpathSelector> s = selector();
    Mpath::MpathPacket head(data);
    if (!head.valid()) {
        if (auto impl = _impl.lock()) {
            std::lock_guard<std::mutex> g(impl->_mu);
            ++impl->stats.badPackets;
        }
        return;
    }
    // Noted before the selector gets the same `data` by reference and can change it.
    pathThree.noteFromSession(head, data);
    if (s)
        s->recvPacket(head, data);
}

// Passes a payload that came out of one session's selector to the selector of its peer, and counts
// it as relayed or dropped for the session and in the totals. Without a peer it is counted as
// dropped at once.
void MediaServers::Impl::relay(FarSession& from, int path, unsigned char streamId, const Stream& data)
{
    Handle<Mpath::MpathSelector> to;
    {
        std::lock_guard<std::mutex> g(_mu);
        if (path >= 0 && path < 4)
            ++from.received[path];
        auto it = from.peer >= 0 ? sessions.find(from.peer) : sessions.end();
        if (it == sessions.end()) {
            ++from.dropped;
            ++stats.dropped;
            return;
        }
        // Only the handle is taken under `_mu`; the send happens after it is released. Packets of
        // that selector go to onSendPacket(), which for a report locks `_mu` again in
        // fillPathThree().
        to = it->second->selector();
    }
    // sendData() takes its stream by non-const reference, so it gets a copy and the caller's
    // payload stays as it was.
    Stream copy = data;
    const bool sent = to && to->sendData(streamId, copy) == 0;
    // A peer without an open path drops it too.
    std::lock_guard<std::mutex> g(_mu);
    ++(sent ? from.relayed : from.dropped);
    ++(sent ? stats.relayed : stats.dropped);
}

void MediaServers::Impl::fillPathThree(FarSession& to, const Mpath::MpathPacket& head, Stream& data)
{
    // The peer is held by handle, so it can end meanwhile without harm to the call below.
    // `pathThree` has its own lock, and `_mu` is taken again just for the count.
    Handle<FarSession> peer;
    {
        std::lock_guard<std::mutex> g(_mu);
        auto it = to.peer >= 0 ? sessions.find(to.peer) : sessions.end();
        if (it != sessions.end())
            peer = it->second;
    }
    if (peer && peer->pathThree.fillForPeer(head, data)) {
        std::lock_guard<std::mutex> g(_mu);
        ++stats.pathThreeEntries;
    }
}

// ------------------------------------------------------------------ sessions, `_mu` held

Handle<FarSession> MediaServers::Impl::newSession(const std::string& pair, const std::string& remote)
{
    Handle<FarSession> s = new FarSession(shared_from_this(), ++nextId);
    s->pair = pair;
    s->remote = remote;
    // The id and 64 random bits: a Content connect names its session by what only its own
    // Endpoint connect was told.
    uint64_t secret = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&secret), sizeof secret);
    char buf[64];
    // The longest result is 14 characters of prefix, 10 digits, a dot and 16 hex digits, 41 in
    // all, so 64 bytes are enough. The hex part is padded with zeros to a fixed width.
    snprintf(buf, sizeof buf, "%s%d.%016llx", kSessionMember, s->id, static_cast<unsigned long long>(secret));
    s->member = buf;
    // Joins the oldest session of the same pair name that has no peer. With 1 and 2 joined, a
    // third of that name stays alone until a fourth comes or one of the two ends and another
    // connect follows. The new session is put in the map after this loop, so it cannot find
    // itself.
    for (auto& [id, o] : sessions) {
        if (o->pair == pair && o->peer < 0) {
            o->peer = s->id;
            s->peer = id;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> g(s->m);
        s->sel = driver->createSelector(s.get(), false, true);
    }
    sessions[s->id] = s;
    return s;
}

// Takes the session out of the map and frees its peer, which may be joined by a later session of
// the same pair name. The session goes into `closing` for the caller to close once `_mu` is
// released, since closing its selector may call back into code that locks. An unknown id does
// nothing.
void MediaServers::Impl::endSession(int id, std::vector<Handle<FarSession>>& closing)
{
    auto it = sessions.find(id);
    if (it == sessions.end())
        return;
    Handle<FarSession> s = it->second;
    sessions.erase(it);
    if (s->peer >= 0) {
        auto p = sessions.find(s->peer);
        if (p != sessions.end())
            p->second->peer = -1;
    }
    closing.push_back(s);
}

Handle<FarSession> MediaServers::Impl::byConnection(const Handle<Connection>& c, bool content)
{
    // An empty handle must not be searched for: it would equal the empty connection of a session
    // that lost its own.
    if (!c)
        return Handle<FarSession>();
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it)
        if (it->second->connection(content) == c)
            return it->second;
    return Handle<FarSession>();
}

Handle<FarSession> MediaServers::Impl::lostSession(const std::string& remote, bool content)
{
    // Ids grow, so the reverse walk meets the newest session first. A session that never had a
    // Content connection matches for `content` as well as one that lost it.
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it)
        if (!it->second->connection(content) && it->second->remote == remote)
            return it->second;
    return Handle<FarSession>();
}

// Not under `_mu`: the connection's receiver and the selector's path.
void MediaServers::Impl::attach(const Handle<FarSession>& s, const Handle<Connection>& c, bool content)
{
    if (!c)
        return;
    Handle<Mpath::MpathSelector> sel;
    {
        // Stored before the paths open, because a packet sent on a new path looks up the
        // connection in onSendPacket().
        std::lock_guard<std::mutex> g(s->m);
        (content ? s->cconn : s->econn) = c;
        sel = s->sel;
    }
    c->setDataReceiver(s.get(), false);
    // No selector means the session was closed in the meantime, so there is no path to open.
    if (!sel)
        return;
    const String proto = protocolOf(c).c_str();
    if (content) {
        sel->openPath(Mpath::PathContent, proto);
    } else {
        sel->openPath(Mpath::PathEndpoint, proto);
        bool p2p = false;
        {
            // `m` is already released here, as the lock order requires: `_mu` is not taken inside
            // it.
            std::lock_guard<std::mutex> g(_mu);
            p2p = s->p2pPath;
        }
        if (p2p)
            sel->openPath(Mpath::PathEndpoint2, proto);
    }
}

// ------------------------------------------------------------------ answers

bool MediaServers::Impl::takeFault(const std::string& op, MediaFault& f)
{
    // The front fault is used until its count runs out. With a refusal for 2 calls and then a
    // delay for 1, calls one and two are refused, the third is answered late and the fourth
    // normally.
    auto it = faults.find(op);
    if (it == faults.end() || it->second.empty())
        return false;
    auto& front = it->second.front();
    f = front.first;
    if (front.second > 0 && --front.second == 0)
        it->second.pop_front();
    return true;
}

bool MediaServers::Impl::preempt(const Handle<ServerCall>& call, const MediaFault* f, const Outputs& empty)
{
    // False means that the caller goes on and answers through finish(). Call it without `_mu`,
    // which the late and silent cases lock themselves.
    if (!f)
        return false;
    switch (f->kind) {
    case MediaFault::False:
        if (f->ms > 0) {
            std::lock_guard<std::mutex> g(_mu);
            // The refusal is encoded now and sent by tick(). With the clock at 1000 and `ms` 200
            // it is due at 1201; finish() gives the reason for the extra tick.
            delayed.push_back({getCurTicks() + static_cast<unsigned>(f->ms) + 1, call,
                               replyBytes(false, empty, f->reason)});
            return true;
        }
        sendRaw(call, 0, replyBytes(false, empty, f->reason));
        return true;
    case MediaFault::Error:
        // Kind 6, for example, becomes 0x60000. The lower half of the code stays 0.
        sendRaw(call, f->errorKind << 16, errorBytes(f->reason));
        return true;
    case MediaFault::Version: {
        // The versions served: the list (0), and an empty trailer; the proxy sends again.
        static const char kList[] = "\x00\x00\x01\x00\x00\x00\x00\x00\x00";
        Stream s;
        // The length is given because the bytes contain zeros, so it cannot be found as for text;
        // 9 leaves out the terminator of the literal.
        s.putTail(kList, 9);
        sendRaw(call, 1 << 16, s);
        return true;
    }
    case MediaFault::Silent: {
        std::lock_guard<std::mutex> g(_mu);
        silent.push_back(call);
        // Over the limit the oldest silent call is let go, still without an answer from here.
        if (silent.size() > kMaxRecords)
            silent.erase(silent.begin());
        return true;
    }
    default:
        return false;
    }
}

// Runs `outputs` before it returns, twice for a short reply, so a lambda passed here may capture
// the caller's locals by reference but must give the same output each time. Locks `_mu` for a
// delay, so the caller must not hold it.
void MediaServers::Impl::finish(const Handle<ServerCall>& call, const MediaFault* f, bool ok, const Outputs& outputs,
                                const std::string& reason)
{
    Stream bytes = replyBytes(ok, outputs, reason);
    if (f && f->kind == MediaFault::Short) {
        // Inside the outputs; a reply without outputs loses its bool.
        OputStreamPtr body = OputStream::create(StreamData);
        // Encoded again without the reason: the cut is measured on the outputs alone, and a long
        // reason would otherwise move it past them.
        body->write(ok);
        if (outputs)
            outputs(body);
        Stream b = body->save();
        Stream cut;
        // Two bytes, codec and bool, are kept along with half of the rest: a body of 10 bytes is
        // cut to 6. A body of just those 2 bytes is cut to 1.
        cut.putTail(b, 0, b.size() > 2 ? 2 + (b.size() - 2) / 2 : 1);
        bytes = cut;
    }
    if (f && f->kind == MediaFault::Delay) {
        std::lock_guard<std::mutex> g(_mu);
        // One tick more: the tick truncates to milliseconds, and the answer is due no sooner.
        delayed.push_back({getCurTicks() + static_cast<unsigned>(f->ms) + 1, call, bytes});
        return;
    }
    sendRaw(call, 0, bytes);
}

// ------------------------------------------------------------------ Endpoint (E)

void MediaServers::Impl::endpoint(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in)
{
    if (!serverVersion0(call))
        return;
    const std::string op = cmd.c_str();
    const Handle<Connection> conn = call->getConnection();
    Request r = request(op, conn);
    MediaFault fault;
    bool faulted = false;
    if (op == mw::kEndpointConnect) {
        r.connect = mw::endpointConnect(in);
        Handle<FarSession> s;
        StrStrMap values;
        StrSet results;
        {
            std::lock_guard<std::mutex> g(_mu);
            faulted = takeFault(op, fault);
            // With a fault that stands for the whole call no session is made, yet the request is
            // still recorded. Short and Delay go in here and leave a working session.
            if (!faulted || !preemptive(fault)) {
                s = newSession(r.connect.session.c_str(), r.remote);
                r.session = s->id;
                values = replyValues;
                results = replyResults;
                // This member is the key a later Content connect must show. It is added to
                // whatever results the test configured.
                results.insert(s->member.c_str());
                const std::string proto = protocolOf(conn);
                // A value set by the test wins. Otherwise the client gets the Content address for
                // the protocol it connected with, and udp when that is neither tcp nor udp.
                if (withContent && !values.count("out.directContent"))
                    values["out.directContent"] =
                        id("Content", block + ".3", proto == "tcp" || proto == "udp" ? proto : "udp").c_str();
                auto p = values.find("out.p2p");
                s->p2pPath = p != values.end() && p->second == "1";
            }
            record(r);
        }
        if (preempt(call, faulted ? &fault : nullptr, [](const OputStreamPtr& out) {
                mw::putStrSet(out, StrSet());
                cloudtest::wire::putStrMap(out, StrStrMap());
            }))
            return;
        std::vector<Handle<FarSession>> closing;
        {
            std::lock_guard<std::mutex> g(_mu);
            // The map is ordered by id, so its first entry is the oldest session. The sessions
            // taken out are closed below, after `_mu` is released.
            while (sessions.size() > kMaxSessions)
                endSession(sessions.begin()->first, closing);
        }
        for (auto& c : closing)
            c->close();
        // Attached before the answer goes out, because the client may send data as soon as it has
        // read it and the receiver must be in place by then.
        attach(s, conn, false);
        return finish(call, faulted ? &fault : nullptr, true, [&](const OputStreamPtr& out) {
            mw::putStrSet(out, results);
            cloudtest::wire::putStrMap(out, values);
        });
    }
    if (op == mw::kEndpointReconnect) {
        Handle<FarSession> s;
        {
            std::lock_guard<std::mutex> g(_mu);
            faulted = takeFault(op, fault);
            // A reconnect is matched by the caller's host and not by anything in its arguments.
            // The session is only looked up here; a fault that replaces the call leaves it
            // unattached, so the client can try again.
            s = lostSession(r.remote, false);
            r.session = s ? s->id : -1;
            record(r);
        }
        if (preempt(call, faulted ? &fault : nullptr))
            return;
        if (!s)
            return finish(call, faulted ? &fault : nullptr, false, Outputs(), "session-error:no session to reconnect");
        attach(s, conn, false);
        return finish(call, faulted ? &fault : nullptr, true, Outputs());
    }
    if (op == mw::kEndpointRelease) {
        r.statistics = mw::endpointRelease(in);
        std::vector<Handle<FarSession>> closing;
        {
            std::lock_guard<std::mutex> g(_mu);
            faulted = takeFault(op, fault);
            Handle<FarSession> s = byConnection(conn, false);
            r.session = s ? s->id : -1;
            record(r);
            // A refused or failed release keeps the session, while a short or late one still ends
            // it. A release on a connection without a session ends nothing and is answered true.
            if (s && (!faulted || !preemptive(fault)))
                endSession(s->id, closing);
        }
        for (auto& c : closing)
            c->close();
        if (preempt(call, faulted ? &fault : nullptr))
            return;
        return finish(call, faulted ? &fault : nullptr, true, Outputs());
    }
    // p2pSync: relayed to the peer's "Client" object; its answer is the answer.
    r.host = mw::p2pHost(in);
    Handle<Connection> peerConn;
    // Starts as the client sent it and is replaced or corrected below, while the recorded request
    // keeps the client's own host.
    mw::P2pHost relayed = r.host;
    {
        std::lock_guard<std::mutex> g(_mu);
        faulted = takeFault(op, fault);
        Handle<FarSession> s = byConnection(conn, false);
        r.session = s ? s->id : -1;
        record(r);
        if (s && s->peer >= 0 && sessions.count(s->peer))
            peerConn = sessions[s->peer]->connection(false);
        // A rewrite is used up only when the call will really be relayed; a missing peer or a
        // replacing fault leaves the queue alone. The queue comes first, then the standing host.
        // Without either, `mappedHost` becomes the address this server sees the caller at.
        if (peerConn && !(faulted && preemptive(fault))) {
            if (!rewrites.empty()) {
                relayed = rewrites.front();
                rewrites.pop_front();
            } else if (rewriteAll) {
                relayed = rewriteHost;
            } else if (!r.remote.empty()) {
                relayed.mappedHost = r.remote;
            }
        }
    }
    // Checked before the missing peer, so an ordered fault shows even when the session stands
    // alone.
    if (preempt(call, faulted ? &fault : nullptr,
                [](const OputStreamPtr& out) { mw::putP2pHost(out, mw::P2pHost()); }))
        return;
    const MediaFault* f = faulted ? &fault : nullptr;
    if (!peerConn)
        return finish(call, f, false, [](const OputStreamPtr& out) { mw::putP2pHost(out, mw::P2pHost()); },
                      "p2p-error:no peer");
    {
        std::lock_guard<std::mutex> g(_mu);
        ++stats.p2pRelayed;
    }
    // The callback can run after this function has returned and even after the Impl is gone. It
    // therefore holds the Impl weakly, and the call and the fault by handles and copies of its
    // own, never by reference.
    std::weak_ptr<Impl> self = shared_from_this();
    std::shared_ptr<MediaFault> kept = faulted ? std::make_shared<MediaFault>(fault) : nullptr;
    Handle<AgentAsync> cb = new RelayAsync([self, call, kept](int rslt, const Handle<IputStream>& in) {
        auto me = self.lock();
        if (!me)
            return;
        bool ok = false;
        mw::P2pHost peer;
        // An error code in the upper half, an empty body and an unreadable reply are all told to
        // the caller as one thing: the peer did not answer.
        if ((rslt >> 16) != 0 || !in || !mw::p2pSyncReply(in, ok, peer))
            return me->finish(call, kept.get(), false,
                              [](const OputStreamPtr& out) { mw::putP2pHost(out, mw::P2pHost()); },
                              "p2p-error:the peer did not answer");
        // The peer's own true or false is passed on with the host it gave; a false carries no
        // reason here.
        me->finish(call, kept.get(), ok, [peer](const OputStreamPtr& out) { mw::putP2pHost(out, peer); });
    });
    Handle<ObjectAgent> agent = peerConn->createAgent("Client", false);
    if (!agent)
        return finish(call, f, false, [](const OputStreamPtr& out) { mw::putP2pHost(out, mw::P2pHost()); },
                      "p2p-error:no peer");
    agent->ex_async(cb, mw::kP2pSync, OputStream::create(mw::p2pSyncArgs(relayed)), Handle<CallParams>(),
                    Handle<Shared>(), Handle<LogContext>());
}

// ------------------------------------------------------------------ Content (C)

void MediaServers::Impl::content(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in)
{
    if (!serverVersion0(call))
        return;
    const std::string op = cmd.c_str();
    const Handle<Connection> conn = call->getConnection();
    Request r = request(op, conn);
    MediaFault fault;
    bool faulted = false;
    Handle<FarSession> s;
    if (op == mw::kContentConnect) {
        r.content = mw::contentConnect(in);
        std::lock_guard<std::mutex> g(_mu);
        faulted = takeFault(op, fault);
        // The session is named by its whole member string, never by address, so two clients on one
        // host are told apart. Other names in the set are ignored, and without a match the connect
        // is answered false.
        for (const String& n : r.content.names)
            for (auto& [id, o] : sessions)
                if (n == o->member.c_str())
                    s = o;
        r.session = s ? s->id : -1;
        record(r);
    } else {
        // The servant lets just two commands through to here, so this branch is the reconnect. It
        // brings no member and is matched by host, like the Endpoint reconnect.
        r.content.endpointServer = mw::contentReconnect(in);
        std::lock_guard<std::mutex> g(_mu);
        faulted = takeFault(op, fault);
        s = lostSession(r.remote, true);
        r.session = s ? s->id : -1;
        record(r);
    }
    if (preempt(call, faulted ? &fault : nullptr))
        return;
    if (!s)
        return finish(call, faulted ? &fault : nullptr, false, Outputs(), "session-error:unknown media session");
    attach(s, conn, true);
    finish(call, faulted ? &fault : nullptr, true, Outputs());
}

// ------------------------------------------------------------------ start, stop and the threads

std::string MediaServers::Impl::id(const char* name, const std::string& host, const std::string& protocol) const
{
    const char which = std::string(name) == "Endpoint" ? 'E' : 'C';
    std::string s = name;
    s += ":";
    for (const char* p : {"udp", "tcp"}) {
        if (!protocol.empty() && protocol != p)
            continue;
        auto it = ports.find(std::string(1, which) + "." + p);
        if (it != ports.end())
            s += std::string(p) + " -h " + host + " -p " + std::to_string(it->second) + ";";
    }
    return s;
}

void MediaServers::Impl::makeServants()
{
    // Both servants are made together and once, so servant() and every start() share the same
    // objects.
    if (endpointServant)
        return;
    std::weak_ptr<Impl> self = shared_from_this();
    endpointServant = new MediaServant(
        self, {mw::kEndpointConnect, mw::kEndpointReconnect, mw::kEndpointRelease, mw::kP2pSync}, &Impl::endpoint);
    contentServant = new MediaServant(self, {mw::kContentConnect, mw::kContentReconnect}, &Impl::content);
}

bool MediaServers::Impl::start(std::string* why)
{
    // Held for the whole start, so a stop() or a change of loss or delay waits until it is done.
    // Starting while running succeeds and changes nothing.
    std::lock_guard<std::mutex> runLock(_runMu);
    if (running)
        return true;
    auto failWith = [&](const std::string& w) {
        if (why)
            *why = w;
        return false;
    };
    makeServants();
    unsigned r = 0, s = 0;
    char tail = 0;
    if (sscanf(block.c_str(), "127.%u.%u%c", &r, &s, &tail) != 2 || r > 255 || s > 255)
        return failWith("the media block is not of the form 127.R.S: " + block);
    const char* names[2] = {"Endpoint", "Content"};
    for (int i = 0; i < 2; ++i) {
        const std::string host = block + (i == 0 ? ".2" : ".3");
        const char which = i == 0 ? 'E' : 'C';
        std::string text;
        for (const char* p : {"udp", "tcp"}) {
            const std::string key = std::string(1, which) + "." + p;
            // A port is looked for only the first time; later starts take the one already in the
            // map.
            if (!ports.count(key))
                ports[key] = wexo::test::freeLoopbackPort(std::string(p) == "udp");
            text += std::string(p) + " -h " + host + " -p " + std::to_string(ports[key]) + ";";
        }
        apps[i] = Application::create(i == 0 ? "MediaE" : "MediaC", "", Handle<NetDriver>(), StrStrMap());
        if (!apps[i] || !apps[i]->activate())
            return failWith(std::string("the ") + names[i] + " application did not start");
        if (Handle<NetDriverI> d = apps[i]->getDriver().dynamicCast<NetDriverI>())
            emulators[i] = d->_emulator;
        // Loss and delay set before the start could not reach a driver yet, so they are applied
        // now.
        applyEmulator(i);
        apps[i]->setConfig((std::string("global.") + names[i] + ".Endpoints").c_str(), text.c_str());
        adapters[i] = apps[i]->createAdapter(names[i], false);
        if (!adapters[i] || !adapters[i]->activate(0))
            return failWith(std::string("the ") + names[i] + " adapter did not start");
        adapters[i]->addServer(names[i], i == 0 ? endpointServant : contentServant, false);
        adapters[i].dynamicCast<AdapterI>()->updateConfigs();
        std::vector<Endpoint> eps;
        adapters[i]->getEndpoints(eps);
        // One endpoint for udp and one for tcp are expected; another count means that a port was
        // not opened.
        if (eps.size() != 2)
            return failWith(std::string("the ") + names[i] + " server could not listen on " + text);
    }
    stunFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is the standard STUN port and is fixed, unlike the others, so two instances that
    // run at once need different blocks.
    a.sin_port = htons(3478);
    if (stunFd < 0 || inet_pton(AF_INET, (block + ".2").c_str(), &a.sin_addr) != 1 ||
        bind(stunFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (stunFd >= 0)
            ::close(stunFd);
        // Set back to -1 so that a later stop() does not close the same descriptor number again,
        // which might belong to something else by then.
        stunFd = -1;
        return failWith("the STUN responder could not bind " + block + ".2:3478");
    }
    // Cleared before the threads start, because an earlier stop() left it set and both loops would
    // end at once.
    quit = false;
    worker = std::thread([this] {
        while (!quit.load()) {
            tick();
            sleepUntilDue();
        }
    });
    stunThread = std::thread([this] { stun(); });
    running = true;
    return true;
}

void MediaServers::Impl::stop()
{
    std::lock_guard<std::mutex> runLock(_runMu);
    // The threads are joined before the socket closes and the sessions go, so neither still uses
    // them. Stopping twice, or without a start, is allowed: every step checks for something to
    // release.
    quit = true;
    if (worker.joinable())
        worker.join();
    if (stunThread.joinable())
        stunThread.join();
    if (stunFd >= 0)
        ::close(stunFd);
    stunFd = -1;
    running = false;
    // No new calls from here on; then the sessions and the calls still waiting go.
    for (auto& a : adapters) {
        if (a)
            a->deactivate();
        a = Handle<Adapter>();
    }
    std::vector<Handle<FarSession>> closing;
    std::vector<Delayed> late;
    {
        std::lock_guard<std::mutex> g(_mu);
        // Sessions and waiting calls end here, while records, counters and faults stay, so a test
        // can still read requests() and stats() after the stop.
        while (!sessions.empty())
            endSession(sessions.begin()->first, closing);
        late.swap(delayed);
        silent.clear();
        fuzzA = fuzzB = -1;
    }
    for (auto& c : closing)
        c->close();
    // The calls with a late answer get an error now instead of their prepared reply. This comes
    // before the applications shut down, since the answers still need their connections.
    for (auto& d : late)
        sendRaw(d.call, 6 << 16, errorBytes("server-error:service stopped"));
    for (auto& app : apps) {
        if (Handle<ApplicationI> a = app.dynamicCast<ApplicationI>())
            a->shutdown();
        app = Handle<Application>();
    }
}

// `setting` is the row of `loss` or `delay` for this server. setLoss(true, 100, 0), for example,
// writes 100 and 0 into `loss[1]` and applies them to the Content driver.
void MediaServers::Impl::setEmulator(int (&setting)[2], bool content, int send, int recv)
{
    std::lock_guard<std::mutex> runLock(_runMu);
    setting[0] = send;
    setting[1] = recv;
    applyEmulator(content ? 1 : 0);
}

void MediaServers::Impl::applyEmulator(int i)
{
    // Without an application the values just stay stored until start() calls this again. The
    // caller holds `_runMu`.
    if (!apps[i])
        return;
    const Handle<NetDriver> d = apps[i]->getDriver();
    d->setConfig("NetEmulator.Udp.SendLoss", String(loss[i][0]));
    d->setConfig("NetEmulator.Udp.RecvLoss", String(loss[i][1]));
    d->setConfig("NetEmulator.Udp.SendDelay", String(delay[i][0]));
    d->setConfig("NetEmulator.Udp.RecvDelay", String(delay[i][1]));
    // The path's delay counts from when a datagram came in, not from when this process's
    // relaying thread, held up by a busy machine, got round to it.
    d->setConfig("NetEmulator.Udp.SendFromArrival", "1");
    d->setConfig("NetEmulator.Udp.RecvFromArrival", "1");
}

// One round of the worker. What is due or lost is collected under `_mu` and handled after it is
// released, because sending replies and closing paths call into other code.
void MediaServers::Impl::tick()
{
    // Delayed datagrams leave on this tick too: on the drivers' own 10 ms tick alone a
    // datagram could wait up to a tick more than its delay.
    for (const Handle<NetEmulatorI>& e : emulators)
        if (e)
            e->schd();
    driver->schd();
    std::vector<Delayed> due;
    std::vector<std::pair<Handle<FarSession>, bool>> lost;
    {
        std::lock_guard<std::mutex> g(_mu);
        const unsigned now = getCurTicks();
        for (auto it = delayed.begin(); it != delayed.end();) {
            // The signed difference stays right when the tick counter wraps. With `now` at
            // 4294967290 and `due` at 5 it is -11, so the reply still waits 11 ticks; a plain
            // comparison would send it at once.
            if (static_cast<int>(now - it->due) >= 0) {
                due.push_back(*it);
                it = delayed.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& [id, s] : sessions)
            for (bool content : {false, true})
                if (Handle<Connection> c = s->connection(content); c && c->isReleased())
                    lost.emplace_back(s, content);
    }
    for (auto& d : due)
        sendRaw(d.call, 0, d.bytes);
    // A lost connection's paths close; a reconnect opens them again.
    for (auto& [s, content] : lost) {
        Handle<Mpath::MpathSelector> sel;
        {
            // Clearing the handle is what makes the session one that lostSession() can find.
            std::lock_guard<std::mutex> g(s->m);
            (content ? s->cconn : s->econn) = Handle<Connection>();
            sel = s->sel;
        }
        if (!sel)
            continue;
        if (content) {
            sel->closePath(Mpath::PathContent);
        } else {
            // Both paths run over the one Endpoint connection, so they close together. Closing
            // PathEndpoint2 is asked for even if `p2pPath` never opened it.
            sel->closePath(Mpath::PathEndpoint);
            sel->closePath(Mpath::PathEndpoint2);
        }
    }
}

void MediaServers::Impl::sleepUntilDue()
{
    // The longest sleep in milliseconds. A reply queued during a sleep is first seen at the next
    // wake, so a very short delay can grow by up to this much.
    constexpr int kTickMs = 5;
    int in = kTickMs;
    for (const Handle<NetEmulatorI>& e : emulators)
        if (e)
            if (const int d = e->nextDueIn(); d >= 0)
                in = std::min(in, d);
    {
        std::lock_guard<std::mutex> g(_mu);
        const unsigned now = getCurTicks();
        // The soonest due time wins: with a datagram due in 4 and a reply in 2, the sleep is 2. An
        // overdue reply counts as 0, and the next tick then follows without a sleep.
        for (const auto& d : delayed)
            in = std::min(in, std::max(0, static_cast<int>(d.due - now)));
    }
    if (in <= 0)
        return;
    // Due times are whole ticks (milliseconds of the monotonic clock): wake as the tick begins,
    // not up to a millisecond into it.
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
    // The clock is cut to whole milliseconds first: at 1000.7 ms with 2 to wait, the thread wakes
    // at 1002.0 and not at 1002.7.
    std::this_thread::sleep_until(steady_clock::time_point(ms + milliseconds(in)));
}

void MediaServers::Impl::stun()
{
    uint8_t buf[2048];
    while (!quit.load()) {
        pollfd p{stunFd, POLLIN, 0};
        // The wait is limited to 20 ms so that the loop sees `quit` soon, even when nothing
        // arrives, and stop() can join the thread.
        if (poll(&p, 1, 20) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(stunFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        uint8_t tid[12];
        // Anything but a binding request is ignored and not counted.
        if (n <= 0 || !mw::stunIsBindingRequest(buf, static_cast<size_t>(n), tid))
            continue;
        // Read once, so the counters and the answer agree even if a test changes the mode in
        // between.
        const int mode = stunMode.load();
        {
            std::lock_guard<std::mutex> g(_mu);
            ++stats.stunRequests;
            if (mode != static_cast<int>(StunMode::Silent))
                ++stats.stunAnswers;
        }
        if (mode == static_cast<int>(StunMode::Silent))
            continue;
        // Flips the last byte of the transaction id, 0x01 to 0xFE for example, so the answer is
        // well formed but does not match the client's request.
        if (mode == static_cast<int>(StunMode::WrongId))
            tid[11] ^= 0xFF;
        uint8_t out[mw::kStunResponseLen];
        // Reports the source address the datagram came from, turned from network to host byte
        // order.
        mw::stunBindingResponse(tid, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), out);
        sendto(stunFd, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

// ------------------------------------------------------------------ the public side

MediaServers::MediaServers(const std::string& block) : _impl(std::make_shared<Impl>(block)) {}
// Stops explicitly, because a call in progress may hold the Impl a little longer than this object
// does.
MediaServers::~MediaServers() { _impl->stop(); }

bool MediaServers::start(std::string* why) { return _impl->start(why); }
void MediaServers::stop() { _impl->stop(); }

std::string MediaServers::endpointHost() const { return _impl->block + ".2"; }
std::string MediaServers::contentHost() const { return _impl->block + ".3"; }

// Takes `_runMu` because start() fills `ports`. Before the first start the text has no addresses.
std::string MediaServers::endpointId(const std::string& protocol) const
{
    std::lock_guard<std::mutex> g(_impl->_runMu);
    return _impl->id("Endpoint", endpointHost(), protocol);
}

std::string MediaServers::contentId(const std::string& protocol) const
{
    std::lock_guard<std::mutex> g(_impl->_runMu);
    return _impl->id("Content", contentHost(), protocol);
}

std::string MediaServers::stunAddress() const { return endpointHost() + ":3478"; }

// Applies to later connects; sessions already open keep what they were told. `withContent` matters
// only when `values` does not itself name "out.directContent".
void MediaServers::setConnectReply(const StrStrMap& values, const StrSet& results, bool withContent)
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    _impl->replyValues = values;
    _impl->replyResults = results;
    _impl->withContent = withContent;
}

void MediaServers::fault(const std::string& op, const MediaFault& f, int times)
{
    // A stored count of 0 would never be used up in takeFault() and would act like an endless
    // fault, so it is not queued. A negative count is meant to last until clearFaults().
    if (times == 0)
        return;
    std::lock_guard<std::mutex> g(_impl->_mu);
    _impl->faults[op].emplace_back(f, times);
}

// Drops only faults not yet taken. Replies that already wait for their time still go out then.
void MediaServers::clearFaults()
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    _impl->faults.clear();
}

void MediaServers::rewriteP2p(const mw::P2pHost& host, int times)
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    // A negative count sets the standing host; queued hosts are still used up before it.
    if (times < 0) {
        _impl->rewriteAll = true;
        _impl->rewriteHost = host;
        return;
    }
    for (int i = 0; i < times; ++i)
        _impl->rewrites.push_back(host);
}

void MediaServers::setStunMode(StunMode mode) { _impl->stunMode = static_cast<int>(mode); }

// Both directions are set at once, in thousandths: 100 loses about one datagram in ten. Works
// before the start too.
void MediaServers::setLoss(bool content, int sendPermille, int recvPermille)
{
    _impl->setEmulator(_impl->loss[content ? 1 : 0], content, sendPermille, recvPermille);
}

void MediaServers::setDelay(bool content, int sendMs, int recvMs)
{
    _impl->setEmulator(_impl->delay[content ? 1 : 0], content, sendMs, recvMs);
}

// A copy, oldest first, of at most the last 4096 requests, including those answered by a fault.
std::vector<MediaServers::Request> MediaServers::requests() const
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    return std::vector<Request>(_impl->records.begin(), _impl->records.end());
}

std::vector<MediaServers::SessionInfo> MediaServers::sessions() const
{
    std::vector<SessionInfo> out;
    // Held over the whole loop, so peers and counters belong to one moment. A connection lost just
    // now still shows as present until the next tick clears it.
    std::lock_guard<std::mutex> g(_impl->_mu);
    for (const auto& [id, s] : _impl->sessions) {
        SessionInfo i;
        i.id = id;
        i.pair = s->pair;
        i.peer = s->peer;
        i.remote = s->remote;
        i.endpoint = static_cast<bool>(s->connection(false));
        i.content = static_cast<bool>(s->connection(true));
        for (int p = 0; p < 4; ++p)
            i.received[p] = s->received[p];
        i.relayed = s->relayed;
        i.dropped = s->dropped;
        out.push_back(i);
    }
    return out;
}

MediaServers::Stats MediaServers::stats() const
{
    std::lock_guard<std::mutex> g(_impl->_mu);
    return _impl->stats;
}

// Usable without start(), so a test can call the objects directly. Any name but the two gives an
// empty handle.
Handle<ObjectServer> MediaServers::servant(const std::string& name)
{
    std::lock_guard<std::mutex> runLock(_impl->_runMu);
    _impl->makeServants();
    return name == "Endpoint" ? _impl->endpointServant : name == "Content" ? _impl->contentServant
                                                                           : Handle<ObjectServer>();
}

// Runs raw bytes through the packet reader, a selector and the relay, without any network. The
// pair of sessions it needs is kept from one call to the next.
void MediaServers::feed(const Stream& data)
{
    Handle<FarSession> a;
    std::vector<Handle<FarSession>> closing;
    {
        std::lock_guard<std::mutex> g(_impl->_mu);
        // Made on the first call, and again when either one is gone, for example after a stop() or
        // when the session limit took it. Both are ended first, so the two new ones, sharing a
        // pair name, find each other.
        if (!_impl->sessions.count(_impl->fuzzA) || !_impl->sessions.count(_impl->fuzzB)) {
            _impl->endSession(_impl->fuzzA, closing);
            _impl->endSession(_impl->fuzzB, closing);
            _impl->fuzzA = _impl->newSession("\x01fuzz", "")->id;
            _impl->fuzzB = _impl->newSession("\x01fuzz", "")->id;
            // The paths are opened without a connection behind them: the selectors take them as
            // usable, and what they send ends in onSendPacket().
            for (int id : {_impl->fuzzA, _impl->fuzzB})
                if (Handle<Mpath::MpathSelector> s = _impl->sessions[id]->selector())
                    for (int p = 0; p < 3; ++p)
                        s->openPath(static_cast<Mpath::PacketPath>(p), "fuzz");
        }
        a = _impl->sessions[_impl->fuzzA];
    }
    for (auto& c : closing)
        c->close();
    Stream copy = data;
    a->onRecvData(Handle<Connection>(), copy);
    // Run here directly, so the timed work of the selectors goes on even when no worker thread has
    // been started.
    _impl->driver->schd();
}

bool MediaServers::command(const std::string& line, std::string& answer)
{
    std::istringstream in(line);
    std::string word, verb, a, b, c;
    in >> word >> verb >> a >> b >> c;
    // Accepts a whole decimal number within the limits: "12x" and an empty word are refused, and a
    // number too large for long is clamped by strtol and fails the upper limit. `out` changes only
    // on success.
    auto num = [](const std::string& s, int lo, int hi, int& out) {
        char* end = nullptr;
        long v = std::strtol(s.c_str(), &end, 10);
        if (s.empty() || *end || v < lo || v > hi)
            return false;
        out = static_cast<int>(v);
        return true;
    };
    int x = 0, y = 0;
    // For example, "media loss E 100 0" loses a tenth of what the Endpoint server sends and
    // nothing it receives. The first word is read but not checked.
    if (verb == "loss" && (a == "E" || a == "C") && num(b, 0, 1000, x) && num(c, 0, 1000, y)) {
        setLoss(a == "C", x, y);
    } else if (verb == "delay" && (a == "E" || a == "C") && num(b, 0, 60000, x) && num(c, 0, 60000, y)) {
        setDelay(a == "C", x, y);
    } else if (verb == "stun" && (a == "answer" || a == "silent" || a == "wrongid")) {
        setStunMode(a == "answer" ? StunMode::Answer : a == "silent" ? StunMode::Silent : StunMode::WrongId);
    } else if (verb == "clear") {
        clearFaults();
    } else if (verb == "fault" && !a.empty()) {
        static const std::vector<std::string> ops = {mw::kEndpointConnect, mw::kEndpointReconnect,
                                                     mw::kEndpointRelease, mw::kP2pSync,
                                                     mw::kContentConnect, mw::kContentReconnect};
        bool known = false;
        for (const std::string& o : ops)
            known = known || o == a;
        int times = 1, n = 0;
        MediaFault f;
        bool how = true;
        // The number is part of the word: "error5" gives kind 5 and "delay250" waits 250 ms.
        // "error1" and "error8" are refused here rather than turned into kind 6.
        if (b == "refuse")
            f = MediaFault::refuse("media-error:refused");
        else if (b == "silent")
            f = MediaFault::silent();
        else if (b == "version")
            f = MediaFault::version();
        else if (b == "short")
            f = MediaFault::shortReply();
        else if (b.size() == 6 && b.compare(0, 5, "error") == 0 && b[5] >= '2' && b[5] <= '7')
            f = MediaFault::error(b[5] - '0', "media-error:kind " + b.substr(5));
        else if (b.compare(0, 5, "delay") == 0 && num(b.substr(5), 0, 600000, n))
            f = MediaFault::delay(n);
        else
            how = false;
        // Without a count the fault hits one call, and -1 lasts until "clear". A count of 0 is
        // accepted and answered ok, but fault() then queues nothing.
        if (!known || !how || (!c.empty() && !num(c, -1, 1000000, times))) {
            answer = "error: media fault OP refuse|silent|version|short|errorK|delayMS [TIMES]";
            return false;
        }
        fault(a, f, times);
    } else {
        answer = "error: media loss E|C SEND RECV | delay E|C SEND_MS RECV_MS | stun answer|silent|wrongid | fault OP HOW [TIMES] | clear";
        return false;
    }
    // A verb was recognised to get here, so the line has a character that is not a blank and the
    // search cannot fail.
    answer = "ok " + line.substr(line.find_first_not_of(' '));
    return true;
}

} // namespace cloudtest
