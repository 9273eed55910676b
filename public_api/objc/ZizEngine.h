// ZizEngine: the engine's bridge to the client runtime (one per process):
// its start-up, the client's sign-in and sign-out, its wake state, user ids
// and URIs, and the receivers of every client notification. The engine uses
// it; apps reach the same log and upload through WexoLog and WexoEngine.
// Receivers are held unretained. Meant for the main thread.
#pragma once

#import <Foundation/Foundation.h>

@class WexoLogParam;
@class WexoNetParam;
@class WexoResult;

// What the engine hands the bridge at start.
@interface WexoInitParam : NSObject {
    NSString *appVer_;
    NSString *sdkInfoDir_;
    NSString *sdkLogDir_;
    int sdkLogLevel_;
    NSString *PemslLibPath_;
    NSString *serverAddress_;
    NSString *appkey_;
    BOOL isEncrypt_;
}
@property (nonatomic, copy) NSString *appVer;
@property (nonatomic, copy) NSString *sdkInfoDir;
@property (nonatomic, copy) NSString *sdkLogDir;
@property (nonatomic) int sdkLogLevel;
@property (nonatomic, copy) NSString *PemslLibPath;
@property (nonatomic, copy) NSString *serverAddress;
@property (nonatomic, copy) NSString *appkey;
@property (nonatomic) BOOL isEncrypt;
@end

// A receiver of the client's notifications: name, cookie, JSON text.
@protocol ZizEngineCallback <NSObject>
- (void)onNotify:(const char *)name cookie:(int)cookie info:(const char *)info;
@end

@protocol ZizEngineInitCallback <NSObject>
- (void)beforeCliStart:(BOOL)stsEnable;
- (void)afterCliStart;
@end

struct ZizEngineState;

@interface ZizEngine : NSObject {
    struct ZizEngineState *state_;
}

+ (ZizEngine *)shared;

// Success when the client initialised.
- (WexoResult *)initialize:(WexoInitParam *)param;
// Opens and starts the client for the device's account; never succ, its cookie given.
- (WexoResult *)login:(NSString *)serverAddress;
- (WexoResult *)logout;
- (void)uninitialize;
- (void)destroy;
- (BOOL)inited;
// The next cookie (the first is 1).
- (int)genCookie;
- (int)cookie;
- (NSString *)getDeviceId;

// nil and a receiver given twice are ignored.
- (void)addCallback:(id<ZizEngineCallback>)callback;
- (void)removeCallback:(id<ZizEngineCallback>)callback;
- (void)addInitCallback:(id<ZizEngineInitCallback>)callback;
- (void)removeInitCallback:(id<ZizEngineInitCallback>)callback;

- (void)startLoginTimer:(int)seconds;
- (void)stopLoginTimer;
- (void)startLogoutTimer:(int)seconds;
- (void)stopLogoutTimer;
- (void)forceLogout;
- (void)refreshClient;
- (void)setArcChannelEnable:(BOOL)enable;
- (BOOL)arcChannel;
- (void)setForeground:(BOOL)foreground;
- (BOOL)foreground;
- (BOOL)hasNet;
- (void)dealActive;
// Acts on a network change (type 0) only; nil is ignored.
- (void)netChange:(WexoNetParam *)param;

// The input itself when the client has no other form of it.
- (NSString *)userIdToUserUri:(NSString *)userId;
- (NSString *)userUriToUserId:(NSString *)userUri;

// The line into the client's log ("WexoSDK"); succ tells whether the client was initialised.
- (WexoResult *)log:(WexoLogParam *)param;
// Commits the log upload; succ when the archive module took it.
- (WexoResult *)uploadLog:(NSString *)memo;
// A client notification, as the client runtime's callback hands it.
- (void)dealNotify:(const char *)name cookie:(int)cookie info:(const char *)info;

- (BOOL)hasCalls;
- (void)setHasCalls:(BOOL)hasCalls;
- (BOOL)hasMediaChannel;
- (void)setHasMediaChannel:(BOOL)hasMediaChannel;
- (BOOL)sendAlert;
- (void)setSendAlert:(BOOL)sendAlert;
- (NSString *)appkey;

@end
