#import "public_api/objc/WexoNet.h"

#include "public_api/objc/wexo_objc_core_net_monitor.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

WEXO_OBJC_CORE_TABLE_DEFINE(Net)

namespace {

namespace api = wexo::api;

// The core's side of one Objective-C listener, which it holds unretained.
// detach() returns after a delivery in flight on another thread; on the
// delivering thread itself (a listener removing itself) it returns at once.
class ListenerBridge : public api::WexoNetListener {
public:
    explicit ListenerBridge(id<WexoNetListener> target)
        : WexoNetListener([target respondsToSelector:@selector(onNetChange:oldNetType:)] ? kOnNetChange : 0),
          target_(target)
    {
    }

    void onNetChange(int64_t newNetType, int64_t oldNetType) override
    {
        // A listener without the method is never sent it, whoever calls.
        if (!(implemented() & kOnNetChange))
            return;
        std::lock_guard<std::recursive_mutex> l(mu_);
        if (!target_)
            return;
        NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
        [target_ onNetChange:static_cast<NSInteger>(newNetType) oldNetType:static_cast<NSInteger>(oldNetType)];
        [pool release];
    }

    void detach()
    {
        std::lock_guard<std::recursive_mutex> l(mu_);
        target_ = nil;
    }

    // The listener as added; compared, never sent a message, so it is read without the lock.
    id key() const { return key_; }

private:
    std::recursive_mutex mu_;
    id<WexoNetListener> target_;
    const id key_ = target_;
};

struct Listeners {
    std::mutex mu;
    std::vector<std::shared_ptr<ListenerBridge>> list;
};

} // namespace

@implementation WexoNetParam
@synthesize type = _type, newNetType = _newNetType, oldNetType = _oldNetType;
@end

@implementation WexoNet

+ (WexoNet *)shared
{
    static WexoNet *net = [[WexoNet alloc] init];
    return net;
}

- (instancetype)init
{
    if ((self = [super init]))
        _listeners = new Listeners;
    return self;
}

- (void)dealloc
{
    Listeners *listeners = static_cast<Listeners *>(_listeners);
    std::vector<std::shared_ptr<ListenerBridge>> list;
    {
        std::lock_guard<std::mutex> l(listeners->mu);
        list.swap(listeners->list);
        for (auto &b : list)
            wexoObjcCoreNet().removeCallback(b);
    }
    for (auto &b : list)
        b->detach();
    delete listeners;
    [super dealloc];
}

- (void)uninit
{
    wexoObjcCoreNet().uninit();
}

- (void)addCallback:(id)listener
{
    if (!listener)
        return;
    Listeners *listeners = static_cast<Listeners *>(_listeners);
    std::lock_guard<std::mutex> l(listeners->mu);
    auto &list = listeners->list;
    if (std::any_of(list.begin(), list.end(), [&](const auto &b) { return b->key() == listener; }))
        return;
    auto bridge = std::make_shared<ListenerBridge>(listener);
    list.push_back(bridge);
    wexoObjcCoreNet().addCallback(bridge);
}

- (void)removeCallback:(id)listener
{
    if (!listener)
        return;
    Listeners *listeners = static_cast<Listeners *>(_listeners);
    std::shared_ptr<ListenerBridge> bridge;
    {
        std::lock_guard<std::mutex> l(listeners->mu);
        auto &list = listeners->list;
        auto it = std::find_if(list.begin(), list.end(), [&](const auto &b) { return b->key() == listener; });
        if (it == list.end())
            return;
        bridge = *it;
        list.erase(it);
        wexoObjcCoreNet().removeCallback(bridge);
    }
    // Outside the list's lock: a listener being told may add or remove listeners meanwhile.
    bridge->detach();
}

- (void)reachabilityChanged:(NSNotification *)notification
{
    (void)notification; // the core reads the monitor itself
    wexoObjcCoreNet().reachabilityChanged();
}

- (void)notifyNetChange:(NSInteger)newNetType oldNetType:(NSInteger)oldNetType
{
    wexoObjcCoreNet().notifyNetChange(newNetType, oldNetType);
}

- (NSInteger)getNetType:(id)monitor
{
    const int status = [monitor respondsToSelector:@selector(intValue)] ? [monitor intValue] : 0;
    return static_cast<NSInteger>(wexoObjcCoreNet().getNetType(status));
}

- (NSInteger)netType
{
    return static_cast<NSInteger>(wexoObjcCoreNet().netType());
}

- (BOOL)hasNet
{
    return wexoObjcCoreNet().hasNet() ? YES : NO;
}

@end
