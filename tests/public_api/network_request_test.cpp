// Network requests and DNS over HTTPS against Python HTTPS servers on
// loopback: one with a certificate of a test authority the requests trust,
// one with a certificate nobody vouches for.
#include "public_api/morv_doh.h"
#include "public_api/wexo_network_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/mainqueue/main_queue.h"
#include "tests/public_api/public_api_test_util.h"
#include "tests/support/test_support.h"
#include "tests/zos/support/child_process.h"

namespace network_request_test {

using namespace wexo::api;
using public_api_test::LogCapture;
using wexo::platform::MainQueue;

// Certificates made for the run: a test authority, a server certificate it
// signed for 127.0.0.1, and a self-signed one.
struct Certificates {
    wexo::test::TempDir dir;
    bool ok = false;
    Certificates()
    {
        const std::string d = wexo::test::shellQuote(dir.path());
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string cmd =
            "cd " + d + " && openssl req -x509" + key + " -keyout ca.key -out ca.pem -days 2 -subj /CN=WexoTestCA" +
            " && openssl req" + key + " -keyout server.key -out server.csr -subj /CN=127.0.0.1" +
            " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext" +
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext"
            " -out server.pem" +
            " && openssl req -x509" + key + " -keyout self.key -out self.pem -days 2 -subj /CN=127.0.0.1" +
            " -addext subjectAltName=IP:127.0.0.1";
        ok = wexo::test::runOracle("(" + cmd + ") > /dev/null 2>&1").exitCode == 0;
    }
    std::string file(const char *name) const { return dir.file(name); }
};

class Server {
public:
    Server(const Certificates &c, const char *cert, const char *key)
        : port_(wexo::test::freeLoopbackPort()),
          child_({"/usr/bin/python3", wexo::test::sourceDir() + "/tests/public_api/https_server.py",
                  std::to_string(port_), c.file(cert), c.file(key)})
    {
        up_ = child_.waitListening(port_);
    }
    bool up() const { return up_; }
    std::string url(const std::string &path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    uint16_t port_;
    wexo::test::ChildProcess child_;
    bool up_ = false;
};

// Runs the main queue while waiting, as the application's main thread would.
template <typename P>
bool waitOnMainQueue(P done, int ms = 10000)
{
    return wexo::test::waitFor(
        [&] {
            MainQueue::instance().drain();
            return done();
        },
        ms);
}

class NetworkRequest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        certs = new Certificates();
        if (!certs->ok)
            return;
        trusted = new Server(*certs, "server.pem", "server.key");
        untrusted = new Server(*certs, "self.pem", "self.key");
    }
    static void TearDownTestSuite()
    {
        delete trusted;
        delete untrusted;
        delete certs;
        trusted = untrusted = nullptr;
        certs = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(certs->ok) << "openssl could not make the test certificates";
        ASSERT_TRUE(trusted && trusted->up() && untrusted->up());
        WexoNetworkRequest::setCaFile(certs->file("ca.pem"));
        WexoNetworkRequest::setTimeoutMs(5000);
        log = LogCapture::install();
    }
    void TearDown() override
    {
        WexoNetworkRequest::setCaFile("");
        WexoNetworkRequest::setTimeoutMs(5000);
        LogCapture::done();
        MainQueue::instance().drain();
    }

    // The outcome of one GET.
    struct Outcome {
        std::mutex mu;
        bool done = false, succeeded = false;
        std::string body;
        WexoError error;
        std::thread::id thread;
    };
    std::shared_ptr<Outcome> get(const std::string &url, const WexoPairs &params = {})
    {
        auto o = std::make_shared<Outcome>();
        WexoNetworkRequest::GET(
            url, params,
            [o](const std::string &body) {
                std::lock_guard<std::mutex> l(o->mu);
                o->done = o->succeeded = true;
                o->body = body;
                o->thread = std::this_thread::get_id();
            },
            [o](const WexoError &e) {
                std::lock_guard<std::mutex> l(o->mu);
                o->done = true;
                o->error = e;
                o->thread = std::this_thread::get_id();
            });
        EXPECT_TRUE(waitOnMainQueue([&] {
            std::lock_guard<std::mutex> l(o->mu);
            return o->done;
        })) << url;
        return o;
    }

    static Certificates *certs;
    static Server *trusted;
    static Server *untrusted;
    std::shared_ptr<LogCapture> log;
};

Certificates *NetworkRequest::certs = nullptr;
Server *NetworkRequest::trusted = nullptr;
Server *NetworkRequest::untrusted = nullptr;

TEST_F(NetworkRequest, GetWithCompletionHandler)
{
    auto o = get(trusted->url("/echo"), {{"name", "a&b"}, {"x", "\xc3\xa9/ =?"}, {"k y", ""}});
    ASSERT_TRUE(o->succeeded) << o->error.userInfoText();
    EXPECT_EQ(o->body, "name=a%26b&x=%C3%A9%2F%20%3D%3F&k%20y=");
    EXPECT_NE(o->thread, std::this_thread::get_id()); // the session's thread
    // No parameters: the URL as given.
    o = get(trusted->url("/echo?plain=1"));
    ASSERT_TRUE(o->succeeded);
    EXPECT_EQ(o->body, "plain=1");
    // Both handlers are required.
    WexoNetworkRequest::GET(trusted->url("/echo"), {}, nullptr, [](const WexoError &) {});
    EXPECT_EQ(log->count("GET without a completion handler"), 1u);
}

TEST_F(NetworkRequest, GetFailuresOnTheMainQueue)
{
    struct {
        std::string url;
        const char *domain;
        long code;
    } cases[] = {
        {trusted->url("/missing"), "request error", 5002},
        {trusted->url("/empty"), "request error", 5002},
        {untrusted->url("/echo"), "curl", 60},                                               // unknown authority
        {"https://127.0.0.1:" + std::to_string(wexo::test::freeLoopbackPort()) + "/", "curl", 7}, // nobody there
        {"ftp://127.0.0.1/x", "curl", 1},                                                    // not HTTP
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.url);
        auto o = get(c.url);
        EXPECT_FALSE(o->succeeded);
        EXPECT_EQ(o->thread, std::this_thread::get_id());
        EXPECT_EQ(o->error.domain, c.domain);
        EXPECT_EQ(o->error.code, c.code);
        if (c.code == 5002)
            EXPECT_EQ(o->error.userInfoText(), "{\"MorvError\":\"request error\"}");
        else
            EXPECT_NE(o->error.userInfoText().find("NSLocalizedDescription"), std::string::npos);
    }
    // The time-out: an answer held past it.
    WexoNetworkRequest::setTimeoutMs(300);
    auto o = get(trusted->url("/resolve"), {{"name", "hold.example.com"}, {"type", "1"}, {"short", "1"}});
    EXPECT_EQ(o->error.code, 28);
    WexoNetworkRequest::setTimeoutMs(5000);
    EXPECT_TRUE(get(trusted->url("/release"))->succeeded);
}

TEST_F(NetworkRequest, PostVerifiesTheServerAndAnswersJson)
{
    struct Post {
        bool done = false;
        std::string json; // the answer printed again, "nil" for none
        WexoError error;
        bool onTestThread = false;
    };
    auto post = [&](const std::string &url, const WexoPairs &params, const WexoPairs &headers) {
        auto p = std::make_shared<Post>();
        const auto self = std::this_thread::get_id();
        WexoNetworkRequest::POST(
            url, params, headers,
            [p, self](JsonObj body) {
                p->done = true;
                p->json = body ? WexoJson::objToJson(body.get()) : "nil";
                p->onTestThread = std::this_thread::get_id() == self;
            },
            [p, self](const WexoError &e) {
                p->done = true;
                p->error = e;
                p->onTestThread = std::this_thread::get_id() == self;
            });
        EXPECT_TRUE(waitOnMainQueue([&] { return p->done; })) << url;
        return p;
    };
    auto p = post(trusted->url("/post"), {{"a", "1"}, {"b", "x&y"}}, {{"X-Token", "t1"}});
    EXPECT_TRUE(p->onTestThread);
    EXPECT_EQ(p->json, "{\"body\":\"a=1&b=x%26y\",\"type\":\"application/x-www-form-urlencoded\",\"token\":\"t1\"}");
    EXPECT_EQ(post(trusted->url("/text"), {}, {})->json, "nil");
    // The chain is verified: a certificate no authority vouches for fails.
    p = post(untrusted->url("/post"), {{"a", "1"}}, {});
    EXPECT_EQ(p->json, "");
    EXPECT_EQ(p->error.domain, "curl");
    EXPECT_EQ(p->error.code, 60);
    EXPECT_TRUE(p->onTestThread);
    // A header field that would start another header is refused before sending.
    p = post(trusted->url("/post"), {}, {{"X-Token", "t\r\nX-Evil: 1"}});
    EXPECT_EQ(p->error.code, 43);
}

class Doh : public NetworkRequest {
protected:
    void SetUp() override
    {
        NetworkRequest::SetUp();
        MorvDOH::shared().resetForTesting();
        MorvDOH::setResolver(trusted->url(""));
    }
    void TearDown() override
    {
        MorvDOH::setResolver("");
        MorvDOH::shared().resetForTesting();
        NetworkRequest::TearDown();
    }
    // Waits until no lookup is in flight.
    bool settled()
    {
        return waitOnMainQueue([] { return !MorvDOH::shared().dohAddress(); });
    }
    int lookups(const std::string &name)
    {
        auto o = get(trusted->url("/count"), {{"name", name}});
        return o->succeeded ? std::stoi(o->body) : -1;
    }
};

TEST_F(Doh, AnswersBecomeServerAddressLists)
{
    auto &doh = MorvDOH::shared();
    doh.request(std::string("https://two.example.com/x"));
    ASSERT_TRUE(settled());
    const std::string two = "http:192.0.2.1:8080 -ri -1;http:192.0.2.2:8080 -ri -1;"
                            "tls:192.0.2.1:10900 -ri -2;tls:192.0.2.2:10900 -ri -2;";
    EXPECT_EQ(doh.dohIPAddress().at("https://two.example.com/x"), two);
    EXPECT_EQ(doh.getDohServerAddress(std::string("https://two.example.com/x")), two);
    EXPECT_EQ(log->count("WexoLogInfo-(null):MorvDOH response body is " + two + " ,dohAddress : https://two.example.com/x"),
              1u);
    EXPECT_EQ(lookups("two.example.com"), 1);

    doh.request(std::string("mixed.example.com"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(doh.dohIPAddress().at("mixed.example.com"),
              "http:192.0.2.9:8080 -ri -1;http:192.0.2.10:8080 -ri -1;tls:192.0.2.9:10900 -ri -2;"
              "tls:192.0.2.10:10900 -ri -2;");
    // Nothing usable: nothing stored.
    for (const char *name : {"empty.example.com", "six.example.com", "bare.example.com"}) {
        log->clear();
        doh.request(std::string(name));
        ASSERT_TRUE(settled());
        EXPECT_EQ(doh.dohIPAddress().count(name), 0u) << name;
        EXPECT_EQ(log->count("WexoLogError-(null):MorvDOH response body is empty"), 1u) << name;
        EXPECT_EQ(doh.getDohServerAddress(std::string(name)), MorvDOH::buildAddress(name));
    }
}

TEST_F(Doh, RefusedNamesSendNothing)
{
    auto &doh = MorvDOH::shared();
    doh.request(std::nullopt);
    doh.request(std::string(""));
    EXPECT_EQ(log->count("MorvDOH request name isEmpty"), 2u);

    // While a lookup is in flight its name is refused; once done it is known.
    doh.request(std::string("hold.example.com"));
    EXPECT_EQ(doh.dohAddress(), WexoText("hold.example.com"));
    ASSERT_TRUE(wexo::test::waitFor([&] { return lookups("hold.example.com") == 1; }));
    doh.request(std::string("hold.example.com"));
    EXPECT_EQ(log->count("MorvDOH request name is equals"), 1u);
    EXPECT_TRUE(get(trusted->url("/release"))->succeeded);
    ASSERT_TRUE(settled());
    EXPECT_EQ(doh.dohIPAddress().at("hold.example.com"), MorvDOH::buildAddress("192.0.2.3"));
    doh.request(std::string("hold.example.com"));
    EXPECT_EQ(log->count("MorvDOH request name is containsKey"), 1u);
    EXPECT_FALSE(doh.dohAddress());
    EXPECT_EQ(lookups("hold.example.com"), 1);
}

TEST_F(Doh, FailedLookupIsLoggedAndFreesTheName)
{
    auto &doh = MorvDOH::shared();
    doh.request(std::string("missing.example.com"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(log->count("WexoLogError-(null):MorvDOH request error : {\"MorvError\":\"request error\"}"), 1u);
    EXPECT_TRUE(doh.dohIPAddress().empty());
    // The name may be asked again.
    doh.request(std::string("missing.example.com"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(lookups("missing.example.com"), 2);
    // A resolver whose certificate is not trusted fails the same way.
    MorvDOH::setResolver(untrusted->url(""));
    doh.request(std::string("one.example.com"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(log->count("MorvDOH request error : {\"NSLocalizedDescription\":"), 1u);
    EXPECT_TRUE(doh.dohIPAddress().empty());
}

} // namespace network_request_test
