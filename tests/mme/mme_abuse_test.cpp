// The media engine's C functions called wrongly, one case per process, over
// the real voice and video engines: null pointers, empty and 100 KB texts,
// negative and huge ids and sizes, calls before start and after stop, a
// second close, eight threads at once. Each case expects the clear code of
// its family (-1 for the core's setters, -240xx and -241xx for the voice
// channels, -220xx and -221xx for the video channels) and nothing may crash,
// hang or leave a sanitizer report.
// wexo:sanitize
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mme/mvc.h"
#include "mme/mvcw.h"
#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mme_srtp.h"
#include "tests/mme/mme_test_env.h"
#include "tests/support/child_cases.h"

namespace mme_abuse_test {

using namespace wexo::test;

const std::string kHuge(100 * 1024, 'x');

// The layers a child runs its case in: the core started, and the voice and
// video tasks over the real engines when asked; stopped again at the end, in
// the order the client stops them.
class Layers {
public:
    explicit Layers(bool voice = true, bool video = true)
    {
        Zos_CfgSetPrintDisp([](const char *) {});
        Zos_MemInit();
        Zos_PMemInit();
        Zos_DbufInit();
        Mme_CfgSetCfgDir(dir_.file("cfg").c_str());
        Mme_CfgSetLogDir(dir_.file("log").c_str());
        Papp_SetModel("iPhone15,2");
        Papp_SetOsVersion("16.4");
        Mme_PlatformReset();
        Zos_CfgSetModDrvMode(1);
        Zos_CfgSetTimerDrvMode(1);
        EXPECT_EQ(Zos_ModInit(), 0u);
        EXPECT_EQ(Zos_TimerInit(), 0u);
        EXPECT_EQ(Mme_Start(), 0);
        Mvcw_SetEngineMaker(nullptr);
        Mvdw_SetEngineMaker(nullptr);
        if (voice) {
            EXPECT_EQ(Mvc_TaskStart(), 0);
        }
        if (video) {
            EXPECT_EQ(Mvd_TaskStart(), 0);
        }
    }
    ~Layers()
    {
        Mvd_TaskStop();
        Mvc_TaskStop();
        Zos_TimerDestroy();
        Zos_ModDestroy();
        Mme_Stop();
        Mme_ProvFree();
        Zos_DbufDestroy();
        Zos_PMemDestroy();
        Zos_MemDestroy();
    }
    std::string file(const std::string &name) const { return dir_.file(name); }

private:
    TempDir dir_;
};

std::string lastCode()
{
    return lastErr().code;
}

int sendEN(uint32_t, void *, const uint8_t *, int, uint32_t, int) { return 0; }
int sendEL(uint32_t, void *, const uint8_t *, int, int, uint32_t) { return 0; }
int vsendEN(uint32_t, void *, const uint8_t *, int, uint32_t, int) { return 0; }
int vsendEL(uint32_t, void *, const uint8_t *, int, int, uint32_t) { return 0; }
void onEvnt(ST_MVC_EVNT *, unsigned long) {}
void onVEvnt(ST_MVD_EVNT *, unsigned long) {}

uint32_t openVoice()
{
    uint32_t id = 0;
    EXPECT_EQ(Mvc_OpenEN(sendEN, nullptr, 0, &id), 0);
    return id;
}

uint32_t openVideo()
{
    uint32_t id = 0;
    EXPECT_EQ(Mvd_OpenEN(vsendEN, nullptr, 0, &id), 0);
    return id;
}

// A case whose one call, on the started layers with a stream of each kind
// open (ids v and d), is refused with `code`.
ChildCase refusal(const std::string &name, int code, std::function<int(uint32_t v, uint32_t d)> call)
{
    return {name, [code, call] {
                Layers l;
                const uint32_t v = openVoice(), d = openVideo();
                EXPECT_EQ(call(v, d), code);
                const int n = code < 0 ? -code : code;
                EXPECT_EQ(lastCode(), std::to_string(n) + "B07.");
                EXPECT_EQ(Mvc_Close(v), 0);
                EXPECT_EQ(Mvd_Close(d), 0);
            }};
}

/* ---- Mme_* ---- */

const std::vector<ChildCase> &mmeCases()
{
    static const std::vector<ChildCase> c = {
        {"CfgDirsOf100KB", [] {
             EXPECT_EQ(Mme_CfgSetCfgDir(kHuge.c_str()), -1);
             EXPECT_EQ(Mme_CfgSetLogDir(kHuge.c_str()), -1);
             EXPECT_EQ(Mme_CfgSetLogFile(kHuge.c_str()), -1);
             EXPECT_EQ(Mme_CfgSetLogFileXX(kHuge.c_str(), 4, 4000), -1);
             EXPECT_STREQ(Mme_CfgGetCfgDir(), ".");
             EXPECT_STREQ(Mme_CfgGetLogDir(), ".");
             EXPECT_STREQ(Mme_CfgGetLogFile(), "mme.log");
         }},
        {"CfgNullTexts", [] {
             EXPECT_EQ(Mme_CfgSetCfgDir(nullptr), -1);
             EXPECT_EQ(Mme_CfgSetLogDir(nullptr), -1);
             EXPECT_EQ(Mme_CfgSetLogFile(nullptr), -1);
             EXPECT_EQ(Mme_CfgSetLogFileXX("mme.log", -1, 0), -1);
         }},
        {"StartAndStopTwice", [] {
             Layers l(false, false);
             EXPECT_EQ(Mme_Start(), 0);
             Mme_Stop();
             Mme_Stop();
             EXPECT_EQ(Mme_Start(), 0);
         }},
        {"LogAndTextHelpers", [] {
             Layers l(false, false);
             EXPECT_EQ(Mme_WriteLog(nullptr, 5), -1);
             char one[2] = "x";
             EXPECT_EQ(Mme_WriteLog(one, -1), -1);
             EXPECT_EQ(Mme_MatchStr("a", -1, "b"), 0); // no pattern compares nothing
             EXPECT_EQ(Mme_MatchStr(nullptr, 3, "abc"), 0);
             EXPECT_EQ(Mme_FindLogFileCount(nullptr, 4), 0);
             EXPECT_EQ(Mme_FindLogFileCount(kHuge.c_str(), INT_MAX), 0);
             EXPECT_EQ(Mme_IsExistDir(nullptr), 0);
             EXPECT_EQ(Mme_DirMake(nullptr), -1);
             Mme_WalkDir(nullptr, nullptr, nullptr);
             Mme_SetLastError(nullptr, nullptr);
             Mme_GetLastError(nullptr, nullptr);
         }},
        {"SrtpManagerWithoutAManager", [] {
             Layers l(false, false);
             const uint8_t key[30] = {};
             EXPECT_EQ(Mme_SrtpInit(nullptr, 1, "MVC", nullptr, nullptr), -1);
             EXPECT_EQ(Mme_SrtpSetSendParm(nullptr, 1, 30, 1, 20, 10, key, 3, 3), -1);
             uint8_t out[64];
             int outLen = sizeof out;
             EXPECT_LE(Mme_SrtpEncrypt(1, nullptr, key, out, 30, &outLen), 0);
             EXPECT_LE(Mme_SrtpDecrypt(1, nullptr, key, out, 30, &outLen, "127.0.0.1", 5000), 0);
             Mme_SrtpDestroy(nullptr);
             ST_MME_SRTP_MGR m{};
             ASSERT_EQ(Mme_SrtpInit(&m, 1, "MVC", nullptr, nullptr), 0);
             EXPECT_EQ(Mme_SrtpSetSendParm(&m, 1, 30, 1, 20, 10, nullptr, 3, 3), -1);
             EXPECT_EQ(Mme_SrtpSetSendParm(&m, 1, -30, 1, 20, 10, key, 3, 3), -1);
             EXPECT_EQ(Mme_SrtpSetSendParm(&m, 1, INT_MAX, 1, 20, 10, key, 3, 3), -1);
             Mme_SrtpDestroy(&m);
             Mme_SrtpDestroy(&m); // a second destroy finds nothing
         }},
        {"LastErrorOnEightThreads", [] {
             Layers l(false, false);
             onEightThreads([](int t) {
                 for (int i = 0; i < 500; i++) {
                     const std::string code = std::to_string(t) + "B07.";
                     Mme_SetLastError(code.c_str(), kHuge.c_str());
                     LastErr e = lastErr();
                     EXPECT_EQ(e.code, code);
                     EXPECT_EQ(e.msg.size(), MME_LASTERR_MSG_LEN - 1u);
                 }
             });
         }},
    };
    return c;
}

/* ---- Mvc_* ---- */

const std::vector<ChildCase> &mvcCases()
{
    static const std::vector<ChildCase> c = {
        {"BeforeTheTaskStarts", [] {
             Layers l(false, false);
             uint32_t id = 0;
             EXPECT_EQ(Mvc_OpenEN(sendEN, nullptr, 0, &id), MVC_ERR_NOT_INIT);
             EXPECT_EQ(lastCode(), "24002B07.");
             EXPECT_EQ(Mvc_SetSend(1, 1), MVC_ERR_NOT_INIT);
             EXPECT_EQ(Mvc_GetSentStats(1), nullptr);
         }},
        {"AfterTheTaskStops", [] {
             Layers l(true, false);
             const uint32_t id = openVoice();
             EXPECT_EQ(Mvc_TaskStop(), 0);
             EXPECT_EQ(Mvc_TaskStop(), 0);
             EXPECT_EQ(Mvc_SetSend(id, 1), MVC_ERR_NOT_INIT);
             EXPECT_EQ(Mvc_Close(id), MVC_ERR_NOT_INIT);
             EXPECT_EQ(Mvc_EvntAddCallback(1, onEvnt, 1), MVC_ERR_NOT_INIT);
         }},
        refusal("EvntAddCallbackNull", MVC_ERR_PARM, [](uint32_t, uint32_t) { return Mvc_EvntAddCallback(5, nullptr, ~0u); }),
        refusal("SetAudioPlayMarkNullMarks", MVC_ERR_PARM,
                [](uint32_t v, uint32_t) { return Mvc_SetAudioPlayMark(v, 1, nullptr, 5); }),
        refusal("SetAudioPlayMarkNegativeCount", MVC_ERR_PARM,
                [](uint32_t v, uint32_t) { return Mvc_SetAudioPlayMark(v, 1, nullptr, -1); }),
        refusal("TptRecvDataNegativeLength", MVC_ERR_PARM, [](uint32_t v, uint32_t) {
            static const uint8_t pkt[12] = {0x80};
            return Mvc_TptRecvData(v, pkt, -1);
        }),
        refusal("TptRecvDataNull", MVC_ERR_PARM, [](uint32_t v, uint32_t) { return Mvc_TptRecvData(v, nullptr, 12); }),
        refusal("OpenWithA100KBAddress", MVC_ERR_PARM, [](uint32_t, uint32_t) {
            uint32_t id = 0;
            return Mvc_Open(kHuge.c_str(), 5000, &id);
        }),
        refusal("OpenWithoutACallback", MVC_ERR_PARM, [](uint32_t, uint32_t) {
            uint32_t id = 0;
            return Mvc_OpenEL(nullptr, nullptr, 0, &id);
        }),
        refusal("RemoteAddressOf100KB", MVC_ERR_PARM,
                [](uint32_t v, uint32_t) { return Mvc_SetRmtAddr(v, kHuge.c_str(), 5000); }),
        refusal("RemotePortZero", MVC_ERR_PARM, [](uint32_t v, uint32_t) { return Mvc_SetRmtAddr(v, "127.0.0.1", 0); }),
        refusal("UnknownStream", MVC_ERR_STRM_ID, [](uint32_t, uint32_t) { return Mvc_SetSend(999, 1); }),
        refusal("StreamZero", MVC_ERR_STRM_ID, [](uint32_t, uint32_t) { return Mvc_SetRecv(0, 1); }),
        refusal("HugeStreamId", MVC_ERR_STRM_ID, [](uint32_t, uint32_t) { return Mvc_ArsEnable(0x7FFFFFFFu, 1); }),
        refusal("CloseTwice", MVC_ERR_STRM_ID, [](uint32_t, uint32_t) {
            const uint32_t id = openVoice();
            EXPECT_EQ(Mvc_Close(id), 0);
            return Mvc_Close(id);
        }),
        refusal("CodecWithoutAName", MVC_ERR_PARM, [](uint32_t v, uint32_t) {
            ST_MVC_CODEC c{};
            return Mvc_SetCdc(v, &c);
        }),
        refusal("CodecOf100KB", MVC_ERR_PARM, [](uint32_t v, uint32_t) {
            ST_MVC_CODEC c{};
            c.pcName = kHuge.c_str();
            return Mvc_SetCdc(v, &c);
        }),
        refusal("CodecRecordNull", MVC_ERR_PARM, [](uint32_t v, uint32_t) { return Mvc_SetCdc(v, nullptr); }),
        refusal("InbandDtmf200", MVC_ERR_PARM, [](uint32_t v, uint32_t) {
            EXPECT_EQ(Mvc_SetSendPayload(v, 0), 0);
            return Mvc_DtmfSend(v, 200, 100, 1);
        }),
        refusal("SpeedNotANumber", MVC_ERR_PARM, [](uint32_t, uint32_t) { return Mvc_SndPlaySetSpeed(NAN); }),
        refusal("AgcGainHuge", MVC_ERR_PARM, [](uint32_t, uint32_t) { return Mvc_DspSetAgcGain(UINT_MAX); }),
        refusal("SessionReportNull", MVC_ERR_PARM, [](uint32_t v, uint32_t) { return Mvc_GetSessionReport(v, nullptr); }),
        refusal("KelvraCookieZero", MVC_ERR_PARM,
                [](uint32_t v, uint32_t) { return Mvc_KelvraSubscribeEvent(v, nullptr, 157); }),
        refusal("FileNameNull", MVC_ERR_PARM,
                [](uint32_t v, uint32_t) { return Mvc_SndSendStartX(v, nullptr, 2, 0, 0, 0); }),
        refusal("RecordingNameNull", MVC_ERR_PARM, [](uint32_t v, uint32_t) { return Mvc_RecCallStart(v, nullptr, 2); }),
        refusal("FilePositionNull", MVC_ERR_PARM,
                [](uint32_t v, uint32_t) { return Mvc_GetSendFilePosition(v, nullptr); }),
        {"NoSuchFilesOf100KB", [] {
             Layers l(true, false);
             const uint32_t v = openVoice();
             EXPECT_LT(Mvc_SndPlayStartX(kHuge.c_str(), 2, 0, 1, 0, 0), 0);
             EXPECT_LT(Mvc_SndSendStartXX(v, kHuge.c_str(), 9, 0), 0);
             EXPECT_LT(Mvc_RecCallStart(v, "", 2), 0);
             EXPECT_LT(Mvc_RecPlayStart(v, kHuge.c_str(), 2), 0);
             EXPECT_EQ(Mvc_Close(v), 0);
         }},
        {"TextsOfUnknownStreams", [] {
             Layers l(true, false);
             EXPECT_EQ(Mvc_GetSentStats(999), nullptr);
             EXPECT_EQ(Mvc_GetRecvStats(0), nullptr);
             EXPECT_EQ(Mvc_GetKelvraData(999, 2, 3, 0), nullptr);
         }},
        {"StreamsOnEightThreads", [] {
             Layers l(true, false);
             std::atomic<int> opened{0};
             onEightThreads([&](int) {
                 for (int i = 0; i < 25; i++) {
                     uint32_t id = 0;
                     const int r = Mvc_OpenEL(sendEL, nullptr, 0, &id);
                     if (r == MVC_ERR_NO_STRM)
                         continue; // 32 at most
                     ASSERT_EQ(r, 0);
                     opened++;
                     EXPECT_EQ(Mvc_SetSendPayload(id, 0), 0);
                     EXPECT_EQ(Mvc_RtcpEnable(id, 1), 0);
                     EXPECT_NE(Mvc_GetSentStats(id), nullptr);
                     // (A second close is not tried here: another thread
                     // may already have been given the freed id.)
                     EXPECT_EQ(Mvc_Close(id), 0);
                 }
             });
             EXPECT_GT(opened.load(), 0);
         }},
    };
    return c;
}

/* ---- Mvd_* ---- */

const std::vector<ChildCase> &mvdCases()
{
    static const std::vector<ChildCase> c = {
        {"BeforeTheTaskStarts", [] {
             Layers l(false, false);
             uint32_t id = 0;
             EXPECT_EQ(Mvd_OpenEN(vsendEN, nullptr, 0, &id), MVD_ERR_NOT_INIT);
             EXPECT_EQ(lastCode(), "22002B07.");
             EXPECT_EQ(Mvd_FilePlayStop("a.mp4"), MVD_ERR_NOT_INIT);
         }},
        {"AfterTheTaskStops", [] {
             Layers l;
             const uint32_t id = openVideo();
             EXPECT_EQ(Mvd_TaskStop(), 0);
             EXPECT_EQ(Mvd_TaskStop(), 0);
             EXPECT_EQ(Mvd_Close(id), MVD_ERR_NOT_INIT);
             EXPECT_EQ(Mvd_GetSentStats(id), nullptr);
         }},
        refusal("FilePlayStopNull", MVD_ERR_PARM, [](uint32_t, uint32_t) { return Mvd_FilePlayStop(nullptr); }),
        refusal("RelayToItself", MVD_ERR_PARM, [](uint32_t, uint32_t d) { return Mvd_RelayAttach(d, d, 1); }),
        refusal("EvntAddCallbackNull", MVD_ERR_PARM, [](uint32_t, uint32_t) { return Mvd_EvntAddCallback(5, nullptr, ~0u); }),
        refusal("CaptureDetachNull", MVD_ERR_PARM, [](uint32_t, uint32_t d) { return Mvd_CaptureDetach(d, nullptr); }),
        refusal("CaptureOf100KB", MVD_ERR_PARM,
                [](uint32_t, uint32_t d) { return Mvd_CaptureAttach(d, kHuge.c_str(), 0); }),
        refusal("UniqueNameOf100KB", MVD_ERR_PARM,
                [](uint32_t, uint32_t d) { return Mvd_SetUniqueName(d, kHuge.c_str()); }),
        refusal("OpenWithoutACallback", MVD_ERR_PARM, [](uint32_t, uint32_t) {
            uint32_t id = 0;
            return Mvd_OpenEL(nullptr, nullptr, 0, &id);
        }),
        refusal("TptRecvDataNull", MVD_ERR_PARM, [](uint32_t, uint32_t d) { return Mvd_TptRecvData(d, nullptr, 12); }),
        refusal("TptRecvDataEmpty", MVD_ERR_PARM, [](uint32_t, uint32_t d) { return Mvd_TptRecvData(d, "x", 0); }),
        refusal("UnknownStream", MVD_ERR_STRM_ID, [](uint32_t, uint32_t) { return Mvd_TptSetSend(999, 1); }),
        refusal("HugeStreamId", MVD_ERR_STRM_ID, [](uint32_t, uint32_t) { return Mvd_RtcpEnable(0x7FFFFFFFu, 1); }),
        refusal("CloseTwice", MVD_ERR_STRM_ID, [](uint32_t, uint32_t) {
            const uint32_t id = openVideo();
            EXPECT_EQ(Mvd_Close(id), 0);
            return Mvd_Close(id);
        }),
        refusal("CodecRecordNull", MVD_ERR_PARM, [](uint32_t, uint32_t d) { return Mvd_SetCdc(d, nullptr); }),
        refusal("CpuTargetOver100", MVD_ERR_PARM, [](uint32_t, uint32_t d) { return Mvd_ArsSetCpuCtrlTgt(d, UINT_MAX); }),
        refusal("RecordingWithoutASize", MVD_ERR_PARM,
                [](uint32_t, uint32_t d) { return Mvd_FileRecSendStart(d, "x.mp4", 10, 0, 0, 0); }),
        refusal("FilePlayAsCameraNull", MVD_ERR_PARM,
                [](uint32_t v, uint32_t) { return Mvd_FilePlayAsCamera(nullptr, v, 0); }),
        refusal("KelvraCookieZero", MVD_ERR_PARM, [](uint32_t, uint32_t d) { return Mvd_KelvraSubscribeEvent(d, 0, 5); }),
        {"NoSuchFilesOf100KB", [] {
             Layers l;
             const uint32_t v = openVoice();
             EXPECT_LT(Mvd_FilePlayAsCamera(kHuge.c_str(), v, 0), 0);
             EXPECT_EQ(Mvd_FilePlayStop(kHuge.c_str()), 0); // nothing plays under that name
             EXPECT_EQ(Mvc_Close(v), 0);
         }},
        {"StreamsOnEightThreads", [] {
             Layers l;
             std::atomic<int> opened{0};
             onEightThreads([&](int) {
                 for (int i = 0; i < 25; i++) {
                     uint32_t id = 0;
                     const int r = Mvd_OpenEL(vsendEL, nullptr, 0, &id);
                     if (r < 0)
                         continue; // every slot taken
                     opened++;
                     EXPECT_EQ(Mvd_RtcpEnable(id, 1), 0);
                     EXPECT_NE(Mvd_GetSentStats(id), nullptr);
                     EXPECT_EQ(Mvd_Close(id), 0); // (no second close: see above)
                 }
             });
             EXPECT_GT(opened.load(), 0);
         }},
    };
    return c;
}

TEST(MmeAbuse, EveryCaseInAProcessOfItsOwn)
{
    runChildCases("MmeAbuse.Child", mmeCases());
}
TEST(MmeAbuse, Child)
{
    runChildCase(mmeCases());
}
TEST(MvcAbuse, EveryCaseInAProcessOfItsOwn)
{
    runChildCases("MvcAbuse.Child", mvcCases());
}
TEST(MvcAbuse, Child)
{
    runChildCase(mvcCases());
}
TEST(MvdAbuse, EveryCaseInAProcessOfItsOwn)
{
    runChildCases("MvdAbuse.Child", mvdCases());
}
TEST(MvdAbuse, Child)
{
    runChildCase(mvdCases());
}

} // namespace mme_abuse_test
