// The statistics, quality-event, recording, device-test and pipeline
// wrappers of the C interface over the engine double: buffer rules,
// argument checks before the handle, forwarding, and the device tests'
// formats, busy states and failing steps.
// wexo:sanitize
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/media/tvm_api_stats.h"
#include "client/media/tvm_client.h"
#include "tests/client/media/stream_manager_fixture.h"

namespace {

using stream_manager_test::dbl;
using tvmc::tvm_client_impl;

// The client's send callback in these tests: it ignores its arguments and answers 0, so no packet
// leaves the client.
int send(void *, const char *, const void *, int, unsigned char, void *)
{
    return 0;
}

// Matches at the start of a recorded call only, since rfind with position 0 cannot look further
// along. Callers keep the opening bracket in the prefix where names overlap: "Mvc_SetRec(" does
// not match a "Mvc_SetRecv(" call. An empty list gives false.
bool calledWith(const std::vector<std::string> &calls, const std::string &prefix)
{
    for (const std::string &c : calls)
        if (c.rfind(prefix, 0) == 0)
            return true;
    return false;
}

class TvmApiStatsTest : public stream_manager_test::StreamManagerTest {
protected:
    void TearDown() override
    {
        // The device tests take no handle, so a test left running by a failed assertion would
        // still be busy for the next case. Both are stopped here, and the client goes before the
        // base class tears its own set-up down.
        Tvm_StopTest(1);
        Tvm_StopTest(2);
        client.reset();
        StreamManagerTest::TearDown();
    }
    // A client whose local actor is in its list, statistics on.
    tvm_t make(const std::string &self)
    {
        // The old client is destroyed first; the assignment alone would build the new one while
        // the old one still lived. Any handle from an earlier make() is invalid from here on.
        client.reset();
        client = std::make_unique<tvm_client_impl>(self, &room, &send, nullptr, nullptr, nullptr);
        client->Actors().AddActor(self, tvmc::ActorPtr(&client->Local()));
        client->Local().update("r", 1, false, false);
        client->Actors().setStatsParam(true, 1, 2, "");
        client->Actors().handleMediaData();
        // Drops the calls recorded during set-up, so a test sees only what it causes itself.
        dbl().take();
        // The handle is a plain pointer; the fixture keeps the ownership.
        return client.get();
    }

    int room = 0;
    std::unique_ptr<tvm_client_impl> client;
};

// JSON statistics are all or nothing, while the plain statistics text is shortened to fit; the
// test holds both rules against the same buffer.
TEST_F(TvmApiStatsTest, JsonStatsAreCopiedWholeOrRefused)
{
    make("x");
    // The size of the JSON without the actor's name, measured with a name of one character. A name
    // of length - base characters then gives a text of exactly the wanted length, which the
    // assertion in the loop confirms.
    const size_t base = client->Actors().GetJsonStats().size() - 1;
    std::vector<char> buffer(TVM_STATS_BUFFER, 'z');
    struct Case {
        size_t length;
        int result;
    };
    // 8191 characters and the terminator make 8192 bytes, the largest text accepted; one more
    // character is refused. The short text after the refusals shows that a refusal does not stick.
    for (const Case &c : std::vector<Case>{{8191, 0}, {8192, -30111}, {9000, -30111}, {1000, 0}}) {
        tvm_t h = make(std::string(c.length - base, 'i'));
        ASSERT_EQ(client->Actors().GetJsonStats().size(), c.length);
        // Overwrites the earlier result, so the empty string expected after a refusal must have
        // been written by the call itself.
        buffer[0] = 'z';
        EXPECT_EQ(Tvm_GetJsonStats(h, buffer.data()), c.result) << c.length;
        EXPECT_EQ(std::string(buffer.data()), c.result == 0 ? client->Actors().GetJsonStats() : "") << c.length;
    }
    // The texts are cut after 8191 characters.
    tvm_t h = make("me");
    client->Local().update("r", 1, true, true);
    const std::string stats(9000, 's');
    dbl().setText("Mvc_GetSentStats", stats.c_str());
    ASSERT_EQ(Tvm_GetStatistics(h, "me", buffer.data()), 0);
    EXPECT_EQ(std::string(buffer.data()).size(), 8191u);
    EXPECT_EQ(std::string(buffer.data()), client->Local().GetStatistics(false).substr(0, 8191));
    // Takes the text back while `stats` still exists, so the double is not left with a pointer
    // into a destroyed string.
    dbl().setText("Mvc_GetSentStats", nullptr);
}

// The call returns the text's length without the terminator, and the buffer must hold both. The
// text here has 22 characters: a length of 22 is refused and 23 is enough.
TEST_F(TvmApiStatsTest, KelvraDataLengthAndIds)
{
    tvm_t h = make("me");
    char big[512];
    const int n = Tvm_GetKelvraData(h, 2, 0, 0, big, sizeof big);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(big), "{\"cb_account_id\":\"me\"}");
    std::vector<char> b(static_cast<size_t>(n) + 1, 'z');
    EXPECT_EQ(Tvm_GetKelvraData(h, 2, 0, 0, b.data(), n), -30111);
    // A refused call still leaves an empty string behind, not the 'z' the buffer was filled with.
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(Tvm_GetKelvraData(h, 2, 0, 0, b.data(), n + 1), n);
    // Id 0 was accepted above without any registration; another id must come from
    // Tvm_KelvraRegister and is good only until it is deregistered, after which the same -30110
    // comes back.
    EXPECT_EQ(Tvm_GetKelvraData(h, 2, 0, 9, b.data(), n + 1), -30110) << "never registered";
    const int reg = Tvm_KelvraRegister(h);
    ASSERT_GT(reg, 0);
    EXPECT_GT(Tvm_GetKelvraData(h, 2, 0, reg, b.data(), n + 1), 0);
    EXPECT_EQ(Tvm_KelvraDeregister(h, reg), 0);
    EXPECT_EQ(Tvm_GetKelvraData(h, 2, 0, reg, b.data(), n + 1), -30110);
}

// In this table -30002 stands for a bad argument and -30012 for a missing handle. Rows that have
// both faults, such as length 0 with a null handle, expect -30002, and that is what fixes the
// order of the checks.
TEST_F(TvmApiStatsTest, ArgumentsBeforeTheHandle)
{
    tvm_t h = make("me");
    char buffer[TVM_STATS_BUFFER];
    int cookie = 0;
    struct Case {
        const char *name;
        std::function<int()> call;
        int expected;
    };
    // The lambdas hold references to the locals above, so the table may not outlive this function.
    const std::vector<Case> cases = {
        {"kelvra data, no buffer", [&] { return Tvm_GetKelvraData(h, 2, 0, 0, nullptr, 10); }, -30002},
        {"kelvra data, length 0", [&] { return Tvm_GetKelvraData(nullptr, 2, 0, 0, buffer, 0); }, -30002},
        {"kelvra data, no handle", [&] { return Tvm_GetKelvraData(nullptr, 2, 0, 0, buffer, 10); }, -30012},
        {"subscribe code 0", [&] { return Tvm_KelvraSubscribeEvent(nullptr, &cookie, 0); }, -30002},
        {"subscribe no cookie", [&] { return Tvm_KelvraSubscribeEvent(h, nullptr, 5); }, -30002},
        {"subscribe no handle", [&] { return Tvm_KelvraSubscribeEvent(nullptr, &cookie, 5); }, -30012},
        {"unsubscribe no cookie", [&] { return Tvm_KelvraUnsubscribeEvent(h, nullptr, 5); }, -30002},
        {"callback no cookie", [&] { return Tvm_KelvraSetCallback(h, nullptr, nullptr, 0, 0); }, -30002},
        {"statistics no handle", [&] { return Tvm_GetStatistics(nullptr, "me", buffer); }, -30012},
        {"network no handle", [&] { return Tvm_GetNetworkStatistics(nullptr, "me", buffer); }, -30012},
        {"config no buffer", [&] { return Tvm_GetConfigStatistics(h, nullptr); }, -30002},
        {"json no handle", [&] { return Tvm_GetJsonStats(nullptr, buffer); }, -30012},
        {"register no handle", [&] { return Tvm_KelvraRegister(nullptr); }, -30012},
        {"record no handle", [&] { return Tvm_StartRecord(nullptr, "a.mp4", 1, 1); }, -30012},
        {"network without channel", [&] { return Tvm_GetNetworkStatistics(h, "me", buffer); }, -30007},
        {"merge statistics of nothing", [&] { return Tvm_GetStatistics(h, "nobody", buffer); }, -30124},
    };
    for (const Case &c : cases) {
        // Written anew for each row, so the check after the loop speaks for the last row: a
        // statistics call refused with -30124 still ends with an empty buffer.
        buffer[0] = 'z';
        EXPECT_EQ(c.call(), c.expected) << c.name;
    }
    EXPECT_EQ(buffer[0], 0);
    // The same handle works normally after all the refusals.
    EXPECT_EQ(Tvm_GetStatistics(h, "me", buffer), 0);
    EXPECT_EQ(std::string(buffer), client->Local().GetStatistics(false));
    EXPECT_EQ(Tvm_GetConfigStatistics(h, buffer), 0);
    EXPECT_EQ(Tvm_KelvraSetCallback(h, &cookie, nullptr, 0, 0), 0);
}

// Delivery has no state of its own: starting it sets the local actor's recording state, its
// figures are asked for with the URL in place of an actor's name, and stopping it ends the
// recording.
TEST_F(TvmApiStatsTest, DeliveryIsARecordingOfTheUrl)
{
    tvm_t h = make("me");
    char buffer[TVM_STATS_BUFFER];
    const std::string url = "rtmp://127.0.0.1/live/a";
    ASSERT_EQ(Tvm_StartDelivery(h, url.c_str()), 0);
    EXPECT_TRUE(client->Local().Recording());
    EXPECT_EQ(Tvm_GetStatistics(h, url.c_str(), buffer), 0);
    EXPECT_NE(std::string(buffer).find("RTMP/Record Stats:"), std::string::npos) << buffer;
    EXPECT_EQ(Tvm_StopDelivery(h), 0);
    EXPECT_FALSE(client->Local().Recording());
    // A null argument is taken as the empty string, so both calls must give the same answer.
    EXPECT_EQ(Tvm_PublishMergedVideo(h, nullptr), client->Local().PublishMergedVideo(""));
}

TEST_F(TvmApiStatsTest, PipelineWithAndWithoutAHandle)
{
    tvm_t h = make("me");
    // Adding an actor without a handle answers 0 and makes no engine call, unlike the operations
    // in the table below, which do reach the engine without one.
    EXPECT_EQ(Tvm_MediaAddActor(nullptr, "a", true, false, false, true, true), 0);
    EXPECT_TRUE(dbl().take().empty());
    struct Case {
        const char *call;
        std::function<int(tvm_t)> fn;
    };
    const std::vector<Case> cases = {
        {"Mvd_MediaAddStream(", [](tvm_t c) { return Tvm_MediaAddStream(c, 2, "u"); }},
        {"Mvd_MediaStartStream(", [](tvm_t c) { return Tvm_MediaStartStream(c, 3, true); }},
        {"Mvd_MediaStartAllStream(", [](tvm_t c) { return Tvm_MediaStartAllStream(c, true); }},
        {"Mvd_MediaDeleteProcess(", [](tvm_t c) { return Tvm_MediaDeleteProcess(c, 4); }},
        {"Mvd_MediaStartProcess(", [](tvm_t c) { return Tvm_MediaStartProcess(c, 4); }},
        {"Mvd_MediaProcessRegisterTrack(", [](tvm_t c) { return Tvm_MediaProcessRegisterTrack(c, 4, 5); }},
        {"Mvd_MediaProcessDeRegisterTrack(", [](tvm_t c) { return Tvm_MediaProcessDeRegisterTrack(c, 4, 5); }},
        {"Mvd_MediaDeleteOutput(", [](tvm_t c) { return Tvm_MediaDeleteOutput(c, 6); }},
        {"Mvd_MediaDeleteStream(", [](tvm_t c) { return Tvm_MediaDeleteStream(c, 3); }},
        {"Mvd_MediaStop(", [](tvm_t c) { return Tvm_MediaStop(c); }},
    };
    for (const Case &c : cases) {
        c.fn(nullptr);
        // Without a handle the wrapper calls the engine directly with -1 as the first argument, so
        // the prefix becomes for instance "Mvd_MediaStop(-1".
        EXPECT_TRUE(calledWith(dbl().take(), std::string(c.call) + "-1")) << c.call << " without a handle";
        // With a handle the stream manager decides (a stream it does not know is not started).
        c.fn(h);
        if (std::string(c.call) != "Mvd_MediaStartStream(") {
            EXPECT_TRUE(calledWith(dbl().take(), c.call)) << c.call << " with a handle";
        }
        // Needed for the start-stream row, whose calls were not taken above; they would otherwise
        // be found in the next row's check.
        dbl().take();
    }
    // The engine's own code is not passed on: -7 comes back as the general -30004.
    dbl().setResult("Mvd_MediaStartProcess", -7);
    EXPECT_EQ(Tvm_MediaStartProcess(nullptr, 4), -30004);
}

// The microphone test's open answers a stream id; the rest is the double's.
decltype(&::Mvc_Open) g_open = nullptr;
// Runs the double's open first, so the call is still recorded and a result set for it still
// counts. The id is written on success only; 42 is what the later Mvc_Close check looks for.
int openWithId(const char *ip, uint16_t port, uint32_t *id)
{
    const int r = g_open(ip, port, id);
    if (r == 0)
        *id = 42;
    return r;
}

TEST_F(TvmApiStatsTest, DeviceTests)
{
    struct Format {
        const char *path;
        int format;
    };
    // The last extension decides the format: "a.pcm.amr" gives 8 as amr, not 1 as pcm. Each row
    // must stop its test, because a second start answers -30108 while one runs.
    for (const Format &f : std::vector<Format>{{"a.ilbc", 7}, {"a.pcm.amr", 8}, {"a.pcm", 1}, {"a.wav", 2}}) {
        ASSERT_EQ(Tvm_StartTest(2, f.path), 0) << f.path;
        EXPECT_TRUE(calledWith(dbl().take(), "Mvc_SndPlayStartX(\"" + std::string(f.path) + "\"," +
                                                 std::to_string(f.format) + ","))
            << f.path;
        EXPECT_EQ(Tvm_StartTest(2, f.path), -30108);
        EXPECT_EQ(Tvm_StopTest(2), 0);
    }
    // Test 2 needs a path, and null and empty are refused alike. Test 3 starts without one, and 9
    // is not a known test.
    EXPECT_EQ(Tvm_StartTest(2, ""), -30009);
    EXPECT_EQ(Tvm_StartTest(2, nullptr), -30009);
    EXPECT_EQ(Tvm_StartTest(3, nullptr), 0);
    EXPECT_EQ(Tvm_StartTest(9, nullptr), -30002);

    // A copy of the current table with one entry replaced; the old entry is kept for openWithId to
    // call. install() at the end puts the double's table back before this local one goes out of
    // scope.
    tvmc::MmeApi api = tvmc::mmeApi();
    g_open = api.Mvc_Open;
    api.Mvc_Open = openWithId;
    tvmc::setMmeApi(&api);
    ASSERT_EQ(Tvm_StartTest(1, nullptr), 0);
    EXPECT_EQ(Tvm_StartTest(1, nullptr), -30108);
    EXPECT_EQ(Tvm_StopTest(1), 0);
    EXPECT_TRUE(calledWith(dbl().take(), "Mvc_Close(42)"));
    EXPECT_EQ(Tvm_StartTest(1, nullptr), 0);
    EXPECT_EQ(Tvm_StopTest(1), 0);
    // One step fails per pass and the start answers -30004 each time. If Mvc_GetCdc fails, the
    // stream is already open, so Mvc_SetRec is still called and stream 42 is closed. If Mvc_Open
    // itself fails there is no id, and neither call is made.
    for (const char *step : {"Mvc_Open", "Mvc_GetCdc", "Mvc_SetCdc", "Mvc_SetRmtAddr", "Mvc_SetSendPayload",
                             "Mvc_SetRecv", "Mvc_SetSend", "Mvc_SetPlay", "Mvc_SetRec"}) {
        dbl().take();
        dbl().setResult(step, -1);
        EXPECT_EQ(Tvm_StartTest(1, nullptr), -30004) << step;
        const std::vector<std::string> calls = dbl().take();
        EXPECT_EQ(calledWith(calls, "Mvc_Close(42)"), std::string(step) != "Mvc_Open") << step;
        // Every step is made whatever an earlier one answered.
        EXPECT_EQ(calledWith(calls, "Mvc_SetRec("), std::string(step) != "Mvc_Open") << step;
        // Without this the next pass would run with two failing steps.
        dbl().setResult(step, 0);
    }
    // The level is a process-wide variable, so it is set back to 0 before the test ends.
    tvmc::_iMicVoiceLevel = 37;
    EXPECT_EQ(Tvm_DspGetMicLevel(), 37);
    // A positive engine result counts as a failure here too.
    dbl().setResult("Mvc_SpkGetLv", 1);
    EXPECT_EQ(Tvm_DspGetSpkLevel(), -30004);
    tvmc::_iMicVoiceLevel = 0;
    dbl().install();
}

} // namespace

namespace {

// Only its address matters: it gives the merge layout call something other than null to register.
int layout(uint32_t, uint32_t, tvmitem_t *, int, int)
{
    return 0;
}

// The handle's operations without a C wrapper reach the same engine calls
// as their targets, and the merge layout's result follows the engine's.
TEST_F(TvmApiStatsTest, OperationsWithoutWrappersAndTheMergeLayout)
{
    make("me");
    client->Local().update("r", 1, true, true);
    tvm_client_impl &c = *client;
    tvmc::StreamManager &sm = c.Streams();
    const uint32_t video = c.Local().VideoStream();
    // The local rows pass this id to the target directly, so there must be a real stream to
    // compare with.
    ASSERT_NE(video, 0u);
    struct Case {
        const char *name;
        std::function<int()> viaHandle, viaTarget;
    };
    // The first argument of the handle's methods picks the stream: true means the local video
    // stream, false means -1. Integer switches become bools on the way, so 1, 0, 1 in the text
    // style row must match true, false, true.
    const std::vector<Case> cases = {
        {"watermark path, local", [&] { return c.LoadWatermarkLibraries(true, "d"); },
         [&] { return sm.LoadWatermarkLibraries(true, video, "d"); }},
        {"watermark path, merged", [&] { return c.LoadWatermarkLibraries(false, "d"); },
         [&] { return sm.LoadWatermarkLibraries(false, -1, "d"); }},
        {"watermark state", [&] { return c.SetWatermarkState(false, 2); }, [&] { return sm.SetWatermarkState(false, -1, 2); }},
        {"text style", [&] { return c.SetTextWatermarkStyle(true, "f", 1, 2, 3, 1, 0, 1, 4); },
         [&] { return sm.SetTextWatermarkStyle(true, video, "f", 1, 2, 3, true, false, true, 4); }},
        {"text event", [&] { return c.SetOneTextWatermarkEvent(false, 1, 1, "t"); },
         [&] { return sm.SetOneTextWatermarkEvent(false, -1, 1, 1, "t"); }},
        {"timestamp", [&] { return c.SetTimestampWatermark(true, 1, "f", 2, 3, 4, 5, 6, 7, 1, 9); },
         [&] { return sm.SetTimestampWatermark(true, video, 1, "f", 2, 3, 4, 5, 6, 7, true, 9); }},
        {"picture", [&] { return c.SetOnePictureWatermark(false, 1, 1, "p.png", 0, 9, 3, 4); },
         [&] { return sm.SetOnePictureWatermark(false, -1, 1, 1, "p.png", 0, 9, 3, 4); }},
    };
    for (const Case &k : cases) {
        dbl().take();
        const int r = k.viaHandle();
        // Taken before the target runs, so that the two recordings stay apart. The later check
        // that this one is not empty keeps two silent paths from passing as equal.
        const std::vector<std::string> handle = dbl().take();
        EXPECT_EQ(r, k.viaTarget()) << k.name;
        EXPECT_EQ(handle, dbl().take()) << k.name;
        EXPECT_FALSE(handle.empty()) << k.name;
    }
    EXPECT_EQ(c.SetMediaRecordMute(1), sm.SetMediaRecordMute(true));
    EXPECT_EQ(c.GetActorAudioVolume("nobody"), -30008);
    EXPECT_EQ(c.GetActorAudioVolume("me"), 0);

    EXPECT_EQ(Tvm_SetMergeLayout(layout), 0);
    EXPECT_TRUE(calledWith(dbl().take(), "Mvd_SetSendLayout(fn)"));
    // Any engine result but 0 becomes -30004, the positive 2 as well as -1, and it makes no
    // difference whether a layout or null is being set.
    dbl().setResult("Mvd_SetSendLayout", -1);
    EXPECT_EQ(Tvm_SetMergeLayout(layout), -30004);
    dbl().setResult("Mvd_SetSendLayout", 2);
    EXPECT_EQ(Tvm_SetMergeLayout(nullptr), -30004);
}

} // namespace
