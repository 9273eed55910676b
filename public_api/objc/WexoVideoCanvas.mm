#import "public_api/objc/wexo_objc_engine.h"
#import "public_api/objc/wexo_objc_media.h"


namespace wexo::objc {
namespace {
Wrappers gCanvases, gViews;
} // namespace
WEXO_OBJC_CORE_TABLE_DEFINE(Canvas)
} // namespace wexo::objc

using wexo::objc::wexoObjcCoreCanvas;
using wexo::objc::CppCanvas;
using ViewCore = wexo::api::ZezView;

@implementation ZezView
- (instancetype)init
{
    // The framework's own drawing view, as a canvas made without the app's view gets one.
    return [self initWithCore:wexo::api::WexoVideoCanvas::initWithVideoSource(std::nullopt, 0)->videoView()];
}
WEXO_OBJC_WRAPPED(ZezView, wexo::platform::HostView, gViews)
- (void)releaseExtras
{
}
@end

#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoVideoCanvas>(c))
#define CALL(name, ...) wexoObjcCoreCanvas().name(wexo::objc::coreOf<wexo::api::WexoVideoCanvas>(_core).get(), ##__VA_ARGS__)

@implementation WexoVideoCanvas
WEXO_OBJC_WRAPPED(WexoVideoCanvas, wexo::api::WexoVideoCanvas, gCanvases)
- (void)releaseExtras
{
    [_customData release];
}
- (instancetype)initWithVideoSource:(NSString *)videoSource renderType:(int)renderType
{
    return [self initWithCore:wexoObjcCoreCanvas().make(wexo::objc::text(videoSource), renderType, nullptr)];
}
- (instancetype)initWithVideoSource:(NSString *)videoSource renderType:(int)renderType view:(ZezView *)view
{
    const ViewCore none;
    return [self initWithCore:wexoObjcCoreCanvas().make(wexo::objc::text(videoSource), renderType, view ? &[view core] : &none)];
}
- (NSString *)videoSource
{
    return wexo::objc::string(CORE(_core).videoSource());
}
- (ZezView *)videoView
{
    return [ZezView wrap:CORE(_core).videoView()];
}
- (NSInteger)renderType
{
    return CORE(_core).renderType();
}
WEXO_OBJC_VALUE(BOOL, camera, setCamera, camera)
WEXO_OBJC_VALUE(BOOL, autoRotate, setAutoRotate, autoRotate)
WEXO_OBJC_VALUE(NSInteger, rotateAngleToScreen, setRotateAngleToScreen, rotateAngleToScreen)
- (id)customData
{
    return _customData;
}
- (void)setCustomData:(id)customData
{
    [customData retain];
    [_customData release];
    _customData = customData;
}
- (void)resume
{
    CALL(resume);
}
- (void)pause
{
    CALL(pause);
}
- (NSInteger)replace:(NSString *)videoSource
{
    return CALL(replace, wexo::objc::text(videoSource));
}
- (void)switchCamera:(NSString *)cameraId
{
    CALL(switchCamera, wexo::objc::text(cameraId));
}
- (NSInteger)videoMirror:(NSInteger)type
{
    return CALL(videoMirror, type);
}
- (NSInteger)rotate:(int)angle
{
    return CALL(rotate, angle);
}
- (NSInteger)snapshot:(int)width heigh:(int)heigh filePath:(NSString *)filePath
{
    return CALL(snapshot, width, heigh, wexo::objc::text(filePath));
}
- (NSInteger)focus:(float)xPercent yPercent:(float)yPercent
{
    return CALL(focus, xPercent, yPercent);
}
- (NSInteger)setvideoEffect:(NSInteger)type andParam:(NSString *)paramJson
{
    return CALL(setvideoEffect, type, wexo::objc::text(paramJson));
}
- (NSInteger)enableFreeze:(BOOL)enable
{
    return CALL(enableFreeze, enable);
}
- (int)translateRenderTypeToMic
{
    return CALL(translateRenderTypeToMic);
}
@end

id wexo::objc::canvasObject(const CppCanvas &canvas)
{
    return [WexoVideoCanvas wrap:canvas];
}
