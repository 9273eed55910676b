#import "public_api/objc/WexoCliNotify.h"

#include "public_api/objc/wexo_objc_convert.h"
#include "public_api/objc/wexo_objc_core_cli_notify.h"

WEXO_OBJC_CORE_TABLE_DEFINE(CliNotify)

namespace {

namespace api = wexo::api;

template <class Status> Status *statusOf(const api::WexoCliNotifyStatus *c)
{
    if (!c)
        return nil;
    Status *e = [[[Status alloc] init] autorelease];
    e.statusCode = c->statusCode;
    return e;
}

} // namespace

@implementation WexoCliNotifyLoginOk
@synthesize uid = _uid;
- (void)dealloc
{
    [_uid release];
    [super dealloc];
}
@end

@implementation WexoCliNotifyLoginFail
@synthesize statusCode = _statusCode;
@end

@implementation WexoCliNotifyDidLogout
@synthesize statusCode = _statusCode;
@end

@implementation WexoCliNotifyLogouted
@synthesize statusCode = _statusCode;
@end

@implementation WexoCliNotifyPropertyGetOk
@synthesize name = _name;
- (void)dealloc
{
    [_name release];
    [super dealloc];
}
@end

@implementation WexoCliNotifyOnlineMessage
@synthesize userId = _userId, content = _content;
- (void)dealloc
{
    [_userId release];
    [_content release];
    [super dealloc];
}
@end

@implementation WexoCliNotify
@synthesize cookie = _cookie, type = _type, loginOk = _loginOk, loginFail = _loginFail, didLogout = _didLogout,
            logouted = _logouted, propertyGetOk = _propertyGetOk, onlineMessage = _onlineMessage;

+ (BOOL)canDeal:(const char *)name
{
    return wexoObjcCoreCliNotify().canDeal(name) ? YES : NO;
}

+ (BOOL)isCliNotify:(const char *)name
{
    return wexoObjcCoreCliNotify().isCliNotify(name) ? YES : NO;
}

- (instancetype)initWithData:(const char *)name cookie:(int)cookie json:(const char *)json
{
    if (!(self = [super init]))
        return nil;
    // Filled once from the core's object, each field converted.
    const api::WexoCliNotify c = wexoObjcCoreCliNotify().initWithData(name, cookie, json);
    self.cookie = c.cookie;
    self.type = c.type;
    if (c.loginOk) {
        WexoCliNotifyLoginOk *e = [[[WexoCliNotifyLoginOk alloc] init] autorelease];
        e.uid = wexo::objc::string(c.loginOk->uid);
        self.loginOk = e;
    }
    self.loginFail = statusOf<WexoCliNotifyLoginFail>(c.loginFail.get());
    self.didLogout = statusOf<WexoCliNotifyDidLogout>(c.didLogout.get());
    self.logouted = statusOf<WexoCliNotifyLogouted>(c.logouted.get());
    if (c.propertyGetOk) {
        WexoCliNotifyPropertyGetOk *e = [[[WexoCliNotifyPropertyGetOk alloc] init] autorelease];
        e.name = wexo::objc::string(c.propertyGetOk->name);
        self.propertyGetOk = e;
    }
    if (c.onlineMessage) {
        WexoCliNotifyOnlineMessage *e = [[[WexoCliNotifyOnlineMessage alloc] init] autorelease];
        e.userId = wexo::objc::string(c.onlineMessage->userId);
        e.content = wexo::objc::string(c.onlineMessage->content);
        self.onlineMessage = e;
    }
    return self;
}

- (void)dealloc
{
    [_loginOk release];
    [_loginFail release];
    [_didLogout release];
    [_logouted release];
    [_propertyGetOk release];
    [_onlineMessage release];
    [super dealloc];
}
@end
