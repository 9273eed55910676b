// Screen sharing through the broadcast upload extension: the host app's
// manager hears the extension's start and end and tells its callback objects;
// the extension's sample handler forwards the broadcast to the media framework.
#import <Foundation/Foundation.h>

@class WexoMediaDevice;

// Bitrate, frame rate and resolution of a screen share the channel announces (0: not set).
@interface ScreenShareParam : NSObject {
    void *_core;
}
@property (nonatomic) int bitrate;
@property (nonatomic) int frameRate;
@property (nonatomic) int resolution;
@end

// What a callback object of the manager may answer (asked by respondsToSelector:).
@protocol WexoScreenSharingCallback <NSObject>
@optional
- (void)onBroadcastBegin;
- (void)onBroadcastClosed;
@end

@interface WexoScreenSharingManager : NSObject {
    void *_core;
}
// The process-wide manager: made once (a later call returns it and uses no
// argument). Callback objects are held unretained: remove one before it goes.
+ (instancetype)create:(WexoMediaDevice *)mediaDevice callback:(id)callback;
+ (instancetype)shared; // nil when none
+ (void)destroy;
- (void)addCallback:(id)callback;
- (void)removeCallback:(id)callback;
@property (nonatomic, copy) NSString *appGroupId;
@property (nonatomic, readonly) WexoMediaDevice *mediaDevice;
// The callback objects in the order added.
@property (nonatomic, readonly) NSArray *callbacks;
// Kept for the app, held strongly; nothing here shows or reads it. This
// platform has no broadcast picker view (the media framework brings up its
// own picker), so any view object of the app's may be stored.
@property (nonatomic, retain) id picker;
@end

// The Darwin notification handlers (center, observer, name, object, user information).
#ifdef __cplusplus
extern "C" {
#endif
void sampleHandlerStartScreenSharing(void *center, void *observer, const char *name, const void *object,
                                     const void *userInfo);
void sampleHandlerCloseScreenSharing(void *center, void *observer, const char *name, const void *object,
                                     const void *userInfo);
#ifdef __cplusplus
}
#endif

// The extension's side. The sample handler is the platform's broadcast controller
// (a wexo::platform::BroadcastController *), the sample buffer a
// wexo::platform::ScreenSampleBuffer *.
@interface WexoBroadcastSampleHandler : NSObject
+ (instancetype)shared;
@property (nonatomic, copy) NSString *appGroupId;
+ (void)broadcastStartedWithAppGroupId:(NSString *)appGroupId initWithSampleHandler:(void *)sampleHandler;
+ (void)processSampleBuffer:(const void *)sampleBuffer withType:(NSInteger)type;
+ (void)broadcastFinished;
+ (void)broadcastResumed;
+ (void)broadcastPaused;
@end
