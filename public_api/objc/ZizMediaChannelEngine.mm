#import "public_api/objc/ZizMediaChannelEngine.h"

#import "public_api/objc/WexoConfNotify.h"
#import "public_api/objc/WexoParams.h"
#import "public_api/objc/WexoResult.h"
#import "public_api/objc/wexo_objc_params.h"

#include "public_api/objc/wexo_objc_core_conf_bridge.h"

namespace wexo::objc {
WEXO_OBJC_CORE_TABLE_DEFINE(ConfBridge)
} // namespace wexo::objc

using wexo::objc::result;
using wexo::objc::wexoObjcCoreConfBridge;

// The parameter's C++ value, null for nil.
template <class T> static auto paramOf(T *param)
{
    return param ? [param core].get() : nullptr;
}

@implementation ZizMediaChannelEngine
+ (instancetype)shared
{
    static ZizMediaChannelEngine *instance = [[ZizMediaChannelEngine alloc] init];
    return instance;
}
- (WexoResult *)queryConf:(WexoConfQueryParam *)param
{
    return result(wexoObjcCoreConfBridge().queryConf(paramOf(param)));
}
- (WexoResult *)joinConf:(WexoConfJoinParam *)param
{
    return result(wexoObjcCoreConfBridge().joinConf(paramOf(param)));
}
- (WexoResult *)joinConfEx:(WexoConfJoinExParam *)param
{
    return result(wexoObjcCoreConfBridge().joinConfEx(paramOf(param)));
}
- (WexoResult *)leaveConf:(WexoConfLeaveParam *)param
{
    return result(wexoObjcCoreConfBridge().leaveConf(paramOf(param)));
}
- (WexoResult *)confMedia:(WexoConfMediaParam *)param
{
    return result(wexoObjcCoreConfBridge().confMedia(paramOf(param)));
}
- (WexoResult *)confSetRole:(WexoConfSetRole *)param
{
    return result(wexoObjcCoreConfBridge().confSetRole(param.confId, wexo::objc::text(param.userId), param.maskRole,
                                                       param.role, param.maskCustomRole, param.customRole));
}
- (WexoResult *)confSetState:(WexoConfSetState *)param
{
    return result(wexoObjcCoreConfBridge().confSetState(param.confId, wexo::objc::text(param.userId), param.maskState,
                                                        param.state, param.maskCustomState, param.customState));
}
- (WexoResult *)confKick:(WexoConfKick *)param
{
    return result(wexoObjcCoreConfBridge().confKick(param.confId, wexo::objc::text(param.userId)));
}
- (WexoResult *)getConfStatistics:(WexoConfStatisticsParam *)param
{
    return result(wexoObjcCoreConfBridge().getConfStatistics(paramOf(param)));
}
- (WexoResult *)sendConfMessage:(WexoConfMessageParam *)param
{
    return result(wexoObjcCoreConfBridge().sendConfMessage(paramOf(param)));
}
- (WexoResult *)confInviteSipUser:(WexoConfInviteSipUserParam *)param
{
    return result(wexoObjcCoreConfBridge().confInviteSipUser(paramOf(param)));
}
- (WexoResult *)confSendCmd:(WexoConfCmdParam *)param
{
    return result(wexoObjcCoreConfBridge().confSendCmd(paramOf(param)));
}
- (WexoResult *)confUpdateCustomProperty:(WexoConfCustomPropertyParam *)param
{
    return result(wexoObjcCoreConfBridge().confUpdateCustomProperty(paramOf(param)));
}
- (NSString *)userIdToUserUri:(NSString *)userId
{
    return wexo::objc::string(wexoObjcCoreConfBridge().userIdToUserUri(wexo::objc::utf8(userId)));
}
- (int)genCookie
{
    return wexoObjcCoreConfBridge().genCookie();
}
- (void)beforeCliStart:(BOOL)statisticsEnabled
{
    wexoObjcCoreConfBridge().beforeCliStart(statisticsEnabled);
}
- (void)afterCliStart
{
    wexoObjcCoreConfBridge().afterCliStart();
}
@end
