// wexo:sanitize
// The conference-2 interface: the reservation map from JSON, the joins' refusals, the forwarders
// (events, refusals, argument order, the property dispatch, the delivery check) and the managed
// commands on a plain conference, without a service; the fourteen requests against a recording
// "#PLONConf" (arguments as it receives them, the keys of both outcomes, one notification each,
// on the UI task, while requests keep coming from other threads); and managed joins, commands,
// leaves and terminations against the local service's conference objects and room engine.
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "arc/Client/arc.h"
#include "tests/support/cloud/PLONConfMirror.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/conf/conf_objects.h"
#include "tests/ziz/ziz_conf_fixture.h"
#include "tests/ziz/ziz_test_env.h"
#include "util/zjson.h"
#include "ziz/msp/msp.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf2.h"
#include "ziz/ziz_conf2_parse.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_conf_impl.h"
#include "zos/zos_mem.h"

namespace ziz_conf2_test {

using namespace wexo::test;
using Common::StrStrMap;
using Pirol::ZizConfMgr;
using Pirol::ZizConfPtr;
using ziz_conf_fixture::Notes;

// Runs one JSON text through the reservation parser and copies the result into a std::map, so that
// two results compare with == and a missing key makes at() throw. The parser is expected to return
// 0 for whatever the tests pass here, arrays included. The length comes from strlen, so the text
// cannot hold a zero byte.
std::map<std::string, std::string> parse(const char *json)
{
    tagZJSON *j = Zjson_Parse(nullptr, json, static_cast<uint32_t>(strlen(json)));
    StrStrMap m;
    EXPECT_EQ(Ziz_Conf2Parse(m, j), 0);
    // The tree goes before the map is read, so the map must hold its own text and not point into
    // the JSON.
    Zjson_Delete(j);
    std::map<std::string, std::string> out;
    for (const auto &[k, v] : m)
        out[k.c_str()] = v.c_str();
    return out;
}

// Keys of a notification's JSON in the order given.
bool inOrder(const std::string &json, const std::vector<std::string> &keys)
{
    // Each search starts just behind the last hit, so keys that are present in another order fail.
    // For {"a":1,"b":2} and the keys b, a: b is found at 7, the search for a starts at 8 and finds
    // nothing.
    size_t at = 0;
    for (const std::string &k : keys) {
        // The pattern takes in both quotes and the colon, so a value equal to a key does not
        // count. Neither does a key inside an embedded JSON string, where a backslash stands
        // before the closing quote. JSON written with a space before the colon would not match.
        const size_t p = json.find("\"" + k + "\":", at);
        if (p == std::string::npos)
            return false;
        at = p + 1;
    }
    return true;
}

// ------------------------------------------------------------------ without a service

class ZizConf2Sweep : public ziz_conf_fixture::ZizConfNoSession {
protected:
    // The events recorded since the last look.
    bool diagHas(const std::string &name)
    {
        // Taking the events uses them up. Ask for one name after each call under test, since a
        // second look for another event of the same call would find nothing.
        const auto all = ziz_conf_fixture::DiagEvents::instance().take();
        return std::find(all.begin(), all.end(), name) != all.end();
    }
};

// Checks the defaults first, then one key at a time against them: which JSON types a key accepts,
// and that a value of the wrong type leaves the default and does not fail the parse.
TEST_F(ZizConf2Sweep, ReservationMapFromJson)
{
    const auto dft = parse("{}");
    // 18 is the 12 keys with "0", the 4 with "", ownerConfId and createUserIdentity. A key added
    // to the parser must be added here and in the size check of the request test.
    ASSERT_EQ(dft.size(), 18u);
    for (const char *k : {"mediaType", "keepDuration", "regularType", "isOpenedChairmanVideo", "isOpenedMemberVideo",
                          "memberCount", "isJoinConferenceBeforeChairman", "isSaveMedia", "isAllowMemberUnMute",
                          "isAllMute", "isAllVideo", "defaultMemberRole"})
        EXPECT_EQ(dft.at(k), "0") << k;
    for (const char *k : {"title", "startTime", "password", "memberList"})
        EXPECT_EQ(dft.at(k), "") << k;
    // ownerConfId takes strings, yet its default is "0" and not "". The number 12 in the cases
    // below therefore gives "0", while "c12" is kept.
    EXPECT_EQ(dft.at("ownerConfId"), "0");
    // Only the presence is checked here, since the value comes from the login and not from the
    // JSON. In the request test below it is the URI or the uid of the signed-in user.
    EXPECT_TRUE(dft.count("createUserIdentity"));
    // An array (not an object) is the map of defaults too.
    EXPECT_EQ(parse("[1,2]"), dft);

    struct Case {
        const char *json, *key, *want;
    };
    // Numbers are cut towards zero (90.7 gives 90, -2.5 gives -2) and may exceed 32 bits, but
    // 1e300 falls back to "0". Strings are not turned into numbers, nor true into 1. memberList
    // must be an array and is written out again without spaces. A createUserIdentity in the JSON
    // is ignored, so a caller cannot reserve in another user's name.
    const Case cases[] = {
        {"{\"keepDuration\":90.7}", "keepDuration", "90"},
        {"{\"keepDuration\":-2.5}", "keepDuration", "-2"},
        {"{\"keepDuration\":-9000000000}", "keepDuration", "-9000000000"},
        {"{\"keepDuration\":\"60\"}", "keepDuration", "0"},
        {"{\"keepDuration\":1e300}", "keepDuration", "0"},
        {"{\"title\":7}", "title", ""},
        {"{\"title\":\"Weekly \\u00e9\"}", "title", "Weekly \xc3\xa9"},
        {"{\"ownerConfId\":12}", "ownerConfId", "0"},
        {"{\"ownerConfId\":\"c12\"}", "ownerConfId", "c12"},
        {"{\"memberList\":{\"a\":1}}", "memberList", ""},
        {"{\"memberList\":[ {\"userIdentity\" : \"bob\"}, \"carol\" ]}", "memberList",
         "[{\"userIdentity\":\"bob\"},\"carol\"]"},
        {"{\"createUserIdentity\":\"mallory\"}", "createUserIdentity", ""},
        {"{\"isAllMute\":true}", "isAllMute", "0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.json).at(c.key), c.want) << c.json;
    // Unknown members are not copied; a key already in the map is overwritten.
    EXPECT_FALSE(parse("{\"other\":1}").count("other"));
    StrStrMap m;
    m["title"] = "old";
    // 15 is the exact byte length of {"title":"new"}: two braces, seven bytes for the quoted key,
    // the colon and five for the quoted value.
    tagZJSON *j = Zjson_Parse(nullptr, "{\"title\":\"new\"}", 15);
    Ziz_Conf2Parse(m, j);
    Zjson_Delete(j);
    EXPECT_STREQ(m["title"].c_str(), "new");
}

// Start and Join share their checks: room id first, then display name, then region. Several cases
// carry two faults at once, and the line logged shows which check came first. A change of the
// order would alter the error an application sees.
TEST_F(ZizConf2Sweep, JoinRefusalsInTheirOrder)
{
    struct Case {
        unsigned region;
        const char *room;
        std::string name;
        const char *log, *err;
    };
    // One length on each side of the limit: a display name of 256 bytes is accepted, one of 257 is
    // refused.
    const std::string n256(256, 'n'), n257(257, 'n');
    for (const char *fn : {"Start", "Join"}) {
        // Gives both entry points one signature, so that the same cases run on each. The room may
        // be null here, which is why it is not a std::string.
        auto join = [&](unsigned region, const char *room, const char *name) {
            return std::string(fn) == "Start" ? Ziz_Conf2Start(region, room, 3, name, 1, "")
                                              : Ziz_Conf2Join(region, room, 3, name, 1, "");
        };
        const std::string z = std::string("Ziz_Conf2") + fn, s = std::string("Conf2") + fn;
        const Case cases[] = {
            {0, "", n257, "invalid room id.", "Ziz.InvId"},
            {0, nullptr, "x", "invalid room id.", "Ziz.InvId"},
            {0, "r1", n257, "invalid displayname.", "Ziz.InvParm"},
            {9, "r1", n257, "invalid displayname.", "Ziz.InvParm"},
            {9, "r1", "x", "invalid region id 9.", "Ziz.InvId"},
            {100, "r1", "x", "invalid region id 100.", "Ziz.InvId"},
        };
        for (const Case &c : cases) {
            // Without the clearing, a line from an earlier case could satisfy this one, as several
            // cases expect the same text.
            log_.clear();
            EXPECT_EQ(join(c.region, c.room, c.name.c_str()), 0xFFFFFFFFu) << c.log;
            // The room refusal is logged under the short name, such as "Conf2Start", and the other
            // two under "Ziz_Conf2Start".
            const std::string line = (std::string(c.log) == "invalid room id." ? s : z) + " " + c.log;
            EXPECT_TRUE(log_.has(line)) << line;
            EXPECT_STREQ(Ziz_GetLastError(), c.err) << line;
        }
        // Accepted arguments reach the room-join body, which stops without a channel uid.
        for (unsigned region : {0u, 10u, 99u}) {
            // These calls return 0xFFFFFFFF as well, so only the log tells a refused argument from
            // an accepted one that stops later. Regions 0, 10 and 99 pass where 9 and 100 were
            // refused: 0 is allowed although it lies below the lowest two-digit region.
            log_.clear();
            EXPECT_EQ(join(region, "r1", n256.c_str()), 0xFFFFFFFFu);
            EXPECT_TRUE(log_.has("ConfJoinRoom channel uid is empty.")) << region;
        }
        EXPECT_EQ(join(0, "r1", nullptr), 0xFFFFFFFFu);
        EXPECT_TRUE(log_.has("ConfJoinRoom channel uid is empty."));
    }
    // None of the failed joins may leave a conference behind in the manager.
    EXPECT_EQ(ZizConfMgr::Locate().Count(), 0u);
}

// Calls each forwarder with an id that no conference has. Bad arguments are refused with the
// forwarder's own line before the id is looked at; good ones go through to the function below,
// which logs the id it received. That logged id is what proves the argument order.
TEST_F(ZizConf2Sweep, ForwardersRefuseDispatchAndKeepTheArgumentOrder)
{
    // The lambdas in the table use this and the cookie without a capture. That compiles only while
    // both stay const integers with constant initialisers.
    const ZizConfId none = 0x2000100u;
    // If a forwarder swapped cookie and id, its line would end in <2800862>, this value in
    // decimal, and not in <33554688>.
    const unsigned long ck = 0x2ABCDEu; // a cookie no id is
    const std::string unknown = "<" + std::to_string(none) + ">.";
    struct Row {
        const char *line; // the text logged ("" none), the unknown id's line ends in "<id>."
        int want;
        std::function<int()> call;
    };
    // Many commands have two rows, one with a missing argument and one with good arguments and the
    // unknown id. Masks and roles are logged in hexadecimal without a prefix: 0x200 appears as
    // 200, and role mask 0x10 with value 4 as 10:4. GetStatistics returns a pointer, so its row
    // compares with null to give the 1 the table expects.
    const std::vector<Row> rows = {
        {"Conf2KickUsers null members.", 1, [] { return Ziz_Conf2KickUsers(none, ""); }},
        {"ConfKickOffX invalid", 1, [] { return Ziz_Conf2KickUsers(none, "[\"b\"]"); }},
        {"Conf2MuteUsers null member.", 1, [] { return Ziz_Conf2MuteUsers(ck, none, 1, nullptr); }},
        {"Conf2Invite null member.", 1, [] { return Ziz_Conf2Invite(ck, none, ""); }},
        {"ConfInvite2 invalid", 1, [] { return Ziz_Conf2Invite(ck, none, "b"); }},
        {"InviteX invalid members.", 1, [] { return Ziz_Conf2InviteX(ck, none, nullptr); }},
        {"ConfInviteX invalid", 1, [] { return Ziz_Conf2InviteX(ck, none, ""); }},
        {"Conf2ChangeChairman null chairman uri.", 1, [] { return Ziz_Conf2ChangeChairman(ck, none, ""); }},
        {"Conf2SetExCfg null message.", 1, [] { return Ziz_Conf2SetExCfg(ck, none, nullptr); }},
        {"Conf2CtrlVideo null member.", 1, [] { return Ziz_Conf2CtrlVideo(ck, none, 1, ""); }},
        {"Conf2ChangeDisplayName null user uri.", 1, [] { return Ziz_Conf2ChangeDisplayName(ck, none, "", ""); }},
        {"Conf2ChangeDisplayName null displayname.", 1, [] { return Ziz_Conf2ChangeDisplayName(ck, none, "b", ""); }},
        {"Conf2SetMemberProperty null members.", 1, [] { return Ziz_Conf2SetMemberProperty(ck, none, "", 0, 1); }},
        {"ChangeRole invalid", 1, [] { return Ziz_Conf2ChangeRole(ck, none, nullptr, 4); }},
        {"ConfSetRoleX invalid", 1, [] { return Ziz_Conf2SetRoleX(none, nullptr, 1, 1); }},
        {"ConfSetStateX invalid", 1, [] { return Ziz_Conf2SetStateX(none, nullptr, 1, 1); }},
        {"ConfImplValidChatPermission invalid", 1, [] { return Ziz_Conf2ValidChatPermission(ck, none, 1, "b"); }},
        {"ConfImplExportExcelMembers invalid", 1, [] { return Ziz_Conf2ExportExcelMembers(none, ck); }},
        {"ConfDelayX invalid", 1, [] { return Ziz_Conf2Delay(ck, none, 5); }},
        {"ConfLockX invalid", 1, [] { return Ziz_Conf2Lock(ck, none, 1); }},
        {"ConfTermX invalid", 1, [] { return Ziz_Conf2Terminate(none, "{}"); }},
        {"ConfSetPropertyX invalid", 1, [] { return Ziz_Conf2SetProperty(ck, none, 0, 1); }},
        {"ConfImplSetPropertyEx invalid", 1, [] { return Ziz_Conf2SetPropertyEx(ck, none, "n", "v"); }},
        {"Conf2SendData no type or content.", 1, [] { return Ziz_Conf2SendData(none, nullptr, "t", ""); }},
        {"ConfSendData invalid", 1, [] { return Ziz_Conf2SendData(none, nullptr, "t", "c"); }},
        {"Conf2SendBypassData no type.", 1, [] { return Ziz_Conf2SendBypassData(none, "", "c"); }},
        {"ConfSendBpData invalid", 1, [] { return Ziz_Conf2SendBypassData(none, "t", nullptr); }},
        {"ConfStartMedia invalid", 1, [] { return Ziz_Conf2StartSend(none, 4); }},
        {"ConfStopMedia invalid", 1, [] { return Ziz_Conf2StopSend(none, 4); }},
        {"ConfChat invalid", 1, [] { return Ziz_Conf2SendText(none, nullptr, "hi"); }},
        {"Conf2SetScreenUser parse <not a uri>.", 1, [] { return Ziz_Conf2SetScreenUser(none, "not a uri", ""); }},
        {"ConfSetScreen invalid", 1, [] { return Ziz_Conf2SetScreenUser(none, "", ""); }},
        {"ConfSetScreen invalid", 1, [] { return Ziz_Conf2SetScreenUser(none, "[username:bob@r.com]", ""); }},
        {"Conf2SetState invalid mask 200 keep for delivery.", 1, [] { return Ziz_Conf2SetState(none, "b", 0x200, 0); }},
        {"Conf2SetState invalid mask 100 keep for delivery.", 1, [] { return Ziz_Conf2SetState(none, "b", 0x100, 0); }},
        {"ConfSetState invalid", 1, [] { return Ziz_Conf2SetState(none, "b", 3, 1); }},
        {"Conf2SetRole 10:4.", 1, [] { return Ziz_Conf2SetRole(none, "b", 0x10, 4); }},
        {"Conf2SubscribeUserAudio<33554688> empty user uri.", 1, [] { return Ziz_Conf2SubscribeUserAudio(none, "", 1); }},
        {"Conf2SetProp no name.", 1, [] { return Ziz_Conf2SetProp(none, "", "v"); }},
        {"Conf2SetProp unknown <ZizConfTitleKey>.", 1, [] { return Ziz_Conf2SetProp(none, "ZizConfTitleKey", "v"); }},
        {"Ziz_ConfImplSetProp invalid", 1, [] { return Ziz_Conf2SetProp(none, "DSR.Uri", "v"); }},
        {"Conf2GetStatistics unknown <x>.", 1, [] { return Ziz_Conf2GetStatistics(none, "x", nullptr) == nullptr; }},
        {"ConfCommand unknown <ZizConfCmdSipSendDtmf>.", 1,
         [] { return Ziz_Conf2Command(none, "ZizConfCmdSipSendDtmf", ""); }},
    };
    for (const Row &r : rows) {
        log_.clear();
        EXPECT_EQ(r.call(), r.want) << r.line;
        const std::string l = r.line;
        // Tells the two kinds of line apart. "ConfLockX invalid" has no full stop and gets "
        // <33554688>." added; "InviteX invalid members." ends in one and is looked up as it
        // stands. A new row must follow this form or the wrong text is searched for.
        const bool byId = l.find(" invalid") != std::string::npos && l.back() != '.';
        EXPECT_TRUE(log_.has(byId ? l + " " + unknown : l)) << (byId ? l + " " + unknown : l);
    }
    // The property getters by name, each answer's own line.
    const std::pair<const char *, const char *> props[] = {
        {"ZizConfUriKey", "ConfGetUri invalid"},
        {"ScreenURI", "Ziz_ConfImplGetScreenUri invalid"},
        {"DeliveryURI", "Ziz_ConfImplGetDeliveryUri invalid"},
        {"ZizConfDataKey", "Ziz_ConfImplGetProp invalid"},
        {"DSR.Uri", "Ziz_ConfImplGetProp invalid"},
        {"DSR.PageId", "Ziz_ConfImplGetProp invalid"},
        {"ZizConfTitleKey", "ConfGetInfo invalid"},
        {"dsr.uri", "ConfGetInfo invalid"},
    };
    // The property name alone selects the getter. Names are case-sensitive: "DSR.Uri" goes to the
    // shared properties, while "dsr.uri" falls through to ConfGetInfo like a name with no getter
    // of its own.
    for (auto [name, line] : props) {
        log_.clear();
        // The result is null for each name, so the logged line is the only sign of which getter
        // ran.
        EXPECT_EQ(Ziz_Conf2GetProp(none, name), nullptr) << name;
        EXPECT_TRUE(log_.has(std::string(line) + " " + unknown)) << name;
    }
    // Getters without an error code answer an unknown id with a neutral value, so a caller cannot
    // tell "no such conference" from "no role" or "not muted".
    EXPECT_EQ(Ziz_Conf2GetRole(none), 0u);
    EXPECT_EQ(Ziz_Conf2GetJsonStats(none), nullptr);
    EXPECT_EQ(Ziz_Conf2GetSpkMute(none), 0);
}

// Checks the diagnostic events. An accepted call records its plain name; a refused one records the
// name with the error code behind it, as in "Ziz_Conf2Join.Ziz.InvId". Some names, such as
// "Conf2Leave", have no "Ziz_" in front, so they must be copied exactly.
TEST_F(ZizConf2Sweep, EntryAndRefusalEvents)
{
    const ZizConfId none = 0x2000100u;
    // The calls return nothing here because only the event counts; most of them fail on the
    // unknown id anyway. The name of 300 bytes is over the limit of 256 and brings out the display
    // name refusal.
    const std::pair<const char *, std::function<void()>> rows[] = {
        {"Ziz_Conf2Start", [] { Ziz_Conf2Start(0, "r1", 1, "a", 0, ""); }},
        {"Ziz_Conf2Join.Ziz.InvId", [] { Ziz_Conf2Join(0, "", 1, "a", 0, ""); }},
        {"Ziz_Conf2Join.Ziz.InvParm", [] { Ziz_Conf2Join(0, "r", 1, std::string(300, 'a').c_str(), 0, ""); }},
        {"Ziz_Conf2GetProp", [&] { Ziz_Conf2GetProp(none, "x"); }},
        {"Ziz_Conf2SetProp.Ziz.InvParm", [&] { Ziz_Conf2SetProp(none, "", "x"); }},
        {"Conf2Leave", [&] { Ziz_Conf2Leave(none); }},
        {"Conf2Leave2", [&] { Ziz_Conf2Leave2(none); }},
        {"Ziz_Conf2ValidChatPermission", [&] { Ziz_Conf2ValidChatPermission(1, none, 1, "b"); }},
        {"Ziz_Conf2StartSend", [&] { Ziz_Conf2StartSend(none, 4); }},
        {"Ziz_Conf2StopSend", [&] { Ziz_Conf2StopSend(none, 4); }},
        {"Ziz_Conf2SendText", [&] { Ziz_Conf2SendText(none, nullptr, "t"); }},
        {"Ziz_Conf2SendData.Ziz.InvParm", [&] { Ziz_Conf2SendData(none, nullptr, "", "c"); }},
        {"Ziz_Conf2SendBypassData.Ziz.InvParm", [&] { Ziz_Conf2SendBypassData(none, "", "c"); }},
        {"Ziz_Conf2SendUserEvent", [&] { Ziz_Conf2SendUserEvent(none, 3); }},
        {"Ziz_Conf2StartCdn", [&] { Ziz_Conf2StartCdn(none); }},
        {"Ziz_Conf2StopCdn", [&] { Ziz_Conf2StopCdn(none); }},
        {"Ziz_Conf2SetVideoCapture", [&] { Ziz_Conf2SetVideoCapture(none, "c"); }},
        {"Ziz_Conf2SetScreenCapture", [&] { Ziz_Conf2SetScreenCapture(none, "c"); }},
        {"Ziz_Conf2SetScreenUser.Ziz.InvUri", [&] { Ziz_Conf2SetScreenUser(none, "x y", ""); }},
        {"Ziz_Conf2SetRole", [&] { Ziz_Conf2SetRole(none, "b", 1, 1); }},
        {"Ziz_Conf2SetState", [&] { Ziz_Conf2SetState(none, "b", 1, 1); }},
        {"Ziz_Conf2GetRole", [&] { Ziz_Conf2GetRole(none); }},
        {"Ziz_Conf2GetPartpCount", [&] { Ziz_Conf2GetPartpCount(none); }},
        {"Conf2CancelReserve", [] { Ziz_Conf2CancelReserve(1, ""); }},
    };
    // The look follows each call directly, so an event left by an earlier row cannot stand in for
    // a missing one.
    for (const auto &[event, call] : rows) {
        call();
        EXPECT_TRUE(diagHas(event)) << event;
    }
}

// Takes a conference straight from the manager, without a join, and goes through three stages: the
// managed flag unset, the flag set but no session, and then the requests that need no conference
// at all.
TEST_F(ZizConf2Sweep, PlainConferencesRefuseTheManagedCommands)
{
    ZizConfPtr c = ZizConfMgr::Locate().GetConf();
    ASSERT_TRUE(c);
    const ZizConfId id = c->id();
    // The first member is the name the command logs, which often differs from the function called:
    // Ziz_Conf2Terminate logs as TermX and Ziz_Conf2SetExCfg as SetCfgX.
    const std::pair<const char *, std::function<int()>> rows[] = {
        {"InviteX", [&] { return Ziz_Conf2InviteX(1, id, "[]"); }},
        {"Invite2", [&] { return Ziz_Conf2Invite(1, id, "b"); }},
        {"TermX", [&] { return Ziz_Conf2Terminate(id, ""); }},
        {"KickOffX", [&] { return Ziz_Conf2KickUsers(id, "b"); }},
        {"DelayX", [&] { return Ziz_Conf2Delay(1, id, 5); }},
        {"LockX", [&] { return Ziz_Conf2Lock(1, id, 1); }},
        {"MuteUserX", [&] { return Ziz_Conf2MuteUsers(1, id, 1, "b"); }},
        {"SetRoleX", [&] { return Ziz_Conf2SetRoleX(id, "b", 1, 1); }},
        {"ChangeRole", [&] { return Ziz_Conf2ChangeRole(1, id, "b", 1); }},
        {"SetStateX", [&] { return Ziz_Conf2SetStateX(id, "b", 1, 1); }},
        {"ChangeChairmanX", [&] { return Ziz_Conf2ChangeChairman(1, id, "b"); }},
        {"SetCfgX", [&] { return Ziz_Conf2SetExCfg(1, id, "[]"); }},
        {"CtrlVideoX", [&] { return Ziz_Conf2CtrlVideo(1, id, 1, "b"); }},
        {"ChangeDisplayNameX", [&] { return Ziz_Conf2ChangeDisplayName(1, id, "b", "B"); }},
        {"SetPropertyX", [&] { return Ziz_Conf2SetProperty(1, id, 0, 1); }},
        {"SetPropertyEx", [&] { return Ziz_Conf2SetPropertyEx(1, id, "n", "v"); }},
        {"SetMemberPropertyX", [&] { return Ziz_Conf2SetMemberProperty(1, id, "b", 0, 1); }},
        {"ExportExcelMembers", [&] { return Ziz_Conf2ExportExcelMembers(id, 1); }},
        {"ValidChatPermission", [&] { return Ziz_Conf2ValidChatPermission(1, id, 1, "b"); }},
    };
    for (const auto &[op, call] : rows) {
        EXPECT_EQ(call(), 1) << op;
        EXPECT_TRUE(log_.has(std::string(op) + " not confEx.")) << op;
    }
    // With the flag but no session: nothing to send to; TermX leaves the conference findable.
    c->conf2 = 1;
    // With the flag set, the command gets past the "not confEx" check, and creating the agent is
    // the next step that can fail.
    EXPECT_EQ(Ziz_Conf2InviteX(1, id, "[]"), 1);
    EXPECT_TRUE(log_.has("InviteX create PLONConf agent."));
    // Both calls return 1, but for different reasons: the first has a sound parameter and nothing
    // to send it to, the second fails on its JSON and logs the text.
    EXPECT_EQ(Ziz_Conf2Terminate(id, "{\"ZizConfGroupIdKey\":\"g\"}"), 1);
    EXPECT_EQ(Ziz_Conf2Terminate(id, "{"), 1);
    EXPECT_TRUE(log_.has("TermX invalid <{>."));
    // The type is refused under its own message even though there is no session, so this check
    // does not depend on reaching the service. The limits differ: this call tries 5, the one for
    // members 4.
    EXPECT_EQ(Ziz_Conf2SetProperty(1, id, 5, 1), 1);
    EXPECT_TRUE(log_.has("SetPropertyX invalid type 5."));
    EXPECT_EQ(Ziz_Conf2SetMemberProperty(1, id, "b", 4, 1), 1);
    EXPECT_TRUE(log_.has("SetMemberPropertyX invalid type 4."));
    // {"a":1} is valid JSON but an object, and is refused as a configuration.
    EXPECT_EQ(Ziz_Conf2SetExCfg(1, id, "{\"a\":1}"), 1);
    EXPECT_TRUE(log_.has("SetCfgX invalid <{\"a\":1}>."));
    EXPECT_TRUE(ZizConfMgr::Locate().FindConf(id));
    // The shared properties, the speaker flag exactly 0 or 1, the own roles.
    EXPECT_EQ(Ziz_Conf2SetProp(id, "DSR.Uri", "dsr://1"), 0);
    EXPECT_STREQ(Ziz_Conf2GetProp(id, "DSR.Uri"), "dsr://1");
    // The field may hold another non-zero value, here 5; callers still get 1.
    c->spkMute = 5;
    EXPECT_EQ(Ziz_Conf2GetSpkMute(id), 1);
    c->spkMute = 0;
    EXPECT_EQ(Ziz_Conf2GetSpkMute(id), 0);
    // The roles are returned as the whole mask, with both bits of 0x404 kept, and not reduced to a
    // single role.
    c->ownRoles = 0x404;
    EXPECT_EQ(Ziz_Conf2GetRole(id), 0x404u);
    // Without a session the requests stop at the agent and post nothing.
    const std::pair<const char *, std::function<int()>> requests[] = {
        {"Conf2Reserve create PLONConf agent.", [] { return Ziz_Conf2Reserve(1, "{}"); }},
        {"Conf2EditReserve create PLONConf agent.", [] { return Ziz_Conf2EditReserve(1, "u", "{}"); }},
        {"Conf2CancelReserve create PLONConf agent.", [] { return Ziz_Conf2CancelReserve(1, "u"); }},
        {"Ziz_Conf2DeleteReserve create PLONConf agent.", [] { return Ziz_Conf2DeleteReserve(1, "[]"); }},
        {"Ziz_Conf2AddReserveMember create PLONConf agent.", [] { return Ziz_Conf2ReserveAddMember(1, "u", "m"); }},
        {"Ziz_Conf2ReserveRemoveSelf create PLONConf agent.", [] { return Ziz_Conf2ReserveRemoveSelf(1, "u"); }},
        {"Conf2Ack create PLONConf agent.", [] { return Ziz_Conf2Ack(1, "a"); }},
        {"Conf2Refresh create PLONConf agent.", [] { return Ziz_Conf2Refresh(1, 0); }},
        {"Conf2Query create PLONConf agent.", [] { return Ziz_Conf2Query(1, -1, 0, 0); }},
        {"Conf2QueryReserve create PLONConf agent.", [] { return Ziz_Conf2QueryReserve(1, "u"); }},
        {"Conf2QueryGoing create PLONConf agent.", [] { return Ziz_Conf2QueryGoing(1, "r"); }},
        {"Ziz_Conf2Term create PLONConf agent.", [] { return Ziz_Conf2Term(1, "r"); }},
        {"ConfDeclineInviteX create PLONConf agent.", [] { return Ziz_ConfDeclineInviteX(1, "r"); }},
        {"ConfQueryById create PLONConf agent.", [] { return Ziz_ConfQueryById(1, 0, ""); }},
    };
    // The prefixes are not uniform: Ziz_Conf2ReserveAddMember logs as Ziz_Conf2AddReserveMember,
    // and some lines lack the "Ziz_". A return of 1 means that no notification will follow for
    // that cookie.
    for (const auto &[line, call] : requests) {
        EXPECT_EQ(call(), 1) << line;
        EXPECT_TRUE(log_.has(line)) << line;
    }
    // Notifications arrive through the UI task, so it must run once before their absence proves
    // anything.
    ui().pump();
    for (const auto &n : Notes::instance().all())
        EXPECT_EQ(n.name.find("ZizConf2"), std::string::npos) << n.name;
}

// Each request is given a missing or malformed argument and must return 1 with its own line. No
// session is needed, since the arguments are looked at before the service is.
TEST_F(ZizConf2Sweep, RequestArgumentChecks)
{
    // Reservation parameters can hold a password, so a malformed text is logged only by its size:
    // {"password":"Zq9secretZq9" is 26 bytes without its closing brace. The list for DeleteReserve
    // is quoted in full. State 4 is the first one refused by Query, and for QueryById a null id is
    // an error where an empty one is not.
    const std::pair<const char *, std::function<int()>> rows[] = {
        {"Conf2Reserve param.", [] { return Ziz_Conf2Reserve(1, ""); }},
        {"Conf2Reserve invalid format <1 bytes>.", [] { return Ziz_Conf2Reserve(1, "{"); }},
        {"Conf2EditReserve null pcConfUuid.", [] { return Ziz_Conf2EditReserve(1, nullptr, "{}"); }},
        {"Conf2EditReserve null pcParm.", [] { return Ziz_Conf2EditReserve(1, "u", ""); }},
        {"Conf2EditReserve invalid format <1 bytes>.", [] { return Ziz_Conf2EditReserve(1, "u", "x"); }},
        {"Conf2Reserve invalid format <26 bytes>.", [] { return Ziz_Conf2Reserve(1, "{\"password\":\"Zq9secretZq9\""); }},
        {"Conf2CancelReserve pcConfUuid.", [] { return Ziz_Conf2CancelReserve(1, ""); }},
        {"Ziz_Conf2DeleteReserve param.", [] { return Ziz_Conf2DeleteReserve(1, nullptr); }},
        {"Ziz_Conf2DeleteReserve invalid format <[>.", [] { return Ziz_Conf2DeleteReserve(1, "["); }},
        {"Ziz_Conf2DeleteReserve invalid array <{\"a\":\"u\"}>.", [] { return Ziz_Conf2DeleteReserve(1, "{\"a\":\"u\"}"); }},
        {"Ziz_Conf2AddReserveMember param.", [] { return Ziz_Conf2ReserveAddMember(1, "u", ""); }},
        {"Ziz_Conf2AddReserveMember param.", [] { return Ziz_Conf2ReserveAddMember(1, nullptr, "m"); }},
        {"Ziz_Conf2ReserveRemoveSelf param.", [] { return Ziz_Conf2ReserveRemoveSelf(1, ""); }},
        {"Conf2Ack null ack id.", [] { return Ziz_Conf2Ack(1, nullptr); }},
        {"Conf2Query invalid conf state 4.", [] { return Ziz_Conf2Query(1, 4, 0, 0); }},
        {"Conf2QueryReserve conf uuid.", [] { return Ziz_Conf2QueryReserve(1, ""); }},
        {"Conf2QueryGoing invalid roomid.", [] { return Ziz_Conf2QueryGoing(1, nullptr); }},
        {"Ziz_Conf2Term param.", [] { return Ziz_Conf2Term(1, ""); }},
        {"ConfDeclineInviteX invalid roomid.", [] { return Ziz_ConfDeclineInviteX(1, ""); }},
        {"ConfQueryById invalid id.", [] { return Ziz_ConfQueryById(1, 2, nullptr); }},
    };
    for (const auto &[line, call] : rows) {
        EXPECT_EQ(call(), 1) << line;
        EXPECT_TRUE(log_.has(line)) << line;
    }
    EXPECT_FALSE(log_.has("create PLONConf agent."));
    // Reads the lines of all rows, which is why the loop above does not clear the log. The
    // password text must not turn up in any of them.
    for (const auto &l : log_.lines())
        EXPECT_EQ(l.text.find("Zq9secretZq9"), std::string::npos) << l.text;
}

// ------------------------------------------------------------------ the requests at a recording service

cloudtest::CloudConfig serviceConfig() { return ziz_conf_fixture::zizConfAccounts({"alice"}); }

// The notifications with the thread that delivered each.
struct Delivered {
    static Delivered &instance()
    {
        // Created on first use and not deleted, so it still exists for a notification that arrives
        // while the process is ending.
        static Delivered *d = new Delivered;
        return *d;
    }
    // Stands in for the plain recorder as the notify callback: it notes the calling thread, then
    // passes the notification on, so the helpers that read Notes keep working.
    static int take(const char *name, unsigned long cookie, const char *info)
    {
        {
            // The inner block releases the lock before the notification is passed on, so this
            // mutex is not held while Notes does its own work.
            Delivered &d = instance();
            std::lock_guard<std::mutex> g(d.mu);
            d.threads.push_back(std::this_thread::get_id());
        }
        return Notes::take(name, cookie, info);
    }
    // Guards the thread list, which callbacks may extend from another thread; the tests take it
    // too before they read or clear the list.
    std::mutex mu;
    std::vector<std::thread::id> threads;
};

// Runs the client against a local service whose "#PLONConf" object is a recorder. A test sets the
// recorder's answers, sends requests, waits for each notification by its cookie and then compares
// the arguments the recorder received.
class ZizConf2Requests : public ziz_conf_fixture::ZizConfClient {
protected:
    ZizConf2Requests() : svc(serviceConfig(), true) {}
    void SetUp() override
    {
        ZizTest::SetUp();
        std::string why;
        ASSERT_TRUE(svc.start(&why)) << why;
        rec = new Conf::mirror::PLONConfRecorder;
        // The object must be in place before the client logs in and the tests send to it.
        svc.addObject("#PLONConf", rec.get());
        startClient(svc, "alice", "alice-pass-7");
        // Set after the client is started, so that this callback is the one in force when the
        // tests' requests are answered.
        Ziz_CliCbSetNotify(&Delivered::take);
        {
            // The list outlives a single test, so entries left by an earlier one, or by the login,
            // are dropped here.
            std::lock_guard<std::mutex> g(Delivered::instance().mu);
            Delivered::instance().threads.clear();
        }
        // Both identities exist only after the login, so they are read last.
        uri = Ziz_UeGetUriInner();
        uid = Ziz_UeGetUidInner();
    }
    void TearDown() override
    {
        // The client stops first, while the service it is connected to still runs.
        stopClient();
        ZizTest::TearDown();
        svc.stop();
    }
    // The one notification of a request, by cookie.
    Notes::Note one(unsigned long cookie)
    {
        // Waits for a notification with this cookie whose name starts with "ZizConf2", so others
        // that happen to carry the same cookie do not count. Since a reused cookie would find the
        // earlier answer, each request in a test needs its own.
        EXPECT_TRUE(pumpUntil([&] {
            for (const auto &n : Notes::instance().all())
                if (n.cookie == cookie && n.name.find("ZizConf2") == 0)
                    return true;
            return false;
        })) << cookie;
        // Collects again after the wait, because stopping at the first match would not reveal a
        // duplicate. If nothing came, an empty note is returned, so the caller's checks fail
        // without reading past the end.
        std::vector<Notes::Note> got;
        for (const auto &n : Notes::instance().all())
            if (n.cookie == cookie && n.name.find("ZizConf2") == 0)
                got.push_back(n);
        EXPECT_EQ(got.size(), 1u) << cookie;
        return got.empty() ? Notes::Note{"", 0, ""} : got[0];
    }
    // Compares only the start of a line, for messages whose end is not fixed, such as a failure
    // reason followed by further detail.
    bool logged(const std::string &prefix)
    {
        for (const auto &l : log_.lines())
            if (l.text.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    cloudtest::CloudService svc;
    Common::Handle<Conf::mirror::PLONConfRecorder> rec;
    std::string uri, uid;
};

// Goes through the requests one by one. The order matters: the recorder's calls are read by index,
// so an extra request in the middle shifts the later ones, and an answer once set stays until
// another replaces it.
TEST_F(ZizConf2Requests, EachRequestAsTheServiceReceivesItAndItsNotification)
{
    using R = Conf::mirror::PLONConfRecorder;
    // The identity checks below compare with this URI, and an empty one would also match an
    // identity that was never filled in.
    ASSERT_FALSE(uri.empty());
    R::subscribeConference_out sub;
    sub.reply["confId"] = "c9";
    sub.reply["confUuid"] = "u9";
    rec->subscribeConference_answer(sub);
    R::queryConferences_out inc;
    // This flag decides the form of the Refresh notification: set, it carries separate added,
    // updated and removed lists; unset, a single list.
    inc.incremental = true;
    inc.first = "[\"a\"]";
    inc.second = "[]";
    inc.third = "[\"z\"]";
    // Above the 32-bit range, as is the 8000000000 sent as the starting time, so a cut to 32 bits
    // in either direction would be noticed.
    inc.updateTime = 9000000000LL;
    rec->queryConferences_answer(inc);
    R::queryConferences2_out q2;
    q2.result = "{\"list\":[1]}";
    rec->queryConferences2_answer(q2);
    R::queryConferenceInfo_out info;
    info.detail = "{\"d\":1}";
    rec->queryConferenceInfo_answer(info);
    R::queryConferenceById_out byId;
    byId.detail = "{\"id\":\"x\"}";
    rec->queryConferenceById_answer(byId);

    // The fraction in 30.9 is dropped before sending, and the service still gets all 18 keys
    // although only three are given.
    EXPECT_EQ(Ziz_Conf2Reserve(101, "{\"title\":\"T\",\"keepDuration\":30.9,\"memberList\":[\"b\"]}"), 0);
    auto n = one(101);
    EXPECT_EQ(n.name, ZIZ_CONF2_NTFN_RESERVE_OK);
    EXPECT_TRUE(inOrder(n.json, {"confId", "confUuid"})) << n.json;
    EXPECT_NE(n.json.find("\"confUuid\":\"u9\""), std::string::npos) << n.json;
    ASSERT_EQ(rec->subscribeConference_calls().size(), 1u);
    {
        StrStrMap p = rec->subscribeConference_calls()[0].params;
        EXPECT_EQ(p.size(), 18u);
        EXPECT_STREQ(p["title"].c_str(), "T");
        EXPECT_STREQ(p["keepDuration"].c_str(), "30");
        EXPECT_STREQ(p["memberList"].c_str(), "[\"b\"]");
        // The JSON named no creator; the client filled in the URI of the signed-in user.
        EXPECT_EQ(p["createUserIdentity"].c_str(), uri);
    }
    // "[]" parses: the map of defaults; a map without "confUuid" reports an empty one.
    rec->subscribeConference_answer(R::subscribeConference_out());
    EXPECT_EQ(Ziz_Conf2Reserve(102, "[]"), 0);
    n = one(102);
    EXPECT_NE(n.json.find("\"confUuid\":\"\""), std::string::npos) << n.json;
    EXPECT_STREQ(rec->subscribeConference_calls()[1].params["ownerConfId"].c_str(), "0");

    EXPECT_EQ(Ziz_Conf2EditReserve(103, "u9", "{\"password\":\"pw\"}"), 0);
    EXPECT_EQ(one(103).name, ZIZ_CONF2_NTFN_EDIT_RESERVE_OK);
    EXPECT_STREQ(rec->editConference_calls()[0].confUuid.c_str(), "u9");
    EXPECT_STREQ(rec->editConference_calls()[0].params["password"].c_str(), "pw");

    EXPECT_EQ(Ziz_Conf2CancelReserve(104, "u9"), 0);
    EXPECT_EQ(one(104).name, ZIZ_CONF2_NTFN_CANCEL_RESERVE_OK);
    EXPECT_EQ(rec->cancelSubscribedConference_calls()[0].userId.c_str(), uri);
    EXPECT_TRUE(rec->cancelSubscribedConference_calls()[0].params.empty());

    // Elements that are not strings are dropped, not refused. Of the six, the number, the null and
    // the object go; "u1", "u2" and the empty string remain in their order, which gives 3.
    EXPECT_EQ(Ziz_Conf2DeleteReserve(105, "[\"u1\",7,\"u2\",null,{\"u\":1},\"\"]"), 0);
    EXPECT_EQ(one(105).name, ZIZ_CONF2_NTFN_DELETE_RESERVE_OK);
    {
        const auto call = rec->deleteReserveConference_calls()[0];
        ASSERT_EQ(call.conferences.size(), 3u);
        EXPECT_STREQ(call.conferences[0].c_str(), "u1");
        EXPECT_STREQ(call.conferences[1].c_str(), "u2");
        EXPECT_STREQ(call.conferences[2].c_str(), "");
    }
    // An empty list is still sent to the service and answered, where a null or malformed one is
    // refused locally.
    EXPECT_EQ(Ziz_Conf2DeleteReserve(106, "[]"), 0);
    one(106);
    EXPECT_TRUE(rec->deleteReserveConference_calls()[1].conferences.empty());

    EXPECT_EQ(Ziz_Conf2ReserveAddMember(107, "u9", "{\"m\":\"bob\"}"), 0);
    n = one(107);
    EXPECT_EQ(n.name, ZIZ_CONF2_NTFN_ADD_MEMBER_OK);
    EXPECT_TRUE(inOrder(n.json, {"ZizConfIdKey", "ZizConfReserveMemberInfoKey"})) << n.json;
    // The member information is passed on as plain text: it is JSON here and just "m1" in the
    // failure test.
    EXPECT_STREQ(rec->addReserveConferenceMember_calls()[0].memberInfo.c_str(), "{\"m\":\"bob\"}");

    EXPECT_EQ(Ziz_Conf2ReserveRemoveSelf(108, "u9"), 0);
    n = one(108);
    EXPECT_EQ(n.name, ZIZ_CONF2_NTFN_REMOVE_SELF_OK);
    EXPECT_NE(n.json.find("\"ZizConfIdKey\":\"u9\""), std::string::npos) << n.json;

    EXPECT_EQ(Ziz_Conf2Ack(109, "ack-1"), 0);
    EXPECT_EQ(one(109).name, ZIZ_CONF2_NTFN_ACK_OK);
    EXPECT_STREQ(rec->ack_calls()[0].ackId.c_str(), "ack-1");

    EXPECT_EQ(Ziz_Conf2Refresh(110, 8000000000LL), 0);
    n = one(110);
    EXPECT_EQ(n.name, ZIZ_CONF2_NTFN_REFRESH_OK);
    EXPECT_TRUE(inOrder(n.json, {"ZizConfUpdateTimeKey", "ZizConfAddedListKey", "ZizConfUpdatedListKey",
                                 "ZizConfRemovedListKey"}))
        << n.json;
    EXPECT_NE(n.json.find("\"ZizConfUpdateTimeKey\":9000000000"), std::string::npos) << n.json;
    EXPECT_EQ(rec->queryConferences_calls()[0].since, 8000000000LL);
    // Without the flag only the first list is used, and the added, updated and removed keys are
    // absent. The list is carried as a JSON string inside JSON, hence the escaped quotes in the
    // check.
    inc.incremental = false;
    rec->queryConferences_answer(inc);
    EXPECT_EQ(Ziz_Conf2Refresh(111, 0), 0);
    n = one(111);
    EXPECT_NE(n.json.find("\"ZizConfListKey\":\"[\\\"a\\\"]\""), std::string::npos) << n.json;
    EXPECT_EQ(n.json.find("ZizConfAddedListKey"), std::string::npos) << n.json;

    // States up to 3, negatives too; -1 is the count.
    for (int state : {-1, -7, 0, 3}) {
        // Gives each state its own cookie: -7 becomes 163, -1 becomes 169, 0 becomes 170 and 3
        // becomes 173. The 10 is added before the cast so that the sum is not negative.
        const unsigned long ck = 160 + static_cast<unsigned long>(state + 10);
        EXPECT_EQ(Ziz_Conf2Query(ck, state, 5, 6), 0);
        n = one(ck);
        EXPECT_EQ(n.name, ZIZ_CONF2_NTFN_QUERY_OK);
        EXPECT_NE(n.json.find(state == -1 ? "\"ZizConfCountKey\":" : "\"ZizConfListKey\":"), std::string::npos)
            << state << n.json;
        // The call is already recorded, since its notification has been waited for. The values 5
        // and 6 differ so that a swap would show.
        const auto call = rec->queryConferences2_calls().back();
        EXPECT_EQ(call.state, state);
        EXPECT_EQ(call.value1, 5);
        EXPECT_EQ(call.value2, 6);
    }

    EXPECT_EQ(Ziz_Conf2QueryReserve(130, "u9"), 0);
    n = one(130);
    EXPECT_EQ(n.name, ZIZ_CONF2_NTFN_QUERY_RESERVED_OK);
    EXPECT_NE(n.json.find("\"ZizConfDetailKey\":\"{\\\"d\\\":1}\""), std::string::npos) << n.json;
    EXPECT_EQ(Ziz_Conf2QueryGoing(131, "r5"), 0);
    EXPECT_EQ(one(131).name, ZIZ_CONF2_NTFN_QUERY_GOING_OK);
    // QueryReserve and QueryGoing use the same service operation; only the query type, 0 or 1,
    // tells it whether the id is a conference uuid or a room id.
    ASSERT_EQ(rec->queryConferenceInfo_calls().size(), 2u);
    EXPECT_EQ(rec->queryConferenceInfo_calls()[0].queryType, 0);
    EXPECT_STREQ(rec->queryConferenceInfo_calls()[1].id.c_str(), "r5");
    EXPECT_EQ(rec->queryConferenceInfo_calls()[1].queryType, 1);

    EXPECT_EQ(Ziz_Conf2Term(132, "r5"), 0);
    n = one(132);
    EXPECT_EQ(n.name, ZIZ_CONF2_NTFN_TERM_OK);
    EXPECT_NE(n.json.find("\"ZizConfRoomIdKey\":\"r5\""), std::string::npos) << n.json;
    EXPECT_STREQ(rec->closeConference_calls()[0].confId.c_str(), "r5");

    EXPECT_EQ(Ziz_ConfDeclineInviteX(133, "r5"), 0);
    EXPECT_EQ(one(133).name, ZIZ_CONF2_NTFN_DECLINE_OK);
    EXPECT_STREQ(rec->rejectConferenceInvite_calls()[0].roomId.c_str(), "r5");

    // An empty id and a negative type both go to the service, and the type comes back unchanged in
    // the notification.
    EXPECT_EQ(Ziz_ConfQueryById(134, -3, ""), 0);
    n = one(134);
    EXPECT_EQ(n.name, ZIZ_CONF2_NTFN_QUERY_BY_ID_OK);
    EXPECT_TRUE(inOrder(n.json, {"ZizConfIdTypeKey", "ZizConfDetailKey"})) << n.json;
    EXPECT_NE(n.json.find("\"ZizConfIdTypeKey\":-3"), std::string::npos) << n.json;
    EXPECT_STREQ(rec->queryConferenceById_calls()[0].id.c_str(), "");

    // The identity follows the use-uid flag at each request.
    ASSERT_EQ(Ziz_ConfDbSetUseUid(1), 0);
    // The flag changes after the login without a new one, so a request that kept the identity from
    // the login would still send the URI here.
    EXPECT_EQ(Ziz_Conf2Ack(140, "ack-2"), 0);
    one(140);
    EXPECT_EQ(rec->ack_calls()[1].userId.c_str(), uid);
    EXPECT_EQ(Ziz_Conf2Reserve(141, "{}"), 0);
    one(141);
    EXPECT_EQ(rec->subscribeConference_calls()[2].params["createUserIdentity"].c_str(), uid);
    // If the two were equal, the checks above could not tell which identity was sent.
    EXPECT_NE(uid, uri);

    // The pumping helper runs on the test's own thread, so equal thread ids mean that no callback
    // was made directly from a thread that received a reply.
    std::lock_guard<std::mutex> g(Delivered::instance().mu);
    for (std::thread::id t : Delivered::instance().threads)
        EXPECT_EQ(t, std::this_thread::get_id());
}

// Makes the service throw for nine operations and checks that the call itself still returns 0:
// failures of the service reach the application only through the notification.
TEST_F(ZizConf2Requests, FailuresCarryTheirKeysThenTheReason)
{
    using Common::String;
    // The same text must come back in the notification and in the log, which shows that the
    // service's reason is passed on and not replaced.
    const std::string why = "conference not found here";
    for (const char *op : {"subscribeConference", "queryConferences", "addReserveConferenceMember",
                           "removeReserveConferenceMember", "closeConference", "ack", "queryConferenceById",
                           "deleteReserveConference", "rejectConferenceInvite"})
        rec->script((std::string(op) + ".PLONConf.Conf").c_str(), cloudtest::Action::thrown(why.c_str()));
    struct Row {
        unsigned long cookie;
        std::function<int(unsigned long)> call;
        const char *name;
        std::vector<std::string> keys;
    };
    // The keys are the request's own, to be found before the two reason keys. A request whose
    // failure carries nothing else has an empty list.
    const Row rows[] = {
        {201, [](unsigned long c) { return Ziz_Conf2Reserve(c, "{}"); }, ZIZ_CONF2_NTFN_RESERVE_FAIL, {}},
        {202, [](unsigned long c) { return Ziz_Conf2Refresh(c, 1); }, ZIZ_CONF2_NTFN_REFRESH_FAIL, {}},
        {203, [](unsigned long c) { return Ziz_Conf2ReserveAddMember(c, "u1", "m1"); }, ZIZ_CONF2_NTFN_ADD_MEMBER_FAIL,
         {"ZizConfIdKey", "ZizConfReserveMemberInfoKey"}},
        {204, [](unsigned long c) { return Ziz_Conf2ReserveRemoveSelf(c, "u1"); }, ZIZ_CONF2_NTFN_REMOVE_SELF_FAIL,
         {"ZizConfIdKey"}},
        {205, [](unsigned long c) { return Ziz_Conf2Term(c, "r1"); }, ZIZ_CONF2_NTFN_TERM_FAIL, {"ZizConfRoomIdKey"}},
        {206, [](unsigned long c) { return Ziz_Conf2Ack(c, "a"); }, ZIZ_CONF2_NTFN_ACK_FAIL, {}},
        {207, [](unsigned long c) { return Ziz_ConfQueryById(c, 1, "x"); }, ZIZ_CONF2_NTFN_QUERY_BY_ID_FAIL, {}},
        {208, [](unsigned long c) { return Ziz_Conf2DeleteReserve(c, "[\"u\"]"); }, ZIZ_CONF2_NTFN_DELETE_RESERVE_FAIL,
         {}},
        {209, [](unsigned long c) { return Ziz_ConfDeclineInviteX(c, "r1"); }, ZIZ_CONF2_NTFN_DECLINE_FAIL, {}},
    };
    for (const Row &r : rows) {
        ASSERT_EQ(r.call(r.cookie), 0) << r.name;
        auto n = one(r.cookie);
        EXPECT_EQ(n.name, r.name);
        // For cookie 203 the order to be found is ZizConfIdKey, ZizConfReserveMemberInfoKey,
        // ZizConfReasonKey, ZizConfDetailReasonKey.
        std::vector<std::string> keys = r.keys;
        keys.push_back("ZizConfReasonKey");
        keys.push_back("ZizConfDetailReasonKey");
        EXPECT_TRUE(inOrder(n.json, keys)) << n.json;
        EXPECT_NE(n.json.find("\"ZizConfReasonKey\":1002"), std::string::npos) << n.json;
        EXPECT_NE(n.json.find(why), std::string::npos) << n.json;
        EXPECT_TRUE(logged(std::string(r.name) + " <" + why)) << r.name;
    }
    // A reply of false is a failure too.
    Conf::mirror::PLONConfRecorder::editConference_out no;
    // Here the operation returns normally and nothing is thrown, so the client has to look at the
    // returned value as well as at exceptions.
    no.__ret = false;
    rec->editConference_answer(no);
    ASSERT_EQ(Ziz_Conf2EditReserve(210, "u", "{}"), 0);
    EXPECT_EQ(one(210).name, ZIZ_CONF2_NTFN_EDIT_RESERVE_FAIL);
}

// Sends requests from four threads at once and checks that each one is answered exactly once, on
// the thread that pumps the UI task.
TEST_F(ZizConf2Requests, RepliesOnRpcThreadsWhileTheAppKeepsRequesting)
{
    std::atomic<int> sent{0};
    std::vector<std::thread> app;
    for (int t = 0; t < 4; ++t)
        app.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Thread t uses the cookies from 1000 + 100t on: 1000 to 1024, 1100 to 1124 and so
                // on. They do not overlap as long as a thread sends no more than 100 requests. t
                // is captured by value, since the loop changes it while the thread runs.
                const unsigned long ck = 1000 + static_cast<unsigned long>(t * 100 + i);
                // Mixes three kinds of request: of 25, nine are queries, eight acks and eight
                // reservations. i % 4 keeps the query state within 0 to 3, all of them accepted.
                const int r = (i % 3 == 0)   ? Ziz_Conf2Query(ck, i % 4, 0, 0)
                              : (i % 3 == 1) ? Ziz_Conf2Ack(ck, "a")
                                             : Ziz_Conf2Reserve(ck, "{\"title\":\"t\"}");
                if (r == 0)
                    sent.fetch_add(1);
            }
        });
    // The UI task runs here meanwhile.
    for (auto &t : app)
        t.join();
    // 4 threads with 25 requests each, all accepted. The count is read after the joins, so it is
    // final.
    EXPECT_EQ(sent.load(), 100);
    std::map<unsigned long, int> per;
    ASSERT_TRUE(pumpUntil([&] {
        // Each poll counts all the notifications so far from the start; without the clearing,
        // those seen by earlier polls would be counted again.
        per.clear();
        for (const auto &n : Notes::instance().all())
            if (n.name.find("ZizConf2") == 0)
                per[n.cookie]++;
        return per.size() >= 100;
    }));
    // Nothing more comes after them.
    ui().pump();
    // Counted anew after one more run of the UI task, so a second notification for a cookie shows
    // up as a count of 2.
    per.clear();
    for (const auto &n : Notes::instance().all())
        if (n.name.find("ZizConf2") == 0)
            per[n.cookie]++;
    EXPECT_EQ(per.size(), 100u);
    for (const auto &[ck, count] : per)
        EXPECT_EQ(count, 1) << ck;
    std::lock_guard<std::mutex> g(Delivered::instance().mu);
    for (std::thread::id t : Delivered::instance().threads)
        EXPECT_EQ(t, std::this_thread::get_id());
}

// ------------------------------------------------------------------ managed conferences at the local service

class ZizConf2Live : public ziz_conf_fixture::ZizConfClient {
protected:
    // The conference objects work on the service's own room engine, so what a managed command
    // changes and what the media side sees are the same rooms.
    ZizConf2Live() : svc(ziz_conf_fixture::zizConfAccounts({"alice", "bob"}), true), objects(&svc.rooms().engine()) {}
    void SetUp() override
    {
        ZizTest::SetUp();
        std::string why;
        ASSERT_TRUE(svc.start(&why)) << why;
        // The objects are added before the login, so they are there from the client's first
        // request on.
        objects.serveOn(svc);
        startClient(svc, "alice", "alice-pass-7");
        me = Ziz_UeGetUriInner();
    }
    void TearDown() override
    {
        stopClient();
        ZizTest::TearDown();
        svc.stop();
    }
    RoomEngine &engine() { return svc.rooms().engine(); }
    // The notification named, with that cookie, once.
    Notes::Note named(const std::string &name, unsigned long cookie)
    {
        // Matches the full name and the cookie, and returns the first such notification without
        // counting. Commands that take no cookie are looked up with 0.
        EXPECT_TRUE(pumpUntil([&] {
            for (const auto &n : Notes::instance().named(name))
                if (n.cookie == cookie)
                    return true;
            return false;
        })) << name;
        for (const auto &n : Notes::instance().named(name))
            if (n.cookie == cookie)
                return n;
        // Reached after a timeout; the empty JSON makes the caller's own checks fail too.
        return Notes::Note{"", 0, ""};
    }
    // Must stay declared before the objects: members are built in this order, and the constructor
    // takes the engine out of the service.
    cloudtest::CloudService svc;
    cloudtest::conf::ConfObjects objects;
    std::string me;
};

// One conference is followed from start to termination. The steps build on each other: the export
// expects the name changed before it, and the second join needs the room that the first leave left
// open.
TEST_F(ZizConf2Live, StartCommandsLeaveJoinAndTerminate)
{
    // The room must exist at the service before the client starts it.
    engine().open("m1", "", "123456");
    const ZizConfId id = Ziz_Conf2Start(0, "m1", 21, "Alice", 1, "");
    ASSERT_GE(id, 0x2000000u);
    ASSERT_TRUE(note(ZIZ_CONF2_NTFN_JOIN_OK));
    // A managed join is reported under its own name only; an application that listens for both
    // must not get it twice.
    EXPECT_EQ(Notes::instance().named(ZIZ_CONF_NTFN_JOIN_OK).size(), 0u);
    EXPECT_EQ(Notes::instance().named(ZIZ_CONF2_NTFN_JOIN_OK)[0].cookie, 21u);
    std::vector<std::string> members = objects.members("m1");
    EXPECT_NE(std::find(members.begin(), members.end(), me), members.end());

    // The managed commands reach the service with the conference's id and the own member.
    EXPECT_EQ(Ziz_Conf2Lock(31, id, 1), 0);
    EXPECT_TRUE(named(ZIZ_CONF2_NTFN_CMD_OK("LockX"), 31).json.find("\"ZizConfIdKey\":" + std::to_string(id)) !=
                std::string::npos);
    EXPECT_EQ(Ziz_Conf2Delay(32, id, 15), 0);
    named(ZIZ_CONF2_NTFN_CMD_OK("DelayX"), 32);
    // A delay of -1 is not refused locally: the call returns 0, and the refusal comes from the
    // service as a failure notification.
    EXPECT_EQ(Ziz_Conf2Delay(33, id, -1), 0);
    auto fail = named(ZIZ_CONF2_NTFN_CMD_FAIL("DelayX"), 33);
    EXPECT_TRUE(inOrder(fail.json, {"ZizConfIdKey", "ZizConfReasonKey", "ZizConfDetailReasonKey"})) << fail.json;
    EXPECT_EQ(Ziz_Conf2SetPropertyEx(34, id, "topic", "budget"), 0);
    named(ZIZ_CONF2_NTFN_CMD_OK("SetPropertyEx"), 34);
    // The members are given as a JSON array, here with the user's own URI as its one element.
    EXPECT_EQ(Ziz_Conf2MuteUsers(35, id, 1, ("[\"" + me + "\"]").c_str()), 0);
    named(ZIZ_CONF2_NTFN_CMD_OK("MuteUserX"), 35);
    EXPECT_EQ(Ziz_Conf2SetRoleX(id, nullptr, 0x10, 0x10), 0);
    // Ziz_Conf2SetRoleX has no cookie parameter, so its notification carries cookie 0.
    named(ZIZ_CONF2_NTFN_CMD_OK("SetRoleX"), 0);
    EXPECT_EQ(Ziz_Conf2ChangeDisplayName(36, id, me.c_str(), "Al"), 0);
    named(ZIZ_CONF2_NTFN_CMD_OK("ChangeDisplayNameX"), 36);
    // The conference id comes first here and the cookie second, the reverse of most managed
    // commands.
    EXPECT_EQ(Ziz_Conf2ExportExcelMembers(id, 37), 0);
    auto excel = named(ZIZ_CONF2_NTFN_CMD_OK("ExportExcelMembers"), 37);
    EXPECT_NE(excel.json.find("ZizConfExcelKey"), std::string::npos) << excel.json;
    // "Al" is the display name set by the command before the export, so the table reflects the
    // current names and not those of the join.
    EXPECT_NE(excel.json.find(",Al,"), std::string::npos) << excel.json;
    EXPECT_EQ(Ziz_Conf2ValidChatPermission(38, id, 2, ""), 0);
    auto chat = named(ZIZ_CONF2_NTFN_CMD_OK("ValidChatPermission"), 38);
    EXPECT_TRUE(inOrder(chat.json, {"ZizConfIdKey", "ZizConfChatTypeKey", "ZizConfChatMemberKey"})) << chat.json;
    EXPECT_EQ(Ziz_Conf2InviteX(39, id, "[\"bob\"]"), 0);
    named(ZIZ_CONF2_NTFN_CMD_OK("InviteX"), 39);
    bool notified = false;
    // count() comes before at() because at() throws on a missing key, and a push need not carry
    // this one.
    for (const auto &p : objects.pushes())
        if (p.to == "bob" && p.params.count("Notify.IM") && p.params.at("Notify.IM") == "true")
            notified = true;
    EXPECT_TRUE(notified);

    // Leave2 tells the service; the did-leave has no reason for the user's own leave.
    EXPECT_EQ(Ziz_Conf2Leave2(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF2_NTFN_DID_LEAVE));
    auto left = Notes::instance().named(ZIZ_CONF2_NTFN_DID_LEAVE)[0];
    EXPECT_NE(left.json.find("\"ZizConfEventKey\":9"), std::string::npos) << left.json;
    EXPECT_EQ(left.json.find("ZizConfReasonKey"), std::string::npos) << left.json;
    // The client's did-leave does not wait for the service's list of members, so the list is
    // polled.
    EXPECT_TRUE(pumpUntil([&] {
        auto m = objects.members("m1");
        return std::find(m.begin(), m.end(), me) == m.end();
    }));

    // The join of the conference going on, then its termination: unknown while it runs, found
    // again when the service refuses, out of the room when it agrees.
    const ZizConfId id2 = Ziz_Conf2Join(0, "m1", 22, "Alice", 1, "");
    ASSERT_GE(id2, 0x2000000u);
    // Waits by cookie, because the notification of the first join, with cookie 21, is still among
    // those recorded.
    EXPECT_TRUE(pumpUntil([&] {
        for (const auto &n : Notes::instance().named(ZIZ_CONF2_NTFN_JOIN_OK))
            if (n.cookie == 22)
                return true;
        return false;
    }));
    // Held or not yet there, the call is unanswered while the look-ups run.
    ASSERT_TRUE(objects.fail("closeConference", "bad-argument"));
    // Holding the answer keeps the termination open for as long as the checks need; otherwise the
    // refusal could arrive before them.
    ASSERT_TRUE(objects.hold("closeConference"));
    EXPECT_EQ(Ziz_Conf2Terminate(id2, "{\"ZizConfGroupIdKey\":\"g1\"}"), 0);
    // The conference is taken out of the manager as soon as the request is sent, so commands
    // during the termination, like the lock below, fail as for an unknown id.
    EXPECT_FALSE(ZizConfMgr::Locate().FindConf(id2));
    EXPECT_EQ(Ziz_Conf2Lock(40, id2, 0), 1);
    objects.release();
    named(ZIZ_CONF2_NTFN_CMD_FAIL("TermX"), 0);
    // The refusal puts the same conference back under its old id, so the application can go on
    // using it.
    EXPECT_TRUE(ZizConfMgr::Locate().FindConf(id2));
    EXPECT_EQ(Ziz_Conf2Terminate(id2, ""), 0);
    named(ZIZ_CONF2_NTFN_CMD_OK("TermX"), 0);
    // Waits for the second did-leave; the first one came from the Leave2 above.
    ASSERT_TRUE(note(ZIZ_CONF2_NTFN_DID_LEAVE, 2));
    EXPECT_FALSE(ZizConfMgr::Locate().FindConf(id2));
    EXPECT_EQ(objects.numberOf("m1"), 0);
    // The service knows it no more: a join of it fails.
    EXPECT_GE(Ziz_Conf2Join(0, "m1", 23, "Alice", 1, ""), 0x2000000u);
    // The call had already returned an id by then, so the application learns of the failure only
    // from this notification.
    ASSERT_TRUE(note(ZIZ_CONF2_NTFN_JOIN_FAIL));
    // Prints the recorded notifications only when a check has failed. A failed ASSERT leaves the
    // test earlier and does not get here.
    if (HasFailure())
        for (const auto &n : Notes::instance().all())
            fprintf(stderr, "%s %lu %s\n", n.name.c_str(), n.cookie, n.json.c_str());
}

} // namespace ziz_conf2_test
