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

#include "tests/support/ziz_cli_double/ziz_cli_double.h"
#include "tests/ziz/ziz_conf_fixture.h"
#include "tests/ziz/ziz_conf_room_fixture.h"
#include "ziz/ue/ziz_ue_user.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_impl.h"

namespace wexo_notify_test {

using namespace wexo::api;
using ziz_conf_fixture::Notes;

std::string t(const WexoText &x) { return x ? "'" + *x + "'" : "nil"; }

std::string json(const JsonObj &o) { return o ? WexoJson::objToJson(o.get()) : "nil"; }

std::string partp(const std::shared_ptr<WexoConfPartp> &p)
{
    if (!p)
        return "nil";
    std::ostringstream o;
    o << "{id=" << t(p->userId) << " uri=" << t(p->uri) << " name=" << t(p->displayName) << " state=" << p->state
      << " role=" << p->role << " render=" << t(p->screenRenderId) << "}";
    return o.str();
}

std::string region(const std::shared_ptr<WexoConfRegion> &r)
{
    return r ? "{" + std::to_string(r->rid) + " " + t(r->name) + " " + t(r->desc) + "}" : "nil";
}

// The type, then the one event set with its fields in declaration order.
std::string describe(const WexoConfNotify &n)
{
    std::ostringstream o;
    o << n.type;
    if (auto e = n.joinOk) {
        o << " joinOk uri=" << t(e->confUri) << " id=" << e->confId << " number=" << e->number
          << " view=" << e->viewMode << " grade=" << e->qualityGrade << " square=" << e->videoSquare
          << " title=" << t(e->title) << " delivery=" << t(e->deliveryUri) << " screenUri=" << t(e->screenUserUri)
          << " screenId=" << t(e->screenUserId) << " render=" << t(e->screenRenderId) << " region=" << region(e->region)
          << " data=" << t(e->data) << " partps=[";
        for (auto &p : e->partps)
            o << partp(p);
        o << "] custom=" << t(e->customProperty) << " session=" << t(e->sessionId);
    }
    if (auto e = n.clientInitResult)
        o << " clientInitResult result=" << e->result;
    if (auto e = n.joinFail)
        o << " joinFail id=" << e->confId << " number=" << e->number << " event=" << e->event << " reason=" << e->reason;
    if (auto e = n.leave)
        o << " leave id=" << e->confId << " number=" << e->number << " event=" << e->event << " reason=" << e->reason;
    if (auto e = n.queryOk) {
        o << " queryOk channel=" << t(e->channelId) << " number=" << e->number << " capacity=" << e->capacity
          << " title=" << t(e->title) << " video=" << e->video << " region=" << region(e->region)
          << " clients=" << e->clientCount << " start=" << e->startTime << " members=[";
        for (auto &m : e->members)
            o << m << ";";
        o << "]";
    }
    if (auto e = n.queryFail)
        o << " queryFail channel=" << t(e->channelId) << " reason=" << e->reason << " detail=" << t(e->detailReason);
    if (auto e = n.addParticipant)
        o << " addParticipant id=" << e->confId << " number=" << e->number << " partp=" << partp(e->partp);
    if (auto e = n.removeParticipant)
        o << " removeParticipant id=" << e->confId << " number=" << e->number << " partp=" << partp(e->partp);
    if (auto e = n.stop)
        o << " stop number=" << e->number << " reason=" << e->reason << " description=" << t(e->reasonDescription);
    if (auto e = n.participantChanged)
        o << " participantChanged id=" << e->confId << " number=" << e->number << " uri=" << t(e->uri)
          << " userId=" << t(e->userId) << " state=" << e->state << " role=" << e->role
          << " name=" << t(e->displayName);
    if (auto e = n.volumeChanged)
        o << " volumeChanged id=" << e->confId << " number=" << e->number << " volumes=" << json(e->dicVolume);
    if (auto e = n.errorEvent)
        o << " errorEvent id=" << e->confId << " number=" << e->number << " event=" << e->event << " reason=" << e->reason;
    if (auto e = n.propChange)
        o << " propChange id=" << e->confId << " number=" << e->number << " title=" << t(e->title)
          << " screenUri=" << t(e->screenUserUri) << " screenId=" << t(e->screenUserId)
          << " render=" << t(e->screenRenderId) << " custom=" << t(e->customProperty);
    if (auto e = n.messageReceived)
        o << " messageReceived id=" << e->confId << " number=" << e->number << " type=" << t(e->type)
          << " from=" << t(e->fromUserId) << " content=" << t(e->content);
    if (auto e = n.netStatus) {
        o << " netStatus id=" << e->confId << " number=" << e->number << " list=[";
        for (auto &s : e->partpNetStatusList)
            o << "{" << t(s->userId) << " " << s->status << " " << s->isUpstream << "}";
        o << "]";
    }
    if (n.partpNetStatus)
        o << " partpNetStatus";
    if (auto e = n.inviteReceived)
        o << " inviteReceived uri=" << t(e->confUri) << " inviter=" << partp(e->inviter)
          << " serial=" << t(e->serialNumber) << " extra=" << json(e->extraMap);
    return o.str();
}

std::string describe(const WexoCliNotify &n)
{
    std::ostringstream o;
    o << n.type << " cookie=" << n.cookie;
    if (auto e = n.loginOk)
        o << " loginOk uid=" << t(e->uid);
    if (auto e = n.loginFail)
        o << " loginFail " << e->statusCode;
    if (auto e = n.didLogout)
        o << " didLogout " << e->statusCode;
    if (auto e = n.logouted)
        o << " logouted " << e->statusCode;
    if (auto e = n.propertyGetOk)
        o << " propertyGetOk name=" << t(e->name);
    if (auto e = n.onlineMessage)
        o << " onlineMessage from=" << t(e->userId) << " content=" << t(e->content);
    return o.str();
}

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

struct Row {
    const char *name;
    const char *text;
    const char *want;
};

// The client runtime without a session: user URIs read, no conference, no account.
class NotifyTable : public ziz_conf_fixture::ZizConfNoSession {};

const Row kHandMade[] = {
    {"ZizConfQueryOkNotification",
     R"({"ZizConfNumberKey":10000007,"ZizConfCapacityKey":8,"ZizConfTitleKey":"Weekly","ZizConfIsVideoKey":true,)"
     R"("ZizRegionIdKey":3,"ZizRegionNameKey":"north","ZizRegionDescKey":"N","ZizConfClientCountKey":"2",)"
     R"("ZizConfStartTimeKey":1700000000123,"ZizConfMemberListKey":["[username:bob@example.com]","dan",7,"100_1"]})",
     "conf 6 queryOk channel=nil number=10000007 capacity=8 title='Weekly' video=1 region={3 'north' 'N'} clients=2 "
     "start=-8.07049e+08 members=[bob;dan;100_1;]"},
    {"ZizConfQueryDidFailNotification", R"({"ZizConfReasonKey":1001,"ZizConfDetailReasonKey":"room not found"})",
     "conf 7 queryFail channel=nil reason=1001 detail='room not found'"},
    {"ZizCliProvisionOkNotification", "", "conf 0 clientInitResult result=1 | cli -1 cookie=5"},
    {"ZizCliProvisionDidFailNotification", R"({"ZizCliStatusCodeKey":3})",
     "conf 0 clientInitResult result=0 | cli -1 cookie=5"},
    {"ZizConfJoinOkNotification",
     R"({"ZizConfIdKey":33554433,"ZizConfUriKey":"ploni://r1?confNum=10000007","ZizConfNumberKey":10000007,)"
     R"("ZizConfViewModeKey":2,"ZizConfQualityGradeKey":1,"ZizConfVideoSquareKey":true,"ZizConfTitleKey":"T",)"
     R"("ZizConfScreenUserKey":"[username:bob@example.com]","ZizRegionIdKey":4,"ZizConfDataKey":"aMOpbGxvIHfDtnJsZA==",)"
     R"("ZizConfPartpLstKey":[)"
     R"({"ZizConfUserUriKey":"[username:alice@example.com]","ZizConfDisplayNameKey":"[username:alice@example.com]",)"
     R"("ZizConfStateKey":12,"ZizConfRoleKey":7},)"
     R"({"ZizConfUserUriKey":"[username:bob@example.com]","ZizConfDisplayNameKey":"Bob","ZizConfStateKey":2147483660,)"
     R"("ZizConfRoleKey":"263"},)"
     R"({"ZizConfUserUriKey":"dan","ZizConfStateKey":3},"not a member",null,{"ZizConfUserUriKey":"sip","ZizConfDisplayNameKey":7}]})",
     "conf 1 joinOk uri='ploni://r1?confNum=10000007' id=33554433 number=10000007 view=2 grade=1 square=1 title='T' "
     "delivery=nil screenUri='[username:bob@example.com]' screenId='bob' render='' region={4 nil nil} "
     "data='aMOpbGxvIHfDtnJsZA==' partps=["
     "{id='alice' uri='[username:alice@example.com]' name='alice' state=12 role=7 render=nil}"
     "{id='bob' uri='[username:bob@example.com]' name='Bob' state=-2147483636 role=263 render=nil}"
     "{id='dan' uri='dan' name=nil state=3 role=0 render=nil}"
     "{id='sip' uri='sip' name=nil state=0 role=0 render=nil}"
     "] custom='h\xC3\xA9llo w\xC3\xB6rld' session=nil"},
    {"ZizConfJoinDidFailNotification",
     R"({"ZizConfIdKey":33554433,"ZizConfNumberKey":"10000007","ZizConfEventKey":2,"ZizConfReasonKey":1001})",
     "conf 2 joinFail id=33554433 number=10000007 event=2 reason=1001"},
    {"ZizConfJoinedNotification",
     R"({"ZizConfIdKey":33554433,"ZizConfNumberKey":7,"ZizConfUserUriKey":"[username:bob@example.com]",)"
     R"("ZizConfDisplayNameKey":"[username:bob@example.com]","ZizConfStateKey":8,"ZizConfRoleKey":1024})",
     "conf 8 addParticipant id=33554433 number=7 "
     "partp={id='bob' uri='[username:bob@example.com]' name='bob' state=8 role=1024 render=nil}"},
    {"ZizConfDidLeaveNotification", R"({"ZizConfIdKey":33554433,"ZizConfNumberKey":7,"ZizConfEventKey":9})",
     "conf 3 leave id=33554433 number=7 event=9 reason=0"},
    {"ZizConfLeavedNotification",
     R"({"ZizConfIdKey":33554433,"ZizConfNumberKey":7,"ZizConfUserUriKey":"[username:bob@example.com]",)"
     R"("ZizConfDisplayNameKey":"Bob","ZizConfStateKey":8})",
     "conf 9 removeParticipant id=33554433 number=7 "
     "partp={id='bob' uri='[username:bob@example.com]' name=nil state=0 role=0 render=nil}"},
    {"ZizConfCancelReservationOkNotification", R"({"ZizConfNumberKey":10000009,"ZizConfReasonKey":5})",
     "conf 4 stop number=10000009 reason=0 description=nil"},
    {"ZizConfCancelReservationDidFailNotification",
     R"({"ZizConfNumberKey":10000009,"ZizConfReasonKey":5,"ZizConfDetailReasonKey":"not the owner"})",
     "conf 5 stop number=10000009 reason=5 description='not the owner'"},
    {"ZizConfParticipantChangedNotification",
     R"({"ZizConfIdKey":33554433,"ZizConfNumberKey":7,"ZizConfUserUriKey":"100_1","ZizConfDisplayNameKey":"100_1",)"
     R"("ZizConfStateKey":-5,"ZizConfRoleKey":263.9})",
     "conf 10 participantChanged id=33554433 number=7 uri='100_1' userId='100_1' state=-5 role=263 name='100_1'"},
    {"ZizConfVolumeChangedNotification",
     R"({"ZizConfIdKey":33554433,"ZizConfNumberKey":7,"ZizConfPartpVolumeLstKey":[)"
     R"({"ZizConfUserUriKey":"[username:bob@example.com]","ZizConfVolumeKey":25},)"
     R"({"ZizConfUserUriKey":"dan","ZizConfVolumeKey":40},{"ZizConfVolumeKey":5},)"
     R"({"ZizConfUserUriKey":"bob","ZizConfVolumeKey":"31"},{"ZizConfUserUriKey":"dan"},)"
     R"({"ZizConfUserUriKey":"eve","ZizConfVolumeKey":0.5}]})",
     R"(conf 11 volumeChanged id=33554433 number=7 volumes={"bob":"31","eve":0.5})"},
    {"ZizConfErrorNotification",
     R"({"ZizConfIdKey":33554433,"ZizConfNumberKey":7,"ZizConfEventKey":2,"ZizConfReasonKey":1004,"ZizConfDetailReasonKey":"x"})",
     "conf 12 errorEvent id=33554433 number=7 event=2 reason=1004"},
    {"ZizConfPropertyChangedNotfication",
     R"({"ZizConfIdKey":33554433,"ZizConfNumberKey":7,"ZizConfTitleKey":"New","ZizConfScreenUserKey":"",)"
     R"("ZizConfDataKey":"aGk="})",
     "conf 13 propChange id=33554433 number=7 title='New' screenUri='' screenId='' render='' custom='hi'"},
    {"ZizConfDataReceivedNotification",
     R"({"ZizConfIdKey":33554433,"ZizConfNumberKey":7,"ZizConfUserUriKey":"bob","ZizConfDataTypeKey":"t1",)"
     R"("ZizConfDataContentKey":"c1"})",
     "conf 14 messageReceived id=33554433 number=7 type='t1' from='bob' content='c1'"},
    {"ZizConfBypassDataReceivedNotification",
     R"({"ZizConfIdKey":33554433,"ZizConfNumberKey":7,"ZizConfDataTypeKey":"bt","ZizConfDataContentKey":"bc",)"
     R"("ZizConfTextKey":"ignored"})",
     "conf 14 messageReceived id=33554433 number=7 type='bt' from=nil content='bc'"},
    {"ZizConfTextReceivedNotification",
     R"({"ZizConfIdKey":33554433,"ZizConfNumberKey":7,"ZizConfUserUriKey":"[username:bob@example.com]",)"
     R"("ZizConfTextKey":"hello","ZizConfDataTypeKey":"ignored"})",
     "conf 14 messageReceived id=33554433 number=7 type='text' from='bob' content='hello'"},
    {"ZizSgwDeliInviteOkNotification", R"({"ZizConfNumberKey":7})", "conf 15"},
    {"ZizSgwDeliInviteDidFailNotification", R"({"ZizConfReasonKey":1})", "conf 16"},
    {"ZizConfNetworkStatusChangedNotification",
     R"({"ZizConfIdKey":33554433,"ZizConfNumberKey":7,"ZizConfPartpNetworkStatusListKey":[)"
     R"({"ZizConfUserUriKey":"[username:bob@example.com]","ZizConfNetworkStatusKey":3,"ZizConfIsUpstreamKey":true},)"
     R"({"ZizConfUserUriKey":"dan","ZizConfNetworkStatusKey":"1","ZizConfIsUpstreamKey":"yes"},{},7,null]})",
     "conf 17 netStatus id=33554433 number=7 list=[{'bob' 3 1}{'dan' 1 1}{nil 0 0}]"},
    {"ZizConfInviteReceivedNotification",
     R"({"ZizConfUriKey":"ploni://r9?confNum=1","ZizConfUserUriKey":"[username:carol@example.com]",)"
     R"("ZizConfExInfoKey":"{\"ZizConfPartpLstKey\":[{\"ZizConfDisplayNameKey\":\"Carol\",\"CustomSerial\":\"S-1\"},)"
     R"({\"CustomSerial\":\"S-2\"}],\"x\":1}"})",
     "conf 18 inviteReceived uri='ploni://r9?confNum=1' "
     "inviter={id='carol' uri='[username:carol@example.com]' name='Carol' state=0 role=0 render=nil} serial='S-1' "
     R"(extra={"ZizConfPartpLstKey":[{"ZizConfDisplayNameKey":"Carol","CustomSerial":"S-1"},{"CustomSerial":"S-2"}],"x":1})"},
    {"ZizConfInviteReceivedNotification",
     R"({"ZizConfUriKey":"u","ZizConfUserUriKey":"carol","ZizConfExInfoKey":"{\"ZizConfPartpLstKey\":[]}"})",
     "conf 18 inviteReceived uri='u' inviter={id='carol' uri='carol' name=nil state=0 role=0 render=nil} serial=nil "
     R"(extra={"ZizConfPartpLstKey":[]})"},
    {"ZizConfCancelReceivedNotification", R"({"ZizConfUriKey":"u"})", "conf 19"},

    // The client's names.
    {"ZizCliServerLoginOkNotification", "{}", "cli 0 cookie=5 loginOk uid=''"},
    {"ZizCliServerLoginDidFailNotification", R"({"ZizCliStatusCodeKey":57604})", "cli 1 cookie=5 loginFail 57604"},
    {"ZizCliServerLoginDidFailNotification", "{}", "cli 1 cookie=5 loginFail 0"},
    {"ZizCliServerDidLogoutNotification", R"({"ZizCliStatusCodeKey":"57600"})", "cli 2 cookie=5 didLogout 57600"},
    {"ZizCliServerLogoutedNotification", R"({"ZizCliStatusCodeKey":4294967295})", "cli 3 cookie=5 logouted -1"},
    {"ZizCliReconnectingNotification", "{}", "cli 4 cookie=5"},
    {"ZizCliReconnectOkNotification", "", "cli 5 cookie=5"},
    {"ZizUeGetPropertyOkNotification", R"({"ZizUePropertyNameKey":"Basic.NickName","ZizUePropertyValueKey":"Ali"})",
     "cli 6 cookie=5 propertyGetOk name='Ali'"},
    {"ZizUeGetPropertyOkNotification", R"({"ZizUePropertyNameKey":"Basic.Nickname","ZizUePropertyValueKey":"Ali"})",
     "cli -1 cookie=5"},
    {"ZizUeGetPropertyOkNotification", R"({"ZizUePropertyValueKey":"Ali"})", "cli -1 cookie=5"},
    {"ZizUeSendOnlineMessageOkNotification", "{}", "cli 7 cookie=5"},
    {"ZizUeSendOnlineMessageDidFailNotification", "{}", "cli 8 cookie=5"},
    {"ZizUeOnlineMessageDidReceiveNotification",
     R"({"ZizImSenderUriKey":"[username:bob@example.com]","ZizImTextKey":"ping"})",
     "cli 9 cookie=5 onlineMessage from='bob' content='ping'"},

    // One letter off, the conference-2 names, and names neither object takes.
    {"ZizConfPropertyChangedNotification", "{}", "conf -1"},
    {"ZizConfPropertyChangedNotficatioN", "{}", "conf -1"},
    {"zizConfJoinOkNotification", "{}", "-"},
    {"ZizConfJoinOkNotificatio", "{}", "conf -1"},
    {"ZizConf2JoinOkNotification", R"({"ZizConfIdKey":1})", "conf -1"},
    {"ZizConf2DidLeaveNotification", "{}", "conf -1"},
    {"ZizSgwDeliInviteOKNotification", "{}", "conf -1"},
    {"ZizCliServerLoginOkNotificatio", "{}", "cli -1 cookie=5"},
    {"ZizUeOnlineMessageDidReceiveNotificatioN", "{}", "cli -1 cookie=5"},
    {"ZizCliProvision", "{}", "conf -1 | cli -1 cookie=5"},
    {"ZizSg", "{}", "-"},
    {"ZizC", "{}", "-"},
    {"", "{}", "-"},
};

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
