#import "public_api/objc/WexoConfNotify.h"
#import "public_api/objc/WexoParams.h"

#include "public_api/objc/wexo_objc_convert.h"
#include "public_api/objc/wexo_objc_core_conf_notify.h"

WEXO_OBJC_CORE_TABLE_DEFINE(ConfNotify)

namespace {

namespace api = wexo::api;
using wexo::objc::string;

// The ObjC objects are filled once from the core's, each field converted;
// null parts stay nil.
WexoConfPartp *partpOf(const std::shared_ptr<api::WexoConfPartp> &c)
{
    if (!c)
        return nil;
    WexoConfPartp *p = [[[WexoConfPartp alloc] init] autorelease];
    p.userId = string(c->userId);
    p.uri = string(c->uri);
    p.displayName = string(c->displayName);
    p.state = c->state;
    p.role = c->role;
    p.screenRenderId = string(c->screenRenderId);
    return p;
}

WexoConfRegion *regionOf(const std::shared_ptr<api::WexoConfRegion> &c)
{
    if (!c)
        return nil;
    WexoConfRegion *r = [[[WexoConfRegion alloc] init] autorelease];
    r.rid = c->rid;
    r.name = string(c->name);
    r.desc = string(c->desc);
    return r;
}

NSDictionary *dictionaryOf(const api::JsonObj &c)
{
    if (!c)
        return nil;
    id v = wexo::objc::object(c.get());
    return [v isKindOfClass:[NSDictionary class]] ? v : nil;
}

template <class Outcome> Outcome *outcomeOf(const api::WexoConfOutcome *c)
{
    if (!c)
        return nil;
    Outcome *e = [[[Outcome alloc] init] autorelease];
    e.confId = c->confId;
    e.number = c->number;
    e.event = c->event;
    e.reason = c->reason;
    return e;
}

template <class PartpEvent> PartpEvent *partpEventOf(const api::WexoConfPartpEvent *c)
{
    if (!c)
        return nil;
    PartpEvent *e = [[[PartpEvent alloc] init] autorelease];
    e.confId = c->confId;
    e.number = c->number;
    e.partp = partpOf(c->partp);
    return e;
}

WexoConfJoinOk *joinOkOf(const api::WexoConfJoinOk *c)
{
    if (!c)
        return nil;
    WexoConfJoinOk *e = [[[WexoConfJoinOk alloc] init] autorelease];
    e.confUri = string(c->confUri);
    e.confId = c->confId;
    e.number = c->number;
    e.viewMode = c->viewMode;
    e.qualityGrade = c->qualityGrade;
    e.videoSquare = c->videoSquare;
    e.title = string(c->title);
    e.deliveryUri = string(c->deliveryUri);
    e.screenUserUri = string(c->screenUserUri);
    e.screenUserId = string(c->screenUserId);
    e.screenRenderId = string(c->screenRenderId);
    e.region = regionOf(c->region);
    e.data = string(c->data);
    NSMutableArray *partps = [NSMutableArray arrayWithCapacity:c->partps.size()];
    for (const auto &p : c->partps)
        if (WexoConfPartp *o = partpOf(p))
            [partps addObject:o];
    e.partps = partps;
    e.customProperty = string(c->customProperty);
    e.sessionId = string(c->sessionId);
    return e;
}

WexoConfClientInitResult *clientInitResultOf(const api::WexoConfClientInitResult *c)
{
    if (!c)
        return nil;
    WexoConfClientInitResult *e = [[[WexoConfClientInitResult alloc] init] autorelease];
    e.result = c->result;
    return e;
}

WexoConfStop *stopOf(const api::WexoConfStop *c)
{
    if (!c)
        return nil;
    WexoConfStop *e = [[[WexoConfStop alloc] init] autorelease];
    e.number = c->number;
    e.reason = c->reason;
    e.reasonDescription = string(c->reasonDescription);
    return e;
}

WexoConfQueryOk *queryOkOf(const api::WexoConfQueryOk *c)
{
    if (!c)
        return nil;
    WexoConfQueryOk *e = [[[WexoConfQueryOk alloc] init] autorelease];
    e.channelId = string(c->channelId);
    e.number = c->number;
    e.capacity = c->capacity;
    e.title = string(c->title);
    e.video = c->video;
    e.region = regionOf(c->region);
    e.clientCount = c->clientCount;
    e.startTime = c->startTime;
    NSMutableArray *members = [NSMutableArray arrayWithCapacity:c->members.size()];
    for (const auto &m : c->members)
        if (NSString *s = string(m))
            [members addObject:s];
    e.members = members;
    return e;
}

WexoConfQueryFail *queryFailOf(const api::WexoConfQueryFail *c)
{
    if (!c)
        return nil;
    WexoConfQueryFail *e = [[[WexoConfQueryFail alloc] init] autorelease];
    e.channelId = string(c->channelId);
    e.reason = c->reason;
    e.detailReason = string(c->detailReason);
    return e;
}

WexoConfParticipantChanged *participantChangedOf(const api::WexoConfParticipantChanged *c)
{
    if (!c)
        return nil;
    WexoConfParticipantChanged *e = [[[WexoConfParticipantChanged alloc] init] autorelease];
    e.confId = c->confId;
    e.number = c->number;
    e.uri = string(c->uri);
    e.userId = string(c->userId);
    e.state = c->state;
    e.role = c->role;
    e.displayName = string(c->displayName);
    return e;
}

WexoConfVolumeChanged *volumeChangedOf(const api::WexoConfVolumeChanged *c)
{
    if (!c)
        return nil;
    WexoConfVolumeChanged *e = [[[WexoConfVolumeChanged alloc] init] autorelease];
    e.confId = c->confId;
    e.number = c->number;
    e.dicVolume = dictionaryOf(c->dicVolume);
    return e;
}

WexoConfPropChange *propChangeOf(const api::WexoConfPropChange *c)
{
    if (!c)
        return nil;
    WexoConfPropChange *e = [[[WexoConfPropChange alloc] init] autorelease];
    e.confId = c->confId;
    e.number = c->number;
    e.title = string(c->title);
    e.screenUserUri = string(c->screenUserUri);
    e.screenUserId = string(c->screenUserId);
    e.screenRenderId = string(c->screenRenderId);
    e.customProperty = string(c->customProperty);
    return e;
}

WexoConfMessageReceived *messageReceivedOf(const api::WexoConfMessageReceived *c)
{
    if (!c)
        return nil;
    WexoConfMessageReceived *e = [[[WexoConfMessageReceived alloc] init] autorelease];
    e.confId = c->confId;
    e.number = c->number;
    e.type = string(c->type);
    e.fromUserId = string(c->fromUserId);
    e.content = string(c->content);
    return e;
}

WexoConfPartpNetStatus *partpNetStatusOf(const api::WexoConfPartpNetStatus *c)
{
    if (!c)
        return nil;
    WexoConfPartpNetStatus *e = [[[WexoConfPartpNetStatus alloc] init] autorelease];
    e.userId = string(c->userId);
    e.status = c->status;
    e.isUpstream = c->isUpstream;
    return e;
}

WexoConfNetWorkStatusChanged *netStatusOf(const api::WexoConfNetWorkStatusChanged *c)
{
    if (!c)
        return nil;
    WexoConfNetWorkStatusChanged *e = [[[WexoConfNetWorkStatusChanged alloc] init] autorelease];
    e.confId = c->confId;
    e.number = c->number;
    NSMutableArray *list = [NSMutableArray arrayWithCapacity:c->partpNetStatusList.size()];
    for (const auto &s : c->partpNetStatusList)
        if (WexoConfPartpNetStatus *o = partpNetStatusOf(s.get()))
            [list addObject:o];
    e.partpNetStatusList = list;
    return e;
}

WexoConfInviteReceived *inviteReceivedOf(const api::WexoConfInviteReceived *c)
{
    if (!c)
        return nil;
    WexoConfInviteReceived *e = [[[WexoConfInviteReceived alloc] init] autorelease];
    e.confUri = string(c->confUri);
    e.inviter = partpOf(c->inviter);
    e.serialNumber = string(c->serialNumber);
    e.extraMap = dictionaryOf(c->extraMap);
    return e;
}

} // namespace

@implementation WexoConfPartp
@synthesize userId = _userId, uri = _uri, displayName = _displayName, state = _state, role = _role,
            screenRenderId = _screenRenderId;
- (void)dealloc
{
    [_userId release];
    [_uri release];
    [_displayName release];
    [_screenRenderId release];
    [super dealloc];
}
@end

@implementation WexoConfJoinOk
@synthesize confUri = _confUri, confId = _confId, number = _number, viewMode = _viewMode,
            qualityGrade = _qualityGrade, videoSquare = _videoSquare, title = _title, deliveryUri = _deliveryUri,
            screenUserUri = _screenUserUri, screenUserId = _screenUserId, screenRenderId = _screenRenderId,
            region = _region, data = _data, partps = _partps, customProperty = _customProperty,
            sessionId = _sessionId;
- (void)dealloc
{
    [_confUri release];
    [_title release];
    [_deliveryUri release];
    [_screenUserUri release];
    [_screenUserId release];
    [_screenRenderId release];
    [_region release];
    [_data release];
    [_partps release];
    [_customProperty release];
    [_sessionId release];
    [super dealloc];
}
@end

@implementation WexoConfJoinFail
@synthesize confId = _confId, number = _number, event = _event, reason = _reason;
@end

@implementation WexoConfLeave
@synthesize confId = _confId, number = _number, event = _event, reason = _reason;
@end

@implementation WexoConfStop
@synthesize number = _number, reason = _reason, reasonDescription = _reasonDescription;
- (void)dealloc
{
    [_reasonDescription release];
    [super dealloc];
}
@end

@implementation WexoConfQueryOk
@synthesize channelId = _channelId, number = _number, capacity = _capacity, title = _title, video = _video,
            region = _region, clientCount = _clientCount, startTime = _startTime, members = _members;
- (void)dealloc
{
    [_channelId release];
    [_title release];
    [_region release];
    [_members release];
    [super dealloc];
}
@end

@implementation WexoConfQueryFail
@synthesize channelId = _channelId, reason = _reason, detailReason = _detailReason;
- (void)dealloc
{
    [_channelId release];
    [_detailReason release];
    [super dealloc];
}
@end

@implementation WexoConfAddParticipant
@synthesize confId = _confId, number = _number, partp = _partp;
- (void)dealloc
{
    [_partp release];
    [super dealloc];
}
@end

@implementation WexoConfRemoveParticipant
@synthesize confId = _confId, number = _number, partp = _partp;
- (void)dealloc
{
    [_partp release];
    [super dealloc];
}
@end

@implementation WexoConfParticipantChanged
@synthesize confId = _confId, number = _number, uri = _uri, userId = _userId, state = _state, role = _role,
            displayName = _displayName;
- (void)dealloc
{
    [_uri release];
    [_userId release];
    [_displayName release];
    [super dealloc];
}
@end

@implementation WexoConfVolumeChanged
@synthesize confId = _confId, number = _number, dicVolume = _dicVolume;
- (void)dealloc
{
    [_dicVolume release];
    [super dealloc];
}
@end

@implementation WexoConfErrorEvent
@synthesize confId = _confId, number = _number, event = _event, reason = _reason;
@end

@implementation WexoConfPropChange
@synthesize confId = _confId, number = _number, title = _title, screenUserUri = _screenUserUri,
            screenUserId = _screenUserId, screenRenderId = _screenRenderId, customProperty = _customProperty;
- (void)dealloc
{
    [_title release];
    [_screenUserUri release];
    [_screenUserId release];
    [_screenRenderId release];
    [_customProperty release];
    [super dealloc];
}
@end

@implementation WexoConfSetRole
@synthesize confId = _confId, userId = _userId, maskRole = _maskRole, role = _role, maskCustomRole = _maskCustomRole,
            customRole = _customRole;
- (void)dealloc
{
    [_userId release];
    [super dealloc];
}
@end

@implementation WexoConfSetState
@synthesize confId = _confId, userId = _userId, maskState = _maskState, state = _state,
            maskCustomState = _maskCustomState, customState = _customState;
- (void)dealloc
{
    [_userId release];
    [super dealloc];
}
@end

@implementation WexoConfKick
@synthesize confId = _confId, userId = _userId;
- (void)dealloc
{
    [_userId release];
    [super dealloc];
}
@end

@implementation WexoConfMessageReceived
@synthesize confId = _confId, number = _number, type = _type, fromUserId = _fromUserId, content = _content;
- (void)dealloc
{
    [_type release];
    [_fromUserId release];
    [_content release];
    [super dealloc];
}
@end

@implementation WexoConfPartpNetStatus
@synthesize userId = _userId, status = _status, isUpstream = _isUpstream;
- (void)dealloc
{
    [_userId release];
    [super dealloc];
}
@end

@implementation WexoConfNetWorkStatusChanged
@synthesize confId = _confId, number = _number, partpNetStatusList = _partpNetStatusList;
- (void)dealloc
{
    [_partpNetStatusList release];
    [super dealloc];
}
@end

@implementation WexoConfInviteReceived
@synthesize confUri = _confUri, inviter = _inviter, serialNumber = _serialNumber, extraMap = _extraMap;
- (void)dealloc
{
    [_confUri release];
    [_inviter release];
    [_serialNumber release];
    [_extraMap release];
    [super dealloc];
}
@end

@implementation WexoConfNotify
@synthesize type = _type, joinOk = _joinOk, clientInitResult = _clientInitResult, joinFail = _joinFail,
            leave = _leave, queryOk = _queryOk, queryFail = _queryFail, addParticipant = _addParticipant,
            removeParticipant = _removeParticipant, stop = _stop, participantChanged = _participantChanged,
            volumeChanged = _volumeChanged, errorEvent = _errorEvent, propChange = _propChange,
            messageReceived = _messageReceived, netStatus = _netStatus, partpNetStatus = _partpNetStatus,
            inviteReceived = _inviteReceived;

+ (BOOL)canDeal:(const char *)name
{
    return wexoObjcCoreConfNotify().canDeal(name) ? YES : NO;
}

- (instancetype)initWithData:(const char *)name json:(const char *)json
{
    if (!(self = [super init]))
        return nil;
    const api::WexoConfNotify c = wexoObjcCoreConfNotify().initWithData(name, json);
    self.type = c.type;
    self.joinOk = joinOkOf(c.joinOk.get());
    self.clientInitResult = clientInitResultOf(c.clientInitResult.get());
    self.joinFail = outcomeOf<WexoConfJoinFail>(c.joinFail.get());
    self.leave = outcomeOf<WexoConfLeave>(c.leave.get());
    self.queryOk = queryOkOf(c.queryOk.get());
    self.queryFail = queryFailOf(c.queryFail.get());
    self.addParticipant = partpEventOf<WexoConfAddParticipant>(c.addParticipant.get());
    self.removeParticipant = partpEventOf<WexoConfRemoveParticipant>(c.removeParticipant.get());
    self.stop = stopOf(c.stop.get());
    self.participantChanged = participantChangedOf(c.participantChanged.get());
    self.volumeChanged = volumeChangedOf(c.volumeChanged.get());
    self.errorEvent = outcomeOf<WexoConfErrorEvent>(c.errorEvent.get());
    self.propChange = propChangeOf(c.propChange.get());
    self.messageReceived = messageReceivedOf(c.messageReceived.get());
    self.netStatus = netStatusOf(c.netStatus.get());
    self.partpNetStatus = partpNetStatusOf(c.partpNetStatus.get());
    self.inviteReceived = inviteReceivedOf(c.inviteReceived.get());
    return self;
}

- (NSString *)transUserData:(NSString *)text
{
    return string(wexoObjcCoreConfNotify().transUserData(wexo::objc::text(text)));
}

- (void)dealloc
{
    [_joinOk release];
    [_clientInitResult release];
    [_joinFail release];
    [_leave release];
    [_queryOk release];
    [_queryFail release];
    [_addParticipant release];
    [_removeParticipant release];
    [_stop release];
    [_participantChanged release];
    [_volumeChanged release];
    [_errorEvent release];
    [_propChange release];
    [_messageReceived release];
    [_netStatus release];
    [_partpNetStatus release];
    [_inviteReceived release];
    [super dealloc];
}
@end
