// Conference results and room events as typed objects: WexoConfNotify reads
// one notification (a name and a JSON text of Ziz*Key fields), sets `type`
// and fills at most one event property. Every object is made with alloc/init,
// so fields start as 0, NO or nil; strings are copied unless marked strong.
#import <Foundation/Foundation.h>

@class WexoConfRegion;
// Forward declarations are enough for the pointers below; code that reads a region's or a client
// init result's own properties needs the import that defines the class.
@class WexoConfClientInitResult;

// The values are written out because `type` is a plain NSInteger that apps may compare as a
// number, so inserting a case in the middle must not shift the later ones. The cancel-reservation,
// SGW invite and cancel-received cases have no event property of the same name, so for them `type`
// carries the message.
typedef NS_ENUM(NSInteger, WexoConfNotifyType) {
    // Shares its value with a zeroed NSInteger, so a `type` of 0 tells nothing on an object that
    // has not been through initWithData:json:.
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
@interface WexoConfPartp : NSObject {
    NSString *_userId;
    NSString *_uri;
    NSString *_displayName;
    int _state;
    int _role;
    NSString *_screenRenderId;
}
@property (nonatomic, copy) NSString *userId;
@property (nonatomic, copy) NSString *uri;
@property (nonatomic, copy) NSString *displayName;
// Test single bits with & and not with ==: a state of 6 holds the bits 2 and 4, so `state & 4` is
// non-zero while `state == 4` is false.
@property (nonatomic) int state; // member state bits
@property (nonatomic) int role;  // member role bits
@property (nonatomic, copy) NSString *screenRenderId;
@end

@interface WexoConfJoinOk : NSObject {
    NSString *_confUri;
    NSInteger _confId;
    NSInteger _number;
    int _viewMode;
    int _qualityGrade;
    BOOL _videoSquare;
    NSString *_title;
    NSString *_deliveryUri;
    NSString *_screenUserUri;
    NSString *_screenUserId;
    NSString *_screenRenderId;
    WexoConfRegion *_region;
    NSString *_data;
    NSArray *_partps;
    NSString *_customProperty;
    NSString *_sessionId;
}
@property (nonatomic, copy) NSString *confUri;
@property (nonatomic) NSInteger confId;
// Kept at NSInteger width like confId; storing either in an int can cut off high bits on 64-bit
// platforms.
@property (nonatomic) NSInteger number;
@property (nonatomic) int viewMode;
@property (nonatomic) int qualityGrade;
@property (nonatomic) BOOL videoSquare;
@property (nonatomic, copy) NSString *title;
@property (nonatomic, copy) NSString *deliveryUri;
@property (nonatomic, copy) NSString *screenUserUri;
@property (nonatomic, copy) NSString *screenUserId;
@property (nonatomic, copy) NSString *screenRenderId;
// Held by reference, so a change made through this pointer is seen by every other holder of the
// same region.
@property (nonatomic, strong) WexoConfRegion *region;
@property (nonatomic, copy) NSString *data; // the custom property as sent
// Strong and not copied: if a mutable array is assigned, later edits to it show here. The element
// class is not part of the type, so the compiler does not catch a wrong element.
@property (nonatomic, strong) NSArray *partps; // of WexoConfPartp
// As an example of the decoding, "aGk=" in `data` reads as "hi". Undecodable text and an empty
// property both come out as "" from transUserData:, so look at `data` when the two must be told
// apart.
@property (nonatomic, copy) NSString *customProperty; // `data` decoded
@property (nonatomic, copy) NSString *sessionId;
@end

@interface WexoConfJoinFail : NSObject {
    NSInteger _confId;
    NSInteger _number;
    int _event;
    int _reason;
}
@property (nonatomic) NSInteger confId;
@property (nonatomic) NSInteger number;
// Both codes start at 0, so a 0 does not by itself prove that the notification carried a value.
@property (nonatomic) int event;
@property (nonatomic) int reason;
@end

@interface WexoConfLeave : NSObject {
    NSInteger _confId;
    NSInteger _number;
    int _event;
    int _reason;
}
@property (nonatomic) NSInteger confId;
@property (nonatomic) NSInteger number;
@property (nonatomic) int event;
@property (nonatomic) int reason;
@end

@interface WexoConfStop : NSObject {
    NSInteger _number;
    int _reason;
    NSString *_reasonDescription;
}
// There is no confId here, unlike in the leave event, so the conference that stopped has to be
// found by its number.
@property (nonatomic) NSInteger number;
@property (nonatomic) int reason;
// Strong, so a mutable string assigned here stays shared with whoever assigned it.
@property (nonatomic, strong) NSString *reasonDescription;
@end

@interface WexoConfQueryOk : NSObject {
    NSString *_channelId;
    NSInteger _number;
    int _capacity;
    NSString *_title;
    BOOL _video;
    WexoConfRegion *_region;
    int _clientCount;
    double _startTime;
    NSMutableArray *_members;
}
// Stays nil after parsing, so match the result to its conference by `number`.
@property (nonatomic, copy) NSString *channelId; // not set from the notification
@property (nonatomic) NSInteger number;
@property (nonatomic) int capacity;
@property (nonatomic, copy) NSString *title;
@property (nonatomic) BOOL video;
@property (nonatomic, strong) WexoConfRegion *region;
// A separate value from members.count; nothing in this class keeps the two equal, so do not use it
// as a bound for indexing `members`.
@property (nonatomic) int clientCount;
@property (nonatomic) double startTime;
// The getter hands out the live array. Changing it while another piece of code enumerates it
// raises an exception, so take a copy before editing or passing it to another thread. Unlike
// `partps` of the join result, it has no names, states or roles.
@property (nonatomic, strong) NSMutableArray *members; // user ids (NSString)
@end

@interface WexoConfQueryFail : NSObject {
    NSString *_channelId;
    int _reason;
    NSString *_detailReason;
}
// The failure has no `number`, so it cannot be paired with a successful query result by that
// field.
@property (nonatomic, copy) NSString *channelId;
@property (nonatomic) int reason;
@property (nonatomic, copy) NSString *detailReason;
@end

@interface WexoConfAddParticipant : NSObject {
    NSInteger _confId;
    NSInteger _number;
    WexoConfPartp *_partp;
}
@property (nonatomic) NSInteger confId;
@property (nonatomic) NSInteger number;
// Has the same shape as the removal event, so the notification's `type`, or which of the two
// properties is set, tells an arrival from a departure.
@property (nonatomic, strong) WexoConfPartp *partp;
@end

@interface WexoConfRemoveParticipant : NSObject {
    NSInteger _confId;
    NSInteger _number;
    WexoConfPartp *_partp;
}
@property (nonatomic) NSInteger confId;
@property (nonatomic) NSInteger number;
@property (nonatomic, strong) WexoConfPartp *partp;
@end

@interface WexoConfParticipantChanged : NSObject {
    NSInteger _confId;
    NSInteger _number;
    NSString *_uri;
    NSString *_userId;
    int _state;
    int _role;
    NSString *_displayName;
}
@property (nonatomic) NSInteger confId;
@property (nonatomic) NSInteger number;
@property (nonatomic, copy) NSString *uri;
@property (nonatomic, copy) NSString *userId;
// The member's fields sit directly in this event and there is no screenRenderId among them; code
// that updates a stored WexoConfPartp from it should leave that field as it was.
@property (nonatomic) int state;
@property (nonatomic) int role;
@property (nonatomic, copy) NSString *displayName;
@end

@interface WexoConfVolumeChanged : NSObject {
    NSInteger _confId;
    NSInteger _number;
    NSDictionary *_dicVolume;
}
@property (nonatomic) NSInteger confId;
@property (nonatomic) NSInteger number;
// The values keep whatever class the JSON gave them, so check it before sending intValue: an
// NSNull would raise an unrecognized selector exception. A user id that is missing yields nil,
// whose intValue is 0, which looks the same as a volume of 0.
@property (nonatomic, strong) NSDictionary *dicVolume; // user id to the volume value as sent
@end

@interface WexoConfErrorEvent : NSObject {
    NSInteger _confId;
    NSInteger _number;
    int _event;
    int _reason;
}
@property (nonatomic) NSInteger confId;
@property (nonatomic) NSInteger number;
@property (nonatomic) int event;
@property (nonatomic) int reason;
@end

@interface WexoConfPropChange : NSObject {
    NSInteger _confId;
    NSInteger _number;
    NSString *_title;
    NSString *_screenUserUri;
    NSString *_screenUserId;
    NSString *_screenRenderId;
    NSString *_customProperty;
}
@property (nonatomic) NSInteger confId;
@property (nonatomic) NSInteger number;
// A text that was not filled is nil while an empty one is "", and `length` is 0 for both; compare
// with nil before overwriting a stored value.
@property (nonatomic, copy) NSString *title;
@property (nonatomic, copy) NSString *screenUserUri;
@property (nonatomic, copy) NSString *screenUserId;
@property (nonatomic, copy) NSString *screenRenderId;
// No raw form is kept beside it, unlike `data` in the join result.
@property (nonatomic, copy) NSString *customProperty;
@end

// Value classes for apps; no notification fills them.
@interface WexoConfSetRole : NSObject {
    NSInteger _confId;
    NSString *_userId;
    int _maskRole;
    int _role;
    int _maskCustomRole;
    int _customRole;
}
@property (nonatomic) NSInteger confId;
@property (nonatomic, copy) NSString *userId;
// A new object has no bit set in either mask until the app assigns one.
@property (nonatomic) int maskRole;
@property (nonatomic) int role;
@property (nonatomic) int maskCustomRole;
@property (nonatomic) int customRole;
@end

@interface WexoConfSetState : NSObject {
    NSInteger _confId;
    NSString *_userId;
    int _maskState;
    int _state;
    int _maskCustomState;
    int _customState;
}
@property (nonatomic) NSInteger confId;
@property (nonatomic, copy) NSString *userId;
// Starts at 0 like the custom mask, and the two mask and value pairs are stored independently of
// each other.
@property (nonatomic) int maskState;
@property (nonatomic) int state;
@property (nonatomic) int maskCustomState;
@property (nonatomic) int customState;
@end

@interface WexoConfKick : NSObject {
    NSInteger _confId;
    NSString *_userId;
}
@property (nonatomic) NSInteger confId;
@property (nonatomic, copy) NSString *userId;
@end

@interface WexoConfMessageReceived : NSObject {
    NSInteger _confId;
    NSInteger _number;
    NSString *_type;
    NSString *_fromUserId;
    NSString *_content;
}
@property (nonatomic) NSInteger confId;
@property (nonatomic) NSInteger number;
// A text, not the numeric `type` of WexoConfNotify; compare it with isEqualToString:, since ==
// compares pointers.
@property (nonatomic, copy) NSString *type;
@property (nonatomic, copy) NSString *fromUserId;
@property (nonatomic, copy) NSString *content;
@end

@interface WexoConfPartpNetStatus : NSObject {
    NSString *_userId;
    int _status;
    BOOL _isUpstream;
}
@property (nonatomic, copy) NSString *userId;
@property (nonatomic) int status;
// An entry describes one direction, so a table of these needs userId and isUpstream together as
// its key; with userId alone, one direction could overwrite the other.
@property (nonatomic) BOOL isUpstream;
@end

@interface WexoConfNetWorkStatusChanged : NSObject {
    NSInteger _confId;
    NSInteger _number;
    NSMutableArray *_partpNetStatusList;
}
@property (nonatomic) NSInteger confId;
@property (nonatomic) NSInteger number;
@property (nonatomic, strong) NSMutableArray *partpNetStatusList; // of WexoConfPartpNetStatus
@end

@interface WexoConfInviteReceived : NSObject {
    NSString *_confUri;
    WexoConfPartp *_inviter;
    NSString *_serialNumber;
    NSDictionary *_extraMap;
}
@property (nonatomic, copy) NSString *confUri;
@property (nonatomic, strong) WexoConfPartp *inviter;
// Text, so leading zeros survive; turning "007" into an integer would give 7 and no longer match.
@property (nonatomic, copy) NSString *serialNumber;
// A lookup in a nil map also gives nil, so test the map itself when a missing key must be told
// from unreadable extra information.
@property (nonatomic, strong) NSDictionary *extraMap; // nil when the extra information is not a JSON text
@end

@interface WexoConfNotify : NSObject {
    NSInteger _type;
    WexoConfJoinOk *_joinOk;
    WexoConfClientInitResult *_clientInitResult;
    WexoConfJoinFail *_joinFail;
    WexoConfLeave *_leave;
    WexoConfQueryOk *_queryOk;
    WexoConfQueryFail *_queryFail;
    WexoConfAddParticipant *_addParticipant;
    WexoConfRemoveParticipant *_removeParticipant;
    WexoConfStop *_stop;
    WexoConfParticipantChanged *_participantChanged;
    WexoConfVolumeChanged *_volumeChanged;
    WexoConfErrorEvent *_errorEvent;
    WexoConfPropChange *_propChange;
    WexoConfMessageReceived *_messageReceived;
    WexoConfNetWorkStatusChanged *_netStatus;
    WexoConfPartpNetStatus *_partpNetStatus;
    WexoConfInviteReceived *_inviteReceived;
}
// canDeal: looks at the prefix alone, so a name it accepts can still end up as -1 here; a switch
// over `type` needs a default branch.
@property (nonatomic) NSInteger type; // a WexoConfNotifyType; -1 for a name it does not know
// Properties of events that did not occur are nil, and messages to nil return 0: reading
// joinFail.reason after a successful join gives 0 and no error. Check `type` or the property
// before trusting a number from it.
@property (nonatomic, strong) WexoConfJoinOk *joinOk;
// Names that begin with "ZizCliProvision" also begin with "ZizCli", so canDeal: of WexoCliNotify
// accepts them too. A dispatcher that stops at the first class to answer YES must ask
// WexoConfNotify first, or provisioning results never get here.
@property (nonatomic, strong) WexoConfClientInitResult *clientInitResult;
@property (nonatomic, strong) WexoConfJoinFail *joinFail;
@property (nonatomic, strong) WexoConfLeave *leave;
@property (nonatomic, strong) WexoConfQueryOk *queryOk;
@property (nonatomic, strong) WexoConfQueryFail *queryFail;
@property (nonatomic, strong) WexoConfAddParticipant *addParticipant;
@property (nonatomic, strong) WexoConfRemoveParticipant *removeParticipant;
// No WexoConfNotifyType is named after it, so recognise this event by the property not being nil.
@property (nonatomic, strong) WexoConfStop *stop;
@property (nonatomic, strong) WexoConfParticipantChanged *participantChanged;
@property (nonatomic, strong) WexoConfVolumeChanged *volumeChanged;
@property (nonatomic, strong) WexoConfErrorEvent *errorEvent;
@property (nonatomic, strong) WexoConfPropChange *propChange;
@property (nonatomic, strong) WexoConfMessageReceived *messageReceived;
// Goes with WexoConfNotifyTypeConfNetWorkStatusChanged despite the shorter name; the members'
// values are in its partpNetStatusList.
@property (nonatomic, strong) WexoConfNetWorkStatusChanged *netStatus;
@property (nonatomic, strong) WexoConfPartpNetStatus *partpNetStatus; // never set; for apps
@property (nonatomic, strong) WexoConfInviteReceived *inviteReceived;

// The name begins with "ZizConf", "ZizSgw" or "ZizCliProvision" (NO for NULL).
+ (BOOL)canDeal:(const char *)name;
// From a notification name and its JSON text (either may be NULL).
- (instancetype)initWithData:(const char *)name json:(const char *)json;
// The custom property as text: base64 read as UTF-8; "" for nil, empty or undecodable text.
- (NSString *)transUserData:(NSString *)text;
@end
