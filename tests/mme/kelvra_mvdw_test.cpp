// The video stream's quality-event recorder: reader registrations, the
// event classes each reader level sees, 5 s de-duplication and 10 s eviction
// on a fake wall clock, what a reader has already seen, subscribers, key
// names for camera and screen streams, the one-token status text, the
// fragments read back by Python's json, threads, and the table slots.
// wexo:sanitize
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mme/kelvra_mvdw.h"
#include "mme/mvd.h"
#include "mme/mvdw.h"
#include "mme/mvdw_engine.h"
#include "tests/mme/mme_test_env.h"
#include "tests/mme/mvdw_double.h"

namespace kelvra_mvdw_test {

namespace {

using wexo::test::lastErr;
using wexo::test::runPython;

std::atomic<int64_t> g_now{1700000000000};
int64_t fakeNow() { return g_now.load(); }

int record(KelvraMvdw &k, int code, int extra = -1, bool skip = false)
{
    const int keys[3] = {extra == -1 ? -1 : -2, 0, 0};
    const int values[3] = {0, code, extra};
    return k.KelvraRecord(keys, values, extra == -1 ? 2 : 3, skip);
}

// Each line parsed by Python's json as an object and written back compactly
// in its member order: equal to the input only when it is valid JSON.
std::vector<std::string> pyRoundTrip(const std::vector<std::string> &frags)
{
    std::string in;
    for (const auto &f : frags)
        in += "{" + f + "}\n";
    auto r = runPython("import json,sys\n"
                       "for l in sys.stdin:\n"
                       "    print(json.dumps(json.loads(l), separators=(',', ':')))\n",
                       {}, in);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> out;
    size_t p = 0, q;
    while ((q = r.out.find('\n', p)) != std::string::npos) {
        out.push_back(r.out.substr(p, q - p));
        p = q + 1;
    }
    return out;
}

std::vector<std::string> braced(const std::vector<std::string> &frags)
{
    std::vector<std::string> out;
    for (const auto &f : frags)
        out.push_back("{" + f + "}");
    return out;
}

class KelvraVideo : public wexo::test::MmeTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        ASSERT_EQ(Mme_Start(), 0); // the last error
        g_now = 1700000000000;
        k_.SetClock(fakeNow);
    }
    void metric(int key, int v) { EXPECT_EQ(k_.KelvraRecord(&key, &v, 1, false), 1); }
    std::string fetch(int level, int flags, int id)
    {
        const char *t = k_.GetKelvraData(level, flags, id);
        return t ? t : "(null)";
    }
    bool logged(const std::string &text, uint32_t level) const
    {
        for (const auto &l : log_.lines())
            if (l.text.find(text) != std::string::npos && l.level == level)
                return true;
        return false;
    }
    KelvraMvdw k_{5};
};

TEST_F(KelvraVideo, RegistrationsAndReaderIds)
{
    for (int i = 1; i <= 10; i++)
        EXPECT_EQ(k_.KelvraRegister(false), i);
    EXPECT_EQ(k_.KelvraRegister(false), -22126);
    k_.KelvraDeregister(11); // ignored
    EXPECT_EQ(fetch(2, 3, 10), "");
    k_.KelvraDeregister(0);
    EXPECT_EQ(fetch(2, 3, 0), ""); // slot 0 stays
    EXPECT_EQ(fetch(2, 3, 4), "(null)");
    auto e = lastErr();
    EXPECT_EQ(e.code, "22001B07.");
    EXPECT_EQ(e.msg, "GetKelvraData(2, 3, 4): not register");
    EXPECT_EQ(fetch(1, 2, 11), "(null)");
    EXPECT_EQ(lastErr().msg, "GetKelvraData(1, 2, 11): invalid id");
    EXPECT_EQ(fetch(1, 2, -1), "(null)");
    EXPECT_EQ(k_.KelvraRegister(true), 0);
    EXPECT_EQ(fetch(2, 3, 7), "");
    k_.KelvraDeregister(7);
    EXPECT_EQ(fetch(2, 3, 7), "(null)");
    EXPECT_EQ(k_.KelvraRegister(false), 7);
}

// An error, a warning with extra information and an information event, read
// by three readers at levels 0, 1, 2, then again after newer events.
TEST_F(KelvraVideo, ReaderLevelsAndWhatEachHasSeen)
{
    metric(6, 15);
    const int64_t t = g_now;
    EXPECT_EQ(record(k_, 213), 1);
    EXPECT_EQ(record(k_, 221, 3), 1);
    EXPECT_EQ(record(k_, 300), 1);
    const std::string ts = std::to_string(t);
    const std::string e213 = "{\"event_code\":\"E213\",\"timestamp\":" + ts + "}";
    const std::string w221 = "{\"event_code\":\"W221\",\"extend_info\":3,\"timestamp\":" + ts + "}";
    const std::string i300 = "{\"event_code\":\"I300\",\"timestamp\":" + ts + "}";
    for (int i = 1; i <= 3; i++)
        ASSERT_EQ(k_.KelvraRegister(false), i);
    struct Case {
        int level, flags, id;
        std::string want;
    } cases[] = {
        {0, 3, 1, "\"ce_event_vid\":[" + e213 + "]"},
        {1, 3, 2, "\"ce_event_vid\":[" + e213 + "," + w221 + "]"},
        {2, 1, 3, "\"cs_v_fps\":15"}, // metrics only: the reader's events stay new
        {2, 3, 3, "\"cs_v_fps\":15,\"ce_event_vid\":[" + e213 + "," + w221 + "," + i300 + "]"},
        {2, 3, 3, "\"cs_v_fps\":15,\"ce_event_vid\":[]"}, // second fetch
        {1, 3, 0, "\"ce_event_vid\":[" + e213 + "," + w221 + "]"},
    };
    std::vector<std::string> got;
    for (const Case &c : cases) {
        got.push_back(fetch(c.level, c.flags, c.id));
        EXPECT_EQ(got.back(), c.want) << c.level << " " << c.flags << " " << c.id;
    }
    EXPECT_EQ(pyRoundTrip(got), braced(got));

    // An event recorded in the millisecond of a fetch reaches the next one.
    g_now += 1;
    EXPECT_EQ(record(k_, 301), 1);
    EXPECT_EQ(fetch(2, 2, 3), "\"ce_event_vid\":[{\"event_code\":\"I301\",\"timestamp\":" +
                                  std::to_string(t + 1) + "}]");
    EXPECT_EQ(record(k_, 302), 1);
    EXPECT_EQ(fetch(2, 2, 3), "\"ce_event_vid\":[{\"event_code\":\"I302\",\"timestamp\":" +
                                  std::to_string(t + 1) + "}]");
}

TEST_F(KelvraVideo, ScreenStreamNamesAndTheExampleFragment)
{
    metric(6, 15);
    EXPECT_EQ(record(k_, 221, 3), 1);
    const std::string camera = fetch(2, 3, 0);
    k_.SetScreen(true);
    EXPECT_EQ(record(k_, 212), 1);
    const std::string screen = fetch(2, 3, 0);
    const std::string ts = std::to_string(g_now.load());
    EXPECT_EQ(camera, "\"cs_v_fps\":15,\"ce_event_vid\":[{\"event_code\":\"W221\",\"extend_info\":3,\"timestamp\":" +
                          ts + "}]");
    EXPECT_EQ(screen, "\"cs_s_fps\":15,\"ce_event_scr\":[{\"event_code\":\"W212\",\"timestamp\":" + ts + "}]");
    EXPECT_EQ(pyRoundTrip({camera, screen}), braced({camera, screen}));
}

TEST_F(KelvraVideo, RepeatsWithinFiveSecondsAndAFullListWithinTen)
{
    struct Dup {
        bool skip;
        int gapMs, second;
    } dups[] = {{true, 5000, 0}, {true, 5001, 1}, {false, 0, 1}};
    for (const Dup &d : dups) {
        KelvraMvdw k(6);
        k.SetClock(fakeNow);
        log_.clear();
        EXPECT_EQ(record(k, 221, -1, d.skip), 1);
        g_now += d.gapMs;
        EXPECT_EQ(record(k, 221, -1, d.skip), d.second) << d.skip << " " << d.gapMs;
        EXPECT_EQ(logged("0 = ULMA: event_code 221.", ZOS_LOG_LEVEL_WARN), d.second == 0);
        std::string all = k.GetKelvraData(2, 2, 0);
        EXPECT_EQ(all.find("W221") != all.rfind("W221"), d.second == 1);
    }
    struct Full {
        int ageMs, stored;
    } fulls[] = {{11000, 1}, {10001, 1}, {10000, 0}, {9000, 0}};
    for (const Full &f : fulls) {
        KelvraMvdw k(6);
        k.SetClock(fakeNow);
        const int64_t t0 = g_now;
        EXPECT_EQ(record(k, 1000), 1);
        for (int i = 1; i < 128; i++) {
            g_now = t0 + 5000;
            EXPECT_EQ(record(k, 1000 + i), 1);
        }
        g_now = t0 + f.ageMs;
        log_.clear();
        EXPECT_EQ(record(k, 2000, 7), f.stored) << f.ageMs;
        EXPECT_EQ(logged(std::to_string(f.stored) + " = ULMA: event_code 2000, extend_info 7.", ZOS_LOG_LEVEL_INFO),
                  true);
        std::string all = k.GetKelvraData(2, 2, 0);
        EXPECT_EQ(all.find("I1000\"") != std::string::npos, f.stored == 0);
        EXPECT_EQ(all.find("I2000\"") != std::string::npos, f.stored == 1);
        EXPECT_NE(all.find("I1127\""), std::string::npos);
    }
    EXPECT_EQ(record(k_, 213), 1);
    EXPECT_TRUE(logged("1 = ULMA: event_code 213.", ZOS_LOG_LEVEL_ERROR));
}

struct Call {
    unsigned long cookie;
    int code;
    std::string text;
    int len;
};
std::vector<Call> g_calls;
void onEvent(unsigned long cookie, int code, const char *text, int len)
{
    g_calls.push_back({cookie, code, text ? text : "(null)", len});
}

TEST_F(KelvraVideo, Subscribers)
{
    g_calls.clear();
    EXPECT_EQ(k_.KelvraSetCallback(0, onEvent, true, true), MVD_ERR_PARM);
    EXPECT_EQ(k_.KelvraSubscribeEvent(1, 300), -22129);
    EXPECT_EQ(k_.KelvraUnsubscribeEvent(1, 300), -22129);
    EXPECT_EQ(k_.KelvraSetCallback(1, onEvent, false, true), 0); // warnings
    EXPECT_EQ(k_.KelvraSetCallback(2, onEvent, true, false), 0); // errors
    EXPECT_EQ(k_.KelvraSetCallback(3, onEvent, false, false), 0);
    EXPECT_EQ(k_.KelvraSubscribeEvent(3, 0), MVD_ERR_PARM);
    EXPECT_EQ(k_.KelvraSubscribeEvent(0, 300), MVD_ERR_PARM);
    EXPECT_EQ(k_.KelvraUnsubscribeEvent(0, 300), MVD_ERR_PARM);
    EXPECT_EQ(k_.KelvraSubscribeEvent(3, 300), 0);
    EXPECT_EQ(k_.KelvraSubscribeEvent(3, 212), 0);
    record(k_, 212, 45);
    record(k_, 213);
    record(k_, 300);
    record(k_, 301);
    EXPECT_EQ(k_.KelvraUnsubscribeEvent(3, 300), 0);
    record(k_, 300);
    // Delivered before the list decides: a repeat that is not stored still calls.
    record(k_, 213, -1, true);
    EXPECT_EQ(k_.KelvraSetCallback(2, nullptr, false, false), 0);
    record(k_, 213);
    std::vector<std::string> got;
    for (const Call &c : g_calls)
        got.push_back(std::to_string(c.cookie) + ":" + std::to_string(c.code) + ":" + c.text + ":" +
                      std::to_string(c.len));
    EXPECT_EQ(got, (std::vector<std::string>{"1:212:45:2", "3:212:45:2", "2:213:(null):0", "3:300:(null):0",
                                             "2:213:(null):0"}));
}

TEST_F(KelvraVideo, KeyNames)
{
    struct Case {
        int key;
        const char *camera, *screen;
    } cases[] = {{0, "cr_v_smos", "cr_s_smos"},   {2, "cs_v_enc", "cs_s_enc"},
                 {12, "cr_v_rend_fps", "cr_s_rend_fps"}, {15, "cr_v_tmos", "cr_s_tmos"},
                 {16, "rt_tx_bwe", "rt_tx_bwe"},   {23, "rt_rx_jitter", "rt_rx_jitter"},
                 {24, "unknown:24", "unknown:24"}, {30, "unknown:30", "unknown:30"},
                 {-1, "unknown:-1", "unknown:-1"}};
    for (const Case &c : cases)
        EXPECT_STREQ(k_.GetStrFromKey(c.key), c.camera);
    k_.SetScreen(true);
    for (const Case &c : cases)
        EXPECT_STREQ(k_.GetStrFromKey(c.key), c.screen);
}

TEST_F(KelvraVideo, MiniText)
{
    // metric 0 smos, 2 encoder, 7 send bitrate, 12 render fps, 15 tmos, 21 loss, 22 rtt
    struct Case {
        int enc, b, t;
        const char *want;
    } cases[] = {
        {1, 800, 4, "V1.0.0C2B800L12R40F15TM4SM3"},
        {13, 0, 0, "V1.0.0C6B0L12R40F15TM0SM3"},
        {4, 500, -1, "V1.0.0C11B500SM3"},
        {9, -1, 4, "V1.0.0L12R40F15TM4"},
        {1, -1, -1, "V1.0.0"},
        {5, 100, -1, "V1.0.0C-5B100SM3"},
        {11, 100, -1, "V1.0.0C-11B100SM3"},
        {14, 100, -1, "V1.0.0C-14B100SM3"},
    };
    for (const Case &c : cases) {
        KelvraMvdw k(9);
        const int keys[7] = {0, 2, 7, 12, 15, 21, 22};
        const int values[7] = {3, c.enc, c.b, 15, c.t, 12, 40};
        EXPECT_EQ(k.KelvraRecord(keys, values, 7, false), 7);
        EXPECT_STREQ(k.GetMiniKelvraData(), c.want) << c.enc << " " << c.b << " " << c.t;
    }
    KelvraMvdw fresh(9);
    EXPECT_STREQ(fresh.GetMiniKelvraData(), "V1.0.0");
}

// The task records while readers fetch; one subscriber ends its own
// subscription from its callback while another thread subscribes. The
// readers hold a lock as the layer's callers do: a text stays valid until
// the next fetch.
std::atomic<int> g_selfCalls{0};
KelvraMvdw *g_k = nullptr;
void unsubscribeSelf(unsigned long cookie, int code, const char *, int)
{
    g_selfCalls++;
    g_k->KelvraUnsubscribeEvent(cookie, code);
}
void countOnly(unsigned long, int, const char *, int) {}

TEST_F(KelvraVideo, RecordsFetchesAndSubscriptionsFromSeveralThreads)
{
    KelvraMvdw k(3); // wall clock: events of one millisecond must not be lost
    g_k = &k;
    g_selfCalls = 0;
    ASSERT_EQ(k.KelvraSetCallback(7, unsubscribeSelf, false, false), 0);
    ASSERT_EQ(k.KelvraSubscribeEvent(7, 212), 0);
    ASSERT_EQ(k.KelvraRegister(false), 1);
    ASSERT_EQ(k.KelvraRegister(false), 2);
    constexpr int kEvents = 100;
    std::atomic<bool> done{false};
    std::mutex layer;
    std::thread task([&] {
        for (int i = 0; i < kEvents; i++) {
            const int key = i % 24, v = i;
            k.KelvraRecord(&key, &v, 1, false);
            record(k, i == 0 ? 212 : 400 + i);
        }
        done = true;
    });
    std::atomic<int> seen[2] = {0, 0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; r++)
        readers.emplace_back([&, r] {
            auto count = [&] {
                std::string t;
                {
                    std::lock_guard<std::mutex> l(layer);
                    t = k.GetKelvraData(2, 3, r + 1);
                }
                for (size_t p = 0; (p = t.find("event_code", p)) != std::string::npos; p++)
                    seen[r]++;
            };
            while (!done)
                count();
            count();
        });
    std::thread subscriber([&] {
        for (int i = 0; !done; i++) {
            k.KelvraSetCallback(9, countOnly, i % 2, true);
            k.KelvraSubscribeEvent(9, 500 + i % 50);
            std::lock_guard<std::mutex> l(layer);
            k.GetMiniKelvraData();
        }
    });
    task.join();
    for (auto &t : readers)
        t.join();
    subscriber.join();
    EXPECT_EQ(seen[0].load(), kEvents);
    EXPECT_EQ(seen[1].load(), kEvents);
    EXPECT_EQ(g_selfCalls.load(), 1);
    record(k, 212);
    EXPECT_EQ(g_selfCalls.load(), 1);
}

// The adapter's operations over stream slots, as the table calls them.
class KelvraVideoSlots : public wexo::test::MmeTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        ASSERT_EQ(Mme_Start(), 0);
        m_ = Mvdw_LocateMgr();
        ASSERT_NE(m_, nullptr);
        a_ = new MvdwVideoEngine(new wexo::test::RecordingVie);
        m_->pEngine = a_;
        Mvdw_FillKelvraSlots(&tbl_);
    }
    void TearDown() override
    {
        for (ST_MVDW_STRM &s : m_->astStrm)
            if (s.bInUse)
                Mvdw_StrmPut(&s);
        m_->pEngine = nullptr;
        delete a_;
        ST_MVD_CFG *c = Mvd_CfgLocate();
        std::free(c->pAdpEnv);
        c->pAdpEnv = nullptr;
        MmeTest::TearDown();
    }
    bool logged(const std::string &text) const
    {
        for (const auto &l : log_.lines())
            if (l.text.find(text) != std::string::npos && l.level == ZOS_LOG_LEVEL_ERROR)
                return true;
        return false;
    }
    ST_MVDW_MGR *m_ = nullptr;
    MvdwVideoEngine *a_ = nullptr;
    ST_MVD_FUNC_TBL tbl_{};
};

TEST_F(KelvraVideoSlots, EachStreamHasItsRecorder)
{
    ST_MVDW_STRM *s = Mvdw_StrmGet();
    ASSERT_NE(s, nullptr);
    ST_MVDW_STRM *s2 = Mvdw_StrmGet();
    ASSERT_NE(s2, nullptr);
    ASSERT_NE(s->pKelvra, nullptr);
    const uint32_t id = s->dwId;
    EXPECT_EQ(tbl_.pfnKelvraRegister(id, 0), 1);
    EXPECT_EQ(tbl_.pfnKelvraRegister(id, 0), 2);
    EXPECT_EQ(tbl_.pfnKelvraRegister(s2->dwId, 0), 1);
    EXPECT_EQ(tbl_.pfnKelvraDeregister(id, 2), 0);
    EXPECT_EQ(tbl_.pfnKelvraRegister(id, 0), 2);
    EXPECT_EQ(tbl_.pfnKelvraDeregister(id, 0xffffffffu), 0); // ignored
    EXPECT_EQ(tbl_.pfnKelvraRegister(id, 1), 0);

    g_calls.clear();
    EXPECT_EQ(tbl_.pfnKelvraSetCallback(id, 0x55, onEvent, false, true), 0);
    EXPECT_EQ(tbl_.pfnKelvraSubscribeEvent(id, 0x55, 300), 0);
    const int key = 7, v = 900;
    s->pKelvra->KelvraRecord(&key, &v, 1, false);
    record(*s->pKelvra, 221, 2);
    record(*s->pKelvra, 300);
    EXPECT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(tbl_.pfnKelvraUnsubscribeEvent(id, 0x55, 300), 0);
    std::string frag = tbl_.pfnGetKelvraData(id, 2, 3, 1);
    EXPECT_EQ(frag.find("\"cs_v_br\":900,\"ce_event_vid\":[{\"event_code\":\"W221\",\"extend_info\":2,"), 0u);
    EXPECT_EQ(tbl_.pfnGetKelvraData(s2->dwId, 2, 3, 1), std::string());
    EXPECT_EQ(tbl_.pfnGetKelvraData(id, 2, 3, 0xffffffffu), nullptr);
    EXPECT_EQ(lastErr().msg, "GetKelvraData(2, 3, -1): invalid id");
    EXPECT_STREQ(tbl_.pfnGetMiniKelvraData(id), "V1.0.0C1B900SM-1");

    // A stream id without a stream.
    const uint32_t none = 999;
    EXPECT_EQ(tbl_.pfnKelvraRegister(none, 0), MVD_ERR_STRM_ID);
    EXPECT_TRUE(logged("KelvraRegister invalid stream id."));
    EXPECT_EQ(tbl_.pfnKelvraDeregister(none, 1), MVD_ERR_STRM_ID);
    EXPECT_EQ(tbl_.pfnKelvraSetCallback(none, 1, onEvent, true, true), MVD_ERR_STRM_ID);
    EXPECT_TRUE(logged("KelvraSetCallback invalid id."));
    EXPECT_EQ(tbl_.pfnKelvraSubscribeEvent(none, 1, 5), MVD_ERR_STRM_ID);
    EXPECT_EQ(tbl_.pfnKelvraUnsubscribeEvent(none, 1, 5), MVD_ERR_STRM_ID);
    EXPECT_TRUE(logged("KelvraUnsubscribeEvent invalid id."));
    EXPECT_EQ(tbl_.pfnGetKelvraData(none, 2, 3, 0), nullptr);
    auto e = lastErr();
    EXPECT_EQ(e.code, "22103B07.");
    EXPECT_EQ(e.msg, "invalid stream id.");
    EXPECT_EQ(tbl_.pfnGetMiniKelvraData(none), nullptr);
    EXPECT_TRUE(logged("GetMiniKelvraData invalid stream id."));

    // Without the video adapter.
    m_->pEngine = nullptr;
    EXPECT_EQ(tbl_.pfnKelvraRegister(id, 0), MVD_ERR_NO_ENGINE);
    EXPECT_EQ(tbl_.pfnGetMiniKelvraData(id), nullptr);
    EXPECT_EQ(lastErr().code, "22005B07.");
    m_->pEngine = a_;
}

// The table takes the two switches as integers: 2 is true, 0 false.
TEST_F(KelvraVideoSlots, CallbackSwitchesArriveAsBooleans)
{
    ST_MVDW_STRM *s = Mvdw_StrmGet();
    ASSERT_NE(s, nullptr);
    g_calls.clear();
    EXPECT_EQ(tbl_.pfnKelvraSetCallback(s->dwId, 0x66, onEvent, 2, 0), 0);
    record(*s->pKelvra, 212); // a warning
    record(*s->pKelvra, 213); // an error
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].code, 213);
    EXPECT_EQ(g_calls[0].cookie, 0x66u);
}

} // namespace

} // namespace kelvra_mvdw_test
