// WexoChannelParticipant: one member of a channel's room, the local user
// included; it starts and stops the canvas that shows its member. UserInfo:
// the snapshot of a participant handed to the app's callbacks.
#import <Foundation/Foundation.h>

@class WexoChannel;
@class WexoMediaDevice;
@class WexoVideoCanvas;

@interface UserInfo : NSObject {
    void *_core;
}
@property (nonatomic, copy) NSString *uid;
@property (nonatomic) BOOL publishLocalAudio;
@property (nonatomic) BOOL publishLocalVideo;
@property (nonatomic) int pictureSize;
@property (nonatomic) int netStatus;
@end

@interface WexoChannelParticipant : NSObject {
    void *_core;
}
- (instancetype)initWithSelf:(BOOL)isSelf rtcChannel:(WexoChannel *)channel mediaDevice:(WexoMediaDevice *)mediaDevice;
@property (nonatomic, strong) NSString *userId;
@property (nonatomic, strong) NSString *renderId;
@property (nonatomic, strong) NSString *displayName;
@property (nonatomic) BOOL audio;
@property (nonatomic) BOOL video;
@property (nonatomic, readonly) NSInteger type;
@property (nonatomic) NSInteger volumeStatus;
@property (nonatomic, readonly) NSInteger netStatus;
@property (nonatomic) NSInteger pictureSize;
@property (nonatomic, readonly) BOOL sipTalking;
@property (nonatomic) BOOL isCreator;
@property (nonatomic) BOOL isSelf;
@property (nonatomic) BOOL audioSubscribe;
@property (nonatomic) NSInteger lastUpdateTime;
@property (nonatomic, strong) WexoMediaDevice *mediaDevice;
@property (nonatomic, strong) WexoChannel *rtcChannel;
- (void)setType:(int)type;
- (void)setNetStatus:(int)netStatus;
- (void)setTalking:(BOOL)talking;
- (WexoVideoCanvas *)startVideo:(NSInteger)renderType pictureSize:(NSInteger)pictureSize;
- (void)stopVideo;
- (NSString *)toString;
@end
