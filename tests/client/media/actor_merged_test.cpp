// The local actor's merged output over the engine double: the record's kind
// by path and flags, the merged streams made and released by publication,
// record, delivery and output, the merge configuration and its quality
// events; files as sources and the record filter.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "client/media/actor_list.h"
#include "tests/client/media/actor_fixture.h"

namespace actor_test {
namespace {

// Starts and stops the local actor's record, publication, delivery and output, and checks the
// engine calls and quality events that follow. ActorMergedTest enters the room with neither audio
// nor video and then empties both logs. Taking a log also clears it, so each take marks where the
// next step begins, and a forgotten one would mix two steps. ActorFilesTest builds on this with
// two small files that serve as microphone and camera sources.
class ActorMergedTest : public ActorTest {
protected:
    void SetUp() override
    {
        ActorTest::SetUp();
        local->update("room", 1, false, false);
        dbl().take();
        events.take();
    }
    // Ask for it only while the merged stream exists: after the release the id is 0 and the
    // expected text would name no stream.
    std::string merged() { return std::to_string(local->MergedVideoStream()); }
    // The 337 text of a file or push record of the custom delivery layer.
    std::string recordText(int format, int audio)
    {
        const plon::DeliverLayerProfile &l = *profile.getDeliverLayersProfile(true);
        char b[160];
        // For a portrait layer the event shows width and height swapped, so w is the layer's
        // height.
        std::snprintf(b, sizeof(b), "337:type:%d,audio:%d,mode:6,w:%d,h:%d,fps:%d,br:%d", format, audio,
                      l.portrait ? l.height : l.width, l.portrait ? l.width : l.height, l.frameRate, l.bitrate);
        return b;
    }
};

TEST_F(ActorMergedTest, TheRecordKindByPathAndFlags)
{
    const uint32_t all = 0xFFFFFFFFu;
    struct Case {
        const char *path;
        bool audio, video;
        int result, kind;
        std::string start; // the engine call that starts it ("" none)
    };
    // The path and the video flag decide together: "a.aac" with video becomes an mp4-kind record,
    // without it an audio record. An rtmp path needs neither flag. "a.wav" needs the audio flag,
    // and "a.mp" is refused even with both.
    const std::vector<Case> cases = {
        {"rtmp://cdn/live", false, false, 0, LocalActor::kRecordRtmp, "Mvd_FileRecSendStart(#,\"rtmp://cdn/live\",18,"},
        {"a.mp4", false, false, 0, LocalActor::kRecordMp4, "Mvd_FileRecSendStart(#,\"a.mp4\",15,"},
        {"a.mkv", true, true, 0, LocalActor::kRecordMp4, "Mvd_FileRecSendStart(#,\"a.mkv\",15,"},
        {"a.aac", false, true, 0, LocalActor::kRecordMp4, "Mvd_FileRecSendStart(#,\"a.aac\",15,"},
        // An audio-only file records audio without the flag.
        {"a.aac", false, false, 0, LocalActor::kRecordAac, "Mvc_RecPlayStart(" + std::to_string(all) + ",\"a.aac\",10)"},
        {"a.wav", true, false, 0, LocalActor::kRecordAac, "Mvc_RecPlayStart(" + std::to_string(all) + ",\"a.wav\",10)"},
        {"a.wav", false, false, LocalActor::kErrRecordName, 0, ""},
        {"a.mp", true, true, LocalActor::kErrBadArgument, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.audio) + std::to_string(c.video));
        EXPECT_EQ(local->StartRecord(c.path, c.audio, c.video), c.result);
        EXPECT_EQ(local->Recording(), c.result == 0);
        EXPECT_EQ(local->RecordKind(), c.kind);
        const std::vector<std::string> calls = dbl().take();
        if (c.kind == LocalActor::kRecordMp4 || c.kind == LocalActor::kRecordRtmp) {
            ASSERT_NE(local->MergedVideoStream(), 0u);
            std::string start = c.start;
            // The stream id is not known until the record has started, so the expected call
            // carries a # that is filled in here.
            start.replace(start.find('#'), 1, merged());
            EXPECT_EQ(countOf(calls, start), 1);
            // The event repeats the format of the engine call, 18 for rtmp and 15 for a file, and
            // shows audio as 2 with the flag and 0 without.
            EXPECT_EQ(events.take(), (std::vector<std::string>{recordText(c.kind == LocalActor::kRecordRtmp ? 18 : 15,
                                                                          c.audio ? 2 : 0)}));
        } else if (c.kind == LocalActor::kRecordAac) {
            EXPECT_TRUE(called(calls, c.start));
            // An audio record needs no merged video stream, and its event carries no text.
            EXPECT_EQ(local->MergedVideoStream(), 0u);
            EXPECT_EQ(events.take(), (std::vector<std::string>{"337"}));
        } else {
            // A refused start must not have reached the engine, neither for video nor for audio.
            EXPECT_EQ(countOf(calls, "Mvd_FileRecSendStart") + countOf(calls, "Mvc_Rec"), 0);
        }
        // Also runs after a refused start, where it has to leave everything at zero. The 338 event
        // is expected only when a record had really begun.
        local->StopRecord();
        dbl().take();
        EXPECT_EQ(local->RecordKind(), 0);
        EXPECT_EQ(local->MergedVideoStream(), 0u) << "released with the record";
        if (c.result == 0) {
            EXPECT_EQ(events.take(), (std::vector<std::string>{"338"}));
        }
    }
    // After all eight rounds no video channel may be left open.
    EXPECT_EQ(dbl().openVideoChannels(), 0);

    EXPECT_EQ(local->StartRecord("first.mp4", true, false), 0);
    // A second start is refused while one runs, and must not replace the path under which the
    // statistics are found.
    EXPECT_EQ(local->StartRecord("second.mp4", true, false), LocalActor::kErrRecording);
    std::string text;
    EXPECT_EQ(local->GetMediaMergeStatistics("first.mp4", text), 0) << "the first record runs on";
    EXPECT_EQ(local->GetMediaMergeStatistics("second.mp4", text), LocalActor::kErrUnknownTarget);
}

TEST_F(ActorMergedTest, StopRecordClearsTheMergeCapturer)
{
    const std::string all = std::to_string(0xFFFFFFFFu);
    EXPECT_EQ(local->setVideoRecvMergeCapturer(true), 0);
    EXPECT_EQ(local->StartRecord("call.aac", true, false), 0);
    // With the merge capturer on, an audio record goes through the RecCall pair of engine calls;
    // the table above shows RecPlay without it.
    EXPECT_TRUE(called(dbl().take(), "Mvc_RecCallStart(" + all + ",\"call.aac\",10)"));
    local->StopRecord();
    EXPECT_TRUE(called(dbl().take(), "Mvc_RecCallStop(" + all + ")"));
    // StopRecord also switches the capturer off, so it has to be set again before the next such
    // record.
    EXPECT_FALSE(local->MergeCapturer());
}

TEST_F(ActorMergedTest, MergedStreamsFollowPublicationDeliveryAndOutput)
{
    EXPECT_EQ(local->PublishMergedVideo("pub"), 0);
    ASSERT_NE(local->MergedVideoStream(), 0u);
    // Publishing makes just the video stream; the audio one appears with the output below.
    EXPECT_EQ(local->MergedAudioStream(), 0u);
    std::vector<std::string> calls = dbl().take();
    EXPECT_TRUE(called(calls, "Mvd_PublishEncoding(" + merged() + ",\"pub\")"));
    // The new stream gets a key interval of 5000 although the test set none.
    EXPECT_TRUE(called(calls, "Mvd_TptSetKeyInterval(" + merged() + ",5000)"));

    EXPECT_EQ(local->StartOutput(), 0);
    EXPECT_NE(local->MergedAudioStream(), 0u);
    // A second start is an error, not a repeat without effect; StartDelivery below behaves the
    // same, even for another address.
    EXPECT_EQ(local->StartOutput(), LocalActor::kErrOutput);
    EXPECT_EQ(local->StopOutput(), 0);
    EXPECT_NE(local->MergedVideoStream(), 0u) << "kept for the publication";

    EXPECT_EQ(local->StartDelivery("rtmp://cdn/a"), 0);
    EXPECT_EQ(local->StartDelivery("rtmp://cdn/b"), LocalActor::kErrDelivering);
    // An empty name withdraws the publication. The stream has another user in the delivery, so its
    // id can still be read in the next check.
    EXPECT_EQ(local->PublishMergedVideo(""), 0);
    EXPECT_TRUE(called(dbl().take(), "Mvd_PublishEncoding(" + merged() + ",\"\")")) << "withdrawn";
    EXPECT_NE(local->MergedVideoStream(), 0u) << "kept for the delivery";
    // While a delivery runs, the picture's size, rate and bitrate cannot be changed by either form
    // of the call.
    EXPECT_EQ(local->setVideoRecvMergeConfig_i(640, 360, 15, 600), LocalActor::kErrMergeBusy);
    EXPECT_EQ(local->setVideoRecvMergeConfig(1, 15, false), LocalActor::kErrMergeBusy);

    // An output alone does not keep them once the delivery stops.
    EXPECT_EQ(local->StartOutput(), 0);
    EXPECT_EQ(local->StopDelivery(), 0);
    EXPECT_EQ(local->MergedVideoStream(), 0u);
    EXPECT_EQ(local->MergedAudioStream(), 0u);
    // Both counts are checked, because the output had added an audio stream to the video one.
    EXPECT_EQ(dbl().openVideoChannels(), 0);
    EXPECT_EQ(dbl().openVoiceChannels(), 0);

    // Clear withdraws everything.
    local->PublishMergedVideo("pub");
    // Publication, delivery and record hold the streams together, so Clear has to end all three
    // before the channels can close.
    local->StartDelivery("rtmp://cdn/a");
    local->StartRecord("x.mp4", true, true);
    local->Clear();
    EXPECT_EQ(local->MergedVideoStream(), 0u);
    EXPECT_FALSE(local->Recording());
    EXPECT_EQ(dbl().openVideoChannels(), 0);
    EXPECT_EQ(dbl().openVoiceChannels(), 0);
}

TEST_F(ActorMergedTest, TheMergeConfiguration)
{
    // Stored in the profile first, refused for a layout without the custom layer.
    EXPECT_EQ(local->setVideoRecvMergeMode(4), 0);
    EXPECT_EQ(local->setVideoRecvMergeConfig_i(640, 360, 15, 600), LocalActor::kErrMergeMode);
    // The width is 640 although the call was refused: the values stay in the profile for a later
    // mode that uses them. A width of 10 in the next call fails as a bad argument.
    EXPECT_EQ(profile.getDeliverLayersProfile(true)->width, 640);
    EXPECT_EQ(local->setVideoRecvMergeConfig_i(10, 360, 15, 600), LocalActor::kErrBadArgument);
    EXPECT_EQ(local->setVideoRecvMergeMode(6), 0);

    // A merged stream has to exist for the settings below to show up as engine calls.
    local->PublishMergedVideo("pub");
    dbl().take();
    EXPECT_EQ(local->setVideoRecvMergeConfig_i(1280, 720, 25, 1500), 0);
    const plon::DeliverLayerProfile &l = *profile.getDeliverLayersProfile(true);
    // The frame-rate ratio is made a whole number before it scales the bitrate; a factor of 2
    // would give 1500 * 2 * 1000 = 3000000.
    const int bitrate = 1500 * static_cast<int>(25 / l.refFrameRate + 0.5) * 1000;
    std::vector<std::string> calls = dbl().take();
    // Compared as a prefix, so what follows the first layer's description is left open.
    EXPECT_EQ(countOf(calls, "Mvd_SetCdc(" + merged() + ",{pt=96,name=H264-SVC,bps=" + std::to_string(bitrate) +
                                 ",fps=25,w=1280,h=720,qp=0-0,prof=0,svc=4,t=0,s=1,L0=1280x720@25:0,"),
              1);
    dbl().setResultOnce("Mvd_SetCdc", MVD_ERR_ENGINE);
    // The same values are sent to the engine again, so its failure comes back even when nothing
    // has changed.
    EXPECT_EQ(local->setVideoRecvMergeConfig_i(1280, 720, 25, 1500), LocalActor::kErrEngine);

    EXPECT_EQ(local->setVideoRecvMergeKeyInterval(2000), 0);
    EXPECT_TRUE(called(dbl().take(), "Mvd_TptSetKeyInterval(" + merged() + ",2000)"));
    EXPECT_EQ(local->setVideoRecvMergeMode(5), 0);
    EXPECT_TRUE(called(dbl().take(), "Mvd_SetSendMode(" + merged() + ",5)"));

    // The zoom actor in the event: 150 characters whole, 151 cut to 149.
    for (size_t n : {150u, 151u}) {
        const std::string zoom(n, 'z');
        EXPECT_EQ(local->setVideoRecvMergeMode_i(2, 1, zoom, 0, 20), 0);
        // The longer name ends up shorter in the event: 150 characters stay 150, but 151 become
        // 149.
        const std::string shown = n > 150 ? zoom.substr(0, 149) : zoom;
        EXPECT_EQ(events.take(), (std::vector<std::string>{"341:mergeMode:2,scsMode:1,zoomActor:" + shown +
                                                           ",perRowOnePic:0,platformModeHeight:20"}));
        // Only the event text is cut; the engine gets the full name.
        EXPECT_TRUE(called(dbl().take(), "Mvd_SetSendMode_i3(" + merged() + ",2,1,\"" + zoom + "\",0,20)"));
    }

    EXPECT_EQ(local->SetMediaRecordPause(9, true), 0);
    // The engine call names the merged stream and not the 9 passed in. Once the publication is
    // withdrawn there is no such stream, and the same call fails.
    EXPECT_TRUE(called(dbl().take(), "Mvd_FileRecSendPause2(" + merged() + ",1)"));
    local->PublishMergedVideo("");
    EXPECT_EQ(local->SetMediaRecordPause(9, true), LocalActor::kErrNoAudioStream);
}

TEST_F(ActorMergedTest, TheMergedPictureTakesTheLocalCapturers)
{
    tvmc::ActorList list;
    list.AddActor("alice", tvmc::ActorPtr(local.get()));
    local->SetVideoCapturer("cam1", 3);
    local->SetVideoCapturer("cam2", 1);
    local->AttachScreen("desk");
    local->update("room", 1, false, true);
    // Sharing is set through the list, so alice has to be in it first.
    list.SetScreenShareActorId("room", "alice", false);
    local->SetMergeFocus();
    local->SetMergeScreen();
    local->PublishMergedVideo("pub");
    dbl().take();

    // The capturers are set up beforehand; switching the merge capturer on is what attaches them
    // to the merged stream.
    EXPECT_EQ(local->setVideoRecvMergeCapturer(true), 0);
    const std::vector<std::string> calls = dbl().take();
    // Compared whole because the order counts: the detach with an empty name comes first, then the
    // screen, then the cameras in the order they were set. A detach after the attaches would undo
    // them.
    EXPECT_EQ(calls, (std::vector<std::string>{"Mvd_CaptureDetach(" + merged() + ",\"\")",
                                               "Mvd_CaptureAttach(" + merged() + ",\"desk\",2)",
                                               "Mvd_CaptureAttach(" + merged() + ",\"cam1\",3)",
                                               "Mvd_CaptureAttach(" + merged() + ",\"cam2\",1)"}));

    // Only a change of the video re-evaluates them.
    local->update("room", 1, true, true);
    // The prefix has no closing part, so a detach of any capturer from this stream would count.
    EXPECT_EQ(countOf(dbl().take(), "Mvd_CaptureDetach(" + merged()), 0);
    // Video goes off here: the capturers are detached and neither camera is attached again.
    local->update("room", 1, true, false);
    const std::vector<std::string> off = dbl().take();
    EXPECT_TRUE(called(off, "Mvd_CaptureDetach(" + merged() + ",\"\")"));
    EXPECT_EQ(countOf(off, "Mvd_CaptureAttach(" + merged() + ",\"cam"), 0);
    list.Clear();
}

class ActorFilesTest : public ActorMergedTest {
protected:
    void SetUp() override
    {
        ActorMergedTest::SetUp();
        for (const std::string *p : {&first, &second})
            std::ofstream(*p) << "RIFF";
    }
    void TearDown() override
    {
        std::remove(first.c_str());
        std::remove(second.c_str());
        ActorMergedTest::TearDown();
    }
    // Per process: CTest runs this fixture's cases side by side, and one's TearDown removed the other's files.
    const std::string first = ::testing::TempDir() + "actor_mic_first_" + std::to_string(getpid()) + ".wav";
    const std::string second = ::testing::TempDir() + "actor_mic_second_" + std::to_string(getpid()) + ".wav";
};

TEST_F(ActorFilesTest, AFileAsMicrophone)
{
    // Before the stream: refused, then started when audio is published.
    EXPECT_EQ(local->setFileAsMicrophone(first, true, false, 0, 0), LocalActor::kErrNoAudioStream);
    local->update("room", 1, true, false);
    // Read after the update, because the audio stream exists only from then on.
    const std::string a = std::to_string(local->AudioStream());
    const std::string type = std::to_string(StreamManager::GetAudioFileType(first));
    std::vector<std::string> calls = dbl().take();
    EXPECT_TRUE(called(calls, "Mvc_SetRecordFilter(" + a + ",fn,w)"));
    EXPECT_TRUE(called(calls, "Mvc_SndSendStartXX(" + a + ",\"" + first + "\"," + type + ",1)"));

    // The same path is a success without any engine call, although both flags differ from the
    // first time.
    EXPECT_EQ(local->setFileAsMicrophone(first, false, true, 0, 0), 0) << "the same path";
    EXPECT_TRUE(dbl().take().empty());
    // The file is looked for before the current one is stopped, so a wrong path does not silence
    // the microphone.
    EXPECT_EQ(local->setFileAsMicrophone(first + ".missing", false, false, 0, 0), LocalActor::kErrNoFile);
    EXPECT_TRUE(dbl().take().empty()) << "the old file plays on";

    // A real change returns the audio stream's id, unlike the 0 for an unchanged path. The old
    // file is stopped before the new one starts.
    EXPECT_EQ(local->setFileAsMicrophone(second, false, true, 0, 0), static_cast<int>(local->AudioStream()));
    calls = dbl().take();
    EXPECT_EQ(calls, (std::vector<std::string>{"Mvc_SndSendStop(" + a + ")",
                                               "Mvc_SndSendStartX(" + a + ",\"" + second + "\"," + type + ",0,0,1)"}));
    // The arguments choose the engine call: a time range leads to StartByTime, the second flag
    // alone to StartX, and neither to StartXX.
    EXPECT_EQ(local->setFileAsMicrophone(first, true, true, 100, 900), static_cast<int>(local->AudioStream()));
    EXPECT_TRUE(called(dbl().take(), "Mvc_SndSendStartByTime(" + a + ",\"" + first + "\"," + type + ",1,1,100,900)"));
    EXPECT_EQ(local->setFileAsMicrophone("", false, false, 0, 0), static_cast<int>(local->AudioStream()));
    EXPECT_EQ(countOf(dbl().take(), "Mvc_SndSendStop(" + a + ")"), 2) << "the old one, then the empty path";

    // The failure is set on StartXX, the variant used when the second flag and the time range are
    // absent.
    dbl().setResultOnce("Mvc_SndSendStartXX", 1);
    EXPECT_EQ(local->setFileAsMicrophone(second, false, false, 0, 0), LocalActor::kErrEngine);

    // Both ends of the range, 0.5 and 2.0, are accepted. Naming std::pair in the first element
    // gives the list its type, so the others can be plain braces.
    for (auto [speed, result] : {std::pair{0.49f, LocalActor::kErrBadArgument}, {0.5f, 0}, {2.0f, 0},
                                 {2.01f, LocalActor::kErrBadArgument}}) {
        SCOPED_TRACE(speed);
        EXPECT_EQ(local->setFileAsMicrophoneSpeed(speed), result);
    }
    dbl().setResultOnce("Mvc_SndSendSuspend", 3);
    EXPECT_EQ(local->suspendFileAsMicrophone(true), 0) << "0 or more is success";
    uint32_t position = 0;
    EXPECT_EQ(local->getAudioPlayPosition(&position), 0);
    EXPECT_EQ(local->OpenFileAsCamera2(first, 1), 0);
    // The engine gets the audio stream's id along with the path.
    EXPECT_TRUE(called(dbl().take(), "Mvd_FilePlayAsCamera(\"" + first + "\"," + a + ",1)"));
    dbl().setResultOnce("Mvd_FilePlayAsCamera", MVD_ERR_ENGINE);
    EXPECT_EQ(local->OpenFileAsCamera2(first, 1), LocalActor::kErrEngine);
}

// The cookie is the Tap itself. Calls are kept as text such as "alice:320,16000,1", and the
// samples are not looked at.
struct Tap {
    std::vector<std::string> seen;
    static void fn(void *cookie, const char *actorId, int16_t *, int bytes, int rate, int channels)
    {
        static_cast<Tap *>(cookie)->seen.push_back(std::string(actorId) + ":" + std::to_string(bytes) + "," +
                                                   std::to_string(rate) + "," + std::to_string(channels));
    }
};

TEST_F(ActorFilesTest, TheRecordFilter)
{
    EXPECT_EQ(local->suspendFileAsMicrophone(true), LocalActor::kErrNoAudioStream);
    local->update("room", 1, true, false);
    Tap tap;
    // 160 samples of two bytes make the 320 passed below, which is a size in bytes and not a
    // sample count.
    int16_t samples[160] = {};
    // recordFilter is static and finds its actor through this number, so it has to be the actor's
    // address.
    const unsigned long cookie = reinterpret_cast<unsigned long>(local.get());
    LocalActor::recordFilter(cookie, local->AudioStream(), samples, 320, 16000, 1);
    EXPECT_TRUE(tap.seen.empty()) << "no filter yet";
    EXPECT_EQ(local->SetRecordFilter(&tap, Tap::fn), 0);
    LocalActor::recordFilter(cookie, local->AudioStream(), samples, 320, 16000, 1);
    LocalActor::recordFilter(cookie, local->AudioStream() + 1, samples, 320, 16000, 1);
    LocalActor::recordFilter(0, local->AudioStream(), samples, 320, 16000, 1);
    // Of the three calls after the filter was set, only the first arrives: the second names
    // another stream, and the third has a cookie of 0 and so no actor.
    EXPECT_EQ(tap.seen, (std::vector<std::string>{"alice:320,16000,1"}));
}

} // namespace
} // namespace actor_test
