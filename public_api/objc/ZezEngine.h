// ZezEngine: the public classes' way into the media framework. Device and
// render requests are request objects; the answer's succ says whether the
// framework took the request. The framework's device events reach the
// registered callback objects as a name and a JSON text.
#import <Foundation/Foundation.h>

@class WexoResult;

// A render view of the media framework (the platform layer's drawing host view);
// init makes a new one.
@interface ZezView : NSObject {
    void *_core;
}
@end

@interface WexoCameraParam : NSObject {
    void *_core;
}
// 0 is a real request, not "nothing to do": a parameter whose type is 0 asks dealCamera: to start.
@property (nonatomic) NSInteger type; // 0 start, 1 stop, 2 switch
@property (nonatomic, copy) NSString *switchedCamera;
@property (nonatomic, copy) NSString *camera;
@property (nonatomic) int width;
@property (nonatomic) int height;
@property (nonatomic) int framerate;
@property (nonatomic) int angle;
@end

@interface WexoAudioParam : NSObject {
    void *_core;
}
// One flag covers both directions, so dealAudio: has no third request comparable to the camera's
// switch.
@property (nonatomic) BOOL start;
@property (nonatomic, strong) NSString *inputDeviceId;
@property (nonatomic, strong) NSString *outputDeviceId;
// Rate and channel count are separate values for each direction: 48000 with 2 channels makes 96000
// samples a second in all.
@property (nonatomic) int outputSamplingRate;
@property (nonatomic) int outputChannelNumber;
@property (nonatomic) int inputSamplingRate;
@property (nonatomic) int inputChannelNumber;
@property (nonatomic) BOOL autoStartAudioOutputDevice;
@property (nonatomic) BOOL autoStartAudioInputDevice;
// The engine declares translateAgcType: and translateAecType:, which turn an NSInteger code into
// an int. Do not assume that a code stored here or in aecType equals the number those methods
// return.
@property (nonatomic) NSInteger agcMode;
@property (nonatomic) NSInteger aecType;
@end

@interface WexoVideoRenderParam : NSObject {
    void *_core;
}
@property (nonatomic) NSInteger type; // 0 start, 1 stop, 2 replace, 3 rotate
// Strong: a request kept in a field keeps its view alive too, so release the request once it has
// been sent.
@property (nonatomic, strong) ZezView *view;
@property (nonatomic, copy) NSString *videoSource;
// Replacing (type 2) concerns two sources, which videoSource alone could not name.
@property (nonatomic, copy) NSString *oldVideoSource;
@property (nonatomic) int renderType;
@property (nonatomic) int angle;
@end

@interface WexoVideoMirrorParam : NSObject {
    void *_core;
}
@property (nonatomic) NSInteger type;
@property (nonatomic, strong) ZezView *view;
@property (nonatomic, copy) NSString *videoSource;
@end

@interface WexoVideoFocusParam : NSObject {
    void *_core;
}
@property (nonatomic, strong) ZezView *view;
@property (nonatomic, copy) NSString *videoSource;
@property (nonatomic) float xPercent;
@property (nonatomic) float yPercent;
@end

@interface WexoVideoFreezeParam : NSObject {
    void *_core;
}
@property (nonatomic, strong) ZezView *view;
@property (nonatomic, copy) NSString *videoSource;
@property (nonatomic) BOOL enable;
@end

@interface WexoSnapshotParam : NSObject {
    void *_core;
}
// No view is named here, unlike in the mirror, focus and freeze requests: two views showing the
// same source cannot be told apart by a snapshot request.
@property (nonatomic, copy) NSString *videoSource;
@property (nonatomic) int width;
@property (nonatomic) int height;
@property (nonatomic, copy) NSString *filePath;
@end

@interface WexoVideoEffectParam : NSObject {
    void *_core;
}
// Goes with paramJson, which is passed as text; the compiler checks neither its syntax nor whether
// it suits this type.
@property (nonatomic) NSInteger type;
@property (nonatomic, strong) ZezView *view;
@property (nonatomic, copy) NSString *videoSource;
@property (nonatomic, copy) NSString *paramJson;
@end

@interface WexoMediaNotifyRenderReceived : NSObject {
    NSString *_renderId;
}
@property (nonatomic, copy) NSString *renderId;
@end
@interface WexoMediaNotifyRenderStart : NSObject {
    NSString *_renderId;
}
@property (nonatomic, copy) NSString *renderId;
@end
@interface WexoMediaNotifyVideoError : NSObject {
    NSString *_renderId;
}
@property (nonatomic, copy) NSString *renderId;
@end

@interface WexoMediaNotify : NSObject {
    NSInteger _type;
    WexoMediaNotifyRenderReceived *_renderReceived;
    WexoMediaNotifyRenderStart *_renderStart;
    WexoMediaNotifyVideoError *_videoError;
}
// 0 not recognised, 1 render received, 2 render start, 3 video error, 4 audio error.
@property (nonatomic) NSInteger type;
// Read type before choosing a detail object: 1 goes with renderReceived, 2 with renderStart, 3
// with videoError. Types 0 and 4 have no detail property here. Asking a nil detail object for its
// renderId gives nil rather than a crash, so a wrong choice can pass unnoticed.
@property (nonatomic, strong) WexoMediaNotifyRenderReceived *renderReceived;
@property (nonatomic, strong) WexoMediaNotifyRenderStart *renderStart;
@property (nonatomic, strong) WexoMediaNotifyVideoError *videoError;
- (instancetype)initWithData:(const char *)name json:(const char *)json;
// The two arguments have the same form as the name and info of onZezNotify:cookie:info:, so a
// callback can build this object from them and branch on type. The cookie is not among them; a
// receiver that needs it must keep it separately.
@end

// What a registered callback object must answer.
@protocol ZezEngineCallback <NSObject>
- (void)onZezNotify:(const char *)name cookie:(int)cookie info:(const char *)info;
// The method is required, but addCallback: accepts a plain id, so the compiler does not check that
// an object conforms. Name and info are C pointers with no stated lifetime: copy what is needed
// after the callback returns.
@end

@interface ZezEngine : NSObject
+ (instancetype)shared;
- (WexoResult *)initialize;
// Callback objects are held unretained: remove one before it goes.
- (void)addCallback:(id)callback;
- (void)removeCallback:(id)callback;
- (WexoResult *)dealCamera:(WexoCameraParam *)param;
- (WexoResult *)dealAudio:(WexoAudioParam *)param;
- (WexoResult *)dealRender:(WexoVideoRenderParam *)param;
- (WexoResult *)videoMirror:(WexoVideoMirrorParam *)param;
- (WexoResult *)videoSnapshot:(WexoSnapshotParam *)param;
- (WexoResult *)videoFocus:(WexoVideoFocusParam *)param;
- (WexoResult *)videoFreeze:(WexoVideoFreezeParam *)param;
- (WexoResult *)videoEffect:(WexoVideoEffectParam *)param;
- (int)getMinExposureCompensation:(NSString *)captureId;
- (int)getMaxExposureCompensation:(NSString *)captureId;
- (int)setExposureCompensation:(NSString *)captureId exposureValue:(float)value;
- (float)getCameraMaxZoom:(NSString *)captureId;
- (float)getCameraMinZoom:(NSString *)captureId;
- (float)getCameraUpscaleThreshold:(NSString *)captureId;
- (int)setZoom:(NSString *)captureId zoom:(float)zoom;
- (BOOL)isCameraFlashSupported:(NSString *)captureId;
- (WexoResult *)enableFlash:(NSString *)captureId enable:(BOOL)enable;
- (NSString *)getScreenCaptureWindowId;
- (WexoResult *)startScreenAppExtension:(NSString *)screenId
                              framerate:(int)framerate
                             appGroupId:(NSString *)appGroupId
                     preferredExtension:(NSString *)preferredExtension;
- (WexoResult *)stopScreenAppExtension;
- (void)destroy;
- (int)translateAecType:(NSInteger)type;
- (int)translateAgcType:(NSInteger)type;
- (int)translateMirrorType:(NSInteger)type;
- (int)translateEffectType:(NSInteger)type;
// Results come in several forms: request methods give a WexoResult, while the exposure and zoom
// methods give bare numbers with no room for a reason. The exposure limits are int but
// exposureValue is float, so limits of -2 and 2 leave room for 0.5; keep the fraction when
// clamping.
@end
