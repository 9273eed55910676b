#import "public_api/objc/wexo_objc_channel.h"
#import "public_api/objc/wexo_objc_engine.h"

namespace wexo::objc {
namespace {
Wrappers gChannels, gInfos;
} // namespace
WEXO_OBJC_CORE_TABLE_DEFINE(Channel)
} // namespace wexo::objc

using wexo::objc::wexoObjcCoreChannel;

#define CORE(c) (*wexo::objc::coreOf<wexo::api::ChannelInfo>(c))
@implementation ChannelInfo
WEXO_OBJC_WRAPPED(ChannelInfo, wexo::api::ChannelInfo, gInfos)
- (instancetype)init
{
    return [self initWithCore:std::make_shared<wexo::api::ChannelInfo>()];
}
- (void)releaseExtras
{
}
WEXO_OBJC_VALUE(BOOL, muteLocalAudioStream, setMuteLocalAudioStream, muteLocalAudioStream)
WEXO_OBJC_VALUE(BOOL, muteLocalVideoStream, setMuteLocalVideoStream, muteLocalVideoStream)
WEXO_OBJC_VALUE(BOOL, audioOutput, setAudioOutput, audioOutput)
WEXO_OBJC_TEXT(screenUserId, setScreenUserId, screenUserId)
@end
#undef CORE

static NSArray *wexoParticipants(const std::vector<wexo::objc::CppParticipant> &list)
{
    NSMutableArray *a = [NSMutableArray arrayWithCapacity:list.size()];
    for (const auto &p : list)
        if (WexoChannelParticipant *w = [WexoChannelParticipant wrap:p])
            [a addObject:w];
    return a;
}
static UserInfo *wexoUserInfo(const wexo::api::UserInfo &info)
{
    return [[[UserInfo alloc] initWithCore:std::make_shared<wexo::api::UserInfo>(info)] autorelease];
}

#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoChannel>(c))
#define CALL(name, ...) wexoObjcCoreChannel().name(wexo::objc::coreOf<wexo::api::WexoChannel>(_core).get(), ##__VA_ARGS__)

@implementation WexoChannel
WEXO_OBJC_WRAPPED(WexoChannel, wexo::api::WexoChannel, gChannels)
- (instancetype)initWithToken:(NSString *)token
                          uid:(NSString *)uid
                    channelId:(NSString *)channelId
                    rtcEngine:(WexoEngine *)rtcEngine
                  mediaDevice:(WexoMediaDevice *)mediaDevice
{
    auto core = wexoObjcCoreChannel().initWithToken(wexo::objc::text(token), wexo::objc::text(uid),
                                            wexo::objc::text(channelId), wexoEngineCore(rtcEngine),
                                            wexoCore(mediaDevice));
    return [self initWithCore:core];
}
- (void)releaseExtras
{
}
+ (void)destroy
{
    wexoObjcCoreChannel().destroy();
}
- (NSString *)uid
{
    return wexo::objc::string(CORE(_core).uid);
}
- (NSString *)channelId
{
    return wexo::objc::string(CORE(_core).channelId);
}
- (NSString *)token
{
    return wexo::objc::string(CORE(_core).token);
}
WEXO_OBJC_VALUE(int64_t, confId, setConfId, confId)
WEXO_OBJC_VALUE(int64_t, channelNumber, setChannelNumber, channelNumber)
WEXO_OBJC_TEXT(sessionId, setSessionId, sessionId)
WEXO_OBJC_TEXT(title, setTitle, title)
WEXO_OBJC_TEXT(channelUri, setChannelUri, channelUri)
WEXO_OBJC_STRING(deliveryUri, setDeliveryUri, deliveryUri)
WEXO_OBJC_TEXT(screenUserId, setScreenUserId, screenUserId)
WEXO_OBJC_TEXT(screenRenderId, setScreenRenderId, screenRenderId)
WEXO_OBJC_VALUE(int64_t, maxResolution, setMaxResolution, maxResolution)
WEXO_OBJC_VALUE(BOOL, volumeChangeNotify, setVolumeChangeNotify, volumeChangeNotify)
WEXO_OBJC_VALUE(BOOL, audioOutput, setAudioOutput, audioOutput)
- (int64_t)state
{
    return CORE(_core).state;
}
- (NSArray *)participants
{
    return wexoParticipants(CALL(participants));
}
- (NSArray *)getParticipants
{
    return wexoParticipants(CALL(participants));
}
- (WexoChannelParticipant *)selfParticipant
{
    return [WexoChannelParticipant wrap:CORE(_core).selfParticipant];
}
- (ChannelInfo *)channelInfo
{
    return [ChannelInfo wrap:CORE(_core).channelInfo];
}
- (WexoMediaDevice *)mediaDevice
{
    return [WexoMediaDevice wrap:CORE(_core).mediaDevice];
}
- (WexoEngine *)rtcEngine
{
    return wexoEngineObject(CALL(rtcEngine));
}
- (int64_t)joinChannel:(WexoChannelConfig *)channelConfig
{
    return CALL(joinChannel, wexoCore(channelConfig));
}
- (int64_t)leaveChannel
{
    return CALL(leaveChannel);
}
- (int64_t)sendMessage:(NSString *)content toUserId:(NSString *)toUserId
{
    return CALL(sendMessage, wexo::objc::text(content), wexo::objc::text(toUserId));
}
- (int64_t)publishAudioStream:(BOOL)publish
{
    return CALL(publishAudioStream, publish);
}
- (int64_t)publishVideoStream:(BOOL)publish
{
    return CALL(publishVideoStream, publish);
}
- (int64_t)muteLocalAudioStream:(BOOL)mute
{
    return CALL(muteLocalAudioStream, mute);
}
- (int64_t)enableAudioOutput:(BOOL)enable
{
    return CALL(enableAudioOutput, enable);
}
- (int64_t)requestVideo:(WexoChannelParticipant *)participant pictureSize:(int64_t)pictureSize
{
    return CALL(requestVideo, wexoCore(participant), pictureSize);
}
- (BOOL)requestScreenVideo:(NSString *)renderId pictureSize:(int64_t)pictureSize
{
    return CALL(requestScreenVideo, wexo::objc::text(renderId), pictureSize);
}
- (void)enableSelfVideoRatio:(BOOL)enable ratio:(float)ratio
{
    CALL(enableSelfVideoRatio, enable, ratio);
}
- (int64_t)subscribeParticipantAudio:(WexoChannelParticipant *)participant subscribe:(BOOL)subscribe
{
    return CALL(subscribeParticipantAudio, wexoCore(participant), subscribe);
}
- (NSString *)getStatistics
{
    return wexo::objc::string(CALL(getStatistics));
}
- (WexoChannelParticipant *)getParticipant:(NSString *)userId
{
    return [WexoChannelParticipant wrap:CALL(getParticipant, wexo::objc::text(userId))];
}
- (UserInfo *)getSelfUser
{
    return wexoUserInfo(CALL(getSelfUser));
}
- (UserInfo *)getUserInfo:(WexoChannelParticipant *)participant
{
    return wexoUserInfo(wexoObjcCoreChannel().getUserInfo(wexoCore(participant)));
}
- (void)setState:(int64_t)state async:(BOOL)async
{
    CALL(setState, state, async);
}
- (int64_t)enableScreenShare:(BOOL)enable appGroupId:(NSString *)appGroupId preferredExtension:(NSString *)preferredExtension
{
    return CALL(enableScreenShareGroup, enable, wexo::objc::text(appGroupId), wexo::objc::text(preferredExtension));
}
- (int64_t)enableScreenShare:(BOOL)enable screenShareParam:(ScreenShareParam *)screenShareParam
{
    return CALL(enableScreenShareParam, enable, wexoCore(screenShareParam));
}
- (int64_t)screenShare:(BOOL)on
{
    return CALL(screenShare, on);
}
- (void)setUseExternalScreenCaptureControl:(BOOL)external
{
    CALL(setUseExternalScreenCaptureControl, external);
}
- (void)onBroadcastBegin
{
    CALL(onBroadcastBegin);
}
- (void)onBroadcastClosed
{
    CALL(onBroadcastClosed);
}
- (WexoVideoCanvas *)startScreenShareVideo:(int64_t)renderType pictureSize:(int64_t)pictureSize
{
    return [WexoVideoCanvas wrap:CALL(startScreenShareVideo, renderType, pictureSize)];
}
- (void)stopScreenShareVideo
{
    CALL(stopScreenShareVideo);
}
@end

namespace wexo::objc {
id userInfoObject(const api::UserInfo &user)
{
    return wexoUserInfo(user);
}
id channelInfoObject(const api::ChannelInfo &info)
{
    // A copy: the handler's value stays as it was reported.
    return [[[ChannelInfo alloc] initWithCore:std::make_shared<api::ChannelInfo>(info)] autorelease];
}
} // namespace wexo::objc
