// The participant's quality-event recorder on a fake clock: the behaviours
// as one table of scenarios (readers and what each has seen, levels and
// parts, per-reader limits, repeats, the full lists, text events), the
// callbacks' classes and texts, its log lines, fragments read by Python's
// json and by jq, and four recorders under records, reads and callbacks
// that unsubscribe themselves on several threads.
// wexo:sanitize
#include "utils/plon/kelvra_client.h"

#include "tests/support/test_support.h"
#include "tests/utils/plon/plon_log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvra_client_test {

using plon_test::LogCapture;
using wexo::test::FakeClock;

// Drives one quality-event recorder per test on a fake clock and compares the JSON fragments,
// callbacks and log lines it produces with exact texts. Events and measurements go in through
// KelvraRecord as parallel key and value arrays; GetKelvraData hands them out per reader, moving
// that reader's cursor when events are asked for. Fixture wraps these calls and ev builds the
// expected event objects, so a scenario reads as records, clock steps and fetches. The last test
// leaves the fake clock aside and runs several recorders under real threads.
constexpr int64_t kStart = 1704067200000;   // 2024-01-01, a fixed wall-clock time

// Holds a recorder and the clock it reads. The recorder starts with one reference, which the
// destructor gives up while the clock member still exists.
struct Fixture {
    FakeClock clock{kStart};
    KelvraClient *k = new KelvraClient;

    Fixture()
    {
        // SetClock takes a plain function that carries no object, so the clock must first be made
        // the current one for currentNowMs to read it.
        clock.makeCurrent();
        k->SetClock(&FakeClock::currentNowMs);
    }
    ~Fixture() { k->Release(); }

    // The first key picks the kind: -1 for an event with just a code, -2 for one with extra
    // information. event(100) passes 2 pairs with code 100; event(216, 5) passes 3 with 216 and 5.
    // An extra of -1 means none, so that value cannot be recorded through this helper. Returns 1
    // when the event is stored, 0 when it is not.
    int event(int code, int extra = -1, bool skip = false)
    {
        const int keys[3] = {extra == -1 ? -1 : -2, 0, 0};
        const int values[3] = {0, code, extra};
        return k->KelvraRecord(keys, values, extra == -1 ? 2 : 3, skip);
    }
    // The string form of an event, with the code in decimal digits. A null extra still counts as
    // the third pair. The named string keeps the digits alive for the length of the call.
    int text(int code, const char *extra, bool skip = false)
    {
        const int keys[3] = {-2, 0, 0};
        const std::string number = std::to_string(code);
        const char *values[3] = {"", number.c_str(), extra};
        return k->KelvraRecord(keys, values, 3, skip);
    }
    int metric(int key, int v) { return k->KelvraRecord(&key, &v, 1, false); }
    // A null result becomes "(null)", because building a std::string from a null pointer is
    // undefined. That keeps a refused reader apart from an empty fragment.
    std::string fetch(int level, int parts, int id)
    {
        const char *t = k->GetKelvraData(level, parts, id);
        return t ? t : "(null)";
    }
    std::string at(int64_t t) const { return std::to_string(t); }
};

// The extra goes in as raw JSON, so callers quote strings themselves. ev('E', 216, kStart + 1,
// "5") gives {"event_code":"E216","extend_info":5,"timestamp":1704067200001}; without an extra the
// field is left out.
std::string ev(char letter, int code, int64_t t, const std::string &extra = "")
{
    return "{\"event_code\":\"" + std::string(1, letter) + std::to_string(code) + "\"," +
           (extra.empty() ? "" : "\"extend_info\":" + extra + ",") + "\"timestamp\":" + std::to_string(t) + "}";
}

struct Scenario {
    const char *what;
    std::function<void(Fixture &)> run;
};

TEST(KelvraClient, Behaviours)
{
    const Scenario scenarios[] = {
        {"a new reader gets the three earlier events once",
         [](Fixture &f) {
             EXPECT_EQ(f.event(100), 1);
             f.clock.advanceMs(1);
             EXPECT_EQ(f.event(216, 5), 1);
             f.clock.advanceMs(1);
             EXPECT_EQ(f.text(300, "x"), 1);
             // Registering after the records does not hide them: the new reader's cursor starts
             // before the events already held.
             const int id = f.k->KelvraRegister(false);
             ASSERT_EQ(id, 1);
             EXPECT_EQ(f.fetch(2, 2, id), "\"ce_event_plon\":[" + ev('W', 100, kStart) + "," +
                                              ev('E', 216, kStart + 1, "5") + "," +
                                              ev('W', 300, kStart + 2, "\"x\"") + "]");
             EXPECT_EQ(f.fetch(2, 2, id), "\"ce_event_plon\":[]");
         }},
        {"level 1 gives the error class and no metrics, level 0 no events",
         [](Fixture &f) {
             const int zero = f.k->KelvraRegister(false), one = f.k->KelvraRegister(false);
             f.metric(8, 40);
             f.event(216);
             f.event(217, 3);
             f.event(218);
             // Part 3 asks for measurements and events together, yet level 0 leaves out the
             // recorded su_rtt and gives an empty event list.
             EXPECT_EQ(f.fetch(0, 3, zero), "\"ce_event_plon\":[]");
             const std::string errors = ev('E', 216, kStart) + "," + ev('E', 217, kStart, "3");
             EXPECT_EQ(f.fetch(1, 3, one), "\"ce_event_plon\":[" + errors + "]");
             EXPECT_EQ(f.fetch(2, 3, 0),
                       "\"su_rtt\":40,\"ce_event_plon\":[" + errors + "," + ev('W', 218, kStart) + "]");
             // Reader one saw 216 and 217 at level 1. Its cursor also passed 218, so raising the
             // level afterwards does not bring that event back.
             EXPECT_EQ(f.fetch(2, 3, one), "\"su_rtt\":40,\"ce_event_plon\":[]")
                 << "a read moves the cursor past what its level leaves out";
         }},
        {"limits once to each reader, measurements on every read",
         [](Fixture &f) {
             const int id = f.k->KelvraRegister(false);
             // Key 17 is recorded before key 8 but comes out after it: the fragment follows key
             // order, not the order of recording.
             f.metric(17, 1400);
             f.metric(8, 35);
             // Both readers get cc_mtu on their first read, so one reader's read does not use it
             // up for the other.
             for (int reader : {0, id}) {
                 EXPECT_EQ(f.fetch(2, 1, reader), "\"su_rtt\":35,\"cc_mtu\":1400");
                 EXPECT_EQ(f.fetch(2, 1, reader), "\"su_rtt\":35");
             }
             f.metric(17, 1400);
             EXPECT_EQ(f.fetch(2, 1, id), "\"su_rtt\":35,\"cc_mtu\":1400") << "recorded again: given again";
             const int outside[2] = {20, -7}, values[2] = {1, 2};
             // The result counts the pairs passed, not the ones kept, so 2 does not show that
             // anything was stored.
             EXPECT_EQ(f.k->KelvraRecord(outside, values, 2, false), 2) << "keys outside 0-19 are ignored";
             // Reader 0 has not read since key 17 was recorded again, so the limit is due to it
             // once more.
             EXPECT_EQ(f.fetch(2, 1, 0), "\"su_rtt\":35,\"cc_mtu\":1400");
         }},
        {"a repeat within 5 s is stored once",
         [](Fixture &f) {
             EXPECT_EQ(f.event(120, -1, true), 1);
             f.clock.advanceMs(5000);
             // Exactly 5000 ms after the stored event still counts as a repeat; the window
             // includes its end.
             EXPECT_EQ(f.event(120, -1, true), 0);
             EXPECT_EQ(f.text(121, "a", true), 1);
             // The code alone decides what is a repeat: "b" is dropped although its text differs
             // from "a".
             EXPECT_EQ(f.text(121, "b", true), 0);
             EXPECT_EQ(f.event(120, -1, false), 1) << "without suppression it is kept";
             f.clock.advanceMs(5001);
             // The latest stored 120 is from 5000, and now it is 10001: 5001 ms apart, just
             // outside the window.
             EXPECT_EQ(f.event(120, -1, true), 1);
             const std::string t = f.fetch(2, 2, 0);
             // Number events and text events are kept in separate lists and written in that order,
             // so the text event from 5000 follows the number event from 10001.
             EXPECT_EQ(t, "\"ce_event_plon\":[" + ev('W', 120, kStart) + "," + ev('W', 120, kStart + 5000) + "," +
                              ev('W', 120, kStart + 10001) + "," + ev('W', 121, kStart + 5000, "\"a\"") + "]");
         }},
        {"a full list: the oldest goes at 11 s, the new event at 9 s",
         [](Fixture &f) {
             // All 128 share the time kStart, so the age of the oldest is simply how far the clock
             // has moved: 9000 ms at the refusal, 11000 at the replacement.
             for (int i = 0; i < 128; ++i)
                 ASSERT_EQ(f.event(1000 + i), 1);
             f.clock.advanceMs(9000);
             EXPECT_EQ(f.event(2000), 0);
             f.clock.advanceMs(2000);
             EXPECT_EQ(f.event(2001), 1);
             const std::string t = f.fetch(2, 2, 0);
             EXPECT_EQ(t.find("W1000\""), std::string::npos);
             EXPECT_EQ(t.find("W2000\""), std::string::npos);
             // One new event pushes out one old one: 1001 is as old as 1000 and stays.
             EXPECT_NE(t.find("W1001\""), std::string::npos);
             EXPECT_NE(t.find(ev('W', 2001, kStart + 11000)), std::string::npos);
             // The text list holds 64.
             for (int i = 0; i < 64; ++i)
                 ASSERT_EQ(f.text(3000 + i, "t"), 1);
             EXPECT_EQ(f.text(4000, "t"), 0);
         }},
        {"a 600-character text is kept as its first 511",
         [](Fixture &f) {
             // The letters change right at the limit: one character too many would show a b, one
             // too few would lose an a.
             const std::string long600 = std::string(511, 'a') + std::string(89, 'b');
             EXPECT_EQ(f.text(130, long600.c_str()), 1);
             EXPECT_EQ(f.fetch(2, 2, 0),
                       "\"ce_event_plon\":[" + ev('W', 130, kStart, "\"" + std::string(511, 'a') + "\"") + "]");
         }},
        {"ten slots besides reader 0",
         [](Fixture &f) {
             for (int i = 1; i <= 10; ++i)
                 EXPECT_EQ(f.k->KelvraRegister(false), i);
             EXPECT_EQ(f.k->KelvraRegister(false), -1);
             EXPECT_TRUE(f.k->IsValidKelvraId(10));
             // Deregistering reader 0 frees all ten slots at once, while reader 0 itself stays
             // valid.
             f.k->KelvraDeregister(0);
             for (int i = 1; i <= 10; ++i)
                 EXPECT_FALSE(f.k->IsValidKelvraId(i));
             EXPECT_TRUE(f.k->IsValidKelvraId(0));
             EXPECT_FALSE(f.k->IsValidKelvraId(11));
             EXPECT_FALSE(f.k->IsValidKelvraId(-1));
             f.k->KelvraDeregister(-4);
             f.k->KelvraDeregister(11);
             EXPECT_EQ(f.fetch(2, 3, 3), "(null)");
             EXPECT_EQ(f.fetch(2, 3, 11), "(null)");
             // With true the call returns 0 instead of a slot number, and id 7 becomes valid again
             // without having been registered by itself.
             EXPECT_EQ(f.k->KelvraRegister(true), 0);
             EXPECT_TRUE(f.k->IsValidKelvraId(7));
         }},
        {"parts 1 leaves the cursor",
         [](Fixture &f) {
             f.metric(0, 640);
             f.event(150);
             // Parts is a bit mask: 1 for measurements, 2 for events, 3 for both. A read without
             // bit 2 leaves the event for the next one, and 0 gives an empty text, not null.
             EXPECT_EQ(f.fetch(2, 1, 0), "\"cr_v_subs_w\":640");
             EXPECT_EQ(f.fetch(2, 2, 0), "\"ce_event_plon\":[" + ev('W', 150, kStart) + "]");
             EXPECT_EQ(f.fetch(2, 0, 0), "");
         }},
        {"an event of a read's millisecond reaches the next read",
         [](Fixture &f) {
             f.event(160);
             EXPECT_EQ(f.fetch(2, 2, 0), "\"ce_event_plon\":[" + ev('W', 160, kStart) + "]");
             // The clock stands still, so 160 and 161 carry the same timestamp. A cursor that
             // compared times alone would either lose 161 or repeat 160.
             f.event(161);
             f.text(162, "");
             EXPECT_EQ(f.fetch(2, 2, 0),
                       "\"ce_event_plon\":[" + ev('W', 161, kStart) + "," + ev('W', 162, kStart) + "]")
                 << "an empty text has no extend_info";
         }},
        {"records that mean nothing",
         [](Fixture &f) {
             const int below[2] = {-3, 0}, values[2] = {0, 170};
             EXPECT_EQ(f.k->KelvraRecord(below, values, 2, false), 0);
             const int metricKeys[2] = {-1, 4};
             const char *texts[2] = {"0", "171"};
             // The result is again the number of pairs; that no event 171 was stored shows only in
             // the fetch below.
             EXPECT_EQ(f.k->KelvraRecord(metricKeys, texts, 2, false), 2) << "the text form takes events only";
             const int textKeys[2] = {-2, 0};
             const char *noCode[2] = {"", nullptr};
             EXPECT_EQ(f.k->KelvraRecord(textKeys, noCode, 2, false), 0);
             // The code is read as a number and cut to its whole part, so "172.9" is stored as
             // 172.
             const char *fraction[2] = {"", "172.9"};
             EXPECT_EQ(f.k->KelvraRecord(textKeys, fraction, 2, false), 1);
             EXPECT_EQ(f.fetch(2, 2, 0), "\"ce_event_plon\":[" + ev('W', 172, kStart) + "]");
             EXPECT_EQ(f.k->KelvraRecord(textKeys, noCode, 0, false), 0);
         }},
    };
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.what);
        // A new recorder and clock for each scenario, so times start at kStart and no events carry
        // over. A failed ASSERT returns from its lambda only, and the next scenario still runs.
        Fixture f;
        s.run(f);
    }
}

TEST(KelvraClient, KeyNames)
{
    KelvraClient *k = new KelvraClient;
    EXPECT_STREQ(k->GetStrFromKey(0), "cr_v_subs_w");
    EXPECT_STREQ(k->GetStrFromKey(8), "su_rtt");
    EXPECT_STREQ(k->GetStrFromKey(13), "cc_max_sbwe");
    EXPECT_STREQ(k->GetStrFromKey(19), "cc_asp_ratio");
    EXPECT_STREQ(k->GetStrFromKey(20), "unknown:20");
    EXPECT_STREQ(k->GetStrFromKey(-1), "unknown:-1");
    // Two references now: the first Release leaves the recorder usable, the second gives up the
    // last one, after which k must not be touched.
    k->AddRef();
    k->Release();
    EXPECT_STREQ(k->GetStrFromKey(1), "cr_v_subs_h") << "a reference is left";
    k->Release();
}

// Collects what a callback is told as "code:text", with "-" for a null text. The cookie is the
// Heard itself, so it must outlive its registration; the text is taken by its length.
struct Heard {
    std::vector<std::string> got;
    static void cb(void *cookie, int32_t code, const char *text, int32_t len)
    {
        static_cast<Heard *>(cookie)->got.push_back(std::to_string(code) + ":" +
                                                     (text ? std::string(text, size_t(len)) : "-"));
    }
};

TEST(KelvraClient, CallbacksAndLogLines)
{
    // The capture comes first so that it is in place for the recorder's whole life.
    LogCapture log;
    Fixture f;
    Heard a, b, c;
    EXPECT_EQ(f.k->KelvraSetCallback(nullptr, Heard::cb, true, true), -1);
    EXPECT_EQ(f.k->KelvraSubscribeEvent(&c, 5), -1) << "no entry";
    EXPECT_EQ(f.k->KelvraSetCallback(&a, Heard::cb, true, false), 0);   // flag A: nothing here
    EXPECT_EQ(f.k->KelvraSetCallback(&b, Heard::cb, false, true), 0);   // flag B: every error
    EXPECT_EQ(f.k->KelvraSetCallback(&c, Heard::cb, false, false), 0);
    // Here c has its entry, so the -1 comes from code 0 itself; a null cookie is refused likewise.
    EXPECT_EQ(f.k->KelvraSubscribeEvent(&c, 0), -1);
    EXPECT_EQ(f.k->KelvraSubscribeEvent(nullptr, 5), -1);
    EXPECT_EQ(f.k->KelvraSubscribeEvent(&c, 300), 0);
    EXPECT_EQ(f.k->KelvraSubscribeEvent(&c, 216), 0);
    EXPECT_EQ(f.event(216, 9), 1);
    EXPECT_EQ(f.event(216, 9, true), 0);   // not stored, still told
    EXPECT_EQ(f.event(300), 1);
    EXPECT_EQ(f.text(300, "say \"hi\""), 1);
    EXPECT_EQ(f.text(217, nullptr), 1);
    // Nobody subscribed to 301 and it is not of the error class, so it adds to none of the three
    // lists.
    EXPECT_EQ(f.event(301), 1);
    EXPECT_TRUE(a.got.empty());
    EXPECT_EQ(b.got, (std::vector<std::string>{"216:9", "216:9", "217:-"}));
    EXPECT_EQ(c.got, (std::vector<std::string>{"216:9", "216:9", "300:-", "300:say \"hi\""}));
    EXPECT_EQ(f.k->KelvraUnsubscribeEvent(&c, 300), 0);
    // Code -1 drops all of the cookie's codes but keeps its entry, so this succeeds. Once a null
    // callback has removed the entry, the same call gives -1.
    EXPECT_EQ(f.k->KelvraUnsubscribeEvent(&c, -1), 0);
    EXPECT_EQ(f.k->KelvraSetCallback(&c, Heard::cb, false, false), 0);
    f.event(216);
    EXPECT_EQ(c.got.size(), 4u) << "its codes are gone";
    EXPECT_EQ(f.k->KelvraSetCallback(&c, nullptr, false, false), 0);
    EXPECT_EQ(f.k->KelvraUnsubscribeEvent(&c, -1), -1);
    EXPECT_EQ(f.k->KelvraUnsubscribeEvent(nullptr, -1), -1);

    // Level 4 for the error class, 8 for the rest, through the "PLON" log.
    size_t plon = 0;
    for (const auto &l : log.lines())
        plon += l.module == "PLON";
    // Seven records were made since the capture began, including the suppressed one and the last
    // 216, and each leaves a line.
    EXPECT_GE(plon, 7u);
    // The leading digit is the record's result: the first 216 with extra 9 was stored, its repeat
    // was not, and both were logged.
    EXPECT_EQ(log.count("1 = ULMA: event_code 216, extend_info 9.", ZOS_LOG_LEVEL_WARN), 1u);
    EXPECT_EQ(log.count("0 = ULMA: event_code 216, extend_info 9.", ZOS_LOG_LEVEL_WARN), 1u);
    EXPECT_EQ(log.count("1 = ULMA: event_code 300.", ZOS_LOG_LEVEL_INFO), 1u);
    EXPECT_EQ(log.count("1 = ULMA: event_code 300, extend_info say \"hi\".", ZOS_LOG_LEVEL_INFO), 1u);
    EXPECT_EQ(log.count("1 = ULMA: event_code 217, extend_info .", ZOS_LOG_LEVEL_WARN), 1u);
}

TEST(KelvraClient, FragmentsReadByPythonAndJq)
{
    Fixture f;
    // Covers what JSON must escape: quotes, backslashes, tab, newline and control characters. The
    // space after \x1f ends that escape; a hex digit there would be taken into it.
    const std::string texts[] = {"plain", "say \"hi\"", "back\\slash", "tab\there\nnew line", "\x01\x1f ctl",
                                 "\"", "\\\\\"\\"};
    f.metric(4, 1200);
    f.metric(13, 3000);
    f.event(216, 7);
    for (size_t i = 0; i < std::size(texts); ++i)
        f.text(400 + int(i), texts[i].c_str());
    // The fragment is a run of members without braces, so it becomes a document only once wrapped.
    const std::string doc = "{" + f.fetch(2, 3, 0) + "}";
    std::string want;
    // Compared as hex, one text per line, so that a newline or control character inside a text
    // cannot be mistaken for a separator.
    for (const std::string &t : texts)
        want += wexo::test::toHex(t) + "\n";

    // The slice from 1 skips event 216, whose extend_info is the number 7 and has no encode
    // method.
    const auto py = wexo::test::runPython("import json, sys\n"
                                          "d = json.loads(sys.stdin.read())\n"
                                          "assert d['su_bw'] == 1200 and d['cc_max_sbwe'] == 3000\n"
                                          "for e in d['ce_event_plon'][1:]:\n"
                                          "    print(e['extend_info'].encode().hex())\n",
                                          {}, doc);
    EXPECT_EQ(py.exitCode, 0) << doc;
    EXPECT_EQ(py.out, want);
    if (wexo::test::haveProgram("jq")) {
        // With -j jq adds no newlines, so a NUL after each text marks its end; none of the texts
        // contains one.
        const auto jq = wexo::test::runOracle("jq -j '.ce_event_plon[1:][] | .extend_info, \"\\u0000\"'", doc);
        EXPECT_EQ(jq.exitCode, 0) << doc;
        std::string got;
        size_t start = 0;
        // For "plain" the first NUL is at 5: characters 0 to 4 are taken and the search goes on
        // from 6.
        for (size_t p; (p = jq.out.find('\0', start)) != std::string::npos; start = p + 1)
            got += wexo::test::toHex(jq.out.substr(start, p - start)) + "\n";
        EXPECT_EQ(got, want);
    }
}

// Four recorders, each recorded into by two threads and read by two
// readers, while a callback takes itself out on its first call.
TEST(KelvraClient, ThreadsRecordReadAndUnsubscribe)
{
    constexpr int kRecorders = 4, kEvents = 3000;
    std::vector<KelvraClient *> recorders;
    for (int i = 0; i < kRecorders; ++i)
        recorders.push_back(new KelvraClient);
    struct Self {
        KelvraClient *k;
        std::atomic<int> calls{0};
        static void cb(void *cookie, int32_t, const char *, int32_t)
        {
            auto *s = static_cast<Self *>(cookie);
            s->calls.fetch_add(1);
            // Calls back into the recorder from inside KelvraRecord. If callbacks ran under a
            // non-recursive lock that KelvraSetCallback also takes, the test would hang here.
            s->k->KelvraSetCallback(s, nullptr, false, false);
        }
    };
    // Each Self is allocated separately because its address is the cookie and must not move as the
    // vector grows.
    std::vector<std::unique_ptr<Self>> selves;
    std::atomic<int> errors{0};
    struct Count {
        static void cb(void *c, int32_t, const char *, int32_t) { static_cast<std::atomic<int> *>(c)->fetch_add(1); }
    };
    for (KelvraClient *k : recorders) {
        selves.push_back(std::make_unique<Self>());
        selves.back()->k = k;
        ASSERT_EQ(k->KelvraSetCallback(selves.back().get(), Self::cb, false, true), 0);
        ASSERT_EQ(k->KelvraSetCallback(&errors, Count::cb, false, true), 0);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, readers{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2 * kRecorders; ++t)
        threads.emplace_back([&, t] {
            // Threads 0 and 1 record into recorder 0, threads 6 and 7 into recorder 3.
            KelvraClient *k = recorders[size_t(t / 2)];
            // Records start once both readers run, so that reads overlap them.
            wexo::test::waitFor([&] { return readers.load() == 2; });
            for (int i = 0; i < kEvents; ++i) {
                // Odd threads record the error 216 every time, even ones the codes 100 to 149,
                // which are not errors. Suppression on each third record does not alter the error
                // count, since repeats are still told.
                const int keys[3] = {-2, 0, 0}, values[3] = {0, t % 2 ? 216 : 100 + i % 50, i};
                k->KelvraRecord(keys, values, 3, i % 3 == 0);
                const char *texts[3] = {"", "217", "text \"extra\""};
                if (i % 10 == 0)
                    k->KelvraRecord(keys, texts, 3, false);
                const int mk[2] = {i % 20, 13 + i % 7}, mv[2] = {i, i};
                k->KelvraRecord(mk, mv, 2, false);
            }
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            readers.fetch_add(1);
            // The body runs before stop is looked at, so a reader goes over the recorders at least
            // once.
            do {
                for (KelvraClient *k : recorders) {
                    const int id = k->KelvraRegister(false);
                    // Without a free slot the read falls back to reader 0, which needs no
                    // registration and is not deregistered.
                    if (k->GetKelvraData(2, 3, id > 0 ? id : 0))
                        reads.fetch_add(1);
                    if (id > 0)
                        k->KelvraDeregister(id);
                }
            } while (!stop.load());
        });
    for (int t = 0; t < 2 * kRecorders; ++t)
        threads[size_t(t)].join();
    // The readers loop until this is set, so it must come after the recording threads are joined
    // and before the readers are.
    stop = true;
    for (size_t t = 2 * kRecorders; t < threads.size(); ++t)
        threads[t].join();
    for (size_t i = 0; i < selves.size(); ++i) {
        // Its two recording threads may both have copied it before it left.
        const int calls = selves[i]->calls.load();
        EXPECT_GE(calls, 1);
        EXPECT_LE(calls, 2);
        const int keys[2] = {-1, 0}, values[2] = {0, 216};
        // With the other threads gone, one more error shows that the entry is really out: calls
        // stays the same while the shared counter goes up by one.
        recorders[i]->KelvraRecord(keys, values, 2, false);
        EXPECT_EQ(selves[i]->calls.load(), calls) << "gone after its first call";
    }
    // Per recorder: 3000 from the odd thread, 300 texts with code 217 from each of the two
    // threads, and the single one above, so 4 * 3601 = 14404.
    EXPECT_EQ(errors.load(), kRecorders * (kEvents + kEvents / 10 * 2 + 1)) << "every error told";
    EXPECT_GT(reads.load(), 0);
    for (KelvraClient *k : recorders)
        k->Release();
}

} // namespace kelvra_client_test
