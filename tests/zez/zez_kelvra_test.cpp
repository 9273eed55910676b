// wexo:sanitize
#include "tests/zez/zez_test_util.h"

#include <string>
#include <vector>

#include "modules/audio_processing/aec/echo_cancellation.h"
#include "modules/interface/quality_event_recorder.h"
#include "tests/support/test_support.h"

using zeztest::ZezTest;

namespace {

class ZezKelvra : public ZezTest {
protected:
    void SetUp() override
    {
        ZezTest::SetUp();
        clock_.makeCurrent();
        zez::kelvraSetClock(wexo::test::FakeClock::currentNowMs);
    }
    std::string data(int severity, int flags, int id = 0)
    {
        const char *s = Zez_GetKelvraData(severity, flags, id);
        return s ? s : "<null>";
    }
    wexo::test::FakeClock clock_{1'700'000'000'000};
};

struct Seen {
    std::vector<std::pair<unsigned, std::string>> calls;
};
Seen g_seen;

void onEvent(void *, unsigned code, const char *extend, int len)
{
    g_seen.calls.emplace_back(code, extend ? std::string(extend, static_cast<size_t>(len)) : "<null>");
}

} // namespace

TEST_F(ZezKelvra, DedupStoresOnceButCallsBackEveryTime)
{
    g_seen.calls.clear();
    int key;
    ASSERT_EQ(Zez_KelvraSetCallback(&key, onEvent, 0, 1), 0); // all warnings
    EXPECT_EQ(Zez_KelvraRecordEvent(1, 0, 157, 0, 1), 1);
    clock_.advanceMs(4000);
    EXPECT_EQ(Zez_KelvraRecordEvent(1, 0, 157, 0, 1), 0);
    EXPECT_EQ(g_seen.calls.size(), 2u);
    EXPECT_EQ(Zez_KelvraRecordEvent(1, 0, 157, 0, 0), 1); // without the flag it is stored
    clock_.advanceMs(1001);
    EXPECT_EQ(Zez_KelvraRecordEvent(1, 0, 157, 0, 1), 0); // the second one is only 1001 ms old
    clock_.advanceMs(5000);
    EXPECT_EQ(Zez_KelvraRecordEvent(1, 1, 157, 42, 1), 1);
    EXPECT_EQ(g_seen.calls.back().second, "42");
    EXPECT_EQ(Zez_KelvraRecordEvent(0, 0, 157, 0, 0), 0); // disabled
    EXPECT_EQ(logsWith("1 = ULMA: event_code 157, extend_info 42.").size(), 1u);
    EXPECT_EQ(logsWith("0 = ULMA: event_code 157.").size(), 2u);
    int empty[1] = {0};
    EXPECT_EQ(Zez_KelvraRecord(empty, empty, 0, 0), ZEZ_ERR_INVALID_ARG); // no ids: refused
}

TEST_F(ZezKelvra, SubscribersReadIndependentlyAndBySeverity)
{
    Zez_KelvraRecordEvent(1, 0, 200, 0, 0);   // error
    Zez_KelvraRecordEvent(1, 1, 157, 7, 0);   // warning with extend info
    Zez_KelvraRecordEvent(1, 0, 161, 0, 0);   // info
    int ids[3] = {-2, 0, 0};
    const char *texts[3] = {"-1", "266", "zez.builtin.H264.encoder"};
    Zez_KelvraRecordText(ids, texts, 3, 0);
    std::string t0 = std::to_string(clock_.nowMs());
    EXPECT_EQ(data(2, 2), "{\"ce_event_zez\":[{\"event_code\":\"E200\",\"timestamp\":" + t0 +
                              "},{\"event_code\":\"W157\",\"extend_info\":7,\"timestamp\":" + t0 +
                              "},{\"event_code\":\"I161\",\"timestamp\":" + t0 +
                              "},{\"event_code\":\"I266\",\"extend_info\":\"zez.builtin.H264.encoder\",\"timestamp\":" +
                              t0 + "}]}");
    EXPECT_EQ(data(2, 2), "{\"ce_event_zez\":[]}"); // nothing new for subscriber 0
    int sub = Zez_KelvraRegister();
    ASSERT_EQ(sub, 1);
    EXPECT_EQ(data(0, 2, sub), "{\"ce_event_zez\":[{\"event_code\":\"E200\",\"timestamp\":" + t0 + "}]}");
    clock_.advanceMs(10);
    Zez_KelvraRecordEvent(1, 0, 100, 0, 0);
    EXPECT_NE(data(0, 2, sub).find("E100"), std::string::npos);
    EXPECT_NE(data(0, 2, 0).find("E100"), std::string::npos);
    EXPECT_EQ(data(2, 0), "");
    char code[16], msg[2048];
    EXPECT_EQ(data(2, 2, 11), "<null>");
    EXPECT_EQ(Zez_GetLastError(code, msg), 10101);
    EXPECT_STREQ(msg, "Zez_GetKelvraData(2, 2, 11): invalid id");
    EXPECT_EQ(data(2, 2, 5), "<null>");
    EXPECT_EQ(Zez_GetLastError(code, msg), 10102);
    EXPECT_STREQ(msg, "Zez_GetKelvraData(2, 2, 5): not register");
}

TEST_F(ZezKelvra, DeviceValuesAreAveragedWhileFresh)
{
    int ids[3] = {1, 2, 3};
    int cam[3] = {1280, 720, 90};
    Zez_KelvraRecordByDeviceId(ids, cam, 3, "cam\"0");
    int other[3] = {640, 480, 0};
    Zez_KelvraRecordByDeviceId(ids, other, 3, "cam1");
    EXPECT_EQ(data(2, 1),
              "{\"cs_v_cap_w_list\":[{\"id\":\"cam\\\"0\",\"val\":1280},{\"id\":\"cam1\",\"val\":640}],\"cs_v_cap_w\":960,"
              "\"cs_v_cap_h_list\":[{\"id\":\"cam\\\"0\",\"val\":720},{\"id\":\"cam1\",\"val\":480}],\"cs_v_cap_h\":600,"
              "\"cs_v_cap_angle_list\":[{\"id\":\"cam\\\"0\",\"val\":90},{\"id\":\"cam1\",\"val\":0}],\"cs_v_cap_angle\":45}");
    clock_.advanceMs(6000);
    EXPECT_EQ(data(2, 1), "");
    EXPECT_EQ(data(2, 3), "{\"ce_event_zez\":[]}");
}

TEST_F(ZezKelvra, SingleValuesReachEachSubscriberOnce)
{
    int sub = Zez_KelvraRegister();
    int ids[2] = {6, 9};
    int values[2] = {3, 1};
    Zez_KelvraRecord(ids, values, 2, 0);
    EXPECT_EQ(data(1, 1), "");                   // severity below 2 gets no single values
    EXPECT_EQ(data(2, 1), "{\"cc_a_mode\":3}");  // and the value is still waiting
    EXPECT_EQ(data(2, 1), "");
    EXPECT_EQ(data(2, 1, sub), "{\"cc_a_mode\":3}");
    EXPECT_EQ(data(2, 1, sub), "");
    values[0] = 4;
    Zez_KelvraRecord(ids, values, 1, 0);
    EXPECT_EQ(data(2, 1), "{\"cc_a_mode\":4}");
}

TEST_F(ZezKelvra, StoreIsBoundedAndSubscribersLimited)
{
    for (int i = 0; i < 128; i++)
        EXPECT_EQ(Zez_KelvraRecordEvent(1, 1, 161, i, 0), 1);
    EXPECT_EQ(Zez_KelvraRecordEvent(1, 1, 161, 128, 0), 0); // the 129th within 10 s
    clock_.advanceMs(10001);
    EXPECT_EQ(Zez_KelvraRecordEvent(1, 1, 161, 129, 0), 1); // old ones make room
    std::string all = data(2, 2);
    EXPECT_EQ(all.find("\"extend_info\":0,"), std::string::npos);
    EXPECT_NE(all.find("\"extend_info\":129,"), std::string::npos);

    std::vector<int> got;
    for (int i = 0; i < 11; i++)
        got.push_back(Zez_KelvraRegister());
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ZEZ_ERR_KELVRA_FULL}));
    Zez_KelvraDeregister(4);
    EXPECT_EQ(Zez_KelvraRegister(), 4);
}

TEST_F(ZezKelvra, CallbackKeysAndCodes)
{
    g_seen.calls.clear();
    int key;
    EXPECT_EQ(Zez_KelvraSubscribeEvent(&key, 161), ZEZ_ERR_KELVRA_NO_KEY);
    EXPECT_EQ(Zez_KelvraSetCallback(nullptr, onEvent, 0, 0), ZEZ_ERR_INVALID_ARG);
    ASSERT_EQ(Zez_KelvraSetCallback(&key, onEvent, 1, 0), 0);
    EXPECT_EQ(Zez_KelvraSubscribeEvent(&key, 0), ZEZ_ERR_INVALID_ARG);
    EXPECT_EQ(Zez_KelvraSubscribeEvent(&key, 266), 0);
    int ids[3] = {-2, 0, 0};
    const char *texts[3] = {"-1", "266", "name"};
    Zez_KelvraRecordText(ids, texts, 3, 0);
    Zez_KelvraRecordEvent(1, 0, 161, 0, 0); // info, not subscribed
    Zez_KelvraRecordEvent(1, 0, 200, 0, 0); // error, all errors
    ASSERT_EQ(g_seen.calls.size(), 2u);
    EXPECT_EQ(g_seen.calls[0], (std::pair<unsigned, std::string>{266, "name"}));
    EXPECT_EQ(g_seen.calls[1], (std::pair<unsigned, std::string>{200, "<null>"}));
    EXPECT_EQ(Zez_KelvraUnsubscribeEvent(&key, -1), 0);
    Zez_KelvraRecordText(ids, texts, 3, 0);
    EXPECT_EQ(g_seen.calls.size(), 2u);
    EXPECT_EQ(Zez_KelvraSetCallback(&key, nullptr, 0, 0), 0);
    EXPECT_EQ(Zez_KelvraUnsubscribeEvent(&key, 266), ZEZ_ERR_KELVRA_NO_KEY);
}

TEST_F(ZezKelvra, TextsWithAnyCharacterStayValidJson)
{
    const std::string nasty = std::string("q\"b\\c\x01\n\t\x7f\xc3\xa9\xe2\x82\xac\xff end");
    int ids[3] = {-2, 0, 0};
    const char *texts[3] = {"-1", "107", nasty.c_str()};
    Zez_KelvraRecordText(ids, texts, 3, 0);
    std::string longText(600, 'x');
    longText[510] = '\xc3';
    longText[511] = '\xa9'; // a character across the 511-byte cut
    texts[2] = longText.c_str();
    Zez_KelvraRecordText(ids, texts, 3, 0);
    int dev[1] = {0};
    int val[1] = {50};
    Zez_KelvraRecordByDeviceId(dev, val, 1, nasty.c_str());
    std::string tooLong(512, 'd');
    Zez_KelvraRecordByDeviceId(dev, val, 1, tooLong.c_str()); // refused
    std::string all = data(2, 3);
    EXPECT_EQ(all.find(tooLong), std::string::npos);
    EXPECT_EQ(zeztest::checkJsonKeys({all}, {{"cs_a_vol_list", "cs_a_vol", "ce_event_zez"}}), "");
    auto r = zeztest::python("import json,sys\nd=json.loads(sys.stdin.read())\n"
        "print(repr(d['cs_a_vol_list'][0]['id']))\nprint(len(d['ce_event_zez'][1]['extend_info']))", all);
    EXPECT_EQ(r.out, "'q\"b\\\\c\\x01\\n\\t\\x7fé€ÿ end'\n510\n");
}

// The framework installs itself as the media engine's quality recorder when
// it starts: the echo canceller's event 115 (far frames piling up without
// capture frames) then lands in the Kelvra text, and no longer after it stops.
TEST_F(ZezKelvra, EngineEventsRecordedWhileTheFrameworkRuns)
{
    void *aec = nullptr;
    ASSERT_EQ(ruvedor::Aec_Create(&aec), 0);
    ASSERT_EQ(ruvedor::Aec_Init(aec, 16000, 16000), 0);
    ASSERT_EQ(ruvedor::Aec_SetConfig(aec, {0, 1, 0, 0, 0, 0, 0}), 0);
    std::vector<int16_t> far(160), near(160, 0), out(160);
    for (int i = 0; i < 160; i++)
        far[i] = static_cast<int16_t>(i % 16 < 8 ? 3000 : -3000);
    auto backlog = [&] {
        for (int i = 0; i < 10; i++) {
            ruvedor::Aec_BufferFarend(aec, far.data(), 160);
            ruvedor::Aec_Process(aec, near.data(), nullptr, out.data(), nullptr, 160, 60, 0);
        }
        for (int i = 0; i < 90; i++)
            ruvedor::Aec_BufferFarend(aec, far.data(), 160);
        ruvedor::Aec_Process(aec, near.data(), nullptr, out.data(), nullptr, 160, 60, 0);
    };

    Zez_OnIntialize();
    EXPECT_NE(ruvedor::RuveDor_GetQualityRecorder(), nullptr);
    backlog();
    const std::string all = data(0, 2);
    EXPECT_EQ(zeztest::checkJsonKeys({all}, {{"ce_event_zez"}}), "");
    auto r = zeztest::python("import json,sys\n"
                             "for e in json.loads(sys.stdin.read())['ce_event_zez']:\n"
                             "  print(e['event_code'], e['extend_info'] > 67 * 2 + 50)", all);
    EXPECT_EQ(r.out, "E115 True\n");
    EXPECT_EQ(logsWith("1 = ULMA: event_code 115, extend_info ").size(), 1u);

    Zez_OnTerminate();
    EXPECT_EQ(ruvedor::RuveDor_GetQualityRecorder(), nullptr);
    Zez_LogSetCallback(zeztest::logHook);
    clock_.advanceMs(6000);
    backlog();
    EXPECT_EQ(data(0, 2), "{\"ce_event_zez\":[]}");
    ruvedor::Aec_Free(aec);
}
