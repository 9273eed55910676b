// The actors over the engine double and a server channel on the test clock:
// publishing, subscription requests, packet framing, level and encoder
// feedback.
#include <gtest/gtest.h>

#include <initializer_list>

#include <string>
#include <vector>

#include "tests/client/media/actor_fixture.h"

namespace actor_test {
namespace {

TEST_F(ActorTest, LocalUpdatePublishesOnceAndRecordsEachChange)
{
    EXPECT_EQ(local->update("room", 3, false, true), 0);
    const uint32_t video = local->VideoStream();
    ASSERT_NE(video, 0u);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"208"}));
    std::vector<std::string> calls = dbl().take();
    EXPECT_EQ(countOf(calls, "Mvd_OpenEL"), 1);
    EXPECT_EQ(local->CodecType(), plon::kCodecH264Svc);

    // The same state again: no stream, no event.
    EXPECT_EQ(local->update("room", 3, false, true), 0);
    EXPECT_EQ(local->VideoStream(), video);
    EXPECT_TRUE(events.take().empty());
    EXPECT_EQ(countOf(dbl().take(), "Mvd_Open"), 0);

    EXPECT_EQ(local->update("room", 3, true, true), 0);
    EXPECT_NE(local->AudioStream(), 0u);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"109"}));
    calls = dbl().take();
    EXPECT_EQ(countOf(calls, "Mvc_OpenEL"), 1);
    EXPECT_EQ(countOf(calls, "Mvc_SetRec(" + std::to_string(local->AudioStream()) + ",1)"), 1);

    // Another room is refused and changes nothing.
    EXPECT_EQ(local->update("other", 9, false, false), Actor::kErrOtherRoom);
    EXPECT_EQ(local->GetIndex(), 3);
    EXPECT_TRUE(local->Audio());
    EXPECT_TRUE(events.take().empty());
    EXPECT_TRUE(dbl().take().empty());

    EXPECT_EQ(local->update("room", 3, false, false), 0);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"108", "207"}));
    local->Clear();
    EXPECT_EQ(local->VideoStream(), 0u);
    EXPECT_EQ(local->AudioStream(), 0u);
    EXPECT_EQ(local->CodecType(), 0);
    EXPECT_FALSE(local->Channel());
}

TEST_F(ActorTest, CodecTypeFromTheProfile)
{
    for (auto [codec, type] : {std::pair{"AV1", 2}, {"H265", 4}, {"H264-SVC", 1}}) {
        SCOPED_TRACE(codec);
        plon::VideoProfileElement v;
        profile.getVideoProfile(plon::kVideoProfile, v);
        v.codec = codec;
        profile.setVideoProfile(plon::kVideoProfile, v);
        auto a = fenra::_SharedPtr<LocalActor>::adopt(new LocalActor("carol"));
        a->SetStreamManager(sm);
        a->SetMediaProfile(&profile);
        a->SetCodecFromProfile(true);
        a->update("room", 1, false, true);
        EXPECT_EQ(a->CodecType(), type);
        a->Clear();
    }
}

TEST_F(ActorTest, RemoteSubscriptionRequests)
{
    remote->update("room", 7, true, true);
    dbl().take();
    // Results are the channel's (its transport has no peer here).
    remote->Subscribe(2, 1, 14, false);
    EXPECT_EQ(request(7, 2), (Levels{0, 15, 0, 0}));
    EXPECT_EQ(events.take(), (std::vector<std::string>{"210:2"}));
    EXPECT_TRUE(remote->bVideoSub());
    EXPECT_NE(remote->VideoStream(), 0u);

    remote->Subscribe(3, 0, 14, false);
    EXPECT_EQ(request(0, 3), (Levels{15, 0, 0, 0}));
    // The server channel needs no explicit audio request.
    EXPECT_EQ(remote->Subscribe(1, 0, 0, false), 0);
    EXPECT_EQ(remote->UnSubscribe(1), 0);
    EXPECT_FALSE(remote->bAudioSub());
    EXPECT_EQ(remote->Subscribe(9, 0, 0, false), -1);

    remote->UnSubscribe(2);
    EXPECT_EQ(request(7, 2), (Levels{0, 0, 0, 0}));
    EXPECT_FALSE(remote->bVideoSub());
    EXPECT_EQ(events.take(), (std::vector<std::string>{"111", "110", "209"}));

    remote->SetChannel(tvmc::ChannelPtr());
    EXPECT_EQ(remote->Subscribe(2, 0, 3, false), Actor::kErrNoChannel);
    EXPECT_EQ(local->Subscribe(2, 0, 3, false), -1);
    local->SetChannel(tvmc::ChannelPtr());
    EXPECT_EQ(local->Subscribe(3, 0, 3, false), Actor::kErrNoChannel);
}

TEST_F(ActorTest, RemoteIndexChangesAndReceivedPackets)
{
    // Index -1 and an unchanged index ask for nothing.
    remote->update("room", -1, false, false);
    EXPECT_EQ(remote->GetIndex(), -1);
    remote->update("room", -1, false, false);
    EXPECT_TRUE(dbl().take().empty());

    remote->update("room", 5, true, true);
    EXPECT_FALSE(remote->bVideoSub()) << "no default subscription level";
    EXPECT_EQ(remote->VideoStream(), 0u);
    stream_manager_test::applyProfile(profile, R"({"vid":{"dsub":0}})");
    remote->update("room", 6, true, true);
    // The default subscription level subscribes the video on the first index.
    EXPECT_TRUE(remote->bVideoSub());
    const uint32_t video = remote->VideoStream();
    ASSERT_NE(video, 0u);
    dbl().take();

    uint8_t packet[20] = {};
    plon::TVMHeader h{};
    h.headerLength = 12;
    h.type = plon::kTvmVideo;
    EXPECT_EQ(remote->IncomingPacket(h, packet, sizeof packet), 0);
    // The payload past the header goes to the stream.
    std::vector<std::string> calls = dbl().take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("Mvd_TptRecvData(" + std::to_string(video) + ",", 0), 0u) << calls[0];
    EXPECT_TRUE(calls[0].ends_with(",8)")) << calls[0];
    h.type = plon::kTvmScreen;
    EXPECT_EQ(remote->IncomingPacket(h, packet, sizeof packet), -1);
    h.type = plon::kTvmAudio;
    h.subtype = 0;
    EXPECT_EQ(remote->IncomingPacket(h, packet, sizeof packet), 0);
    int level = -1;
    EXPECT_TRUE(remote->GetAudioVolumnLevel(level));
    EXPECT_EQ(level, 100);
    // A header longer than the packet is refused.
    EXPECT_EQ(remote->IncomingPacket(h, packet, 4), -1);
}

TEST_F(ActorTest, FlagBytes)
{
    struct Case {
        int type;
        int fec;
        uint16_t extra;
        uint8_t flag;
    };
    // f = percent / 20 + 1: bits 0-1 its low bits, bit 7 its bit 2.
    const Case cases[] = {
        {2, 0, 0xFF, 0x7C}, {2, 40, 0x00, 0x03}, {2, 100, 0x04, 0x86}, {3, 40, 0x08, 0x0B}, {9, 0, 0xFF, 0x7F},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type * 1000 + c.fec);
        local->OnFecChanged(false, c.type == 2 ? c.fec : 0, c.type == 3 ? c.fec : 0);
        EXPECT_EQ(local->FlagByte(c.type, c.extra), c.flag);
    }
    // Audio: redundancy sets bit 7 once the audio FEC works.
    EXPECT_EQ(local->FlagByte(1, 0x85), 0x05);
    local->OnFecChanged(true, 0, 0);
    EXPECT_EQ(local->FlagByte(1, 0x05), 0x05) << "no audio stream: the flag is not taken";
    local->update("room", 2, true, false);
    dbl().take();
    local->OnFecChanged(true, 0, 0);
    EXPECT_EQ(countOf(dbl().take(), "Mvc_RedEnable"), 1);
    EXPECT_EQ(local->FlagByte(1, 0x05), 0x85);
}

TEST_F(ActorTest, SendDataFramesForTheOutlet)
{
    const uint8_t data[10] = {};
    local->update("room", -1, true, false);
    EXPECT_EQ(local->SendData(1, data, 10, 0), -1);
    local->update("room", 4, true, false);
    EXPECT_EQ(local->SendData(1, data, 0, 0), 0);
    EXPECT_EQ(local->SendData(1, data, 10, 127), 0);
    local->OnFecChanged(false, 40, 0);
    EXPECT_EQ(local->SendData(2, data, 10, 0x48), 0);
    ASSERT_EQ(outlet.packets.size(), 2u);
    EXPECT_EQ(outlet.packets[0].index, 4);
    EXPECT_EQ(outlet.packets[0].flag, 127);
    EXPECT_EQ(outlet.packets[1].kind, 2);
    EXPECT_EQ(outlet.packets[1].flags, 0x48);
    EXPECT_EQ(outlet.packets[1].flag, 0x4B);
    int level = -1;
    EXPECT_FALSE(local->GetAudioVolumnLevel(level));
    EXPECT_EQ(level, 0) << "127 is silence: ((128 - 127) * 100) / 128";

    local->SetMediaDataCallback(nullptr);
    EXPECT_EQ(local->SendData(1, data, 10, 0), -1);
    local->SetMediaDataCallback(&outlet);
    local->Clear();
    EXPECT_EQ(local->SendData(1, data, 10, 0), -1);
    EXPECT_EQ(outlet.packets.size(), 2u);
}

TEST_F(ActorTest, AudioLevelFallsBackAfterHalfASecond)
{
    int level = -1;
    EXPECT_FALSE(local->GetAudioVolumnLevel(level));
    EXPECT_EQ(level, 0);
    local->SetAudioLevelByte(0);
    EXPECT_TRUE(local->GetAudioVolumnLevel(level));
    EXPECT_EQ(level, 100);
    EXPECT_FALSE(local->GetAudioVolumnLevel(level));
    clock.advanceMs(500);
    EXPECT_FALSE(local->GetAudioVolumnLevel(level));
    EXPECT_EQ(level, 100);
    clock.advanceMs(1);
    EXPECT_TRUE(local->GetAudioVolumnLevel(level));
    EXPECT_EQ(level, 0);
    EXPECT_FALSE(local->GetAudioVolumnLevel(level));
    EXPECT_EQ(Actor::LevelFromByte(127), 0);
    EXPECT_EQ(Actor::LevelFromByte(0x80 | 64), 50);
}

TEST_F(ActorTest, RequiredEncoderLevels)
{
    const uint8_t sub[4] = {1, 1, 1, 0};
    const uint8_t one[4] = {0, 1, 0, 0};
    // Before the stream: the word is kept and applied when the video is made.
    local->OnRequiredEncodeLevelChanged(2, one, false, sub);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"216"}));
    EXPECT_EQ(local->VideoLevelWord(), 0x100u);
    local->update("room", 1, false, true);
    const std::string video = std::to_string(local->VideoStream());
    EXPECT_EQ(countOf(dbl().take(), "Mvd_SetEncoderSendLevel(" + video + ",1,256)"), 1);
    uint8_t shown[4];
    local->SubscribedLevels(2, shown);
    EXPECT_EQ(Levels(shown, shown + 4), (Levels{1, 1, 1, 0}));

    // Unchanged: the word is cleared and the encoder not called; a repeat of 216 within 5 s is not stored.
    local->OnRequiredEncodeLevelChanged(2, one, false, sub);
    EXPECT_EQ(local->VideoLevelWord(), 0u);
    EXPECT_TRUE(dbl().take().empty());
    events.take();

    const uint8_t two[4] = {0, 2, 0, 0};
    local->OnRequiredEncodeLevelChanged(2, two, false, sub);
    EXPECT_EQ(dbl().take(), (std::vector<std::string>{"Mvd_SetEncoderSendLevel(" + video + ",0,512)"}));
    local->OnRequiredEncodeLevelChanged(2, two, true, sub);
    EXPECT_EQ(dbl().take(), (std::vector<std::string>{"Mvd_SetEncoderSendLevel(" + video + ",1,512)"}));
    // No screen stream: the screen word waits; other types are ignored.
    local->OnRequiredEncodeLevelChanged(3, one, false, sub);
    EXPECT_EQ(local->ScreenLevelWord(), 0x100u);
    local->OnRequiredEncodeLevelChanged(1, one, true, sub);
    EXPECT_TRUE(dbl().take().empty());
}

TEST_F(ActorTest, IntraRequestsOnceASecondAndOnceMoreWhenTheKeyFrameWasLost)
{
    local->update("room", 2, false, true);
    const std::string key = "Mvd_TptSendKeyFrame(" + std::to_string(local->VideoStream()) + ")";
    dbl().take();
    // ms since the last request, whether it forces a key frame: 100 ms on the
    // key frame may still be on its way; 300 ms on it was lost, once.
    auto run = [&](std::initializer_list<std::pair<int, bool>> steps) {
        for (const auto &[advance, forced] : steps) {
            clock.advanceMs(advance);
            local->OnReceivedIntraFrameRequest(2, 2);
            const std::vector<std::string> sent = dbl().take();
            EXPECT_EQ(sent, forced ? std::vector<std::string>{key} : std::vector<std::string>{})
                << "after " << advance << " ms";
        }
    };
    run({{0, true}, {100, false}, {200, true}, {100, false}, {600, false}, {1, true}});
    // No screen stream: a screen request forces nothing.
    clock.advanceMs(1001);
    local->OnReceivedIntraFrameRequest(2, 3);
    EXPECT_TRUE(dbl().take().empty());
    // A subscription's key frame opens the second the same way.
    const uint8_t sub[4] = {0, 2, 0, 0};
    local->OnRequiredEncodeLevelChanged(2, sub, true, sub);
    dbl().take();
    run({{100, false}, {200, true}, {300, false}});

    local->update("room", -1, false, true);
    dbl().take();
    clock.advanceMs(2000);
    local->OnReceivedIntraFrameRequest(2, 2);
    EXPECT_TRUE(dbl().take().empty());
}

TEST_F(ActorTest, ProfileLayersCaptureRateAndScreenBitrate)
{
    plon::tagPLON_SVC_OPTS *svc = profile.getSVCLayersProfile();
    svc->spatialLayers = 3;
    svc->layers[0].frameRate = 15;
    svc->layers[1].frameRate = 24.5f;
    svc->layers[2].frameRate = 24;
    local->SetMediaProfile(&profile);
    EXPECT_EQ(local->MaxCaptureFps(), 24);
    EXPECT_EQ(local->GetSpatioLayerNum(2), 3);
    local->SetSpatioLayerNum(2, 2);
    local->SetSpatioLayerNum(7, 4);
    EXPECT_EQ(local->GetSpatioLayerNum(2), 2);
    EXPECT_EQ(local->GetSpatioLayerNum(7), 0);

    local->update("room", 1, false, true);
    EXPECT_EQ(local->LastCaptureFps(), 24);
    local->OnCaptureFrame(23);
    EXPECT_EQ(local->LastCaptureFps(), 24);
    local->OnCaptureFrame(22);
    EXPECT_EQ(local->LastCaptureFps(), 22);
    local->OnCaptureFrame(30);
    EXPECT_EQ(local->LastCaptureFps(), 24);

    EXPECT_EQ(LocalActor::AdaptiveScreenBitrate(1280 * 720, 1920 * 1080, 753000), 426000u);
    EXPECT_EQ(LocalActor::AdaptiveScreenBitrate(320 * 180, 1920 * 1080, 753000),
              LocalActor::AdaptiveScreenBitrate(640 * 360, 1920 * 1080, 753000));
    EXPECT_EQ(LocalActor::AdaptiveScreenBitrate(4000 * 3000, 1920 * 1080, 753000), 753000u);
    EXPECT_EQ(LocalActor::AdaptiveScreenBitrate(0, 1920 * 1080, 753000), 0u);
    EXPECT_EQ(LocalActor::AdaptiveScreenBitrate(1280 * 720, 640 * 360, 753000), 0u);
}

TEST_F(ActorTest, SmallControls)
{
    EXPECT_EQ(local->DtmfSend(1, 100, false), LocalActor::kErrNoAudioStream);
    EXPECT_EQ(local->setMicMute(true), 0);
    local->update("room", 1, true, false);
    const std::string audio = std::to_string(local->AudioStream());
    EXPECT_EQ(countOf(dbl().take(), "Mvc_SetRec(" + audio + ",0)"), 1);
    local->setMicMute(false);
    EXPECT_EQ(dbl().take(), (std::vector<std::string>{"Mvc_SetRec(" + audio + ",1)"}));
    EXPECT_EQ(local->setVideoProtect(false), 0);
    local->SetChannel(tvmc::ChannelPtr());
    EXPECT_EQ(local->setVideoProtect(true), Actor::kErrNoChannel);
    EXPECT_EQ(local->KelvraRegister(), 1);
    EXPECT_TRUE(local->IsValidKelvraId(0));
    EXPECT_TRUE(local->IsValidKelvraId(1));
    local->KelvraDeregister(1);
    EXPECT_FALSE(local->IsValidKelvraId(1));
    // A remote actor's client has every slot taken.
    EXPECT_EQ(remote->KelvraRegister(), Actor::kErrNoKelvraSlot);
}

} // namespace
} // namespace actor_test
