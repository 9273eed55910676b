// The voice adapter over a recording engine double: open and close, the
// resume's replay, the switches' store order, codecs and protection, the
// transport and encryption handlers.
// wexo:sanitize
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mme/kelvra_mvcw.h"
#include "mme/mvc.h"
#include "mme/mvcw.h"
#include "mme/mvcw_engine.h"
#include "tests/mme/mme_test_env.h"
#include "tests/mme/mvcw_double.h"
#include "zos/zos_evnt.h"
#include "zos/zos_mod.h"
#include "zos/zos_timer.h"

namespace wexo::test {
namespace {

// Runs the voice adapter `a_` against an engine double that records calls as text, so most checks
// compare the exact list of engine calls an operation causes. A test opens a stream, empties the
// recording with `voe().take()`, performs an operation, then compares the new calls along with the
// result, the stream record from `rec()` or the last error text. Setting `voe().fail` makes named
// engine calls return an error until it is cleared. The later tests add hooks and callbacks that
// note what they receive in globals or in a vector passed as context, and wait for events that
// arrive asynchronously.
TEST_F(AdapterTest, OpenSetsUpTheChannelAndAFailedOpenGivesTheRecordBack)
{
    uint32_t id = 0;
    ASSERT_EQ(a_->Open("127.0.0.1", 5004, 0, &id), 0);
    // `take()` hands over the calls recorded so far and empties the recording, so the next one
    // shows only what happened after this point.
    Trace t = voe().take();
    // The supported list holds the engine's codecs only: no AAC rows.
    ASSERT_EQ(Mvcw_LocateMgr()->ucCdcNum, 9);
    // With mux off the local RTCP port is the RTP port plus one: 5004 gives 5005. The channel is
    // set up in this order before the payload types are registered.
    Trace want = {"CreateChannel()", "SetPacketTimeoutNotification(1,1,20,0)",
                  "SetLocalReceiver(1,5004,5005,127.0.0.1)", "EnableRtcpMux(1,0)"};
    for (const char *c : {"PCMU,0,8000,160,1,64000", "PCMA,8,8000,160,1,64000", "G729AB,18,8000,160,1,8000",
                          "G722,9,16000,320,1,64000", "opus,116,16000,960,1,16000", "AMR,103,8000,480,1,12200",
                          "AMR-WB,104,16000,320,1,23850", "ILBC,105,8000,160,1,15200",
                          "telephone-event,108,8000,160,1,0"})
        want.push_back(std::string("SetRecPayloadType(1,") + c + ")");
    // The observers come last, so a refused `RegisterRTPObserver` below hits a channel that
    // already exists and has to be deleted.
    want.push_back("RegisterRTCPObserver(1)");
    want.push_back("RegisterRTPObserver(1)");
    EXPECT_EQ(t, want);
    EXPECT_EQ(rec(id)->iChnId, 1);
    EXPECT_NE(rec(id)->dwStatTmrId, 0xFFFFFFFFu);

    // An external stream whose transport the engine refuses never opens.
    struct Case {
        const char *failing;
        int lastError;
        std::string lastErr;
    } cases[] = {{"CreateChannel", 23016, "23016B07. CreateChannel"},
                 {"RegisterExternalTransport", 0, "1B07. RegisterExternalTransport"},
                 {"RegisterRTPObserver", 23088, "23088B07. RegisterRTPObserver"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        // A failed creation is a negative channel number, while for the two registrations the
        // plain nonzero value 1 must already count as failure.
        voe().fail = {{c.failing, c.failing == std::string("CreateChannel") ? -1 : 1}};
        voe().lastError = c.lastError;
        uint32_t other = 0;
        EXPECT_EQ(a_->Open(sendEN, this, 0, &other), MVC_ERR_ENGINE);
        // The error text starts with the engine's last error number when there is one, and starts
        // at "1B07" when that number is 0.
        EXPECT_EQ(lastMsg(), c.lastErr);
        EXPECT_EQ(rec(other), nullptr); // the record is free again
        Trace u = voe().take();
        // When creation itself fails there is no channel to delete. The later failures must delete
        // theirs exactly once, or each refused open would leak an engine channel.
        bool created = c.failing != std::string("CreateChannel");
        EXPECT_EQ(std::count_if(u.begin(), u.end(), [](const std::string &s) { return s.rfind("DeleteChannel(", 0) == 0; }),
                  created ? 1 : 0);
    }
    voe().fail.clear();
    voe().lastError = 0;
    EXPECT_EQ(a_->Open("1.2.3", 5004, 0, &id), MVC_ERR_PARM);
    EXPECT_EQ(a_->Open(std::string(45, ':').c_str(), 5004, 0, &id), MVC_ERR_PARM);
}

// A stream opened suspended exists only as a record with channel -1. Closing it must not reach the
// engine, and the end of an audio device interruption gives it a real channel.
TEST_F(AdapterTest, SuspendedOpenClosesWithoutTheEngineAndMessageSevenOpensIt)
{
    uint32_t a = 0, b = 0;
    // The third argument 1 asks for a suspended open. Two streams are needed: one is closed while
    // still suspended, the other stays to be resumed.
    ASSERT_EQ(a_->Open(sendEN, this, 1, &a), 0);
    ASSERT_EQ(a_->Open(sendEN, this, 1, &b), 0);
    EXPECT_EQ(voe().take(), Trace{});
    EXPECT_EQ(rec(a)->iChnId, -1);
    EXPECT_EQ(a_->Close(a), 0);
    EXPECT_EQ(voe().take(), Trace{});
    EXPECT_TRUE(logHas("deleted suspended channel."));
    // The device is back: message 7 opens the suspended stream.
    a_->AudioDeviceInterruption(true);
    // The resume is not finished when the call above returns, so the recording is polled under the
    // double's own mutex. An output mute call comes late in the replay, after the channel was
    // created, which makes it a usable sign of progress.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(voe().mu);
        return std::find(voe().calls.begin(), voe().calls.end(), "OutputSetMute") != voe().calls.end() ||
               std::any_of(voe().calls.begin(), voe().calls.end(),
                           [](const std::string &s) { return s.rfind("SetOutputMute(", 0) == 0; });
    }));
    // The mute call can be seen while the resume is still at work, so the record is read under the
    // environment's mutex.
    Zos_MutexLock(&Mvc_EnvLocate()->stMutex);
    EXPECT_GE(rec(b)->iChnId, 1);
    Zos_MutexUnlock(&Mvc_EnvLocate()->stMutex);
}

// Stored values of a suspended stream reach the new channel in the replay's
// order; the replay stops at the first failing step.
TEST_F(AdapterTest, ResumeReplaysEveryStoredValueInOrder)
{
    // Opened suspended, so every setter below can only write to the record; the values differ from
    // one another where possible, so a mixed-up argument shows in the trace.
    uint32_t id = openEN(1);
    ST_MVCW_STRM *s = rec(id);
    const uint32_t lim[7] = {100, 20, 3, 64000, 1, 50, 2};
    ASSERT_EQ(a_->SetRmtAddr(id, "127.0.0.1", 6004, 0), 0);
    ASSERT_EQ(a_->SetConf(id, 1), 0);
    ASSERT_EQ(a_->DspSetRxAnrEnable(id, 1), 0);
    ASSERT_EQ(a_->SpkSetScale(id, 1.5f), 0);
    ASSERT_EQ(a_->TptSetLimit(id, lim), 0);
    ASSERT_EQ(a_->JitbufSetParmX(id, 40, 400), 0);
    ASSERT_EQ(a_->IndicateAudioLevel(id, 1, 1, 3), 0);
    ASSERT_EQ(a_->EncryptEnable(id, 2, 1), 0);
    ASSERT_EQ(a_->TosSetSend(id, 46), 0);
    ASSERT_EQ(a_->DtmfEnableInbandDetection(id, 1), 0);
    ASSERT_EQ(a_->SetSendPayload(id, 116), 0);
    ASSERT_EQ(a_->RedEnable(id, 1, 98), 0);
    ASSERT_EQ(a_->SetSend(id, 1), 0);
    ASSERT_EQ(a_->SetRecv(id, 1), 0);
    ASSERT_EQ(a_->SetRec(id, 1), 0);
    ASSERT_EQ(a_->SetPlay(id, 1), 0);
    // The last argument 0 means out of band and reaches the engine as flag 1. The length 100
    // arrives there as 180, as the last expected call shows.
    ASSERT_EQ(a_->DtmfSend(id, 5, 100, 0), 0);
    EXPECT_EQ(voe().take(), Trace{}); // all stored, nothing sent to the engine
    EXPECT_EQ(s->iChnId, -1);

    // Called directly rather than through message 7, so its result can be checked and the
    // recording is complete on return.
    ASSERT_EQ(a_->ResumeStrm(s), 0);
    Trace t = voe().take();
    // The steps of interest in their order (codec registrations between
    // them are checked by the open test).
    Trace want = {"CreateChannel()",
                  "RegisterExternalTransport(1)",
                  "SetConfStatus(1,1)",
                  "SetRxAgcStatus(1,0,0)", // conference switches receive AGC off
                  "SetAGC(0)",
                  "SetAgcStatus(0,0)",
                  "SetRxNsStatus(1,1,3)",
                  "SetChannelOutputVolumeScaling(1,1.5)",
                  "SetLimit(1,100,20,3,64000,1,50,2)",
                  "SetJitterBuffer(1,40,400)",
                  "SetRTPAudioLevelIndicationStatus(1,1,3,1)",
                  "RegisterExternalEncryption(1)",
                  "SetSendTOS(1,46,-1,0)",
                  "SetSendTelephoneEventPayloadType(1,108)",
                  "DeRegisterTelephoneEventDetection(1)",
                  "RegisterTelephoneEventDetection(1,0)",
                  "SetSendCodec(1,opus,116,16000,960,1,16000)",
                  "SetPlayoutMixedChannelStatus(1,1)",
                  "SetOpusMode(1,0)",
                  "SetRTCPStatus(1,1)",
                  "SetFECStatus(1,1,98)",
                  "SetAudioArs(1,0,1)",
                  "SetVADStatus(1,0,0,0)",
                  "SetRxAgcStatus(1,0,0)", // the send payload re-applies receive AGC
                  "SetFECStatus(1,1,98)",
                  "StartSend(1)",
                  "StartReceive(1)",
                  "SetInputMute(1,0)",
                  "StartPlayout(1)",
                  "SetOutputMute(1,0)",
                  "SendTelephoneEvent(1,5,1,180,10)"};
    // Only calls listed in `want` are kept, which hides codec registrations and the like. Order
    // and repeats still count: `SetRxAgcStatus(1,0,0)` and `SetFECStatus(1,1,98)` must each appear
    // exactly twice.
    Trace got;
    for (const std::string &c : t)
        if (std::find(want.begin(), want.end(), c) != want.end())
            got.push_back(c);
    EXPECT_EQ(got, want);
    // Sockets and keep-alive are not touched on an external stream.
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const std::string &c) { return c.rfind("SetSendDestination", 0) == 0; }), 0);

    // Each failing step ends the replay there: its call is the last one.
    for (const char *step : {"EnableRtcpMux", "SetLimit", "SetSendTOS", "SetSendCodec", "StartSend", "StartPlayout"}) {
        SCOPED_TRACE(step);
        // Suspending first puts the stream back to having no channel, so each round replays from
        // the beginning even though the previous resume stopped halfway.
        a_->SuspendStrm(s);
        // Sockets: a socket-form field set makes the mux step run.
        s->pfnSendEN = step == std::string("EnableRtcpMux") ? nullptr : sendEN;
        // Throws away the calls made by the suspend, so the last recorded call can only come from
        // the resume.
        voe().take();
        voe().fail = {{step, -1}};
        EXPECT_EQ(a_->ResumeStrm(s), -1);
        Trace u = voe().take();
        ASSERT_FALSE(u.empty());
        // Only the name is compared, since the channel number changes from round to round. That it
        // is the last entry also shows that the failed resume makes no clean-up call of its own.
        EXPECT_EQ(u.back().substr(0, std::strlen(step)), step);
        voe().fail.clear();
        s->pfnSendEN = sendEN;
    }
}

// Checks which remote RTCP port is sent when the caller gives none. With RTP port 6004 and RTCP
// port 0, mux off yields 6005 and mux on yields 6004, while an explicit 7000 is passed on
// unchanged.
TEST_F(AdapterTest, RemoteRtcpPortDerivedFromMux)
{
    struct Case {
        int mux;
        uint16_t rtcp;
        const char *dest;
    } cases[] = {{0, 0, "SetSendDestination(1,6004,127.0.0.1,-1,6005)"},
                 {1, 0, "SetSendDestination(1,6004,127.0.0.1,-1,6004)"},
                 {0, 7000, "SetSendDestination(1,6004,127.0.0.1,-1,7000)"}};
    for (const Case &c : cases) {
        uint32_t id = 0;
        ASSERT_EQ(a_->Open("127.0.0.1", 5004, 0, &id), 0);
        // The mux switch has to be set before the remote address, because the port is worked out
        // when the address is set.
        ASSERT_EQ(a_->RtcpEnableMux(id, c.mux), 0);
        voe().take();
        ASSERT_EQ(a_->SetRmtAddr(id, "127.0.0.1", 6004, c.rtcp), 0);
        EXPECT_EQ(voe().take(), (Trace{"SetRTPKeepaliveStatus(1,0,126,15)", c.dest}));
        ASSERT_EQ(a_->Close(id), 0);
        // The expected texts name channel 1, so the double's numbering is wound back before the
        // next open.
        voe().nextChannel = 1;
    }
}

// Covers what stays in the record when the engine refuses, the global output selected by id
// 0xFFFFFFFF, and the operations that need a channel.
TEST_F(AdapterTest, SwitchesStoreBeforeOrAfterTheEngine)
{
    uint32_t id = openEN();
    ST_MVCW_STRM *s = rec(id);
    // SetPlay stores on success only; SetRec stores first.
    voe().fail = {{"StartPlayout", -1}, {"SetInputMute", -1}};
    EXPECT_EQ(a_->SetPlay(id, 1), MVC_ERR_ENGINE);
    EXPECT_EQ(s->bPlay, 0);
    EXPECT_EQ(a_->SetRec(id, 1), MVC_ERR_ENGINE);
    // The refused value stays stored, and stored values are what a resume replays. For `SetPlay`
    // the caller has to ask again after a failure.
    EXPECT_EQ(s->bRec, 1);
    voe().fail.clear();
    // The global output: GetPlay (-1) is the inverse of the mute.
    int v = -1;
    ASSERT_EQ(a_->OutputSetMute(0xFFFFFFFFu, 1), 0);
    ASSERT_EQ(a_->GetPlay(0xFFFFFFFFu, &v), 0);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(a_->OutputGetMute(0xFFFFFFFFu, &v), 0);
    EXPECT_EQ(v, 1);
    // Conference on turns both AGCs off; off turns nothing back on.
    s->bRxAgcEnable = 1;
    voe().take();
    ASSERT_EQ(a_->SetConf(id, 1), 0);
    EXPECT_EQ(voe().take(), (Trace{"SetConfStatus(1,1)", "SetRxAgcStatus(1,0,0)", "SetAGC(0)", "SetAgcStatus(0,0)"}));
    EXPECT_EQ(s->bRxAgcEnable, 0);
    ASSERT_EQ(a_->SetConf(id, 0), 0);
    EXPECT_EQ(voe().take(), Trace{"SetConfStatus(1,0)"});
    // Channel ids: 0 and -1 give the engine alone.
    ruvedor::VoiceEngine *e = nullptr;
    // Starts at 7 so that the -1 expected below must have been written by the call.
    int32_t chn = 7;
    for (uint32_t any : {0u, 0xFFFFFFFFu}) {
        ASSERT_EQ(a_->GetChannelId(any, &e, &chn), 0);
        EXPECT_EQ(chn, -1);
    }
    ASSERT_EQ(a_->GetChannelId(id, &e, &chn), 0);
    EXPECT_EQ(chn, 1);
    EXPECT_EQ(a_->GetChannelId(33, &e, &chn), MVC_ERR_STRM_ID);
    // Needs a channel.
    a_->SuspendStrm(s);
    EXPECT_EQ(a_->GetConf(id, &v), MVC_ERR_NO_CHANNEL);
    EXPECT_EQ(a_->RtpSetSsrc(id, 5), MVC_ERR_NO_CHANNEL);
    EXPECT_EQ(a_->TptRecvData(id, reinterpret_cast<const uint8_t *>("x"), 1), MVC_ERR_NO_CHANNEL);
}

// RtcpGetSta reads the far end's report, then the call statistics and the
// send codec; the push-to-talk operations name their engine steps. Without
// a channel RtcpGetSta answers -24106, and SetPttExt asks the engine for
// channel -1 (here the double answers as the engine's refusal would).
TEST_F(AdapterTest, RtcpFiguresAndPushToTalkReachTheEngine)
{
    uint32_t id = openEN();
    uint32_t v[10] = {};
    int32_t rtt = 0;
    ASSERT_EQ(a_->RtcpGetSta(id, &v[0], &v[1], &v[2], &v[3], &v[4], &rtt, &v[6], &v[7], &v[8], &v[9]), 0);
    EXPECT_EQ(voe().take(), (Trace{"GetSentRTCPStatistics(1)", "GetRTCPStatistics(1)", "GetSendCodec(1)"}));
    // One null output pointer is enough to refuse the whole request.
    EXPECT_EQ(a_->RtcpGetSta(id, &v[0], &v[1], &v[2], &v[3], nullptr, &rtt, &v[6], &v[7], &v[8], &v[9]), MVC_ERR_PARM);
    EXPECT_EQ(a_->RtcpGetSta(55, &v[0], &v[1], &v[2], &v[3], &v[4], &rtt, &v[6], &v[7], &v[8], &v[9]),
              MVC_ERR_STRM_ID);
    // The second of the three engine reads fails here, and the error text must name that very
    // step.
    voe().fail = {{"GetRTCPStatistics", -1}};
    EXPECT_EQ(a_->RtcpGetSta(id, &v[0], &v[1], &v[2], &v[3], &v[4], &rtt, &v[6], &v[7], &v[8], &v[9]), MVC_ERR_ENGINE);
    EXPECT_EQ(lastMsg(), "1B07. GetRTCPStatistics");
    voe().fail.clear();
    ST_MVC_PTT p{};
    // The low 16 bits of 0x1BEEF are 0xBEEF, which is the 48879 in the expected `SetPttParams`
    // call. The trailing 7 is the separate last argument.
    p.ptt_type = 5, p.squ = 1, p.id = 45, p.pm = 0, p.ptts = 1, p.sct = 1, p.extension_data = 0x1BEEF;
    voe().take();
    ASSERT_EQ(a_->SetPttExt(id, 1), 0);
    ASSERT_EQ(a_->SetPttExtParams(id, 1, &p, 7), 0);
    EXPECT_EQ(voe().take(), (Trace{"SetPttHeaderExtension(1,1)", "SetPttParams(1,5,1,45,0,1,1,1,48879,7)"}));
    EXPECT_EQ(a_->SetPttExtParams(id, 1, nullptr, 7), MVC_ERR_PARM);
    voe().fail = {{"SetPttHeaderExtension", -1}};
    EXPECT_EQ(a_->SetPttExt(id, 0), MVC_ERR_ENGINE);
    EXPECT_EQ(lastMsg(), "1B07. for ptt extension.");
    voe().fail.clear();
    a_->SuspendStrm(rec(id));
    voe().take();
    EXPECT_EQ(a_->RtcpGetSta(id, &v[0], &v[1], &v[2], &v[3], &v[4], &rtt, &v[6], &v[7], &v[8], &v[9]),
              MVC_ERR_NO_CHANNEL);
    ASSERT_EQ(a_->SetPttExt(id, 1), 0);
    EXPECT_EQ(voe().take(), Trace{"SetPttHeaderExtension(-1,1)"});
}

// Checks how a log level and a file name turn into trace calls. With no name or an empty one just
// the filter is set, except at level 0, which also drops the trace file and sets the filter to 0
// again.
TEST_F(AdapterTest, TraceLevels)
{
    struct Case {
        const char *name;
        unsigned level;
        Trace calls;
    } cases[] = {{nullptr, 3, {"SetTraceFilter(14)"}},
                 {nullptr, 0, {"SetTraceFilter(0)", "SetTraceFile(null,-1,5,4000)", "SetTraceFilter(0)"}},
                 {"", 12, {"SetTraceFilter(8192)"}},
                 {nullptr, 9, {"SetTraceFilter(6463)"}}};
    for (const Case &c : cases) {
        EXPECT_EQ(a_->SetLogLevel(c.name, c.level), 0);
        EXPECT_EQ(voe().take(), c.calls);
    }
    EXPECT_EQ(a_->SetLogLevel("voe.log", 1), 0);
    Trace t = voe().take();
    ASSERT_EQ(t.size(), 2u);
    // A bare file name is placed in the log directory. Only the start is compared, so the
    // arguments after the path are left open.
    EXPECT_EQ(t[1].rfind("SetTraceFile(" + dir_.file("log") + "/voe.log,", 0), 0u) << t[1];
}

// Edits the stream's codec table and checks what reaches the engine: payload swaps, iLBC packet
// times, Opus bit rate bounds, RED and RTX payloads. The steps build on each other, so PCMU stays
// on payload 103 after the first edit.
TEST_F(AdapterTest, CodecTableEdits)
{
    uint32_t id = openEN();
    ST_MVCW_STRM *s = rec(id);
    // PCMU takes AMR's payload: AMR gets PCMU's old one, re-registered.
    ST_MVC_CODEC pcmu = {103, "PCMU", 8000, 16, 1, 20, 64000};
    ASSERT_EQ(a_->SetCdc(id, &pcmu), 0);
    // The displaced codec is moved to the freed payload 0 first, and only then does PCMU take 103,
    // so no two codecs share a number in the engine at any moment.
    EXPECT_EQ(voe().take(), (Trace{"SetRecPayloadType(1,AMR,0,8000,160,1,12200)",
                                   "SetRecPayloadType(1,PCMU,103,8000,160,1,64000)"}));
    ST_MVC_CODEC got{};
    ASSERT_EQ(a_->GetCdc(id, "AMR", &got), 0);
    EXPECT_EQ(got.dwPayload, 0u);

    // iLBC: the packet-time rule of 13300 bit/s, then the send sizes.
    ST_MVC_CODEC ilbc = {105, "iLBC", 8000, 16, 1, 30, 15200};
    // A 30 ms iLBC packet goes with 13300 bit/s, and 15200 belongs to 20 ms, so this combination
    // is refused until the rate is corrected.
    EXPECT_EQ(a_->SetCdc(id, &ilbc), MVC_ERR_PARM);
    ilbc.iBitRate = 13300;
    EXPECT_EQ(a_->SetCdc(id, &ilbc), 0);
    // At 8000 Hz there are 8 samples per millisecond: 30 ms is 240 and 60 ms is 480, sent as 15200
    // like the 20 ms case. An unusual 50 ms falls back to the 30 ms form, 240 samples at 13300.
    struct Ptime {
        uint32_t ms;
        int pac, rate;
    } ptimes[] = {{30, 240, 13300}, {20, 160, 15200}, {50, 240, 13300}, {60, 480, 15200}};
    for (const Ptime &p : ptimes) {
        // The table entry is changed directly because `SetCdc` would refuse pairs such as 30 ms
        // with 15200. The stored rate is 15200 in each round, so a 13300 in the call must come
        // from the packet time.
        ST_MVCW_CODEC *e = Mvcw_GetCdcByPayload(s, 105);
        e->stCdc.dwPtime = p.ms;
        e->stCdc.iBitRate = 15200;
        voe().take();
        ASSERT_EQ(a_->SetSendPayload(id, 105), 0);
        Trace t = voe().take();
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t[0], "SetSendCodec(1,ILBC,105,8000," + std::to_string(p.pac) + ",1," + std::to_string(p.rate) + ")");
    }
    EXPECT_EQ(a_->SetSendPayload(id, 77), MVC_ERR_PAYLOAD);

    // Opus with ARS on: preset 4 is 20 to 76 kbit/s; 6 is refused.
    ASSERT_EQ(a_->ArsEnable(id, 1), 0);
    EXPECT_EQ(a_->ArsSetParmX(id, 6), MVC_ERR_PARM);
    ASSERT_EQ(a_->ArsSetParmX(id, 4), 0);
    voe().take();
    ASSERT_EQ(a_->SetSendPayload(id, 116), 0);
    Trace t = voe().take();
    EXPECT_NE(std::find(t.begin(), t.end(), "SetAudioArsParams(1,20000,76000)"), t.end());
    // The preset's bounds also end up in the record, not just in the engine call.
    EXPECT_EQ(s->dwArsMinBr, 20000u);
    EXPECT_EQ(s->dwArsMaxBr, 76000u);
    // Preset 0: the stored bounds as they are.
    ASSERT_EQ(a_->ArsSetParm(id, 15000, 25000), 0);
    // Explicit bounds go to the engine at once, with no further `SetSendPayload` needed.
    EXPECT_EQ(voe().take(), (Trace{"SetAudioArs(1,1,1)", "SetAudioArsParams(1,15000,25000)"}));

    // RED: no payload while off; a third RTX pair changes only the engine.
    ASSERT_EQ(a_->RedEnable(id, 0, 99), 0);
    uint8_t pt = 1;
    ASSERT_EQ(a_->GetRedPayload(id, &pt), 0);
    EXPECT_EQ(pt, 0);
    // Payload -1 keeps the stored one, which is why 99 comes back here.
    ASSERT_EQ(a_->RedEnable(id, 1, -1), 0);
    ASSERT_EQ(a_->GetRedPayload(id, &pt), 0);
    EXPECT_EQ(pt, 99);
    // Registers the pairs 96/106, 97/107 and 98/108. The record keeps the first two, and the third
    // does not overwrite them.
    for (uint8_t r : {96, 97, 98})
        ASSERT_EQ(a_->TptSetRtxPayloadType(id, r, static_cast<uint8_t>(r + 10)), 0);
    EXPECT_EQ(std::vector<int>(s->aucRtxPt, s->aucRtxPt + 4), (std::vector<int>{96, 106, 97, 107}));
    voe().take();
    ASSERT_EQ(a_->TptSetRtxPayloadType(id, 95, 105), 0);
    EXPECT_EQ(voe().take(), (Trace{"SetRTXSendPayloadType(1,95,105)", "SetRTXReceivePayloadType(1,95,105)"}));
    // Payload, rate and channel count match the table's G722 row; the 25 ms packet time is what
    // differs from its 20 ms.
    ST_MVC_CODEC bad = {9, "G722", 16000, 16, 1, 25, 64000};
    EXPECT_EQ(a_->SetCdc(id, &bad), MVC_ERR_PARM);
    EXPECT_EQ(a_->SetCnPayload(id, 13, 8000), MVC_ERR_PARM);
}

// Checks the event limits for both ways of sending, then that limits set and events sent around a
// suspend reach the new channel.
TEST_F(AdapterTest, DtmfEventRangesAndLimitsWhileSuspended)
{
    uint32_t id = openEN();
    // In band, 15 is the highest event accepted and 16 is refused before any engine call; out of
    // band 16 is fine. In-band 1 becomes flag 0 in the third engine argument.
    struct Case {
        uint8_t ev;
        int inband;
        int result;
        Trace calls;
    } cases[] = {{16, 1, MVC_ERR_PARM, {}},
                 {16, 0, 0, {"SendTelephoneEvent(1,16,1,180,10)"}},
                 {15, 1, 0, {"SendTelephoneEvent(1,15,0,180,10)"}}};
    for (const Case &c : cases) {
        EXPECT_EQ(a_->DtmfSend(id, c.ev, 100, c.inband), c.result);
        EXPECT_EQ(voe().take(), c.calls);
    }
    ST_MVCW_STRM *s = rec(id);
    a_->SuspendStrm(s);
    const uint32_t lim[7] = {1, 2, 3, 4, 5, 6, 7};
    // With no channel the seven limits are just stored; the resume below is what sends them, in
    // the same order.
    ASSERT_EQ(a_->TptSetLimit(id, lim), 0);
    EXPECT_EQ(std::vector<uint32_t>(s->adwLimit, s->adwLimit + 7), std::vector<uint32_t>(lim, lim + 7));
    voe().take();
    voe().nextChannel = 1; // the engine hands out the lowest free channel
    ASSERT_EQ(a_->ResumeStrm(s), 0);
    Trace t = voe().take();
    EXPECT_NE(std::find(t.begin(), t.end(), "SetLimit(1,1,2,3,4,5,6,7)"), t.end());
    // The remembered event goes again after the resume.
    EXPECT_EQ(t.back(), "SendTelephoneEvent(1,15,0,180,10)");
    // External stream: the mux switch changes nothing.
    EXPECT_EQ(a_->RtcpEnableMux(id, 1), 0);
    EXPECT_EQ(s->bRtcpMux, 0);
}

/* ---- Encryption chain ---- */

struct HookSeen {
    // The pointers are kept for comparing addresses, which tells whether a layer worked on the
    // engine's buffers or on a copy. They are not to be read through later.
    const uint8_t *in;
    uint8_t *out;
    int len;
    int outLenIn;
};
// One list per layer, indexed by the hooks' template argument.
std::vector<HookSeen> g_hooks[3];
// Protecting and unprotecting share this value, so it must not change between the two for the same
// packet.
int g_grow = 10; // bytes a protecting hook appends

// Acts as a layer's protection without any cryptography: copies the packet and appends `g_grow`
// bytes of 0xA0 plus the layer number. Layer 2 leaves 0xA2, so the tail of a packet shows which
// layers ran and in which order.
template <int L> int protectHook(uint32_t, ST_MME_SRTP_MGR *, const uint8_t *in, uint8_t *out, int len, int *outLen)
{
    g_hooks[L].push_back({in, out, len, *outLen});
    // `memmove` because input and output may be the same buffer.
    std::memmove(out, in, static_cast<size_t>(len));
    std::memset(out + len, 0xA0 + L, static_cast<size_t>(g_grow));
    *outLen = len + g_grow;
    return 0;
}
// Reverses `protectHook` of the same layer by cutting off its tail. It accepts a packet only if
// the last byte carries this layer's mark, so running the layers in the wrong order fails.
template <int L>
int unprotectHook(uint32_t, ST_MME_SRTP_MGR *, const uint8_t *in, uint8_t *out, int len, int *outLen, const char *,
                  uint16_t)
{
    g_hooks[L].push_back({in, out, len, *outLen});
    // The length test comes first, so an empty packet is refused before `in[len - 1]` is read.
    if (len < g_grow || in[len - 1] != 0xA0 + L) {
        *outLen = -1;
        return -1;
    }
    std::memmove(out, in, static_cast<size_t>(len - g_grow));
    *outLen = len - g_grow;
    return 0;
}

// An open external stream with marking hooks installed on layers 0, 1 and 2. Installing does not
// switch a layer on; each test enables the ones it needs.
class ChainTest : public AdapterTest {
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        // The lists are globals and would otherwise carry entries over from an earlier test.
        for (auto &h : g_hooks)
            h.clear();
        g_grow = 10;
        id_ = openEN();
        a_->EncrypInit(id_, 0, nullptr, protectHook<0>, unprotectHook<0>, protectHook<0>, unprotectHook<0>);
        a_->EncrypInit(id_, 1, nullptr, protectHook<1>, unprotectHook<1>, protectHook<1>, unprotectHook<1>);
        a_->EncrypInit(id_, 2, nullptr, protectHook<2>, unprotectHook<2>, protectHook<2>, unprotectHook<2>);
    }
    uint32_t id_ = 0;
};

TEST_F(ChainTest, LayersRegisterOnceAndRunFromTwoDownToZero)
{
    // The first layer switched on registers the adapter with the engine. Further layers find the
    // registration in place and cause no call.
    EXPECT_EQ(a_->EncryptEnable(id_, 2, 1), 0);
    EXPECT_EQ(voe().take(), Trace{"RegisterExternalEncryption(1)"});
    uint8_t in[200], out[MVCW_ENC_BUF_LEN];
    for (int i = 0; i < 200; i++)
        in[i] = static_cast<uint8_t>(i);
    int n = 0;
    a_->encrypt(1, in, out, 200, &n);
    // Alone, layer 2 works on the engine's own buffers.
    ASSERT_EQ(g_hooks[2].size(), 1u);
    EXPECT_EQ(g_hooks[2][0].in, in);
    EXPECT_EQ(g_hooks[2][0].out, out);
    EXPECT_EQ(n, 210);

    EXPECT_EQ(a_->EncryptEnable(id_, 0, 1), 0);
    EXPECT_EQ(a_->EncryptEnable(id_, 1, 1), 0);
    EXPECT_EQ(voe().take(), Trace{}); // already registered
    // Layer 1 is switched off again, so the chain has a gap: 2 runs, 1 is skipped, 0 follows.
    EXPECT_EQ(a_->EncryptEnable(id_, 1, 0), 0);
    g_hooks[2].clear();
    // The packet grows from 200 to 210 bytes in layer 2 and to 220 in layer 0, so bytes 200 to 209
    // hold 0xA2 and bytes 210 to 219 hold 0xA0.
    a_->encrypt(1, in, out, 200, &n);
    ASSERT_EQ(g_hooks[0].size(), 1u);
    // Layer 0 reads a copy of layer 2's output, not the engine's buffers.
    EXPECT_EQ(g_hooks[0][0].len, 210);
    EXPECT_NE(g_hooks[0][0].in, out);
    EXPECT_NE(g_hooks[0][0].in, in);
    EXPECT_EQ(g_hooks[0][0].out, out);
    EXPECT_EQ(n, 220);
    EXPECT_EQ(out[209], 0xA2); // SRTP innermost
    EXPECT_EQ(out[219], 0xA0);
    // And back: layer 0 first, layer 2 last.
    uint8_t clear[MVCW_ENC_BUF_LEN];
    int m = 0;
    // Layer 0 strips 220 to 210 and layer 2 strips 210 to 200, which must restore the original
    // bytes.
    a_->decrypt(1, out, clear, n, &m, "127.0.0.1", 5004);
    ASSERT_EQ(m, 200);
    EXPECT_EQ(std::vector<uint8_t>(clear, clear + 200), std::vector<uint8_t>(in, in + 200));
    // A failing layer drops the packet.
    out[219] = 0;
    a_->decrypt(1, out, clear, n, &m, "127.0.0.1", 5004);
    EXPECT_LT(m, 1);

    // Layer 2 is still on at this point, so the registration has to stay; switching off the last
    // layer removes it, giving a single call for both lines.
    EXPECT_EQ(a_->EncryptEnable(id_, 0, 0), 0);
    EXPECT_EQ(a_->EncryptEnable(id_, 2, 0), 0);
    EXPECT_EQ(voe().take(), Trace{"DeRegisterExternalEncryption(1)"});
    a_->encrypt(1, in, out, 200, &n); // no layer: a plain copy
    EXPECT_EQ(n, 200);
    // Layers run from 0 to 2, so 3 is out of range here and -1 is below.
    EXPECT_EQ(a_->EncryptEnable(id_, 3, 1), MVC_ERR_PARM);
    EXPECT_EQ(a_->EncrypInit(id_, -1, nullptr, nullptr, nullptr, nullptr, nullptr), MVC_ERR_PARM);
}

TEST_F(ChainTest, RefusedRegistrationLeavesTheLayerOff)
{
    voe().fail = {{"RegisterExternalEncryption", -1}};
    EXPECT_EQ(a_->EncryptEnable(id_, 2, 1), MVC_ERR_ENGINE);
    // If the layer stayed marked as on, later enables would take the registration as done and
    // packets would never reach the hooks.
    EXPECT_EQ(rec(id_)->astEncLayer[2].bEnable, 0u);
    voe().fail.clear();
    // The next enable tries the registration again.
    voe().take();
    EXPECT_EQ(a_->EncryptEnable(id_, 2, 1), 0);
    EXPECT_EQ(voe().take(), Trace{"RegisterExternalEncryption(1)"});
}

// Checks the size limit of a protected packet, which is 1500 bytes including what the layers add.
TEST_F(ChainTest, LongPacketsGoThroughScratchAndOversizeIsDropped)
{
    ASSERT_EQ(a_->EncryptEnable(id_, 2, 1), 0);
    std::vector<uint8_t> in(MVCW_ENC_BUF_LEN, 7);
    uint8_t out[MVCW_ENC_BUF_LEN];
    int n = 0;
    g_grow = 10;
    a_->encrypt(1, in.data(), out, 1480, &n);
    ASSERT_EQ(g_hooks[2].size(), 1u);
    // At 200 bytes the hook wrote straight into the engine's buffer. At 1480 it is given another
    // one, and the result is copied back once its length is known to fit.
    EXPECT_NE(g_hooks[2][0].out, out); // no room for a tag in the engine's buffer
    EXPECT_EQ(n, 1490);
    EXPECT_EQ(out[1489], 0xA2);
    a_->encrypt(1, in.data(), out, 1490, &n); // 1500: still fits
    EXPECT_EQ(n, 1500);
    a_->encrypt(1, in.data(), out, 1491, &n); // 1501: dropped
    // A length of 0 is how the drop shows to the caller; sending the packet unprotected is not an
    // option.
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(logHas("protected packet of 1501 bytes dropped."));
}

/* ---- Transport and notices ---- */

int sendE(uint32_t id, void *c, const uint8_t *, int len, int rtp)
{
    // The context is the vector given to `Open`, so streams sharing it leave their packets in one
    // common order.
    static_cast<std::vector<std::string> *>(c)->push_back("E " + std::to_string(id) + " " + std::to_string(len) +
                                                          " " + std::to_string(rtp));
    return 0;
}
int sendEL(uint32_t id, void *c, const uint8_t *, int len, int rtp, uint32_t attr)
{
    // Same as `sendE` with the attribute added at the end, so the expected texts show which value
    // was passed.
    static_cast<std::vector<std::string> *>(c)->push_back("EL " + std::to_string(id) + " " + std::to_string(len) +
                                                          " " + std::to_string(rtp) + " " + std::to_string(attr));
    return 0;
}

// Each callback form gets a different share of the arguments: `sendE` neither of the last two,
// `sendEL` the 7, and the EN form the 9. For RTCP `sendEL` receives the fixed attribute 255.
TEST_F(AdapterTest, SendCallbacksCarryTheirAttributes)
{
    std::vector<std::string> got;
    uint32_t e = 0, el = 0;
    ASSERT_EQ(a_->Open(sendE, &got, 0, &e), 0);
    ASSERT_EQ(a_->Open(sendEL, &got, 0, &el), 0);
    uint32_t en = openEN();
    const uint8_t pkt[40] = {0x80};
    int che = rec(e)->iChnId, chl = rec(el)->iChnId, chn = rec(en)->iChnId;
    // The engine names the channel with its instance in the high bits.
    EXPECT_EQ(a_->SendPacket(che | 0x10000, pkt, 40, 7, 9), 40);
    EXPECT_EQ(a_->SendPacket(chl, pkt, 40, 7, 9), 40);
    EXPECT_EQ(a_->SendRTCPPacket(che, pkt, 28), 28);
    EXPECT_EQ(a_->SendRTCPPacket(chl, pkt, 28), 28);
    EXPECT_EQ(got, (std::vector<std::string>{"E " + std::to_string(e) + " 40 1",
                                             "EL " + std::to_string(el) + " 40 1 7",
                                             "E " + std::to_string(e) + " 28 0",
                                             "EL " + std::to_string(el) + " 28 0 255"}));
    EXPECT_EQ(a_->SendPacket(chn, pkt, 40, 7, 9), 40);
    EXPECT_EQ(a_->SendPacket(chn, pkt, 30, 7, 9), 30);
    refuse = true;
    EXPECT_EQ(a_->SendPacket(chn, pkt, 20, 7, 9), 0); // refused: not counted
    // The callback did see the 20-byte packet, but since it refused, the counters stay at 40 + 30
    // = 70 bytes and 2 packets.
    EXPECT_EQ(sent.back(), "EN " + std::to_string(en) + " 20 9 1");
    EXPECT_EQ(rec(en)->dwEnSentBytes, 70u);
    EXPECT_EQ(rec(en)->dwEnSentPkts, 2u);
    EXPECT_EQ(a_->SendRTCPPacket(chn, pkt, 28), 0); // EN carries no RTCP
    // No stream owns channel 99, so nothing is sent and the answer is 0.
    EXPECT_EQ(a_->SendPacket(99, pkt, 40, 0, 0), 0);
}

// Guards `g_events`, because events are delivered asynchronously while the test polls the list.
std::mutex g_evMu;
std::vector<std::string> g_events;
void onEvent(ST_MVC_EVNT *e, unsigned long)
{
    std::lock_guard<std::mutex> g(g_evMu);
    // Type and stream id are enough to tell the notices apart, and the text is built at once so
    // the event itself need not outlive the callback.
    g_events.push_back(std::to_string(e->iType) + "/" + std::to_string(e->iStrmId));
}

TEST_F(AdapterTest, EngineNoticesBecomeEventsOfTheStream)
{
    uint32_t id = openEN();
    int chn = rec(id)->iChnId;
    // Emptied before the callback is added, so earlier events cannot shift the comparison.
    g_events.clear();
    ASSERT_EQ(Mvc_EvntAddCallback(1, onEvent, 0xFFFFFFFFu), 0);
    // 23000 is not a notice: nothing is posted for it.
    a_->CallbackOnError(chn, 23000);
    for (int code : {23035, 23041, 23081, 23082, 23113})
        a_->CallbackOnError(chn, code);
    a_->OnReceivedTelephoneEventOutOfBand(chn, 4, true);
    const uint8_t name[] = {'a', 'b'};
    a_->OnSDESNameReceived(chn, name, 2);
    a_->OnApplicationDataReceived(chn, 1, 0x41424344, name, 2);
    const std::string s = std::to_string(id);
    // In order, the five codes give 19, 10, 18, 20 and 21, and the three handlers give 17, 25 and
    // 22. Event 10 carries the engine channel where the others carry the stream id.
    std::vector<std::string> want = {"19/" + s, "10/" + std::to_string(chn), "18/" + s, "20/" + s, "21/" + s,
                                     "17/" + s, "25/" + s, "22/" + s};
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> g(g_evMu);
        // Waiting for at least the expected number lets a surplus event reach the comparison
        // below, which then fails on it.
        return g_events.size() >= want.size();
    }));
    std::lock_guard<std::mutex> g(g_evMu);
    EXPECT_EQ(g_events, want);
}

TEST_F(AdapterTest, SendReceiveAndNoticesReachTheQualityRecorder)
{
    uint32_t id = openEN();
    ST_MVCW_STRM *s = rec(id);
    ASSERT_NE(s->pKelvra, nullptr);
    ST_MVCW_ENV *env = Mvc_CfgLocate()->pstAdpEnv;
    // The settings are written straight into the environment before sending starts, because
    // `SetSend` records whatever is in force at that moment.
    env->ucAecMode = 2;
    env->bAnrEnable = 1;
    env->ucAnrMode = 3;
    ASSERT_EQ(a_->SetSend(id, 1), 0);
    // Starting to send records the audio-processing settings in force, once.
    const std::string settings = s->pKelvra->GetKelvraData(2, 1, 0);
    EXPECT_NE(settings.find("\"cc_aec\":2"), std::string::npos) << settings;
    EXPECT_NE(settings.find("\"cc_tx_anr\":1,\"cc_tx_anr_mode\":3"), std::string::npos) << settings;
    // Reading takes the data out, so the second read is empty unless the settings were recorded
    // again.
    EXPECT_EQ(std::string(s->pKelvra->GetKelvraData(2, 1, 0)), "");
    // The first packet of a stream is event 121, once; a discontinuity 159 with its value.
    a_->CallbackOnError(s->iChnId, 23081);
    // The repeated notice must not add a second event 121.
    a_->CallbackOnError(s->iChnId, 23081);
    // Each poll also takes out what it reads, so the poll that finds I121 removes it. A further
    // one in the next read would come from the repeated notice.
    ASSERT_TRUE(waitFor([&] { return std::string(s->pKelvra->GetKelvraData(2, 2, 0)).find("I121") != std::string::npos; }));
    EXPECT_EQ(std::string(s->pKelvra->GetKelvraData(2, 2, 0)).find("I121"), std::string::npos);
}

} // namespace
} // namespace wexo::test
