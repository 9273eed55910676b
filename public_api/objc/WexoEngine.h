// WexoEngine: the app's entry. createEngine:handler:config: makes the one
// engine of the process (the existing one when there is one), starts the
// client and registers the app's handler; the handler's optional methods
// receive the reports, each only when the handler responds to it.
//
// Handlers and frame observers are held unretained, as delegates are: the
// app removes a handler (removeCallback:) or an observer (register... with
// nil) before it releases it. A registration returns after the deliveries in
// flight. Creation and destruction are meant for the main thread.
#pragma once

#import <Foundation/Foundation.h>

@class ChannelInfo;
@class WexoAdvanced;
@class UserInfo;
@class WexoMediaConfig;
@class WexoMediaDevice;
@class WexoVideoCanvas;

@protocol WexoEventHandler <NSObject>
@optional
// Whether provisioning of the device account succeeded.
- (void)onClientInitResult:(BOOL)result;
// The join's outcome: reason 0 on success, else the conference's reason.
- (void)onSelfJoined:(NSString *)channelId result:(BOOL)result reason:(NSInteger)reason userInfo:(UserInfo *)userInfo;
- (void)onSelfLeft:(NSString *)channelId reason:(NSInteger)reason;
// States: 0 idle, 1 joining, 2 joined.
- (void)onSelfJoinStateChange:(NSString *)channelId state:(NSInteger)state oldState:(NSInteger)oldState;
- (void)onChannelUpdate:(NSString *)channelId channelInfo:(ChannelInfo *)channelInfo;
- (void)onOtherJoined:(NSString *)channelId userInfo:(UserInfo *)userInfo;
- (void)onOtherLeft:(NSString *)channelId userInfo:(UserInfo *)userInfo;
- (void)onUserUpdate:(NSString *)channelId userInfo:(UserInfo *)userInfo;
- (void)onMessageReceived:(NSString *)channelId fromUserId:(NSString *)fromUserId content:(NSString *)content;
// The member's speaking level, 0 to 4.
- (void)onVolumeChange:(NSString *)channelId uid:(NSString *)uid volume:(NSInteger)volume;
- (void)onCameraUpdate;
- (void)onAudioOutputTypeChange:(NSString *)type;
- (void)onRenderReceived:(WexoVideoCanvas *)canvas;
- (void)onRenderStart:(WexoVideoCanvas *)canvas;
- (void)onVideoError:(WexoVideoCanvas *)canvas;
- (void)onScreenCaptureStart;
- (void)onScreenCaptureStop;
@end

// Raw frames, on the media framework's threads at frame rate. Nothing is
// copied: buffers and the width and height pointers are the framework's,
// valid during the call.
@protocol WexoAudioFrameCallback <NSObject>
@optional
- (void)onAudioInputFrame:(NSString *)inputId
             sampleRateHz:(int)sampleRateHz
                 channels:(int)channels
                      buf:(unsigned char *)buf
              playDelayMS:(int)playDelayMS
               recDelayMS:(int)recDelayMS
               clockDrift:(int)clockDrift;
- (void)onAudioOutputFrame:(NSString *)outputId
              sampleRateHz:(int)sampleRateHz
                  channels:(int)channels
                       buf:(unsigned char *)buf;
@end

@protocol WexoVideoFrameCallback <NSObject>
@optional
- (void)onVideoCaptureFrame:(NSString *)captureId
                       face:(int)face
                 imageAngle:(int)imageAngle
              captureOrient:(int)captureOrient
                      width:(int *)width
                     height:(int *)height
                        buf:(unsigned char *)buf;
- (void)onVideoRenderFrame:(NSString *)renderId
                sourceType:(int)sourceType
                     angle:(int)angle
                    mirror:(int)mirror
                     width:(int *)width
                    height:(int *)height
                       buf:(unsigned char *)buf
                 timeStamp:(unsigned long)timeStamp;
@end

// The app's configuration; a new one holds the defaults.
@interface WexoEngineConfig : NSObject {
    NSString *sdkInfoDir_;
    NSString *sdkLogDir_;
    NSString *serverAddress_;
    NSInteger sdkLogLevel_;
    BOOL isEncrypt_;
}
@property (nonatomic, copy) NSString *sdkInfoDir;    // <Documents>/KorvaneCloud
@property (nonatomic, copy) NSString *sdkLogDir;     // sdkInfoDir + "/log"
@property (nonatomic, copy) NSString *serverAddress; // "http:<entry host>:8080"
@property (nonatomic) NSInteger sdkLogLevel;         // 2
@property (nonatomic) BOOL isEncrypt;                // NO
// The defaults, then the folders and server of `config` where not empty, its level and switch.
+ (WexoEngineConfig *)dealEmptyParam:(WexoEngineConfig *)config;
@end

struct WexoEngineState;

@interface WexoEngine : NSObject {
    struct WexoEngineState *state_;
}

// The one engine; nil for a nil app id or handler, a folder that cannot be
// made, or a client that does not initialise.
+ (WexoEngine *)createEngine:(NSString *)appId handler:(id<WexoEventHandler>)handler config:(WexoEngineConfig *)config;
// Tears the engine down; nothing without one.
+ (void)destroy;

+ (NSString *)getSdkVersion;
+ (NSString *)getVersionInfo;
+ (NSString *)findNativeLibraryPath:(NSString *)name;

// "WexoLog<Level>-<version>:<tag> <message>" into the client's log.
+ (void)info:(NSString *)tag format:(NSString *)format, ... NS_FORMAT_FUNCTION(2, 3);
+ (void)error:(NSString *)tag format:(NSString *)format, ... NS_FORMAT_FUNCTION(2, 3);
+ (void)debug:(NSString *)tag format:(NSString *)format, ... NS_FORMAT_FUNCTION(2, 3);
// 0 when the log commit was accepted, else 7.
+ (NSInteger)uploadLog:(NSString *)memo;

// nil is ignored, a handler given twice kept once.
- (void)addCallback:(id<WexoEventHandler>)handler;
- (void)removeCallback:(id<WexoEventHandler>)handler;
// The app's handlers in the order added.
- (NSArray *)callbacks;

- (void)setConfig:(WexoEngineConfig *)config;
- (WexoEngineConfig *)config;
- (void)setAppkey:(NSString *)appkey;
- (NSString *)appkey;
- (BOOL)hasNet;
- (NSInteger)netType;
- (NSString *)serverUid;
- (NSInteger)statusBarOrientation;
- (void)setStatusBarOrientation:(NSInteger)orientation;
- (BOOL)volumeChangeNotify;
- (void)setVolumeChangeNotify:(BOOL)notify;
- (int)timeout;
- (void)setTimeout:(int)timeout;

// The engine's media device, its channel table (channel id -> WexoChannel,
// a copy) and the media configuration set with setMediaConfig: (nil until set).
- (WexoMediaDevice *)mediaDevice;
// The less common media operations on the engine's media device (nil without one).
- (WexoAdvanced *)advanced;
- (NSDictionary *)rtcChannels;
- (WexoMediaConfig *)mediaConfig;

// nil stops the frames.
- (void)registerAudioFrameCallback:(id<WexoAudioFrameCallback>)callback;
- (void)registerVideoFrameCallback:(id<WexoVideoFrameCallback>)callback;
- (id<WexoAudioFrameCallback>)audioFrameCallback;
- (id<WexoVideoFrameCallback>)videoFrameCallback;

@end

// Runs the engine's blocks now or on the application's main queue.
@interface WexoClientBlock : NSObject
+ (WexoClientBlock *)shared;
// async NO: the block runs on the calling thread now; YES: on the main queue.
- (void)post:(void (^)(void))block async:(BOOL)async;
// On the main queue `delayMillis` milliseconds from now.
- (void)post:(void (^)(void))block delayMillis:(NSInteger)delayMillis;
@end
