/*
 * Turns a conference notification's name and JSON text into a typed event with at most one
 * payload. initWithData parses the text once and picks a branch by exact name; the helpers above
 * it read the fields from that borrowed tree and return payloads that outlive it. Shared helpers
 * apply the same rules for display names, the screen sharer and outcome fields across events. Some
 * values are not in the JSON: the join and property-change helpers also ask the conference for
 * properties by its id, so the id has to be read before them.
 */
#include "public_api/wexo_conf_notify.h"

#include "public_api/wexo_notify_value.h"
#include "public_api/wexo_utils.h"
#include "ziz/ziz_conf.h"
#include "util/zjson.h"

#include <cstring>

namespace wexo::api {

namespace notify {
namespace {

// A conference property as text, nil when the conference has none.
WexoText confProp(int64_t confId, const char *name)
{
    // The result is copied into the text at once. A property that exists but is empty stays "",
    // distinct from nil.
    const char *v = Ziz_ConfGetProp(static_cast<ZizConfId>(confId), name);
    return v ? WexoText(v) : std::nullopt;
}

// A member's display name: its user id when the name given is its URI.
void displayNameRule(const WexoText &uri, const WexoText &userId, WexoText &displayName)
{
    // An absent name stays nil and is not filled in. If the name equals the URI but there is no
    // user id, the name becomes nil.
    if (displayName && uri && *displayName == *uri)
        displayName = userId;
}

// With full false only the URI and user id are filled, which is enough where the record merely
// identifies a member, as for a removal or an inviter.
std::shared_ptr<WexoConfPartp> partpOf(const ZJSON *o, bool full)
{
    auto p = std::make_shared<WexoConfPartp>();
    p->uri = text(o, "ZizConfUserUriKey");
    p->userId = userIdOf(p->uri);
    if (full) {
        p->displayName = text(o, "ZizConfDisplayNameKey");
        p->state = intAt(o, "ZizConfStateKey");
        p->role = intAt(o, "ZizConfRoleKey");
        // Needs the URI, user id and name already set, so it comes last.
        displayNameRule(p->uri, p->userId, p->displayName);
    }
    return p;
}

// The screen sharer's user id and render id (the conference's screen URI), both "" without a sharer.
void screenRule(const WexoText &screenUri, const WexoText &screenUserUri, WexoText &screenUserId,
                WexoText &screenRenderId)
{
    // A missing sharer and an empty one are treated alike. A sharer without a screen URI still
    // gets its user id, with "" as render id.
    if (screenUserUri && !screenUserUri->empty()) {
        screenUserId = userIdOf(screenUserUri);
        screenRenderId = screenUri.value_or("");
    } else {
        screenUserId = "";
        screenRenderId = "";
    }
}

// The region fields lie directly in the event's own object, not in a nested one, so callers pass
// the whole notification.
std::shared_ptr<WexoConfRegion> regionOf(const ZJSON *o)
{
    auto r = std::make_shared<WexoConfRegion>();
    r->rid = intAt(o, "ZizRegionIdKey");
    r->name = text(o, "ZizRegionNameKey");
    r->desc = text(o, "ZizRegionDescKey");
    return r;
}

// T needs confId and number members; events with more fields start from this and add their own.
template <typename T> std::shared_ptr<T> idAndNumber(const ZJSON *o)
{
    auto e = std::make_shared<T>();
    e->confId = longAt(o, "ZizConfIdKey");
    e->number = longAt(o, "ZizConfNumberKey");
    return e;
}

// Join failures, leaves and errors carry the same four fields.
template <typename T> std::shared_ptr<T> outcomeOf(const ZJSON *o)
{
    auto e = idAndNumber<T>(o);
    e->event = intAt(o, "ZizConfEventKey");
    e->reason = intAt(o, "ZizConfReasonKey");
    return e;
}

std::shared_ptr<WexoConfJoinOk> joinOkOf(const ZJSON *o)
{
    auto e = std::make_shared<WexoConfJoinOk>();
    e->confUri = text(o, "ZizConfUriKey");
    e->confId = longAt(o, "ZizConfIdKey");
    e->number = longAt(o, "ZizConfNumberKey");
    e->viewMode = intAt(o, "ZizConfViewModeKey");
    e->qualityGrade = intAt(o, "ZizConfQualityGradeKey");
    e->videoSquare = boolAt(o, "ZizConfVideoSquareKey");
    e->title = text(o, "ZizConfTitleKey");
    e->screenUserUri = text(o, "ZizConfScreenUserKey");
    // The session id has always been read from the screen URI property; apps rely on it.
    e->sessionId = confProp(e->confId, "ScreenURI");
    // The session id serves as the screen URI here, so with a sharer the render id equals the
    // session id. Without one the render id is "" while the session id keeps its value.
    screenRule(e->sessionId, e->screenUserUri, e->screenUserId, e->screenRenderId);
    e->region = regionOf(o);
    e->data = text(o, "ZizConfDataKey");
    e->deliveryUri = confProp(e->confId, "DeliveryURI");
    // Only objects are members: anything else in the list would make a member without an id.
    const ZJSON *list = member(o, "ZizConfPartpLstKey");
    for (uint32_t i = 0, n = count(list); i < n; ++i)
        if (const ZJSON *item = element(list, i); item && item->ucType == ZJSON_OBJECT)
            e->partps.push_back(partpOf(item, true));
    // The data field keeps the text as received; the decoded form is stored separately.
    e->customProperty = WexoConfNotify::transUserData(e->data);
    return e;
}

std::shared_ptr<WexoConfQueryOk> queryOkOf(const ZJSON *o)
{
    auto e = std::make_shared<WexoConfQueryOk>();
    e->number = longAt(o, "ZizConfNumberKey");
    e->capacity = intAt(o, "ZizConfCapacityKey");
    e->title = text(o, "ZizConfTitleKey");
    e->video = boolAt(o, "ZizConfIsVideoKey");
    e->region = regionOf(o);
    e->clientCount = intAt(o, "ZizConfClientCountKey");
    e->startTime = static_cast<double>(intAt(o, "ZizConfStartTimeKey"));
    const ZJSON *list = member(o, "ZizConfMemberListKey");
    // The entries here are plain URI texts, not objects as in the join list. Each is reduced to
    // its user id, and one that yields none is skipped.
    for (uint32_t i = 0, n = count(list); i < n; ++i)
        if (WexoText id = userIdOf(textOf(element(list, i))))
            e->members.push_back(*id);
    return e;
}

// A new tree holding the value, null for none.
ZJSON *copyOf(const ZJSON *v)
{
    // The parsed tree is freed when initWithData returns, so a value kept in a payload has to be a
    // copy. The caller owns the result.
    if (!v)
        return nullptr;
    switch (v->ucType) {
    case ZJSON_BOOL: return Zjson_CreateBool(v->u.bBool);
    case ZJSON_NUMBER:
        // Integers and floating values are rebuilt by different calls, so an integer is not passed
        // through a double.
        return v->u.stNum.bInt ? Zjson_CreateNumberX(v->u.stNum.u.llVal)
                               : Zjson_CreateNumber(v->u.stNum.bExp, v->u.stNum.u.dVal);
    case ZJSON_STRING: return Zjson_CreateStringX(v->u.stStr.pcData ? v->u.stStr.pcData : "", v->u.stStr.iLen);
    case ZJSON_OBJECT:
    // Containers are copied by writing them out as text and parsing that again; release() hands
    // the new tree to the caller.
    case ZJSON_ARRAY: return WexoJson::jsonToObj(WexoJson::objToJson(v)).release();
    // Other kinds, a JSON null included, count as no value, which volumeOf treats like a missing
    // volume.
    default: return nullptr;
    }
}

std::shared_ptr<WexoConfVolumeChanged> volumeOf(const ZJSON *o)
{
    auto e = idAndNumber<WexoConfVolumeChanged>(o);
    // Creation can yield null; the loop condition then skips all entries and the event goes out
    // without a dictionary.
    e->dicVolume.reset(Zjson_CreateObject());
    const ZJSON *list = member(o, "ZizConfPartpVolumeLstKey");
    for (uint32_t i = 0, n = count(list); e->dicVolume && i < n; ++i) {
        const ZJSON *item = element(list, i);
        // An entry names its member; one without cannot be filed.
        const WexoText id = userIdOf(text(item, "ZizConfUserUriKey"));
        if (!id)
            continue;
        // The old entry goes first so that each user id appears once. Removal only detaches the
        // value, so it is deleted separately. For one member, volumes 5 then 9 leave 9, while 5
        // followed by an entry without a volume leaves nothing. A new volume belongs to the
        // dictionary once added; if adding fails it is freed here.
        if (Zjson_ObjectGet(e->dicVolume.get(), id->c_str()))
            Zjson_Delete(Zjson_ObjectRmv(e->dicVolume.get(), id->c_str()));
        // A later entry replaces an earlier one; one without a volume removes it.
        if (ZJSON *volume = copyOf(member(item, "ZizConfVolumeKey")))
            if (Zjson_ObjectAdd(e->dicVolume.get(), id->c_str(), volume) != 0)
                Zjson_Delete(volume);
    }
    return e;
}

std::shared_ptr<WexoConfPropChange> propChangeOf(const ZJSON *o)
{
    auto e = idAndNumber<WexoConfPropChange>(o);
    e->screenUserUri = text(o, "ZizConfScreenUserKey");
    e->title = text(o, "ZizConfTitleKey");
    // The screen property is asked for only when somebody is sharing; otherwise screenRule gets
    // nil and sets both screen fields to "".
    const bool sharer = e->screenUserUri && !e->screenUserUri->empty();
    screenRule(sharer ? confProp(e->confId, "ScreenURI") : std::nullopt, e->screenUserUri, e->screenUserId,
               e->screenRenderId);
    // Unlike the join event, this one keeps only the decoded data.
    e->customProperty = WexoConfNotify::transUserData(text(o, "ZizConfDataKey"));
    return e;
}

std::shared_ptr<WexoConfNetWorkStatusChanged> netStatusOf(const ZJSON *o)
{
    const ZJSON *list = member(o, "ZizConfPartpNetworkStatusListKey");
    auto e = idAndNumber<WexoConfNetWorkStatusChanged>(o);
    // An upper bound: entries that are not objects are skipped below, so the list can end up
    // shorter than the reported one.
    e->partpNetStatusList.reserve(count(list));
    for (uint32_t i = 0, n = count(list); i < n; ++i) {
        const ZJSON *item = element(list, i);
        if (!item || item->ucType != ZJSON_OBJECT)
            continue;
        auto s = std::make_shared<WexoConfPartpNetStatus>();
        // The user id may be nil here and the entry is still listed, because the result is a list
        // and needs no key, unlike the volume dictionary.
        s->userId = userIdOf(text(item, "ZizConfUserUriKey"));
        s->status = intAt(item, "ZizConfNetworkStatusKey");
        s->isUpstream = boolAt(item, "ZizConfIsUpstreamKey");
        e->partpNetStatusList.push_back(s);
    }
    return e;
}

std::shared_ptr<WexoConfInviteReceived> inviteOf(const ZJSON *o)
{
    auto e = std::make_shared<WexoConfInviteReceived>();
    e->confUri = text(o, "ZizConfUriKey");
    // Only the inviter's identity is in the outer object; its display name comes from the extra
    // info below, so the inviter must exist before that step.
    e->inviter = partpOf(o, false);
    // The extra info is a text that itself holds JSON. It is parsed into a second tree that the
    // event owns, independent of the outer one.
    if (const WexoText ex = text(o, "ZizConfExInfoKey"))
        e->extraMap = WexoJson::jsonToObj(*ex);
    // Only the first list entry is read. Without one the inviter's name and the serial number keep
    // their defaults.
    const ZJSON *first = element(member(e->extraMap.get(), "ZizConfPartpLstKey"), 0);
    if (first) {
        e->inviter->displayName = text(first, "ZizConfDisplayNameKey");
        e->serialNumber = text(first, "CustomSerial");
    }
    return e;
}

} // namespace
} // namespace notify

bool WexoConfNotify::canDeal(const char *name)
{
    // "ZizCliProvision" names also pass WexoCliNotify::canDeal, so a dispatcher that asks both
    // classes has to offer them to this one to get the client-init event.
    return name && (strncmp(name, "ZizConf", 7) == 0 || strncmp(name, "ZizSgw", 6) == 0 ||
                    strncmp(name, "ZizCliProvision", 15) == 0);
}

std::string WexoConfNotify::transUserData(const WexoText &text)
{
    if (!text || text->empty())
        return "";
    // Missing, empty and undecodable input all give "", so a caller cannot tell them apart.
    return WexoUtils::base64DecodeString(*text).value_or("");
}

WexoConfNotify WexoConfNotify::initWithData(const char *name, const char *json)
{
    WexoConfNotify n;
    // Owns the tree that o points into, and must stay alive until the chosen branch has built its
    // payload.
    const JsonObj parsed = WexoJson::jsonCharToObj(json);
    const ZJSON *o = parsed.get();
    const std::string event = name ? name : "";
    // Shared by the text and data events, which give the same payload. The flag picks the source:
    // a text message gets the fixed type "text", a data message carries its own type in the JSON.
    auto message = [&](bool text) {
        n.type = WexoConfNotifyTypeMessageReceived;
        n.messageReceived = notify::idAndNumber<WexoConfMessageReceived>(o);
        // The member the room reports as the sender, data included: the routing trusts no other.
        n.messageReceived->fromUserId = notify::userIdOf(notify::text(o, "ZizConfUserUriKey"));
        if (text) {
            n.messageReceived->type = "text";
            n.messageReceived->content = notify::text(o, "ZizConfTextKey");
        } else {
            n.messageReceived->type = notify::text(o, "ZizConfDataTypeKey");
            n.messageReceived->content = notify::text(o, "ZizConfDataContentKey");
        }
    };
    if (event == "ZizConfQueryOkNotification") {
        n.type = WexoConfNotifyTypeQueryOk;
        n.queryOk = notify::queryOkOf(o);
    } else if (event == "ZizConfQueryDidFailNotification") {
        n.type = WexoConfNotifyTypeQueryFail;
        n.queryFail = std::make_shared<WexoConfQueryFail>();
        n.queryFail->reason = notify::intAt(o, "ZizConfReasonKey");
        n.queryFail->detailReason = notify::text(o, "ZizConfDetailReasonKey");
    } else if (event == "ZizCliProvisionOkNotification" || event == "ZizCliProvisionDidFailNotification") {
        n.type = WexoConfNotifyTypeClientInitResult;
        n.clientInitResult = std::make_shared<WexoConfClientInitResult>();
        // Success and failure share one event type; this flag is what tells them apart.
        n.clientInitResult->result = event == "ZizCliProvisionOkNotification";
    } else if (event == "ZizConfJoinOkNotification") {
        n.type = WexoConfNotifyTypeJoinOk;
        n.joinOk = notify::joinOkOf(o);
    } else if (event == "ZizConfJoinDidFailNotification") {
        n.type = WexoConfNotifyTypeJoinFail;
        n.joinFail = notify::outcomeOf<WexoConfJoinFail>(o);
    } else if (event == "ZizConfJoinedNotification") {
        n.type = WexoConfNotifyTypeAddParticipant;
        n.addParticipant = notify::idAndNumber<WexoConfAddParticipant>(o);
        // A joining member is read in full, with name, state and role; the removal branch below
        // needs only the identity.
        n.addParticipant->partp = notify::partpOf(o, true);
    } else if (event == "ZizConfDidLeaveNotification") {
        n.type = WexoConfNotifyTypeLeave;
        n.leave = notify::outcomeOf<WexoConfLeave>(o);
    } else if (event == "ZizConfLeavedNotification") {
        n.type = WexoConfNotifyTypeRemoveParticipant;
        n.removeParticipant = notify::idAndNumber<WexoConfRemoveParticipant>(o);
        n.removeParticipant->partp = notify::partpOf(o, false);
    } else if (event == "ZizConfCancelReservationOkNotification") {
        n.type = WexoConfNotifyTypeCancelReservationOk;
        // Both cancellation outcomes use the stop payload. On success only the number is filled;
        // the failure branch adds the reason and its description.
        n.stop = std::make_shared<WexoConfStop>();
        n.stop->number = notify::longAt(o, "ZizConfNumberKey");
    } else if (event == "ZizConfCancelReservationDidFailNotification") {
        n.type = WexoConfNotifyTypeCancelReservationFail;
        n.stop = std::make_shared<WexoConfStop>();
        n.stop->number = notify::longAt(o, "ZizConfNumberKey");
        n.stop->reason = notify::intAt(o, "ZizConfReasonKey");
        n.stop->reasonDescription = notify::text(o, "ZizConfDetailReasonKey");
    } else if (event == "ZizConfParticipantChangedNotification") {
        n.type = WexoConfNotifyTypeParticipantChanged;
        // The member's fields sit directly on this event rather than in a participant record, so
        // the display name rule is applied here by hand, after all three of its inputs are set.
        auto e = notify::idAndNumber<WexoConfParticipantChanged>(o);
        e->uri = notify::text(o, "ZizConfUserUriKey");
        e->userId = notify::userIdOf(e->uri);
        e->displayName = notify::text(o, "ZizConfDisplayNameKey");
        e->state = notify::intAt(o, "ZizConfStateKey");
        e->role = notify::intAt(o, "ZizConfRoleKey");
        notify::displayNameRule(e->uri, e->userId, e->displayName);
        n.participantChanged = e;
    } else if (event == "ZizConfVolumeChangedNotification") {
        n.type = WexoConfNotifyTypeVolumeChanged;
        n.volumeChanged = notify::volumeOf(o);
    } else if (event == "ZizConfErrorNotification") {
        n.type = WexoConfNotifyTypeError;
        n.errorEvent = notify::outcomeOf<WexoConfErrorEvent>(o);
    } else if (event == "ZizConfPropertyChangedNotfication") {
        n.type = WexoConfNotifyTypePropChange;
        n.propChange = notify::propChangeOf(o);
    } else if (event == "ZizConfDataReceivedNotification" || event == "ZizConfBypassDataReceivedNotification") {
        // Bypass data takes the same path as room data, so the resulting event does not show which
        // of the two it was.
        message(false);
    } else if (event == "ZizConfTextReceivedNotification") {
        message(true);
    } else if (event == "ZizSgwDeliInviteOkNotification") {
        // The invite results carry no payload; the type is the whole message.
        n.type = WexoConfNotifyTypeSgwInviteOk;
    } else if (event == "ZizSgwDeliInviteDidFailNotification") {
        n.type = WexoConfNotifyTypeSgwInviteFail;
    } else if (event == "ZizConfNetworkStatusChangedNotification") {
        n.type = WexoConfNotifyTypeConfNetWorkStatusChanged;
        n.netStatus = notify::netStatusOf(o);
    } else if (event == "ZizConfInviteReceivedNotification") {
        n.type = WexoConfNotifyTypeInviteReceived;
        n.inviteReceived = notify::inviteOf(o);
    } else if (event == "ZizConfCancelReceivedNotification") {
        n.type = WexoConfNotifyTypeCancelReceived;
    }
    // A name that matched no branch, a null one included, returns the event as it was constructed,
    // without a payload.
    return n;
}

} // namespace wexo::api
