// wexo:sanitize
#include "tests/zez/zez_test_util.h"

#include <functional>
#include <string>
#include <vector>

using zeztest::ZezTest;

namespace {

// Drives the status and event calls with chosen device ids and checks what reaches the registered
// hooks. A table of calls covers codes, keys and escaping. A longer walk takes a camera and a
// microphone through request, first delivery, stop and restart, where the answer to a call depends
// on the calls before it. The hooks answer 7 for audio and 9 for video, so those results show that
// a listener was reached. The last test covers event names, the id length limit and errors without
// a listener.
class ZezEvents : public ZezTest {
protected:
    void SetUp() override
    {
        // The base fixture resets the process-wide tables and empties the capture, so the hooks go
        // in on a fresh state.
        ZezTest::SetUp();
        Zez_AudioSetListener(zeztest::audioHook);
        Zez_VideoSetListener(zeztest::videoHook);
    }
    // Starts a device of the kind by its first frame or buffer.
    void start(int kind, const char *id)
    {
        zez::DeviceStatus st;
        // The event with code 26 reports this 6 as its SourceType, although its call passes no
        // source type.
        st.sourceType = 6;
        zez::OnDeviceStarting(kind, id, st);
    }
};

// Holds a quote, a backslash, control characters and multi-byte UTF-8, so a mistake in escaping
// breaks the JSON or changes the text.
const std::string kNasty = std::string("c\"a\\m\x01\x1f\t\xc3\xa9\xe6\x97\xa5");

} // namespace

TEST_F(ZezEvents, EveryEventIsJsonWithItsKeysInOrder)
{
    const char *id = kNasty.c_str();
    start(EN_ZEZ_STUB_RENDER, id);
    struct Case {
        int code;
        std::function<void()> send;
        std::vector<std::string> keys;
    } cases[] = {
        {1, [&] { Zez_AudioInputRequestStart(id, 16000, 1, 1, -1); },
         {"AudioInput", "SamplingRate", "ChannelNumber", "AcousticEchoCancel", "AutoGainControl"}},
        {4, [&] { Zez_AudioOutputRequestStart(id, 48000, 2); }, {"AudioOutput", "SamplingRate", "ChannelNumber"}},
        {7, [&] { Zez_OnAudioErrorOccurred(10001, "bad \"%s\"", id); }, {"ErrorCode", "ErrorNumber", "AudioError"}},
        {8, [&] { Zez_AudioOutputStateChanged(id, 2); }, {"AudioOutput", "State"}},
        {10, [&] { Zez_AudioInputStateChanged(id, 1); }, {"AudioInput", "State"}},
        {20, [&] { Zez_VideoCaptureRequestStart(id, 640, 480, 30); }, {"Capture", "Width", "Height", "FrameRate"}},
        {25, [&] { Zez_VideoRenderRequestAdd(id, 2, 640, 480); }, {"Render", "SourceType", "Width", "Height"}},
        {26, [&] { Zez_OnVideoRenderDidReceived(id, 0x1234, 640, 480, 90); },
         {"Render", "SourceType", "Window", "Width", "Height", "Angle"}},
        {27, [&] { Zez_OnVideoRenderDidStarted(id, 1, 640, 480, 0); },
         {"Render", "SourceType", "Window", "Width", "Height", "Angle"}},
        {28, [&] { Zez_OnVideoRenderDidResized(id, 1, 640, 480, 0); },
         {"Render", "SourceType", "Window", "Width", "Height", "Angle"}},
        {29, [&] { Zez_OnVideoRenderRequestRemove(id, 1); }, {"Render", "SourceType", "Window"}},
        {30, [&] { Zez_VideoCaptureRequestChange(id, 320, 240, 15); }, {"Capture", "Width", "Height", "FrameRate"}},
        {31, [&] { Zez_OnVideoErrorOccurred2(12011, id, id); }, {"ErrorCode", "ErrorNumber", "VideoError"}},
        {32, [&] { Zez_OnVideoRenderDidMatch(id, 1, 3); }, {"Render", "SourceType", "Window", "Matching"}},
        {33, [&] { Zez_OnVideoCaptureStatus(id, -1, 80, 0); }, {"Capture", "Exposure", "Brightness", "Backlot"}},
        {35, [&] { Zez_BeautyInitError(id); }, {"InitError"}},
        {36, [&] { Zez_VideoCaptureStateChanged(id, 1); }, {"Capture", "State"}},
    };
    std::vector<std::string> texts;
    std::vector<std::vector<std::string>> keys;
    for (auto &c : cases) {
        // Emptied before each call, so the count of one below belongs to this case alone.
        clearCaptured();
        c.send();
        auto a = audioEvents(), v = videoEvents();
        // Codes below 20 must arrive at the audio hook and the others at the video hook; the other
        // list has to stay empty.
        auto &got = c.code < 20 ? a : v;
        // An assertion that ends the test, because got[0] is read next.
        ASSERT_EQ(got.size(), 1u) << c.code;
        EXPECT_EQ(got[0].code, c.code);
        EXPECT_EQ((c.code < 20 ? v : a).size(), 0u) << c.code;
        texts.push_back(got[0].json);
        // Both vectors grow together: checkJsonKeys pairs them by index, and the fixed indexes
        // below follow the order of the table.
        keys.push_back(c.keys);
    }
    EXPECT_EQ(zeztest::checkJsonKeys(texts, keys), "");
    // Index 7 is the row for code 26: the window 0x1234 is printed in decimal as 4660, and the 6
    // comes from start().
    EXPECT_NE(texts[7].find("\"SourceType\":6,\"Window\":4660,"), std::string::npos) << texts[7];
    EXPECT_NE(texts[2].find("{\"ErrorCode\":\"10001B08.\", \"ErrorNumber\":10001, \"AudioError\":"), std::string::npos);
    EXPECT_NE(texts[0].find("\"AudioInput\":\"c\\\"a\\\\m\\u0001\\u001f\\u0009\xc3\xa9"), std::string::npos)
        << texts[0];
    // The caller's text for event 40 goes out as it is.
    clearCaptured();
    Zez_VideoOnPermissionGranted("{\"granted\":1}");
    ASSERT_EQ(videoEvents().size(), 1u);
    EXPECT_EQ(videoEvents()[0].json, "{\"granted\":1}");
}

TEST_F(ZezEvents, RequestsFollowTheStatusTable)
{
    // The 9 is videoHook's return value, handed back as the result of the request.
    EXPECT_EQ(Zez_VideoCaptureRequestStart("cam", 640, 480, 30), 9);
    EXPECT_EQ(videoEvents().back().code, 20);
    EXPECT_EQ(Zez_VideoCaptureRequestStop("cam"), 0); // never delivered: nothing sent
    std::string pic(64 * 48 * 3 / 2, 0);
    int w = 64, h = 48;
    // The first frame marks the capture as started. With the earlier request that makes three
    // events: 20, 22 with the frame's own values, and 25.
    Zez_OnVideoCapture("cam", 2, 0, 0, &w, &h, reinterpret_cast<unsigned char *>(pic.data()), nullptr);
    auto ev = videoEvents(); // the start, then the preview's request for a view
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[1].code, 22);
    EXPECT_EQ(ev[2].code, 25);
    EXPECT_EQ(ev[1].json, "{\"Capture\":\"cam\",\"Face\":2,\"Width\":64,\"Height\":48,\"Angle\":0}");
    // With frames already arriving, another start request goes out as change event 30 instead of
    // 20.
    Zez_VideoCaptureRequestStart("cam", 640, 480, 30);
    EXPECT_EQ(videoEvents().back().code, 30);
    Zez_VideoCaptureRequestStop("cam");
    EXPECT_EQ(videoEvents().back().code, 21);
    // Reporting the stop ends the started state, which is why the next request is a plain start,
    // 20, again.
    Zez_OnVideoCaptureDidStop("cam");
    Zez_VideoCaptureRequestStart("cam", 640, 480, 30);
    EXPECT_EQ(videoEvents().back().code, 20);

    EXPECT_EQ(Zez_AudioInputRequestStop("mic"), 0);
    EXPECT_TRUE(audioEvents().empty());
    EXPECT_EQ(Zez_AudioInputRequestStart("mic", 16000, 1, 0, 0), 7);
    std::vector<int16_t> pcm(160, 100);
    // 160 samples of 16 bits make the 320 bytes passed as length. This first buffer moves the
    // microphone from requested to started.
    Zez_OnAudioInput("mic", 16000, 1, reinterpret_cast<unsigned char *>(pcm.data()), 320, nullptr, 0, 0, 0);
    EXPECT_EQ(audioEvents().back().code, 3);
    EXPECT_EQ(Zez_AudioInputRequestStart("mic", 16000, 1, 0, 0), 1); // started: dropped
    EXPECT_EQ(Zez_AudioInputRequestStop("mic"), 7);
    EXPECT_EQ(audioEvents().back().code, 2);
    Zez_OnAudioInputDidStop("mic");
    EXPECT_EQ(Zez_AudioInputRequestStop("mic"), 0);

    Zez_AudioSetListener(nullptr);
    // With no listener the request returns 0 rather than a hook's answer.
    EXPECT_EQ(Zez_AudioOutputRequestStart("spk", 48000, 2), 0);
    clearCaptured();
    // Null ids become error events. Only the video listener is still set, so one event is captured
    // and the audio error has to be found in the log.
    Zez_OnAudioOutputDidStop(nullptr);
    Zez_OnVideoCaptureDidStop(nullptr);
    ASSERT_EQ(videoEvents().size(), 1u);
    EXPECT_EQ(videoEvents()[0].json,
              "{\"ErrorCode\":\"10001B08.\", \"ErrorNumber\":10001, \"VideoError\":{\"type\":\"Camera\",\"detail\":\"invalid null inputId\"}}");
    EXPECT_EQ(logsWith("invalid null inputId").size(), 1u); // the audio one went to the log: no listener
}

TEST_F(ZezEvents, NamesAndRefusedIds)
{
    // The first four codes are gaps below 40 and 41 lies just above it; they share one fallback
    // name.
    for (int code : {0, 12, 23, 37, 41})
        EXPECT_STREQ(Zez_GetEventName(code), "ErrorUnknownEvt") << code;
    EXPECT_STREQ(Zez_GetEventName(40), "videoPermission");
    // The two trailing spaces belong to the name, here and for code 36, since the comparison is
    // exact.
    EXPECT_STREQ(Zez_GetEventName(9), "audioInputVolume  ");
    EXPECT_STREQ(Zez_GetEventName(36), "videoCapStatChanged  ");
    // Finds the limit from both sides: 512 characters are refused without an event, and after
    // pop_back 511 are accepted and answered with the hook's 9.
    std::string longId(512, 'x');
    EXPECT_EQ(Zez_VideoCaptureRequestChange(longId.c_str(), 1, 1, 1), ZEZ_ERR_INVALID_ARG);
    EXPECT_TRUE(videoEvents().empty());
    longId.pop_back();
    EXPECT_EQ(Zez_VideoCaptureRequestChange(longId.c_str(), 1, 1, 1), 9);
    // An error without a listener becomes an error line only.
    Zez_VideoSetListener(nullptr);
    clearCaptured();
    Zez_OnVideoErrorOccurred(12011, "{\"type\":\"Render\",\"detail\":\"%s\"}", "conversion");
    EXPECT_EQ(logsWith("{\"type\":\"Render\",\"detail\":\"conversion\"}").size(), 1u);
}
