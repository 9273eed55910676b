/*
 * Answers the conference, channel, event, SIP gateway and bandwidth probe calls of a test cloud
 * from memory. A call enters through a Joined, which either parks it for release or hands it to
 * the first servant that knows the command; the handler changes the shared State under its mutex
 * and answers once the lock is gone. Servants other than the probe one share that State through a
 * shared_ptr, so a room opened by one interface is seen by the others. Messages to users are
 * gathered under the lock and pushed after it, through a pusher and a resolver that serveOn ties
 * to the service. The test side scripts refusals, holds calls back and reads the state through
 * ConfObjects or its text commands.
 */
#include "tests/support/cloud/conf/conf_objects.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <json-c/json.h>
#include <mutex>
#include <sstream>

#include "tests/support/cloud/BandwidthDetectionMirror.h"
#include "tests/support/cloud/ChannelMirror.h"
#include "tests/support/cloud/EventMirror.h"
#include "tests/support/cloud/PLONConfMirror.h"
#include "tests/support/cloud/PLONEMirror.h"
#include "tests/support/cloud/SipGatewayEntryMirror.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/media/media_servers.h"
#include "tests/support/cloud/ploniMirror.h"
#include "tests/support/cloud/room/room_engine.h"
#include "tests/support/tvm_relay/tvm_relay.h"

namespace cloudtest::conf {

using Common::Handle;
using Common::ServerCall;
using Common::String;
using Common::StrStrMap;
using Common::StrVec;

namespace {

// Throws, so code after a call to it does not run and callers need no return. A lock guard held by
// the caller lets go as the exception unwinds, which makes refusing under the lock fine.
[[noreturn]] void refuse(const char* word)
{
    throw Common::Exception(confReason(word));
}

// A missing key and an empty value give the same empty text; callers that test for empty treat
// both as "not given".
std::string get(const StrStrMap& m, const char* key)
{
    auto it = m.find(key);
    return it == m.end() ? std::string() : std::string(it->second.c_str());
}

// "#PlonRoom/<room>" (an endpoint after it or not): the room.
std::string roomOfOid(const std::string& oid)
{
    // For "#PlonRoom/r1:udp -p 5" the slash is at 9, the rest is "r1:udp -p 5" and the cut at the
    // colon leaves "r1". Without a colon find gives npos and the whole rest is kept. A text
    // without a slash gives an empty room.
    std::string::size_type slash = oid.find('/');
    if (slash == std::string::npos)
        return std::string();
    std::string room = oid.substr(slash + 1);
    return room.substr(0, room.find(':'));
}

} // namespace

// The one store behind the servants. Each Joined and each servant but the probe one keeps a
// shared_ptr to it, so it stays as long as one of them does.
struct ConfObjects::State {
    struct Room {
        // 0 marks an entry that open has not filled yet; real numbers start at 10000001, so the
        // two cannot be confused.
        long long number = 0;
        // The relay's endpoint text, empty when the objects run without a relay; attrs then leaves
        // "relay" out.
        std::string relay;
        // A set, so joining twice changes nothing and lists of members come out sorted.
        std::set<std::string> members;
        // In the order of import and without duplicates, which importCandidate sees to.
        std::vector<std::string> candidates;
        // The parameters given to reserve, with its start and duration added; the room queries lay
        // them over the attributes.
        StrStrMap params;
        // File names added by addRecord, handed out by getFileInfoList.
        std::vector<std::string> records;
        // A managed conference's state.
        std::string chairman;
        // Set by lockConference and reported by queryConferenceInfo.
        bool locked = false;
        long long delayed = 0;                                     // minutes added
        std::map<std::string, std::map<std::string, std::string>> props; // member -> property -> value
    };
    struct Reservation {
        std::string userId;
        StrStrMap params;
        // The value of State::clock at the last change; queryConferences compares it with the
        // caller's `since`.
        long long updated = 0;
        // A cancelled reservation stays in the map with this set, so that queryConferences can
        // still tell its user that it went. For live and hasReservation it no longer exists.
        bool deleted = false;
    };

    // Neither the engine nor the relay is owned here, and either may be null; each use below
    // checks first.
    wexo::test::RoomEngine* engine = nullptr;
    wexo::test::TvmRelay* relay = nullptr;
    // Guards the members below, apart from ops once it is filled. It is not recursive: open,
    // attrs, memberList and roomOfNumber expect it held, while push takes it and must be called
    // without it.
    std::mutex mu;
    std::map<std::string, Room> rooms;
    // Room number to room id, the reverse of Room::number. An entry is added in open and must
    // leave together with its room, or a number would lead to a room that is gone.
    std::map<long long, std::string> numbers;
    // Also used to name rooms created without an id, before open consumes it.
    long long nextNumber = 10000001;
    std::map<std::string, Reservation> reservations; // by uuid
    long long clock = 0;                             // the reservations' update counter
    int nextUuid = 1;
    // One entry for each room and invited user, so a second invitation replaces the inviter. An
    // entry goes when the invitation is declined, rejected or cancelled.
    std::map<std::pair<std::string, std::string>, std::string> invited; // (room, user) -> who invited
    std::set<std::pair<std::string, std::string>> acks;                  // (user, ack id)
    // A log of what was pushed, in order, kept whether or not a pusher is set.
    std::vector<Push> pushes;
    Pusher pusher;
    Resolver resolver;
    int nextDiag = 1;
    // Filled in the constructor and not changed after it, which is why fail and hold may search it
    // without the lock.
    std::map<std::string, Recorder*> ops; // full command -> its servant
    // A count that has reached 0 stays in the map and means that calls run again.
    std::map<std::string, int> holds;     // calls left to hold (-1: all)
    struct Held {
        Handle<Common::ObjectServer> by; // a Joined
        Handle<ServerCall> call;
        String cmd;
        Common::IputStreamPtr in;
    };
    // These entries close a circle: the state owns the calls, a call its Joined, and the Joined
    // the state. It must be broken by release or by the destructor, or none of them would ever be
    // freed.
    std::vector<Held> held;

    // Opens the room when it is new (number, engine, relay: the one opened already when given);
    // its attributes. Holds mu.
    StrStrMap open(const std::string& roomId, const std::string& member, const std::string* opened = nullptr)
    {
        // operator[] makes the entry when the room is unknown, so a caller that must not create a
        // room has to look for it before calling open.
        Room& r = rooms[roomId];
        if (r.number == 0) {
            // Runs once in a room's life: the number is taken, entered in the reverse map, and the
            // relay attached to the engine. Later calls for the same room only add a member.
            r.number = nextNumber++;
            numbers[r.number] = roomId;
            // Without `opened` the relay is made here, under the lock; a caller that wants to
            // avoid that wait opens it first and passes the endpoint.
            if (relay)
                r.relay = opened ? *opened : relay->open(roomId);
            if (engine && !r.relay.empty())
                engine->attachRelay(roomId, r.relay);
        }
        // An empty member means "open the room only", as reserve, addRecord and PLONE's create
        // need it.
        if (!member.empty()) {
            r.members.insert(member);
            if (engine)
                engine->addActor(roomId, member, member, 0, 0);
        }
        return attrs(roomId);
    }
    // Expects mu held and the room present: operator[] would otherwise add an empty entry with
    // number 0. Its callers have opened or found the room first.
    StrStrMap attrs(const std::string& roomId)
    {
        const Room& r = rooms[roomId];
        StrStrMap a;
        a["roomId"] = roomId.c_str();
        a["confNum"] = std::to_string(r.number).c_str();
        if (!r.relay.empty())
            a["relay"] = r.relay.c_str();
        return a;
    }
    StrVec memberList(const Room& r)
    {
        StrVec v;
        for (const std::string& m : r.members)
            v.push_back(m.c_str());
        return v;
    }
    // An empty text means that no room has the number; callers test for that.
    std::string roomOfNumber(long long n)
    {
        auto it = numbers.find(n);
        return it == numbers.end() ? std::string() : it->second;
    }
    // The room's relay taken out; it ends when the holder lets go (after the answer: a relay's
    // threads take a while to join).
    std::shared_ptr<void> detachRelay(const std::string& roomId)
    {
        // Called after the room has left the map and without mu held. The caller keeps the result
        // in a local until its answer is sent. Null when there is no relay.
        return relay ? relay->detach(roomId) : nullptr;
    }
    // Records the push and copies the pusher under the lock, then calls the copy outside it. A
    // pusher may therefore come back into these objects without locking mu twice.
    void push(Push p)
    {
        Pusher to;
        {
            std::lock_guard<std::mutex> g(mu);
            pushes.push_back(p);
            to = pusher;
        }
        if (to)
            to(p);
    }
};

namespace {

using State = ConfObjects::State;
using Push = ConfObjects::Push;
using Resolver = ConfObjects::Resolver;
using StateP = std::shared_ptr<State>;

// The object id a client then addresses; roomOfOid takes it apart again, so the two must keep the
// same form: "r1" gives "#PlonRoom/r1".
std::string instanceId(const std::string& roomId) { return "#PlonRoom/" + roomId; }

// Rooms as the channel entry sees them. Each handler ends in its `_end` call, the answer, or
// leaves by refuse before reaching it.
class ChannelPart : public Channel::mirror::ChannelRecorder {
public:
    explicit ChannelPart(StateP s) : _s(std::move(s)) {}
    void create_begin(const Handle<ServerCall>& call, const String& roomId, const StrStrMap& params) override
    {
        if (roomId.empty())
            refuse("bad-argument");
        // The relay's socket and threads are made outside the lock, so rooms open side by side.
        std::string opened;
        if (_s->relay)
            opened = _s->relay->open(roomId.c_str());
        StrStrMap a;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            // The prepared endpoint counts only when open finds the room new. Without a relay a
            // null pointer is passed rather than an empty text. A request without "clientId" opens
            // the room with no member in it.
            a = _s->open(roomId.c_str(), get(params, "clientId"), _s->relay ? &opened : nullptr);
        }
        create_end(call, true, instanceId(roomId.c_str()).c_str(), a);
    }
    void destroy_begin(const Handle<ServerCall>& call, long long id, const StrStrMap&) override
    {
        std::string room;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            // The request names the room by number, so the id must be looked up before either map
            // is touched. Both entries go under one lock, and no other call sees one without the
            // other.
            room = _s->roomOfNumber(id);
            if (room.empty())
                refuse("room-not-found");
            _s->rooms.erase(room);
            _s->numbers.erase(id);
        }
        // This local holds the relay until the handler returns, thus past destroy_end; dropping
        // the result at once would make the caller wait for the relay's threads.
        std::shared_ptr<void> relay = _s->detachRelay(room);
        destroy_end(call, true);
    }
    void loadRegionConfigs_begin(const Handle<ServerCall>& call) override
    {
        Channel::RegionConfig def;
        def.id = 1;
        def.name = "local";
        def.oid = "#Channel";
        def.props["RegionDesc"] = "loopback";
        // The same single region is both the default and the whole table, under its own id 1.
        Channel::RegionConfigs all;
        all[1] = def;
        loadRegionConfigs_end(call, true, def, all);
    }
    void addRelay_begin(const Handle<ServerCall>& call, long long confNum, const String&, const StrStrMap& params) override
    {
        std::string room;
        StrStrMap a;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            room = _s->roomOfNumber(confNum);
            if (room.empty())
                refuse("room-not-found");
            // The room is known to exist here, so open does no more than add the client and give
            // the attributes.
            a = _s->open(room, get(params, "clientId"));
        }
        addRelay_end(call, true, instanceId(room).c_str(), a);
    }
    // addRelay2 and addNewRelay do the same work in relayJoin; they are kept apart because each
    // has its own answer call.
    void addRelay2_begin(const Handle<ServerCall>& call, const String& roomKey, const String& clientId, const StrStrMap&) override
    {
        String oid;
        StrStrMap a;
        relayJoin(roomKey, clientId, oid, a);
        addRelay2_end(call, true, oid, a);
    }
    void addNewRelay_begin(const Handle<ServerCall>& call, const String& roomKey, const String& clientId, const StrStrMap&) override
    {
        String oid;
        StrStrMap a;
        relayJoin(roomKey, clientId, oid, a);
        addNewRelay_end(call, true, oid, a);
    }

private:
    // A viewer joins an open room by its key (the room id).
    void relayJoin(const String& roomKey, const String& clientId, String& oid, StrStrMap& a)
    {
        std::lock_guard<std::mutex> g(_s->mu);
        std::string room = roomKey.c_str();
        // Checked before open, which would otherwise create a room for any mistyped key.
        if (!_s->rooms.count(room))
            refuse("room-not-found");
        a = _s->open(room, clientId.c_str());
        oid = instanceId(room).c_str();
    }
    StateP _s;
};

// The same rooms by way of the PLONE interface, which also creates rooms without an id and finds
// them by number.
class PloneePart : public PLON::mirror::PLONERecorder {
public:
    explicit PloneePart(StateP s) : _s(std::move(s)) {}
    void create_begin(const Handle<ServerCall>& call, const Common::StrSet& members, const StrStrMap& params) override
    {
        std::string room = get(params, "roomId");
        StrStrMap a;
        long long n = 0;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            // The name borrows the number that open is about to give out, so the first unnamed
            // room is "room10000001" with number 10000001. Naming and opening happen under one
            // lock, or another call could take the number in between.
            if (room.empty())
                room = "room" + std::to_string(_s->nextNumber);
            a = _s->open(room, std::string());
            // These members go straight into the room's set and not through open, so they are
            // listed as members but not added to the engine as actors.
            for (const String& m : members)
                _s->rooms[room].members.insert(m.c_str());
            n = _s->rooms[room].number;
        }
        create_end(call, true, n, room.c_str(), instanceId(room).c_str(), a);
    }
    void query2_begin(const Handle<ServerCall>& call, const String& roomId, const StrStrMap&) override
    {
        answerQuery(call, roomId.c_str(), false);
    }
    // The lock is let go between finding the id and answering, so the room may vanish meanwhile;
    // answerQuery looks it up again and refuses then. An unknown number arrives there as an empty
    // id and is refused too.
    void query_begin(const Handle<ServerCall>& call, long long confNum) override
    {
        std::string room;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            room = _s->roomOfNumber(confNum);
        }
        answerQuery(call, room, true);
    }
    void reserve_begin(const Handle<ServerCall>& call, const Common::StrSet& members, const StrStrMap& params,
                       long long startMs, long long durationMs) override
    {
        // A start of 0 is accepted, a duration of 0 is not.
        if (durationMs <= 0 || startMs < 0)
            refuse("bad-argument");
        long long n = 0;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            std::string room = get(params, "roomId");
            if (room.empty())
                room = "reserved" + std::to_string(_s->nextNumber);
            // A reservation made here is a real room at once, with number and relay, and can be
            // queried and joined. It is separate from the Reservation entries that ConfPart keeps.
            _s->open(room, std::string());
            State::Room& r = _s->rooms[room];
            for (const String& m : members)
                r.members.insert(m.c_str());
            // Replaces the parameters of an earlier reserve of the same room instead of merging
            // with them. The start and duration come after, so the call's own values win over
            // parameters of the same names.
            r.params = params;
            r.params["startMs"] = std::to_string(startMs).c_str();
            r.params["durationMs"] = std::to_string(durationMs).c_str();
            n = r.number;
        }
        reserve_end(call, true, n);
    }

private:
    // The shared end of both queries; byNumber only picks which answer call is made. Everything
    // needed is copied under the lock, because the iterator is good for no longer than that.
    void answerQuery(const Handle<ServerCall>& call, const std::string& room, bool byNumber)
    {
        StrStrMap a;
        StrVec m;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            auto it = _s->rooms.find(room);
            if (room.empty() || it == _s->rooms.end())
                refuse("room-not-found");
            a = _s->attrs(room);
            // The reservation's parameters are written last, so one named like an attribute
            // replaces it in the answer.
            for (const auto& p : it->second.params)
                a[p.first] = p.second;
            m = _s->memberList(it->second);
        }
        if (byNumber)
            query_end(call, true, room.c_str(), instanceId(room).c_str(), a, m);
        else
            query2_end(call, true, room.c_str(), instanceId(room).c_str(), a, m);
    }
    StateP _s;
};

// Two servants as one object (the channel entry's two interfaces; the room instance and the
// carrier): the first that knows the command runs it.
// A call of a held command is kept unanswered until `release` runs it.
class Joined : public Common::ObjectServer {
public:
    Joined(StateP s, Handle<Common::ObjectServer> a, Handle<Common::ObjectServer> b = Handle<Common::ObjectServer>())
        : _s(std::move(s)), _a(std::move(a)), _b(std::move(b))
    {
    }
    // Counts a hold down and parks the call in one locked step, so calls arriving together cannot
    // use the same count twice. With hold("query2", 2) the count goes 2, 1, 0: two calls are kept
    // and the third runs. The lock must be gone before run, since the handlers take it themselves.
    bool __ex(const Handle<ServerCall>& call, const String& cmd, const Common::IputStreamPtr& in) override
    {
        {
            std::lock_guard<std::mutex> g(_s->mu);
            auto it = _s->holds.find(cmd.c_str());
            if (it != _s->holds.end() && it->second != 0 && _s->ops.count(cmd.c_str())) {
                if (it->second > 0)
                    --it->second;
                // The entry keeps a handle on this object, the call and its argument stream, so
                // that all three last until release runs them.
                _s->held.push_back({this, call, cmd, in});
                // Reports the command as handled although nothing is answered yet; false would say
                // that no servant knows it.
                return true;
            }
        }
        return run(call, cmd, in);
    }
    // Goes past the holds, which lets release run a parked call without parking it again. The
    // second servant is asked only when the first returns false, and may be absent.
    bool run(const Handle<ServerCall>& call, const String& cmd, const Common::IputStreamPtr& in)
    {
        return _a->__ex(call, cmd, in) || (_b && _b->__ex(call, cmd, in));
    }

private:
    StateP _s;
    Handle<Common::ObjectServer> _a;
    Handle<Common::ObjectServer> _b;
};

// Gives the same server for whatever object id is asked; which room is meant is read later from
// the call's own object id.
class RoomLocator : public Common::ServerLocator {
public:
    explicit RoomLocator(Handle<Common::ObjectServer> server) : _server(std::move(server)) {}
    void locateServer(const String&, const Common::ObjectId&, const Handle<Common::ServerLocateResult>& result) override
    {
        result->locateServer_end(_server, String(), false, Common::CallError());
    }

private:
    Handle<Common::ObjectServer> _server;
};

class EventPart : public ::Event::mirror::EventServiceRecorder {
public:
    explicit EventPart(StateP s) : _s(std::move(s)) {}
    void getFileInfoList_begin(const Handle<ServerCall>& call, const StrStrMap& params) override
    {
        // The room by its id, its communication id (the same) or its number ("channelID").
        std::string room = get(params, "roomId");
        if (room.empty())
            room = get(params, "communicationID");
        StrVec files;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            // Looking up a number needs the lock, so this last of the three ways waits until here.
            // It counts only when the other two are empty. A text that is no number becomes 0,
            // which no room is given.
            if (room.empty() && !get(params, "channelID").empty())
                room = _s->roomOfNumber(atoll(get(params, "channelID").c_str()));
            auto it = _s->rooms.find(room);
            if (it == _s->rooms.end())
                refuse("room-not-found");
            for (const std::string& f : it->second.records)
                files.push_back(f.c_str());
        }
        getFileInfoList_end(call, true, 0, "ok", files);
    }

private:
    StateP _s;
};

// Covers two kinds of thing: reservations, reached by uuid through live, and running conferences,
// which are rooms reached through room. Both helpers refuse what they don't find, so handlers use
// the result without checking it.
class ConfPart : public Conf::mirror::PLONConfRecorder {
public:
    explicit ConfPart(StateP s) : _s(std::move(s)) {}
    // A reservation: its uuid back in "confUuid".
    void subscribeConference_begin(const Handle<ServerCall>& call, const StrStrMap& params) override
    {
        StrStrMap reply;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            // The first reservation is "conf-1"; the counter only grows, so the uuid of a deleted
            // one is not given out again.
            std::string uuid = "conf-" + std::to_string(_s->nextUuid++);
            State::Reservation& r = _s->reservations[uuid];
            r.userId = get(params, "userId");
            r.params = params;
            // Every change takes a fresh clock value, which makes it newer than any value a client
            // has been told. A handler that changes a reservation without this step would hide the
            // change from queryConferences.
            r.updated = ++_s->clock;
            reply["confUuid"] = uuid.c_str();
        }
        subscribeConference_end(call, true, reply);
    }
    void editConference_begin(const Handle<ServerCall>& call, const String& confUuid, const StrStrMap& params) override
    {
        {
            std::lock_guard<std::mutex> g(_s->mu);
            State::Reservation& r = live(confUuid);
            // Merges: parameters not named in the edit keep their values, and the owner stays as
            // subscribeConference set it.
            for (const auto& p : params)
                r.params[p.first] = p.second;
            r.updated = ++_s->clock;
        }
        editConference_end(call, true, StrStrMap{{"confUuid", confUuid}});
    }
    void cancelSubscribedConference_begin(const Handle<ServerCall>& call, const String& confUuid, const String&,
                                          const StrStrMap&) override
    {
        {
            std::lock_guard<std::mutex> g(_s->mu);
            State::Reservation& r = live(confUuid);
            // Only marked, not erased. live refuses it from now on, so a second cancel or a later
            // edit gets "conf-not-found".
            r.deleted = true;
            r.updated = ++_s->clock;
        }
        cancelSubscribedConference_end(call, true, StrStrMap{{"confUuid", confUuid}});
    }
    void deleteReserveConference_begin(const Handle<ServerCall>& call, const String&, const StrVec& conferences,
                                       const StrStrMap&) override
    {
        {
            std::lock_guard<std::mutex> g(_s->mu);
            // Every uuid is checked before the first is erased, so one bad uuid leaves all
            // reservations in place. Unlike a cancel, the erase leaves no entry behind.
            for (const String& c : conferences)
                live(c);
            for (const String& c : conferences)
                _s->reservations.erase(c.c_str());
            ++_s->clock;
        }
        deleteReserveConference_end(call, true, StrStrMap());
    }
    // The user's reservations changed after `since` (all live ones for 0): "first" the uuids
    // changed or added, "second" those cancelled, comma-separated; the update counter.
    void queryConferences_begin(const Handle<ServerCall>& call, const String& userId, long long since) override
    {
        std::string changed, gone;
        long long now = 0;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            for (const auto& r : _s->reservations) {
                // Say conf-1 was added at clock 1, conf-2 at 2, and conf-1 cancelled at 3. With
                // since 1, conf-2 is changed and conf-1 gone; with since 2 only conf-1 is
                // reported, as gone; with since 0 only conf-2, as changed. In each case the
                // counter returned is 3.
                if (r.second.userId != userId.c_str() || r.second.updated <= since)
                    continue;
                // A client asking from 0 has been told of no reservation yet, so a cancelled one
                // is no news to it.
                if (r.second.deleted && since == 0)
                    continue;
                std::string& to = r.second.deleted ? gone : changed;
                to += (to.empty() ? "" : ",") + r.first;
            }
            // Read under the same lock as the list, so a client that sends it back as `since`
            // misses no change made in between.
            now = _s->clock;
        }
        queryConferences_end(call, true, since != 0, changed.c_str(), gone.c_str(), String(), now);
    }
    // The reservation's parameters as "key=value" lines, "confUuid" among them.
    void queryConferenceById_begin(const Handle<ServerCall>& call, const String& id, int) override
    {
        std::string detail;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            // A copy, so that "confUuid" appears in the answer without being stored in the
            // reservation.
            StrStrMap out = live(id).params;
            out["confUuid"] = id;
            for (const auto& p : out)
                detail += std::string(p.first.c_str()) + "=" + p.second.c_str() + "\n";
        }
        queryConferenceById_end(call, true, detail.c_str());
    }
    // Managed conferences run in the room engine.
    void startConference_begin(const Handle<ServerCall>& call, const String& userId, int, const String& roomId,
                               const StrStrMap&) override
    {
        StrStrMap a;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            // Starts the conference or joins the one already running under this id; both go
            // through open.
            a = _s->open(roomId.c_str(), userId.c_str());
            State::Room& r = _s->rooms[roomId.c_str()];
            // Whoever starts the room first becomes chairman; a later start by someone else joins
            // without taking the chair.
            if (r.chairman.empty())
                r.chairman = userId.c_str();
        }
        startConference_end(call, true, a);
    }
    void startSubOrJoin_begin(const Handle<ServerCall>& call, const String& roomId, const String& userId,
                              const StrStrMap&) override
    {
        StrStrMap a;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            // Unlike startConference this must not create a room, so the check comes before open.
            if (!_s->rooms.count(roomId.c_str()))
                refuse("room-not-found");
            a = _s->open(roomId.c_str(), userId.c_str());
        }
        startSubOrJoin_end(call, true, a);
    }
    void leaveConference2_begin(const Handle<ServerCall>& call, const String& confId, const String& clientId,
                                const String&, const StrStrMap&) override
    {
        {
            std::lock_guard<std::mutex> g(_s->mu);
            auto it = _s->rooms.find(confId.c_str());
            // An unknown room and a client who is not in it get the same refusal. The erase is
            // part of the test: when it succeeds the member is already gone.
            if (it == _s->rooms.end() || !it->second.members.erase(clientId.c_str()))
                refuse("room-not-found");
        }
        // The engine is told after the lock is released, and only when the member really was in
        // the room.
        if (_s->engine)
            _s->engine->scriptLeave(confId.c_str(), clientId.c_str(), "leave");
        leaveConference2_end(call, true, StrStrMap());
    }
    void closeConference_begin(const Handle<ServerCall>& call, const String& confId, const String&,
                               const StrStrMap&) override
    {
        {
            std::lock_guard<std::mutex> g(_s->mu);
            auto it = _s->rooms.find(confId.c_str());
            if (it == _s->rooms.end())
                refuse("room-not-found");
            // The number has to go first: it is read through the iterator, which the next line
            // makes invalid.
            _s->numbers.erase(it->second.number);
            _s->rooms.erase(it);
        }
        // Held in a local until after the answer, as in ChannelPart's destroy.
        std::shared_ptr<void> relay = _s->detachRelay(confId.c_str());
        closeConference_end(call, true, StrStrMap());
    }

    // Members removed from a conference ("members" comma-separated) leave the room engine too.
    void deleteMember_begin(const Handle<ServerCall>& call, const String& confId, const String& members, const String&,
                            const StrStrMap&) override
    {
        // Parsed before the lock is taken; a malformed list is refused here with nothing changed.
        std::vector<std::string> gone = list(members);
        {
            std::lock_guard<std::mutex> g(_s->mu);
            State::Room& r = room(confId);
            // Two passes: all names are checked, then all removed. One unknown name refuses the
            // call and leaves everyone in the room.
            for (const std::string& m : gone)
                if (!r.members.count(m))
                    refuse("bad-argument");
            for (const std::string& m : gone) {
                r.members.erase(m);
                // Properties go with the member, so someone who joins again later starts without
                // the old name, role or mute.
                r.props.erase(m);
            }
        }
        if (_s->engine)
            for (const std::string& m : gone)
                _s->engine->scriptLeave(confId.c_str(), m, "kick");
        deleteMember_end(call, true, StrStrMap());
    }
    void delayConference_begin(const Handle<ServerCall>& call, const String& confId, int delay, const String&,
                               const StrStrMap&) override
    {
        if (delay <= 0)
            refuse("bad-argument");
        StrStrMap reply;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            State::Room& r = room(confId);
            // Delays add up and the answer is the sum: 30 and then 15 minutes give "45".
            r.delayed += delay;
            reply["delay"] = std::to_string(r.delayed).c_str();
        }
        delayConference_end(call, true, reply);
    }
    void lockConference_begin(const Handle<ServerCall>& call, int lock, const String& confId, const String&,
                              const StrStrMap&) override
    {
        {
            std::lock_guard<std::mutex> g(_s->mu);
            // Any non-zero value locks; the answer is reduced to "1" or "0" in the same way.
            room(confId).locked = lock != 0;
        }
        lockConference_end(call, true, StrStrMap{{"lock", lock ? "1" : "0"}});
    }
    // Only the chairman (or anyone while there is none) hands the chair to another member.
    void changChairman_begin(const Handle<ServerCall>& call, const String& confId, const String& clientId,
                             const String& newChairman, const StrStrMap&) override
    {
        {
            std::lock_guard<std::mutex> g(_s->mu);
            State::Room& r = room(confId);
            // Both tests stand in one condition and give the same refusal: the caller must hold
            // the chair if somebody does, and the new chairman must be a member.
            if ((!r.chairman.empty() && r.chairman != clientId.c_str()) || !r.members.count(newChairman.c_str()))
                refuse("bad-argument");
            r.chairman = newChairman.c_str();
        }
        changChairman_end(call, true, StrStrMap{{"chairman", newChairman}});
    }
    // The conference as "key=value" lines: its attributes, chairman, lock, delay, members and
    // each member's properties ("member.<uri>.<property>").
    void queryConferenceInfo_begin(const Handle<ServerCall>& call, const String& id, int) override
    {
        std::string detail;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            State::Room& r = room(id);
            // Starts from the room's attributes and adds the rest to the map, from which the lines
            // are written last.
            StrStrMap out = _s->attrs(id.c_str());
            out["chairman"] = r.chairman.c_str();
            out["locked"] = r.locked ? "1" : "0";
            out["delay"] = std::to_string(r.delayed).c_str();
            std::string all;
            for (const std::string& m : r.members)
                all += (all.empty() ? "" : ",") + m;
            out["members"] = all.c_str();
            // With the "member." prefix a property cannot collide with "chairman", "members" or
            // another fixed key. Role 2 of member u1 becomes "member.u1.role=2".
            for (const auto& [m, props] : r.props)
                for (const auto& [k, v] : props)
                    out[("member." + m + "." + k).c_str()] = v.c_str();
            for (const auto& p : out)
                detail += std::string(p.first.c_str()) + "=" + p.second.c_str() + "\n";
        }
        queryConferenceInfo_end(call, true, detail.c_str());
    }
    void editMemberName_begin(const Handle<ServerCall>& call, const String& confId, const String& displayName,
                              const String& memberUri, const String&) override
    {
        // Stored under the name that exportExcelMembers reads for its second column; the two must
        // agree.
        setProp(confId, memberUri.c_str(), "displayName", displayName.c_str());
        editMemberName_end(call, true, StrStrMap());
    }
    void memberRoleChange_begin(const Handle<ServerCall>& call, const String& confId, const String&,
                                const String& memberUri, int role, const StrStrMap&) override
    {
        // Kept as decimal text under "role", which is the third column of the export.
        setProp(confId, memberUri.c_str(), "role", std::to_string(role));
        memberRoleChange_end(call, true, StrStrMap());
    }
    // A property of the members named ("members" comma-separated; empty: every member).
    void manageConfUsersProperty_begin(const Handle<ServerCall>& call, const String& confId, int, const String&,
                                       const String& members, const String& property, int value,
                                       const StrStrMap&) override
    {
        setProps(confId, members, property, std::to_string(value));
        manageConfUsersProperty_end(call, true, StrStrMap());
    }
    void manageConfUsersStrProperty_begin(const Handle<ServerCall>& call, const String& confId, int, const String&,
                                          const String& members, const String& property, const String& value,
                                          const StrStrMap&) override
    {
        setProps(confId, members, property, value.c_str());
        manageConfUsersStrProperty_end(call, true, StrStrMap());
    }
    // The members as CSV lines: uri, display name, role.
    void exportExcelMembers_begin(const Handle<ServerCall>& call, const String& confId, const String&,
                                  const StrStrMap&) override
    {
        std::string text = "member,displayName,role\n";
        {
            std::lock_guard<std::mutex> g(_s->mu);
            State::Room& r = room(confId);
            for (const std::string& m : r.members) {
                // operator[] fills in empty texts for what was never set, so the columns keep
                // their places: a member u1 with role 2 and no name gives "u1,,2".
                auto& p = r.props[m];
                text += m + "," + p["displayName"] + "," + p["role"] + "\n";
            }
        }
        exportExcelMembers_end(call, true, text.c_str());
    }
    // The invited user turns the invitation down.
    void rejectConferenceInvite_begin(const Handle<ServerCall>& call, const String& roomId, const String& userId,
                                      const StrStrMap&) override
    {
        {
            std::lock_guard<std::mutex> g(_s->mu);
            // Erasing is also the check: it removes nothing when this user has no invitation to
            // this room, and that is refused. A second rejection is therefore refused as well.
            if (!_s->invited.erase({roomId.c_str(), userId.c_str()}))
                refuse("not-invited");
        }
        rejectConferenceInvite_end(call, true);
    }
    // A reservation's members ("members", comma-separated).
    void addReserveConferenceMember_begin(const Handle<ServerCall>& call, const String& confId, const String&,
                                          const String& memberInfo, const StrStrMap&) override
    {
        if (memberInfo.empty())
            refuse("bad-argument");
        {
            std::lock_guard<std::mutex> g(_s->mu);
            State::Reservation& r = live(confId);
            // The stored value may be in either form that list reads, since it came from the
            // client as it was. It is written back comma-separated: ["a","b"] with c added becomes
            // "a,b,c".
            std::vector<std::string> m = list(r.params["members"]);
            if (std::find(m.begin(), m.end(), memberInfo.c_str()) == m.end())
                m.push_back(memberInfo.c_str());
            r.params["members"] = join(m).c_str();
            // The reservation counts as changed even when the member was in the list already.
            r.updated = ++_s->clock;
        }
        addReserveConferenceMember_end(call, true, StrStrMap{{"confUuid", confId}});
    }
    void removeReserveConferenceMember_begin(const Handle<ServerCall>& call, const String& confId, const String& userId,
                                             const StrStrMap&) override
    {
        {
            std::lock_guard<std::mutex> g(_s->mu);
            State::Reservation& r = live(confId);
            std::vector<std::string> m = list(r.params["members"]);
            auto it = std::find(m.begin(), m.end(), userId.c_str());
            // Removing someone who is not in the list is refused, and the clock stays where it
            // was.
            if (it == m.end())
                refuse("bad-argument");
            m.erase(it);
            r.params["members"] = join(m).c_str();
            r.updated = ++_s->clock;
        }
        removeReserveConferenceMember_end(call, true, StrStrMap{{"confUuid", confId}});
    }
    // A member's message goes to every other member's "PLONConf.notify".
    void sendMemberMessage_begin(const Handle<ServerCall>& call, const String& confId, const String& userId,
                                 const StrStrMap& values, const Common::Stream&) override
    {
        // The pushes are collected under the lock and sent after it, because State::push takes the
        // same mutex.
        std::vector<Push> out;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            State::Room& r = room(confId);
            if (!r.members.count(userId.c_str()))
                refuse("bad-argument");
            for (const std::string& m : r.members) {
                if (m == userId.c_str())
                    continue;
                Push p{m, "PLONConf.notify", confId.c_str(), {{"from", userId.c_str()}}};
                for (const auto& kv : values)
                    p.params[kv.first.c_str()] = kv.second.c_str();
                out.push_back(std::move(p));
            }
        }
        for (Push& p : out)
            _s->push(std::move(p));
        sendMemberMessage_end(call, true);
    }
    // Members (a member list) invited to a managed conference: each one's
    // "PLONInvite" with "type" "invite", the inviter as "userId" and the call's parameters
    // ("Notify.IM" among them); rejectConferenceInvite then turns it down. On a service the
    // inviter is the calling session's user.
    void shareConference_begin(const Handle<ServerCall>& call, const String& confId, const String& members,
                               const String& userId, const StrStrMap& params) override
    {
        std::vector<std::string> named = list(members);
        if (named.empty())
            refuse("bad-argument");
        Resolver resolve;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            // The resolver is copied out and called without the lock, so it may take its time or
            // call back in.
            resolve = _s->resolver;
        }
        std::string from = userId.c_str();
        if (resolve) {
            // With a resolver the session's own "__uid", when there is one, decides who the
            // inviter is; the userId argument counts only without it. For uid 42 the resolver is
            // asked for "uid:42".
            const std::string caller = call->getParam("__uid").c_str();
            from = resolve(caller.empty() ? from : "uid:" + caller);
            // Names are replaced by their resolved form, the same form that notify uses when it
            // looks an invitation up. One name that cannot be resolved refuses the whole call
            // before any invitation is stored.
            for (std::string& m : named)
                if ((m = resolve(m)).empty())
                    refuse("bad-argument");
        }
        std::vector<Push> out;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            // Called only for its refusal of an unknown room; the result is not needed.
            room(confId);
            for (const std::string& m : named) {
                _s->invited[{confId.c_str(), m}] = from;
                Push p{m, "PLONInvite", confId.c_str(), {}};
                for (const auto& kv : params)
                    p.params[kv.first.c_str()] = kv.second.c_str();
                // Set after the caller's parameters have been copied, so "type" and "userId"
                // cannot be replaced by them.
                p.params["type"] = "invite";
                p.params["userId"] = from;
                out.push_back(std::move(p));
            }
        }
        for (Push& p : out)
            _s->push(std::move(p));
        shareConference_end(call, true, StrStrMap{{"members", join(named).c_str()}});
    }
    // Members' media (all of them when none is named): kind 0 audio ("audioMuted" 1 for a
    // non-zero value), kind 1 video ("videoOpen" 1 for a non-zero value).
    void mediaController_begin(const Handle<ServerCall>& call, int value, int kind, const String& confId,
                               const String& members, const String&, const StrStrMap&) override
    {
        if (kind != 0 && kind != 1)
            refuse("bad-argument");
        // The property name is also the key in the answer. Both values are stored as "1" or "0",
        // whatever non-zero number came in.
        const char* property = kind == 0 ? "audioMuted" : "videoOpen";
        setProps(confId, members, property, value ? "1" : "0");
        mediaController_end(call, true, StrStrMap{{property, value ? "1" : "0"}});
    }
    // Role (command 0) or state (command 1) bits of a member (the caller when none is named):
    // the bits of the mask take the value's; "roles" or "states" is the new word.
    void roleStateCommand_begin(const Handle<ServerCall>& call, const String& confId, const String& clientId,
                                const String& memberUri, int command, int mask, int value) override
    {
        if (command != 0 && command != 1)
            refuse("bad-argument");
        // An empty member address means that the caller acts on itself; the membership check below
        // then applies to the caller.
        const std::string member = memberUri.empty() ? clientId.c_str() : memberUri.c_str();
        const char* key = command == 0 ? "roles" : "states";
        unsigned word = 0;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            State::Room& r = room(confId);
            if (!r.members.count(member))
                refuse("bad-argument");
            std::string& held = r.props[member][key];
            const unsigned old = static_cast<unsigned>(std::strtoul(held.c_str(), nullptr, 10));
            // Bits outside the mask stay, bits inside are taken from value. With an old word of 5,
            // mask 3 and value 2: 5 & ~3 is 4, 2 & 3 is 2, and the new word is 6. A word not set
            // before is an empty text, which strtoul reads as 0.
            word = (old & ~static_cast<unsigned>(mask)) | (static_cast<unsigned>(value) & static_cast<unsigned>(mask));
            held = std::to_string(word);
        }
        roleStateCommand_end(call, true, StrStrMap{{key, std::to_string(word).c_str()}});
    }
    // The user's conferences by state, comma-separated: 0 reserved (live reservations), 1 running
    // (managed conferences the user is in), 2 cancelled reservations, 3 all of them; -1 the number
    // of all. The two further values page the list (offset, count; a count of 0 runs to the end).
    void queryConferences2_begin(const Handle<ServerCall>& call, const String& userId, int state, int offset,
                                 int count) override
    {
        if (state < -1 || state > 3 || offset < 0 || count < 0)
            refuse("bad-argument");
        std::vector<std::string> ids;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            const std::string user = userId.c_str();
            for (const auto& [uuid, r] : _s->reservations)
                if (r.userId == user && (state == 3 || state == -1 || state == (r.deleted ? 2 : 0)))
                    ids.push_back(uuid);
            if (state == 1 || state == 3 || state == -1)
                for (const auto& [id, r] : _s->rooms)
                    if (r.members.count(user))
                        ids.push_back(id);
        }
        // The number covers the whole list; offset and count play no part in it.
        if (state == -1) {
            queryConferences2_end(call, true, std::to_string(ids.size()).c_str());
            return;
        }
        // Both ends are clamped to the list, so a page past the end is empty and not an error.
        // With 5 ids, offset 3 and count 4 give from 3 and to 5, two ids; offset 9 gives 5 and 5,
        // none.
        const size_t from = std::min(ids.size(), static_cast<size_t>(offset));
        const size_t to = count == 0 ? ids.size() : std::min(ids.size(), from + static_cast<size_t>(count));
        queryConferences2_end(call, true, join(std::vector<std::string>(ids.begin() + from, ids.begin() + to)).c_str());
    }
    // A member may chat (with a member, when one is named) unless its "chatPermission" property
    // is "0" (manageConfUsersProperty sets it).
    void validChatPermission_begin(const Handle<ServerCall>& call, const String& confId, int chatType,
                                   const String& clientId, const String& chatMember, const StrStrMap&) override
    {
        {
            std::lock_guard<std::mutex> g(_s->mu);
            State::Room& r = room(confId);
            const std::string from = clientId.c_str(), to = chatMember.c_str();
            // The sender must be in the room, and so must the partner when one is named; an empty
            // chatMember means no particular partner.
            if (!r.members.count(from) || (!to.empty() && !r.members.count(to)))
                refuse("bad-argument");
            auto p = r.props.find(from);
            // The property must be present and "0" to forbid; a member nobody has set it for may
            // chat. find is used so that asking leaves no empty entry behind.
            if (p != r.props.end() && p->second.count("chatPermission") && p->second["chatPermission"] == "0")
                refuse("bad-argument");
        }
        validChatPermission_end(call, true, StrStrMap{{"chatType", std::to_string(chatType).c_str()}});
    }
    // An acknowledgement is kept once per id.
    void ack_begin(const Handle<ServerCall>& call, const String& ackId, const String& userId) override
    {
        if (ackId.empty())
            refuse("bad-argument");
        {
            std::lock_guard<std::mutex> g(_s->mu);
            // A set, so a repeated acknowledgement changes nothing and is still answered as a
            // success.
            _s->acks.insert({userId.c_str(), ackId.c_str()});
        }
        ack_end(call, true);
    }

private:
    // A member list: a JSON array of texts (as apps pass them) or comma-separated; a malformed
    // array is refused.
    static std::vector<std::string> list(const String& text)
    {
        std::vector<std::string> out;
        const std::string t = text.c_str();
        if (!t.empty() && t[0] == '[') {
            // The tokener accepts no more than four levels of nesting; a list needs just one.
            json_tokener* tok = json_tokener_new_ex(4);
            json_object* a = tok ? json_tokener_parse_ex(tok, t.c_str(), static_cast<int>(t.size())) : nullptr;
            // Success alone does not prove that the whole text was an array: with `["a"] x` the
            // parser stops after the bracket, and its end falls short of the text's length.
            const bool whole =
                tok && json_tokener_get_error(tok) == json_tokener_success && json_tokener_get_parse_end(tok) == t.size();
            bool ok = whole && a && json_object_is_type(a, json_type_array);
            // ok is tested before the length is asked for, so a null or something other than an
            // array never gets that far. The first element that is not a text, a JSON null
            // included, ends the loop and leads to a refusal.
            for (size_t i = 0; ok && i < json_object_array_length(a); ++i) {
                json_object* e = json_object_array_get_idx(a, i);
                ok = json_object_is_type(e, json_type_string);
                // Empty texts are left out rather than refused, as in the comma form.
                if (ok && json_object_get_string_len(e) > 0)
                    out.push_back(json_object_get_string(e));
            }
            // The texts were copied into `out` before this, as they belong to the object. Object
            // and tokener are freed ahead of the refusal below, because its exception would skip
            // anything that follows.
            json_object_put(a);
            if (tok)
                json_tokener_free(tok);
            if (!ok)
                refuse("bad-argument");
            return out;
        }
        std::stringstream in(t);
        // "a,,b" gives a and b. Blanks are not trimmed, so "a, b" gives "a" and " b".
        for (std::string item; std::getline(in, item, ',');)
            if (!item.empty())
                out.push_back(item);
        return out;
    }
    // The reverse of list for its comma form; no items give an empty text.
    static std::string join(const std::vector<std::string>& items)
    {
        std::string out;
        for (const std::string& i : items)
            out += (out.empty() ? "" : ",") + i;
        return out;
    }
    // A managed conference by its room; holds mu.
    State::Room& room(const String& confId)
    {
        // The reference returned is good only while the caller keeps mu, since closing the
        // conference erases the entry.
        auto it = _s->rooms.find(confId.c_str());
        if (it == _s->rooms.end())
            refuse("room-not-found");
        return it->second;
    }
    // Takes the lock itself, so a handler must call it without holding mu. The same goes for
    // setProps.
    void setProp(const String& confId, const std::string& member, const std::string& key, const std::string& value)
    {
        std::lock_guard<std::mutex> g(_s->mu);
        State::Room& r = room(confId);
        if (!r.members.count(member))
            refuse("bad-argument");
        r.props[member][key] = value;
    }
    void setProps(const String& confId, const String& members, const String& property, const std::string& value)
    {
        if (property.empty())
            refuse("bad-argument");
        std::lock_guard<std::mutex> g(_s->mu);
        State::Room& r = room(confId);
        std::vector<std::string> named = list(members);
        // No names means everyone in the room. A list whose entries are all empty, such as ",",
        // ends up here too.
        if (named.empty())
            named.assign(r.members.begin(), r.members.end());
        // All names are checked before anything is written, so a refusal leaves no member changed.
        for (const std::string& m : named)
            if (!r.members.count(m))
                refuse("bad-argument");
        for (const std::string& m : named)
            r.props[m][property.c_str()] = value;
    }
    // Expects mu held, and the reference lasts as long as the lock. A cancelled reservation is
    // refused just like an unknown one.
    State::Reservation& live(const String& uuid)
    {
        auto it = _s->reservations.find(uuid.c_str());
        if (it == _s->reservations.end() || it->second.deleted)
            refuse("conf-not-found");
        return it->second;
    }
    StateP _s;
};

class SipPart : public SipGatewayEntry::mirror::SipGatewayEntryRecorder {
public:
    explicit SipPart(StateP s) : _s(std::move(s)) {}
    void invite_begin(const Handle<ServerCall>& call, const String& confNum, const String& password, const String& callee,
                      const String& caller, const String& coreNetId, const String& extra) override
    {
        (void)password, (void)caller, (void)coreNetId, (void)extra;
        std::string room;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            // Dialling out works on a room that exists already. A text that is no number turns
            // into 0, which no room has, and is refused.
            room = _s->roomOfNumber(std::atoll(confNum.c_str()));
            if (room.empty())
                refuse("room-not-found");
            if (callee.empty())
                refuse("sip-refused");
            // The callee joins like any other member, under a name of its own kind: "100" becomes
            // "sip:100" in the member list and in the engine.
            _s->open(room, std::string("sip:") + callee.c_str());
        }
        invite_end(call, true);
    }

private:
    StateP _s;
};

// The room instance's operations; signal is the carrier's.
class InstancePart : public PLON::mirror::PLONIRecorder {
public:
    explicit InstancePart(StateP s) : _s(std::move(s)) {}
    bool __ex(const Handle<ServerCall>& call, const String& cmd, const Common::IputStreamPtr& in) override
    {
        // Returning false makes Joined offer the command to its second servant, the carrier.
        // Handled here, the signal would never reach it.
        if (cmd == "signal.PLONI.PLON")
            return false;
        return PLON::mirror::PLONIRecorder::__ex(call, cmd, in);
    }
    // invite: kept and pushed to the target's "PLONInvite"; decline: only by an invited member,
    // to the inviter's "PLONNotify"; cancel: the invitation dropped, the target told.
    void notify_begin(const Handle<ServerCall>& call, const String& roomId, const StrStrMap& params, const String& target) override
    {
        std::string type = get(params, "type");
        std::string room = roomId.c_str();
        std::string from = get(params, "userId");
        // The sender comes from the parameters, else from the call itself; with a resolver both
        // give way to the session's "__uid" when it is set.
        if (from.empty())
            from = call->getParam("userId").c_str();
        std::string to = target.c_str();
        Resolver resolve;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            resolve = _s->resolver;
        }
        if (resolve) {
            // A session speaks as its own user only; users are named one way.
            const std::string caller = call->getParam("__uid").c_str();
            from = resolve(caller.empty() ? from : "uid:" + caller);
            // An empty target is left alone instead of being resolved, and the check below refuses
            // it. One that resolves to nothing is refused there as well.
            to = to.empty() ? to : resolve(to);
        }
        if (to.empty() || (type != "invite" && type != "decline" && type != "cancel"))
            refuse("bad-argument");
        // Decline and cancel keep this receiver; only an invitation changes it to "PLONInvite".
        Push p{to, "PLONNotify", room, {}};
        for (const auto& kv : params)
            p.params[kv.first.c_str()] = kv.second.c_str();
        // Replaces the "userId" copied from the parameters, so the target sees the resolved sender
        // and not what the client wrote.
        if (resolve)
            p.params["userId"] = from;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            if (!_s->rooms.count(room))
                refuse("room-not-found");
            if (type == "invite") {
                // The key is always the invited user. When A invites B into r1, (r1, B) holds A.
                // B's decline has B as sender and A as target, A's cancel the reverse, and both
                // must find (r1, B); hence the two ways of building the key below.
                _s->invited[{room, to}] = from;
                p.receiver = "PLONInvite";
            } else {
                // decline: the invited user to the inviter; cancel: the inviter (when known) to the invited.
                auto it = _s->invited.find(type == "decline" ? std::make_pair(room, from) : std::make_pair(room, to));
                if (it == _s->invited.end() || (type == "cancel" && !from.empty() && it->second != from))
                    refuse("not-invited");
                // An invitation is used up by its decline or cancel, so repeating either is
                // refused.
                _s->invited.erase(it);
            }
        }
        _s->push(std::move(p));
        notify_end(call, true);
    }
    void candidateReject_begin(const Handle<ServerCall>& call, const String& userId) override
    {
        {
            std::lock_guard<std::mutex> g(_s->mu);
            State::Room& r = room(call);
            auto it = std::find(r.candidates.begin(), r.candidates.end(), userId.c_str());
            if (it == r.candidates.end())
                refuse("not-invited");
            r.candidates.erase(it);
        }
        candidateReject_end(call, true);
    }
    void importCandidate_begin(const Handle<ServerCall>& call, const StrVec& candidates) override
    {
        {
            std::lock_guard<std::mutex> g(_s->mu);
            State::Room& r = room(call);
            for (const String& c : candidates)
                if (std::find(r.candidates.begin(), r.candidates.end(), c.c_str()) == r.candidates.end())
                    r.candidates.push_back(c.c_str());
        }
        importCandidate_end(call, true);
    }
    void join_begin(const Handle<ServerCall>& call, const String&, const StrStrMap& params) override
    {
        StrStrMap a;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            // Only for its refusal: open on the next line would create the room if it were
            // missing.
            room(call);
            a = _s->open(roomOfOid(call->getOid().c_str()), get(params, "clientId"));
        }
        join_end(call, true, a);
    }

private:
    // One instance object serves all rooms, so the room comes from the object id the call was sent
    // to. Expects mu held, like the reference it returns.
    State::Room& room(const Handle<ServerCall>& call)
    {
        auto it = _s->rooms.find(roomOfOid(call->getOid().c_str()));
        if (it == _s->rooms.end())
            refuse("room-not-found");
        return it->second;
    }
    StateP _s;
};

// Without media servers, a probe peer is a loopback UDP port that echoes every datagram until
// stopped.
class UdpEcho {
public:
    // A failure leaves the port at 0 and starts no thread; the owner has to check port() before
    // using it. The address is zeroed, so bind asks for port 0, the system picks a free one and
    // getsockname reads it back.
    UdpEcho()
    {
        _fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (_fd < 0 || bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        _port = ntohs(a.sin_port);
        // Started last, when socket and port are settled, because run uses the socket at once.
        _thread = std::thread([this] { run(); });
    }
    ~UdpEcho()
    {
        // The thread sees the flag when its poll returns, at most about 20 ms later on a quiet
        // socket. The socket is closed only after the join; closed earlier, its number could be
        // reused while the thread still polls it.
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        if (_fd >= 0)
            close(_fd);
    }
    int port() const { return _port; }

private:
    void run()
    {
        unsigned char buf[2048];
        while (!_stop) {
            pollfd p{_fd, POLLIN, 0};
            // Covers a timeout and an error alike; either way the loop goes round and looks at the
            // stop flag.
            if (poll(&p, 1, 20) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t n = sizeof from;
            ssize_t got = recvfrom(_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got > 0)
                sendto(_fd, buf, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), n);
        }
    }
    int _fd = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    // Declared last, so that the flag and the socket exist before it and are still there while it
    // is joined.
    std::thread _thread;
};

// The probe peers of the transport test. With an Endpoint server (setEndpoint), start gives its
// object id and a pairing argument, and a ProbePeer connects with them: the client's media
// connection made with the two pairs with it. Without one, both ids name a UdpEcho
// ("Probe/<n>:udp -h 127.0.0.1 -p P;"). Stop ends the peer of "id" = n, or without an id the
// calling session's peers; a session's new start ends its earlier ones (a client runs one test
// at a time, and its stop is sent without waiting for an answer, so it may be lost). Peers end
// after the answer, outside the lock: their threads take a while to join.
class ProbePart : public BandwidthDetection::mirror::BandwidthDetectionRecorder {
public:
    using Info = ConfObjects::ProbeInfo;
    // Bounds the sockets and threads that clients can have open at once.
    static constexpr size_t kMaxPeers = 32;

    void setEndpoint(std::function<std::string()> endpoint)
    {
        std::lock_guard<std::mutex> g(_mu);
        _endpoint = std::move(endpoint);
    }
    void start_begin(const Handle<ServerCall>& call, const StrStrMap&) override
    {
        const std::string owner = call->getParam("__sessionId").c_str();
        std::function<std::string()> endpointOf;
        // Peers are moved in here under the lock and destroyed outside it. Their destructors wait
        // for threads, and other probe calls would wait with them.
        std::vector<std::unique_ptr<Peer>> gone;
        int id = 0;
        {
            std::lock_guard<std::mutex> g(_mu);
            endpointOf = _endpoint;
            // A call without a session has no owner to go by and ends no earlier peers.
            if (!owner.empty())
                takeOwned(owner, gone);
            id = ++_next;
        }
        // Ends the session's earlier peers now, and leaves the vector empty for its second use
        // below.
        gone.clear();
        auto peer = std::make_unique<Peer>();
        peer->owner = owner;
        const std::string endpoint = endpointOf ? endpointOf() : std::string();
        std::string first, second;
        if (endpoint.empty()) {
            peer->udp = std::make_unique<UdpEcho>();
            if (peer->udp->port() == 0)
                refuse("probe-unavailable");
            first = second = "Probe/" + std::to_string(id) + ":udp -h 127.0.0.1 -p " + std::to_string(peer->udp->port()) + ";";
        } else {
            peer->pair = "probe-" + std::to_string(id) + "-" + nonce();
            // The peer is connected before the client hears of the pair. When start fails, the
            // exception destroys the peer, which is not in the map yet.
            peer->media = std::make_unique<ProbePeer>("Probe" + std::to_string(id));
            if (!peer->media->start(endpoint, peer->pair))
                refuse("probe-unavailable");
            first = endpoint;
            second = peer->pair;
        }
        peer->first = first;
        {
            std::lock_guard<std::mutex> g(_mu);
            // The limit is checked at the moment of adding, under the lock, because peers are
            // built outside it and several calls may arrive here together. A peer over the limit
            // goes to `gone` and ends when the refusal unwinds.
            if (_peers.size() >= kMaxPeers) {
                gone.push_back(std::move(peer));
            } else {
                _peers[id] = std::move(peer);
            }
        }
        // `gone` was emptied above, so anything in it now is the new peer that found no place.
        if (!gone.empty())
            refuse("probe-unavailable");
        start_end(call, true, first.c_str(), second.c_str());
    }
    void stop_begin(const Handle<ServerCall>& call, const StrStrMap& params) override
    {
        std::vector<std::unique_ptr<Peer>> gone;
        {
            std::lock_guard<std::mutex> g(_mu);
            const std::string id = get(params, "id");
            if (id.empty()) {
                takeOwned(call->getParam("__sessionId").c_str(), gone);
            } else {
                auto it = _peers.find(std::atoi(id.c_str()));
                if (it != _peers.end()) {
                    gone.push_back(std::move(it->second));
                    _peers.erase(it);
                }
            }
        }
        // Peers that were found stay in `gone` until the handler returns, which is after the
        // answer.
        if (gone.empty())
            refuse("probe-not-found");
        stop_end(call, true);
    }
    std::vector<Info> infos()
    {
        std::vector<Info> out;
        std::lock_guard<std::mutex> g(_mu);
        for (const auto& [id, p] : _peers) {
            Info i;
            i.id = id;
            i.owner = p->owner;
            i.firstOid = p->first;
            i.pair = p->pair;
            // Only a media peer has a connection and rates to report; for an echo these fields
            // keep their defaults.
            if (p->media) {
                ProbePeer::Info m = p->media->info();
                i.media = true;
                i.connected = m.connected;
                i.wantKbps = m.wantKbps;
                i.rates = m.rates;
                i.totals = m.totals;
            }
            out.push_back(std::move(i));
        }
        return out;
    }
    void endAll()
    {
        std::map<int, std::unique_ptr<Peer>> gone;
        {
            std::lock_guard<std::mutex> g(_mu);
            // The map is swapped out and the lock released before `gone` is destroyed, so peers
            // end outside the lock here too.
            gone.swap(_peers);
        }
    }

private:
    // One of the two pointers is set, depending on whether start got an endpoint. `pair` stays
    // empty for an echo.
    struct Peer {
        std::string owner, first, pair;
        std::unique_ptr<UdpEcho> udp;
        std::unique_ptr<ProbePeer> media;
    };
    // Holds _mu.
    void takeOwned(const std::string& owner, std::vector<std::unique_ptr<Peer>>& into)
    {
        for (auto it = _peers.begin(); it != _peers.end();) {
            if (it->second->owner == owner) {
                into.push_back(std::move(it->second));
                // erase returns the next entry, so the loop steps forward only in the other
                // branch; stepping in both would skip a peer.
                it = _peers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Pairing arguments of another run of the service never meet this one's.
    static std::string nonce()
    {
        std::random_device rd;
        // Eight hex digits and the closing null.
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rd()));
        return buf;
    }
    // The probe part's own lock, apart from State::mu; this servant does not use the shared state
    // at all.
    std::mutex _mu;
    std::function<std::string()> _endpoint;
    int _next = 0;
    std::map<int, std::unique_ptr<Peer>> _peers;
};

// Keeps the servants by their real types, since ConfObjects calls methods on them, such as infos,
// that a plain object server lacks.
struct Servants {
    Handle<ChannelPart> channel;
    Handle<PloneePart> plone;
    Handle<EventPart> event;
    Handle<ConfPart> conf;
    Handle<SipPart> sip;
    Handle<InstancePart> instance;
    Handle<ProbePart> bwd;
};

} // namespace

// Gives the nested type its body while the servants themselves stay private to the unnamed
// namespace.
struct ConfObjects::Parts : Servants {};

ConfObjects::ConfObjects(wexo::test::RoomEngine* engine, wexo::test::TvmRelay* relay) : _s(std::make_shared<State>())
{
    _s->engine = engine;
    _s->relay = relay;
    _p = std::make_unique<Parts>();
    Parts& v = *_p;
    v.channel = new ChannelPart(_s);
    v.plone = new PloneePart(_s);
    v.event = new EventPart(_s);
    v.conf = new ConfPart(_s);
    v.sip = new SipPart(_s);
    v.instance = new InstancePart(_s);
    v.bwd = new ProbePart;
    // The commands that tests may fail or hold, by servant. fail and hold know no others, so a new
    // handler has to be entered here, or in the list below for the conference service, before it
    // can be scripted.
    std::vector<std::pair<Recorder*, std::vector<const char*>>> cmds = {
        {v.channel.get(), {"create.Channel.Channel", "destroy.Channel.Channel", "loadRegionConfigs.Channel.Channel",
                           "addRelay.Channel.Channel", "addRelay2.Channel.Channel", "addNewRelay.Channel.Channel"}},
        {v.plone.get(), {"create.PLONE.PLON", "query2.PLONE.PLON", "query.PLONE.PLON", "reserve.PLONE.PLON",
                         "sendCdStatistics.PLONE.PLON", "sendCdSubscribe.PLONE.PLON"}},
        {v.event.get(), {"getFileInfoList.EventService.Event"}},
        {v.sip.get(), {"invite.SipGatewayEntry.SipGatewayEntry"}},
        {v.instance.get(), {"notify.PLONI.PLON", "candidateReject.PLONI.PLON", "join.PLONI.PLON",
                            "importCandidate.PLONI.PLON"}},
        {v.bwd.get(), {"start.BandwidthDetection.BandwidthDetection", "stop.BandwidthDetection.BandwidthDetection"}},
    };
    for (const auto& c : cmds)
        for (const char* cmd : c.second)
            _s->ops[cmd] = c.first;
    for (const char* op : {"subscribeConference", "startConference", "queryConferences", "queryConferences2",
                           "editConference", "startSubOrJoin", "cancelSubscribedConference", "shareConference",
                           "deleteMember", "mediaController", "delayConference", "closeConference", "lockConference",
                           "ack", "sendMemberMessage", "changChairman", "queryConferenceInfo", "editMemberName",
                           "manageConfUsersProperty", "roleStateCommand", "queryConferenceById",
                           "rejectConferenceInvite", "memberRoleChange", "leaveConference2", "exportExcelMembers",
                           "manageConfUsersStrProperty", "validChatPermission", "deleteReserveConference",
                           "addReserveConferenceMember", "removeReserveConferenceMember"})
        _s->ops[std::string(op) + ".PLONConf.Conf"] = v.conf.get();
}

ConfObjects::~ConfObjects()
{
    // Ends the probe peers while the servant is still there; a call or a Joined elsewhere may keep
    // that servant alive past this object.
    _p->bwd->endAll();
    // Held calls refer to their servants, which refer to the state: let them go.
    std::vector<State::Held> held;
    std::lock_guard<std::mutex> g(_s->mu);
    // `held` was declared before the guard and is therefore destroyed after it, so the calls are
    // dropped with the mutex already released.
    held.swap(_s->held);
}

std::vector<std::pair<std::string, Handle<Common::ObjectServer>>> ConfObjects::servants()
{
    // The Joined objects are new on each call, but they share servants and state, so holds and
    // rooms are the same through any of them. "#Channel" answers two interfaces and therefore gets
    // two servants.
    const Parts& v = *_p;
    return {
        {"#Channel", new Joined(_s, v.channel.get(), v.plone.get())},
        {"#EventServiceServer", new Joined(_s, v.event.get())},
        {"#PLONConf", new Joined(_s, v.conf.get())},
        {"#SipGatewayEntry", new Joined(_s, v.sip.get())},
        {"#BandwidthDetection", new Joined(_s, v.bwd.get())},
    };
}

Handle<Common::ObjectServer> ConfObjects::roomInstance()
{
    return new Joined(_s, _p->instance.get());
}

Handle<Common::ServerLocator> ConfObjects::roomLocator(const Handle<Common::ObjectServer>& carrier)
{
    // The carrier goes second, so it gets just what the instance part turns down, the signal
    // command among it.
    return new RoomLocator(new Joined(_s, _p->instance.get(), carrier));
}

void ConfObjects::setResolver(Resolver resolver)
{
    std::lock_guard<std::mutex> g(_s->mu);
    _s->resolver = std::move(resolver);
}

void ConfObjects::serveOn(CloudService& svc)
{
    for (const auto& o : servants())
        svc.addObject(o.first, o.second);
    svc.setRoomLocator(roomLocator(svc.rooms().servant()));
    // The functions below keep this plain pointer, so the service must last as long as calls can
    // still reach these objects.
    CloudService* on = &svc;
    // Whether there are media servers is decided now; their endpoint is asked for anew at each
    // probe start. An empty answer makes the probe fall back to the echo.
    if (svc.media())
        setProbeEndpoint([on] { return on->media() ? on->media()->endpointId("udp") : std::string(); });
    setResolver([on](const std::string& id) {
        // "uid:42" asks for the holder of uid 42. Any other id that has a uid is returned as it
        // is, and one that has none is tried as a bare uid. All ways of naming a user thus end in
        // one form, the one invitations are stored under.
        if (id.compare(0, 4, "uid:") == 0)
            return on->holder({"uid", id.substr(4)});
        return on->uidOf(id).empty() ? on->holder({"uid", id}) : id;
    });
    setPusher([on](const Push& p) {
        // A copy, so the room id can be added to what is sent while the recorded push stays as it
        // was.
        std::map<std::string, std::string> params = p.params;
        if (!p.roomId.empty())
            params["roomId"] = p.roomId;
        on->pushMessage(p.to, p.receiver, params);
    });
}

void ConfObjects::setProbeEndpoint(std::function<std::string()> endpointId)
{
    _p->bwd->setEndpoint(std::move(endpointId));
}

std::vector<ConfObjects::ProbeInfo> ConfObjects::probes() { return _p->bwd->infos(); }

void ConfObjects::setPusher(Pusher pusher)
{
    std::lock_guard<std::mutex> g(_s->mu);
    _s->pusher = std::move(pusher);
}

std::vector<ConfObjects::Push> ConfObjects::pushes()
{
    std::lock_guard<std::mutex> g(_s->mu);
    return _s->pushes;
}

namespace {

// The full command of "query2" or "create.Channel.Channel"; null when none.
Recorder* findOp(const std::map<std::string, Recorder*>& ops, const std::string& op, std::string& cmd)
{
    // The dot makes a short name match whole: "query" finds "query.PLONE.PLON" but not
    // "query2.PLONE.PLON". Where two interfaces share a name the first in sorted order wins, so
    // "create" means the Channel one and PLONE's needs its full name.
    for (const auto& o : ops)
        if (o.first == op || o.first.compare(0, op.size() + 1, op + ".") == 0) {
            cmd = o.first;
            return o.second;
        }
    return nullptr;
}

} // namespace

bool ConfObjects::fail(const std::string& op, const std::string& reason, int times)
{
    std::string cmd;
    Recorder* r = findOp(_s->ops, op, cmd);
    // An unknown command or an empty reason scripts nothing.
    if (!r || reason.empty())
        return false;
    r->script(cmd.c_str(), Action::thrown(confReason(reason.c_str())), times);
    return true;
}

bool ConfObjects::hold(const std::string& op, int times)
{
    std::string cmd;
    if (!findOp(_s->ops, op, cmd))
        return false;
    std::lock_guard<std::mutex> g(_s->mu);
    // Replaces what was left of an earlier hold on the same command instead of adding to it.
    _s->holds[cmd] = times;
    return true;
}

int ConfObjects::release()
{
    std::vector<State::Held> held;
    {
        std::lock_guard<std::mutex> g(_s->mu);
        // The calls are taken out under the lock and run without it, because their handlers lock
        // it themselves. Clearing the holds in the same step means that calls arriving from now on
        // run at once.
        held.swap(_s->held);
        _s->holds.clear();
    }
    for (State::Held& h : held) {
        // A refusal goes back to the caller of that one call, and the remaining ones still run, in
        // the order they came.
        try {
            static_cast<Joined*>(h.by.get())->run(h.call, h.cmd, h.in);
        } catch (const Common::Exception& e) {
            h.call->throwException(e);
        }
    }
    // Counts the calls that were run, refused ones included.
    return static_cast<int>(held.size());
}

bool ConfObjects::command(const std::string& line, std::string& answer)
{
    // Up to four words split at white space; a missing one stays empty, which the branches use as
    // their check, and further ones are ignored.
    std::istringstream in(line);
    std::string verb, a, b, c;
    in >> verb >> a >> b >> c;
    bool ok = false;
    if (verb == "fail")
        ok = fail(a, b);
    else if (verb == "hold")
        ok = hold(a);
    else if (verb == "unhold")
        ok = release() >= 0;
    else if (verb == "record" && !b.empty()) {
        addRecord(a, b);
        ok = true;
    } else if (verb == "diag" && !b.empty()) {
        // A diagnostics request to the user's sessions; its id goes back in the answer.
        Resolver resolve;
        std::string id;
        {
            std::lock_guard<std::mutex> g(_s->mu);
            resolve = _s->resolver;
            // Taken under the lock, so each request gets its own id; the number is used up even if
            // the user turns out to be unknown.
            id = "diag-" + std::to_string(_s->nextDiag++);
        }
        Push p{resolve ? resolve(a) : a, "Diagnosis", std::string(), {{"Method", b}, {"Id", id}}};
        if (!c.empty())
            p.params["Expires"] = c;
        // A resolver that does not know the user returns an empty text; nothing is pushed then and
        // the command is refused.
        ok = !p.to.empty();
        if (ok)
            _s->push(std::move(p));
    } else if (verb == "probes") {
        const std::vector<ProbeInfo> all = _p->bwd->infos();
        // The count first, then each peer, for example "probes 1 3:udp:idle probes=0" followed by
        // its other figures. Returns directly, as the end of the method would overwrite the answer
        // with "ok".
        answer = "probes " + std::to_string(all.size());
        for (const ProbeInfo& i : all)
            answer += " " + std::to_string(i.id) + (i.media ? ":media:" : ":udp:") + (i.connected ? "connected" : "idle") +
                      " probes=" + std::to_string(i.totals.probes) + " answers=" + std::to_string(i.totals.answers) +
                      " kbps=" + std::to_string(i.rates.kbps) + " lost=" + std::to_string(i.rates.lostRatio) +
                      " delay=" + std::to_string(i.rates.delayMs);
        return true;
    } else if (verb == "member" && (a == "add" || a == "remove") && !c.empty()) {
        // Uses State::open and the room map directly, and both expect the lock; the other verbs go
        // through methods that take it themselves.
        std::lock_guard<std::mutex> g(_s->mu);
        if (a == "add")
            _s->open(b, c);
        else
            ok = _s->rooms.count(b) && _s->rooms[b].members.erase(c);
        ok = ok || a == "add";
    } else {
        answer = "unknown command";
        return false;
    }
    answer = ok ? "ok" : "refused";
    return ok;
}

void ConfObjects::addRecord(const std::string& roomId, const std::string& file)
{
    std::lock_guard<std::mutex> g(_s->mu);
    // Opens the room when it is new, so a record can be prepared before anyone joins.
    _s->open(roomId, std::string());
    _s->rooms[roomId].records.push_back(file);
}

std::vector<std::string> ConfObjects::members(const std::string& roomId)
{
    std::lock_guard<std::mutex> g(_s->mu);
    // Looked up with find, so asking about an unknown room does not create it; the answer is then
    // empty.
    auto it = _s->rooms.find(roomId);
    return it == _s->rooms.end() ? std::vector<std::string>()
                                 : std::vector<std::string>(it->second.members.begin(), it->second.members.end());
}

std::string ConfObjects::relayOf(const std::string& roomId)
{
    std::lock_guard<std::mutex> g(_s->mu);
    auto it = _s->rooms.find(roomId);
    return it == _s->rooms.end() ? std::string() : it->second.relay;
}

long long ConfObjects::numberOf(const std::string& roomId)
{
    std::lock_guard<std::mutex> g(_s->mu);
    auto it = _s->rooms.find(roomId);
    // 0 means that the room is unknown, as no open room has that number.
    return it == _s->rooms.end() ? 0 : it->second.number;
}

bool ConfObjects::hasReservation(const std::string& uuid)
{
    std::lock_guard<std::mutex> g(_s->mu);
    auto it = _s->reservations.find(uuid);
    // A cancelled reservation counts as absent even though its entry is still in the map.
    return it != _s->reservations.end() && !it->second.deleted;
}

} // namespace cloudtest::conf
