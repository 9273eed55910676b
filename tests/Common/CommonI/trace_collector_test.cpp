// wexo:sanitize
// Span upload against a Python http.server collector on 127.0.0.1: batches, one kept-alive
// connection, an error status, a response in pieces, back-off on a closed port, the raw file.
#include "Common/CommonI/TraceCollector.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "Common/CommonI/ApplicationI.h"
#include "tests/Channel/channel_test_util.h"
#include "tests/support/test_support.h"

using namespace Common;
using wexo::test::readFile;
using wexo::test::runPython;
using wexo::test::TempDir;
using wexo::test::waitFor;

namespace {

const char kServer[] = R"(
import http.server, json, os, sys, threading, time
log = open(sys.argv[1], 'a', buffering=1)
statuses = sys.argv[2].split(',')
count = [0]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def do_POST(self):
        body = self.rfile.read(int(self.headers['Content-Length']))
        spans = json.loads(body)
        ok = isinstance(spans, list) and all(
            isinstance(s['traceId'], str) and isinstance(s['id'], str) and isinstance(s['timestamp'], int)
            and isinstance(s['duration'], int) and isinstance(s['debug'], bool)
            and isinstance(s['localEndpoint']['port'], int) and isinstance(s['tags'], dict) for s in spans)
        st = statuses[min(count[0], len(statuses) - 1)]
        count[0] += 1
        code = int(st.rstrip('s'))
        log.write('conn=%d n=%d ok=%s status=%d path=%s host=%s type=%s\n' % (self.client_address[1], len(spans), ok,
                  code, self.path, self.headers['Host'], self.headers['Content-Type']))
        data = ('HTTP/1.1 %d Whatever\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\ndone' % code).encode()
        if st.endswith('s'):
            for k in range(0, len(data), 7):
                self.wfile.write(data[k:k + 7]); self.wfile.flush(); time.sleep(0.02)
        else:
            self.wfile.write(data); self.wfile.flush()
srv = http.server.HTTPServer(('127.0.0.1', 0), H)
threading.Timer(60, lambda: os._exit(0)).start()
print(srv.server_address[1], flush=True)
srv.serve_forever()
)";

// The collector service as a child process; stopped on destruction.
struct PyCollector {
    PyCollector(const std::string& logPath, const std::string& statuses)
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execl("/usr/bin/python3", "python3", "-c", kServer, logPath.c_str(), statuses.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        port = line.empty() ? 0 : std::stoi(line);
    }
    ~PyCollector()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    int port = 0;
};

struct Upload {
    channel_test::FakeTicks ticks;
    Handle<ApplicationI> app = new ApplicationI("Client");
    Handle<TraceManagerI> tm = new TraceManagerI(app);
    Handle<NetDriver> driver = NetDriver::create(64, 1);
    Handle<TraceCollector> collector = new TraceCollector(driver);

    ~Upload()
    {
        collector->shutdown();
        tm->shutdown();
        driver->shutdown();
    }
    void configure(StrStrMap settings)
    {
        StrStrMap stats;
        collector->updateConfigs(settings, stats, true);
        EXPECT_TRUE(settings.empty());
    }
    // Finishes n new spans and hands them to the collector.
    void spans(int n)
    {
        for (int i = 0; i < n; ++i) {
            Handle<Span> s = tm->createSpan(SpanClient, "call.Svc.Mod", true, Stream());
            s->tag("i", String(i));
            s->finish();
        }
        RecLock lock(tm->_spanMutex);
        collector->transfer(tm->_finishedSpans);
        tm->_finishedCount = 0;
    }
    template <class F> auto locked(F f)
    {
        RecLock lock(*collector);
        return f(*collector);
    }
    bool idle()
    {
        return locked([](TraceCollector& c) { return c._sendingSince == 0; });
    }
    // Runs schd() and tells whether it started a request. The collector's lock,
    // held throughout, keeps the answer (handled under that lock on the
    // driver's thread) from ending the request before it is looked at.
    bool schdSends()
    {
        return locked([](TraceCollector& c) {
            c.schd();
            return c._sendingSince != 0;
        });
    }
};

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t pos = 0, end;
    while ((end = text.find('\n', pos)) != std::string::npos) {
        out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

std::string field(const std::string& line, const std::string& name)
{
    std::string text = " " + line;
    size_t p = text.find(" " + name + "=");
    if (p == std::string::npos) return "";
    p += name.size() + 2;
    return text.substr(p, text.find(' ', p) - p);
}

} // namespace

TEST(TraceCollector, UrlTable)
{
    struct {
        const char* url;
        bool ok;
        bool secure;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"http://h", true, false, "h", 80, "/"},
        {"http://h:81/a/b?c", true, false, "h", 81, "/a/b?c"},
        {"https://h/x", true, true, "h", 443, "/x"},
        {"http://[::1]:8080/p", true, false, "::1", 8080, "/p"},
        {"https://[fe80::1]", true, true, "fe80::1", 443, "/"},
        {"ftp://h", false, false, "", 0, ""},
        {"h:80", false, false, "", 0, ""},
        {"http://h:0", false, false, "", 0, ""},
        {"http://h:65535", false, false, "", 0, ""},
        {"http://h:70000/", false, false, "", 0, ""},
        {"http://h:x/", false, false, "", 0, ""},
        {"http://h:", false, false, "", 0, ""},
        {"http://:80/", false, false, "", 0, ""},
        {"http://[::1]x", false, false, "", 0, ""},
    };
    for (const auto& c : cases) {
        bool secure = false;
        String host = "before", path = "before";
        int port = -2;
        ASSERT_EQ(TraceCollector::__parseUrl(c.url, secure, host, port, path), c.ok) << c.url;
        if (!c.ok) {
            EXPECT_EQ(std::string(host.c_str()), "before") << c.url; // nothing kept from a refused URL
            continue;
        }
        EXPECT_EQ(secure, c.secure) << c.url;
        EXPECT_EQ(std::string(host.c_str()), c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(std::string(path.c_str()), c.path) << c.url;
    }
}

TEST(TraceCollector, BatchesOverOneKeptAliveConnection)
{
    TempDir dir;
    std::string log = dir.file("requests.log");
    PyCollector server(log, "200,500,200s,200");
    ASSERT_GT(server.port, 0);
    Upload u;
    u.configure({{"Trace.Collector.Http.Url", ("http://127.0.0.1:" + std::to_string(server.port) + "/api/v2/spans").c_str()},
                 {"Trace.Collector.Http.BufCount", "5"},
                 {"Trace.Collector.Http.PostIntervalMs", "10"}});
    EXPECT_EQ(u.collector->_bufCount, 10);
    EXPECT_EQ(u.collector->_postIntervalMs, 1000);

    u.spans(25);
    u.collector->schd(); // connects; the spans wait for the connection
    ASSERT_TRUE(waitFor([&] { return u.locked([](TraceCollector& c) { return c._ready; }); }));
    for (int batch = 0; batch < 2; ++batch) {
        ASSERT_TRUE(u.schdSends()) << batch;
        ASSERT_TRUE(waitFor([&] { return u.idle(); })) << batch;
    }
    // Five left: a partial batch goes once the post interval has passed since the last response.
    EXPECT_FALSE(u.schdSends());
    u.ticks.advance(1000);
    ASSERT_TRUE(u.schdSends());
    ASSERT_TRUE(waitFor([&] { return u.idle(); })); // its answer comes in pieces

    auto requests = lines(readFile(log));
    ASSERT_EQ(requests.size(), 3u);
    const char* sizes[] = {"10", "10", "5"};
    const char* statuses[] = {"200", "500", "200"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(field(requests[i], "n"), sizes[i]);
        EXPECT_EQ(field(requests[i], "ok"), "True");
        EXPECT_EQ(field(requests[i], "status"), statuses[i]);
        EXPECT_EQ(field(requests[i], "path"), "/api/v2/spans");
        EXPECT_EQ(field(requests[i], "host"), "127.0.0.1");
        EXPECT_EQ(field(requests[i], "type"), "application/json");
        EXPECT_EQ(field(requests[i], "conn"), field(requests[0], "conn"));
    }
    // The refused batch is neither sent again nor counted.
    EXPECT_EQ(u.locked([](TraceCollector& c) { return c._submitted; }), 15);
    StrStrMap settings, stats;
    u.collector->updateConfigs(settings, stats, false);
    EXPECT_EQ(std::string(stats["Trace.SpanSubmited"].c_str()), "15");
    EXPECT_EQ(std::string(stats["Trace.SpanDiscard"].c_str()), "");
}

TEST(TraceCollector, BacksOffOnAClosedPortAndDiscardsSpans)
{
    Upload u;
    int port = wexo::test::freeLoopbackPort();
    u.configure({{"Trace.Collector.Http.Url", ("http://127.0.0.1:" + std::to_string(port)).c_str()}});
    auto attempts = [&] { return u.locked([](TraceCollector& c) { return c._connectAttempts; }); };
    auto closed = [&] { return u.locked([](TraceCollector& c) { return !c._sender; }); };
    int expectedDelay[] = {4000, 8000, 16000, 32000, 64000, 64000};
    int waited = 0;
    for (int i = 0; i < 6; ++i) {
        u.spans(2);
        u.collector->schd();
        ASSERT_EQ(attempts(), i + 1);
        ASSERT_TRUE(waitFor([&] { return closed(); }));
        int delay = u.locked([](TraceCollector& c) { return c._retryDelay; });
        EXPECT_EQ(delay, expectedDelay[i]);
        // Nothing is tried before the delay has passed since the attempt.
        u.ticks.advance(delay - 1);
        waited += delay;
        u.collector->schd();
        EXPECT_EQ(attempts(), i + 1);
        u.ticks.advance(1);
    }
    EXPECT_GT(waited, 0);
    StrStrMap settings, stats;
    u.collector->updateConfigs(settings, stats, false);
    EXPECT_EQ(std::string(stats["Trace.SpanDiscard"].c_str()), "12");

    // A ':' that names no port is refused and not tried again for a day.
    u.configure({{"Trace.Collector.Http.Url", "http://127.0.0.1:"}});
    u.collector->schd();
    EXPECT_EQ(u.locked([](TraceCollector& c) { return c._retryDelay; }), 86400000);
    EXPECT_EQ(attempts(), 6);
}

TEST(TraceCollector, RawFileHoldsOneJsonLinePerSpan)
{
    TempDir dir;
    std::string raw = dir.file("trace \"raw\".log");
    Upload u;
    u.configure({{"Trace.Collector.Log.Enable", "1"}, {"Trace.Collector.Log.RawFile", raw.c_str()}});
    u.spans(3);
    u.collector->schd();
    u.spans(2);
    u.collector->schd();
    auto r = runPython("import json, sys\n"
                       "rows = [json.loads(l) for l in open(sys.argv[1])]\n"
                       "print(len(rows), sorted(r['tags']['i'] for r in rows))",
                       {raw});
    EXPECT_EQ(r.out, "5 ['0', '0', '1', '1', '2']\n");
    StrStrMap settings, stats;
    u.collector->updateConfigs(settings, stats, false);
    EXPECT_EQ(std::string(stats["Trace.SpanLogged"].c_str()), "5");
}

TEST(TraceCollector, RawFileRotatesBySize)
{
    TempDir dir;
    std::string path = dir.file("raw.log");
    RotatingFile f(20, 3);
    f.setPath(path.c_str());
    for (const char* line : {"aaaaaaaaa", "bbbbbbbbb", "ccccccccc", "ddddddddd", "eeeeeeeee"}) f.writeLine(line);
    f.close();
    EXPECT_EQ(readFile(path), "eeeeeeeee\n");
    EXPECT_EQ(readFile(path + ".1"), "ccccccccc\nddddddddd\n");
    EXPECT_EQ(readFile(path + ".2"), "aaaaaaaaa\nbbbbbbbbb\n");
    EXPECT_EQ(readFile(path + ".3"), "");
}

TEST(TraceCollector, AnActiveApplicationPostsItsSampledSpans)
{
    TempDir dir;
    std::string log = dir.file("requests.log");
    PyCollector server(log, "200");
    ASSERT_GT(server.port, 0);
    StrStrMap configs;
    configs["global.Trace.SamplingRate"] = "1";
    configs["global.Trace.Collector.Http.Url"] = ("http://127.0.0.1:" + std::to_string(server.port) + "/").c_str();
    configs["global.Trace.Collector.Http.PostIntervalMs"] = "1000";
    Handle<ApplicationI> app = new ApplicationI("Client", String(), Handle<NetDriver>(), configs);
    ASSERT_TRUE(app->activate());
    Handle<TraceManagerI> tm = app->getTraceManager();
    for (int i = 0; i < 3; ++i) {
        Handle<Span> s = tm->createSpan(SpanServer, "work.Svc.Mod", false, Stream());
        ASSERT_TRUE(s);
        s->finish();
    }
    EXPECT_TRUE(waitFor([&] { return readFile(log).find("n=3 ok=True") != std::string::npos; }, 15000))
        << readFile(log);
    EXPECT_TRUE(waitFor([&] { return app->getStatistic("Trace.SpanSubmited") == "3"; }, 15000));
    app->shutdown();
}
