// WexoConfNotify: one conference notification of the client runtime (a name
// and a JSON text of Ziz*Key fields) as a typed event: `type` says which
// event property is set (at most one); -1 for a name it does not know, the
// conference-2 names ("ZizConf2...") among them.
//
// Reading never fails: a NULL or unparseable text, a missing key or a value
// of another kind leaves the field nil, 0 or false. A text field takes a JSON
// string only; a number field takes a JSON number (a fraction is cut, a
// 32-bit field keeps the low 32 bits), true/false as 1/0, or a numeric text
// (read from its start, held at the field's limits); a flag is true for a
// non-zero number, true, or a text that starts with Y, y, T, t or 1-9 after
// blanks, a sign and zeros. List elements that are not members (not objects;
// for a query's members, not texts) are skipped. User ids come from
// ZizEngine::userUriToUserId; the screen sharer's render id, the session id
// and the delivery URI from the conference's properties (Ziz_ConfGetProp).
//
// Threads: built and read on the thread that delivers the notification; no
// shared state.
#pragma once

#include "public_api/wexo_api.h"
#include "public_api/wexo_json.h"
#include "public_api/wexo_params.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wexo::api {

enum WexoConfNotifyType : int64_t {
    WexoConfNotifyTypeClientInitResult = 0,
    WexoConfNotifyTypeJoinOk = 1,
    WexoConfNotifyTypeJoinFail = 2,
    WexoConfNotifyTypeLeave = 3,
    WexoConfNotifyTypeCancelReservationOk = 4,
    WexoConfNotifyTypeCancelReservationFail = 5,
    WexoConfNotifyTypeQueryOk = 6,
    WexoConfNotifyTypeQueryFail = 7,
    WexoConfNotifyTypeAddParticipant = 8,
    WexoConfNotifyTypeRemoveParticipant = 9,
    WexoConfNotifyTypeParticipantChanged = 10,
    WexoConfNotifyTypeVolumeChanged = 11,
    WexoConfNotifyTypeError = 12,
    WexoConfNotifyTypePropChange = 13,
    WexoConfNotifyTypeMessageReceived = 14,
    WexoConfNotifyTypeSgwInviteOk = 15,
    WexoConfNotifyTypeSgwInviteFail = 16,
    WexoConfNotifyTypeConfNetWorkStatusChanged = 17,
    WexoConfNotifyTypeInviteReceived = 18,
    WexoConfNotifyTypeCancelReceived = 19,
};

// One member as the conference layer reports it.
struct WEXO_API WexoConfPartp {
    WexoText userId;
    WexoText uri;
    WexoText displayName;
    int32_t state = 0; // member state bits
    int32_t role = 0;  // member role bits
    WexoText screenRenderId;
};
using WexoConfPartpList = std::vector<std::shared_ptr<WexoConfPartp>>;

struct WEXO_API WexoConfJoinOk {
    WexoText confUri;
    int64_t confId = 0;
    int64_t number = 0;
    int32_t viewMode = 0;
    int32_t qualityGrade = 0;
    bool videoSquare = false;
    WexoText title;
    WexoText deliveryUri;
    WexoText screenUserUri;
    WexoText screenUserId;
    WexoText screenRenderId;
    std::shared_ptr<WexoConfRegion> region;
    WexoText data; // the custom property as sent
    WexoConfPartpList partps;
    WexoText customProperty; // `data` decoded
    WexoText sessionId;
};

// The fields of a join failure, a leave and an error.
struct WEXO_API WexoConfOutcome {
    int64_t confId = 0;
    int64_t number = 0;
    int32_t event = 0;
    int32_t reason = 0;
};
struct WEXO_API WexoConfJoinFail : WexoConfOutcome {};
struct WEXO_API WexoConfLeave : WexoConfOutcome {};
struct WEXO_API WexoConfErrorEvent : WexoConfOutcome {};

struct WEXO_API WexoConfStop {
    int64_t number = 0;
    int32_t reason = 0;
    WexoText reasonDescription;
};

struct WEXO_API WexoConfQueryOk {
    WexoText channelId; // not set from the notification
    int64_t number = 0;
    int32_t capacity = 0;
    WexoText title;
    bool video = false;
    std::shared_ptr<WexoConfRegion> region;
    int32_t clientCount = 0;
    double startTime = 0;
    std::vector<std::string> members; // user ids
};

struct WEXO_API WexoConfQueryFail {
    WexoText channelId;
    int32_t reason = 0;
    WexoText detailReason;
};

// The fields of a member added and of one removed.
struct WEXO_API WexoConfPartpEvent {
    int64_t confId = 0;
    int64_t number = 0;
    std::shared_ptr<WexoConfPartp> partp;
};
struct WEXO_API WexoConfAddParticipant : WexoConfPartpEvent {};
struct WEXO_API WexoConfRemoveParticipant : WexoConfPartpEvent {};

struct WEXO_API WexoConfParticipantChanged {
    int64_t confId = 0;
    int64_t number = 0;
    WexoText uri;
    WexoText userId;
    int32_t state = 0;
    int32_t role = 0;
    WexoText displayName;
};

struct WEXO_API WexoConfVolumeChanged {
    int64_t confId = 0;
    int64_t number = 0;
    // A JSON object: user id to the volume value as the conference gave it.
    JsonObj dicVolume;
};

struct WEXO_API WexoConfPropChange {
    int64_t confId = 0;
    int64_t number = 0;
    WexoText title;
    WexoText screenUserUri;
    WexoText screenUserId;
    WexoText screenRenderId;
    WexoText customProperty;
};

// Value classes for apps; no notification fills them.
struct WEXO_API WexoConfSetRole {
    int64_t confId = 0;
    WexoText userId;
    int32_t maskRole = 0;
    int32_t role = 0;
    int32_t maskCustomRole = 0;
    int32_t customRole = 0;
};

struct WEXO_API WexoConfSetState {
    int64_t confId = 0;
    WexoText userId;
    int32_t maskState = 0;
    int32_t state = 0;
    int32_t maskCustomState = 0;
    int32_t customState = 0;
};

struct WEXO_API WexoConfKick {
    int64_t confId = 0;
    WexoText userId;
};

struct WEXO_API WexoConfMessageReceived {
    int64_t confId = 0;
    int64_t number = 0;
    WexoText type;
    WexoText fromUserId;
    WexoText content;
};

struct WEXO_API WexoConfPartpNetStatus {
    WexoText userId;
    int32_t status = 0;
    bool isUpstream = false;
};

struct WEXO_API WexoConfNetWorkStatusChanged {
    int64_t confId = 0;
    int64_t number = 0;
    std::vector<std::shared_ptr<WexoConfPartpNetStatus>> partpNetStatusList;
};

struct WEXO_API WexoConfInviteReceived {
    WexoText confUri;
    std::shared_ptr<WexoConfPartp> inviter;
    WexoText serialNumber;
    JsonObj extraMap; // "ZizConfExInfoKey" parsed; nil when it is not a JSON text
};

class WEXO_API WexoConfNotify {
public:
    int64_t type = -1;
    std::shared_ptr<WexoConfJoinOk> joinOk;
    std::shared_ptr<WexoConfClientInitResult> clientInitResult;
    std::shared_ptr<WexoConfJoinFail> joinFail;
    std::shared_ptr<WexoConfLeave> leave;
    std::shared_ptr<WexoConfQueryOk> queryOk;
    std::shared_ptr<WexoConfQueryFail> queryFail;
    std::shared_ptr<WexoConfAddParticipant> addParticipant;
    std::shared_ptr<WexoConfRemoveParticipant> removeParticipant;
    std::shared_ptr<WexoConfStop> stop;
    std::shared_ptr<WexoConfParticipantChanged> participantChanged;
    std::shared_ptr<WexoConfVolumeChanged> volumeChanged;
    std::shared_ptr<WexoConfErrorEvent> errorEvent;
    std::shared_ptr<WexoConfPropChange> propChange;
    std::shared_ptr<WexoConfMessageReceived> messageReceived;
    std::shared_ptr<WexoConfNetWorkStatusChanged> netStatus;
    std::shared_ptr<WexoConfPartpNetStatus> partpNetStatus; // never set; for apps
    std::shared_ptr<WexoConfInviteReceived> inviteReceived;

    // The name begins with "ZizConf", "ZizSgw" or "ZizCliProvision" (false for NULL).
    static bool canDeal(const char *name);
    // From a notification name and its JSON text (either may be NULL).
    static WexoConfNotify initWithData(const char *name, const char *json);
    // The custom property as text: base64 read as UTF-8; "" for nil, empty or undecodable text.
    static std::string transUserData(const WexoText &text);
};

} // namespace wexo::api
