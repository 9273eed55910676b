// WexoEngine, WexoEngineConfig, the handler and frame-observer protocols and
// WexoClientBlock against the recording core double: selectors reach their
// core entries converted; each handler method the core calls reaches the
// Objective-C handler once, converted, and never one it does not implement.
#import "public_api/objc/WexoAdvanced.h"
#import "public_api/objc/WexoChannel.h"
#import "public_api/objc/WexoEngine.h"
#import "public_api/objc/WexoMediaDevice.h"

#include "public_api/objc/wexo_objc_convert.h"
#include "public_api/objc/wexo_objc_channel.h"
#include "public_api/objc/wexo_objc_engine.h"
#include "public_api/objc/wexo_objc_media.h"
#include "tests/support/objc_core_double/objc_core_double.h"
#include "tests/support/objc_core_double/objc_core_double_engine.h"
#include "tests/support/objc_core_double/objc_core_double_media.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing::ElementsAre;
using wexo::test::ObjcCoreDouble;
namespace objc = wexo::objc;
namespace api = wexo::api;

namespace {

std::string shown(id v)
{
    return v == nil ? "nil" : objc::utf8([v description]);
}

std::string classOf(id v)
{
    return v == nil ? "nil" : objc::utf8(NSStringFromClass([v class]));
}

} // namespace

// Every method, each call one line.
@interface FullHandler : NSObject <WexoEventHandler> {
@public
    std::vector<std::string> lines;
}
@end

@implementation FullHandler
- (void)add:(std::string)line
{
    lines.push_back(std::move(line));
}
- (void)onClientInitResult:(BOOL)result
{
    [self add:"onClientInitResult " + std::to_string(result)];
}
- (void)onSelfJoined:(NSString *)channelId result:(BOOL)result reason:(NSInteger)reason userInfo:(UserInfo *)userInfo
{
    [self add:"onSelfJoined " + shown(channelId) + " " + std::to_string(result) + " " + std::to_string(reason) + " " +
              classOf(userInfo)];
}
- (void)onSelfLeft:(NSString *)channelId reason:(NSInteger)reason
{
    [self add:"onSelfLeft " + shown(channelId) + " " + std::to_string(reason)];
}
- (void)onSelfJoinStateChange:(NSString *)channelId state:(NSInteger)state oldState:(NSInteger)oldState
{
    [self add:"onSelfJoinStateChange " + shown(channelId) + " " + std::to_string(state) + " " +
              std::to_string(oldState)];
}
- (void)onChannelUpdate:(NSString *)channelId channelInfo:(ChannelInfo *)channelInfo
{
    [self add:"onChannelUpdate " + shown(channelId) + " " + classOf(channelInfo)];
}
- (void)onOtherJoined:(NSString *)channelId userInfo:(UserInfo *)userInfo
{
    [self add:"onOtherJoined " + shown(channelId) + " " + classOf(userInfo)];
}
- (void)onOtherLeft:(NSString *)channelId userInfo:(UserInfo *)userInfo
{
    [self add:"onOtherLeft " + shown(channelId) + " " + classOf(userInfo)];
}
- (void)onUserUpdate:(NSString *)channelId userInfo:(UserInfo *)userInfo
{
    [self add:"onUserUpdate " + shown(channelId) + " " + classOf(userInfo)];
}
- (void)onMessageReceived:(NSString *)channelId fromUserId:(NSString *)fromUserId content:(NSString *)content
{
    [self add:"onMessageReceived " + shown(channelId) + " " + shown(fromUserId) + " " + shown(content)];
}
- (void)onVolumeChange:(NSString *)channelId uid:(NSString *)uid volume:(NSInteger)volume
{
    [self add:"onVolumeChange " + shown(channelId) + " " + shown(uid) + " " + std::to_string(volume)];
}
- (void)onCameraUpdate
{
    [self add:"onCameraUpdate"];
}
- (void)onAudioOutputTypeChange:(NSString *)type
{
    [self add:"onAudioOutputTypeChange " + shown(type)];
}
- (void)onRenderReceived:(WexoVideoCanvas *)canvas
{
    [self add:"onRenderReceived " + classOf(canvas)];
}
- (void)onRenderStart:(WexoVideoCanvas *)canvas
{
    [self add:"onRenderStart " + classOf(canvas)];
}
- (void)onVideoError:(WexoVideoCanvas *)canvas
{
    [self add:"onVideoError " + classOf(canvas)];
}
- (void)onScreenCaptureStart
{
    [self add:"onScreenCaptureStart"];
}
- (void)onScreenCaptureStop
{
    [self add:"onScreenCaptureStop"];
}
@end

// Two methods only.
@interface PartHandler : NSObject <WexoEventHandler> {
@public
    std::vector<std::string> lines;
}
@end

@implementation PartHandler
- (void)onSelfLeft:(NSString *)channelId reason:(NSInteger)reason
{
    lines.push_back("onSelfLeft " + shown(channelId) + " " + std::to_string(reason));
}
- (void)onScreenCaptureStop
{
    lines.push_back("onScreenCaptureStop");
}
@end

@interface OutputOnly : NSObject <WexoAudioFrameCallback, WexoVideoFrameCallback> {
@public
    std::vector<std::string> lines;
}
@end

@implementation OutputOnly
- (void)onAudioOutputFrame:(NSString *)outputId
              sampleRateHz:(int)sampleRateHz
                  channels:(int)channels
                       buf:(unsigned char *)buf
{
    buf[0] = 9; // what the observer writes is played
    lines.push_back("out " + shown(outputId) + " " + std::to_string(sampleRateHz) + " " + std::to_string(channels));
}
- (void)onVideoRenderFrame:(NSString *)renderId
                sourceType:(int)sourceType
                     angle:(int)angle
                    mirror:(int)mirror
                     width:(int *)width
                    height:(int *)height
                       buf:(unsigned char *)buf
                 timeStamp:(unsigned long)timeStamp
{
    lines.push_back("render " + shown(renderId) + " " + std::to_string(sourceType) + " " + std::to_string(angle) +
                    " " + std::to_string(mirror) + " " + std::to_string(*width) + "x" + std::to_string(*height) + " " +
                    std::to_string(buf[0]) + " " + std::to_string(timeStamp));
}
@end

namespace {

class ObjcEngine : public testing::Test {
protected:
    void SetUp() override
    {
        ObjcCoreDouble::instance().reset();
        wexo::test::resetEngineDouble();
    }
    void TearDown() override
    {
        [WexoEngine destroy];
        ObjcCoreDouble::instance().reset();
        wexo::test::resetEngineDouble();
    }
    std::vector<std::string> take() { return ObjcCoreDouble::instance().take(); }
    wexo::test::Installed<WexoObjcCoreEngine> table_{setWexoObjcCoreEngine, &wexo::test::objcCoreDoubleEngine()};
};

// Calls every method of the core's handler interface as the core would.
void callAll(api::WexoEventHandler &h)
{
    const api::WexoText ch = std::string("ch \xe4\xbc\x9a");
    api::UserInfo user;
    api::ChannelInfo info;
    h.onClientInitResult(true);
    h.onSelfJoined(ch, false, 7, user);
    h.onSelfLeft(std::nullopt, 3);
    h.onSelfJoinStateChange(ch, 2, 1);
    h.onChannelUpdate(ch, info);
    h.onOtherJoined(ch, user);
    h.onOtherLeft(ch, user);
    h.onUserUpdate(ch, user);
    h.onMessageReceived(ch, std::string(""), std::string("caf\xc3\xa9"));
    h.onVolumeChange(ch, std::string("u1"), 4);
    h.onCameraUpdate();
    h.onAudioOutputTypeChange("Speaker");
    h.onRenderReceived(nullptr);
    h.onRenderStart(nullptr);
    h.onVideoError(nullptr);
    h.onScreenCaptureStart();
    h.onScreenCaptureStop();
}

} // namespace

TEST_F(ObjcEngine, CreationConvertsItsArgumentsAndKeepsOneEngine)
{
    FullHandler *full = [[[FullHandler alloc] init] autorelease];
    EXPECT_EQ([WexoEngine createEngine:nil handler:full config:nil], nil);
    EXPECT_EQ([WexoEngine createEngine:@"app" handler:nil config:nil], nil);
    WexoEngineConfig *config = [[[WexoEngineConfig alloc] init] autorelease];
    EXPECT_EQ(shown(config.sdkLogDir), "/info/log");
    config.sdkInfoDir = objc::string(std::string("/d/\xe4\xbc\x9a"));
    config.sdkLogDir = @"";
    config.serverAddress = nil;
    config.sdkLogLevel = -1;
    config.isEncrypt = YES;
    WexoEngine *engine = [WexoEngine createEngine:@"" handler:full config:config];
    ASSERT_NE(engine, nil);
    EXPECT_THAT(take(), ElementsAre("createEngine(nil,0x1ffff,nil)", "createEngine(\"app\",nil,nil)", "newConfig()",
                                    "newConfig()",
                                    "createEngine(\"\",0x1ffff,{\"/d/\xe4\xbc\x9a\",\"\",nil,-1,1})"));
    // A second creation gives the same engine; its handler is not added.
    PartHandler *part = [[[PartHandler alloc] init] autorelease];
    EXPECT_EQ([WexoEngine createEngine:@"other" handler:part config:nil], engine);
    EXPECT_EQ([[engine callbacks] count], 1u);
    EXPECT_EQ([[engine callbacks] objectAtIndex:0], full);
    EXPECT_EQ(wexoEngineCore(engine), wexo::test::engineDouble().engine);
    EXPECT_EQ(wexoEngineCore(nil), nullptr);
    take();

    [WexoEngine destroy];
    EXPECT_THAT(take(), ElementsAre("destroy()"));
    WexoEngine *again = [WexoEngine createEngine:@"app" handler:part config:nil];
    ASSERT_NE(again, nil);
    EXPECT_EQ([[again callbacks] count], 1u);
    EXPECT_EQ([[again callbacks] objectAtIndex:0], part);
}

TEST_F(ObjcEngine, SelectorsReachTheirEntries)
{
    FullHandler *full = [[[FullHandler alloc] init] autorelease];
    PartHandler *part = [[[PartHandler alloc] init] autorelease];
    WexoEngine *engine = [WexoEngine createEngine:@"app" handler:full config:nil];
    ASSERT_NE(engine, nil);
    take();
    ObjcCoreDouble &d = ObjcCoreDouble::instance();
    d.setText("appkey", "k\xc3\xa9");
    d.setInt("hasNet", 1);
    d.setInt("netType", 2);
    d.setInt("timeout", 30);
    d.setInt("uploadLog", 7);

    [engine addCallback:nil];
    [engine addCallback:part];
    [engine addCallback:part];
    [engine addCallback:full];
    EXPECT_EQ([[engine callbacks] count], 2u);
    [engine removeCallback:part];
    [engine removeCallback:part];
    EXPECT_EQ(shown([engine appkey]), "k\xc3\xa9");
    EXPECT_TRUE([engine hasNet]);
    EXPECT_EQ([engine netType], 2);
    EXPECT_EQ([engine serverUid], nil);
    EXPECT_EQ([engine statusBarOrientation], 1);
    [engine setStatusBarOrientation:4];
    EXPECT_FALSE([engine volumeChangeNotify]);
    [engine setVolumeChangeNotify:YES];
    EXPECT_EQ([engine timeout], 30);
    [engine setTimeout:0];
    [engine setAppkey:nil];
    EXPECT_EQ([WexoEngine uploadLog:nil], 7);
    EXPECT_EQ(shown([WexoEngine getSdkVersion]), "4.0.3");
    EXPECT_EQ(shown([WexoEngine getVersionInfo]), "Wexo:4.0.3\n\xe4\xbc\x9a");
    EXPECT_EQ(shown([WexoEngine findNativeLibraryPath:@"pemsl"]), "/b/pemsl");
    [WexoEngine info:@"WexoEngine" format:@"%@ %ld", @"\u4f1a", 5L];
    [WexoEngine error:nil format:@"e"];
    [WexoEngine debug:@"" format:@"%s", "d"];
    EXPECT_THAT(take(),
                ElementsAre("addCallback(0x10004)", "removeCallback(0x10004)", "appkey()", "hasNet()", "netType()",
                            "serverUid()", "statusBarOrientation()", "setStatusBarOrientation(4)",
                            "volumeChangeNotify()", "setVolumeChangeNotify(1)", "timeout()", "setTimeout(0)",
                            "setAppkey(nil)", "uploadLog(nil)", "getSdkVersion()", "getVersionInfo()",
                            "findNativeLibraryPath(\"pemsl\")", "info(\"WexoEngine\",\"\xe4\xbc\x9a 5\")",
                            "error(nil,\"e\")", "debug(\"\",\"d\")"));

    // The engine's objects, as the other classes wrap them.
    EXPECT_EQ([engine mediaDevice], nil);
    EXPECT_EQ([[engine rtcChannels] count], 0u); // an entry without a channel is left out
    EXPECT_EQ([engine mediaConfig].captureWidth, 321);
    EXPECT_EQ([engine advanced], nil);
    auto advanced = wexo::test::fakeObject<api::WexoAdvanced>("advanced");
    wexo::test::engineDouble().advanced = advanced;
    WexoAdvanced *adv = [engine advanced];
    EXPECT_EQ([adv core], advanced);
    EXPECT_EQ([engine advanced], adv); // one object while it lives
    EXPECT_THAT(take(), ElementsAre("mediaDevice()", "rtcChannels()", "mediaConfig()", "advanced()", "advanced()",
                                    "advanced()"));

    // The configuration both ways.
    WexoEngineConfig *c = [[[WexoEngineConfig alloc] init] autorelease];
    c.serverAddress = @"http:\u4f1a:8080";
    c.sdkLogLevel = 5;
    [engine setConfig:c];
    WexoEngineConfig *back = [engine config];
    EXPECT_EQ(shown(back.serverAddress), "http:\xe4\xbc\x9a:8080");
    EXPECT_EQ(back.sdkLogLevel, 5);
    [engine setConfig:nil];
    EXPECT_EQ([engine config], nil);
    WexoEngineConfig *dealt = [WexoEngineConfig dealEmptyParam:c];
    EXPECT_EQ(dealt.sdkLogLevel, 3);
    EXPECT_EQ(shown(dealt.sdkInfoDir), "/info");
    EXPECT_THAT(take(), ElementsAre("newConfig()", "newConfig()", "setConfig({\"/info\",\"/info/log\",\"http:\xe4\xbc\x9a:8080\",5,0})",
                                    "config()", "setConfig(nil)", "config()", "newConfig()",
                                    "dealEmptyParam({\"/info\",\"/info/log\",\"http:\xe4\xbc\x9a:8080\",5,0})"));
}

TEST_F(ObjcEngine, EachHandlerMethodReachesItsHandlerOnceAndOnlyWhenImplemented)
{
    FullHandler *full = [[[FullHandler alloc] init] autorelease];
    PartHandler *part = [[[PartHandler alloc] init] autorelease];
    WexoEngine *engine = [WexoEngine createEngine:@"app" handler:full config:nil];
    [engine addCallback:part];
    auto handlers = wexo::test::engineDouble().handlers;
    ASSERT_EQ(handlers.size(), 2u);
    EXPECT_EQ(handlers[0]->implemented(), 0x1ffffu);
    EXPECT_EQ(handlers[1]->implemented(), uint32_t(api::WexoEventHandler::kOnSelfLeft |
                                                    api::WexoEventHandler::kOnScreenCaptureStop));
    // The core calls what the bits allow; here every method, to show the others never arrive.
    for (auto &h : handlers)
        callAll(*h);
    const std::string user = objc::userInfoObject ? "UserInfo" : "nil";
    const std::string info = objc::channelInfoObject ? "ChannelInfo" : "nil";
    EXPECT_THAT(full->lines,
                ElementsAre("onClientInitResult 1", "onSelfJoined ch \xe4\xbc\x9a 0 7 " + user, "onSelfLeft nil 3",
                            "onSelfJoinStateChange ch \xe4\xbc\x9a 2 1", "onChannelUpdate ch \xe4\xbc\x9a " + info,
                            "onOtherJoined ch \xe4\xbc\x9a " + user, "onOtherLeft ch \xe4\xbc\x9a " + user,
                            "onUserUpdate ch \xe4\xbc\x9a " + user,
                            "onMessageReceived ch \xe4\xbc\x9a  caf\xc3\xa9", "onVolumeChange ch \xe4\xbc\x9a u1 4",
                            "onCameraUpdate", "onAudioOutputTypeChange Speaker", "onRenderReceived nil",
                            "onRenderStart nil", "onVideoError nil", "onScreenCaptureStart", "onScreenCaptureStop"));
    EXPECT_THAT(part->lines, ElementsAre("onSelfLeft nil 3", "onScreenCaptureStop"));
}

TEST_F(ObjcEngine, FrameObserversAreHeldUnretainedAndGetOnlyTheirMethods)
{
    WexoEngine *engine = [WexoEngine createEngine:@"app" handler:[[[PartHandler alloc] init] autorelease] config:nil];
    OutputOnly *o = [[OutputOnly alloc] init];
    const NSUInteger retains = [o retainCount];
    [engine registerAudioFrameCallback:o];
    [engine registerVideoFrameCallback:o];
    EXPECT_EQ([o retainCount], retains);
    EXPECT_EQ([engine audioFrameCallback], o);
    auto audio = wexo::test::engineDouble().audio;
    auto video = wexo::test::engineDouble().video;
    ASSERT_TRUE(audio && video);
    EXPECT_EQ(audio->implemented(), uint32_t(api::WexoAudioFrameCallback::kOnAudioOutputFrame));
    EXPECT_EQ(video->implemented(), uint32_t(api::WexoVideoFrameCallback::kOnVideoRenderFrame));
    unsigned char buf[4] = {1, 2, 3, 4};
    int w = 640, h = 360;
    audio->onAudioInputFrame("in", 16000, 1, buf, 4, 0, 0, 0);
    audio->onAudioOutputFrame("out \xe4\xbc\x9a", 48000, 2, buf, 4);
    video->onVideoCaptureFrame("cap", 1, 0, 0, &w, &h, buf);
    video->onVideoRenderFrame("r1", 2, 90, 1, &w, &h, buf, 123456789ul);
    EXPECT_THAT(o->lines, ElementsAre("out out \xe4\xbc\x9a 48000 2", "render r1 2 90 1 640x360 9 123456789"));
    EXPECT_EQ(buf[0], 9);
    take();

    // nil stops the frames; the bridge goes once the core dropped it.
    std::weak_ptr<api::WexoAudioFrameCallback> gone = audio;
    audio.reset();
    [engine registerAudioFrameCallback:nil];
    [engine registerVideoFrameCallback:nil];
    video.reset();
    EXPECT_THAT(take(), ElementsAre("registerAudioFrameCallback(nil)", "registerVideoFrameCallback(nil)"));
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ([engine audioFrameCallback], nil);
    [o release];
}

TEST_F(ObjcEngine, ClientBlockRunsNowOrLaterAndReleasesItsCopy)
{
    __block int runs = 0;
    // A C++ capture shows the copies: the block runtime copies and destroys it with the block.
    auto token = std::make_shared<int>(0);
    {
        std::shared_ptr<int> held = token;
        [[WexoClientBlock shared] post:^{
            ++runs;
            (void)held;
        }
                                 async:NO];
        [[WexoClientBlock shared] post:^{
            runs += 10;
            (void)held;
        }
                           delayMillis:250];
    }
    [[WexoClientBlock shared] post:nil async:YES];
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(token.use_count(), 2); // the delayed copy
    for (auto &f : wexo::test::engineDouble().delayed)
        f();
    EXPECT_EQ(runs, 11);
    wexo::test::engineDouble().delayed.clear();
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_THAT(take(), ElementsAre("post(0)", "postDelayMillis(250)"));
}

// C++ members as ivars: the runtime runs their constructors and destructors.
namespace {
int constructed = 0;
int destructed = 0;
struct Counted {
    Counted() { ++constructed; }
    ~Counted() { ++destructed; }
    std::string text = "set by the constructor";
};
} // namespace

@interface WithCppIvar : NSObject {
@public
    Counted counted;
}
@end
@implementation WithCppIvar
@end

TEST(ObjcRuntime, CppIvarsAreConstructedAndDestructed)
{
    constructed = destructed = 0;
    WithCppIvar *o = [[WithCppIvar alloc] init];
    EXPECT_EQ(constructed, 1);
    EXPECT_EQ(o->counted.text, "set by the constructor");
    [o release];
    EXPECT_EQ(destructed, 1);
}

// The channel's and the device's engine is the app's engine object itself;
// a C++ engine the app never saw gets one object, the same while it lives.
TEST_F(ObjcEngine, ChannelAndDeviceGiveBackTheEngineObject)
{
    using wexo::test::ObjcAnswers;
    wexo::test::Installed<objc::WexoObjcCoreChannel> channels{objc::setWexoObjcCoreChannel,
                                                              &wexo::test::objcCoreDoubleChannel()};
    wexo::test::Installed<objc::WexoObjcCoreMediaDevice> devices{objc::setWexoObjcCoreMediaDevice,
                                                                 &wexo::test::objcCoreDoubleMediaDevice()};
    ObjcAnswers::instance().reset();
    WexoEngine *engine = [WexoEngine createEngine:@"app" handler:[[[PartHandler alloc] init] autorelease] config:nil];
    ASSERT_NE(engine, nil);
    std::shared_ptr<api::WexoEngine> core = wexo::test::engineDouble().engine;
    ObjcAnswers::instance().label(core.get(), "engine");
    auto channelCore = api::WexoChannel::make(std::string("t"), std::string("u"), std::string("r"), nullptr);
    ObjcAnswers::instance().label(channelCore.get(), "channel");
    WexoChannel *channel = [WexoChannel wrap:channelCore];
    auto deviceCore = wexo::test::fakeObject<api::WexoMediaDevice>("device");
    WexoMediaDevice *device = [WexoMediaDevice wrap:deviceCore];
    take();

    EXPECT_EQ(channel.rtcEngine, nil);
    EXPECT_EQ(device.rtcEngine, nil);
    ObjcAnswers::instance().set("rtcEngine", core);
    EXPECT_EQ(channel.rtcEngine, engine);
    EXPECT_EQ(device.rtcEngine, engine);
    EXPECT_THAT(take(), ElementsAre("rtcEngine(channel)", "rtcEngine(device)", "rtcEngine(channel)",
                                    "rtcEngine(device)"));

    auto other = std::make_shared<api::WexoEngine>();
    ObjcAnswers::instance().set("rtcEngine", other);
    @autoreleasepool {
        WexoEngine *first = channel.rtcEngine;
        ASSERT_NE(first, nil);
        EXPECT_NE(first, engine);
        EXPECT_EQ(wexoEngineCore(first), other);
        EXPECT_EQ(device.rtcEngine, first);
    }
    // Released, it is forgotten: the next ask makes a fresh object of the same engine.
    @autoreleasepool {
        EXPECT_EQ(wexoEngineCore(channel.rtcEngine), other);
    }
    ObjcAnswers::instance().reset();
}
