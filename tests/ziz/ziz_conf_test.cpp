// wexo:sanitize
// The conference core and its joins: parameter maps as a table against the parser, URI round
// trips, the refusals, the manager's ids and its one conference per room under 8 threads, and
// the join road against the local cloud service through its router: the channel entry's
// captured map, join ok then joined for self, duplicates, rejoin, leaves, a second member's
// joined/changed/text/left notifications, the service's refusal and a refused signal; against
// the service's own conference objects: invitations and cancels, URI and relay joins, the leave's
// cancels, and both members' datagrams at the test relay.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Common/Net.h"
#include "arc/Client/arc_ac.h"
#include "tests/support/cloud/ChannelMirror.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/conf/conf_objects.h"
#include "tests/support/tvm_relay/tvm_relay.h"
#include "tests/ziz/Conf/conf_session.h"
#include "tests/ziz/ziz_conf_fixture.h"
#include "tests/ziz/ziz_test_env.h"
#include "client/plon.h"
#include "ziz/msp/msp.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_impl.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_util.h"

namespace ziz_conf_test {

using namespace wexo::test;
using Pirol::ZizConf;
using Pirol::ZizConfMgr;
using Pirol::ZizConfParms;
using Pirol::ZizConfPtr;

// These passwords serve on both sides: serviceConfig gives them to the accounts, and ZizConfJoin
// signs alice in with kAlicePw by default. A fixture that starts the service with another config
// has to pass its own password for alice too, as ZizConfLive does.
const char *const kAlicePw = "alice-pass-7";
const char *const kBobPw = "bob-pass-8";

// Copies into a std::map of std::string so that EXPECT_EQ can compare a whole map at once and
// print both sides when they differ. It also serves the parameter maps that the channel entry
// receives.
std::map<std::string, std::string> plain(const ZizConfParms &m)
{
    std::map<std::string, std::string> out;
    for (const auto &[k, v] : m)
        out[k.c_str()] = v.c_str();
    return out;
}

// ------------------------------------------------------------------ without a service

TEST(ZizConfParms, JsonMergedAsTheTableSays)
{
    // want is the complete resulting map, so a key that appears without being listed fails the
    // case just like a wrong value.
    struct Case {
        const char *json;
        std::map<std::string, std::string> want; // merged into {"capacity":"6"}
        bool ok;
    };
    // Values out of range end in three ways. Capacity 1 is raised to 2, capacity 1001 leaves the 6
    // already there, and view mode 3 or quality grade 5 is stored as "1" or "0". Keys with no
    // short name of their own, such as ZizConfStateKey, go into the map unchanged.
    const Case cases[] = {
        {"", {{"capacity", "6"}}, true},
        {"{}", {{"capacity", "6"}}, true},
        {"{\"ZizConfCapacityKey\":1}", {{"capacity", "2"}}, true},
        {"{\"ZizConfCapacityKey\":1000}", {{"capacity", "1000"}}, true},
        {"{\"ZizConfCapacityKey\":1001}", {{"capacity", "6"}}, true},
        {"{\"ZizConfViewModeKey\":3,\"ZizConfQualityGradeKey\":2}",
         {{"capacity", "6"}, {"viewmode", "1"}, {"vidquality", "2"}}, true},
        {"{\"ZizConfQualityGradeKey\":5,\"ZizConfViewModeKey\":2}",
         {{"capacity", "6"}, {"viewmode", "2"}, {"vidquality", "0"}}, true},
        {"{\"ZizConfVideoSquareKey\":true,\"ZizConfSecurityKey\":false,\"ZizConfSmoothModeKey\":1}",
         {{"capacity", "6"}, {"vidsquare", "1"}, {"security", "0"}, {"smoothmode", "1"}}, true},
        {"{\"ZizConfPasswordKey\":\"pw9\",\"ZizConfChannelTokenKey\":\"tok\",\"ZizConfTitleKey\":\"T\"}",
         {{"capacity", "6"}, {"password", "pw9"}, {"token", "tok"}, {"title", "T"}}, true},
        {"{\"ZizConfWebCastingUriKey\":\"rtmp://x\",\"ZizConfDataKey\":\"d\",\"confUuid\":\"u1\"}",
         {{"capacity", "6"}, {"cdnaddr", "rtmp://x"}, {"userdata", "d"}, {"confUuid", "u1"}}, true},
        {"{\"ZizConfStateKey\":3,\"ZizConfRoleKey\":9,\"ZizConfHbTimeKey\":5,\"ZizConfFpsKey\":15}",
         {{"capacity", "6"}, {"ZizConfStateKey", "3"}, {"ZizConfRoleKey", "9"}, {"heartBeatTime", "5"}, {"fps", "15"}},
         true},
        {"{\"ZizConfTitleKey\":7,\"ZizConfCapacityKey\":\"9\"}", {{"capacity", "6"}}, true}, // wrong types ignored
        {"{", {{"capacity", "6"}}, false},
        {"[1,2]", {{"capacity", "6"}}, false},
    };
    for (const Case &c : cases) {
        ZizConfParms m;
        // The seed plays the part of a join's defaults, which are in the map before the JSON is
        // merged. No case asks for 6, so a 6 afterwards shows that the JSON left the capacity
        // alone.
        m["capacity"] = "6";
        const uint32_t r = ZizConf::ParseParms(m, c.json);
        // Bit 0 of the result says whether the text was accepted; the mask keeps the test
        // independent of the other bits. The map is compared for refused texts as well: "{" and
        // "[1,2]" must leave the seed as it was.
        EXPECT_EQ((r & 1) != 0, c.ok) << c.json;
        EXPECT_EQ(plain(m), c.want) << c.json;
    }
}

// The text must still name the hidden keys, with *** for the value, while harmless values stay
// readable. Checking that the secrets are absent would not be enough, since an empty text would
// pass that too.
TEST(ZizConfParms, SecretsHiddenInTheLogText)
{
    ZizConfParms m;
    m["password"] = "s3cret";
    m["token"] = "tok-42";
    m["title"] = "t";
    const std::string t = ZizConf::ParmsText(m);
    EXPECT_EQ(t.find("s3cret"), std::string::npos);
    EXPECT_EQ(t.find("tok-42"), std::string::npos);
    EXPECT_NE(t.find("password=***"), std::string::npos);
    EXPECT_NE(t.find("title=t"), std::string::npos);
}

TEST(ZizConfUri, RoundTripsCaseAndUnknownSchemes)
{
    ZizConfParms all;
    const char *keys[] = {"confNum", "password", "title", "video", "directPloniId", "ploniId",
                          "viewmode", "vidquality", "vidsquare", "security"};
    // Each value gets its own number plus the characters that have a meaning in a URI, for example
    // "v0 &=?%/#" for confNum. A missing escape would cut the value or start another parameter,
    // and swapped values would show by their number.
    int i = 0;
    for (const char *k : keys)
        all[k] = (std::string("v") + std::to_string(i++) + " &=?%/#").c_str();
    // The room id stands before the query, so its slash, space and ampersand test the escaping of
    // that part separately.
    all["roomId"] = "room one/&";
    std::string uri;
    ASSERT_EQ(Pirol::Ziz_ConfFormatUri(uri, all), 0u);
    ZizConfParms back;
    ASSERT_EQ(Pirol::Ziz_ConfParseUri(uri.c_str(), back), 0u) << uri;
    // The map given to the formatter had no protocol, but the parser always reports the one it
    // read, so it is added before the two maps are compared.
    all["protocol"] = "ploni://";
    EXPECT_EQ(plain(back), plain(all)) << uri;

    // The scheme is matched without regard to case and stored in lower case, and the unknown key
    // is dropped without failing the whole URI.
    ZizConfParms m;
    ASSERT_EQ(Pirol::Ziz_ConfParseUri("PLONI://r1?confNum=5&unknown=1&password=ab", m), 0u);
    EXPECT_EQ(plain(m), (std::map<std::string, std::string>{
                            {"protocol", "ploni://"}, {"roomId", "r1"}, {"confNum", "5"}, {"password", "ab"}}));
    // In turn: another scheme, one slash instead of two, an empty text, a broken percent escape, a
    // parameter without a value, and two escapes that decode to a NUL, one in the room id and one
    // in a value. The NUL would end the string early for readers of C strings.
    for (const char *bad : {"sip://r1", "ploni:/r1", "", "ploni://r1?confNum=%zz", "ploni://r1?novalue",
                            "ploni://%000000e", "ploni://r1?title=a%00b"})
        EXPECT_NE(Pirol::Ziz_ConfParseUri(bad, m), 0u) << bad;
    // The formatter accepts a map without a protocol, as the round trip above shows, but refuses
    // one that names a different protocol.
    ZizConfParms other;
    other["protocol"] = "http://";
    other["roomId"] = "r";
    EXPECT_NE(Pirol::Ziz_ConfFormatUri(uri, other), 0u);
}

// ------------------------------------------------------------------ the manager

class ZizConfMgrTest : public ziz_conf_fixture::ZizConfNoSession {};

TEST_F(ZizConfMgrTest, IdsAndLeavingMark)
{
    ZizConfMgr &m = ZizConfMgr::Locate();
    std::set<ZizConfId> ids;
    // The local handle goes at the end of each pass, so the conferences counted after the loop are
    // kept alive by the manager's own references. The ids lie 256 apart, for example 0x2000000 and
    // 0x2000100, which leaves 65536 possible ids in the range.
    for (int i = 0; i < 300; ++i) {
        ZizConfPtr c = m.GetConf();
        ASSERT_TRUE(c);
        const ZizConfId id = c->id();
        EXPECT_GE(id, 0x2000000u);
        EXPECT_LE(id, 0x2FFFFFFu);
        EXPECT_EQ((id - 0x2000000u) % 256u, 0u);
        EXPECT_TRUE(ids.insert(id).second);
        EXPECT_TRUE(m.FindConf(id));
    }
    EXPECT_EQ(m.Count(), 300u);
    const ZizConfId first = *ids.begin();
    // This handle keeps the object valid past Remove, so that its reference count can still be
    // read at the end.
    ZizConfPtr held = m.FindConf(first);
    // The mark hides the conference from FindConf, while FindConfX still finds it until Remove
    // takes it out. Code that works on a conference being left therefore needs FindConfX.
    held->leaving = 1;
    EXPECT_FALSE(m.FindConf(first));
    EXPECT_TRUE(m.FindConfX(first));
    EXPECT_TRUE(m.Remove(first));
    EXPECT_FALSE(m.Remove(first));
    EXPECT_FALSE(m.FindConfX(first));
    EXPECT_EQ(held->refCnt(), 1); // the object lives on with its last handle
    // Neither number is a conference id: 0xFFFFFFFF is what a refused join returns, and 1000 is
    // what a join returns while the room's earlier conference is still being left. Looking them up
    // must simply find nothing.
    EXPECT_FALSE(m.FindConf(0xFFFFFFFFu));
    EXPECT_FALSE(m.FindConf(1000));
}

TEST_F(ZizConfMgrTest, EightThreadsNeverTwoConferencesOfOneRoom)
{
    // Each thread asks for conferences of four shared rooms and now and then removes one that it
    // made. The map live mirrors what should exist, so a second conference made for a room whose
    // first one still stands is seen as a non-empty set.
    ZizConfMgr &m = ZizConfMgr::Locate();
    std::mutex mu;
    std::map<std::string, std::set<ZizConfId>> live; // conferences made and not yet removed, per room
    std::atomic<int> doubled{0}, created{0}, found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::vector<ZizConfPtr> mine;
            for (int i = 0; i < 1000; ++i) {
                // The rooms rotate with thread and pass: in pass 0, threads 1 and 5 both ask for
                // room1, and in pass 1 both ask for room2. Every room is thus contended by several
                // threads.
                const std::string room = "room" + std::to_string((t + i) % 4);
                ZizConfPtr dup;
                // A new conference comes back as the result. If the room already has one, the
                // result is null and dup holds the existing conference, so dup is declared anew in
                // each pass to keep an old handle from being mistaken for an answer.
                if (ZizConfPtr c = m.GetConfForRoom(room, false, dup)) {
                    created++;
                    // The manager is called before this lock is taken, so that the calls really
                    // overlap. Only the bookkeeping is serialised.
                    std::lock_guard<std::mutex> g(mu);
                    if (!live[room].empty())
                        doubled++;
                    live[room].insert(c->id());
                    mine.push_back(c);
                } else if (dup) {
                    found++;
                    // The udid parameter carries the room the conference was made for, so a dup
                    // that belongs to another room counts as an error as well.
                    if (dup->parm("udid") != room)
                        doubled++;
                }
                // Only the maker leaves its conference, now and then.
                if (!mine.empty() && (i % 3 == 0)) {
                    ZizConfPtr c = mine.back();
                    mine.pop_back();
                    // Remove and the erase from live happen under one lock. Otherwise another
                    // thread could make the room's next conference between the two steps, find the
                    // old id still listed and report a double that never existed.
                    std::lock_guard<std::mutex> g(mu);
                    EXPECT_TRUE(m.Remove(c->id()));
                    live[c->parm("udid")].erase(c->id());
                    // Another thread may draw the freed id for a new conference at once.
                    ZizConfPtr again = m.FindConf(c->id());
                    // c still holds the old object, so no new object can have its address.
                    // Comparing the pointers therefore tells a reused id from a conference that
                    // was not removed.
                    EXPECT_TRUE(!again || again.get() != c.get());
                }
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(doubled.load(), 0);
    // With four rooms, more than four creations prove that rooms were made again after a removal.
    // More than 100 hits among the 8000 calls prove that the threads really met on existing
    // conferences.
    EXPECT_GT(created.load(), 4);
    EXPECT_GT(found.load(), 100);
    // Threads end with conferences they have not removed, so the count need not be zero. At most
    // one per room may remain, which gives four.
    EXPECT_LE(m.Count(), 4u);
}

// ------------------------------------------------------------------ the refusals

using ziz_conf_fixture::Notes;

TEST_F(ZizConfMgrTest, RefusalsLogLastErrorAndEventAndLeaveNothing)
{
    struct Case {
        unsigned region;
        std::string room, name;
        const char *log, *err;
    };
    // The longest display name accepted is 256 characters: n257 is refused in the table, while
    // n256 is used further down with arguments that pass.
    const std::string n256(256, 'n'), n257(257, 'n');
    const Case cases[] = {
        {0, "", "x", "Ziz_ConfJoinRoom invalid room id.", "Ziz.InvId"},
        {9, "r1", "x", "Ziz_ConfJoinRoom invalid region id 9.", "Ziz.InvId"},
        {100, "r1", "x", "Ziz_ConfJoinRoom invalid region id 100.", "Ziz.InvId"},
        {0, "r1", n257, "Ziz_ConfJoinRoom invalid displayname.", "Ziz.InvParm"},
    };
    // The table holds the values just outside the accepted regions, 9 and 100. The loop after it
    // takes 0, 10 and 99, which pass the check.
    for (const Case &c : cases) {
        EXPECT_EQ(Ziz_ConfJoinRoom(c.region, c.room.c_str(), 5, c.name.c_str(), 0, ""), 0xFFFFFFFFu) << c.log;
        EXPECT_TRUE(log_.has(c.log)) << c.log;
        EXPECT_STREQ(Ziz_GetLastError(), c.err) << c.log;
    }
    // Accepted arguments get past the checks: without a channel uid the join stops there.
    for (unsigned region : {0u, 10u, 99u}) {
        EXPECT_EQ(Ziz_ConfJoinRoom(region, "r1", 5, n256.c_str(), 0, ""), 0xFFFFFFFFu);
        EXPECT_TRUE(log_.has("ConfJoinRoom channel uid is empty."));
    }
    // The accepted arguments got as far as the missing channel uid, so this also proves that a
    // join stopped after the argument checks leaves no conference behind in the manager.
    EXPECT_EQ(ZizConfMgr::Locate().Count(), 0u);
    // Without a session there is no channel-entry handle: nothing is asked, nothing follows.
    EXPECT_EQ(Ziz_ConfLoadRegionInfo(), 0);
    // The load returned 0, which means that it was accepted and not that an answer will come. An
    // empty queue shows that no notification is on its way.
    EXPECT_EQ(ui().waiting(), 0u);
    // The id has a valid form but belongs to no conference. The log prints ids in decimal, and
    // 0x2000000 is 33554432.
    EXPECT_EQ(Ziz_ConfLeave(0x2000000u), 1);
    EXPECT_TRUE(log_.has("ConfLeave invalid <33554432>."));
}

// ------------------------------------------------------------------ the join road

cloudtest::CloudConfig serviceConfig()
{
    cloudtest::CloudConfig c;
    // Both accounts are always present, though many tests script bob at the room engine and need
    // no login for him.
    for (auto [name, pw] : {std::pair{"alice", kAlicePw}, std::pair{"bob", kBobPw}}) {
        cloudtest::CloudAccount a;
        a.name = name;
        a.password = pw;
        c.accounts.push_back(a);
    }
    return c;
}

// The channel entry: captures each create's map and opens the room with the map's password.
class Entry : public Channel::mirror::ChannelRecorder {
public:
    // The engine belongs to the service and is held by reference. ZizConfJoin declares entry after
    // svc, so the fixture's handle to this object is released before the service is destroyed.
    explicit Entry(RoomEngine &engine) : _engine(engine) {}
    void create_begin(const Common::Handle<Common::ServerCall> &call, const Common::String &roomId,
                      const Common::StrStrMap &params) override
    {
        // The refusal text is copied under the lock and thrown after it is released. The call is
        // recorded first, so a test can also examine the parameters of a create that was refused.
        std::string refusal;
        {
            std::lock_guard<std::mutex> g(mu);
            creates.push_back({roomId.c_str(), plain(params)});
            refusal = refuse;
        }
        if (!refusal.empty())
            throw Common::Exception(refusal.c_str());
        auto pw = params.find("password");
        // A room that exists already is left as it is, including its password. Tests can therefore
        // open a room in advance and still join it through this entry.
        if (!_engine.hasRoom(roomId.c_str()))
            _engine.open(roomId.c_str(), "", pw == params.end() ? "" : pw->second.c_str());
        // The attributes travel back to the client. The fixed conference number is the one that
        // the join test expects in its join-ok notification, both on its own and inside the URI.
        Common::StrStrMap attrs;
        attrs["roomId"] = roomId;
        attrs["confNum"] = "10000007";
        create_end(call, true, (std::string("#PlonRoom/") + roomId.c_str()).c_str(), attrs);
    }
    void loadRegionConfigs_begin(const Common::Handle<Common::ServerCall> &call) override
    {
        // Three regions, with the default one also present in the full map. The client has to
        // leave it out of its list of other regions, which RegionInfoEqualsItsNotification checks
        // against the exact text.
        Channel::RegionConfig dft;
        dft.id = 20;
        dft.name = "north";
        dft.oid = "#Channel20";
        dft.props["RegionDesc"] = "the north";
        Channel::RegionConfig other = dft;
        other.id = 11;
        other.name = "east";
        // Without the description property, the region's JSON must have no description key at all,
        // as opposed to an empty one.
        other.props.clear();
        Channel::RegionConfigs all;
        all[20] = dft;
        all[11] = other;
        all[30] = other;
        all[30].id = 30;
        all[30].name = "west";
        loadRegionConfigs_end(call, true, dft, all);
    }
    // Guards creates and refuse, which the service's calls and the test body both use. Hold it in
    // the test for as long as a reference into creates is in use.
    std::mutex mu;
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> creates;
    // While this is empty, creates succeed. Any other text becomes the message of the exception
    // thrown to the client.
    std::string refuse;

private:
    RoomEngine &_engine;
};

// The order is part of the contract: beforeStart, then the start of the service, then serve, then
// the client. Derived fixtures change the served objects through the two hooks and must leave an
// object ready under "#Channel" before the client begins to join.
class ZizConfJoin : public ziz_conf_fixture::ZizConfClient {
protected:
    // The two arguments belong together: alicePw has to be the password that config gives alice,
    // or startClient cannot sign her in.
    ZizConfJoin(const cloudtest::CloudConfig &config = serviceConfig(), const std::string &alicePw = kAlicePw)
        : svc(config, true), alicePw_(alicePw)
    {
    }
    // The service's conference objects, before and after it starts (here: the test's entry).
    virtual void beforeStart() {}
    virtual void serve()
    {
        entry = new Entry(svc.rooms().engine());
        svc.addObject("#Channel", entry.get());
    }
    void SetUp() override
    {
        ZizTest::SetUp();
        beforeStart();
        // A fatal assertion inside beforeStart returns from that function alone. Without this
        // check the set-up would go on and start a service whose objects are not ready.
        if (HasFatalFailure())
            return;
        std::string why;
        ASSERT_TRUE(svc.start(&why)) << why;
        serve();
        startClient(svc, "alice", alicePw_.c_str());
    }
    void TearDown() override
    {
        // The client stops while the service is still running, so whatever it sends while closing
        // down still has a receiver.
        stopClient();
        ZizTest::TearDown();
        svc.stop();
    }
    cloudtest::CloudService svc;
    std::string alicePw_;
    Common::Handle<Entry> entry;
};

TEST_F(ZizConfJoin, JoinDuplicatesRejoinAndLeaves)
{
    // The id is returned at once, and the outcome follows as a notification with the cookie, here
    // 11. No events are pumped before the second call, so that call finds the first join
    // unfinished.
    const ZizConfId id = Ziz_ConfJoinRoom(0, "r1", 11, "Alice", 1, "{\"ZizConfCapacityKey\":8}");
    ASSERT_GE(id, 0x2000000u);
    // Still joining: a second join is refused with 1001.
    EXPECT_EQ(Ziz_ConfJoinRoom(0, "r1", 12, "Alice", 1, ""), 1001u);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_JOIN_OK));
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_JOINED));
    {
        std::lock_guard<std::mutex> g(entry->mu);
        ASSERT_EQ(entry->creates.size(), 1u);
        // The map is copied because operator[] may insert a key, and the recorded call should stay
        // as it arrived.
        auto m = entry->creates[0].second;
        EXPECT_EQ(entry->creates[0].first, "r1");
        // The defaults merged with the JSON, then what the core adds.
        for (auto [k, v] : std::map<std::string, std::string>{
                 {"password", "123456"}, {"title", ""}, {"video", "1"}, {"capacity", "8"}, {"viewmode", "1"},
                 {"vidquality", "0"}, {"vidsquare", "0"}, {"smoothmode", "0"}, {"udid", "r1"}, {"confUuid", ""},
                 {"ZizConfCloseWhenAloneKey", "0"}, {"isAllowMemberUnMute", "0"}, {"isAllMute", "0"},
                 {"isAllVideo", "0"}, {"nickname", "Alice"}})
            EXPECT_EQ(m[k], v) << k;
        // Region 0 stands for no choice and is not sent. RefusedJoinsLeaveNoConference shows the
        // other side, where region 10 arrives as "10".
        EXPECT_FALSE(m.count("RegionID"));
        EXPECT_FALSE(m["uid"].empty());
        EXPECT_EQ(m["ClientInfo.SDKVer"], Ziz_GetVersion());
    }
    auto ok = Notes::instance().named(ZIZ_CONF_NTFN_JOIN_OK)[0];
    EXPECT_EQ(ok.cookie, 11u);
    EXPECT_NE(ok.json.find("\"ZizConfIdKey\":" + std::to_string(id)), std::string::npos) << ok.json;
    EXPECT_NE(ok.json.find("\"ZizConfNumberKey\":10000007"), std::string::npos) << ok.json;
    // The JSON writer escapes slashes, so the URI has to be searched for in its escaped form.
    EXPECT_NE(ok.json.find("\"ZizConfUriKey\":\"ploni:\\/\\/r1?confNum=10000007"), std::string::npos) << ok.json;
    EXPECT_NE(ok.json.find("\"ZizConfDisplayNameKey\":\"Alice\""), std::string::npos) << ok.json;
    EXPECT_NE(ok.json.find("\"ZizConfCapacityKey\":8"), std::string::npos) << ok.json;

    // Joined: reused with the new cookie, no request.
    EXPECT_EQ(Ziz_ConfJoinRoom(0, "r1", 13, "Alice", 1, ""), id);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_JOIN_OK, 2));
    EXPECT_EQ(Notes::instance().named(ZIZ_CONF_NTFN_JOIN_OK)[1].cookie, 13u);
    // Still one create: the repeated join was answered from the existing conference, with a second
    // join ok but nothing sent to the entry.
    EXPECT_EQ(entry->creates.size(), 1u);
    // The rejoin reports through its result whether the room has a conference, 1 or 0. The id is
    // written in both cases, as 0xFFFFFFFF when there is none, so the previous value of again does
    // not survive.
    unsigned int again = 0;
    EXPECT_EQ(Ziz_ConfImplRejoin(&again, 14, "r1"), 1);
    EXPECT_EQ(again, id);
    EXPECT_EQ(Ziz_ConfImplRejoin(&again, 14, "r9"), 0);
    EXPECT_EQ(again, 0xFFFFFFFFu);

    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    // The first leave has already claimed the conference, so the second one is refused with 1 and
    // adds no further did-leave notification.
    EXPECT_EQ(Ziz_ConfLeave(id), 1);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
    auto left = Notes::instance().named(ZIZ_CONF_NTFN_DID_LEAVE);
    EXPECT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].json.find("\"ZizConfEventKey\":9"), std::string::npos) << left[0].json;
    // The member left of its own accord, so the notification carries an event but no reason.
    EXPECT_EQ(left[0].json.find("ZizConfReasonKey"), std::string::npos) << left[0].json;
    EXPECT_EQ(ZizConfMgr::Locate().Count(), 0u);
    // The default room password stays out of the conference layer's lines.
    for (const auto &l : log_.lines()) {
        if (l.module == "ZIZ" || l.module == "PLON") {
            EXPECT_EQ(l.text.find("123456"), std::string::npos) << l.module << " " << l.text;
        }
    }
}

TEST_F(ZizConfJoin, RefusedJoinsLeaveNoConference)
{
    struct Case {
        const char *parms;
        const char *log;
    };
    // These are refused before anything is sent. A single brace is one byte long, which the log
    // states in place of the text, and the two password cases show that an empty one and one with
    // a hyphen are invalid and are logged masked.
    const Case cases[] = {
        {"{", "ConfFillJoinParam invalid parameter <1 bytes>."},
        {"{\"ZizConfPasswordKey\":\"\"}", " ConfJoinRoom invalid passwd <***>."},
        {"{\"ZizConfPasswordKey\":\"a-b\"}", " ConfJoinRoom invalid passwd <***>."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Ziz_ConfJoinRoom(0, "r2", 1, "A", 0, c.parms), 0xFFFFFFFFu) << c.parms;
        EXPECT_TRUE(log_.has(c.log)) << c.parms;
        EXPECT_EQ(ZizConfMgr::Locate().Count(), 0u);
    }
    EXPECT_EQ(entry->creates.size(), 0u);
    // The service refuses: the join fails by notification and the conference goes.
    {
        std::lock_guard<std::mutex> g(entry->mu);
        entry->refuse = "plon-error:room not found";
    }
    // The call itself succeeds, as the service's refusal arrives later. A null display name is
    // accepted here.
    const ZizConfId id = Ziz_ConfJoinRoom(10, "r3", 21, nullptr, 0, "");
    ASSERT_GE(id, 0x2000000u);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_JOIN_FAIL));
    auto f = Notes::instance().named(ZIZ_CONF_NTFN_JOIN_FAIL)[0];
    EXPECT_EQ(f.cookie, 21u);
    EXPECT_NE(f.json.find("\"ZizConfReasonKey\":1001"), std::string::npos) << f.json;
    EXPECT_NE(f.json.find("room not found"), std::string::npos) << f.json;
    // The conference may still be in the manager when its failure notification arrives, so its
    // removal is waited for instead of being checked at once.
    EXPECT_TRUE(pumpUntil([] { return ZizConfMgr::Locate().Count() == 0; }));
    std::lock_guard<std::mutex> g(entry->mu);
    EXPECT_EQ(entry->creates.back().second["RegionID"], "10");
}

TEST_F(ZizConfJoin, OtherMembersNotifications)
{
    const ZizConfId id = Ziz_ConfJoinRoom(0, "r1", 31, "Alice", 0, "");
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_JOIN_OK));
    RoomEngine &engine = svc.rooms().engine();
    (void)engine;
    // bob has no client in this test. His requests are run directly at the room engine, and alice
    // must see them as notifications from another member.
    svc.rooms().run("r1", "{\"req\":\"join\",\"room\":{\"psswrd\":\"123456\"},\"actor\":{\"bob\":{\"nick\":\"Bob\","
                          "\"role\":4,\"state\":0}}}", "bob");
    // alice's own joined notification is the first, so bob's is the second and is read at index 1
    // below.
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_JOINED, 2));
    auto joined = Notes::instance().named(ZIZ_CONF_NTFN_JOINED);
    EXPECT_NE(joined[1].json.find("\"ZizConfUserUriKey\":\"bob\""), std::string::npos) << joined[1].json;
    EXPECT_NE(joined[1].json.find("\"ZizConfDisplayNameKey\":\"Bob\""), std::string::npos) << joined[1].json;
    svc.rooms().run("r1", "{\"req\":\"chat\",\"text\":\"hello alice\",\"inverse\":\"t\",\"actorId\":[]}", "bob");
    svc.rooms().run("r1", "{\"req\":\"leave\"}", "bob");
    // The leave is bob's last request, so waiting for it lets the text be counted right after
    // without a wait of its own. The lambda runs only if the assertion fails and then lists every
    // notification received.
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_LEAVED)) << [] {
        std::string all;
        for (auto &n : Notes::instance().all())
            all += n.name + " " + n.json + "\n";
        return all;
    }();
    auto text = Notes::instance().named(ZIZ_CONF_NTFN_TEXT);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_NE(text[0].json.find("\"ZizConfTextKey\":\"hello alice\""), std::string::npos) << text[0].json;
    EXPECT_NE(text[0].json.find("\"ZizConfUserUriKey\":\"bob\""), std::string::npos) << text[0].json;
    EXPECT_EQ(Notes::instance().named(ZIZ_CONF_NTFN_JOINED).size(), 2u);
    auto leaved = Notes::instance().named(ZIZ_CONF_NTFN_LEAVED);
    EXPECT_EQ(leaved.size(), 1u);
    EXPECT_NE(leaved[0].json.find("\"ZizConfUserUriKey\":\"bob\""), std::string::npos) << leaved[0].json;
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
}

TEST_F(ZizConfJoin, ViewerKeyLeavingMarkAndRacingJoins)
{
    ZizConfMgr &mgr = ZizConfMgr::Locate();
    // These two values become part of the relay's key: room r1 with application 12 and "d7" gives
    // "r1d7_12", which the recorded call below must show as key and as udid.
    mgr.SetAppId(12, "d7");
    // The viewer's relay is the room's own instance, so the viewer stays joined.
    svc.rooms().engine().open("r1", "", "123456");
    Channel::mirror::ChannelRecorder::addRelay2_out relay;
    relay.ploniId = "#PlonRoom/r1";
    relay.attrs["roomId"] = "r1";
    // The scripted answer has to be in place before the join, because the request goes out as soon
    // as the viewer joins.
    entry->addRelay2_answer(relay);
    const ZizConfId viewer = Ziz_ConfJoinRoomAsViewer(0, "r1", 61);
    ASSERT_GE(viewer, 0x2000000u);
    ASSERT_TRUE(pumpUntil([&] { return entry->addRelay2_calls().size() == 1; }));
    EXPECT_EQ(std::string(entry->addRelay2_calls()[0].roomKey.c_str()), "r1d7_12");
    EXPECT_EQ(plain(entry->addRelay2_calls()[0].params)["udid"], "r1d7_12");
    // A viewer is reused at once, joined or not; the new kind is another conference.
    EXPECT_EQ(Ziz_ConfJoinRoomAsViewer(0, "r1", 62), viewer);
    const ZizConfId fresh = Ziz_ConfJoinRoomAsViewerNew(0, "r1", 63);
    EXPECT_NE(fresh, viewer);
    ASSERT_TRUE(pumpUntil([&] { return entry->addNewRelay_calls().size() == 1; }));
    // An application id of 0 means that no configuration exists, and without one no relay key can
    // be formed, so the viewer join is refused.
    mgr.SetAppId(0, "d7");
    EXPECT_EQ(Ziz_ConfJoinRoomAsViewer(0, "r2", 64), 0xFFFFFFFFu);
    EXPECT_TRUE(log_.has("ConfJoinX no config."));

    // A conference of the room still being left: 1000.
    ZizConfPtr none;
    // This makes the conference in the manager without joining it, so that the leaving mark can be
    // set by hand and stays set for as long as the test needs it.
    ZizConfPtr leaving = mgr.GetConfForRoom("r8", false, none);
    ASSERT_TRUE(leaving);
    leaving->leaving = 1;
    EXPECT_EQ(Ziz_ConfJoinRoom(0, "r8", 1, "A", 0, ""), 1000u);
    // No real leave is running for this conference, so nothing else would take it out of the
    // manager.
    EXPECT_TRUE(mgr.Remove(leaving->id()));

    // Two threads joining one room: one conference, the other thread gets 1001.
    ZizConfId got[2] = {0, 0};
    // Each thread writes its own element of got, and the test reads them after both joins, so no
    // lock is needed.
    std::thread a([&] { got[0] = Ziz_ConfJoinRoom(0, "r9", 71, "A", 0, ""); });
    std::thread b([&] { got[1] = Ziz_ConfJoinRoom(0, "r9", 72, "A", 0, ""); });
    a.join();
    b.join();
    // The later one is refused while the first joins, or reuses it once joined.
    EXPECT_TRUE((got[0] >= 0x2000000u && (got[1] == 1001u || got[1] == got[0])) ||
                (got[1] >= 0x2000000u && got[0] == 1001u))
        << got[0] << " " << got[1];
    // Either thread may win, so a join ok with either cookie will do.
    ASSERT_TRUE(pumpUntil([] {
        for (const auto &n : Notes::instance().named(ZIZ_CONF_NTFN_JOIN_OK))
            if (n.cookie == 71 || n.cookie == 72)
                return true;
        return false;
    }));
    {
        std::lock_guard<std::mutex> g(entry->mu);
        int r9 = 0;
        for (const auto &c : entry->creates)
            r9 += c.first == "r9";
        // Whichever thread won and however the other was answered, the entry must have seen a
        // single create for the room.
        EXPECT_EQ(r9, 1);
    }
    // The loser may hold 1001, which is no id, so the leave takes the other result in that case.
    EXPECT_EQ(Ziz_ConfLeave(got[0] == 1001u ? got[1] : got[0]), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
}

TEST_F(ZizConfJoin, RegionInfoEqualsItsNotification)
{
    // Before the first successful load there is no region text, and the getter says so with null.
    EXPECT_EQ(Ziz_ConfGetRegionInfo(), nullptr);
    EXPECT_EQ(Ziz_ConfLoadRegionInfo(), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_REGION_OK));
    auto n = Notes::instance().named(ZIZ_CONF_NTFN_REGION_OK)[0];
    EXPECT_EQ(n.cookie, 0u);
    const char *info = Ziz_ConfGetRegionInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(n.json, info);
    EXPECT_EQ(std::string(info),
              "{\"ZizConfDefaultRegionKey\":{\"ZizRegionIdKey\":20,\"ZizRegionNameKey\":\"north\",\"ZizRegionDescKey\":"
              "\"the north\"},\"ZizConfOtherRegionKey\":[{\"ZizRegionIdKey\":11,\"ZizRegionNameKey\":\"east\"},"
              "{\"ZizRegionIdKey\":30,\"ZizRegionNameKey\":\"west\"}]}");
    // An entry that does not answer: the failure, with cookie 0 and no values.
    ASSERT_EQ(Ziz_ConfDbSetChannelEntry("#NoSuchEntry"), 0);
    // The result is 0 again although no object answers under that name. The failure shows up in
    // the notification, not in the return value.
    EXPECT_EQ(Ziz_ConfLoadRegionInfo(), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_REGION_FAIL));
    auto f = Notes::instance().named(ZIZ_CONF_NTFN_REGION_FAIL)[0];
    EXPECT_EQ(f.cookie, 0u);
    EXPECT_TRUE(f.json.empty() || f.json == "null" || f.json == "{}") << f.json;
}

// 2000 datagrams through the carrier to peer, paced by what the receiving end has counted so the
// socket's buffer there loses nothing the emulator kept; the number the carrier took.
int sendPaced(const std::string &peer, const std::string &payload, const std::function<int()> &got)
{
    // sent counts what the carrier accepted. A datagram that the emulator then drops still counts,
    // which is why callers expect the full 2000 in spite of the loss.
    int sent = 0;
    for (int i = 0; i < 2000; ++i) {
        if (Ziz_ConfCarrierUdpSend(peer.c_str(), payload.data(), static_cast<int32_t>(payload.size())) == 0)
            sent++;
        // After every 100 datagrams the sender waits until 80 % of those before the last batch
        // have arrived: at i = 199 that is 99 * 8 / 10 = 79, and at i = 99 it is 0. The emulated
        // loss is 10 %, so 80 % can be reached, and the 5 s limit keeps the loop from hanging if
        // it is not.
        if (i % 100 == 99)
            waitFor([&] { return got() >= (i - 100) * 8 / 10; }, 5000);
    }
    return sent;
}

// The relay path: the cloud session's "udp" socket with its emulator's 10 % loss.
TEST_F(ZizConfJoin, RelayDatagramsThroughTheSessionsDriver)
{
    // A plain socket stands in for the relay. Its port is left at 0 for the system to choose and
    // is read back with getsockname, so that parallel runs do not collide.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    // The receive time-out of 200 ms lets the reader notice silence: ten empty waits in a row,
    // about 2 s, end its loop when fewer than 2000 datagrams arrive.
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Asks for a 4 MiB receive buffer so that bursts fit. A datagram lost here would look like
    // emulated loss and distort the count.
    int buf = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    Common::Handle<Client::Client> client = Arc_AcRetainClient();
    ASSERT_TRUE(client);
    Common::Handle<Common::NetDriver> driver = client->getApplication()->getDriver();
    // The setting is in thousandths: 100 means 10 %.
    driver->setConfig("NetEmulator.Udp.SendLoss", "100");
    const std::string peer = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    std::atomic<int> got{0};
    std::thread reader([&] {
        char b[2048];
        int idle = 0;
        while (idle < 10 && got.load() < 2000) {
            if (recv(fd, b, sizeof b, 0) > 0) {
                got++;
                idle = 0;
            } else {
                idle++;
            }
        }
    });
    const std::string payload(200, 'm');
    const int sent = sendPaced(peer, payload, [&] { return got.load(); });
    // The reader still uses the socket, so it must have ended before the socket is closed. After
    // that the count no longer changes either.
    reader.join();
    driver->setConfig("NetEmulator.Udp.SendLoss", "0");
    close(fd);
    EXPECT_EQ(sent, 2000);
    RecordProperty("received", got.load());
    // 1800 of 2000 are expected at 10 % loss. The standard deviation is about 13, so the margin of
    // 60 either way makes a chance failure very unlikely while a wrong loss rate still shows.
    EXPECT_GE(got.load(), 1740);
    EXPECT_LE(got.load(), 1860);
    // An address without a port is refused by the carrier itself, with -1.
    EXPECT_EQ(Ziz_ConfCarrierUdpSend("no-port", payload.data(), 10), -1);
}

// A restarted service forgets the room: the next request gives the error notification.
TEST_F(ZizConfJoin, ServiceRestartGivesTheErrorNotification)
{
    const ZizConfId id = Ziz_ConfJoinRoom(0, "r5", 41, "Alice", 0, "");
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_JOIN_OK));
    svc.rooms().restart();
    // The call returns 0 because the request was accepted locally. That the restarted service no
    // longer knows the room comes out later, in the error notification with the cookie of the
    // join.
    EXPECT_EQ(Plon_SetRoomTitle("r5", "again"), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_ERROR)) << [] {
        std::string all;
        for (auto &n : Notes::instance().all())
            all += n.name + " " + n.json + "\n";
        return all;
    }();
    auto e = Notes::instance().named(ZIZ_CONF_NTFN_ERROR)[0];
    EXPECT_EQ(e.cookie, 41u);
    EXPECT_NE(e.json.find("\"ZizConfIdKey\":" + std::to_string(id)), std::string::npos) << e.json;
    EXPECT_NE(e.json.find("\"ZizConfReasonKey\":"), std::string::npos) << e.json;
    Ziz_ConfLeave(id);
}

// The room service's signal behind the "#PlonRoom" objects, refused on demand.
class RefusingSignals : public Common::ObjectServer {
public:
    // Wraps the real room servant and keeps it alive through the handle. Everything except a
    // refused signal is passed on unchanged, so rooms behave normally until refuse is set.
    explicit RefusingSignals(const Common::Handle<Common::ObjectServer> &inner) : _inner(inner) {}
    bool __ex(const Common::Handle<Common::ServerCall> &call, const Common::String &cmd,
              const Common::IputStreamPtr &in) override
    {
        // The exception leaves before the inner object sees the request, so a refused signal
        // changes nothing in the room. refuse is atomic because the test switches it while the
        // service may be handling calls.
        if (refuse.load() && cmd == "signal.PLONI.PLON")
            throw Common::Exception("plon-error:refused");
        return _inner->__ex(call, cmd, in);
    }
    std::atomic<bool> refuse{false};

private:
    Common::Handle<Common::ObjectServer> _inner;
};

// Meant for assertion messages: when an expected notification is missing, the list shows what
// arrived instead.
std::string allNotes()
{
    std::string all;
    for (auto &n : Notes::instance().all())
        all += n.name + " " + n.json + "\n";
    return all;
}

// A signal the service refuses is the request's refusal at once (no wait for its 60 s time-out):
// a control request gives the error notification, a join the join failure, both with the reason.
TEST_F(ZizConfJoin, RefusedSignalGivesTheErrorNotificationAtOnce)
{
    Common::Handle<RefusingSignals> signals = new RefusingSignals(svc.rooms().servant());
    cloudtest::conf::ConfObjects objects(&svc.rooms().engine());
    // The locator has to be replaced before the join, so that the signals of the rooms joined
    // below pass through the wrapper.
    svc.setRoomLocator(objects.roomLocator(signals.get()));
    const ZizConfId id = Ziz_ConfJoinRoom(0, "r6", 42, "Alice", 0, "");
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_JOIN_OK)) << allNotes();
    signals->refuse = true;
    EXPECT_EQ(Plon_SetRoomTitle("r6", "refused"), 0);
    // The limit of 20 s lies well under the request's own 60 s time-out, so a note within it
    // proves that the refusal itself was reported.
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_ERROR, 1, 20000)) << allNotes();
    auto e = Notes::instance().named(ZIZ_CONF_NTFN_ERROR)[0];
    EXPECT_EQ(e.cookie, 42u);
    EXPECT_NE(e.json.find("\"ZizConfIdKey\":" + std::to_string(id)), std::string::npos) << e.json;
    EXPECT_NE(e.json.find("\"ZizConfReasonKey\":1015"), std::string::npos) << e.json;
    EXPECT_NE(e.json.find("refused"), std::string::npos) << e.json;

    // The create still succeeds, as the entry is not refused. The join fails one step later, at
    // the room's signal, and therefore starts with a valid id.
    EXPECT_GE(Ziz_ConfJoinRoom(0, "r7", 43, "Alice", 0, ""), 0x2000000u);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_JOIN_FAIL, 1, 20000)) << allNotes();
    auto f = Notes::instance().named(ZIZ_CONF_NTFN_JOIN_FAIL)[0];
    EXPECT_EQ(f.cookie, 43u);
    EXPECT_NE(f.json.find("\"ZizConfReasonKey\":1015"), std::string::npos) << f.json;
    // The failed conference of r7 goes, while r6 stays joined in spite of its error notification,
    // so one remains.
    EXPECT_TRUE(pumpUntil([] { return ZizConfMgr::Locate().Count() == 1; }));
    // The leave needs the service's signals again, so the refusal is lifted first.
    signals->refuse = false;
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
}

// The notes as JSON lines, for jq.
std::string jsonLines(const std::vector<Notes::Note> &notes)
{
    // A note without values gets null as its info, since an empty place would make the line
    // invalid JSON and jq would reject the whole file.
    std::string out;
    for (const Notes::Note &n : notes)
        out += "{\"name\":\"" + n.name + "\",\"cookie\":" + std::to_string(n.cookie) +
               ",\"info\":" + (n.json.empty() ? "null" : n.json) + "}\n";
    return out;
}

bool jq(const std::string &filter, const std::string &file)
{
    // With -s the lines become one array, which the filter receives, and with -e the exit status
    // follows the filter's last result, so false or null makes this function return false. The
    // filter stands in single quotes for the shell and must not contain one itself.
    const std::string cmd = "jq -e -s '" + filter + "' '" + file + "' > /dev/null";
    return system(cmd.c_str()) == 0;
}

bool writeNotes(const std::string &file)
{
    FILE *f = fopen(file.c_str(), "w");
    if (!f)
        return false;
    const std::string lines = jsonLines(Notes::instance().all());
    const bool ok = fwrite(lines.data(), 1, lines.size(), f) == lines.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result matters too, because buffered data may fail to reach the disk only at this point.
    return fclose(f) == 0 && ok;
}

// ------------------------------------------------------------------ against the service's conference objects

// The service's own conference objects (channel entry, room instances under "#PlonRoom", the
// relay) and bob's login client beside alice's client.
class ZizConfLive : public ZizConfJoin {
protected:
    ZizConfLive() : ZizConfJoin(confsession::serviceConfig(), svctest::passwordOf("alice")) {}
    // The conference objects are registered before the service starts, and the failed assertion on
    // an empty host is what SetUp checks for before it goes on.
    void beforeStart() override
    {
        ASSERT_FALSE(svc.config().host.empty()) << "no loopback block";
        conf.serveOn(svc);
    }
    // Replaces the base's recording entry, as the service's own objects answer under "#Channel"
    // here. The member entry stays null in these tests and must not be used.
    void serve() override {}
    void TearDown() override
    {
        // The relay's threads log through the OS layer, which the client's end takes down.
        for (const std::string &room : relay.rooms())
            relay.close(room);
        ZizConfJoin::TearDown();
    }
    // The user's push line is up: online messages reach it now.
    bool pushLine(const std::string &name)
    {
        return waitFor(
            [&] {
                for (const auto &i : svc.sessions(name))
                    if (i.pushLine)
                        return true;
                return false;
            },
            30000);
    }
    // A room opened on the channel entry by bob's client; its number.
    long long openRoom(confsession::User &bob, const std::string &room)
    {
        // The room's password is the client's default one.
        svc.rooms().engine().open(room, "", "123456");
        // The create is sent as bob and awaited for up to 20 s. A time-out, a refused create or an
        // absent number all give 0, which callers check before they use the result.
        Common::Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
        Channel::ChannelAgent(bob.client->createAgent("#Channel", false))
            .create_begin(w.get(), room.c_str(), Common::StrStrMap{{"clientId", bob.uid.c_str()}});
        Common::String oid;
        Common::StrStrMap attrs;
        if (!w->wait(1, 20000) || !Channel::ChannelAgent::create_end(w->rslt(), w->reply(), oid, attrs))
            return 0;
        return atoll(attrs["confNum"].c_str());
    }
    // The relay is declared before conf because conf takes its address. Members are destroyed in
    // reverse order, so the relay outlives the objects that point to it.
    wexo::test::TvmRelay relay;
    cloudtest::conf::ConfObjects conf{&svc.rooms().engine(), &relay};
};

// bob's invitation and its cancel reach alice as notifications carrying the conference's URI,
// which alice joins by (the room instance's join through the "#PlonRoom" locator).
TEST_F(ZizConfLive, InvitationCancelAndTheUriJoin)
{
    confsession::User bob(svc, "bob");
    ASSERT_TRUE(bob.logined);
    const long long number = openRoom(bob, "r1");
    ASSERT_GT(number, 0);
    const std::string n = std::to_string(number);
    // Sends one notification of the given type from bob's room object to alice and waits for the
    // reply. The participant list is passed as JSON inside a string, which the check below expects
    // to come back as a real array.
    auto notify = [&](const char *type) {
        Common::Handle<cloudtest::Waiter> w = new cloudtest::Waiter;
        bob.room("r1").notify_begin(w.get(), "r1",
                                    Common::StrStrMap{{"type", type},
                                                      {"confNum", n.c_str()},
                                                      {"ZizConfPartpLstKey",
                                                       "[{\"ZizConfDisplayNameKey\":\"Bob\",\"CustomSerial\":\"s-7\"}]"}},
                                    "alice");
        return w->wait(1, 20000) && PLON::PLONIAgent::notify_end(w->rslt(), w->reply());
    };
    // Without this wait the invitation could be sent before alice has a line on which to receive
    // it.
    ASSERT_TRUE(pushLine("alice"));
    ASSERT_TRUE(notify("invite"));
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_INVITE)) << allNotes();
    ASSERT_TRUE(notify("cancel"));
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_CANCEL)) << allNotes();
    const std::string notes = dir_.file("invite.jsonl");
    ASSERT_TRUE(writeNotes(notes));
    const std::string uri = "ploni://r1?confNum=" + n + "&ploniId=#PlonRoom/r1";
    // Each type must have arrived exactly once, with cookie 0 because no call of alice's asked for
    // it. The extra information is itself JSON inside a string, hence the fromjson in the filter.
    for (const char *name : {ZIZ_CONF_NTFN_INVITE, ZIZ_CONF_NTFN_CANCEL})
        EXPECT_TRUE(jq(std::string("map(select(.name == \"") + name + "\")) | length == 1 and (.[0] | .cookie == 0 and "
                       ".info.ZizConfUriKey == \"" + uri + "\" and .info.ZizConfUserUriKey == \"bob\" and "
                       "(.info.ZizConfExInfoKey | fromjson | .ZizConfPartpLstKey[0] == "
                       "{\"ZizConfDisplayNameKey\":\"Bob\",\"CustomSerial\":\"s-7\"} and .roomId == \"r1\"))",
                       notes))
            << name << "\n" << readFile(notes);

    // The invitation's URI joins the room through its instance.
    const ZizConfId id = Ziz_ConfJoin(uri.c_str(), 81, nullptr, 7, nullptr);
    ASSERT_GE(id, 0x2000000u);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_JOIN_OK)) << allNotes();
    auto ok = Notes::instance().named(ZIZ_CONF_NTFN_JOIN_OK)[0];
    EXPECT_EQ(ok.cookie, 81u);
    EXPECT_NE(ok.json.find("\"ZizConfNumberKey\":" + n), std::string::npos) << ok.json;
    // The join ok is the client's view; the engine's list confirms that the room itself holds
    // alice.
    const std::vector<std::string> actors = svc.rooms().engine().actors("r1");
    EXPECT_NE(std::find(actors.begin(), actors.end(), svc.uidOf("alice")), actors.end());
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE)) << allNotes();
}

// A relay join by URI and number through the channel entry; the leave tells the users invited
// who did not join ("cancel" at their push lines), no member.
TEST_F(ZizConfLive, RelayJoinAndTheLeaveCancelsInvitations)
{
    confsession::User bob(svc, "bob");
    ASSERT_TRUE(bob.logined);
    const long long number = openRoom(bob, "r2");
    ASSERT_GT(number, 0);
    const std::string uri = "ploni://r2?confNum=" + std::to_string(number);
    const ZizConfId id = Ziz_ConfJoinAsViewer(uri.c_str(), 91, nullptr);
    ASSERT_GE(id, 0x2000000u);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_JOIN_OK)) << allNotes();
    EXPECT_EQ(Notes::instance().named(ZIZ_CONF_NTFN_JOIN_OK)[0].cookie, 91u);
    const std::string alice = svc.uidOf("alice");
    // The membership is read from the service's objects, so that the relay join is confirmed on
    // the service side as well.
    const std::vector<std::string> members = conf.members("r2");
    EXPECT_NE(std::find(members.begin(), members.end(), alice), members.end());

    // alice invites bob, and herself, a member, who is not told at the leave.
    ZizConfPtr c = ZizConfMgr::Locate().FindConf(id);
    ASSERT_TRUE(c);
    const char *uris[] = {bob.uid.c_str(), alice.c_str()};
    EXPECT_EQ(c->Invite(uris, 2), 0u);
    // Drops the test's handle, so that it does not keep the conference object alive through the
    // leave.
    c = ZizConfPtr();
    ASSERT_TRUE(waitFor([&] { return bob.inbox->lines().size() == 1; }, 20000));
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE)) << allNotes();
    // The first line was the invitation, so the second must be the cancel. Waiting for the count
    // first makes the index below valid.
    ASSERT_TRUE(waitFor([&] { return bob.inbox->lines().size() == 2; }, 20000));
    EXPECT_EQ(bob.inbox->lines()[1], "PLONNotify confNum=" + std::to_string(number) + ",roomId=r2,type=cancel,userId=alice");
    EXPECT_TRUE(log_.has("Leave cancel <" + bob.uid + ">."));
    EXPECT_FALSE(log_.has("Leave cancel <" + alice + ">."));
}

#ifdef WEXO_CONF_TOOL

// bob in a child wexo-conf joining the room, his notifications as JSON lines in out; its input.
FILE *startBob(cloudtest::CloudService &svc, const char *room, const std::string &out, const std::string &password,
               int deadline)
{
    // The child's notifications go to out and its log to out.err, so that jq reads pure JSON
    // lines. The deadline is passed to the child so that it need not outlast a failed test.
    const std::string cmd = std::string("WEXO_CONF_LOG=1 ") + WEXO_CONF_TOOL + " join " + room + " --server '" +
                            svc.routerId() + "' --user bob --appkey " + svc.config().appKey +
                            " --channel-entry '#Channel' --name Bob --deadline " + std::to_string(deadline) + " > '" +
                            out + "' 2> '" + out + ".err'";
    FILE *bob = popen(cmd.c_str(), "w");
    if (bob) {
        // The password goes through the child's input and not its command line, where the system's
        // process list would show it. The flush is needed because a pipe is buffered and the child
        // waits for this line.
        fprintf(bob, "%s\n", password.c_str());
        fflush(bob);
    }
    return bob;
}

// alice here, bob in a child wexo-conf: each side's stream read by jq.
TEST_F(ZizConfJoin, TwoMembersInProcessAndInAChild)
{
    const ZizConfId id = Ziz_ConfJoinRoom(0, "r1", 51, "Alice", 0, "");
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_JOIN_OK));
    const std::string bobOut = dir_.file("bob.jsonl");
    FILE *bob = startBob(svc, "r1", bobOut, kBobPw, 60);
    ASSERT_NE(bob, nullptr);
    const std::string bobUid = svc.uidOf("bob");
    // Counts the notifications of one kind that name bob's uid as the user, which keeps alice's
    // own joined notification out of the count.
    auto fromBob = [&](const char *name) {
        int n = 0;
        for (const auto &x : Notes::instance().named(name))
            n += x.json.find("\"ZizConfUserUriKey\":\"" + bobUid + "\"") != std::string::npos;
        return n;
    };
    EXPECT_TRUE(pumpUntil([&] { return fromBob(ZIZ_CONF_NTFN_JOINED) == 1; }, 60000));
    fprintf(bob, "chat hello from bob\nstate 5\n");
    fflush(bob);
    // The text must come exactly once, but a member's state may be reported in several steps, so
    // one change or more is accepted.
    EXPECT_TRUE(pumpUntil([&] { return fromBob(ZIZ_CONF_NTFN_TEXT) == 1 && fromBob(ZIZ_CONF_NTFN_CHANGED) >= 1; },
                          60000));
    fprintf(bob, "leave\n");
    fflush(bob);
    EXPECT_TRUE(pumpUntil([&] { return fromBob(ZIZ_CONF_NTFN_LEAVED) == 1; }, 60000)) << readFile(bobOut) << readFile(bobOut + ".err");
    // pclose closes the child's input and waits for it to end, so its output file is complete when
    // jq reads it below.
    const int bobStatus = pclose(bob);
    EXPECT_EQ(bobStatus, 0) << [&] {
        // Shows the log from the first warning on, up to 6000 characters, or else its last 3000,
        // so that a failure message stays readable.
        const std::string err = readFile(bobOut + ".err");
        const size_t at = err.find("WARNING:");
        return at == std::string::npos ? err.substr(err.size() > 3000 ? err.size() - 3000 : 0) : err.substr(at, 6000);
    }();
    Ziz_ConfLeave(id);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
    // Delivers what is still queued, so that the file written next holds everything alice
    // received.
    ui().pump();

    const std::string aliceOut = dir_.file("alice.jsonl");
    ASSERT_TRUE(writeNotes(aliceOut));
    const std::string b = "\"" + bobUid + "\"";
    // Keeps the conference notifications alone, because others, such as those of the login, would
    // shift the positions that the order check relies on.
    const std::string conf = "[.[] | select(.name | startswith(\"ZizConf\"))]";
    // alice: join ok, joined for self, then bob joined, his text with its sender, his change
    // and his leave each once, then her own did-leave.
    EXPECT_TRUE(jq(conf + " | map(.name) | .[0:2] == [\"ZizConfJoinOkNotification\",\"ZizConfJoinedNotification\"]"
                   " and .[-1] == \"ZizConfDidLeaveNotification\"", aliceOut));
    for (const char *n : {"ZizConfJoinedNotification", "ZizConfTextReceivedNotification", "ZizConfLeavedNotification"})
        EXPECT_TRUE(jq(conf + " | map(select(.name == \"" + n + "\" and .info.ZizConfUserUriKey == " + b +
                           ")) | length == 1", aliceOut)) << n;
    EXPECT_TRUE(jq(conf + " | map(select(.name == \"ZizConfTextReceivedNotification\"))[0].info | "
                   ".ZizConfTextKey == \"hello from bob\" and .ZizConfIdKey == " + std::to_string(id),
                   aliceOut));
    EXPECT_TRUE(jq(conf + " | map(select(.name == \"ZizConfParticipantChangedNotification\" and "
                   ".info.ZizConfUserUriKey == " + b + ")) | length >= 1 and all(.[]; .cookie == 51)",
                   aliceOut));
    // bob: his join ok lists both members with URI, name, state and role.
    EXPECT_TRUE(jq("map(select(.name == \"ZizConfJoinOkNotification\"))[0].info.ZizConfPartpLstKey | length == 2 and "
                   "all(.[]; (.ZizConfUserUriKey|type) == \"string\" and (.ZizConfDisplayNameKey|type) == \"string\" "
                   "and (.ZizConfStateKey|type) == \"number\" and (.ZizConfRoleKey|type) == \"number\") and "
                   "(map(.ZizConfDisplayNameKey) | sort) == [\"Alice\",\"Bob\"]",
                   bobOut)) << readFile(bobOut);
    EXPECT_TRUE(jq("map(.name) | index(\"ZizConfDidLeaveNotification\") != null", bobOut)) << readFile(bobOut);
}

// alice here and bob in a child wexo-conf in one room: the relay counts each member's datagrams;
// then 2000 of alice's through her session's driver at 10 % emulated loss arrive 7 to 13 % fewer.
TEST_F(ZizConfLive, TheRelayCountsBothMembersDatagrams)
{
    svc.rooms().engine().open("r3", "", "123456");
    const ZizConfId id = Ziz_ConfJoinRoom(0, "r3", 101, "Alice", 0, "");
    ASSERT_GE(id, 0x2000000u);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_JOIN_OK)) << allNotes();
    const std::string relayAt = conf.relayOf("r3");
    ASSERT_FALSE(relayAt.empty());
    const std::string bobOut = dir_.file("bob.jsonl");
    FILE *bob = startBob(svc, "r3", bobOut, svctest::passwordOf("bob"), 90);
    ASSERT_NE(bob, nullptr);
    // Two participants at the relay, each with datagrams of its own.
    auto both = [&] {
        // The relay counts by participant index. Two indexes with at least three datagrams each
        // show that both members are really sending, beyond a single stray packet.
        const auto st = relay.stats("r3");
        int senders = 0;
        for (const auto &[index, n] : st.byIndex)
            senders += n >= 3;
        return senders >= 2;
    };
    EXPECT_TRUE(pumpUntil(both, 60000)) << [&] {
        const auto st = relay.stats("r3");
        std::string t = "participants " + std::to_string(st.participants) + " received " + std::to_string(st.received) +
                        " refused " + std::to_string(st.refused) + ":";
        for (const auto &[index, n] : st.byIndex)
            t += " " + std::to_string(index) + "=" + std::to_string(n);
        return t + "\n" + readFile(bobOut);
    }();
    RecordProperty("participants", relay.stats("r3").participants);

    Common::Handle<Client::Client> client = Arc_AcRetainClient();
    ASSERT_TRUE(client);
    Common::Handle<Common::NetDriver> driver = client->getApplication()->getDriver();
    driver->setConfig("NetEmulator.Udp.SendLoss", "100");
    // The relay has been running for a while, so its counter may not be zero. The test measures
    // the increase from here.
    const uint64_t before = relay.stats("r3").refused;
    auto refused = [&] { return static_cast<int>(relay.stats("r3").refused - before); };
    // Neither TVM nor TVCP: the relay counts them and drops them.
    const int sent = sendPaced(relayAt, std::string(200, '\xFF'), refused);
    // Settled: no change for 300 ms.
    int got = refused();
    auto changed = std::chrono::steady_clock::now();
    // The last datagrams may still be on their way when the sender returns. The loop ends once the
    // count has stood still for more than 300 ms, or after 5 s at the latest.
    waitFor([&] {
        const int now = refused();
        if (now != got) {
            got = now;
            changed = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - changed > std::chrono::milliseconds(300);
    }, 5000);
    driver->setConfig("NetEmulator.Udp.SendLoss", "0");
    EXPECT_EQ(sent, 2000);
    RecordProperty("received", got);
    // The same band as in the test with the plain socket: 1800 expected, 60 either way, or 7 to 13
    // % lost.
    EXPECT_GE(got, 1740);
    EXPECT_LE(got, 1860);

    fprintf(bob, "leave\n");
    fflush(bob);
    // bob has left and his process has ended with status 0 before alice leaves, so her leave
    // cannot influence his result.
    EXPECT_EQ(pclose(bob), 0) << readFile(bobOut + ".err").substr(0, 4000);
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE)) << allNotes();
}

TEST(ZizConfTool, BadArgumentsGiveTheUsage)
{
    // The cases cover no command, a missing room, missing options, a missing application key, an
    // unknown command and an unknown option. Input comes from /dev/null, so a tool that wrongly
    // accepted one would not wait for a password.
    for (const char *args : {"", "join", "join r1", "join r1 --server x --user bob", "part r1 --server x --user b --appkey k",
                             "join r1 --server x --user bob --appkey k --bogus 1"}) {
        // The status of a pipeline is that of its last command, so this run tells whether grep
        // found the usage line and nothing about the tool's own exit status.
        const std::string cmd = std::string(WEXO_CONF_TOOL) + " " + args + " < /dev/null 2>&1 | grep -q '^usage: wexo-conf'; "
                                "exit $(( $? + 0 ))";
        EXPECT_EQ(system(cmd.c_str()), 0) << args;
        // The second run has no pipe, so that the tool's own status can be read. system returns an
        // encoded value, which is why it is taken apart with the macros before it is compared with
        // 2.
        const std::string st = std::string(WEXO_CONF_TOOL) + " " + args + " < /dev/null > /dev/null 2>&1";
        const int r = system(st.c_str());
        EXPECT_TRUE(WIFEXITED(r) && WEXITSTATUS(r) == 2) << args;
    }
}
#endif

} // namespace ziz_conf_test
