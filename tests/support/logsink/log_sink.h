// A test sink of the cloud log producer's packets: an HTTP server on 127.0.0.1 (a free port) that
// keeps every request it is sent, as it came, and answers each after an optional stall.
//
//   wexo::test::LogSink sink;
//   ASSERT_TRUE(sink.start());
//   log_producer_config_set_endpoint(config, sink.url().c_str());   // "http://127.0.0.1:P"
//   ...
//   ASSERT_TRUE(sink.waitPackets(1));                                // real-time deadline
//   LogSink::Packet p = sink.packets()[0];                           // method, path, headers, body
//   LogSink::Check c = LogSink::check(p, "the access key");          // lz4 -d, Python hmac
//   EXPECT_TRUE(c.ok) << c.why;  EXPECT_EQ(c.text, "{\"a\":\"1\"}\n");
//
// Each connection runs on a thread of its own, one request at a time (keep-alive as HTTP/1.1
// asks); a request needs a Content-Length (at most 64 MiB). A stall holds the answer of each
// request for that many milliseconds after its body came; stop() and the destructor cut stalls.
// Every public operation may be called from any thread.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wexo::test {

class LogSink {
public:
    struct Packet {
        std::string method, path;                   // path: the request target as sent
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;
    };
    // What the outside tools read of a packet.
    struct Check {
        bool ok = false;
        std::string text; // the body through `lz4 -d`
        std::string why;  // what failed
    };

    LogSink() = default;
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    bool start(std::string* why = nullptr);
    void stop();
    int port() const { return port_; }
    std::string url() const;

    // Answers of the requests from now on: the status (default 200) after `stallMs`.
    void setStall(int stallMs);
    void setStatus(int status);

    std::vector<Packet> packets();
    // The last request (empty when none) and its body's size, without copying them all.
    Packet last();
    size_t lastBodySize();
    // Requests whose body has come (answered or still stalled).
    size_t received();
    // Waits until n requests have come, at most timeoutMs of real time.
    bool waitPackets(size_t n, int timeoutMs = 10000);

    // The body decompressed by the lz4 tool and "x-log-signature" checked by Python's hmac
    // (HMAC-SHA256 under key, hex) against the body as sent.
    static Check check(const Packet& p, const std::string& key);
    // The text's lines (each without its "\n").
    static std::vector<std::string> lines(const std::string& text);

private:
    void acceptLoop();
    void serve(int fd);

    int fd_ = -1;
    int port_ = 0;
    bool stop_ = false;
    int stallMs_ = 0;
    int status_ = 200;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Packet> packets_;
    std::vector<int> conns_;
    std::thread accept_;
    std::vector<std::thread> workers_;
};

} // namespace wexo::test
