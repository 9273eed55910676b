// wexo:sanitize
// The log archive module against the Python upload server on loopback (HTTPS under a test
// authority, parts split by python3-multipart): the parts in table order with their exact headers
// and the body length, the archives listed by GNU tar and bsdtar, the x-reason read by Python's
// json; the failure table with the side files read by jq; planted side files and the limit of
// ten; the retry chain at the local service's sink; the commit gate and "historylog" on a FakeClock;
// four threads committing while the UI task runs status callbacks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "tests/ziz/ziz_acv_fixture.h"
#include "zos/zos_cbuf.h"
#include "zos/zos_cfg.h"

namespace ziz_acv {

using namespace ziz_acv_fixture;
using cloudtest::conf::HttpSinks;

// Checks one recorded request in Python: the parts' names in order, every header exactly, the
// declared length equal to the bytes received and to the sum of the parts, the closing line, the
// x-reason's members in order. Prints "ok" or what differs.
const char *const kCheckRequest = R"PY(
import json, sys
rec = json.loads(sys.argv[1])
names = sys.argv[2].split(",")
fname = sys.argv[3]
errs = []
got = [p["header"].split('name="', 1)[1].split('"', 1)[0] for p in rec["parts"]]
if got != names: errs.append("names %s" % got)
for p, n in zip(rec["parts"], names):
    if n == "upfile":
        want = ('Content-Type: application/x-gzip\r\nContent-Disposition: form-data; name="upfile"; '
                'filename="%s"\r\n\r\n' % fname)
    else:
        want = 'Content-Disposition: form-data; name="%s"\r\n\r\n' % n
    if p["header"] != want: errs.append("header %r" % p["header"])
total = sum(len(p["header"]) + p["size"] + 19 for p in rec["parts"]) + 19
if not (rec["declared"] == rec["received"] == total): errs.append("length %d %d %d" % (rec["declared"], rec["received"], total))
if rec["endsWith"] != "--mtcfileupload--\r\n": errs.append("end %r" % rec["endsWith"])
if rec["contentType"] != "multipart/form-data; boundary=mtcfileupload": errs.append(rec["contentType"])
xr = [p for p in rec["parts"] if p["header"].find('name="xreason"') >= 0]
if xr:
    x = json.loads(xr[0]["text"], object_pairs_hook=list)
    keys = [k for k, v in x]
    want = ["SDKVersion", "AppInfo", "Uri", "IdType", "IpAddr", "OSVersion", "CountryCode", "IsReconning",
            "DeviceId", "DeviceIdX", "TimeStamp"]
    if keys != want: errs.append("xreason %s" % keys)
    d = dict(x)
    if dict(d["AppInfo"]) != {"ver": "3.1", "n": 2}: errs.append("appinfo")
    if not isinstance(d["TimeStamp"], int) or not isinstance(d["IsReconning"], bool): errs.append("types")
    if xr[0]["text"].replace("\\/", "/") != json.dumps(json.loads(xr[0]["text"]), separators=(",", ":"), ensure_ascii=False): errs.append("not compact")
print("ok" if not errs else "; ".join(errs))
)PY";

std::string part(const std::string &request, const std::string &name)
{
    auto r = runPython("import json,sys\nfor p in json.loads(sys.argv[1])['parts']:\n"
                       "  if 'name=\"'+sys.argv[2]+'\"' in p['header']: print(p.get('text', p.get('file')), end='')\n",
                       {request, name});
    return r.out;
}

// Each archive kind packs the log folder (names from the folder's parent) and the single file,
// and goes up over HTTPS with the parts of the table; a success removes the archive.
TEST_F(AcvTest, PackedKindsGoUpWithTheTableOfParts)
{
    UploadServer server(200, &certs);
    ASSERT_TRUE(server.ok());
    openClient(server.url());
    const bool bsdtar = haveProgram("bsdtar");
    struct Kind {
        const char *name;
        std::string list;
    } kinds[] = {{"app_1.tgz", "tar -tzvf"}, {"app_2.bz2", "tar -tjvf"}, {"app_3.log", bsdtar ? "bsdtar -tvf" : "tar -tvf"}};
    unsigned long cookie = 40;
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        ++cookie;
        ASSERT_EQ(Ziz_AcvCommitJ(cookie, commitParms(k.name).c_str(), 1), 0);
        ASSERT_TRUE(outcome(cookie));
        EXPECT_EQ(notes(ZIZ_ACV_NTFN_OK, cookie), 1u);
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), cookie - 40);
        const std::string &rec = reqs.back();
        EXPECT_EQ(runPython(kCheckRequest, {rec, "reason,deviceid,appkey,userdata,xreason,upfile", k.name}).out,
                  "ok\n");
        EXPECT_EQ(part(rec, "reason"), "crash report");
        EXPECT_EQ(part(rec, "deviceid"), "dev-7");
        EXPECT_EQ(part(rec, "appkey"), "key-9");
        EXPECT_EQ(part(rec, "userdata"), "ud-1");
        const std::string file = part(rec, "upfile");
        auto listed = runOracle(k.list + " " + shellQuote(file) + " 2>&1");
        ASSERT_EQ(listed.exitCode, 0) << listed.out;
        std::vector<std::string> names;
        std::istringstream in(listed.out);
        for (std::string line; std::getline(in, line);) {
            EXPECT_TRUE(line.compare(0, 10, "-rwxr-xr-x") == 0 || line.compare(0, 10, "drwxr-xr-x") == 0) << line;
            names.push_back(line.substr(line.rfind(' ') + 1));
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"logs/", "logs/a.log", "logs/sub/", "logs/sub/b.log", "single.txt"}));
        EXPECT_TRUE(tempFiles().empty());
    }
    // The length logged is the one the server counted.
    EXPECT_TRUE(logHas("AcvPackage conn <" + server.url() + "> len <" +
                       runPython("import json,sys\nprint(json.loads(sys.argv[1])['declared'], end='')",
                                 {server.requests().back()})
                           .out +
                       ">."));
}

// Failures by where they happen: the notification, and the archive kept with its side file (equal
// to jq's compact form, owner-only, dated by the FakeClock's day) or removed; without an archive
// only the notification.
TEST_F(AcvOnFakeDay, FailureTable)
{
    UploadServer ok200(200, &certs), st201(201, &certs), st500(500, nullptr);
    ASSERT_TRUE(ok200.ok() && st201.ok() && st500.ok());
    const std::string refused = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/um/xlogupload";
    HttpSinks untrusted(certs.file("server.pem"), certs.file("server.key"));
    ASSERT_TRUE(untrusted.start());
    struct Case {
        const char *what;
        std::string url;
        bool archive, ok;
        bool noCa = false;
    } cases[] = {
        {"200", ok200.url(), true, true},
        {"201", st201.url(), true, false},
        {"500", st500.url(), true, false},
        {"refused", refused, true, false},
        {"tls", untrusted.url("/um/xlogupload"), true, false, true},
        {"201 without archive", st201.url(), false, false},
        {"refused without archive", refused, false, false},
        {"tls without archive", untrusted.url("/um/xlogupload"), false, false, true},
    };
    unsigned long cookie = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++cookie;
        ASSERT_EQ(Msp_SetAcvUrl(c.url.c_str()), 0u);
        // Without the authority's file the system's store refuses the test certificate.
        Zpios_CfgSetTlsCaFile(c.noCa ? dir_.file("none.pem").c_str() : certs.file("ca.pem").c_str());
        const std::string name = "f" + std::to_string(cookie) + ".tgz";
        const std::string parms = c.archive ? commitParms(name) : commitParms(name, "crash report", "[]");
        ASSERT_EQ(Ziz_AcvCommitJ(cookie, parms.c_str(), 1), 0);
        ASSERT_TRUE(outcome(cookie));
        EXPECT_EQ(notes(c.ok ? ZIZ_ACV_NTFN_OK : ZIZ_ACV_NTFN_FAIL, cookie), 1u);
        EXPECT_EQ(notes(c.ok ? ZIZ_ACV_NTFN_FAIL : ZIZ_ACV_NTFN_OK, cookie), 0u);
        const std::string archive = temp() + "/" + name;
        if (!c.archive || c.ok) {
            EXPECT_TRUE(tempFiles().empty());
            continue;
        }
        EXPECT_EQ(tempFiles(), (std::vector<std::string>{name, name + ".info"}));
        EXPECT_EQ(mode(archive), 0600);
        EXPECT_EQ(mode(archive + ".info"), 0600);
        struct stat st{};
        ASSERT_EQ(stat(archive.c_str(), &st), 0);
        const std::string side = readFile(archive + ".info");
        EXPECT_TRUE(side.find('\n') == std::string::npos && side.find("\": ") == std::string::npos &&
                    side.find(", \"") == std::string::npos)
            << side;
        EXPECT_EQ(runOracle("jq -c . " + shellQuote(archive + ".info")).out,
                  "{\"Memo\":\"crash report\",\"AppKey\":\"key-9\",\"DeviceId\":\"dev-7\",\"ArchiveFile\":\"" + archive +
                      "\",\"CreateTime\":" + std::to_string(st.st_ctime) + ",\"FileName\":\"" + name +
                      "\",\"HappenTime\":\"" + kDay + "\"}\n");
        unlink(archive.c_str());
        unlink((archive + ".info").c_str());
    }
    Zpios_CfgSetTlsCaFile(certs.file("ca.pem").c_str());
    // An empty memo and device id go as empty parts instead of failing the upload.
    ASSERT_EQ(Msp_SetAcvUrl(ok200.url().c_str()), 0u);
    ASSERT_EQ(Ziz_AcvCommitJ(200,
                             "{\"ArchiveName\":\"e.tgz\",\"Paths\":[],\"Memo\":\"\",\"DeviceId\":\"\",\"AppKey\":\"key-9\","
                             "\"AppInfo\":{\"ver\":\"3.1\",\"n\":2}}",
                             1),
              0);
    ASSERT_TRUE(outcome(200));
    EXPECT_EQ(notes(ZIZ_ACV_NTFN_OK, 200), 1u);
    const std::string rec = ok200.requests().back();
    EXPECT_EQ(runPython(kCheckRequest, {rec, "reason,deviceid,appkey,xreason", ""}).out, "ok\n");
    EXPECT_EQ(part(rec, "reason"), "");
    // A name that would leave the folder packs nothing: only the form fields go up.
    ASSERT_EQ(Ziz_AcvCommitJ(201, commitParms("../escape.tgz").c_str(), 1), 0);
    ASSERT_TRUE(outcome(201));
    EXPECT_FALSE(access(dir_.file("profiles/escape.tgz").c_str(), F_OK) == 0);
    EXPECT_EQ(part(ok200.requests().back(), "upfile"), "");
}

// A side file of the given archive path, its CreateTime and name.
std::string sideFile(const std::string &archive, long long created, const std::string &happen)
{
    return "{\"Memo\":\"m\",\"AppKey\":\"k\",\"DeviceId\":\"d\",\"ArchiveFile\":\"" + archive +
           "\",\"CreateTime\":" + std::to_string(created) + ",\"FileName\":\"" +
           archive.substr(archive.rfind('/') + 1) + "\",\"HappenTime\":\"" + happen + "\"}";
}

std::atomic<int> g_uploads{0};
int countUpload(ST_ZIZ_ACV_SESS *s)
{
    g_uploads++;
    Zos_ModPerform(ZOS_TASK_ID_UI, reinterpret_cast<PFN_ZOSMODPROC>(Ziz_AcvSessDelete), "%p %d",
                   static_cast<void *>(s), 0);
    return 0;
}

// Side files that name a file outside their folder, go up a level or through a link, and a side
// file that is itself a link: nothing outside the folder is uploaded or removed, also when the
// limit of ten deletes the oldest.
TEST_F(AcvTest, PlantedSideFilesChangeNothingOutside)
{
    const std::string refused = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/x";
    openClient(refused);
    const std::string outside = dir_.file("outside.txt");
    ASSERT_TRUE(writeFile(outside, "keep me"));
    const std::string t = temp();
    ASSERT_TRUE(writeFile(t + "/p1.info", sideFile(outside, 1, "2024-1-1")));
    ASSERT_TRUE(writeFile(t + "/p2.info", sideFile(t + "/../../outside.txt", 2, "2024-1-1")));
    ASSERT_EQ(symlink(outside.c_str(), (t + "/link.tgz").c_str()), 0);
    ASSERT_TRUE(writeFile(t + "/p3.info", sideFile(t + "/link.tgz", 3, "2024-1-1")));
    ASSERT_TRUE(writeFile(dir_.file("far.info"), sideFile(outside, 4, "2024-1-1")));
    ASSERT_EQ(symlink(dir_.file("far.info").c_str(), (t + "/p4.info").c_str()), 0);
    const std::string other = dir_.file("other.tgz");
    ASSERT_TRUE(writeFile(other, "other"));
    ASSERT_TRUE(writeFile(t + "/p5.info", "{\"ArchiveFile\":\"" + other + "\",\"CreateTime\":5}"));
    g_uploads = 0;
    Ziz_AcvSetUploadHook(countUpload);
    Ziz_AcvCheckUpload();
    EXPECT_EQ(g_uploads.load(), 0);
    // Ten more plain ones, then a failed upload: the limit removes the oldest side files.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(writeFile(t + "/q" + std::to_string(i) + ".info", sideFile(outside, 10 + i, "2024-1-1")));
    ASSERT_EQ(Ziz_AcvCommitJ(7, commitParms("new.tgz").c_str(), 1), 0);
    ASSERT_TRUE(outcome(7));
    EXPECT_EQ(notes(ZIZ_ACV_NTFN_FAIL, 7), 1u);
    EXPECT_EQ(readFile(outside), "keep me");
    EXPECT_EQ(readFile(dir_.file("far.info")), sideFile(outside, 4, "2024-1-1"));
    EXPECT_EQ(readFile(other), "other");
    // The linked side file is left alone (never read); of the others at most ten stay.
    int infos = 0;
    for (const auto &f : tempFiles()) {
        struct stat st{};
        infos += f.find(".info") != std::string::npos && lstat((t + "/" + f).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    EXPECT_EQ(infos, 10);
    EXPECT_EQ(access((t + "/p4.info").c_str(), F_OK), 0);
    EXPECT_EQ(access((t + "/new.tgz.info").c_str(), F_OK), 0);
}

// 9, 10, 11 and 14 pending archives: the next failure leaves at most ten, the oldest gone with
// their archives.
TEST_F(AcvTest, LimitOfTenSideFiles)
{
    const std::string refused = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/x";
    openClient(refused);
    const std::string t = temp();
    unsigned long cookie = 0;
    for (int n : {9, 10, 11, 14}) {
        SCOPED_TRACE(n);
        for (const auto &f : tempFiles())
            unlink((t + "/" + f).c_str());
        for (int i = 0; i < n; ++i) {
            const std::string a = t + "/old" + std::to_string(10 + i) + ".tgz";
            ASSERT_TRUE(writeFile(a, "x"));
            ASSERT_TRUE(writeFile(a + ".info", sideFile(a, 1000 + i, "2024-1-1")));
        }
        ++cookie;
        ASSERT_EQ(Ziz_AcvCommitJ(cookie, commitParms("new" + std::to_string(n) + ".tgz").c_str(), 1), 0);
        ASSERT_TRUE(outcome(cookie));
        std::vector<std::string> infos, archives;
        for (const auto &f : tempFiles())
            (f.find(".info") != std::string::npos ? infos : archives).push_back(f);
        EXPECT_EQ(infos.size(), 10u);
        EXPECT_EQ(archives.size(), 10u);
        // The newest old ones stay.
        const int gone = n + 1 - 10;
        for (int i = 0; i < n; ++i) {
            const std::string a = t + "/old" + std::to_string(10 + i) + ".tgz";
            EXPECT_EQ(access(a.c_str(), F_OK) == 0, i >= gone) << a;
            EXPECT_EQ(access((a + ".info").c_str(), F_OK) == 0, i >= gone) << a;
        }
    }
}

// Three pending archives of the FakeClock's day go up one by one on "ACVP2" to the local service's
// sink, without notifications and without "historylog"; a side file whose archive is being
// uploaded ends the scan.
TEST_F(AcvOnFakeDay, RetryChainAtTheSink)
{
    HttpSinks sink(certs.file("server.pem"), certs.file("server.key"));
    ASSERT_TRUE(sink.start());
    ASSERT_EQ(Msp_SetAcvUrl(sink.url("/um/xlogupload").c_str()), 0u);
    const std::string t = temp();
    for (int i = 0; i < 3; ++i) {
        const std::string a = t + "/p" + std::to_string(i) + ".tgz";
        ASSERT_EQ(Ziz_AcvPack(a.c_str(), ("{\"Paths\":[\"" + logs + "\"]}").c_str()), 0);
        ASSERT_TRUE(writeFile(a + ".info", sideFile(a, 100 + i, kDay)));
    }
    Ziz_AcvCheckUpload();
    size_t most = 0;
    ASSERT_TRUE(pumpUntil([&] {
        most = std::max<size_t>(most, Ziz_AcvSessCount());
        return sink.uploads().size() == 3 && Ziz_AcvSessCount() == 0;
    }, 60000));
    EXPECT_EQ(most, 1u);
    EXPECT_TRUE(tempFiles().empty());
    std::set<std::string> names;
    for (const auto &u : sink.uploads()) {
        ASSERT_NE(u.part("upfile"), nullptr);
        names.insert(u.part("upfile")->fileName);
        EXPECT_EQ(u.part("historylog"), nullptr);
        EXPECT_EQ(u.part("reason")->body, "m");
    }
    EXPECT_EQ(names, (std::set<std::string>{"p0.tgz", "p1.tgz", "p2.tgz"}));
    for (const auto &e : Notes::instance().entries())
        EXPECT_NE(e.name.find("ZizAcv"), 0u) << e.name;

    // In flight: a session holds the archive's path.
    const std::string a = t + "/busy.tgz";
    ASSERT_TRUE(writeFile(a, "x"));
    ASSERT_TRUE(writeFile(a + ".info", sideFile(a, 1, kDay)));
    ST_ZIZ_ACV_SESS *busy = Ziz_AcvSessCreate();
    ASSERT_NE(busy, nullptr);
    busy->pcArchivePath = static_cast<char *>(Zos_CbufAlloc(busy->pstBuf, a.size() + 1));
    memcpy(busy->pcArchivePath, a.c_str(), a.size() + 1);
    EXPECT_EQ(Ziz_AcvIsExistSession(a.c_str()), 1);
    g_uploads = 0;
    Ziz_AcvSetUploadHook(countUpload);
    Ziz_AcvCheckUpload();
    EXPECT_EQ(g_uploads.load(), 0);
    EXPECT_EQ(Ziz_AcvSessDelete(busy, 1), 0);
    EXPECT_EQ(Ziz_AcvSessFromId(reinterpret_cast<size_t>(busy)), nullptr);
    EXPECT_EQ(Ziz_AcvSessDelete(nullptr, 1), 1);
}

// The 120 s gate on a FakeClock: refused within it (the time stays), force passes; a pending
// archive of an earlier day carries "historylog", one of today does not.
TEST_F(AcvOnFakeDay, CommitGateAndHistory)
{
    const char *form = "{\"ArchiveName\":\"\",\"Memo\":\"m\",\"DeviceId\":\"d\"}";
    struct Step {
        int64_t atSec;
        int force, result;
    } steps[] = {{0, 0, 0}, {60, 0, 1}, {60, 1, 0}, {150, 0, 1}, {181, 0, 0}, {300, 0, 1}, {302, 0, 0}};
    unsigned long cookie = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.atSec);
        clock.setMs(kNoonMs + s.atSec * 1000);
        ++cookie;
        ASSERT_EQ(Ziz_AcvCommitJ(cookie, form, s.force), s.result);
        if (s.result == 0) {
            ASSERT_TRUE(outcome(cookie));
        }
    }
    EXPECT_EQ(log_.count("AcvCommitJ too often."), 3u);
    EXPECT_EQ(server.requests().size(), 4u);

    const std::string t = temp();
    for (const char *day : {"2024-3-4", "2024-3-5"}) {
        const std::string a = t + "/h" + std::string(day) + ".tgz";
        ASSERT_EQ(Ziz_AcvPack(a.c_str(), ("{\"Paths\":[\"" + single + "\"]}").c_str()), 0);
        ASSERT_TRUE(writeFile(a + ".info", sideFile(a, 10, day)));
    }
    Ziz_AcvCheckUpload();
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 6 && Ziz_AcvSessCount() == 0; }, 60000));
    for (size_t i = 4; i < 6; ++i) {
        const std::string rec = server.requests()[i];
        const bool earlier = rec.find("h2024-3-4.tgz") != std::string::npos;
        EXPECT_EQ(part(rec, "historylog"), earlier ? "1" : "") << rec;
    }
}

// Four threads commit (with and without force) while the UI task runs the status callbacks:
// every accepted commit gets exactly one outcome, every session goes.
TEST_F(AcvTest, FourThreadsCommitting)
{
    UploadServer server(200, nullptr);
    ASSERT_TRUE(server.ok());
    openClient(server.url());
    std::atomic<int> accepted{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const unsigned long cookie = 1000 + t * 10 + i;
                const std::string parms =
                    i % 2 ? "{\"ArchiveName\":\"t" + std::to_string(cookie) + ".tgz\",\"Paths\":[\"" + single +
                                "\"],\"Memo\":\"m\",\"DeviceId\":\"d\"}"
                          : std::string("{\"Memo\":\"m\",\"DeviceId\":\"d\"}");
                if (Ziz_AcvCommitJ(cookie, parms.c_str(), i != 4) == 0)
                    accepted++;
            }
        });
    std::thread joiner([&] {
        for (auto &th : threads)
            th.join();
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load() && Ziz_AcvSessCount() == 0 &&
                                       Notes::instance().entries().size() == static_cast<size_t>(accepted.load()); },
                          60000));
    joiner.join();
    EXPECT_GE(accepted.load(), 16);
    for (const auto &e : Notes::instance().entries())
        EXPECT_EQ(e.name, ZIZ_ACV_NTFN_OK);
    EXPECT_EQ(server.requests().size(), static_cast<size_t>(accepted.load()));
}

} // namespace ziz_acv
