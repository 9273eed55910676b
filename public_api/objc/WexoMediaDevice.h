// WexoMediaDevice: the process-wide owner of the local media devices: the
// cameras and their canvases, app-fed video and audio, the audio devices, the
// screen capture and the camera controls. Results: 0 done, 2 no data given,
// 7 failed or not allowed now, 201 no camera or the camera not open.
#import <Foundation/Foundation.h>

@class WexoEngine;
@class WexoScreenSharingManager;
@class WexoVideoCanvas;
@class ZezView;

@interface WexoMediaDeviceCamera : NSObject {
    void *_core;
}
@property (nonatomic, strong) NSString *cameraId;
@property (nonatomic, strong) NSString *cameraName;
@property (nonatomic) NSInteger cameraType; // 1 front, 2 back, 3 any other facing
@end

@interface WexoMediaDeviceWindow : NSObject {
    NSString *_windowId;
    NSString *_windowName;
}
@property (nonatomic, readonly) NSString *windowId;
@property (nonatomic, readonly) NSString *windowName;
@end

@interface WexoMediaConfig : NSObject {
    void *_core;
}
@property (nonatomic) int audioInputSamplingRate;
@property (nonatomic) int audioOutputSamplingRate;
@property (nonatomic) int audioInputChannelNumber;
@property (nonatomic) int audioOutputChannelNumber;
@property (nonatomic) BOOL defaultSpeakerOn;
@property (nonatomic) BOOL autoStartAudioOutputDevice;
@property (nonatomic) BOOL autoStartAudioInputDevice;
@property (nonatomic) NSInteger aecType;
@property (nonatomic) NSInteger agcMode;
@property (nonatomic) int captureWidth;
@property (nonatomic) int captureHeight;
@property (nonatomic) int framerate;
@end

@interface WexoMediaDevice : NSObject {
    void *_core;
    NSMutableArray *_callbacks;
}
// The process-wide device (a second call returns it unchanged); nil without an engine.
- (instancetype)initWithRtcEngine:(WexoEngine *)engine;
+ (void)destroy;

@property (nonatomic, readonly) NSArray *cameras;
@property (nonatomic, readonly) WexoMediaDeviceCamera *camera;
@property (nonatomic, strong) WexoMediaDeviceCamera *defaultCamera;
@property (nonatomic, readonly) BOOL cameraOpen;
@property (nonatomic, readonly) BOOL videoFileOpen;
@property (nonatomic, readonly) NSString *videoFileId;
@property (nonatomic, readonly) NSString *screenCaptureVideoFileId;
@property (nonatomic, strong) NSString *currentScreenCaptureId;
@property (nonatomic, readonly) NSString *currentScreenshareWindowId;
@property (nonatomic, strong) WexoMediaConfig *mediaConfig;
@property (nonatomic, readonly) BOOL audioStart;
@property (nonatomic, readonly) BOOL audioInterrupt;
@property (nonatomic, readonly) BOOL speakerOn;
@property (nonatomic) BOOL defaultSpeakerOn;
@property (nonatomic) BOOL useInternalAudioDeviceLogic;
@property (nonatomic, readonly) NSInteger videoAngle;
@property (nonatomic, strong) NSMutableArray *callbacks; // for the app; never called by the device
@property (nonatomic, readonly) WexoScreenSharingManager *screenSharingManager;
@property (nonatomic, readonly) WexoEngine *rtcEngine; // the engine the device belongs to

// Cameras and canvases.
- (BOOL)hasCamera:(WexoMediaDeviceCamera *)camera;
- (BOOL)startCamera;
- (NSInteger)stopCamera;
- (NSInteger)switchCamera;
- (NSInteger)switchCamera:(WexoMediaDeviceCamera *)camera;
- (WexoVideoCanvas *)startCameraVideo:(NSInteger)renderType;
- (WexoVideoCanvas *)startCameraVideo:(NSInteger)renderType view:(ZezView *)view;
- (WexoVideoCanvas *)startVideo:(NSString *)videoSource renderType:(NSInteger)renderType;
- (WexoVideoCanvas *)startVideo:(NSString *)videoSource renderType:(NSInteger)renderType view:(ZezView *)view;
- (void)stopVideo:(WexoVideoCanvas *)canvas;
- (void)stopAllVideos;
- (WexoVideoCanvas *)getCanvasByRenderId:(NSString *)renderId;
- (void)setCameraProperty:(int)width height:(int)height framerate:(int)framerate;
- (void)setVideoAngle:(NSInteger)angle;

// Camera controls.
- (int)getMinExposureCompensation;
- (int)getMaxExposureCompensation;
- (float)getExposureCompensationStep;
- (NSInteger)setExposureCompensation:(int)value;
- (NSInteger)setCameraZoom:(float)zoom;
- (float)getCameraMaxZoom;
- (float)getCameraMinZoom;
- (BOOL)isCameraFlashSupported;
- (NSInteger)enableFlash:(BOOL)enable;

// App-fed video. The pixel buffer is the platform's (a wexo::platform::PixelBuffer *).
- (NSInteger)startVideoFile;
- (NSInteger)stopVideoFile;
- (NSInteger)setVideoFileFrame:(NSData *)frame format:(NSInteger)format width:(int)width height:(int)height;
- (NSInteger)setVideoFileFrame:(void *)pixelBuffer angle:(int)angle mirror:(int)mirror;

// Audio.
- (BOOL)startAudio;
- (BOOL)stopAudio;
- (void)restartAudio;
- (BOOL)isSpeakerOn;
- (NSInteger)enableSpeaker:(BOOL)on;
- (NSString *)getAudioOutputType;
- (NSInteger)inputCustomAudioData:(NSData *)data
                     sampleRateHz:(int)sampleRateHz
                         channels:(int)channels
                      playDelayMS:(int)playDelayMS
                       recDelayMS:(int)recDelayMS
                       clockDrift:(int)clockDrift;
- (NSInteger)getAudioOutputData:(char *)buffer length:(int)length sampleRateHz:(int)sampleRateHz channels:(int)channels;

// Screen capture.
- (NSArray *)windows;
- (void)setScreenCaptureProperty:(int)width height:(int)height framerate:(int)framerate;
- (BOOL)enableScreenCapture:(BOOL)enable;
- (BOOL)enableScreenCapture:(BOOL)enable appGroupId:(NSString *)appGroupId preferredExtension:(NSString *)preferredExtension;
@end
