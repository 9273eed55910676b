// The engine's facade class methods against the recording core double: each
// reaches its core entry with its arguments converted and its answer
// converted back.
#import "public_api/objc/WexoEngine+Facade.h"
#import "public_api/objc/WexoMediaDevice.h"
#import "public_api/objc/WexoParams.h"
#import "public_api/objc/WexoScreenSharing.h"
#import "public_api/objc/WexoVideoCanvas.h"
#import "public_api/objc/ZezEngine.h"

#include "public_api/objc/wexo_objc_channel.h"
#include "tests/public_api/objc/objc_media_fixture.h"

using testing::ElementsAre;
using wexo::test::kCafe;
using wexo::test::kMeeting;
using wexo::test::ns;
using wexo::test::ObjcAnswers;
using wexo::test::ObjcCoreDouble;
namespace api = wexo::api;

namespace {

using ObjcFacade = wexo::test::ObjcMediaTest;

TEST_F(ObjcFacade, ClassMethodsReachTheCore)
{
    auto shown = api::WexoVideoCanvas::initWithVideoSource(std::string("bob"), 0);
    ObjcAnswers::instance().label(shown.get(), "shown");
    WexoVideoCanvas *shownObj = [WexoVideoCanvas wrap:shown];
    auto cam = std::make_shared<api::WexoMediaDeviceCamera>();
    cam->cameraId = std::string(kMeeting);
    ObjcAnswers::instance().set("playRemoteVideoStream", shown);
    ObjcAnswers::instance().set("startLocalVideoDevice", shown);
    ObjcAnswers::instance().set("getCamera", cam);
    ObjcAnswers::instance().set("getAllCameras", api::WexoCameraList{cam, cam});
    ObjcAnswers::instance().set("getCameraMinZoom", -1.0f);
    ObjcCoreDouble::instance().setInt("joinChannel", 101);
    ObjcCoreDouble::instance().setInt("leaveChannel", 7);
    ObjcCoreDouble::instance().setInt("isCameraTorchSupported", 1);
    ObjcCoreDouble::instance().setInt("getMinExposureCompensation", -3);
    ObjcCoreDouble::instance().setText("getAudioRoute", std::string("Speaker"));
    ObjcCoreDouble::instance().setText("getStatistics", std::nullopt);
    expectRows({
        {"joinChannel(\"\",\"caf\xc3\xa9\",nil,nil)",
         [&] { EXPECT_EQ([WexoEngine joinChannel:@"" uid:ns(kCafe) token:nil channelConfig:nil], 101); }},
        {"joinChannel(\"r\",\"u\",\"\",{1,1,0,32,20,60,24,1.78,0,1,0,\"\"})",
         [&] {
             WexoChannelConfig *cfg = [[[WexoChannelConfig alloc] init] autorelease];
             cfg.capacity = 32;
             [WexoEngine joinChannel:@"r" uid:@"u" token:@"" channelConfig:cfg];
         }},
        {"leaveChannel(\"\xe4\xbc\x9a\")", [&] { EXPECT_EQ([WexoEngine leaveChannel:ns(kMeeting)], 7); }},
        {"publishAudioStream(\"r\",1)", [&] { [WexoEngine publishAudioStream:@"r" publish:YES]; }},
        {"publishLocalVideoStream(nil,0)", [&] { [WexoEngine publishLocalVideoStream:nil publish:NO]; }},
        {"muteLocalAudioStream(\"r\",1)", [&] { [WexoEngine muteLocalAudioStream:@"r" mute:YES]; }},
        {"muteLocalVideoStream(\"r\",1)", [&] { [WexoEngine muteLocalVideoStream:@"r" mute:YES]; }},
        {"playRemoteAudioStream(\"r\",nil,0)", [&] { [WexoEngine playRemoteAudioStream:@"r" uid:nil play:NO]; }},
        {"playRemoteVideoStream(\"r\",\"bob\",1,4,2)",
         [&] {
             EXPECT_EQ([WexoEngine playRemoteVideoStream:@"r" uid:@"bob" play:YES pictureSize:4 renderType:2], shownObj);
         }},
        {"enableAudioOutput(\"r\",0)", [&] { [WexoEngine enableAudioOutput:@"r" enable:NO]; }},
        {"sendMessage(\"r\",\"\xe4\xbc\x9a\",nil)", [&] { [WexoEngine sendMessage:@"r" content:ns(kMeeting) toUserId:nil]; }},
        {"startScreenShareVideo(\"r\",1,3,0)",
         [&] { EXPECT_EQ([WexoEngine startScreenShareVideo:@"r" renderType:1 pictureSize:3 play:NO], nil); }},
        {"enableScreenShareParam(\"r\",1,nil)", [&] { [WexoEngine enableScreenShare:@"r" enable:YES screenShareParam:nil]; }},
        {"enableScreenShareGroup(\"r\",1,\"g\",\"ext\")",
         [&] { [WexoEngine enableScreenShare:@"r" enable:YES appGroupId:@"g" preferredExtension:@"ext"]; }},
        {"getStatistics(\"none\")", [&] { EXPECT_EQ([WexoEngine getStatistics:@"none"], nil); }},
        {"setMediaConfig(nil)", [&] { [WexoEngine setMediaConfig:nil]; }},
        {"getCamera()", [&] { EXPECT_NSEQ([[WexoEngine getCamera] cameraId], ns(kMeeting)); }},
        {"getAllCameras()",
         [&] {
             NSArray *all = [WexoEngine getAllCameras];
             ASSERT_EQ([all count], 2u);
             EXPECT_EQ([all objectAtIndex:0], [all objectAtIndex:1]); // one object per core camera
         }},
        {"switchCamera(nil)", [&] { [WexoEngine switchCamera:nil]; }},
        {"startLocalVideoDevice(nil,1,0)",
         [&] { EXPECT_EQ([WexoEngine startLocalVideoDevice:nil renderType:1 play:NO], shownObj); }},
        {"enableSpeaker(1)", [&] { [WexoEngine enableSpeaker:YES]; }},
        {"getAudioRoute()", [&] { EXPECT_NSEQ([WexoEngine getAudioRoute], @"Speaker"); }},
        {"setCameraFocus(0.5,1)", [&] { [WexoEngine setCameraFocus:0.5f yPercent:1.0f]; }},
        {"setCameraZoom(3)", [&] { [WexoEngine setCameraZoom:3.0f]; }},
        {"getCameraMaxZoom()", [&] { [WexoEngine getCameraMaxZoom]; }},
        {"getCameraMinZoom()", [&] { EXPECT_FLOAT_EQ([WexoEngine getCameraMinZoom], -1.0f); }},
        {"isCameraTorchSupported()", [&] { EXPECT_TRUE([WexoEngine isCameraTorchSupported]); }},
        {"setCameraTorchOn(0)", [&] { [WexoEngine setCameraTorchOn:NO]; }},
        {"setCameraExposureLevel(-2)", [&] { [WexoEngine setCameraExposureLevel:-2]; }},
        {"getMinExposureCompensation()", [&] { EXPECT_EQ([WexoEngine getMinExposureCompensation], -3); }},
        {"getMaxExposureCompensation()", [&] { [WexoEngine getMaxExposureCompensation]; }},
    });
}

// A channel given to the manager is the core's callback itself, not an adapter.
std::shared_ptr<api::WexoScreenSharingCallback> gAdded;
TEST_F(ObjcFacade, ChannelIsItsOwnSharingCallback)
{
    auto core = api::WexoChannel::make(std::string("t"), std::string("u"), std::string("r"), nullptr);
    ObjcAnswers::instance().set("initWithToken", core);
    WexoChannel *c = [[[WexoChannel alloc] initWithToken:@"t" uid:@"u" channelId:@"r" rtcEngine:nil mediaDevice:nil]
        autorelease];
    wexo::objc::WexoObjcCoreScreenSharing table = wexo::test::objcCoreDoubleScreenSharing();
    table.addCallback = [](api::WexoScreenSharingManager *, const std::shared_ptr<api::WexoScreenSharingCallback> &cb) {
        gAdded = cb;
    };
    wexo::test::Installed<wexo::objc::WexoObjcCoreScreenSharing> capture{wexo::objc::setWexoObjcCoreScreenSharing, &table};
    ObjcAnswers::instance().set("shared", wexo::test::fakeObject<api::WexoScreenSharingManager>("manager"));
    [[WexoScreenSharingManager shared] addCallback:c];
    EXPECT_EQ(gAdded.get(), static_cast<api::WexoScreenSharingCallback *>(core.get()));
    gAdded.reset();
}

} // namespace

// GNUstep's instance counts (its header declares them only for builds without NDEBUG).
extern "C" {
BOOL GSDebugAllocationActive(BOOL active);
int GSDebugAllocationCount(Class c);
}

namespace {

// Manual reference counting: every object a selector hands out, and every
// C++ object the veneer holds for it, goes with the pool that held it.
TEST_F(ObjcFacade, ObjectsGoWithTheirPool)
{
    std::weak_ptr<api::WexoVideoCanvas> canvasGone;
    std::weak_ptr<api::WexoChannel> channelGone;
    auto round = [&] {
        NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
        {
            auto canvas = api::WexoVideoCanvas::initWithVideoSource(std::string("r"), 0);
            auto cam = std::make_shared<api::WexoMediaDeviceCamera>();
            auto channel = api::WexoChannel::make(std::string("t"), std::string("u"), std::string("r"), nullptr);
            auto member = std::make_shared<api::WexoChannelParticipant>();
            canvasGone = canvas;
            channelGone = channel;
            ObjcAnswers::instance().set("playRemoteVideoStream", canvas);
            ObjcAnswers::instance().set("getAllCameras", api::WexoCameraList{cam});
            ObjcAnswers::instance().set("initWithToken", channel);
            ObjcAnswers::instance().set("participants", std::vector<std::shared_ptr<api::WexoChannelParticipant>>{member});
            ObjcAnswers::instance().set("windows", std::vector<api::WexoMediaDeviceWindow>{{std::string("w"), std::string("n")}});
            ObjcAnswers::instance().set("initWithRtcEngine", wexo::test::fakeObject<api::WexoMediaDevice>("device"));
        }
        [WexoEngine playRemoteVideoStream:@"r" uid:@"u" play:YES pictureSize:1 renderType:0].customData = @"x";
        [[[WexoEngine playRemoteVideoStream:@"r" uid:@"u" play:YES pictureSize:1 renderType:0] videoView] description];
        [WexoEngine getAllCameras];
        WexoChannel *c = [[[WexoChannel alloc] initWithToken:nil uid:nil channelId:nil rtcEngine:nil mediaDevice:nil] autorelease];
        [c getParticipants];
        [c getSelfUser];
        [c channelInfo];
        WexoMediaDevice *d = [[[WexoMediaDevice alloc] initWithRtcEngine:nil] autorelease];
        [d windows];
        [[[[WexoChannelConfig alloc] init] autorelease] setCustomVideoResolution:@"x"];
        [[[WexoMediaNotify alloc] initWithData:"n" json:"{}"] release];
        [pool drain];
        ObjcAnswers::instance().reset(); // the answers held the core objects too
        ObjcCoreDouble::instance().reset();
    };
    Class classes[] = {[WexoVideoCanvas class], [ZezView class], [WexoMediaDeviceCamera class], [WexoChannel class],
                       [WexoChannelParticipant class], [UserInfo class], [ChannelInfo class], [WexoMediaDevice class],
                       [WexoMediaDeviceWindow class], [WexoChannelConfig class], [WexoMediaNotify class]};
    GSDebugAllocationActive(YES);
    round();
    std::vector<int> before;
    for (Class k : classes)
        before.push_back(GSDebugAllocationCount(k));
    for (int i = 0; i < 10; ++i)
        round();
    for (size_t i = 0; i < std::size(classes); ++i)
        EXPECT_EQ(GSDebugAllocationCount(classes[i]), before[i]) << class_getName(classes[i]);
    GSDebugAllocationActive(NO);
    EXPECT_TRUE(canvasGone.expired());
    EXPECT_TRUE(channelGone.expired());
}

} // namespace
