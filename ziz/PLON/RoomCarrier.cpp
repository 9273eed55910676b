#include "ziz/PLON/RoomCarrier.h"

#include <openssl/rand.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "Common/CallParams.h"
#include "client/plon.h"
#include "utils/plon/plon_json.h"
#include "ziz/PLON/RoomSignalClientI.h"
#include "ziz/PLON/SignalOrder.h"
#include "ziz/PLON/ploniAgent.h"

namespace PLON {

namespace {

const char kModule[] = "PLON";

// One room's agent, the number of its last text and those not answered yet.
struct RoomLine {
    Common::Handle<Common::ObjectAgent> agent;
    uint64_t sent = 0;
    std::set<uint64_t> open;
};

struct Carrier {
    std::mutex mu;
    Common::Handle<Client::Client> client;
    std::string epoch; // of this client's numbering
    std::map<std::string, RoomLine> rooms;
    std::atomic<int64_t> signalled{0}, failed{0};
};

Carrier &carrier()
{
    static Carrier *c = new Carrier; // outlives the RPC threads that complete signals at exit
    return *c;
}

bool loggedIn(const Common::Handle<Client::Client> &client)
{
    Client::ErrorReason reason;
    const Client::ClientStatus s = client->getClientStatus(reason);
    return s >= Client::StatusLogined && s <= Client::StatusConnected;
}

std::string newEpoch()
{
    unsigned char b[8] = {0};
    RAND_bytes(b, sizeof b);
    std::string out;
    for (unsigned char c : b)
        out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
    return out;
}

// The kind of a request the room client waits for ("join", "leave", "kick", "actor", "room"),
// from the text's leading {"req":"<kind>"; empty for any other text (chats, heartbeats).
std::string waitedKind(const char *data, int32_t length)
{
    static const char kLead[] = "{\"req\":\"";
    const std::string t(data ? data : "", data ? static_cast<size_t>(length) : 0);
    if (t.compare(0, sizeof kLead - 1, kLead) != 0)
        return std::string();
    const size_t end = t.find('"', sizeof kLead - 1);
    const std::string kind = end == std::string::npos ? std::string() : t.substr(sizeof kLead - 1, end - sizeof kLead + 1);
    for (const char *k : {"join", "leave", "kick", "actor", "room"})
        if (kind == k)
            return kind;
    return std::string();
}

// The room client's refusal reply of a request: {"rep":kind,"ret":"f","reason":reason}, escaped
// as the room client's reader reads it.
std::string refusal(const std::string &kind, const std::string &reason)
{
    return "{\"rep\":\"" + kind + "\",\"ret\":\"f\",\"reason\":\"" + plon::json_o::escape(reason) + "\"}";
}

// Set on the thread inside send's signal_begin: a request refused at once there is send's -1,
// which the room client reports itself (its reply would re-enter it on its sending thread).
thread_local int t_sending = 0;
thread_local bool t_refusedAtOnce = false;

class SignalDone : public Common::AgentAsync {
public:
    SignalDone(const std::string &roomId, const std::string &epoch, uint64_t n, const std::string &kind)
        : _roomId(roomId), _epoch(epoch), _n(n), _kind(kind)
    {
    }
    void cmdResult(int result, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        Carrier &c = carrier();
        const bool ok = PLONIAgent::signal_end(result, in);
        {
            std::lock_guard<std::mutex> l(c.mu);
            auto it = c.rooms.find(_roomId);
            if (c.epoch == _epoch && it != c.rooms.end())
                it->second.open.erase(_n);
        }
        if (ok) {
            ++c.signalled;
            return;
        }
        // A refused request is the room's refusal at once (its reply never comes); a lost chat
        // or heartbeat is only logged.
        ++c.failed;
        const Common::String reason = Common::ObjectAgent::getLastReason(false);
        UTIL_LOG_WRN(kModule, Common::String("signal failed for room ") +
                                  Common::String(_roomId.data(), static_cast<int>(_roomId.size())) + ": " + reason);
        if (_kind.empty())
            return;
        if (t_sending > 0) {
            t_refusedAtOnce = true;
            return;
        }
        {
            std::lock_guard<std::mutex> l(c.mu);
            if (c.epoch != _epoch)
                return; // another login's room client
        }
        const std::string reply = refusal(_kind, reason.empty() ? std::string("refused") : std::string(reason.c_str()));
        Plon_OnReceived(1, _roomId.c_str(), reply.data(), static_cast<int32_t>(reply.size()));
    }

private:
    std::string _roomId, _epoch;
    uint64_t _n;
    std::string _kind;
};

} // namespace

void RoomCarrier::attach(const Common::Handle<Client::Client> &client)
{
    Carrier &c = carrier();
    Common::Handle<Client::Client> before;
    {
        std::lock_guard<std::mutex> l(c.mu);
        before = c.client;
        c.client = client;
        c.epoch = newEpoch();
        c.rooms.clear();
    }
    if (before && before.get() != client.get())
        before->removeServer(RoomSignalClientI::kName);
    if (client)
        client->addServer(RoomSignalClientI::kName, new RoomSignalClientI);
}

int32_t RoomCarrier::send(const char *roomId, const void *data, int32_t length)
{
    if (length < 0 || (length > 0 && !data))
        return -1;
    Carrier &c = carrier();
    Common::Handle<Client::Client> client;
    {
        std::lock_guard<std::mutex> l(c.mu);
        client = c.client;
    }
    if (!client || !loggedIn(client))
        return -1;
    const std::string id = roomId ? roomId : "";
    const Common::String room(id.data(), static_cast<int>(id.size()));
    Common::Handle<Common::ObjectAgent> agent;
    {
        std::lock_guard<std::mutex> l(c.mu);
        if (c.client.get() != client.get())
            return -1;
        auto it = c.rooms.find(id);
        if (it != c.rooms.end())
            agent = it->second.agent;
    }
    if (!agent) {
        // Made outside the lock: the client takes its own lock for it.
        agent = client->createAgent(id.empty() ? Common::String(kCreatingObject) : RoomSignalClientI::roomObject(room),
                                    true);
        if (!agent)
            return -1;
    }
    // Numbered under the lock in the order the room client wrote; sent after it, as a call that
    // fails at once ends on this thread (the service orders by the numbers).
    Common::StrStrMap params;
    std::string epoch;
    uint64_t n = 0;
    {
        std::lock_guard<std::mutex> l(c.mu);
        if (c.client.get() != client.get())
            return -1;
        RoomLine &line = c.rooms[id];
        if (!line.agent)
            line.agent = agent;
        agent = line.agent;
        n = ++line.sent;
        line.open.insert(n);
        epoch = c.epoch;
        params[kSignalSeq] = signalSeq(epoch, n, *line.open.begin()).c_str();
    }
    t_refusedAtOnce = false;
    ++t_sending;
    PLONIAgent(agent).signal_begin(new SignalDone(id, epoch, n, waitedKind(static_cast<const char *>(data), length)), room,
                                   Common::String(static_cast<const char *>(data), length),
                                   Common::CallParams::create(params));
    --t_sending;
    const bool refused = t_refusedAtOnce;
    t_refusedAtOnce = false;
    return refused ? -1 : 0;
}

int64_t RoomCarrier::signalled() { return carrier().signalled.load(); }
int64_t RoomCarrier::failed() { return carrier().failed.load(); }

} // namespace PLON
