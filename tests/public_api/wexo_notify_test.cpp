// The event objects: one table of hand-made notifications for every name the
// conference and client objects know (and their neighbours one letter off,
// the conference-2 names, broken texts), each turned into a line of its type
// and fields; the same lines for what a real session posts: a conference
// joined through the local service (alice's client, bob and dan scripted at
// the room engine), read while that conference is alive so that its
// properties (the screen URI) are its own, then the account's nickname and the
// logout. The field readers' rules, the custom property, and the user ids and
// uid read through the engine's table of client entry points.
// wexo:sanitize
#include "public_api/wexo_cli_notify.h"
#include "public_api/wexo_conf_notify.h"
#include "public_api/wexo_json.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/public_api/notify_describe.h"
#include "tests/support/ziz_cli_double/ziz_cli_double.h"
#include "tests/ziz/ziz_conf_fixture.h"
#include "tests/ziz/ziz_conf_room_fixture.h"
#include "ziz/ue/ziz_ue_user.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_impl.h"

namespace wexo_notify_test {

using namespace wexo::api;
using ziz_conf_fixture::Notes;
using namespace notify_describe;

// What the engine makes of a notification: the conference object where it takes the name,
// the client object where that one does, "-" for neither.
std::string route(const char *name, int cookie, const char *text)
{
    std::string out;
    if (WexoConfNotify::canDeal(name))
        out += "conf " + describe(WexoConfNotify::initWithData(name, text));
    if (WexoCliNotify::canDeal(name))
        out += std::string(out.empty() ? "" : " | ") + "cli " + describe(WexoCliNotify::initWithData(name, cookie, text));
    return out.empty() ? "-" : out;
}

// The client runtime without a session: user URIs read, no conference, no account.
class NotifyTable : public ziz_conf_fixture::ZizConfNoSession {};

TEST_F(NotifyTable, EveryNameToItsTypeAndFields)
{
    for (const Row &r : kHandMade)
        EXPECT_EQ(route(r.name, 5, r.text), r.want) << r.name << " " << r.text;
    EXPECT_EQ(route(nullptr, 5, "{}"), "-");
}

TEST_F(NotifyTable, PrefixesTakenByEachObject)
{
    struct Case {
        const char *name;
        bool conf, cli, isCli;
    };
    const Case cases[] = {
        {"ZizConf", true, false, false},         {"ZizConf2JoinOkNotification", true, false, false},
        {"ZizSgw", true, false, false},          {"ZizSgwX", true, false, false},
        {"ZizCliProvision", true, true, true},   {"ZizCliProvisio", false, true, true},
        {"ZizCliServerLoginOkNotification", false, true, true},
        {"ZizCli", false, true, true},           {"ZizUe", false, true, false},
        {"ZizUeCreateOkNotification", false, true, false},
        {"ZizCon", false, false, false},         {"ZizSg", false, false, false},
        {"ZizCl", false, false, false},          {"ZizU", false, false, false},
        {"zizConfJoinOkNotification", false, false, false},
        {"ZezVideoRenderDidStart", false, false, false},
        {"", false, false, false},               {nullptr, false, false, false},
    };
    for (const Case &c : cases) {
        const char *n = c.name ? c.name : "(null)";
        EXPECT_EQ(WexoConfNotify::canDeal(c.name), c.conf) << n;
        EXPECT_EQ(WexoCliNotify::canDeal(c.name), c.cli) << n;
        EXPECT_EQ(WexoCliNotify::isCliNotify(c.name), c.isCli) << n;
    }
}

// A text that does not parse, NULL, an array or a scalar at the top, keys of another kind: the
// object of the name with the fields of an empty object, whose every field is 0, NO or nil
// (the screen sharer's and the custom property's texts "").
TEST_F(NotifyTable, UnreadableTextsGiveTheDefaults)
{
    const char *const broken[] = {nullptr, "", "{", "{\"ZizConfIdKey\":1,}", "[1,2]", "7", "\"x\"", "\xff{}",
                                  "{\"ZizConfIdKey\":1}x"};
    for (const Row &r : kHandMade) {
        const std::string empty = route(r.name, 5, "{}");
        for (const char *b : broken)
            EXPECT_EQ(route(r.name, 5, b), empty) << r.name << " " << (b ? b : "(null)");
    }
    EXPECT_EQ(route("ZizConfJoinOkNotification", 0, "{}"),
              "conf 1 joinOk uri=nil id=0 number=0 view=0 grade=0 square=0 title=nil delivery=nil screenUri=nil "
              "screenId='' render='' region={0 nil nil} data=nil partps=[] custom='' session=nil");
    EXPECT_EQ(route("ZizConfQueryOkNotification", 0, "{}"),
              "conf 6 queryOk channel=nil number=0 capacity=0 title=nil video=0 region={0 nil nil} clients=0 start=0 "
              "members=[]");
    EXPECT_EQ(route("ZizConfVolumeChangedNotification", 0, "{}"), "conf 11 volumeChanged id=0 number=0 volumes={}");
    EXPECT_EQ(route("ZizConfInviteReceivedNotification", 0, "{\"ZizConfExInfoKey\":\"{\"}"),
              "conf 18 inviteReceived uri=nil inviter={id=nil uri=nil name=nil state=0 role=0 render=nil} serial=nil "
              "extra=nil");
    // Values of another kind than the field's read as missing.
    EXPECT_EQ(route("ZizConfJoinOkNotification", 0,
                    R"({"ZizConfUriKey":5,"ZizConfIdKey":[1],"ZizConfTitleKey":null,"ZizConfScreenUserKey":{},)"
                    R"("ZizConfPartpLstKey":{"a":1},"ZizConfVideoSquareKey":"no","ZizConfDataKey":true})"),
              route("ZizConfJoinOkNotification", 0, "{}"));
}

TEST_F(NotifyTable, NumbersFlagsAndTextsAsTheFieldsTakeThem)
{
    struct Case {
        const char *value;
        int64_t asLong;
        int32_t asInt;
        bool asBool;
    };
    const Case cases[] = {
        {"12", 12, 12, true},
        {"-5", -5, -5, true},
        {"0", 0, 0, false},
        {"2147483660", 2147483660LL, -2147483636, true},
        {"-9223372036854775808", INT64_MIN, 0, true},
        {"2.9", 2, 2, true},
        {"-2.9", -2, -2, true},
        {"1e300", INT64_MAX, -1, true},
        {"0.25", 0, 0, true},
        {"true", 1, 1, true},
        {"false", 0, 0, false},
        {"\" 42x\"", 42, 42, true},
        {"\"+7\"", 7, 7, true},
        {"\"-0012\"", -12, -12, true},
        {"\"99999999999\"", 99999999999LL, INT32_MAX, true},
        {"\"-99999999999999999999\"", INT64_MIN, INT32_MIN, true},
        {"\"99999999999999999999\"", INT64_MAX, INT32_MAX, true},
        {"\"abc\"", 0, 0, false},
        {"\"yes\"", 0, 0, true},
        {"\"True\"", 0, 0, true},
        {"\"NO\"", 0, 0, false},
        {"\"  -007\"", -7, -7, true},
        {"\"000\"", 0, 0, false},
        {"\"\"", 0, 0, false},
        {"null", 0, 0, false},
        {"[1]", 0, 0, false},
        {"{}", 0, 0, false},
    };
    for (const Case &c : cases) {
        const std::string v = c.value;
        const WexoConfNotify n = WexoConfNotify::initWithData(
            "ZizConfJoinOkNotification",
            ("{\"ZizConfIdKey\":" + v + ",\"ZizConfViewModeKey\":" + v + ",\"ZizConfVideoSquareKey\":" + v + "}").c_str());
        ASSERT_TRUE(n.joinOk);
        EXPECT_EQ(n.joinOk->confId, c.asLong) << v;
        EXPECT_EQ(n.joinOk->viewMode, c.asInt) << v;
        EXPECT_EQ(n.joinOk->videoSquare, c.asBool) << v;
    }
}

TEST_F(NotifyTable, CustomPropertyDecoding)
{
    struct Case {
        WexoText in;
        const char *want;
    };
    const Case cases[] = {
        {std::nullopt, ""},
        {"", ""},
        {"aGVsbG8=", "hello"},
        {"aGV s*bG8=", "hello"},        // characters outside the alphabet are skipped
        {"aGVsbG8=trailing", "hello"},  // a complete padding ends the text
        {"aGVsbG8", ""},                // short padding
        {"/w==", ""},                   // not UTF-8
        {"{\"ZizConfDataKey\":\"YUdWc2JHOD0=\"}", ""},
        {"5L2g5aW9", "\xE4\xBD\xA0\xE5\xA5\xBD"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WexoConfNotify::transUserData(c.in), c.want) << t(c.in);
}

// User ids and the account's uid come through the engine's table of client entry points.
class NotifyEngineTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        d.reset();
        d.install();
    }
    void TearDown() override
    {
        d.uninstall();
        d.reset();
    }
    wexo::test::ZizCliDouble &d = wexo::test::ZizCliDouble::instance();
};

TEST_F(NotifyEngineTable, UserIdsAndTheUidThroughTheEngine)
{
    d.setText("Ziz_UeGetUid", "100645_9");
    EXPECT_EQ(route("ZizCliServerLoginOkNotification", 1, nullptr), "cli 0 cookie=1 loginOk uid='100645_9'");
    d.setText("Ziz_UeGetUid", nullptr);
    EXPECT_EQ(route("ZizCliServerLoginOkNotification", 1, nullptr), "cli 0 cookie=1 loginOk uid=''");
    d.setText("Ziz_UserGetId", "b");
    EXPECT_EQ(route("ZizConfLeavedNotification", 0, R"({"ZizConfUserUriKey":"[username:b@x.org]"})"),
              "conf 9 removeParticipant id=0 number=0 partp={id='b' uri='[username:b@x.org]' name=nil state=0 role=0 "
              "render=nil}");
    EXPECT_EQ(d.calls("Ziz_UserGetId"), std::vector<std::string>{"Ziz_UserGetId(\"[username:b@x.org]\")"});
}

// The names of a real conference: alice joins r1 (a video room), bob and dan join it, bob chats
// a text and typed data, alice changes bob's role, makes bob the screen sharer, shares a
// property, joins again (answered at once with the members), queries r1 (carol on its list)
// and a room the service does not know, fails to join that one; bob leaves, alice leaves.
class NotifyLive : public ziz_conf_room_fixture::ZizConfRoom {
protected:
    // The line of each note from `from` on, the conference id, number and own id as $ID, $NUM, $SELF.
    std::vector<std::string> lines(size_t from, ZizConfId id, const std::string &number, ZizConfId other = 0)
    {
        std::vector<std::string> out;
        const auto all = Notes::instance().all();
        for (size_t i = from; i < all.size(); ++i) {
            std::string l = all[i].name + ": " + route(all[i].name.c_str(), static_cast<int>(all[i].cookie),
                                                       all[i].json.c_str());
            for (auto [what, with] : {std::pair<std::string, std::string>{self, "$SELF"}, {number, "$NUM"},
                                      {id ? std::to_string(id) : "", "$ID"},
                                      {other ? std::to_string(other) : "", "$OTHER"}})
                for (size_t at; !what.empty() && (at = l.find(what)) != std::string::npos;)
                    l.replace(at, what.size(), with);
            out.push_back(l);
        }
        return out;
    }
    size_t count(const char *name) { return Notes::instance().named(name).size(); }
};

TEST_F(NotifyLive, RecordedNotificationsToTypesAndFields)
{
    // The start: provisioning and login as the client's objects read them.
    EXPECT_EQ(lines(0, 0, "")[0], "ZizCliProvisionOkNotification: conf 0 clientInitResult result=1 | cli -1 cookie=0");
    EXPECT_EQ(lines(0, 0, "")[1], "ZizCliServerLoginOkNotification: cli 0 cookie=0 loginOk uid='$SELF'");
    const size_t start = Notes::instance().all().size();

    const ZizConfId id = join("r1", {"bob", "dan"});
    ASSERT_TRUE(pumpUntil([&] { return count(ZIZ_CONF_NTFN_JOINED) == 3; }));
    svc.rooms().run("r1", R"({"req":"chat","text":"hello alice","inverse":"t","actorId":[]})", "bob");
    svc.rooms().run("r1", R"({"req":"chat","text":"{\"type\":\"t1\",\"content\":\"c1\"}","inverse":"t","actorId":[]})",
                    "bob");
    ASSERT_TRUE(pumpUntil([&] { return count(ZIZ_CONF_NTFN_TEXT) == 1 && count(ZIZ_CONF_NTFN_DATA) == 1; }));
    EXPECT_EQ(Ziz_ConfImplSetRole(id, "bob", 0x10, 0x10), 0);
    ASSERT_TRUE(pumpUntil([&] { return count(ZIZ_CONF_NTFN_CHANGED) == 1; }));
    EXPECT_EQ(Ziz_ConfImplSetScreen(id, "bob", ""), 0);
    ASSERT_TRUE(pumpUntil([&] { return engine().screen("r1") == "bob"; }));
    EXPECT_EQ(Ziz_ConfImplSetProp(id, "ZizConfDataKey", "aGk="), 0);
    // The room hands its properties back, the sharer and the shared property among them.
    ASSERT_TRUE(pumpUntil([&] {
        const auto props = Notes::instance().named(ZIZ_CONF_NTFN_PROP);
        return !props.empty() && props.back().json.find("\"ZizConfScreenUserKey\":\"bob\"") != std::string::npos &&
               props.back().json.find("YUdrPQ==") != std::string::npos;
    }));
    EXPECT_EQ(Ziz_ConfJoinRoom(0, "r1", 2, "Alice", 1, ""), id);
    ASSERT_TRUE(pumpUntil([&] { return count(ZIZ_CONF_NTFN_JOIN_OK) == 2; }));
    std::string answer;
    ASSERT_TRUE(objects.command("member add r1 [username:carol@example.com]", answer)) << answer;
    ASSERT_EQ(Ziz_ConfQueryRoom(0, "r1", 3), 0);
    ASSERT_TRUE(pumpUntil([&] { return count("ZizConfQueryOkNotification") == 1; }));
    ASSERT_EQ(Ziz_ConfQueryRoom(0, "nowhere", 4), 0);
    ASSERT_TRUE(pumpUntil([&] { return count("ZizConfQueryDidFailNotification") == 1; }));
    // A room the service does not know.
    const ZizConfId refused = Ziz_ConfJoinRoom(0, "nowhere", 5, "Alice", 1, "");
    ASSERT_GE(refused, 0x2000000u);
    ASSERT_TRUE(pumpUntil([&] { return count(ZIZ_CONF_NTFN_JOIN_FAIL) == 1; }));
    svc.rooms().run("r1", R"({"req":"leave"})", "bob");
    ASSERT_TRUE(pumpUntil([&] { return count(ZIZ_CONF_NTFN_LEAVED) == 1; }));
    ui().pump();
    const auto ok = Notes::instance().named(ZIZ_CONF_NTFN_JOIN_OK);
    const WexoConfNotify first = WexoConfNotify::initWithData(ok[0].name.c_str(), ok[0].json.c_str());
    ASSERT_TRUE(first.joinOk);
    const std::string number = std::to_string(first.joinOk->number);
    ASSERT_GT(first.joinOk->number, 0);
    // Read while the conference is there: its screen URI is the sharer's render id.
    std::vector<std::string> got, props;
    for (const std::string &l : lines(start, id, number, refused))
        if (l.rfind("ZizConfPropertyChangedNotfication:", 0) == 0)
            props.push_back(l);
        else if (l.rfind("ZizConf", 0) == 0)
            got.push_back(l);

    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
    const std::vector<std::string> left = lines(Notes::instance().all().size() - 1, id, number);

    const std::string uri = "ploni://r1?confNum=$NUM&title=&video=1&ploniId=#PlonRoom/r1&viewmode=1&vidquality=0&vidsquare=0";
    const std::string alice = "{id='$SELF' uri='$SELF' name='Alice' state=3 role=7 render=nil}";
    const std::vector<std::string> want = {
        "ZizConfJoinOkNotification: conf 1 joinOk uri='" + uri + "' id=$ID number=$NUM view=1 grade=0 square=0 "
        "title='' delivery=nil screenUri='' screenId='' render='' region={0 nil nil} data=nil partps=[" + alice +
        "] custom='' session='r1'",
        "ZizConfJoinedNotification: conf 8 addParticipant id=$ID number=$NUM partp=" + alice,
        "ZizConfJoinedNotification: conf 8 addParticipant id=$ID number=$NUM "
        "partp={id='bob' uri='bob' name='bob' state=3 role=6 render=nil}",
        "ZizConfJoinedNotification: conf 8 addParticipant id=$ID number=$NUM "
        "partp={id='dan' uri='dan' name='dan' state=3 role=6 render=nil}",
        "ZizConfTextReceivedNotification: conf 14 messageReceived id=$ID number=$NUM type='text' from='bob' "
        "content='hello alice'",
        "ZizConfDataReceivedNotification: conf 14 messageReceived id=$ID number=$NUM type='t1' from='bob' content='c1'",
        "ZizConfParticipantChangedNotification: conf 10 participantChanged id=$ID number=$NUM uri='bob' "
        "userId='bob' state=3 role=22 name='bob'",
        "ZizConfJoinOkNotification: conf 1 joinOk uri='" + uri + "' id=$ID number=$NUM view=1 grade=0 square=0 "
        "title='' delivery=nil screenUri='bob' screenId='bob' render='r1' region={0 nil nil} "
        "data='{\"ZizConfDataKey\":\"YUdrPQ==\"}' partps=[" +
        alice + "{id='bob' uri='bob' name='bob' state=3 role=22 render=nil}"
        "{id='dan' uri='dan' name='dan' state=3 role=6 render=nil}] custom='' session='r1'",
        "ZizConfQueryOkNotification: conf 6 queryOk channel=nil number=$NUM capacity=0 title='' video=0 "
        "region={0 nil nil} clients=0 start=0 members=[carol;]",
        "ZizConfQueryDidFailNotification: conf 7 queryFail channel=nil reason=1001 "
        "detail='plon-error:room not found'",
        "ZizConfJoinDidFailNotification: conf 2 joinFail id=$OTHER number=" +
            std::to_string(objects.numberOf("nowhere")) + " event=2 reason=1999",
        "ZizConfLeavedNotification: conf 9 removeParticipant id=$ID number=$NUM "
        "partp={id='bob' uri='bob' name=nil state=0 role=0 render=nil}",
    };
    EXPECT_EQ(got, want);
    // The property text is the room's JSON of Base64 values, not a custom property: "".
    ASSERT_FALSE(props.empty());
    EXPECT_EQ(props.back(), "ZizConfPropertyChangedNotfication: conf 13 propChange id=$ID number=$NUM title='' "
                            "screenUri='bob' screenId='bob' render='r1' custom=''");
    EXPECT_EQ(left, std::vector<std::string>{
                        "ZizConfDidLeaveNotification: conf 3 leave id=$ID number=$NUM event=9 reason=0"});

    // The account's nickname, set and read back, then the logout.
    ASSERT_EQ(Ziz_UeSetProperty(8, "Basic.NickName", "Alice A."), 0);
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto &n : Notes::instance().named("ZizUeSetPropertyOkNotification"))
            if (n.cookie == 8)
                return true;
        return false;
    }));
    const size_t asked = Notes::instance().all().size();
    ASSERT_EQ(Ziz_UeGetProperty(9, "Basic.NickName"), 0);
    ASSERT_TRUE(pumpUntil([&] { return count("ZizUeGetPropertyOkNotification") == 1; }));
    ASSERT_EQ(Ziz_CliLogout(), 0);
    ASSERT_TRUE(pumpUntil([&] { return count("ZizCliServerDidLogoutNotification") == 1; }));
    EXPECT_EQ(lines(asked, 0, ""),
              (std::vector<std::string>{
                  "ZizUeGetPropertyOkNotification: cli 6 cookie=9 propertyGetOk name='Alice A.'",
                  "ZizCliServerDidLogoutNotification: cli 2 cookie=0 didLogout 57600"}));
}

} // namespace wexo_notify_test
