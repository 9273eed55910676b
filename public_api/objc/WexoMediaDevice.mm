#import "public_api/objc/wexo_objc_media.h"
#import "public_api/objc/wexo_objc_engine.h"

namespace wexo::objc {
namespace {
Wrappers gDevices, gCameras, gConfigs;
} // namespace
WEXO_OBJC_CORE_TABLE_DEFINE(MediaDevice)
} // namespace wexo::objc

using wexo::objc::wexoObjcCoreMediaDevice;
using wexo::objc::CppCamera;
using ConfigCore = std::shared_ptr<wexo::api::WexoMediaConfig>;

#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoMediaDeviceCamera>(c))
@implementation WexoMediaDeviceCamera
WEXO_OBJC_WRAPPED(WexoMediaDeviceCamera, wexo::api::WexoMediaDeviceCamera, gCameras)
- (instancetype)init
{
    return [self initWithCore:std::make_shared<wexo::api::WexoMediaDeviceCamera>()];
}
- (void)releaseExtras
{
}
WEXO_OBJC_TEXT(cameraId, setCameraId, cameraId)
WEXO_OBJC_TEXT(cameraName, setCameraName, cameraName)
WEXO_OBJC_VALUE(NSInteger, cameraType, setCameraType, cameraType)
@end
#undef CORE

#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoMediaConfig>(c))
@implementation WexoMediaConfig
WEXO_OBJC_WRAPPED(WexoMediaConfig, wexo::api::WexoMediaConfig, gConfigs)
- (instancetype)init
{
    return [self initWithCore:std::make_shared<wexo::api::WexoMediaConfig>()];
}
- (void)releaseExtras
{
}
WEXO_OBJC_VALUE(int, audioInputSamplingRate, setAudioInputSamplingRate, audioInputSamplingRate)
WEXO_OBJC_VALUE(int, audioOutputSamplingRate, setAudioOutputSamplingRate, audioOutputSamplingRate)
WEXO_OBJC_VALUE(int, audioInputChannelNumber, setAudioInputChannelNumber, audioInputChannelNumber)
WEXO_OBJC_VALUE(int, audioOutputChannelNumber, setAudioOutputChannelNumber, audioOutputChannelNumber)
WEXO_OBJC_VALUE(BOOL, defaultSpeakerOn, setDefaultSpeakerOn, defaultSpeakerOn)
WEXO_OBJC_VALUE(BOOL, autoStartAudioOutputDevice, setAutoStartAudioOutputDevice, autoStartAudioOutputDevice)
WEXO_OBJC_VALUE(BOOL, autoStartAudioInputDevice, setAutoStartAudioInputDevice, autoStartAudioInputDevice)
WEXO_OBJC_VALUE(NSInteger, aecType, setAecType, aecType)
WEXO_OBJC_VALUE(NSInteger, agcMode, setAgcMode, agcMode)
WEXO_OBJC_VALUE(int, captureWidth, setCaptureWidth, captureWidth)
WEXO_OBJC_VALUE(int, captureHeight, setCaptureHeight, captureHeight)
WEXO_OBJC_VALUE(int, framerate, setFramerate, framerate)
@end
#undef CORE

@implementation WexoMediaDeviceWindow
- (instancetype)initWithId:(NSString *)windowId name:(NSString *)windowName
{
    if ((self = [super init])) {
        _windowId = [windowId copy];
        _windowName = [windowName copy];
    }
    return self;
}
- (void)dealloc
{
    [_windowId release];
    [_windowName release];
    [super dealloc];
}
- (NSString *)windowId
{
    return _windowId;
}
- (NSString *)windowName
{
    return _windowName;
}
@end

static NSArray *wexoCameras(const wexo::api::WexoCameraList &list)
{
    NSMutableArray *a = [NSMutableArray arrayWithCapacity:list.size()];
    for (const auto &c : list)
        if (WexoMediaDeviceCamera *w = [WexoMediaDeviceCamera wrap:c])
            [a addObject:w];
    return a;
}

#define DEV wexo::objc::coreOf<wexo::api::WexoMediaDevice>(_core).get()
#define CALL(name, ...) wexoObjcCoreMediaDevice().name(DEV, ##__VA_ARGS__)

@implementation WexoMediaDevice
WEXO_OBJC_WRAPPED(WexoMediaDevice, wexo::api::WexoMediaDevice, gDevices)
- (instancetype)initWithRtcEngine:(WexoEngine *)engine
{
    return [self initWithCore:wexoObjcCoreMediaDevice().initWithRtcEngine(wexoDeviceEngine(engine))];
}
- (void)releaseExtras
{
    [_callbacks release];
}
+ (void)destroy
{
    // The app's list goes with the device, as the core's does.
    if (auto core = wexoObjcCoreMediaDevice().shared())
        if (WexoMediaDevice *live = wexo::objc::gDevices.find(core.get()))
            [live->_callbacks removeAllObjects];
    wexoObjcCoreMediaDevice().destroy();
}
- (NSArray *)cameras
{
    return wexoCameras(CALL(cameras));
}
- (WexoMediaDeviceCamera *)camera
{
    return [WexoMediaDeviceCamera wrap:CALL(camera)];
}
- (WexoMediaDeviceCamera *)defaultCamera
{
    return [WexoMediaDeviceCamera wrap:CALL(defaultCamera)];
}
- (void)setDefaultCamera:(WexoMediaDeviceCamera *)camera
{
    CALL(setDefaultCamera, wexoCore(camera));
}
- (BOOL)cameraOpen
{
    return CALL(cameraOpen);
}
- (BOOL)videoFileOpen
{
    return CALL(videoFileOpen);
}
- (NSString *)videoFileId
{
    return wexo::objc::string(CALL(videoFileId));
}
- (NSString *)screenCaptureVideoFileId
{
    return wexo::objc::string(CALL(screenCaptureVideoFileId));
}
- (NSString *)currentScreenCaptureId
{
    return wexo::objc::string(CALL(currentScreenCaptureId));
}
- (void)setCurrentScreenCaptureId:(NSString *)currentScreenCaptureId
{
    CALL(setCurrentScreenCaptureId, wexo::objc::text(currentScreenCaptureId));
}
- (NSString *)currentScreenshareWindowId
{
    return wexo::objc::string(CALL(currentScreenshareWindowId));
}
- (WexoMediaConfig *)mediaConfig
{
    return [WexoMediaConfig wrap:CALL(mediaConfig)];
}
- (void)setMediaConfig:(WexoMediaConfig *)mediaConfig
{
    CALL(setMediaConfig, wexoCore(mediaConfig));
}
- (BOOL)audioStart
{
    return CALL(audioStart);
}
- (BOOL)audioInterrupt
{
    return CALL(audioInterrupt);
}
- (BOOL)speakerOn
{
    return CALL(speakerOn);
}
- (BOOL)defaultSpeakerOn
{
    return CALL(defaultSpeakerOn);
}
- (void)setDefaultSpeakerOn:(BOOL)on
{
    CALL(setDefaultSpeakerOn, on);
}
- (BOOL)useInternalAudioDeviceLogic
{
    return CALL(useInternalAudioDeviceLogic);
}
- (void)setUseInternalAudioDeviceLogic:(BOOL)on
{
    CALL(setUseInternalAudioDeviceLogic, on);
}
- (NSInteger)videoAngle
{
    return CALL(videoAngle);
}
- (NSMutableArray *)callbacks
{
    if (!_callbacks)
        _callbacks = [[NSMutableArray alloc] init];
    return _callbacks;
}
- (void)setCallbacks:(NSMutableArray *)callbacks
{
    [callbacks retain];
    [_callbacks release];
    _callbacks = callbacks;
}
- (WexoScreenSharingManager *)screenSharingManager
{
    return [WexoScreenSharingManager wrap:CALL(screenSharingManager)];
}
- (WexoEngine *)rtcEngine
{
    return wexoEngineObject(CALL(rtcEngine));
}
- (BOOL)hasCamera:(WexoMediaDeviceCamera *)camera
{
    return CALL(hasCamera, wexoCore(camera));
}
- (BOOL)startCamera
{
    return CALL(startCamera);
}
- (NSInteger)stopCamera
{
    return CALL(stopCamera);
}
- (NSInteger)switchCamera
{
    return CALL(switchCameraNext);
}
- (NSInteger)switchCamera:(WexoMediaDeviceCamera *)camera
{
    return CALL(switchCamera, wexoCore(camera));
}
- (WexoVideoCanvas *)startCameraVideo:(NSInteger)renderType
{
    return [WexoVideoCanvas wrap:CALL(startCameraVideo, renderType, nullptr)];
}
- (WexoVideoCanvas *)startCameraVideo:(NSInteger)renderType view:(ZezView *)view
{
    const wexo::api::ZezView none;
    return [WexoVideoCanvas wrap:CALL(startCameraVideo, renderType, view ? &[view core] : &none)];
}
- (WexoVideoCanvas *)startVideo:(NSString *)videoSource renderType:(NSInteger)renderType
{
    return [WexoVideoCanvas wrap:CALL(startVideo, wexo::objc::text(videoSource), renderType, nullptr)];
}
- (WexoVideoCanvas *)startVideo:(NSString *)videoSource renderType:(NSInteger)renderType view:(ZezView *)view
{
    const wexo::api::ZezView none;
    return [WexoVideoCanvas wrap:CALL(startVideo, wexo::objc::text(videoSource), renderType, view ? &[view core] : &none)];
}
- (void)stopVideo:(WexoVideoCanvas *)canvas
{
    CALL(stopVideo, wexoCore(canvas));
}
- (void)stopAllVideos
{
    CALL(stopAllVideos);
}
- (WexoVideoCanvas *)getCanvasByRenderId:(NSString *)renderId
{
    return [WexoVideoCanvas wrap:CALL(getCanvasByRenderId, wexo::objc::text(renderId))];
}
- (void)setCameraProperty:(int)width height:(int)height framerate:(int)framerate
{
    CALL(setCameraProperty, width, height, framerate);
}
- (void)setVideoAngle:(NSInteger)angle
{
    CALL(setVideoAngle, angle);
}
- (int)getMinExposureCompensation
{
    return CALL(getMinExposureCompensation);
}
- (int)getMaxExposureCompensation
{
    return CALL(getMaxExposureCompensation);
}
- (float)getExposureCompensationStep
{
    return CALL(getExposureCompensationStep);
}
- (NSInteger)setExposureCompensation:(int)value
{
    return CALL(setExposureCompensation, value);
}
- (NSInteger)setCameraZoom:(float)zoom
{
    return CALL(setCameraZoom, zoom);
}
- (float)getCameraMaxZoom
{
    return CALL(getCameraMaxZoom);
}
- (float)getCameraMinZoom
{
    return CALL(getCameraMinZoom);
}
- (BOOL)isCameraFlashSupported
{
    return CALL(isCameraFlashSupported);
}
- (NSInteger)enableFlash:(BOOL)enable
{
    return CALL(enableFlash, enable);
}
- (NSInteger)startVideoFile
{
    return CALL(startVideoFile);
}
- (NSInteger)stopVideoFile
{
    return CALL(stopVideoFile);
}
- (NSInteger)setVideoFileFrame:(NSData *)frame format:(NSInteger)format width:(int)width height:(int)height
{
    return CALL(setVideoFileFrameData, [frame bytes], [frame length], format, width, height);
}
- (NSInteger)setVideoFileFrame:(void *)pixelBuffer angle:(int)angle mirror:(int)mirror
{
    return CALL(setVideoFileFramePixels, pixelBuffer, angle, mirror);
}
- (BOOL)startAudio
{
    return CALL(startAudio);
}
- (BOOL)stopAudio
{
    return CALL(stopAudio);
}
- (void)restartAudio
{
    CALL(restartAudio);
}
- (BOOL)isSpeakerOn
{
    return CALL(isSpeakerOn);
}
- (NSInteger)enableSpeaker:(BOOL)on
{
    return CALL(enableSpeaker, on);
}
- (NSString *)getAudioOutputType
{
    return wexo::objc::string(CALL(getAudioOutputType));
}
- (NSInteger)inputCustomAudioData:(NSData *)data
                     sampleRateHz:(int)sampleRateHz
                         channels:(int)channels
                      playDelayMS:(int)playDelayMS
                       recDelayMS:(int)recDelayMS
                       clockDrift:(int)clockDrift
{
    return CALL(inputCustomAudioData, [data bytes], [data length], sampleRateHz, channels, playDelayMS, recDelayMS,
                clockDrift);
}
- (NSInteger)getAudioOutputData:(char *)buffer length:(int)length sampleRateHz:(int)sampleRateHz channels:(int)channels
{
    return CALL(getAudioOutputData, buffer, length, sampleRateHz, channels);
}
- (NSArray *)windows
{
    NSMutableArray *a = [NSMutableArray array];
    for (const auto &w : CALL(windows)) {
        WexoMediaDeviceWindow *o = [[WexoMediaDeviceWindow alloc] initWithId:wexo::objc::string(w.windowId)
                                                                        name:wexo::objc::string(w.windowName)];
        [a addObject:o];
        [o release];
    }
    return a;
}
- (void)setScreenCaptureProperty:(int)width height:(int)height framerate:(int)framerate
{
    CALL(setScreenCaptureProperty, width, height, framerate);
}
- (BOOL)enableScreenCapture:(BOOL)enable
{
    return CALL(enableScreenCapture, enable);
}
- (BOOL)enableScreenCapture:(BOOL)enable appGroupId:(NSString *)appGroupId preferredExtension:(NSString *)preferredExtension
{
    return CALL(enableBroadcastCapture, enable, wexo::objc::text(appGroupId), wexo::objc::text(preferredExtension));
}
@end
