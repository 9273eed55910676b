#import "public_api/objc/wexo_objc_params.h"

namespace wexo::objc {
namespace {
} // namespace
WEXO_OBJC_CORE_TABLE_DEFINE(Params)
} // namespace wexo::objc

#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoChannelConfig>(c))
@implementation WexoChannelConfig
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoChannelConfig)
WEXO_OBJC_VALUE(BOOL, publishLocalAudio, setPublishLocalAudio, publishLocalAudio)
WEXO_OBJC_VALUE(BOOL, publishLocalVideo, setPublishLocalVideo, publishLocalVideo)
WEXO_OBJC_VALUE(BOOL, volumeChangeNotify, setVolumeChangeNotify, volumeChangeNotify)
WEXO_OBJC_VALUE(int, capacity, setCapacity, capacity)
WEXO_OBJC_VALUE(int, heartbeatTime, setHeartbeatTime, heartbeatTime)
WEXO_OBJC_VALUE(int, heartbeatTimeout, setHeartbeatTimeout, heartbeatTimeout)
WEXO_OBJC_VALUE(int, frameRate, setFrameRate, frameRate)
WEXO_OBJC_VALUE(float, videoRatio, setVideoRatio, videoRatio)
WEXO_OBJC_VALUE(int, defaultBitrate, setDefaultBitrate, defaultBitrate)
WEXO_OBJC_VALUE(NSInteger, degradationMode, setDegradationMode, degradationMode)
WEXO_OBJC_VALUE(NSInteger, maxResolution, setMaxResolution, maxResolution)
WEXO_OBJC_STRING(customVideoResolution, setCustomVideoResolution, customVideoResolution)
@end

#undef CORE
#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoConfJoinParam>(c))
@implementation WexoConfJoinParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoConfJoinParam)
WEXO_OBJC_TEXT(channelId, setChannelId, channelId)
WEXO_OBJC_TEXT(displayName, setDisplayName, displayName)
WEXO_OBJC_VALUE(int, regionId, setRegionId, regionId)
WEXO_OBJC_VALUE(int, timeout, setTimeout, timeout)
WEXO_OBJC_VALUE(BOOL, video, setVideo, video)
WEXO_OBJC_VALUE(BOOL, localAudio, setLocalAudio, localAudio)
WEXO_OBJC_VALUE(BOOL, localVideo, setLocalVideo, localVideo)
WEXO_OBJC_TEXT(webCastingUri, setWebCastingUri, webCastingUri)
WEXO_OBJC_VALUE(int, capacity, setCapacity, capacity)
WEXO_OBJC_TEXT(password, setPassword, password)
WEXO_OBJC_TEXT(token, setToken, token)
WEXO_OBJC_VALUE(int, maxResolution, setMaxResolution, maxResolution)
WEXO_OBJC_VALUE(BOOL, smoothMode, setSmoothMode, smoothMode)
WEXO_OBJC_VALUE(BOOL, joinUriMode, setJoinUriMode, joinUriMode)
WEXO_OBJC_VALUE(NSInteger, degradationMode, setDegradationMode, degradationMode)
WEXO_OBJC_VALUE(int, heartbeatTime, setHeartbeatTime, heartbeatTime)
WEXO_OBJC_VALUE(int, heartbeatTimeout, setHeartbeatTimeout, heartbeatTimeout)
WEXO_OBJC_VALUE(int, customRole, setCustomRole, customRole)
WEXO_OBJC_VALUE(int, customState, setCustomState, customState)
WEXO_OBJC_VALUE(int, frameRate, setFrameRate, frameRate)
WEXO_OBJC_VALUE(int, maxBitrate, setMaxBitrate, maxBitrate)
WEXO_OBJC_TEXT(customProperty, setCustomProperty, customProperty)
WEXO_OBJC_TEXT(resolutionInfo, setResolutionInfo, resolutionInfo)
WEXO_OBJC_VALUE(float, imageRatio, setImageRatio, imageRatio)
WEXO_OBJC_VALUE(int, defaultBitrate, setDefaultBitrate, defaultBitrate)
@end

#undef CORE
#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoConfMediaParam>(c))
@implementation WexoConfMediaParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoConfMediaParam)
WEXO_OBJC_VALUE(NSInteger, type, setType, type)
WEXO_OBJC_VALUE(NSInteger, confId, setConfId, confId)
WEXO_OBJC_VALUE(BOOL, on, setOn, on)
WEXO_OBJC_TEXT(userId, setUserId, userId)
WEXO_OBJC_TEXT(uri, setUri, uri)
WEXO_OBJC_TEXT(camera, setCamera, camera)
WEXO_OBJC_TEXT(recordParam, setRecordParam, recordParam)
WEXO_OBJC_VALUE(float, ratio, setRatio, ratio)
WEXO_OBJC_VALUE(int, screenShareBitrate, setScreenShareBitrate, screenShareBitrate)
WEXO_OBJC_VALUE(int, screenShareFrameRate, setScreenShareFrameRate, screenShareFrameRate)
WEXO_OBJC_VALUE(int, screenShareResolution, setScreenShareResolution, screenShareResolution)
WEXO_OBJC_VALUE(int, pictureWidth, setPictureWidth, pictureWidth)
WEXO_OBJC_VALUE(int, pictureHeight, setPictureHeight, pictureHeight)
WEXO_OBJC_VALUE(int, pictureSize, setPictureSize, pictureSize)
WEXO_OBJC_VALUE(int, frameRate, setFrameRate, frameRate)
@end

#undef CORE
#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoConfLeaveParam>(c))
@implementation WexoConfLeaveParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoConfLeaveParam)
WEXO_OBJC_VALUE(NSInteger, type, setType, type)
WEXO_OBJC_VALUE(NSInteger, confId, setConfId, confId)
@end

#undef CORE
#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoConfMessageParam>(c))
@implementation WexoConfMessageParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoConfMessageParam)
WEXO_OBJC_VALUE(NSInteger, confId, setConfId, confId)
WEXO_OBJC_TEXT(type, setType, type)
WEXO_OBJC_TEXT(toUserID, setToUserID, toUserID)
WEXO_OBJC_TEXT(content, setContent, content)
@end

#undef CORE
#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoConfStatisticsParam>(c))
@implementation WexoConfStatisticsParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoConfStatisticsParam)
WEXO_OBJC_VALUE(NSInteger, confId, setConfId, confId)
- (NSMutableArray *)partArray
{
    NSMutableArray *a = [NSMutableArray array];
    for (const auto &id : CORE(_core).partArray)
        [a addObject:wexo::objc::string(id)];
    return a;
}
- (void)setPartArray:(NSMutableArray *)partArray
{
    auto &list = CORE(_core).partArray;
    list.clear();
    for (id item in partArray)
        if ([item isKindOfClass:[NSString class]])
            list.push_back(wexo::objc::utf8(item));
}
@end

#undef CORE
#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoConfQueryParam>(c))
@implementation WexoConfQueryParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoConfQueryParam)
WEXO_OBJC_TEXT(channelId, setChannelId, channelId)
@end

#undef CORE
#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoConfJoinExParam>(c))
@implementation WexoConfJoinExParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoConfJoinExParam)
WEXO_OBJC_TEXT(confUri, setConfUri, confUri)
WEXO_OBJC_TEXT(displayName, setDisplayName, displayName)
WEXO_OBJC_TEXT(password, setPassword, password)
WEXO_OBJC_VALUE(int, role, setRole, role)
@end

#undef CORE
#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoConfCmdParam>(c))
@implementation WexoConfCmdParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoConfCmdParam)
WEXO_OBJC_VALUE(NSInteger, confId, setConfId, confId)
WEXO_OBJC_TEXT(cmdName, setCmdName, cmdName)
WEXO_OBJC_TEXT(cmdParam, setCmdParam, cmdParam)
@end

#undef CORE
#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoConfCustomPropertyParam>(c))
@implementation WexoConfCustomPropertyParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoConfCustomPropertyParam)
WEXO_OBJC_VALUE(NSInteger, confId, setConfId, confId)
WEXO_OBJC_TEXT(customProperty, setCustomProperty, customProperty)
@end

#undef CORE
#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoConfInviteSipUserParam>(c))
@implementation WexoConfInviteSipUserParam
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoConfInviteSipUserParam)
WEXO_OBJC_VALUE(NSInteger, channelNumber, setChannelNumber, channelNumber)
WEXO_OBJC_TEXT(userId, setUserId, userId)
WEXO_OBJC_TEXT(password, setPassword, password)
WEXO_OBJC_TEXT(callerNum, setCallerNum, callerNum)
WEXO_OBJC_TEXT(coreNetId, setCoreNetId, coreNetId)
WEXO_OBJC_TEXT(param, setParam, param)
@end

#undef CORE
#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoConfRegion>(c))
@implementation WexoConfRegion
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoConfRegion)
WEXO_OBJC_VALUE(int, rid, setRid, rid)
WEXO_OBJC_TEXT(name, setName, name)
WEXO_OBJC_TEXT(desc, setDesc, desc)
@end

#undef CORE
#define CORE(c) (*wexo::objc::coreOf<wexo::api::WexoConfClientInitResult>(c))
@implementation WexoConfClientInitResult
WEXO_OBJC_VALUE_IMPL(wexo::api::WexoConfClientInitResult)
WEXO_OBJC_VALUE(BOOL, result, setResult, result)
@end

@implementation NSString (IsEmpty)
+ (BOOL)isEmpty:(id)value
{
    if (!value || value == [NSNull null])
        return YES;
    if (![value isKindOfClass:[NSString class]])
        return NO;
    return wexo::objc::wexoObjcCoreParams().isEmpty(wexo::objc::utf8(value)) ? YES : NO;
}
@end
