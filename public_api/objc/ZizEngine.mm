#import "public_api/objc/ZizEngine.h"
#import "public_api/objc/WexoLog.h"
#import "public_api/objc/WexoNet.h"
#import "public_api/objc/WexoResult.h"

#include "public_api/objc/wexo_objc_convert.h"
#include "public_api/objc/wexo_objc_core_ziz.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

WEXO_OBJC_CORE_TABLE_DEFINE(Ziz)

namespace objc = wexo::objc;
namespace api = wexo::api;

namespace {

const WexoObjcCoreZiz &core()
{
    return wexoObjcCoreZiz();
}

// A receiver as the core sees it; the object is not retained.
class NotifyBridge final : public api::ZizEngineCallback {
public:
    explicit NotifyBridge(id<ZizEngineCallback> o) : object(o) {}
    void onNotify(const std::string &name, int cookie, const std::string &info) override
    {
        @autoreleasepool {
            [object onNotify:name.c_str() cookie:cookie info:info.c_str()];
        }
    }
    id<ZizEngineCallback> object;
};

class InitBridge final : public api::ZizEngineInitCallback {
public:
    explicit InitBridge(id<ZizEngineInitCallback> o) : object(o) {}
    void beforeCliStart(bool stsEnable) override
    {
        @autoreleasepool {
            [object beforeCliStart:stsEnable];
        }
    }
    void afterCliStart() override
    {
        @autoreleasepool {
            [object afterCliStart];
        }
    }
    id<ZizEngineInitCallback> object;
};

} // namespace

struct ZizEngineState {
    std::mutex mu;
    std::vector<std::unique_ptr<NotifyBridge>> callbacks;
    std::vector<std::unique_ptr<InitBridge>> initCallbacks;
};

@implementation WexoInitParam

@synthesize appVer = appVer_;
@synthesize sdkInfoDir = sdkInfoDir_;
@synthesize sdkLogDir = sdkLogDir_;
@synthesize sdkLogLevel = sdkLogLevel_;
@synthesize PemslLibPath = PemslLibPath_;
@synthesize serverAddress = serverAddress_;
@synthesize appkey = appkey_;
@synthesize isEncrypt = isEncrypt_;

- (void)dealloc
{
    [appVer_ release];
    [sdkInfoDir_ release];
    [sdkLogDir_ release];
    [PemslLibPath_ release];
    [serverAddress_ release];
    [appkey_ release];
    [super dealloc];
}

@end

@implementation ZizEngine

+ (ZizEngine *)shared
{
    static ZizEngine *one = [[ZizEngine alloc] init];
    return one;
}

- (instancetype)init
{
    if ((self = [super init]))
        state_ = new ZizEngineState;
    return self;
}

- (void)dealloc
{
    delete state_;
    [super dealloc];
}

- (WexoResult *)initialize:(WexoInitParam *)param
{
    api::WexoInitParam p;
    if (param != nil) {
        p.appVer = objc::utf8(param.appVer);
        p.sdkInfoDir = objc::utf8(param.sdkInfoDir);
        p.sdkLogDir = objc::utf8(param.sdkLogDir);
        p.sdkLogLevel = param.sdkLogLevel;
        p.PemslLibPath = objc::utf8(param.PemslLibPath);
        p.serverAddress = objc::utf8(param.serverAddress);
        p.appkey = objc::text(param.appkey);
        p.isEncrypt = param.isEncrypt;
    }
    return objc::result(core().initialize(p));
}

- (WexoResult *)login:(NSString *)serverAddress
{
    return objc::result(core().login(objc::utf8(serverAddress)));
}

- (WexoResult *)logout
{
    return objc::result(core().logout());
}

- (void)uninitialize
{
    core().uninitialize();
}

- (void)destroy
{
    core().destroy();
}

- (BOOL)inited
{
    return core().inited();
}

- (int)genCookie
{
    return core().genCookie();
}

- (int)cookie
{
    return core().cookie();
}

- (NSString *)getDeviceId
{
    return objc::string(core().getDeviceId());
}

- (void)addCallback:(id<ZizEngineCallback>)callback
{
    if (callback == nil)
        return;
    std::lock_guard<std::mutex> lock(state_->mu);
    for (const auto &b : state_->callbacks)
        if (b->object == callback)
            return;
    state_->callbacks.push_back(std::make_unique<NotifyBridge>(callback));
    core().addCallback(state_->callbacks.back().get());
}

- (void)removeCallback:(id<ZizEngineCallback>)callback
{
    std::lock_guard<std::mutex> lock(state_->mu);
    auto &v = state_->callbacks;
    auto it = std::find_if(v.begin(), v.end(), [&](const auto &b) { return b->object == callback; });
    if (it == v.end())
        return;
    core().removeCallback(it->get());
    v.erase(it);
}

- (void)addInitCallback:(id<ZizEngineInitCallback>)callback
{
    if (callback == nil)
        return;
    std::lock_guard<std::mutex> lock(state_->mu);
    for (const auto &b : state_->initCallbacks)
        if (b->object == callback)
            return;
    state_->initCallbacks.push_back(std::make_unique<InitBridge>(callback));
    core().addInitCallback(state_->initCallbacks.back().get());
}

- (void)removeInitCallback:(id<ZizEngineInitCallback>)callback
{
    std::lock_guard<std::mutex> lock(state_->mu);
    auto &v = state_->initCallbacks;
    auto it = std::find_if(v.begin(), v.end(), [&](const auto &b) { return b->object == callback; });
    if (it == v.end())
        return;
    core().removeInitCallback(it->get());
    v.erase(it);
}

- (void)startLoginTimer:(int)seconds
{
    core().startLoginTimer(seconds);
}

- (void)stopLoginTimer
{
    core().stopLoginTimer();
}

- (void)startLogoutTimer:(int)seconds
{
    core().startLogoutTimer(seconds);
}

- (void)stopLogoutTimer
{
    core().stopLogoutTimer();
}

- (void)forceLogout
{
    core().forceLogout();
}

- (void)refreshClient
{
    core().refreshClient();
}

- (void)setArcChannelEnable:(BOOL)enable
{
    core().setArcChannelEnable(enable);
}

- (BOOL)arcChannel
{
    return core().arcChannel();
}

- (void)setForeground:(BOOL)foreground
{
    core().setForeground(foreground);
}

- (BOOL)foreground
{
    return core().foreground();
}

- (BOOL)hasNet
{
    return core().hasNet();
}

- (void)dealActive
{
    core().dealActive();
}

- (void)netChange:(WexoNetParam *)param
{
    if (!param)
        return;
    api::WexoNetParam p;
    p.type = int64_t(param.type);
    p.newNetType = param.newNetType;
    p.oldNetType = param.oldNetType;
    core().netChange(p);
}

- (NSString *)userIdToUserUri:(NSString *)userId
{
    return userId == nil ? nil : objc::string(core().userIdToUserUri(objc::utf8(userId)));
}

- (NSString *)userUriToUserId:(NSString *)userUri
{
    return userUri == nil ? nil : objc::string(core().userUriToUserId(objc::utf8(userUri)));
}

- (WexoResult *)log:(WexoLogParam *)param
{
    api::WexoLogParam p;
    if (param != nil) {
        p.type = int64_t(param.type);
        p.log = objc::utf8(param.log);
    }
    return objc::result(core().log(p));
}

- (WexoResult *)uploadLog:(NSString *)memo
{
    return objc::result(core().uploadLog(objc::text(memo)));
}

- (void)dealNotify:(const char *)name cookie:(int)cookie info:(const char *)info
{
    core().dealNotify(name ? name : "", size_t(cookie), info ? info : "");
}

- (BOOL)hasCalls
{
    return core().flag(0);
}

- (void)setHasCalls:(BOOL)hasCalls
{
    core().setFlag(0, hasCalls);
}

- (BOOL)hasMediaChannel
{
    return core().flag(1);
}

- (void)setHasMediaChannel:(BOOL)hasMediaChannel
{
    core().setFlag(1, hasMediaChannel);
}

- (BOOL)sendAlert
{
    return core().flag(2);
}

- (void)setSendAlert:(BOOL)sendAlert
{
    core().setFlag(2, sendAlert);
}

- (NSString *)appkey
{
    return objc::string(core().appkey());
}

@end
