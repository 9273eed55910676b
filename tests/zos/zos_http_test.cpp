// HTTP connections against a Python server on 127.0.0.1 (plain and HTTPS
// with a self-signed certificate).
#include "zos/zos_http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/test_support.h"
#include "tests/zos/support/child_process.h"
#include "tests/zos/zos_mem_fixture.h"
#include "zos/zos_evnt.h"
#include "zos/port/zpios_http.h"
#include "zos/port/zpios_sock.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_cfg.h"
#include "zos/zos_mod.h"
#include "zos/zos_sys.h"

using namespace std::chrono_literals;

namespace {

// GET /body/N answers N bytes; POST /echo answers the request body with the
// request's Content-Type in a header; /status/N answers N; /redirect goes
// to /body/10; POST /again is sent on to /echo with 307 (the body again).
// With a certificate it speaks HTTPS.
const char *kServer = R"PY(
import sys, ssl, http.server
class H(http.server.BaseHTTPRequestHandler):
    def reply(self, code, body, ctype=''):
        self.send_response(code)
        if ctype: self.send_header('X-Content-Type', ctype)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        p = self.path
        if p.startswith('/body/'):
            n = int(p[6:]); self.reply(200, bytes((ord('a') + i % 26) for i in range(n)))
        elif p == '/redirect':
            self.send_response(302); self.send_header('Location', '/body/10')
            self.send_header('Content-Length', '0'); self.end_headers()
        elif p.startswith('/status/'):
            self.reply(int(p[8:]), b'status')
        else:
            self.reply(404, b'')
    def do_POST(self):
        n = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(n)
        if self.path.startswith('/status/'):
            self.reply(int(self.path[8:]), body)
        elif self.path == '/again':
            self.send_response(307); self.send_header('Location', '/echo')
            self.send_header('Content-Length', '0'); self.end_headers()
        else:
            self.reply(200, body, self.headers.get('Content-Type', ''))
    def log_message(self, *a): pass
s = http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), H)
if len(sys.argv) > 2:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[2], sys.argv[3])
    s.socket = ctx.wrap_socket(s.socket, server_side=True)
s.serve_forever()
)PY";

// Collects the final statuses of requests. The callback writes it and the waiting test reads it,
// both under the mutex. Results of earlier requests stay in the list, so a reader must look for
// its own id.
struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, int32_t>> got; // id, status
};
// Lets the plain callback function find the running test's results. It is set after the services
// start and cleared only after they have stopped.
Outcome *g_out = nullptr;

void onStatus(const char *name, uintptr_t user, uintptr_t id, uintptr_t status)
{
    (void)name;
    (void)user;
    std::lock_guard<std::mutex> l(g_out->mu);
    // The values arrive as unsigned words; the cast to 32 signed bits turns a failure back into
    // -1.
    g_out->got.emplace_back(static_cast<uint32_t>(id), static_cast<int32_t>(status));
    g_out->cv.notify_all();
}

// A task needs a message handler to be started, but these tests only use the task as the owner of
// subscriptions.
int32_t ignoreMsg(ST_ZOS_MSG *) { return 0; }

class Http : public zostest::MemEnv {
protected:
    void SetUp() override
    {
        // An environment still attached from an earlier test would otherwise be used in place of
        // the one set up next.
        Zos_OsenvDetach();
        MemEnv::SetUp();
        // The order matters: the HTTP service and the task both build on the module layer, and
        // tear-down goes the opposite way.
        ASSERT_EQ(Zos_ModInit(), 0u);
        ASSERT_EQ(Zos_HttpInit(), 0u);
        ASSERT_EQ(Zos_ModTaskStart("httpT", 4, 100, 0, 1, nullptr, nullptr, ignoreMsg, &task_), 0u);
        g_out = &out_;
        // The TLS settings belong to no connection, so a test that changes them would affect later
        // ones. They are put back here and again at the end.
        Zpios_CfgSetTlsVerify(1);
        Zpios_CfgSetTlsCaFile(nullptr);
        script_ = dir_.file("server.py");
        ASSERT_TRUE(wexo::test::writeFile(script_, kServer));
    }
    void TearDown() override
    {
        // Stops HTTP first, while the task that receives its events still exists.
        Zos_HttpDestroy();
        Zos_ModTaskStop(task_);
        Zos_ModDestroy();
        MemEnv::TearDown();
        Zos_OsenvDetach();
        Zpios_CfgSetTlsVerify(1);
        Zpios_CfgSetTlsCaFile(nullptr);
        // Comes last, since a status delivered earlier in the tear-down would still go through
        // this pointer.
        g_out = nullptr;
    }
    // Runs one request to completion: its status, and its body ("" for none).
    int32_t request(const std::string &url, bool post, std::string *body,
                    const std::vector<std::pair<std::string, std::string>> &parts = {},
                    const char *boundary = nullptr,
                    const std::vector<std::pair<std::string, std::string>> &files = {},
                    const std::function<void()> &beforeConn = nullptr)
    {
        // A result of -2 means the helper got no status at all, because the open failed or the
        // wait ran out; -1 is a status that the HTTP layer reports itself.
        uint32_t id = Zos_HttpOpenX(url.c_str(), post ? 1 : 0);
        EXPECT_NE(id, ZOS_HTTP_INVALID_ID);
        if (id == ZOS_HTTP_INVALID_ID)
            return -2;
        // The boundary is given twice: the setting makes the layer frame the body, the header
        // tells the server how to split it. The two must match.
        if (boundary) {
            EXPECT_EQ(Zos_HttpSetCfg(id, "boundary", boundary), 0u);
            EXPECT_EQ(Zos_HttpSetProp(id, "Content-Type",
                                      (std::string("multipart/form-data; boundary=") + boundary).c_str()),
                      0u);
        }
        // The first string of a pair is the part's own header text with its blank line, the second
        // its content. For files the second is a path.
        for (auto &p : parts)
            EXPECT_EQ(Zos_HttpSetBody(id, p.first.c_str(), p.second.c_str()), 0u);
        for (auto &f : files)
            EXPECT_EQ(Zos_HttpSetFile(id, f.first.c_str(), f.second.c_str()), 0u);
        // Runs after the files are set and before anything is sent, which lets a test remove or
        // shorten a file in between.
        if (beforeConn)
            beforeConn();
        // Subscribing before connecting means that even an immediate failure is not missed.
        EXPECT_EQ(Zos_HttpSubEvnt(id, task_, 7, reinterpret_cast<PFN_ZOSEHCB>(onStatus)), 0u);
        EXPECT_EQ(Zos_HttpConn(id), 0u);
        int32_t status = -2;
        {
            std::unique_lock<std::mutex> l(out_.mu);
            // The condition is tested before the first sleep too, so a status that came in already
            // ends the wait at once. After 30 seconds the status stays at -2.
            out_.cv.wait_for(l, 30s, [&] {
                for (auto &g : out_.got)
                    if (g.first == id) {
                        status = g.second;
                        return true;
                    }
                return false;
            });
        }
        if (body) {
            body->clear();
            // The body must be fetched before the connection is closed. It can be null, which the
            // helper reports as an empty string.
            ST_ZOS_DBUF *d = Zos_HttpGetBody(id);
            if (d) {
                // The buffer's length includes a final NUL: a body of 20 bytes gives 21. The last
                // byte is checked and then cut off.
                std::string all(Zos_DbufLen(d), '\0');
                Zos_DbufCopyD(d, 0, Zos_DbufLen(d), all.data());
                EXPECT_EQ(all.back(), '\0');
                *body = all.substr(0, all.size() - 1);
                Zos_DbufDelete(d);
            }
        }
        // Takes the subscription away while the id is still open, so the task keeps no entry for a
        // closed connection.
        Zos_HttpUnsubEvnt(id, task_, 7, reinterpret_cast<PFN_ZOSEHCB>(onStatus));
        Zos_HttpClose(id);
        return status;
    }
    // Builds the same text as the server's /body answer, letters a to z repeated, so replies can
    // be compared without storing them.
    static std::string pattern(size_t n)
    {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += static_cast<char>('a' + i % 26);
        return s;
    }

    wexo::test::TempDir dir_;
    std::string script_;
    uint32_t task_ = 0;
    Outcome out_;
};

TEST_F(Http, GetAndPostBodiesAroundTheFirstPiece)
{
    uint16_t port = wexo::test::freeLoopbackPort();
    wexo::test::ChildProcess server({"/usr/bin/python3", script_, std::to_string(port)});
    // Without this wait the first request could come before the server listens and fail with -1.
    ASSERT_TRUE(server.waitListening(port));
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    // The sizes lie just below 512, on it and well above it, so bodies with and without a further
    // piece are covered.
    for (size_t n : {511u, 512u, 5000u}) {
        std::string body;
        EXPECT_EQ(request(base + "/body/" + std::to_string(n), false, &body), 200) << n;
        EXPECT_EQ(body, pattern(n));
        // POST without a boundary: the part, then CR LF.
        std::string content = pattern(n - 2);
        // The content is two bytes short because the closing CR LF is sent as well: for 511 that
        // is 509 + 2, which makes the upload the same size as the download.
        EXPECT_EQ(request(base + "/echo", true, &body, {{"", content}}), 200) << n;
        EXPECT_EQ(body, content + "\r\n");
    }
    std::string body;
    // The redirect is followed inside the layer: the caller sees only the final 200 and the
    // ten-byte body, not the 302.
    EXPECT_EQ(request(base + "/redirect", false, &body), 200);
    EXPECT_EQ(body, pattern(10));
    // An error answer from the server is still a completed request, with its own status and body,
    // unlike -1.
    EXPECT_EQ(request(base + "/status/500", false, &body), 500);
    EXPECT_EQ(body, "status");
}

TEST_F(Http, MultipartBodyParsesWithPythonsEmailParser)
{
    uint16_t port = wexo::test::freeLoopbackPort();
    wexo::test::ChildProcess server({"/usr/bin/python3", script_, std::to_string(port)});
    ASSERT_TRUE(server.waitListening(port));
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/echo";
    std::string body;
    ASSERT_EQ(request(url, true, &body,
                      {{"Content-Disposition: form-data; name=\"a\"\r\n\r\n", "one"},
                       {"Content-Disposition: form-data; name=\"b\"\r\n\r\n", "two\r\nlines"}},
                      "B0UND"),
              200);
    // Each part opens with two dashes and the boundary and ends with CR LF; the last line has two
    // more dashes. The server echoes raw bytes, so this checks exactly what was sent.
    EXPECT_EQ(body, "--B0UND\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\none\r\n"
                    "--B0UND\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\ntwo\r\nlines\r\n"
                    "--B0UND--\r\n");
    // A second opinion from an independent parser. The echoed body has no headers, so a
    // Content-Type line naming the boundary is put in front of it.
    auto r = wexo::test::runPython(
        "import sys, email\n"
        "from email import policy\n"
        "raw = sys.stdin.buffer.read()\n"
        "m = email.message_from_bytes(b'Content-Type: multipart/form-data; boundary=B0UND\\r\\n\\r\\n' + raw,"
        " policy=policy.HTTP)\n"
        "for p in m.iter_parts(): print(p.get_param('name', header='content-disposition'), repr(p.get_content()))\n",
        {}, body);
    ASSERT_EQ(r.exitCode, 0);
    // The CR LF inside the second value is kept, while the one before the next boundary belongs to
    // the framing and is not part of the value.
    EXPECT_EQ(r.out, "a 'one'\nb 'two\\r\\nlines'\n");

    // A boundary and no part: only the closing line.
    ASSERT_EQ(request(url, true, &body, {}, "B"), 200);
    EXPECT_EQ(body, "--B--\r\n");
}

// A file part of megabytes (more than one upload step) after a plain part: the file as it was
// when set (removed before the request starts), framed whole; a 307 sends it all again.
TEST_F(Http, FilePartWholeAndSentAgainAfterA307)
{
    uint16_t port = wexo::test::freeLoopbackPort();
    wexo::test::ChildProcess server({"/usr/bin/python3", script_, std::to_string(port)});
    ASSERT_TRUE(server.waitListening(port));
    // 1536 * 1024 + 7 is 1572871 bytes; the odd 7 keeps the size from being a multiple of a round
    // block size.
    const std::string content = pattern(1536 * 1024 + 7);
    // The plain part comes first and the file part after it, framed in the same way.
    const std::string want = "--B\r\nH1\r\n\r\none\r\n--B\r\nH2\r\n\r\n" + content + "\r\n--B--\r\n";
    for (const char *path : {"/echo", "/again"}) {
        SCOPED_TRACE(path);
        const std::string file = dir_.file("big.bin");
        // Written anew for each path because the callback below deletes it during the request.
        ASSERT_TRUE(wexo::test::writeFile(file, content));
        std::string body;
        // Deleting the file takes away only its name; the data stays readable through a descriptor
        // that is already open. A success therefore shows that the file was opened when it was
        // set.
        ASSERT_EQ(request("http://127.0.0.1:" + std::to_string(port) + path, true, &body, {{"H1\r\n\r\n", "one"}},
                          "B", {{"H2\r\n\r\n", file}}, [&] { unlink(file.c_str()); }),
                  200);
        EXPECT_EQ(body.size(), want.size());
        // A plain comparison keeps a mismatch from printing megabytes of text; the size check
        // above gives the first hint.
        EXPECT_TRUE(body == want);
    }
    // The file is read as it is sent: one cut short meanwhile fails the request, never a short body.
    const std::string file = dir_.file("cut.bin");
    ASSERT_TRUE(wexo::test::writeFile(file, content));
    // After the cut only 1000 of the 1572871 bytes are left, so the announced length can no longer
    // be met.
    EXPECT_EQ(request("http://127.0.0.1:" + std::to_string(port) + "/echo", true, nullptr, {}, "B",
                      {{"H2\r\n\r\n", file}}, [&] { ASSERT_EQ(truncate(file.c_str(), 1000), 0); }),
              -1);
}

TEST_F(Http, FailuresAndRefusals)
{
    EXPECT_EQ(Zos_HttpOpenX("ftp://127.0.0.1/x", 0), ZOS_HTTP_INVALID_ID);
    EXPECT_EQ(Zos_HttpOpenX(nullptr, 0), ZOS_HTTP_INVALID_ID);
    // The scheme is accepted in capitals. Nothing is contacted, since the connection is opened and
    // closed without being started.
    uint32_t id = Zos_HttpOpenX("HTTPS://127.0.0.1:1/", 1);
    ASSERT_NE(id, ZOS_HTTP_INVALID_ID);
    EXPECT_EQ(Zos_HttpSetCfg(id, "filename", "x"), 0u);
    EXPECT_EQ(Zos_HttpSetProp(id, "", "x"), 1u);
    // A line break in a value would end the header and begin another one, so the whole property is
    // refused.
    EXPECT_EQ(Zos_HttpSetProp(id, "X-Bad", "a\r\nInjected: 1"), 1u);
    // A null part header is refused, while the empty string used for plain posts is allowed.
    EXPECT_EQ(Zos_HttpSetBody(id, nullptr, "x"), 1u);
    EXPECT_TRUE(log.has("HttpSetBody invalid parameters."));
    // The path exists but is a directory, so it cannot be a file part.
    EXPECT_EQ(Zos_HttpSetFile(id, "h", dir_.path().c_str()), 1u);
    EXPECT_TRUE(log.has("HttpSetBody invalid file <" + dir_.path() + ">."));
    Zos_HttpClose(id);
    // The second close finds no connection under the id and only logs that.
    Zos_HttpClose(id);
    EXPECT_TRUE(log.has("HttpClose no conn<" + std::to_string(id) + ">."));

    // Nothing listens: status -1 and no body.
    uint16_t port = wexo::test::freeLoopbackPort();
    // Starts with text so that the empty result shows there was no body.
    std::string body = "x";
    EXPECT_EQ(request("http://127.0.0.1:" + std::to_string(port) + "/", false, &body), -1);
    EXPECT_EQ(body, "");
}

TEST_F(Http, SelfSignedHttpsRefusedByDefault)
{
    ASSERT_TRUE(wexo::test::haveProgram("openssl")) << "openssl missing (scripts/debian-packages.txt)";
    std::string cert = dir_.file("c.pem"), key = dir_.file("k.pem");
    ASSERT_EQ(wexo::test::runOracle("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
                                    " -addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                                    " >/dev/null 2>&1")
                  .exitCode,
              0);
    uint16_t port = wexo::test::freeLoopbackPort();
    // The certificate and key as extra arguments switch the script to HTTPS.
    wexo::test::ChildProcess server({"/usr/bin/python3", script_, std::to_string(port), cert, key});
    ASSERT_TRUE(server.waitListening(port));
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/body/20", body;
    // By default the certificate is checked, and one signed by itself has no known issuer.
    EXPECT_EQ(request(url, false, &body), -1);
    // A self-signed certificate is its own issuer, so naming it as the CA file makes the same
    // check pass.
    Zpios_CfgSetTlsCaFile(cert.c_str());
    EXPECT_EQ(request(url, false, &body), 200);
    EXPECT_EQ(body, pattern(20));
    // The CA file is taken away first, so the success below can come only from switching the check
    // off.
    Zpios_CfgSetTlsCaFile(nullptr);
    Zpios_CfgSetTlsVerify(0);
    EXPECT_EQ(request(url, false, &body), 200);
}

} // namespace

namespace {

// Uses no fixture because it tests the system start itself: the HTTP service must come up and go
// down with it, without a call of its own.
TEST(HttpSys, StartedAndStoppedWithTheOsLayer)
{
    Zos_OsenvDetach();
    Zos_CfgSetLogFileEnable(0);
    ASSERT_EQ(Zos_SysInit(), 0u);
    // Left open on purpose for the shutdown to deal with. Nothing is sent to the address.
    uint32_t id = Zos_HttpOpenX("http://127.0.0.1:1/", 0);
    EXPECT_NE(id, ZOS_HTTP_INVALID_ID);
    Zos_SysDestroy(); // closes what is still open
    // The service has stopped, so an open is refused instead of working on released state.
    EXPECT_EQ(Zos_HttpOpenX("http://127.0.0.1:1/", 0), ZOS_HTTP_INVALID_ID);
    Zos_OsenvDetach();
}

} // namespace
