// Video adapter: engine set-up (sub-interfaces, codec table matching, trace
// settings, the voice engine link) and the streams (the five open forms,
// start and stop, suspend and resume, close, remote address) as call traces
// against the recording engine double.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "mme/mvc.h"
#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "tests/mme/mvdw_double.h"
#include "zos/zos_timer.h"

namespace mvdw_setup_test {

namespace {

using wexo::test::g_vie;
using wexo::test::lastErr;
using wexo::test::MvdEnvLock;
using wexo::test::RecordingVie;
using wexo::test::Trace;
using wexo::test::VideoAdapterTest;

// Tests drive the adapter through a_ and compare the engine calls it makes with an expected trace.
// vie().take() hands over the calls recorded so far and starts an empty trace, so a take() with an
// unused result is there to drop set-up calls before the step under test. The fail map makes a
// named engine call return an error, outs fills its output arguments, and nextChannel sets the
// number of the next channel. Since channel numbers are part of the trace text, tests that open
// several streams in turn put nextChannel back to 0.
class MvdwSetupTest : public VideoAdapterTest {
protected:
    // Whether `want` appears in `t` in this order (other calls between).
    static bool inOrder(const Trace &t, const Trace &want)
    {
        // i is the index of the next wanted call, and one trace entry advances it by at most one.
        // With want {A, B} and trace {B, A, B}, the first B is passed over, A moves i to 1 and the
        // last B to 2, which equals want.size(). An empty want matches any trace.
        size_t i = 0;
        for (const auto &c : t)
            if (i < want.size() && c == want[i])
                i++;
        return i == want.size();
    }
    static bool has(const Trace &t, const std::string &prefix)
    {
        // rfind with position 0 can match at the start of the string and nowhere else, so this is
        // a prefix test. "StartSend" therefore finds "StartSend(0)" whatever its arguments are,
        // while "StartRender(1)" also pins the channel.
        return std::any_of(t.begin(), t.end(), [&](const std::string &c) { return c.rfind(prefix, 0) == 0; });
    }
    static size_t inUse()
    {
        // Counts occupied records over the whole table, which shows whether a refused or failed
        // open left one behind.
        size_t n = 0;
        for (const ST_MVDW_STRM &s : mgr()->astStrm)
            n += s.bInUse;
        return n;
    }
    std::string name(uint32_t id) { return rec(id)->acUniqueName; }
    // Opens an IP stream and drops the calls of the open, so the caller's next take() starts with
    // its own step. A nonzero defer gives a record without a channel.
    uint32_t openIP(const char *ip = "127.0.0.1", uint16_t port = 5000, int defer = 0)
    {
        uint32_t id = 0;
        EXPECT_EQ(a_->Open(ip, port, defer, &id), 0);
        vie().take();
        return id;
    }
};

// The three adapter codecs the double's engine list gives, receive side.
const Trace kRecvCodecs = {"SetReceiveCodec(0,VP8,122)", "SetReceiveCodec(0,H264,121)",
                           "SetReceiveCodec(0,H264-SVC,125)"};

// Joins trace pieces in argument order, so that the open forms can share their common head and
// tail and spell out just the calls that differ.
Trace cat(std::initializer_list<Trace> parts)
{
    Trace t;
    for (const auto &p : parts)
        t.insert(t.end(), p.begin(), p.end());
    return t;
}

// A failed Create leaves nothing to destroy, so its trace ends there; a failed Complete comes
// after the engine exists and must be followed by Destroy. Both give the same result code, and the
// trace is what tells them apart.
TEST_F(MvdwSetupTest, InitMakesTheEngineOrFailsWithoutAnySubInterface)
{
    struct Case {
        const char *fail;
        int result;
        Trace trace;
    } cases[] = {
        {nullptr, 0, {"Create(" + std::string(Mvcw_GetVer()) + ")", "Complete()", "Init()", "SetRecordObserver(1)"}},
        {"Create", MVD_ERR_ENGINE_CREATE, {"Create(" + std::string(Mvcw_GetVer()) + ")"}},
        {"Complete", MVD_ERR_ENGINE_CREATE, {"Create(" + std::string(Mvcw_GetVer()) + ")", "Complete()", "Destroy(0)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fail ? c.fail : "none");
        auto *v = new RecordingVie();
        // The failure has to be in place before Init runs, because Init makes the engine calls
        // being checked.
        if (c.fail)
            v->fail[c.fail] = -1;
        MvdwVideoEngine e(v);
        EXPECT_EQ(e.Init(), c.result);
        EXPECT_EQ(v->take(), c.trace);
    }
}

// Each engine codec in turn adds the table entries it can carry that are not listed yet. With
// {H264-SVC, H264}, the first engine codec yields H264-SVC and also H264 carried by H264-SVC; the
// engine's own H264 then adds nothing. With the order reversed, each name is carried by its own
// codec. Unknown engine names add no entry, and a repeated VP8 is listed once.
TEST_F(MvdwSetupTest, CodecTableMatchesTheEngineCodecsInTheEngineOrder)
{
    // name/engine codec of each list entry
    struct Case {
        std::vector<std::string> engine;
        std::vector<std::string> list;
    } cases[] = {
        {{"H264", "H264-SVC"}, {"H264/H264", "H264-SVC/H264-SVC"}},
        {{"H264-SVC", "H264"}, {"H264-SVC/H264-SVC", "H264/H264-SVC"}},
        {{"H264-SVC"}, {"H264-SVC/H264-SVC", "H264/H264-SVC"}},
        {{"MJPG", "red"}, {}},
        {{}, {}},
        {{"JPEG", "VP9", "VP8", "VP8"}, {"JPEG/JPEG", "VP9/VP9", "VP8/VP8"}},
    };
    for (const Case &c : cases) {
        auto *v = new RecordingVie();
        v->codecs = c.engine;
        MvdwVideoEngine e(v);
        ST_MVDW_CODEC list[MVDW_CODEC_CNT] = {};
        // Starts at a wrong value so that InitCodec has to write the count even when it is zero.
        // The loops below run up to n and index list with it.
        uint32_t n = 99;
        ASSERT_EQ(e.InitCodec(list, &n), 0);
        std::vector<std::string> got;
        for (uint32_t j = 0; j < n; j++)
            got.push_back(std::string(list[j].stCdc.pcName) + "/" + list[j].pcEngineName);
        EXPECT_EQ(got, c.list) << c.engine.size();
        for (uint32_t j = 0; j < n; j++) {
            // The engine record carries the entry's payload, size and rates.
            const ruvedor::VideoCodec &ec = e.EngineCodec(static_cast<int>(j));
            EXPECT_STREQ(ec.payloadName, list[j].pcEngineName);
            EXPECT_EQ(ec.payloadType, list[j].stCdc.dwPayload);
            EXPECT_EQ(ec.width, list[j].stCdc.dwWidth);
            EXPECT_EQ(ec.maxBitrateKbps, list[j].stCdc.dwBitrate / 1000);
            EXPECT_EQ(ec.minBitrateKbps, ec.startBitrateKbps);
            EXPECT_EQ(ec.maxFramerate, 15);
        }
    }
}

// The level and the name act separately. A nonzero level sets the filter, and a non-empty name
// sets the file, filter first when both are given. Level 0 with a name sets just the file, while
// level 0 with a null name switches the file off and clears the filter. An empty name at a nonzero
// level leaves the file setting alone.
TEST_F(MvdwSetupTest, TraceSettingsFollowLevelAndName)
{
    const ST_MME_CFG *cfg = Mme_CfgLocate();
    // The expected call is built from the live configuration, in the order path, current file
    // index, file count, file size, so the test holds for other configured values too.
    std::string file = std::string(Mme_CfgGetLogDir()) + "/vie.log," +
                       std::to_string(Mme_FindLogFileCount("vie.log", cfg->iTraceFileCount)) + "," +
                       std::to_string(cfg->iTraceFileCount) + "," + std::to_string(cfg->iTraceFileSize);
    struct Case {
        const char *name;
        unsigned level;
        Trace trace;
    } cases[] = {
        {"vie.log", 0, {"SetTraceFile(" + file + ")"}},
        {nullptr, 0, {"SetTraceFile(null,-1,5,4000)", "SetTraceFilter(0)"}},
        {nullptr, 5, {"SetTraceFilter(31)"}},
        {"", 11, {"SetTraceFilter(7999)"}},
        {"vie.log", 40, {"SetTraceFilter(8192)", "SetTraceFile(" + file + ")"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Mvdw_SetLogLevel(c.name, c.level), 0);
        EXPECT_EQ(vie().take(), c.trace) << (c.name ? c.name : "null") << " " << c.level;
    }
    // The plain MvdwVie has no engine behind it, unlike the recording double, so the setting is
    // refused with its own error code.
    MvdwVideoEngine bare(new MvdwVie());
    EXPECT_EQ(bare.SetLogLevel(nullptr, 0), MVD_ERR_NO_VIE);
}

// bVoeLinked decides whether the engine is called. Disabling without a link does nothing, and a
// second enable finds the flag set, so four calls after the voice layer starts up to the first
// trace check leave a single SetVoiceEngine(1).
TEST_F(MvdwSetupTest, VoiceEngineLinkIsMadeOnceAndDroppedOnlyWhenMade)
{
    // No voice layer: no voice engine.
    EXPECT_EQ(a_->AudioSyncEnable(1), MVD_ERR_NO_VOE);
    EXPECT_EQ(vie().take(), Trace{});
    ASSERT_EQ(Mvc_TaskStart(), 0);
    EXPECT_EQ(a_->AudioSyncEnable(0), 0);
    EXPECT_EQ(a_->AudioSyncEnable(1), 0);
    EXPECT_EQ(a_->AudioSyncEnable(1), 0);
    EXPECT_EQ(vie().take(), Trace{"SetVoiceEngine(1)"});
    EXPECT_EQ(mgr()->bVoeLinked, 1u);
    // The failure applies to both directions of the same engine call. Disabling still returns 0
    // and clears the flag, whereas enabling reports the error and leaves the flag clear, so a
    // later enable tries again.
    vie().fail["SetVoiceEngine"] = -5;
    EXPECT_EQ(a_->AudioSyncEnable(0), 0); // the unlink is not checked
    EXPECT_EQ(mgr()->bVoeLinked, 0u);
    EXPECT_EQ(a_->AudioSyncEnable(1), MVD_ERR_ENGINE);
    EXPECT_EQ(mgr()->bVoeLinked, 0u);
    EXPECT_EQ(lastErr().msg, "SetVoiceEngine");
}

// The five forms share the channel set-up at the start and the codec and receive steps at the end;
// they differ in how packets travel. The IP forms bind a local port pair, RTP on the given port
// and RTCP one above (5000 and 5001), and the external forms register send transports instead.
TEST_F(MvdwSetupTest, EachOpenFormBuildsItsChannel)
{
    const Trace head = {"CreateChannel()", "RegisterObserver(0)", "SetPacketTimeoutNotification(0,1,20,5)",
                        "SetMTU(0,1400)"};
    const Trace send = {"SetSendCodec(0,VP8,122,352,288,500,500,500,15,0,1)", "StartReceive(0)"};
    uint32_t id = 0;
    EXPECT_EQ(a_->Open("127.0.0.1", 5000, 0, &id), 0);
    EXPECT_EQ(vie().take(), cat({head, {"SetLocalReceiver(0,5000,5001,127.0.0.1)"}, kRecvCodecs, send}));
    EXPECT_STREQ(rec(id)->acLocalIp, "127.0.0.1");
    EXPECT_NE(std::string(rec(id)->pcStatText).find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(rec(id)->stAcc.dwRefPixels, 352u * 288u);
    ASSERT_EQ(a_->Close(id), 0);

    // Put back to 0 so the next form is given channel 0 again and can be compared with the same
    // head and tail. The take() drops the calls of the Close before it.
    vie().nextChannel = 0;
    vie().take();
    EXPECT_EQ(a_->Open("::1", 5000, 0, &id), 0);
    // IPv6 has to be enabled on the channel before the local receiver is bound to an IPv6 address.
    EXPECT_EQ(vie().take(),
              cat({head, {"EnableIPv6(0)", "SetLocalReceiver(0,5000,5001,::1)"}, kRecvCodecs, send}));
    ASSERT_EQ(a_->Close(id), 0);

    vie().nextChannel = 0;
    vie().take();
    EXPECT_EQ(a_->OpenEN(sendEN, this, 0, &id), 0);
    EXPECT_EQ(vie().take(),
              cat({head, {"RegisterSendTransport(0)", "RegisterSendTransport(0,codec)"}, kRecvCodecs, send}));
    ASSERT_EQ(a_->Close(id), 0);

    vie().nextChannel = 0;
    vie().take();
    EXPECT_EQ(a_->OpenE(sendEL, this, 0, &id), 0);
    EXPECT_EQ(vie().take(), cat({head, {"RegisterSendTransport(0)"}, kRecvCodecs, send}));
    EXPECT_NE(rec(id)->pfnSendE, nullptr);

    // ER receives on the E stream's channel and never sends.
    uint32_t er = 0;
    // The receive-only stream is created from the send stream's channel 0 and gets channel 1 of
    // its own. Its record keeps the send stream's id, not the channel number, so the link outlives
    // a change of channel.
    EXPECT_EQ(a_->OpenER(sendEL, this, 0, id, &er), 0);
    Trace t = vie().take();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front(), "CreateReceiveChannel(0)");
    EXPECT_FALSE(has(t, "SetSendCodec"));
    EXPECT_TRUE(has(t, "RegisterSendTransport(1)"));
    EXPECT_EQ(rec(er)->iChnId, 1);
    EXPECT_EQ(rec(er)->dwSendStrmId, id);
}

// The codec step fails after the channel was created, so the open has to undo that: DeleteChannel
// is the last call and no record stays in use. The caller's id keeps its 77, because it is written
// on success only.
TEST_F(MvdwSetupTest, AFailedOpenDeletesTheChannelAndGivesTheRecordBack)
{
    uint32_t id = 77;
    vie().fail["SetReceiveCodec"] = -3;
    EXPECT_EQ(a_->OpenEN(sendEN, this, 0, &id), MVD_ERR_ENGINE);
    Trace t = vie().take();
    EXPECT_EQ(t.back(), "DeleteChannel(0)");
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(inUse(), 0u);
    EXPECT_EQ(lastErr().msg, "SetReceiveCodec");
    EXPECT_TRUE(logHas("StrmOpen SetReceiveCodec Error -3"));
    EXPECT_TRUE(logHas("Open StrmOpen Error -22102"));

    // The rows are an address with three parts, an octet above 255, an empty string and one with
    // far more groups than IPv6 allows. The empty trace afterwards shows that the address is
    // checked before any channel is made.
    for (const char *bad : {"127.0.0", "1.2.3.256", "", "a:b:c:d:e:f:a:b:c:d:e:f:a:b:c:d:e:f:a:b:c:d:e:f"})
        EXPECT_EQ(a_->Open(bad, 5000, 0, &id), MVD_ERR_PARM) << bad;
    EXPECT_EQ(a_->Open(nullptr, 5000, 0, &id), MVD_ERR_PARM);
    EXPECT_EQ(vie().take(), Trace{});

    // Deferred: a record without a channel, no engine call.
    vie().fail.clear();
    EXPECT_EQ(a_->OpenEL(sendEL, this, 1, &id), 0);
    EXPECT_EQ(vie().take(), Trace{});
    EXPECT_EQ(rec(id)->iChnId, -1);
}

// The three refusals share one error code, so the log text is what identifies the reason. They are
// an id that is not open, a send stream that is itself receive-only, and one that has no channel
// because it was deferred. The count of 3 records must not grow with the refused opens.
TEST_F(MvdwSetupTest, ReceiveOnlyStreamNeedsAUsableSendStream)
{
    uint32_t snd = 0, er = 0, deferred = 0, id = 0;
    ASSERT_EQ(a_->OpenEL(sendEL, this, 0, &snd), 0);
    ASSERT_EQ(a_->OpenER(sendEL, this, 0, snd, &er), 0);
    ASSERT_EQ(a_->OpenEL(sendEL, this, 1, &deferred), 0);
    vie().take();
    struct Case {
        uint32_t send;
        const char *why;
    } cases[] = {{99, "invalid send strm id."}, {er, "send strm also receive only."},
                 {deferred, "send strm suspended."}};
    for (const Case &c : cases) {
        EXPECT_EQ(a_->OpenER(sendEL, this, 0, c.send, &id), MVD_ERR_PARM) << c.why;
        EXPECT_TRUE(logHas(std::string("StrmOpen ") + c.why));
        EXPECT_EQ(vie().take(), Trace{});
        EXPECT_EQ(inUse(), 3u);
    }
}

// Compares the complete start and stop traces, so adding, dropping or moving an engine call in
// either path shows up here. Observers are registered before the media starts and deregistered
// before it stops.
TEST_F(MvdwSetupTest, StartRegistersTheObserversAndStartsBothPaths)
{
    uint32_t id = openEN();
    ST_MVDW_STRM *s = rec(id);
    {
        MvdEnvLock l;
        ASSERT_EQ(a_->ProcStart(id), 0);
    }
    const Trace want = {"RegisterDecoderObserver(0)", "RegisterRTCPObserver(0)", "RegisterRTPObserver(0)",
                        "RegisterEncoderObserver(0)", "DeregisterDecodeProcess(0)", "SetEncoderLayout(0,0)",
                        "StartSend(0)", "StartReceive(0)", "SetPacketTimeoutNotification(0,1,20,5)",
                        "AddRenderer(0,1,0,0,0,1,1)", "RegisterRenderObserver(0)", "StartRender(0)",
                        "SetRenderUniqueId(0," + name(id) + ")", "SetRTCPStatus(0,1)",
                        "SetKeyFrameRequestMethod(0,0)", "SetTMMBRStatus(0,0)", "SetFECStatus(0,0,0,0)",
                        "SetNACKStatus(0,0)", "SetRTXSendStatus(0,0)", "SetRTXReceiveStatus(0,0)",
                        "EnableColorEnhancement(0,0)", "EnhanceBrightness(0,0)", "EnhanceContrast(0,0)",
                        "EnableBrSaveMode(0,0)", "EnableAdaptiveAspect(0,0,0)", "EnableRotation(0,0)",
                        "SetKeyFrameRequestCallbackStatus(0,1)", "RegisterRenderObserver(0)"};
    EXPECT_EQ(vie().take(), want);
    EXPECT_TRUE(s->bStarted && s->bSendActive);
    EXPECT_NE(s->dwStatTmrId, MVDW_NONE);
    EXPECT_TRUE(Zos_TimerIsRun(s->dwStatTmrId));
    EXPECT_NE(s->dwKeyTmrId, MVDW_NONE); // interval 10000 ms
    // One statistics tick is already counted when the start returns.
    EXPECT_EQ(s->dwStatTicks, 1u);
    EXPECT_EQ(a_->ProcStart(id), 0); // already started
    EXPECT_EQ(vie().take(), Trace{});

    MvdEnvLock l;
    ASSERT_EQ(a_->ProcStop(id), 0);
    // Stopping keeps the channel, so there is no DeleteChannel in this trace; the stream can be
    // started again on it. Both timers must be given back, or they would go on firing for a
    // stopped stream.
    const Trace stop = {"DeregisterDecoderObserver(0)", "DeregisterRTPObserver(0)", "DeregisterRTCPObserver(0)",
                        "DeregisterEncoderObserver(0)", "StopSend(0)", "StopReceive(0,0)", "StopRender(0)",
                        "RemoveRenderer(0)", "SetRTPKeepAliveStatus(0,0,126,15)"};
    EXPECT_EQ(vie().take(), stop);
    EXPECT_FALSE(s->bStarted || s->bSendActive);
    EXPECT_EQ(s->dwStatTmrId, MVDW_NONE);
    EXPECT_EQ(s->dwKeyTmrId, MVDW_NONE);
}

// RED and NACK together select the hybrid call; either one alone uses its own call. The record's
// FIR modes 0, 1 and 2 become engine methods 0, 3 and 1, so the numbers must not be passed through
// unchanged. An extension id at index 0 turns rotation on, while the last row, with ids at indexes
// 1 and 2 and bRotation set, gets it switched off.
TEST_F(MvdwSetupTest, StartSettingsFollowTheRecord)
{
    // IP form: keep-alive; protection, FIR and rotation from the record.
    struct Case {
        void (*set)(ST_MVDW_STRM *);
        Trace want;
    } cases[] = {
        {[](ST_MVDW_STRM *) {}, {"SetRTPKeepAliveStatus(0,1,126,1)", "SetKeyFrameRequestMethod(0,0)",
                                 "SetFECStatus(0,0,0,0)", "SetNACKStatus(0,0)", "EnableRotation(0,0)"}},
        {[](ST_MVDW_STRM *s) { s->bRedEnable = 1, s->bNack = 1, s->ucFirMode = 2; },
         {"SetKeyFrameRequestMethod(0,1)", "SetHybridNACKFECStatus(0,1,124,123,30,300)"}},
        {[](ST_MVDW_STRM *s) { s->bRedEnable = 1, s->ucFirMode = 1, s->aucRtpExtId[0] = 3; },
         {"SetKeyFrameRequestMethod(0,3)", "SetFECStatus(0,1,124,123)", "EnableRotation(0,1)"}},
        {[](ST_MVDW_STRM *s) { s->bNack = 1, s->bRotation = 1, s->aucRtpExtId[2] = 4, s->aucRtpExtId[1] = 3; },
         {"SetNACKStatus(0,1)", "EnableRotation(0,0)"}},
    };
    for (const Case &c : cases) {
        uint32_t id = openIP();
        // The record is changed between open and start, because ProcStart is the step that reads
        // these fields and passes them to the engine.
        c.set(rec(id));
        {
            MvdEnvLock l;
            ASSERT_EQ(a_->ProcStart(id), 0);
        }
        Trace t = vie().take();
        EXPECT_TRUE(inOrder(t, c.want)) << ::testing::PrintToString(t);
        MvdEnvLock l;
        ASSERT_EQ(a_->Close(id), 0);
        vie().nextChannel = 0;
        vie().take();
    }
}

// The send stream holds channel 0 and the receive-only stream channel 1. No send start, encoder
// observer or key frame timer may belong to the latter, and its stop must not issue a StopSend
// either.
TEST_F(MvdwSetupTest, ReceiveOnlyStartLeavesTheSendSideAlone)
{
    uint32_t snd = openEN(), er = 0;
    ASSERT_EQ(a_->OpenER(sendEL, this, 0, snd, &er), 0);
    vie().take();
    MvdEnvLock l;
    ASSERT_EQ(a_->ProcStart(er), 0);
    Trace t = vie().take();
    EXPECT_FALSE(has(t, "RegisterEncoderObserver") || has(t, "StartSend") || has(t, "EnhanceBrightness"));
    EXPECT_TRUE(has(t, "StartRender(1)"));
    EXPECT_EQ(rec(er)->dwKeyTmrId, MVDW_NONE);
    ASSERT_EQ(a_->ProcStop(er), 0);
    EXPECT_FALSE(has(vie().take(), "StopSend"));
}

// A failing media step does not cut the start short: the last settings call still appears, the
// stream counts as started and its statistics timer runs. The caller learns of the failure from
// the return value alone, so an error here does not mean that the stream is stopped.
TEST_F(MvdwSetupTest, AStartWhosePathFailsCompletesButIsReported)
{
    for (const char *step : {"StartSend", "StartRender", "SetRenderUniqueId", "AddRenderer"}) {
        uint32_t id = openEN();
        // Assigning the whole map replaces earlier entries, so exactly one step fails per round.
        // It is cleared again before Close.
        vie().fail = {{step, -1}};
        MvdEnvLock l;
        EXPECT_EQ(a_->ProcStart(id), MvdwVideoEngine::kErrSuspended) << step;
        EXPECT_TRUE(has(vie().take(), "SetKeyFrameRequestCallbackStatus")) << step;
        EXPECT_EQ(rec(id)->bStarted, 1);
        EXPECT_TRUE(Zos_TimerIsRun(rec(id)->dwStatTmrId));
        vie().fail.clear();
        ASSERT_EQ(a_->Close(id), 0);
    }
    // The engine's "already" answers count as started.
    uint32_t id = openEN();
    vie().fail = {{"StartSend", 21006}, {"AddRenderer", 21201}};
    MvdEnvLock l;
    EXPECT_EQ(a_->ProcStart(id), 0);
}

// With no channel there is nothing to start, so ProcStart sets bStarted and leaves the timers
// alone. That flag is what makes the later resume run the real start, which then creates the
// statistics timer.
TEST_F(MvdwSetupTest, StartOnASuspendedStreamOnlyMarksItAndTheResumeStartsIt)
{
    uint32_t id = openEN(1);
    MvdEnvLock l;
    EXPECT_EQ(a_->ProcStart(id), 0);
    EXPECT_EQ(vie().take(), Trace{});
    EXPECT_EQ(rec(id)->bStarted, 1);
    EXPECT_EQ(rec(id)->dwStatTmrId, MVDW_NONE);
    EXPECT_TRUE(logHas("ProcStart do nothing when suspended."));
    // A decode bypass asked for while suspended is only kept; the resume registers it.
    auto bypass = [](uint32_t, void *, const uint8_t *, int) { return 0; };
    EXPECT_EQ(a_->SetDecodeByPass(id, bypass, 7), 0);
    EXPECT_EQ(vie().take(), Trace{});
    EXPECT_EQ(a_->ResumeStrm(rec(id)), 0);
    Trace t = vie().take();
    // Two separate checks, since the order between the decode registration and the media start is
    // left open; both have to follow the creation of the channel.
    EXPECT_TRUE(inOrder(t, {"CreateChannel()", "StartSend(0)", "StartRender(0)"}));
    EXPECT_TRUE(inOrder(t, {"CreateChannel()", "RegisterDecodeProcess(0,0)"}));
    EXPECT_TRUE(rec(id)->bSendActive);
    EXPECT_TRUE(Zos_TimerIsRun(rec(id)->dwStatTmrId));
}

// Before the start the two switches change bSend and bRecv in the record and nothing else.
// ProcStart then obeys them, so neither sending nor rendering begins.
TEST_F(MvdwSetupTest, SendSwitchBeforeStartTouchesNoEngine)
{
    uint32_t id = openEN();
    EXPECT_EQ(a_->TptSetSend(id, 0), 0);
    EXPECT_EQ(a_->TptSetRecv(id, 0), 0);
    EXPECT_EQ(vie().take(), Trace{});
    EXPECT_EQ(rec(id)->bSend, 0);
    EXPECT_EQ(rec(id)->bRecv, 0);
    EXPECT_EQ(a_->TptSetSend(99, 1), MVD_ERR_STRM_ID);
    MvdEnvLock l;
    // Started without sending, then switched on.
    ASSERT_EQ(a_->ProcStart(id), 0);
    Trace t = vie().take();
    EXPECT_FALSE(has(t, "StartSend") || has(t, "StartRender"));
    EXPECT_EQ(a_->TptSetSend(id, 1), 0);
    // Sending is switched on while receiving is still off. StartReceive is issued all the same and
    // then taken back by StopReceive, whose second argument is 1 here and 0 in a full stop.
    EXPECT_EQ(vie().take(), (Trace{"SetEncoderLayout(0,0)", "StartSend(0)", "StartReceive(0)", "StopReceive(0,1)"}));
}

// One row of the resume test: it makes one engine call fail and says where the replay must halt.
// The strings fail and after are matched as prefixes of trace entries, so a row may include
// arguments to pick out one call among several with the same name. A row of nulls is the run
// without a failure.
struct ResumeStep {
    const char *fail;   // the failing engine call
    const char *text;   // the step's log text
    const char *after;  // the first call of the next step, which must not come
};

// Suspending deletes the channel but keeps the settings in the record, and resuming applies them
// to a new channel in a fixed order. Each row breaks one step and checks that its error is
// returned and logged and that the next step is not reached. The rows are therefore tied to the
// order of steps in ResumeStrm.
TEST_F(MvdwSetupTest, SuspendKeepsTheRecordAndResumeReplaysItStepByStep)
{
    const ResumeStep steps[] = {
        {"SetSendDestination", "ResumeStrm->StrmSetRmtAddr.", "EnableRtcpMux"},
        {"EnableRtcpMux", "ResumeStrm->RtcpEnableMux.", "RegisterExternalEncryption"},
        {"RegisterExternalEncryption", "ResumeStrm->RegisterExternalEncryption.", "SetMTU(0,1200)"},
        {"SetLimit", "ResumeStrm->TptSetLimit.", "SetLocalSSRC"},
        {"SetLocalSSRC", "ResumeStrm->RtpSetSsrc.", "StartSend"},
        {"StartSend", "ResumeStrm->ProcStart.", "DeregisterReceiveRtpHeaderExtension"},
        // One extension's calls all run; the next index's do not.
        {"RegisterSendRtpHeaderExtension", "ResumeStrm->RtpSetExt.", "DeregisterReceiveRtpHeaderExtension(0,3)"},
        {nullptr, nullptr, nullptr},
    };
    for (const ResumeStep &step : steps) {
        SCOPED_TRACE(step.fail ? step.fail : "none");
        MvdEnvLock l;
        vie().nextChannel = 0;
        uint32_t id = openIP();
        ST_MVDW_STRM *s = rec(id);
        // The address is set before bRtcpMux, so the RTCP port is derived as 6001 and stored. The
        // resume replays that stored port even though mux is on by then; with the two lines
        // swapped it would be 6000.
        ASSERT_EQ(a_->SetRmtAddr(id, "127.0.0.2", 6000, 0), 0);
        // These fields are written straight into the record without an engine call, so their
        // appearance in the resume trace proves that they were replayed from it.
        s->bRtcpMux = 1;
        s->astEncLayer[2].bEnable = 1;
        s->dwMtu = 1200;
        for (uint32_t i = 0; i < 7; i++)
            s->adwLimit[i] = i + 1;
        s->adwSsrc[1] = 0x1234;
        s->aucRtpExtId[0] = 7; // index 1 names the same engine extension and stays 0
        s->aucRtpExtId[2] = 5;
        s->aucRtpExtId[3] = 6;
        ASSERT_EQ(a_->ProcStart(id), 0);
        vie().take();
        vie().outs = {{"GetTotalDataCounters#0", 1000}, {"GetTotalDataCounters#1", 10},
                      {"GetTotalDataCounters#2", 500}, {"GetTotalDataCounters#3", 5}};
        // The totals are shared by all streams and outlast this one, so the test compares
        // differences. The unsigned subtraction stays right even if a total wraps.
        uint32_t sent = mgr()->dwSentTotal, recvd = mgr()->dwRecvTotal;
        ASSERT_EQ(a_->SuspendStrm(s), 0);
        Trace t = vie().take();
        EXPECT_EQ(t.front(), "GetTotalDataCounters(0)");
        EXPECT_TRUE(inOrder(t, {"StopSend(0)", "SetRTPKeepAliveStatus(0,0,126,15)", "DisconnectAudioChannel(0)",
                                "DeleteChannel(0)"}));
        EXPECT_EQ(t.back(), "DeleteChannel(0)");
        // The engine reports payload bytes and packets separately, and 40 bytes are added per
        // packet: 1000 + 10 * 40 = 1400 sent and 500 + 5 * 40 = 700 received. The counters have to
        // be read first, while the channel still exists.
        EXPECT_EQ(mgr()->dwSentTotal - sent, 1000u + 40 * 10);
        EXPECT_EQ(mgr()->dwRecvTotal - recvd, 500u + 40 * 5);
        EXPECT_EQ(s->iChnId, -1);
        // Kept set while suspended, because the resume uses it to decide whether to start the
        // stream again.
        EXPECT_EQ(s->bStarted, 1);
        EXPECT_EQ(s->dwStatTmrId, MVDW_NONE);
        EXPECT_EQ(a_->SuspendStrm(s), 0); // already suspended
        EXPECT_EQ(vie().take(), Trace{});

        vie().nextChannel = 0;
        if (step.fail)
            vie().fail[step.fail] = -7;
        int r = a_->ResumeStrm(s);
        t = vie().take();
        if (!step.fail) {
            EXPECT_EQ(r, 0);
            // Values to trace back to the record: 0x1234 is 4660 in decimal, and record indexes 0,
            // 2 and 3 become engine extensions 2, 3 and 4 with ids 7, 5 and 6. Media starts after
            // the address, encryption, limits and SSRC are in place, and the header extensions
            // follow the start.
            EXPECT_TRUE(inOrder(t, {"CreateChannel()", "SetSendDestination(0,127.0.0.2,6000,6001,0,0)",
                                    "EnableRtcpMux(0,1)", "RegisterExternalEncryption(0)", "SetMTU(0,1200)",
                                    "SetLimit(0,1,2,3,4,5,6,7)", "SetReceiveCodec(0,VP8,122)",
                                    "SetLocalSSRC(0,4660,1,0)", "StartSend(0)", "SetRTCPStatus(0,1)",
                                    "DeregisterReceiveRtpHeaderExtension(0,2)", "RegisterSendRtpHeaderExtension(0,2,7)",
                                    "DeregisterSendRtpHeaderExtension(0,3)", "RegisterSendRtpHeaderExtension(0,3,5)",
                                    "RegisterReceiveRtpHeaderExtension(0,3,5)", "RegisterSendRtpHeaderExtension(0,4,6)",
                                    "RegisterReceiveRtpHeaderExtension(0,4,6)",
                                    "DeregisterSendRtpHeaderExtension(0,8)"}))
                << ::testing::PrintToString(t);
            // Index 1 (0) after index 0 (7) leaves the rotation extension registered.
            std::string lastRotate;
            // Keeps the last call that touches engine extension 2, whether it registers or
            // deregisters, for sending or receiving. Were index 1 with its 0 applied on its own,
            // the last call would be a deregistration and the id 7 would be lost.
            for (const std::string &c : t)
                if (c.find("HeaderExtension(0,2") != std::string::npos)
                    lastRotate = c;
            EXPECT_EQ(lastRotate, "RegisterReceiveRtpHeaderExtension(0,2,7)");
            EXPECT_TRUE(s->bStarted && s->bSendActive);
        } else {
            // A failing StartSend surfaces through ProcStart, which has its own code for a start
            // that completed with a failed path; the other steps return the general engine error.
            int want = std::string(step.fail) == "StartSend" ? MvdwVideoEngine::kErrSuspended : MVD_ERR_ENGINE;
            EXPECT_EQ(r, want);
            EXPECT_TRUE(has(t, step.fail));
            EXPECT_FALSE(has(t, step.after)) << ::testing::PrintToString(t);
            EXPECT_TRUE(logHas(std::string("ResumeStrm ") + step.text));
            if (std::string(step.fail) == "RegisterExternalEncryption") {
                // Unprotected, the stream stays suspended.
                EXPECT_TRUE(has(t, "DeleteChannel(0)"));
                EXPECT_EQ(s->iChnId, -1);
            } else {
                EXPECT_EQ(s->iChnId, 0); // the stream keeps the channel it reached
            }
        }
        // Cleared before Close so that the failure reaches neither the clean-up nor the next row.
        vie().fail.clear();
        ASSERT_EQ(a_->Close(id), 0);
        vie().take();
    }
}

// A receive-only channel depends on its send stream's channel, so it has to be deleted before it
// and created after it. The order must come from this relation and not from the slots, since here
// the send stream has the lower one.
TEST_F(MvdwSetupTest, SuspendAllAndResumeAllKeepReceiveOnlyStreamsInsideTheirSendStreams)
{
    ST_MVD_FUNC_TBL &t = Mvd_CfgLocate()->stTbl;
    uint32_t er = 0;
    // Slots are otherwise handed out from a varying start, which could put the receive-only stream
    // first and let a plain walk over the table pass.
    mgr()->dwNextSlot = 0; // the receive-only stream comes after its send stream in slot order
    uint32_t snd = openEN();
    ASSERT_EQ(a_->OpenER(sendEL, this, 0, snd, &er), 0);
    ASSERT_GT(er, snd);
    MvdEnvLock l;
    vie().take();
    ASSERT_EQ(t.pfnSuspendAllStrm(), 0);
    EXPECT_TRUE(inOrder(vie().take(), {"DeleteChannel(1)", "DeleteChannel(0)"}));
    EXPECT_EQ(rec(snd)->iChnId, -1);
    EXPECT_EQ(rec(er)->iChnId, -1);
    // Opened while all are suspended: deferred.
    uint32_t late = 0;
    // The defer argument is 0, yet the stream gets no channel until the common resume below.
    ASSERT_EQ(a_->OpenEN(sendEN, this, 0, &late), 0);
    EXPECT_EQ(rec(late)->iChnId, -1);
    vie().take();
    // New channels get numbers from 10 on, so a receive-only stream rebuilt from the old channel
    // number 0 would not match the check below.
    vie().nextChannel = 10;
    ASSERT_EQ(t.pfnResumeAllStrm(), 0);
    EXPECT_NE(rec(snd)->iChnId, -1);
    EXPECT_NE(rec(late)->iChnId, -1);
    EXPECT_TRUE(has(vie().take(), "CreateReceiveChannel(" + std::to_string(rec(snd)->iChnId) + ")"));
    EXPECT_NE(rec(er)->iChnId, -1);
}

// Closing a started stream goes straight to reading the counters, detaching the transport and
// recordings and deleting the channel. The counters add 2000 + 20 * 40 = 2800 to the sent total,
// and the engine's reference bit rate is saved in the provisioning value. Afterwards the id is no
// longer valid, so a second close is refused.
TEST_F(MvdwSetupTest, CloseGivesBackChannelAndRecord)
{
    uint32_t id = openEN();
    {
        MvdEnvLock l;
        ASSERT_EQ(a_->ProcStart(id), 0);
    }
    vie().take();
    vie().outs = {{"GetTotalDataCounters#0", 2000}, {"GetTotalDataCounters#1", 20}, {"SetRTCPRefTmmbrToLog#0", 640}};
    uint32_t sent = mgr()->dwSentTotal;
    MvdEnvLock l;
    ASSERT_EQ(a_->Close(id), 0);
    EXPECT_EQ(vie().take(), (Trace{"GetTotalDataCounters(0)", "SetRTCPRefTmmbrToLog(0)", "DeregisterSendTransport(0)",
                                   "StopRecordOutgoingVideo(0)", "StopRecordIncomingVideo(0)",
                                   "DisconnectAudioChannel(0)", "DeleteChannel(0)"}));
    EXPECT_EQ(mgr()->dwSentTotal - sent, 2000u + 40 * 20);
    EXPECT_EQ(Mme_ProvGetValueInt("video.ars.br.ref"), 640);
    EXPECT_EQ(rec(id), nullptr);
    EXPECT_EQ(a_->Close(id), MVD_ERR_STRM_ID);

    // An external stream without a channel: no engine call.
    id = openEN(1);
    ASSERT_EQ(a_->Close(id), 0);
    EXPECT_EQ(vie().take(), Trace{});
    EXPECT_EQ(inUse(), 0u);
}

// An RTCP port of 0 means derive it: the RTP port plus one (6001), or the RTP port itself when
// RTCP is multiplexed (6000). An explicit port such as 7000 wins in both modes.
TEST_F(MvdwSetupTest, RemoteAddressDerivesTheRtcpPort)
{
    struct Case {
        uint16_t rtcp;
        int mux;
        uint16_t want;
    } cases[] = {{0, 0, 6001}, {0, 1, 6000}, {7000, 0, 7000}, {7000, 1, 7000}};
    uint32_t id = openIP();
    for (const Case &c : cases) {
        rec(id)->bRtcpMux = static_cast<uint8_t>(c.mux);
        ASSERT_EQ(a_->SetRmtAddr(id, "127.0.0.9", 6000, c.rtcp), 0);
        EXPECT_EQ(vie().take(), Trace{"SetSendDestination(0,127.0.0.9,6000," + std::to_string(c.want) + ",0,0)"});
    }
    EXPECT_NE(std::string(rec(id)->pcStatText).find("127.0.0.9"), std::string::npos);
    EXPECT_EQ(a_->SetRmtAddr(id, "300.1.1.1", 6000, 0), MVD_ERR_PARM);
    EXPECT_EQ(a_->SetRmtAddr(99, "127.0.0.1", 6000, 0), MVD_ERR_STRM_ID);
    vie().fail["SetSendDestination"] = -2;
    EXPECT_EQ(a_->SetRmtAddr(id, "127.0.0.9", 6000, 0), MVD_ERR_ENGINE);
    // External and deferred streams only keep the address.
    uint32_t en = openEN(), deferred = openIP("127.0.0.1", 5002, 1);
    EXPECT_EQ(a_->SetRmtAddr(en, "127.0.0.9", 6000, 0), 0);
    EXPECT_EQ(a_->SetRmtAddr(deferred, "127.0.0.9", 6000, 0), 0);
    EXPECT_EQ(vie().take(), Trace{});
    // The derived port is stored along with the address, ready for the resume to use.
    EXPECT_EQ(rec(deferred)->wRmtRtcpPort, 6001);
}

// The name is stored in the record at once, and passed to the engine only if the stream is
// receiving and the name differs from the stored one. After the start, setting "front" again is
// therefore silent, and "back" gives the single call.
TEST_F(MvdwSetupTest, UniqueNameReachesTheRendererOnlyWhileReceiving)
{
    uint32_t id = openEN();
    char buf[512] = {};
    EXPECT_EQ(a_->SetUniqueName(id, "front"), 0);
    EXPECT_EQ(vie().take(), Trace{});
    ASSERT_EQ(a_->GetUniqueName(id, buf), 0);
    EXPECT_STREQ(buf, "front");
    {
        MvdEnvLock l;
        ASSERT_EQ(a_->ProcStart(id), 0);
    }
    vie().take();
    EXPECT_EQ(a_->SetUniqueName(id, "front"), 0);
    EXPECT_EQ(a_->SetUniqueName(id, "back"), 0);
    EXPECT_EQ(vie().take(), Trace{"SetRenderUniqueId(0,back)"});
    // A name of 512 characters leaves no room for the terminator in a 512-byte buffer like buf, so
    // it is refused instead of cut.
    EXPECT_EQ(a_->SetUniqueName(id, std::string(512, 'n').c_str()), MVD_ERR_PARM);
    EXPECT_EQ(a_->SetUniqueName(99, "x"), MVD_ERR_STRM_ID);
    EXPECT_EQ(a_->GetUniqueName(99, buf), MVD_ERR_STRM_ID);
}

// Goes through the function table in place of the adapter object. These slots take fewer
// arguments: the open has no defer flag, and the remote address has no RTCP port, which is derived
// as 7001 from 7000.
TEST_F(MvdwSetupTest, TableSlotsReachTheAdapter)
{
    ST_MVD_FUNC_TBL &t = Mvd_CfgLocate()->stTbl;
    uint32_t id = 0;
    EXPECT_EQ(Mvd_Close(99), MVD_ERR_STRM_ID);
    MvdEnvLock l;
    ASSERT_EQ(t.pfnOpen("127.0.0.1", 5004, &id), 0);
    EXPECT_TRUE(has(vie().take(), "SetLocalReceiver(0,5004,5005,127.0.0.1)"));
    ASSERT_EQ(t.pfnSetRmtAddr(id, "127.0.0.3", 7000), 0);
    EXPECT_EQ(vie().take(), Trace{"SetSendDestination(0,127.0.0.3,7000,7001,0,0)"});
    EXPECT_EQ(t.pfnProcStart(id), 0);
    EXPECT_EQ(t.pfnProcStop(id), 0);
    EXPECT_EQ(t.pfnClose(id), 0);
    EXPECT_EQ(t.pfnClose(id), MVD_ERR_STRM_ID);
}

// The encoder layout and relays come before StartSend and the captures after it; taking the path
// down disconnects the sources first and stops sending last. Relay slots may have gaps, as 3 and 5
// are both looked at, but the capture list ends at its first zero id. The open order gives src
// channel 0 and id channel 1, hence ConnectOtherChannel(0,1,2) with the relay type last.
TEST_F(MvdwSetupTest, SendPathConnectsRelaysAndCapturesAndTakesThemDownAgain)
{
    uint32_t src = openEN(), id = openEN();
    ST_MVDW_STRM *s = rec(id);
    s->bRelay = 1;
    s->adwRelaySrc[3] = src;
    s->aucRelayType[3] = 2;
    // A stream id that is not open (ids start at a random slot: avoid the two).
    uint32_t gone = 31;
    // At most two ids have to be skipped, so the loop ends at 29 or above.
    while (gone == src || gone == id)
        gone--;
    s->adwRelaySrc[5] = gone;
    s->adwCaptureId[0] = 8192;
    s->aucCaptureKind[0] = 1;
    s->adwCaptureId[1] = 4097;
    s->adwCaptureId[3] = 4098; // after the first free entry: not connected
    MvdEnvLock l;
    ASSERT_EQ(a_->StrmSetSend(s, 1), 0);
    EXPECT_EQ(vie().take(), (Trace{"SetEncoderLayout(1,0)", "ConnectOtherChannel(0,1,2)", "StartSend(1)",
                                   "SendFileOnChannel(8192,1,1)", "ConnectCaptureDevice(4097,1,0)"}));
    // A relay source that cannot be found is logged and skipped; the send path still starts and
    // returns 0.
    EXPECT_TRUE(logHas("invalid relay from stream [" + std::to_string(gone) + "]"));
    EXPECT_EQ(a_->StrmSetSend(s, 1), 0); // already sending
    EXPECT_EQ(vie().take(), Trace{});
    ASSERT_EQ(a_->StrmSetSend(s, 0), 0);
    EXPECT_EQ(vie().take(), (Trace{"DisconnectOtherChannel(0,1)", "StopSendFileOnChannel(1,8192)",
                                   "DisconnectCaptureDevice(1,4097)", "StopSend(1)"}));
    EXPECT_EQ(s->dwKeyTmrId, MVDW_NONE);
    // A refused start is -1 and leaves the path off.
    vie().fail["StartSend"] = -1;
    EXPECT_EQ(a_->StrmSetSend(s, 1), -1);
    EXPECT_EQ(s->bSendActive, 0);
}

// Dropping the last reference releases the device. The record is filled with an id and a count and
// nothing else, so the id alone must decide between the file player and the camera calls. An id of
// 0 makes no engine call, but the count still goes down to 0.
TEST_F(MvdwSetupTest, ReleasingACaptureStopsAFilePlayerOrACamera)
{
    struct Case {
        uint32_t id;
        Trace trace;
    } cases[] = {
        {8200, {"RemoveRenderer(8200)", "StopPlayFile(8200)"}},
        {4097, {"RemoveRenderer(4097)", "DeregisterObserver(4097,capture)", "StopCapture(4097)",
                "ReleaseCaptureDevice(4097)"}},
        {0, {}},
    };
    for (const Case &c : cases) {
        ST_MVDW_CAPTURER cap{};
        cap.dwCaptureId = c.id;
        cap.iRefCnt = 1;
        a_->ReleaseCapture(&cap);
        EXPECT_EQ(vie().take(), c.trace) << c.id;
        EXPECT_EQ(cap.iRefCnt, 0);
    }
}

// On a stream with a channel the voice stream is looked up at once, and a failure leaves
// dwAudioSyncId at 0. On a deferred stream the id is stored unchecked, and the missing voice
// stream shows up at the resume, which halts before the RTCP mux step. An id of 0 disconnects and
// needs no voice stream.
TEST_F(MvdwSetupTest, LipSyncNeedsTheVoiceStreamAndIsKeptWhileSuspended)
{
    ASSERT_EQ(Mvc_TaskStart(), 0);
    uint32_t id = openEN(), deferred = openEN(1);
    EXPECT_EQ(a_->SetAudioSync(id, 5), MVD_ERR_VOE_CHANNEL); // no such voice stream
    EXPECT_EQ(rec(id)->dwAudioSyncId, 0u);
    EXPECT_EQ(a_->SetAudioSync(deferred, 5), 0);
    EXPECT_EQ(rec(deferred)->dwAudioSyncId, 5u);
    EXPECT_EQ(vie().take(), Trace{});
    // The resume stops at lip sync while the voice stream is missing.
    EXPECT_EQ(a_->ResumeStrm(rec(deferred)), MVD_ERR_VOE_CHANNEL);
    EXPECT_TRUE(logHas("ResumeStrm ResumeStrm->SetAudioSync. Error -22110"));
    EXPECT_FALSE(has(vie().take(), "EnableRtcpMux"));
    EXPECT_EQ(a_->SetAudioSync(id, 0), 0);
    EXPECT_EQ(vie().take(), Trace{"DisconnectAudioChannel(0)"});
    EXPECT_EQ(a_->SetAudioSync(99, 0), MVD_ERR_STRM_ID);
}

// Runs the adapter on the real engine with UDP sockets on the loopback address. fds_ owns the
// sockets that bindUdp returns, so a test that closes one itself must also take it out of the
// list.
class MvdwRealEngineTest : public wexo::test::RealVideoLayerTest {
protected:
    void TearDown() override
    {
        // Runs even when an assertion ended the test early, so no port stays taken for the next
        // test.
        for (int fd : fds_)
            ::close(fd);
        RealVideoLayerTest::TearDown();
    }
    // A UDP socket on 127.0.0.1:port, or -1 when the port is taken.
    int bindUdp(uint16_t port)
    {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        // A receive gives up after 50 ms, which lets the receive loops below end when no packet is
        // waiting.
        timeval tv{0, 50000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        fds_.push_back(fd);
        return fd;
    }
    // Feeds pictures to the capture until an RTP packet of that payload
    // type arrives on fd, or the deadline passes.
    bool waitRtp(int fd, ruvedor::ViEExternalCapture *input, int pt)
    {
        // An I420 picture has a full brightness plane and two colour planes of a quarter size
        // each: 352 * 288 * 3 / 2 = 152064 bytes.
        std::vector<uint8_t> picture(352 * 288 * 3 / 2);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (unsigned i = 0; std::chrono::steady_clock::now() < end; i++) {
            // The i * 13 term shifts the pattern from picture to picture, so the encoder does not
            // see a still image.
            for (size_t k = 0; k < picture.size(); k++)
                picture[k] = static_cast<uint8_t>(k * 7 + i * 13);
            input->IncomingFrame(picture.data(), static_cast<unsigned>(picture.size()), 352, 288,
                                 ruvedor::kVideoI420, 0);
            uint8_t buf[2048];
            ssize_t n;
            // Reads until the 50 ms timeout, which also spaces out the pictures. An RTP packet has
            // at least a 12-byte header, version 2 in the top two bits of the first byte and the
            // payload type in the low seven bits of the second. The mask removes the marker bit:
            // 0xFA gives 122.
            while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0)
                if (n >= 12 && (buf[0] >> 6) == 2 && (buf[1] & 0x7f) == pt)
                    return true;
        }
        return false;
    }
    static ST_MVDW_STRM *rec(uint32_t id) { return Mvdw_StrmFromId(id); }
    std::vector<int> fds_;
};

// Checks the codec list against what the engine really offers, then sends pictures through a
// capture and waits for RTP on a socket, before and after a suspend and resume.
TEST_F(MvdwRealEngineTest, CodecListComesFromTheEngineAndAnIpStreamSendsRtpAcrossSuspendAndResume)
{
    ASSERT_NE(a_->Vie().Engine(), nullptr);
    // The C API names the engine's codecs can carry, by the table.
    std::set<std::string> engine, want, got;
    for (int i = 0; i < a_->Vie().NumberOfCodecs(); i++) {
        ruvedor::VideoCodec c{};
        if (a_->Vie().GetCodec(static_cast<unsigned char>(i), c) == 0)
            engine.insert(c.payloadName);
    }
    // Several table rows can give the same name through different engine codecs; the set folds
    // them into one, just as the adapter's list may hold a name once.
    for (const ST_MVDW_CODEC &row : g_astMvdwCodecTbl)
        if (engine.count(row.pcEngineName))
            want.insert(row.stCdc.pcName);
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    ASSERT_GT(m->dwCdcNum, 0u);
    for (uint32_t j = 0; j < m->dwCdcNum; j++) {
        EXPECT_TRUE(engine.count(m->astCdc[j].pcEngineName)) << m->astCdc[j].pcEngineName;
        EXPECT_TRUE(got.insert(m->astCdc[j].stCdc.pcName).second) << "twice: " << m->astCdc[j].stCdc.pcName;
    }
    EXPECT_EQ(got, want);

    // Ports: the test's receiver, then a free pair for the stream.
    uint16_t peer = 0, local = 0;
    int rx = -1;
    // Each step of 4 tries p for the test's receiver and p + 2 and p + 3 for the stream's RTP and
    // RTCP. If the pair is not free, rx goes back to -1 so that the search continues, and the
    // sockets already opened wait in fds_ for TearDown.
    for (uint16_t p = 24000; p < 24400 && rx < 0; p += 4) {
        if ((rx = bindUdp(p)) < 0)
            continue;
        int a = bindUdp(static_cast<uint16_t>(p + 2)), b = bindUdp(static_cast<uint16_t>(p + 3));
        if (a < 0 || b < 0) {
            rx = -1;
            continue;
        }
        peer = p;
        local = static_cast<uint16_t>(p + 2);
        ::close(a), ::close(b);
        // The probe sockets are closed so that the stream can bind the pair. They were the last
        // two added, and they must leave fds_, or TearDown would close descriptor numbers that may
        // belong to something else by then.
        fds_.erase(fds_.end() - 2, fds_.end());
    }
    ASSERT_GE(rx, 0);

    int dev = -1;
    ruvedor::ViEExternalCapture *input = nullptr;
    ASSERT_EQ(a_->Vie().Capture()->AllocateExternalCaptureDevice(dev, input), 0);
    uint32_t id = 0;
    {
        MvdEnvLock l;
        ASSERT_EQ(a_->Open("127.0.0.1", local, 0, &id), 0);
        ASSERT_EQ(a_->SetRmtAddr(id, "127.0.0.1", peer, 0), 0);
        // The device goes into the first capture slot before the start, because the send path
        // connects the captures it finds in the record.
        rec(id)->adwCaptureId[0] = static_cast<uint32_t>(dev);
        ASSERT_EQ(a_->ProcStart(id), 0);
    }
    const int pt = a_->EngineCodec(0).payloadType;
    EXPECT_EQ(pt, static_cast<int>(m->astCdc[0].stCdc.dwPayload));
    EXPECT_TRUE(waitRtp(rx, input, pt));

    ST_MVD_FUNC_TBL &t = Mvd_CfgLocate()->stTbl;
    {
        MvdEnvLock l;
        ASSERT_EQ(t.pfnSuspendAllStrm(), 0);
        EXPECT_EQ(rec(id)->iChnId, -1);
        EXPECT_EQ(rec(id)->bStarted, 1);
    }
    uint8_t buf[2048];
    // Empties the socket of packets sent before the suspend. Without this, the wait after the
    // resume could succeed on an old packet.
    while (::recv(rx, buf, sizeof(buf), 0) > 0) {
    }
    {
        MvdEnvLock l;
        ASSERT_EQ(t.pfnResumeAllStrm(), 0);
        ASSERT_NE(rec(id)->iChnId, -1);
        EXPECT_TRUE(rec(id)->bSendActive);
    }
    EXPECT_TRUE(waitRtp(rx, input, pt));
    MvdEnvLock l;
    // The stream is closed before the device is released, so the capture is no longer connected to
    // a channel when it goes.
    EXPECT_EQ(a_->Close(id), 0);
    EXPECT_EQ(a_->Vie().Capture()->ReleaseCaptureDevice(dev), 0);
}

} // namespace

} // namespace mvdw_setup_test
