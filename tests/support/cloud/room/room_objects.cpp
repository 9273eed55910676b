/*
 * Turns members' signals into runs of one room engine and sends the engine's answers out as
 * numbered pushes. The servant checks the caller and the object, then puts the member's texts in
 * order, runs the engine and numbers its replies under State::mu; it answers the call and sends
 * with the mutex released. Each push stays open on its member's line until it is answered, and its
 * number carries the oldest open one. RoomObjects owns the shared State, while the servant and the
 * push callbacks hold it weakly.
 */
#include "tests/support/cloud/room/room_objects.h"

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "tests/support/cloud/ploniMirror.h"
#include "ziz/PLON/RoomSignalClientI.h"
#include "ziz/PLON/SignalOrder.h"

namespace cloudtest {

const char RoomObjects::kCategory[] = "#PlonRoom";

namespace {

const char kCreating[] = "#PlonRoom/*";

std::string plain(const Common::String &s)
{
    int length = 0;
    const char *p = s.c_str(length);
    return std::string(p, static_cast<size_t>(length));
}

// One numbered push, copied out of the state so that it can be sent after the mutex is released.
struct Out {
    std::string uid, roomId, text, seq, epoch;
    uint64_t n;
};

} // namespace

struct RoomObjects::State : std::enable_shared_from_this<RoomObjects::State> {
    // A member's pushes: the last number and those not answered yet.
    struct Line {
        uint64_t sent = 0;
        // Ordered, so its first element is the oldest unanswered number.
        std::set<uint64_t> open;
    };
    explicit State(Push p) : push(std::move(p)) { renumber(); }

    // A numbering of the pushes no client has seen.
    void renumber()
    {
        std::random_device rd;
        // The counter makes two epochs of one State differ even if the random parts are equal:
        // 7.1, then 7.2.
        epoch = std::to_string(rd()) + "." + std::to_string(++generation);
        lines.clear();
        orders.clear();
    }
    // The engine's answers as numbered pushes; mu held, so numbers follow the engine's order.
    void number(const std::vector<wexo::test::RoomEngine::Reply> &replies, const std::string &requester,
                std::vector<Out> &out)
    {
        for (const wexo::test::RoomEngine::Reply &r : replies) {
            const std::string &to = r.to.empty() ? requester : r.to;
            // A reply with nobody to go to is dropped before it takes a number, so it leaves no
            // gap.
            if (to.empty())
                continue;
            Line &line = lines[to];
            const uint64_t n = ++line.sent;
            // Inserted before the set is read below, so the set is not empty there. With 3 and 4
            // unanswered, push 5 is written with 3 as its oldest open number.
            line.open.insert(n);
            out.push_back({to, r.roomId, r.text, PLON::signalSeq(epoch, n, *line.open.begin()), epoch, n});
        }
    }
    // Must be called without mu: done(false) below enters answered, which locks mu, and std::mutex
    // is not recursive.
    void send(const std::vector<Out> &out)
    {
        std::weak_ptr<State> self = weak_from_this();
        for (const Out &o : out) {
            ++pushes;
            const std::string uid = o.uid, at = o.epoch;
            const uint64_t n = o.n;
            auto done = [self, uid, at, n](bool) {
                if (std::shared_ptr<State> s = self.lock())
                    s->answered(uid, at, n);
            };
            // Without a session the callback is not called, so the number is closed here; left
            // open, it would stay the oldest open one in the member's later pushes.
            if (!push(o.uid, o.roomId, o.text, o.seq, done))
                done(false);
        }
    }
    void answered(const std::string &uid, const std::string &at, uint64_t n)
    {
        std::lock_guard<std::mutex> l(mu);
        auto it = lines.find(uid);
        // Numbers restart at 1 after renumber, so a late answer to an old push 1 must not close
        // the new push 1.
        if (at == epoch && it != lines.end())
            it->second.open.erase(n);
    }

    Push push;
    wexo::test::RoomEngine engine;
    std::mutex mu;
    std::string epoch;
    unsigned generation = 0;
    std::map<std::string, Line> lines;                                 // by member
    std::map<std::string, PLON::SignalOrder<std::string>> orders;      // by member and room
    std::atomic<int> signals{0}, refused{0}, pushes{0};
};

namespace {

// The room instances: one servant for every "#PlonRoom/<id>"; it serves the carrier's signal.
class RoomInstance : public PLON::mirror::PLONIServer {
public:
    explicit RoomInstance(const std::shared_ptr<RoomObjects::State> &state) : _state(state) {}
    void signal_begin(const Common::Handle<Common::ServerCall> &call, const Common::String &roomId,
                      const Common::String &text) override
    {
        const std::string uid = plain(call->getParam("__uid"));
        const std::string id = plain(roomId);
        const std::string object = plain(call->getOid());
        std::shared_ptr<RoomObjects::State> state = _state.lock();
        // An empty room id is accepted only on the creating object, and any other id only on that
        // room's own object; the locator checks neither, as it gives this servant out for every
        // id.
        if (!state || uid.empty() ||
            object != (id.empty() ? std::string(kCreating) : plain(PLON::RoomSignalClientI::roomObject(roomId)))) {
            if (state)
                ++state->refused;
            signal_end(call, false);
            return;
        }
        ++state->signals;
        std::vector<Out> out;
        {
            std::lock_guard<std::mutex> l(state->mu);
            PLON::SignalOrder<std::string> &order = state->orders[uid + '\n' + id];
            // Ordering, engine run and numbering share one lock, so signals on two threads cannot
            // interleave them. An empty id reaches the engine as null, the room being created.
            for (const std::string &t : order.take(plain(call->getParam(PLON::kSignalSeq)), plain(text)))
                state->number(state->engine.handleAs(id.empty() ? nullptr : id.c_str(), t, uid), uid, out);
        }
        signal_end(call, true);
        state->send(out);
    }

    // The conference core's operations of a room instance are not the carrier's: refused.
    void notify_begin(const Common::Handle<Common::ServerCall> &call, const Common::String &, const Common::StrStrMap &,
                      const Common::String &) override
    {
        notify_end(call, false);
    }
    void candidateReject_begin(const Common::Handle<Common::ServerCall> &call, const Common::String &) override
    {
        candidateReject_end(call, false);
    }
    void join_begin(const Common::Handle<Common::ServerCall> &call, const Common::String &,
                    const Common::StrStrMap &) override
    {
        join_end(call, false, Common::StrStrMap());
    }
    void importCandidate_begin(const Common::Handle<Common::ServerCall> &call, const Common::StrVec &) override
    {
        importCandidate_end(call, false);
    }

private:
    std::weak_ptr<RoomObjects::State> _state;
};

class RoomLocator : public Common::ServerLocator {
public:
    explicit RoomLocator(const Common::Handle<Common::ObjectServer> &servant) : _servant(servant) {}
    void locateServer(const Common::String &, const Common::ObjectId &,
                      const Common::Handle<Common::ServerLocateResult> &result) override
    {
        result->locateServer_end(_servant, Common::String(), false, Common::CallError());
    }

private:
    Common::Handle<Common::ObjectServer> _servant;
};

} // namespace

RoomObjects::RoomObjects(Push push) : _state(std::make_shared<State>(std::move(push)))
{
    // The service's rooms are open rooms: every member's media is forwarded from its join on.
    _state->engine.setForwarding(true);
    _servant = new RoomInstance(_state);
    _locator = new RoomLocator(_servant);
}

// Once the State is gone, a servant still held elsewhere refuses its signals, and late push
// answers are ignored.
RoomObjects::~RoomObjects() = default;

Common::Handle<Common::ServerLocator> RoomObjects::locator() { return _locator; }

Common::Handle<Common::ObjectServer> RoomObjects::servant() { return _servant; }

wexo::test::RoomEngine &RoomObjects::engine() { return _state->engine; }

// Skips the SignalOrder step, as these requests carry no number, and leaves the signals counter
// unchanged.
void RoomObjects::run(const char *roomId, const std::string &request, const std::string &member)
{
    std::vector<Out> out;
    {
        std::lock_guard<std::mutex> l(_state->mu);
        _state->number(_state->engine.handleAs(roomId, request, member), member, out);
    }
    _state->send(out);
}

// The counters of signals, refusals and pushes run on across a restart.
void RoomObjects::restart()
{
    _state->engine.restart();
    std::lock_guard<std::mutex> l(_state->mu);
    _state->renumber();
}

int RoomObjects::signals() const { return _state->signals.load(); }
int RoomObjects::refused() const { return _state->refused.load(); }
int RoomObjects::pushes() const { return _state->pushes.load(); }

} // namespace cloudtest
