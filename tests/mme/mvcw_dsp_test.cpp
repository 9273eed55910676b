// The voice adapter's audio-processing settings and hooks over the recording
// engine double: mode translations, store-while-off, the level scale,
// failures, and filters installed and removed while the engine calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mme/kelvra_mvcw.h"
#include "mme/mvc.h"
#include "mme/mvcw.h"
#include "mme/mvcw_engine.h"
#include "tests/mme/mvcw_double.h"

namespace wexo::test {
namespace {

using DspTest = AdapterTest;

TEST_F(DspTest, SettingsTranslateModesAndStoreWhileOff)
{
    ST_MVCW_ENV *e = Mvcw_LocateMgr();
    uint32_t id = openEN();
    struct Case {
        const char *what;
        std::function<int()> call;
        int result;
        Trace calls;
        std::function<bool()> stored;
    };
    std::vector<Case> cases = {
        {"AEC mode 2 while on", [&] { return a_->DspSetAecMode(2); }, 0,
         {"EnableBuiltInAEC(0)", "SetEcStatus(1,7)"}, [&] { return e->ucAecMode == 2; }},
        {"AEC mode 1 is the platform canceller", [&] { return a_->DspSetAecMode(1); }, 0,
         {"SetEcStatus(0,0)", "EnableBuiltInAEC(1)"}, [&] { return e->ucAecMode == 1; }},
        {"AEC mode 6 refused", [&] { return a_->DspSetAecMode(6); }, MVC_ERR_PARM, {"EnableBuiltInAEC(0)"},
         [&] { return e->ucAecMode == 1; }},
        {"AEC off", [&] { return a_->DspSetAecEnable(0); }, 0, {"EnableBuiltInAEC(0)", "SetEcStatus(0,0)"},
         [&] { return e->bAecEnable == 0; }},
        {"AEC mode 6 while off only stored", [&] { return a_->DspSetAecMode(6); }, 0, {},
         [&] { return e->ucAecMode == 6; }},
        {"AEC on with stored 6 takes 2", [&] { return a_->DspSetAecEnable(1); }, 0,
         {"EnableBuiltInAEC(0)", "SetEcStatus(1,7)"}, [&] { return e->ucAecMode == 2 && e->bAecEnable; }},
        {"AEC modes 0 3 4 5", [&] {
             int r = 0;
             for (uint8_t m : {0, 3, 4, 5})
                 r |= a_->DspSetAecMode(m);
             return r;
         }, 0,
         {"EnableBuiltInAEC(0)", "SetEcStatus(1,3)", "EnableBuiltInAEC(0)", "SetEcStatus(1,5)", "EnableBuiltInAEC(0)",
          "SetEcStatus(1,6)", "EnableBuiltInAEC(0)", "SetEcStatus(1,8)"},
         [&] { return e->ucAecMode == 5; }},
        {"ASC 3 stored, not sent", [&] { return a_->DspSetAecSelfCancellationMode(3); }, 0, {},
         [&] { return e->ucAscMode == 3; }},
        {"NLP 4 sent", [&] { return a_->DspSetAecNlpSuppLevel(4); }, 0, {"SetEcNlpSuppLevel(4)"},
         [&] { return e->ucNlpLevel == 4; }},
        {"ANR off", [&] { return a_->DspSetAnrEnable(0); }, 0, {"SetNsStatus(0,0)"},
         [&] { return e->bAnrEnable == 0; }},
        {"ANR mode 7 while off kept", [&] { return a_->DspSetAnrMode(7); }, 0, {}, [&] { return e->ucAnrMode == 7; }},
        {"ANR on resets the mode to 0", [&] { return a_->DspSetAnrEnable(1); }, 0, {"SetNsStatus(1,3)"},
         [&] { return e->ucAnrMode == 0 && e->bAnrEnable; }},
        {"ANR mode 3 while on", [&] { return a_->DspSetAnrMode(3); }, 0, {"SetNsStatus(1,6)"},
         [&] { return e->ucAnrMode == 3; }},
        {"ANR mode 4 refused", [&] { return a_->DspSetAnrMode(4); }, MVC_ERR_PARM, {},
         [&] { return e->ucAnrMode == 3; }},
        {"AGC mode 1: engine off, platform on", [&] { return a_->DspSetAgcMode(1); }, 0,
         {"SetAgcStatus(0,0)", "SetAGC(1)"}, [&] { return e->ucAgcMode == 1; }},
        {"AGC mode 3", [&] { return a_->DspSetAgcMode(3); }, 0, {"SetAGC(0)", "SetAgcStatus(1,4)"},
         [&] { return e->ucAgcMode == 3; }},
        {"AGC mode 5 refused", [&] { return a_->DspSetAgcMode(5); }, MVC_ERR_PARM, {"SetAGC(0)"},
         [&] { return e->ucAgcMode == 3; }},
        {"AGC off", [&] { return a_->DspSetAgcEnable(0); }, 0, {"SetAGC(0)", "SetAgcStatus(0,0)"},
         [&] { return e->bAgcEnable == 0; }},
        {"AGC mode 0 while off only stored", [&] { return a_->DspSetAgcMode(0); }, 0, {},
         [&] { return e->ucAgcMode == 0; }},
        {"AGC on", [&] { return a_->DspSetAgcEnable(1); }, 0, {"SetAGC(0)", "SetAgcStatus(1,2)"},
         [&] { return e->bAgcEnable == 1; }},
        {"AGC target keeps the gain", [&] { return a_->DspSetAgcTgt(9); }, 0,
         {"GetAgcConfig()", "SetAgcConfig(9,12)"}, [] { return true; }},
        {"RX ANR on", [&] { return a_->DspSetRxAnrEnable(id, 1); }, 0, {"SetRxNsStatus(1,1,3)"},
         [&] { return rec(id)->bRxAnrEnable == 1; }},
        {"RX ANR mode 2", [&] { return a_->DspSetRxAnrMode(id, 2); }, 0, {"SetRxNsStatus(1,1,5)"},
         [&] { return rec(id)->ucRxAnrMode == 2; }},
        {"RX AGC mode while off only stored", [&] { return a_->DspSetRxAgcMode(id, 7); }, 0, {},
         [&] { return rec(id)->ucRxAgcMode == 7; }},
        {"RX AGC on resets mode 7 to 0", [&] { return a_->DspSetRxAgcEnable(id, 1); }, 0,
         {"SetRxAgcStatus(1,1,4)"}, [&] { return rec(id)->ucRxAgcMode == 0; }},
        {"RX AGC mode 1", [&] { return a_->DspSetRxAgcMode(id, 1); }, 0, {"SetRxAgcStatus(1,1,3)"},
         [&] { return rec(id)->ucRxAgcMode == 1; }},
        {"RX AGC mode 2 refused while on", [&] { return a_->DspSetRxAgcMode(id, 2); }, MVC_ERR_PARM, {},
         [&] { return rec(id)->ucRxAgcMode == 1; }},
        {"VAD mode while off only stored", [&] { return a_->DspSetVadMode(id, 2); }, 0, {},
         [&] { return rec(id)->ucVadMode == 2 && !rec(id)->bVadEnable; }},
        {"VAD on uses the stored mode", [&] { return a_->DspSetVadEnable(id, 1); }, 0, {"SetVADStatus(1,1,2,0)"},
         [&] { return rec(id)->bVadEnable == 1; }},
        {"VAD mode 9 while on, at most 3", [&] { return a_->DspSetVadMode(id, 9); }, 0, {"SetVADStatus(1,1,3,0)"},
         [&] { return rec(id)->ucVadMode == 9; }},
        {"unknown stream", [&] { return a_->DspSetVadMode(77, 1); }, MVC_ERR_STRM_ID, {}, [] { return true; }},
    };
    voe().outs["GetAgcConfig#1"] = 12;
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(voe().take(), c.calls);
        EXPECT_TRUE(c.stored());
    }
}

TEST_F(DspTest, EngineFailuresLeaveTheStoredValueAndSuspendedStreamsOnlyStore)
{
    ST_MVCW_ENV *e = Mvcw_LocateMgr();
    voe().fail["SetEcStatus"] = -1;
    voe().lastError = 8077;
    const uint8_t before = e->ucAecMode;
    EXPECT_EQ(a_->DspSetAecMode(3), MVC_ERR_ENGINE);
    EXPECT_EQ(e->ucAecMode, before);
    EXPECT_EQ(lastMsg(), "8077B07. SetEcStatus");
    EXPECT_TRUE(logHas("DspSetAecMode SetEcStatus Error 8077"));
    voe().fail.clear();
    voe().lastError = 0;
    // A failure whose result is ignored leaves no trace.
    voe().fail["EnableBuiltInAEC"] = -1;
    EXPECT_EQ(a_->DspSetAecMode(3), 0);
    voe().fail.clear();

    uint32_t id = openEN(1);
    voe().take();
    EXPECT_EQ(a_->DspSetRxAnrEnable(id, 1), 0);
    EXPECT_EQ(a_->DspSetVadEnable(id, 1), 0);
    EXPECT_EQ(a_->SpkSetScale(id, 0.5f), 0);
    EXPECT_EQ(voe().take(), Trace{});
    EXPECT_TRUE(logHas("DspSetVadEnable when suspended."));
    float f = 0;
    EXPECT_EQ(a_->SpkGetScale(id, &f), MVC_ERR_NO_CHANNEL);
    EXPECT_EQ(a_->MicGetScale(id, &f), MVC_ERR_NO_CHANNEL);
    uint32_t lv = 0;
    EXPECT_EQ(a_->SpkGetLv(id, &lv), MVC_ERR_NO_CHANNEL);
    EXPECT_EQ(a_->RecRegisterGeneralProcessObserver(id, 1, 2, 3, 1, 1), -1);
    // The resume applies what was stored.
    ASSERT_EQ(a_->ResumeStrm(rec(id)), 0);
    Trace t = voe().take();
    for (const char *c : {"SetRxNsStatus(1,1,3)", "SetVADStatus(1,1,0,0)", "SetChannelOutputVolumeScaling(1,0.5)"})
        EXPECT_NE(std::find(t.begin(), t.end(), c), t.end()) << c;
}

TEST_F(DspTest, LevelScaleAndGetters)
{
    struct {
        unsigned in, out;
    } levels[] = {{0, 0}, {8, 8}, {9, 9}, {31, 20}, {32, 25}, {63, 28}, {64, 33}, {32767, 100}};
    for (auto l : levels) {
        voe().outs["GetSpeechInputLevelFullRange#0"] = l.in;
        uint32_t lv = 999;
        EXPECT_EQ(a_->MicGetLv(&lv), 0);
        EXPECT_EQ(lv, l.out) << l.in;
    }
    // Through the C API: the table slot and its log.
    voe().outs["GetSpeechOutputLevelFullRange#0"] = 32;
    uint32_t lv = 0;
    EXPECT_EQ(Mvc_SpkGetLv(0xFFFFFFFFu, &lv), 0);
    EXPECT_EQ(lv, 25u);
    voe().outs["GetNoiseLevel#0"] = 41.9;
    voe().outs["GetNoiseLevel#1"] = 12.2;
    uint16_t noise = 0, snr = 0;
    EXPECT_EQ(a_->DspGetAnrNoiseLevel(&noise, &snr), 0);
    EXPECT_EQ(noise, 41);
    EXPECT_EQ(snr, 12);
    voe().fail["GetEcDelayMetrics"] = -1;
    int d = 5;
    EXPECT_EQ(a_->DspGetAecDelay(&d), MVC_ERR_ENGINE);
    EXPECT_EQ(d, 5);
}

TEST_F(DspTest, VadWritesStatisticsLinesAndSettingsReachTheQualityRecorder)
{
    uint32_t id = openEN();
    ST_MVCW_STRM *s = rec(id);
    // A statistics text of 60 blank lines in place of the empty template.
    std::string text;
    for (int i = 0; i < 60; i++)
        text += "line" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":" + std::string(27, ' ') + "\r\n";
    char *saved = s->pcStatText;
    s->pcStatText = text.data();
    ASSERT_EQ(a_->DspSetVadMode(id, 3), 0);
    ASSERT_EQ(a_->DspSetVadEnable(id, 1), 0);
    auto line = [&](int n) { return text.substr(static_cast<size_t>(n - 1) * 36 + 18, 16); };
    EXPECT_EQ(line(55), "on              ");
    EXPECT_EQ(line(56), "High            ");
    ASSERT_EQ(a_->DspSetVadMode(id, 1), 0);
    EXPECT_EQ(line(56), "Low             ");
    ASSERT_EQ(a_->DspSetVadEnable(id, 0), 0);
    EXPECT_EQ(line(55), "off             ");
    s->pcStatText = saved;

    // Global settings go to sending streams; the per-stream ones to the stream.
    ASSERT_EQ(a_->SetSend(id, 1), 0);
    s->pKelvra->GetKelvraData(2, 1, 0);
    ASSERT_EQ(a_->DspSetAecSingletalkSuppMode(2), 0);
    ASSERT_EQ(a_->DspSetRxAnrEnable(id, 1), 0);
    std::string data = s->pKelvra->GetKelvraData(2, 1, 0);
    EXPECT_NE(data.find("\"cc_sts\":2"), std::string::npos) << data;
    EXPECT_NE(data.find("\"cc_rx_anr\":1"), std::string::npos) << data;
}

// Filters: a stream's playout filter sees the engine's buffer in place; the
// same callback only changes the cookie; null removes the hook.
std::atomic<int> g_filterCalls{0};
std::atomic<unsigned long> g_filterCookie{0};
void zeroFilter(unsigned long cookie, uint32_t, int16_t *p, int bytes, int, int)
{
    g_filterCookie = cookie;
    g_filterCalls++;
    for (int i = 0; i < bytes / 2; i++)
        p[i] = 0;
}
void otherFilter(unsigned long, uint32_t, int16_t *, int, int, int)
{
    g_filterCalls++;
}

TEST_F(DspTest, FiltersRegisterReplaceAndRemove)
{
    uint32_t id = openEN();
    g_filterCalls = 0;
    ASSERT_EQ(Mvc_SetPlayoutFilter(id, zeroFilter, 7), 0);
    EXPECT_EQ(voe().take(), Trace{"RegisterExternalMediaProcessing(1,0)"});
    ASSERT_EQ(Mvc_SetPlayoutFilter(id, zeroFilter, 8), 0);
    EXPECT_EQ(voe().take(), Trace{});
    int16_t buf[320];
    std::fill(buf, buf + 320, 1000);
    a_->Process(1, ruvedor::kPlaybackPerChannel, buf, 160, 16000, 2);
    EXPECT_EQ(g_filterCookie.load(), 8u);
    EXPECT_EQ(buf[319], 0); // the whole stereo buffer
    a_->Process(1, ruvedor::kRecordingPerChannel, buf, 160, 16000, 1); // no record filter
    a_->Process(9, ruvedor::kPlaybackPerChannel, buf, 160, 16000, 1);  // no stream
    a_->Process(1, static_cast<ruvedor::ProcessingTypes>(4), buf, 160, 16000, 1);
    EXPECT_EQ(g_filterCalls.load(), 1);

    ASSERT_EQ(Mvc_SetPlayoutFilter(id, otherFilter, 9), 0);
    EXPECT_EQ(voe().take(), (Trace{"DeRegisterExternalMediaProcessing(1,0)", "RegisterExternalMediaProcessing(1,0)"}));
    ASSERT_EQ(Mvc_SetPlayoutFilter(id, nullptr, 0), 0);
    EXPECT_EQ(voe().take(), Trace{"DeRegisterExternalMediaProcessing(1,0)"});
    a_->Process(1, ruvedor::kPlaybackPerChannel, buf, 160, 16000, 1);
    EXPECT_EQ(g_filterCalls.load(), 1);

    // The global record filter: channel -1, type 3, stream id -1.
    voe().fail["RegisterExternalMediaProcessing"] = -1;
    EXPECT_EQ(Mvc_SetRecordFilter(0xFFFFFFFFu, zeroFilter, 1), MVC_ERR_ENGINE);
    EXPECT_EQ(Mvc_CfgLocate()->pstAdpEnv->stGlobalRecFilter.pfnFilter, nullptr);
    voe().fail.clear();
    ASSERT_EQ(Mvc_SetRecordFilter(0xFFFFFFFFu, zeroFilter, 1), 0);
    EXPECT_EQ(voe().take().back(), "RegisterExternalMediaProcessing(-1,3)");
    a_->Process(-1, ruvedor::kRecordingAllChannelsMixed, buf, 160, 16000, 1);
    EXPECT_EQ(g_filterCalls.load(), 2);
}

// Engine threads run the filters while the caller installs and removes
// them: after a removal returns, the old callback is never running.
std::atomic<bool> g_removed{false};
std::atomic<int> g_lateCalls{0};
void watchFilter(unsigned long, uint32_t, int16_t *, int, int, int)
{
    if (g_removed)
        g_lateCalls++;
}

TEST_F(DspTest, FiltersChangeWhileTheEngineCallsThem)
{
    uint32_t id = openEN();
    std::atomic<bool> stop{false};
    std::vector<std::thread> engine;
    for (int k = 0; k < 3; k++)
        engine.emplace_back([&, k] {
            int16_t buf[160] = {};
            while (!stop)
                a_->Process(k == 2 ? -1 : 1, k == 0   ? ruvedor::kPlaybackPerChannel
                                             : k == 1 ? ruvedor::kRecordingPerChannel
                                                      : ruvedor::kPlaybackAllChannelsMixed,
                            buf, 160, 16000, 1);
        });
    for (int i = 0; i < 300; i++) {
        g_removed = false;
        ASSERT_EQ(a_->SetPlayoutFilter(id, watchFilter, static_cast<unsigned long>(i)), 0);
        ASSERT_EQ(a_->SetRecordFilter(id, watchFilter, 0), 0);
        ASSERT_EQ(a_->SetPlayoutFilter(0xFFFFFFFFu, watchFilter, 0), 0);
        ASSERT_EQ(a_->SetPlayoutFilter(id, nullptr, 0), 0);
        ASSERT_EQ(a_->SetRecordFilter(id, nullptr, 0), 0);
        ASSERT_EQ(a_->SetPlayoutFilter(0xFFFFFFFFu, nullptr, 0), 0);
        g_removed = true;
    }
    stop = true;
    for (auto &t : engine)
        t.join();
    EXPECT_EQ(g_lateCalls.load(), 0);
}

void apmOut(void *, int, int, const int16_t *, int) {}

TEST_F(DspTest, ProcessObserversAndDataOutput)
{
    ASSERT_EQ(a_->SetApmDataOutput(apmOut, this), 0);
    ASSERT_EQ(a_->SetApmDataOutput(nullptr, nullptr), 0);
    EXPECT_EQ(voe().take(), (Trace{"DeRegisterAPMDataOutput()", "RegisterAPMDataOutput(1)",
                                   "DeRegisterAPMDataOutput()"}));
    uint32_t id = openEN();
    rec(id)->dwStatTicks = 9;
    voe().fail["RegisterGeneralProcessObserver"] = -1;
    EXPECT_EQ(a_->RecRegisterGeneralProcessObserver(id, 4, 5, 6, 1, 0), -1);
    EXPECT_EQ(rec(id)->dwStatTicks, 0u); // the periodic statistics log ends
    EXPECT_EQ(a_->RecDeRegisterGeneralProcessObserver(id, 1), 0);
    EXPECT_EQ(voe().take(), (Trace{"RegisterGeneralProcessObserver(1,4,5,6,1,0,0)",
                                   "DeRegisterGeneralProcessObserver(1,0,1)"}));
}

TEST_F(DspTest, SelfHelpCaptureOpensALoopbackStreamAndEndsWithTheEngineAnswer)
{
    voe().fail["RegisterGeneralProcessObserver"] = -1;
    voe().fail["DeRegisterGeneralProcessObserver"] = -1;
    EXPECT_EQ(a_->MediaSelfHelpCaptStart(1, 2, 3), -1);
    Trace t = voe().take();
    EXPECT_NE(std::find(t.begin(), t.end(), "SetLocalReceiver(1,37000,37001,127.0.0.1)"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "StartSend(1)"), t.end());
    EXPECT_EQ(t.back(), "RegisterGeneralProcessObserver(-1,1,2,3,0,1,0)");
    EXPECT_EQ(a_->MediaSelfHelpCaptStop(), -1);
    t = voe().take();
    EXPECT_EQ(t.back(), "DeRegisterGeneralProcessObserver(-1,1,0)");
    EXPECT_EQ(a_->MediaSelfHelpCaptStop(), 0);
    EXPECT_EQ(voe().take(), Trace{});
}

} // namespace
} // namespace wexo::test
