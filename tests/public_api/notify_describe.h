// The event objects as one line each (the type, then the one event set with
// its fields in declaration order), and a table of hand-made notifications
// for every name the conference and client objects know, with the lines the
// core makes of them (user ids read by a client runtime without a session).
// Shared by the C++ objects' tests and those of their Objective-C classes.
#pragma once

#include "public_api/wexo_cli_notify.h"
#include "public_api/wexo_conf_notify.h"
#include "public_api/wexo_json.h"

#include <memory>
#include <sstream>
#include <string>

namespace notify_describe {

// Named one by one: the Objective-C classes of the same names live at the top.
using wexo::api::JsonObj;
using wexo::api::WexoCliNotify;
using wexo::api::WexoConfNotify;
using wexo::api::WexoConfPartp;
using wexo::api::WexoConfRegion;
using wexo::api::WexoJson;
using wexo::api::WexoText;

inline std::string t(const WexoText &x) { return x ? "'" + *x + "'" : "nil"; }

inline std::string json(const JsonObj &o) { return o ? WexoJson::objToJson(o.get()) : "nil"; }

inline std::string partp(const std::shared_ptr<WexoConfPartp> &p)
{
    if (!p)
        return "nil";
    std::ostringstream o;
    o << "{id=" << t(p->userId) << " uri=" << t(p->uri) << " name=" << t(p->displayName) << " state=" << p->state
      << " role=" << p->role << " render=" << t(p->screenRenderId) << "}";
    return o.str();
}

inline std::string region(const std::shared_ptr<WexoConfRegion> &r)
{
    return r ? "{" + std::to_string(r->rid) + " " + t(r->name) + " " + t(r->desc) + "}" : "nil";
}

// The type, then the one event set with its fields in declaration order.
inline std::string describe(const WexoConfNotify &n)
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

inline std::string describe(const WexoCliNotify &n)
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

struct Row {
    const char *name;
    const char *text;
    const char *want;
};

inline const Row kHandMade[] = {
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

} // namespace notify_describe
