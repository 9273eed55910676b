#import "public_api/objc/WexoEngine+Facade.h"

#import "public_api/objc/WexoMediaDevice.h"
#import "public_api/objc/WexoParams.h"
#import "public_api/objc/WexoScreenSharing.h"
#import "public_api/objc/WexoVideoCanvas.h"
#import "public_api/objc/wexo_objc_channel.h"
#import "public_api/objc/wexo_objc_engine.h"

#include "public_api/objc/wexo_objc_core_facade.h"

namespace wexo::objc {
WEXO_OBJC_CORE_TABLE_DEFINE(Facade)

// The channel and the engine are screen-sharing callbacks of the core themselves.
CppSharingCallback ownSharingCallback(id object)
{
    if ([object isKindOfClass:[WexoChannel class]])
        return [(WexoChannel *)object core];
    if ([object isKindOfClass:[WexoEngine class]])
        return wexoEngineCore((WexoEngine *)object);
    return nullptr;
}
id ownSharingObject(const CppSharingCallback &callback)
{
    if (auto channel = std::dynamic_pointer_cast<api::WexoChannel>(callback))
        return [WexoChannel wrap:channel];
    if (auto engine = std::dynamic_pointer_cast<api::WexoEngine>(callback))
        return wexoEngineObject(engine);
    return nil;
}
} // namespace wexo::objc

std::shared_ptr<wexo::api::WexoMediaDeviceEngine> wexoDeviceEngine(WexoEngine *engine)
{
    return wexoEngineCore(engine);
}

using wexo::objc::text;
using wexo::objc::wexoObjcCoreFacade;

@implementation WexoEngine (Facade)
+ (NSInteger)joinChannel:(NSString *)channelId
                     uid:(NSString *)uid
                   token:(NSString *)token
           channelConfig:(WexoChannelConfig *)channelConfig
{
    return wexoObjcCoreFacade().joinChannel(text(channelId), text(uid), text(token), wexoCore(channelConfig));
}
+ (NSInteger)leaveChannel:(NSString *)channelId
{
    return wexoObjcCoreFacade().leaveChannel(text(channelId));
}
+ (NSInteger)publishAudioStream:(NSString *)channelId publish:(BOOL)publish
{
    return wexoObjcCoreFacade().publishAudioStream(text(channelId), publish);
}
+ (NSInteger)publishLocalVideoStream:(NSString *)channelId publish:(BOOL)publish
{
    return wexoObjcCoreFacade().publishLocalVideoStream(text(channelId), publish);
}
+ (NSInteger)muteLocalAudioStream:(NSString *)channelId mute:(BOOL)mute
{
    return wexoObjcCoreFacade().muteLocalAudioStream(text(channelId), mute);
}
+ (NSInteger)muteLocalVideoStream:(NSString *)channelId mute:(BOOL)mute
{
    return wexoObjcCoreFacade().muteLocalVideoStream(text(channelId), mute);
}
+ (NSInteger)playRemoteAudioStream:(NSString *)channelId uid:(NSString *)uid play:(BOOL)play
{
    return wexoObjcCoreFacade().playRemoteAudioStream(text(channelId), text(uid), play);
}
+ (WexoVideoCanvas *)playRemoteVideoStream:(NSString *)channelId
                                       uid:(NSString *)uid
                                      play:(BOOL)play
                               pictureSize:(NSInteger)pictureSize
                                renderType:(NSInteger)renderType
{
    return [WexoVideoCanvas
        wrap:wexoObjcCoreFacade().playRemoteVideoStream(text(channelId), text(uid), play, pictureSize, renderType)];
}
+ (NSInteger)enableAudioOutput:(NSString *)channelId enable:(BOOL)enable
{
    return wexoObjcCoreFacade().enableAudioOutput(text(channelId), enable);
}
+ (NSInteger)sendMessage:(NSString *)channelId content:(NSString *)content toUserId:(NSString *)toUserId
{
    return wexoObjcCoreFacade().sendMessage(text(channelId), text(content), text(toUserId));
}
+ (WexoVideoCanvas *)startScreenShareVideo:(NSString *)channelId
                                renderType:(NSInteger)renderType
                               pictureSize:(NSInteger)pictureSize
                                      play:(BOOL)play
{
    return [WexoVideoCanvas
        wrap:wexoObjcCoreFacade().startScreenShareVideo(text(channelId), renderType, pictureSize, play)];
}
+ (NSInteger)enableScreenShare:(NSString *)channelId enable:(BOOL)enable screenShareParam:(ScreenShareParam *)screenShareParam
{
    return wexoObjcCoreFacade().enableScreenShareParam(text(channelId), enable, wexoCore(screenShareParam));
}
+ (NSInteger)enableScreenShare:(NSString *)channelId
                        enable:(BOOL)enable
                    appGroupId:(NSString *)appGroupId
            preferredExtension:(NSString *)preferredExtension
{
    return wexoObjcCoreFacade().enableScreenShareGroup(text(channelId), enable, text(appGroupId),
                                                       text(preferredExtension));
}
+ (NSString *)getStatistics:(NSString *)channelId
{
    return wexo::objc::string(wexoObjcCoreFacade().getStatistics(text(channelId)));
}
+ (NSInteger)setMediaConfig:(WexoMediaConfig *)mediaConfig
{
    return wexoObjcCoreFacade().setMediaConfig(wexoCore(mediaConfig));
}
+ (WexoMediaDeviceCamera *)getCamera
{
    return [WexoMediaDeviceCamera wrap:wexoObjcCoreFacade().getCamera()];
}
+ (NSArray *)getAllCameras
{
    NSMutableArray *a = [NSMutableArray array];
    for (const auto &c : wexoObjcCoreFacade().getAllCameras())
        if (WexoMediaDeviceCamera *w = [WexoMediaDeviceCamera wrap:c])
            [a addObject:w];
    return a;
}
+ (NSInteger)switchCamera:(WexoMediaDeviceCamera *)camera
{
    return wexoObjcCoreFacade().switchCamera(wexoCore(camera));
}
+ (WexoVideoCanvas *)startLocalVideoDevice:(WexoMediaDeviceCamera *)camera renderType:(NSInteger)renderType play:(BOOL)play
{
    return [WexoVideoCanvas wrap:wexoObjcCoreFacade().startLocalVideoDevice(wexoCore(camera), renderType, play)];
}
+ (NSInteger)enableSpeaker:(BOOL)enable
{
    return wexoObjcCoreFacade().enableSpeaker(enable);
}
+ (NSString *)getAudioRoute
{
    return wexo::objc::string(wexoObjcCoreFacade().getAudioRoute());
}
+ (NSInteger)setCameraFocus:(float)xPercent yPercent:(float)yPercent
{
    return wexoObjcCoreFacade().setCameraFocus(xPercent, yPercent);
}
+ (NSInteger)setCameraZoom:(float)zoom
{
    return wexoObjcCoreFacade().setCameraZoom(zoom);
}
+ (float)getCameraMaxZoom
{
    return wexoObjcCoreFacade().getCameraMaxZoom();
}
+ (float)getCameraMinZoom
{
    return wexoObjcCoreFacade().getCameraMinZoom();
}
+ (BOOL)isCameraTorchSupported
{
    return wexoObjcCoreFacade().isCameraTorchSupported();
}
+ (NSInteger)setCameraTorchOn:(BOOL)on
{
    return wexoObjcCoreFacade().setCameraTorchOn(on);
}
+ (NSInteger)setCameraExposureLevel:(int)level
{
    return wexoObjcCoreFacade().setCameraExposureLevel(level);
}
+ (int)getMinExposureCompensation
{
    return wexoObjcCoreFacade().getMinExposureCompensation();
}
+ (int)getMaxExposureCompensation
{
    return wexoObjcCoreFacade().getMaxExposureCompensation();
}
@end
