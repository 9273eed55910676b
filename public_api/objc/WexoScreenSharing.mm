#import "public_api/objc/wexo_objc_media.h"
#import "public_api/objc/wexo_objc_params.h"

#include "platform/screen/screen_buffers.h"
#include "platform/screen/screen_recorder.h"

#include <map>

namespace wexo::objc {
namespace {
Wrappers gManagers;

// An Objective-C callback object as the manager's callback: held unretained,
// its optional methods as the implemented bits.
class ObjcSharingCallback : public api::WexoScreenSharingCallback {
public:
    explicit ObjcSharingCallback(id target)
        : WexoScreenSharingCallback(([target respondsToSelector:@selector(onBroadcastBegin)] ? kOnBroadcastBegin : 0u) |
                                    ([target respondsToSelector:@selector(onBroadcastClosed)] ? kOnBroadcastClosed : 0u)),
          target_(target)
    {
    }
    void onBroadcastBegin() override
    {
        if (implemented() & kOnBroadcastBegin)
            [target_ onBroadcastBegin];
    }
    void onBroadcastClosed() override
    {
        if (implemented() & kOnBroadcastClosed)
            [target_ onBroadcastClosed];
    }

    id target() const { return target_; }

private:
    id target_;
};

// The picker as the core keeps it: the object retained while a copy lives.
class PickerHold {
public:
    explicit PickerHold(id object) : object_([object retain]) {}
    PickerHold(const PickerHold &other) : object_([other.object_ retain]) {}
    PickerHold &operator=(const PickerHold &other)
    {
        id old = object_;
        object_ = [other.object_ retain];
        [old release];
        return *this;
    }
    ~PickerHold() { [object_ release]; }
    id object() const { return object_; }

private:
    id object_;
};

std::mutex gAdaptersMu;
std::map<const void *, CppSharingCallback> gAdapters; // the adapter of each listed object
} // namespace

WEXO_OBJC_CORE_TABLE_DEFINE(ScreenSharing)

// The C++ callback of an object: a class of ours that is one itself, else an adapter (made when asked).
CppSharingCallback sharingCallback(id object, bool make)
{
    if (!object)
        return nullptr;
    if (CppSharingCallback own = ownSharingCallback(object))
        return own;
    std::lock_guard<std::mutex> g(gAdaptersMu);
    auto it = gAdapters.find(object);
    if (it != gAdapters.end() || !make)
        return it == gAdapters.end() ? nullptr : it->second;
    return gAdapters[object] = std::make_shared<ObjcSharingCallback>(object);
}
void forgetSharingCallback(id object)
{
    std::lock_guard<std::mutex> g(gAdaptersMu);
    gAdapters.erase(object);
}
} // namespace wexo::objc

using wexo::objc::wexoObjcCoreScreenSharing;

#define CORE(c) (*wexo::objc::coreOf<wexo::api::ScreenShareParam>(c))
@implementation ScreenShareParam
WEXO_OBJC_VALUE_IMPL(wexo::api::ScreenShareParam)
WEXO_OBJC_VALUE(int, bitrate, setBitrate, bitrate)
WEXO_OBJC_VALUE(int, frameRate, setFrameRate, frameRate)
WEXO_OBJC_VALUE(int, resolution, setResolution, resolution)
@end
#undef CORE

#define MANAGER wexo::objc::coreOf<wexo::api::WexoScreenSharingManager>(_core).get()

@implementation WexoScreenSharingManager
WEXO_OBJC_WRAPPED(WexoScreenSharingManager, wexo::api::WexoScreenSharingManager, gManagers)
- (void)releaseExtras
{
}
+ (instancetype)create:(WexoMediaDevice *)mediaDevice callback:(id)callback
{
    bool existed = wexoObjcCoreScreenSharing().shared() != nullptr;
    auto made = wexoObjcCoreScreenSharing().create(wexoCore(mediaDevice), existed ? nullptr : wexo::objc::sharingCallback(callback, true));
    return [self wrap:made];
}
+ (instancetype)shared
{
    return [self wrap:wexoObjcCoreScreenSharing().shared()];
}
+ (void)destroy
{
    wexoObjcCoreScreenSharing().destroy();
}
- (void)addCallback:(id)callback
{
    if (auto c = wexo::objc::sharingCallback(callback, true))
        wexoObjcCoreScreenSharing().addCallback(MANAGER, c);
}
- (void)removeCallback:(id)callback
{
    if (auto c = wexo::objc::sharingCallback(callback, false)) {
        wexoObjcCoreScreenSharing().removeCallback(MANAGER, c);
        wexo::objc::forgetSharingCallback(callback);
    }
}
- (NSString *)appGroupId
{
    return wexo::objc::string(wexoObjcCoreScreenSharing().appGroupId(MANAGER));
}
- (void)setAppGroupId:(NSString *)appGroupId
{
    wexoObjcCoreScreenSharing().setAppGroupId(MANAGER, wexo::objc::text(appGroupId));
}
- (WexoMediaDevice *)mediaDevice
{
    return [WexoMediaDevice wrap:wexoObjcCoreScreenSharing().mediaDevice(MANAGER)];
}
- (NSArray *)callbacks
{
    const std::vector<wexo::objc::CppSharingCallback> list = wexoObjcCoreScreenSharing().callbacks(MANAGER);
    NSMutableArray *out = [NSMutableArray arrayWithCapacity:list.size()];
    for (const auto &c : list) {
        id object = nil;
        if (auto *adapter = dynamic_cast<wexo::objc::ObjcSharingCallback *>(c.get()))
            object = adapter->target();
        else if (c)
            object = wexo::objc::ownSharingObject(c);
        if (object) // a C++ callback with no object of the app's is left out
            [out addObject:object];
    }
    return out;
}
- (id)picker
{
    const std::any held = wexoObjcCoreScreenSharing().picker(MANAGER);
    const auto *hold = std::any_cast<wexo::objc::PickerHold>(&held);
    return hold ? [[hold->object() retain] autorelease] : nil;
}
- (void)setPicker:(id)picker
{
    wexoObjcCoreScreenSharing().setPicker(MANAGER, picker ? std::any(wexo::objc::PickerHold(picker)) : std::any());
}
@end

extern "C" void sampleHandlerStartScreenSharing(void *, void *, const char *, const void *, const void *)
{
    wexoObjcCoreScreenSharing().startSignal();
}
extern "C" void sampleHandlerCloseScreenSharing(void *, void *, const char *, const void *, const void *)
{
    wexoObjcCoreScreenSharing().closeSignal();
}

@implementation WexoBroadcastSampleHandler
+ (instancetype)shared
{
    static WexoBroadcastSampleHandler *instance = [[WexoBroadcastSampleHandler alloc] init];
    return instance;
}
- (NSString *)appGroupId
{
    return wexo::objc::string(wexo::api::WexoBroadcastSampleHandler::shared().appGroupId);
}
- (void)setAppGroupId:(NSString *)appGroupId
{
    wexo::api::WexoBroadcastSampleHandler::shared().appGroupId = wexo::objc::text(appGroupId);
}
+ (void)broadcastStartedWithAppGroupId:(NSString *)appGroupId initWithSampleHandler:(void *)sampleHandler
{
    wexoObjcCoreScreenSharing().broadcastStarted(wexo::objc::text(appGroupId), sampleHandler);
}
+ (void)processSampleBuffer:(const void *)sampleBuffer withType:(NSInteger)type
{
    wexoObjcCoreScreenSharing().processSampleBuffer(sampleBuffer, type);
}
+ (void)broadcastFinished
{
    wexoObjcCoreScreenSharing().broadcastFinished();
}
+ (void)broadcastResumed
{
    wexoObjcCoreScreenSharing().broadcastResumed();
}
+ (void)broadcastPaused
{
    wexoObjcCoreScreenSharing().broadcastPaused();
}
@end
