// The app's calls on channels and devices as class methods of the engine:
// each finds its target in the one engine (a channel by its id, a participant
// of it by user id, or the media device) and forwards. Codes: 0 done, 2
// invalid argument, 7 failed or no such channel, 101 the channel id is
// already joined; the channel's and the device's own codes pass through.
#import "public_api/objc/WexoEngine.h"

@class ScreenShareParam;
@class WexoChannelConfig;
@class WexoMediaConfig;
@class WexoMediaDeviceCamera;
@class WexoVideoCanvas;

@interface WexoEngine (Facade)
+ (NSInteger)joinChannel:(NSString *)channelId
                     uid:(NSString *)uid
                   token:(NSString *)token
           channelConfig:(WexoChannelConfig *)channelConfig;
+ (NSInteger)leaveChannel:(NSString *)channelId;
+ (NSInteger)publishAudioStream:(NSString *)channelId publish:(BOOL)publish;
+ (NSInteger)publishLocalVideoStream:(NSString *)channelId publish:(BOOL)publish;
+ (NSInteger)muteLocalAudioStream:(NSString *)channelId mute:(BOOL)mute;
+ (NSInteger)muteLocalVideoStream:(NSString *)channelId mute:(BOOL)mute;
+ (NSInteger)playRemoteAudioStream:(NSString *)channelId uid:(NSString *)uid play:(BOOL)play;
+ (WexoVideoCanvas *)playRemoteVideoStream:(NSString *)channelId
                                       uid:(NSString *)uid
                                      play:(BOOL)play
                               pictureSize:(NSInteger)pictureSize
                                renderType:(NSInteger)renderType;
+ (NSInteger)enableAudioOutput:(NSString *)channelId enable:(BOOL)enable;
+ (NSInteger)sendMessage:(NSString *)channelId content:(NSString *)content toUserId:(NSString *)toUserId;
+ (WexoVideoCanvas *)startScreenShareVideo:(NSString *)channelId
                                renderType:(NSInteger)renderType
                               pictureSize:(NSInteger)pictureSize
                                      play:(BOOL)play;
+ (NSInteger)enableScreenShare:(NSString *)channelId enable:(BOOL)enable screenShareParam:(ScreenShareParam *)screenShareParam;
+ (NSInteger)enableScreenShare:(NSString *)channelId
                        enable:(BOOL)enable
                    appGroupId:(NSString *)appGroupId
            preferredExtension:(NSString *)preferredExtension;
// The channel's statistics JSON text ("" while not joined); nil for no such channel.
+ (NSString *)getStatistics:(NSString *)channelId;

+ (NSInteger)setMediaConfig:(WexoMediaConfig *)mediaConfig;
+ (WexoMediaDeviceCamera *)getCamera;
+ (NSArray *)getAllCameras;
+ (NSInteger)switchCamera:(WexoMediaDeviceCamera *)camera;
+ (WexoVideoCanvas *)startLocalVideoDevice:(WexoMediaDeviceCamera *)camera renderType:(NSInteger)renderType play:(BOOL)play;
+ (NSInteger)enableSpeaker:(BOOL)enable;
+ (NSString *)getAudioRoute;
+ (NSInteger)setCameraFocus:(float)xPercent yPercent:(float)yPercent;
+ (NSInteger)setCameraZoom:(float)zoom;
+ (float)getCameraMaxZoom;
+ (float)getCameraMinZoom;
+ (BOOL)isCameraTorchSupported;
+ (NSInteger)setCameraTorchOn:(BOOL)on;
+ (NSInteger)setCameraExposureLevel:(int)level;
+ (int)getMinExposureCompensation;
+ (int)getMaxExposureCompensation;
@end
