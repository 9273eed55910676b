// wexo:sanitize
// Engine notices on the "MVD" task: per notice type the statistics rows,
// quality values and events, and the delivered event's type, length and
// stream; the capture-rate watch, the sent quality estimate, the render-stall
// key-frame request and the render-start event on a fake clock; file play
// begin and end with the capture list; the remote-zoom exchange; and notices
// posted by the observers reaching a callback through the real task.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mme/mvdw_msg.h"
#include "platform/clock/mono_clock.h"
#include "tests/mme/mme_test_env.h"
#include "tests/mme/mvdw_double.h"
#include "tests/support/test_support.h"
#include "zos/zos_evnt.h"

namespace mvdw_ntfy_test {

namespace {

using Strs = std::vector<std::string>;
using wexo::test::RecordingVie;

// The tests build records by position, so {0, 0, 3} puts 3 in the word at offset 8, and the 12 is
// the length expected in event strings such as "19/12/1". A change of this layout would shift
// both.
static_assert(sizeof(ST_MVD_EVNT) == 12 && offsetof(ST_MVD_EVNT, dwStrmId) == 8);

// The double with the encoder name the engine reports.
class NtfyVie : public RecordingVie {
public:
    // The returned pointer looks into `encoder`, so the field must not be assigned while a notice
    // is being handled. The tests that change it do so between notices, on the thread that handles
    // them.
    const char *TextOut(const char *) override { return encoder.c_str(); }
    std::string encoder = "OpenH264";
};

// The adapter whose recorder is a list of "v<key>=<value>" and "e<code>:<extend>".
class NtfyEngine : public MvdwVideoEngine {
public:
    explicit NtfyEngine(MvdwVie *v) : MvdwVideoEngine(v) {}
    // Swaps the list out, so each check sees just what was recorded since the previous take. The
    // order of the strings is the order of the calls, and the comparisons depend on it.
    Strs take()
    {
        std::lock_guard<std::mutex> g(mu);
        Strs t;
        t.swap(quality);
        return t;
    }
    std::mutex mu;
    Strs quality;

protected:
    // Replaces the adapter's own recording, so a value becomes one string, e.g. key 3 with 640
    // becomes "v3=640". The lock is needed because in the task tests the handler runs on another
    // thread than the test.
    void kelvraValue(ST_MVDW_STRM *, int k, int v) override
    {
        std::lock_guard<std::mutex> g(mu);
        quality.push_back("v" + std::to_string(k) + "=" + std::to_string(v));
    }
    void kelvraEvent(ST_MVDW_STRM *, int c, int x, bool) override
    {
        std::lock_guard<std::mutex> g(mu);
        quality.push_back("e" + std::to_string(c) + ":" + std::to_string(x));
    }
};

// A copy of a delivered record. The bytes are kept because the record itself need not outlive the
// callback: post() hands over the address of its own parameter, which is gone when it returns.
struct Delivered {
    uint32_t type, len, strm;
    std::vector<uint8_t> bytes;
};
// Shared by the tests of both fixtures, so each SetUp empties it first. In the task test the
// layer's task appends while the engine threads count, hence the mutex beside it.
std::vector<Delivered> g_events;
std::mutex g_evMu;

// Takes dwLen at its word, so that many bytes must be readable at `e`, up to the 300 kept. The
// longest record expected here, the SDES name with 268 bytes, still fits whole.
void onEvent(ST_MVD_EVNT *e, unsigned long)
{
    std::lock_guard<std::mutex> g(g_evMu);
    const auto *p = reinterpret_cast<const uint8_t *>(e);
    g_events.push_back({e->dwType, e->dwLen, e->dwStrmId, {p, p + (e->dwLen < 300 ? e->dwLen : 300)}});
}

// Turns each event into type/length/stream and empties the list, e.g. "4/200/1" is type 4, 200
// bytes, stream 1. The last number is the stream's id, not the channel the notice came in with.
Strs takeEvents()
{
    std::lock_guard<std::mutex> g(g_evMu);
    Strs s;
    for (const Delivered &d : g_events)
        s.push_back(std::to_string(d.type) + "/" + std::to_string(d.len) + "/" + std::to_string(d.strm));
    g_events.clear();
    return s;
}

const auto row = mvdwRowValue;

// Calls HandleNotice directly on the test's thread, with no task between, so rows, values and
// events can be checked as soon as a post returns, without waiting.
class MvdwNtfy : public wexo::test::MmeTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        ASSERT_EQ(Mme_Start(), 0);
        m_ = Mvdw_LocateMgr();
        ASSERT_NE(m_, nullptr);
        // vie_ and e_ are kept as plain pointers for the tests' checks. TearDown deletes just the
        // engine, through the manager, so neither pointer may be used after that.
        e_ = new NtfyEngine(vie_ = new NtfyVie);
        m_->pEngine = e_;
        // The clock is installed as a plain function that reads the current fake clock, so this
        // object has to be made current before setMonoClock puts the function in use.
        clock_.makeCurrent();
        wexo::platform::setMonoClock(&wexo::test::FakeClock::currentNowMs);
        takeEvents();
        s_ = stream(3);
    }
    // Gives the real clock back first, then returns the streams while the engine is still there,
    // then deletes the engine and clears the manager's pointer, so that the base's TearDown finds
    // no dangling one.
    void TearDown() override
    {
        wexo::platform::setMonoClock(nullptr);
        for (ST_MVDW_STRM &s : m_->astStrm)
            if (s.bInUse)
                Mvdw_StrmPut(&s);
        delete m_->pEngine;
        m_->pEngine = nullptr;
        ST_MVD_CFG *c = Mvd_CfgLocate();
        std::free(c->pAdpEnv);
        c->pAdpEnv = nullptr;
        MmeTest::TearDown();
    }
    // Notices name the channel (3) while events carry the stream's id (1 in these tests). Keeping
    // the two numbers different makes a handler that mixes them up fail the comparisons.
    ST_MVDW_STRM *stream(int32_t chn)
    {
        ST_MVDW_STRM *s = Mvdw_StrmGet();
        s->iChnId = chn;
        s->pcSendCdc = "H264";
        return s;
    }
    // A notice as the task hands it over: a copy of the record.
    template <class R> void post(uint32_t type, R r) { e_->HandleNotice(type, nullptr, &r, sizeof(r)); }
    // On the way in, the header's stream word holds the channel number, and the handler looks the
    // stream up by it. All other fields start at 0, so a case sets just what it is about.
    ST_MVDW_EVNT_STAT stat(int chn = 3)
    {
        ST_MVDW_EVNT_STAT e{};
        e.stHdr.dwStrmId = static_cast<uint32_t>(chn);
        return e;
    }
    // Takes the first slot whose id is 0, since 0 marks a free one, and returns nullptr when the
    // table is full. A name longer than the slot's array is cut and still terminated.
    ST_MVDW_CAPTURER *capturer(uint32_t id, const char *name)
    {
        for (ST_MVDW_CAPTURER &c : m_->astCapturer)
            if (c.dwCaptureId == 0) {
                c.dwCaptureId = id;
                std::snprintf(c.acName, sizeof(c.acName), "%s", name);
                c.iRefCnt = 1;
                return &c;
            }
        return nullptr;
    }
    // Not part of SetUp, because the render-start test needs a first phase in which nobody
    // listens.
    void listen() { ASSERT_EQ(e_->EvntAddCallback(7, onEvent, 0xFFFFFFFFu), 0); }

    ST_MVDW_MGR *m_ = nullptr;
    NtfyVie *vie_ = nullptr;
    NtfyEngine *e_ = nullptr;
    ST_MVDW_STRM *s_ = nullptr;
    // Starts at 100 s rather than 0, so a time stamp taken from this clock can be told from a
    // field that was never stamped.
    wexo::test::FakeClock clock_{100000};
};

// A row of the full ('F'), sent ('S') or received ('R') text, and its value.
struct Row {
    // Selects the text to read: 'F' and 'S' are tested for, and any other letter reads the
    // received text.
    char text;
    unsigned row;
    std::string value;
};

// The cases share one stream and run in table order. "Send size 0 x 0" expects the 640x480 of the
// case before it, and "first packet again" expects no e215 because the first packet already
// recorded it, so cases cannot be reordered freely.
TEST_F(MvdwNtfy, EachNoticeWritesItsRowsRecordsItsQualityAndDeliversItsEvent)
{
    struct Case {
        const char *name;
        std::function<void()> post;
        std::vector<Row> rows;
        Strs quality, events;
    };
    // Returns a closure that the loop runs later, so `f` and `type` are captured by value: a
    // reference would point at parameters that are gone by then.
    auto st = [&](std::function<void(ST_MVDW_EVNT_STAT &)> f, uint32_t type) {
        return [=, this] {
            ST_MVDW_EVNT_STAT e = stat();
            f(e);
            post(type, e);
        };
    };
    // Rates given in bits are cut to thousands, not rounded: 700999 shows as 700 and 32500 as 32.
    // The levels 1, 2, 3, 4 pack into one hex digit each, 0x1234 = 4660, whatever the count, while
    // the text lists just the counted ones, [1|2]. The CPU load names channel 0, yet it is written
    // to this stream's text and delivered with stream 0.
    const Case cases[] = {
        {"codec failure, kind 3", st([](auto &e) { e.dwErrorClass = 3; }, 0),
         {{'F', 14, "H264-SVC:OpenH264"}, {'S', 9, "H264-SVC:OpenH264"}},
         {"v2=10", "e263:-1"},
         {"0/144/1"}},
        {"codec failure, kind 2", st([](auto &e) { e.dwErrorClass = 2, e.ucByte104 = 7; }, 0), {}, {"v2=10", "e212:7"}, {}},
        {"codec failure, kind 1", st([](auto &e) { e.dwErrorClass = 1, e.dwErrorValue = 5; }, 0),
         {{'F', 49, "1|1"}},
         {"v2=10", "e221:5"},
         {"0/144/1"}},
        {"codec failure, kind 1 with 0", st([](auto &e) { e.dwErrorClass = 1; }, 0), {}, {"v2=10"}, {}},
        {"key frame request, no notify", [&] { post(5, ST_MVD_EVNT{0, 0, 3}); }, {}, {}, {}},
        {"incoming rate",
         st([](auto &e) { e.dwValue = 25, e.dwBitrate = 800, e.dwInFrameRate = 3, e.dwDecodeTime = 7; }, 8),
         {{'F', 25, "800"}, {'R', 2, "800"}, {'F', 23, "25"}, {'R', 3, "25/1"}, {'F', 28, "7"}, {'R', 6, "7"}},
         {"v11=25", "v14=7"},
         {}},
        {"protection rate",
         st([](auto &e) { e.dwTmmbrKbps = 600, e.dwTotalBitrate = 700999, e.dwFecBitrate = 64000,
                          e.dwNackBitrate = 32500; }, 10),
         {{'F', 8, "700/600"}, {'F', 10, "64"}, {'F', 11, "32"}},
         {},
         {}},
        {"CPU load", st([](auto &e) { e.dwLoad1 = 30, e.dwLoad2 = 60, e.stHdr.dwStrmId = 0; }, 11),
         {{'F', 35, "30/60"}}, {}, {"11/144/0"}},
        {"send size", st([](auto &e) { e.dwWidth = 640, e.dwHeight = 480; }, 12),
         {{'F', 7, "640x480"}, {'S', 5, "640x480"}},
         {"v3=640", "v4=480"},
         {"12/144/1"}},
        {"send size 0 x 0 keeps the last", st([](auto &) {}, 12), {{'F', 7, "640x480"}}, {"v3=640", "v4=480"},
         {"12/144/1"}},
        {"SVC level",
         st([](auto &e) { e.dwWidth = 1280, e.dwHeight = 720, e.ucByte104 = 2,
                          std::memcpy(e.aucLevels, "\x01\x02\x03\x04", 4); }, 13),
         {{'F', 7, "1280x720[1|2]"}, {'S', 5, "1280x720[1|2]"}},
         {"v3=1280", "v4=720", "v5=4660"},
         {"13/144/1"}},
        {"SVC level, count 0", st([](auto &e) { e.dwWidth = 320, e.dwHeight = 180; }, 13),
         {{'F', 7, "320x180[]"}}, {"v3=320", "v4=180", "v5=0"}, {"13/144/1"}},
        {"rotation", [&] { post(14, ST_MVDW_EVNT_ROTATION{{0, 0, 3}, 1, 2, 3, 0}); }, {}, {}, {"14/28/1"}},
        {"SDES name", [&] { post(18, ST_MVDW_EVNT_SDES{{0, 0, 3}, 2, {'a', 'b'}}); }, {}, {}, {"18/268/1"}},
        {"first packet", [&] { post(19, ST_MVD_EVNT{0, 0, 3}); }, {}, {"e215:-1"}, {"19/12/1"}},
        {"first packet again", [&] { post(19, ST_MVD_EVNT{0, 0, 3}); }, {}, {}, {"19/12/1"}},
        {"RTP time-out", [&] { post(20, ST_MVD_EVNT{0, 0, 3}); }, {}, {}, {"20/12/1"}},
        {"RTCP time-out", [&] { post(23, ST_MVD_EVNT{0, 0, 3}); }, {}, {}, {"23/12/1"}},
        {"decode discontinuity", st([](auto &e) { e.dwDiscontRate = 9; }, 28), {}, {"e224:9"}, {}},
        {"render discontinuity", st([](auto &e) { e.dwCount1 = 4, e.dwCount2 = 6; }, 16), {}, {}, {}},
        {"a channel no stream has", [&] {
             // Kind 3 would rename the encoder and type 19 would deliver an event if a stream were
             // found. With channel 9 both must leave no trace.
             ST_MVDW_EVNT_STAT e = stat(9);
             e.dwErrorClass = 3;
             post(0, e);
             post(19, ST_MVD_EVNT{0, 0, 9});
         }, {}, {}, {}},
        {"types left alone", [&] {
             // Type 17 posted from outside gives nothing, although the handler itself delivers an
             // event 17 after render rates, as the render-start test shows.
             post(17, ST_MVD_EVNT{0, 0, 3});
             post(25, ST_MVD_EVNT{0, 0, 3});
             post(33, ST_MVD_EVNT{0, 0, 3});
         }, {}, {}, {}},
    };
    listen();
    s_->ucCapacityProbe = 1;
    s_->dwKeyReqCount = 0;
    // Both lists are emptied by each case's checks, so a stray value or event fails the case that
    // caused it. The texts are not cleared: a case with an empty row list says nothing about the
    // rows.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.post();
        for (const Row &r : c.rows) {
            const char *t = r.text == 'F' ? s_->pcStatText : r.text == 'S' ? s_->pcSentStat : s_->pcRecvStat;
            EXPECT_EQ(row(t, r.row), r.value) << r.text << r.row;
        }
        EXPECT_EQ(e_->take(), c.quality);
        EXPECT_EQ(takeEvents(), c.events);
        // While bKeyReqNotify is clear the request is counted but not delivered. Further down the
        // flag is set and the same notice arrives as "5/12/1".
        if (std::string(c.name) == "key frame request, no notify") {
            EXPECT_EQ(s_->dwKeyReqCount, 1u);
        }
    }
    // One call for each of the four codec failures on channel 3. The failure on channel 9 asks
    // nothing, and no other notice of the table calls the engine.
    EXPECT_EQ(vie_->take(), Strs(4, "GetEncodeType(3)"));
    EXPECT_EQ(s_->dwLastRecvBr, 800u);
    EXPECT_EQ(s_->stAcc.dwDecodeSum, 3u);
    EXPECT_EQ(s_->stAcc.dwRenderDiscSum1 + s_->stAcc.dwRenderDiscSum2, 10u);
    EXPECT_EQ(s_->dwCpuLoadTotal, 60u);
    // The RTP and RTCP time-outs of the table (20 and 23) left the stream alive. It is type 22
    // that clears the flag and type 21 that sets it again.
    EXPECT_EQ(s_->bRecvAlive, 1);
    post(22, ST_MVD_EVNT{0, 0, 3});
    EXPECT_EQ(s_->bRecvAlive, 0);
    post(21, ST_MVD_EVNT{0, 0, 3});
    EXPECT_EQ(s_->bRecvAlive, 1);
    s_->bKeyReqNotify = 1;
    post(5, ST_MVD_EVNT{0, 0, 3});
    EXPECT_EQ(takeEvents(), (Strs{"22/12/1", "21/12/1", "5/12/1"}));
}

// The codec name in the row comes from the encoder's name, not from pcSendCdc, which stays "H264"
// throughout. An unknown name is shown under H264-SVC and recorded as 127.
TEST_F(MvdwNtfy, EncoderNamesMapToCodeAndCodecName)
{
    const struct {
        const char *impl;
        const char *line;
        const char *code;
    } cases[] = {
        {"SVC-X264", "H264-SVC:SVC-X264", "v2=1"}, {"ZezH265", "H265:ZezH265", "v2=4"},
        {"qzH263", "H263:qzH263", "v2=7"},         {"VP9", "VP9:VP9", "v2=13"},
        {"mystery", "H264-SVC:mystery", "v2=127"},
    };
    for (const auto &c : cases) {
        vie_->encoder = c.impl;
        ST_MVDW_EVNT_STAT e = stat();
        e.dwErrorClass = 3;
        post(0, e);
        EXPECT_EQ(row(s_->pcStatText, 14), c.line);
        EXPECT_EQ(e_->take(), (Strs{c.code, "e263:-1"}));
    }
}

TEST_F(MvdwNtfy, IncomingCodecPointsAtItsOwnCopyOfAnOutsideName)
{
    listen();
    ST_MVDW_EVNT_CODEC e{};
    e.stHdr.dwStrmId = 3;
    e.dwWidth = 640;
    e.dwHeight = 360;
    std::memset(e.acName, 'Q', sizeof(e.acName)); // unterminated from the engine
    // Called directly rather than through post(), which would hand over a copy: the test has to
    // see pcName in this very record pointing at the array beside it.
    e_->HandleNotice(4, nullptr, &e, sizeof(e));
    EXPECT_EQ(e.pcName, e.acName);
    // 32 characters: from right after the colon, cut at the row's end.
    EXPECT_EQ(std::string(s_->pcStatText + 25 * MVDW_STAT_ROW, 36), "  Codec:" + std::string(26, 'Q') + "\r\n");
    EXPECT_EQ(row(s_->pcRecvStat, 4), "640x360");
    EXPECT_EQ(row(s_->pcStatText, 24), "640x360");
    EXPECT_EQ(e_->take(), (Strs{"v9=640", "v10=360"}));
    EXPECT_EQ(takeEvents(), Strs{"4/200/1"});
    e.stHdr.dwStrmId = 3; // the delivery put the stream id there
    e.pcName = "H264";
    // With bRecv clear the rows are still written, but the width and height are no longer recorded
    // as quality values. A pcName that is already set is used as it stands instead of the array.
    s_->bRecv = 0;
    e_->HandleNotice(4, nullptr, &e, sizeof(e));
    EXPECT_EQ(row(s_->pcRecvStat, 7), "H264");
    EXPECT_TRUE(e_->take().empty());
}

TEST_F(MvdwNtfy, CaptureRatesWatchLowRatesAndCarryTheCapturer)
{
    listen();
    ST_MVDW_CAPTURER *c = capturer(4097, "cam0");
    s_->adwCaptureId[0] = 4097;
    // Capture notices are matched by the capturer id in the last field. The third header word,
    // elsewhere the channel, carries the rate here and stays so in the delivered event.
    auto rate = [&](uint32_t fps) { post(2, ST_MVDW_EVNT_CAPTURE{{0, 0, fps}, 0, 0, 0, 4097}); };
    post(3, ST_MVDW_EVNT_CAPTURE{{0, 0, 0}, 640, 360, 0, 4097});
    {
        std::lock_guard<std::mutex> g(g_evMu);
        ASSERT_EQ(g_events.size(), 1u);
        ST_MVDW_EVNT_CAPTURE d;
        std::memcpy(&d, g_events[0].bytes.data(), sizeof(d));
        const char *name;
        // Delivery replaces the capturer id with a pointer to the capturer's name. Comparing
        // addresses, not text, proves that the event refers to the capturer's own storage, and
        // memcpy reads the pointer out of the integer field.
        std::memcpy(&name, &d.llCaptureId, sizeof(name));
        EXPECT_EQ(name, c->acName);
        EXPECT_EQ(d.dwWidth, 640u);
        g_events.clear();
    }
    EXPECT_EQ(row(s_->pcStatText, 30), "640x360");
    EXPECT_EQ(row(s_->pcSentStat, 2), "640x360");
    EXPECT_EQ(s_->stAcc.dwRefPixels, 640u * 360);
    post(3, ST_MVDW_EVNT_CAPTURE{{0, 0, 0}, 1280, 720, 0, 4097});
    EXPECT_EQ(s_->stAcc.dwRefPixels, 640u * 360); // the smallest stays
    takeEvents();

    for (int i = 0; i < 9; i++)
        rate(4);
    rate(5); // starts the count again
    for (int i = 0; i < 10; i++)
        rate(i % 2 ? 4 : 1);
    Strs q = e_->take();
    EXPECT_EQ(std::count(q.begin(), q.end(), "e220:-1"), 1);
    // Twenty rates were posted (9 + 1 + 10), each recording one value, plus the single e220 for
    // the ten low ones in a row after the 5.
    EXPECT_EQ(q.size(), 21u);
    EXPECT_EQ(row(s_->pcStatText, 31), "4");
    EXPECT_EQ(row(s_->pcSentStat, 3), "4");
    Strs ev = takeEvents();
    ASSERT_EQ(ev.size(), 20u);
    EXPECT_EQ(ev[0], "2/32/4"); // the rate sits in the stream word
    EXPECT_EQ(c->dwCapFrameRate, 4u);

    s_->ucSendMode = 1; // screen: never watched
    for (int i = 0; i < 20; i++)
        rate(1);
    q = e_->take();
    EXPECT_EQ(std::count(q.begin(), q.end(), "e220:-1"), 0);
    post(2, ST_MVDW_EVNT_CAPTURE{{0, 0, 5}, 0, 0, 0, 4099}); // no such capturer
    // All 20 come from the screen loop, whose rates are still delivered though not watched. The
    // unknown capturer's notice would have been the 21st.
    EXPECT_EQ(takeEvents().size(), 20u);
}

// The estimate depends on the picture size relative to dwRefPixels: 320x180 is a quarter of
// 640x360, and log(0.25) * 0.894 + 5.0355 = 3.796. The text rounds that to "3.8", while the
// recorded value is cut to 379.
TEST_F(MvdwNtfy, SentQualityEstimate)
{
    struct Case {
        const char *cdc;
        uint32_t w, h, br, qp;
        const char *spmos, *psnrText;
        int q0;
    };
    // Reference 640x360: log(1) gives 5.0355, clamped to 5; a quarter 3.796.
    const Case cases[] = {
        {"H264", 640, 360, 500, 30, "5.0", "37.50", 500},
        {"H264-SVC", 320, 180, 500, 30, "3.8", "36.58", 379},
        {"H264", 320, 180, 0, 30, "0.0", "36.58", 0}, // no bit rate: out of the mean
        {"VP9", 320, 180, 400, 40, "3.8", "42.00", 379},
        {"AV1", 320, 180, 400, 40, "3.8", "0.00", 379},
        {"VP8", 320, 180, 400, 40, "0.0", "0.00", 0},
    };
    s_->stAcc.dwRefPixels = 640 * 360;
    uint32_t folded = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cdc);
        s_->pcSendCdc = c.cdc;
        ST_MVDW_EVNT_STAT sz = stat();
        sz.dwWidth = c.w, sz.dwHeight = c.h;
        // The rate notice carries no size, so the size has to be posted first for the estimate to
        // use. The values this records are dropped, to keep the comparison below to the rate
        // notice.
        post(12, sz);
        e_->take();
        ST_MVDW_EVNT_STAT e = stat();
        // Four layer rates sit in one word, six bits apart with the first on top. 15 and 7 come
        // out as "[15|7|0|0]" in the sent text and as their sum, v6=22.
        e.dwValue = (15u << 18) | (7u << 12);
        e.dwBitrate = c.br;
        e.dwTargetBr = 600;
        e.dwRealQp = c.qp;
        e.dwAvgQp = 28;
        e.dwSliCount = 2;
        e.dwKeyFrames = 3;
        e.dwEncodeTime = 301;
        post(9, e);
        EXPECT_EQ(row(s_->pcStatText, 15), c.spmos);
        EXPECT_EQ(row(s_->pcStatText, 16), c.psnrText);
        EXPECT_EQ(e_->take(), (Strs{"v6=22", "v8=301", "e213:301", "v0=" + std::to_string(c.q0)}));
        folded += c.q0 > 0;
    }
    // Four of the six cases count: one at 5 and three at q = 3.796, so the mean is (5 + 3 * 3.796)
    // / 4 = 4.097. Cases with an estimate of 0 must stay out, or they would pull the mean down.
    EXPECT_EQ(s_->stAcc.dwSentQualityCnt, folded);
    const double q = std::log(0.25) * 0.894 + 5.0355;
    EXPECT_NEAR(s_->stAcc.fSentQualityAvg, (5 + 3 * q) / 4, 1e-5);
    EXPECT_EQ(row(s_->pcStatText, 6), "15/0/2");
    EXPECT_EQ(row(s_->pcSentStat, 4), "[15|7|0|0]/3");
    EXPECT_EQ(row(s_->pcStatText, 9), "400/600");
    EXPECT_EQ(row(s_->pcSentStat, 6), "400/600");
    EXPECT_EQ(row(s_->pcStatText, 13), "28");
    EXPECT_EQ(row(s_->pcSentStat, 8), "301");

    // The engine's PSNR when the codec asks for it.
    s_->pcSendCdc = "H264";
    s_->bCalcPsnr = 1;
    ST_MVDW_EVNT_STAT e = stat();
    e.dwBitrate = 100;
    e.dPsnr = 41.236;
    post(9, e);
    EXPECT_EQ(row(s_->pcStatText, 16), "41.24");
}

// The wait shortens as the received bit rate rises: 6 s below 300, 5 s from 300 to 499, 4 s from
// 500. Each limit is tried one second short and exactly on it.
TEST_F(MvdwNtfy, RenderStallAsksForAKeyFrameAfterItsThreshold)
{
    struct Case {
        uint32_t br;
        int secs;
        bool asked;
    };
    const Case cases[] = {
        {299, 5, false}, {299, 6, true}, {300, 4, false}, {300, 5, true},
        {499, 4, false}, {499, 5, true}, {500, 3, false}, {500, 4, true},
    };
    s_->ucFirMode = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.br) + " " + std::to_string(c.secs));
        ST_MVDW_EVNT_STAT r = stat();
        r.dwBitrate = c.br;
        // This sets the bit rate that chooses the threshold. It must come before the type 27
        // notice, which is the one that makes the check.
        post(8, r);
        r = stat();
        r.dwValue = 15;
        post(15, r); // a frame now
        r.dwValue = 0;
        post(15, r); // then none
        clock_.advanceMs(c.secs * 1000);
        vie_->take();
        uint32_t before = s_->dwKeyReqCount;
        post(27, stat());
        EXPECT_EQ(vie_->take(), c.asked ? Strs{"RequestKeyFrame(3)"} : Strs{});
        EXPECT_EQ(s_->dwKeyReqCount, before + (c.asked ? 1 : 0));
    }
    // Not while frames come, nor with the flag, reliable UDP, FIR off, or a low rate.
    const std::function<void()> blockers[] = {
        [&] { s_->dwZeroFrTicks = 0; },
        [&] { s_->bRUdp = 1; },
        [&] { s_->ucFirMode = 0; },
        [&] { s_->dwLastRecvBr = 20; },
    };
    for (const auto &b : blockers) {
        s_->dwZeroFrTicks = 1, s_->bRUdp = 0, s_->ucFirMode = 1, s_->dwLastRecvBr = 800;
        // The last frame is put 100 s back, far past the longest threshold, and all other
        // conditions are reset each round, so the one blocker applied next is all that can hold
        // the request back.
        s_->tLastRecvFrame = clock_.nowMs() / 1000 - 100;
        b();
        post(27, stat());
        EXPECT_TRUE(vie_->take().empty());
    }
    s_->dwZeroFrTicks = 1, s_->bRUdp = 0, s_->ucFirMode = 1, s_->dwLastRecvBr = 800;
    ST_MVDW_EVNT_STAT f = stat();
    // The flag in the notice suppresses the request for that notice alone: the next one, with the
    // stream's state unchanged, asks for the key frame.
    f.dwFirFlag = 1;
    post(27, f);
    EXPECT_TRUE(vie_->take().empty());
    post(27, stat());
    EXPECT_EQ(vie_->take(), Strs{"RequestKeyFrame(3)"});
}

TEST_F(MvdwNtfy, RenderStartFollowsRenderRatesOnlyWithAListener)
{
    ST_MVDW_EVNT_STAT r = stat();
    r.dwValue = 12;
    post(15, r);
    EXPECT_EQ(s_->tRecvReport, 0); // nobody listens: not even stamped
    EXPECT_EQ(s_->bRecvReported, 0u);
    EXPECT_EQ(row(s_->pcStatText, 32), "12");
    EXPECT_EQ(row(s_->pcRecvStat, 5), "12");
    EXPECT_EQ(e_->take(), Strs{"v12=12"});
    listen();
    const struct {
        int advanceMs;
        Strs events;
    } steps[] = {
        {0, {"15/144/1", "17/12/1"}}, {2000, {"15/144/1"}}, {2000, {"15/144/1"}},
        {3000, {"15/144/1", "17/12/1"}}, {1000, {"15/144/1"}},
    };
    for (const auto &st : steps) {
        clock_.advanceMs(st.advanceMs);
        post(15, r);
        EXPECT_EQ(takeEvents(), st.events);
    }
    // Six rates of 12 make 72: the one posted before anybody listened is counted as well, so the
    // statistics do not depend on a listener.
    EXPECT_EQ(s_->stAcc.dwRenderFrCnt, 6u);
    EXPECT_EQ(s_->stAcc.dwRenderFrSum, 72u);
}

TEST_F(MvdwNtfy, FilePlayBeginRendersAndEndDetachesOnlyThePlayer)
{
    listen();
    capturer(8193, "/tmp/clip.mp4");
    s_->adwCaptureId[0] = 8193;
    s_->adwCaptureId[1] = 4097;
    s_->aucCaptureKind[1] = 2;
    // Builds header, gap and name in one heap block, with pcName pointing into the block itself.
    // It comes from calloc because HandleNotice takes the block over and frees it. The length
    // counts the terminator: "/tmp/clip.mp4" takes 14 bytes, so 24 + 14 = 38 for type 6 and 32 +
    // 14 = 46 for type 7.
    auto fileObj = [](uint32_t type, size_t head, uint32_t id, const char *name) {
        size_t n = head + std::strlen(name) + 1;
        auto *o = static_cast<char *>(std::calloc(1, n));
        ST_MVD_EVNT h{type, static_cast<uint32_t>(n), id};
        std::memcpy(o, &h, sizeof(h));
        const char *copy = std::strcpy(o + head, name);
        std::memcpy(o + offsetof(ST_MVDW_EVNT_FILE, pcName), &copy, sizeof(copy));
        return static_cast<void *>(o);
    };
    // An unknown file id: delivered, stream 0, nothing rendered.
    e_->HandleNotice(6, fileObj(6, 24, 8200, "x"), nullptr, 0);
    EXPECT_EQ(takeEvents(), Strs{"6/26/0"});
    EXPECT_TRUE(vie_->take().empty());
    e_->HandleNotice(6, fileObj(6, 24, 8193, "/tmp/clip.mp4"), nullptr, 0);
    EXPECT_EQ(takeEvents(), Strs{"6/38/0"});
    EXPECT_EQ(vie_->take(), (Strs{"AddRenderer(8193,1,0,0,0,1,1)", "SetRenderUniqueId(8193,/tmp/clip.mp4)",
                                  "StartRender(8193)"}));
    e_->HandleNotice(7, fileObj(7, 32, 8193, "/tmp/clip.mp4"), nullptr, 0);
    EXPECT_EQ(takeEvents(), Strs{"7/46/1"});
    // The order matters: the channel stops sending the file first, then its renderer is stopped
    // and removed, and the player goes last. Then the capture list closes up, the camera moving
    // from slot 1 to slot 0 together with its kind.
    EXPECT_EQ(vie_->take(), (Strs{"StopSendFileOnChannel(3,8193)", "StopRender(8193)", "RemoveRenderer(8193)",
                                  "StopPlayFile(8193)"}));
    EXPECT_EQ(s_->adwCaptureId[0], 4097u); // the camera stays attached
    EXPECT_EQ(s_->aucCaptureKind[0], 2);
    EXPECT_EQ(s_->adwCaptureId[1], 0u);
    // Heap records without a stream are still freed (the sanitizer build checks).
    e_->HandleNotice(24, std::calloc(1, sizeof(ST_MVDW_EVNT_RTCP_APP)), nullptr, 0);
    auto *app = static_cast<ST_MVDW_EVNT_RTCP_APP *>(std::calloc(1, sizeof(ST_MVDW_EVNT_RTCP_APP) + 4));
    app->stHdr.dwStrmId = 3;
    app->wLen = 4;
    e_->HandleNotice(24, app, nullptr, 0);
    EXPECT_EQ(takeEvents(), Strs{"24/36/1"});
}

TEST_F(MvdwNtfy, RemoteZoomRepliesOnlyWhereAllowedAndNeverEchoes)
{
    listen();
    // The three sub types count up from this id: 40 is a request, 41 the answer with the region in
    // force, 42 the acknowledgement. A region is x, y and size in bytes of 1/255, so 63, 63, 127
    // clips to 0.247059, 0.247059, 0.498039.
    s_->ucRicExtId = 40;
    // How often a full answer is repeated; it shows as the fourth argument of
    // SetRtpExtApplicationPackets, 1 here and 255 after the change further down.
    s_->ucRicSubId = 1;
    s_->adwCaptureId[0] = 4097;
    auto zoom = [&](uint8_t sub, uint8_t a, uint8_t b, uint8_t c) {
        ST_MVDW_EVNT_EXT_APP e{};
        e.stHdr.dwStrmId = 3;
        e.ucSubType = sub;
        e.ucLen = 3;
        e.aucData[0] = a, e.aucData[1] = b, e.aucData[2] = c;
        post(26, e);
    };
    zoom(40, 63, 63, 127); // remote zoom off: the camera stays as it is
    EXPECT_TRUE(vie_->take().empty());
    s_->dwRicEnable = 1;
    zoom(40, 63, 63, 127);
    EXPECT_EQ(vie_->take(), (Strs{"SetClipping(4097,0.247059,0.247059,0.498039,1)",
                                  "SetRtpExtApplicationPackets(3,41,3f3f7f,1,0)"}));
    clock_.advanceMs(50);
    zoom(40, 63, 63, 127); // within 100 ms: clipped, no second reply
    EXPECT_EQ(vie_->take(), Strs{"SetClipping(4097,0.247059,0.247059,0.498039,1)"});
    clock_.advanceMs(100);
    // The engine refuses the clipping and reports a size of 0.5 instead. The answer carries that
    // size, not the requested one: 0.5 * 255 rounds to 128, hex 80, where the request had 7f.
    vie_->fail["SetClipping"] = -1;
    vie_->outs["SetClipping#2"] = 0.5;
    zoom(40, 63, 63, 127);
    EXPECT_EQ(vie_->take(), (Strs{"SetClipping(4097,0.247059,0.247059,0.498039,1)",
                                  "SendApplicationDefinedRTPExtension(3,41,3f3f80,1)"}));
    EXPECT_TRUE(takeEvents().empty());

    clock_.advanceMs(200);
    // An answer does two things: it takes our request (40) off the packets, last argument 0, and
    // puts the acknowledgement (42) with the same three bytes on, last argument 1.
    zoom(41, 10, 20, 200); // the peer's region
    EXPECT_EQ(vie_->take(), (Strs{"SendApplicationDefinedRTPExtension(3,40,0a14c8,0)",
                                  "SendApplicationDefinedRTPExtension(3,42,0a14c8,1)"}));
    EXPECT_NEAR(s_->fZoomSize, 200 / 255.0, 1e-6);
    clock_.advanceMs(200);
    zoom(41, 10, 20, 200); // the same region: no answer, no second event
    EXPECT_TRUE(vie_->take().empty());
    EXPECT_EQ(takeEvents(), Strs{"26/28/1"});
    clock_.advanceMs(200);
    zoom(42, 1, 2, 3); // a late acknowledgement of a region we no longer answer
    EXPECT_TRUE(vie_->take().empty());
    zoom(42, 63, 63, 128); // that of our answer: its repeats end
    EXPECT_EQ(vie_->take(), Strs{"SendApplicationDefinedRTPExtension(3,41,3f3f80,0)"});
    // A sub type outside 40 to 42 is no part of the exchange and goes to the callback as an
    // ordinary event.
    zoom(7, 1, 2, 3); // not ours
    EXPECT_EQ(takeEvents(), Strs{"26/28/1"});
    EXPECT_EQ(s_->dwZoomState, 1u);

    // The peer's acknowledgement often comes within the reply gap of our
    // answer: it still ends the answer's repeats (else all 255 go out).
    vie_->fail.erase("SetClipping");
    vie_->outs.erase("SetClipping#2");
    clock_.advanceMs(200);
    zoom(40, 0, 0, 255);
    EXPECT_EQ(vie_->take(),
              (Strs{"SetClipping(4097,0,0,1,1)", "SetRtpExtApplicationPackets(3,41,0000ff,1,0)"}));
    clock_.advanceMs(20);
    zoom(42, 0, 0, 255);
    EXPECT_EQ(vie_->take(), Strs{"SendApplicationDefinedRTPExtension(3,41,0000ff,0)"});
    // A new region within the gap ends our request's repeats; only the
    // acknowledgement waits for the gap, and the region's next repeat.
    zoom(41, 1, 2, 3);
    EXPECT_EQ(vie_->take(), Strs{"SendApplicationDefinedRTPExtension(3,40,010203,0)"});
    clock_.advanceMs(100);
    zoom(41, 1, 2, 3);
    EXPECT_EQ(vie_->take(), Strs{"SendApplicationDefinedRTPExtension(3,42,010203,1)"});
    EXPECT_TRUE(takeEvents().empty());
    // A request made before the acknowledgement went stays on the packets
    // when another copy of the answer comes.
    zoom(41, 4, 5, 6);
    EXPECT_EQ(vie_->take(), Strs{"SendApplicationDefinedRTPExtension(3,40,040506,0)"});
    ASSERT_EQ(e_->RicSetParm(s_->dwId, 0.5f, 0.5f, 2, 0, 0), 0);
    vie_->take();
    zoom(41, 4, 5, 6);
    EXPECT_TRUE(vie_->take().empty());
    clock_.advanceMs(100);

    // Copies of a request that come after the peer acknowledged our answer
    // get one answer packet each, whether the clipping counts as unchanged
    // or (the whole picture) as changed, not another 255; before the
    // acknowledgement they get none; a new region gets the full repeats.
    s_->ucRicSubId = 255;
    clock_.advanceMs(200);
    zoom(40, 0, 0, 255);
    EXPECT_EQ(vie_->take(), (Strs{"SetClipping(4097,0,0,1,1)", "SendApplicationDefinedRTPExtension(3,41,0000ff,1)"}));
    vie_->fail["SetClipping"] = -1; // unchanged
    clock_.advanceMs(200);
    zoom(40, 0, 0, 255);
    EXPECT_EQ(vie_->take(), (Strs{"SetClipping(4097,0,0,1,1)", "SendApplicationDefinedRTPExtension(3,41,0000ff,1)"}));
    vie_->fail.erase("SetClipping");
    clock_.advanceMs(200);
    zoom(40, 63, 63, 127);
    EXPECT_EQ(vie_->take(), (Strs{"SetClipping(4097,0.247059,0.247059,0.498039,1)",
                                  "SetRtpExtApplicationPackets(3,41,3f3f7f,255,0)"}));
    vie_->fail["SetClipping"] = -1;
    clock_.advanceMs(200);
    zoom(40, 63, 63, 127); // not yet acknowledged: the answer is still on its repeats
    EXPECT_EQ(vie_->take(), Strs{"SetClipping(4097,0.247059,0.247059,0.498039,1)"});
    zoom(42, 63, 63, 127);
    EXPECT_EQ(vie_->take(), Strs{"SendApplicationDefinedRTPExtension(3,41,3f3f7f,0)"});
    clock_.advanceMs(200);
    zoom(40, 63, 63, 127);
    EXPECT_EQ(vie_->take(), (Strs{"SetClipping(4097,0.247059,0.247059,0.498039,1)",
                                  "SendApplicationDefinedRTPExtension(3,41,3f3f7f,1)"}));
}

TEST_F(MvdwNtfy, RequestLevelReachesTheStreamsCallback)
{
    // Static because the callback is a plain function pointer and its lambda cannot capture. They
    // are reset by hand, since a repeated run of the test would find the old counts.
    static int calls, seen;
    calls = seen = 0;
    s_->pfnRequestLvl = [](void *cookie, ST_MVD_LEVEL_ITEM *items, int n) {
        calls++;
        seen = n == 2 && cookie == &calls && items[1].iLevel == 5;
        return 0;
    };
    s_->pRequestLvlCookie = &calls;
    ST_MVD_LEVEL_ITEM items[2] = {{3, 1, nullptr}, {4, 5, nullptr}};
    // For this type the pointer argument is no address but the stream's id, and the items travel
    // in the data argument, 2 * sizeof giving n = 2. Id 9 has no stream, so the second notice must
    // not reach the callback.
    e_->HandleNotice(32, reinterpret_cast<void *>(static_cast<size_t>(s_->dwId)), items, sizeof(items));
    e_->HandleNotice(32, reinterpret_cast<void *>(size_t{9}), items, sizeof(items));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, 1);
}


// The layer's own task: observers called on engine threads post, the task
// handles and delivers, while API threads read the texts under the layer's lock.
NtfyEngine *g_taskEng = nullptr;

// The layer creates and deletes its engine through this table. The entries are plain functions, so
// the test gets at the engine through g_taskEng, which is set in pfnInit and cleared again when
// the engine is deleted.
void fillNtfy(ST_MVD_FUNC_TBL *t)
{
    t->pfnInit = [] {
        ST_MVDW_MGR *m = Mvdw_LocateMgr();
        if (!m)
            return MVD_ERR_NO_ENV;
        m->pEngine = g_taskEng = new NtfyEngine(new NtfyVie);
        return 0;
    };
    t->pfnDestroy = [] {
        if (ST_MVDW_MGR *m = Mvdw_LocateMgr()) {
            delete m->pEngine;
            m->pEngine = nullptr;
        }
        g_taskEng = nullptr;
        return 0;
    };
}

class MvdwNtfyTask : public wexo::test::MvcLayerTest {
protected:
    // Calls MmeTest::SetUp and not that of its direct base, so that the table is filled in before
    // Mvd_TaskStart, which runs pfnInit. Filled later, it would leave g_taskEng null.
    void SetUp() override
    {
        MmeTest::SetUp();
        startLayer(nullptr);
        Mvdw_SetTblFill(fillNtfy);
        Mvd_CfgLocate()->ucInitCount = 0;
        ASSERT_EQ(Mvd_TaskStart(), 0);
        ASSERT_NE(g_taskEng, nullptr);
        takeEvents();
    }
    void TearDown() override
    {
        {
            ST_MVD_ENV *env = Mvd_EnvLocate();
            // The task still runs here, so the streams are returned under the layer's lock. The
            // lock is released before Mvd_TaskStop, which has to let the task finish.
            Zos_MutexLock(&env->stMutex);
            if (ST_MVDW_MGR *m = Mvdw_LocateMgr())
                for (ST_MVDW_STRM &s : m->astStrm)
                    if (s.bInUse)
                        Mvdw_StrmPut(&s);
            Zos_MutexUnlock(&env->stMutex);
        }
        Mvd_TaskStop();
        Mvdw_SetTblFill(nullptr);
        stopLayer();
        MmeTest::TearDown();
    }
};

TEST_F(MvdwNtfyTask, EngineThreadNoticesMeetTextReaders)
{
    ST_MVDW_STRM *s;
    {
        ST_MVD_ENV *env = Mvd_EnvLocate();
        Zos_MutexLock(&env->stMutex);
        s = Mvdw_StrmGet();
        s->iChnId = 3;
        s->pcSendCdc = "H264";
        s->stAcc.dwRefPixels = 640 * 360;
        Zos_MutexUnlock(&env->stMutex);
    }
    // Registered before the threads start: a size notice handled without a callback would never be
    // counted, and the threads pace themselves by that count.
    ASSERT_EQ(g_taskEng->EvntAddCallback(1, onEvent, 0xFFFFFFFFu), 0);
    constexpr int kPerThread = 300;
    std::atomic<bool> done{false};
    // A full queue drops a notice: the engine threads keep a few in flight.
    std::atomic<int> posted{0};
    auto delivered12 = [&] {
        std::lock_guard<std::mutex> g(g_evMu);
        int n = 0;
        for (const Delivered &d : g_events)
            n += d.type == 12 && d.len == 144 && d.strm == s->dwId;
        return n;
    };
    std::vector<std::thread> engine;
    for (int t = 0; t < 3; t++)
        engine.emplace_back([&, t] {
            const uint8_t rates[4] = {15, 0, 0, 0};
            MvdwVideoEngine *e = g_taskEng;
            for (int i = 0; i < kPerThread; i++) {
                // Goes on once at most 8 size notices are undelivered. The three threads may pass
                // the check together, so up to 11 can be under way. On a time-out the ASSERT
                // leaves just this thread's function, and the wait for all events after the joins
                // then fails.
                ASSERT_TRUE(wexo::test::waitFor([&] { return delivered12() + 8 >= posted.load(); }));
                posted++;
                e->SendCodecSize(3, 640 + t, 360);
                e->IncomingRate(3, 25, 800 + i, 1, 5);
                e->OutgoingRate(3, rates, 500, 28, 30, 0);
            }
        });
    std::thread reader([&] {
        ST_MVD_ENV *env = Mvd_EnvLocate();
        while (!done.load()) {
            // The rows are copied under the lock and checked after it is released, because a
            // failing ASSERT returns at once and would otherwise leave the mutex locked and the
            // task stuck.
            Zos_MutexLock(&env->stMutex);
            std::string row7 = row(s->pcStatText, 7), br = row(s->pcRecvStat, 2);
            Zos_MutexUnlock(&env->stMutex);
            // The widths are 640 to 642 and the bit rates 800 to 1099, so a whole row begins with
            // 64, and a whole rate with 8, 9 or 1. Before the first notice both read "N/A".
            ASSERT_TRUE(row7 == "N/A" || row7.rfind("64", 0) == 0) << row7;
            ASSERT_TRUE(br == "N/A" || br.rfind("8", 0) == 0 || br.rfind("9", 0) == 0 || br.rfind("1", 0) == 0)
                << br;
        }
    });
    for (auto &t : engine)
        t.join();
    // Every send-size notice arrives as event 12.
    EXPECT_TRUE(wexo::test::waitFor([&] { return delivered12() == 3 * kPerThread; }));
    done = true;
    reader.join();
    ST_MVD_ENV *env = Mvd_EnvLocate();
    // The rate notices posted after the last size notice may still be queued.
    EXPECT_TRUE(wexo::test::waitFor([&] {
        Zos_MutexLock(&env->stMutex);
        const bool all = s->stAcc.dwDecodeCnt == 3u * kPerThread && s->stAcc.dwSentQualityCnt == 3u * kPerThread;
        Zos_MutexUnlock(&env->stMutex);
        return all;
    }));
    Zos_MutexLock(&env->stMutex);
    // Repeats the condition of the wait, so that a time-out reports the counts actually reached.
    EXPECT_EQ(s->stAcc.dwDecodeCnt, 3u * kPerThread);
    EXPECT_EQ(s->stAcc.dwSentQualityCnt, 3u * kPerThread);
    // The sizes are equal to the reference or slightly larger, so the estimate is at least 5.0355
    // and is clamped to 5 whichever thread's size came last.
    EXPECT_EQ(row(s->pcStatText, 15), "5.0");
    Zos_MutexUnlock(&env->stMutex);
    takeEvents();
}

} // namespace

} // namespace mvdw_ntfy_test
