// The cloud log producer kit over libcurl, liblz4 and OpenSSL's HMAC.
#include "platform/logproducer/log_producer.h"

#include <curl/curl.h>
#include <lz4frame.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clock/mono_clock.h"

int aos_log_level = AOS_LOG_WARN;

struct log_producer_config {
    std::string endpoint, project, logstore, accessId, accessKey, topic, source;
    int32_t packetBytes = 4 * 1024 * 1024;
    int32_t packetCount = 4096;
    int32_t packetTimeoutMs = 3000;
    int64_t bufferLimit = 64 * 1024 * 1024;
    int32_t destroyWaitSec = 0;
    int32_t sendTimeoutMs = 15000;
};

struct log_producer_client {
    log_producer *producer;
};

namespace wexo::logproducer {

struct Packet {
    std::string lines;
    size_t count = 0;
    int64_t firstMs = 0;
};

struct Reply {
    std::string body, requestId;
};

namespace {

constexpr int kAttempts = 3;
constexpr size_t kReplyKeep = 512;

void kitLog(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void kitLog(int level, const char *fmt, ...)
{
    // A plain int by the kit's interface; read atomically, as a sender thread may race a setter.
    if (__atomic_load_n(&aos_log_level, __ATOMIC_RELAXED) < level)
        return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    static const char *const names[] = {"", "", "FATAL", "ERROR", "WARN", "INFO", "DEBUG"};
    fprintf(stderr, "logproducer %s: %s\n", names[std::clamp(level, 0, 6)], line);
}

void setText(std::string &field, const char *text) { field = text ? text : ""; }

bool hasControl(const std::string &s)
{
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool validStore(const std::string &s)
{
    return !s.empty() && s.size() <= 128 && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

bool httpUrl(const std::string &s)
{
    return (s.rfind("http://", 0) == 0 && s.size() > 7) || (s.rfind("https://", 0) == 0 && s.size() > 8);
}

// Length of the valid UTF-8 sequence at p (n bytes left), 0 when none starts there.
size_t utf8Len(const unsigned char *p, size_t n)
{
    const unsigned char c = p[0];
    const size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (len == 0 || n < len)
        return 0;
    for (size_t i = 1; i < len; ++i)
        if ((p[i] & 0xc0) != 0x80)
            return 0;
    if ((c == 0xe0 && p[1] < 0xa0) || (c == 0xed && p[1] > 0x9f) || (c == 0xf0 && p[1] < 0x90) ||
        (c == 0xf4 && p[1] > 0x8f))
        return 0;
    return len;
}

// A JSON text of the bytes; a byte that starts no valid UTF-8 sequence becomes U+FFFD, so the
// line stays JSON whatever the caller hands in. Runs that need no escape are copied whole.
void appendJson(std::string &out, const char *s, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    if (n == 0) {
        out += "\"\"";
        return;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    out += '"';
    size_t start = 0, i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const size_t len = utf8Len(p + i, n - i);
            if (len) {
                i += len;
                continue;
            }
        }
        out.append(s + start, i - start);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c >= 0x80) {
                out += "\xef\xbf\xbd";
            } else {
                const char e[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out.append(e, 6);
            }
        }
        start = ++i;
    }
    out.append(s + start, n - start);
    out += '"';
}

std::string hmacHex(const std::string &key, const std::string &body)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char *>(body.data()), body.size(), mac, &n))
        return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned int i = 0; i < n; ++i) {
        out += hex[mac[i] >> 4];
        out += hex[mac[i] & 15];
    }
    return out;
}

bool lz4Frame(const std::string &in, std::string &out)
{
    LZ4F_preferences_t prefs;
    memset(&prefs, 0, sizeof prefs);
    prefs.frameInfo.contentSize = in.size();
    out.resize(LZ4F_compressFrameBound(in.size(), &prefs));
    const size_t n = LZ4F_compressFrame(out.data(), out.size(), in.data(), in.size(), &prefs);
    if (LZ4F_isError(n))
        return false;
    out.resize(n);
    return true;
}

size_t onBody(char *data, size_t size, size_t n, void *user)
{
    auto *r = static_cast<Reply *>(user);
    const size_t len = size * n;
    if (r->body.size() < kReplyKeep)
        r->body.append(data, std::min(len, kReplyKeep - r->body.size()));
    return len;
}

size_t onHeader(char *data, size_t size, size_t n, void *user)
{
    auto *r = static_cast<Reply *>(user);
    const size_t len = size * n;
    static const char name[] = "x-log-requestid:";
    const size_t nl = sizeof name - 1;
    if (len > nl && strncasecmp(data, name, nl) == 0) {
        std::string v(data + nl, len - nl);
        const size_t b = v.find_first_not_of(" \t");
        const size_t e = v.find_last_not_of(" \t\r\n");
        r->requestId = b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
        if (r->requestId.size() > 128 || hasControl(r->requestId))
            r->requestId.clear();
    }
    return len;
}

// A reply's text fit for a log line: printable ASCII, at most 200 bytes.
std::string printable(const std::string &s)
{
    std::string out;
    for (unsigned char c : s.substr(0, 200))
        out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : ' ';
    return out;
}

} // namespace
} // namespace wexo::logproducer

namespace wlp = wexo::logproducer;

struct log_producer {
    log_producer_config cfg;
    on_log_producer_send_done_function sendDone = nullptr;
    log_producer_client client{this};
    std::string url;

    std::mutex mu;
    std::condition_variable cv;
    wlp::Packet open;
    std::deque<wlp::Packet> ready;
    int64_t buffered = 0; // bytes of every log not yet reported
    bool stopping = false;
    bool senderDone = false;
    std::atomic<bool> abort{false};
    std::atomic<uint64_t> passes{0};

    CURL *easy = nullptr;
    CURLM *multi = nullptr;
    std::thread sender;

    void closeOpen()
    {
        if (open.count == 0)
            return;
        ready.push_back(std::move(open));
        open = wlp::Packet();
    }
    void run();
    log_producer_result post(const std::string &body, size_t raw, const std::string &signature, wlp::Reply &reply,
                             std::string &message);
    void send(wlp::Packet &p);
    void report(const wlp::Packet &p, log_producer_result result, size_t compressed, const char *reqId, const char *msg)
    {
        {
            std::lock_guard<std::mutex> g(mu);
            buffered -= static_cast<int64_t>(p.lines.size());
        }
        if (sendDone)
            sendDone(cfg.logstore.c_str(), result, p.lines.size(), compressed, reqId, msg);
    }
};

log_producer_result log_producer::post(const std::string &body, size_t raw, const std::string &signature,
                                       wlp::Reply &reply, std::string &message)
{
    curl_easy_reset(easy);
    struct curl_slist *headers = nullptr;
    auto add = [&headers](const std::string &h) { headers = curl_slist_append(headers, h.c_str()); };
    add("Content-Type: application/json");
    add("Expect:");
    add("x-log-compresstype: lz4");
    add("x-log-bodyrawsize: " + std::to_string(raw));
    add("x-log-project: " + cfg.project);
    if (!cfg.topic.empty())
        add("x-log-topic: " + cfg.topic);
    if (!cfg.source.empty())
        add("x-log-source: " + cfg.source);
    add("x-log-accessid: " + cfg.accessId);
    add("x-log-signature: " + signature);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(cfg.sendTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(cfg.sendTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, wlp::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, wlp::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &reply);

    curl_multi_add_handle(multi, easy);
    CURLcode done = CURLE_OK;
    bool finished = false;
    while (!finished && !abort.load()) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            break;
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(multi, &left))
            if (m->msg == CURLMSG_DONE) {
                done = m->data.result;
                finished = true;
            }
        if (!finished && running == 0)
            break;
        if (!finished)
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    curl_slist_free_all(headers);
    if (!finished) {
        message = abort.load() ? "aborted by destroy" : "transfer lost";
        return abort.load() ? LOG_PRODUCER_SEND_EXIT_BUFFERED : LOG_PRODUCER_SEND_NETWORK_ERROR;
    }
    if (done != CURLE_OK) {
        message = curl_easy_strerror(done);
        return LOG_PRODUCER_SEND_NETWORK_ERROR;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300)
        return LOG_PRODUCER_OK;
    message = "HTTP " + std::to_string(status) + ": " + wlp::printable(reply.body);
    if (status == 401 || status == 403)
        return LOG_PRODUCER_SEND_UNAUTHORIZED;
    if (status == 429)
        return LOG_PRODUCER_SEND_QUOTA_ERROR;
    if (status == 408 || status >= 500)
        return LOG_PRODUCER_SEND_SERVER_ERROR;
    return LOG_PRODUCER_SEND_DISCARD_ERROR;
}

void log_producer::send(wlp::Packet &p)
{
    std::string body;
    if (!wlp::lz4Frame(p.lines, body)) {
        wlp::kitLog(AOS_LOG_ERROR, "store %s: compressing %zu bytes failed", cfg.logstore.c_str(), p.lines.size());
        report(p, LOG_PRODUCER_WRITE_ERROR, 0, "", "compression failed");
        return;
    }
    const std::string signature = wlp::hmacHex(cfg.accessKey, body);
    log_producer_result r = LOG_PRODUCER_SEND_NETWORK_ERROR;
    wlp::Reply reply;
    std::string message;
    for (int attempt = 0; attempt < wlp::kAttempts; ++attempt) {
        reply = wlp::Reply();
        message.clear();
        r = post(body, p.lines.size(), signature, reply, message);
        const int level = r == LOG_PRODUCER_OK                ? AOS_LOG_DEBUG
                          : r == LOG_PRODUCER_SEND_EXIT_BUFFERED ? AOS_LOG_INFO
                                                                 : AOS_LOG_WARN;
        wlp::kitLog(level, "store %s: %zu logs, %zu bytes: %s",
               cfg.logstore.c_str(), p.count, body.size(), r == LOG_PRODUCER_OK ? "sent" : message.c_str());
        const bool again = r == LOG_PRODUCER_SEND_NETWORK_ERROR || r == LOG_PRODUCER_SEND_SERVER_ERROR ||
                           r == LOG_PRODUCER_SEND_QUOTA_ERROR;
        if (!again || attempt + 1 == wlp::kAttempts)
            break;
        // A short pause before the next try; destroy cuts it.
        std::unique_lock<std::mutex> l(mu);
        if (cv.wait_for(l, std::chrono::milliseconds(200 << attempt), [this] { return abort.load(); })) {
            r = LOG_PRODUCER_SEND_EXIT_BUFFERED;
            message = "aborted by destroy";
            break;
        }
    }
    report(p, r, body.size(), reply.requestId.c_str(), message.c_str());
}

void log_producer::run()
{
    std::unique_lock<std::mutex> l(mu);
    for (;;) {
        passes.fetch_add(1);
        if (open.count && wexo::platform::monoNowMs() - open.firstMs >= cfg.packetTimeoutMs)
            closeOpen();
        if (abort.load() || (stopping && ready.empty()))
            break;
        if (!ready.empty()) {
            wlp::Packet p = std::move(ready.front());
            ready.pop_front();
            l.unlock();
            send(p);
            l.lock();
            continue;
        }
        // The clock may be a test's: look again at least every 50 ms of real time.
        int64_t waitMs = 50;
        if (open.count)
            waitMs = std::clamp<int64_t>(open.firstMs + cfg.packetTimeoutMs - wexo::platform::monoNowMs(), 0, 50);
        cv.wait_for(l, std::chrono::milliseconds(waitMs));
    }
    closeOpen();
    std::deque<wlp::Packet> left;
    left.swap(ready);
    senderDone = true;
    l.unlock();
    cv.notify_all();
    for (wlp::Packet &p : left)
        report(p, LOG_PRODUCER_SEND_EXIT_BUFFERED, 0, "", "producer destroyed");
}

extern "C" {

log_producer_result log_producer_env_init(int32_t)
{
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_ALL); });
    return result == CURLE_OK ? LOG_PRODUCER_OK : LOG_PRODUCER_INVALID;
}

// libcurl's global state stays for the process: other users of libcurl share it.
void log_producer_env_destroy(void) {}

log_producer_config *create_log_producer_config(void) { return new log_producer_config; }
void destroy_log_producer_config(log_producer_config *config) { delete config; }

#define WEXO_SET_TEXT(name, field)                                                                                     \
    void log_producer_config_set_##name(log_producer_config *config, const char *text)                               \
    {                                                                                                                  \
        if (config)                                                                                                    \
            wlp::setText(config->field, text);                                                                              \
    }
WEXO_SET_TEXT(endpoint, endpoint)
WEXO_SET_TEXT(project, project)
WEXO_SET_TEXT(logstore, logstore)
WEXO_SET_TEXT(access_id, accessId)
WEXO_SET_TEXT(access_key, accessKey)
WEXO_SET_TEXT(topic, topic)
WEXO_SET_TEXT(source, source)
#undef WEXO_SET_TEXT

// Numbers below the least allowed keep the default.
#define WEXO_SET_NUMBER(name, field, type, least)                                                                     \
    void log_producer_config_set_##name(log_producer_config *config, type value)                                     \
    {                                                                                                                  \
        if (config && value >= (least))                                                                                \
            config->field = value;                                                                                     \
    }
WEXO_SET_NUMBER(packet_log_bytes, packetBytes, int32_t, 1)
WEXO_SET_NUMBER(packet_log_count, packetCount, int32_t, 1)
WEXO_SET_NUMBER(packet_timeout, packetTimeoutMs, int32_t, 0)
WEXO_SET_NUMBER(max_buffer_limit, bufferLimit, int64_t, 1)
WEXO_SET_NUMBER(destroy_sender_wait_sec, destroyWaitSec, int32_t, 0)
WEXO_SET_NUMBER(send_timeout, sendTimeoutMs, int32_t, 1)
#undef WEXO_SET_NUMBER

log_producer *create_log_producer(log_producer_config *config, on_log_producer_send_done_function send_done)
{
    if (!config)
        return nullptr;
    // A bare host (the service's own form of an endpoint) is reached over HTTPS.
    if (!config->endpoint.empty() && config->endpoint.find("://") == std::string::npos)
        config->endpoint = "https://" + config->endpoint;
    const log_producer_config &c = *config;
    const char *why = nullptr;
    if (!wlp::httpUrl(c.endpoint) || wlp::hasControl(c.endpoint) || c.endpoint.find_first_of(" ?#") != std::string::npos)
        why = "the endpoint is no http:// or https:// URL";
    else if (c.project.empty() || wlp::hasControl(c.project))
        why = "no project";
    else if (!wlp::validStore(c.logstore))
        why = "the log store is not 1-128 of A-Z a-z 0-9 _ -";
    else if (c.accessId.empty() || wlp::hasControl(c.accessId) || c.accessKey.empty())
        why = "no access id or key";
    else if (wlp::hasControl(c.topic) || wlp::hasControl(c.source))
        why = "a control character in topic or source";
    if (why) {
        wlp::kitLog(AOS_LOG_ERROR, "create producer: %s", why);
        delete config;
        return nullptr;
    }
    auto *p = new log_producer;
    p->cfg = std::move(*config);
    delete config;
    p->sendDone = send_done;
    std::string base = p->cfg.endpoint;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    p->url = base + "/logstores/" + p->cfg.logstore + "/shards/lb";
    p->easy = curl_easy_init();
    p->multi = curl_multi_init();
    if (!p->easy || !p->multi) {
        wlp::kitLog(AOS_LOG_ERROR, "create producer: no libcurl handle");
        if (p->easy)
            curl_easy_cleanup(p->easy);
        if (p->multi)
            curl_multi_cleanup(p->multi);
        delete p;
        return nullptr;
    }
    p->sender = std::thread([p] { p->run(); });
    // Not the URL: an endpoint may carry credentials of its own.
    wlp::kitLog(AOS_LOG_INFO, "producer of store %s started", p->cfg.logstore.c_str());
    return p;
}

void destroy_log_producer(log_producer *p)
{
    if (!p)
        return;
    {
        std::unique_lock<std::mutex> l(p->mu);
        p->stopping = true;
        p->closeOpen();
        p->cv.notify_all();
        if (p->cfg.destroyWaitSec > 0)
            p->cv.wait_for(l, std::chrono::seconds(p->cfg.destroyWaitSec), [p] { return p->senderDone; });
        p->abort = true;
    }
    p->cv.notify_all();
    curl_multi_wakeup(p->multi);
    p->sender.join();
    curl_easy_cleanup(p->easy);
    curl_multi_cleanup(p->multi);
    delete p;
}

log_producer_client *get_log_producer_client(log_producer *producer, const char *)
{
    return producer ? &producer->client : nullptr;
}

log_producer_result log_producer_client_add_log_with_len(log_producer_client *client, int32_t pair_count,
                                                         char **keys, size_t *key_lens, char **values,
                                                         size_t *value_lens)
{
    if (!client || pair_count < 0 || (pair_count > 0 && (!keys || !key_lens || !values || !value_lens)))
        return LOG_PRODUCER_INVALID;
    log_producer *p = client->producer;
    size_t size = 64 + p->cfg.topic.size() + p->cfg.source.size();
    for (int32_t i = 0; i < pair_count; ++i)
        size += key_lens[i] + value_lens[i] + 6;
    std::string line;
    line.reserve(size);
    line += '{';
    bool topic = !p->cfg.topic.empty(), source = !p->cfg.source.empty();
    for (int32_t i = 0; i < pair_count; ++i) {
        if ((!keys[i] && key_lens[i]) || (!values[i] && value_lens[i]))
            return LOG_PRODUCER_INVALID;
        if (i)
            line += ',';
        wlp::appendJson(line, keys[i], key_lens[i]);
        line += ':';
        wlp::appendJson(line, values[i], value_lens[i]);
        // A key of the caller's own of that name wins.
        const std::string_view k(keys[i] ? keys[i] : "", key_lens[i]);
        topic = topic && k != "__topic__";
        source = source && k != "__source__";
    }
    bool any = pair_count > 0;
    auto extra = [&line, &any](bool on, const char *key, const std::string &v) {
        if (!on)
            return;
        if (any)
            line += ',';
        any = true;
        wlp::appendJson(line, key, strlen(key));
        line += ':';
        wlp::appendJson(line, v.data(), v.size());
    };
    extra(topic, "__topic__", p->cfg.topic);
    extra(source, "__source__", p->cfg.source);
    line += "}\n";

    bool wake = false;
    {
        std::lock_guard<std::mutex> g(p->mu);
        if (p->stopping)
            return LOG_PRODUCER_DROP_ERROR;
        const int64_t n = static_cast<int64_t>(line.size());
        if (p->buffered + n > p->cfg.bufferLimit) {
            wlp::kitLog(AOS_LOG_WARN, "store %s: buffer limit of %lld bytes reached, log dropped", p->cfg.logstore.c_str(),
                   static_cast<long long>(p->cfg.bufferLimit));
            return LOG_PRODUCER_DROP_ERROR;
        }
        if (p->open.count && p->open.lines.size() + line.size() > static_cast<size_t>(p->cfg.packetBytes)) {
            p->closeOpen();
            wake = true;
        }
        if (p->open.count == 0) {
            p->open.firstMs = wexo::platform::monoNowMs();
            wake = true;
        }
        p->open.lines += line;
        ++p->open.count;
        p->buffered += n;
        if (p->open.count >= static_cast<size_t>(p->cfg.packetCount) ||
            p->open.lines.size() >= static_cast<size_t>(p->cfg.packetBytes)) {
            p->closeOpen();
            wake = true;
        }
    }
    if (wake)
        p->cv.notify_all();
    return LOG_PRODUCER_OK;
}

uint64_t log_producer_wake(log_producer *producer)
{
    if (!producer)
        return 0;
    const uint64_t n = producer->passes.load();
    producer->cv.notify_all();
    return n;
}

uint64_t log_producer_passes(log_producer *producer) { return producer ? producer->passes.load() : 0; }

} // extern "C"
