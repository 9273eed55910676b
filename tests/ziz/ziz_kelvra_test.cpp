// The quality statistics: record files in a temporary folder (clean-up by time and name, the
// 10,001st record, modes); records of a conference joined through the local cloud service on a
// test tick clock (events of the first, middle and last records, interval 0, the optional members
// by their sources), each checked against a JSON Schema of the record with python3-jsonschema
// and its member order on the raw text; the hooks (a second join, two kinds of one id, a Conf2
// join); the relay state; the timer thread's generations; and eight conferences ticking while
// hooks come and go and the producer is rebuilt (run under ThreadSanitizer).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/wall_clock.h"
#include "tests/support/logsink/log_sink.h"
#include "tests/support/raw_socket.h"
#include "tests/ziz/ziz_conf_room_fixture.h"
#include "util/zjson.h"
#include "ziz/msp/msp.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz_alilog.h"
#include "ziz/ziz_conf2.h"
#include "ziz/ziz_kelvra_prv.h"
#include "ziz/ziz_prof_db.h"

namespace ziz_kelvra_test {

using namespace wexo::test;
using Pirol::ZizConfMgr;
using Pirol::ZizConfPtr;
using Pirol::ZizKelvraLog;
using Pirol::ZizKelvraMgr;
using ziz_conf_fixture::Notes;

namespace fs = std::filesystem;

// Sorted because directory iteration gives no fixed order and the tests compare whole lists. The
// folder must exist, as the iterator throws on a missing one.
std::vector<std::string> ulmaFiles(const std::string &dir)
{
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("ulma", 0) == 0)
            out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A file that cannot be opened gives an empty list. The newline that ends the last record adds no
// empty entry, so the size is the record count.
std::vector<std::string> lines(const std::string &path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The failed ASSERT of a void helper ends the helper alone, not the test that called it; the test
// is still marked failed.
void touch(const std::string &path, time_t mtime)
{
    ASSERT_TRUE(writeFile(path, "x\n"));
    // Access and modification time are both set, and after the write, which would otherwise stamp
    // the file with the present time.
    timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

// Permission bits without the file type. A path that cannot be read gives 0, which no caller
// expects, so a missing file fails the comparison.
mode_t modeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// ------------------------------------------------------------------ record files

class ZizKelvraFiles : public ZizTest {
protected:
    // A fixture object is built per test, so files of one test cannot disturb the counts of
    // another.
    TempDir dir_;
};

TEST_F(ZizKelvraFiles, TwentyFiveFilesKeepTheNineteenNewestAndOpenTheTwentieth)
{
    // Distinct times, and all of one time (then the names decide).
    for (bool sameTime : {false, true}) {
        // Each pass has its own folder, so the second clean-up does not see what the first one
        // left.
        const std::string folder = dir_.file(sameTime ? "same" : "distinct");
        ASSERT_TRUE(fs::create_directory(folder));
        std::vector<std::string> made;
        for (int i = 0; i < 25; ++i) {
            char name[32];
            // Two digits with a leading zero make name order equal to creation order. With equal
            // times the names then pick the same six victims as the distinct times do.
            snprintf(name, sizeof name, "ulma_old_%02d.log", i);
            made.push_back(name);
            touch(folder + "/" + name, sameTime ? 1700000000 : 1700000000 + i);
        }
        // Older than every ulma file, so it would be the first to go if the clean-up looked at
        // time alone; its prefix keeps it out.
        touch(folder + "/other.log", 1600000000);
        // Opening the log is what runs the clean-up: the old files are already there when the
        // constructor is called.
        ZizKelvraLog log(true, 0x2000100, "room-a", folder.c_str());
        ASSERT_TRUE(log.isOpen());
        // 25 files less the first 6 leaves 19, ulma_old_06.log to ulma_old_24.log; the newly
        // opened file makes 20.
        std::vector<std::string> want(made.begin() + 6, made.end());
        want.push_back(fs::path(log.path()).filename().string());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(ulmaFiles(folder), want) << sameTime;
        EXPECT_TRUE(fs::exists(folder + "/other.log"));
        // The id stands in the name in decimal: 0x2000100 is 33554432 + 256 = 33554688.
        EXPECT_EQ(fs::path(log.path()).filename().string().rfind("ulma_room-a_33554688_", 0), 0u) << log.path();
        EXPECT_EQ(modeOf(log.path()), 0600u);
    }
}

TEST_F(ZizKelvraFiles, TheTenThousandAndFirstRecordStartsANewFile)
{
    FakeClock wall(1767225600000); // the file names' time is the wall clock's
    wall.makeCurrent();
    wexo::platform::setWallClock(&FakeClock::currentNowMs);
    // Two levels, of which the test makes just the upper one. The log has to create "here" itself,
    // and the mode check below is on that folder.
    const std::string folder = dir_.file("made/here");
    ASSERT_TRUE(fs::create_directory(dir_.file("made")));
    {
        ZizKelvraLog log(true, 0x2000200, "u", folder.c_str());
        EXPECT_EQ(modeOf(folder), 0700u);
        const std::string first = log.path();
        // Fills the first file to its limit with records 0 to 9999; the next call is the one that
        // has to change files.
        for (int i = 0; i < 10000; ++i)
            ASSERT_EQ(log.log(("{\"n\":" + std::to_string(i) + "}").c_str()), 0);
        // The second file is named from the time as well, so the clock moves one second on to give
        // it a name of its own.
        wall.advanceMs(1000);
        ASSERT_EQ(log.log("{\"n\":10000}"), 0);
        EXPECT_NE(log.path(), first);
        // The old file stays whole: the record that caused the change is the first of the new file
        // and is not in the old one too.
        EXPECT_EQ(lines(first).size(), 10000u);
        EXPECT_EQ(lines(first).back(), "{\"n\":9999}");
        EXPECT_EQ(lines(log.path()), std::vector<std::string>{"{\"n\":10000}"});
        EXPECT_EQ(modeOf(log.path()), 0600u);
        // An empty record is refused with 1 although the file is open; the logged text covers both
        // causes.
        EXPECT_EQ(log.log(""), 1);
        EXPECT_TRUE(log_.has("ZizKelvraLog log info is empty or file is not opened."));
    }
    // The fake source is taken out while the clock it reads is still in scope, and after the log
    // that used it is gone.
    wexo::platform::setWallClock(nullptr);
    // Disabled: no file, every line taken.
    ZizKelvraLog off(false, 1, "u", dir_.file("off").c_str());
    // A disabled log answers 0, as for a written record, so callers need not know whether the
    // switch is on. The missing folder shows that the constructor touched nothing.
    EXPECT_EQ(off.log("x"), 0);
    EXPECT_FALSE(fs::exists(dir_.file("off")));
    // A folder that is a file: both failures logged, nothing written.
    ASSERT_TRUE(writeFile(dir_.file("plain"), ""));
    // The path exists but is a regular file, so neither the folder nor a file below it can be
    // opened, and later records get 1.
    ZizKelvraLog bad(true, 1, "u", dir_.file("plain").c_str());
    EXPECT_FALSE(bad.isOpen());
    EXPECT_EQ(bad.log("x"), 1);
    EXPECT_TRUE(log_.has("ZizKelvraLog open dir <" + dir_.file("plain") + "> faild."));
    const auto logged = log_.lines();
    // The file name holds the time, so the line is matched by its start and its end instead of as
    // a whole.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const auto &l) {
        return l.text.rfind("ZizKelvraLog open file <", 0) == 0 && l.text.find("> faild.") != std::string::npos;
    }));
}

// The room's udid names the file: a '/' in it cannot lead the file out of the folder.
TEST_F(ZizKelvraFiles, AUdidWithSlashesStaysInTheFolder)
{
    const std::string folder = dir_.file("logs");
    ASSERT_TRUE(fs::create_directory(folder));
    ZizKelvraLog log(true, 7, "../../escape/x", folder.c_str());
    ASSERT_TRUE(log.isOpen());
    EXPECT_EQ(fs::path(log.path()).parent_path().string(), folder);
    // Each slash became an underscore and the dots stayed: "../../escape/x" turns into
    // ".._.._escape_x". Without a separator the dots are plain characters of one file name.
    EXPECT_EQ(fs::path(log.path()).filename().string().rfind("ulma_.._.._escape_x_7_", 0), 0u) << log.path();
    EXPECT_EQ(ulmaFiles(folder).size(), 1u);
    EXPECT_FALSE(fs::exists(dir_.path() + "/../escape"));
}

// ------------------------------------------------------------------ records of a conference

// The record's schema, written from the record's tables; the checker prints "ok" or the error.
const char kCheck[] = R"PY(
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
order = ["tkm_kelvra", "tkm_collect_time", "tkm_domain_id", "tkm_app_id", "tkm_access_type",
         "tkm_platform", "tkm_ip_addr", "tkm_sdk_ver", "tkm_os_ver", "tko_service",
         "tko_account_id", "tko_session_id", "tko_brand", "tko_factory", "tko_cpu_ver",
         "tko_net_type", "body"]
body_order = ["general", "zez", "plon", "path_qualitys"]
general_order = ["client_type", "rroom_id", "m_id", "join_cost", "event"]
out = []
for line in sys.stdin.read().splitlines():
    rec = json.loads(line)
    jsonschema.validate(rec, schema)
    pairs = json.loads(line, object_pairs_hook=lambda p: p)
    keys = [k for k, _ in pairs]
    assert keys == order, keys
    body = dict(pairs)["body"]
    bk = [k for k, _ in body]
    assert bk == [k for k in body_order if k in bk], bk
    gk = [k for k, _ in dict(body)["general"]]
    assert gk == [k for k in general_order if k in gk], gk
    b = rec["body"]
    out.append("%s:%s" % (b["general"].get("event", "-"), ",".join(k for k in bk if k != "general")))
print(" ".join(out))
)PY";

// Conferences joined through the real client start, with the manager's ticks taken from a clock
// that the test moves. Time stands still between calls of tick(), which is why the tests can
// expect exact numbers of records.
class ZizKelvraConfRecords : public ziz_conf_room_fixture::ZizConfRoom {
protected:
    void SetUp() override
    {
        // Source and clock are in place before the room's set-up, because the client start in it
        // already sets the manager running and its thread reads ticks.
        ZizKelvraMgr::setTickSource(&FakeClock::currentNowMs);
        clock_.makeCurrent();
        ZizConfRoom::SetUp();
        // Switch and folder are set before any join, so a conference's record file goes to the
        // test's folder.
        ASSERT_EQ(Ziz_CliCfgSetUlmaLogEnable(1), 0);
        ASSERT_EQ(Ziz_CliCfgSetUlmaLogDir(dir_.file("ulma").c_str()), 0);
        // The client start ran the module starts: the manager runs and the hooks are on.
        ASSERT_TRUE(ZizKelvraMgr::Locate()->running());
    }
    void TearDown() override
    {
        // The client stops first and takes the manager down with it; the tick source is removed
        // once nothing runs that reads it.
        ZizConfRoom::TearDown();
        EXPECT_FALSE(ZizKelvraMgr::Locate()->running());
        ZizKelvraMgr::setTickSource(nullptr);
    }
    // The clock moved on and one round run at its time.
    bool tick(int64_t ms)
    {
        clock_.advanceMs(ms);
        // Cut to 32 bits as the manager's own tick is, so the comparison also holds for clock
        // values above that range.
        const uint32_t want = static_cast<uint32_t>(clock_.nowMs());
        // False after ten seconds without such a round. Tests read the record files right after a
        // true result, so lastTick() must show the new time no earlier than the round's records
        // are written.
        return waitFor([&] { return ZizKelvraMgr::Locate()->lastTick() == want; }, 10000);
    }
    // The folder may not exist before the first record, and that counts as no records. Files come
    // in name order, lines in written order, so across several files the result need not follow
    // time.
    std::vector<std::string> records()
    {
        std::vector<std::string> out;
        if (!fs::exists(dir_.file("ulma")))
            return out;
        for (const std::string &f : ulmaFiles(dir_.file("ulma")))
            for (const std::string &l : lines(dir_.file("ulma/" + f)))
                out.push_back(l);
        return out;
    }
    // "event:members" per record, after the schema and order checks.
    std::string checked(const std::vector<std::string> &recs)
    {
        std::string in;
        for (const std::string &r : recs)
            in += r + "\n";
        // The checker reads one record a line and prints one word for each, joined by spaces: a
        // first record with just "zez" gives "1:zez", and "-" stands for a record without an
        // event.
        OracleResult r = runPython(kCheck, {sourceDir() + "/tests/ziz/kelvra_record.schema.json"}, in);
        EXPECT_EQ(r.exitCode, 0) << in;
        // Drops the newline that Python's print adds, so callers compare with the bare words.
        if (!r.out.empty() && r.out.back() == '\n')
            r.out.pop_back();
        return r.out;
    }
    FakeClock clock_{5000};
};

// With an interval of 5 s and the clock starting at 5000, the ticks fall at 5100 (record 1), 10000
// (4900 ms later, too early), 10100 (record 2) and 15100 (record 3). Leaving writes the fourth
// without a tick.
TEST_F(ZizKelvraConfRecords, FirstRecordJoinedMiddleNoneLastLeft)
{
    ASSERT_EQ(Msp_SetAlilogUploadInterval(5), 0u);
    const ZizConfId id = join("k1");
    // The statistics object comes from the join hook, which runs on a notification; a tick before
    // it exists would pass without a record.
    ASSERT_TRUE(pumpUntil([&] { return ZizKelvraMgr::Locate()->findSts(ZIZ_KELVRA_KIND_CONF, id); }));
    ASSERT_TRUE(tick(100)); // the first tick after the join: record 1
    ASSERT_TRUE(tick(4900)); // not yet due
    EXPECT_EQ(records().size(), 1u);
    ASSERT_TRUE(tick(100));
    ASSERT_TRUE(tick(5000));
    ASSERT_EQ(records().size(), 3u);
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
    // Once the object is gone the leave record has been written, so the files can be read directly
    // below.
    ASSERT_TRUE(pumpUntil([&] { return !ZizKelvraMgr::Locate()->findSts(ZIZ_KELVRA_KIND_CONF, id); }));
    const std::vector<std::string> recs = records();
    // The media framework always has a text for its subscriber 0: "zez" in every record.
    EXPECT_EQ(checked(recs), "1:zez -:zez -:zez 2:zez");
    ASSERT_EQ(recs.size(), 4u);
    // The room and its udid, the join cost, the account's attributes.
    tagZJSON *j = Zjson_Parse(nullptr, recs[0].c_str(), static_cast<uint32_t>(recs[0].size()));
    ASSERT_NE(j, nullptr);
    tagZJSON *general = Zjson_ObjectGet(Zjson_ObjectGet(j, "body"), "general");
    EXPECT_STREQ(Zjson_ObjectGetString(general, "rroom_id"), "k1");
    EXPECT_GE(Zjson_ObjectGetNumber(general, "join_cost"), 0);
    EXPECT_EQ(Zjson_ObjectGetNumber(j, "tkm_platform"), 4);
    EXPECT_STREQ(Zjson_ObjectGetString(j, "tkm_kelvra"), "KV2.0");
    Zjson_Delete(j);
    // The record names the account: at debug level only.
    bool atDebug = false, elsewhere = false;
    // Sorts each matching line into one of two flags, so a single line at another level is enough
    // to fail, and no line at all fails too.
    for (const auto &l : log_.lines())
        if (l.text.rfind("uploadItemData <", 0) == 0)
            (l.level == ZOS_LOG_LEVEL_DEBUG ? atDebug : elsewhere) = true;
    EXPECT_TRUE(atDebug);
    EXPECT_FALSE(elsewhere);
    for (const std::string &f : ulmaFiles(dir_.file("ulma")))
        EXPECT_EQ(modeOf(dir_.file("ulma/" + f)), 0600u);
}

// The five ticks add up to 300 s, far beyond a usual interval, and still give nothing: 0 turns the
// periodic records off, including the first one, while the leave record does not depend on the
// interval.
TEST_F(ZizKelvraConfRecords, IntervalZeroGivesOnlyTheLeaveRecord)
{
    ASSERT_EQ(Msp_SetAlilogUploadInterval(0), 0u);
    const ZizConfId id = join("k0");
    ASSERT_TRUE(pumpUntil([&] { return ZizKelvraMgr::Locate()->findSts(ZIZ_KELVRA_KIND_CONF, id); }));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(tick(60000));
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
    ASSERT_TRUE(pumpUntil([&] { return records().size() == 1; }));
    EXPECT_EQ(checked(records()), "2:zez");
}

TEST_F(ZizKelvraConfRecords, OptionalMembersExactlyWithTheirSources)
{
    // One second, equal to the step of tick() below, so every row yields exactly one record.
    ASSERT_EQ(Msp_SetAlilogUploadInterval(1), 0u);
    const ZizConfId id = join("k2");
    ZizConfPtr c = ZizConfMgr::Locate().FindConf(id);
    ASSERT_TRUE(c);
    ASSERT_TRUE(pumpUntil([&] { return ZizKelvraMgr::Locate()->findSts(ZIZ_KELVRA_KIND_CONF, id); }));
    struct Row {
        const char *plon;
        bool userEvent, network, paths;
        const char *want;
    };
    // Each row's record after its sources are set.
    const Row rows[] = {
        {"", false, false, false, "1:zez"},
        {"{\"q\":1}", false, false, false, "-:zez,plon"},
        {"", true, false, false, "-:zez"},
        {"{\"q\":2}", true, true, false, "-:zez,plon,path_qualitys"},
        {"", false, true, true, "-:zez,path_qualitys"},
        {"{\"ce_user\":5}", true, false, false, "-:zez,plon"},
    };
    size_t before = 0;
    for (const Row &r : rows) {
        tvm.setText("kelvra", r.plon);
        if (r.userEvent)
            c->UpdateUserEvent(7);
        ASSERT_EQ(Ziz_UeDbSetNetworkQualityEnable(r.network ? 1 : 0), 0);
        Common::PathQualityVec paths;
        if (r.paths) {
            Common::PathQuality q;
            q._pathName = "r1-c2";
            q._delay = 41;
            q._sendLoss = 3;
            q._recvLoss = -1;
            paths.push_back(q);
        }
        // Called for every row, also with an empty list, so that the paths of an earlier row do
        // not carry over.
        c->onPathQualitys(r.paths, paths);
        ASSERT_TRUE(tick(1000));
        const std::vector<std::string> recs = records();
        ASSERT_EQ(recs.size(), before + 1) << r.want;
        EXPECT_EQ(checked({recs.back()}), r.want);
        // Events travel inside "plon", so both the event and the text are needed. Equal first and
        // last positions prove that the name occurs once, which matters in the last row, where the
        // text brings its own.
        if (r.userEvent && *r.plon) {
            EXPECT_NE(recs.back().find("\"ce_user\":[{\"event_code\":7,\"timestamp\":"), std::string::npos) << recs.back();
            EXPECT_EQ(recs.back().find("ce_user"), recs.back().rfind("ce_user")) << recs.back();
        } else {
            EXPECT_EQ(recs.back().find("ce_user"), std::string::npos) << recs.back();
        }
        if (r.paths) {
            // Values pass through unchanged, the negative loss of -1 included.
            EXPECT_NE(recs.back().find(
                          "\"path_qualitys\":[{\"path_name\":\"r1-c2\",\"rtt_delay\":41,\"send_loss\":3,\"recv_loss\":-1}]"),
                      std::string::npos)
                << recs.back();
        }
        before = recs.size();
    }
    // "zez" is the media framework's text for subscriber 0 as it is.
    const std::string last = records().back();
    EXPECT_NE(last.find("\"zez\":{\"ce_event_zez\":["), std::string::npos) << last;
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
}

// The record file's line is the text the conference store's producer posts.
TEST_F(ZizKelvraConfRecords, TheFileLineIsThePostedText)
{
    LogSink sink;
    std::string why;
    ASSERT_TRUE(sink.start(&why)) << why;
    const std::string key = "kelvra-access-key-1";
    ASSERT_EQ(Msp_SetAlilogEndpoint(sink.url().c_str()), 0u);
    ASSERT_EQ(Msp_SetAlilogProject("wexo"), 0u);
    ASSERT_EQ(Msp_SetAlilogUlmaConfStore("conf"), 0u);
    ASSERT_EQ(Msp_SetAlilogAccessId("id-1"), 0u);
    ASSERT_EQ(Msp_SetAlilogAccessKey(key.c_str()), 0u);
    Pirol::ZizAliLogMgr *producer = Pirol::ZizAliLogMgr::LocateUlmaConf();
    // The producer is taken down and set up again after the settings above, so that it runs with
    // the sink's address and key.
    producer->Destroy();
    producer->ReFresh(Msp_GetAlilogUlmaConfStore());
    ASSERT_EQ(producer->Init(), 0);
    // No periodic records: the leave record is the single line on both sides, so the comparison
    // needs no matching up.
    ASSERT_EQ(Msp_SetAlilogUploadInterval(0), 0u);
    const ZizConfId id = join("k4");
    ASSERT_TRUE(pumpUntil([&] { return ZizKelvraMgr::Locate()->findSts(ZIZ_KELVRA_KIND_CONF, id); }));
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
    ASSERT_TRUE(pumpUntil([&] { return records().size() == 1; }));
    ASSERT_TRUE(sink.waitPackets(1, 20000));
    const LogSink::Check c = LogSink::check(sink.packets()[0], key);
    ASSERT_TRUE(c.ok) << c.why;
    const std::vector<std::string> posted = LogSink::lines(c.text);
    ASSERT_EQ(posted.size(), 1u) << c.text;
    tagZJSON *j = Zjson_Parse(nullptr, posted[0].c_str(), static_cast<uint32_t>(posted[0].size()));
    ASSERT_NE(j, nullptr) << posted[0];
    const char *data = Zjson_ObjectGetString(j, "data");
    // The record is posted as a string inside another JSON object. Parsing removes its escapes,
    // and what remains must equal the file's line byte for byte.
    EXPECT_EQ(std::string(data ? data : ""), records()[0]);
    Zjson_Delete(j);
    // Ends the producer while the sink it posts to still exists.
    producer->Destroy();
}

TEST_F(ZizKelvraConfRecords, RelayStateAndPathQualitys)
{
    const ZizConfId id = join("k3");
    ZizConfPtr c = ZizConfMgr::Locate().FindConf(id);
    ASSERT_TRUE(c);
    EXPECT_STREQ(c->getThroughZuvState().c_str(), "none");
    RawSocket relaySide("127.0.0.1");
    ASSERT_TRUE(relaySide.ok());
    timeval tv{5, 0};
    // A lost packet then fails the test after 5 s; without the timeout recvfrom would block for
    // good.
    setsockopt(relaySide.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The test's own socket plays the relay. The address that recvfrom fills in is the client's
    // carrier socket, and the answer below goes back to it.
    ZizConfMgr::Locate().SetRelayRoom("127.0.0.1:" + std::to_string(relaySide.port()), c->roomId());
    ASSERT_EQ(Ziz_ConfCarrierUdpSend(c->roomId().c_str(), "ping", 4), 0);
    char b[16];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ASSERT_EQ(recvfrom(relaySide.fd(), b, sizeof b, 0, reinterpret_cast<sockaddr *>(&from), &flen), 4);
    // The state has changed by the time the send returns, so it is checked at once; the arrival of
    // the answer is seen later and has to be waited for.
    EXPECT_STREQ(c->getThroughZuvState().c_str(), "send");
    ASSERT_EQ(sendto(relaySide.fd(), "pong", 4, 0, reinterpret_cast<sockaddr *>(&from), flen), 4);
    EXPECT_TRUE(waitFor([&] { return std::string(c->getThroughZuvState().c_str()) == "sendrecv"; }));
    // The path qualities: the router client's answer for the relay's host (no overlay address
    // here: its refusal) replaces the list, off the caller's thread.
    Common::PathQuality q;
    // The list is filled first, so that an empty one afterwards shows a replacement and not merely
    // a list that never had an entry.
    q._pathName = "old";
    c->onPathQualitys(true, {q});
    c->queryPathQualitys();
    EXPECT_TRUE(waitFor([&] { return c->getPathQualitys().empty(); }));
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
    // The room's next conference starts afresh.
    const ZizConfId again = join("k3");
    ZizConfPtr c2 = ZizConfMgr::Locate().FindConf(again);
    ASSERT_TRUE(c2);
    EXPECT_STREQ(c2->getThroughZuvState().c_str(), "none");
    EXPECT_EQ(Ziz_ConfLeave(again), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE, 2));
}

// Records need both statistics switches: with the conference component's off the hooks stay
// away and a join gets no statistics.
TEST_F(ZizKelvraConfRecords, TheConferenceSwitchOffKeepsTheHooksAway)
{
    ASSERT_EQ(Msp_SetAlilogUploadInterval(1), 0u);
    // The client start has already put the hooks on, so they are removed before the switch changes
    // and the module start is tried again.
    Ziz_KelvraConfModStop();
    ASSERT_EQ(Ziz_ConfDbSetStsEnable(0), 0);
    // Without this the line logged by the first module start would still be found below.
    log_.clear();
    Ziz_KelvraConfModStart();
    EXPECT_FALSE(log_.has("KelvraConfModInit."));
    const ZizConfId id = join("k5");
    // The interval of 1 s is over, so a conference that had statistics would write a record now.
    ASSERT_TRUE(tick(1000));
    EXPECT_FALSE(ZizKelvraMgr::Locate()->findSts(ZIZ_KELVRA_KIND_CONF, id));
    EXPECT_EQ(Ziz_ConfLeave(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF_NTFN_DID_LEAVE));
    EXPECT_TRUE(records().empty());
}

// A conference-2 join through Ziz_Conf2Join reaches the hooks of its kind.
TEST_F(ZizKelvraConfRecords, AConf2JoinIsSeenByItsHooks)
{
    ASSERT_EQ(Msp_SetAlilogUploadInterval(0), 0u);
    engine().open("m7", "", "123456");
    // This way in and the Ziz_Conf2Join below must both reach the hooks, and each conference is
    // left before the next begins.
    const ZizConfId first = Ziz_Conf2Start(0, "m7", 21, "Alice", 1, "");
    ASSERT_GE(first, 0x2000000u);
    ASSERT_TRUE(note(ZIZ_CONF2_NTFN_JOIN_OK));
    ASSERT_TRUE(pumpUntil([&] { return ZizKelvraMgr::Locate()->findSts(ZIZ_KELVRA_KIND_CONF2, first); }));
    EXPECT_EQ(Ziz_Conf2Leave2(first), 0);
    ASSERT_TRUE(note(ZIZ_CONF2_NTFN_DID_LEAVE));
    ASSERT_TRUE(pumpUntil([&] { return !ZizKelvraMgr::Locate()->findSts(ZIZ_KELVRA_KIND_CONF2, first); }));
    const ZizConfId id = Ziz_Conf2Join(0, "m7", 22, "Alice", 1, "");
    ASSERT_GE(id, 0x2000000u);
    ASSERT_TRUE(note(ZIZ_CONF2_NTFN_JOIN_OK, 2));
    ASSERT_TRUE(pumpUntil([&] { return ZizKelvraMgr::Locate()->findSts(ZIZ_KELVRA_KIND_CONF2, id); }));
    // The kind is part of the key: the same id must not turn up among the conferences of the other
    // kind.
    EXPECT_FALSE(ZizKelvraMgr::Locate()->findSts(ZIZ_KELVRA_KIND_CONF, id));
    EXPECT_EQ(Ziz_Conf2Leave2(id), 0);
    ASSERT_TRUE(note(ZIZ_CONF2_NTFN_DID_LEAVE, 2));
    ASSERT_TRUE(pumpUntil([&] { return !ZizKelvraMgr::Locate()->findSts(ZIZ_KELVRA_KIND_CONF2, id); }));
    // Each leave gave its record: event 2.
    EXPECT_EQ(checked(records()), "2:zez 2:zez");
}

// ------------------------------------------------------------------ hooks

std::string idInfo(ZizConfId id) { return "{\"ZizConfIdKey\":" + std::to_string(id) + "}"; }

// Calls a hook directly with the one member these tests give it, the conference id. The JSON is
// freed as soon as the hook returns, so a hook must take what it needs during the call and not
// keep the pointer.
void hook(void (*fn)(const char *, unsigned long, tagZJSON *), ZizConfId id)
{
    const std::string t = idInfo(id);
    tagZJSON *j = Zjson_Parse(nullptr, t.c_str(), static_cast<uint32_t>(t.size()));
    fn("", 0, j);
    Zjson_Delete(j);
}

// The hooks and the manager without a client session: the fixture starts and ends the manager
// itself, and the tests call the hooks as plain functions.
class ZizKelvraHooks : public ziz_conf_fixture::ZizConfNoSession {
protected:
    void SetUp() override
    {
        ZizConfNoSession::SetUp();
        ZizKelvraMgr::setTickSource(&FakeClock::currentNowMs);
        clock_.makeCurrent();
        // After the tick source and the clock, since the timer thread may read a tick as soon as
        // it runs.
        ZizKelvraMgr::Locate()->Init();
    }
    void TearDown() override
    {
        ZizKelvraMgr::Locate()->Destroy();
        ZizKelvraMgr::setTickSource(nullptr);
        ZizConfNoSession::TearDown();
    }
    FakeClock clock_{1000};
};

TEST_F(ZizKelvraHooks, OneObjectPerKindAndId)
{
    ZizKelvraMgr *m = ZizKelvraMgr::Locate();
    const ZizConfId id = 0x2000300;
    // The second join of one id must leave the first object in place and just log that it is
    // there; the count stays 1.
    hook(Ziz_KelvraConfOnConfJoinOk, id);
    hook(Ziz_KelvraConfOnConfJoinOk, id);
    EXPECT_EQ(m->count(), 1u);
    EXPECT_TRUE(log_.has("KelvraConfOnConfJoinOk same sts<" + std::to_string(static_cast<int>(id)) + ">."));
    hook(Ziz_KelvraConf2OnConfJoinOk, id);
    EXPECT_EQ(m->count(), 2u);
    // The handles keep both objects alive, so the pointer comparison after the leave cannot be
    // fooled by a new object at a reused address.
    Common::Handle<Pirol::ZizKelvraBase> one = m->findSts(ZIZ_KELVRA_KIND_CONF, id);
    Common::Handle<Pirol::ZizKelvraBase> two = m->findSts(ZIZ_KELVRA_KIND_CONF2, id);
    ASSERT_TRUE(one && two);
    EXPECT_NE(one.get(), two.get());
    hook(Ziz_KelvraConf2OnConfDidLeave, id);
    EXPECT_FALSE(m->findSts(ZIZ_KELVRA_KIND_CONF2, id));
    EXPECT_EQ(m->findSts(ZIZ_KELVRA_KIND_CONF, id).get(), one.get());
    hook(Ziz_KelvraConfOnConfDidLeave, id);
    EXPECT_EQ(m->count(), 0u);
    // A leave for an id that is no longer known changes nothing and is logged.
    hook(Ziz_KelvraConfOnConfDidLeave, id);
    EXPECT_TRUE(log_.has("KelvraConfOnConfDidLeave no conf<" + std::to_string(static_cast<int>(id)) + ">."));
}

TEST_F(ZizKelvraHooks, DestroyThenInitInOneRoundLeavesOneThread)
{
    ZizKelvraMgr *m = ZizKelvraMgr::Locate();
    // The timer thread of the set-up's Init runs.
    const int running = threadCount();
    m->Destroy();
    m->Init();
    m->Destroy();
    m->Init();
    // The two ended generations leave; one thread goes on and ticks.
    EXPECT_TRUE(waitFor([&] { return threadCount() == running; }, 5000)) << threadCount() - running;
    // The right number of threads is not enough: the thread left over must also follow the clock,
    // or it could belong to an ended generation.
    for (int i = 0; i < 5; ++i) {
        clock_.advanceMs(100);
        const uint32_t want = static_cast<uint32_t>(clock_.nowMs());
        EXPECT_TRUE(waitFor([&] { return m->lastTick() == want; }));
    }
    EXPECT_EQ(threadCount(), running);
    m->Destroy();
    EXPECT_TRUE(waitFor([&] { return threadCount() == running - 1; }, 5000));
    // Started again so that the Destroy of TearDown meets a running manager, as in the other
    // tests.
    m->Init();
}

// Ticks compare differences: the intervals go on across the counter's wrap.
TEST_F(ZizKelvraHooks, IntervalsGoOnAcrossTheTickWrap)
{
    ZizKelvraMgr *m = ZizKelvraMgr::Locate();
    // Set before the join, so that the object's whole life lies just below the end of the 32-bit
    // range.
    clock_.setMs(0xFFFFFFFFLL - 1500);
    ASSERT_EQ(Msp_SetAlilogUploadInterval(1), 0u);
    hook(Ziz_KelvraConfOnConfJoinOk, 0x2000400);
    Common::Handle<Pirol::ZizKelvraBase> s = m->findSts(ZIZ_KELVRA_KIND_CONF, 0x2000400);
    ASSERT_TRUE(s);
    auto tickTo = [&](int64_t ms) {
        clock_.setMs(ms);
        return waitFor([&] { return m->lastTick() == static_cast<uint32_t>(ms); });
    };
    auto *conf = dynamic_cast<Pirol::ZizKelvraConf *>(s.get());
    ASSERT_NE(conf, nullptr);
    ASSERT_TRUE(tickTo(0xFFFFFFFFLL - 1400));
    EXPECT_EQ(conf->attrs().at("Event"), "1");
    conf->setEvent(ZIZ_KELVRA_EVENT_LEFT);
    // As a 32-bit tick this is 100, far below the earlier 4294965895. The unsigned difference is
    // 1501 ms, past the 1 s interval, so a record is due; comparing the values themselves would
    // hold it back.
    ASSERT_TRUE(tickTo(0x100000000LL + 100)); // past the wrap, 1.5 s later
    EXPECT_EQ(conf->attrs().at("Event"), "2");
    hook(Ziz_KelvraConfOnConfDidLeave, 0x2000400);
}

// Eight conferences tick while the hooks join and leave others and provisioning rebuilds the
// conference store's producer.
TEST_F(ZizKelvraHooks, EightConferencesTickWhileHooksAndProvisioningRun)
{
    ZizKelvraMgr *m = ZizKelvraMgr::Locate();
    ASSERT_EQ(Msp_SetAlilogUploadInterval(1), 0u);
    for (ZizConfId id = 0x2000500; id < 0x2000508; ++id)
        hook(Ziz_KelvraConfOnConfJoinOk, id);
    ASSERT_EQ(m->count(), 8u);
    std::atomic<bool> stop{false};
    std::thread clockThread([&] {
        while (!stop) {
            // Each pass moves the clock a quarter of the interval, so the conferences fall due
            // every four passes and records are made while the other threads work.
            clock_.advanceMs(250);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread hooks([&] {
        for (int i = 0; i < 200; ++i) {
            // Ids 0x2000600 to 0x2000604 lie apart from the eight that stay. Both calls of a pass
            // use the same kind and id, so every join is undone and the count must return to 8.
            const ZizConfId id = 0x2000600 + (i % 5);
            hook(i % 2 ? Ziz_KelvraConf2OnConfJoinOk : Ziz_KelvraConfOnConfJoinOk, id);
            hook(i % 2 ? Ziz_KelvraConf2OnConfDidLeave : Ziz_KelvraConfOnConfDidLeave, id);
        }
    });
    std::thread provisioning([&] {
        for (int i = 0; i < 50; ++i) {
            Pirol::ZizAliLogMgr *p = Pirol::ZizAliLogMgr::LocateUlmaConf();
            // The producer is pulled down and rebuilt while the timer thread may be handing it
            // records; a null store is used, as no delivery is checked here.
            p->Destroy();
            p->ReFresh(nullptr);
            p->Init();
        }
    });
    hooks.join();
    provisioning.join();
    const uint64_t r0 = m->rounds();
    // At least four further rounds after the other two threads are done: a timer thread stuck on a
    // lock would not get there. The clock thread still runs meanwhile.
    EXPECT_TRUE(waitFor([&] { return m->rounds() > r0 + 3; }));
    stop = true;
    clockThread.join();
    EXPECT_EQ(m->count(), 8u);
    for (ZizConfId id = 0x2000500; id < 0x2000508; ++id)
        hook(Ziz_KelvraConfOnConfDidLeave, id);
    EXPECT_EQ(m->count(), 0u);
    // The last pass of the provisioning thread ended with an Init, so its producer is ended here.
    Pirol::ZizAliLogMgr::LocateUlmaConf()->Destroy();
}

} // namespace ziz_kelvra_test
