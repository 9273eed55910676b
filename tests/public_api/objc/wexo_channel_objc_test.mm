// The channel, its participants and the parameter classes against the
// recording core double: each selector reaches its core entry with its
// arguments converted and its answer converted back; the properties are the
// core objects' fields.
#import "public_api/objc/WexoChannel.h"
#import "public_api/objc/WexoEngine+Facade.h"
#import "public_api/objc/WexoChannelParticipant.h"
#import "public_api/objc/WexoParams.h"
#import "public_api/objc/WexoResult.h"
#import "public_api/objc/WexoScreenSharing.h"
#import "public_api/objc/ZizMediaChannelEngine.h"

#include "public_api/objc/wexo_objc_channel.h"
#include "tests/public_api/objc/objc_media_fixture.h"

// After the core's headers: the engine's header declares core types of the event classes' names.
#import "public_api/objc/WexoConfNotify.h"

using testing::ElementsAre;
using wexo::test::kCafe;
using wexo::test::kMeeting;
using wexo::test::ns;
using wexo::test::ObjcAnswers;
using wexo::test::ObjcCoreDouble;
namespace api = wexo::api;

namespace {

class ObjcChannel : public wexo::test::ObjcMediaTest {
protected:
    // The veneer's channel over a real core channel of these ids.
    WexoChannel *channel()
    {
        core_ = api::WexoChannel::make(std::string("tok"), std::string(kCafe), std::string("room"), nullptr);
        ObjcAnswers::instance().label(core_.get(), "channel");
        ObjcAnswers::instance().set("initWithToken", core_);
        WexoChannel *c = [[[WexoChannel alloc] initWithToken:nil
                                                         uid:ns(kCafe)
                                                   channelId:@""
                                                   rtcEngine:nil
                                                 mediaDevice:nil] autorelease];
        EXPECT_THAT(lines(), ElementsAre("initWithToken(nil,\"caf\xc3\xa9\",\"\",nil,nil)"));
        return c;
    }
    static std::shared_ptr<api::WexoChannelParticipant> participant(const char *label, const char *userId)
    {
        auto p = std::make_shared<api::WexoChannelParticipant>();
        p->userId = std::string(userId);
        ObjcAnswers::instance().label(p.get(), label);
        return p;
    }
    std::shared_ptr<api::WexoChannel> core_;
};

TEST_F(ObjcChannel, SelectorsReachTheCore)
{
    WexoChannel *c = channel();
    auto bob = participant("bob", "bob");
    WexoChannelParticipant *bobObj = [WexoChannelParticipant wrap:bob];
    auto shown = api::WexoVideoCanvas::initWithVideoSource(std::string("screen"), 0);
    ObjcAnswers::instance().set("startScreenShareVideo", shown);
    ObjcAnswers::instance().set("getParticipant", bob);
    ObjcCoreDouble::instance().setInt("joinChannel", 7);
    ObjcCoreDouble::instance().setInt("requestScreenVideo", 1);
    ObjcCoreDouble::instance().setText("getStatistics", std::string("{\"Config\":\"") + kMeeting + "\"}");
    expectRows({
        {"joinChannel(channel,nil)", [&] { EXPECT_EQ([c joinChannel:nil], 7); }},
        {"joinChannel(channel,{1,0,1,16,20,60,24,1.78,0,1,5,\"720p\"})",
         [&] {
             WexoChannelConfig *cfg = [[[WexoChannelConfig alloc] init] autorelease];
             cfg.publishLocalVideo = NO;
             cfg.volumeChangeNotify = YES;
             cfg.maxResolution = 5;
             cfg.customVideoResolution = @"720p";
             [c joinChannel:cfg];
         }},
        {"leaveChannel(channel)", [&] { [c leaveChannel]; }},
        {"rtcEngine(channel)", [&] { EXPECT_EQ(c.rtcEngine, nil); }},
        {"sendMessage(channel,\"\",nil)", [&] { [c sendMessage:@"" toUserId:nil]; }},
        {"sendMessage(channel,\"\xe4\xbc\x9a\",\"bob\")", [&] { [c sendMessage:ns(kMeeting) toUserId:@"bob"]; }},
        {"publishAudioStream(channel,1)", [&] { [c publishAudioStream:YES]; }},
        {"publishVideoStream(channel,0)", [&] { [c publishVideoStream:NO]; }},
        {"muteLocalAudioStream(channel,1)", [&] { [c muteLocalAudioStream:YES]; }},
        {"enableAudioOutput(channel,0)", [&] { [c enableAudioOutput:NO]; }},
        {"requestVideo(channel,bob,4)", [&] { [c requestVideo:bobObj pictureSize:4]; }},
        {"requestVideo(channel,nil,1)", [&] { [c requestVideo:nil pictureSize:1]; }},
        {"requestScreenVideo(channel,nil,0)", [&] { EXPECT_TRUE([c requestScreenVideo:nil pictureSize:0]); }},
        {"enableSelfVideoRatio(channel,1,1.5)", [&] { [c enableSelfVideoRatio:YES ratio:1.5f]; }},
        {"subscribeParticipantAudio(channel,nil,1)", [&] { [c subscribeParticipantAudio:nil subscribe:YES]; }},
        {"getStatistics(channel)",
         [&] { EXPECT_NSEQ([c getStatistics], ns((std::string("{\"Config\":\"") + kMeeting + "\"}").c_str())); }},
        {"getParticipant(channel,\"bob\")", [&] { EXPECT_EQ([c getParticipant:@"bob"], bobObj); }},
        {"setState(channel,2,1)", [&] { [c setState:2 async:YES]; }},
        {"enableScreenShareGroup(channel,1,\"group.a\",nil)",
         [&] { [c enableScreenShare:YES appGroupId:@"group.a" preferredExtension:nil]; }},
        {"enableScreenShareParam(channel,1,{800,15,3})",
         [&] {
             ScreenShareParam *p = [[[ScreenShareParam alloc] init] autorelease];
             p.bitrate = 800;
             p.frameRate = 15;
             p.resolution = 3;
             [c enableScreenShare:YES screenShareParam:p];
         }},
        {"enableScreenShareParam(channel,0,nil)", [&] { [c enableScreenShare:NO screenShareParam:nil]; }},
        {"screenShare(channel,1)", [&] { [c screenShare:YES]; }},
        {"setUseExternalScreenCaptureControl(channel,1)", [&] { [c setUseExternalScreenCaptureControl:YES]; }},
        {"onBroadcastBegin(channel)", [&] { [c onBroadcastBegin]; }},
        {"onBroadcastClosed(channel)", [&] { [c onBroadcastClosed]; }},
        {"startScreenShareVideo(channel,1,2)",
         [&] { EXPECT_EQ([c startScreenShareVideo:1 pictureSize:2], [WexoVideoCanvas wrap:shown]); }},
        {"stopScreenShareVideo(channel)", [&] { [c stopScreenShareVideo]; }},
        {"destroy()", [&] { [WexoChannel destroy]; }},
    });
}

TEST_F(ObjcChannel, PropertiesAreTheCoresFields)
{
    WexoChannel *c = channel();
    EXPECT_NSEQ(c.uid, ns(kCafe));
    EXPECT_NSEQ(c.channelId, @"room");
    EXPECT_NSEQ(c.token, @"tok");
    EXPECT_EQ(c.state, 0);
    EXPECT_EQ(c.channelNumber, -1);
    c.confId = 1LL << 40;
    c.title = ns(kMeeting);
    c.deliveryUri = nil; // a text field with no nil: empty
    c.screenUserId = nil;
    EXPECT_EQ(core_->confId, 1LL << 40);
    EXPECT_EQ(core_->title, std::optional<std::string>(kMeeting));
    EXPECT_EQ(core_->deliveryUri, "");
    EXPECT_FALSE(core_->screenUserId.has_value());
    ASSERT_TRUE(core_->channelInfo);
    EXPECT_TRUE(c.channelInfo.audioOutput);
    c.channelInfo.muteLocalVideoStream = YES;
    EXPECT_TRUE(core_->channelInfo->muteLocalVideoStream);
    // The list, the own participant and their user information.
    auto me = participant("me", kCafe);
    auto bob = participant("bob", "bob");
    ObjcAnswers::instance().set("participants", std::vector<std::shared_ptr<api::WexoChannelParticipant>>{me, bob});
    core_->selfParticipant = me;
    NSArray *list = [c getParticipants];
    ASSERT_EQ([list count], 2u);
    EXPECT_EQ([list objectAtIndex:0], c.selfParticipant);
    EXPECT_NSEQ([[list objectAtIndex:1] userId], @"bob");
    api::UserInfo info;
    info.uid = std::string(kCafe);
    info.publishLocalVideo = true;
    info.netStatus = 3;
    ObjcAnswers::instance().set("getSelfUser", info);
    ObjcAnswers::instance().set("getUserInfo", info);
    UserInfo *u = [c getSelfUser];
    EXPECT_NSEQ(u.uid, ns(kCafe));
    EXPECT_FALSE(u.publishLocalAudio);
    EXPECT_TRUE(u.publishLocalVideo);
    EXPECT_EQ(u.netStatus, 3);
    EXPECT_NSEQ([c getUserInfo:nil].uid, ns(kCafe));
    EXPECT_THAT(lines(), ElementsAre("participants(channel)", "getSelfUser(channel)", "getUserInfo(nil)"));
    // A second creation answering the same core channel is the same object.
    ObjcAnswers::instance().set("initWithToken", core_);
    WexoChannel *again = [[WexoChannel alloc] initWithToken:@"t" uid:@"u" channelId:@"r" rtcEngine:nil mediaDevice:nil];
    EXPECT_EQ(again, c);
    [again release];
    ObjcAnswers::instance().set("initWithToken", std::shared_ptr<api::WexoChannel>());
    EXPECT_EQ([[WexoChannel alloc] initWithToken:@"t" uid:@"u" channelId:@"r" rtcEngine:nil mediaDevice:nil], nil);
}

TEST_F(ObjcChannel, ParticipantSelectorsAndFields)
{
    auto core = participant("p", "bob");
    ObjcAnswers::instance().set("initWithSelf", core);
    WexoChannelParticipant *p = [[[WexoChannelParticipant alloc] initWithSelf:YES rtcChannel:nil mediaDevice:nil] autorelease];
    EXPECT_THAT(lines(), ElementsAre("initWithSelf(1,nil,nil)"));
    auto shown = api::WexoVideoCanvas::initWithVideoSource(std::string("bob-uri"), 0);
    ObjcAnswers::instance().set("startVideo", shown);
    ObjcCoreDouble::instance().setText("toString", std::string("userId:bob\n"));
    expectRows({
        {"startVideo(p,1,3)", [&] { EXPECT_NSEQ([[p startVideo:1 pictureSize:3] videoSource], @"bob-uri"); }},
        {"stopVideo(p)", [&] { [p stopVideo]; }},
        {"toString(p)", [&] { EXPECT_NSEQ([p toString], @"userId:bob\n"); }},
    });
    // 32-bit setters stored sign-extended; the fields are the core's.
    [p setType:-1];
    [p setNetStatus:-2];
    [p setTalking:YES];
    p.displayName = ns(kMeeting);
    p.renderId = nil;
    p.lastUpdateTime = 1700000000123;
    EXPECT_EQ(core->type, -1);
    EXPECT_EQ(p.netStatus, -2);
    EXPECT_TRUE(p.sipTalking);
    EXPECT_EQ(core->displayName, std::optional<std::string>(kMeeting));
    EXPECT_FALSE(core->renderId.has_value());
    EXPECT_EQ(core->lastUpdateTime, 1700000000123);
    EXPECT_EQ(p.rtcChannel, nil);
    EXPECT_EQ(p.mediaDevice, nil);
    WexoChannelParticipant *plain = [[[WexoChannelParticipant alloc] init] autorelease];
    EXPECT_EQ(plain.netStatus, 0);
    EXPECT_EQ(plain.userId, nil);
}

TEST_F(ObjcChannel, ParameterDefaultsAndFields)
{
    WexoChannelConfig *cfg = [[[WexoChannelConfig alloc] init] autorelease];
    EXPECT_TRUE(cfg.publishLocalAudio);
    EXPECT_EQ(cfg.capacity, 16);
    EXPECT_EQ(cfg.frameRate, 24);
    EXPECT_EQ(cfg.degradationMode, 1);
    NSString *ratio = [NSString stringWithFormat:@"%.2f", cfg.videoRatio];
    EXPECT_NSEQ(ratio, @"1.78");
    EXPECT_NSEQ(cfg.customVideoResolution, @"");
    WexoConfJoinParam *join = [[[WexoConfJoinParam alloc] init] autorelease];
    EXPECT_EQ(join.capacity, 6);
    EXPECT_EQ(join.timeout, 10);
    EXPECT_EQ(join.heartbeatTime, -1);
    EXPECT_EQ(join.heartbeatTimeout, -1);
    EXPECT_EQ(join.channelId, nil);
    join.password = ns(kMeeting);
    join.token = @"";
    EXPECT_NSEQ(join.password, ns(kMeeting));
    EXPECT_NSEQ(join.token, @"");
    WexoConfStatisticsParam *stats = [[[WexoConfStatisticsParam alloc] init] autorelease];
    NSMutableArray *given = [NSMutableArray arrayWithObjects:@"a", ns(kCafe), @"", nil];
    stats.partArray = given;
    NSArray *ids = stats.partArray;
    ASSERT_EQ([ids count], 3u);
    EXPECT_NSEQ([ids objectAtIndex:1], ns(kCafe));
    EXPECT_EQ([[[[WexoConfMediaParam alloc] init] autorelease] type], 0);
    WexoConfRegion *r = [[[WexoConfRegion alloc] init] autorelease];
    r.rid = 12;
    r.name = ns(kMeeting);
    EXPECT_EQ(r.rid, 12);
    EXPECT_NSEQ(r.name, ns(kMeeting));
    EXPECT_EQ(r.desc, nil);
    EXPECT_FALSE([[[[WexoConfClientInitResult alloc] init] autorelease] result]);
}

// nil and the null object are empty without asking the core; other objects
// that are not texts are not empty; texts go to the core's test.
TEST_F(ObjcChannel, IsEmptyAsksTheCoreForTextsOnly)
{
    EXPECT_TRUE([NSString isEmpty:nil]);
    EXPECT_TRUE([NSString isEmpty:[NSNull null]]);
    EXPECT_FALSE([NSString isEmpty:@7]);
    EXPECT_THAT(lines(), ElementsAre());
    ObjcCoreDouble::instance().setInt("isEmpty", 1);
    EXPECT_TRUE([NSString isEmpty:@" \n"]);
    ObjcCoreDouble::instance().setInt("isEmpty", 0);
    EXPECT_FALSE([NSString isEmpty:ns(kMeeting)]);
    EXPECT_THAT(lines(), ElementsAre("isEmpty(\" \n\")", "isEmpty(\"\xe4\xbc\x9a\")"));
}

// The landed test, on the core's own rules.
TEST(ObjcIsEmptyLanded, CoreRules)
{
    EXPECT_TRUE([NSString isEmpty:@""]);
    EXPECT_TRUE([NSString isEmpty:@" \n\t\r"]);
    EXPECT_FALSE([NSString isEmpty:@" a "]);
}

TEST_F(ObjcChannel, ConferenceBridgeSelectorsReachTheCore)
{
    ZizMediaChannelEngine *b = [ZizMediaChannelEngine shared];
    ObjcAnswers::instance().set("joinConf", api::WexoResult::initLongValue(true, 1LL << 33));
    ObjcAnswers::instance().set("getConfStatistics",
                                api::WexoResult::initStrValue(true, std::string("{\"Participants\":[]}")));
    ObjcCoreDouble::instance().setText("userIdToUserUri", std::string("[username:caf\xc3\xa9@realm]"));
    ObjcCoreDouble::instance().setInt("genCookie", 2);
    expectRows({
        {"queryConf(nil)", [&] { EXPECT_FALSE([b queryConf:nil].succ); }},
        {"joinConf({\"room\",\"caf\xc3\xa9\",6,nil,\"\",-1,1.78})",
         [&] {
             WexoConfJoinParam *p = [[[WexoConfJoinParam alloc] init] autorelease];
             p.channelId = @"room";
             p.displayName = ns(kCafe);
             p.token = @"";
             p.imageRatio = 1.78f;
             WexoResult *r = [b joinConf:p];
             EXPECT_TRUE(r.succ);
             EXPECT_EQ(r.longValue, 1LL << 33);
         }},
        {"joinConfEx({\"[uri]\",nil,\"123456\",256})",
         [&] {
             WexoConfJoinExParam *p = [[[WexoConfJoinExParam alloc] init] autorelease];
             p.confUri = @"[uri]";
             p.password = @"123456";
             p.role = 256;
             [b joinConfEx:p];
         }},
        {"leaveConf({1,77})",
         [&] {
             WexoConfLeaveParam *p = [[[WexoConfLeaveParam alloc] init] autorelease];
             p.type = 1;
             p.confId = 77;
             [b leaveConf:p];
         }},
        {"confMedia({3,5,0,nil,\"bob-uri\",nil,1024,576})",
         [&] {
             WexoConfMediaParam *p = [[[WexoConfMediaParam alloc] init] autorelease];
             p.type = 3;
             p.confId = 5;
             p.uri = @"bob-uri";
             p.pictureWidth = 1024;
             p.pictureHeight = 576;
             [b confMedia:p];
         }},
        {"getConfStatistics({5,[\"a\",\"\xe4\xbc\x9a\"]})",
         [&] {
             WexoConfStatisticsParam *p = [[[WexoConfStatisticsParam alloc] init] autorelease];
             p.confId = 5;
             p.partArray = [NSMutableArray arrayWithObjects:@"a", ns(kMeeting), nil];
             EXPECT_NSEQ([b getConfStatistics:p].strValue, @"{\"Participants\":[]}");
         }},
        {"sendConfMessage({5,nil,\"\xe4\xbc\x9a\"})",
         [&] {
             WexoConfMessageParam *p = [[[WexoConfMessageParam alloc] init] autorelease];
             p.confId = 5;
             p.content = ns(kMeeting);
             [b sendConfMessage:p];
         }},
        {"confInviteSipUser({9,\"sip\",nil,\"\",nil,nil})",
         [&] {
             WexoConfInviteSipUserParam *p = [[[WexoConfInviteSipUserParam alloc] init] autorelease];
             p.channelNumber = 9;
             p.userId = @"sip";
             p.callerNum = @"";
             [b confInviteSipUser:p];
         }},
        {"confUpdateCustomProperty({5,\"caf\xc3\xa9\"})",
         [&] {
             WexoConfCustomPropertyParam *p = [[[WexoConfCustomPropertyParam alloc] init] autorelease];
             p.confId = 5;
             p.customProperty = ns(kCafe);
             [b confUpdateCustomProperty:p];
         }},
        {"userIdToUserUri(\"caf\xc3\xa9\")", [&] { EXPECT_NSEQ([b userIdToUserUri:ns(kCafe)], @"[username:caf\u00e9@realm]"); }},
        {"confSetRole(5,\"caf\xc3\xa9\",4,4,256,0)",
         [&] {
             WexoConfSetRole *p = [[[WexoConfSetRole alloc] init] autorelease];
             p.confId = 5;
             p.userId = ns(kCafe);
             p.maskRole = 4;
             p.role = 4;
             p.maskCustomRole = 256;
             [b confSetRole:p];
         }},
        {"confSetState(0,nil,0,0,0,0)", [&] { [b confSetState:nil]; }},
        {"confKick(5,\"\")",
         [&] {
             WexoConfKick *p = [[[WexoConfKick alloc] init] autorelease];
             p.confId = 5;
             p.userId = @"";
             [b confKick:p];
         }},
        {"genCookie()", [&] { EXPECT_EQ([b genCookie], 2); }},
        {"beforeCliStart(1)", [&] { [b beforeCliStart:YES]; }},
        {"afterCliStart()", [&] { [b afterCliStart]; }},
    });
}

// The command name the core rewrites is the parameter object's afterwards.
TEST_F(ObjcChannel, CommandNameRewrittenInTheParameter)
{
    wexo::objc::WexoObjcCoreConfBridge table = wexo::test::objcCoreDoubleConfBridge();
    table.confSendCmd = [](api::WexoConfCmdParam *p) {
        p->cmdName = "ZizConfCmd" + p->cmdName.value_or("");
        return api::WexoResult::init(true);
    };
    wexo::test::Installed<wexo::objc::WexoObjcCoreConfBridge> rewrite{wexo::objc::setWexoObjcCoreConfBridge, &table};
    WexoConfCmdParam *p = [[[WexoConfCmdParam alloc] init] autorelease];
    p.cmdName = @"RequestVideoX";
    EXPECT_TRUE([[ZizMediaChannelEngine shared] confSendCmd:p].succ);
    EXPECT_NSEQ(p.cmdName, @"ZizConfCmdRequestVideoX");
}

} // namespace

// The landed tables over the core itself, where it needs no engine.
TEST(ObjcChannelLanded, CoreAnswersWithoutAnEngine)
{
    EXPECT_EQ([[WexoChannel alloc] initWithToken:@"t" uid:@"u" channelId:@"r" rtcEngine:nil mediaDevice:nil], nil);
    EXPECT_EQ([WexoEngine joinChannel:@" " uid:@"u" token:nil channelConfig:nil], 2);
    EXPECT_EQ([WexoEngine leaveChannel:@"none"], 7);
    EXPECT_EQ([WexoEngine getStatistics:@"none"], nil);
    ZizMediaChannelEngine *b = [ZizMediaChannelEngine shared];
    EXPECT_EQ([b genCookie] + 1, [b genCookie]);
}
