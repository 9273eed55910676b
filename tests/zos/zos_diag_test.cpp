// Diagnostic event log end to end: events in JSON-line buffer files, the
// gzip multipart upload checked by Python's email parser and gzip module on a
// server on 127.0.0.1, the reply's configuration and monitors applied.
// wexo:sanitize (reply bodies are outside input)
#include "zos/zos_diag.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/datadir/data_dir.h"
#include "platform/mainqueue/main_queue.h"
#include "tests/support/test_support.h"
#include "tests/zos/support/child_process.h"
#include "tests/zos/zos_test_env.h"
#include "util/zlcs.h"
#include "zos/zos_cfg.h"
#include "zos/zos_mod.h"
#include "zos/zos_sys.h"

using wexo::platform::MainQueue;

namespace {

// Each POST is parsed with the email parser; its report goes to req-N.json
// in the output folder. The answer's status and body come from the files
// "status" and "reply" there (200 and no body without them).
const char *kServer = R"PY(
import sys, os, json, gzip, http.server, threading
from email.parser import BytesParser
from email.policy import default
out = sys.argv[2]
lock = threading.Lock()
count = [0]
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        n = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(n)
        rep = {'path': self.path, 'ctype': self.headers.get('Content-Type', ''), 'fields': {}, 'lines': [],
               'tail_ok': body.endswith(b'--ZOS_DIAG_BOUNDARY--\r\n')}
        try:
            msg = BytesParser(policy=default).parsebytes(
                b'Content-Type: ' + rep['ctype'].encode() + b'\r\n\r\n' + body)
            for part in msg.iter_parts():
                name = part.get_param('name', header='content-disposition')
                data = part.get_payload(decode=True)
                if name == 'file':
                    rep['filename'] = part.get_filename()
                    rep['file_ctype'] = part.get_content_type()
                    rep['lines'] = [json.loads(l) for l in gzip.decompress(data).decode().split('\n') if l]
                    rep['keys'] = [list(o.keys()) for o in rep['lines']]
                else:
                    rep['fields'][name] = data.decode()
        except Exception as e:
            rep['error'] = repr(e)
        def rd(name, dflt):
            p = os.path.join(out, name)
            return open(p, 'rb').read() if os.path.exists(p) else dflt
        status = int(rd('status', b'200'))
        reply = rd('reply', b'')
        with lock:
            count[0] += 1
            path = os.path.join(out, 'req-%d.json' % count[0])
            open(path + '.tmp', 'w').write(json.dumps(rep))
            os.rename(path + '.tmp', path)
        self.send_response(status)
        self.send_header('Content-Length', str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *a): pass
http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()
)PY";

// Prints what a report holds that the test checks, one item a line.
const char *kCheck = R"PY(
import sys, json
r = json.load(open(sys.argv[1]))
print('error' in r and r['error'] or 'parsed')
print(r['ctype'])
print(r['tail_ok'])
print(r.get('filename'), r.get('file_ctype'))
print(len(r['lines']))
print(all(k == ['ts', 'seq', 'eid', 'val', 'parm'] for k in r.get('keys', [])))
print(' '.join(l['eid'] for l in r['lines']))
print(' '.join(str(l['seq']) for l in r['lines']))
print(json.dumps(r['lines'][0]['parm']) if r['lines'] else '')
print(' '.join(sorted(r['fields'].keys())))
print(r['fields'].get('app_key', ''))
print(r['fields'].get('config_key', ''))
print(r['path'])
)PY";

struct Hub {
    std::mutex mu;
    std::vector<std::string> configs;
    std::vector<std::string> triggers;
};
Hub *g_hub = nullptr;

void onConfig(const char *, uintptr_t, const char *text)
{
    std::lock_guard<std::mutex> l(g_hub->mu);
    g_hub->configs.emplace_back(text ? text : "");
}

void onTrigger(const char *, uintptr_t, const char *rule, const char *entry, const char *what)
{
    std::lock_guard<std::mutex> l(g_hub->mu);
    g_hub->triggers.push_back(std::string(rule ? rule : "") + "|" + entry + "|" + what);
}

int32_t ignoreMsg(struct tagZOS_MSG *) { return 0; }

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> v;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        v.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return v;
}

class Diag : public wexo::test::ZosEnvTest {
protected:
    void SetUp() override
    {
        ZosEnvTest::SetUp();
        MainQueue::instance().drain();
        Pdata_SetDir(dir_.path().c_str());
        Zlcs_ClearCache();
        bufDir_ = dir_.file("buf");
        outDir_ = dir_.file("out");
        ASSERT_EQ(mkdir(bufDir_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(outDir_.c_str(), 0700), 0);
        g_hub = &hub_;
        Zos_DiagSetCheckMs(100);
    }
    void TearDown() override
    {
        Zos_SysDestroy();
        MainQueue::instance().drain();
        Zos_DiagSetCheckMs(0);
        g_hub = nullptr;
        Zlcs_ClearCache();
        Pdata_SetDir(nullptr);
        ZosEnvTest::TearDown();
    }
    void start(const std::string &url)
    {
        Zos_CfgSetModDrvMode(0);
        Zos_CfgSetTimerDrvMode(0);
        Zos_CfgSetLogDir(dir_.path().c_str());
        Zos_CfgSetLogFile(dir_.file("zos.log").c_str());
        Zos_CfgSetDiagEnable(1);
        Zos_CfgSetDiagBufDir(bufDir_.c_str());
        Zos_CfgSetDiagUploadUri(url.c_str());
        Zos_CfgSetDiagAppKey("key-1");
        Zos_CfgSetDiagMinCommitCount(10);
        ASSERT_EQ(Zos_SysInit(), 0u);
        ASSERT_EQ(Zos_ModTaskStart("diagT", 4, 100, 0, 1, nullptr, nullptr, ignoreMsg, &task_), 0u);
        ASSERT_EQ(Zos_DiagSubConfigChanged(task_, 1, reinterpret_cast<PFN_ZOSEHCB>(onConfig)), 0u);
        ASSERT_EQ(Zos_ModSubEvnt(ZOS_DIAG_MONITOR_TRIGGERED, task_, 2, reinterpret_cast<PFN_ZOSEHCB>(onTrigger)),
                  0u);
    }
    // Runs the main queue (configuration setters, timer ticks) while waiting.
    template <typename P>
    bool waitFor(P p, int ms = 15000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!p()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            MainQueue::instance().drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        MainQueue::instance().drain();
        return true;
    }
    std::set<std::string> bufFiles()
    {
        std::set<std::string> s;
        if (DIR *d = opendir(bufDir_.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    s.insert(e->d_name);
            closedir(d);
        }
        return s;
    }
    bool haveRequest(int n) { return access((outDir_ + "/req-" + std::to_string(n) + ".json").c_str(), F_OK) == 0; }
    std::vector<std::string> report(int n)
    {
        auto res = wexo::test::runPython(kCheck, {outDir_ + "/req-" + std::to_string(n) + ".json"});
        EXPECT_EQ(res.exitCode, 0);
        return lines(res.out);
    }
    void answer(int status, const std::string &reply = "")
    {
        ASSERT_TRUE(wexo::test::writeFile(outDir_ + "/status", std::to_string(status)));
        ASSERT_TRUE(wexo::test::writeFile(outDir_ + "/reply", reply));
    }
    size_t triggerCount()
    {
        std::lock_guard<std::mutex> l(hub_.mu);
        return hub_.triggers.size();
    }

    wexo::test::TempDir dir_;
    std::string bufDir_, outDir_;
    uint32_t task_ = 0;
    Hub hub_;
};

TEST_F(Diag, OffDoesNothing)
{
    Zos_CfgSetDiagEnable(0);
    Zos_CfgSetDiagBufDir(bufDir_.c_str());
    EXPECT_EQ(Zos_DiagInit(), 0u);
    EXPECT_EQ(Zos_DiagEvent("start"), 1u);
    EXPECT_EQ(Zos_DiagCommit(), 1u);
    EXPECT_EQ(Zos_DiagSetConfig("{}"), 1u);
    Zos_DiagDestroy();
    EXPECT_TRUE(bufFiles().empty());
}

TEST_F(Diag, UploadsRepliesAndMonitorsAgainstALocalServer)
{
    std::string script = dir_.file("server.py");
    ASSERT_TRUE(wexo::test::writeFile(script, kServer));
    uint16_t port = wexo::test::freeLoopbackPort();
    wexo::test::ChildProcess server({"/usr/bin/python3", script, std::to_string(port), outDir_});
    ASSERT_TRUE(server.waitListening(port));
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    start(base + "/eventlog");
    ASSERT_EQ(bufFiles().size(), 1u); // the current file

    // Refused at the interface, nothing written.
    EXPECT_EQ(Zos_DiagEvent("bad name"), 1u);
    EXPECT_EQ(Zos_DiagEvent(""), 1u);
    EXPECT_EQ(Zos_DiagEventX("ok", "{\"a\":\n1}"), 1u);
    EXPECT_EQ(Zos_DiagEventX("ok", "not json"), 1u);
    EXPECT_EQ(Zos_DiagAppendEvent("ok", 5, nullptr), 1u);

    // Fewer than the minimum batch: a commit sends nothing.
    ASSERT_EQ(Zos_DiagEventX("login", "{\"user\":\"a\\\"b\",\"n\":[1,2]}"), 0u);
    for (int i = 1; i < 9; ++i)
        ASSERT_EQ(Zos_DiagEvent(("ev" + std::to_string(i)).c_str()), 0u);
    ASSERT_EQ(Zos_DiagCommit(), 0u);

    // The tenth event fills the batch; status 500 keeps the file.
    answer(500);
    ASSERT_EQ(Zos_DiagEvent("ev9"), 0u);
    ASSERT_EQ(Zos_DiagCommit(), 0u);
    ASSERT_TRUE(waitFor([&] { return log_.has("DiagHttpProcStatus failed:500."); }));
    ASSERT_TRUE(haveRequest(1));
    EXPECT_FALSE(haveRequest(2));
    auto r = report(1);
    ASSERT_GE(r.size(), 13u);
    EXPECT_EQ(r[0], "parsed");
    EXPECT_EQ(r[1], "multipart/form-data; boundary=ZOS_DIAG_BOUNDARY");
    EXPECT_EQ(r[2], "True");
    EXPECT_EQ(r[3], "event_log application/x-gzip");
    EXPECT_EQ(r[4], "10");
    EXPECT_EQ(r[5], "True");
    EXPECT_EQ(r[6], "login ev1 ev2 ev3 ev4 ev5 ev6 ev7 ev8 ev9");
    EXPECT_EQ(r[7], "1 2 3 4 5 6 7 8 9 10");
    EXPECT_EQ(r[8], "{\"user\": \"a\\\"b\", \"n\": [1, 2]}");
    // No configuration key before a configuration came.
    std::string fields = Zlcs_GetDeviceId() ? "app_id app_key device_id" : "app_id app_key";
    if (!Zlcs_GetAppId() || !*Zlcs_GetAppId())
        fields = Zlcs_GetDeviceId() ? "app_key device_id" : "app_key";
    EXPECT_EQ(r[9], fields);
    EXPECT_EQ(r[10], "key-1");
    EXPECT_EQ(r[12], "/eventlog");
    std::set<std::string> kept = bufFiles();
    EXPECT_EQ(kept.size(), 2u); // the failed batch and the current file
    for (auto &f : kept)
        EXPECT_EQ(f.find(".gz"), std::string::npos) << f;

    // Status 200 with a configuration: the batch goes, the settings follow.
    std::string cfg = "{\"Config\":{\"IntvalMs\":2000,\"MinCnt\":20,\"UploadUrl\":\"" + base +
                      "/eventlog2\"},\"Rules\":[{\"Entry\":\"join\",\"Exits\":[\"joined\"],\"Fails\":"
                      "[\"joinfail\"],\"TimeoutSecs\":1},{\"Exits\":[\"x\"]}]}";
    answer(200, cfg);
    ASSERT_EQ(Zos_DiagCommit(), 0u);
    ASSERT_TRUE(waitFor([&] { return Zos_CfgGetDiagIntervalMs() == 2000 && Zos_CfgGetDiagMinCommitCount() == 20; }));
    ASSERT_TRUE(waitFor([&] { return std::string(Zos_CfgGetDiagUploadUri()) == base + "/eventlog2"; }));
    EXPECT_TRUE(log_.has("DiagHttpProcStatus upload OK."));
    // The settings are applied on the main task, the rules after them on the diag task.
    EXPECT_TRUE(waitFor([&] { return log_.has("DiagAddMonitor no Entry."); }));
    EXPECT_EQ(report(2)[4], "10");
    EXPECT_EQ(bufFiles().size(), 1u);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> l(hub_.mu);
        return hub_.configs.size() == 1;
    }));
    EXPECT_EQ(hub_.configs[0], cfg);

    // Monitors: exit is quiet, fail and timeout are published.
    ASSERT_EQ(Zos_DiagEvent("join"), 0u);
    ASSERT_EQ(Zos_DiagEvent("joined"), 0u);
    ASSERT_EQ(Zos_DiagEvent("join"), 0u);
    ASSERT_EQ(Zos_DiagEvent("joinfail"), 0u);
    ASSERT_TRUE(waitFor([&] { return triggerCount() == 1; }));
    EXPECT_EQ(hub_.triggers[0], "|join|joinfail");
    ASSERT_EQ(Zos_DiagEvent("join"), 0u);
    ASSERT_TRUE(waitFor([&] { return triggerCount() == 2; }));
    EXPECT_EQ(hub_.triggers[1], "|join|timeout");

    // The periodic upload runs while monitors exist: the same reply again
    // changes nothing and publishes nothing; the new URL and key are used.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Zos_DiagEvent("fill"), 0u);
    ASSERT_TRUE(waitFor([&] { return haveRequest(3) && log_.count("DiagHttpProcStatus upload OK.") == 2; }));
    auto r3 = report(3);
    EXPECT_EQ(r3[12], "/eventlog2");
    EXPECT_EQ(r3[11].size(), 32u);
    EXPECT_NE(r3[9].find("config_key"), std::string::npos);

    // 580 discards the batch too. Stop the periodic upload first.
    Zos_CfgSetDiagCommitMode(1);
    answer(580);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Zos_DiagEvent("fill"), 0u);
    ASSERT_EQ(Zos_DiagCommit(), 0u);
    ASSERT_TRUE(waitFor([&] { return log_.has("DiagHttpProcStatus precondition fail."); }));
    ASSERT_TRUE(waitFor([&] { return bufFiles().size() == 1; }));
    {
        std::lock_guard<std::mutex> l(hub_.mu);
        EXPECT_EQ(hub_.configs.size(), 1u);
    }

    // A reply may not move the upload to plain http on another host.
    Zos_DiagSetConfig("{\"Config\":{\"UploadUrl\":\"http://collector.invalid/eventlog\"}}");
    Zos_DiagSetConfig("{\"Config\":{\"UploadUrl\":\"ftp://127.0.0.1/eventlog\"}}");
    ASSERT_TRUE(waitFor([&] { return log_.has("DiagBuildMonitors no rules."); }));
    ASSERT_TRUE(waitFor([&] { return log_.count("DiagBuildMonitors no rules.") == 2; }));
    EXPECT_EQ(std::string(Zos_CfgGetDiagUploadUri()), base + "/eventlog2");
    Zos_DiagSetConfig("{\"Config\":{\"UploadUrl\":\"https://collector.invalid/eventlog\"}}");
    ASSERT_TRUE(waitFor([&] { return std::string(Zos_CfgGetDiagUploadUri()) == "https://collector.invalid/eventlog"; }));
    Zos_ModTaskStop(task_);
}

TEST_F(Diag, StartUpKeepsTheNewestNonEmptyFiles)
{
    // 20 non-empty files a second apart, 2 empty ones, and a stranger.
    std::vector<std::string> names;
    for (int i = 0; i < 22; ++i) {
        char n[64];
        snprintf(n, sizeof n, "event-20260101-1200%02d-000.log", i);
        names.push_back(n);
        ASSERT_TRUE(wexo::test::writeFile(bufDir_ + "/" + n, i < 2 ? "" : "{}\n"));
    }
    ASSERT_TRUE(wexo::test::writeFile(bufDir_ + "/event-x.log", "{}\n"));
    start("http://127.0.0.1:9/eventlog");
    ASSERT_TRUE(waitFor([&] { return bufFiles().size() == 16 + 2; }));
    auto files = bufFiles();
    EXPECT_TRUE(files.count("event-x.log"));
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ(files.count(names[i]), i >= 6 ? 1u : 0u) << names[i];
    Zos_ModTaskStop(task_);
}

TEST_F(Diag, AFullFileStartsItsUploadAndAFailedOneIsKept)
{
    uint16_t port = wexo::test::freeLoopbackPort(); // nothing listens there
    start("http://127.0.0.1:" + std::to_string(port) + "/eventlog");
    Zos_CfgLocate()->iDiagEventPerFile = 10;
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(Zos_DiagEventX("e", "[1,\"x\"]"), 0u);
    ASSERT_TRUE(waitFor([&] { return log_.has("DiagHttpProcStatus failed:-1."); }));
    auto files = bufFiles();
    ASSERT_EQ(files.size(), 2u);
    std::string first = bufDir_ + "/" + *files.begin();
    std::string text = wexo::test::readFile(first);
    auto ls = lines(text);
    ASSERT_EQ(ls.size(), 10u) << text;
    EXPECT_NE(ls[9].find("\"seq\":10,\"eid\":\"e\",\"val\":1,\"parm\":[1,\"x\"]}"), std::string::npos) << ls[9];
    EXPECT_EQ(ls[0].rfind("{\"ts\":", 0), 0u) << ls[0];
    Zos_ModTaskStop(task_);
}

} // namespace
