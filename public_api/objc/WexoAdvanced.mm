#import "public_api/objc/wexo_objc_media.h"

namespace wexo::objc {
namespace {
Wrappers gAdvanced;
} // namespace
WEXO_OBJC_CORE_TABLE_DEFINE(Advanced)
} // namespace wexo::objc

using wexo::objc::wexoObjcCoreAdvanced;
#define ADV wexo::objc::coreOf<wexo::api::WexoAdvanced>(_core).get()

@implementation WexoAdvanced
WEXO_OBJC_WRAPPED(WexoAdvanced, wexo::api::WexoAdvanced, gAdvanced)
- (instancetype)initWithMediaDevice:(WexoMediaDevice *)mediaDevice
{
    return [self initWithCore:wexoObjcCoreAdvanced().initWithMediaDevice(wexoCore(mediaDevice))];
}
- (void)releaseExtras
{
}
- (WexoMediaDevice *)mediaDevice
{
    return [WexoMediaDevice wrap:wexoObjcCoreAdvanced().mediaDevice(ADV)];
}
- (void)setMediaDevice:(WexoMediaDevice *)mediaDevice
{
    wexoObjcCoreAdvanced().setMediaDevice(ADV, wexoCore(mediaDevice));
}
+ (NSInteger)getAudioOutputData:(char *)buffer length:(int)length sampleRateHz:(int)sampleRateHz channels:(int)channels
{
    return wexoObjcCoreAdvanced().getAudioOutputData(buffer, length, sampleRateHz, channels);
}
+ (NSInteger)inputCustomAudioData:(NSData *)data
                     sampleRateHz:(int)sampleRateHz
                         channels:(int)channels
                      playDelayMS:(int)playDelayMS
                       recDelayMS:(int)recDelayMS
                       clockDrift:(int)clockDrift
{
    return wexoObjcCoreAdvanced().inputCustomAudioData([data bytes], [data length], sampleRateHz, channels, playDelayMS,
                                               recDelayMS, clockDrift);
}
+ (NSInteger)setVideoFileFrame:(void *)pixelBuffer angle:(int)angle mirror:(int)mirror
{
    return wexoObjcCoreAdvanced().setVideoFileFramePixels(pixelBuffer, angle, mirror);
}
+ (NSInteger)setVideoFileFrame:(NSData *)frame format:(NSInteger)format width:(int)width height:(int)height
{
    return wexoObjcCoreAdvanced().setVideoFileFrameData([frame bytes], [frame length], format, width, height);
}
+ (void)enableVideoFile:(BOOL)enable
{
    wexoObjcCoreAdvanced().enableVideoFile(enable);
}
+ (NSInteger)setLocalCaptureAngle:(int)angle
{
    return wexoObjcCoreAdvanced().setLocalCaptureAngle(angle);
}
+ (NSInteger)setRenderAngle:(WexoVideoCanvas *)canvas angle:(int)angle
{
    return wexoObjcCoreAdvanced().setRenderAngle(wexoCore(canvas), angle);
}
+ (NSInteger)setRenderEffect:(WexoVideoCanvas *)canvas enEffectType:(NSInteger)enEffectType strJson:(NSString *)strJson
{
    return wexoObjcCoreAdvanced().setRenderEffect(wexoCore(canvas), enEffectType, wexo::objc::text(strJson));
}
+ (NSInteger)setRenderMirror:(WexoVideoCanvas *)canvas renderMirror:(NSInteger)renderMirror
{
    return wexoObjcCoreAdvanced().setRenderMirror(wexoCore(canvas), renderMirror);
}
+ (NSInteger)takeOnceSnapshot:(WexoVideoCanvas *)canvas width:(int)width heigh:(int)heigh filePath:(NSString *)filePath
{
    return wexoObjcCoreAdvanced().takeOnceSnapshot(wexoCore(canvas), width, heigh, wexo::objc::text(filePath));
}
+ (NSInteger)freezeRenderEffect:(WexoVideoCanvas *)canvas enable:(BOOL)enable
{
    return wexoObjcCoreAdvanced().freezeRenderEffect(wexoCore(canvas), enable);
}
@end
