// The local service's HTTP sinks on loopback, over TLS when given a certificate: they parse and
// keep what the clients send, for tests and the console:
// - a multipart/form-data POST (the log archive upload, any path) is kept as an upload, its parts
//   by name, file name, content type and bytes;
// - GET "/network/" (the reachability check) answers 200;
// - GET "/resolve?name=N&type=1&short=1" (DNS over HTTPS) answers the table's addresses for N as a
//   JSON array of strings ("[]" for a name the table lacks);
// - a POST to "/logstores/..." is a packet of the cloud log producer (analytics_packet.h): kept
//   decoded, or refused with 400 and its cause as the answer's body (and in `analyticsRefusals`);
// - any other request is kept as it came and answered 200.
// A malformed request gets 400 and the connection closes; a request line or headers over 64 KiB,
// a body over 64 MiB or a chunked body are refused the same way (411 for the chunked one).
// Threads: one thread accepts and serves one connection at a time (one request each, "Connection:
// close"), each read bounded by 5 s; every public operation may be called from any thread.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cloud/conf/analytics_packet.h"

namespace cloudtest::conf {

class HttpSinks {
public:
    struct Request {
        std::string method, target, path; // the target without its query in `path`
        std::map<std::string, std::string> query;   // decoded
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;
    };
    struct Part {
        std::string name, fileName, contentType, body;
    };
    struct Upload {
        std::string path;
        std::map<std::string, std::string> headers;
        std::vector<Part> parts;
        // The first part of that name; null when none.
        const Part* part(const std::string& name) const;
    };

    // certFile and keyFile (PEM) make it HTTPS; empty, plain HTTP.
    explicit HttpSinks(std::string certFile = "", std::string keyFile = "");
    ~HttpSinks();
    HttpSinks(const HttpSinks&) = delete;
    HttpSinks& operator=(const HttpSinks&) = delete;

    // Listens on 127.0.0.1 (a free port); false with the reason.
    bool start(std::string* why = nullptr);
    void stop();
    int port() const { return _port; }
    // "https://127.0.0.1:P" + path (or http).
    std::string url(const std::string& path = "") const;

    void setResolve(const std::string& name, const std::vector<std::string>& addresses);
    std::vector<Upload> uploads();
    // Every request that was not an upload nor malformed ("/network/" and "/resolve" too).
    std::vector<Request> requests();
    int refused() const { return _refused.load(); }
    // The access key of an access id, for the analytics packets' signatures (none is known until
    // set: every packet is refused).
    void setAnalyticsKey(const std::string& accessId, const std::string& key);
    std::vector<AnalyticsPacket> analytics();
    std::vector<std::string> analyticsRefusals();

    // One request's parse (for the fuzz target): 0 when `text` holds a whole request, the HTTP status
    // of its refusal otherwise (-1: more bytes needed).
    static int parse(const std::string& text, Request& out);
    // A multipart body's parts by the Content-Type's boundary; false when malformed.
    static bool parseMultipart(const std::string& contentType, const std::string& body, std::vector<Part>& out);

private:
    void run();
    void serve(int fd);

    std::string _cert, _key;
    void* _ctx = nullptr; // SSL_CTX
    int _fd = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<int> _refused{0};
    std::thread _thread;
    std::mutex _mu;
    std::map<std::string, std::vector<std::string>> _resolve;
    std::vector<Upload> _uploads;
    std::vector<Request> _requests;
    std::map<std::string, std::string> _keys;
    std::vector<AnalyticsPacket> _analytics;
    std::vector<std::string> _analyticsRefusals;
};

} // namespace cloudtest::conf
