// wexo:sanitize
// The video statistics refill: scripted engine answers on a fake clock give
// byte-identical texts, quality values, network-quality events, running
// figures and log dumps to a Python model written from the texts' rules;
// the quality level and event 25 as tables; the stall rule and the opinion
// score's 5 s window; and a real engine call on loopback whose texts fill
// with plausible bit rates.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mme/mvdw_msg.h"
#include "platform/clock/mono_clock.h"
#include "tests/mme/mme_test_env.h"
#include "tests/mme/mvdw_double.h"
#include "tests/support/test_support.h"
#include "tests/support/video_fakes.h"

namespace mvdw_engine_stat_test {

namespace {

using Strs = std::vector<std::string>;
using namespace wexo::test;

// The double with the encoder name the engine reports.
class StatVie : public RecordingVie {
public:
    const char *TextOut(const char *) override { return encoder.empty() ? nullptr : encoder.c_str(); }
    std::string encoder;
};

// The adapter whose recorder is a list of "v <key> <value>".
class StatEngine : public MvdwVideoEngine {
public:
    explicit StatEngine(MvdwVie *v) : MvdwVideoEngine(v) {}
    Strs out;

protected:
    void kelvraValue(ST_MVDW_STRM *, int k, int v) override
    {
        out.push_back("v " + std::to_string(k) + " " + std::to_string(v));
    }
    void kelvraValues(ST_MVDW_STRM *s, const int *k, const int *v, int n) override
    {
        for (int i = 0; i < n; i++)
            kelvraValue(s, k[i], v[i]);
    }
};

StatEngine *g_engine = nullptr;

void onEvent(ST_MVD_EVNT *e, unsigned long)
{
    if (e->dwType != MVDW_EVNT_NETW_QUALITY)
        return;
    auto *q = reinterpret_cast<ST_MVDW_EVNT_QUALITY *>(e);
    EXPECT_EQ(e->dwLen, 20u);
    g_engine->out.push_back("e " + std::to_string(e->dwStrmId) + " " + std::to_string(q->dwDirection) + " " +
                            std::to_string(q->dwLevel));
}

const auto row = mvdwRowValue;

class MvdwEngineStat : public MmeTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        ASSERT_EQ(Mme_Start(), 0);
        m_ = Mvdw_LocateMgr();
        ASSERT_NE(m_, nullptr);
        g_engine = e_ = new StatEngine(vie_ = new StatVie);
        m_->pEngine = e_;
        clock_.makeCurrent();
        wexo::platform::setMonoClock(&FakeClock::currentNowMs);
        ASSERT_EQ(e_->EvntAddCallback(7, onEvent, 0xFFFFFFFFu), 0);
        s_ = Mvdw_StrmGet();
        ASSERT_NE(s_, nullptr);
        s_->iChnId = 3;
        fields();
        reset();
    }
    // The record as the model starts: the script's fields, the running
    // figures and the texts cleared, the double without answers.
    void reset()
    {
        for (auto &f : set_)
            if (f.first != "dwId")
                f.second(0);
        ST_MVDW_STRM *s = s_;
        s->stAcc = {};
        s->dwSendQuality = s->dwRecvQuality = MVDW_NONE;
        s->dwRecvStallCnt = s->dwRecvLastCounter = 0;
        s->tRateTick = 0;
        s->dwSendRate = s->dwBytesSentBase = s->dwPktsSentBase = 0;
        s->dwRecvRate = s->dwBytesRecvBase = s->dwPktsRecvBase = 0;
        s->pcExtCdc = nullptr;
        std::strcpy(s->pcStatText, g_pcMvdwStatTemplate);
        std::strcpy(s->pcSentStat, g_pcMvdwSentTemplate);
        std::strcpy(s->pcRecvStat, g_pcMvdwRecvTemplate);
        std::lock_guard<std::mutex> g(vie_->mu);
        vie_->outs.clear();
        vie_->fail.clear();
        vie_->encoder.clear();
    }
    void TearDown() override
    {
        wexo::platform::setMonoClock(nullptr);
        for (ST_MVDW_STRM &s : m_->astStrm)
            if (s.bInUse)
                Mvdw_StrmPut(&s);
        delete m_->pEngine;
        m_->pEngine = g_engine = nullptr;
        ST_MVD_CFG *c = Mvd_CfgLocate();
        std::free(c->pAdpEnv);
        c->pAdpEnv = nullptr;
        MmeTest::TearDown();
    }

    // The record's fields a script may set, by the model's names.
    void fields()
    {
        ST_MVDW_STRM *s = s_;
        ST_MVDW_SESSION_ACC *a = &s->stAcc;
#define F(name, lv) set_[name] = [=](long long v) { lv = static_cast<std::decay_t<decltype(lv)>>(v); };
        F("bRtcp", s->bRtcp) F("bSend", s->bSend) F("bRecv", s->bRecv) F("bSendActive", s->bSendActive)
        F("bRecvAlive", s->bRecvAlive) F("dwEnSentPkts", s->dwEnSentPkts) F("dwEnSentBytes", s->dwEnSentBytes)
        F("iSendNetwStatus", s->iSendNetwStatus) F("iRecvNetwStatus", s->iRecvNetwStatus)
        F("dwRecvFrameRate", s->dwRecvFrameRate) F("dwStatTicks", s->dwStatTicks)
        F("qwSendStart", a->qwSendStart) F("qwRecvStart", a->qwRecvStart) F("qwWindowStart", a->qwWindowStart)
        F("qwRecvActiveTotal", a->qwRecvActiveTotal) F("dwWindowFrCnt", a->dwWindowFrCnt)
        F("dwWindowFrSum", a->dwWindowFrSum) F("dwWindowDiscSum1", a->dwWindowDiscSum1)
        F("dwWindowDiscSum2", a->dwWindowDiscSum2) F("bArsEnable", s->bArsEnable) F("dwArsMinBr", s->dwArsMinBr)
        F("dwArsMaxBr", s->dwArsMaxBr) F("dwArsMinFr", s->dwArsMinFr) F("dwArsMaxFr", s->dwArsMaxFr)
        F("bArsFrCtrl", s->bArsFrCtrl) F("bArsCpuCtrl", s->bArsCpuCtrl) F("ucArsCpuTarget", s->ucArsCpuTarget)
        F("bArsResize", s->bArsResize) F("ucArsResizeMode", s->ucArsResizeMode) F("bSmallNalu", s->bSmallNalu)
        F("bRpsi", s->bRpsi) F("bConcealError", s->bConcealError) F("bEnhanceColor", s->bEnhanceColor)
        F("bEnhanceBright", s->bEnhanceBright) F("bEnhanceContrast", s->bEnhanceContrast) F("bBem", s->bBem)
        F("bNack", s->bNack) F("bRtx", s->bRtx) F("rtx0", s->aucRtxPt[0]) F("rtx1", s->aucRtxPt[1])
        F("rtx2", s->aucRtxPt[2]) F("rtx3", s->aucRtxPt[3]) F("ucFirMode", s->ucFirMode)
        F("dwKeyInterval", s->dwKeyInterval) F("dwKeyRepeat", s->dwKeyRepeat) F("bTmmbr", s->bTmmbr)
        F("bRtcpMux", s->bRtcpMux) F("bRedEnable", s->bRedEnable) F("ucRedPayload", s->ucRedPayload)
        F("ucFecPayload", s->ucFecPayload) F("srtpSend", s->stSrtp.ucSendEnable)
        F("srtpRecv", s->stSrtp.ucRecvEnable) F("cipherSend", s->stSrtp.stSendParm.ucCipher)
        F("cipherRecv", s->stSrtp.stRecvParm.ucCipher)
#undef F
        set_["en"] = [=](long long v) { s->pfnSendEN = v ? VideoAdapterTestSendEN : nullptr; };
        set_["dwId"] = [=](long long v) { EXPECT_EQ(v, s->dwId); };
    }
    static int VideoAdapterTestSendEN(uint32_t, void *, const uint8_t *, int, uint32_t, int) { return 0; }

    // Runs the script on the adapter: the texts, what it recorded, raised
    // and logged, and its running figures, in the model's form.
    std::string runHere(const Strs &script)
    {
        reset();
        log_.clear();
        apply(script);
        return collect();
    }
    // The steps on the adapter and its double.
    void apply(const Strs &script)
    {
        for (const std::string &line : script) {
            std::istringstream in(line);
            std::string op, name;
            in >> op;
            if (op == "set") {
                long long v = 0;
                in >> name >> v;
                EXPECT_TRUE(set_.count(name)) << name;
                set_[name](v);
            } else if (op == "now") {
                in >> name;
                set_[name](static_cast<long long>(clock_.nowMs()) * 1000);
            } else if (op == "out" || op == "fail") {
                in >> name;
                std::lock_guard<std::mutex> g(vie_->mu);
                vie_->fail.erase(name);
                if (op == "fail") {
                    int r = 0;
                    in >> r;
                    vie_->fail[name] = r;
                }
                double v = 0;
                for (int i = 0; in >> v; i++)
                    vie_->outs[name + "#" + std::to_string(i)] = v;
            } else if (op == "impl") {
                in >> vie_->encoder;
            } else if (op == "ext") {
                ext_ = line.substr(4);
                s_->pcExtCdc = ext_.data();
            } else if (op == "adv") {
                int ms = 0;
                in >> ms;
                clock_.advanceMs(ms);
            } else if (op == "stat") {
                e_->StatFillRtpRtcp(s_);
            } else if (op == "cfg") {
                EXPECT_EQ(e_->StatFillCfg(s_), 0);
            } else if (op == "cdc") {
                ST_MVDW_CODEC cdc{};
                in >> cdc.dwType >> cdc.stCdc.dwPayload >> cdcName_ >> cdc.stCdc.dwBitrate >> cdc.stCdc.dwFrameRate >>
                    cdc.stCdc.dwWidth >> cdc.stCdc.dwHeight;
                cdc.stCdc.pcName = cdcName_.c_str();
                EXPECT_EQ(e_->StatFillCdc(s_, &cdc), 0);
            }
        }
        s_->pcExtCdc = nullptr;
    }
    std::string collect()
    {
        std::string out = std::string(s_->pcStatText) + s_->pcSentStat + s_->pcRecvStat;
        for (const std::string &o : e_->out)
            out += o + "\n";
        e_->out.clear();
        size_t prefix = std::string::npos;
        for (const auto &l : log_.lines()) {
            const size_t at = l.text.find("STATS BEGIN");
            if (at != std::string::npos && at + 11 == l.text.size()) {
                EXPECT_EQ(l.level, uint32_t{ZOS_LOG_LEVEL_INFO});
                prefix = at;
            }
            if (prefix != std::string::npos && l.text.size() >= prefix)
                out += "l " + l.text.substr(prefix) + "\n";
            if (l.text.size() >= 9 && l.text.compare(l.text.size() - 9, 9, "STATS END") == 0)
                prefix = std::string::npos;
        }
        const ST_MVDW_SESSION_ACC &a = s_->stAcc;
        const std::pair<const char *, uint32_t> figures[] = {
            {"dwSendRate", s_->dwSendRate},           {"dwRecvRate", s_->dwRecvRate},
            {"dwRecvLossPm", a.dwRecvLossPm},         {"dwSendLossPm", a.dwSendLossPm},
            {"dwRecvLoss10Pm", a.dwRecvLoss10Pm},     {"dwLastRtt", a.dwLastRtt},
            {"dwRecvStallCnt", s_->dwRecvStallCnt},   {"dwSentJitterSum", a.dwSentJitterSum},
            {"dwStatTicks", s_->dwStatTicks},         {"dwSendQuality", s_->dwSendQuality},
            {"dwRecvQuality", s_->dwRecvQuality},
        };
        for (const auto &f : figures)
            out += std::string("f ") + f.first + " " + std::to_string(f.second) + "\n";
        return out;
    }
    std::string runModel(const Strs &script)
    {
        std::string in = "set dwId " + std::to_string(s_->dwId) + "\n";
        for (const std::string &l : script)
            in += l + "\n";
        auto r = runOracle("/usr/bin/python3 " + shellQuote(sourceDir() + "/tests/mme/mvdw_stat_fill_model.py"), in);
        EXPECT_EQ(r.exitCode, 0);
        return r.out;
    }
    // Both sides of one script; a difference shows the first unequal line.
    void expectAsModel(const Strs &script)
    {
        const std::string want = runModel(script), got = runHere(script);
        if (want == got)
            return;
        std::istringstream w(want), g(got);
        std::string lw, lg;
        for (int n = 1;; n++) {
            const bool more = static_cast<bool>(std::getline(w, lw)), moreHere = static_cast<bool>(std::getline(g, lg));
            if (!more && !moreHere)
                break;
            if (!more)
                lw = "(end)";
            if (!moreHere)
                lg = "(end)";
            if (lw != lg) {
                ADD_FAILURE() << "line " << n << "\n model: " << lw << "\n  here: " << lg;
                return;
            }
        }
        ADD_FAILURE() << "outputs differ";
    }
    // The stream sending and receiving with RTCP, every getter answering.
    static Strs running()
    {
        return {"set bRtcp 1", "set bSend 1", "set bRecv 1", "set bSendActive 1", "set bRecvAlive 1",
                "now qwSendStart", "now qwRecvStart", "now qwWindowStart", "set dwStatTicks 1",
                "out GetEstimatedSendBandwidth 512000", "out GetEstimatedReceiveBandwidth 384000"};
    }

    ST_MVDW_MGR *m_ = nullptr;
    StatVie *vie_ = nullptr;
    StatEngine *e_ = nullptr;
    ST_MVDW_STRM *s_ = nullptr;
    FakeClock clock_{100000};
    std::map<std::string, std::function<void(long long)>> set_;
    std::string ext_, cdcName_;
};

Strs operator+(Strs a, const Strs &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Twenty-one ticks of a call: counters rising, losses, a stall of two
// ticks, frames and discontinuities in the score windows, and the dumps at
// ticks 10 and 20; then the codec and configuration rows.
TEST_F(MvdwEngineStat, ACallsTicksGiveTheModelsTextsValuesEventsAndDumps)
{
    Strs script = running() + Strs{"set iSendNetwStatus 4", "set iRecvNetwStatus 0"};
    unsigned ext = 1000, lost = 0, sentPkts = 0, recvPkts = 0, sentBytes = 0, recvBytes = 0;
    for (int t = 1; t <= 21; t++) {
        const bool stall = t == 7 || t == 8;
        if (!stall) {
            ext += 90;
            recvPkts += 88;
            recvBytes += 88 * 1100 + t * 7;
        }
        lost += t % 4 == 0 ? 3 : 0;
        sentPkts += 95;
        sentBytes += 95 * 1150 + t;
        const unsigned ratio = t >= 15 ? 30 : t % 5, jitter = 90 * (t * 3 % 40), rtt = t == 3 ? 0 : 20 + t * 9;
        script.push_back("adv " + std::to_string(t == 12 ? 1003 : 1000));
        script.push_back("out GetSentRTCPStatistics 9 " + std::to_string(lost / 2) + " " + std::to_string(ratio) +
                         " 1 " + std::to_string(jitter + 45) + " " + std::to_string(t == 5 ? -1 : (int)rtt));
        script.push_back("out GetReceivedRTCPStatistics 7 " + std::to_string(lost) + " " + std::to_string(ratio) + " " +
                         std::to_string(ext) + " " + std::to_string(jitter) + " " + std::to_string(rtt));
        script.push_back("out GetRTPStatistics 1 " + std::to_string(sentPkts) + " 2 " + std::to_string(recvPkts));
        script.push_back("out GetTotalDataCounters " + std::to_string(sentBytes) + " " + std::to_string(sentPkts) +
                         " " + std::to_string(recvBytes) + " " + std::to_string(recvPkts));
        script.push_back("set dwWindowFrCnt " + std::to_string(t % 5));
        script.push_back("set dwWindowFrSum " + std::to_string((t % 5) * (10 + t)));
        script.push_back("set dwWindowDiscSum1 " + std::to_string(t > 10 ? 40 * t : 0));
        script.push_back("set dwWindowDiscSum2 " + std::to_string(300));
        script.push_back("set dwRecvFrameRate " + std::to_string(t < 3 ? 0 : 14));
        script.push_back("stat");
    }
    script = script + Strs{"impl OpenH264",       "set bArsEnable 1",  "set dwArsMinBr 80000", "set dwArsMaxBr 1500000",
                           "set dwArsMinFr 5",    "set dwArsMaxFr 30", "set bArsFrCtrl 1",     "set ucArsCpuTarget 80",
                           "set bRpsi 1",         "set bSmallNalu 1",  "set ucArsResizeMode 2",
                           "cdc 5 125 H264-SVC 768000 25 1280 720",
                           "set bRtx 1",          "set rtx0 97",       "set rtx1 96",          "set rtx2 0",
                           "set rtx3 100",        "set bNack 1",       "set ucFirMode 2",      "set dwKeyInterval 10000",
                           "set dwKeyRepeat 3",   "set bRedEnable 1",  "set ucRedPayload 124", "set ucFecPayload 123",
                           "set srtpRecv 1",      "set cipherSend 2",  "set cipherRecv 9",     "set bEnhanceBright 1",
                           "cfg"};
    const std::string model = runModel(script);
    size_t dumped = 0, events = 0;
    for (size_t at = model.find("\nl "); at != std::string::npos; at = model.find("\nl ", at + 1))
        dumped++;
    for (size_t at = model.find("\ne "); at != std::string::npos; at = model.find("\ne ", at + 1))
        events++;
    EXPECT_EQ(dumped, 2u + 75 + 2 + 34); // ticks 10 and 20
    EXPECT_GE(events, 6u);
    expectAsModel(script);
    // The trace the model leaves out: the engine's frame dropper off under OpenH264.
    bool dropper = false;
    for (const std::string &c : vie_->take())
        dropper |= c == "EnableFrameDropper(3,0)";
    EXPECT_TRUE(dropper);
    EXPECT_EQ(row(s_->pcStatText, 14), "H264-SVC:OpenH264");
    EXPECT_EQ(row(s_->pcSentStat, 9), "H264-SVC:OpenH264");
    EXPECT_EQ(row(s_->pcStatText, 43), "zuc / off");
    EXPECT_EQ(row(s_->pcStatText, 55), "on|61:60");
}

// Getters that fail leave "N/A" and zeros; the rates, measured again, start
// from the counters last read; an EN stream counts its callback's packets.
TEST_F(MvdwEngineStat, FailedQueriesAndExternalCountsFollowTheModel)
{
    Strs script = running() + Strs{"set en 1", "set dwEnSentPkts 10", "set dwEnSentBytes 9000",
                                   "out GetRTPStatistics 0 999 0 40", "out GetTotalDataCounters 1 999 44000 40",
                                   "out GetSentRTCPStatistics 0 1 2 3 180 30",
                                   "out GetReceivedRTCPStatistics 0 1 2 3 180 30", "adv 1000", "stat"};
    script = script + Strs{"set dwEnSentPkts 30", "set dwEnSentBytes 30000", "out GetTotalDataCounters 1 999 88000 80",
                           "out GetRTPStatistics 0 999 0 80", "adv 1000", "stat",
                           "fail GetSentRTCPStatistics -1", "fail GetReceivedRTCPStatistics -1",
                           "fail GetRTPStatistics -1", "fail GetTotalDataCounters -1",
                           "fail GetEstimatedSendBandwidth -1", "adv 1000", "stat",
                           "out GetSentRTCPStatistics 0 1 2 3 180 30", "fail GetEstimatedSendBandwidth -1",
                           "out GetTotalDataCounters 1 999 132000 120", "set dwEnSentPkts 50",
                           "set dwEnSentBytes 51000", "adv 2000", "stat",
                           // Not receiving any more: its rows go back to N/A.
                           "set qwRecvStart 0", "adv 1000", "stat"};
    expectAsModel(script);
    EXPECT_EQ(row(s_->pcStatText, 20), "N/A");
    EXPECT_EQ(row(s_->pcStatText, 3), "1");
}

// Codec names: an external name of 17 characters goes right after the
// colon, one of 40 is cut at the row's end; without one the C API name and
// the implementation; RPSI is off for "H264".
TEST_F(MvdwEngineStat, CodecRowsFollowTheModel)
{
    const std::string n17 = "ExtCodec-17-chars", n40 = "An-external-codec-name-of-forty-chars-xx";
    ASSERT_EQ(n17.size(), 17u);
    ASSERT_EQ(n40.size(), 40u);
    const struct {
        Strs script;
        std::string row14, row44;
    } cases[] = {
        {{"impl X264", "ext " + n17, "set bRpsi 1", "cdc 4 121 H264 256000 15 640 360"}, n17, n17},
        {{"impl X264", "ext " + n40, "cdc 4 121 H264 256000 15 640 360"}, n40.substr(0, 26), n40.substr(0, 26)},
        {{"impl ZezH264", "set bRpsi 1", "set bConcealError 1", "cdc 4 121 H264 256000 15 640 360"},
         "H264:ZezH264", "H264"},
        {{"set bRpsi 1", "cdc 1 96 VP8 1000000 30 1920 1080"}, "VP8:null", "VP8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row14);
        expectAsModel(c.script);
        EXPECT_EQ(row(s_->pcStatText, 14), c.row14);
        EXPECT_EQ(row(s_->pcStatText, 44), c.row44);
    }
    // A frame-dropper failure is logged with the switch's word.
    expectAsModel({"fail EnableFrameDropper -1", "set bArsFrCtrl 0", "cdc 1 96 VP8 1000000 30 1920 1080"});
    bool logged = false;
    for (const auto &l : log_.lines())
        logged |= l.level == ZOS_LOG_LEVEL_WARN &&
                  l.text.find("StatFillCdc disable frame dropper failed.") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(MvdwEngineStat, QualityLevelByScoresAndBandwidthStatus)
{
    const struct {
        uint32_t loss, jitter;
        int rtt;
        int32_t status;
        int level;
    } cases[] = {
        {0, 0, 0, 4, 5},      // 100 x 98 x 98 = 960400
        {0, 0, 0, 3, 4},      {0, 0, 0, 0, 4}, // 0: unknown, as 3
        {0, 0, 0, 5, 5},      {0, 0, -1, 4, 5}, {0, 0, -500, 4, 5}, // an unknown round trip scores 98
        {0, 0, 0, 2, 2},      {0, 0, 0, 1, 1},
        {50, 0, 0, 4, 1},     // 31 x 98 x 98 = 297724
        {10, 0, 0, 4, 4},     // 88 x 98 x 98 = 845152
        {20, 40, 100, 3, 3},  // 73 x 84 x 94 = 576408
        {20, 40, 100, 1, 1},  {30, 60, 300, 4, 2}, // 59 x 77 x 87 = 395241
        {25, 20, 50, 3, 3},   // 66 x 91 x 96 = 576576
        {0, 300, 0, 5, 1},    {72, 0, 0, 5, 1}, // a score below 0 is 0
        {0, 4000000000u, 0, 5, 1}, {0, 0, 2000000000, 5, 1}, {4000000000u, 0, 0, 5, 1}, // a peer's wild figures
    };
    for (const auto &c : cases)
        EXPECT_EQ(MvdwVideoEngine::StatQualityLevel(c.loss, c.jitter, c.rtt, c.status), c.level)
            << c.loss << "/" << c.jitter << "/" << c.rtt << "/" << c.status;
}

// Event 25 per direction, tick after tick: only on a change, only while the
// direction runs (a change held back is raised once it runs); a received
// sequence standing still gives 2, then 1.
TEST_F(MvdwEngineStat, NetworkQualityEventsPerDirectionAndTheStallRule)
{
    static_assert(sizeof(ST_MVDW_EVNT_QUALITY) == 20 && offsetof(ST_MVDW_EVNT_QUALITY, dwDirection) == 12);
    apply(running() + Strs{"set iSendNetwStatus 4", "out GetSentRTCPStatistics 0 0 0 0 0 0",
                           "out GetRTPStatistics 0 0 0 0", "out GetTotalDataCounters 0 0 0 0"});
    auto recv = [](int ext, int loss) {
        return "out GetReceivedRTCPStatistics 0 9 " + std::to_string(loss) + " " + std::to_string(ext) + " 0 10";
    };
    const struct {
        const char *what;
        Strs steps;
        Strs events; // direction and level
        const char *netw;
    } cases[] = {
        {"both run: the first levels", {recv(1000, 0)}, {"1 5", "2 4"}, "Good"},
        {"no change", {recv(1100, 0)}, {}, "Good"},
        {"receive loss 50", {recv(1200, 50)}, {"2 1"}, "Very Bad"},
        {"send stopped, its level held back", {"set bSendActive 0", "set iSendNetwStatus 3", recv(1300, 0)},
         {"2 4"}, "Good"},
        {"send runs again", {"set bSendActive 1", recv(1400, 0)}, {"1 4"}, "Good"},
        {"not alive", {"set bRecvAlive 0", recv(1500, 50)}, {}, "Unknown"},
        {"alive, the stored level unchanged; send query fails",
         {"set bRecvAlive 1", "fail GetSentRTCPStatistics -1", recv(1600, 0)}, {"1 0"}, "Good"},
        {"one tick standing still", {}, {"2 2"}, "Bad"},
        {"two ticks", {}, {"2 1"}, "Very Bad"},
        {"moving again", {recv(1700, 0)}, {"2 4"}, "Good"},
        {"receive query fails: level 0", {"fail GetReceivedRTCPStatistics -1"}, {"2 0"}, "Unknown"},
    };
    const std::string id = std::to_string(s_->dwId);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        e_->out.clear();
        apply(c.steps + Strs{"adv 1000", "stat"});
        Strs want, got;
        for (const std::string &e : c.events)
            want.push_back("e " + id + " " + e);
        for (const std::string &o : e_->out)
            if (o.rfind("e ", 0) == 0)
                got.push_back(o);
        EXPECT_EQ(got, want);
        EXPECT_EQ(row(s_->pcStatText, 34), c.netw);
    }
}

// The engine's network status reaches each direction's level: its first
// word is the receive direction's (status 1: level 1 however good the
// figures), its second the send direction's (status 4: level 5).
TEST_F(MvdwEngineStat, TheEnginesStatusPairGoesToTheRightDirection)
{
    apply(running() + Strs{"out GetSentRTCPStatistics 0 0 0 0 0 0", "out GetReceivedRTCPStatistics 0 0 0 1000 0 0",
                           "out GetRTPStatistics 0 0 0 0", "out GetTotalDataCounters 0 0 0 0"});
    static_cast<ruvedor::ViENetworkObserver *>(e_)->NetwStatusReport(3, 1, 4);
    e_->out.clear();
    apply({"adv 1000", "stat"});
    Strs events;
    for (const std::string &o : e_->out)
        if (o.rfind("e ", 0) == 0)
            events.push_back(o.substr(o.find(' ', 2) + 1));
    EXPECT_EQ(events, (Strs{"1 5", "2 1"}));
}

// The received-video opinion score: not before 5 s of its window, at 5 s
// exactly; the window then starts again; 15 fps, RTT 10 and no
// discontinuity give 4.44; nothing received gives 1.
TEST_F(MvdwEngineStat, OpinionScoreEveryFiveSeconds)
{
    apply(running() + Strs{"fail GetSentRTCPStatistics -1", "out GetReceivedRTCPStatistics 0 0 0 1 0 10",
                           "out GetRTPStatistics 0 0 0 0", "out GetTotalDataCounters 0 0 0 0",
                           "set dwWindowFrCnt 3", "set dwWindowFrSum 44"});
    auto scores = [&] {
        Strs v;
        for (const std::string &o : e_->out)
            if (o.rfind("v 15 ", 0) == 0)
                v.push_back(o.substr(5));
        e_->out.clear();
        return v;
    };
    e_->out.clear();
    apply({"adv 4999", "stat"});
    EXPECT_EQ(scores(), Strs{});
    EXPECT_EQ(row(s_->pcStatText, 27), "N/A");
    apply({"adv 1", "stat"});
    EXPECT_EQ(scores(), Strs{"444"}); // 44 / 3 + 0.5 gives 15
    EXPECT_EQ(row(s_->pcStatText, 27), "4.4");
    EXPECT_EQ(row(s_->pcRecvStat, 8), "4.4");
    EXPECT_NEAR(s_->stAcc.fRecvQuality, 4.4417, 0.0005);
    EXPECT_EQ(s_->stAcc.dwWindowFrCnt, 0u);
    EXPECT_EQ(s_->stAcc.dwWindowFrSum, 0u);
    apply({"adv 4999", "stat"});
    EXPECT_EQ(scores(), Strs{});
    apply({"adv 1", "stat"}); // no frames, no rate: the lowest score
    EXPECT_EQ(scores(), Strs{"100"});
    EXPECT_EQ(row(s_->pcStatText, 27), "1.0");
}


// ---- The real engine ----

constexpr int kW = 320, kH = 240;

// One end of a call on loopback: its socket, the peer's address, and what
// it sent (steady-clock time and RTP bytes of each media packet).
struct End {
    int fd = -1;
    sockaddr_in peer{};
    std::mutex mu;
    std::vector<std::pair<std::chrono::steady_clock::time_point, int>> sent;
};

int onSend(uint32_t, void *cookie, const uint8_t *data, int len, int rtp, uint32_t)
{
    auto *e = static_cast<End *>(cookie);
    if (rtp) {
        std::lock_guard<std::mutex> g(e->mu);
        e->sent.emplace_back(std::chrono::steady_clock::now(), len);
    }
    ::sendto(e->fd, data, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr *>(&e->peer),
             sizeof(e->peer));
    return 0;
}

// An EN stream's callback: what the encoder gave it.
std::atomic<uint32_t> g_enPackets{0};
int onSendEN(uint32_t, void *, const uint8_t *, int, uint32_t, int)
{
    g_enPackets++;
    return 0;
}

class MvdwEngineStatReal : public RealVideoLayerTest {
protected:
    void TearDown() override
    {
        for (End *e : {&x_, &y_})
            if (e->fd >= 0)
                ::close(e->fd);
        RealVideoLayerTest::TearDown();
    }
    static void drain(End &e, uint32_t id)
    {
        char buf[2048];
        ssize_t n;
        while ((n = ::recv(e.fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
            EXPECT_EQ(Mvd_TptRecvData(id, buf, static_cast<uint32_t>(n)), 0);
    }
    // Bit/s of what `e` sent in the last `ms` before `now`, 40 bytes a packet added.
    static double sentRate(End &e, std::chrono::steady_clock::time_point now, int ms)
    {
        std::lock_guard<std::mutex> g(e.mu);
        double bytes = 0;
        for (const auto &p : e.sent)
            if (p.first > now - std::chrono::milliseconds(ms))
                bytes += p.second + 40;
        return bytes * 8 * 1000 / ms;
    }
    End x_, y_;
};

// A call of two external streams on loopback: after a few ticks the sender's
// texts count its packets and its send rate, and the receiver's its received
// ones, near what went over the sockets.
TEST_F(MvdwEngineStatReal, AStartedCallsTextsFillWithPlausibleBitRates)
{
    sockaddr_in sx{}, sy{};
    ASSERT_GE(x_.fd = mvdwBindLoopback(sx), 0);
    ASSERT_GE(y_.fd = mvdwBindLoopback(sy), 0);
    x_.peer = sy;
    y_.peer = sx;
    ruvedor::ViECapture *cap = a_->Vie().Capture();
    int dev = -1;
    ruvedor::ViEExternalCapture *in = nullptr;
    ASSERT_EQ(cap->AllocateExternalCaptureDevice(dev, in), 0);
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(Mvd_OpenEL(onSend, &x_, 0, &a), 0);
    ASSERT_EQ(Mvd_OpenEL(onSend, &y_, 0, &b), 0);
    // A third stream hands its encoded frames to an EN callback: the engine's
    // send thread counts them while the timer reads the counts.
    g_enPackets = 0;
    ASSERT_EQ(Mvd_OpenEN(onSendEN, nullptr, 0, &c), 0);
    ASSERT_EQ(Mvd_TptSetRecv(a, 0), 0);
    ASSERT_EQ(Mvd_TptSetSend(b, 0), 0);
    ASSERT_EQ(Mvd_TptSetRecv(c, 0), 0);
    {
        MvdEnvLock l;
        Mvdw_StrmFromId(a)->adwCaptureId[0] = static_cast<uint32_t>(dev);
        Mvdw_StrmFromId(c)->adwCaptureId[0] = static_cast<uint32_t>(dev);
    }
    ASSERT_EQ(Mvd_ProcStart(a), 0);
    ASSERT_EQ(Mvd_ProcStart(b), 0);
    ASSERT_EQ(Mvd_ProcStart(c), 0);

    // Pictures at 15 fps until both streams have counted at least three
    // ticks of traffic (or 20 s pass).
    struct Seen {
        uint32_t ticks = 0, sendRate = 0, recvRate = 0;
        std::string sentPkts, recvPkts, briefSent, briefRecv;
    } sa, sb;
    uint32_t enRate = 0;
    std::string enPkts;
    auto look = [&] {
        MvdEnvLock l;
        const ST_MVDW_STRM *x = Mvdw_StrmFromId(a), *y = Mvdw_StrmFromId(b), *z = Mvdw_StrmFromId(c);
        enRate = z->dwSendRate;
        enPkts = row(z->pcStatText, 2);
        sa = {x->dwStatTicks, x->dwSendRate, x->dwRecvRate, row(x->pcStatText, 2), "", row(x->pcSentStat, 1), ""};
        sb = {y->dwStatTicks, y->dwSendRate, y->dwRecvRate, "", row(y->pcStatText, 19), "", row(y->pcRecvStat, 1)};
    };
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point when;
    int ticksWithRate = 0;
    uint32_t lastTick = 0;
    for (int i = 0; i < 300; i++) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i * 1000 / 15));
        std::vector<uint8_t> px = SyntheticI420(kW, kH, i);
        // A picture the capture refuses under load (it is still busy with
        // the last) only thins the traffic the ticks measure.
        (void)in->IncomingFrame(px.data(), static_cast<unsigned>(px.size()), kW, kH, ruvedor::kVideoI420, 0);
        drain(y_, b);
        drain(x_, a);
        look();
        when = std::chrono::steady_clock::now();
        if (sa.ticks != lastTick) {
            lastTick = sa.ticks;
            ticksWithRate = sa.sendRate && sb.recvRate && enRate ? ticksWithRate + 1 : 0;
        }
        if (ticksWithRate >= 3)
            break;
    }
    ASSERT_GE(ticksWithRate, 3) << "send " << sa.sendRate << " recv " << sb.recvRate;
    const double wire = sentRate(x_, when, 2000);
    // The ticks measure the last second, the sockets the last two: a steady
    // encoder gives nearly the same.
    EXPECT_GT(sa.sendRate, wire * 0.6) << wire;
    EXPECT_LT(sa.sendRate, wire * 1.5) << wire;
    EXPECT_GT(sb.recvRate, wire * 0.6) << wire;
    EXPECT_LT(sb.recvRate, wire * 1.5) << wire;
    EXPECT_EQ(sa.recvRate, 0u); // a only sends
    EXPECT_GT(std::stoul(sa.sentPkts), 10u);
    EXPECT_EQ(sa.briefSent, sa.sentPkts);
    EXPECT_GT(std::stoul(sb.recvPkts), 10u);
    EXPECT_EQ(sb.briefRecv, sb.recvPkts);
    size_t sentCount = 0;
    {
        std::lock_guard<std::mutex> g(x_.mu);
        sentCount = x_.sent.size();
    }
    EXPECT_LE(std::stoul(sa.sentPkts), sentCount);
    // The EN stream's packets are its callback's.
    EXPECT_GT(std::stoul(enPkts), 10u);
    EXPECT_LE(std::stoul(enPkts), g_enPackets.load());
    EXPECT_EQ(Mvd_Close(c), 0);
    EXPECT_EQ(Mvd_Close(a), 0);
    EXPECT_EQ(Mvd_Close(b), 0);
    cap->ReleaseCaptureDevice(dev);
}

} // namespace

} // namespace mvdw_engine_stat_test
