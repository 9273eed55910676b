// The voice stream's quality recorder: reader registrations, keyed values
// (measurements on every fetch, settings once per change), events with their
// 5 s de-duplication and 10 s eviction on a fake wall clock, what each reader
// has already seen, the subscribers' callbacks, the fragments read back by
// json-c, and the six operations through the voice C API.
// wexo:sanitize
#include <json-c/json.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mme/kelvra_mvcw.h"
#include "tests/mme/mme_test_env.h"

namespace {

using wexo::test::MmeTest;
using wexo::test::MvcLayerTest;

std::atomic<int64_t> g_now{1700000000000};
int64_t fakeNow() { return g_now.load(); }

std::string lastMsg()
{
    char code[MME_LASTERR_CODE_LEN] = {}, msg[MME_LASTERR_MSG_LEN] = {};
    Mme_GetLastError(code, msg);
    return std::string(code) + " " + msg;
}

class Kelvra : public MmeTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        g_now = 1700000000000;
        k_.SetClock(fakeNow);
    }
    int event(int code, int extra = -1, bool skip = false)
    {
        const int keys[3] = {extra == -1 ? -1 : -2, 0, 0};
        const int values[3] = {0, code, extra};
        return k_.KelvraRecord(keys, values, extra == -1 ? 2 : 3, skip);
    }
    int value(int key, int v)
    {
        return k_.KelvraRecord(&key, &v, 1, false);
    }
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
    KelvraMvcw k_{7};
};

TEST_F(Kelvra, RegistrationsTakeTheLowestFreeIdOfTen)
{
    for (int i = 1; i <= 10; i++)
        EXPECT_EQ(k_.KelvraRegister(false), i);
    EXPECT_EQ(k_.KelvraRegister(false), -24126);
    EXPECT_EQ(k_.KelvraRegister(true), 0);
    k_.KelvraDeregister(4);
    k_.KelvraDeregister(11); // ignored
    k_.KelvraDeregister(-3); // ignored
    EXPECT_EQ(k_.KelvraRegister(false), 4);
    k_.KelvraDeregister(0); // frees 1 to 10
    EXPECT_EQ(k_.KelvraRegister(false), 1);
    // Reader 0 is registered from the start.
    EXPECT_NE(fetch(2, 3, 0), "(null)");
}

TEST_F(Kelvra, MeasurementsEveryTimeSettingsOncePerChange)
{
    EXPECT_EQ(value(0, 32000), 1);
    EXPECT_EQ(value(12, 3), 1);
    EXPECT_EQ(value(12, 9), 1); // twice before a fetch: once, the latest value
    const int keys[3] = {5, 21, 99}, values[3] = {2, 1, 1};
    EXPECT_EQ(k_.KelvraRecord(keys, values, 3, false), 3); // keys past 20 are ignored
    EXPECT_EQ(fetch(1, 1, 0), "");                         // values need level 2
    EXPECT_EQ(fetch(2, 1, 0), "\"cs_a_br\":32000,\"rt_tx_loss\":2,\"cc_agc_tgt\":9");
    EXPECT_EQ(fetch(2, 1, 0), "\"cs_a_br\":32000,\"rt_tx_loss\":2");
    EXPECT_EQ(fetch(2, 0, 0), "");
    const int none[1] = {0};
    EXPECT_EQ(k_.KelvraRecord(none, none, 0, false), 0);
    EXPECT_EQ(k_.KelvraRecord(nullptr, nullptr, 3, false), 0);
}

TEST_F(Kelvra, EachReaderSeesAnEventOnceAndTheLevelPicksSeverity)
{
    ASSERT_EQ(k_.KelvraRegister(false), 1);
    ASSERT_EQ(k_.KelvraRegister(false), 2);
    value(3, 4);
    const int64_t t0 = g_now;
    EXPECT_EQ(event(121), 1);
    g_now += 10;
    EXPECT_EQ(event(159, 3), 1);
    g_now += 10;
    const std::string warn = "{\"event_code\":\"W159\",\"extend_info\":3,\"timestamp\":" + std::to_string(t0 + 10) + "}";
    const std::string info = "{\"event_code\":\"I121\",\"timestamp\":" + std::to_string(t0) + "}";
    // Level 1 with both flags: warnings only, no keyed values.
    EXPECT_EQ(fetch(1, 3, 1), "\"ce_event_aud\":[" + warn + "]");
    g_now += 10;
    EXPECT_EQ(fetch(2, 2, 1), "\"ce_event_aud\":[]"); // reader 1 has had them
    EXPECT_EQ(fetch(2, 3, 2), "\"cr_a_mos\":4,\"ce_event_aud\":[" + info + "," + warn + "]");
    EXPECT_EQ(fetch(0, 2, 0), "\"ce_event_aud\":[]");
    g_now += 10;
    EXPECT_EQ(event(120, -7), 1);
    EXPECT_EQ(fetch(2, 2, 1), "\"ce_event_aud\":[{\"event_code\":\"I120\",\"extend_info\":-7,\"timestamp\":" +
                                  std::to_string(g_now.load()) + "}]");
    // An event of the fetch's own millisecond still reaches the reader.
    EXPECT_EQ(fetch(2, 2, 1), "\"ce_event_aud\":[]");
    EXPECT_EQ(event(130), 1);
    EXPECT_NE(fetch(2, 2, 1).find("I130"), std::string::npos);
    // Every fragment is a JSON object's members.
    for (int id : {0, 2}) {
        g_now += 1;
        event(159);
        const std::string text = "{" + fetch(2, 3, id) + "}";
        json_object *o = json_tokener_parse(text.c_str());
        ASSERT_NE(o, nullptr) << text;
        json_object *list = nullptr;
        EXPECT_TRUE(json_object_object_get_ex(o, "ce_event_aud", &list)) << text;
        EXPECT_TRUE(json_object_is_type(list, json_type_array));
        json_object_put(o);
    }
    EXPECT_TRUE(logged("1 = ULMA: event_code 121.", ZOS_LOG_LEVEL_INFO));
    EXPECT_TRUE(logged("1 = ULMA: event_code 159, extend_info 3.", ZOS_LOG_LEVEL_WARN));
}

TEST_F(Kelvra, RepeatsWithinFiveSecondsAndAFullListWithinTen)
{
    EXPECT_EQ(event(50, -1, true), 1);
    g_now += 5000;
    EXPECT_EQ(event(50, -1, true), 0);
    EXPECT_TRUE(logged("0 = ULMA: event_code 50.", ZOS_LOG_LEVEL_INFO));
    EXPECT_EQ(event(50, -1, false), 1); // without the flag it is kept
    g_now += 5001;
    EXPECT_EQ(event(51, -1, true), 1);
    EXPECT_EQ(event(50, -1, true), 1); // both earlier 50s are over 5 s old

    KelvraMvcw k(8);
    k.SetClock(fakeNow);
    const int64_t t0 = g_now;
    const int keys[2] = {-1, 0};
    for (int i = 0; i < 128; i++) {
        const int values[2] = {0, 1000 + i};
        ASSERT_EQ(k.KelvraRecord(keys, values, 2, false), 1);
        g_now += 10;
    }
    const int extra[2] = {0, 5000};
    EXPECT_EQ(k.KelvraRecord(keys, extra, 2, false), 0); // the 129th within 10 s
    g_now = t0 + 10001;
    EXPECT_EQ(k.KelvraRecord(keys, extra, 2, false), 1); // the oldest aged out
    const std::string text = k.GetKelvraData(2, 2, 0);
    EXPECT_EQ(text.find("I1000\""), std::string::npos);
    EXPECT_NE(text.find("I1001\""), std::string::npos);
    EXPECT_NE(text.find("I5000\""), std::string::npos);
    // Keys below -2 have no meaning.
    const int bad[2] = {-3, 0};
    EXPECT_EQ(k.KelvraRecord(bad, extra, 2, false), 0);
}

struct Calls {
    std::vector<std::string> got;
    static void cb(void *cookie, int code, const char *text, int len)
    {
        auto *c = static_cast<Calls *>(cookie);
        c->got.push_back(std::to_string(code) + ":" + (text ? std::string(text, static_cast<size_t>(len)) : "-"));
    }
};

TEST_F(Kelvra, SubscribersByCodeOrAllWarnings)
{
    Calls a, b;
    const auto ca = reinterpret_cast<uintptr_t>(&a), cb = reinterpret_cast<uintptr_t>(&b);
    EXPECT_EQ(k_.KelvraSetCallback(0, Calls::cb, false, false), -24001);
    EXPECT_EQ(k_.KelvraSubscribeEvent(ca, 121), -24129);
    EXPECT_EQ(k_.KelvraSetCallback(ca, Calls::cb, false, true), 0); // every warning
    EXPECT_EQ(k_.KelvraSetCallback(cb, Calls::cb, false, false), 0);
    EXPECT_EQ(k_.KelvraSubscribeEvent(cb, 0), -24001);
    EXPECT_EQ(k_.KelvraSubscribeEvent(0, 121), -24001);
    EXPECT_EQ(k_.KelvraSubscribeEvent(cb, 121), 0);
    EXPECT_EQ(k_.KelvraSubscribeEvent(cb, 122), 0);
    event(159, 12);
    event(121, 7);
    event(122);
    event(123);
    EXPECT_EQ(a.got, (std::vector<std::string>{"159:12"}));
    EXPECT_EQ(b.got, (std::vector<std::string>{"121:7", "122:-"}));
    // Setting the callback again keeps the subscriptions.
    EXPECT_EQ(k_.KelvraSetCallback(cb, Calls::cb, false, false), 0);
    EXPECT_EQ(k_.KelvraUnsubscribeEvent(cb, 121), 0);
    b.got.clear();
    event(121);
    event(122);
    EXPECT_EQ(b.got, (std::vector<std::string>{"122:-"}));
    EXPECT_EQ(k_.KelvraUnsubscribeEvent(cb, -1), 0);
    event(122);
    EXPECT_EQ(b.got.size(), 1u);
    EXPECT_EQ(k_.KelvraUnsubscribeEvent(0, -1), -24001);
    EXPECT_EQ(k_.KelvraSetCallback(cb, nullptr, false, false), 0); // removed
    EXPECT_EQ(k_.KelvraUnsubscribeEvent(cb, -1), -24129);
}

TEST_F(Kelvra, KeyNames)
{
    EXPECT_STREQ(k_.GetStrFromKey(0), "cs_a_br");
    EXPECT_STREQ(k_.GetStrFromKey(10), "rt_rx_jitter");
    EXPECT_STREQ(k_.GetStrFromKey(20), "cc_rx_anr_mode");
    EXPECT_STREQ(k_.GetStrFromKey(21), "unknown:21");
    EXPECT_STREQ(k_.GetStrFromKey(-4), "unknown:-4");
}

TEST_F(Kelvra, RecordsFetchesAndSubscriptionsFromSeveralThreads)
{
    Calls sink;
    const auto cookie = reinterpret_cast<uintptr_t>(&sink);
    std::atomic<int> delivered{0};
    struct Count {
        static void cb(void *c, int, const char *, int) { static_cast<std::atomic<int> *>(c)->fetch_add(1); }
    };
    const auto counter = reinterpret_cast<uintptr_t>(&delivered);
    ASSERT_EQ(k_.KelvraSetCallback(counter, Count::cb, false, true), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++) {
                event(t == 0 ? 159 : 121 + i % 3, i % 2 ? i : -1);
                value(i % 21, i);
            }
        });
    threads.emplace_back([&] {
        while (!stop) {
            const int id = k_.KelvraRegister(false);
            k_.GetKelvraData(2, 3, id > 0 ? id : 0);
            if (id > 0)
                k_.KelvraDeregister(id);
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            k_.KelvraSetCallback(cookie, Calls::cb, false, false);
            k_.KelvraSubscribeEvent(cookie, 122);
            k_.KelvraUnsubscribeEvent(cookie, -1);
            k_.KelvraSetCallback(cookie, nullptr, false, false);
        }
    });
    threads[0].join();
    threads[1].join();
    stop = true;
    threads[2].join();
    threads[3].join();
    EXPECT_EQ(delivered.load(), 2000); // every warning reached the all-warnings cookie
}

// A record's values are read without the data lock: a fetch racing the
// task sees each record whole (a measurement and a setting recorded together
// carry the same number), never an older one after a newer (a change racing
// a fetch may come twice), and a setting's last change reaches the fetch
// after it even when it raced the one before.
TEST_F(Kelvra, AFetchSeesEachRecordWholeAndLosesNoChange)
{
    constexpr int kRecords = 20000;
    std::atomic<bool> done{false};
    std::thread task([&] {
        for (int i = 1; i <= kRecords; i++) {
            const int keys[2] = {3, 12}, values[2] = {i, i};
            k_.KelvraRecord(keys, values, 2, false);
        }
        done = true;
    });
    const std::string m = std::string("\"") + k_.GetStrFromKey(3) + "\":";
    const std::string st = std::string("\"") + k_.GetStrFromKey(12) + "\":";
    auto valueOf = [](const std::string &t, const std::string &name) {
        const size_t p = t.find(name);
        return p == std::string::npos ? -1 : std::atoi(t.c_str() + p + name.size());
    };
    int lastM = -1, lastS = -1, fetches = 0;
    bool torn = false, back = false;
    for (bool more = true; more; fetches++) {
        more = !done.load();
        const std::string t = fetch(2, 1, 0);
        const int vm = valueOf(t, m), vs = valueOf(t, st);
        if (vs != -1 && vs != vm && !torn) {
            torn = true;
            ADD_FAILURE() << t;
        }
        back |= vm < lastM || (vs != -1 && vs < lastS);
        lastM = std::max(lastM, vm);
        lastS = std::max(lastS, vs);
    }
    task.join();
    EXPECT_FALSE(torn);
    EXPECT_FALSE(back);
    EXPECT_EQ(lastM, kRecords);
    EXPECT_EQ(lastS, kRecords) << "after " << fetches << " fetches";
}

// The six operations through the voice C API and the stream registry.
class KelvraApi : public MvcLayerTest {
protected:
    void SetUp() override
    {
        MmeTest::SetUp();
        startLayer(nullptr);
    }
    void TearDown() override
    {
        stopLayer();
        MmeTest::TearDown();
    }
};

TEST_F(KelvraApi, EveryStreamHasItsRecorder)
{
    ASSERT_EQ(Mvc_TaskStart(), 0);
    ST_MVCW_STRM *s = Mvcw_StrmGet();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->pKelvra, nullptr);
    const uint32_t id = s->dwId;
    EXPECT_EQ(s->pKelvra->GetKelvraData(2, 3, 11), nullptr);
    EXPECT_EQ(lastMsg(), "24001B07. GetKelvraData(2, 3, 11): invalid id");
    EXPECT_EQ(s->pKelvra->GetKelvraData(1, 1, 5), nullptr);
    EXPECT_EQ(lastMsg(), "24001B07. GetKelvraData(1, 1, 5): not register");
    EXPECT_EQ(s->pKelvra->GetKelvraData(1, 1, -1), nullptr);
    EXPECT_EQ(Mvc_KelvraRegister(id, 0), 1);
    EXPECT_EQ(Mvc_KelvraRegister(id, 1), 0);
    EXPECT_EQ(Mvc_KelvraRegister(id + 1, 0), -24103);
    EXPECT_STREQ(Mvc_GetKelvraData(id, 2, 3, 1), "");
    EXPECT_EQ(Mvc_GetKelvraData(id + 1, 2, 3, 1), nullptr);
    Calls c;
    EXPECT_EQ(Mvc_KelvraSetCallback(id, &c, Calls::cb, 0, 1), 0);
    EXPECT_EQ(Mvc_KelvraSubscribeEvent(id, &c, 121), 0);
    EXPECT_EQ(Mvc_KelvraUnsubscribeEvent(id, &c, -1), 0);
    EXPECT_EQ(Mvc_KelvraSubscribeEvent(id + 1, &c, 121), -24103);
    EXPECT_EQ(Mvcw_KelvraDeregister(id, 0), 0);
    EXPECT_EQ(Mvcw_KelvraDeregister(id + 1, 0), -24103);
    Mvcw_StrmPut(s);
    EXPECT_EQ(Mvc_KelvraRegister(id, 0), -24103);
}

} // namespace
