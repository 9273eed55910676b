// The conference and client event objects against the core: each property
// gives the core object's field converted (a table of objects made by hand
// through the recording double: empty and non-ASCII texts, nil where the core
// has none, nested dictionaries in insertion order), and the initialisers on
// the C++ objects' table of notification texts give what the core gives.
#import "public_api/objc/WexoCliNotify.h"
#import "public_api/objc/WexoConfNotify.h"
#import "public_api/objc/WexoParams.h"

#include "public_api/objc/wexo_objc_convert.h"
#include "tests/public_api/notify_describe.h"
#include "tests/support/objc_core_double/objc_core_double.h"
#include "tests/support/objc_core_double/objc_core_double_notify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

using testing::ElementsAre;
using wexo::test::ObjcCoreDouble;
namespace api = wexo::api;

namespace {

// The lines of notify_describe.h, read from the Objective-C objects.
std::string t(NSString *x) { return x ? "'" + wexo::objc::utf8(x) + "'" : "nil"; }

std::string json(NSDictionary *d) { return d ? wexo::objc::utf8(wexo::objc::jsonTextOfObject(d)) : "nil"; }

std::string partp(WexoConfPartp *p)
{
    if (!p)
        return "nil";
    std::ostringstream o;
    o << "{id=" << t(p.userId) << " uri=" << t(p.uri) << " name=" << t(p.displayName) << " state=" << p.state
      << " role=" << p.role << " render=" << t(p.screenRenderId) << "}";
    return o.str();
}

std::string region(WexoConfRegion *r)
{
    return r ? "{" + std::to_string(r.rid) + " " + t(r.name) + " " + t(r.desc) + "}" : "nil";
}

std::string describe(WexoConfNotify *n)
{
    std::ostringstream o;
    o << n.type;
    if (WexoConfJoinOk *e = n.joinOk) {
        o << " joinOk uri=" << t(e.confUri) << " id=" << e.confId << " number=" << e.number << " view=" << e.viewMode
          << " grade=" << e.qualityGrade << " square=" << int(e.videoSquare) << " title=" << t(e.title)
          << " delivery=" << t(e.deliveryUri) << " screenUri=" << t(e.screenUserUri) << " screenId=" << t(e.screenUserId)
          << " render=" << t(e.screenRenderId) << " region=" << region(e.region) << " data=" << t(e.data)
          << " partps=[";
        for (WexoConfPartp *p in e.partps)
            o << partp(p);
        o << "] custom=" << t(e.customProperty) << " session=" << t(e.sessionId);
    }
    if (WexoConfClientInitResult *e = n.clientInitResult)
        o << " clientInitResult result=" << int(e.result);
    if (WexoConfJoinFail *e = n.joinFail)
        o << " joinFail id=" << e.confId << " number=" << e.number << " event=" << e.event << " reason=" << e.reason;
    if (WexoConfLeave *e = n.leave)
        o << " leave id=" << e.confId << " number=" << e.number << " event=" << e.event << " reason=" << e.reason;
    if (WexoConfQueryOk *e = n.queryOk) {
        o << " queryOk channel=" << t(e.channelId) << " number=" << e.number << " capacity=" << e.capacity
          << " title=" << t(e.title) << " video=" << int(e.video) << " region=" << region(e.region)
          << " clients=" << e.clientCount << " start=" << e.startTime << " members=[";
        for (NSString *m in e.members)
            o << wexo::objc::utf8(m) << ";";
        o << "]";
    }
    if (WexoConfQueryFail *e = n.queryFail)
        o << " queryFail channel=" << t(e.channelId) << " reason=" << e.reason << " detail=" << t(e.detailReason);
    if (WexoConfAddParticipant *e = n.addParticipant)
        o << " addParticipant id=" << e.confId << " number=" << e.number << " partp=" << partp(e.partp);
    if (WexoConfRemoveParticipant *e = n.removeParticipant)
        o << " removeParticipant id=" << e.confId << " number=" << e.number << " partp=" << partp(e.partp);
    if (WexoConfStop *e = n.stop)
        o << " stop number=" << e.number << " reason=" << e.reason << " description=" << t(e.reasonDescription);
    if (WexoConfParticipantChanged *e = n.participantChanged)
        o << " participantChanged id=" << e.confId << " number=" << e.number << " uri=" << t(e.uri)
          << " userId=" << t(e.userId) << " state=" << e.state << " role=" << e.role << " name=" << t(e.displayName);
    if (WexoConfVolumeChanged *e = n.volumeChanged)
        o << " volumeChanged id=" << e.confId << " number=" << e.number << " volumes=" << json(e.dicVolume);
    if (WexoConfErrorEvent *e = n.errorEvent)
        o << " errorEvent id=" << e.confId << " number=" << e.number << " event=" << e.event << " reason=" << e.reason;
    if (WexoConfPropChange *e = n.propChange)
        o << " propChange id=" << e.confId << " number=" << e.number << " title=" << t(e.title)
          << " screenUri=" << t(e.screenUserUri) << " screenId=" << t(e.screenUserId)
          << " render=" << t(e.screenRenderId) << " custom=" << t(e.customProperty);
    if (WexoConfMessageReceived *e = n.messageReceived)
        o << " messageReceived id=" << e.confId << " number=" << e.number << " type=" << t(e.type)
          << " from=" << t(e.fromUserId) << " content=" << t(e.content);
    if (WexoConfNetWorkStatusChanged *e = n.netStatus) {
        o << " netStatus id=" << e.confId << " number=" << e.number << " list=[";
        for (WexoConfPartpNetStatus *s in e.partpNetStatusList)
            o << "{" << t(s.userId) << " " << s.status << " " << int(s.isUpstream) << "}";
        o << "]";
    }
    if (n.partpNetStatus)
        o << " partpNetStatus";
    if (WexoConfInviteReceived *e = n.inviteReceived)
        o << " inviteReceived uri=" << t(e.confUri) << " inviter=" << partp(e.inviter) << " serial=" << t(e.serialNumber)
          << " extra=" << json(e.extraMap);
    return o.str();
}

std::string describe(WexoCliNotify *n)
{
    std::ostringstream o;
    o << n.type << " cookie=" << n.cookie;
    if (n.loginOk)
        o << " loginOk uid=" << t(n.loginOk.uid);
    if (n.loginFail)
        o << " loginFail " << n.loginFail.statusCode;
    if (n.didLogout)
        o << " didLogout " << n.didLogout.statusCode;
    if (n.logouted)
        o << " logouted " << n.logouted.statusCode;
    if (n.propertyGetOk)
        o << " propertyGetOk name=" << t(n.propertyGetOk.name);
    if (n.onlineMessage)
        o << " onlineMessage from=" << t(n.onlineMessage.userId) << " content=" << t(n.onlineMessage.content);
    return o.str();
}

WexoConfNotify *confOf(const char *name, const char *json)
{
    return [[[WexoConfNotify alloc] initWithData:name json:json] autorelease];
}

WexoCliNotify *cliOf(const char *name, int cookie, const char *json)
{
    return [[[WexoCliNotify alloc] initWithData:name cookie:cookie json:json] autorelease];
}

api::JsonObj tree(const char *text)
{
    api::JsonObj o = api::WexoJson::jsonCharToObj(text);
    EXPECT_TRUE(o) << text;
    return o;
}

std::shared_ptr<api::WexoConfPartp> member(api::WexoText id, api::WexoText uri, api::WexoText name, int32_t state,
                                           int32_t role, api::WexoText render)
{
    auto p = std::make_shared<api::WexoConfPartp>();
    p->userId = std::move(id);
    p->uri = std::move(uri);
    p->displayName = std::move(name);
    p->state = state;
    p->role = role;
    p->screenRenderId = std::move(render);
    return p;
}

std::shared_ptr<api::WexoConfRegion> place(int32_t rid, api::WexoText name, api::WexoText desc)
{
    auto r = std::make_shared<api::WexoConfRegion>();
    r->rid = rid;
    r->name = std::move(name);
    r->desc = std::move(desc);
    return r;
}

// Core objects made by hand: every event of the conference object, each with
// its fields at values a conversion could lose (limits, empty and non-ASCII
// texts, nil, nested trees whose keys are not in sorted order).
std::vector<api::WexoConfNotify> handMadeConf()
{
    std::vector<api::WexoConfNotify> all;
    auto add = [&](int64_t type, auto fill) {
        api::WexoConfNotify n;
        n.type = type;
        fill(n);
        all.push_back(std::move(n));
    };
    add(-1, [](api::WexoConfNotify &) {});
    add(api::WexoConfNotifyTypeJoinOk, [](api::WexoConfNotify &n) {
        auto e = std::make_shared<api::WexoConfJoinOk>();
        e->confUri = "ploni://r1?confNum=1&t=\xe4\xbc\x9a";
        e->confId = INT64_MAX;
        e->number = INT64_MIN;
        e->viewMode = INT32_MIN;
        e->qualityGrade = INT32_MAX;
        e->videoSquare = true;
        e->title = "";
        e->screenUserUri = "[username:b\xc3\xb6@example.com]";
        e->screenUserId = "b\xc3\xb6";
        e->screenRenderId = "";
        e->region = place(-3, "\xe5\x8c\x97", std::nullopt);
        e->data = "aMOp";
        e->partps = {member("a", "[username:a@x]", "", -1, 7, std::nullopt),
                     member(std::nullopt, std::nullopt, std::nullopt, 0, 0, "r\xc3\xa9nder")};
        e->customProperty = "h\xc3\xa9";
        e->sessionId = "s 1";
        n.joinOk = e;
    });
    add(api::WexoConfNotifyTypeJoinOk, [](api::WexoConfNotify &n) { n.joinOk = std::make_shared<api::WexoConfJoinOk>(); });
    add(api::WexoConfNotifyTypeClientInitResult, [](api::WexoConfNotify &n) {
        n.clientInitResult = std::make_shared<api::WexoConfClientInitResult>();
        n.clientInitResult->result = true;
    });
    add(api::WexoConfNotifyTypeJoinFail, [](api::WexoConfNotify &n) {
        n.joinFail = std::make_shared<api::WexoConfJoinFail>();
        *static_cast<api::WexoConfOutcome *>(n.joinFail.get()) = {33554433, 10000007, 2, -1001};
    });
    add(api::WexoConfNotifyTypeLeave, [](api::WexoConfNotify &n) {
        n.leave = std::make_shared<api::WexoConfLeave>();
        *static_cast<api::WexoConfOutcome *>(n.leave.get()) = {-1, 0, INT32_MAX, INT32_MIN};
    });
    add(api::WexoConfNotifyTypeError, [](api::WexoConfNotify &n) {
        n.errorEvent = std::make_shared<api::WexoConfErrorEvent>();
        *static_cast<api::WexoConfOutcome *>(n.errorEvent.get()) = {1, 2, 3, 4};
    });
    add(api::WexoConfNotifyTypeCancelReservationFail, [](api::WexoConfNotify &n) {
        n.stop = std::make_shared<api::WexoConfStop>();
        n.stop->number = 10000009;
        n.stop->reason = 5;
        n.stop->reasonDescription = "pas le propri\xc3\xa9taire";
    });
    add(api::WexoConfNotifyTypeQueryOk, [](api::WexoConfNotify &n) {
        auto e = std::make_shared<api::WexoConfQueryOk>();
        e->channelId = "";
        e->number = 7;
        e->capacity = 8;
        e->title = "W\xc3\xb6" "chentlich";
        e->video = true;
        e->region = place(0, "", "");
        e->clientCount = -2;
        e->startTime = 1700000000123.5;
        e->members = {"bob", "", "\xe4\xbc\x9a"};
        n.queryOk = e;
    });
    add(api::WexoConfNotifyTypeQueryFail, [](api::WexoConfNotify &n) {
        n.queryFail = std::make_shared<api::WexoConfQueryFail>();
        n.queryFail->reason = 1001;
        n.queryFail->detailReason = "";
    });
    add(api::WexoConfNotifyTypeAddParticipant, [](api::WexoConfNotify &n) {
        n.addParticipant = std::make_shared<api::WexoConfAddParticipant>();
        n.addParticipant->confId = 1;
        n.addParticipant->number = 2;
        n.addParticipant->partp = member("bob", "[username:bob@x]", "B\xc3\xb6" "b", 8, 1024, std::nullopt);
    });
    add(api::WexoConfNotifyTypeRemoveParticipant, [](api::WexoConfNotify &n) {
        n.removeParticipant = std::make_shared<api::WexoConfRemoveParticipant>();
        n.removeParticipant->confId = 3;
    });
    add(api::WexoConfNotifyTypeParticipantChanged, [](api::WexoConfNotify &n) {
        auto e = std::make_shared<api::WexoConfParticipantChanged>();
        e->confId = 9;
        e->number = 8;
        e->uri = "100_1";
        e->userId = "100_1";
        e->state = -5;
        e->role = 263;
        e->displayName = "\xf0\x9f\x98\x80";
        n.participantChanged = e;
    });
    add(api::WexoConfNotifyTypeVolumeChanged, [](api::WexoConfNotify &n) {
        n.volumeChanged = std::make_shared<api::WexoConfVolumeChanged>();
        n.volumeChanged->confId = 4;
        n.volumeChanged->dicVolume =
            tree(R"({"zed":25,"\u00e9ve":{"b":[1,{"y":"\u4f1a","a":null}],"a":true},"mid":"31","x":0.5})");
    });
    add(api::WexoConfNotifyTypePropChange, [](api::WexoConfNotify &n) {
        auto e = std::make_shared<api::WexoConfPropChange>();
        e->title = "New";
        e->screenUserUri = "";
        e->screenUserId = "";
        e->screenRenderId = "";
        e->customProperty = "\xe4\xbd\xa0\xe5\xa5\xbd";
        n.propChange = e;
    });
    add(api::WexoConfNotifyTypeMessageReceived, [](api::WexoConfNotify &n) {
        auto e = std::make_shared<api::WexoConfMessageReceived>();
        e->confId = 5;
        e->type = "text";
        e->fromUserId = "bob";
        e->content = "line\nnext \"quoted\"";
        n.messageReceived = e;
    });
    add(api::WexoConfNotifyTypeConfNetWorkStatusChanged, [](api::WexoConfNotify &n) {
        auto e = std::make_shared<api::WexoConfNetWorkStatusChanged>();
        e->number = 6;
        for (int i = 0; i < 3; ++i) {
            auto s = std::make_shared<api::WexoConfPartpNetStatus>();
            s->userId = i == 1 ? api::WexoText() : api::WexoText("u" + std::to_string(i));
            s->status = i - 1;
            s->isUpstream = i == 2;
            e->partpNetStatusList.push_back(s);
        }
        n.netStatus = e;
        n.partpNetStatus = std::make_shared<api::WexoConfPartpNetStatus>();
    });
    add(api::WexoConfNotifyTypeInviteReceived, [](api::WexoConfNotify &n) {
        auto e = std::make_shared<api::WexoConfInviteReceived>();
        e->confUri = "u";
        e->inviter = member("carol", "[username:carol@x]", "C\xc3\xa1rol", 0, 0, std::nullopt);
        e->serialNumber = "S-1";
        e->extraMap = tree(R"({"ZizConfPartpLstKey":[{"ZizConfDisplayNameKey":"C\u00e1rol"},[]],"b":{},"a":[]})");
        n.inviteReceived = e;
    });
    add(api::WexoConfNotifyTypeInviteReceived, [](api::WexoConfNotify &n) {
        n.inviteReceived = std::make_shared<api::WexoConfInviteReceived>();
    });
    add(api::WexoConfNotifyTypeCancelReceived, [](api::WexoConfNotify &) {});
    return all;
}

class ObjcNotifyDouble : public testing::Test {
protected:
    void SetUp() override { ObjcCoreDouble::instance().reset(); }
    void TearDown() override
    {
        wexo::test::setConfNotifyAnswer({});
        wexo::test::setCliNotifyAnswer({});
        ObjcCoreDouble::instance().reset();
    }
    wexo::test::Installed<WexoObjcCoreConfNotify> conf_{setWexoObjcCoreConfNotify,
                                                        &wexo::test::objcCoreDoubleConfNotify()};
    wexo::test::Installed<WexoObjcCoreCliNotify> cli_{setWexoObjcCoreCliNotify, &wexo::test::objcCoreDoubleCliNotify()};
};

} // namespace

TEST_F(ObjcNotifyDouble, ConferenceEventsCarryTheCoreFieldsConverted)
{
    for (const api::WexoConfNotify &c : handMadeConf()) {
        wexo::test::setConfNotifyAnswer(c);
        WexoConfNotify *n = confOf("ZizConfJoinOkNotification", "{\"k\":\"\xc3\xa9\"}");
        EXPECT_EQ(describe(n), notify_describe::describe(c));
    }
    EXPECT_EQ(ObjcCoreDouble::instance().take().front(),
              "conf.initWithData(\"ZizConfJoinOkNotification\",\"{\"k\":\"\xc3\xa9\"}\")");
    confOf(nullptr, nullptr);
    EXPECT_THAT(ObjcCoreDouble::instance().take(), ElementsAre("conf.initWithData(nil,nil)"));
}

TEST_F(ObjcNotifyDouble, TreesKeepTheirOrderAndKinds)
{
    const std::vector<api::WexoConfNotify> all = handMadeConf();
    for (const api::WexoConfNotify &c : all) {
        if (!c.volumeChanged)
            continue;
        wexo::test::setConfNotifyAnswer(c);
        NSDictionary *v = confOf("n", "{}").volumeChanged.dicVolume;
        EXPECT_TRUE([[v allKeys] isEqual:(@[ @"zed", @"\u00e9ve", @"mid", @"x" ])]);
        EXPECT_TRUE([[v objectForKey:@"zed"] isEqual:@25]);
        EXPECT_TRUE([[v objectForKey:@"mid"] isEqual:@"31"]);
        NSDictionary *nested = [v objectForKey:@"\u00e9ve"];
        EXPECT_TRUE([[nested allKeys] isEqual:(@[ @"b", @"a" ])]);
        NSArray *list = [nested objectForKey:@"b"];
        ASSERT_TRUE([list isKindOfClass:[NSArray class]]);
        EXPECT_TRUE([[[list objectAtIndex:1] objectForKey:@"y"] isEqual:@"\u4f1a"]);
        EXPECT_EQ([[list objectAtIndex:1] objectForKey:@"a"], [NSNull null]);
    }
    // The lists an app may add to are mutable.
    for (const api::WexoConfNotify &c : all) {
        wexo::test::setConfNotifyAnswer(c);
        WexoConfNotify *n = confOf("n", "{}");
        if (n.queryOk)
            EXPECT_TRUE([n.queryOk.members isKindOfClass:[NSMutableArray class]]);
        if (n.netStatus)
            EXPECT_TRUE([n.netStatus.partpNetStatusList isKindOfClass:[NSMutableArray class]]);
    }
}

TEST_F(ObjcNotifyDouble, ClientEventsCarryTheCoreFieldsConverted)
{
    std::vector<api::WexoCliNotify> all(6);
    all[0].cookie = INT32_MIN;
    all[1].type = api::WexoCliNotifyTypeLoginOk;
    all[1].loginOk = std::make_shared<api::WexoCliNotifyLoginOk>();
    all[1].loginOk->uid = "";
    all[2].type = api::WexoCliNotifyTypeLoginFail;
    all[2].loginFail = std::make_shared<api::WexoCliNotifyLoginFail>();
    all[2].loginFail->statusCode = 57604;
    all[2].didLogout = std::make_shared<api::WexoCliNotifyDidLogout>();
    all[2].didLogout->statusCode = -1;
    all[2].logouted = std::make_shared<api::WexoCliNotifyLogouted>();
    all[2].logouted->statusCode = INT32_MIN;
    all[3].type = api::WexoCliNotifyTypePropertyGetOk;
    all[3].propertyGetOk = std::make_shared<api::WexoCliNotifyPropertyGetOk>();
    all[3].propertyGetOk->name = "Al\xc3\xad";
    all[4].type = api::WexoCliNotifyTypeOnlineMessage;
    all[4].onlineMessage = std::make_shared<api::WexoCliNotifyOnlineMessage>();
    all[4].onlineMessage->userId = "\xe4\xbc\x9a";
    all[4].onlineMessage->content = "";
    all[5].type = api::WexoCliNotifyTypeOnlineMessage;
    all[5].cookie = 9;
    all[5].onlineMessage = std::make_shared<api::WexoCliNotifyOnlineMessage>();
    for (const api::WexoCliNotify &c : all) {
        wexo::test::setCliNotifyAnswer(c);
        EXPECT_EQ(describe(cliOf("ZizUeX", 77, "")), notify_describe::describe(c));
    }
    ObjcCoreDouble::instance().take();
    cliOf(nullptr, -5, nullptr);
    cliOf("\xc3\xa9", 0, "[]");
    EXPECT_THAT(ObjcCoreDouble::instance().take(),
                ElementsAre("cli.initWithData(nil,-5,nil)", "cli.initWithData(\"\xc3\xa9\",0,\"[]\")"));
}

TEST_F(ObjcNotifyDouble, NameTestsAndCustomPropertyForwarded)
{
    ObjcCoreDouble::instance().setInt("conf.canDeal", 1);
    EXPECT_TRUE([WexoConfNotify canDeal:"ZizConfX"]);
    EXPECT_FALSE([WexoCliNotify canDeal:nullptr]);
    ObjcCoreDouble::instance().setInt("cli.isCliNotify", 1);
    EXPECT_TRUE([WexoCliNotify isCliNotify:""]);
    ObjcCoreDouble::instance().setText("transUserData", "h\xc3\xa9llo");
    WexoConfNotify *n = [[[WexoConfNotify alloc] init] autorelease];
    EXPECT_EQ(t([n transUserData:@"aMOp"]), "'h\xc3\xa9llo'");
    EXPECT_EQ(t([n transUserData:nil]), "'h\xc3\xa9llo'");
    EXPECT_EQ(t([n transUserData:@"\u4f1a"]), "'h\xc3\xa9llo'");
    EXPECT_THAT(ObjcCoreDouble::instance().take(),
                ElementsAre("conf.canDeal(\"ZizConfX\")", "cli.canDeal(nil)", "cli.isCliNotify(\"\")",
                            "conf.transUserData(\"aMOp\")", "conf.transUserData(nil)",
                            "conf.transUserData(\"\xe4\xbc\x9a\")"));
    // Made with init, every field is 0 or nil.
    EXPECT_EQ(describe(n), "0");
    EXPECT_EQ(describe([[[WexoCliNotify alloc] init] autorelease]), "0 cookie=0");
}

namespace {

// What the engine makes of a notification, with the C++ objects and with the Objective-C ones.
std::string routeCore(const char *name, int cookie, const char *text)
{
    std::string out;
    if (api::WexoConfNotify::canDeal(name))
        out += "conf " + notify_describe::describe(api::WexoConfNotify::initWithData(name, text));
    if (api::WexoCliNotify::canDeal(name))
        out += std::string(out.empty() ? "" : " | ") + "cli " +
               notify_describe::describe(api::WexoCliNotify::initWithData(name, cookie, text));
    return out.empty() ? "-" : out;
}

std::string routeObjc(const char *name, int cookie, const char *text)
{
    std::string out;
    if ([WexoConfNotify canDeal:name])
        out += "conf " + describe(confOf(name, text));
    if ([WexoCliNotify canDeal:name])
        out += std::string(out.empty() ? "" : " | ") + "cli " + describe(cliOf(name, cookie, text));
    return out.empty() ? "-" : out;
}

} // namespace

TEST(ObjcNotifyLanded, InitialisersGiveWhatTheCoreGives)
{
    const char *const broken[] = {nullptr, "", "{", "[1,2]", "\xff{}"};
    for (const notify_describe::Row &r : notify_describe::kHandMade) {
        EXPECT_EQ(routeObjc(r.name, 5, r.text), r.want) << r.name << " " << r.text;
        for (const char *b : broken)
            EXPECT_EQ(routeObjc(r.name, 5, b), routeCore(r.name, 5, b)) << r.name;
    }
    EXPECT_EQ(routeObjc(nullptr, 5, "{}"), "-");
    WexoConfNotify *n = [[[WexoConfNotify alloc] init] autorelease];
    EXPECT_EQ(t([n transUserData:@"aGVsbG8="]), "'hello'");
    EXPECT_EQ(t([n transUserData:nil]), "''");
    EXPECT_EQ(t([n transUserData:@"5L2g5aW9"]), "'\xe4\xbd\xa0\xe5\xa5\xbd'");
}

// The value classes apps fill themselves: made with init every field is 0 or
// nil, and a text set is the object's own copy.
TEST(ObjcNotifyValues, StartEmptyAndKeepTheirOwnTexts)
{
    NSMutableString *text = [NSMutableString stringWithString:@"b\u00f6b"];
    WexoConfSetRole *role = [[[WexoConfSetRole alloc] init] autorelease];
    WexoConfSetState *state = [[[WexoConfSetState alloc] init] autorelease];
    WexoConfKick *kick = [[[WexoConfKick alloc] init] autorelease];
    WexoConfPartp *partp = [[[WexoConfPartp alloc] init] autorelease];
    EXPECT_EQ(role.confId + role.maskRole + role.role + role.maskCustomRole + role.customRole, 0);
    EXPECT_EQ(state.confId + state.maskState + state.state + state.maskCustomState + state.customState, 0);
    EXPECT_EQ(kick.confId, 0);
    EXPECT_TRUE(!role.userId && !state.userId && !kick.userId && !partp.userId && !partp.screenRenderId);
    role.userId = text;
    state.userId = text;
    kick.userId = text;
    partp.displayName = text;
    role.maskCustomRole = INT32_MIN;
    state.customState = -1;
    kick.confId = INT64_MIN;
    [text appendString:@"!"];
    EXPECT_EQ(t(role.userId), "'b\xc3\xb6" "b'");
    EXPECT_EQ(t(state.userId), "'b\xc3\xb6" "b'");
    EXPECT_EQ(t(kick.userId), "'b\xc3\xb6" "b'");
    EXPECT_EQ(t(partp.displayName), "'b\xc3\xb6" "b'");
    EXPECT_EQ(role.maskCustomRole, INT32_MIN);
    EXPECT_EQ(state.customState, -1);
    EXPECT_EQ(kick.confId, INT64_MIN);
}

// GNUstep's instance counts (its header declares them only for builds without NDEBUG).
extern "C" {
BOOL GSDebugAllocationActive(BOOL active);
int GSDebugAllocationCount(Class c);
Class *GSDebugAllocationClassList(void);
}

namespace {

// The live instances of every class that has had any.
std::map<std::string, int> liveCounts()
{
    std::map<std::string, int> counts;
    for (Class *c = GSDebugAllocationClassList(); c && *c; ++c)
        counts[class_getName(*c)] = GSDebugAllocationCount(*c);
    return counts;
}

} // namespace

// Manual reference counting: an object an event holds, or the event itself,
// that is never released shows as a class whose live count grows with the
// notifications read.
TEST_F(ObjcNotifyDouble, EveryObjectGoesWithItsNotification)
{
    // The hand-made objects and the core's own of the notification texts (whose fields are seldom empty).
    std::vector<api::WexoConfNotify> conf = handMadeConf();
    for (const notify_describe::Row &r : notify_describe::kHandMade)
        conf.push_back(api::WexoConfNotify::initWithData(r.name, r.text));
    auto readAll = [&] {
        NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
        for (const api::WexoConfNotify &c : conf) {
            wexo::test::setConfNotifyAnswer(c);
            describe(confOf("n", "{}"));
        }
        api::WexoCliNotify cli;
        cli.onlineMessage = std::make_shared<api::WexoCliNotifyOnlineMessage>();
        cli.onlineMessage->userId = "u";
        cli.loginOk = std::make_shared<api::WexoCliNotifyLoginOk>();
        cli.loginOk->uid = "\xc3\xa9";
        cli.propertyGetOk = std::make_shared<api::WexoCliNotifyPropertyGetOk>();
        cli.loginFail = std::make_shared<api::WexoCliNotifyLoginFail>();
        wexo::test::setCliNotifyAnswer(cli);
        describe(cliOf("n", 1, "{}"));
        [pool drain];
    };
    GSDebugAllocationActive(YES);
    readAll(); // classes set up, caches filled
    const std::map<std::string, int> before = liveCounts();
    constexpr int kRounds = 20;
    for (int i = 0; i < kRounds; ++i)
        readAll();
    const std::map<std::string, int> after = liveCounts();
    GSDebugAllocationActive(NO);
    // The event classes are this test's alone; objects of the shared classes
    // another thread makes meanwhile stay well below one per round.
    for (const auto &[name, count] : after) {
        const auto was = before.find(name);
        const int grown = count - (was == before.end() ? 0 : was->second);
        if (name.rfind("WexoConf", 0) == 0 || name.rfind("WexoCli", 0) == 0)
            EXPECT_LE(grown, 0) << name;
        else
            EXPECT_LT(grown, kRounds) << name;
    }
    ObjcCoreDouble::instance().take();
}
