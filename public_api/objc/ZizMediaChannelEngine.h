// ZizMediaChannelEngine: the conference bridge. Each method takes one
// parameter object (nil: every field 0, NO or nil) and answers whether the
// conference layer took the request; outcomes come later as notifications.
#import <Foundation/Foundation.h>

@class WexoConfCmdParam;
@class WexoConfCustomPropertyParam;
@class WexoConfInviteSipUserParam;
@class WexoConfJoinExParam;
@class WexoConfKick;
@class WexoConfJoinParam;
@class WexoConfLeaveParam;
@class WexoConfMediaParam;
@class WexoConfMessageParam;
@class WexoConfQueryParam;
@class WexoConfSetRole;
@class WexoConfSetState;
@class WexoConfStatisticsParam;
@class WexoResult;

@interface ZizMediaChannelEngine : NSObject
+ (instancetype)shared;
- (WexoResult *)queryConf:(WexoConfQueryParam *)param;
- (WexoResult *)joinConf:(WexoConfJoinParam *)param;
- (WexoResult *)joinConfEx:(WexoConfJoinExParam *)param;
- (WexoResult *)leaveConf:(WexoConfLeaveParam *)param;
- (WexoResult *)confMedia:(WexoConfMediaParam *)param;
// The member commands (nil: every field 0 or nil).
- (WexoResult *)confSetRole:(WexoConfSetRole *)param;
- (WexoResult *)confSetState:(WexoConfSetState *)param;
- (WexoResult *)confKick:(WexoConfKick *)param;
- (WexoResult *)getConfStatistics:(WexoConfStatisticsParam *)param;
- (WexoResult *)sendConfMessage:(WexoConfMessageParam *)param;
- (WexoResult *)confInviteSipUser:(WexoConfInviteSipUserParam *)param;
// A name not beginning with "Ziz" becomes "ZizConfCmd<name>", in the parameter too.
- (WexoResult *)confSendCmd:(WexoConfCmdParam *)param;
- (WexoResult *)confUpdateCustomProperty:(WexoConfCustomPropertyParam *)param;
- (NSString *)userIdToUserUri:(NSString *)userId;
- (int)genCookie;
- (void)beforeCliStart:(BOOL)statisticsEnabled;
- (void)afterCliStart;
@end
