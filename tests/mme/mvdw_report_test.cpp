// The video session report, its measuring window, the traffic record, the
// data-usage totals of closed and live streams, the statistics texts and the
// realtime JSON, on the recording engine double and a fake clock. The report
// is checked byte for byte against a Python model of its formulas
// (mvdw_report_model.py); the JSON is read back by Python's json.
// wexo:sanitize
#include <gtest/gtest.h>

#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mme/kelvra_mvdw.h"
#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "platform/clock/mono_clock.h"
#include "tests/mme/mme_test_env.h"
#include "tests/mme/mvdw_double.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature. The two conditions stay nested because a preprocessor
// without __has_feature could not parse a call to it, even behind a defined() check on the same
// line.
#define MVDW_REPORT_TEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(MVDW_REPORT_TEST_LSAN)
// GCC states AddressSanitizer by this macro instead. Either way one name guards both the include
// of the LeakSanitizer interface and the scope in the locale test that uses it.
#define MVDW_REPORT_TEST_LSAN 1
#endif
#ifdef MVDW_REPORT_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace mvdw_report_test {

namespace {

using wexo::test::lastErr;
using wexo::test::runOracle;
using wexo::test::runPython;
using wexo::test::shellQuote;
using wexo::test::sourceDir;

// One report's inputs: the stream's figures, the engine's answers, the clock.
struct Case {
    // Appears in failure messages, and its opening characters also select the literal checks in
    // FieldsEqualThePythonModel, so renaming a case that begins with "850", "nothing", "600" or
    // "32-bit" silently drops its check. It is not sent to the model.
    std::string name;
    std::string ip = "10.1.2.3";
    int port = 5004;
    bool codecOk = true;
    std::string codec = "H264";
    unsigned cw = 640, ch = 360;
    uint32_t bwe = 1536000;
    uint32_t sFrSum = 0, sFrCnt = 0, sJitSum = 0, sSamples = 0, sLossPm = 0;
    float sMosAvg = 0, sMos = 0;
    uint32_t encTime = 0, rLossPm = 0, rJitSum = 0, rttSum = 0, rSamples = 0;
    uint32_t decSum = 0, decCnt = 0, rendSum = 0, rendCnt = 0, disc1 = 0, disc2 = 0;
    uint32_t sendBps = 0, encFr = 0, outW = 0, outH = 0;
    float rMos = 0;
    uint32_t recvBps = 0, recvFr = 0, recvW = 0, recvH = 0, lastJit = 0, lastRtt = 0, cpu1 = 0, cpu2 = 0;
    uint32_t target = 0;
    bool countersOk = true;
    // The engine's running byte counters and their values at the window's start. The window's
    // bytes are the 32-bit difference, so a counter that has wrapped past its base still gives the
    // right amount.
    uint32_t bs = 0, br = 0, bsBase = 0, brBase = 0;
    // Microseconds of sending and receiving already added up, and the clock reading at which the
    // current period began; 0 stands for no current period.
    uint64_t sAcc = 0, sMark = 0, rAcc = 0, rMark = 0;
    // Milliseconds, unlike the marks above: json() and the report's window work on this value
    // times 1000.
    uint64_t nowMs = 100000;
};

// Writes one case as a single line of JSON, which the model answers with a single line of hex. The
// address and codec name go in unescaped, so a case must not use quotes or backslashes in them.
std::string json(const Case &c)
{
    std::ostringstream o;
    // Captures the stream by reference, so the precision of 9 set further down, before its first
    // call, applies. The fixed format stays on the stream until defaultfloat takes it off again.
    auto num = [&o](const char *k, double v) { o << ",\"" << k << "\":" << std::fixed << v; };
    o << "{\"ip\":\"" << c.ip << "\",\"port\":" << c.port << ",\"codecOk\":" << (c.codecOk ? "true" : "false")
      << ",\"codec\":\"" << c.codec << "\"";
    o.precision(9);
    num("sMosAvg", c.sMosAvg);
    num("sMos", c.sMos);
    num("rMos", c.rMos);
    o << std::defaultfloat;
    // Everything is widened to 64 bits so that one loop prints it all. countersOk therefore
    // arrives as 0 or 1, while codecOk above is written as a JSON true or false.
    const std::pair<const char *, uint64_t> ints[] = {
        {"cw", c.cw}, {"ch", c.ch}, {"bwe", c.bwe}, {"sFrSum", c.sFrSum}, {"sFrCnt", c.sFrCnt},
        {"sJitSum", c.sJitSum}, {"sSamples", c.sSamples}, {"sLossPm", c.sLossPm}, {"encTime", c.encTime},
        {"rLossPm", c.rLossPm}, {"rJitSum", c.rJitSum}, {"rttSum", c.rttSum}, {"rSamples", c.rSamples},
        {"decSum", c.decSum}, {"decCnt", c.decCnt}, {"rendSum", c.rendSum}, {"rendCnt", c.rendCnt},
        {"disc1", c.disc1}, {"disc2", c.disc2}, {"sendBps", c.sendBps}, {"encFr", c.encFr}, {"outW", c.outW},
        {"outH", c.outH}, {"recvBps", c.recvBps}, {"recvFr", c.recvFr}, {"recvW", c.recvW}, {"recvH", c.recvH},
        {"lastJit", c.lastJit}, {"lastRtt", c.lastRtt}, {"cpu1", c.cpu1}, {"cpu2", c.cpu2}, {"target", c.target},
        {"countersOk", c.countersOk}, {"bs", c.bs}, {"br", c.br}, {"bsBase", c.bsBase}, {"brBase", c.brBase},
        {"sAcc", c.sAcc}, {"sMark", c.sMark}, {"rAcc", c.rAcc}, {"rMark", c.rMark}, {"now", c.nowMs * 1000},
    };
    for (const auto &[k, v] : ints)
        o << ",\"" << k << "\":" << v;
    o << "}\n";
    return o.str();
}

// Two lowercase digits for each byte, high half first, so 0xA5 becomes "a5". Comparing a whole
// struct this way covers its layout and padding as well as its values.
std::string hex(const void *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string t;
    for (size_t i = 0; i < n; i++) {
        const uint8_t b = static_cast<const uint8_t *>(p)[i];
        t += d[b >> 4];
        t += d[b & 15];
    }
    return t;
}

// Fixture for tests on the engine double whose time moves only when a test moves clock_. A test
// sets the double's answers and the stream record's fields by hand, then calls the adapter, mostly
// through its function table.
class ReportTest : public wexo::test::VideoAdapterTest {
protected:
    void SetUp() override
    {
        VideoAdapterTest::SetUp();
        clock_.makeCurrent();
        wexo::platform::setMonoClock(&wexo::test::FakeClock::currentNowMs);
    }
    // The clock function is taken out before the base class tears down, so nothing keeps reading
    // clock_, which goes away with the fixture.
    void TearDown() override
    {
        wexo::platform::setMonoClock(nullptr);
        VideoAdapterTest::TearDown();
    }
    static ST_MVD_FUNC_TBL &tbl() { return Mvd_CfgLocate()->stTbl; }
    // Bytes and packets sent, then bytes and packets received. The number after # is the position
    // of the double's output argument, counted from 0.
    void counters(uint32_t bs, uint32_t ps, uint32_t br, uint32_t pr)
    {
        vie().outs["GetTotalDataCounters#0"] = bs;
        vie().outs["GetTotalDataCounters#1"] = ps;
        vie().outs["GetTotalDataCounters#2"] = br;
        vie().outs["GetTotalDataCounters#3"] = pr;
    }
    // Loads a case into both places the report reads: the stream's record and the engine double's
    // answers. One stream serves all cases in turn, so every input has to be written each time, or
    // a figure of the previous case would leak into the next.
    void apply(const Case &c, ST_MVDW_STRM *s)
    {
        std::snprintf(s->acRmtIp, sizeof(s->acRmtIp), "%s", c.ip.c_str());
        s->wRmtRtpPort = static_cast<uint16_t>(c.port);
        ruvedor::VideoCodec vc{};
        std::snprintf(vc.payloadName, sizeof(vc.payloadName), "%s", c.codec.c_str());
        vc.width = static_cast<uint16_t>(c.cw);
        vc.height = static_cast<uint16_t>(c.ch);
        vie().codecOuts["GetSendCodec"] = vc;
        // A failure set on the double stays until erased. Without this, the "no send codec" case
        // would make the call fail in all cases after it; the counters' failure below is handled
        // the same way.
        vie().fail.erase("GetSendCodec");
        if (!c.codecOk)
            vie().fail["GetSendCodec"] = -1;
        vie().outs["GetEstimatedReceiveBandwidth#0"] = c.bwe;
        ST_MVDW_SESSION_ACC &a = s->stAcc;
        a.dwSentFrSum = c.sFrSum, a.dwSentFrCnt = c.sFrCnt, a.dwSentJitterSum = c.sJitSum;
        a.dwSendSamples = c.sSamples, a.dwSendLossPm = c.sLossPm;
        a.fSentQualityAvg = c.sMosAvg, a.fSentQuality = c.sMos;
        s->dwEncodeTime = c.encTime;
        a.dwRecvLossPm = c.rLossPm, a.dwRecvJitterSum = c.rJitSum, a.dwRecvRttSum = c.rttSum;
        a.dwRecvSamples = c.rSamples;
        a.dwDecodeSum = c.decSum, a.dwDecodeCnt = c.decCnt, a.dwRenderFrSum = c.rendSum, a.dwRenderFrCnt = c.rendCnt;
        a.dwRenderDiscSum1 = c.disc1, a.dwRenderDiscSum2 = c.disc2;
        s->dwSendRate = c.sendBps, s->dwEncFrameRates = c.encFr, s->dwOutWidth = c.outW, s->dwOutHeight = c.outH;
        a.fRecvQuality = c.rMos;
        s->dwRecvRate = c.recvBps, s->dwRecvFrameRate = c.recvFr, s->dwRecvWidth = c.recvW;
        s->dwRecvHeight = c.recvH;
        a.dwLastRecvJitter = c.lastJit, a.dwLastRtt = c.lastRtt;
        s->dwCpuLoad = c.cpu1, s->dwCpuLoadTotal = c.cpu2;
        a.dwLastTargetBr = c.target;
        counters(c.bs, 0, c.br, 0);
        vie().fail.erase("GetTotalDataCounters");
        if (!c.countersOk)
            vie().fail["GetTotalDataCounters"] = -1;
        a.dwSessSentBytesBase = c.bsBase, a.dwSessRecvBytesBase = c.brBase;
        a.qwSendActiveTotal = c.sAcc, a.qwSendPeriodStart = c.sMark;
        a.qwRecvActiveTotal = c.rAcc, a.qwRecvPeriodStart = c.rMark;
        clock_.setMs(static_cast<int64_t>(c.nowMs));
    }
    // Looks for an exact text at an exact level. It tells that the line was logged at least once,
    // not how often.
    bool logged(const std::string &text, uint32_t level) const
    {
        for (const auto &l : log_.lines())
            if (l.text == text && l.level == level)
                return true;
        return false;
    }
    // Starts at the same 100000 ms as a Case, well above zero, so marks several seconds in the
    // past can be written without going below 0.
    wexo::test::FakeClock clock_{100000};
};

// 850 kbit/s over a 10 s window: 10 s x 850000 / 8 bytes.
constexpr uint32_t k850kbps10s = 850u * 10000u / 8u;
// In microseconds, the unit of the activity totals and period marks.
constexpr uint64_t k10s = 10000000;

// Runs every case through the adapter first and collects the records as hex, then gives all inputs
// to the model in one run and compares line by line. Results are matched by position, so both
// sides must keep the order of the cases.
TEST_F(ReportTest, FieldsEqualThePythonModel)
{
    const uint32_t id = openEN();
    ST_MVDW_STRM *s = rec(id);
    ASSERT_NE(s, nullptr);
    // Hand-picked edges. Of the averages, 29 / 2 and 44 / 3 tell rounding from truncation, and
    // discontinuities of 1 and 7 give a share of 1 / 8. The two marks at 98000000 and 97999000
    // against a clock of 100000000 sit on either side of the 2 s a running period must exceed to
    // count.
    std::vector<Case> cases = {
        {.name = "850 kbit/s and a clean line: F 960400, level 5", .br = k850kbps10s, .rAcc = k10s},
        {.name = "nothing received: score exactly 1"},
        {.name = "32-bit byte counter wrapped", .bs = 0x00010000u, .bsBase = 0xFFFF0000u, .sAcc = 1000000},
        {.name = "600 MiB in one window", .br = 600u << 20, .rAcc = 60 * 1000000ull},
        {.name = "mark 2 s back: not yet counted", .bs = 500000, .sMark = 98000000, .nowMs = 100000},
        {.name = "mark 2.001 s back: counted", .bs = 500000, .sMark = 97999000, .nowMs = 100000},
        {.name = "no send codec", .codecOk = false, .sFrSum = 45, .sFrCnt = 3},
        {.name = "no data counters", .countersOk = false, .bs = 900000, .br = 900000, .sAcc = k10s, .rAcc = k10s},
        {.name = "remote address cut to 31", .ip = "fd00:1234:5678:9abc:def0:1234:5678:9abc", .port = 65535},
        // The text's ends around the record's 31 characters: the address alone
        // fills them, leaves room for the colon only, or cuts the port's last digit.
        {.name = "address of 31: no colon", .ip = "fd00:1234:5678:9abc:def0:123456", .port = 80},
        {.name = "address of 30: colon only", .ip = "fd00:1234:5678:9abc:def0:12345", .port = 80},
        {.name = "port cut to four digits", .ip = "fd00:1234:5678:9abc:def0:1", .port = 65535},
        {.name = "no address, port 0", .ip = "", .port = 0},
        {.name = "averages round to nearest, discontinuity by A/(A+B)",
         .sFrSum = 3932160u * 3 + 1, .sFrCnt = 3, .decSum = 29, .decCnt = 2, .rendSum = 44, .rendCnt = 3,
         .disc1 = 1, .disc2 = 7},
        {.name = "render 15 fps, rtt 10: score 4.44", .rttSum = 30, .rSamples = 3, .rendSum = 45, .rendCnt = 3},
        {.name = "all figures", .sFrSum = 100, .sFrCnt = 7, .sJitSum = 99, .sSamples = 4, .sLossPm = 123,
         .sMosAvg = 3.75f, .sMos = 4.125f, .encTime = 17, .rLossPm = 51, .rJitSum = 301, .rttSum = 1205,
         .rSamples = 5, .decSum = 150, .decCnt = 10, .rendSum = 141, .rendCnt = 10, .disc1 = 30, .disc2 = 970,
         .sendBps = 812345, .encFr = (15u << 18) | (7u << 12), .outW = 1280, .outH = 720, .rMos = 3.5f,
         .recvBps = 456789, .recvFr = 14, .recvW = 960, .recvH = 540, .lastJit = 61, .lastRtt = 240, .cpu1 = 37,
         .cpu2 = 81, .target = 900, .bs = 4000000, .br = 2500000, .bsBase = 1000, .brBase = 2000,
         .sAcc = 30000000, .sMark = 90000000, .rAcc = 20000000, .rMark = 95000000},
    };
    // The rtt term on both sides of its clamps to 5 and to 1.
    for (uint32_t rtt : {10u, 11u, 80u, 81u, 82u, 83u, 7430u, 7431u, 7499u, 7500u, 100000u}) {
        Case c;
        c.name = "rtt " + std::to_string(rtt) + " near a clamp of its score";
        c.rttSum = rtt;
        // A single sample makes the average equal to rtt itself, and the same goes for the 15
        // frames over one count below. Only the rtt then differs between these cases.
        c.rSamples = 1;
        c.rendSum = 15;
        c.rendCnt = 1;
        cases.push_back(c);
    }
    // A grid of figures through every bitrate class and both ends of each score.
    std::mt19937 rng(20261220);
    // Both bounds are included. Where one expression draws twice, the compiler chooses which draw
    // comes first, so the grid can differ between compilers; that does no harm, as the adapter and
    // the model get the same case.
    auto pick = [&rng](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    for (int i = 0; i < 400; i++) {
        Case c;
        c.name = "grid " + std::to_string(i);
        // Drawn before the sums that are scaled by it. With 0 samples those sums are 0 too, which
        // leads the averages through their empty case.
        c.rSamples = pick(0, 4);
        c.rttSum = pick(0, 3000) * c.rSamples;
        // The second draw adds a remainder, so the average need not be whole: 100 x 4 + 2 over 4
        // samples is 100.5, right on the rounding edge.
        c.rJitSum = pick(0, 320) * c.rSamples + pick(0, c.rSamples);
        c.rLossPm = pick(0, 800);
        c.rAcc = pick(0, 3) * 1000000ull;
        // Half of the cases have no running period. The others began 0 to 9 s ago, which falls on
        // both sides of the 2 s limit and can leave a window of no length at all when the total
        // above is 0 as well.
        c.rMark = pick(0, 1) ? c.nowMs * 1000 - pick(0, 9000) * 1000ull : 0;
        c.br = static_cast<uint32_t>(pick(0, 1300) * 125ull * 10); // up to 1300 kbit/s over 10 s
        c.decCnt = pick(0, 3);
        c.decSum = pick(0, 31) * c.decCnt + pick(0, c.decCnt);
        c.rendCnt = pick(0, 3);
        c.rendSum = pick(0, 61) * c.rendCnt + pick(0, c.rendCnt);
        // Zero in at least a third of the cases, so a share of nothing comes up often beside the
        // mixed ones.
        c.disc1 = pick(0, 2) ? pick(0, 5000) : 0;
        c.disc2 = pick(0, 5000);
        c.sFrCnt = pick(0, 4);
        c.sFrSum = pick(0, 40) * c.sFrCnt;
        c.bwe = pick(0, 0xFFFFFFFFu);
        cases.push_back(c);
    }
    std::string input;
    std::vector<std::string> got;
    for (const Case &c : cases) {
        input += json(c);
        apply(c, s);
        ST_MVD_SESSION_REPORT r;
        // A byte that the call leaves unwritten, padding included, stays a5 and shows up as a
        // difference from the model.
        std::memset(&r, 0xA5, sizeof(r));
        {
            wexo::test::MvdEnvLock lock;
            ASSERT_EQ(tbl().pfnGetSessionReport(id, &r), 0) << c.name;
        }
        got.push_back(hex(&r, sizeof(r)));
        // These literal figures are checked apart from the model, so an error that the adapter and
        // the model have in common would still be noticed. Comparing rfind from position 0 with 0
        // means "starts with".
        if (c.name.rfind("850", 0) == 0) {
            EXPECT_EQ(r.dwRecvBitrate, 850u);
            EXPECT_EQ(r.dwQualityLevel, 5u);
        } else if (c.name.rfind("nothing", 0) == 0) {
            EXPECT_EQ(r.fRecvMos, 1.0f);
        } else if (c.name.rfind("600", 0) == 0) {
            // The window holds 5033164800 bits, more than 32 bits can carry. A product cut to 32
            // bits would be 738197504 and give 12303 instead.
            EXPECT_EQ(r.dwRecvBitrate, 83886u); // 629145600 x 8 / 60 s
        } else if (c.name.rfind("32-bit", 0) == 0) {
            // 0x00010000 - 0xFFFF0000 is 0x20000 modulo 2^32, that is 131072 bytes or 1048576
            // bits; divided by 1000 and truncated it is 1048.
            EXPECT_EQ(r.dwSendBitrate, 1048u); // 0x20000 bytes in 1 s
        }
    }
    auto model = runOracle("/usr/bin/python3 " + shellQuote(sourceDir() + "/tests/mme/mvdw_report_model.py"), input);
    ASSERT_EQ(model.exitCode, 0);
    std::istringstream lines(model.out);
    std::vector<std::string> want;
    for (std::string l; std::getline(lines, l);)
        want.push_back(l);
    // Has to stop the test on a mismatch, because the loop below indexes want by the number of
    // cases.
    ASSERT_EQ(want.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(got[i], want[i]) << cases[i].name;
}

// Follows one stream through a reset, the first 2.001 s of the new window, and a second reset
// during which engine reads fail.
TEST_F(ReportTest, ResetStartsAWindowOnTheEngineCounters)
{
    const uint32_t id = openEN();
    ST_MVDW_STRM *s = rec(id);
    ST_MVDW_SESSION_ACC &a = s->stAcc;
    // Any value but 0 would do here: the members are summed after the reset, and a single one left
    // at 9 makes that sum nonzero.
    a.dwSentFrSum = a.dwSentFrCnt = a.dwSentJitterSum = a.dwSendSamples = 9;
    a.dwRecvRttSum = a.dwRecvJitterSum = a.dwRecvSamples = 9;
    a.dwDecodeSum = a.dwDecodeCnt = a.dwRenderFrSum = a.dwRenderFrCnt = a.dwRenderDiscSum1 = a.dwRenderDiscSum2 = 9;
    a.qwSendActiveTotal = a.qwRecvActiveTotal = 5 * k10s;
    a.qwSendStart = 1; // sending, not yet receiving
    // Must come back as 0. Neither the old 55 nor the engine's 99 may stay, since qwRecvStart is
    // still 0.
    a.dwSessLostBase = 55;
    // Each engine answer has a different number, so a base taken from the wrong call or the wrong
    // output argument is caught.
    vie().outs["GetSentRTCPStatistics#1"] = 17;
    vie().outs["GetReceivedRTCPStatistics#1"] = 99;
    vie().outs["GetRTPStatistics#1"] = 300;
    vie().outs["GetRTPStatistics#3"] = 400;
    counters(5000, 1, 7000, 2);
    ASSERT_EQ(tbl().pfnResetSessionReport(id), 0);
    const uint64_t mark = clock_.nowMs() * 1000;
    EXPECT_EQ(a.dwSentFrSum + a.dwSentFrCnt + a.dwSentJitterSum + a.dwSendSamples + a.dwRecvRttSum +
                  a.dwRecvJitterSum + a.dwRecvSamples + a.dwDecodeSum + a.dwDecodeCnt + a.dwRenderFrSum +
                  a.dwRenderFrCnt + a.dwRenderDiscSum1 + a.dwRenderDiscSum2,
              0u);
    EXPECT_EQ(a.dwSessSendLostBase, 17u);
    EXPECT_EQ(a.dwSessLostBase, 0u); // the receive side has not started
    EXPECT_EQ(a.dwSessSentPktsBase, 300u);
    EXPECT_EQ(a.dwSessRecvPktsBase, 400u);
    EXPECT_EQ(a.dwSessSentBytesBase, 5000u);
    EXPECT_EQ(a.dwSessRecvBytesBase, 7000u);
    EXPECT_EQ(a.qwSendActiveTotal + a.qwRecvActiveTotal, 0u);
    EXPECT_EQ(a.qwSendPeriodStart, mark);
    EXPECT_EQ(a.qwRecvPeriodStart, mark);

    // 2 s after the reset the window counts nothing yet; a millisecond later it does.
    counters(5000 + 250000, 1, 7000 + 125000, 2);
    ST_MVD_SESSION_REPORT r{};
    // The steps add up to 0, 1000 and 2000 ms after the reset, so the last round sits exactly on
    // the limit, which is not yet over it.
    for (int ms : {0, 1000, 1000}) {
        clock_.advanceMs(ms);
        ASSERT_EQ(tbl().pfnGetSessionReport(id, &r), 0);
        EXPECT_EQ(r.dwSendBitrate, 0u) << ms;
        EXPECT_EQ(r.dwRecvBitrate, 0u) << ms;
    }
    clock_.advanceMs(1);
    ASSERT_EQ(tbl().pfnGetSessionReport(id, &r), 0);
    // 2000000 bits in 2.001 s are 999.5 kbit/s and 1000000 bits are 499.75. The results 999 and
    // 499 show that bitrates are truncated; rounding would give 1000 and 500.
    EXPECT_EQ(r.dwSendBitrate, 999u); // 2 Mbit in 2.001 s
    EXPECT_EQ(r.dwRecvBitrate, 499u);

    // A failed engine read keeps its base; a started receive side takes its own.
    vie().fail["GetSentRTCPStatistics"] = -1;
    vie().fail["GetRTPStatistics"] = -1;
    vie().fail["GetTotalDataCounters"] = -1;
    // The call for received RTCP figures is not made to fail, so this time the receive side takes
    // the 99 that it was refused at the first reset.
    a.qwRecvStart = 1;
    ASSERT_EQ(tbl().pfnResetSessionReport(id), 0);
    EXPECT_EQ(a.dwSessSendLostBase, 17u);
    EXPECT_EQ(a.dwSessLostBase, 99u);
    EXPECT_EQ(a.dwSessSentPktsBase, 300u);
    EXPECT_EQ(a.dwSessSentBytesBase, 5000u);
    // The window restarts even though three engine reads failed; only the bases of those reads
    // keep their old values.
    EXPECT_EQ(a.qwSendPeriodStart, clock_.nowMs() * 1000);
}

TEST_F(ReportTest, UnknownSuspendedAndNullAnswers)
{
    const uint32_t id = openEN();
    ST_MVDW_STRM *s = rec(id);
    // Gives an id different from the one just opened, wrapping to 1 at the top of the range, so it
    // names no open stream.
    const uint32_t bad = id % MVDW_STRM_MAX + 1;
    ST_MVD_SESSION_REPORT r;
    ST_MVD_TRAFFIC_STA t;
    std::memset(&r, 0xA5, sizeof(r));
    std::memset(&t, 0xA5, sizeof(t));
    EXPECT_EQ(tbl().pfnGetSessionReport(bad, &r), MVD_ERR_STRM_ID);
    // 400 digits are the record's 200 bytes; the 48 digits below are the traffic record's six
    // 32-bit words. An unknown id thus leaves zeros, not the 0xA5 filling.
    EXPECT_EQ(hex(&r, sizeof(r)), std::string(400, '0')); // cleared first
    EXPECT_EQ(tbl().pfnResetSessionReport(bad), MVD_ERR_STRM_ID);
    EXPECT_EQ(tbl().pfnGetTrafficStatistics(bad, &t), MVD_ERR_STRM_ID);
    EXPECT_EQ(hex(&t, sizeof(t)), std::string(48, '0'));
    for (const char *f : {"GetSessionReport", "ResetSessionReport", "GetTrafficStatistics"})
        EXPECT_TRUE(logged(std::string(f) + " invalid stream id.", ZOS_LOG_LEVEL_ERROR)) << f;
    EXPECT_EQ(tbl().pfnGetSessionReport(id, nullptr), MVD_ERR_PARM);
    EXPECT_EQ(tbl().pfnGetTrafficStatistics(id, nullptr), MVD_ERR_PARM);
    // Unlike the getters above, this one takes null for either total and still answers 0.
    EXPECT_EQ(tbl().pfnGetRtpStatistics(nullptr, nullptr, 0), 0);

    // A suspended stream has no window, but its texts are there.
    s->iChnId = -1;
    // Empties the double's list of calls, so the check two calls further down proves that neither
    // the report nor the reset reached the engine for a suspended stream.
    vie().take();
    EXPECT_EQ(tbl().pfnGetSessionReport(id, &r), MvdwVideoEngine::kErrSuspended);
    EXPECT_EQ(tbl().pfnResetSessionReport(id), MvdwVideoEngine::kErrSuspended);
    EXPECT_TRUE(vie().take().empty());
    EXPECT_EQ(tbl().pfnGetTrafficStatistics(id, &t), 0);
    EXPECT_NE(tbl().pfnGetStatistics(id), nullptr);
    EXPECT_NE(tbl().pfnGetJsonOfRealtimeData(id), nullptr);
}

TEST_F(ReportTest, TextGettersOwnTextsAndNullWithLastErrorForUnknownIds)
{
    const uint32_t id = openEN();
    ST_MVDW_STRM *s = rec(id);
    const uint32_t bad = id % MVDW_STRM_MAX + 1;
    // Ties each table entry to the name it logs and to the buffer of the stream it must return.
    // The configuration text has no buffer of its own: it begins 1512 characters into the
    // statistics text.
    struct Getter {
        const char *name;
        const char *(*fn)(uint32_t);
        const char *text;
    } getters[] = {
        {"GetStatistics", tbl().pfnGetStatistics, s->pcStatText},
        {"GetSentStats", tbl().pfnGetSentStats, s->pcSentStat},
        {"GetRecvStats", tbl().pfnGetRecvStats, s->pcRecvStat},
        {"GetConfigStats", tbl().pfnGetConfigStats, s->pcStatText + 1512},
        {"GetJsonOfRealtimeData", tbl().pfnGetJsonOfRealtimeData, s->pcRtData},
    };
    for (const Getter &g : getters) {
        SCOPED_TRACE(g.name);
        ASSERT_NE(g.fn, nullptr);
        // Plants an older error first, so a getter that failed without setting its own would be
        // seen to leave "before" in place.
        MvdSetLastError(1, "before");
        EXPECT_EQ(g.fn(bad), nullptr);
        const auto e = lastErr();
        EXPECT_EQ(e.code, "22103B07.");
        EXPECT_EQ(e.msg, "invalid stream id.");
        EXPECT_TRUE(logged(std::string(g.name) + " invalid stream id.", ZOS_LOG_LEVEL_ERROR));
        // Compares addresses, not characters: the table's getters hand out the stream's own
        // buffers. The C API further down returns copies, so those are compared by content.
        EXPECT_EQ(g.fn(id), g.text);
    }
    EXPECT_EQ(std::string(s->pcStatText + 1512, 36), "  SRTP:" + std::string(11, ' ') + "N/A" + std::string(13, ' ') + "\r\n");
    // Reading the short texts stops the periodic copy of the full one into the log.
    for (auto fn : {tbl().pfnGetSentStats, tbl().pfnGetRecvStats}) {
        s->dwStatTicks = 7;
        fn(id);
        EXPECT_EQ(s->dwStatTicks, 0u);
    }
    // The full text and the configuration text do not touch the count, unlike the two short texts
    // above.
    s->dwStatTicks = 7;
    tbl().pfnGetStatistics(id);
    tbl().pfnGetConfigStats(id);
    EXPECT_EQ(s->dwStatTicks, 7u);

    // The C API hands out copies of the same texts.
    EXPECT_STREQ(Mvd_GetSentStats(id), s->pcSentStat);
    EXPECT_STREQ(Mvd_GetConfigStats(id), s->pcStatText + 1512);
    EXPECT_EQ(Mvd_GetRecvStats(bad), nullptr);
}

TEST_F(ReportTest, TrafficRecordAndLine)
{
    const uint32_t id = openEN();
    ST_MVDW_STRM *s = rec(id);
    s->dwSendRate = 812000, s->dwBytesSentBase = 123456, s->dwPktsSentBase = 789;
    s->dwRecvRate = 64000, s->dwBytesRecvBase = 4321, s->dwPktsRecvBase = 12;
    ST_MVD_TRAFFIC_STA t{};
    ASSERT_EQ(tbl().pfnGetTrafficStatistics(id, &t), 0);
    // The record is these six words in this order. Comparing bytes pins the order and size of its
    // members, which a check member by member would not.
    const uint32_t want[6] = {812000, 123456, 789, 64000, 4321, 12};
    EXPECT_EQ(hex(&t, sizeof(t)), hex(want, sizeof(want)));
    EXPECT_TRUE(logged("GetTrafficStatistics stream 0 sent 812000bps 123456bytes 789, recieved 64000bps "
                       "4321bytes 12.",
                       ZOS_LOG_LEVEL_INFO));
}

// The send window opens when sending starts: the engine's byte count starts
// there too, so a later mark would spread the first second's bytes over less.
TEST_F(ReportTest, StartedSendingOpensTheSendWindow)
{
    const uint32_t id = openEN();
    ST_MVDW_STRM *s = rec(id);
    ASSERT_NE(s, nullptr);
    counters(0, 0, 0, 0);
    {
        wexo::test::MvdEnvLock l;
        ASSERT_EQ(a_->ProcStart(id), 0);
    }
    ASSERT_TRUE(s->bSendActive);
    // The fake clock has not moved since the start, so the mark can be compared for equality.
    EXPECT_EQ(s->stAcc.qwSendPeriodStart, clock_.nowMs() * 1000);
    clock_.advanceMs(3000);
    counters(375000, 300, 0, 0); // 3 Mbit since the start
    ST_MVD_SESSION_REPORT r{};
    ASSERT_EQ(tbl().pfnGetSessionReport(id, &r), 0);
    EXPECT_EQ(r.dwSendBitrate, 1000u);
}

// The double gives every stream the same counters, so the totals come out as multiples of one
// stream's share and show which streams were counted.
TEST_F(ReportTest, DataUsageTotalsOfClosedAndLiveStreams)
{
    // One stream closed with its counters, one live, one suspended.
    counters(1000, 10, 3000, 20);
    const uint32_t closed = openEN();
    ASSERT_EQ(a_->Close(closed), 0);
    const uint32_t live = openEN();
    const uint32_t suspended = openEN();
    // With its channel gone this stream must add nothing; if it were counted, the sums below would
    // be three shares instead of two.
    rec(suspended)->iChnId = -1;
    ASSERT_NE(rec(live), nullptr);
    // Each packet adds 40 bytes to the payload count: 1000 + 400 = 1400 sent and 3000 + 800 = 3800
    // received.
    const uint32_t perSent = 1000 + 40 * 10, perRecv = 3000 + 40 * 20;
    EXPECT_EQ(mgr()->dwSentTotal, perSent);
    EXPECT_EQ(mgr()->dwRecvTotal, perRecv);

    uint32_t sent = 0, recv = 0;
    ASSERT_EQ(tbl().pfnGetRtpStatistics(&sent, &recv, 0), 0);
    EXPECT_EQ(sent, 2 * perSent);
    EXPECT_EQ(recv, 2 * perRecv);
    ASSERT_EQ(tbl().pfnGetRtpStatistics(&sent, nullptr, 0), 0);
    EXPECT_EQ(sent, 2 * perSent);
    // The reset hands out the closed totals only, and clears them.
    ASSERT_EQ(tbl().pfnGetRtpStatistics(&sent, &recv, 1), 0);
    EXPECT_EQ(sent, perSent);
    EXPECT_EQ(recv, perRecv);
    ASSERT_EQ(tbl().pfnGetRtpStatistics(nullptr, &recv, 1), 0);
    // The previous call cleared the closed totals, so a second reset has nothing to hand out.
    EXPECT_EQ(recv, 0u);
    ASSERT_EQ(tbl().pfnGetRtpStatistics(&sent, &recv, 0), 0);
    // Only the live stream's share is left. The reset cleared the manager's totals, not the
    // engine's counters.
    EXPECT_EQ(sent, perSent);
    EXPECT_EQ(recv, perRecv);
    // Totals wrap as the 32-bit counters do.
    mgr()->dwSentTotal = 0xFFFFFFFFu;
    ASSERT_EQ(tbl().pfnGetRtpStatistics(&sent, nullptr, 0), 0);
    // 0xFFFFFFFF + 1400 is 1399 modulo 2^32.
    EXPECT_EQ(sent, perSent - 1);
}

// The pairs hook keeps members in the order they were written and would show a repeated one.
// Numbers with a decimal point print with six decimals and whole numbers as they are, so a quality
// written as plain 0 would not match the expected 0.000000.
const char kJsonReader[] = R"(
import json, sys
for line in sys.stdin:
    pairs = json.loads(line, object_pairs_hook=lambda p: p)
    print(",".join(k for k, _ in pairs), " ".join("%.6f" % v if isinstance(v, float) else str(v) for _, v in pairs))
)";

const char kJsonKeys[] = "sendBWE,recvBWE,sendBr,recvBr,sendJitter,recvJitter,sendLossRate,recvLossRate,rtt,"
                         "sendFPS,RenderFPS,Tmos,Smos,encodeTime,decodeTime";

TEST_F(ReportTest, RealtimeJsonParsesInItsMemberOrder)
{
    const uint32_t id = openEN();
    ST_MVDW_STRM *s = rec(id);
    ST_MVDW_SESSION_ACC &a = s->stAcc;
    std::mt19937 rng(83);
    auto pick = [&rng](uint32_t hi) { return std::uniform_int_distribution<uint32_t>(0, hi)(rng); };
    std::string texts, want;
    for (int i = 0; i < 1000; i++) {
        // Any value of every word, and the stale-direction cases often.
        a.dwLastTargetBr = pick(0xFFFFFFFFu);
        const uint32_t bwe = pick(0xFFFFFFFFu);
        vie().outs["GetEstimatedReceiveBandwidth#0"] = bwe;
        // Zero in about a quarter of the rounds, independently for each direction; a last bitrate
        // of 0 is what makes a direction stale.
        s->dwLastSendBr = pick(3) ? pick(0xFFFFFFFFu) : 0;
        s->dwLastRecvBr = pick(3) ? pick(0xFFFFFFFFu) : 0;
        s->dwSendJitter = pick(0xFFFFFFFFu), a.dwLastRecvJitter = pick(0xFFFFFFFFu);
        a.dwSendLossPm = pick(0xFFFFFFFFu), a.dwRecvLossPm = pick(1000), a.dwLastRtt = pick(0xFFFFFFFFu);
        s->dwEncFrameRates = pick(0xFFFFFF), s->dwRecvFrameRate = pick(60);
        // Sevenths seldom end within six decimals, so the getter's rounding is tested too, not
        // just its digits.
        a.fRecvQuality = static_cast<float>(pick(5000)) / 1000, a.fSentQuality = static_cast<float>(pick(5000)) / 7;
        s->dwEncodeTime = pick(0xFFFFFFFFu), s->dwDecodeTime = pick(400);
        // Taken, like the whole expected line, before the getter runs, because the getter itself
        // clears the stale direction's figures in the stream.
        const bool recvStale = s->dwLastRecvBr == 0, sendStale = s->dwLastSendBr == 0;
        char line[600];
        // The received bitrate is expected as a signed number, unlike the sent one: 0xFFFFFFFF
        // reads -1. The two loss figures are divided by 10 and truncated, so 57 gives 5.
        std::snprintf(line, sizeof(line), "%s %u %u %u %d %u %u %u %u %u %u %u %.6f %.6f %u %u\n", kJsonKeys,
                      a.dwLastTargetBr, bwe >> 10, s->dwLastSendBr, static_cast<int>(s->dwLastRecvBr),
                      s->dwSendJitter, a.dwLastRecvJitter, a.dwSendLossPm / 10, a.dwRecvLossPm / 10, a.dwLastRtt,
                      s->dwEncFrameRates, s->dwRecvFrameRate, recvStale ? 0.0 : a.fRecvQuality,
                      sendStale ? 0.0 : a.fSentQuality, sendStale ? 0u : s->dwEncodeTime,
                      recvStale ? 0u : s->dwDecodeTime);
        want += line;
        const char *j = tbl().pfnGetJsonOfRealtimeData(id);
        ASSERT_NE(j, nullptr);
        texts += j;
        texts += '\n';
        // A stale direction's figures are cleared in the stream too.
        if (recvStale) {
            EXPECT_TRUE(a.fRecvQuality == 0 && s->dwDecodeTime == 0) << i;
        }
        if (sendStale) {
            EXPECT_TRUE(a.fSentQuality == 0 && s->dwEncodeTime == 0) << i;
        }
    }
    auto read = runPython(kJsonReader, {}, texts);
    ASSERT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.out, want);
    // A second, independent parser reads the same texts; jq ends with a nonzero status on a syntax
    // error.
    auto jq = runOracle("jq -e -c . > /dev/null", texts);
    EXPECT_EQ(jq.exitCode, 0);
}

TEST_F(ReportTest, RealtimeJsonKeepsDecimalPointsUnderADecimalCommaLocale)
{
    wexo::test::TempDir dir;
    // Builds the locale in the test's own directory, so the machine need not have it installed as
    // long as localedef and its sources are there.
    auto made = runOracle("localedef -i de_DE -f UTF-8 " + shellQuote(dir.file("de_DE.UTF-8")) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.out;
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    locale_t de;
    {
#ifdef MVDW_REPORT_TEST_LSAN
        __lsan::ScopedDisabler keep; // the C library keeps the LOCPATH list it splits for good
#endif
        // LOCPATH is read during this call, so it is set just before and removed right after.
        de = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
    }
    ::unsetenv("LOCPATH");
    ASSERT_NE(de, static_cast<locale_t>(0));
    const uint32_t id = openEN();
    ST_MVDW_STRM *s = rec(id);
    // Both must be nonzero, or the getter would treat the directions as stale and write zeros
    // instead of the two qualities.
    s->dwLastRecvBr = s->dwLastSendBr = 500;
    s->stAcc.fRecvQuality = 4.25f;
    s->stAcc.fSentQuality = 3.5f;
    // Switches the calling thread only and keeps its former locale for the way back.
    const locale_t before = uselocale(de);
    char probe[16];
    std::snprintf(probe, sizeof(probe), "%.1f", 1.5);
    const std::string j = tbl().pfnGetJsonOfRealtimeData(id);
    // The second half of the buffer takes the probe made after the call, so both results are kept
    // until the locale is restored.
    std::snprintf(probe + 8, 8, "%.1f", 1.5);
    // The thread must leave the locale before it is freed. Checks come only after that, so a
    // failed one cannot end the test with the comma locale still in force.
    uselocale(before);
    freelocale(de);
    EXPECT_STREQ(probe, "1,5"); // the locale does write a comma
    EXPECT_STREQ(probe + 8, "1,5"); // and is the thread's again after the call
    EXPECT_NE(j.find("\"Tmos\":4.250000,\"Smos\":3.500000,"), std::string::npos) << j;
    auto read = runPython(kJsonReader, {}, j + "\n");
    EXPECT_EQ(read.exitCode, 0);
}

// The same recorded value is read three times; only the member name it is written under follows
// the send mode.
TEST_F(ReportTest, ScreenSendModeRenamesTheRecordersFigures)
{
    const uint32_t id = openEN();
    ST_MVDW_STRM *s = rec(id);
    ASSERT_EQ(tbl().pfnKelvraRegister(id, 0), 1);
    const int key = 7, v = 900;
    s->pKelvra->KelvraRecord(&key, &v, 1, false);
    // Copies the text into a string, so each reading stands on its own whatever later calls do to
    // the getter's buffer.
    auto fragment = [&] { return std::string(tbl().pfnGetKelvraData(id, 2, 3, 1)); };
    EXPECT_NE(fragment().find("\"cs_v_br\":900"), std::string::npos);
    ASSERT_EQ(tbl().pfnSetSendMode(id, 1), 0);
    EXPECT_NE(fragment().find("\"cs_s_br\":900"), std::string::npos);
    // Mode 2 brings back the name used before any mode was set.
    ASSERT_EQ(tbl().pfnSetSendMode(id, 2), 0);
    EXPECT_NE(fragment().find("\"cs_v_br\":900"), std::string::npos);
}

} // namespace

} // namespace mvdw_report_test
