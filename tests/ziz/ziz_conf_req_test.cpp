// wexo:sanitize
// Room queries, creation and reservations against the local cloud service's conference objects
// (alice logged in through the router): each request's arguments as the service reads them
// (recorded by the generated recorders on the way in), its one notification after the call
// returned, success values against jq's sorted form, failure keys last in the raw text, the URIs
// without the room password; replies scripted where the service cannot give them (a password in
// the room's map, a candidate list that is not JSON); and the refusals without a session, read
// through the diagnostic event hook.
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/cloud/ChannelMirror.h"
#include "tests/support/cloud/EventMirror.h"
#include "tests/support/cloud/PLONEMirror.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/conf/conf_objects.h"
#include "tests/support/cloud/ploniMirror.h"
#include "tests/support/jq_read.h"
#include "tests/support/test_support.h"
#include "tests/ziz/ziz_conf_fixture.h"
#include "tests/ziz/ziz_test_env.h"
#include "ziz/msp/msp.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_util.h"
#include "zos/zos_diag.h"

namespace ziz_conf_req_test {

using namespace wexo::test;
using Common::Handle;
using Pirol::ZizConfMgr;
using ziz_conf_fixture::Notes;

// Copies the library's string map into a standard one, so that a test can compare the whole set of
// parameters with a literal map: a key too many fails it as much as a missing one.
std::map<std::string, std::string> plain(const Common::StrStrMap &m)
{
    std::map<std::string, std::string> out;
    for (const auto &[k, v] : m)
        out[k.c_str()] = v.c_str();
    return out;
}

// jq's sorted compact form of a JSON text ("" when jq refuses it).
std::string sorted(const std::string &json)
{
    // jq's exit code is handed on through sys.exit, which is how a refused text is told from a
    // good one; strip drops the newline jq prints. Key order is lost here, so the tests that care
    // about the order of keys look at the raw text instead.
    auto r = runPython("import subprocess,sys;r=subprocess.run(['jq','-S','-c','.'],input=sys.stdin.read(),"
                       "capture_output=True,text=True);print(r.stdout.strip(),end='');sys.exit(r.returncode)",
                       {}, json);
    return r.exitCode == 0 ? r.out : std::string();
}

// ------------------------------------------------------------------ refusals without a session

using ziz_conf_fixture::DiagEvents;
// Adds nothing to the fixture but a suite name of its own.
class ZizConfReqRefusals : public ziz_conf_fixture::ZizConfNoSession {};

// Table-driven: each row is one call that is turned down before any request leaves, with its
// result, its diagnostic events in order, its log line and the last error it leaves behind.
TEST_F(ZizConfReqRefusals, LinesEventsLastErrorsAndResults)
{
    // The result is a long long so that one field fits every function's return type. A 32-bit
    // unsigned 0xFFFFFFFF widens to 4294967295 and matches its row, while a signed -1 would widen
    // to -1 and fail.
    struct Case {
        const char *what;
        std::function<long long()> call;
        long long want;
        std::vector<std::string> events;
        const char *line;
        const char *lastError; // null: left as it was ("-")
    };
    // Region ids are checked before the agent, and the rows sit on both sides of the limits: 9 and
    // 100 are refused as ids, while 0, 10 and 99 get past that check and fail for want of an
    // agent. Creation and reservation return 0xFFFFFFFF for a bad region but 1 for a missing
    // agent. The conference id 0x2000100 appears in the lines in decimal, as 33554688.
    const std::vector<Case> cases = {
        {"query empty room", [] { return Ziz_ConfQueryRoom(0, "", 1); }, 1,
         {"Ziz_ConfQueryRoom", "Ziz_ConfQueryRoom.Ziz.InvId"}, "Ziz_ConfQueryRoom invalid room id.", "Ziz.InvId"},
        {"query region 9", [] { return Ziz_ConfQueryRoom(9, "r1", 1); }, 1,
         {"Ziz_ConfQueryRoom", "Ziz_ConfQueryRoom.Ziz.InvId"}, "Ziz_ConfQueryRoom invalid region id 9.", "Ziz.InvId"},
        {"query region 100", [] { return Ziz_ConfQueryRoom(100, "r1", 1); }, 1,
         {"Ziz_ConfQueryRoom", "Ziz_ConfQueryRoom.Ziz.InvId"}, "Ziz_ConfQueryRoom invalid region id 100.",
         "Ziz.InvId"},
        {"query no agent", [] { return Ziz_ConfQueryRoom(99, "r1", 1); }, 1,
         {"Ziz_ConfQueryRoom", "Ziz_ConfQueryRoom.Ziz.NoAgent"}, "Ziz_ConfQueryRoom create agent.", "Ziz.NoAgent"},
        {"query by number", [] { return Ziz_ConfQuery(1, 5); }, 1, {"Ziz_ConfQuery", "Ziz_ConfQuery.Ziz.NoAgent"},
         "Ziz_ConfQuery create agent.", nullptr},
        {"create region", [] { return Ziz_ConfCreateEx(1, 100, "t", "", 1, ""); }, 0xFFFFFFFFll,
         {"Ziz_ConfCreateEx", "Ziz_ConfCreateEx.Ziz.InvId"}, "Ziz_ConfCreateEx invalid region id 100.", "Ziz.InvId"},
        {"create no agent", [] { return Ziz_ConfCreateEx(1, 10, "t", "", 1, ""); }, 1,
         {"Ziz_ConfCreateEx", "Ziz_ConfCreateEx.Ziz.NoAgent"}, "ConfCreateEx create agent.", nullptr},
        {"reserve region", [] { return Ziz_ConfReserve(1, 9, 0, 60, "t", 0, ""); }, 0xFFFFFFFFll,
         {"Ziz_ConfReserve", "Ziz_ConfReserve.Ziz.InvId"}, "Ziz_ConfReserve invalid region id 9.", "Ziz.InvId"},
        {"reserve no agent", [] { return Ziz_ConfReserve(1, 0, 0, 60, "t", 0, ""); }, 1,
         {"Ziz_ConfReserve", "Ziz_ConfReserve.Ziz.NoAgent"}, "ConfReserve create agent.", nullptr},
        {"cancel no agent", [] { return Ziz_ConfCancelReservation(1, 7); }, 1,
         {"Ziz_ConfCancelReservation", "Ziz_ConfCancelReservation.Ziz.NoAgent"}, "ConfCancelReservation create agent.",
         nullptr},
        {"import not json", [] { return Ziz_ConfImportCandidate(0x2000100u, "{"); }, 1, {"Ziz_ConfImportCandidate"},
         "ConfImportCandidate <33554688> parse json.", nullptr},
        {"import nobody", [] { return Ziz_ConfImportCandidate(0x2000100u, "{\"ZizConfPartpLstKey\":[{\"x\":1}]}"); }, 1,
         {"Ziz_ConfImportCandidate"}, "ConfImportCandidate empty list.", nullptr},
        {"import no array", [] { return Ziz_ConfImportCandidate(0x2000100u, "{\"ZizConfPartpLstKey\":3}"); }, 1,
         {"Ziz_ConfImportCandidate"}, "ConfImportCandidate empty list.", nullptr},
        {"import unknown conference",
         [] { return Ziz_ConfImportCandidate(0x2000100u, "{\"ZizConfPartpLstKey\":[{\"ZizConfUserUriKey\":\"u\"}]}"); },
         1, {"Ziz_ConfImportCandidate"}, "ConfImplImportCandidate invalid <33554688>.", nullptr},
        {"reject no uri", [] { return Ziz_ConfCandidateReject(nullptr, 1, "u"); }, 1, {"Ziz_ConfCandidateReject"},
         "ConfCandidateReject invalid input params.", nullptr},
        {"reject no user", [] { return Ziz_ConfCandidateReject("ploni://r1", 1, ""); }, 1, {"Ziz_ConfCandidateReject"},
         "ConfCandidateReject invalid input params.", nullptr},
        {"reject bad uri", [] { return Ziz_ConfCandidateReject("sip://r1?password=pw7", 1, "u"); }, 1,
         {"Ziz_ConfCandidateReject"}, "ConfCandidateReject <sip://r1?password=***> url failed.", nullptr},
        {"reject no instance", [] { return Ziz_ConfCandidateReject("ploni://r1?password=pw7", 1, "u"); }, 1,
         {"Ziz_ConfCandidateReject"}, "ConfCandidateReject <ploni://r1?password=***> no agent.", nullptr},
        {"records not json", [] { return Ziz_ConfQueryRecord(1, "[1"); }, 1, {}, "ConfQueryRecord ParseParms invalid <[1>.",
         nullptr},
        {"records no agent", [] { return Ziz_ConfQueryRecord(1, "{\"channelID\":5}"); }, 1, {},
         "ConfQueryRecord create agent.", nullptr},
    };
    for (const Case &c : cases) {
        // Emptied for each row, since several rows expect the same line and an earlier row's line
        // would satisfy a later one.
        log_.clear();
        // The marker goes in before the call: a function that does not touch the last error leaves
        // "-" to be read back, which an empty string could not show as clearly.
        Ziz_SetLastError("-");
        EXPECT_EQ(c.call(), c.want) << c.what;
        // Taking the events also empties the store, so each row sees just its own; the comparison
        // is of the full list, in order.
        EXPECT_EQ(DiagEvents::instance().take(), c.events) << c.what;
        EXPECT_TRUE(log_.has(c.line)) << c.what << ": " << c.line;
        EXPECT_STREQ(Ziz_GetLastError(), c.lastError ? c.lastError : "-") << c.what;
        // The URIs' passwords stay out of the lines.
        for (const auto &l : log_.lines())
            EXPECT_EQ(l.text.find("pw7"), std::string::npos) << l.text;
    }
}

// ------------------------------------------------------------------ through the local service

const char kAlicePw[] = "alice-pass-7";

// One account, with the same password constant that SetUp logs in with; the two must agree or no
// live test gets a session.
cloudtest::CloudConfig serviceConfig()
{
    cloudtest::CloudConfig c;
    cloudtest::CloudAccount a;
    a.name = "alice";
    a.password = kAlicePw;
    c.accounts.push_back(a);
    return c;
}

// A servant of the service seen through the generated recorders: each call's arguments are
// recorded on the way in (a copy of its data read as the skeleton reads it), then the service's
// servant answers, unless the test has the recorder answer the command itself.
class Tap : public Common::ObjectServer {
public:
    // The second servant may be null; it is asked when the first does not know the command. The
    // recorders are tried in the order given.
    Tap(Handle<Common::ObjectServer> inner, Handle<Common::ObjectServer> other,
        std::vector<Handle<Common::ObjectServer>> recorders)
        : _inner(std::move(inner)), _other(std::move(other)), _recorders(std::move(recorders))
    {
    }
    // Two paths. An unscripted command is shown to the recorders on a copy and then answered by
    // the service's servant. A scripted one goes to the recorders with the real call and stream,
    // so their answer is what the client gets; if none of them takes it, it still falls through to
    // the servants.
    bool __ex(const Handle<Common::ServerCall> &call, const Common::String &cmd,
              const Common::IputStreamPtr &in) override
    {
        // The flag is read once under the lock and the servants run without it, so a slow or
        // nested call cannot hold up script(), and one command does not change path halfway.
        bool scripted;
        {
            std::lock_guard<std::mutex> g(_mu);
            scripted = _scripted.count(cmd.c_str()) != 0;
        }
        for (const auto &r : _recorders) {
            if (scripted) {
                if (r->__ex(call, cmd, in))
                    return true;
                // This recorder does not know the command, so the next one is asked; nothing is
                // recorded on a copy for a scripted command.
                continue;
            }
            Handle<cloudtest::FakeCall> copy = new cloudtest::FakeCall;
            try {
                // The first recorder that knows the command ends the search. A recorder that
                // throws on the arguments is passed over, so recording cannot keep the service
                // from answering.
                if (r->__ex(copy.get(), cmd, copy->start(in->save())))
                    break;
            } catch (const Common::Exception &) {
            }
        }
        // The order matters where both servants are set, as for the room instance: the conference
        // objects get the first chance, and the service's own rooms servant gets what they return
        // false for.
        return _inner->__ex(call, cmd, in) || (_other && _other->__ex(call, cmd, in));
    }
    // The recorders answer the command from now on (their answers and scripts).
    void script(const std::string &cmd)
    {
        // The name must be the full command as it arrives, such as "query2.PLONE.PLON". There is
        // no way back to the servant's answer, which is enough as each test builds its own Taps.
        std::lock_guard<std::mutex> g(_mu);
        _scripted.insert(cmd);
    }

private:
    Handle<Common::ObjectServer> _inner, _other;
    std::vector<Handle<Common::ObjectServer>> _recorders;
    // Guards the set of scripted commands, which a test may extend while calls come in; the
    // handles above do not change after construction.
    std::mutex _mu;
    std::set<std::string> _scripted;
};

// Gives the one servant for whatever object id is asked for, so the calls to every room instance
// pass through the same Tap. The result is completed within the call itself.
class TapLocator : public Common::ServerLocator {
public:
    explicit TapLocator(Handle<Common::ObjectServer> server) : _server(std::move(server)) {}
    void locateServer(const Common::String &, const Common::ObjectId &,
                      const Handle<Common::ServerLocateResult> &result) override
    {
        result->locateServer_end(_server, Common::String(), false, Common::CallError());
    }

private:
    Handle<Common::ObjectServer> _server;
};

// A logged-in client against a service whose objects are wrapped in Taps. Tests read what was sent
// from the recorders, and what came back from outcome().
class ZizConfReqLive : public ziz_conf_fixture::ZizConfClient {
protected:
    // The conference objects keep to the service's room engine by pointer, so svc has to be
    // declared before objects: members are built in that order and destroyed in reverse.
    ZizConfReqLive() : svc(serviceConfig(), true), objects(&svc.rooms().engine()) {}
    void SetUp() override
    {
        ZizTest::SetUp();
        std::string why;
        ASSERT_TRUE(svc.start(&why)) << why;
        // The service must be running and its conference objects in place before the Taps are put
        // over them, and the client comes last, so that none of its calls can go past a recorder.
        objects.serveOn(svc);
        plone = new PLON::mirror::PLONERecorder;
        channel = new Channel::mirror::ChannelRecorder;
        event = new Event::mirror::EventServiceRecorder;
        instance = new PLON::mirror::PLONIRecorder;
        std::map<std::string, Handle<Common::ObjectServer>> served;
        // Gathered by name so that each Tap can wrap the servant it stands in front of. Both names
        // looked up below must be in the list, as a missing one would give a null handle.
        for (const auto &o : objects.servants())
            served[o.first] = o.second;
        // This entry takes the commands of two interfaces, room requests such as create and query
        // as well as the channel's destroy, hence two recorders on one Tap.
        entry = new Tap(served["#Channel"], nullptr, {channel.get(), plone.get()});
        events = new Tap(served["#EventServiceServer"], nullptr, {event.get()});
        // Rooms are found through a locator and not by a fixed name, so this Tap is handed over by
        // TapLocator further down.
        rooms = new Tap(objects.roomInstance(), svc.rooms().servant(), {instance.get()});
        svc.addObject("#Channel", entry.get());
        svc.addObject("#EventServiceServer", events.get());
        svc.setRoomLocator(new TapLocator(rooms.get()));
        startClient(svc, "alice", kAlicePw);
        // Drops what the login left, so that a test starts with no notifications.
        Notes::instance().clear();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the client stops while the service is still there to answer it,
        // and the service goes last.
        stopClient();
        ZizTest::TearDown();
        svc.stop();
    }
    // The one notification of a request started just now: none before the UI task ran, then
    // exactly one of the two names (with the cookie); its JSON text.
    std::string outcome(const std::string &ok, const std::string &fail, unsigned long cookie, bool wantOk = true)
    {
        // Collects the notes with either name. Callers pass "" for the name they do not expect, so
        // if the other one arrives instead, nothing matches, the wait below runs out and the test
        // fails.
        auto mine = [&] {
            std::vector<Notes::Note> out;
            for (const Notes::Note &n : Notes::instance().all())
                if (n.name == ok || n.name == fail)
                    out.push_back(n);
            return out;
        };
        // Holds however fast the service replies, because the UI task runs when the test pumps it
        // and at no other time.
        EXPECT_TRUE(mine().empty()) << "delivered before the UI task ran";
        EXPECT_TRUE(pumpUntil([&] { return !mine().empty(); })) << ok << fail;
        // A second one would be on the UI task by now: the reply posts once.
        ui().pump();
        const auto all = mine();
        // Cleared once copied, so that the next request's check for no early notification starts
        // from nothing.
        Notes::instance().clear();
        // Guards the reads of the first element below as well as reporting the count.
        if (all.size() != 1) {
            ADD_FAILURE() << ok << fail << ": " << all.size() << " notifications";
            return std::string();
        }
        EXPECT_EQ(all[0].name, wantOk ? ok : fail) << all[0].json;
        EXPECT_EQ(all[0].cookie, cookie) << all[0].name;
        return all[0].json;
    }
    // Pumps first, so that what is already queued gets delivered and then dropped; it does not
    // wait for anything still on its way.
    void quiet() { ui().pump(), Notes::instance().clear(); }

    cloudtest::CloudService svc;
    cloudtest::conf::ConfObjects objects;
    Handle<PLON::mirror::PLONERecorder> plone;
    Handle<Channel::mirror::ChannelRecorder> channel;
    Handle<Event::mirror::EventServiceRecorder> event;
    Handle<PLON::mirror::PLONIRecorder> instance;
    Handle<Tap> entry, events, rooms;
};

// The room is asked for by id with and without a region, then by number, which is a separate
// command with a recorder list of its own; both kinds then fail for a room that does not exist.
TEST_F(ZizConfReqLive, RoomQueriesByIdAndNumber)
{
    std::string answer;
    ASSERT_TRUE(objects.command("member add r1 bob", answer)) << answer;
    const long long n = objects.numberOf("r1");
    quiet();
    ASSERT_EQ(Ziz_ConfQueryRoom(15, "r1", 7), 0);
    const std::string ok = outcome("ZizConfQueryOkNotification", "", 7);
    const std::string num = std::to_string(n);
    // An empty title and a false video flag appear as keys of the JSON but add nothing to the URI,
    // which has just the number and the instance id.
    EXPECT_EQ(sorted(ok), sorted("{\"ZizConfUriKey\":\"ploni://r1?confNum=" + num +
                                 "&ploniId=#PlonRoom/r1\",\"ZizConfNumberKey\":" + num +
                                 ",\"ZizConfCapacityKey\":0,\"ZizConfTitleKey\":\"\",\"ZizConfIsVideoKey\":false,"
                                 "\"ZizConfMemberListKey\":[\"bob\"]}"))
        << ok;
    ASSERT_EQ(Ziz_ConfQueryRoom(0, "r1", 8), 0);
    outcome("ZizConfQueryOkNotification", "", 8);
    auto calls = plone->query2_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].roomId, "r1");
    // The region travels as text, 15 as "15". Region 0 means none was given: the second call has
    // no parameters at all.
    EXPECT_EQ(plain(calls[0].params), (std::map<std::string, std::string>{{"RegionID", "15"}}));
    EXPECT_TRUE(calls[1].params.empty());

    // By number: the URI carries the number asked for.
    ASSERT_EQ(Ziz_ConfQuery(9, n), 0);
    const std::string byNum = outcome("ZizConfQueryOkNotification", "", 9);
    EXPECT_EQ(jq(byNum, ".ZizConfNumberKey"), num);
    EXPECT_EQ(jq(byNum, ".ZizConfUriKey"), "ploni://r1?confNum=" + num + "&ploniId=#PlonRoom/r1");
    ASSERT_EQ(plone->query_calls().size(), 1u);
    EXPECT_EQ(plone->query_calls()[0].confNum, n);

    // Unknown rooms fail with the mapped reason, the keys last.
    ASSERT_EQ(Ziz_ConfQueryRoom(0, "nowhere", 10), 0);
    const std::string f1 = outcome("", "ZizConfQueryDidFailNotification", 10, false);
    // Compared as raw text and not through sorted(), since the place of the keys is part of what
    // is checked.
    EXPECT_EQ(f1, "{\"ZizConfReasonKey\":1001,\"ZizConfDetailReasonKey\":\"plon-error:room not found\"}");
    EXPECT_TRUE(log_.has("ZizConfQuery2 Failed Reason:plon-error:room not found 1001."));
    ASSERT_EQ(Ziz_ConfQuery(11, 99), 0);
    EXPECT_EQ(outcome("", "ZizConfQueryDidFailNotification", 11, false), f1);
    EXPECT_TRUE(log_.has("ZizConfQuery Failed Reason:plon-error:room not found 1001."));
}

// Replies the service would not produce by itself are put in the recorder's mouth, to see which
// values of the room's map reach the notification and in what form.
TEST_F(ZizConfReqLive, RoomDescriptionsOfScriptedReplies)
{
    entry->script("query2.PLONE.PLON");
    struct Case {
        std::map<std::string, std::string> params;
        std::vector<std::string> members;
        std::string want; // sorted by jq
    };
    // The region in the second row is 2^32 + 15 = 4294967311, which comes out as 15 when cut to 32
    // bits. That row has no number, so the URI goes without confNum while the number key is still
    // there as 0. In the first row the capacity "x" gives 0 in the same way.
    const Case cases[] = {
        // The password the service may keep never reaches the URI; no members, no list; a
        // candidate list that is not JSON is left out; a number that is not one is 0.
        {{{"password", "Secret9"}, {"confNum", "12"}, {"capacity", "x"}, {"video", "1"}, {"candlist", "not json"}},
         {},
         "{\"ZizConfUriKey\":\"ploni://rq?confNum=12&video=1&ploniId=#PlonRoom/rq\",\"ZizConfNumberKey\":12,"
         "\"ZizConfCapacityKey\":0,\"ZizConfTitleKey\":\"\",\"ZizConfIsVideoKey\":true}"},
        // Every optional value present; the region as a 32-bit value.
        {{{"title", "T"}, {"capacity", "8"}, {"start", "4102444800"}, {"duration", "3600"}, {"RegionID", "4294967311"},
          {"RegionName", "north"}, {"RegionDesc", "the north"}, {"clientCount", "3"},
          {"candlist", "[{\"u\":\"a\"}]"}, {"protocol", "ploni://"}},
         {"u1", "u2"},
         "{\"ZizConfUriKey\":\"ploni://rq?title=T&ploniId=#PlonRoom/rq\",\"ZizConfNumberKey\":0,"
         "\"ZizConfCapacityKey\":8,\"ZizConfTitleKey\":\"T\",\"ZizConfIsVideoKey\":false,"
         "\"ZizConfStartTimeKey\":4102444800,\"ZizConfDurationKey\":3600,\"ZizRegionIdKey\":15,"
         "\"ZizRegionNameKey\":\"north\",\"ZizRegionDescKey\":\"the north\",\"ZizConfClientCountKey\":3,"
         "\"ZizConfMemberListKey\":[\"u1\",\"u2\"],\"ZizConfCandLstKey\":[{\"u\":\"a\"}]}"},
        // A scheme the URI cannot have: the key is left out.
        {{{"protocol", "sip://"}}, {},
         "{\"ZizConfNumberKey\":0,\"ZizConfCapacityKey\":0,\"ZizConfTitleKey\":\"\",\"ZizConfIsVideoKey\":false}"},
    };
    // A new cookie per row (101, 102, 103), so that a late notification from the row before cannot
    // pass for this one's.
    unsigned long cookie = 100;
    for (const Case &c : cases) {
        PLON::mirror::PLONERecorder::query2_out out;
        out.room = "rq";
        out.ploniId = "#PlonRoom/rq";
        for (const auto &[k, v] : c.params)
            out.roomParams[k.c_str()] = v.c_str();
        for (const std::string &m : c.members)
            out.members.push_back(m.c_str());
        // Set before the query goes out, as the recorder may be asked as soon as the request is
        // sent.
        plone->query2_answer(out);
        ASSERT_EQ(Ziz_ConfQueryRoom(0, "rq", ++cookie), 0);
        const std::string got = outcome("ZizConfQueryOkNotification", "", cookie);
        EXPECT_EQ(sorted(got), sorted(c.want)) << got;
        EXPECT_EQ(got.find("Secret9"), std::string::npos) << got;
    }
    // Comes from the last row, where the notification is still a success but has no URI.
    EXPECT_TRUE(log_.has("ZizConfQueryCallback invalid conf uri protocol."));
}

// Follows a creation from its arguments through the parameters sent to the URI in the
// notification, then checks a password of the caller's own, two refusals made before sending and
// one made by the service.
TEST_F(ZizConfReqLive, CreationMapsPasswordsAndTheirNotification)
{
    ASSERT_EQ(Ziz_ConfCreateEx(21, 15, "Team", "", 1, "{\"ZizConfWebCastingUriKey\":\"rtmp://x\"}"), 0u);
    const std::string ok = outcome("ZizConfCreateOkNotification", "", 21);
    auto calls = plone->create_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].members.empty());
    // An empty password argument is sent as "123456", and the capacity defaults to 4. The casting
    // address from the JSON becomes cdnaddr and brings cdnUseServerAccount with it.
    EXPECT_EQ(plain(calls[0].params),
              (std::map<std::string, std::string>{{"RegionID", "15"}, {"password", "123456"}, {"title", "Team"},
                                                  {"video", "1"}, {"capacity", "4"}, {"viewmode", "1"},
                                                  {"vidquality", "0"}, {"vidsquare", "0"}, {"security", "0"},
                                                  {"smoothmode", "0"}, {"cdnaddr", "rtmp://x"},
                                                  {"cdnUseServerAccount", "true"}}));
    // The service names the room after its number.
    const std::string room = jq(ok, ".ZizConfUriKey");
    ASSERT_EQ(room.rfind("ploni://room", 0), 0u) << ok;
    const std::string id = room.substr(8, room.find('?') - 8);
    const std::string num = std::to_string(objects.numberOf(id));
    // The password, capacity, region, smoothmode and casting address were sent but are not part of
    // the URI; the other view settings are.
    EXPECT_EQ(sorted(ok), sorted("{\"ZizConfUriKey\":\"ploni://" + id + "?confNum=" + num +
                                 "&title=Team&video=1&ploniId=#PlonRoom/" + id + "&viewmode=1&vidquality=0"
                                 "&vidsquare=0&security=0\",\"ZizConfNumberKey\":" + num +
                                 ",\"ZizConfIsVideoKey\":true}"))
        << ok;

    // A password of its own, from the arguments or the JSON; one with a hyphen is refused unsent.
    ASSERT_EQ(Ziz_ConfCreateEx(22, 0, nullptr, "Secret9", 0, "{\"ZizConfCapacityKey\":12}"), 0u);
    const std::string ok2 = outcome("ZizConfCreateOkNotification", "", 22);
    EXPECT_EQ(ok2.find("Secret9"), std::string::npos) << ok2;
    EXPECT_EQ(jq(ok2, ".ZizConfIsVideoKey"), "false");
    calls = plone->create_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].params["password"], "Secret9");
    EXPECT_EQ(calls[1].params["capacity"], "12");
    EXPECT_EQ(calls[1].params["title"], "");
    EXPECT_FALSE(calls[1].params.count("RegionID"));
    // The hook is set just around the two refusals, and what was collected earlier is thrown away,
    // so that the list below holds their events alone.
    Zos_DiagSetEventHook(&DiagEvents::take);
    DiagEvents::instance().take();
    // "a-b" fails the password check, and the second call's JSON lacks its closing brace. Both
    // lines give a length in place of the text (3 and 23 bytes), as the text may hold a password.
    EXPECT_EQ(Ziz_ConfCreateEx(23, 0, "t", "a-b", 1, ""), 1u);
    EXPECT_EQ(Ziz_ConfCreateEx(24, 0, "t", "", 1, "{\"ZizConfPasswordKey\":7"), 1u);
    Zos_DiagSetEventHook(nullptr);
    EXPECT_EQ(DiagEvents::instance().take(),
              (std::vector<std::string>{"Ziz_ConfCreateEx", "Ziz_ConfCreateEx.Ziz.InvPwd", "Ziz_ConfCreateEx",
                                        "Ziz_ConfCreateEx.Ziz.InvParm"}));
    EXPECT_TRUE(log_.has("ConfCreateEx invalid password <3 bytes>."));
    EXPECT_TRUE(log_.has("ConfCreateEx invalid parameter <23 bytes>."));
    // Still the two creations from before: neither refused call reached the service.
    EXPECT_EQ(plone->create_calls().size(), 2u);

    // The service's refusal.
    ASSERT_TRUE(objects.fail("create.PLONE.PLON", "bad-argument"));
    ASSERT_EQ(Ziz_ConfCreateEx(25, 0, "t", "", 1, ""), 0u);
    EXPECT_EQ(outcome("", "ZizConfCreateDidFailNotification", 25, false),
              "{\"ZizConfReasonKey\":1005,\"ZizConfDetailReasonKey\":\"conf-error:invalid parameter\"}");
    EXPECT_TRUE(log_.has("Ziz_ConfCreateEx Failed Reason:conf-error:invalid parameter 1005."));
    // No password in the conference layer's lines.
    for (const auto &l : log_.lines())
        if (l.module == "ZIZ") {
            EXPECT_TRUE(l.text.find("Secret9") == std::string::npos && l.text.find("123456") == std::string::npos)
                << l.text;
        }
}

// Reserves, with the times converted, then cancels by the number the reservation returned, once
// with success and once after the room has gone.
TEST_F(ZizConfReqLive, ReservationsAndTheirCancellation)
{
    // 3600 s as 3600000 ms; a start beyond 32 bits in milliseconds.
    ASSERT_EQ(Ziz_ConfReserve(31, 0, 4102444800ul, 3600, "Plan", 0, ""), 0u);
    const std::string ok = outcome("ZizConfReserveOkNotification", "", 31);
    auto calls = plone->reserve_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].startMs, 4102444800000ll);
    EXPECT_EQ(calls[0].durationMs, 3600000ll);
    EXPECT_TRUE(calls[0].members.empty());
    // Differs from a creation with the same defaults: no security key and nothing about casting.
    EXPECT_EQ(plain(calls[0].params),
              (std::map<std::string, std::string>{{"password", "123456"}, {"capacity", "4"}, {"title", "Plan"},
                                                  {"video", "0"}, {"viewmode", "1"}, {"vidquality", "0"},
                                                  {"vidsquare", "0"}, {"smoothmode", "0"}}));
    EXPECT_TRUE(log_.has("ConfReserve voice <Plan>."));
    const std::string num = jq(ok, ".ZizConfNumberKey");
    EXPECT_EQ(ok, "{\"ZizConfNumberKey\":" + num + "}");
    // The cancellations below need a real number, so there is no point in going on with 0.
    ASSERT_NE(num, "0");

    // JSON may set a password that passes the check; one that does not is refused unsent.
    ASSERT_EQ(Ziz_ConfReserve(32, 20, 0, 60, "", 1, "{\"ZizConfPasswordKey\":\"Pw2\"}"), 0u);
    outcome("ZizConfReserveOkNotification", "", 32);
    ASSERT_EQ(plone->reserve_calls().size(), 2u);
    EXPECT_EQ(plone->reserve_calls()[1].params["password"], "Pw2");
    EXPECT_EQ(plone->reserve_calls()[1].params["RegionID"], "20");
    EXPECT_EQ(Ziz_ConfReserve(33, 0, 0, 60, "", 1, "{\"ZizConfPasswordKey\":\"a-b\"}"), 1u);
    EXPECT_TRUE(log_.has(" ConfReserve invalid passwd <3 bytes>."));
    EXPECT_EQ(Ziz_ConfReserve(34, 0, 0, 60, "", 1, "["), 1u);
    EXPECT_TRUE(log_.has("ConfReserve invalid parameter <1 bytes>."));
    EXPECT_EQ(plone->reserve_calls().size(), 2u);
    // The service refuses a reservation without a duration.
    ASSERT_EQ(Ziz_ConfReserve(35, 0, 0, 0, "", 1, ""), 0u);
    EXPECT_EQ(outcome("", "ZizConfReserveDidFailNotification", 35, false),
              "{\"ZizConfReasonKey\":1005,\"ZizConfDetailReasonKey\":\"conf-error:invalid parameter\"}");

    // Cancelled once; the second time the room is gone and the number comes back.
    ASSERT_EQ(Ziz_ConfCancelReservation(36, std::stoll(num)), 0);
    EXPECT_EQ(outcome("ZizConfCancelReservationOkNotification", "", 36), "{\"ZizConfNumberKey\":" + num + "}");
    ASSERT_EQ(channel->destroy_calls().size(), 1u);
    EXPECT_EQ(channel->destroy_calls()[0].id, std::stoll(num));
    EXPECT_TRUE(channel->destroy_calls()[0].params.empty());
    EXPECT_TRUE(log_.has("ConfCancelReservation " + num + "."));
    ASSERT_EQ(Ziz_ConfCancelReservation(37, std::stoll(num)), 0);
    EXPECT_EQ(outcome("", "ZizConfCancelReservationDidFailNotification", 37, false),
              "{\"ZizConfNumberKey\":" + num +
                  ",\"ZizConfReasonKey\":1001,\"ZizConfDetailReasonKey\":\"plon-error:room not found\"}");
}

// The order is fixed: join to get a conference id and a URI, import candidates under the id, then
// reject one of them by the URI.
TEST_F(ZizConfReqLive, CandidatesImportedAndRejected)
{
    svc.rooms().engine().open("rc", "", "123456");
    const ZizConfId id = Ziz_ConfJoinRoom(0, "rc", 1, "Alice", 0, "");
    // Conference ids start at 0x2000000, so a smaller value means that the join was refused; the
    // import below needs a valid id.
    ASSERT_GE(id, 0x2000000u);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_JOIN_OK));
    const std::string joined = Notes::instance().named(ZIZ_CONF_NTFN_JOIN_OK)[0].json;
    // The join's URI is shown without the room password.
    EXPECT_EQ(joined.find("password"), std::string::npos) << joined;
    const std::string uri = jq(joined, ".ZizConfUriKey");
    ASSERT_NE(uri.find("ploniId=#PlonRoom/rc"), std::string::npos) << uri;
    quiet();

    // Four entries, of which two count: the one without the URI key and the one whose URI is the
    // number 7 are passed over, leaving u1 and u2.
    EXPECT_EQ(Ziz_ConfImportCandidate(
                  id, "{\"ZizConfPartpLstKey\":[{\"ZizConfUserUriKey\":\"u1\"},{\"x\":1},{\"ZizConfUserUriKey\":7},"
                      "{\"ZizConfUserUriKey\":\"u2\"}]}"),
              0);
    EXPECT_TRUE(log_.has("ConfImportCandidate <" + std::to_string(static_cast<int>(id)) + "> CandLstSize:2."));
    // No notification is awaited for an import, so its arrival at the room instance is seen
    // through the recorder.
    ASSERT_TRUE(waitFor([&] { return instance->importCandidate_calls().size() == 1; }, 10000));
    const auto imported = instance->importCandidate_calls()[0].candidates;
    EXPECT_EQ(imported, (Common::StrVec{"u1", "u2"}));

    ASSERT_EQ(Ziz_ConfCandidateReject(uri.c_str(), 41, "u1"), 0);
    EXPECT_EQ(sorted(outcome("ZizConfCandidateRejectOkNotification", "", 41)),
              sorted("{\"ZizConfUriKey\":\"" + uri + "\"}"));
    ASSERT_EQ(instance->candidateReject_calls().size(), 1u);
    EXPECT_EQ(instance->candidateReject_calls()[0].userId, "u1");
    // Rejected already: the room instance refuses.
    ASSERT_EQ(Ziz_ConfCandidateReject(uri.c_str(), 42, "u1"), 0);
    const std::string failed = outcome("", "ZizConfCandidateRejectFailedNotification", 42, false);
    EXPECT_EQ(sorted(failed), sorted("{\"ZizConfUriKey\":\"" + uri +
                                     "\",\"ZizConfReasonKey\":1003,\"ZizConfDetailReasonKey\":"
                                     "\"plon-error:not invited\"}"));
    // The sorted comparison above settles the contents; this one settles the place, as the closing
    // brace right after the detail text proves the failure keys come last.
    EXPECT_NE(failed.find("\"ZizConfReasonKey\":1003,\"ZizConfDetailReasonKey\":\"plon-error:not invited\"}"),
              std::string::npos)
        << failed;
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    // Waits for the leave to finish, so that TearDown does not stop the client in the middle of
    // it.
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
}

// Records are asked for by communication id, by channel number or by both, and the notification's
// list is built from the record texts that parse as JSON.
TEST_F(ZizConfReqLive, RecordListsByCommunicationAndChannel)
{
    // Of the three records of "rr" the second is not JSON, so two are expected in the list; the
    // one record of "empty" does not parse either, which gives an empty list and still a success.
    objects.addRecord("rr", "{\"file\":\"a.mp4\",\"size\":3}");
    objects.addRecord("rr", "not json");
    objects.addRecord("rr", "{\"file\":\"b.mp4\"}");
    objects.addRecord("empty", "x");
    const std::string num = std::to_string(objects.numberOf("rr"));
    ASSERT_EQ(Ziz_ConfQueryRecord(51, ("{\"communicationID\":\"rr\",\"channelID\":" + num + ",\"other\":1}").c_str()),
              0);
    EXPECT_EQ(sorted(outcome("ZizConfRecordQueryOkNotification", "", 51)),
              sorted("{\"code\":0,\"msg\":\"ok\",\"data\":{\"list\":[{\"file\":\"a.mp4\",\"size\":3},"
                     "{\"file\":\"b.mp4\"}]}}"));
    EXPECT_TRUE(log_.has("ConfQueryRecord with info <{\"communicationID\":\"rr\",\"channelID\":" + num +
                         ",\"other\":1}>."));
    ASSERT_EQ(Ziz_ConfQueryRecord(52, ("{\"channelID\":" + num + "}").c_str()), 0);
    outcome("ZizConfRecordQueryOkNotification", "", 52);
    // Nothing that parses: an empty list.
    ASSERT_EQ(Ziz_ConfQueryRecord(53, "{\"communicationID\":\"empty\",\"channelID\":-4}"), 0);
    EXPECT_EQ(outcome("ZizConfRecordQueryOkNotification", "", 53), "{\"code\":0,\"msg\":\"ok\",\"data\":{\"list\":[]}}");
    auto calls = event->getFileInfoList_calls();
    ASSERT_EQ(calls.size(), 3u);
    // Two of the three keys given are passed on: "other" stays behind, though the log line shows
    // the text as it was given, and the channel number is sent as text.
    EXPECT_EQ(plain(calls[0].params), (std::map<std::string, std::string>{{"communicationID", "rr"}, {"channelID", num}}));
    EXPECT_EQ(plain(calls[1].params), (std::map<std::string, std::string>{{"channelID", num}}));
    // A negative channel number is dropped, leaving the communication id to find the room.
    EXPECT_EQ(plain(calls[2].params), (std::map<std::string, std::string>{{"communicationID", "empty"}}));
    // An unknown room: the reason alone.
    ASSERT_EQ(Ziz_ConfQueryRecord(54, ""), 0);
    EXPECT_EQ(outcome("", "ZizConfRecordQueryDidFailNotification", 54, false),
              "{\"ZizConfDetailReasonKey\":\"plon-error:room not found\"}");
}

} // namespace ziz_conf_req_test
