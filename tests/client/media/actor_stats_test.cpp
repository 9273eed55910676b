// The actors' statistics texts over the engine double, and the actor list's
// statistics log every 5 s on the test clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/media/actor_list.h"
#include "tests/client/media/actor_fixture.h"
#include "tests/utils/plon/plon_log_capture.h"

namespace actor_test {
namespace {

// Compares the statistics texts of the actors, line by line and with exact spacing, against
// strings built in the tests. The engine double supplies fixed text for the engine's part, so the
// rest shows what the actor adds from its own state, its channel and the media profile. Where a
// line depends on the profile, the expected text is worked out from the same profile instead of
// being written down. The list test counts log lines while it moves the test clock by hand.
class ActorStatsTest : public ActorTest {};

TEST_F(ActorStatsTest, ALocalActorWithoutStreamsOrChannel)
{
    // This actor never joins a room or gets a channel, so the sending sections are left out, and
    // the network and configuration texts are empty.
    auto a = fenra::_SharedPtr<LocalActor>::adopt(new LocalActor("carol"));
    EXPECT_EQ(a->GetStatistics(false), "Be Subscribed Stats:\r\n"
                                       "  Audio:          N/A\r\n"
                                       "  Video:          [0|0|0|0]\r\n"
                                       "Publish Stats:\r\n"
                                       "  Audio:          false\r\n"
                                       "  Video:          false\r\n"
                                       "Network Stats:    Unknown\r\n");
    EXPECT_EQ(a->GetNetworkStatistics(), "");
    EXPECT_EQ(a->GetConfigStatistics(), "");
    a->Clear();
}

TEST_F(ActorStatsTest, SendingSubscribedAndScreenOnly)
{
    dbl().setText("Mvc_GetSentStats", "  A:1\r\n");
    // Video and screen read their sending text from the same engine function, so "V:2" is expected
    // in both sections.
    dbl().setText("Mvd_GetSentStats", "  V:2\r\n");
    tvmc::ActorList list;
    list.AddActor("alice", tvmc::ActorPtr(local.get()));
    local->update("room", 1, true, true);
    // Only the second array shows up in the text, as [15|15|1|0]. The encode levels 3 and 2 do not
    // appear, and the screen's own counts stay at zero.
    const uint8_t level[4] = {3, 2, 0, 0}, subscribed[4] = {15, 15, 1, 0};
    local->OnRequiredEncodeLevelChanged(2, level, false, subscribed);
    // The 40 appears in the video section, while audio and screen show 0.
    local->OnFecChanged(false, 40, 0);
    list.SetScreenShareActorId("room", "alice", false);
    // Set directly, without any network report; state 4 is shown as "Good".
    local->m_netStateShown = 4;
    // A percentage is printed only if the profile's level for that medium is not 0, otherwise N/A.
    // Deriving the text from the profile keeps the test valid for either setting.
    const std::string fec = profile.getVideoFecLevel() != 0 ? "40\r\n" : "N/A\r\n";
    const std::string screenFec = profile.getVideoFecLevel() != 0 ? "0\r\n" : "N/A\r\n";
    const std::string audioFec = profile.getAudioFecLevel() != 0 ? "0\r\n" : "N/A\r\n";
    EXPECT_EQ(local->GetStatistics(false), "Audio Sending Stats:\r\n  A:1\r\n"
                                           "  FecPrecent:     " + audioFec +
                                           "Video Sending Stats:\r\n  V:2\r\n"
                                           "  FecPrecent:     " + fec +
                                           "Screen Sending Stats:\r\n  V:2\r\n"
                                           "  FecPrecent:     " + screenFec +
                                           "Be Subscribed Stats:\r\n"
                                           "  Audio:          true\r\n"
                                           "  Video:          [15|15|1|0]\r\n"
                                           "  Screen:         [0|0|0|0]\r\n"
                                           "Publish Stats:\r\n"
                                           "  Audio:          true\r\n"
                                           "  Video:          true\r\n"
                                           "  Screen:         true\r\n"
                                           "Network Stats:    Good\r\n");
    // With true the text keeps just the screen lines and the network state; the audio and video
    // lines drop out.
    EXPECT_EQ(local->GetStatistics(true), "Screen Sending Stats:\r\n  V:2\r\n"
                                          "  FecPrecent:     " + screenFec +
                                          "Be Subscribed Stats:\r\n"
                                          "  Screen:         [0|0|0|0]\r\n"
                                          "Publish Stats:\r\n"
                                          "  Screen:         true\r\n"
                                          "Network Stats:    Good\r\n");
    EXPECT_EQ(local->GetNetworkStatistics(), channel->GetStatistics());
    list.Clear();
}

TEST_F(ActorStatsTest, ARemoteActor)
{
    remote->update("room", 3, true, true);
    // The channel's audio request is read from the channel itself, so the comparison holds whether
    // or not it has been sent yet.
    EXPECT_EQ(remote->GetStatistics(false), "Subscribe Stats:\r\n"
                                            "  Channel Audio:  " + std::string(channel->AudioRequestSent() ? "true" : "false") +
                                            "\r\n  Audio:          true\r\n"
                                            "Network Stats:    Unknown\r\n")
        << "no Video line without a video subscription";

    dbl().setText("Mvd_GetRecvStats", "  R:1\r\n");
    // Subscribing to the video, kind 2, adds both the receiving section and the Video line.
    remote->Subscribe(2, 1, 14, false);
    // Printed with one decimal, so 3.14159 becomes 3.1.
    remote->m_videoSmos = 3.14159f;
    // The channel is taken away after subscribing. The Video line therefore remains but reads N/A,
    // and the channel's audio reads false.
    remote->SetChannel(tvmc::ChannelPtr());
    EXPECT_EQ(remote->GetStatistics(false), "Video Receiving Stats:\r\n  R:1\r\n"
                                            "  SMOS:           3.1\r\n"
                                            "Subscribe Stats:\r\n"
                                            "  Channel Audio:  false\r\n"
                                            "  Audio:          true\r\n"
                                            "  Video:          N/A\r\n"
                                            "Network Stats:    Unknown\r\n");
}

TEST_F(ActorStatsTest, TheConfigurationText)
{
    dbl().setText("Mvd_GetConfigStats", "cfg\r\n");
    local->update("room", 1, true, true);
    const plon::tagPLON_SVC_OPTS &svc = *profile.getSVCLayersProfile();
    std::string layers;
    // One line per spatial layer: width, height and the bitrate divided by 1000 in whole numbers.
    for (int i = 0; i < svc.spatialLayers; i++)
        layers += std::to_string(svc.layers[i].width) + " " + std::to_string(svc.layers[i].height) + " " +
                  std::to_string(svc.layers[i].bitrate / 1000) + "\r\n";
    // Indexed by the preference: 1 is Smooth, 3 is Clear, 0 and 2 are Balance. A value outside 0
    // to 3 also reads Balance, which the range check below covers.
    const char *prefer[] = {"Balance", "Smooth", "Balance", "Clear"};
    const int p = profile.getVideoPreferTemporal();
    EXPECT_EQ(local->GetConfigStatistics(),
              "Audio Config:N/A\r\nVideo Config:\r\ncfg\r\n\r\nSVC:\r\n" + layers + "TemporalLayers:" +
                  std::to_string(svc.temporalLayers) +
                  (svc.reqBitrates[0][0] == svc.reqBitrates[0][1] ? "(fixed bitrate)" : "") + "\r\nPreferMode:" +
                  (p >= 0 && p <= 3 ? prefer[p] : "Balance"));
}

TEST_F(ActorStatsTest, TheMergedOutputTextShortensPathAndUrl)
{
    std::string text;
    // Before anything is recorded or delivered, the error is that there is no merged output. Once
    // outputs run, a name that matches none of them gives kErrUnknownTarget instead.
    EXPECT_EQ(local->GetMediaMergeStatistics("x", text), LocalActor::kErrNoMergedOutput);
    local->update("room", 1, false, false);
    const plon::DeliverLayerProfile &l = *profile.getDeliverLayersProfile(true);
    // For a portrait profile the two sides are swapped before they are compared with the text.
    const std::string size = std::to_string(l.portrait ? l.height : l.width) + " x " +
                             std::to_string(l.portrait ? l.width : l.height);
    struct Case {
        std::string path, url, shownPath, shownUrl;
    };
    // The names give the length of the finished string: 28 letters plus ".mp4" make 32, and 29
    // make 33. The URLs have 7 characters of scheme plus 25 or 26 more.
    const std::string p32(28, 'p'), p33(29, 'p');
    const std::string u32 = "rtmp://" + std::string(25, 'u');
    const std::string u33 = "rtmp://" + std::string(10, 'a') + std::string(16, 'b');
    // A path of 32 characters is shown whole. One of 33 keeps its first 13, then three dots, then
    // everything from position 17, which is 16 more: 13 + 3 + 16 = 32.
    const std::vector<Case> cases = {
        {p32 + ".mp4", u32, p32 + ".mp4", u32},
        {p33 + ".mp4", u33, p33.substr(0, 13) + "..." + (p33 + ".mp4").substr(17), u33.substr(7, 20) + "..." + u33.substr(17)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(local->StartRecord(c.path, false, false), 0);
        ASSERT_EQ(local->StartDelivery(c.url), 0);
        EXPECT_EQ(local->GetMediaMergeStatistics("other", text), LocalActor::kErrUnknownTarget);
        // The URL alone selects the output, yet the text also names the recording's path, so both
        // must be running here.
        ASSERT_EQ(local->GetMediaMergeStatistics(c.url, text), 0);
        EXPECT_EQ(text, "RTMP/Record Stats:\r\n"
                        "  Local Path: " + c.shownPath + "\r\n"
                        "  CDN URL: " + c.shownUrl + "\r\n"
                        "  Video Size:     " + size + "\r\n"
                        "  Video FPS:      " + std::to_string(l.frameRate) + "\r\n"
                        "  Merge Mode:     6\r\n"
                        "  PublishId:      \r\n");
        // Both outputs end here, so the next case starts its own recording and delivery.
        local->StopRecord();
        local->StopDelivery();
    }
    EXPECT_EQ(cases[1].shownPath.size(), 32u);
}

TEST_F(ActorStatsTest, TheListLogsEveryActorEveryFiveSeconds)
{
    tvmc::ActorList list;
    list.AddActor("alice", tvmc::ActorPtr(local.get()));
    list.AddActor("bob", tvmc::ActorPtr(remote.get()));
    plon_test::LogCapture log;
    // Clears the log after counting, so each call reports only the lines written since the one
    // before.
    const auto statsLines = [&] {
        size_t n = 0;
        for (const plon_test::Line &l : log.lines())
            n += l.text.rfind("STATS: ", 0) == 0 && l.text.find("NetworkStats:") != std::string::npos;
        log.clear();
        return n;
    };
    // The first pass logs at once, one line for each of the two actors.
    list.Process();
    EXPECT_EQ(statsLines(), 2u);
    // Exactly 5000 ms is still too early. The next log needs more than that, so one further
    // millisecond brings it.
    clock.advanceMs(5000);
    list.Process();
    EXPECT_EQ(statsLines(), 0u);
    clock.advanceMs(1);
    list.Process();
    EXPECT_EQ(statsLines(), 2u);
    list.Clear();
}

} // namespace
} // namespace actor_test

namespace actor_test {
namespace {

TEST_F(ActorStatsTest, PreferModesAndTheFixedBitrateMark)
{
    dbl().setText("Mvd_GetConfigStats", "cfg\r\n");
    local->update("room", 1, true, true);
    struct Case {
        const char *tors;
        const char *mode;
    };
    for (const Case &c : std::vector<Case>{{"1", "Smooth"}, {"3", "Clear"}, {"2", "Balance"}, {"0", "Balance"}}) {
        // The preference is set through the profile's JSON, and the check after it makes sure the
        // value was really taken before any text is compared.
        stream_manager_test::applyProfile(profile, std::string("{\"vid\":{\"tors\":") + c.tors + "}}");
        ASSERT_EQ(profile.getVideoPreferTemporal(), std::atoi(c.tors));
        plon::tagPLON_SVC_OPTS &svc = *profile.getSVCLayersProfile();
        for (bool fixed : {true, false}) {
            // Changes the profile's own options through the reference, so the next text reflects
            // it. Equal bitrates bring the mark, and a difference of 1000 takes it away.
            svc.reqBitrates[0][1] = fixed ? svc.reqBitrates[0][0] : svc.reqBitrates[0][0] + 1000;
            const std::string text = local->GetConfigStatistics();
            // Only the end of the text is compared, since the mode comes last with the mark just
            // before it.
            const std::string tail = std::string(fixed ? "(fixed bitrate)" : "") + "\r\nPreferMode:" + c.mode;
            ASSERT_GE(text.size(), tail.size());
            EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << c.tors << " " << fixed;
            // Needed besides the comparison of the end: without a mark the expected tail starts at
            // the line break, so it would match even if the mark stood before it.
            EXPECT_EQ(text.find("(fixed bitrate)") != std::string::npos, fixed);
        }
    }
}

} // namespace
} // namespace actor_test
