// wexo:sanitize
// Eight threads post 10,000 notifications to the UI task, half through Zos_ModPerform of
// Rsd_EnbLeaveNtfn, half built with the adders and handed over with Rsd_EnbPostNtfn, while
// the test drives the UI task with Ziz_CliDrive: each producer's order is kept, subscribers
// come first, every text is Python's compact form of itself and reads in jq, a re-added key
// is last, the volume leaves no line and no diagnostics event, the login flag follows its
// notification; then without the app's callback only subscribers get them, and a stop drops
// what is still queued (the sanitizer build's leak check sees the rest freed).
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/ziz/rsd_fixture.h"

namespace {

using wexo::test::Delivery;
using wexo::test::RsdTest;

constexpr int kProducers = 8;
constexpr int kEach = 1250;
const char kSoak[] = "ZizSoakNotification";
const char kVolume[] = "ZizConfVolumeChangedNotification";
const char kLogin[] = "ZizCliServerLoginOkNotification";

const char *nameOf(int i)
{
    if (i % 500 == 499)
        return kLogin;
    return i % 50 == 7 ? kVolume : kSoak;
}

unsigned long cookieOf(int t, int i) { return (static_cast<unsigned long>(t) << 32) | static_cast<unsigned>(i); }

std::string textOf(int t, int i) { return "q\"\\/\n\xc3\xa9 #" + std::to_string(t) + "." + std::to_string(i); }

// One producer's notifications, all handed to the UI task from this thread.
void produce(int t, int from, int count, std::atomic<int> &failed)
{
    for (int i = from; i < from + count; ++i) {
        const unsigned long cookie = cookieOf(t, i);
        if (t % 2 == 0) {
            ZJSON *info = Zjson_CreateObject();
            Zjson_ObjectAdd(info, "t", Zjson_CreateNumberX(t));
            Zjson_ObjectAdd(info, "i", Zjson_CreateNumberX(i));
            Zjson_ObjectAdd(info, "s", Zjson_CreateString(textOf(t, i).c_str()));
            if (Zos_ModPerform(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(Rsd_EnbLeaveNtfn), "%s %zu %p",
                               nameOf(i), static_cast<size_t>(cookie), info) != 0) {
                Zjson_Delete(info);
                ++failed;
            }
        } else {
            ST_RSD_NTFN *n = Rsd_NtfnCreate(nameOf(i));
            bool ok = n && Rsd_NtfnSetCookie(n, cookie) == 0 && Rsd_NtfnAddStr(n, "k0", "first") == 0 &&
                      Rsd_NtfnAddNum(n, "t", static_cast<unsigned long>(t)) == 0 &&
                      Rsd_NtfnAddNum(n, "i", static_cast<unsigned long>(i)) == 0 &&
                      Rsd_NtfnAddBool(n, "odd", 1) == 0 && Rsd_NtfnAddStr(n, "s", textOf(t, i).c_str()) == 0 &&
                      Rsd_NtfnAddStr(n, "k0", "again") == 0;
            if (!ok) {
                Rsd_NtfnDelete(n);
                ++failed;
            } else if (Rsd_EnbPostNtfn(n) != 0) {
                ++failed;
            }
        }
    }
}

void runProducers(int from, int count, std::atomic<int> &failed)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < kProducers; ++t)
        threads.emplace_back(produce, t, from, count, std::ref(failed));
    for (auto &th : threads)
        th.join();
}

class RsdSoak : public RsdTest {};

TEST_F(RsdSoak, EightProducersTenThousandNotifications)
{
    enableDiag();
    startDispatch();
    for (const char *name : {kSoak, kVolume, kLogin})
        ASSERT_EQ(Rsd_EnbRegNtfnCb(name, wexo::test::subA), 0u);

    std::atomic<int> failed{0};
    std::atomic<bool> done{false};
    std::thread producers([&] {
        runProducers(0, kEach, failed);
        done = true;
    });
    const size_t total = kProducers * kEach;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (got().of("app").size() < total || !done) {
        if (ui().pump() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << got().of("app").size();
    }
    producers.join();
    ui().pump();
    ASSERT_EQ(failed.load(), 0);

    // Order per producer, subscribers before the app, every one delivered once.
    const auto all = got().get();
    std::map<unsigned long, size_t> subAt, appAt;
    std::vector<int> next(kProducers, 0);
    int logins = 0;
    for (size_t k = 0; k < all.size(); ++k) {
        const Delivery &d = all[k];
        (d.who == "app" ? appAt : subAt)[d.cookie] = k;
        if (d.who != "app")
            continue;
        const int t = static_cast<int>(d.cookie >> 32), i = static_cast<int>(d.cookie & 0xFFFFFFFFu);
        ASSERT_LT(t, kProducers);
        EXPECT_EQ(i, next[t]) << "producer " << t;
        next[t] = i + 1;
        EXPECT_EQ(d.name, nameOf(i));
        logins += d.name == kLogin;
    }
    ASSERT_EQ(appAt.size(), total);
    ASSERT_EQ(subAt.size(), total);
    for (const auto &[cookie, at] : appAt)
        EXPECT_LT(subAt[cookie], at) << cookie;

    // Python's compact form of each text is the text (the OS layer's printer writes '/' as
    // "\/"); the adders' re-added key is the last one; jq reads every text.
    const std::string texts = dir_.file("texts.jsonl");
    {
        std::ofstream out(texts);
        for (const Delivery &d : got().of("app"))
            out << d.text << "\n";
    }
    const char *check = R"(
import json, sys
n = 0
for line in open(sys.argv[1], encoding='utf-8'):
    t = line.rstrip('\n')
    v = json.loads(t)
    again = json.dumps(v, separators=(',', ':'), ensure_ascii=False).replace('/', '\\/')
    assert again == t, (again, t)
    if v['t'] % 2:
        assert list(v.keys()) == ['t', 'i', 'odd', 's', 'k0'] and v['k0'] == 'again', t
    else:
        assert list(v.keys()) == ['t', 'i', 's'], t
    assert v['s'] == 'q"\\/\n\u00e9 #%d.%d' % (v['t'], v['i']), t
    n += 1
print(n)
)";
    auto py = wexo::test::runPython(check, {texts});
    EXPECT_EQ(py.exitCode, 0);
    EXPECT_EQ(py.out, std::to_string(total) + "\n");
    auto jq = wexo::test::runOracle("jq -c . " + wexo::test::shellQuote(texts) + " | wc -l");
    EXPECT_EQ(jq.exitCode, 0);
    EXPECT_EQ(std::stoul(jq.out), total);

    // The volume: no line of the dispatcher, no diagnostics event; the others each have one.
    for (const auto &l : log_.lines())
        if (l.module == "RSD" && l.text.find("Volume") != std::string::npos)
            ADD_FAILURE() << l.text;
    size_t soaks = 0;
    for (int i = 0; i < kEach; ++i)
        soaks += nameOf(i) == kSoak;
    EXPECT_EQ(log_.count("EnbLeaveNtfnX ZizSoakNotification."), soaks * kProducers);
    size_t volumes = 0;
    for (const Delivery &d : got().of("app"))
        volumes += d.name == kVolume;
    std::vector<std::string> lines;
    ASSERT_TRUE(wexo::test::waitFor([&] {
        lines = diagLines();
        return lines.size() >= total - volumes;
    }, 30000));
    EXPECT_EQ(lines.size(), total - volumes);
    for (const auto &l : lines)
        if (l.find("Volume") != std::string::npos)
            ADD_FAILURE() << l;
    EXPECT_EQ(static_cast<int>(log_.count("Arc_AcSetLoginOkFlag no cilent.")), logins);

    // Without the app's callback: the subscribers only.
    got().clear();
    ASSERT_EQ(Ziz_CliCbSetNotify(nullptr), 0);
    runProducers(kEach, 50, failed);
    while (ui().pump() != 0) {
    }
    EXPECT_EQ(got().of("app").size(), 0u);
    EXPECT_EQ(got().of("subA").size(), static_cast<size_t>(kProducers * 50));

    // A stop drops what is queued: the hand-overs run (and queue), their drains come too late.
    got().clear();
    ASSERT_EQ(Ziz_CliCbSetNotify(wexo::test::appNotify), 0);
    runProducers(kEach + 50, 100, failed);
    ASSERT_EQ(ui().pumpSome(kProducers * 100), static_cast<size_t>(kProducers * 100));
    EXPECT_EQ(ui().waiting(), static_cast<size_t>(kProducers * 100)); // the drains
    EXPECT_EQ(Rsd_Stop(), 0u);
    ui().pump();
    EXPECT_TRUE(got().get().empty());
    EXPECT_EQ(failed.load(), 0);
}

} // namespace
