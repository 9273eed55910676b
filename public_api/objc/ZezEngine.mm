#import "public_api/objc/wexo_objc_media.h"
#import "public_api/objc/wexo_objc_zez.h"

#include <map>

namespace wexo::objc {
namespace {

// An Objective-C callback object as the bridge's callback, held unretained.
class ObjcZezCallback : public api::ZezEngineCallback {
public:
    explicit ObjcZezCallback(id target) : target_(target) {}
    void onZezNotify(const char *name, int cookie, const char *info) override
    {
        [target_ onZezNotify:name cookie:cookie info:info];
    }

private:
    id target_;
};
std::mutex gAdaptersMu;
std::map<const void *, CppZezCallback> gAdapters;
} // namespace
WEXO_OBJC_CORE_TABLE_DEFINE(Zez)
} // namespace wexo::objc

using wexo::objc::wexoObjcCoreZez;

// The C++ value of a request (nil: every field 0, NO or nil), read from the
// ivar: a request costs no message. Placed in the class's @implementation.
#define WEXO_OBJC_PARAM_OF(Cls, CppT)                                                                               \
    static const CppT &wexoParam(Cls *p)                                                                            \
    {                                                                                                               \
        if (p)                                                                                                      \
            return *wexo::objc::coreOf<CppT>(p->_core);                                                             \
        static const CppT none;                                                                                     \
        return none;                                                                                                \
    }

#define WEXO_OBJC_VIEW(getter, setter, field)                                                                       \
    -(ZezView *)getter { return [ZezView wrap:CORE(_core).field]; }                                                 \
    -(void)setter:(ZezView *)value { CORE(_core).field = value ? [value core] : wexo::api::ZezView(); }

#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoCameraParam>(c))
@implementation WexoCameraParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoCameraParam)
WEXO_OBJC_PARAM_OF(WexoCameraParam, wexo::api::WexoCameraParam)
WEXO_OBJC_VALUE(NSInteger, type, setType, type)
WEXO_OBJC_TEXT(switchedCamera, setSwitchedCamera, switchedCamera)
WEXO_OBJC_TEXT(camera, setCamera, camera)
WEXO_OBJC_VALUE(int, width, setWidth, width)
WEXO_OBJC_VALUE(int, height, setHeight, height)
WEXO_OBJC_VALUE(int, framerate, setFramerate, framerate)
WEXO_OBJC_VALUE(int, angle, setAngle, angle)
@end
#undef CORE

#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoAudioParam>(c))
@implementation WexoAudioParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoAudioParam)
WEXO_OBJC_PARAM_OF(WexoAudioParam, wexo::api::WexoAudioParam)
WEXO_OBJC_VALUE(BOOL, start, setStart, start)
WEXO_OBJC_TEXT(inputDeviceId, setInputDeviceId, inputDeviceId)
WEXO_OBJC_TEXT(outputDeviceId, setOutputDeviceId, outputDeviceId)
WEXO_OBJC_VALUE(int, outputSamplingRate, setOutputSamplingRate, outputSamplingRate)
WEXO_OBJC_VALUE(int, outputChannelNumber, setOutputChannelNumber, outputChannelNumber)
WEXO_OBJC_VALUE(int, inputSamplingRate, setInputSamplingRate, inputSamplingRate)
WEXO_OBJC_VALUE(int, inputChannelNumber, setInputChannelNumber, inputChannelNumber)
WEXO_OBJC_VALUE(BOOL, autoStartAudioOutputDevice, setAutoStartAudioOutputDevice, autoStartAudioOutputDevice)
WEXO_OBJC_VALUE(BOOL, autoStartAudioInputDevice, setAutoStartAudioInputDevice, autoStartAudioInputDevice)
WEXO_OBJC_VALUE(NSInteger, agcMode, setAgcMode, agcMode)
WEXO_OBJC_VALUE(NSInteger, aecType, setAecType, aecType)
@end
#undef CORE

#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoVideoRenderParam>(c))
@implementation WexoVideoRenderParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoVideoRenderParam)
WEXO_OBJC_PARAM_OF(WexoVideoRenderParam, wexo::api::WexoVideoRenderParam)
WEXO_OBJC_VALUE(NSInteger, type, setType, type)
WEXO_OBJC_VIEW(view, setView, view)
WEXO_OBJC_TEXT(videoSource, setVideoSource, videoSource)
WEXO_OBJC_TEXT(oldVideoSource, setOldVideoSource, oldVideoSource)
WEXO_OBJC_VALUE(int, renderType, setRenderType, renderType)
WEXO_OBJC_VALUE(int, angle, setAngle, angle)
@end
#undef CORE

#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoVideoMirrorParam>(c))
@implementation WexoVideoMirrorParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoVideoMirrorParam)
WEXO_OBJC_PARAM_OF(WexoVideoMirrorParam, wexo::api::WexoVideoMirrorParam)
WEXO_OBJC_VALUE(NSInteger, type, setType, type)
WEXO_OBJC_VIEW(view, setView, view)
WEXO_OBJC_TEXT(videoSource, setVideoSource, videoSource)
@end
#undef CORE

#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoVideoFocusParam>(c))
@implementation WexoVideoFocusParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoVideoFocusParam)
WEXO_OBJC_PARAM_OF(WexoVideoFocusParam, wexo::api::WexoVideoFocusParam)
WEXO_OBJC_VIEW(view, setView, view)
WEXO_OBJC_TEXT(videoSource, setVideoSource, videoSource)
WEXO_OBJC_VALUE(float, xPercent, setXPercent, xPercent)
WEXO_OBJC_VALUE(float, yPercent, setYPercent, yPercent)
@end
#undef CORE

#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoVideoFreezeParam>(c))
@implementation WexoVideoFreezeParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoVideoFreezeParam)
WEXO_OBJC_PARAM_OF(WexoVideoFreezeParam, wexo::api::WexoVideoFreezeParam)
WEXO_OBJC_VIEW(view, setView, view)
WEXO_OBJC_TEXT(videoSource, setVideoSource, videoSource)
WEXO_OBJC_VALUE(BOOL, enable, setEnable, enable)
@end
#undef CORE

#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoSnapshotParam>(c))
@implementation WexoSnapshotParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoSnapshotParam)
WEXO_OBJC_PARAM_OF(WexoSnapshotParam, wexo::api::WexoSnapshotParam)
WEXO_OBJC_TEXT(videoSource, setVideoSource, videoSource)
WEXO_OBJC_VALUE(int, width, setWidth, width)
WEXO_OBJC_VALUE(int, height, setHeight, height)
WEXO_OBJC_TEXT(filePath, setFilePath, filePath)
@end
#undef CORE

#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoVideoEffectParam>(c))
@implementation WexoVideoEffectParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoVideoEffectParam)
WEXO_OBJC_PARAM_OF(WexoVideoEffectParam, wexo::api::WexoVideoEffectParam)
WEXO_OBJC_VALUE(NSInteger, type, setType, type)
WEXO_OBJC_VIEW(view, setView, view)
WEXO_OBJC_TEXT(videoSource, setVideoSource, videoSource)
WEXO_OBJC_TEXT(paramJson, setParamJson, paramJson)
@end
#undef CORE

#define WEXO_OBJC_RENDER_ID(Cls)                                                                                    \
    @implementation Cls                                                                                             \
    -(NSString *)renderId { return _renderId; }                                                                     \
    -(void)setRenderId : (NSString *)renderId                                                                        \
    {                                                                                                               \
        NSString *copied = [renderId copy];                                                                         \
        [_renderId release];                                                                                        \
        _renderId = copied;                                                                                         \
    }                                                                                                               \
    -(void)dealloc                                                                                                  \
    {                                                                                                               \
        [_renderId release];                                                                                        \
        [super dealloc];                                                                                            \
    }                                                                                                               \
    @end
WEXO_OBJC_RENDER_ID(WexoMediaNotifyRenderReceived)
WEXO_OBJC_RENDER_ID(WexoMediaNotifyRenderStart)
WEXO_OBJC_RENDER_ID(WexoMediaNotifyVideoError)

template <typename O, typename C> static O *wexoRenderEvent(const std::shared_ptr<C> &event)
{
    if (!event)
        return nil;
    O *o = [[[O alloc] init] autorelease];
    o.renderId = wexo::objc::string(event->renderId);
    return o;
}

@implementation WexoMediaNotify
- (instancetype)initWithData:(const char *)name json:(const char *)json
{
    if ((self = [super init])) {
        const wexo::api::WexoMediaNotify n = wexoObjcCoreZez().mediaNotify(name, json);
        _type = n.type;
        self.renderReceived = wexoRenderEvent<WexoMediaNotifyRenderReceived>(n.renderReceived);
        self.renderStart = wexoRenderEvent<WexoMediaNotifyRenderStart>(n.renderStart);
        self.videoError = wexoRenderEvent<WexoMediaNotifyVideoError>(n.videoError);
    }
    return self;
}
- (void)dealloc
{
    [_renderReceived release];
    [_renderStart release];
    [_videoError release];
    [super dealloc];
}
- (NSInteger)type
{
    return _type;
}
- (void)setType:(NSInteger)type
{
    _type = type;
}
#define WEXO_OBJC_STRONG(T, getter, setter, ivar)                                                                   \
    -(T *)getter { return ivar; }                                                                                   \
    -(void)setter:(T *)value                                                                                        \
    {                                                                                                               \
        [value retain];                                                                                             \
        [ivar release];                                                                                             \
        ivar = value;                                                                                               \
    }
WEXO_OBJC_STRONG(WexoMediaNotifyRenderReceived, renderReceived, setRenderReceived, _renderReceived)
WEXO_OBJC_STRONG(WexoMediaNotifyRenderStart, renderStart, setRenderStart, _renderStart)
WEXO_OBJC_STRONG(WexoMediaNotifyVideoError, videoError, setVideoError, _videoError)
@end


@implementation ZezEngine
+ (instancetype)shared
{
    static ZezEngine *instance = [[ZezEngine alloc] init];
    return instance;
}
- (WexoResult *)initialize
{
    return wexo::objc::result(wexoObjcCoreZez().initialize());
}
- (void)addCallback:(id)callback
{
    if (!callback)
        return;
    wexo::objc::CppZezCallback c;
    {
        std::lock_guard<std::mutex> g(wexo::objc::gAdaptersMu);
        auto &slot = wexo::objc::gAdapters[callback];
        if (slot)
            return;
        c = slot = std::make_shared<wexo::objc::ObjcZezCallback>(callback);
    }
    wexoObjcCoreZez().addCallback(c);
}
- (void)removeCallback:(id)callback
{
    wexo::objc::CppZezCallback c;
    {
        std::lock_guard<std::mutex> g(wexo::objc::gAdaptersMu);
        auto it = wexo::objc::gAdapters.find(callback);
        if (it == wexo::objc::gAdapters.end())
            return;
        c = it->second;
        wexo::objc::gAdapters.erase(it);
    }
    wexoObjcCoreZez().removeCallback(c);
}
- (WexoResult *)dealCamera:(WexoCameraParam *)param
{
    return wexo::objc::result(wexoObjcCoreZez().dealCamera(wexoParam(param)));
}
- (WexoResult *)dealAudio:(WexoAudioParam *)param
{
    return wexo::objc::result(wexoObjcCoreZez().dealAudio(wexoParam(param)));
}
- (WexoResult *)dealRender:(WexoVideoRenderParam *)param
{
    return wexo::objc::result(wexoObjcCoreZez().dealRender(wexoParam(param)));
}
- (WexoResult *)videoMirror:(WexoVideoMirrorParam *)param
{
    return wexo::objc::result(wexoObjcCoreZez().videoMirror(wexoParam(param)));
}
- (WexoResult *)videoSnapshot:(WexoSnapshotParam *)param
{
    return wexo::objc::result(wexoObjcCoreZez().videoSnapshot(wexoParam(param)));
}
- (WexoResult *)videoFocus:(WexoVideoFocusParam *)param
{
    return wexo::objc::result(wexoObjcCoreZez().videoFocus(wexoParam(param)));
}
- (WexoResult *)videoFreeze:(WexoVideoFreezeParam *)param
{
    return wexo::objc::result(wexoObjcCoreZez().videoFreeze(wexoParam(param)));
}
- (WexoResult *)videoEffect:(WexoVideoEffectParam *)param
{
    return wexo::objc::result(wexoObjcCoreZez().videoEffect(wexoParam(param)));
}
- (int)getMinExposureCompensation:(NSString *)captureId
{
    return wexoObjcCoreZez().getMinExposureCompensation(wexo::objc::text(captureId));
}
- (int)getMaxExposureCompensation:(NSString *)captureId
{
    return wexoObjcCoreZez().getMaxExposureCompensation(wexo::objc::text(captureId));
}
- (int)setExposureCompensation:(NSString *)captureId exposureValue:(float)value
{
    return wexoObjcCoreZez().setExposureCompensation(wexo::objc::text(captureId), value);
}
- (float)getCameraMaxZoom:(NSString *)captureId
{
    return wexoObjcCoreZez().getCameraMaxZoom(wexo::objc::text(captureId));
}
- (float)getCameraMinZoom:(NSString *)captureId
{
    return wexoObjcCoreZez().getCameraMinZoom(wexo::objc::text(captureId));
}
- (float)getCameraUpscaleThreshold:(NSString *)captureId
{
    return wexoObjcCoreZez().getCameraUpscaleThreshold(wexo::objc::text(captureId));
}
- (int)setZoom:(NSString *)captureId zoom:(float)zoom
{
    return wexoObjcCoreZez().setZoom(wexo::objc::text(captureId), zoom);
}
- (BOOL)isCameraFlashSupported:(NSString *)captureId
{
    return wexoObjcCoreZez().isCameraFlashSupported(wexo::objc::text(captureId));
}
- (WexoResult *)enableFlash:(NSString *)captureId enable:(BOOL)enable
{
    return wexo::objc::result(wexoObjcCoreZez().enableFlash(wexo::objc::text(captureId), enable));
}
- (NSString *)getScreenCaptureWindowId
{
    return wexo::objc::string(wexoObjcCoreZez().getScreenCaptureWindowId());
}
- (WexoResult *)startScreenAppExtension:(NSString *)screenId
                              framerate:(int)framerate
                             appGroupId:(NSString *)appGroupId
                     preferredExtension:(NSString *)preferredExtension
{
    return wexo::objc::result(wexoObjcCoreZez().startScreenAppExtension(wexo::objc::text(screenId), framerate,
                                                            wexo::objc::text(appGroupId),
                                                            wexo::objc::text(preferredExtension)));
}
- (WexoResult *)stopScreenAppExtension
{
    return wexo::objc::result(wexoObjcCoreZez().stopScreenAppExtension());
}
- (void)destroy
{
    wexoObjcCoreZez().destroy();
}
- (int)translateAecType:(NSInteger)type
{
    return wexoObjcCoreZez().translateAecType(type);
}
- (int)translateAgcType:(NSInteger)type
{
    return wexoObjcCoreZez().translateAgcType(type);
}
- (int)translateMirrorType:(NSInteger)type
{
    return wexoObjcCoreZez().translateMirrorType(type);
}
- (int)translateEffectType:(NSInteger)type
{
    return wexoObjcCoreZez().translateEffectType(type);
}
@end
