// wexo:sanitize
// The local service's conference objects through the conference proxies over loopback and (the
// `ConfObjectsOn` ones) through a logged-in login client's session on the local cloud service:
// the channel entry's rooms with a real relay, a reservation's life and managed conferences and
// their state on "#PLONConf", the room instance's invitations between two users, SIP
// invitations, record lists, probes echoed, failures from the reason table and the console
// lines; cut requests get the error reply.
#include "tests/support/cloud/conf/conf_objects.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/cloud/BandwidthDetectionMirror.h"
#include "tests/support/cloud/ChannelMirror.h"
#include "tests/support/cloud/EventMirror.h"
#include "tests/support/cloud/PLONConfMirror.h"
#include "tests/support/cloud/PLONEMirror.h"
#include "tests/support/cloud/SipGatewayEntryMirror.h"
#include "tests/support/cloud/loopback.h"
#include "tests/support/cloud/ploniMirror.h"
#include "tests/support/cloud/room/room_engine.h"
#include "tests/support/test_support.h"
#include "tests/support/tvm_relay/tvm_relay.h"
#include "tests/ziz/Conf/conf_session.h"

namespace conf_objects {

using Common::Handle;
using Common::String;
using Common::StrStrMap;
using Common::StrVec;
using cloudtest::Waiter;
using cloudtest::conf::confReason;
using cloudtest::conf::ConfObjects;

// The objects served on a loopback adapter, or (`session`) on the local cloud service, called
// through alice's logged-in login client.
struct Service {
    // Builds one of two routes to the same objects. Without a session they sit on the loopback
    // adapter and user stays null; with one they are served by the cloud service and alice logs
    // in. agent() later picks the route by whether user is set.
    explicit Service(bool session = false)
    {
        if (!session) {
            for (const auto& s : objects.servants())
                net.serve(s.first.c_str(), s.second);
            // Room instances have names made at run time, such as "#PlonRoom/r1", so they are
            // found through a locator for "#PlonRoom" instead of being served one by one.
            net.adapter->addServerLocator("#PlonRoom", objects.roomLocator(), false);
            return;
        }
        svc = std::make_unique<cloudtest::CloudService>(confsession::serviceConfig(), true);
        svc->setEntriesByRouter(false);
        // The objects are handed to the service before it starts, so they are in place when
        // alice's client logs in.
        objects.serveOn(*svc);
        // This text is shown when the host is empty: the && then skips start, which would
        // otherwise put its own cause into why.
        std::string why = "no loopback block";
        EXPECT_TRUE(!svc->config().host.empty() && svc->start(&why)) << why;
        user = std::make_unique<confsession::User>(*svc, "alice");
        // A constructor cannot use the ASSERT macros, as they return from the function. A failed
        // start or login is recorded here and the test goes on.
        EXPECT_TRUE(user->logined);
    }
    Handle<Common::ObjectAgent> agent(const char* name)
    {
        // The tests call through this one place, so the same test body runs over either route.
        return user ? user->client->createAgent(name, false) : net.agent(name);
    }
    // The room instance of a room, served as the channel entry names it.
    PLON::PLONIAgent instance(const std::string& room)
    {
        // Gives the very name that create returns: room "r1" becomes "#PlonRoom/r1".
        std::string name = "#PlonRoom/" + room;
        return PLON::PLONIAgent(agent(name.c_str()));
    }
    Channel::ChannelAgent channel() { return Channel::ChannelAgent(agent("#Channel")); }
    // The same object as channel(), called through another interface: "#Channel" answers the
    // operations of both.
    PLON::PLONEAgent plone() { return PLON::PLONEAgent(agent("#Channel")); }
    Conf::PLONConfAgent conf() { return Conf::PLONConfAgent(agent("#PLONConf")); }

    // The order of the members matters. objects takes the addresses of engine and relay, so they
    // come before it, and user refers to *svc, so it comes last. Members are destroyed in reverse,
    // which ends the client before the service and the service before the objects.
    wexo::test::RoomEngine engine;
    wexo::test::TvmRelay relay;
    ConfObjects objects{&engine, &relay};
    cloudtest::Loopback net;
    std::unique_ptr<cloudtest::CloudService> svc;
    std::unique_ptr<confsession::User> user;
};

// The tests that run both on loopback and through a login client's session.
class ConfObjectsOn : public ::testing::TestWithParam<bool> {};
// The parameter is the session flag, passed on as GetParam() to Service. The names make a failing
// run show which route broke.
INSTANTIATE_TEST_SUITE_P(Ways, ConfObjectsOn, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Session" : "Loopback"; });

// Starts a call with a fresh waiter and blocks until it is answered. A timeout is recorded as a
// failure, but the waiter is returned all the same, so the caller's _end then reads a call without
// a reply.
template <class F>
Handle<Waiter> run(F begin)
{
    Handle<Waiter> w = new Waiter;
    begin(w);
    EXPECT_TRUE(w->wait());
    return w;
}

// A call's failure reason, empty when it went through: begin starts it, end reads its reply.
template <class B, class E>
std::string reasonOf(B begin, E end)
{
    auto w = run(begin);
    // end also fills the variables its lambda captured, such as reply, so a test can check the
    // result after comparing the reason with an empty string.
    return end(w) ? std::string() : std::string(w->reason().c_str());
}

// The managed conference "m1" started by alice and joined by the others; the first failure's
// reason, empty when all went through.
std::string startManaged(Service& s, std::initializer_list<const char*> joiners)
{
    StrStrMap reply;
    using A = Conf::PLONConfAgent;
    // startConference makes alice the first member and opens "m1" at once. The replies are read
    // just for success and then dropped.
    std::string why = reasonOf([&](auto w) { s.conf().startConference_begin(w.get(), "alice", 1, "m1", StrStrMap()); },
                               [&](auto w) { return A::startConference_end(w->rslt(), w->reply(), reply); });
    // The joiners enter in the order given. After a failure the rest are skipped, so the first
    // reason is the one returned.
    for (const char* who : joiners)
        if (why.empty())
            why = reasonOf([&](auto w) { s.conf().startSubOrJoin_begin(w.get(), "m1", who, StrStrMap()); },
                           [&](auto w) { return A::startSubOrJoin_end(w->rslt(), w->reply(), reply); });
    return why;
}

// create opens the room with its relay; query by room and number; destroy ends it.
TEST_P(ConfObjectsOn, ChannelEntryRoomsWithTheirRelay)
{
    Service s(GetParam());
    // clientId makes the caller a member: the queries below find alice in the room without any
    // join.
    auto w = run([&](auto w) { s.channel().create_begin(w.get(), "r1", StrStrMap{{"clientId", "alice"}}); });
    String ploni;
    StrStrMap attrs;
    ASSERT_TRUE(Channel::ChannelAgent::create_end(w->rslt(), w->reply(), ploni, attrs)) << w->reason().c_str();
    EXPECT_EQ(ploni, "#PlonRoom/r1");
    // Opening an open room gives its present address again and adds no second one, so open()
    // serves here as a lookup. The next line shows the list still holding one room.
    EXPECT_EQ(std::string(attrs["relay"].c_str()), s.relay.open("r1"));
    EXPECT_EQ(s.relay.rooms(), std::vector<std::string>{"r1"});
    EXPECT_TRUE(s.engine.hasRoom("r1"));
    long long num = s.objects.numberOf("r1");
    ASSERT_GT(num, 0);

    // Both queries must describe the room alike. They are separate operations, so each reply is
    // read by the _end that belongs to it.
    for (bool byNumber : {false, true}) {
        auto q = run([&](auto w) {
            if (byNumber)
                s.plone().query_begin(w.get(), num);
            else
                s.plone().query2_begin(w.get(), "r1", StrStrMap());
        });
        String room, id;
        StrStrMap params;
        StrVec members;
        bool ok = byNumber ? PLON::PLONEAgent::query_end(q->rslt(), q->reply(), room, id, params, members)
                           : PLON::PLONEAgent::query2_end(q->rslt(), q->reply(), room, id, params, members);
        ASSERT_TRUE(ok) << byNumber;
        EXPECT_EQ(room, "r1");
        EXPECT_EQ(id, "#PlonRoom/r1");
        EXPECT_EQ(members, StrVec{"alice"});
        // The number travels as text in the parameters, while query and destroy take it as an
        // integer.
        EXPECT_EQ(params["confNum"], std::to_string(num).c_str());
    }

    // destroy takes the number, not the room's name, and also closes the relay.
    auto d = run([&](auto w) { s.channel().destroy_begin(w.get(), num, StrStrMap()); });
    EXPECT_TRUE(Channel::ChannelAgent::destroy_end(d->rslt(), d->reply()));
    EXPECT_TRUE(s.relay.rooms().empty());
    // A lookup by name must fail too after a destroy by number, so both ways to the room are gone.
    auto gone = run([&](auto w) { s.plone().query2_begin(w.get(), "r1", StrStrMap()); });
    String room, id;
    StrStrMap params;
    StrVec members;
    EXPECT_FALSE(PLON::PLONEAgent::query2_end(gone->rslt(), gone->reply(), room, id, params, members));
    EXPECT_EQ(gone->reason(), confReason("room-not-found"));
    // A second destroy of the same number fails: it is not silently accepted as already done.
    auto again = run([&](auto w) { s.channel().destroy_begin(w.get(), num, StrStrMap()); });
    EXPECT_FALSE(Channel::ChannelAgent::destroy_end(again->rslt(), again->reply()));

    // A reservation is a room of its own with its times; a viewer joins an open room by its key.
    auto r = run([&](auto w) {
        // The room's name comes from the roomId parameter, and the set gives its first members,
        // here bob.
        s.plone().reserve_begin(w.get(), Common::StrSet{"bob"}, StrStrMap{{"roomId", "r2"}}, 1000, 60000);
    });
    long long reserved = 0;
    ASSERT_TRUE(PLON::PLONEAgent::reserve_end(r->rslt(), r->reply(), reserved));
    // The number in the reply is the room's own, the one that queries and destroy would take.
    EXPECT_EQ(reserved, s.objects.numberOf("r2"));
    // addRelay2 does more than return the relay: carol becomes a member, listed after bob.
    auto v = run([&](auto w) { s.channel().addRelay2_begin(w.get(), "r2", "carol", StrStrMap()); });
    ASSERT_TRUE(Channel::ChannelAgent::addRelay2_end(v->rslt(), v->reply(), ploni, attrs));
    EXPECT_EQ(ploni, "#PlonRoom/r2");
    EXPECT_FALSE(attrs["relay"].empty());
    EXPECT_EQ(s.objects.members("r2"), (std::vector<std::string>{"bob", "carol"}));
    // No members, no room name and zero times: the reservation is refused as a bad argument.
    auto bad = run([&](auto w) { s.plone().reserve_begin(w.get(), Common::StrSet(), StrStrMap(), 0, 0); });
    EXPECT_FALSE(PLON::PLONEAgent::reserve_end(bad->rslt(), bad->reply(), reserved));
    EXPECT_EQ(bad->reason(), confReason("bad-argument"));
}

// reserve, edit, query, refresh incremental and full, cancel, delete.
TEST_P(ConfObjectsOn, ReservationLife)
{
    Service s(GetParam());
    // The reply's confUuid is the key for each later operation on this reservation.
    auto sub = run([&](auto w) {
        s.conf().subscribeConference_begin(w.get(), StrStrMap{{"userId", "alice"}, {"title", "weekly"}});
    });
    StrStrMap reply;
    ASSERT_TRUE(Conf::PLONConfAgent::subscribeConference_end(sub->rslt(), sub->reply(), reply));
    // Copied out, because reply is written again by the edit and the cancel below.
    String uuid = reply["confUuid"];
    ASSERT_FALSE(uuid.empty());

    // Asks for alice's conferences since a time: 0 gives the full list, another value the changes
    // after it. The returned time is the one to pass in the next refresh, and the incremental flag
    // must agree with the value sent.
    auto refresh = [&](long long since, String& changed, String& gone) {
        auto q = run([&](auto w) { s.conf().queryConferences_begin(w.get(), "alice", since); });
        bool incremental = false;
        String third;
        long long now = 0;
        EXPECT_TRUE(Conf::PLONConfAgent::queryConferences_end(q->rslt(), q->reply(), incremental, changed, gone,
                                                              third, now));
        EXPECT_EQ(incremental, since != 0);
        return now;
    };
    String changed, gone;
    long long t1 = refresh(0, changed, gone);
    EXPECT_EQ(changed, uuid);
    // Nothing changed after t1, so the list is empty. The new time is dropped and t1 used again,
    // so the edit below falls after it.
    refresh(t1, changed, gone);
    EXPECT_TRUE(changed.empty());

    auto e = run([&](auto w) { s.conf().editConference_begin(w.get(), uuid, StrStrMap{{"title", "daily"}}); });
    ASSERT_TRUE(Conf::PLONConfAgent::editConference_end(e->rslt(), e->reply(), reply));
    // The edited reservation comes back among the changed ones, and t2 becomes the mark against
    // which the cancel is seen.
    long long t2 = refresh(t1, changed, gone);
    EXPECT_EQ(changed, uuid);
    auto byId = run([&](auto w) { s.conf().queryConferenceById_begin(w.get(), uuid, 0); });
    String detail;
    ASSERT_TRUE(Conf::PLONConfAgent::queryConferenceById_end(byId->rslt(), byId->reply(), detail));
    // The detail is text with one "key=value" a line. The line feed in the search makes the title
    // end there.
    EXPECT_NE(std::string(detail.c_str()).find("title=daily\n"), std::string::npos) << detail.c_str();

    auto c = run([&](auto w) { s.conf().cancelSubscribedConference_begin(w.get(), uuid, "alice", StrStrMap()); });
    ASSERT_TRUE(Conf::PLONConfAgent::cancelSubscribedConference_end(c->rslt(), c->reply(), reply));
    refresh(t2, changed, gone);
    EXPECT_TRUE(changed.empty());
    // A cancelled reservation moves from the changed list to the gone list, so a client that holds
    // it learns to drop it.
    EXPECT_EQ(gone, uuid);
    // A full refresh reports it in neither list: a client that starts from nothing has nothing to
    // drop.
    refresh(0, changed, gone);
    EXPECT_TRUE(changed.empty() && gone.empty());
    // It no longer counts as a reservation, though queryConferences2 still lists cancelled ones
    // under state 2, as ManagedConferenceControls shows.
    EXPECT_FALSE(s.objects.hasReservation(uuid.c_str()));

    // Edit, lookup and delete must all treat the cancelled id as unknown, with one and the same
    // reason.
    for (const char* op : {"edit", "byId", "delete"}) {
        auto f = run([&](auto w) {
            if (std::string(op) == "edit")
                s.conf().editConference_begin(w.get(), uuid, StrStrMap());
            else if (std::string(op) == "byId")
                s.conf().queryConferenceById_begin(w.get(), uuid, 0);
            else
                s.conf().deleteReserveConference_begin(w.get(), "alice", StrVec{uuid}, StrStrMap());
        });
        // The failure is read from the result code, so the three operations need no _end of their
        // own.
        EXPECT_NE(f->rslt(), 0) << op;
        EXPECT_EQ(f->reason(), confReason("conf-not-found")) << op;
    }
}

// Managed conferences run in the room engine: start, join, leave, close.
TEST_P(ConfObjectsOn, ManagedConference)
{
    Service s(GetParam());
    StrStrMap reply;
    // Starting opens the room and its relay at once, with no reservation before it.
    auto st = run([&](auto w) { s.conf().startConference_begin(w.get(), "alice", 1, "m1", StrStrMap()); });
    ASSERT_TRUE(Conf::PLONConfAgent::startConference_end(st->rslt(), st->reply(), reply));
    EXPECT_FALSE(reply["relay"].empty());
    auto j = run([&](auto w) { s.conf().startSubOrJoin_begin(w.get(), "m1", "bob", StrStrMap()); });
    ASSERT_TRUE(Conf::PLONConfAgent::startSubOrJoin_end(j->rslt(), j->reply(), reply));
    // The starter counts too: alice and bob are both actors in the engine, not just names in the
    // objects' own list.
    EXPECT_EQ(s.engine.actors("m1").size(), 2u);
    auto l = run([&](auto w) { s.conf().leaveConference2_begin(w.get(), "m1", "bob", "", StrStrMap()); });
    ASSERT_TRUE(Conf::PLONConfAgent::leaveConference2_end(l->rslt(), l->reply(), reply));
    // Leaving takes out bob alone, and the conference runs on with alice.
    EXPECT_EQ(s.objects.members("m1"), std::vector<std::string>{"alice"});
    auto c = run([&](auto w) { s.conf().closeConference_begin(w.get(), "m1", "alice", StrStrMap()); });
    ASSERT_TRUE(Conf::PLONConfAgent::closeConference_end(c->rslt(), c->reply(), reply));
    // Closing gives the relay room back as well. A room left here would stay open in the relay
    // after its conference.
    EXPECT_TRUE(s.relay.rooms().empty());
    // A late join must not open the closed conference again, so it gets the reason for an unknown
    // room.
    auto late = run([&](auto w) { s.conf().startSubOrJoin_begin(w.get(), "m1", "bob", StrStrMap()); });
    EXPECT_FALSE(Conf::PLONConfAgent::startSubOrJoin_end(late->rslt(), late->reply(), reply));
    EXPECT_EQ(late->reason(), confReason("room-not-found"));
}

// A managed conference's state: members' names, roles and properties, the chair, lock and delay
// in its info and export; members removed; messages to the others; a reservation's members.
TEST_P(ConfObjectsOn, ManagedConferenceState)
{
    Service s(GetParam());
    StrStrMap reply;
    // A shorter name for reasonOf. The lambdas below give an empty text on success, so the tests
    // compare with "" or a reason.
    const auto ok = [](auto begin, auto end) { return reasonOf(begin, end); };
    using A = Conf::PLONConfAgent;
    // alice starts and so holds the chair, then bob and carol join.
    ASSERT_EQ(startManaged(s, {"bob", "carol"}), "");
    // The call takes the new name before the member it is for, and the caller last. Swapped, the
    // member's name would be looked up as "Bob B".
    auto named = [&](const char* member, const char* name) {
        return ok([&](auto w) { s.conf().editMemberName_begin(w.get(), "m1", name, member, "alice"); },
                  [&](auto w) { return A::editMemberName_end(w->rslt(), w->reply(), reply); });
    };
    auto role = [&](const char* member, int r) {
        return ok([&](auto w) { s.conf().memberRoleChange_begin(w.get(), "m1", "alice", member, r, StrStrMap()); },
                  [&](auto w) { return A::memberRoleChange_end(w->rslt(), w->reply(), reply); });
    };
    auto chair = [&](const char* by, const char* to) {
        return ok([&](auto w) { s.conf().changChairman_begin(w.get(), "m1", by, to, StrStrMap()); },
                  [&](auto w) { return A::changChairman_end(w->rslt(), w->reply(), reply); });
    };
    // members is a comma-separated list, and an empty one means all members.
    auto prop = [&](const char* members, const char* property, int value) {
        return ok(
            [&](auto w) {
                s.conf().manageConfUsersProperty_begin(w.get(), "m1", 0, "alice", members, property, value, StrStrMap());
            },
            [&](auto w) { return A::manageConfUsersProperty_end(w->rslt(), w->reply(), reply); });
    };
    const std::string bad = confReason("bad-argument");
    EXPECT_EQ(named("bob", "Bob B"), "");
    // mallory is not in the conference, so there is no member to name.
    EXPECT_EQ(named("mallory", "M"), bad);
    EXPECT_EQ(role("carol", 2), "");
    EXPECT_EQ(chair("bob", "carol"), bad); // bob does not hold the chair
    // The chair can pass just to a member, even when its holder asks.
    EXPECT_EQ(chair("alice", "mallory"), bad);
    EXPECT_EQ(chair("alice", "bob"), "");
    // alice has handed the chair to bob by now and the call still goes through, so setting a
    // property does not need the chair.
    EXPECT_EQ(prop("", "muted", 1), "");
    // One unknown name in the list makes the whole call fail, although carol is a member.
    EXPECT_EQ(prop("carol,mallory", "muted", 0), bad);
    EXPECT_EQ(ok([&](auto w) { s.conf().lockConference_begin(w.get(), 1, "m1", "bob", StrStrMap()); },
                 [&](auto w) { return A::lockConference_end(w->rslt(), w->reply(), reply); }),
              "");
    // Delays add up: 15 and 15 give 30, and the reply holds the sum, not the last step.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ok([&](auto w) { s.conf().delayConference_begin(w.get(), "m1", 15, "bob", StrStrMap()); },
                     [&](auto w) { return A::delayConference_end(w->rslt(), w->reply(), reply); }),
                  "");
    EXPECT_EQ(reply["delay"], "30");
    String detail;
    ASSERT_EQ(ok([&](auto w) { s.conf().queryConferenceInfo_begin(w.get(), "m1", 0); },
                 [&](auto w) { return A::queryConferenceInfo_end(w->rslt(), w->reply(), detail); }),
              "");
    // Each pattern ends with the line feed, so "delay=30" cannot be met by a longer number.
    // alice's muted line comes from the property set for all members with an empty list.
    for (const char* line : {"chairman=bob\n", "locked=1\n", "delay=30\n", "members=alice,bob,carol\n",
                             "member.bob.displayName=Bob B\n", "member.carol.role=2\n", "member.alice.muted=1\n"})
        EXPECT_NE(std::string(detail.c_str()).find(line), std::string::npos) << line << detail.c_str();
    String csv;
    ASSERT_EQ(ok([&](auto w) { s.conf().exportExcelMembers_begin(w.get(), "m1", "bob", StrStrMap()); },
                 [&](auto w) { return A::exportExcelMembers_end(w->rslt(), w->reply(), csv); }),
              "");
    // One row a member in joining order. A name or role that was not set leaves its field empty:
    // alice has neither, bob just a name, carol just a role.
    EXPECT_EQ(csv, "member,displayName,role\nalice,,\nbob,Bob B,\ncarol,,2\n");

    EXPECT_EQ(ok([&](auto w) { s.conf().sendMemberMessage_begin(w.get(), "m1", "bob", StrStrMap{{"text", "hi"}}, Common::Stream()); },
                 [&](auto w) { return A::sendMemberMessage_end(w->rslt(), w->reply()); }),
              "");
    std::vector<ConfObjects::Push> p = s.objects.pushes();
    // Exactly two pushes also shows that the joins, renames, role and chair changes before the
    // message pushed nothing.
    ASSERT_EQ(p.size(), 2u);
    for (const auto& one : p) {
        EXPECT_EQ(one.receiver, "PLONConf.notify");
        EXPECT_EQ(one.params.at("from"), "bob");
        EXPECT_EQ(one.params.at("text"), "hi");
    }
    // The joined names show that both others got it, in joining order, and that bob did not get
    // his own message.
    EXPECT_EQ(p[0].to + p[1].to, "alicecarol");
    EXPECT_EQ(ok([&](auto w) { s.conf().deleteMember_begin(w.get(), "m1", "carol", "bob", StrStrMap()); },
                 [&](auto w) { return A::deleteMember_end(w->rslt(), w->reply(), reply); }),
              "");
    EXPECT_EQ(s.objects.members("m1"), (std::vector<std::string>{"alice", "bob"}));
    // The engine must lose carol as well: 3 actors become 2, in step with the member list.
    EXPECT_EQ(s.engine.actors("m1").size(), 2u);
    EXPECT_EQ(ok([&](auto w) { s.conf().deleteMember_begin(w.get(), "zz", "carol", "bob", StrStrMap()); },
                 [&](auto w) { return A::deleteMember_end(w->rslt(), w->reply(), reply); }),
              confReason("room-not-found"));

    // A reservation's members, each change seen by an incremental refresh.
    auto sub = run([&](auto w) { s.conf().subscribeConference_begin(w.get(), StrStrMap{{"userId", "alice"}}); });
    ASSERT_TRUE(A::subscribeConference_end(sub->rslt(), sub->reply(), reply));
    const String uuid = reply["confUuid"];
    // Adding names the caller and removing does not, so the two calls have different argument
    // lists and separate _end methods.
    auto member = [&](bool add, const char* who) {
        return ok(
            [&](auto w) {
                if (add)
                    s.conf().addReserveConferenceMember_begin(w.get(), uuid, "alice", who, StrStrMap());
                else
                    s.conf().removeReserveConferenceMember_begin(w.get(), uuid, who, StrStrMap());
            },
            [&](auto w) {
                return add ? A::addReserveConferenceMember_end(w->rslt(), w->reply(), reply)
                           : A::removeReserveConferenceMember_end(w->rslt(), w->reply(), reply);
            });
    };
    EXPECT_EQ(member(true, "bob"), "");
    EXPECT_EQ(member(true, "carol"), "");
    // Adding bob again succeeds but makes no second entry: one removal takes him out, and the next
    // one is refused.
    EXPECT_EQ(member(true, "bob"), "");
    EXPECT_EQ(member(false, "bob"), "");
    EXPECT_EQ(member(false, "bob"), bad);
    ASSERT_EQ(ok([&](auto w) { s.conf().queryConferenceById_begin(w.get(), uuid, 0); },
                 [&](auto w) { return A::queryConferenceById_end(w->rslt(), w->reply(), detail); }),
              "");
    // The list holds carol alone. alice, who made the reservation, is not among its members; with
    // her the line would not read "members=carol".
    EXPECT_NE(std::string(detail.c_str()).find("members=carol\n"), std::string::npos) << detail.c_str();
}

// A managed conference's controls: invitations of members (turned down once), members' media,
// role and state bits, the user's conferences by state and paged, chat permissions, acks.
TEST_P(ConfObjectsOn, ManagedConferenceControls)
{
    Service s(GetParam());
    StrStrMap reply;
    String text;
    const auto ok = [](auto begin, auto end) { return reasonOf(begin, end); };
    using A = Conf::PLONConfAgent;
    ASSERT_EQ(startManaged(s, {"bob"}), "");
    const std::string bad = confReason("bad-argument"), gone = confReason("room-not-found");

    // Invites members to a running conference. The extra Notify.IM parameter must reach the
    // invited user unchanged.
    auto share = [&](const char* conf, const char* members) {
        return ok([&](auto w) { s.conf().shareConference_begin(w.get(), conf, members, "alice", StrStrMap{{"Notify.IM", "true"}}); },
                  [&](auto w) { return A::shareConference_end(w->rslt(), w->reply(), reply); });
    };
    auto reject = [&]() {
        return ok([&](auto w) { s.conf().rejectConferenceInvite_begin(w.get(), "m1", "carol", StrStrMap()); },
                  [&](auto w) { return A::rejectConferenceInvite_end(w->rslt(), w->reply()); });
    };
    EXPECT_EQ(share("m1", "carol"), "");
    EXPECT_EQ(reply["members"], "carol");
    EXPECT_EQ(share("zz", "carol"), gone);
    // Here an empty list is refused. It does not mean all members, as it does for properties and
    // media.
    EXPECT_EQ(share("m1", ""), bad);
    std::vector<ConfObjects::Push> p = s.objects.pushes();
    // One push for three calls: the shares for an unknown room and for an empty list sent nothing.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].to + " " + p[0].receiver + " " + p[0].roomId, "carol PLONInvite m1");
    EXPECT_EQ(p[0].params.at("type") + " " + p[0].params.at("userId") + " " + p[0].params.at("Notify.IM"),
              "invite alice true");
    // Turning down uses the invitation up, so the second refusal finds none.
    EXPECT_EQ(reject(), "");
    EXPECT_EQ(reject(), confReason("not-invited"));
    // Apps pass member lists as JSON arrays of texts too.
    EXPECT_EQ(share("m1", "[\"carol\",\"erin\"]"), "");
    // The reply names the members as a comma-separated list, whichever form they came in.
    EXPECT_EQ(reply["members"], "carol,erin");
    // pushes() keeps what it returned before: the first invitation and the two new ones make 3.
    // carol could be invited again after her refusal.
    EXPECT_EQ(s.objects.pushes().size(), 3u);
    // A list with a number in it, an unclosed one and one with text after it are each refused
    // whole.
    EXPECT_EQ(share("m1", "[\"carol\",1]"), bad);
    EXPECT_EQ(share("m1", "[\"carol\""), bad);
    EXPECT_EQ(share("m1", "[\"carol\"] x"), bad);

    // Kind 0 sets audioMuted and kind 1 sets videoOpen for the named members, or for all when the
    // list is empty.
    auto media = [&](int value, int kind, const char* members) {
        return ok([&](auto w) { s.conf().mediaController_begin(w.get(), value, kind, "m1", members, "alice", StrStrMap()); },
                  [&](auto w) { return A::mediaController_end(w->rslt(), w->reply(), reply); });
    };
    // Changes the bits chosen by mask to those of value and leaves the others. Command 0 works on
    // roles and command 1 on states.
    auto bits = [&](const char* member, int command, int mask, int value) {
        return ok([&](auto w) { s.conf().roleStateCommand_begin(w.get(), "m1", "alice", member, command, mask, value); },
                  [&](auto w) { return A::roleStateCommand_end(w->rslt(), w->reply(), reply); });
    };
    EXPECT_EQ(media(1, 0, "[\"bob\"]"), "");
    EXPECT_EQ(media(5, 1, ""), "");
    // The value is a switch: the 5 that was sent is kept and answered as 1.
    EXPECT_EQ(reply["videoOpen"], "1");
    // Kind 2 is unknown and mallory is no member, so both are bad arguments.
    EXPECT_EQ(media(1, 2, "bob"), bad);
    EXPECT_EQ(media(1, 0, "mallory"), bad);
    // bob's roles go from 0 to 2 here. Mask 1 with value 0xff then sets just bit 0, giving 3, and
    // mask 2 with value 0 clears bit 1, leaving 1. The reply holds the whole number, not the
    // changed part.
    EXPECT_EQ(bits("bob", 0, 0x6, 0x2), "");
    EXPECT_EQ(bits("bob", 0, 0x1, 0xff), "");
    EXPECT_EQ(reply["roles"], "3");
    EXPECT_EQ(bits("bob", 0, 0x2, 0x0), "");
    EXPECT_EQ(reply["roles"], "1");
    EXPECT_EQ(bits("", 1, 0x4, 0x4), ""); // the caller's own
    EXPECT_EQ(bits("bob", 2, 1, 1), bad);
    EXPECT_EQ(bits("mallory", 0, 1, 1), bad);
    ASSERT_EQ(ok([&](auto w) { s.conf().queryConferenceInfo_begin(w.get(), "m1", 0); },
                 [&](auto w) { return A::queryConferenceInfo_end(w->rslt(), w->reply(), text); }),
              "");
    for (const char* line : {"member.bob.audioMuted=1\n", "member.alice.videoOpen=1\n", "member.bob.videoOpen=1\n",
                             "member.bob.roles=1\n", "member.alice.states=4\n"})
        EXPECT_NE(std::string(text.c_str()).find(line), std::string::npos) << line << text.c_str();
    // bob alone was muted. A line for alice would mean that the member list was ignored.
    EXPECT_EQ(std::string(text.c_str()).find("member.alice.audioMuted"), std::string::npos) << text.c_str();

    // alice's conferences: a live reservation, a cancelled one, the managed "m1".
    std::vector<std::string> uuids;
    // Two reservations, of which the second is cancelled below, so that each state has one
    // conference to find.
    for (int i = 0; i < 2; ++i) {
        auto sub = run([&](auto w) { s.conf().subscribeConference_begin(w.get(), StrStrMap{{"userId", "alice"}}); });
        ASSERT_TRUE(A::subscribeConference_end(sub->rslt(), sub->reply(), reply));
        uuids.push_back(reply["confUuid"].c_str());
    }
    auto cancel = run([&](auto w) { s.conf().cancelSubscribedConference_begin(w.get(), uuids[1].c_str(), "alice", StrStrMap()); });
    ASSERT_TRUE(A::cancelSubscribedConference_end(cancel->rslt(), cancel->reply(), reply));
    // want holds the expected list or the expected reason, as a query gives one or the other.
    struct Query {
        int state, offset, count;
        std::string want; // the list, or the reason
    };
    // State 0 finds live reservations, 1 running conferences, 2 cancelled ones and 3 all of them,
    // reservations first; -1 gives their number. Offset 1 with count 1 picks the second of three.
    // Count 0 sets no limit, a count past the end is cut to what is left, and an offset past the
    // end gives an empty list. Other states and a negative offset are refused.
    for (const Query& q : {Query{0, 0, 0, uuids[0]}, Query{1, 0, 0, "m1"}, Query{2, 0, 0, uuids[1]},
                           Query{3, 0, 0, uuids[0] + "," + uuids[1] + ",m1"}, Query{-1, 0, 0, "3"},
                           Query{3, 1, 1, uuids[1]}, Query{3, 2, 5, "m1"}, Query{3, 9, 0, ""}, Query{4, 0, 0, bad},
                           Query{-2, 0, 0, bad}, Query{0, -1, 0, bad}}) {
        const std::string why = ok([&](auto w) { s.conf().queryConferences2_begin(w.get(), "alice", q.state, q.offset, q.count); },
                                   [&](auto w) { return A::queryConferences2_end(w->rslt(), w->reply(), text); });
        EXPECT_EQ(why.empty() ? std::string(text.c_str()) : why, q.want) << q.state << " " << q.offset << " " << q.count;
    }

    auto chat = [&](const char* from, const char* to) {
        return ok([&](auto w) { s.conf().validChatPermission_begin(w.get(), "m1", 1, from, to, StrStrMap()); },
                  [&](auto w) { return A::validChatPermission_end(w->rslt(), w->reply(), reply); });
    };
    EXPECT_EQ(chat("bob", "alice"), "");
    // An empty receiver is accepted, while one that is named must be a member, and so must the
    // sender.
    EXPECT_EQ(chat("bob", ""), "");
    EXPECT_EQ(chat("bob", "mallory"), bad);
    EXPECT_EQ(chat("mallory", "bob"), bad);
    // Without this property bob may chat. Setting it to 0 takes that away.
    ASSERT_EQ(ok([&](auto w) { s.conf().manageConfUsersProperty_begin(w.get(), "m1", 0, "alice", "bob", "chatPermission", 0, StrStrMap()); },
                 [&](auto w) { return A::manageConfUsersProperty_end(w->rslt(), w->reply(), reply); }),
              "");
    EXPECT_EQ(chat("bob", "alice"), bad);
    // The permission belongs to the sender: alice can still write to bob, who cannot write to her.
    EXPECT_EQ(chat("alice", "bob"), "");

    auto ack = [&](const char* id) {
        return ok([&](auto w) { s.conf().ack_begin(w.get(), id, "alice"); },
                  [&](auto w) { return A::ack_end(w->rslt(), w->reply()); });
    };
    EXPECT_EQ(ack("a1"), "");
    // The same id may be acknowledged twice, so a client can repeat an ack whose answer it missed.
    // An empty id is refused.
    EXPECT_EQ(ack("a1"), "");
    EXPECT_EQ(ack(""), bad);
}

// Two users in "r1": invitations reach only their target, a decline needs an invitation, the
// room's relay reaches both joins; candidates imported and rejected.
TEST(ConfObjects, RoomInstanceInvitations)
{
    Service s;
    std::string answer;
    // Adding a member from the console makes the room, so no create call is needed.
    ASSERT_TRUE(s.objects.command("member add r1 alice", answer)) << answer;
    ASSERT_TRUE(s.objects.command("member add r1 bob", answer)) << answer;
    // Sends one notice through the room's instance. from travels as userId in the parameters,
    // target as an argument of its own.
    auto notify = [&](const char* type, const char* from, const char* target) {
        auto w = run([&](auto w) {
            s.instance("r1").notify_begin(w.get(), "r1", StrStrMap{{"type", type}, {"userId", from}}, target);
        });
        return PLON::PLONIAgent::notify_end(w->rslt(), w->reply()) ? std::string() : std::string(w->reason().c_str());
    };
    // No invitation is open yet, so there is nothing to decline.
    EXPECT_EQ(notify("decline", "bob", "alice"), confReason("not-invited"));
    EXPECT_EQ(notify("invite", "alice", "bob"), "");
    // The target of a decline is the one who invited. It closes the invitation, so the same call
    // fails on the next line.
    EXPECT_EQ(notify("decline", "bob", "alice"), "");
    EXPECT_EQ(notify("decline", "bob", "alice"), confReason("not-invited"));
    // A cancel also needs an open invitation, and carol has none.
    EXPECT_EQ(notify("cancel", "alice", "carol"), confReason("not-invited"));
    // A type the room does not know is a bad argument, even between two members.
    EXPECT_EQ(notify("ring", "alice", "bob"), confReason("bad-argument"));
    std::vector<ConfObjects::Push> p = s.objects.pushes();
    // Six notices give two pushes: the refused ones reach nobody.
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].to, "bob");
    EXPECT_EQ(p[0].receiver, "PLONInvite");
    EXPECT_EQ(p[1].to, "alice");
    // An invitation goes to PLONInvite, and its answer to PLONNotify, where the type parameter
    // tells what happened.
    EXPECT_EQ(p[1].receiver, "PLONNotify");
    EXPECT_EQ(p[1].params["type"], "decline");

    std::string relays[2];
    int i = 0;
    for (const char* who : {"alice", "bob"}) {
        // clientId says who joins. Both are members already, and the join gives them the relay's
        // address.
        auto w = run([&](auto w) { s.instance("r1").join_begin(w.get(), "uri", StrStrMap{{"clientId", who}}); });
        StrStrMap attrs;
        ASSERT_TRUE(PLON::PLONIAgent::join_end(w->rslt(), w->reply(), attrs)) << w->reason().c_str();
        relays[i++] = attrs["relay"].c_str();
    }
    EXPECT_FALSE(relays[0].empty());
    // Equal addresses put both on one relay. Different ones would leave them in separate rooms,
    // unable to hear each other.
    EXPECT_EQ(relays[0], relays[1]);

    auto imp = run([&](auto w) { s.instance("r1").importCandidate_begin(w.get(), StrVec{"dave", "erin"}); });
    EXPECT_TRUE(PLON::PLONIAgent::importCandidate_end(imp->rslt(), imp->reply()));
    auto rej = run([&](auto w) { s.instance("r1").candidateReject_begin(w.get(), "dave"); });
    EXPECT_TRUE(PLON::PLONIAgent::candidateReject_end(rej->rslt(), rej->reply()));
    // The first rejection takes dave off the candidates, so the second finds nobody and fails.
    auto again = run([&](auto w) { s.instance("r1").candidateReject_begin(w.get(), "dave"); });
    EXPECT_FALSE(PLON::PLONIAgent::candidateReject_end(again->rslt(), again->reply()));
    // The locator also answers for a room that does not exist, so the caller gets the reason from
    // the table and no missing-object error.
    auto none = run([&](auto w) { s.instance("zz").join_begin(w.get(), "uri", StrStrMap()); });
    EXPECT_EQ(none->reason(), confReason("room-not-found"));
}

// SIP members join the room; record lists; failures and silence from the table and the console.
TEST_P(ConfObjectsOn, SipRecordsAndFaults)
{
    Service s(GetParam());
    std::string answer;
    ASSERT_TRUE(s.objects.command("member add r1 alice", answer));
    // The gateway takes the room's number as text, like a number that is dialled.
    String num = std::to_string(s.objects.numberOf("r1")).c_str();
    SipGatewayEntry::SipGatewayEntryAgent sip(s.agent("#SipGatewayEntry"));
    auto ok = run([&](auto w) { sip.invite_begin(w.get(), num, "", "1001", "alice", "", ""); });
    EXPECT_TRUE(SipGatewayEntry::SipGatewayEntryAgent::invite_end(ok->rslt(), ok->reply()));
    // The member's name is the dialled number with "sip:" before it, which keeps it apart from
    // user names.
    EXPECT_EQ(s.objects.members("r1"), (std::vector<std::string>{"alice", "sip:1001"}));
    auto bad = run([&](auto w) { sip.invite_begin(w.get(), "42", "", "1001", "alice", "", ""); });
    EXPECT_FALSE(SipGatewayEntry::SipGatewayEntryAgent::invite_end(bad->rslt(), bad->reply()));
    EXPECT_EQ(bad->reason(), confReason("room-not-found"));

    // The console puts a file name on the room's list, and getFileInfoList finds it by roomId.
    ASSERT_TRUE(s.objects.command("record r1 2026-01-01.mp4", answer));
    ::Event::EventServiceAgent event(s.agent("#EventServiceServer"));
    auto l = run([&](auto w) { event.getFileInfoList_begin(w.get(), StrStrMap{{"roomId", "r1"}}); });
    int code = -1;
    String message;
    StrVec files;
    ASSERT_TRUE(::Event::EventServiceAgent::getFileInfoList_end(l->rslt(), l->reply(), code, message, files));
    EXPECT_EQ(files, StrVec{"2026-01-01.mp4"});

    // The fault is set for the operation's short name, and a reason given as plain text comes back
    // as it is.
    ASSERT_TRUE(s.objects.command("fail query2 domain-blocked-error", answer));
    auto f = run([&](auto w) { s.plone().query2_begin(w.get(), "r1", StrStrMap()); });
    EXPECT_EQ(f->reason(), "domain-blocked-error");
    // The fault hits one call. The next query of the same room goes through.
    auto after = run([&](auto w) { s.plone().query2_begin(w.get(), "r1", StrStrMap()); });
    EXPECT_EQ(after->rslt() & 0xffff, 0);
    // Here the operation is given by its full name, and the reason by its key in the table, so the
    // caller sees the table's text.
    ASSERT_TRUE(s.objects.fail("create.Channel.Channel", "no-relay"));
    auto c = run([&](auto w) { s.channel().create_begin(w.get(), "r3", StrStrMap()); });
    EXPECT_EQ(c->reason(), confReason("no-relay"));
    // An unknown operation is refused when the fault is set, so a mistyped name shows at once and
    // does not wait for a call that cannot come.
    EXPECT_FALSE(s.objects.command("fail nosuchop x", answer));
    EXPECT_FALSE(s.objects.command("frobnicate", answer));
    EXPECT_EQ(answer, "unknown command");

    // A held call is taken but not answered. run() cannot be used for it, because it expects a
    // reply, so the waiter is made by hand.
    ASSERT_TRUE(s.objects.hold("startConference"));
    Handle<Waiter> held = new Waiter;
    s.conf().startConference_begin(held.get(), "alice", 0, "r9", StrStrMap());
    // No reply comes in the short wait, which is what a caller sees from a silent service.
    EXPECT_FALSE(held->wait(1, 200));
    // release() returns how many calls it let go. The answer that follows is the normal one, with
    // the conference started.
    EXPECT_EQ(s.objects.release(), 1);
    ASSERT_TRUE(held->wait());
    StrStrMap reply;
    EXPECT_TRUE(Conf::PLONConfAgent::startConference_end(held->rslt(), held->reply(), reply));
    EXPECT_EQ(std::string(reply["roomId"].c_str()), "r9");
}

// Without media servers, bandwidth detection names a UDP probe peer that echoes what it gets
// until it is stopped.
TEST_P(ConfObjectsOn, BandwidthProbePeer)
{
    Service s(GetParam());
    BandwidthDetection::BandwidthDetectionAgent bwd(s.agent("#BandwidthDetection"));
    auto st = run([&](auto w) { bwd.start_begin(w.get(), StrStrMap()); });
    String first, second;
    ASSERT_TRUE(BandwidthDetection::BandwidthDetectionAgent::start_end(st->rslt(), st->reply(), first, second));
    std::string oid = first.c_str();
    // The peer is named by a proxy text whose identity is "Probe/" and a running number. That
    // number is the id stop takes.
    ASSERT_EQ(oid.rfind("Probe/1:udp -h 127.0.0.1 -p ", 0), 0u) << oid;
    // The port is what follows the last space: "-p 40000" gives 40000.
    int port = std::atoi(oid.c_str() + oid.rfind(' ') + 1);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    const char probe[] = "probe 1";
    // sizeof counts the closing zero, so 8 bytes go out and come back, and the echo can be
    // compared as a C string.
    ASSERT_EQ(sendto(fd, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), (ssize_t)sizeof probe);
    pollfd p{fd, POLLIN, 0};
    // The wait has a limit of 5 seconds. Without it, recv would block the test for good if the
    // echo were lost.
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char back[64] = {0};
    EXPECT_EQ(recv(fd, back, sizeof back, 0), (ssize_t)sizeof probe);
    EXPECT_STREQ(back, probe);
    close(fd);
    // A session's new start ends its earlier peer (its stop may have been lost); direct callers
    // are no session, and their peers stay.
    const bool session = GetParam();
    st = run([&](auto w) { bwd.start_begin(w.get(), StrStrMap()); });
    ASSERT_TRUE(BandwidthDetection::BandwidthDetectionAgent::start_end(st->rslt(), st->reply(), first, second));
    // Numbers are not used again: the second peer is 2 even when the first has just been ended.
    EXPECT_EQ(std::string(first.c_str()).rfind("Probe/2:udp ", 0), 0u) << first.c_str();
    EXPECT_EQ(s.objects.probes().size(), session ? 1u : 2u);
    // By id; then, without one, the caller's own (as the transport test stops).
    struct Stop {
        StrStrMap params;
        bool known;
    };
    // On loopback both peers live: id 1 is stopped, then a stop without id ends peer 2, and the
    // last two find nothing. In a session, peer 1 was already ended by the second start, so its
    // stop fails, and the one without id ends peer 2.
    for (const Stop& c : {Stop{{{"id", "1"}}, !session}, Stop{{}, true}, Stop{{}, false}, Stop{{{"id", "2"}}, false}}) {
        auto sp = run([&](auto w) { bwd.stop_begin(w.get(), c.params); });
        EXPECT_EQ(BandwidthDetection::BandwidthDetectionAgent::stop_end(sp->rslt(), sp->reply()), c.known);
        if (!c.known) {
            EXPECT_EQ(sp->reason(), confReason("probe-not-found"));
        }
    }
    EXPECT_TRUE(s.objects.probes().empty());
}

// The Python model's requests of every operation (its struct writer, in the tables' argument
// orders) reach the objects and are answered: true, or false with a reason of the table; the
// replies of a room's create and query2 read back by a Python struct reader.
TEST(ConfObjects, ModelRequestsAndPythonReader)
{
    Service s;
    std::string answer;
    // The room must exist first, as the PLONI requests go to "#PlonRoom/r1".
    ASSERT_TRUE(s.objects.command("member add r1 alice", answer));
    const std::map<std::string, std::string> vectors = cloudtest::modelVectors("tests/ziz/Conf/conf_wire_model.py");
    ASSERT_FALSE(vectors.empty());
    // Maps the model's interface name to the object's name and the rest of the operation's full
    // name: "PLONE.query2" is sent as "query2.PLONE.PLON" to "#Channel".
    const std::map<std::string, std::pair<std::string, std::string>> objects = {
        {"Channel", {"#Channel", ".Channel.Channel"}}, {"PLONE", {"#Channel", ".PLONE.PLON"}},
        {"Event", {"#EventServiceServer", ".EventService.Event"}}, {"Conf", {"#PLONConf", ".PLONConf.Conf"}},
        {"PLONI", {"#PlonRoom/r1", ".PLONI.PLON"}},
        {"BandwidthDetection", {"#BandwidthDetection", ".BandwidthDetection.BandwidthDetection"}},
        {"SipGatewayEntry", {"#SipGatewayEntry", ".SipGatewayEntry.SipGatewayEntry"}}};
    // The texts of the whole reason table. A refusal with another text fails the test.
    std::set<std::string> reasons;
    for (const auto& r : cloudtest::conf::kConfReasons)
        reasons.insert(r.text);
    int answered = 0;
    std::map<std::string, std::string> replies;
    for (const auto& v : vectors) {
        std::string::size_type dot = v.first.find('.');
        std::string iface = v.first.substr(0, dot), op = v.first.substr(dot + 1);
        // Entries with an underscore in the operation's name, and signal, are not sent as
        // requests.
        if (op.find('_') != std::string::npos || op == "signal")
            continue;
        auto o = objects.find(iface);
        // An interface missing from the table stops the test, so that a new one in the model is
        // not passed over unseen.
        ASSERT_NE(o, objects.end()) << v.first;
        Common::Stream args = cloudtest::fromHex(v.second);
        // The request goes straight into the adapter as the model's bytes, without the proxies
        // that would write their own.
        auto r = s.net.dispatch((op + o->second.second).c_str(), args, o->second.first.c_str());
        ++answered;
        if (r->rslt.load() == 0) {
            replies[v.first] = cloudtest::hexOf(r->data);
            continue;
        }
        EXPECT_EQ(reasons.count(r->error().reason().c_str()), 1u) << v.first << ": " << r->error().reason().c_str();
    }
    // The lower limit keeps the loop from passing when the model gives few vectors or the filter
    // drops too many.
    EXPECT_GE(answered, 33);
    // Checked before use, because replies[...] would add an empty text for a missing key and hand
    // that to the reader.
    ASSERT_EQ(replies.count("Channel.create"), 1u);
    ASSERT_EQ(replies.count("PLONE.query2"), 1u);
    // The reader expects a zero byte, the boolean result, the values and a closing text. Lengths
    // and counts are four bytes, big-endian. The last assert demands that no byte is left over, so
    // an extra or missing field is caught.
    const char reader[] = R"(
import struct, sys
def rd(b, i, f):
    n = struct.calcsize(f); return struct.unpack(f, b[i:i + n])[0], i + n
def text(b, i):
    n, i = rd(b, i, ">i"); return b[i:i + n].decode(), i + n
def strmap(b, i):
    n, i = rd(b, i, ">i"); out = {}
    for _ in range(n):
        k, i = text(b, i); v, i = text(b, i); out[k] = v
    return out, i
for kind, hexed in zip(sys.argv[1::2], sys.argv[2::2]):
    b = bytes.fromhex(hexed); i = 1
    assert b[0] == 0
    ok, i = rd(b, i, ">?")
    if kind == "create":
        oid, i = text(b, i); attrs, i = strmap(b, i)
        print(ok, oid, attrs["roomId"], attrs["confNum"], attrs["relay"] != "")
    else:
        room, i = text(b, i); oid, i = text(b, i); params, i = strmap(b, i)
        n, i = rd(b, i, ">i"); members = []
        for _ in range(n):
            t, i = text(b, i); members.append(t)
        print(ok, room, oid, params["roomId"], ",".join(members))
    trailer, i = text(b, i)
    assert i == len(b), (i, len(b))
)";
    // The arguments are pairs of a kind and a reply in hex, which the reader takes apart by even
    // and odd places.
    wexo::test::OracleResult py = wexo::test::runPython(
        reader, {"create", replies["Channel.create"], "query2", replies["PLONE.query2"]});
    ASSERT_EQ(py.exitCode, 0) << py.out;
    // Numbers are given at run time, so the expected text is built with the one the service holds.
    std::string room1 = std::to_string(s.objects.numberOf("room1"));
    // u1 joined r1 by the model's startConference before the query (the vectors run by name).
    EXPECT_EQ(py.out, "True #PlonRoom/room1 room1 " + room1 + " True\nTrue r1 #PlonRoom/r1 r1 alice,u1\n");
}

// Every cut of a request gets the error reply from the service, never a crash; the same cuts
// straight into the servants.
TEST(ConfObjects, CutRequestsGetTheErrorReply)
{
    Service s;
    // The table below picks a servant by its place here: 0 the channel entry, 1 events, 2
    // conferences, 3 the SIP gateway, and 5 the room instance added after the others. A new
    // servant, or another order, means changing those numbers.
    std::vector<std::pair<std::string, Handle<Common::ObjectServer>>> all = s.objects.servants();
    all.push_back({"#PlonRoom/r1", s.objects.roomInstance()});
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 rng(149);
    for (const auto& op : std::vector<std::pair<int, const char*>>{
             {0, "create.Channel.Channel"}, {0, "destroy.Channel.Channel"}, {0, "query2.PLONE.PLON"},
             {0, "reserve.PLONE.PLON"}, {2, "subscribeConference.PLONConf.Conf"},
             {2, "queryConferences.PLONConf.Conf"}, {3, "invite.SipGatewayEntry.SipGatewayEntry"},
             {5, "notify.PLONI.PLON"}, {1, "getFileInfoList.EventService.Event"}}) {
        // The first byte stays 0. Of the others about a quarter are 0xff and the rest 0 to 2, so
        // that lengths read from them are sometimes small and plausible and sometimes negative or
        // huge.
        unsigned char bytes[24] = {0};
        for (int i = 1; i < 24; ++i)
            bytes[i] = static_cast<unsigned char>(rng() % 4 == 0 ? 0xff : rng() % 3);
        // Up to 3 bytes cannot hold even one four-byte length, so these cuts must be answered with
        // an error, both in the servant and through the adapter.
        for (int n = 0; n <= 3; ++n) {
            Common::Stream args(bytes, n);
            cloudtest::fuzzSkeleton(all[op.first].second, op.second, args);
            auto r = s.net.dispatch(op.second, args, all[op.first].first.c_str());
            EXPECT_NE(r->rslt.load(), 0) << op.second << " cut at " << n;
        }
        // From 4 bytes on, a cut may happen to be a whole request, so no result is demanded, just
        // that the servant comes back from it.
        for (int n = 4; n <= 24; ++n)
            cloudtest::fuzzSkeleton(all[op.first].second, op.second, Common::Stream(bytes, n));
    }
}

} // namespace conf_objects
