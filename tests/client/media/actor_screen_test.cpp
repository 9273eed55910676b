// Screen sharing through the actor list, the local capturers, video-as-screen,
// the aspect, the video filters and the video engine's events of the local
// actor, over the engine double.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "client/media/actor_list.h"
#include "mme/mvdw_msg.h"
#include "tests/client/media/actor_fixture.h"
#include "tests/utils/plon/plon_log_capture.h"

namespace actor_test {
namespace {

// Drives a local actor, alice, and a remote one, bob, through an actor list and checks which
// engine calls follow. The engine is a double that records calls as text. Taking the record also
// empties it, so a test takes it before a step to drop older calls and again after it to see what
// that step caused. Log lines are captured where the result shows only there, and engine events
// are handed straight to the actor's static handler. The empty filter below serves only as an
// address to pass, which the double writes as "fn".
void videoFilter(unsigned long, uint8_t *, int, int, int, int) {}

// Adds one for a line that contains the text, however often it occurs in that line.
size_t linesWith(const plon_test::LogCapture &log, const std::string &part)
{
    size_t n = 0;
    for (const plon_test::Line &l : log.lines())
        n += l.text.find(part) != std::string::npos;
    return n;
}

class ActorScreenTest : public ActorTest {
protected:
    // The base fixture is set up before its two actors are put in the list. Both then join the
    // same room with the video flag false, so a test that needs a video stream updates its actor
    // again with true.
    void SetUp() override
    {
        ActorTest::SetUp();
        list.AddActor("alice", tvmc::ActorPtr(local.get()));
        list.AddActor("bob", tvmc::ActorPtr(remote.get()));
        local->update("room", 1, false, false);
        remote->update("room", 2, false, false);
        // Drops the calls and events caused by joining, so that counts and empty checks in a test
        // cover its own steps only.
        dbl().take();
        events.take();
    }
    void TearDown() override
    {
        // The list holds pointers to the fixture's actors, so it lets go of them before the base
        // fixture is torn down.
        list.Clear();
        ActorTest::TearDown();
    }
    tvmc::ActorList list;
};

TEST_F(ActorScreenTest, TheSameSharerWithAndWithoutForce)
{
    tvmc::ActorPtr sharer = list.SetScreenShareActorId("room", "alice", false);
    EXPECT_EQ(sharer.get(), local.get());
    EXPECT_TRUE(local->Screen());
    const uint32_t screen = local->ScreenStream();
    ASSERT_NE(screen, 0u);
    std::vector<std::string> calls = dbl().take();
    EXPECT_EQ(countOf(calls, "Mvd_OpenEL"), 1);
    // For the local sharer the new stream sends and does not receive. The remote sharer in the
    // next test gets the receive side switched on instead.
    EXPECT_TRUE(called(calls, "Mvd_TptSetSend(" + std::to_string(screen) + ",1)"));
    EXPECT_TRUE(called(calls, "Mvd_TptSetRecv(" + std::to_string(screen) + ",0)"));
    EXPECT_EQ(local->CodecType(), plon::kCodecH264Svc) << "the screen decides the codec first";

    // Again without force: nothing changes.
    EXPECT_EQ(list.SetScreenShareActorId("room", "alice", false).get(), local.get());
    EXPECT_EQ(local->ScreenStream(), screen);
    EXPECT_TRUE(dbl().take().empty());

    // With force the local screen stream is made again.
    EXPECT_EQ(list.SetScreenShareActorId("room", "alice", true).get(), local.get());
    calls = dbl().take();
    // The old stream is closed and exactly one is opened under a new number. The open channel
    // count of 1 shows that the replaced stream does not stay behind.
    EXPECT_TRUE(called(calls, "Mvd_Close(" + std::to_string(screen) + ")"));
    EXPECT_EQ(countOf(calls, "Mvd_OpenEL"), 1);
    EXPECT_NE(local->ScreenStream(), 0u);
    EXPECT_NE(local->ScreenStream(), screen);
    EXPECT_EQ(dbl().openVideoChannels(), 1);
    EXPECT_TRUE(local->Screen());
}

// Naming an id that is not in the list returns null and logs it, yet the call still takes effect:
// bob stops sharing and his screen stream number goes back to 0.
TEST_F(ActorScreenTest, AnUnknownSharerSwitchesThePreviousOneOff)
{
    list.SetScreenShareActorId("room", "bob", false);
    EXPECT_TRUE(remote->Screen());
    const uint32_t screen = remote->ScreenStream();
    ASSERT_NE(screen, 0u);
    EXPECT_TRUE(called(dbl().take(), "Mvd_TptSetRecv(" + std::to_string(screen) + ",1)"));

    plon_test::LogCapture log;
    EXPECT_FALSE(list.SetScreenShareActorId("room", "zed", false));
    EXPECT_EQ(linesWith(log, "SetScreenShareActorId actor not found:zed"), 1u);
    EXPECT_FALSE(remote->Screen());
    EXPECT_EQ(remote->ScreenStream(), 0u);
    // Starts out pointing at alice, so finding it empty afterwards proves that GetSharer wrote to
    // it. The call returns true because the room still has an entry, though one without an actor.
    tvmc::ActorPtr out(local.get());
    EXPECT_TRUE(list.GetSharer("room", out));
    EXPECT_FALSE(out) << "the room's entry holds no actor";

    // The sharer's entry goes with its actor.
    list.SetScreenShareActorId("room", "bob", false);
    list.RemoveActor("bob");
    // Now false, because removing bob took the room's entry away, unlike the unknown sharer above,
    // which left an empty one.
    EXPECT_FALSE(list.GetSharer("room", out));
}

TEST_F(ActorScreenTest, TheCapturerMap)
{
    // No video stream exists yet, so the call succeeds by keeping the capturer. The update on the
    // next line opens the stream and attaches it with the stored mode 1.
    EXPECT_EQ(local->SetVideoCapturer("early", 1), 0);
    local->update("room", 1, false, true);
    const std::string v = std::to_string(local->VideoStream());
    EXPECT_TRUE(called(dbl().take(), "Mvd_CaptureAttach(" + v + ",\"early\",1)")) << "attached when made";

    struct Step {
        std::string name;
        int mode;
        std::string call;
        std::map<std::string, int> after;
    };
    // The rows build on each other, so their order matters. The map starts with "early"; attaching
    // cam1 with mode 0 leaves cam1 alone in it, cam2 with mode 2 joins it, and mode 3 replaces
    // cam2's mode. Mode -1 detaches the named one, and an empty name detaches and forgets the
    // rest, whatever the mode.
    const std::vector<Step> steps = {
        {"cam1", 0, "Mvd_CaptureAttach(" + v + ",\"cam1\",0)", {{"cam1", 0}}},
        {"cam2", 2, "Mvd_CaptureAttach(" + v + ",\"cam2\",2)", {{"cam1", 0}, {"cam2", 2}}},
        {"cam2", 3, "Mvd_CaptureAttach(" + v + ",\"cam2\",3)", {{"cam1", 0}, {"cam2", 3}}},
        {"cam1", -1, "Mvd_CaptureDetach(" + v + ",\"cam1\")", {{"cam2", 3}}},
        {"", 5, "Mvd_CaptureDetach(" + v + ",\"\")", {}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name + " " + std::to_string(s.mode));
        EXPECT_EQ(local->SetVideoCapturer(s.name, s.mode), 0);
        EXPECT_TRUE(called(dbl().take(), s.call));
        EXPECT_EQ(local->Capturers(), s.after);
    }
    // The engine fails the next attach only. The error is returned, but the capturer stays in the
    // map.
    dbl().setResultOnce("Mvd_CaptureAttach", MVD_ERR_ENGINE);
    EXPECT_EQ(local->SetVideoCapturer("cam3", 1), LocalActor::kErrEngine);
    EXPECT_EQ(local->Capturers().count("cam3"), 1u) << "kept for the next stream";
}

TEST_F(ActorScreenTest, VideoAsScreenAndTheAspect)
{
    local->update("room", 1, false, true);
    const std::string v = std::to_string(local->VideoStream());
    // Kept from before the switch, to show at the end that leaving screen mode restores the
    // capture rate.
    const int videoFps = local->MaxCaptureFps();
    dbl().take();

    EXPECT_EQ(local->SetVideoAsScreen(true), 0);
    EXPECT_TRUE(local->VideoAsScreen());
    // Kind 2 is the video, which now takes its layer count from the screen profile.
    EXPECT_EQ(local->GetSpatioLayerNum(2), profile.getScreenSVCLayersProfile()->spatialLayers);
    EXPECT_GT(countOf(dbl().take(), "Mvd_"), 0) << "the stream is set up as a screen";
    EXPECT_EQ(local->SetVideoAsScreen(true), 0);
    EXPECT_TRUE(dbl().take().empty());

    // The aspect is only stored while the video goes as a screen.
    EXPECT_EQ(local->SetVideoAspect(true, 1.5f), 0);
    float ratio = 0;
    EXPECT_TRUE(profile.getVideoAspect(ratio));
    EXPECT_FLOAT_EQ(ratio, 1.5f);
    EXPECT_EQ(countOf(dbl().take(), "Mvd_EnableAdaptiveAspect"), 0);

    plon_test::LogCapture log;
    EXPECT_EQ(local->SetVideoAsScreen(false), 0);
    EXPECT_EQ(linesWith(log, "reset svc"), 1u) << "the channel resets its video level";
    EXPECT_EQ(local->MaxCaptureFps(), videoFps);

    EXPECT_EQ(local->SetVideoAspect(false, 1.25f), 0);
    EXPECT_TRUE(called(dbl().take(), "Mvd_EnableAdaptiveAspect(" + v + ",0,1.25)"));
    // A failed engine call is returned as kErrEngine, and the engine's last error is logged with
    // its code, its text and the name of the function.
    dbl().setResultOnce("Mvd_EnableAdaptiveAspect", MVD_ERR_ENGINE);
    dbl().setLastError("-22102B07.", "engine");
    EXPECT_EQ(local->SetVideoAspect(true, 1.25f), LocalActor::kErrEngine);
    EXPECT_EQ(linesWith(log, "-22102B07.=engine, plon_func:Mvd_EnableAdaptiveAspect"), 1u);
}

TEST_F(ActorScreenTest, TheScreenCapturerAndTheMergedPictureRoles)
{
    // Without a screen stream both calls succeed and the name "desk" is only remembered, until
    // sharing opens the stream and attaches it.
    EXPECT_EQ(local->DetachScreen(), 0);
    EXPECT_EQ(local->AttachScreen("desk"), 0);
    list.SetScreenShareActorId("room", "alice", false);
    const std::string s = std::to_string(local->ScreenStream());
    EXPECT_TRUE(called(dbl().take(), "Mvd_CaptureAttach(" + s + ",\"desk\",0)")) << "attached on sharing";
    EXPECT_EQ(local->DetachScreen(), 0);
    EXPECT_TRUE(called(dbl().take(), "Mvd_CaptureDetach(" + s + ",\"\")"));
    EXPECT_EQ(local->ScreenCapturer(), "");

    EXPECT_EQ(local->SetMergeFocus(), 0);
    // The focus is recorded under the actor's id, but the merged screen under the name of the
    // room.
    EXPECT_EQ(sm->mergeFocusId(), "alice");
    EXPECT_EQ(local->SetMergeScreen(), 0);
    EXPECT_EQ(sm->mergeScreenId(), "room");

    // The round trip beside the engine's: plus the upload jitter, and 100 ms more for a screen.
    local->update("room", 1, false, true);
    remote->SetNetworkStatus(3, 40, 0);
    dbl().take();
    // Comparing the whole record also checks the order, video before screen, and that bob, who has
    // no stream, gets no call. The 200 passed in arrives as 300 for the video and 400 for the
    // screen.
    list.VideoSetExternalRtt(200);
    EXPECT_EQ(dbl().take(), (std::vector<std::string>{"Mvd_SetExternalRtt(" + std::to_string(local->VideoStream()) + ",300)",
                                                      "Mvd_SetExternalRtt(" + s + ",400)"}));
}

TEST_F(ActorScreenTest, VideoFilters)
{
    // Kept until the stream is made.
    EXPECT_EQ(local->SetVideoFilter(2, videoFilter, 7), 0);
    local->update("room", 1, false, true);
    EXPECT_TRUE(called(dbl().take(), "Mvd_TptSetSendFilter(" + std::to_string(local->VideoStream()) + ",fn,w)"));
    // Kind 3 is the screen. Unlike the local filter above, which was kept for later, this one is
    // refused until bob has a screen stream, and it then becomes a receive filter.
    EXPECT_EQ(remote->SetVideoFilter(3, videoFilter, 8), LocalActor::kErrNoAudioStream) << "no screen stream";
    list.SetScreenShareActorId("room", "bob", false);
    dbl().take();
    EXPECT_EQ(remote->SetVideoFilter(3, videoFilter, 8), 0);
    EXPECT_TRUE(called(dbl().take(), "Mvd_TptSetRecvFilter(" + std::to_string(remote->ScreenStream()) + ",fn,w)"));
}

TEST_F(ActorScreenTest, VideoEngineEvents)
{
    {
        // The constructor registers the event callback and Clear removes it. The block then
        // releases the actor, and the empty record after it shows that destruction does not remove
        // the callback again.
        auto a = fenra::_SharedPtr<LocalActor>::adopt(new LocalActor("carol"));
        EXPECT_EQ(countOf(dbl().take(), "Mvd_EvntAddCallback(w,fn,8197)"), 1);
        a->Clear();
        EXPECT_EQ(countOf(dbl().take(), "Mvd_EvntRemoveCallback(w)"), 1);
    }
    EXPECT_TRUE(dbl().take().empty()) << "removed once";

    local->update("room", 1, false, true);
    local->SetVideoCapturer("cam", 1);
    const uint32_t video = local->VideoStream();
    // The handler is static and finds its actor through this cookie, which is the actor's address.
    const unsigned long cookie = reinterpret_cast<unsigned long>(local.get());

    ST_MVDW_EVNT_STAT layout{};
    layout.stHdr = {MVDW_MSG_SVC_LEVEL, sizeof(layout), video};
    layout.ucByte104 = 2;
    LocalActor::ProcMvdMessage(&layout.stHdr, cookie);
    EXPECT_EQ(local->GetSpatioLayerNum(2), 2);
    // The stated length now ends before the layer field, so the 3 written there is ignored and the
    // earlier 2 stays.
    layout.stHdr.dwLen = 12;
    layout.ucByte104 = 3;
    LocalActor::ProcMvdMessage(&layout.stHdr, cookie);
    EXPECT_EQ(local->GetSpatioLayerNum(2), 2) << "a short record is not read";

    // Capture rates count only for a capturer of the map.
    const int before = local->LastCaptureFps();
    ST_MVDW_EVNT_CAPTURE rate{};
    // In a capture record the third header field carries the rate, here 10, where the other
    // records carry the stream number.
    rate.stHdr = {MVDW_MSG_CAPTURE_FR, sizeof(rate), 10};
    const char *other = "other";
    // The field holds the address of the capturer's name, so the pointer itself is copied, not the
    // characters.
    std::memcpy(&rate.llCaptureId, &other, sizeof(other));
    LocalActor::ProcMvdMessage(&rate.stHdr, cookie);
    EXPECT_EQ(local->LastCaptureFps(), before);
    const char *cam = "cam";
    std::memcpy(&rate.llCaptureId, &cam, sizeof(cam));
    LocalActor::ProcMvdMessage(&rate.stHdr, cookie);
    EXPECT_EQ(local->LastCaptureFps(), 10);

    ST_MVDW_EVNT_STAT codec{};
    codec.stHdr = {MVDW_MSG_CODEC_ERROR, sizeof(codec), video};
    codec.dwErrorClass = 3;
    // An error of class 3 on the video stream leaves the actor with AV1 as its codec.
    LocalActor::ProcMvdMessage(&codec.stHdr, cookie);
    EXPECT_EQ(local->CodecType(), plon::kCodecAv1);
    // A zero cookie leads to no actor, so there is nothing to compare: the call only has to
    // return.
    LocalActor::ProcMvdMessage(&codec.stHdr, 0);
}

} // namespace
} // namespace actor_test
