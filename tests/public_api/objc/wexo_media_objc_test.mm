// The canvas, view, media device, advanced class, screen sharing and media
// framework bridge against the recording core double: each selector reaches
// its core entry with its arguments converted and its answer converted back;
// the callback objects' optional methods decide what the core may call.
#import "public_api/objc/WexoAdvanced.h"
#import "public_api/objc/WexoMediaDevice.h"
#import "public_api/objc/WexoResult.h"
#import "public_api/objc/WexoScreenSharing.h"
#import "public_api/objc/WexoVideoCanvas.h"
#import "public_api/objc/ZezEngine.h"

#include "public_api/objc/wexo_objc_channel.h"
#include "public_api/objc/wexo_objc_media.h"
#include "tests/public_api/objc/objc_media_fixture.h"

#include <atomic>
#include <thread>

using testing::ElementsAre;
using wexo::test::kCafe;
using wexo::test::kMeeting;
using wexo::test::ns;
using wexo::test::ObjcAnswers;
using wexo::test::ObjcCoreDouble;
namespace api = wexo::api;

// Counts what the core sent; answers onBroadcastBegin only.
@interface BeginOnlyObserver : NSObject <WexoScreenSharingCallback> {
@public
    int begins;
}
@end
@implementation BeginOnlyObserver
- (void)onBroadcastBegin
{
    ++begins;
}
@end

@interface ZezObserver : NSObject <ZezEngineCallback> {
@public
    int calls;
    std::string name, info;
    int cookie;
}
@end
@implementation ZezObserver
- (void)onZezNotify:(const char *)n cookie:(int)c info:(const char *)i
{
    ++calls;
    name = n ? n : "(null)";
    cookie = c;
    info = i ? i : "(null)";
}
@end

namespace {

class ObjcMedia : public wexo::test::ObjcMediaTest {
protected:
    // A real canvas of the core, labelled.
    static std::shared_ptr<api::WexoVideoCanvas> canvas(const char *label, const char *source = "r1")
    {
        auto c = api::WexoVideoCanvas::initWithVideoSource(std::string(source), 1);
        ObjcAnswers::instance().label(c.get(), label);
        return c;
    }
    // The veneer's device over a stand-in the double answers for.
    WexoMediaDevice *device()
    {
        ObjcAnswers::instance().label(fakeDevice_.get(), "device");
        ObjcAnswers::instance().set("initWithRtcEngine", fakeDevice_);
        WexoMediaDevice *d = [[[WexoMediaDevice alloc] initWithRtcEngine:nil] autorelease];
        lines();
        return d;
    }
    std::shared_ptr<api::WexoMediaDevice> fakeDevice_ = wexo::test::fakeObject<api::WexoMediaDevice>("device");
};

TEST_F(ObjcMedia, CanvasSelectorsReachTheCore)
{
    auto core = canvas("canvas");
    ObjcAnswers::instance().set("make", core);
    WexoVideoCanvas *c = [[[WexoVideoCanvas alloc] initWithVideoSource:nil renderType:2] autorelease];
    ASSERT_NE(c, nil);
    EXPECT_THAT(lines(), ElementsAre("make(nil,2,own-view)"));
    ObjcCoreDouble::instance().setInt("replace", 7);
    ObjcCoreDouble::instance().setInt("translateRenderTypeToMic", 3);
    expectRows({
        {"resume(canvas)", [&] { [c resume]; }},
        {"pause(canvas)", [&] { [c pause]; }},
        {"replace(canvas,\"\")", [&] { EXPECT_EQ([c replace:@""], 7); }},
        {"replace(canvas,nil)", [&] { EXPECT_EQ([c replace:nil], 7); }},
        {"switchCamera(canvas,\"caf\xc3\xa9\")", [&] { [c switchCamera:ns(kCafe)]; }},
        {"videoMirror(canvas,8)", [&] { EXPECT_EQ([c videoMirror:8], 0); }},
        {"rotate(canvas,-90)", [&] { [c rotate:-90]; }},
        {"snapshot(canvas,640,360,\"/tmp/\xe4\xbc\x9a.jpg\")",
         [&] { [c snapshot:640 heigh:360 filePath:[NSString stringWithFormat:@"/tmp/%@.jpg", ns(kMeeting)]]; }},
        {"focus(canvas,0.25,0.75)", [&] { [c focus:0.25f yPercent:0.75f]; }},
        {"setvideoEffect(canvas,3,\"{\"a\":{\"b\":1}}\")",
         [&] { [c setvideoEffect:3 andParam:@"{\"a\":{\"b\":1}}"]; }},
        {"enableFreeze(canvas,1)", [&] { [c enableFreeze:YES]; }},
        {"translateRenderTypeToMic(canvas)", [&] { EXPECT_EQ([c translateRenderTypeToMic], 3); }},
    });
    // The fields are the core object's, read and written through.
    EXPECT_NSEQ([c videoSource], @"r1");
    EXPECT_EQ([c renderType], 1);
    c.camera = YES;
    c.rotateAngleToScreen = 270;
    EXPECT_TRUE(core->camera);
    EXPECT_EQ(core->rotateAngleToScreen, 270);
    EXPECT_NE([c videoView], nil);
    EXPECT_EQ([c videoView], [c videoView]); // one view object for the core's view
}

TEST_F(ObjcMedia, CanvasViewsAndIdentity)
{
    auto core = canvas("canvas");
    ObjcAnswers::instance().set("make", core);
    ZezView *view = [[[ZezView alloc] init] autorelease];
    ObjcAnswers::instance().label([view core].get(), "appView");
    WexoVideoCanvas *a = [[[WexoVideoCanvas alloc] initWithVideoSource:@"s" renderType:0 view:view] autorelease];
    WexoVideoCanvas *b = [[[WexoVideoCanvas alloc] initWithVideoSource:@"s" renderType:0 view:nil] autorelease];
    EXPECT_THAT(lines(), ElementsAre("make(\"s\",0,view:appView)", "make(\"s\",0,view:nil)"));
    // The same core canvas is the same object; what the app keeps on it stays.
    EXPECT_EQ(a, b);
    a.customData = @"mine";
    EXPECT_NSEQ([[WexoVideoCanvas wrap:core] customData], @"mine");
    // No canvas from the core: nil.
    ObjcAnswers::instance().set("make", std::shared_ptr<api::WexoVideoCanvas>());
    EXPECT_EQ([[WexoVideoCanvas alloc] initWithVideoSource:@"x" renderType:0], nil);
}

TEST_F(ObjcMedia, MediaDeviceSelectorsReachTheCore)
{
    WexoMediaDevice *d = device();
    auto cam = std::make_shared<api::WexoMediaDeviceCamera>();
    cam->cameraId = std::string(kCafe);
    cam->cameraName = std::string("front");
    cam->cameraType = 1;
    auto shown = canvas("shown");
    ObjcAnswers::instance().set("cameras", api::WexoCameraList{cam});
    ObjcAnswers::instance().set("camera", cam);
    ObjcAnswers::instance().set("startCameraVideo", shown);
    ObjcAnswers::instance().set("getCanvasByRenderId", shown);
    ObjcAnswers::instance().set("getCameraMaxZoom", 2.5f);
    ObjcCoreDouble::instance().setInt("stopCamera", 201);
    ObjcCoreDouble::instance().setInt("getMinExposureCompensation", -8);
    ObjcCoreDouble::instance().setText("getAudioOutputType", std::string(kMeeting));
    ObjcCoreDouble::instance().setText("currentScreenCaptureId", std::nullopt);
    ObjcAnswers::instance().set("windows", std::vector<api::WexoMediaDeviceWindow>{{std::string(kCafe), std::nullopt}});
    WexoVideoCanvas *shownObj = [WexoVideoCanvas wrap:shown];
    char buffer[320];
    expectRows({
        {"cameras(device)",
         [&] {
             NSArray *list = [d cameras];
             ASSERT_EQ([list count], 1u);
             EXPECT_NSEQ([[list objectAtIndex:0] cameraId], ns(kCafe));
             EXPECT_EQ([[list objectAtIndex:0] cameraType], 1);
         }},
        {"camera(device)",
         [&] {
             NSArray *list = [d cameras];
             lines();
             EXPECT_EQ([d camera], [list objectAtIndex:0]); // one object for the core's camera
         }},
        {"hasCamera(device,nil)", [&] { EXPECT_FALSE([d hasCamera:nil]); }},
        {"startCamera(device)", [&] { [d startCamera]; }},
        {"stopCamera(device)", [&] { EXPECT_EQ([d stopCamera], 201); }},
        {"switchCameraNext(device)", [&] { [d switchCamera]; }},
        {"switchCamera(device,{\"x\",nil,0})",
         [&] {
             WexoMediaDeviceCamera *c = [[[WexoMediaDeviceCamera alloc] init] autorelease];
             c.cameraId = @"x";
             [d switchCamera:c];
         }},
        {"startCameraVideo(device,1,own-view)", [&] { EXPECT_EQ([d startCameraVideo:1], shownObj); }},
        {"startCameraVideo(device,0,view:nil)", [&] { [d startCameraVideo:0 view:nil]; }},
        {"startVideo(device,nil,2,own-view)", [&] { EXPECT_EQ([d startVideo:nil renderType:2], nil); }},
        {"stopVideo(device,shown)", [&] { [d stopVideo:shownObj]; }},
        {"stopVideo(device,nil)", [&] { [d stopVideo:nil]; }},
        {"stopAllVideos(device)", [&] { [d stopAllVideos]; }},
        {"getCanvasByRenderId(device,\"\")", [&] { EXPECT_EQ([d getCanvasByRenderId:@""], shownObj); }},
        {"setCameraProperty(device,1280,720,15)", [&] { [d setCameraProperty:1280 height:720 framerate:15]; }},
        {"setVideoAngle(device,-1)", [&] { [d setVideoAngle:-1]; }},
        {"getMinExposureCompensation(device)", [&] { EXPECT_EQ([d getMinExposureCompensation], -8); }},
        {"setExposureCompensation(device,-8)", [&] { [d setExposureCompensation:-8]; }},
        {"setCameraZoom(device,1.5)", [&] { [d setCameraZoom:1.5f]; }},
        {"getCameraMaxZoom(device)", [&] { EXPECT_FLOAT_EQ([d getCameraMaxZoom], 2.5f); }},
        {"enableFlash(device,1)", [&] { [d enableFlash:YES]; }},
        {"startVideoFile(device)", [&] { [d startVideoFile]; }},
        {"setVideoFileFrameData(device,data,6,5,1,1)",
         [&] { [d setVideoFileFrame:[NSData dataWithBytes:"\1\2\3\4\5\6" length:6] format:5 width:1 height:1]; }},
        {"setVideoFileFrameData(device,null,0,14,2,2)", [&] { [d setVideoFileFrame:nil format:14 width:2 height:2]; }},
        {"setVideoFileFramePixels(device,null,90,1)", [&] { [d setVideoFileFrame:(void *)nullptr angle:90 mirror:1]; }},
        {"startAudio(device)", [&] { [d startAudio]; }},
        {"enableSpeaker(device,0)", [&] { [d enableSpeaker:NO]; }},
        {"getAudioOutputType(device)", [&] { EXPECT_NSEQ([d getAudioOutputType], ns(kMeeting)); }},
        {"inputCustomAudioData(device,data,4,16000,1,10,20,0)",
         [&] {
             [d inputCustomAudioData:[NSData dataWithBytes:"\0\1\0\1" length:4]
                        sampleRateHz:16000
                            channels:1
                         playDelayMS:10
                          recDelayMS:20
                          clockDrift:0];
         }},
        {"getAudioOutputData(device,buffer,320,16000,1)",
         [&] { [d getAudioOutputData:buffer length:320 sampleRateHz:16000 channels:1]; }},
        {"windows(device)",
         [&] {
             NSArray *w = [d windows];
             ASSERT_EQ([w count], 1u);
             EXPECT_NSEQ([[w objectAtIndex:0] windowId], ns(kCafe));
             EXPECT_EQ([[w objectAtIndex:0] windowName], nil);
         }},
        {"setScreenCaptureProperty(device,1920,1080,30)",
         [&] { [d setScreenCaptureProperty:1920 height:1080 framerate:30]; }},
        {"enableScreenCapture(device,1)", [&] { [d enableScreenCapture:YES]; }},
        {"enableBroadcastCapture(device,0,nil,\"\")",
         [&] { [d enableScreenCapture:NO appGroupId:nil preferredExtension:@""]; }},
        {"currentScreenCaptureId(device)", [&] { EXPECT_EQ([d currentScreenCaptureId], nil); }},
        {"rtcEngine(device)", [&] { EXPECT_EQ(d.rtcEngine, nil); }},
        {"setCurrentScreenCaptureId(device,\"caf\xc3\xa9\")", [&] { d.currentScreenCaptureId = ns(kCafe); }},
    });
}

TEST_F(ObjcMedia, MediaDeviceConfigAndCreation)
{
    WexoMediaDevice *d = device();
    WexoMediaConfig *cfg = [[[WexoMediaConfig alloc] init] autorelease];
    EXPECT_EQ(cfg.captureWidth, 640);
    EXPECT_TRUE(cfg.autoStartAudioInputDevice);
    cfg.framerate = 15;
    cfg.aecType = 2;
    d.mediaConfig = cfg;
    EXPECT_THAT(lines(), ElementsAre("setMediaConfig(device,{0,0,0,0,0,1,1,2,1,640,360,15})"));
    d.mediaConfig = nil;
    EXPECT_THAT(lines(), ElementsAre("setMediaConfig(device,nil)"));
    // The device's configuration is its core object: a change through it is the device's.
    auto core = std::make_shared<api::WexoMediaConfig>();
    ObjcAnswers::instance().set("mediaConfig", core);
    d.mediaConfig.captureHeight = 720;
    EXPECT_EQ(core->captureHeight, 720);
    // A second creation answering the same core device gives the same object.
    ObjcAnswers::instance().set("initWithRtcEngine", fakeDevice_);
    WexoMediaDevice *again = [[WexoMediaDevice alloc] initWithRtcEngine:nil];
    EXPECT_EQ(again, d);
    [again release];
    ObjcAnswers::instance().set("initWithRtcEngine", std::shared_ptr<api::WexoMediaDevice>());
    EXPECT_EQ([[WexoMediaDevice alloc] initWithRtcEngine:nil], nil);
    [d.callbacks addObject:@"app's"];
    ObjcAnswers::instance().set("shared", fakeDevice_);
    lines();
    [WexoMediaDevice destroy];
    EXPECT_THAT(lines(), ElementsAre("shared()", "destroy()"));
    EXPECT_EQ([d.callbacks count], 0u);
}

TEST_F(ObjcMedia, AdvancedForwards)
{
    auto shown = canvas("shown");
    WexoVideoCanvas *c = [WexoVideoCanvas wrap:shown];
    ObjcCoreDouble::instance().setInt("setRenderMirror", 7);
    char buffer[4];
    expectRows({
        {"getAudioOutputData(buffer,4,8000,2)", [&] { [WexoAdvanced getAudioOutputData:buffer length:4 sampleRateHz:8000 channels:2]; }},
        {"inputCustomAudioData(null,0,48000,2,0,0,0)",
         [&] {
             [WexoAdvanced inputCustomAudioData:nil sampleRateHz:48000 channels:2 playDelayMS:0 recDelayMS:0 clockDrift:0];
         }},
        {"setVideoFileFrameData(data,3,1,1,1)",
         [&] { [WexoAdvanced setVideoFileFrame:[NSData dataWithBytes:"abc" length:3] format:1 width:1 height:1]; }},
        {"setVideoFileFramePixels(null,180,0)", [&] { [WexoAdvanced setVideoFileFrame:(void *)nullptr angle:180 mirror:0]; }},
        {"enableVideoFile(1)", [&] { [WexoAdvanced enableVideoFile:YES]; }},
        {"setLocalCaptureAngle(270)", [&] { [WexoAdvanced setLocalCaptureAngle:270]; }},
        {"setRenderAngle(shown,90)", [&] { [WexoAdvanced setRenderAngle:c angle:90]; }},
        {"setRenderEffect(nil,2,\"\xe4\xbc\x9a\")", [&] { [WexoAdvanced setRenderEffect:nil enEffectType:2 strJson:ns(kMeeting)]; }},
        {"setRenderMirror(shown,1)", [&] { EXPECT_EQ([WexoAdvanced setRenderMirror:c renderMirror:1], 7); }},
        {"takeOnceSnapshot(shown,1,2,nil)", [&] { [WexoAdvanced takeOnceSnapshot:c width:1 heigh:2 filePath:nil]; }},
        {"freezeRenderEffect(shown,0)", [&] { [WexoAdvanced freezeRenderEffect:c enable:NO]; }},
    });
    ObjcAnswers::instance().set("initWithMediaDevice", wexo::test::fakeObject<api::WexoAdvanced>("advanced"));
    WexoAdvanced *a = [[[WexoAdvanced alloc] initWithMediaDevice:nil] autorelease];
    EXPECT_THAT(lines(), ElementsAre("initWithMediaDevice(nil)"));
    ObjcAnswers::instance().set("mediaDevice", fakeDevice_);
    EXPECT_EQ([a mediaDevice], [WexoMediaDevice wrap:fakeDevice_]);
    EXPECT_THAT(lines(), ElementsAre("mediaDevice(advanced)"));
}

// The callback objects given to the manager: each optional method the
// object answers is an implemented bit, and only those reach it, once each.
std::shared_ptr<api::WexoScreenSharingCallback> gAdded;
TEST_F(ObjcMedia, SharingCallbacksFollowTheObserversMethods)
{
    wexo::objc::WexoObjcCoreScreenSharing table = wexo::test::objcCoreDoubleScreenSharing();
    table.addCallback = [](api::WexoScreenSharingManager *, const std::shared_ptr<api::WexoScreenSharingCallback> &c) {
        gAdded = c;
    };
    wexo::test::Installed<wexo::objc::WexoObjcCoreScreenSharing> capture{wexo::objc::setWexoObjcCoreScreenSharing, &table};
    ObjcAnswers::instance().set("shared", wexo::test::fakeObject<api::WexoScreenSharingManager>("manager"));
    WexoScreenSharingManager *m = [WexoScreenSharingManager shared];
    ASSERT_NE(m, nil);
    BeginOnlyObserver *o = [[[BeginOnlyObserver alloc] init] autorelease];
    [m addCallback:o];
    ASSERT_TRUE(gAdded);
    EXPECT_EQ(gAdded->implemented(), api::WexoScreenSharingCallback::kOnBroadcastBegin);
    gAdded->onBroadcastBegin();
    gAdded->onBroadcastClosed(); // not answered: never sent
    EXPECT_EQ(o->begins, 1);
    // The same observer again is the same callback; removing it hands that one back.
    auto first = gAdded;
    [m addCallback:o];
    EXPECT_EQ(gAdded, first);
    lines();
    [m removeCallback:o];
    EXPECT_THAT(lines(), ElementsAre("removeCallback(manager,obj)"));
    [m removeCallback:o]; // no longer listed: nothing
    [m addCallback:nil];
    EXPECT_THAT(lines(), ElementsAre());
    gAdded.reset();
}

TEST_F(ObjcMedia, SharingManagerAndBroadcastHandler)
{
    auto manager = wexo::test::fakeObject<api::WexoScreenSharingManager>("manager");
    ObjcAnswers::instance().set("create", manager);
    WexoMediaDevice *d = device();
    WexoScreenSharingManager *m = [WexoScreenSharingManager create:d callback:nil];
    EXPECT_THAT(lines(), ElementsAre("shared()", "create(device,nil)"));
    ObjcCoreDouble::instance().setText("appGroupId", std::string(kCafe));
    expectRows({
        {"appGroupId(manager)", [&] { EXPECT_NSEQ([m appGroupId], ns(kCafe)); }},
        {"setAppGroupId(manager,nil)", [&] { m.appGroupId = nil; }},
        {"startSignal()", [&] { sampleHandlerStartScreenSharing(nullptr, nullptr, "x", nullptr, nullptr); }},
        {"closeSignal()", [&] { sampleHandlerCloseScreenSharing(nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {"broadcastStarted(\"group.\xe4\xbc\x9a\",null)",
         [&] {
             [WexoBroadcastSampleHandler broadcastStartedWithAppGroupId:[@"group." stringByAppendingString:ns(kMeeting)]
                                                  initWithSampleHandler:nullptr];
         }},
        {"processSampleBuffer(null,2)", [&] { [WexoBroadcastSampleHandler processSampleBuffer:nullptr withType:2]; }},
        {"broadcastFinished()", [&] { [WexoBroadcastSampleHandler broadcastFinished]; }},
        {"broadcastResumed()", [&] { [WexoBroadcastSampleHandler broadcastResumed]; }},
        {"broadcastPaused()", [&] { [WexoBroadcastSampleHandler broadcastPaused]; }},
        {"destroy()", [&] { [WexoScreenSharingManager destroy]; }},
    });
    EXPECT_EQ([WexoBroadcastSampleHandler shared], [WexoBroadcastSampleHandler shared]);
}

// The manager's list comes back as the objects the app added (the channel as
// its own object); the picker is held for the app and handed back.
TEST_F(ObjcMedia, SharingManagerCallbacksAndPicker)
{
    ObjcAnswers::instance().set("shared", wexo::test::fakeObject<api::WexoScreenSharingManager>("manager"));
    WexoScreenSharingManager *m = [WexoScreenSharingManager shared];
    ASSERT_NE(m, nil);
    BeginOnlyObserver *o = [[[BeginOnlyObserver alloc] init] autorelease];
    [m addCallback:o];
    auto channelCore = api::WexoChannel::make(std::string("t"), std::string("u"), std::string("r"), nullptr);
    WexoChannel *channel = [WexoChannel wrap:channelCore];
    class CoreOnly : public api::WexoScreenSharingCallback {
    public:
        CoreOnly() : WexoScreenSharingCallback(0) {}
    };
    ObjcAnswers::instance().set("callbacks",
                                std::vector<wexo::objc::CppSharingCallback>{
                                    wexo::objc::sharingCallback(o, false), std::make_shared<CoreOnly>(), nullptr,
                                    channelCore});
    lines();
    NSArray *listed = m.callbacks;
    ASSERT_EQ([listed count], 2u); // a core-only callback has no object to give
    EXPECT_EQ([listed objectAtIndex:0], o);
    EXPECT_EQ([listed objectAtIndex:1], channel);
    ObjcAnswers::instance().set("callbacks", std::vector<wexo::objc::CppSharingCallback>{});
    EXPECT_EQ([m.callbacks count], 0u);
    EXPECT_THAT(lines(), ElementsAre("callbacks(manager)", "callbacks(manager)"));
    [m removeCallback:o];

    EXPECT_EQ(m.picker, nil);
    NSObject *picker = [[NSObject alloc] init];
    m.picker = picker;
    EXPECT_EQ([picker retainCount], 2u); // held by the manager
    @autoreleasepool {
        EXPECT_EQ(m.picker, picker);
    }
    m.picker = nil;
    EXPECT_EQ(m.picker, nil);
    lines();
    EXPECT_EQ([picker retainCount], 1u);
    [picker release];
    m.picker = nil;
    EXPECT_THAT(lines(), ElementsAre("setPicker(manager,empty)"));
}

TEST_F(ObjcMedia, ZezRequestsAndResults)
{
    ZezEngine *z = [ZezEngine shared];
    WexoVideoRenderParam *p = [[[WexoVideoRenderParam alloc] init] autorelease];
    p.type = 2;
    p.videoSource = ns(kCafe);
    p.oldVideoSource = @"";
    p.renderType = 3;
    ZezView *view = [[[ZezView alloc] init] autorelease];
    ObjcAnswers::instance().label([view core].get(), "v");
    p.view = view;
    EXPECT_EQ(p.view, view);
    api::WexoResult ok = api::WexoResult::initLongValueStrValue(true, 42, std::string(kMeeting));
    ObjcAnswers::instance().set("dealRender", ok);
    ObjcCoreDouble::instance().setInt("setZoom", 10001);
    ObjcCoreDouble::instance().setText("getScreenCaptureWindowId", std::string("w1"));
    expectRows({
        {"dealRender({2,v,\"caf\xc3\xa9\",\"\",3,0})",
         [&] {
             WexoResult *r = [z dealRender:p];
             EXPECT_TRUE(r.succ);
             EXPECT_EQ(r.longValue, 42);
             EXPECT_NSEQ(r.strValue, ns(kMeeting));
         }},
        {"dealRender({0,nil,nil,nil,0,0})", [&] { [z dealRender:nil]; }},
        {"dealCamera({2,\"a\",\"b\",640,360,30,90})",
         [&] {
             WexoCameraParam *c = [[[WexoCameraParam alloc] init] autorelease];
             c.type = 2;
             c.switchedCamera = @"a";
             c.camera = @"b";
             c.width = 640;
             c.height = 360;
             c.framerate = 30;
             c.angle = 90;
             EXPECT_FALSE([z dealCamera:c].succ);
         }},
        {"dealAudio({1,\"VoiceIO\",nil,48000,2,16000,1,1,0,2,1})",
         [&] {
             WexoAudioParam *a = [[[WexoAudioParam alloc] init] autorelease];
             a.start = YES;
             a.inputDeviceId = @"VoiceIO";
             a.outputSamplingRate = 48000;
             a.outputChannelNumber = 2;
             a.inputSamplingRate = 16000;
             a.inputChannelNumber = 1;
             a.autoStartAudioOutputDevice = YES;
             a.agcMode = 2;
             a.aecType = 1;
             [z dealAudio:a];
         }},
        {"videoSnapshot({\"s\",1,2,\"/x\"})",
         [&] {
             WexoSnapshotParam *s = [[[WexoSnapshotParam alloc] init] autorelease];
             s.videoSource = @"s";
             s.width = 1;
             s.height = 2;
             s.filePath = @"/x";
             [z videoSnapshot:s];
         }},
        {"videoEffect({4,nil,nil,\"{}\"})",
         [&] {
             WexoVideoEffectParam *e = [[[WexoVideoEffectParam alloc] init] autorelease];
             e.type = 4;
             e.paramJson = @"{}";
             [z videoEffect:e];
         }},
        {"setZoom(\"cam\",2.3)", [&] { EXPECT_EQ([z setZoom:@"cam" zoom:2.3f], 10001); }},
        {"setExposureCompensation(nil,-1)", [&] { [z setExposureCompensation:nil exposureValue:-1]; }},
        {"getScreenCaptureWindowId()", [&] { EXPECT_NSEQ([z getScreenCaptureWindowId], @"w1"); }},
        {"startScreenAppExtension(\"scr\",30,\"g\",nil)",
         [&] { [z startScreenAppExtension:@"scr" framerate:30 appGroupId:@"g" preferredExtension:nil]; }},
        {"translateMirrorType(8)", [&] { [z translateMirrorType:8]; }},
    });
}

TEST_F(ObjcMedia, ZezCallbacksAndEvents)
{
    wexo::objc::WexoObjcCoreZez table = wexo::test::objcCoreDoubleZez();
    static std::shared_ptr<api::ZezEngineCallback> added;
    table.addCallback = [](const std::shared_ptr<api::ZezEngineCallback> &c) { added = c; };
    wexo::test::Installed<wexo::objc::WexoObjcCoreZez> capture{wexo::objc::setWexoObjcCoreZez, &table};
    ZezObserver *o = [[[ZezObserver alloc] init] autorelease];
    [[ZezEngine shared] addCallback:o];
    ASSERT_TRUE(added);
    added->onZezNotify("ZezVideoRenderDidReceive", -1, "{\"Render\":\"caf\xc3\xa9\"}");
    EXPECT_EQ(o->calls, 1);
    EXPECT_EQ(o->name, "ZezVideoRenderDidReceive");
    EXPECT_EQ(o->cookie, -1);
    EXPECT_EQ(o->info, "{\"Render\":\"caf\xc3\xa9\"}");
    auto first = added;
    added.reset();
    [[ZezEngine shared] addCallback:o]; // listed already: not added again
    EXPECT_FALSE(added);
    [[ZezEngine shared] removeCallback:o];
    EXPECT_THAT(lines(), ElementsAre("removeCallback(obj)"));
    first.reset();

    api::WexoMediaNotify n;
    n.type = 3;
    n.videoError = std::make_shared<api::WexoMediaNotifyVideoError>();
    n.videoError->renderId = std::string(kMeeting);
    ObjcAnswers::instance().set("mediaNotify", n);
    WexoMediaNotify *e = [[[WexoMediaNotify alloc] initWithData:"ZezVideoErrorOccurred" json:nullptr] autorelease];
    EXPECT_THAT(lines(), ElementsAre("mediaNotify(\"ZezVideoErrorOccurred\",nil)"));
    EXPECT_EQ(e.type, 3);
    EXPECT_EQ(e.renderReceived, nil);
    EXPECT_EQ(e.renderStart, nil);
    EXPECT_NSEQ(e.videoError.renderId, ns(kMeeting));
}

} // namespace

// The landed tables over the core itself, where it needs no engine.
TEST(ObjcMediaLanded, CoreAnswersWithoutAnEngine)
{
    EXPECT_EQ([[WexoMediaDevice alloc] initWithRtcEngine:nil], nil);
    EXPECT_EQ([WexoAdvanced setRenderMirror:nil renderMirror:1], 7);
    EXPECT_EQ([WexoAdvanced setLocalCaptureAngle:90], 0);
    ZezEngine *z = [ZezEngine shared];
    EXPECT_EQ([z translateMirrorType:5], 0);
    EXPECT_EQ([z translateMirrorType:8], 8);
    EXPECT_EQ([z translateAecType:2], -1);
    WexoVideoCanvas *c = [[[WexoVideoCanvas alloc] initWithVideoSource:@"r" renderType:2] autorelease];
    EXPECT_EQ([c translateRenderTypeToMic], 3);
    EXPECT_NE([c videoView], nil);
    WexoMediaNotify *n = [[[WexoMediaNotify alloc] initWithData:"ZezVideoRenderDidReceive" json:"{}"] autorelease];
    EXPECT_EQ(n.type, 1);
    EXPECT_NE(n.renderReceived, nil);
    EXPECT_EQ(n.renderReceived.renderId, nil);
}

// Two threads look the same core canvas up while each drops its object: the
// one object is never handed out on its way to dealloc.
TEST(ObjcMediaWrappers, LookupsRaceTheLastRelease)
{
    auto core = api::WexoVideoCanvas::initWithVideoSource(std::string("r"), 0);
    std::atomic<int> wrong{0};
    auto run = [&] {
        GSRegisterCurrentThread();
        for (int i = 0; i < 20000; ++i) {
            NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
            WexoVideoCanvas *w = [WexoVideoCanvas wrap:core];
            if (!w || [w core] != core)
                ++wrong;
            [pool drain];
        }
        GSUnregisterCurrentThread();
    };
    std::thread a(run), b(run);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}
