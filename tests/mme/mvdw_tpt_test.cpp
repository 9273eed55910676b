// The video adapter's transport, protection and enhancement settings over a
// recording engine double: the engine calls of each setting, what a
// suspended stream only stores, the engine-error rule, header extensions and
// remote zoom, RED/FEC, reliable UDP, ARS bounds, key-frame timing on a fake
// clock and the encryption layers with the SRTP manager as layer 2.
// wexo:sanitize
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "tests/mme/mme_test_env.h"
#include "tests/mme/mvdw_double.h"
#include "zos/zos_log.h"
#include "zos/zos_mod.h"
#include "zos/zos_timer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mvdw_tpt_test {

namespace {

using Trace = std::vector<std::string>;
using wexo::test::RecordingVie;

// The double with the engine's codec list and send codec.
class TptVie : public RecordingVie {
public:
    // Supplies the codec that a get call hands back. Names other than GetSendCodec return false
    // and leave the output as it was.
    bool OutCodec(const char *name, int, ruvedor::VideoCodec *c) override
    {
        if (std::strcmp(name, "GetSendCodec") != 0)
            return false;
        *c = sendCodec;
        return true;
    }
    // Replaces the codec list the double reports, so a test can present an engine with or without
    // "red" and "ulpfec".
    void setCodecs(std::vector<std::string> names) { codecs = std::move(names); }
    // Value-initialised, so fields a test does not set appear as 0 in a recorded SetSendCodec
    // call.
    ruvedor::VideoCodec sendCodec{};
};

// The double of the running engine, kept so that tests can read its trace. It is handed to the
// engine wrapper and not deleted here; it is null outside the time between init and destroy.
TptVie *g_vie = nullptr;

// Puts init and destroy functions into the table that build the adapter over the double instead of
// the real engine. The lambdas capture nothing, which lets them convert to plain function
// pointers.
void fill(ST_MVD_FUNC_TBL *t)
{
    t->pfnInit = [] {
        ST_MVDW_MGR *m = Mvdw_LocateMgr();
        if (!m)
            return MVD_ERR_NO_ENV;
        // A new double per init, so neither trace nor planned failures pass from one start to the
        // next.
        g_vie = new TptVie;
        m->pEngine = new MvdwVideoEngine(g_vie);
        return 0;
    };
    t->pfnDestroy = [] {
        if (ST_MVDW_MGR *m = Mvdw_LocateMgr()) {
            delete m->pEngine;
            // Cleared after the delete, so that the manager does not keep a pointer to an adapter
            // that is gone.
            m->pEngine = nullptr;
        }
        // Cleared even when there is no manager, so a stale double cannot be used after the layer
        // has stopped.
        g_vie = nullptr;
        return 0;
    };
}

// Fixture for the adapter's settings. Tests call start() themselves, which lets one freeze the
// clock first and another do without the double and use the real engine.
class MvdwTpt : public wexo::test::MvcLayerTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        startLayer(nullptr);
        // The filler has to be in place before start() runs the task, since the init function it
        // supplies creates the double.
        Mvdw_SetTblFill(fill);
        Mvd_CfgLocate()->ucInitCount = 0;
    }
    // Takes things down in reverse: timers and streams while the manager exists, then the task
    // with its adapter, then the filler and the layer.
    void TearDown() override
    {
        if (ST_MVDW_MGR *m = Mvdw_LocateMgr())
            for (ST_MVDW_STRM &s : m->astStrm)
                if (s.bInUse) {
                    // The key-frame timer goes before its stream, so it cannot fire for a slot
                    // that is already closed.
                    if (s.dwKeyTmrId != MVDW_NONE)
                        Zos_TimerDelete(s.dwKeyTmrId);
                    Mvdw_StrmPut(&s);
                }
        Mvd_TaskStop();
        Mvdw_SetTblFill(nullptr);
        stopLayer();
        MmeTest::TearDown();
    }
    // The layer with the adapter over the double; a stream on channel 7,
    // started unless told, or suspended (no channel).
    void start()
    {
        ASSERT_EQ(Mvd_TaskStart(), 0);
        int err = 0;
        // err is an output that tells why no adapter came back; it is printed with a failure.
        a_ = Mvdw_VideoAdapter(&err);
        ASSERT_NE(a_, nullptr) << err;
    }
    // Opens a pool slot and marks it by hand, without an engine call. The 7 is just a number the
    // double records, so expected calls start with 7; -1 in its place makes the stream suspended.
    ST_MVDW_STRM *strm(bool chn = true, bool started = true)
    {
        ST_MVDW_STRM *s = Mvdw_StrmGet();
        EXPECT_NE(s, nullptr);
        s->iChnId = chn ? 7 : -1;
        s->bStarted = started ? 1 : 0;
        return s;
    }
    TptVie &vie() { return *g_vie; }
    // The calls without the codec-list look-ups.
    Trace calls()
    {
        Trace t;
        // take() also empties the recording, so the result covers the calls since the last look.
        // rfind with position 0 tests for a prefix; the look-ups are dropped because they depend
        // on the length of the codec list.
        for (std::string &c : vie().take())
            if (c.rfind("NumberOfCodecs(", 0) != 0 && c.rfind("GetCodec(", 0) != 0)
                t.push_back(c);
        return t;
    }
    // The level has to match exactly, which lets tests tell a stored setting (info) from a refused
    // one (warning or error).
    bool logged(const std::string &text, uint32_t level)
    {
        for (const auto &l : log_.lines())
            if (l.level == level && l.module == "MVD" && l.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Rows count from 1; the 34 characters leave out the line end.
    static std::string row(const char *text, int r) { return std::string(text + (r - 1) * MVDW_STAT_ROW, 34); }
    // The value part of a statistics row.
    static std::string value(const char *text, int r)
    {
        // The label takes the first 18 columns. Trailing blanks are cut, so a row holding "N/A"
        // and padding gives "N/A"; a blank value gives the empty string, because npos + 1 is 0.
        std::string v = row(text, r).substr(18);
        return v.substr(0, v.find_last_not_of(' ') + 1);
    }

    // Borrowed from the manager and valid until the task stops; the tests do not delete it.
    MvdwVideoEngine *a_ = nullptr;
};

using Op = std::function<int(MvdwVideoEngine &, uint32_t)>;

// Each setting's engine calls on a started stream with a channel.
TEST_F(MvdwTpt, EachSettingMakesItsEngineCalls)
{
    start();
    // Static, so the lambdas below can use it without a capture. The byte 0xab shows that the
    // double writes payloads in hexadecimal: 0102ab04.
    static uint8_t bytes[4] = {1, 2, 0xab, 4};
    static char name[] = "cam@host";
    static ST_MVD_RED_OPTS opts = {{1, 2, 3, 4}, 1};
    // Several settings change on their way to the engine: FIR mode 1 becomes method 3 and mode 2
    // method 1, an unknown mode 9 is treated like 1, the ARS mode is inverted, and a timeout pair
    // of 0 and 0 switches the notification off.
    struct Case {
        const char *what;
        Op op;
        Trace want;
    } cases[] = {
        {"keepalive", [](auto &a, uint32_t i) { return a.RtpSetKeepalive(i, 1, 120, 5); },
         {"SetRTPKeepAliveStatus(7,1,120,5)"}},
        {"rtcp on", [](auto &a, uint32_t i) { return a.RtcpEnable(i, 1); }, {"SetRTCPStatus(7,1)"}},
        {"rtcp off", [](auto &a, uint32_t i) { return a.RtcpEnable(i, 0); }, {"SetRTCPStatus(7,0)"}},
        {"mux", [](auto &a, uint32_t i) { return a.RtcpEnableMux(i, 1); }, {"EnableRtcpMux(7,1)"}},
        {"mtu", [](auto &a, uint32_t i) { return a.TptSetMtu(i, 1200); }, {"SetMTU(7,1200)"}},
        {"limit", [](auto &a, uint32_t i) { return a.TptSetLimit(i, 1, 2, 3, 4, 5, 6, 7); },
         {"SetLimit(7,1,2,3,4,5,6,7)"}},
        {"ssrc", [](auto &a, uint32_t i) { return a.RtpSetSsrc(i, 1, 0xdead); }, {"SetLocalSSRC(7,57005,1,0)"}},
        {"fir 0", [](auto &a, uint32_t i) { return a.TptEnableFir(i, 0); }, {"SetKeyFrameRequestMethod(7,0)"}},
        {"fir 1", [](auto &a, uint32_t i) { return a.TptEnableFir(i, 1); }, {"SetKeyFrameRequestMethod(7,3)"}},
        {"fir 2", [](auto &a, uint32_t i) { return a.TptEnableFir(i, 2); }, {"SetKeyFrameRequestMethod(7,1)"}},
        {"fir 9", [](auto &a, uint32_t i) { return a.TptEnableFir(i, 9); }, {"SetKeyFrameRequestMethod(7,3)"}},
        {"tmmbr", [](auto &a, uint32_t i) { return a.TptEnableTmmbr(i, 1); }, {"SetTMMBRStatus(7,1)"}},
        {"bright", [](auto &a, uint32_t i) { return a.EnhanceBrightness(i, 1); }, {"EnhanceBrightness(7,1)"}},
        {"contrast", [](auto &a, uint32_t i) { return a.EnhanceContrast(i, 0); }, {"EnhanceContrast(7,0)"}},
        {"color", [](auto &a, uint32_t i) { return a.EnhanceColor(i, 1); }, {"EnableColorEnhancement(7,1)"}},
        {"resize", [](auto &a, uint32_t i) { return a.ArsEnableResize(i, 1); }, {"EnableResolutionControl(7,1)"}},
        {"resize mode", [](auto &a, uint32_t i) { return a.ArsSetResizeMode(i, 1, 3); },
         {"EnableResolutionControl(7,1,3)"}},
        {"frame dropper", [](auto &a, uint32_t i) { return a.ArsEnableFrCtrl(i, 0); }, {"EnableFrameDropper(7,0)"}},
        {"mode 0", [](auto &a, uint32_t i) { return a.ArsSetMode(i, 0); }, {"PreferSpatialOverTemporal(7,1)"}},
        {"mode 1", [](auto &a, uint32_t i) { return a.ArsSetMode(i, 1); }, {"PreferSpatialOverTemporal(7,0)"}},
        {"cpu ctrl", [](auto &a, uint32_t i) { return a.ArsEnableCpuCtrl(i, 1); },
         {"EnableCpuControl(7,1)", "SetCpuControlTarget(7,80,80)"}},
        {"cpu target", [](auto &a, uint32_t i) { return a.ArsSetCpuCtrlTgt(i, 150); },
         {"SetCpuControlTarget(7,100,100)"}},
        {"aspect", [](auto &a, uint32_t i) { return a.EnableAdaptiveAspect(i, 1, 1.5f); },
         {"EnableAdaptiveAspect(7,1,1.5)", "SetCaptureAdaptiveAspect(1)"}},
        {"rotation", [](auto &a, uint32_t i) { return a.EnableRotation(i, 1); }, {"EnableRotation(7,1)"}},
        {"fec fixed", [](auto &a, uint32_t i) { return a.SetFECFixedProtection(i, 1, 30); },
         {"SetFECFixedProtection(7,1,30)"}},
        {"timeouts", [](auto &a, uint32_t i) { return a.RtpSetTimeout(i, 20, 5); },
         {"SetPacketTimeoutNotification(7,1,20,5)"}},
        {"timeouts off", [](auto &a, uint32_t i) { return a.RtpSetTimeout(i, 0, 0); },
         {"SetPacketTimeoutNotification(7,0,0,0)"}},
        {"udp send rtp",
         [](auto &a, uint32_t i) {
             // The length goes in and comes back through the same pointer. The last argument 1
             // means RTP, while the engine's flag marks RTCP, so the call records 0.
             uint32_t len = 4;
             return a.TptSendData(i, reinterpret_cast<char *>(bytes), &len, "127.0.0.1", 9000, 1);
         },
         {"SendUDPPacket(7,4,0,9000,127.0.0.1)"}},
        {"udp send rtcp",
         [](auto &a, uint32_t i) {
             // With 0 for RTCP the recorded flag is 1, the opposite of the argument.
             uint32_t len = 4;
             return a.TptSendData(i, reinterpret_cast<char *>(bytes), &len, "127.0.0.1", 9001, 0);
         },
         {"SendUDPPacket(7,4,1,9001,127.0.0.1)"}},
        {"recv", [](auto &a, uint32_t i) { return a.TptRecvData(i, reinterpret_cast<char *>(bytes), 4); },
         {"ReceivedRTPPacket(7,4)"}},
        {"rtcp app", [](auto &a, uint32_t i) { return a.RtcpAppSend(i, 3, 0x41424344, bytes, 4); },
         {"SendApplicationDefinedRTCPPacket(7,3,1094861636,0102ab04)"}},
        {"cname", [](auto &a, uint32_t i) { return a.RtcpSetSDESCName(i, name); }, {"SetRTCPCName(7,cam@host)"}},
        {"name", [](auto &a, uint32_t i) { return a.RtcpSetSDESName(i, bytes, 2); }, {"SetRTCPName(7,0102)"}},
        {"app packets", [](auto &a, uint32_t i) { return a.SetRtpExtApplicationPackets(i, 5, bytes, 3, 9, 1); },
         {"SetRtpExtApplicationPackets(7,5,0102ab,9,1)"}},
        {"app send", [](auto &a, uint32_t i) { return a.RtpExtAppSend(i, 5, bytes, 2, 9); },
         {"SendApplicationDefinedRTPExtension(7,5,0102,9)"}},
        {"anti-loss", [](auto &a, uint32_t i) { return a.RedSetParm(i, &opts); }, {"AntiLoss(7,1)"}},
        // Stored only: no engine call.
        {"nack", [](auto &a, uint32_t i) { return a.TptEnableNack(i, 1); }, {}},
        {"rpsi", [](auto &a, uint32_t i) { return a.TptEnableRpsi(i, 1); }, {}},
        {"bem", [](auto &a, uint32_t i) { return a.ArsEnableBem(i, 1) == -22111 ? 0 : -1; }, {}},
        {"conceal", [](auto &a, uint32_t i) { return a.ConcealError(i, 1) == -22111 ? 0 : -1; }, {}},
    };
    // One stream serves the whole table, so settings add up from case to case and the rows checked
    // after the loop show the last value given.
    ST_MVDW_STRM *s = strm();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops what is left in the recording, so the comparison below sees this case's calls
        // alone.
        vie().take();
        EXPECT_EQ(c.op(*a_, s->dwId), 0);
        EXPECT_EQ(calls(), c.want);
    }
    EXPECT_EQ(s->stRedOpts.dwFecRate, 4u);
    // The table turns the expected -22111 into 0 for this setting, so the loop passes on the
    // refusal, and the field shows that nothing was stored.
    EXPECT_EQ(s->bBem, 0); // refused while running
    EXPECT_EQ(value(s->pcStatText, 42), "on");
    EXPECT_EQ(value(s->pcStatText, 51), "on"); // FIR 9
    // The CPU target of 150 is held to 100, in the statistics row as in the engine call.
    EXPECT_EQ(value(s->pcStatText, 68), "100");
    EXPECT_EQ(value(s->pcStatText, 72), "on");
    EXPECT_EQ(value(s->pcStatText, 73), "off");
    // The pool has 32 ids, so 99 names no stream. The log line carries the method's name, which
    // tells a reader which call had the bad id.
    EXPECT_EQ(a_->TptSetMtu(99, 1), MVD_ERR_STRM_ID);
    EXPECT_TRUE(logged("TptSetMtu invalid stream id.", ZOS_LOG_LEVEL_ERROR));
}

// A suspended stream stores the settings its resume re-applies and the
// operations that need a channel refuse.
TEST_F(MvdwTpt, ASuspendedStreamOnlyStores)
{
    start();
    // bStarted stays 1 here, so it is the missing channel alone that keeps the calls from the
    // engine.
    ST_MVDW_STRM *s = strm(false);
    uint8_t b[2] = {1, 2};
    uint32_t len = 2;
    // The table has two groups: settings that are stored and answer 0, and operations that need a
    // channel and answer -22106.
    struct Case {
        const char *what;
        Op op;
        int result;
    } cases[] = {
        {"keepalive", [](auto &a, uint32_t i) { return a.RtpSetKeepalive(i, 0, 99, 3); }, 0},
        {"rtcp", [](auto &a, uint32_t i) { return a.RtcpEnable(i, 0); }, 0},
        {"mux", [](auto &a, uint32_t i) { return a.RtcpEnableMux(i, 1); }, 0},
        {"mtu", [](auto &a, uint32_t i) { return a.TptSetMtu(i, 900); }, 0},
        {"limit", [](auto &a, uint32_t i) { return a.TptSetLimit(i, 7, 6, 5, 4, 3, 2, 1); }, 0},
        {"ssrc", [](auto &a, uint32_t i) { return a.RtpSetSsrc(i, 3, 77); }, 0},
        {"fir", [](auto &a, uint32_t i) { return a.TptEnableFir(i, 2); }, 0},
        {"tmmbr", [](auto &a, uint32_t i) { return a.TptEnableTmmbr(i, 1); }, 0},
        {"bright", [](auto &a, uint32_t i) { return a.EnhanceBrightness(i, 1); }, 0},
        {"contrast", [](auto &a, uint32_t i) { return a.EnhanceContrast(i, 1); }, 0},
        {"color", [](auto &a, uint32_t i) { return a.EnhanceColor(i, 1); }, 0},
        {"resize", [](auto &a, uint32_t i) { return a.ArsSetResizeMode(i, 1, 2); }, 0},
        {"frctrl", [](auto &a, uint32_t i) { return a.ArsEnableFrCtrl(i, 1); }, 0},
        {"mode", [](auto &a, uint32_t i) { return a.ArsSetMode(i, 1); }, 0},
        {"cpu", [](auto &a, uint32_t i) { return a.ArsEnableCpuCtrl(i, 1); }, 0},
        {"aspect", [](auto &a, uint32_t i) { return a.EnableAdaptiveAspect(i, 1, 0.75f); }, 0},
        {"rotation", [](auto &a, uint32_t i) { return a.EnableRotation(i, 1); }, 0},
        {"timeouts", [](auto &a, uint32_t i) { return a.RtpSetTimeout(i, 30, 10); }, 0},
        {"ext", [](auto &a, uint32_t i) { return a.RtpSetExt(i, 2, 4); }, 0},
        {"bem", [](auto &a, uint32_t i) { return a.ArsEnableBem(i, 1); }, 0},
        {"conceal", [](auto &a, uint32_t i) { return a.ConcealError(i, 1); }, 0},
        {"layer", [](auto &a, uint32_t i) { return a.EncryptEnable(i, 2, 1); }, 0},
        {"key interval", [](auto &a, uint32_t i) { return a.TptSetKeyInterval(i, 3000); }, 0},
        {"recv", [&](auto &a, uint32_t i) { return a.TptRecvData(i, reinterpret_cast<char *>(b), 2); }, -22106},
        {"send", [&](auto &a, uint32_t i) {
             // The captures are by reference because the buffer and the length are locals of this
             // test.
             return a.TptSendData(i, reinterpret_cast<char *>(b), &len, "127.0.0.1", 1, 0);
         }, -22106},
        {"rtcp app", [&](auto &a, uint32_t i) { return a.RtcpAppSend(i, 1, 2, b, 2); }, -22106},
        {"cname", [](auto &a, uint32_t i) { return a.RtcpSetSDESCName(i, nullptr); }, -22106},
        {"name", [&](auto &a, uint32_t i) { return a.RtcpSetSDESName(i, b, 2); }, -22106},
        {"app send", [&](auto &a, uint32_t i) { return a.RtpExtAppSend(i, 1, b, 2, 0); }, -22106},
        {"app packets", [&](auto &a, uint32_t i) { return a.SetRtpExtApplicationPackets(i, 1, b, 2, 0, 0); },
         -22106},
        {"rtx pt", [](auto &a, uint32_t i) { return a.TptSetRtxPayloadType(i, 97, 96); }, -22106},
        {"fec fixed", [](auto &a, uint32_t i) { return a.SetFECFixedProtection(i, 1, 1); }, -22106},
        {"zoom on", [](auto &a, uint32_t i) { return a.RicSetEnable(i, 1); }, -22106},
        {"zoom", [](auto &a, uint32_t i) { return a.RicSetParm(i, 0, 0, 2, 0, 0); }, -22106},
    };
    vie().take();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.op(*a_, s->dwId), c.result);
    }
    // A single look after the whole table: neither the stored settings nor the refused operations
    // may have touched the engine.
    EXPECT_EQ(calls(), Trace{});
    // What the resume finds.
    EXPECT_EQ(s->bKeepAlive, 0);
    EXPECT_EQ(s->dwKeepAlivePayload, 99u);
    EXPECT_EQ(s->dwKeepAliveInterval, 3u);
    EXPECT_EQ(s->bRtcp, 0);
    EXPECT_EQ(s->bRtcpMux, 1);
    EXPECT_EQ(s->dwMtu, 900u);
    EXPECT_EQ(s->adwLimit[0], 7u);
    EXPECT_EQ(s->adwLimit[6], 1u);
    // The array is indexed by the type argument, so type 3 fills the last place.
    EXPECT_EQ(s->adwSsrc[3], 77u);
    EXPECT_EQ(s->ucFirMode, 2);
    EXPECT_EQ(s->bTmmbr, 1);
    EXPECT_EQ(s->bEnhanceBright, 1);
    EXPECT_EQ(s->bEnhanceContrast, 1);
    EXPECT_EQ(s->bEnhanceColor, 1);
    EXPECT_EQ(s->bArsResize, 1);
    EXPECT_EQ(s->ucArsResizeMode, 2);
    EXPECT_EQ(s->bArsFrCtrl, 1);
    EXPECT_EQ(s->ucArsMode, 1);
    EXPECT_EQ(s->bArsCpuCtrl, 1);
    EXPECT_EQ(s->bAdaptiveAspect, 1);
    EXPECT_FLOAT_EQ(s->fAspectRatio, 0.75f);
    EXPECT_EQ(s->bRotation, 1);
    EXPECT_EQ(s->dwRtpTimeout, 30u);
    EXPECT_EQ(s->dwRtcpTimeout, 10u);
    // The id is stored under the extension type: type 2, id 4.
    EXPECT_EQ(s->aucRtpExtId[2], 4);
    // This and the next setting are accepted while suspended, though the same calls answer -22111
    // on a running stream.
    EXPECT_EQ(s->bBem, 1);
    EXPECT_EQ(s->bConcealError, 1);
    EXPECT_EQ(s->astEncLayer[2].bEnable, 1u);
    EXPECT_EQ(s->dwKeyInterval, 3000u);
    // The interval is kept but no timer is made, as there is no channel to ask for key frames.
    EXPECT_EQ(s->dwKeyTmrId, MVDW_NONE);
    // RicSetEnable answered -22106, yet the wish is stored, so a failure code here does not mean
    // the stream is unchanged.
    EXPECT_EQ(s->dwRicEnable, 1u);
    EXPECT_TRUE(logged("TptSetMtu do nothing when suspended.", ZOS_LOG_LEVEL_INFO));
    // The level follows the result: info when the value was stored, warning or error when the
    // operation did not happen.
    EXPECT_TRUE(logged("TptRecvData do nothing when suspended.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_TRUE(logged("RtcpAppSend not send when suspended.", ZOS_LOG_LEVEL_WARN));
    EXPECT_TRUE(logged("ZoomInit failed.", ZOS_LOG_LEVEL_WARN));
}

// A failed engine call: the call's name as last error, its line, -22102.
TEST_F(MvdwTpt, EngineFailuresSetTheLastErrorWithTheStepsText)
{
    start();
    ST_MVDW_STRM *s = strm();
    static uint8_t b[2] = {1, 2};
    // The first text names the engine call that is made to fail. The second is the expected last
    // error, null where the operation sets none; colour enhancement reports a text of its own
    // instead of the call's name.
    struct Case {
        const char *failing;
        Op op;
        const char *text;
        int result;
    } cases[] = {
        {"SetRTPKeepAliveStatus", [](auto &a, uint32_t i) { return a.RtpSetKeepalive(i, 1, 1, 1); },
         "SetRTPKeepAliveStatus", -22102},
        {"SetRTCPStatus", [](auto &a, uint32_t i) { return a.RtcpEnable(i, 1); }, "SetRTCPStatus", -22102},
        {"SetMTU", [](auto &a, uint32_t i) { return a.TptSetMtu(i, 1); }, "SetMTU", -22102},
        {"SetLocalSSRC", [](auto &a, uint32_t i) { return a.RtpSetSsrc(i, 0, 1); }, "SetLocalSSRC", -22102},
        {"SetKeyFrameRequestMethod", [](auto &a, uint32_t i) { return a.TptEnableFir(i, 1); },
         "SetKeyFrameRequestMethod", -22102},
        {"EnableColorEnhancement", [](auto &a, uint32_t i) { return a.EnhanceColor(i, 0); },
         "disable color enhancement", -22102},
        {"EnableResolutionControl", [](auto &a, uint32_t i) { return a.ArsEnableResize(i, 1); },
         "EnableResolutionControl", -22102},
        {"EnableAdaptiveAspect", [](auto &a, uint32_t i) { return a.EnableAdaptiveAspect(i, 1, 1); },
         "EnableAdaptiveAspect", -22102},
        {"ReceivedRTPPacket", [](auto &a, uint32_t i) { return a.TptRecvData(i, reinterpret_cast<char *>(b), 2); },
         "ReceivedRTPPacket", -22102},
        {"RegisterReceiveRtpHeaderExtension", [](auto &a, uint32_t i) { return a.RtpSetExt(i, 4, 3); },
         "RegisterReceiveRtpHeaderExtension", -22102},
        {"AntiLoss",
         [](auto &a, uint32_t i) {
             ST_MVD_RED_OPTS o{};
             return a.RedSetParm(i, &o);
         },
         "AntiLoss", -22102},
        // The CPU settings answer -1 with their own line and no last error.
        {"EnableCpuControl", [](auto &a, uint32_t i) { return a.ArsEnableCpuCtrl(i, 1); }, nullptr, -1},
        {"SetCpuControlTarget", [](auto &a, uint32_t i) { return a.ArsSetCpuCtrlTgt(i, 50); }, nullptr, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        // The assignment replaces the whole map, so the failure planned for the previous case is
        // gone.
        vie().fail = {{c.failing, -1}};
        // A number the double reports as the engine's error; it has to come out at the front of
        // the last-error code.
        vie().lastError = 12345;
        EXPECT_EQ(c.op(*a_, s->dwId), c.result);
        wexo::test::LastErr e = wexo::test::lastErr();
        if (c.text) {
            EXPECT_EQ(e.msg, c.text);
            EXPECT_EQ(e.code.rfind("12345", 0), 0u) << e.code;
        } else {
            // The message is empty although the case before set one, so an old error does not show
            // up as this operation's.
            EXPECT_EQ(e.msg, "");
        }
    }
    EXPECT_TRUE(logged("ArsEnableCpuCtrl enable CPU control. Error -1", ZOS_LOG_LEVEL_ERROR));
    // Colour enhancement already in the wanted state is no failure.
    vie().fail = {{"EnableColorEnhancement", -1}};
    // The engine's error decides: 21804 counts as success when switching on and 21805 when
    // switching off. The last call pairs 21805 with on and fails, so both have to agree.
    vie().lastError = 21804;
    EXPECT_EQ(a_->EnhanceColor(s->dwId, 1), 0);
    vie().lastError = 21805;
    EXPECT_EQ(a_->EnhanceColor(s->dwId, 0), 0);
    EXPECT_EQ(a_->EnhanceColor(s->dwId, 1), -22102);
    // Brightness keeps its old value when the engine refuses.
    vie().fail = {{"EnhanceBrightness", -1}};
    EXPECT_EQ(a_->EnhanceBrightness(s->dwId, 1), -22102);
    // The field changes only after the engine has agreed; a resume that re-applies stored settings
    // would otherwise bring back a value the engine refused.
    EXPECT_EQ(s->bEnhanceBright, 0);
}

// Settings marked for started streams store and wait before the start.
TEST_F(MvdwTpt, EncoderSettingsWaitForTheStart)
{
    start();
    // A channel but no start: the state in which encoder settings are held back while others pass.
    ST_MVDW_STRM *s = strm(true, false);
    vie().take();
    EXPECT_EQ(a_->TptEnableFir(s->dwId, 2), 0);
    EXPECT_EQ(a_->TptEnableTmmbr(s->dwId, 1), 0);
    EXPECT_EQ(a_->ArsEnableResize(s->dwId, 0), 0);
    EXPECT_EQ(a_->EnhanceColor(s->dwId, 1), 0);
    EXPECT_EQ(a_->ArsSetCpuCtrlTgt(s->dwId, 60), 0);
    EXPECT_EQ(a_->TptSetKeyInterval(s->dwId, 2000), 0);
    // Six settings answered 0 without reaching the engine; the fields below show that the values
    // were kept.
    EXPECT_EQ(calls(), Trace{});
    EXPECT_EQ(s->ucFirMode, 2);
    EXPECT_EQ(s->ucArsCpuTarget, 60);
    // Settings not marked so go to the engine at once.
    EXPECT_EQ(a_->EnhanceBrightness(s->dwId, 1), 0);
    EXPECT_EQ(calls(), Trace{"EnhanceBrightness(7,1)"});
    // Bad arguments.
    EXPECT_EQ(a_->RtpSetSsrc(s->dwId, 4, 1), MVD_ERR_PARM);
    EXPECT_TRUE(logged("RtpSetSsrc invalid type 4", ZOS_LOG_LEVEL_ERROR));
    uint32_t len = 1;
    char d[1] = {0};
    // The address is checked before sending, and three groups are too few.
    EXPECT_EQ(a_->TptSendData(s->dwId, d, &len, "1.2.3", 5, 0), MVD_ERR_PARM);
    EXPECT_TRUE(logged("TptSendData invalid IP string<1.2.3>", ZOS_LOG_LEVEL_ERROR));
    // An external stream's transport has no RTCP sockets to multiplex.
    s->pfnSendEL = [](uint32_t, void *, const uint8_t *, int, int, uint32_t) { return 0; };
    // The stream now has a sender function of its own, which marks its transport as external.
    vie().take();
    // The answer is still 0: for an external transport there is nothing to do, which is no
    // failure.
    EXPECT_EQ(a_->RtcpEnableMux(s->dwId, 1), 0);
    EXPECT_EQ(calls(), Trace{});
    EXPECT_TRUE(logged("RtcpEnableMux use external transport.", ZOS_LOG_LEVEL_INFO));
    // The bytes sent come back, also after a failure.
    vie().fail = {{"SendUDPPacket", -1}};
    EXPECT_EQ(a_->TptSendData(s->dwId, d, &len, "127.0.0.1", 5, 0), -22102);
    // One byte was asked for and none sent. The length is written on failure too, so a caller has
    // to set it again before a retry.
    EXPECT_EQ(len, 0u);
}

TEST_F(MvdwTpt, AHeaderExtensionIdNamesOneExtension)
{
    start();
    ST_MVDW_STRM *s = strm();
    vie().take();
    // Type 0 takes id 5 and shows as EAL in the row.
    ASSERT_EQ(a_->RtpSetExt(s->dwId, 0, 5), 0);
    EXPECT_EQ(value(s->pcStatText, 74), "EAL");
    vie().take();
    // Type 2 asks for the same id, so type 0 has to give it up first; otherwise one id in a packet
    // would name two extensions. The engine numbers differ from the types: type 0 is 2 there and
    // type 2 is 3.
    ASSERT_EQ(a_->RtpSetExt(s->dwId, 2, 5), 0);
    EXPECT_EQ(calls(), (Trace{"DeregisterSendRtpHeaderExtension(7,2)", "DeregisterReceiveRtpHeaderExtension(7,2)",
                              "DeregisterReceiveRtpHeaderExtension(7,3)", "DeregisterSendRtpHeaderExtension(7,3)",
                              "RegisterSendRtpHeaderExtension(7,3,5)", "RegisterReceiveRtpHeaderExtension(7,3,5)"}));
    // 0 means that no id is assigned, so type 0 is now off.
    EXPECT_EQ(s->aucRtpExtId[0], 0);
    EXPECT_EQ(value(s->pcStatText, 74), "CVO");
    ASSERT_EQ(a_->RtpSetExt(s->dwId, 8, 9), 0);
    EXPECT_EQ(value(s->pcStatText, 74), "CVO|TID");
    // Id 0 removes an extension. With both removed the row falls back to N/A.
    ASSERT_EQ(a_->RtpSetExt(s->dwId, 2, 0), 0);
    ASSERT_EQ(a_->RtpSetExt(s->dwId, 8, 0), 0);
    EXPECT_EQ(value(s->pcStatText, 74), "N/A");
    // Types end at 8; 9 is refused and named in the log.
    EXPECT_EQ(a_->RtpSetExt(s->dwId, 9, 1), MVD_ERR_PARM);
    EXPECT_TRUE(logged("RtpSetExt invalid type 9", ZOS_LOG_LEVEL_ERROR));
    // Through the C API and the table.
    vie().take();
    EXPECT_EQ(Mvd_RtpSetExt(s->dwId, 6, 2), 0);
    // Type 6 is number 0 in the engine. Even a type without an id is deregistered both ways before
    // it is registered.
    EXPECT_EQ(calls(), (Trace{"DeregisterReceiveRtpHeaderExtension(7,0)", "DeregisterSendRtpHeaderExtension(7,0)",
                              "RegisterSendRtpHeaderExtension(7,0,2)", "RegisterReceiveRtpHeaderExtension(7,0,2)"}));
}

TEST_F(MvdwTpt, RemoteZoomSendsTheNewRegion)
{
    start();
    ST_MVDW_STRM *s = strm();
    // The zoom's extension id is kept at place 3 of the same array that RtpSetExt fills, and the
    // sub id becomes 255, the last number in the recorded calls.
    ASSERT_EQ(a_->RicSetRtpExt(s->dwId, 6), 0);
    EXPECT_EQ(s->aucRtpExtId[3], 6);
    EXPECT_EQ(s->ucRicSubId, 255);
    vie().take();
    EXPECT_EQ(a_->RicSetParm(s->dwId, 0.5f, 0.5f, 2, 0, 0), -22118); // no report yet
    ASSERT_EQ(a_->RicSetEnable(s->dwId, 1), 0);
    // Switching on sends the whole picture at once: x 0, y 0 and size 1, written as 00, 00 and ff.
    EXPECT_EQ(calls(), Trace{"SendApplicationDefinedRTPExtension(7,6,0000ff,255)"});
    // The first three numbers are the region last reported, the next five the request: focus, zoom
    // factor and pan. The bytes are x, y and size times 255, cut to whole numbers: 0.25 gives 63
    // or 3f, 0.5 gives 127 or 7f. In the first row size 1 over zoom 2 is 0.5, and the focus in the
    // middle moves the corner to 0.25.
    struct Case {
        float size, x, y;
        float fx, fy, zoom, px, py;
        const char *bytes;
    } cases[] = {
        {1, 0, 0, 0.5f, 0.5f, 2, 0, 0, "3f3f7f"},         // 0.25, 0.25, 0.5
        {0.25f, 0.5f, 0.25f, 0.5f, 0.5f, 2, 0, 0, "7f3f3f"}, // no further zoom-in: the same region
        {0.5f, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0, 0, "0000ff"},
        {0.5f, 0.25f, 0.25f, 0, 0, 1, -1, 0, "7f3f7f"},    // pan right by half the size
        {0.5f, 0, 0, 1, 1, 4, 0, 0, "3f3f3f"},            // size floor 0.25 about focus (0.5, 0.5)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        // Stands in for a report from the other side: the region is written straight into the
        // stream.
        s->fZoomSize = c.size, s->fZoomX = c.x, s->fZoomY = c.y;
        // Marks the region as reported. The call uses the mark up, as the check at the end of the
        // loop shows, so it is set again for each case.
        s->dwZoomState = 1;
        vie().take();
        EXPECT_EQ(a_->RicSetParm(s->dwId, c.fx, c.fy, c.zoom, c.px, c.py), 0);
        EXPECT_EQ(calls(), Trace{std::string("SendApplicationDefinedRTPExtension(7,6,") + c.bytes + ",255)"});
        EXPECT_EQ(s->dwZoomState, 0u);
    }
    // A pending initial packet follows the next application packet.
    s->dwRicPending = 1;
    uint8_t d[1] = {9};
    vie().take();
    EXPECT_EQ(a_->RtpExtAppSend(s->dwId, 2, d, 1, 4), 0);
    // The application's packet goes first and the held-back full region follows with the same last
    // argument, 4.
    EXPECT_EQ(calls(), (Trace{"SendApplicationDefinedRTPExtension(7,2,09,4)",
                              "SendApplicationDefinedRTPExtension(7,6,0000ff,4)"}));
    // Cleared by the send, so the initial packet goes out once and not with each later application
    // packet.
    EXPECT_EQ(s->dwRicPending, 0u);
    s->dwZoomState = 1;
    ASSERT_EQ(a_->RicSetEnable(s->dwId, 0), 0);
    // With zoom switched off the request is refused, although the report mark was set just before.
    EXPECT_EQ(a_->RicSetParm(s->dwId, 0, 0, 2, 0, 0), -22118);
}

TEST_F(MvdwTpt, NackBoundsAndStoredSwitches)
{
    start();
    ST_MVDW_STRM *s = strm();
    // -1 is accepted for both bounds or for the high one alone. A low of -1 with a real high
    // bound, a low above the high and values under -1 are refused.
    struct Case {
        int low, high, result;
    } cases[] = {{-1, -1, 0}, {0, 0, 0}, {30, 300, 0}, {5, -1, 0}, {50, 20, MVD_ERR_PARM}, {-1, 100, MVD_ERR_PARM},
                 {-2, -1, MVD_ERR_PARM}, {0, -2, MVD_ERR_PARM}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + "," + std::to_string(c.high));
        // 7 is in none of the cases, so finding it afterwards shows that a refused pair changes
        // neither field.
        s->dwNackRttLow = s->dwNackRttHigh = 7;
        EXPECT_EQ(Mvd_TptSetNackParam(s->dwId, c.low, c.high), c.result);
        // The field is unsigned; the cast back to int makes a stored -1 comparable.
        EXPECT_EQ(static_cast<int>(s->dwNackRttLow), c.result ? 7 : c.low);
        EXPECT_EQ(static_cast<int>(s->dwNackRttHigh), c.result ? 7 : c.high);
    }
    EXPECT_TRUE(logged("TptSetNackParam invalid param: low 50, high 20", ZOS_LOG_LEVEL_ERROR));
    EXPECT_EQ(a_->TptSetKeyRepeat(s->dwId, 4), 0);
    EXPECT_EQ(a_->TptEnableKeyReqNotify(s->dwId, 1), 0);
    EXPECT_EQ(a_->TptEnableSmallNalu(s->dwId, 1), 0);
    EXPECT_EQ(a_->TptEnableRtx(s->dwId, 1), 0);
    EXPECT_EQ(s->dwKeyRepeat, 4u);
    EXPECT_EQ(s->bKeyReqNotify, 1);
    EXPECT_EQ(s->bSmallNalu, 1);
    EXPECT_EQ(s->bRtx, 1);
    // The RTX pairs: the first, then the second, then only the engine.
    vie().take();
    // The engine gets each pair twice, for sending and for receiving.
    ASSERT_EQ(a_->TptSetRtxPayloadType(s->dwId, 97, 96), 0);
    EXPECT_EQ(calls(), (Trace{"SetRTXSendPayloadType(7,97,96)", "SetRTXReceivePayloadType(7,97,96)"}));
    // The row writes payload types in hexadecimal: 97 is 61 and 96 is 60. The "on" comes from the
    // switch set above.
    EXPECT_EQ(value(s->pcStatText, 55), "on|61:60");
    ASSERT_EQ(a_->TptSetRtxPayloadType(s->dwId, 99, 98), 0);
    EXPECT_EQ(value(s->pcStatText, 55), "on|61:60|63:62");
    ASSERT_EQ(a_->TptSetRtxPayloadType(s->dwId, 101, 100), 0);
    // Two pairs fit in the stream, so the third leaves the row as it was.
    EXPECT_EQ(value(s->pcStatText, 55), "on|61:60|63:62");
    // The pairs lie flat in one array, so place 3 is the second value of the second pair.
    EXPECT_EQ(s->aucRtxPt[3], 98);
}

TEST_F(MvdwTpt, ReliableUdpTurnsTheOtherRepairsOff)
{
    start();
    ST_MVDW_STRM *s = strm();
    // The switches that reliable UDP has to clear are set first, so the sum of 0 below means
    // something.
    s->bNack = s->bRedEnable = s->bRtx = s->bTmmbr = s->bArsEnable = 1;
    EXPECT_EQ(a_->RUdpSetRate(s->dwId, 100), -1); // not in reliable-UDP mode
    EXPECT_TRUE(logged("RUdpSetRate rudp disable,setrate failed.", ZOS_LOG_LEVEL_ERROR));
    vie().take();
    ASSERT_EQ(a_->RUdpSetEnable(s->dwId, 1), 0);
    EXPECT_EQ(calls(), Trace{"RUdpSetParm(7,1,150)"});
    EXPECT_EQ(s->bNack + s->bRedEnable + s->bRtx + s->bTmmbr + s->bArsEnable, 0);
    // While reliable UDP is on, these calls answer 0 and change nothing, so a caller cannot tell
    // from the result that the switch stayed off.
    EXPECT_EQ(a_->TptEnableNack(s->dwId, 1), 0);
    EXPECT_EQ(a_->TptEnableRtx(s->dwId, 1), 0);
    EXPECT_EQ(a_->TptEnableRpsi(s->dwId, 1), 0);
    EXPECT_EQ(a_->TptEnableTmmbr(s->dwId, 1), 0);
    EXPECT_EQ(a_->RedSetEnable(s->dwId, 1), 0);
    EXPECT_EQ(a_->ArsSetEnable(s->dwId, 1), 0);
    EXPECT_EQ(s->bNack + s->bRtx + s->bRpsi + s->bTmmbr + s->bRedEnable + s->bArsEnable, 0);
    // Forced on past the setter, to see what the getter does with a state the mode does not allow.
    s->bArsEnable = 1;
    // The 7 shows that in this mode the getter answers 0 without writing its output; it clears the
    // stray switch instead.
    int on = 7;
    EXPECT_EQ(a_->ArsGetEnable(s->dwId, &on), 0);
    EXPECT_EQ(on, 7);
    EXPECT_EQ(s->bArsEnable, 0);
    // The rate within the ARS bounds (10 .. 2000 kbit/s by default).
    vie().take();
    ASSERT_EQ(a_->RUdpSetRate(s->dwId, 5), 0);
    ASSERT_EQ(a_->RUdpSetRate(s->dwId, 500), 0);
    ASSERT_EQ(a_->RUdpSetRate(s->dwId, 99999), 0);
    // The rate is given in kbit/s and the stored bounds in bit/s, so 5 rises to 10, 500 passes and
    // 99999 falls to 2000.
    EXPECT_EQ(calls(), (Trace{"RUdpSetParm(7,1,10)", "RUdpSetParm(7,1,500)", "RUdpSetParm(7,1,2000)"}));
    ASSERT_EQ(a_->RUdpSetEnable(s->dwId, 0), 0);
    EXPECT_EQ(calls(), Trace{"RUdpSetParm(7,0,0)"});
    // With the mode off the same call works again.
    EXPECT_EQ(a_->TptEnableNack(s->dwId, 1), 0);
    EXPECT_EQ(s->bNack, 1);
    EXPECT_EQ(a_->ArsGetEnable(s->dwId, nullptr), 0);
    EXPECT_EQ(a_->ArsGetEnable(99, &on), MVD_ERR_STRM_ID);
}

TEST_F(MvdwTpt, RedAndFecNeedTheEnginesCodecs)
{
    start();
    ST_MVDW_STRM *s = strm();
    // A RED payload of 0 means FEC alone, and a FEC payload of 0 falls back to 123. A codec the
    // engine lacks sets its own payload to 0 and leaves the other as it was.
    struct Case {
        const char *what;
        std::vector<std::string> codecs;
        uint8_t red, fec;
        int result;
        Trace want;
        uint8_t redAfter, fecAfter, on;
    } cases[] = {
        {"both", {"H264", "red", "ulpfec"}, 124, 123, 0,
         {"SetReceiveCodec(7,red,124)", "SetReceiveCodec(7,ulpfec,123)"}, 124, 123, 1},
        {"fec only, red payload 0", {"ulpfec"}, 0, 100, 0, {"SetReceiveCodec(7,ulpfec,100)"}, 0, 100, 1},
        {"default fec payload", {"red", "ulpfec"}, 124, 0, 0,
         {"SetReceiveCodec(7,red,124)", "SetReceiveCodec(7,ulpfec,123)"}, 124, 123, 1},
        {"no red", {"H264", "ulpfec"}, 124, 123, -22104, {}, 0, 123, 0},
        {"no fec", {"red"}, 124, 123, -22104, {}, 124, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vie().setCodecs(c.codecs);
        // Payloads and switch are set anew, because the cases with a missing codec change them.
        s->ucRedPayload = c.red, s->ucFecPayload = c.fec, s->bRedEnable = 0;
        vie().take();
        EXPECT_EQ(a_->RedSetEnable(s->dwId, 1), c.result);
        // With only "red" in the list nothing is registered, not even RED, so both codecs are
        // looked up before the first registration. The engine is not left with half a setup.
        EXPECT_EQ(calls(), c.want);
        EXPECT_EQ(s->ucRedPayload, c.redAfter);
        EXPECT_EQ(s->ucFecPayload, c.fecAfter);
        EXPECT_EQ(s->bRedEnable, c.on);
    }
    EXPECT_TRUE(logged("RedSetEnable payload of fec not set, set to default value.", ZOS_LOG_LEVEL_WARN));
    EXPECT_TRUE(logged("RedSetEnable engine not support red.", ZOS_LOG_LEVEL_ERROR));
    EXPECT_TRUE(logged("RedSetEnable engine not support fec.", ZOS_LOG_LEVEL_ERROR));

    // A refused registration turns RED off.
    vie().setCodecs({"red", "ulpfec"});
    // The last case left the FEC payload at 0, so both are set again before the failure test.
    s->ucRedPayload = 124, s->ucFecPayload = 123;
    vie().fail["SetReceiveCodec"] = -1;
    EXPECT_EQ(a_->RedSetEnable(s->dwId, 1), -22102);
    EXPECT_EQ(s->bRedEnable, 0);
    // The text names the codec as well as the call, since two registrations use the same engine
    // function.
    EXPECT_EQ(wexo::test::lastErr().msg, "SetReceiveCodec red");
    vie().fail.erase("SetReceiveCodec");

    // Payloads: only stored while off; registered while on.
    EXPECT_EQ(a_->RedSetPayload(s->dwId, 110, 0), MVD_ERR_PARM);
    EXPECT_EQ(a_->RedSetPayload(s->dwId, 110, 111), 0);
    uint32_t red = 0, fec = 0;
    EXPECT_EQ(a_->RedGetPayload(s->dwId, &red, &fec), 0);
    EXPECT_EQ(red, 110u);
    EXPECT_EQ(fec, 111u);
    // Each output pointer is checked and has its own log line.
    EXPECT_EQ(a_->RedGetPayload(s->dwId, nullptr, &fec), MVD_ERR_PARM);
    EXPECT_TRUE(logged("null red payload pointer", ZOS_LOG_LEVEL_ERROR));
    EXPECT_EQ(a_->RedGetPayload(s->dwId, &red, nullptr), MVD_ERR_PARM);
    EXPECT_TRUE(logged("null ref payload pointer", ZOS_LOG_LEVEL_ERROR));
    ASSERT_EQ(a_->RedSetEnable(s->dwId, 1), 0);
    vie().take();
    vie().fail["SetReceiveCodec"] = -1;
    EXPECT_EQ(a_->RedSetPayload(s->dwId, 112, 113), -22102);
    // After a refused registration both payloads are 0; the old pair, 110 and 111, is not brought
    // back. A caller has to set payloads again.
    EXPECT_EQ(s->ucRedPayload + s->ucFecPayload, 0);
    vie().fail.erase("SetReceiveCodec");
    vie().take();
    EXPECT_EQ(a_->RedSetPayload(s->dwId, 0, 113), 0);
    // RED payload 0 leaves out the RED registration, as it does when switching on.
    EXPECT_EQ(calls(), Trace{"SetReceiveCodec(7,ulpfec,113)"});
    EXPECT_EQ(a_->RedSetEnable(s->dwId, 0), 0);
    EXPECT_EQ(s->bRedEnable, 0);
}

TEST_F(MvdwTpt, ArsBoundsHaveAFloorAndReachTheSendCodec)
{
    start();
    ST_MVDW_STRM *s = strm();
    s->bArsEnable = 1;
    // The double hands this codec back from GetSendCodec; the adapter changes it and sets it
    // again, so fields it does not touch keep their values.
    std::snprintf(vie().sendCodec.payloadName, 32, "H264");
    vie().sendCodec.startBitrateKbps = 1500;
    vie().sendCodec.maxFramerate = 30;
    vie().take();
    ASSERT_EQ(a_->ArsSetParm(s->dwId, 5000, 800000, 5, 15), 0);
    EXPECT_TRUE(logged("ArsSetParm input br_lo(5000) is smaller than 10000", ZOS_LOG_LEVEL_WARN));
    // The engine takes kbit/s: the low bound of 5000 bit/s rises to the floor of 10000 and becomes
    // 10, and 800000 becomes 800. The start rate of 1500 lies above the new maximum and is pulled
    // down to 800.
    EXPECT_EQ(calls(), (Trace{"GetSendCodec(7)", "SetSendCodec(7,H264,0,0,0,10,800,800,15,0,0)"}));
    uint32_t v[4] = {};
    ASSERT_EQ(a_->ArsGetParm(s->dwId, &v[0], &v[1], &v[2], &v[3]), 0);
    // The getter gives back the raised bound, not the 5000 asked for.
    EXPECT_EQ(std::vector<uint32_t>(v, v + 4), (std::vector<uint32_t>{10000, 800000, 5, 15}));
    EXPECT_EQ(value(s->pcStatText, 59), "on");
    EXPECT_EQ(value(s->pcStatText, 60), "10");
    EXPECT_EQ(value(s->pcStatText, 61), "800");
    EXPECT_EQ(value(s->pcStatText, 62), "5");
    EXPECT_EQ(value(s->pcStatText, 63), "15");
    // Both bounds under the floor; frame rate 0 keeps the codec's.
    vie().sendCodec.startBitrateKbps = 5;
    ASSERT_EQ(a_->ArsSetParm(s->dwId, 0, 9000, 1, 0), 0);
    EXPECT_TRUE(logged("ArsSetParm input br_HI(9000) is smaller than 10000", ZOS_LOG_LEVEL_WARN));
    // Both bounds land on the floor, so the start rate of 5 rises to 10 and the three rates are
    // equal. Frame rate 0 would stop the video, so the codec's 30 stays.
    EXPECT_EQ(calls(), (Trace{"GetSendCodec(7)", "SetSendCodec(7,H264,0,0,0,10,10,10,30,0,0)"}));
    // ARS off, a receive-only stream: stored only, or nothing at all.
    s->bArsEnable = 0;
    ASSERT_EQ(a_->ArsSetParm(s->dwId, 20000, 30000, 2, 3), 0);
    EXPECT_EQ(calls(), Trace{});
    EXPECT_EQ(s->dwArsMinBr, 20000u);
    // A non-zero dwSendStrmId makes the stream receive-only. The calls that follow answer 0 and
    // store nothing, so the low bound stays at 20000.
    s->dwSendStrmId = 1;
    ASSERT_EQ(a_->ArsSetParm(s->dwId, 40000, 50000, 2, 3), 0);
    ASSERT_EQ(a_->ArsSetEnable(s->dwId, 1), 0);
    ASSERT_EQ(a_->ArsEnableResize(s->dwId, 1), 0);
    ASSERT_EQ(a_->ArsEnableBem(s->dwId, 1), 0);
    EXPECT_EQ(s->dwArsMinBr, 20000u);
    EXPECT_EQ(s->bArsEnable + s->bArsResize + s->bBem, 0);
    EXPECT_EQ(calls(), Trace{});
    s->dwSendStrmId = 0;
    s->bArsEnable = 1;
    vie().fail = {{"GetSendCodec", -1}};
    EXPECT_EQ(a_->ArsSetParm(s->dwId, 20000, 30000, 2, 3), -22102);
    EXPECT_EQ(wexo::test::lastErr().msg, "GetSendCodec");
}

// The key-frame timer on the fake clock: repeats a second apart, then the
// interval.
TEST_F(MvdwTpt, KeyIntervalArmsTheRepeatTimerFirst)
{
    // The clock is frozen before the task starts, so the timers live on fake time from the
    // beginning.
    freezeTime();
    start();
    ST_MVDW_STRM *s = strm();
    // Moves the clock and waits until a probe timer of the same length has
    // fired and the MVD task has handled what fell due with it.
    static std::atomic<int> fired{0};
    // A second timer on the same task tells the test when the task has seen the new time.
    uint32_t probe = MVDW_NONE;
    ASSERT_EQ(Zos_TimerCreate(Mvd_TaskGetId(), 0, &probe), 0u);
    auto stepMs = [&](int ms) {
        // Read before the timer starts, so a quick firing cannot be missed.
        int before = fired.load();
        ASSERT_EQ(Zos_TimerStart(probe, 99, static_cast<uint32_t>(ms), 0, [](uint32_t, uint32_t, size_t) { fired++; }),
                  0u);
        advance(ms);
        // The limit runs on the real clock, since the frozen one would never reach it; a probe
        // that does not fire ends in a failed check and not in a hang.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fired.load() == before && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        ASSERT_GT(fired.load(), before);
        // Runs an empty function on the MVD task, so work queued there before it is done when the
        // call returns.
        ASSERT_EQ(Zos_ModPerformX(Mvd_TaskGetId(), [] {}, ""), 0u);
    };
    // Two repeats are set before the interval, because the interval call is what arms the timer.
    ASSERT_EQ(a_->TptSetKeyRepeat(s->dwId, 2), 0);
    ASSERT_EQ(a_->TptSetKeyInterval(s->dwId, 0), 0);
    EXPECT_EQ(s->dwKeyTmrId, MVDW_NONE); // interval 0: only stored
    ASSERT_EQ(Mvd_TptSetKeyInterval(s->dwId, 3000), 0);
    ASSERT_NE(s->dwKeyTmrId, MVDW_NONE);
    EXPECT_EQ(Zos_TimerIsRun(s->dwKeyTmrId), 1u);
    // The call takes milliseconds and the row shows seconds.
    EXPECT_EQ(value(s->pcStatText, 52), "3");
    std::vector<uint32_t> counts;
    // Marks the channel as sending, which the timer needs for asking the encoder.
    s->bSendActive = 1;
    vie().take();
    // Steps of whole 10 ms timer ticks.
    for (int t : {990, 10, 990, 10, 990, 10, 2990, 10}) {
        stepMs(t);
        counts.push_back(s->dwKeyCount);
    }
    // Firings come at 1, 2 and 3 seconds, and then one interval later at 6, which gives counts 1,
    // 2, 3 and 4.
    EXPECT_EQ(counts, (std::vector<uint32_t>{0, 1, 1, 2, 2, 3, 3, 4}));
    // Each firing asks the sending channel's encoder for a key frame.
    const auto calls = vie().take();
    // Counts one kind of call, so other engine calls in the recording do not matter.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SendKeyFrame(7)"), 4) << ::testing::PrintToString(calls);
    // A new interval restarts the same timer.
    uint32_t id = s->dwKeyTmrId;
    ASSERT_EQ(a_->TptSetKeyInterval(s->dwId, 5000), 0);
    // The id stays the same, so a change of interval does not leave a second timer running.
    EXPECT_EQ(s->dwKeyTmrId, id);
    stepMs(4990);
    EXPECT_EQ(s->dwKeyCount, 4u);
    stepMs(10);
    // The new interval counts from the change: the next firing comes after 5 seconds, without
    // another round of one-second repeats.
    EXPECT_EQ(s->dwKeyCount, 5u);
    Zos_TimerDelete(probe);
}

// Encryption layers: registration with the first enabled layer, removal with
// the last; a refused registration leaves the layer off.
TEST_F(MvdwTpt, EncryptionLayersRegisterOnceAndARefusalLeavesTheLayerOff)
{
    start();
    ST_MVDW_STRM *s = strm();
    vie().take();
    // Layers are 0 to 2; 3 is the first place outside the array.
    EXPECT_EQ(a_->EncryptEnable(s->dwId, 3, 1), MVD_ERR_PARM);
    EXPECT_EQ(a_->EncrypInit(s->dwId, 3, nullptr, nullptr, nullptr, nullptr, nullptr), MVD_ERR_PARM);
    EXPECT_EQ(a_->EncryptEnable(99, 0, 1), MVD_ERR_STRM_ID);
    vie().fail = {{"RegisterExternalEncryption", -1}};
    EXPECT_EQ(a_->EncryptEnable(s->dwId, 2, 1), -22102);
    // The layer must not stay marked as on, or the next enable would take the registration as done
    // and the engine would have no hooks.
    EXPECT_EQ(s->astEncLayer[2].bEnable, 0u);
    EXPECT_EQ(wexo::test::lastErr().msg, "RegisterExternalEncryption");
    vie().fail.clear();
    vie().take();
    // The engine has one registration per channel for the three layers. Layer 2 brings it, layer 0
    // joins without a call, and it goes when layer 0, the last one on, is switched off. Switching
    // off a layer twice is harmless.
    struct Step {
        uint32_t layer;
        int on;
        Trace want;
    } steps[] = {{2, 1, {"RegisterExternalEncryption(7)"}},
                 {0, 1, {}},
                 {2, 0, {}},
                 {2, 0, {}},
                 {0, 0, {"DeregisterExternalEncryption(7)"}}};
    for (const Step &st : steps) {
        SCOPED_TRACE(std::to_string(st.layer) + " " + std::to_string(st.on));
        EXPECT_EQ(a_->EncryptEnable(s->dwId, st.layer, st.on), 0);
        EXPECT_EQ(calls(), st.want);
        EXPECT_EQ(s->astEncLayer[st.layer].bEnable, static_cast<uint32_t>(st.on));
    }
    EXPECT_TRUE(logged("EncryptEnable layer 0 disable.", ZOS_LOG_LEVEL_INFO));
    // A refused removal keeps the layer on.
    ASSERT_EQ(a_->EncryptEnable(s->dwId, 1, 1), 0);
    vie().fail = {{"DeregisterExternalEncryption", -1}};
    EXPECT_EQ(a_->EncryptEnable(s->dwId, 1, 0), -22102);
    // Still on, so the stream's state agrees with an engine that kept the registration and a
    // second attempt can remove it.
    EXPECT_EQ(s->astEncLayer[1].bEnable, 1u);
}

// The stream's SRTP manager installs and switches layer 2 through the table.
TEST_F(MvdwTpt, SrtpInstallsItselfAsLayerTwo)
{
    start();
    ST_MVDW_STRM *s = strm();
    uint8_t key[30];
    for (int i = 0; i < 30; i++)
        key[i] = static_cast<uint8_t>(i);
    vie().take();
    // This stores the send parameters; the hooks are checked after the enable call.
    ASSERT_EQ(Mvdw_SrtpSetSend(s->dwId, MME_SRTP_CIPHER_AES, 30, MME_SRTP_AUTH_HMAC_SHA1, 20, 10, key, 1, 1), 0);
    ASSERT_EQ(Mvdw_SrtpEnableSend(s->dwId, 1), 0);
    EXPECT_NE(s->astEncLayer[2].pfnEncrypt, nullptr);
    EXPECT_NE(s->astEncLayer[2].pfnDecrypt, nullptr);
    // The cookie is the address of the manager inside the slot, so the layer must not be used once
    // the stream is closed.
    EXPECT_EQ(s->astEncLayer[2].pCookie, static_cast<void *>(&s->stSrtp));
    EXPECT_EQ(s->astEncLayer[2].bEnable, 1u);
    // Layer 2 is the first layer on this stream, so enabling it also registers with the engine.
    EXPECT_EQ(calls(), Trace{"RegisterExternalEncryption(7)"});
    ASSERT_EQ(Mvdw_SrtpEnableSend(s->dwId, 0), 0);
    EXPECT_EQ(s->astEncLayer[2].bEnable, 0u);
    EXPECT_EQ(calls(), Trace{"DeregisterExternalEncryption(7)"});
}

TEST_F(MvdwTpt, RtcpStatisticsAreScaled)
{
    start();
    ST_MVDW_STRM *s = strm();
    // Two of the sent values are scaled: a loss of 128 out of 256 becomes 50 percent, and a jitter
    // of 900 on the 90 kHz video clock becomes 10 ms. The other values pass unchanged.
    const double sent[6] = {128, 3, 4, 5000, 900, 40}, rtp[4] = {1000, 10, 2000, 20};
    // The number after the # picks the output parameter of the call that the double fills.
    for (int i = 0; i < 6; i++)
        vie().outs["GetSentRTCPStatistics#" + std::to_string(i)] = sent[i];
    for (int i = 0; i < 4; i++)
        vie().outs["GetRTPStatistics#" + std::to_string(i)] = rtp[i];
    uint32_t v[10] = {};
    ASSERT_EQ(a_->RtcpGetSta(s->dwId, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]), 0);
    EXPECT_EQ(std::vector<uint32_t>(v, v + 10), (std::vector<uint32_t>{50, 3, 4, 5000, 10, 40, 1000, 10, 2000, 20}));
    vie().fail = {{"GetRTPStatistics", -1}};
    EXPECT_EQ(a_->RtcpGetSta(s->dwId, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]), -22102);
    s->iChnId = -1;
    v[0] = 77;
    EXPECT_EQ(a_->RtcpGetSta(s->dwId, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]), 0);
    // A suspended stream answers 0 without writing, so a caller has to give the outputs a value
    // beforehand.
    EXPECT_EQ(v[0], 77u);
}

// One channel of the real engine: received packets reach its counters, and
// keep-alive packets of the asked payload type leave its UDP transport.
TEST_F(MvdwTpt, ARealChannelTakesReceivedPacketsAndSendsKeepAlives)
{
    // Made here without start(), so no double is involved and the channels, sockets and counters
    // are the engine's own.
    MvdwVideoEngine a; // the real road
    MvdwVie &v = a.Vie();
    ASSERT_TRUE(v.Create("test"));
    ASSERT_EQ(v.Base()->Init(), 0);
    // Two channels: packets are fed to the first by hand, the second sends over a real socket.
    int rx = -1, ka = -1;
    ASSERT_EQ(v.Base()->CreateChannel(rx), 0);
    ASSERT_EQ(v.Base()->CreateChannel(ka), 0);
    ruvedor::VideoCodec h264{};
    // Leaves the loop with the entry in h264. If there is no match, h264 holds the last entry
    // read, so the name is checked after the loop.
    for (int i = 0; i < v.NumberOfCodecs(); ++i)
        if (v.GetCodec(uint8_t(i), h264) == 0 && std::strcmp(h264.payloadName, "H264") == 0)
            break;
    ASSERT_STREQ(h264.payloadName, "H264");
    ASSERT_EQ(v.SetReceiveCodec(rx, h264), 0);
    // Swallows what the receiving channel sends, such as RTCP, and reports the full length as
    // sent. It is unregistered before it leaves scope, since the engine holds a reference to it.
    struct Drop : ruvedor::Transport {
        int SendPacket(int, const void *, int len, uint32_t, uint32_t) override { return len; }
        int SendRTCPPacket(int, const void *, int len) override { return len; }
    } drop;
    ASSERT_EQ(v.Network()->RegisterSendTransport(rx, drop), 0);
    ASSERT_EQ(v.Base()->StartReceive(rx), 0);
    ST_MVDW_STRM *s = strm();
    // Replaces the 7 that the helper sets with the real channel number.
    s->iChnId = rx;
    // The engine lists "red" and "ulpfec" and takes them as receive codecs.
    EXPECT_EQ(a.RedSetEnable(s->dwId, 1), 0);
    EXPECT_EQ(s->bRedEnable, 1);
    const int kPackets = 5;
    uint32_t payload = 0;
    for (int i = 0; i < kPackets; i++) {
        // 12 bytes of RTP header and a payload of 40 to 44 bytes; the sizes differ, so the byte
        // total checks each packet and not only their number.
        std::string p(12 + 40 + i, '\0');
        // RTP version 2 without padding, extension or contributing sources.
        p[0] = char(0x80);
        p[1] = char(h264.payloadType);
        // The low byte of the sequence number, counting from 1, so the packets arrive in order
        // without a gap.
        p[3] = char(i + 1);
        p[11] = 0x33;
        p[12] = 0x41; // a non-key slice
        payload += uint32_t(p.size() - 12);
        ASSERT_EQ(a.TptRecvData(s->dwId, p.data(), uint32_t(p.size())), 0);
    }
    unsigned bs = 0, ps = 0, br = 0, pr = 0;
    ASSERT_EQ(v.GetRTPStatistics(rx, bs, ps, br, pr), 0);
    EXPECT_EQ(pr, unsigned(kPackets));
    // The engine counts payload without headers: 40 + 41 + 42 + 43 + 44 = 210.
    EXPECT_EQ(br, payload);

    // Keep-alives to a socket of ours, once a second.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
    socklen_t sl = sizeof(sa);
    // The port was left at 0 for the system to choose, so it has to be read back before the
    // channel can be pointed at it.
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &sl), 0);
    ASSERT_EQ(v.Network()->SetLocalReceiver(ka, wexo::test::freeLoopbackPort(true), 0, "127.0.0.1"), 0);
    ASSERT_EQ(v.Network()->SetSendDestination(ka, "127.0.0.1", ntohs(sa.sin_port)), 0);
    ST_MVDW_STRM *k = strm();
    k->iChnId = ka;
    ASSERT_EQ(a.RtpSetKeepalive(k->dwId, 1, 120, 1), 0);
    // Arrival times from the kernel, so a late reader does not shorten a gap.
    int on = 1;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)), 0);
    std::vector<int64_t> atNs;
    // A limit on the real clock, so a channel that sends nothing fails the count check below.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (atNs.size() < 2 && std::chrono::steady_clock::now() < end) {
        pollfd pf{fd, POLLIN, 0};
        // Waits at most 200 ms at a time, so the loop gets back to its time limit.
        if (poll(&pf, 1, 200) != 1)
            continue;
        uint8_t b[1500];
        // The control buffer is read through cmsghdr pointers and needs that type's alignment.
        alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(timespec))];
        iovec io{b, sizeof(b)};
        msghdr mh{};
        mh.msg_iov = &io;
        mh.msg_iovlen = 1;
        mh.msg_control = ctl;
        mh.msg_controllen = sizeof(ctl);
        ssize_t n = recvmsg(fd, &mh, 0);
        cmsghdr *cm = CMSG_FIRSTHDR(&mh);
        // Takes packets with a full RTP header, payload type 120 and a kernel time stamp. The mask
        // removes the marker bit, which shares the byte with the type.
        if (n < 12 || (b[1] & 0x7f) != 120 || !cm || cm->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec ts;
        // Copied out, because the data part of a control message need not be aligned for a
        // timespec.
        std::memcpy(&ts, CMSG_DATA(cm), sizeof(ts));
        atNs.push_back(int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec);
    }
    ASSERT_EQ(atNs.size(), 2u);
    // Never sooner than the interval (a loaded machine may only be later).
    EXPECT_GE((atNs[1] - atNs[0]) / 1000000, 990);
    // Keep-alives stop before the socket they go to is closed.
    ASSERT_EQ(a.RtpSetKeepalive(k->dwId, 0, 120, 1), 0);
    close(fd);
    // Receiving stops first, then the transport is unregistered, and the channels are deleted
    // last, so the engine no longer uses drop when it goes out of scope.
    v.Base()->StopReceive(rx, false);
    v.Network()->DeregisterSendTransport(rx);
    v.Base()->DeleteChannel(ka);
    v.Base()->DeleteChannel(rx);
}

} // namespace

} // namespace mvdw_tpt_test
