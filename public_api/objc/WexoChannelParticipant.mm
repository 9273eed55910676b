#import "public_api/objc/wexo_objc_channel.h"

namespace wexo::objc {
namespace {
Wrappers gParticipants;
} // namespace
WEXO_OBJC_CORE_TABLE_DEFINE(Participant)
} // namespace wexo::objc

using wexo::objc::wexoObjcCoreParticipant;

#define CORE(c) (*wexo::objc::coreOf<wexo::api::UserInfo>(c))
@implementation UserInfo
WEXO_OBJC_VALUE_IMPL(wexo::api::UserInfo)
WEXO_OBJC_TEXT(uid, setUid, uid)
WEXO_OBJC_VALUE(BOOL, publishLocalAudio, setPublishLocalAudio, publishLocalAudio)
WEXO_OBJC_VALUE(BOOL, publishLocalVideo, setPublishLocalVideo, publishLocalVideo)
WEXO_OBJC_VALUE(int, pictureSize, setPictureSize, pictureSize)
WEXO_OBJC_VALUE(int, netStatus, setNetStatus, netStatus)
@end
#undef CORE

#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoChannelParticipant>(c))
#define PART wexo::objc::coreOf<wexo::api::WexoChannelParticipant>(_core).get()

@implementation WexoChannelParticipant
WEXO_OBJC_WRAPPED(WexoChannelParticipant, wexo::api::WexoChannelParticipant, gParticipants)
- (instancetype)init
{
    return [self initWithCore:std::make_shared<wexo::api::WexoChannelParticipant>()];
}
- (instancetype)initWithSelf:(BOOL)isSelf rtcChannel:(WexoChannel *)channel mediaDevice:(WexoMediaDevice *)mediaDevice
{
    return [self initWithCore:wexoObjcCoreParticipant().initWithSelf(isSelf, wexoCore(channel), wexoCore(mediaDevice))];
}
- (void)releaseExtras
{
}
WEXO_OBJC_TEXT(userId, setUserId, userId)
WEXO_OBJC_TEXT(renderId, setRenderId, renderId)
WEXO_OBJC_TEXT(displayName, setDisplayName, displayName)
WEXO_OBJC_VALUE(BOOL, audio, setAudio, audio)
WEXO_OBJC_VALUE(BOOL, video, setVideo, video)
WEXO_OBJC_VALUE(NSInteger, volumeStatus, setVolumeStatus, volumeStatus)
WEXO_OBJC_VALUE(NSInteger, pictureSize, setPictureSize, pictureSize)
WEXO_OBJC_VALUE(BOOL, isCreator, setIsCreator, isCreator)
WEXO_OBJC_VALUE(BOOL, isSelf, setIsSelf, isSelf)
WEXO_OBJC_VALUE(BOOL, audioSubscribe, setAudioSubscribe, audioSubscribe)
WEXO_OBJC_VALUE(NSInteger, lastUpdateTime, setLastUpdateTime, lastUpdateTime)
- (NSInteger)type
{
    return CORE(_core).type;
}
- (NSInteger)netStatus
{
    return CORE(_core).netStatus;
}
- (BOOL)sipTalking
{
    return CORE(_core).sipTalking;
}
- (void)setType:(int)type
{
    CORE(_core).setType(type);
}
- (void)setNetStatus:(int)netStatus
{
    CORE(_core).setNetStatus(netStatus);
}
- (void)setTalking:(BOOL)talking
{
    CORE(_core).setTalking(talking);
}
- (WexoMediaDevice *)mediaDevice
{
    return [WexoMediaDevice wrap:CORE(_core).mediaDevice];
}
- (void)setMediaDevice:(WexoMediaDevice *)mediaDevice
{
    CORE(_core).mediaDevice = wexoCore(mediaDevice);
}
- (WexoChannel *)rtcChannel
{
    return [WexoChannel wrap:CORE(_core).rtcChannel()];
}
- (void)setRtcChannel:(WexoChannel *)rtcChannel
{
    CORE(_core).setRtcChannel(wexoCore(rtcChannel));
}
- (WexoVideoCanvas *)startVideo:(NSInteger)renderType pictureSize:(NSInteger)pictureSize
{
    return [WexoVideoCanvas wrap:wexoObjcCoreParticipant().startVideo(PART, renderType, pictureSize)];
}
- (void)stopVideo
{
    wexoObjcCoreParticipant().stopVideo(PART);
}
- (NSString *)toString
{
    return wexo::objc::string(wexoObjcCoreParticipant().toString(PART));
}
@end
