// wexo:sanitize
// The local service's HTTP sinks read by curl: a log upload over HTTPS under a test authority
// made by openssl (curl's own multipart body and the client's framing with its fixed boundary),
// a refused handshake without the authority, DNS over HTTPS from the table, the reachability
// path over plain HTTP; malformed requests get their refusal and the sink serves on.
#include "tests/support/cloud/conf/http_sinks.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/test_support.h"

namespace http_sinks {

using cloudtest::conf::HttpSinks;
using wexo::test::runOracle;
using wexo::test::shellQuote;

// Tests the HTTP sinks from the client's side, through curl run as a command or through a bare
// loopback socket, and then compares what the sink recorded with what was sent. Certificates makes
// the authority and server key pair for the HTTPS test; the other test runs a plain sink. The sink
// keeps uploads, other requests and refusals apart and goes on collecting for its whole life, so
// the expected counts depend on the order of the steps.
struct Certificates {
    wexo::test::TempDir dir;
    // Stays false unless every openssl step succeeded. The constructor doesn't throw, so a test
    // has to check this before using the files.
    bool ok = false;
    Certificates()
    {
        const std::string d = shellQuote(dir.path());
        // The -nodes option leaves the private keys unencrypted, so openssl never stops to ask for
        // a passphrase.
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // Order matters: the authority must exist before it can sign, and the extension file
        // before it is read. The && chain stops at the first failure. The subjectAltName entry
        // holds the address as an IP, which clients compare when a URL names an address instead of
        // a host.
        const std::string cmd =
            "cd " + d + " && openssl req -x509" + key + " -keyout ca.key -out ca.pem -days 2 -subj /CN=WexoSinkCA" +
            " && openssl req" + key + " -keyout server.key -out server.csr -subj /CN=127.0.0.1" +
            " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext" +
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext"
            " -out server.pem";
        // The parentheses make the redirection cover the whole chain and not just its last
        // command.
        ok = runOracle("(" + cmd + ") > /dev/null 2>&1").exitCode == 0;
    }
    std::string file(const char* name) const { return dir.file(name); }
};

// curl's status line code ("%{http_code}") and its exit status.
std::pair<int, std::string> curl(const std::string& args)
{
    // The arguments go to the shell as they are, so callers quote paths and URLs themselves. The
    // limit of 10 seconds turns a sink that never answers into a failure instead of a hang.
    auto r = runOracle("curl -s -m 10 " + args + " 2>/dev/null");
    // The exit status comes first. The output is the status code when the caller passes -w and
    // discards the body; otherwise it is the response body.
    return {r.exitCode, r.out};
}

TEST(HttpSinks, LogUploadOverHttpsAndResolve)
{
    Certificates certs;
    ASSERT_TRUE(certs.ok) << "openssl could not make the test certificates";
    HttpSinks sink(certs.file("server.pem"), certs.file("server.key"));
    std::string why;
    ASSERT_TRUE(sink.start(&why)) << why;
    const std::string ca = " --cacert " + shellQuote(certs.file("ca.pem")) + " ";
    const std::string archive = certs.file("logs.tgz");
    // The length is given because the bytes contain zeros, where a plain C string would end: 4 + 2
    // + 9 + 2 + 2 = 19. The middle, a line break and "--mtcfile", is the beginning of the
    // delimiter used further down, so a parser that accepts a partial match would cut the file
    // short.
    std::string bytes("\x1f\x8b\x08\x00\r\n--mtcfile\r\n\x00\xff", 19);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // curl reads it.
    std::ofstream(archive, std::ios::binary) << bytes;

    // curl's own multipart body.
    auto up = curl("-o /dev/null -w '%{http_code}'" + ca + "-F userid=u1 -F 'xreason={\"Uri\":\"a\"}' -F " +
                   shellQuote("upfile=@" + archive + ";type=application/x-gzip;filename=app_1.tgz") + " " +
                   shellQuote(sink.url("/um/xlogupload")));
    EXPECT_EQ(up.first, 0);
    // Checked besides the exit status, because curl without -f also exits with 0 when the server
    // answers with an error.
    EXPECT_EQ(up.second, "200");
    // The client's framing: fixed boundary, text parts, the file part's two header lines.
    std::string body;
    auto text = [&](const char* name, const char* value) {
        body += std::string("--mtcfileupload\r\nContent-Disposition: form-data; name=\"") + name + "\"\r\n\r\n" + value +
                "\r\n";
    };
    text("reason", "UploadLogs");
    text("deviceid", "d1");
    // The content type comes before the disposition here, so the parser can't count on a header
    // order. The line break after the bytes belongs to the delimiter and must not appear in the
    // stored body.
    body += "--mtcfileupload\r\nContent-Type: application/x-gzip\r\nContent-Disposition: form-data; name=\"upfile\"; "
            "filename=\"x.tgz\"\r\n\r\n" +
            bytes + "\r\n--mtcfileupload--\r\n";
    const std::string bodyFile = certs.file("body");
    std::ofstream(bodyFile, std::ios::binary) << body;
    // --data-binary sends the file untouched, whereas -d would strip its line breaks and destroy
    // the framing.
    up = curl("-o /dev/null -w '%{http_code}'" + ca + "-H 'Content-Type: multipart/form-data; boundary=mtcfileupload' " +
              "--data-binary @" + shellQuote(bodyFile) + " " + shellQuote(sink.url("/um/xlogupload")));
    EXPECT_EQ(up.second, "200");

    std::vector<HttpSinks::Upload> got = sink.uploads();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].path, "/um/xlogupload");
    ASSERT_TRUE(got[0].part("userid") && got[0].part("xreason") && got[0].part("upfile"));
    EXPECT_EQ(got[0].part("userid")->body, "u1");
    EXPECT_EQ(got[0].part("xreason")->body, "{\"Uri\":\"a\"}");
    EXPECT_EQ(got[0].part("upfile")->body, bytes);
    EXPECT_EQ(got[0].part("upfile")->fileName, "app_1.tgz");
    EXPECT_EQ(got[0].part("upfile")->contentType, "application/x-gzip");
    ASSERT_EQ(got[1].parts.size(), 3u);
    // Parts keep the order in which they were sent, so index 0 is "reason" and index 2 the file.
    EXPECT_EQ(got[1].parts[0].name + "=" + got[1].parts[0].body, "reason=UploadLogs");
    EXPECT_EQ(got[1].parts[2].body, bytes);
    EXPECT_EQ(got[1].parts[2].fileName, "x.tgz");

    // Without the authority curl refuses the sink's certificate: nothing is kept.
    EXPECT_NE(curl("-o /dev/null " + shellQuote(sink.url("/network/"))).first, 0);
    // Also shows that the two uploads before this are not listed among the requests.
    EXPECT_TRUE(sink.requests().empty());

    sink.setResolve("media.wexo.test", {"10.1.2.3", "10.1.2.4"});
    EXPECT_EQ(curl(ca + shellQuote(sink.url("/resolve?name=media.wexo.test&type=1&short=1"))).second,
              "[\"10.1.2.3\",\"10.1.2.4\"]");
    // A name missing from the table gets an empty list, not an error, and the lookup still counts
    // as one of the two requests below.
    EXPECT_EQ(curl(ca + shellQuote(sink.url("/resolve?name=other.test&type=1&short=1"))).second, "[]");
    ASSERT_EQ(sink.requests().size(), 2u);
    EXPECT_EQ(sink.requests()[0].query.at("name"), "media.wexo.test");
    EXPECT_EQ(sink.requests()[0].query.at("short"), "1");
}

// A raw request on a plain sink: its status line.
std::string raw(const HttpSinks& sink, const std::string& request)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(sink.port()));
    std::string out;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // MSG_NOSIGNAL makes a send to a closed connection return an error; otherwise SIGPIPE
        // could end the test when the sink refuses a long request early.
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // Ends the sending side only, so the answer can still be read. In the "cut body" case this
        // tells the sink, after 3 of 10 bytes, that no more will come.
        shutdown(fd, SHUT_WR);
        char buf[512];
        // Reads until the sink closes the connection or an error occurs, so the helper relies on
        // the sink closing after its answer.
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
            out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // Without a line break find() gives npos and the whole text is returned; after a failed
    // connect that is an empty string, which matches no expected status.
    return out.substr(0, out.find("\r\n"));
}

TEST(HttpSinks, ReachabilityAndRefusals)
{
    HttpSinks sink;
    ASSERT_TRUE(sink.start());
    auto r = curl("-o /dev/null -w '%{http_code}' " + shellQuote(sink.url("/network/")));
    EXPECT_EQ(r.second, "200");
    ASSERT_EQ(sink.requests().size(), 1u);
    EXPECT_EQ(sink.requests()[0].method + " " + sink.requests()[0].path, "GET /network/");

    // Computes the right Content-Length, so a case built with it is refused for its multipart
    // content and not for its length.
    auto mp = [](const std::string& body) {
        return "POST /um/xlogupload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    } cases[] = {
        {"no request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a header without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a bad escape", "GET /resolve?name=%zz HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 411 Length Required"},
        {"a huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", "HTTP/1.1 413 Content Too Large"},
        {"a cut body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", "HTTP/1.1 400 Bad Request"},
        {"a part without its end", mp("--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nxy"),
         "HTTP/1.1 400 Bad Request"},
        {"a part without a name", mp("--b\r\nX-A: 1\r\n\r\nxy\r\n--b--\r\n"), "HTTP/1.1 400 Bad Request"},
        {"another boundary", mp("--c\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nxy\r\n--c--\r\n"),
         "HTTP/1.1 400 Bad Request"},
        {"headers over 64 KiB", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(raw(sink, c.request), c.status) << c.what;
    // Ten cases, ten refusals: each counts exactly once, and the successful GET before them
    // doesn't count.
    EXPECT_EQ(sink.refused(), static_cast<int>(std::size(cases)));
    // The malformed multipart bodies must leave nothing behind, not even the parts read before the
    // error.
    EXPECT_TRUE(sink.uploads().empty());
    EXPECT_EQ(raw(sink, "GET /network/ HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK");
}

} // namespace http_sinks
