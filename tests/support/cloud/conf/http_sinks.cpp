/*
 * Answers HTTP requests on a loopback port, over TLS when a certificate is given, and keeps what
 * it received for a test to look at. start opens the socket and one thread; run takes connections
 * one after another and hands each to serve. There parse is retried as bytes arrive until the
 * request is whole or refused, and the result is stored as an analytics packet, a multipart upload
 * or a plain request. The stored lists, the analytics keys and the resolve table are shared with
 * the calling threads under _mu. stop ends the thread before it releases what the thread uses.
 */
#include "tests/support/cloud/conf/http_sinks.h"

#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace cloudtest::conf {

namespace {

// Applies to an unfinished head as well as a finished one, so a client that never sends the blank
// line is refused instead of growing the buffer without end.
constexpr size_t kHeadLimit = 64 * 1024;
// Checked against the declared Content-Length, so an oversized body (over 67108864 bytes) is
// refused before it is read in full.
constexpr size_t kBodyLimit = 64 * 1024 * 1024;

using wexo::test::asciiLower;
using wexo::test::trimBlanks;

// %XX and '+' decoded; false on a bad escape.
bool decode(const std::string& in, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '+') {
            out += ' ';
        } else if (in[i] == '%') {
            // Both hex digits must lie inside the text: "%41" passes with i = 0 and size 3, while
            // "%4" fails because i + 2 equals the size.
            if (i + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(in[i + 2])))
                return false;
            out += static_cast<char>(std::strtol(in.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return true;
}

// A header parameter's value (`name=value` or `name="value"`) after `from`; empty when none.
std::string param(const std::string& header, const std::string& name)
{
    // The search runs on a lowered copy, so `name` must be given in lower case; values are cut
    // from the original header because a boundary's case matters.
    const std::string l = asciiLower(header);
    for (size_t at = l.find(name + "="); at != std::string::npos; at = l.find(name + "=", at + 1)) {
        // A match must start a parameter: looking for "name" in `filename="a"` hits after the "e"
        // and is passed over.
        if (at > 0 && l[at - 1] != ' ' && l[at - 1] != ';')
            continue;
        size_t v = at + name.size() + 1;
        if (v < header.size() && header[v] == '"') {
            size_t end = header.find('"', v + 1);
            return end == std::string::npos ? std::string() : header.substr(v + 1, end - v - 1);
        }
        // Without a following ';' the length wraps to a huge count, which substr cuts down to the
        // rest of the header.
        return trimBlanks(header.substr(v, header.find(';', v) - v));
    }
    return std::string();
}

// Quotes the text for JSON. Control characters are dropped, not escaped, and bytes from 0x80 up go
// through unchanged.
std::string jsonText(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c < 0x20)
            continue;
        out += static_cast<char>(c);
    }
    return out + "\"";
}

const char* statusText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Bad Request";
    }
}

// One connection's bytes, plain or over TLS.
struct Conn {
    // Borrowed: the descriptor is closed by run, after serve returns.
    int fd;
    SSL* ssl = nullptr;
    // Zero or less means the peer closed, an error, or the receive timeout set in run; serve
    // treats them alike.
    int read(char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::recv(fd, buf, n, 0)); }
    bool write(const std::string& s)
    {
        size_t done = 0;
        // One call may take part of the data, so the rest is sent again from `done`.
        while (done < s.size()) {
            int n = ssl ? SSL_write(ssl, s.data() + done, static_cast<int>(s.size() - done))
                        : static_cast<int>(::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL));
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
};

} // namespace

// The first part of that name wins when several share it. The pointer leads into this upload's own
// list and is good only while that list lives unchanged.
const HttpSinks::Part* HttpSinks::Upload::part(const std::string& name) const
{
    for (const Part& p : parts)
        if (p.name == name)
            return &p;
    return nullptr;
}

HttpSinks::HttpSinks(std::string certFile, std::string keyFile) : _cert(std::move(certFile)), _key(std::move(keyFile)) {}

HttpSinks::~HttpSinks() { stop(); }

bool HttpSinks::start(std::string* why)
{
    // Goes through stop, so a start that fails halfway gives back the context and socket it had
    // already made.
    auto failWith = [&](const std::string& w) {
        if (why)
            *why = w;
        stop();
        return false;
    };
    if (_fd >= 0)
        return true;
    if (!_cert.empty()) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        // Stored before the checks so that stop can free it if loading fails.
        _ctx = ctx;
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, _cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, _key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1)
            return failWith("the certificate or key could not be loaded");
    }
    _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the system picks a free one; getsockname then reads it back for
    // url.
    socklen_t n = sizeof a;
    if (_fd < 0 || bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(_fd, 16) != 0 ||
        getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return failWith("the sink could not listen on loopback");
    _port = ntohs(a.sin_port);
    // Cleared before the thread exists, since an earlier stop leaves it true and run would end at
    // once.
    _stop = false;
    _thread = std::thread([this] { run(); });
    return true;
}

// May be called repeatedly or without a start. The join comes before the close and the context's
// release: the thread still polls the descriptor and may be inside serve with the context. A
// connection being served is finished first, so this can wait on its timeouts.
void HttpSinks::stop()
{
    _stop = true;
    if (_fd >= 0)
        ::shutdown(_fd, SHUT_RDWR);
    if (_thread.joinable())
        _thread.join();
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
    if (_ctx)
        SSL_CTX_free(static_cast<SSL_CTX*>(_ctx));
    _ctx = nullptr;
}

// The port is known once start has succeeded, so call this afterwards.
std::string HttpSinks::url(const std::string& path) const
{
    return std::string(_cert.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(_port) + path;
}

void HttpSinks::setResolve(const std::string& name, const std::vector<std::string>& addresses)
{
    std::lock_guard<std::mutex> g(_mu);
    _resolve[name] = addresses;
}

// Hands out a copy made under the lock, so the caller can walk it while the thread adds more; the
// other getters do the same.
std::vector<HttpSinks::Upload> HttpSinks::uploads()
{
    std::lock_guard<std::mutex> g(_mu);
    return _uploads;
}

std::vector<HttpSinks::Request> HttpSinks::requests()
{
    std::lock_guard<std::mutex> g(_mu);
    return _requests;
}

void HttpSinks::setAnalyticsKey(const std::string& accessId, const std::string& key)
{
    std::lock_guard<std::mutex> g(_mu);
    _keys[accessId] = key;
}

std::vector<AnalyticsPacket> HttpSinks::analytics()
{
    std::lock_guard<std::mutex> g(_mu);
    return _analytics;
}

std::vector<std::string> HttpSinks::analyticsRefusals()
{
    std::lock_guard<std::mutex> g(_mu);
    return _analyticsRefusals;
}

void HttpSinks::run()
{
    while (!_stop) {
        pollfd p{_fd, POLLIN, 0};
        // Wakes every 100 ms to look at _stop even when nobody connects.
        if (poll(&p, 1, 100) <= 0)
            continue;
        int c = accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        // With one thread for all connections, a silent client would block every later one; after
        // 5 seconds without data its read fails and serve moves on.
        timeval tv{5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        serve(c);
        ::close(c);
    }
}

// Gives 0 for a whole request, -1 when more bytes are needed, or the HTTP status to refuse with.
// It starts over from the full text on each call, so `out` counts only when the result is 0.
int HttpSinks::parse(const std::string& text, Request& out)
{
    size_t head = text.find("\r\n\r\n");
    if (head == std::string::npos)
        return text.size() > kHeadLimit ? 431 : -1;
    if (head > kHeadLimit)
        return 431;
    out = Request();
    size_t eol = text.find("\r\n");
    const std::string line = text.substr(0, eol);
    // The first and last spaces split the line: "GET /a HTTP/1.1" has them at 3 and 6, giving the
    // method "GET" and the target "/a". A space left within the target is refused below.
    size_t s1 = line.find(' '), s2 = line.rfind(' ');
    if (s1 == std::string::npos || s2 == s1 || line.compare(s2 + 1, 7, "HTTP/1.") != 0 || s1 == 0)
        return 400;
    out.method = line.substr(0, s1);
    out.target = line.substr(s1 + 1, s2 - s1 - 1);
    if (out.target.empty() || out.target[0] != '/' || out.target.find(' ') != std::string::npos)
        return 400;
    for (size_t at = eol + 2; at < head;) {
        // Found at `head` at the latest, since the blank line's own bytes begin with a line end. A
        // repeated header keeps its last value.
        size_t end = text.find("\r\n", at);
        const std::string h = text.substr(at, end - at);
        size_t colon = h.find(':');
        if (colon == std::string::npos || colon == 0)
            return 400;
        out.headers[asciiLower(trimBlanks(h.substr(0, colon)))] = trimBlanks(h.substr(colon + 1));
        at = end + 2;
    }
    size_t q = out.target.find('?');
    if (!decode(out.target.substr(0, q), out.path))
        return 400;
    if (q != std::string::npos) {
        std::string rest = out.target.substr(q + 1);
        // "a=1&b&&c=2" gives a = "1", b = "" and c = "2": a key without '=' has an empty value, an
        // empty piece is skipped, and a repeated key keeps its last value.
        for (size_t at = 0; at <= rest.size();) {
            size_t amp = rest.find('&', at);
            const std::string kv = rest.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
            size_t eq = kv.find('=');
            std::string k, v;
            if (!kv.empty() && (!decode(kv.substr(0, eq), k) || (eq != std::string::npos && !decode(kv.substr(eq + 1), v))))
                return 400;
            if (!k.empty())
                out.query[k] = v;
            if (amp == std::string::npos)
                break;
            at = amp + 1;
        }
    }
    // Chunked bodies are not read here; the body's size has to come from Content-Length, and
    // without that header the body is empty.
    if (out.headers.count("transfer-encoding"))
        return 411;
    size_t length = 0;
    auto cl = out.headers.find("content-length");
    if (cl != out.headers.end()) {
        const std::string& v = cl->second;
        // Nine digits at most keep the conversion from overflowing. A longer run of digits is a
        // size too large (413); anything else that is not a number is malformed (400).
        if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos)
            return v.size() > 9 && v.find_first_not_of("0123456789") == std::string::npos ? 413 : 400;
        length = std::strtoul(v.c_str(), nullptr, 10);
        if (length > kBodyLimit)
            return 413;
    }
    if (text.size() - head - 4 < length)
        return -1;
    out.body = text.substr(head + 4, length);
    return 0;
}

// Splits a form body into parts. The body must begin with the delimiter, with no text before it,
// and must reach the closing one; on false, `out` may already hold the earlier parts.
bool HttpSinks::parseMultipart(const std::string& contentType, const std::string& body, std::vector<Part>& out)
{
    out.clear();
    if (asciiLower(contentType).compare(0, 19, "multipart/form-data") != 0)
        return false;
    const std::string boundary = param(contentType, "boundary");
    if (boundary.empty())
        return false;
    const std::string delim = "--" + boundary;
    if (body.compare(0, delim.size(), delim) != 0)
        return false;
    size_t at = delim.size();
    for (;;) {
        // `at` stands just behind a delimiter: "--" closes the form and whatever follows is
        // ignored, while a line end opens another part.
        if (body.compare(at, 2, "--") == 0)
            return true;
        if (body.compare(at, 2, "\r\n") != 0)
            return false;
        at += 2;
        size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string::npos)
            return false;
        Part p;
        for (size_t h = at; h < headEnd;) {
            size_t end = body.find("\r\n", h);
            end = std::min(end, headEnd);
            const std::string line = body.substr(h, end - h);
            size_t colon = line.find(':');
            if (colon == std::string::npos)
                return false;
            const std::string name = asciiLower(trimBlanks(line.substr(0, colon)));
            const std::string value = trimBlanks(line.substr(colon + 1));
            if (name == "content-disposition") {
                p.name = param(value, "name");
                p.fileName = param(value, "filename");
            } else if (name == "content-type") {
                p.contentType = value;
            }
            h = end + 2;
        }
        const size_t content = headEnd + 4;
        // The line end before a delimiter belongs to the delimiter, not to the content: with
        // boundary "b", "hi\r\n--b" yields the body "hi".
        size_t next = body.find("\r\n" + delim, content);
        if (next == std::string::npos || p.name.empty())
            return false;
        p.body = body.substr(content, next - content);
        out.push_back(std::move(p));
        // Steps over the line end and the delimiter, back to the position the loop expects.
        at = next + 2 + delim.size();
    }
}

void HttpSinks::serve(int fd)
{
    Conn c{fd};
    SSL* ssl = nullptr;
    if (_ctx) {
        ssl = SSL_new(static_cast<SSL_CTX*>(_ctx));
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            // OpenSSL keeps its errors per thread, and this thread serves the next connection too,
            // so leftovers are cleared. A failed handshake gets no HTTP answer.
            ERR_clear_error();
            ++_refused;
            return;
        }
        c.ssl = ssl;
    }
    std::string text;
    Request r;
    int status = -1;
    char buf[16384];
    // Ends with -1 still set when the client stops sending before the request is whole.
    while (status == -1) {
        int n = c.read(buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        status = parse(text, r);
    }
    std::string body = "ok", type = "text/plain", refusal;
    if (status == 0) {
        std::vector<Part> parts;
        auto ct = r.headers.find("content-type");
        // Held while the request is stored and released before the answer is written, so a client
        // that has its answer will find the request in the lists.
        std::lock_guard<std::mutex> g(_mu);
        // Tested ahead of the multipart case, so an analytics path is decoded as such whatever its
        // content type.
        if (r.method == "POST" && isAnalyticsPath(r.path)) {
            AnalyticsPacket packet;
            std::string why;
            if (decodeAnalytics(r.path, r.headers, r.body, _keys, packet, why)) {
                _analytics.push_back(std::move(packet));
            } else {
                _analyticsRefusals.push_back(why);
                refusal = why;
                status = 400;
            }
        } else if (r.method == "POST" && ct != r.headers.end() && asciiLower(ct->second).compare(0, 10, "multipart/") == 0) {
            if (parseMultipart(ct->second, r.body, parts))
                _uploads.push_back({r.path, r.headers, std::move(parts)});
            else
                status = 400;
        } else {
            // An unknown name answers an empty array; addresses a and b answer ["a","b"]. The
            // lookup is recorded as a request like any other.
            if (r.method == "GET" && r.path == "/resolve") {
                auto it = _resolve.find(r.query["name"]);
                body = "[";
                if (it != _resolve.end())
                    for (size_t i = 0; i < it->second.size(); ++i)
                        body += (i ? "," : "") + jsonText(it->second[i]);
                body += "]";
                type = "application/json";
            }
            _requests.push_back(std::move(r));
        }
    }
    if (status == -1)
        status = 400; // cut short
    if (status != 0) {
        ++_refused;
        // The analytics decoder's own reason goes to the client when there is one, otherwise the
        // status text.
        body = refusal.empty() ? statusText(status) : refusal;
    }
    const int code = status == 0 ? 200 : status;
    c.write("HTTP/1.1 " + std::to_string(code) + " " + statusText(code) + "\r\nContent-Type: " + type +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    if (ssl) {
        // Runs before run closes the socket, so the TLS close notice can still go out. SSL_free
        // leaves the descriptor open, as SSL_set_fd does not hand over its ownership.
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ERR_clear_error();
    }
}

} // namespace cloudtest::conf
