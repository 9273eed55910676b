// Channel participants on the media device and a bridge whose video
// requests are recorded: one request per size change and none for the own
// member, the canvases they start and stop, the list kept in step with the
// member notifications (join-ok list, delivery member, added later, added
// again, removed, changed), toString, levels and user information.
#include "public_api/wexo_channel.h"
#include "public_api/wexo_channel_participant.h"
#include "public_api/wexo_video_canvas.h"
#include "public_api/ziz_media_channel_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/public_api/media_device_fixture.h"

namespace wexo_channel_participant_test {

using namespace wexo::api;

// The video requests the bridge passed on, as "<conf> <parameters>".
std::vector<std::string> g_requests;

ZizConfCalls recordingCalls()
{
    ZizConfCalls c = ZizConfCalls::real();
    c.confCommand = [](unsigned id, const char *name, const char *parms) {
        g_requests.push_back(std::to_string(id) + " " + name + " " + (parms ? parms : "NULL"));
        return 0;
    };
    return c;
}

std::string request(const char *uri, int height, int width)
{
    return std::string("77 ZizConfCmdRequestVideoX {\"ZizConfUserUriKey\":\"") + uri +
           "\",\"ZizConfPictureHeightKey\":" + std::to_string(height) +
           ",\"ZizConfPictureWidthKey\":" + std::to_string(width) + "}";
}

class Participants : public media_device_test::DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        g_requests.clear();
        channel = WexoChannel::make(std::string("tok"), std::string("alice"), std::string("r1"), device);
        channel->setBridge(&bridge);
        channel->confId = 77;
        channel->state = WexoChannel::kJoined;
    }
    void TearDown() override
    {
        channel.reset();
        DeviceFixture::TearDown();
    }

    ZizMediaChannelEngine bridge{recordingCalls()};
    std::shared_ptr<WexoChannel> channel;
};

TEST_F(Participants, OneVideoRequestPerSizeChange)
{
    auto bob = channel->addJoinedMember(std::string("bob"), std::string("[username:bob@r]"), std::string("Bob"), 12, 4);
    ASSERT_TRUE(bob);
    EXPECT_TRUE(bob->video);
    auto canvas = bob->startVideo(0, 2);
    ASSERT_TRUE(canvas);
    EXPECT_EQ(canvas->videoSource(), "[username:bob@r]");
    EXPECT_EQ(device->getCanvasByRenderId(std::string("[username:bob@r]")), canvas);
    EXPECT_EQ(bob->startVideo(0, 2), canvas);
    EXPECT_EQ(g_requests, std::vector<std::string>{request("[username:bob@r]", 288, 512)});
    EXPECT_EQ(bob->pictureSize, 2);
    EXPECT_EQ(bob->startVideo(1, 4), canvas);
    EXPECT_EQ(bob->pictureSize, 4);
    ASSERT_EQ(g_requests.size(), 2u);
    EXPECT_EQ(g_requests[1], request("[username:bob@r]", 576, 1024));
    // A size outside 1 to 4 asks for nothing to be sent.
    EXPECT_EQ(bob->startVideo(0, 5), canvas);
    EXPECT_EQ(g_requests.back(), request("[username:bob@r]", 0, 0));
    // Stopping asks for size 0 and closes the canvas.
    bob->stopVideo();
    EXPECT_FALSE(bob->videoCanvas());
    EXPECT_FALSE(device->getCanvasByRenderId(std::string("[username:bob@r]")));
    EXPECT_EQ(g_requests.size(), 4u);
    EXPECT_EQ(g_requests.back(), request("[username:bob@r]", 0, 0));
    bob->stopVideo();
    EXPECT_EQ(g_requests.size(), 4u);

    // A member without video: the channel refuses, the size is still taken.
    auto carol = channel->addJoinedMember(std::string("carol"), std::string("carol"), std::string("C"), 8, 0);
    ASSERT_TRUE(carol->startVideo(0, 3));
    EXPECT_EQ(carol->pictureSize, 3);
    EXPECT_EQ(log->count("WexoChannel requestVideo the other party has not turned on the video"), 1u);
    // Nor while the channel is not joined.
    channel->state = WexoChannel::kJoining;
    EXPECT_EQ(channel->requestVideo(bob, 1), 3);
    EXPECT_EQ(channel->requestVideo(nullptr, 1), 3);
    channel->state = WexoChannel::kJoined;
    EXPECT_EQ(channel->requestVideo(nullptr, 1), 7);
    EXPECT_EQ(g_requests.size(), 4u);
    // A refused call is a failure and leaves the size (0 since the stop).
    ZizConfCalls refusing = recordingCalls();
    refusing.confCommand = [](unsigned, const char *, const char *) { return 1; };
    bridge.setCalls(refusing);
    EXPECT_EQ(channel->requestVideo(bob, 1), 7);
    EXPECT_EQ(bob->pictureSize, 0);
}

TEST_F(Participants, ListFollowsTheMemberNotifications)
{
    // Join OK: the delivery member becomes the delivery URI; the local user the own participant.
    EXPECT_FALSE(channel->addJoinedMember(std::string("cdn"), std::string("[username:cdn@r]"), std::string("cdn"), 3,
                                          0x100));
    EXPECT_EQ(channel->deliveryUri, "[username:cdn@r]");
    EXPECT_EQ(log->count("WexoChannel filter delivery"), 1u);
    auto self = channel->addJoinedMember(std::string("alice"), std::string("alice"), std::string("A"), 15, 7);
    auto bob = channel->addJoinedMember(std::string("bob"), std::string("bob"), std::string("B"), 8, 0x600);
    ASSERT_TRUE(self && bob);
    EXPECT_TRUE(self->isSelf);
    EXPECT_EQ(channel->selfParticipant, self);
    EXPECT_FALSE(bob->isSelf);
    EXPECT_EQ(bob->type, 1);
    EXPECT_EQ(bob->netStatus, 3);
    EXPECT_TRUE(bob->audio);
    EXPECT_FALSE(bob->video);
    EXPECT_EQ(bob->rtcChannel(), channel);

    // From a member record, by shape.
    struct Partp {
        WexoText userId, uri, displayName;
        int32_t state = 0, role = 0;
    } erin{std::string("erin"), std::string("erin-uri"), std::string("E"), 12, 0};
    auto e = channel->addJoinedMember(erin);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->renderId, "erin-uri");
    EXPECT_EQ(channel->removeMember(erin), e);

    // Added later: netStatus 0; the same user id again updates the listed one.
    auto dan = channel->addMember(std::string("dan"), std::string("dan"), std::string("Dan"), 4, 0x200);
    EXPECT_EQ(dan->netStatus, 0);
    EXPECT_EQ(dan->type, 2);
    EXPECT_TRUE(dan->video);
    EXPECT_EQ(dan->mediaDevice, device);
    EXPECT_EQ(channel->addMember(std::string("dan"), std::string("dan2"), std::string("Daniel"), 8, 0), dan);
    EXPECT_EQ(channel->getParticipants().size(), 3u);
    EXPECT_EQ(dan->displayName, "Daniel");
    EXPECT_EQ(dan->renderId, "dan2");
    EXPECT_FALSE(dan->video);

    // Changed: the render id stays.
    EXPECT_EQ(channel->updateMember(std::string("dan"), std::string("D"), 12, 0x100), dan);
    EXPECT_EQ(dan->displayName, "D");
    EXPECT_EQ(dan->renderId, "dan2");
    EXPECT_EQ(dan->type, 3);
    EXPECT_FALSE(channel->updateMember(std::string("zed"), std::string("Z"), 0, 0));
    EXPECT_EQ(log->count("WexoChannel no such member zed"), 1u);

    // Removed: out of the list, its canvas stopped.
    auto canvas = dan->startVideo(0, 1);
    ASSERT_TRUE(canvas);
    const size_t asked = g_requests.size();
    EXPECT_EQ(channel->removeMember(std::string("dan")), dan);
    EXPECT_FALSE(dan->videoCanvas());
    EXPECT_FALSE(device->getCanvasByRenderId(std::string("dan2")));
    EXPECT_EQ(g_requests.size(), asked);
    EXPECT_FALSE(channel->getParticipant("dan"));
    EXPECT_FALSE(channel->removeMember(std::string("dan")));
    EXPECT_EQ(channel->getParticipants().size(), 2u);

    // User information: the own one takes the channel's uid.
    bob->pictureSize = 2;
    bob->netStatus = 1;
    const UserInfo u = WexoChannel::getUserInfo(*bob);
    EXPECT_EQ(u.uid, "bob");
    EXPECT_TRUE(u.publishLocalAudio);
    EXPECT_FALSE(u.publishLocalVideo);
    EXPECT_EQ(u.pictureSize, 2);
    EXPECT_EQ(u.netStatus, 1);
    self->userId = "someone";
    const UserInfo me = channel->getSelfUser();
    EXPECT_EQ(me.uid, "alice");
    EXPECT_TRUE(me.publishLocalVideo);
    EXPECT_EQ(me.netStatus, 3);
}

TEST(ChannelParticipant, ToStringLevelsAndTypes)
{
    WexoChannelParticipant p;
    EXPECT_EQ(p.toString(), "netStatus:0\nuserId:(null)\nrenderId:(null)\ndisplayName:(null)\nvolumeStatus:0\n"
                            "audio:0\nvideo:0\nsipTalking:0\npictureSize:0\nlastUpdateTime:0\ntype:0\n"
                            "isCreator:0\naudioSubscribe:0\n");
    p.setMember(std::string("bob"), std::string("[username:bob@r]"), std::string("Bob B"), 12, 0x400);
    p.setNetStatus(-2);
    p.setTalking(true);
    p.volumeStatus = 3;
    p.pictureSize = 4;
    p.lastUpdateTime = 1767139200123;
    p.isCreator = true;
    p.audioSubscribe = true;
    EXPECT_EQ(p.toString(), "netStatus:-2\nuserId:bob\nrenderId:[username:bob@r]\ndisplayName:Bob B\n"
                            "volumeStatus:3\naudio:1\nvideo:1\nsipTalking:1\npictureSize:4\n"
                            "lastUpdateTime:1767139200123\ntype:1\nisCreator:1\naudioSubscribe:1\n");
    const std::pair<int, int64_t> levels[] = {{0, 0}, {1, 1}, {2, 2}, {30, 2}, {31, 3}, {60, 3}, {61, 4}, {-1, 4}};
    for (const auto &[volume, level] : levels)
        EXPECT_EQ(WexoChannelParticipant::volumeLevel(volume), level) << volume;
    const std::pair<int, int64_t> types[] = {{0x600, 1}, {0x400, 1}, {0x300, 2}, {0x100, 3}, {0x7, 0}, {0, 0}};
    for (const auto &[role, type] : types)
        EXPECT_EQ(WexoChannelParticipant::typeOfRole(role), type) << role;
    // A participant of a join-ok list starts with netStatus 3.
    EXPECT_EQ(WexoChannelParticipant::initWithSelf(false, nullptr, nullptr)->netStatus, 3);
}

// The own member's preview runs the camera in real time: under the measured calls' lock.
class ParticipantCameras : public Participants {};

TEST_F(ParticipantCameras, TheOwnMemberNeverAsksForVideo)
{
    auto self = channel->addJoinedMember(std::string("alice"), std::string("[username:alice@r]"), std::string("A"),
                                         15, 7);
    ASSERT_TRUE(self && self->isSelf);
    auto canvas = self->startVideo(0, 1);
    ASSERT_TRUE(canvas);
    EXPECT_TRUE(canvas->camera);
    EXPECT_TRUE(device->cameraOpen());
    EXPECT_EQ(self->startVideo(0, 4), canvas);
    EXPECT_EQ(self->startVideo(0, 1), canvas);
    self->stopVideo();
    EXPECT_FALSE(self->videoCanvas());
    // The last camera canvas closes the camera.
    EXPECT_FALSE(device->cameraOpen());
    EXPECT_TRUE(g_requests.empty());
    EXPECT_EQ(self->pictureSize, 0);
}

} // namespace wexo_channel_participant_test
