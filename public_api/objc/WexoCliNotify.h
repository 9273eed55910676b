// Login, logout, reconnection, nickname and online-message results of the
// client runtime as typed objects: WexoCliNotify reads one notification (a
// name, a cookie and a JSON text), sets `type` and fills at most one event
// property. Fields start as 0 or nil.
#import <Foundation/Foundation.h>

typedef NS_ENUM(NSInteger, WexoCliNotifyType) {
    WexoCliNotifyTypeLoginOk = 0,
    WexoCliNotifyTypeLoginFail = 1,
    WexoCliNotifyTypeDidLogout = 2,
    WexoCliNotifyTypeLogouted = 3,
    WexoCliNotifyTypeReconnecting = 4,
    WexoCliNotifyTypeReconnectOk = 5,
    WexoCliNotifyTypePropertyGetOk = 6,
    WexoCliNotifyTypeSendOnlineMessageOk = 7,
    WexoCliNotifyTypeSendOnlineMessageFail = 8,
    WexoCliNotifyTypeOnlineMessage = 9,
};

@interface WexoCliNotifyLoginOk : NSObject {
    NSString *_uid;
}
@property (nonatomic, copy) NSString *uid; // the account's user id ("" when it has none)
@end

@interface WexoCliNotifyLoginFail : NSObject {
    int _statusCode;
}
@property (nonatomic) int statusCode;
@end

@interface WexoCliNotifyDidLogout : NSObject {
    int _statusCode;
}
@property (nonatomic) int statusCode;
@end

@interface WexoCliNotifyLogouted : NSObject {
    int _statusCode;
}
@property (nonatomic) int statusCode;
@end

@interface WexoCliNotifyPropertyGetOk : NSObject {
    NSString *_name;
}
@property (nonatomic, strong) NSString *name; // the account property "Basic.NickName"
@end

@interface WexoCliNotifyOnlineMessage : NSObject {
    NSString *_userId;
    NSString *_content;
}
@property (nonatomic, strong) NSString *userId; // the sender's
@property (nonatomic, strong) NSString *content;
@end

@interface WexoCliNotify : NSObject {
    int _cookie;
    NSInteger _type;
    WexoCliNotifyLoginOk *_loginOk;
    WexoCliNotifyLoginFail *_loginFail;
    WexoCliNotifyDidLogout *_didLogout;
    WexoCliNotifyLogouted *_logouted;
    WexoCliNotifyPropertyGetOk *_propertyGetOk;
    WexoCliNotifyOnlineMessage *_onlineMessage;
}
@property (nonatomic) int cookie;
@property (nonatomic) NSInteger type; // a WexoCliNotifyType; -1 for a name it does not know
@property (nonatomic, strong) WexoCliNotifyLoginOk *loginOk;
@property (nonatomic, strong) WexoCliNotifyLoginFail *loginFail;
@property (nonatomic, strong) WexoCliNotifyDidLogout *didLogout;
@property (nonatomic, strong) WexoCliNotifyLogouted *logouted;
@property (nonatomic, strong) WexoCliNotifyPropertyGetOk *propertyGetOk;
@property (nonatomic, strong) WexoCliNotifyOnlineMessage *onlineMessage;

// The name begins with "ZizCli" or "ZizUe" (NO for NULL).
+ (BOOL)canDeal:(const char *)name;
// The name begins with "ZizCli".
+ (BOOL)isCliNotify:(const char *)name;
// From a notification name, its cookie and its JSON text (name and text may be NULL).
- (instancetype)initWithData:(const char *)name cookie:(int)cookie json:(const char *)json;
@end
