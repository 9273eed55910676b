// Voice stream statistics over an engine double that hands out scripted
// RTCP, counter and jitter-buffer figures, on a fake clock: the text layout,
// the refresh's lines, levels and events, the session report, the traffic
// and RTP totals, the realtime JSON and the periodic log.
// wexo:sanitize
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mme/kelvra_mvcw.h"
#include "mme/mvc.h"
#include "mme/mvcw.h"
#include "mme/mvcw_engine.h"
#include "platform/clock/mono_clock.h"
#include "tests/mme/mme_test_env.h"
#include "zos/zos_timer.h"

namespace wexo::test {
namespace {

struct ScriptedRtcp {
    bool ok = true;
    unsigned lost = 0, ratio = 0, ext = 0, jitter = 0;
    int rtt = -1;
};

// Every engine call succeeds; the statistics getters answer the script.
class StatVoe : public MvcwVoe {
public:
    StatVoe() : MvcwVoe(NoEngine{}) { m_bDouble = true; }
    bool Intercept(const char *name, const std::string &, int *r) override
    {
        std::string n = name;
        *r = n == "CreateChannel" ? 1 : failing.count(n) ? -1 : 0;
        return true;
    }
    bool OutValue(const char *name, int i, double *v) override
    {
        auto it = outs.find(name);
        if (it == outs.end() || i >= static_cast<int>(it->second.size()))
            return false;
        *v = it->second[static_cast<size_t>(i)];
        return true;
    }
    int GetExtApmStatus(bool &on) override
    {
        on = true;
        return failing.count("GetExtApmStatus") ? -1 : 0;
    }
    int GetNsStatus(bool &on, ruvedor::NsModes &m) override
    {
        on = true;
        m = nsMode;
        return 0;
    }
    int GetCurrentRecordingDevice(char *id) override
    {
        std::snprintf(id, 128, "%s", recId.c_str());
        return 0;
    }
    int GetCurrentPlayoutDevice(char *) override { return -1; }
    int GetNumOfRecordingDevices(int &n) override
    {
        ++listings;
        n = 2;
        return 0;
    }
    int GetRecordingDeviceName(int i, char *name, char *id) override
    {
        std::snprintf(name, 128, "%s", i == 0 ? "Built-in" : "Headset");
        std::snprintf(id, 128, "%s", i == 0 ? "mic-1" : "mic-2");
        return 0;
    }
    int NumOfCodecs() override { return 1; }
    int GetCodec(int i, ruvedor::CodecInst &ci) override
    {
        if (i != 0)
            return -1;
        ci = pcmu();
        return 0;
    }
    static ruvedor::CodecInst pcmu()
    {
        ruvedor::CodecInst ci{};
        ci.pltype = 0;
        std::snprintf(ci.plname, sizeof(ci.plname), "PCMU");
        ci.plfreq = 8000;
        ci.pacsize = 160;
        ci.channels = 1;
        ci.rate = 64000;
        return ci;
    }
    int GetSendCodec(int, ruvedor::CodecInst &ci) override
    {
        ci = pcmu();
        return codecOk ? 0 : -1;
    }
    int GetRecCodec(int, ruvedor::CodecInst &ci) override
    {
        ci = pcmu();
        return 0;
    }
    static int answer(const ScriptedRtcp &x, unsigned short &fl, unsigned &cl, unsigned &avg, unsigned &ext,
                      unsigned &jit, int &rtt)
    {
        if (!x.ok)
            return -1;
        fl = 0;
        cl = x.lost;
        avg = x.ratio;
        ext = x.ext;
        jit = x.jitter;
        rtt = x.rtt;
        return 0;
    }
    int GetSentRTCPStatistics(int, unsigned short &fl, unsigned &cl, unsigned &avg, unsigned &ext, unsigned &jit,
                              int &rtt) override
    {
        return answer(sent, fl, cl, avg, ext, jit, rtt);
    }
    int GetReceivedRTCPStatistics(int, unsigned short &fl, unsigned &cl, unsigned &avg, unsigned &ext,
                                  unsigned &jit, int &rtt) override
    {
        return answer(recv, fl, cl, avg, ext, jit, rtt);
    }
    int GetRTCPStatistics(int, ruvedor::CallStatistics &st) override
    {
        ++rtcpCalls;
        if (grow) { // a call in progress: 50 packets of 160 bytes each way per refresh
            pktsSent += 50;
            bytesSent += 8000;
            pktsRecv += 50;
            bytesRecv += 8000;
        }
        st = {};
        st.bytesSent = static_cast<int32_t>(bytesSent);
        st.packetsSent = static_cast<int32_t>(pktsSent);
        st.bytesReceived = static_cast<int32_t>(bytesRecv);
        st.packetsReceived = static_cast<int32_t>(pktsRecv);
        return 0;
    }
    int GetTotalDataCounters(int, unsigned &bs, unsigned &ps, unsigned &br, unsigned &pr) override
    {
        bs = bytesSent;
        ps = pktsSent;
        br = bytesRecv;
        pr = pktsRecv;
        return 0;
    }
    int GetNetworkStatistics(int, ruvedor::NetworkStatistics &ns) override
    {
        ns = {};
        ns.currentExpandRate = expandQ14;
        ns.currentPacketLossRate = lossQ14;
        return 0;
    }
    int GetFECStatus(int, bool &on, int &pt) override
    {
        on = false;
        pt = -1;
        return 0;
    }
    ScriptedRtcp sent, recv;
    unsigned bytesSent = 0, pktsSent = 0, bytesRecv = 0, pktsRecv = 0;
    uint16_t expandQ14 = 0, lossQ14 = 0;
    bool codecOk = true;
    bool grow = false;
    std::atomic<int> rtcpCalls{0};
    std::set<std::string> failing;
    std::map<std::string, std::vector<double>> outs;
    ruvedor::NsModes nsMode = ruvedor::kNsHighSuppression;
    std::string recId = "mic-2";
    int listings = 0;
};

StatVoe *g_statVoe = nullptr;
std::atomic<int64_t> g_statNowMs{0};

struct QualityEvent {
    int dir, level;
};
std::mutex g_statEvMu;
std::vector<QualityEvent> g_statEvents;

class StatTest : public MvcLayerTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        g_statNowMs = 1000000;
        platform::setMonoClock([] { return g_statNowMs.load(); });
        startLayer([]() -> MvcwEngine * { return Mvcw_MakeVoiceEngine(g_statVoe = new StatVoe()); });
        ASSERT_EQ(Mvc_TaskStart(), 0);
        a_ = dynamic_cast<MvcwVoiceEngine *>(Mvc_CfgLocate()->pstAdpEnv->pEngine);
        ASSERT_NE(a_, nullptr);
        ASSERT_EQ(a_->EvntAddCallback(
                      7,
                      [](ST_MVC_EVNT *e, unsigned long) {
                          auto *q = reinterpret_cast<ST_MVC_EVNT_QUALITY *>(e);
                          std::lock_guard<std::mutex> g(g_statEvMu);
                          g_statEvents.push_back({q->iDirection, q->iLevel});
                      },
                      1u << 23),
                  0);
        g_statEvents.clear();
        ASSERT_EQ(a_->Open("127.0.0.1", 5004, 0, &id_), 0);
        // The refresh runs by hand here, on the fake clock.
        Zos_TimerStop(rec()->dwStatTmrId);
    }
    void TearDown() override
    {
        stopLayer();
        platform::setMonoClock(nullptr);
        MmeTest::TearDown();
    }
    ST_MVCW_STRM *rec() { return Mvcw_StrmFromId(id_); }
    static StatVoe &voe() { return *g_statVoe; }
    static void advance(int64_t ms) { g_statNowMs += ms; }
    // The value of a line of a text (blanks cut).
    static std::string value(const char *text, int line)
    {
        std::string l(text + (line - 1) * 36, 34);
        size_t colon = l.find(':');
        std::string v = l.substr(colon + 1);
        v.erase(0, v.find_first_not_of(' '));
        v.erase(v.find_last_not_of(' ') + 1);
        return v;
    }
    std::string line(int n) { return value(rec()->pcStatText, n); }
    void refresh() { a_->StatFillRtpRtcp(rec()); }
    static std::vector<QualityEvent> events()
    {
        std::lock_guard<std::mutex> g(g_statEvMu);
        std::vector<QualityEvent> e;
        e.swap(g_statEvents);
        return e;
    }
    MvcwVoiceEngine *a_ = nullptr;
    uint32_t id_ = 0;
};

TEST(MvcwStatQuality, FiveLevelsFromLossJitterAndRtt)
{
    struct Case {
        uint32_t loss, jitter;
        int32_t rtt;
        int level;
    } cases[] = {
        // factors 100 (102 clamped), 98, 98: 960400
        {0, 0, -1, 5},
        {0, 0, 0, 5},
        // 88 x 91 x 94 = 752752
        {10, 20, 100, 4},
        // 31 x 98 x 98 = 297724
        {50, 0, 0, 1},
        // 88 x 91 x 81 = 648648
        {10, 50, 200, 3},
        // 95 x 94 x 94 = 839420
        {5, 10, 120, 4},
        // 59 x 79 x 63 = 293643
        {30, 100, 500, 1},
        // 80 x 91 x 75 = 546000
        {16, 67, 200, 3},
        // 88 x 91 x 41 = 328328
        {10, 163, 200, 2},
        // a loss beyond 71 % gives a factor of 0
        {100, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.loss) + "/" + std::to_string(c.jitter) + "/" + std::to_string(c.rtt));
        EXPECT_EQ(Mvcw_QualityLevel(c.loss, c.jitter, c.rtt), c.level);
    }
}

TEST_F(StatTest, TextsStartAsNotAvailableInFixedLines)
{
    const char *t = a_->GetStatistics(id_);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(std::strlen(t), 65u * 36);
    for (int i = 0; i < 65; i++) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(std::string(t + i * 36 + 34, 2), "\r\n");
    }
    EXPECT_EQ(std::string(t, 36), std::string("Sent Statistics:") + std::string(18, ' ') + "\r\n");
    EXPECT_EQ(std::string(t + 16 * 36, 19), "General statistics:");
    EXPECT_EQ(std::string(t + 14 * 36, 34), "  EpdRate/lr/dc:  N/A             ");
    // The lines other operations wrote at open.
    EXPECT_EQ(line(29), "127.0.0.1");
    EXPECT_EQ(line(30), "5004");
    EXPECT_EQ(line(2), "N/A");
    const char *sentText = a_->GetSentStats(id_);
    ASSERT_NE(sentText, nullptr);
    EXPECT_EQ(std::string(sentText), "  Packets:        N/A             \r\n  BitRate:        N/A             \r\n");
    const char *recvText = a_->GetRecvStats(id_);
    ASSERT_NE(recvText, nullptr);
    EXPECT_EQ(std::strlen(recvText), 4u * 36);
    EXPECT_EQ(std::string(recvText + 3 * 36, 8), "  Tmos: ");
    EXPECT_EQ(std::string(a_->GetConfigStats(id_), 7), "  SRTP:");

    // The table's text slots; an unknown stream has none.
    const ST_MVC_FUNC_TBL &tbl = Mvc_CfgLocate()->stTbl;
    EXPECT_EQ(tbl.pfnGetStatistics(id_), t);
    // The C function hands out a copy of the same text.
    EXPECT_STREQ(Mvc_GetSentStats(id_), sentText);
    EXPECT_NE(Mvc_GetSentStats(id_), sentText);
    EXPECT_EQ(tbl.pfnGetJsonOfRealtimeData(0xFFFF), nullptr);
    char code[MME_LASTERR_CODE_LEN] = {}, msg[MME_LASTERR_MSG_LEN] = {};
    Mme_GetLastError(code, msg);
    EXPECT_EQ(std::string(code) + " " + msg, "24103B07. invalid id.");
    ST_MVC_SESSION_REPORT report;
    EXPECT_EQ(a_->GetSessionReport(0xFFFF, &report), MVC_ERR_STRM_ID);
    EXPECT_EQ(a_->ResetSessionReport(0xFFFF), MVC_ERR_STRM_ID);
}

TEST_F(StatTest, RefreshFillsLinesRaisesLevelsAndTracksRates)
{
    ASSERT_EQ(a_->SetSend(id_, 1), 0);
    ASSERT_EQ(a_->SetRecv(id_, 1), 0);
    StatVoe &v = voe();
    v.sent = {true, 4, 2, 0, 160, 40};  // jitter 20 ms at 8 kHz
    v.recv = {true, 7, 5, 100, 240, 60}; // jitter 30 ms
    v.expandQ14 = 3277;                  // 20 %, smoothed to 10 % at first

    // First refresh: the send side is not yet 5 s old, so only the receive
    // sample counts; both directions report their first level.
    advance(2000);
    refresh();
    EXPECT_EQ(line(3), "N/A");
    EXPECT_EQ(line(18), "N/A");
    EXPECT_EQ(line(11), "7");
    EXPECT_EQ(line(12), "5");
    EXPECT_EQ(line(13), "30");
    auto e = events();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].dir, 1);
    EXPECT_EQ(e[0].level, 0);
    EXPECT_EQ(e[1].dir, 2);
    EXPECT_EQ(e[1].level, Mvcw_QualityLevel(5, 30, 60));
    EXPECT_EQ(line(19), "Good");
    EXPECT_EQ(line(15), "9/0/0"); // 1638 in Q14: (25 x 100) >> 8
    EXPECT_EQ(line(16), "0.0");   // nothing received yet: no score

    // Four seconds later with traffic: rates, the send sample, a score.
    v.pktsSent = 200;
    v.bytesSent = 32000;
    v.pktsRecv = 150;
    v.bytesRecv = 24000;
    v.recv.ext = 250;
    advance(4000);
    refresh();
    EXPECT_EQ(line(3), "4");
    EXPECT_EQ(line(5), "20");
    EXPECT_EQ(line(18), "40");
    EXPECT_EQ(line(2), "200");
    // Rates from the first sample on: (150 x 12 + 24000) x 8 / 4000 ms = 51.6
    EXPECT_EQ(line(14), "51.6");
    EXPECT_EQ(rec()->stStat.dwRecvBps, 51600u);
    v.pktsSent = 300;
    v.bytesSent = 48000;
    v.pktsRecv = 250;
    v.bytesRecv = 40000;
    v.recv.ext = 350;
    advance(2000);
    refresh();
    // 100 packets and 16000 bytes in 2 s: (1200 + 16000) x 8 / 2000 = 68.8
    EXPECT_EQ(line(6), "68.8");
    EXPECT_EQ(line(14), "68.8");
    EXPECT_EQ(value(rec()->pcSentStat, 2), "68.8");
    EXPECT_EQ(rec()->stStat.dwRecvBps, 68800u);
    // expand 2866 (Q14, smoothed thrice towards 3277): (44 x 100) >> 8 = 17
    EXPECT_EQ(line(15), "17/0/0");
    double s = -0.00006 * 17 * 17 * 17 + 0.0067 * 17 * 17 - 0.255 * 17 + 4.9514;
    EXPECT_NEAR(rec()->fTmos, s, 1e-5);
    char want[16];
    std::snprintf(want, sizeof(want), "%.1f", s);
    EXPECT_EQ(line(16), want);
    events();

    // A period without a new packet: very bad, whatever else the figures say.
    advance(2000);
    refresh();
    EXPECT_EQ(line(19), "Very Bad");
    e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].dir, 2);
    EXPECT_EQ(e[0].level, 1);
    // Nothing arrived: the line falls to 0.0 while the rate for the score stays.
    EXPECT_EQ(line(14), "0.0");
    EXPECT_EQ(rec()->stStat.dwRecvBps, 68800u);

    // The realtime JSON, with an unknown RTT printed unsigned.
    v.recv.rtt = -1;
    v.recv.ext = 400;
    advance(2000);
    refresh();
    std::string json = a_->GetJsonOfRealtimeData(id_);
    char tmos[32];
    std::snprintf(tmos, sizeof(tmos), "%f", static_cast<double>(rec()->fTmos));
    EXPECT_EQ(json, std::string("{\"sendBr\":0,\"recvBr\":68,\"sendJitter\":20,\"recvJitter\":30,\"sendLossRate\":2,"
                                "\"recvLossRate\":5,\"rtt\":4294967295,\"Tmos\":") +
                        tmos + "}");
    EXPECT_EQ(rec()->stStat.iLastRtt, -1);
    auto jq = runOracle("jq -c '[.recvBr, .rtt, (.Tmos > 0)]'", json);
    ASSERT_EQ(jq.exitCode, 0) << jq.out;
    EXPECT_EQ(jq.out, "[68,4294967295,true]\n");
}

TEST_F(StatTest, SessionReportAveragesOverThePeriodAndTrafficTotals)
{
    ASSERT_EQ(a_->SetSend(id_, 1), 0);
    ASSERT_EQ(a_->SetRecv(id_, 1), 0);
    ASSERT_EQ(a_->SetRmtAddr(id_, "10.1.2.3", 6000, 0), 0);
    StatVoe &v = voe();
    v.sent = {true, 0, 0, 0, 0, 50};
    v.recv = {true, 10, 0, 0, 0, 80};
    v.pktsSent = 100;
    v.bytesSent = 16000;
    v.pktsRecv = 90;
    v.bytesRecv = 14400;
    advance(6000);
    ASSERT_EQ(a_->ResetSessionReport(id_), 0);
    // Ten seconds of 50 packets of 160 bytes a second each way, 20 lost.
    v.pktsSent += 500;
    v.bytesSent += 80000;
    v.pktsRecv += 480;
    v.bytesRecv += 76800;
    v.recv.lost = 30;
    v.recv.jitter = 240; // 30 ms
    v.recv.ext = 100;
    for (int i = 0; i < 5; i++) {
        advance(2000);
        v.recv.ext += 100;
        refresh();
    }
    ST_MVC_SESSION_REPORT r;
    ASSERT_EQ(a_->GetSessionReport(id_, &r), 0);
    EXPECT_STREQ(r.acCodec, "PCMU");
    EXPECT_STREQ(r.acRmtAddr, "10.1.2.3:6000");
    EXPECT_EQ(r.dwPacketTime, 20u);
    // (500 x 12 + 80000) x 8 x 1000 / 10,000,000 us = 68 kbit/s
    EXPECT_EQ(r.dwSendBitrate, 68u);
    EXPECT_EQ(r.dwRecvBitrate, (480u * 12 + 76800) * 8 * 1000 / 10000000);
    // 20 of 500 expected since the reset
    EXPECT_EQ(r.dwRecvLossPm, 40u);
    EXPECT_EQ(r.dwRtt, 80u);
    EXPECT_EQ(r.dwRecvJitter, 30u);
    EXPECT_EQ(r.dwQuality, static_cast<uint32_t>(Mvcw_QualityLevel(4, 30, 80)));
    EXPECT_EQ(r.iLastRtt, 80);

    // Without the send codec the averages and quality stay 0, the rates not.
    v.codecOk = false;
    ASSERT_EQ(a_->GetSessionReport(id_, &r), 0);
    EXPECT_EQ(r.dwRtt, 0u);
    EXPECT_EQ(r.dwQuality, 0u);
    EXPECT_EQ(r.dwSendBitrate, 68u);

    // 600 MiB in one 100 s period: more bits than 32 bits hold.
    ASSERT_EQ(a_->ResetSessionReport(id_), 0);
    const unsigned pkts = 600u * 1024 * 1024 / 1200;
    v.pktsSent += pkts;
    v.bytesSent += 600u * 1024 * 1024;
    advance(100000);
    v.codecOk = true;
    ASSERT_EQ(a_->GetSessionReport(id_, &r), 0);
    EXPECT_EQ(r.dwSendBitrate, static_cast<uint32_t>((600ull * 1024 * 1024 + 12ull * pkts) * 8 * 1000 / 100000000));
    v.pktsSent -= pkts;
    v.bytesSent -= 600u * 1024 * 1024;

    ST_MVC_TRAFFIC_STA t;
    ASSERT_EQ(a_->GetTrafficStatistics(id_, &t), 0);
    EXPECT_EQ(t.dwSentPkts, 600u);
    EXPECT_EQ(t.dwRecvBytes, 91200u);
    EXPECT_EQ(t.dwSendBps, rec()->stStat.dwSendBps);

    // Summed RTP bytes: the open stream counts until the totals are reset,
    // which hands out only what closed streams left.
    uint32_t sent = 0, recvd = 0;
    ASSERT_EQ(a_->GetRtpStatistics(&sent, &recvd, 0), 0);
    EXPECT_EQ(sent, 96000u + 12 * 600);
    EXPECT_EQ(recvd, 91200u + 12 * 570);
    ASSERT_EQ(a_->GetRtpStatistics(&sent, nullptr, 1), 0);
    EXPECT_EQ(sent, 0u);
    ASSERT_EQ(a_->Close(id_), 0);
    ASSERT_EQ(a_->GetRtpStatistics(&sent, &recvd, 1), 0);
    EXPECT_EQ(sent, 96000u + 12 * 600);
    ASSERT_EQ(a_->GetRtpStatistics(&sent, &recvd, 1), 0);
    EXPECT_EQ(sent, 0u);
}

// Counters that jump within a millisecond (an engine reset, a peer's wild
// report) give rates past 32 bits: they are held to the fields' range (the
// sanitizer build stops on a conversion out of range).
TEST_F(StatTest, CountersThatJumpHoldTheRatesInRange)
{
    ASSERT_EQ(a_->SetSend(id_, 1), 0);
    ASSERT_EQ(a_->SetRecv(id_, 1), 0);
    StatVoe &v = voe();
    v.pktsSent = v.pktsRecv = 10;
    v.bytesSent = v.bytesRecv = 1600;
    advance(2000);
    refresh();
    v.pktsSent = v.pktsRecv = 20;
    v.bytesSent = v.bytesRecv = 0x7ffffff0u;
    advance(1);
    refresh();
    // 2^31 bytes in 1 ms: about 1.7e10 kbit/s, printed as computed.
    EXPECT_GT(std::stod(line(14)), 4294967.0);
    ST_MVC_SESSION_REPORT r;
    ASSERT_EQ(a_->GetSessionReport(id_, &r), 0);
}

TEST_F(StatTest, PeriodicLogWholeTextOnceThenTheStatisticsPart)
{
    voe().pktsSent = 10;
    auto countLines = [&] {
        int inside = 0;
        bool in = false;
        for (const auto &l : log_.lines()) {
            if (l.text.find("STATS BEGIN") != std::string::npos)
                in = true, inside = 0;
            else if (l.text.find("STATS END") != std::string::npos)
                in = false;
            else if (in)
                inside++;
        }
        return inside;
    };
    for (int tick = 2; tick <= 5; tick++)
        refresh();
    EXPECT_EQ(countLines(), 65);
    for (int tick = 6; tick <= 10; tick++)
        refresh();
    EXPECT_EQ(countLines(), 19);
    // Fetching the sent text ends the log.
    a_->GetSentStats(id_);
    EXPECT_EQ(rec()->dwStatTicks, 0u);
    refresh();
    EXPECT_EQ(rec()->dwStatTicks, 0u);
}

TEST_F(StatTest, CodecLines)
{
    ST_MVCW_STRM *s = rec();
    ST_MVCW_CODEC e{};
    e.stCdc.pcName = "opus";
    e.stCdc.dwPayload = 111;
    e.stCdc.dwClockRate = 48000;
    e.stCdc.iBitRate = 32000;
    e.stCdc.dwPtime = 20;
    ASSERT_EQ(a_->StatFillCdc(s, &e), 0);
    EXPECT_EQ(line(35), "opus");
    EXPECT_EQ(line(36), "111");
    EXPECT_EQ(line(37), "32000");
    EXPECT_EQ(line(38), "20");
}

// The configuration lines: the global processing state, the engine's gain
// and noise figures, devices by id, mutes and the SRTP ciphers.
TEST_F(StatTest, ConfigurationLines)
{
    ST_MVCW_ENV *env = Mvcw_LocateMgr();
    ST_MVCW_STRM *s = rec();
    env->bAecEnable = 1;
    env->ucAecMode = 2;
    env->ucAscMode = 1;
    env->ucStsMode = 2;
    env->bAgcEnable = 0;
    env->ucAgcMode = 9; // no row in its map
    env->bAnrEnable = 1;
    env->bMicMute = 1;
    s->bVadEnable = 1;
    s->bRxAnrEnable = 1;
    s->ucRxAnrMode = 3;
    s->stSrtp.ucSendEnable = 1;
    s->stSrtp.stSendParm.ucCipher = 3;
    s->stSrtp.stRecvParm.ucCipher = 9;
    StatVoe &v = voe();
    v.outs["GetAgcConfig"] = {3, 9};
    v.outs["GetNoiseLevel"] = {65.7, 15.2};
    v.failing = {"GetRxAgcConfig"};
    ASSERT_EQ(a_->StatFillCfg(s), 0);
    struct Want {
        int line;
        const char *value;
    } want[] = {{42, "on"},       {43, "on"},          {44, "AES"},         {45, "Auto"},  {46, "On"},
                {47, "off"},      {48, "null"},        {49, "3"},           {50, "9"},     {53, "N/A"},
                {54, "N/A"},      {57, "on"},          {58, "High"},        {59, "moderate:65 dB"},
                {60, "noisy:15 dB"}, {61, "on"},       {62, "VeryHigh"},    {21, "Headset"}, {22, "off"},
                {23, "on"},       {24, "N/A"},         {25, "No Audio Output"}, {26, "on"}, {28, "N/A"},
                {34, "sm4 / off"}};
    for (const Want &w : want) {
        SCOPED_TRACE(w.line);
        EXPECT_EQ(line(w.line), w.value);
    }
    EXPECT_EQ(env->ucAnrMode, 2);
    // The same device again is not looked up again.
    ASSERT_EQ(a_->StatFillCfg(s), 0);
    EXPECT_EQ(v.listings, 1);

    // An engine mode outside the suppression levels ends the refresh.
    v.nsMode = ruvedor::kNsConference;
    v.failing = {"GetExtApmStatus"};
    s->stSrtp.ucSendEnable = 0;
    EXPECT_EQ(a_->StatFillCfg(s), -1);
    EXPECT_EQ(line(42), "N/A");
    EXPECT_EQ(line(34), "sm4 / off"); // kept
    bool logged = false;
    for (const auto &l : log_.lines())
        logged |= l.text.find("StatFillCfg invalid anr mode(2).") != std::string::npos;
    EXPECT_TRUE(logged);
    v.nsMode = ruvedor::kNsLowSuppression;
    ASSERT_EQ(a_->StatFillCfg(s), 0);
    EXPECT_EQ(line(34), "off");
    EXPECT_EQ(line(58), "Low");
}

} // namespace
} // namespace wexo::test

namespace wexo::test {
namespace {

// The refresh on the task (its timer fires as the fake clock runs) beside
// readers of the texts, the session report and the recorder on other
// threads: every text read keeps its layout, and the tree built with
// ThreadSanitizer reports no race.
TEST_F(StatTest, RefreshOnTheTaskBesideReadersOnOtherThreads)
{
    voe().grow = true;
    voe().recv.ext = 0;
    ST_MVCW_STRM *s = rec();
    freezeTime(); // the timer task's clock, which the clock thread below moves with the engine's
    ASSERT_EQ(Zos_TimerStart(s->dwStatTmrId, MVCW_TMR_STAT, MVCW_STAT_TMR_LEN, Mvcw_StatTmrParm(s), nullptr), 0u);
    const int r1 = Mvc_KelvraRegister(id_, 0), r2 = Mvc_KelvraRegister(id_, 0);
    ASSERT_EQ(r1, 1);
    ASSERT_EQ(r2, 2);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, fetches{0};
    auto layout = [&](const char *t, size_t lines) {
        if (!t)
            return false;
        const std::string copy = t;
        if (copy.size() != lines * 36)
            return false;
        for (size_t i = 0; i < lines; i++)
            if (copy.compare(i * 36 + 34, 2, "\r\n") != 0)
                return false;
        return true;
    };
    std::vector<std::thread> readers;
    readers.emplace_back([&] {
        while (!stop) {
            if (!layout(Mvc_GetSentStats(id_), 2) || !layout(Mvc_GetRecvStats(id_), 4))
                ++bad;
            const char *cfg = Mvc_GetConfigStats(id_);
            if (!cfg || std::string(cfg).compare(0, 7, "  SRTP:") != 0)
                ++bad;
            ST_MVC_SESSION_REPORT r;
            if (Mvc_GetSessionReport(id_, &r) != 0)
                ++bad;
            ++fetches;
            std::this_thread::yield();
        }
    });
    for (int reader : {r1, r2})
        readers.emplace_back([&, reader] {
            while (!stop) {
                // Keyed values and new events, or nothing new: a JSON fragment each time.
                const char *f = Mvc_GetKelvraData(id_, 2, 3, reader);
                const std::string copy = f ? f : "?";
                if (!copy.empty() && copy[0] != '"')
                    ++bad;
                ++fetches;
                std::this_thread::yield();
            }
        });
    // The clock runs a refresh period per step; the timer task fires at its next tick.
    std::thread clock([&] {
        while (!stop) {
            MvcLayerTest::advance(MVCW_STAT_TMR_LEN);
            StatTest::advance(MVCW_STAT_TMR_LEN);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const bool refreshed = waitFor([&] { return voe().rtcpCalls.load() >= 20 && fetches.load() >= 200; }, 60000);
    stop = true;
    clock.join();
    for (std::thread &t : readers)
        t.join();
    ASSERT_TRUE(refreshed) << voe().rtcpCalls.load() << " refreshes, " << fetches.load() << " fetches";
    EXPECT_EQ(bad.load(), 0);
    Zos_TimerStop(s->dwStatTmrId);
    // The texts followed the growing counters.
    EXPECT_NE(std::string(Mvc_GetSentStats(id_)).substr(18, 3), "N/A");
}

} // namespace
} // namespace wexo::test
