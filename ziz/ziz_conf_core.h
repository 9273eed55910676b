// The conference core: the manager of the process's conferences (`Pirol::ZizConfMgr`), one
// conference (`Pirol::ZizConf`) with its parameter map, members and join road, the parameter
// parser, the "ploni://" URIs and the room client's carrier over the cloud session.
//
// Ids: 0x2000000 + 256 x a random 16-bit value (never above 0x2FFFFFF), so 1000, 1001 and
// 0xFFFFFFFF are never ids. The table is an OS-layer object-id map in id order under one
// shared/exclusive lock: look-ups and scans shared, creation and removal exclusive; a room
// join's duplicate scan and its creation run in one exclusive section (`GetConfForRoom`), so two
// threads joining one room get one conference.
//
// Threads: every function may be called from any thread. A conference's flags are atomics; its
// texts, maps and member table change under its mutex and are read as copies. Replies of the
// server objects and the room client's events run on their own threads and post notifications
// to the UI task (Rsd_EnbPostNtfn); none is delivered on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "Common/Common.h"
#include "Common/Net.h"
#include "Common/RouterAgent.h"

struct tagZJSON;
struct tagRSD_NTFN;
namespace Client {
class MediaSession;
}

// Parameter keys.
#define kZizConfIdKey "roomId"
#define kZizConfNumberKey "confNum"
#define kZizConfPloniIdKey "ploniId"
#define kZizConfDirectPloniIdKey "directPloniId"
#define kZizConfPwdKey "password"
#define kZizConfTitleKey "title"
#define kZizConfCapacityKey "capacity"
#define kZizConfVideoKey "video"
#define kZizConfFromUriKey "fromuri"
#define kZizConfNotifyKey "notify"
#define kZizConfViewModeKey "viewmode"
#define kZizConfQualityGradeKey "vidquality"
#define kZizConfSquareKey "vidsquare"
#define kZizConfNicknameKey "nickname"
#define kZizConfCdnPushAddressKey "cdnaddr"
#define kZizConfStartTimeKey "start"
#define kZizConfDurationKey "duration"
#define kZizConfUdidKey "udid"
#define kZizConfSecurityKey "security"
#define kZizConfClientCountKey "clientCount"
#define kZizConfRegionIdKey "RegionID"
#define kZizConfRegionNameKey "RegionName"
#define kZizConfRegionDescKey "RegionDesc"
#define kZizConfNotifyDecline "decline"
#define kZizConfCandLstKey "candlist"
#define kZizConfSmoothModeKey "smoothmode"
#define kZizConfDomainIdKey "domainId"
#define kZizConfAppIdKey "appId"
#define kZizConfNotifyDeclineReason "declineReason"
#define kZizConfCdnUseServerAccountKey "cdnUseServerAccount"

// Notifications and their keys.
#define ZIZ_CONF_NTFN_JOIN_OK "ZizConfJoinOkNotification"
#define ZIZ_CONF2_NTFN_JOIN_OK "ZizConf2JoinOkNotification"
#define ZIZ_CONF_NTFN_JOIN_FAIL "ZizConfJoinDidFailNotification"
#define ZIZ_CONF2_NTFN_JOIN_FAIL "ZizConf2JoinDidFailNotification"
#define ZIZ_CONF_NTFN_JOINED "ZizConfJoinedNotification"
#define ZIZ_CONF_NTFN_LEAVED "ZizConfLeavedNotification"
#define ZIZ_CONF_NTFN_CHANGED "ZizConfParticipantChangedNotification"
#define ZIZ_CONF_NTFN_DID_LEAVE "ZizConfDidLeaveNotification"
#define ZIZ_CONF2_NTFN_DID_LEAVE "ZizConf2DidLeaveNotification"
#define ZIZ_CONF_NTFN_VOLUME "ZizConfVolumeChangedNotification"
#define ZIZ_CONF_NTFN_ERROR "ZizConfErrorNotification"
#define ZIZ_CONF2_NTFN_ERROR "ZizConf2ErrorNotification"
#define ZIZ_CONF_NTFN_PROP "ZizConfPropertyChangedNotfication"
#define ZIZ_CONF_NTFN_TEXT "ZizConfTextReceivedNotification"
#define ZIZ_CONF_NTFN_DATA "ZizConfDataReceivedNotification"
#define ZIZ_CONF_NTFN_NETWORK "ZizConfNetworkStatusChangedNotification"
#define ZIZ_CONF_NTFN_REGION_OK "ZizConfLoadRegionInfoOkNotification"
#define ZIZ_CONF_NTFN_REGION_FAIL "ZizConfLoadRegionInfoDidFailNotification"
#define ZIZ_CONF_NTFN_INVITE "ZizConfInviteReceivedNotification"
#define ZIZ_CONF_NTFN_CANCEL "ZizConfCancelReceivedNotification"

#define ZIZ_CONF_ID_BASE 0x2000000u
#define ZIZ_CONF_ID_NONE 0xFFFFFFFFu
#define ZIZ_CONF_LEAVING 1000u
#define ZIZ_CONF_JOINING 1001u
// The reason of a leave the local user asked for: its did-leave carries no reason.
#define ZIZ_CONF_REASON_USER 2000u
// The channel entry's object id.
#define ZIZ_CONF_CHANNEL_ENTRY "#Channel:sarc -h arc@ChannelEntry -p 102;"
// The provisioning component.
#define ZIZ_CONF_DB_NAME "CONFERENCE"
// The built-in default room password; the component's "RoomPassword" overrides it. It guards
// nothing: the channel's token, which the service checks, does.
#define ZIZ_CONF_DFT_ROOM_PWD "123456"

typedef unsigned int ZizConfId;

#define ZIZ_CONF_RELAY_SEND 1u
#define ZIZ_CONF_RELAY_RECV 2u

// Reason codes of the service's texts and the room client's reason words: the first fragment
// found in the text gives the code (docs/conference.md); an empty text is 0, any other 1999.
struct ZizConfReason {
    const char *fragment;
    int code;
};
inline constexpr ZizConfReason kZizConfReasons[] = {
    {"room not found", 1001},    {"conference not found", 1002}, {"not invited", 1003},
    {"relay unavailable", 1004}, {"invalid parameter", 1005},   {"password", 1006},
    {"kick", 1007},              {"timeout", 1008},             {"token", 1009},
    {"full", 1010},              {"locked", 1011},              {"over", 1012},
    {"offline", 1013},           {"terminated", 1014},          {"refused", 1015},
};

namespace Pirol {

typedef Common::StrStrMap ZizConfParms;

// One member of a conference.
struct ZizConfMember {
    uint32_t roles = 0;
    uint32_t states = 0; // the room client's actor states with bits 0 and 1 inverted
    std::string nick;
    std::string uri;
};

class ZizConf : public Common::Shared {
public:
    ZizConf(ZizConfId id, const std::string &myId);
    ~ZizConf() override;

    ZizConfId id() const { return _id; }

    // Fields the joins and the C interface set or read.
    std::atomic<unsigned long> cookie{0};
    std::atomic<uint32_t> role{7};
    std::atomic<uint32_t> state{0};
    std::atomic<int32_t> conf2{0};
    std::atomic<int64_t> joinStartMs{0};
    std::atomic<int64_t> createdMs{0};
    std::atomic<int32_t> roomJoined{0};
    std::atomic<int32_t> leaving{0};
    std::atomic<int32_t> relayViewer{0};
    std::atomic<int32_t> spkMute{0};
    std::atomic<int32_t> micMute{0};
    std::atomic<ZizConfId> relayConfId{ZIZ_CONF_ID_NONE};
    std::atomic<uint32_t> ownRoles{0};

    // Texts and maps, as copies.
    std::string roomId() const;
    void setRoomId(const std::string &v);
    std::string roomId2() const;
    void setRoomId2(const std::string &v);
    void setStsLink(const std::string &type, const std::string &id);
    std::string clientId() const;
    std::string uri() const;
    // The URI as the app is shown it: the same without the password.
    std::string shownUri() const;
    ZizConfParms parms() const;
    void setParms(const ZizConfParms &m);
    std::string parm(const char *key) const;
    std::map<std::string, ZizConfMember> members() const;
    std::map<std::string, std::string> props() const;
    // Adds, updates or (null value) deletes a property; true when the map changed.
    bool SetProp(const char *name, const char *value);
    // Records the time of a user event.
    uint32_t UpdateUserEvent(uint32_t code);
    std::map<uint32_t, int64_t> userEvents() const;

    // Per-conference operations (ziz/ziz_conf_ops.cpp, ziz/ziz_conf_video.cpp). Results: 0 or 1,
    // or the room or media client's code where it is handed on.
    std::set<std::string> audioUnsubscribed() const;
    std::string deliveryUri() const;
    std::set<std::string> invited() const;
    // Records a numbered event in the event log (the statistics read it).
    void RecordEvent(uint32_t code);
    uint32_t Invite(const char **uris, uint32_t count);
    uint32_t KickOff(const char *uri);
    void ChangeNickName(const char *uri, const char *name);
    uint32_t SetPartpProp(tagZJSON *obj, int size);
    uint32_t ImportCandidate(const Common::StrVec &list);
    uint32_t Chat(const char *target, const char *text);
    uint32_t Chat(const char *target, const char *type, const char *content);
    uint32_t ChatPstn(const char *uri, const char *text);
    uint32_t BypassData(const char *type, const char *content);
    uint32_t StartMedia(uint32_t option, int all);
    uint32_t StopMedia(uint32_t option, int all);
    uint32_t StartForward(const char *uri, uint32_t option);
    uint32_t StopForward(const char *uri, uint32_t option);
    uint32_t StartDeliveryPush();
    uint32_t StopDeliveryPush();
    uint32_t SetRole(const char *uri, uint32_t mask, uint32_t roles);
    uint32_t SetState(const char *uri, uint32_t mask, uint32_t states);
    uint32_t SetPlayer(const char *uri);
    uint32_t SetOwner(const char *uri);
    uint32_t ShowVideo(const char *uri);
    uint32_t HideVideo(const char *uri);
    uint32_t UnmuteAudio(const char *uri);
    uint32_t MuteAudio(const char *uri);
    uint32_t StartVideo();
    uint32_t StopVideo();
    uint32_t StartAudio();
    uint32_t StopAudio();
    uint32_t SetTitle(const char *title);
    int32_t SetStatsParam(int enable, int interval, int level);
    uint32_t SetMergeParam(uint32_t kind, uint32_t index, uint32_t value, uint32_t flag);
    uint32_t SetMergeParam_i(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, const char *uri);
    uint32_t SetMergeParam_i2(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, const char *uri, uint32_t g);
    uint32_t SetMergeLayout(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    int32_t SetMediaMergeMode(uint32_t mode);
    int32_t SetMediaMergeMode_i(uint32_t a, uint32_t b, const char *uri);
    int32_t SetMergeCapture(int value);
    int32_t SetMergeKeyInterval(uint32_t interval);
    int32_t PublishMergedVideo(const char *name);
    int32_t SetPlayoutFilter(void (*filter)(const char *, void *, int, int, int));
    int32_t StartDelivery(const char *url);
    int32_t StopDelivery();
    int32_t StartFileRecRecv(const char *path, int audio, int video);
    int32_t StopFileRecRecv();
    int32_t SetScreenCapture(const char *name);
    int32_t SetFileAsMicrophone(const char *path, int loop, int mix);
    int32_t EnableAdaptiveAspect(int enable, float ratio);
    int32_t SetRecvShareDataCallback(void *context, void (*cb)(void *, const void *, int));
    int32_t SendShareData(const void *data, int length, const char *identity);
    uint32_t ShareData();
    int32_t SetSpkMute(int mute);
    int32_t SetMicMute(int mute);
    int32_t SetDspRxAnr(int value, unsigned char mode);
    int32_t SubscribeAudio(int subscribe);
    int32_t SubscribeActorAudio(const char *uri, int subscribe);
    // The managed-conference commands' guard: 1 ("<Operation> not confEx.") without the Conf2
    // flag, else 0.
    uint32_t Conf2Command(const char *op);
    // The managed-conference commands (ziz/ziz_conf2_core.cpp): 1 without the Conf2 flag, for a
    // refused argument or without the service's agent; else 0 once sent, and the service's
    // answer follows as "ZizConf2<Operation>OkNotification" or "...DidFailNotification" with
    // the cookie (0 for the commands without one). The conference's "confId" and "clientId"
    // parameters name it and the own member. TermX marks the conference leaving until the
    // service refuses; once it agrees the conference leaves its room.
    uint32_t InviteX(unsigned long cookie, const char *members);
    uint32_t Invite2(unsigned long cookie, const char *members);
    uint32_t TermX(const char *parms);
    uint32_t KickOffX(const char *members);
    uint32_t DelayX(unsigned long cookie, int value);
    uint32_t LockX(unsigned long cookie, int value);
    uint32_t MuteUserX(unsigned long cookie, int value, const char *members);
    uint32_t SetRoleX(const char *members, uint32_t mask, uint32_t value);
    uint32_t ChangeRole(unsigned long cookie, const char *member, uint32_t role);
    uint32_t SetStateX(const char *members, uint32_t mask, uint32_t value);
    uint32_t ChangeChairmanX(unsigned long cookie, const char *uri);
    uint32_t SetCfgX(unsigned long cookie, const char *msg);
    uint32_t CtrlVideoX(unsigned long cookie, int value, const char *members);
    uint32_t ChangeDisplayNameX(unsigned long cookie, const char *member, const char *name);
    uint32_t SetPropertyX(unsigned long cookie, int type, int value);
    uint32_t SetPropertyEx(unsigned long cookie, const char *name, const char *value);
    uint32_t SetMemberPropertyX(unsigned long cookie, const char *members, int type, int value);
    uint32_t ExportExcelMembers(unsigned long cookie);
    uint32_t ValidChatPermission(unsigned long cookie, int value, const Common::String &text);
    // The service's answer to TermX (an RPC thread).
    void OnTermReply(bool ok);
    // Video and captures.
    uint32_t RequestVideo(const char *uri, uint32_t size, uint32_t rate, const char *tag, int record);
    int32_t RequestVideoX(const char *uri, uint32_t height, uint32_t width);
    uint32_t SetCaptureLayout(uint32_t pattern, const char *const *names);
    uint32_t CloseCapture(const char *name);
    uint32_t SetScreen(const char *uri, const std::string &parms);
    static bool ParseScreenParms(std::string &out, const char *json);
    // The subscriptions remembered per member: size and rate, or height and width.
    std::map<std::string, std::pair<uint32_t, uint32_t>> videoSubs() const;
    std::set<std::string> captures() const;

    // Statistics sources and the replay member (ziz/ziz_conf_sts.cpp, ziz/ziz_conf_cmd.cpp).
    // The own server connection: the one set, else the UDP media socket of the room's relay
    // (empty until the room has sent a datagram there). The media session may be empty.
    void setServerConn(const Common::Handle<Common::NetSender> &conn);
    Common::Handle<Common::NetSender> serverConn() const;
    void setMediaSession(const Common::Handle<Client::MediaSession> &session);
    Common::Handle<Client::MediaSession> mediaSession() const;
    // "Local:  host:port\r\nRemote: host:port" of the own connection; empty without one.
    Common::String getStatistics() const;
    // The room client's JSON statistics and quality data of the room.
    Common::String getJsonStats() const;
    Common::String getKelvraData();
    // The event log as one compact JSON object of texts; the read empties the log.
    Common::String getEventJsonStats();
    // The relay path's state: "none", "recv", "send" or "sendrecv", by the room's datagrams
    // that went to and came from its relay.
    Common::String getThroughZuvState() const;
    // Asks the router client, on a thread of its own, for the qualities of the paths to the
    // room's relay (nothing without a relay or a router client, or while a query runs); the
    // answer (onPathQualitys, any thread) replaces the list, a failure empties it.
    void queryPathQualitys();
    void onPathQualitys(bool ok, const Common::PathQualityVec &list);
    Common::PathQualityVec getPathQualitys() const;
    // The replay member (the member with the delivery role); empty without one.
    std::string replayer() const;
    // Tells the replay member the text: 0, or 1 ("No replayer.") without one.
    uint32_t ReplayCmd(const char *text);

    // The join road. Each returns 0 when started, 1 when it could not be.
    uint32_t JoinRoom(unsigned long cookie, const std::string &roomId, const ZizConfParms &m, int start);
    uint32_t Connect(unsigned long cookie, const std::string &roomId, const ZizConfParms &m);
    uint32_t Join(const ZizConfParms &m, const char *displayName);
    uint32_t JoinRelay(const ZizConfParms &m, const char *displayName);
    uint32_t JoinRoomAsViewer(unsigned long cookie, const char *entryId, const std::string &roomKey,
                              const ZizConfParms &m, bool newRelay);
    uint32_t Leave(uint32_t reason);
    uint32_t Leave2(uint32_t reason);

    // The room information and member list of the join-ok notification.
    void FormRoomInfo(tagRSD_NTFN *ntfn) const;
    void FormPartpInfo(tagRSD_NTFN *ntfn) const;

    // An event of the room client for this conference's room (its JSON parsed).
    void OnRoomEvent(int32_t replyFlag, int32_t event, tagZJSON *json);

    // Parameters: bit 0 of the result set on success.
    static uint32_t ParseParms(ZizConfParms &m, const char *json);
    // The map to the log, "password" and "token" as "***".
    static void LogParms(const ZizConfParms &m, ZizConfId id);
    static std::string ParmsText(const ZizConfParms &m);
    // One member of a parsed JSON object into the map under `key`: a string member as it is; a
    // number member as the converter's text (none when it gives an empty one). 1 when stored.
    static int ParseParmString(tagZJSON *obj, ZizConfParms &m, const char *member, const char *key);
    static int ParseParmUint(tagZJSON *obj, ZizConfParms &m, const char *member, const char *key,
                             std::string (*conv)(long long));

    // Posts the notification with the conference's id and cookie (the room information when
    // `room`); a notification carrying the Conf2 twin name when the conference has the flag.
    void Post(const char *name, const char *conf2Name, tagZJSON *values, bool room = false);

    // The reply side of the join road (server objects' threads).
    void OnEntryReply(bool ok, const Common::String &ploniId, const Common::StrStrMap &attrs,
                      const Common::String &reason);

private:
    // The managed conference's start or join and its leave (ziz/ziz_conf2_core.cpp).
    uint32_t joinManaged(const std::string &roomId, const ZizConfParms &m, int start);
    void leaveManaged();
    uint32_t startRoom(const std::string &roomId);
    // The URI's map as the conference's own (nickname, "udid" the room).
    ZizConfParms takeUriParms(const ZizConfParms &m, const std::string &room, const char *displayName);
    void joinFailed(int reason, const std::string &detail);
    void didLeave(uint32_t reason);
    void memberNotes(const char *name, tagZJSON *actors, bool update, bool remove);
    // The leave's "cancel" to each user invited (Invite) who is not a member.
    void cancelInvitations();

    const ZizConfId _id;
    std::atomic<int32_t> _didLeave{0};
    std::atomic<int32_t> _joinDone{0};
    mutable std::mutex _mu;
    std::string _myId, _roomId, _roomId2, _stsLinkType, _stsLinkId, _clientId, _uri, _deliveryUri, _ploniId;
    std::string _title, _screen, _data;
    long long _number = 0;
    ZizConfParms _parms;
    std::map<std::string, std::string> _props;
    std::map<std::string, ZizConfMember> _members;
    std::set<std::string> _audioUnsubscribed;
    std::map<std::string, std::string> _eventLog;
    std::map<uint32_t, int64_t> _userEvents;
    std::set<std::string> _invited, _captures;
    std::map<std::string, std::pair<uint32_t, uint32_t>> _videoSubs;
    // Statistics sources; the quality data's buffer and room-client registration.
    mutable std::mutex _stsMu;
    Common::Handle<Common::NetSender> _conn;
    Common::Handle<Client::MediaSession> _media;
    std::string _kelvraBuf;
    int32_t _kelvraId = -1;
    Common::PathQualityVec _pathQualitys;
    std::atomic<bool> _pathQuery{false};
};

typedef Common::Handle<ZizConf> ZizConfPtr;

class ZizConfMgr {
public:
    // The process's manager, made on first use.
    static ZizConfMgr &Locate();

    uint32_t Init();
    void Destroy();
    bool ready() const;

    // A new conference in the table; empty before Init.
    ZizConfPtr GetConf();
    // The room join's scan and creation in one exclusive section: the first conference whose
    // "udid" is `udid` and whose relay-viewer mark equals `viewer` in `found` (nothing created),
    // else a new one. Empty (both) before Init.
    ZizConfPtr GetConfForRoom(const std::string &udid, bool viewer, ZizConfPtr &found);
    // Not found while leaving.
    ZizConfPtr FindConf(ZizConfId id);
    // Found while leaving too.
    ZizConfPtr FindConfX(ZizConfId id);
    // The conference whose room client's room is `roomId` (leaving ones too).
    ZizConfPtr FindByRoom(const std::string &roomId);
    // Marks it leaving and takes it out of the table; false when it was not there.
    bool Remove(ZizConfId id);
    uint32_t Count();

    void SetMyId(const std::string &id);
    std::string GetMyId();
    uint32_t GetAppId();
    std::string GetDomainId();
    void SetAppId(uint32_t appId, const std::string &domainId);
    // The merged video's layout from a JSON array of at most 16 {name, xpos, ypos, width,
    // height}, through the media client's merge-layout callback (ziz/ziz_conf_cmd.cpp); bit 0
    // set on success.
    uint32_t SetLayout(const char *json);

    // Regions: the channel entry's list, loaded by LoadRegion (no notification without a
    // handle); DumpRegion is a new JSON tree (the caller deletes it) or null while the default
    // region is outside 10 to 99.
    struct Region {
        int id = 0;
        std::string name, oid, desc;
    };
    void LoadRegion();
    void UpdateRegion(const Region &dft, const std::map<int, Region> &all);
    tagZJSON *DumpRegion();
    void SetRelayRoom(const std::string &relay, const std::string &room);
    std::string RelayRoom(const std::string &relay);
    // The relay address ("host:port") that serves the room; empty when none is known.
    std::string RoomRelay(const std::string &room);

    struct Impl;

private:
    ZizConfMgr();
    Impl *_impl;
};

} // namespace Pirol

// The room a relay address serves (learnt from the channel entry's replies); empty when none.
std::string Ziz_ConfRelayRoom(const char *peer);
// An online message of the conference service's types ("PLONInvite", "PLONNotify") as its
// notification: an invitation as "ZizConfInviteReceivedNotification", a cancelled one as
// "ZizConfCancelReceivedNotification" (cookie 0; the conference URI, the sender's URI and the
// message's other parameters as a JSON text); false for any other message.
bool Ziz_ConfOnMessage(const char *type, const Common::StrStrMap &params);

extern "C" {

uint32_t Ziz_ConfInit(void);
void Ziz_ConfDestroy(void);
void Ziz_ConfRelease(ZizConfId id);
uint32_t Ziz_ConfDbAttach(void);
uint32_t Ziz_ConfDbDetach(void);
int Ziz_ConfDbGetStsEnableInner(void);
int Ziz_ConfDbGetUseUidInner(void);
int Ziz_ConfDbSetMtuSize(int size);
int Ziz_ConfDbSetStsEnable(int flag);
int Ziz_ConfDbSetUseUid(int flag);
// The default room password: the component's setting, else the built-in one.
const char *Ziz_ConfDbGetRoomPwd(void);
int Ziz_ConfDbSetRoomPwd(const char *pwd);
// The channel entry's object id: the component's "ChannelEntry", else the built-in one.
const char *Ziz_ConfDbGetChannelEntry(void);
int Ziz_ConfDbSetChannelEntry(const char *oid);

// The room client's event callback (installed by Ziz_ConfInit).
void Ziz_ConfOnPlonEvent(int32_t replyFlag, int32_t event, const char *json, int32_t length);
// The carrier: logs the room client onto the cloud session's client (called at login) and off.
uint32_t Ziz_ConfCarrierAttach(void);
void Ziz_ConfCarrierDetach(void);
// The room client's datagram sender (peer: a room with a known relay, or "host:port"): 0 when sent.
int32_t Ziz_ConfCarrierUdpSend(const char *peer, const void *data, int32_t length);
// Which way the room's datagrams have gone through its relay since a conference took the room:
// bits ZIZ_CONF_RELAY_SEND and ZIZ_CONF_RELAY_RECV.
uint32_t Ziz_ConfCarrierRelayState(const char *room);
// Forgets the room's relay state (a conference takes the room).
void Ziz_ConfCarrierRelayReset(const char *room);

} // extern "C"

// The carrier's open socket to a relay ("host:port"); empty when none is open.
Common::Handle<Common::NetSender> Ziz_ConfCarrierPath(const std::string &peer);

namespace Pirol {
// The identity requests carry: the uid when the "CONFERENCE" component says so, else the URI.
std::string Ziz_ConfOwnIdentity();
int Ziz_ConfPlonsError(const Common::String &reason);
int Ziz_ConfPlonConfError(const Common::String &reason);
uint32_t Ziz_ConfFormatUri(std::string &out, const ZizConfParms &m);
uint32_t Ziz_ConfParseUri(const char *uri, ZizConfParms &m);
} // namespace Pirol
