// Plain value classes: the app's channel configuration, the arguments of the
// channel's requests to the conference bridge, two result records of the
// conference events, and the blank test of the engine's argument checks.
#import <Foundation/Foundation.h>

// The app's configuration of a channel join (nil: a new one).
@interface WexoChannelConfig : NSObject {
    void *_core;
}
// No instance variable stands behind these properties apart from _core, and the runtime used here
// adds no synthesised storage. A property added to this list therefore needs a hand-written getter
// and setter that keep its value through _core.
@property (nonatomic) BOOL publishLocalAudio;
@property (nonatomic) BOOL publishLocalVideo;
@property (nonatomic) BOOL volumeChangeNotify;
@property (nonatomic) int capacity;
@property (nonatomic) int heartbeatTime;
@property (nonatomic) int heartbeatTimeout;
@property (nonatomic) int frameRate;
// Divide in floating point when computing a ratio for this field: 16 / 9 is integer division and
// stores 1, while 16.0f / 9 stores about 1.778.
@property (nonatomic) float videoRatio;
@property (nonatomic) int defaultBitrate;
@property (nonatomic) NSInteger degradationMode;
// NSInteger here but int in WexoConfJoinParam. Where NSInteger has 64 bits, copying it across
// narrows the value: 4294967297 would arrive as 1, so keep it within the range of int.
@property (nonatomic) NSInteger maxResolution;
@property (nonatomic, copy) NSString *customVideoResolution;
@end

@interface WexoConfJoinParam : NSObject {
    void *_core;
}
// Declared copy: a mutable string handed in may be changed afterwards without altering the
// request.
@property (nonatomic, copy) NSString *channelId;
@property (nonatomic, copy) NSString *displayName;
@property (nonatomic) int regionId;
@property (nonatomic) int timeout;
@property (nonatomic) BOOL video;
@property (nonatomic) BOOL localAudio;
@property (nonatomic) BOOL localVideo;
@property (nonatomic, copy) NSString *webCastingUri;
@property (nonatomic) int capacity;
// Strong, unlike displayName above, promises to keep the object but not to take a snapshot. Pass
// an immutable string here and in token, so that the request cannot depend on later edits.
@property (nonatomic, strong) NSString *password;
@property (nonatomic, strong) NSString *token;
@property (nonatomic) int maxResolution;
@property (nonatomic) BOOL smoothMode;
@property (nonatomic) BOOL joinUriMode;
@property (nonatomic) NSInteger degradationMode;
@property (nonatomic) int heartbeatTime;
@property (nonatomic) int heartbeatTimeout;
@property (nonatomic) int customRole;
@property (nonatomic) int customState;
@property (nonatomic) int frameRate;
@property (nonatomic) int maxBitrate;
@property (nonatomic, copy) NSString *customProperty;
@property (nonatomic, copy) NSString *resolutionInfo;
@property (nonatomic) float imageRatio;
@property (nonatomic) int defaultBitrate;
@end

@interface WexoConfMediaParam : NSObject {
    void *_core;
}
@property (nonatomic) NSInteger type;
@property (nonatomic) NSInteger confId;
@property (nonatomic) BOOL on;
@property (nonatomic, strong) NSString *userId;
@property (nonatomic, strong) NSString *uri;
@property (nonatomic, strong) NSString *camera;
@property (nonatomic, strong) NSString *recordParam;
@property (nonatomic) float ratio;
@property (nonatomic) int screenShareBitrate;
@property (nonatomic) int screenShareFrameRate;
@property (nonatomic) int screenShareResolution;
@property (nonatomic) int pictureWidth;
@property (nonatomic) int pictureHeight;
@property (nonatomic) int pictureSize;
@property (nonatomic) int frameRate;
@end

@interface WexoConfLeaveParam : NSObject {
    void *_core;
}
@property (nonatomic) NSInteger type;
@property (nonatomic) NSInteger confId;
@end

@interface WexoConfMessageParam : NSObject {
    void *_core;
}
@property (nonatomic) NSInteger confId;
// Text, where the media and leave parameters have an integer under the same name; the two kinds of
// type cannot be exchanged.
@property (nonatomic, copy) NSString *type;
@property (nonatomic, copy) NSString *toUserID;
@property (nonatomic, copy) NSString *content;
@end

@interface WexoConfStatisticsParam : NSObject {
    void *_core;
}
@property (nonatomic) NSInteger confId;
// User ids; the array is a copy of the list (set it again after changing it).
@property (nonatomic, strong) NSMutableArray *partArray;
@end

@interface WexoConfQueryParam : NSObject {
    void *_core;
}
@property (nonatomic, copy) NSString *channelId;
@end

@interface WexoConfJoinExParam : NSObject {
    void *_core;
}
@property (nonatomic, copy) NSString *confUri;
@property (nonatomic, copy) NSString *displayName;
@property (nonatomic, copy) NSString *password;
@property (nonatomic) int role;
@end

@interface WexoConfCmdParam : NSObject {
    void *_core;
}
@property (nonatomic) NSInteger confId;
// confSendCmd: writes the completed name back here. "mute" becomes "ZizConfCmdmute" and stays so
// after the call; sending the same object again leaves it alone, because it now begins with "Ziz".
@property (nonatomic, copy) NSString *cmdName;
@property (nonatomic, copy) NSString *cmdParam;
@end

@interface WexoConfCustomPropertyParam : NSObject {
    void *_core;
}
@property (nonatomic) NSInteger confId;
@property (nonatomic, copy) NSString *customProperty;
@end

@interface WexoConfInviteSipUserParam : NSObject {
    void *_core;
}
@property (nonatomic) NSInteger channelNumber;
@property (nonatomic, copy) NSString *userId;
@property (nonatomic, copy) NSString *password;
@property (nonatomic, copy) NSString *callerNum;
@property (nonatomic, copy) NSString *coreNetId;
@property (nonatomic, copy) NSString *param;
@end

@interface WexoConfRegion : NSObject {
    void *_core;
}
@property (nonatomic) int rid;
@property (nonatomic, copy) NSString *name;
// Separate from NSObject's description, which %@ formatting calls. Renaming this property to
// description would change how the object prints.
@property (nonatomic, copy) NSString *desc;
@end

@interface WexoConfClientInitResult : NSObject {
    void *_core;
}
@property (nonatomic) BOOL result;
@end

@interface NSString (IsEmpty)
// YES for nil, the null object, or a string with nothing left once white space
// and line breaks are trimmed from both ends.
+ (BOOL)isEmpty:(id)value;
// isEmpty: is a class method with the value as its argument because a message to nil returns 0: an
// instance method would answer NO for a nil string. Thus nil, "" and " \n" give YES, and " a "
// gives NO, since "a" is left after trimming.
@end
