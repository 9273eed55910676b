#import "public_api/objc/WexoEngine.h"
#import "public_api/objc/WexoLog.h"

#include "public_api/objc/wexo_objc_channel.h"
#include "public_api/objc/wexo_objc_convert.h"
#include "public_api/objc/wexo_objc_core_engine.h"
#include "public_api/objc/wexo_objc_engine.h"
#include "public_api/objc/wexo_objc_media.h"

#include <mutex>
#include <utility>
#include <vector>

WEXO_OBJC_CORE_TABLE_DEFINE(Engine)

namespace objc = wexo::objc;
namespace api = wexo::api;

namespace {

const WexoObjcCoreEngine &core()
{
    return wexoObjcCoreEngine();
}

id userInfo(const api::UserInfo &u)
{
    return objc::userInfoObject ? objc::userInfoObject(u) : nil;
}

id channelInfo(const api::ChannelInfo &c)
{
    return objc::channelInfoObject ? objc::channelInfoObject(c) : nil;
}

id canvas(const std::shared_ptr<api::WexoVideoCanvas> &c)
{
    return objc::canvasObject && c ? objc::canvasObject(c) : nil;
}

// The bits of the optional methods the object implements.
struct Selector {
    SEL sel;
    uint32_t bit;
};

uint32_t respondedBits(id object, std::initializer_list<Selector> selectors)
{
    uint32_t bits = 0;
    for (const Selector &s : selectors)
        if ([object respondsToSelector:s.sel])
            bits |= s.bit;
    return bits;
}

using H = api::WexoEventHandler;

// The app's handler as the core sees it: the bits say which methods it has,
// each call converts and sends (the core's thread is outside any pool of the
// app's). The handler is not retained.
class EventBridge final : public H {
public:
    explicit EventBridge(id<WexoEventHandler> handler)
        : H(respondedBits(handler, {{@selector(onClientInitResult:), kOnClientInitResult},
                                  {@selector(onSelfJoined:result:reason:userInfo:), kOnSelfJoined},
                                  {@selector(onSelfLeft:reason:), kOnSelfLeft},
                                  {@selector(onSelfJoinStateChange:state:oldState:), kOnSelfJoinStateChange},
                                  {@selector(onChannelUpdate:channelInfo:), kOnChannelUpdate},
                                  {@selector(onOtherJoined:userInfo:), kOnOtherJoined},
                                  {@selector(onOtherLeft:userInfo:), kOnOtherLeft},
                                  {@selector(onUserUpdate:userInfo:), kOnUserUpdate},
                                  {@selector(onMessageReceived:fromUserId:content:), kOnMessageReceived},
                                  {@selector(onVolumeChange:uid:volume:), kOnVolumeChange},
                                  {@selector(onCameraUpdate), kOnCameraUpdate},
                                  {@selector(onAudioOutputTypeChange:), kOnAudioOutputTypeChange},
                                  {@selector(onRenderReceived:), kOnRenderReceived},
                                  {@selector(onRenderStart:), kOnRenderStart},
                                  {@selector(onVideoError:), kOnVideoError},
                                  {@selector(onScreenCaptureStart), kOnScreenCaptureStart},
                                  {@selector(onScreenCaptureStop), kOnScreenCaptureStop}})),
          handler_(handler)
    {
    }
    id<WexoEventHandler> handler() const { return handler_; }

    void onClientInitResult(bool result) override
    {
        if (has(kOnClientInitResult))
            @autoreleasepool {
                [handler_ onClientInitResult:result];
            }
    }
    void onSelfJoined(const api::WexoText &channelId, bool result, int64_t reason, const api::UserInfo &user) override
    {
        if (has(kOnSelfJoined))
            @autoreleasepool {
                [handler_ onSelfJoined:objc::string(channelId) result:result reason:NSInteger(reason)
                              userInfo:userInfo(user)];
            }
    }
    void onSelfLeft(const api::WexoText &channelId, int64_t reason) override
    {
        if (has(kOnSelfLeft))
            @autoreleasepool {
                [handler_ onSelfLeft:objc::string(channelId) reason:NSInteger(reason)];
            }
    }
    void onSelfJoinStateChange(const api::WexoText &channelId, int64_t state, int64_t oldState) override
    {
        if (has(kOnSelfJoinStateChange))
            @autoreleasepool {
                [handler_ onSelfJoinStateChange:objc::string(channelId) state:NSInteger(state)
                                       oldState:NSInteger(oldState)];
            }
    }
    void onChannelUpdate(const api::WexoText &channelId, const api::ChannelInfo &info) override
    {
        if (has(kOnChannelUpdate))
            @autoreleasepool {
                [handler_ onChannelUpdate:objc::string(channelId) channelInfo:channelInfo(info)];
            }
    }
    void onOtherJoined(const api::WexoText &channelId, const api::UserInfo &user) override
    {
        if (has(kOnOtherJoined))
            @autoreleasepool {
                [handler_ onOtherJoined:objc::string(channelId) userInfo:userInfo(user)];
            }
    }
    void onOtherLeft(const api::WexoText &channelId, const api::UserInfo &user) override
    {
        if (has(kOnOtherLeft))
            @autoreleasepool {
                [handler_ onOtherLeft:objc::string(channelId) userInfo:userInfo(user)];
            }
    }
    void onUserUpdate(const api::WexoText &channelId, const api::UserInfo &user) override
    {
        if (has(kOnUserUpdate))
            @autoreleasepool {
                [handler_ onUserUpdate:objc::string(channelId) userInfo:userInfo(user)];
            }
    }
    void onMessageReceived(const api::WexoText &channelId, const api::WexoText &fromUserId,
                           const api::WexoText &content) override
    {
        if (has(kOnMessageReceived))
            @autoreleasepool {
                [handler_ onMessageReceived:objc::string(channelId) fromUserId:objc::string(fromUserId)
                                    content:objc::string(content)];
            }
    }
    void onVolumeChange(const api::WexoText &channelId, const api::WexoText &uid, int64_t volume) override
    {
        if (has(kOnVolumeChange))
            @autoreleasepool {
                [handler_ onVolumeChange:objc::string(channelId) uid:objc::string(uid) volume:NSInteger(volume)];
            }
    }
    void onCameraUpdate() override
    {
        if (has(kOnCameraUpdate))
            @autoreleasepool {
                [handler_ onCameraUpdate];
            }
    }
    void onAudioOutputTypeChange(const std::string &type) override
    {
        if (has(kOnAudioOutputTypeChange))
            @autoreleasepool {
                [handler_ onAudioOutputTypeChange:objc::string(type)];
            }
    }
    void onRenderReceived(const std::shared_ptr<api::WexoVideoCanvas> &c) override
    {
        if (has(kOnRenderReceived))
            @autoreleasepool {
                [handler_ onRenderReceived:canvas(c)];
            }
    }
    void onRenderStart(const std::shared_ptr<api::WexoVideoCanvas> &c) override
    {
        if (has(kOnRenderStart))
            @autoreleasepool {
                [handler_ onRenderStart:canvas(c)];
            }
    }
    void onVideoError(const std::shared_ptr<api::WexoVideoCanvas> &c) override
    {
        if (has(kOnVideoError))
            @autoreleasepool {
                [handler_ onVideoError:canvas(c)];
            }
    }
    void onScreenCaptureStart() override
    {
        if (has(kOnScreenCaptureStart))
            @autoreleasepool {
                [handler_ onScreenCaptureStart];
            }
    }
    void onScreenCaptureStop() override
    {
        if (has(kOnScreenCaptureStop))
            @autoreleasepool {
                [handler_ onScreenCaptureStop];
            }
    }

private:
    // A handler is never sent a method it does not answer to, whoever calls.
    bool has(uint32_t bit) const { return (implemented() & bit) != 0; }
    id<WexoEventHandler> handler_;
};

using AudioCb = api::WexoAudioFrameCallback;
using VideoCb = api::WexoVideoFrameCallback;

// Frame observers: per frame only the id becomes a text; the buffers pass as they are.
class AudioBridge final : public AudioCb {
public:
    explicit AudioBridge(id<WexoAudioFrameCallback> o)
        : AudioCb(respondedBits(
              o, {{@selector(onAudioInputFrame:sampleRateHz:channels:buf:playDelayMS:recDelayMS:clockDrift:),
                   kOnAudioInputFrame},
                  {@selector(onAudioOutputFrame:sampleRateHz:channels:buf:), kOnAudioOutputFrame}})),
          observer_(o)
    {
    }
    id<WexoAudioFrameCallback> observer() const { return observer_; }
    void onAudioInputFrame(const std::string &inputId, int rate, int channels, unsigned char *buf, int, int playDelay,
                           int recDelay, int clockDrift) override
    {
        if (implemented() & kOnAudioInputFrame)
            @autoreleasepool {
                [observer_ onAudioInputFrame:objc::string(inputId) sampleRateHz:rate channels:channels buf:buf
                                 playDelayMS:playDelay recDelayMS:recDelay clockDrift:clockDrift];
            }
    }
    void onAudioOutputFrame(const std::string &outputId, int rate, int channels, unsigned char *buf, int) override
    {
        if (implemented() & kOnAudioOutputFrame)
            @autoreleasepool {
                [observer_ onAudioOutputFrame:objc::string(outputId) sampleRateHz:rate channels:channels buf:buf];
            }
    }

private:
    id<WexoAudioFrameCallback> observer_;
};

class VideoBridge final : public VideoCb {
public:
    explicit VideoBridge(id<WexoVideoFrameCallback> o)
        : VideoCb(respondedBits(
              o, {{@selector(onVideoCaptureFrame:face:imageAngle:captureOrient:width:height:buf:), kOnVideoCaptureFrame},
                  {@selector(onVideoRenderFrame:sourceType:angle:mirror:width:height:buf:timeStamp:),
                   kOnVideoRenderFrame}})),
          observer_(o)
    {
    }
    id<WexoVideoFrameCallback> observer() const { return observer_; }
    void onVideoCaptureFrame(const std::string &captureId, int face, int imageAngle, int captureOrient, int *width,
                             int *height, unsigned char *buf) override
    {
        if (implemented() & kOnVideoCaptureFrame)
            @autoreleasepool {
                [observer_ onVideoCaptureFrame:objc::string(captureId) face:face imageAngle:imageAngle
                                 captureOrient:captureOrient width:width height:height buf:buf];
            }
    }
    void onVideoRenderFrame(const std::string &renderId, int sourceType, int angle, int mirror, int *width,
                            int *height, unsigned char *buf, unsigned long timeStamp) override
    {
        if (implemented() & kOnVideoRenderFrame)
            @autoreleasepool {
                [observer_ onVideoRenderFrame:objc::string(renderId) sourceType:sourceType angle:angle mirror:mirror
                                        width:width height:height buf:buf timeStamp:timeStamp];
            }
    }

private:
    id<WexoVideoFrameCallback> observer_;
};

// The process's engine object, under its lock.
std::mutex engineMu;
WexoEngine *theEngine = nil;
// Every live engine object by its C++ engine (the channel's and the device's engine come back as one object).
objc::Wrappers engines;

std::shared_ptr<api::WexoEngineConfig> coreConfig(WexoEngineConfig *c)
{
    if (c == nil)
        return nullptr;
    auto out = core().newConfig();
    if (!out)
        return nullptr;
    out->sdkInfoDir = objc::text(c.sdkInfoDir);
    out->sdkLogDir = objc::text(c.sdkLogDir);
    out->serverAddress = objc::text(c.serverAddress);
    out->sdkLogLevel = int64_t(c.sdkLogLevel);
    out->isEncrypt = c.isEncrypt;
    return out;
}

} // namespace

struct WexoEngineState {
    std::shared_ptr<api::WexoEngine> engine;
    std::mutex mu;
    std::vector<std::shared_ptr<EventBridge>> handlers;
    // Registrations one at a time; the bridges live while registered.
    std::mutex frameMu;
    std::shared_ptr<AudioBridge> audio;
    std::shared_ptr<VideoBridge> video;
};

@interface WexoEngineConfig ()
- (instancetype)initWithValues:(const api::WexoEngineConfig &)values;
@end

@implementation WexoEngineConfig

@synthesize sdkInfoDir = sdkInfoDir_;
@synthesize sdkLogDir = sdkLogDir_;
@synthesize serverAddress = serverAddress_;
@synthesize sdkLogLevel = sdkLogLevel_;
@synthesize isEncrypt = isEncrypt_;

- (instancetype)init
{
    auto defaults = core().newConfig();
    if (!defaults) {
        [self release];
        return nil;
    }
    return [self initWithValues:*defaults];
}

- (instancetype)initWithValues:(const api::WexoEngineConfig &)values
{
    if ((self = [super init])) {
        sdkInfoDir_ = [objc::string(values.sdkInfoDir) copy];
        sdkLogDir_ = [objc::string(values.sdkLogDir) copy];
        serverAddress_ = [objc::string(values.serverAddress) copy];
        sdkLogLevel_ = NSInteger(values.sdkLogLevel);
        isEncrypt_ = values.isEncrypt;
    }
    return self;
}

- (void)dealloc
{
    [sdkInfoDir_ release];
    [sdkLogDir_ release];
    [serverAddress_ release];
    [super dealloc];
}

+ (WexoEngineConfig *)dealEmptyParam:(WexoEngineConfig *)config
{
    std::shared_ptr<api::WexoEngineConfig> given = coreConfig(config);
    std::shared_ptr<api::WexoEngineConfig> dealt = given ? core().dealEmptyParam(*given) : core().newConfig();
    if (!dealt)
        return nil;
    return [[[WexoEngineConfig alloc] initWithValues:*dealt] autorelease];
}

@end

@interface WexoEngine ()
- (instancetype)initWithCore:(std::shared_ptr<api::WexoEngine>)engine;
- (const std::shared_ptr<api::WexoEngine> &)core;
@end

@implementation WexoEngine

- (instancetype)initWithCore:(std::shared_ptr<api::WexoEngine>)engine
{
    if ((self = [super init])) {
        state_ = new WexoEngineState;
        state_->engine = std::move(engine);
        engines.add(state_->engine.get(), self);
    }
    return self;
}

- (oneway void)release
{
    std::lock_guard<std::recursive_mutex> held(engines.mutex());
    if (state_ && [self retainCount] == 1)
        engines.remove(state_->engine.get(), self);
    [super release];
}

- (void)dealloc
{
    if (state_)
        engines.remove(state_->engine.get(), self);
    delete state_;
    [super dealloc];
}

- (const std::shared_ptr<api::WexoEngine> &)core
{
    return state_->engine;
}

+ (WexoEngine *)createEngine:(NSString *)appId handler:(id<WexoEventHandler>)handler config:(WexoEngineConfig *)config
{
    auto bridge = handler ? std::make_shared<EventBridge>(handler) : nullptr;
    std::shared_ptr<api::WexoEngine> engine = core().createEngine(objc::text(appId), bridge, coreConfig(config));
    if (!engine)
        return nil;
    std::lock_guard<std::mutex> lock(engineMu);
    if (theEngine != nil && [theEngine core] == engine)
        return theEngine; // the existing engine: this call's handler and config are not used
    WexoEngine *made = nil;
    {
        std::lock_guard<std::recursive_mutex> held(engines.mutex());
        made = [engines.find(engine.get()) retain];
        if (made == nil)
            made = [[WexoEngine alloc] initWithCore:engine];
    }
    if (bridge) {
        std::lock_guard<std::mutex> handlersLock(made->state_->mu);
        made->state_->handlers.push_back(bridge);
    }
    [theEngine release];
    theEngine = made;
    return made;
}

+ (void)destroy
{
    core().destroy();
    std::lock_guard<std::mutex> lock(engineMu);
    [theEngine release];
    theEngine = nil;
}

+ (NSString *)getSdkVersion
{
    return objc::string(core().getSdkVersion());
}

+ (NSString *)getVersionInfo
{
    return objc::string(core().getVersionInfo());
}

+ (NSString *)findNativeLibraryPath:(NSString *)name
{
    return objc::string(core().findNativeLibraryPath(objc::utf8(name)));
}


#define WEXO_OBJC_ENGINE_LOG_LINE(entry)                                                           \
    va_list ap;                                                                                    \
    va_start(ap, format);                                                                          \
    core().entry(objc::cText(tag), objc::formatted(format, ap)); \
    va_end(ap)

+ (void)info:(NSString *)tag format:(NSString *)format, ...
{
    WEXO_OBJC_ENGINE_LOG_LINE(info);
}

+ (void)error:(NSString *)tag format:(NSString *)format, ...
{
    WEXO_OBJC_ENGINE_LOG_LINE(error);
}

+ (void)debug:(NSString *)tag format:(NSString *)format, ...
{
    WEXO_OBJC_ENGINE_LOG_LINE(debug);
}

+ (NSInteger)uploadLog:(NSString *)memo
{
    return NSInteger(core().uploadLog(objc::text(memo)));
}

- (void)addCallback:(id<WexoEventHandler>)handler
{
    if (handler == nil)
        return;
    std::lock_guard<std::mutex> lock(state_->mu);
    for (const auto &b : state_->handlers)
        if (b->handler() == handler)
            return;
    auto bridge = std::make_shared<EventBridge>(handler);
    core().addCallback(*state_->engine, bridge);
    state_->handlers.push_back(std::move(bridge));
}

- (void)removeCallback:(id<WexoEventHandler>)handler
{
    std::lock_guard<std::mutex> lock(state_->mu);
    for (auto it = state_->handlers.begin(); it != state_->handlers.end(); ++it) {
        if ((*it)->handler() == handler) {
            core().removeCallback(*state_->engine, *it);
            state_->handlers.erase(it);
            return;
        }
    }
}

- (NSArray *)callbacks
{
    std::lock_guard<std::mutex> lock(state_->mu);
    NSMutableArray *out = [NSMutableArray arrayWithCapacity:state_->handlers.size()];
    for (const auto &b : state_->handlers)
        [out addObject:b->handler()];
    return out;
}

- (void)setConfig:(WexoEngineConfig *)config
{
    core().setConfig(*state_->engine, coreConfig(config));
}

- (WexoEngineConfig *)config
{
    std::shared_ptr<api::WexoEngineConfig> c = core().config(*state_->engine);
    return c ? [[[WexoEngineConfig alloc] initWithValues:*c] autorelease] : nil;
}

- (void)setAppkey:(NSString *)appkey
{
    core().setAppkey(*state_->engine, objc::text(appkey));
}

- (NSString *)appkey
{
    return objc::string(core().appkey(*state_->engine));
}

- (BOOL)hasNet
{
    return core().hasNet(*state_->engine);
}

- (NSInteger)netType
{
    return NSInteger(core().netType(*state_->engine));
}

- (NSString *)serverUid
{
    return objc::string(core().serverUid(*state_->engine));
}

- (NSInteger)statusBarOrientation
{
    return NSInteger(core().statusBarOrientation(*state_->engine));
}

- (void)setStatusBarOrientation:(NSInteger)orientation
{
    core().setStatusBarOrientation(*state_->engine, int64_t(orientation));
}

- (BOOL)volumeChangeNotify
{
    return core().volumeChangeNotify(*state_->engine);
}

- (void)setVolumeChangeNotify:(BOOL)notify
{
    core().setVolumeChangeNotify(*state_->engine, notify);
}

- (int)timeout
{
    return core().timeout(*state_->engine);
}

- (void)setTimeout:(int)timeout
{
    core().setTimeout(*state_->engine, timeout);
}

- (WexoAdvanced *)advanced
{
    return [WexoAdvanced wrap:core().advanced(*state_->engine)];
}

- (WexoMediaDevice *)mediaDevice
{
    std::shared_ptr<api::WexoMediaDevice> device = core().mediaDevice(*state_->engine);
    return device ? [WexoMediaDevice wrap:device] : nil;
}

- (NSDictionary *)rtcChannels
{
    const auto table = core().rtcChannels(*state_->engine);
    NSMutableDictionary *out = [NSMutableDictionary dictionaryWithCapacity:table.size()];
    for (const auto &[channelId, channel] : table) {
        NSString *key = objc::string(channelId);
        WexoChannel *value = channel ? [WexoChannel wrap:channel] : nil;
        if (key != nil && value != nil)
            [out setObject:value forKey:key];
    }
    return out;
}

- (WexoMediaConfig *)mediaConfig
{
    std::shared_ptr<api::WexoMediaConfig> config = core().mediaConfig(*state_->engine);
    return config ? [WexoMediaConfig wrap:config] : nil;
}

- (void)registerAudioFrameCallback:(id<WexoAudioFrameCallback>)callback
{
    std::lock_guard<std::mutex> lock(state_->frameMu);
    auto bridge = callback ? std::make_shared<AudioBridge>(callback) : nullptr;
    // Returns after the deliveries to the old observer in flight; only then it goes.
    core().registerAudioFrameCallback(*state_->engine, bridge);
    state_->audio = std::move(bridge);
}

- (void)registerVideoFrameCallback:(id<WexoVideoFrameCallback>)callback
{
    std::lock_guard<std::mutex> lock(state_->frameMu);
    auto bridge = callback ? std::make_shared<VideoBridge>(callback) : nullptr;
    core().registerVideoFrameCallback(*state_->engine, bridge);
    state_->video = std::move(bridge);
}

- (id<WexoAudioFrameCallback>)audioFrameCallback
{
    std::lock_guard<std::mutex> lock(state_->frameMu);
    return state_->audio ? state_->audio->observer() : nil;
}

- (id<WexoVideoFrameCallback>)videoFrameCallback
{
    std::lock_guard<std::mutex> lock(state_->frameMu);
    return state_->video ? state_->video->observer() : nil;
}

@end

std::shared_ptr<api::WexoEngine> wexoEngineCore(WexoEngine *engine)
{
    return engine == nil ? nullptr : [engine core];
}

WexoEngine *wexoEngineObject(const std::shared_ptr<api::WexoEngine> &engine)
{
    if (!engine)
        return nil;
    std::lock_guard<std::recursive_mutex> held(engines.mutex());
    if (id live = engines.find(engine.get()))
        return live;
    return [[[WexoEngine alloc] initWithCore:engine] autorelease];
}

@implementation WexoClientBlock

+ (WexoClientBlock *)shared
{
    static WexoClientBlock *one = [[WexoClientBlock alloc] init];
    return one;
}

- (void)post:(void (^)(void))block async:(BOOL)async
{
    if (!block)
        return;
    objc::BlockRef<void (^)(void)> ref(block);
    core().post([ref] {
        @autoreleasepool {
            ref.get()();
        }
    }, async);
}

- (void)post:(void (^)(void))block delayMillis:(NSInteger)delayMillis
{
    if (!block)
        return;
    objc::BlockRef<void (^)(void)> ref(block);
    core().postDelayMillis([ref] {
        @autoreleasepool {
            ref.get()();
        }
    }, int64_t(delayMillis));
}

@end
