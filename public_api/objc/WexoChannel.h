// WexoChannel: the app's membership in one conference room (one per process).
// Results: 0 done, 2 invalid argument, 3 not joined, 7 failed, in the wrong
// state or a needed object missing.
#import <Foundation/Foundation.h>

@class ScreenShareParam;
@class UserInfo;
@class WexoChannelConfig;
@class WexoChannelParticipant;
@class WexoEngine;
@class WexoMediaDevice;
@class WexoVideoCanvas;

@interface ChannelInfo : NSObject {
    void *_core;
}
@property (nonatomic) BOOL muteLocalAudioStream;
@property (nonatomic) BOOL muteLocalVideoStream;
@property (nonatomic) BOOL audioOutput;
@property (nonatomic, copy) NSString *screenUserId;
@end

@interface WexoChannel : NSObject {
    void *_core;
}
// The process's channel: the existing one unchanged when there is one; nil without an engine.
- (instancetype)initWithToken:(NSString *)token
                          uid:(NSString *)uid
                    channelId:(NSString *)channelId
                    rtcEngine:(WexoEngine *)rtcEngine
                  mediaDevice:(WexoMediaDevice *)mediaDevice;
+ (void)destroy;

@property (nonatomic, readonly, copy) NSString *uid;
@property (nonatomic, readonly, copy) NSString *channelId;
@property (nonatomic, readonly) NSString *token;
@property (nonatomic) int64_t confId;
@property (nonatomic) int64_t channelNumber;
@property (nonatomic, copy) NSString *sessionId;
@property (nonatomic, copy) NSString *title;
@property (nonatomic, copy) NSString *channelUri;
@property (nonatomic, strong) NSString *deliveryUri;
@property (nonatomic, readonly) int64_t state; // 0 idle, 1 joining, 2 joined
@property (nonatomic, readonly) NSArray *participants;
@property (nonatomic, readonly) WexoChannelParticipant *selfParticipant;
@property (nonatomic, copy) NSString *screenUserId;
@property (nonatomic, copy) NSString *screenRenderId;
@property (nonatomic) int64_t maxResolution;
@property (nonatomic) BOOL volumeChangeNotify;
@property (nonatomic) BOOL audioOutput;
@property (nonatomic, readonly) ChannelInfo *channelInfo;
@property (nonatomic, readonly) WexoMediaDevice *mediaDevice;
@property (nonatomic, readonly) WexoEngine *rtcEngine; // the engine that made the channel

- (int64_t)joinChannel:(WexoChannelConfig *)channelConfig;
- (int64_t)leaveChannel;
- (int64_t)sendMessage:(NSString *)content toUserId:(NSString *)toUserId;
- (int64_t)publishAudioStream:(BOOL)publish;
- (int64_t)publishVideoStream:(BOOL)publish;
- (int64_t)muteLocalAudioStream:(BOOL)mute;
- (int64_t)enableAudioOutput:(BOOL)enable;
- (int64_t)requestVideo:(WexoChannelParticipant *)participant pictureSize:(int64_t)pictureSize;
- (BOOL)requestScreenVideo:(NSString *)renderId pictureSize:(int64_t)pictureSize;
- (void)enableSelfVideoRatio:(BOOL)enable ratio:(float)ratio;
- (int64_t)subscribeParticipantAudio:(WexoChannelParticipant *)participant subscribe:(BOOL)subscribe;
- (NSString *)getStatistics;
- (WexoChannelParticipant *)getParticipant:(NSString *)userId;
- (NSArray *)getParticipants;
- (UserInfo *)getSelfUser;
- (UserInfo *)getUserInfo:(WexoChannelParticipant *)participant;
- (void)setState:(int64_t)state async:(BOOL)async;

// Screen sharing.
- (int64_t)enableScreenShare:(BOOL)enable appGroupId:(NSString *)appGroupId preferredExtension:(NSString *)preferredExtension;
- (int64_t)enableScreenShare:(BOOL)enable screenShareParam:(ScreenShareParam *)screenShareParam;
- (int64_t)screenShare:(BOOL)on;
- (void)setUseExternalScreenCaptureControl:(BOOL)external;
- (void)onBroadcastBegin;
- (void)onBroadcastClosed;
- (WexoVideoCanvas *)startScreenShareVideo:(int64_t)renderType pictureSize:(int64_t)pictureSize;
- (void)stopScreenShareVideo;
@end
