// Span upload to the collector service (see TraceCollector.h).
#include "Common/CommonI/TraceCollector.h"

#include <cstdio>
#include <strings.h>

namespace Common {

namespace {

// Logs finished spans and posts them in batches to an HTTP collector. Each schd pass first records
// the incoming spans, then moves them to the pending list, makes sure there is a connection, and
// builds or resends one batch in _body. The answer comes back through a CollectorLink into
// onLinkRecv, where takeResponse cuts out one reply and onResponse settles the batch and lets the
// next one start. _sendingSince marks a request in flight (0 means none), and _prepared marks a
// finished body that has been sent but not answered. Logging must run before submitting, because
// submitting empties the incoming list.
const char kModule[] = "TraceCollector";
// A response head beyond this, or a whole response beyond kMaxResponse, is not a collector's answer.
const size_t kMaxHead = 64 * 1024;
// Bounds both the announced body length and the bytes gathered while looking for the end of a
// chunked body, so a peer that keeps sending cannot make _response grow without limit.
const size_t kMaxResponse = 1024 * 1024;

bool startsWith(const String& s, const char* p) { return s.subequ(0, p); }

// Carries one connection's events to the collector with that connection's generation.
class CollectorLink : public NetReceiver {
public:
    // The generation is fixed here for the life of the link, while the collector's own
    // _linkGeneration moves on. Comparing the two is how the onLink methods recognise an event
    // from an earlier connection.
    CollectorLink(const Handle<TraceCollector>& collector, int generation)
        : _collector(collector), _generation(generation)
    {
    }
    void recv(const unsigned char* data, int len) override
    {
        // The local handle keeps the collector alive until the call returns, even if the link's
        // own reference goes meanwhile.
        if (Handle<TraceCollector> c = _collector) c->onLinkRecv(_generation, data, len);
    }
    void onConnReady() override
    {
        if (Handle<TraceCollector> c = _collector) c->onLinkReady(_generation, "content:TraceCollector::onConnReady.");
    }
    void onSendReady() override
    {
        if (Handle<TraceCollector> c = _collector) c->onLinkReady(_generation, "content:TraceCollector::onSendReady.");
    }
    void onConnClose() override
    {
        if (Handle<TraceCollector> c = _collector) c->onLinkClose(_generation);
    }

private:
    Handle<TraceCollector> _collector;
    int _generation;
};

} // namespace

// ---------------------------------------------------------------------------
// Raw trace file
// ---------------------------------------------------------------------------

void RotatingFile::setPath(const String& path)
{
    // An unchanged path keeps the file open, which matters because updateConfigs calls this on
    // every pass. An empty path closes the file and makes writeLine return false.
    if (path == _path) return;
    close();
    _path = path;
}

void RotatingFile::close()
{
    if (_file) std::fclose(_file);
    _file = nullptr;
    // The size goes back to zero together with the handle. writeLine relies on this after
    // rotate(), where it reopens the file without measuring it again.
    _size = 0;
}

void RotatingFile::rotate()
{
    close();
    // Works from the oldest name down so that no file is overwritten before it has moved. With a
    // count of 5, .3 becomes .4, .2 becomes .3, .1 becomes .2 and the live file becomes .1; the
    // former .4 is replaced.
    for (int i = _count - 1; i >= 1; --i) {
        String from = i == 1 ? _path : _path + "." + String(i - 1);
        std::rename(from.c_str(), (_path + "." + String(i)).c_str());
    }
}

// Opens the file on first use and returns false when there is no path or the file cannot be
// opened; the line is then not written. A later call tries to open it again.
bool RotatingFile::writeLine(const String& line)
{
    if (_path.empty()) return false;
    if (!_file) {
        _file = std::fopen(_path.c_str(), "ab");
        if (!_file) return false;
        // The position right after opening for append is not guaranteed to be the end, so seek
        // there before reading the size of what earlier runs left in the file.
        std::fseek(_file, 0, SEEK_END);
        _size = std::ftell(_file);
    }
    // The 1 is the newline. With a limit of 10485760 and 10485700 bytes in the file, a line of 59
    // characters still fits exactly and one of 60 rotates first. An empty file is not rotated, so
    // a line longer than the limit still gets written, in a file of its own.
    if (_size > 0 && _size + line.size() + 1 > _maxSize) {
        rotate();
        _file = std::fopen(_path.c_str(), "ab");
        if (!_file) return false;
    }
    std::fwrite(line.c_str(), 1, (size_t)line.size(), _file);
    std::fputc('\n', _file);
    // Flushed per line, so the lines written so far have left the process's buffer if it ends
    // abruptly.
    std::fflush(_file);
    _size += line.size() + 1;
    return true;
}

// ---------------------------------------------------------------------------
// Collector
// ---------------------------------------------------------------------------

TraceCollector::TraceCollector(const Handle<NetDriver>& driver)
    : _driver(driver), _lastConnectTicks(getCurTicks() - 2000u), _batchStart(getMonoTicks())
{
}

TraceCollector::~TraceCollector() {}

// Called by TraceManagerI::schd with the span lock held, so the order is span lock, then collector
// lock. Code holding the collector lock must not go on to take the span lock.
void TraceCollector::transfer(List<Span>& spans)
{
    RecLock lock(this);
    _incoming.concat(spans);
}

void TraceCollector::schd()
{
    saveLogFile();
    submitLogs();
}

void TraceCollector::updateConfigs(StrStrMap& settings, StrStrMap& statistics, bool verbose)
{
    RecLock lock(this);
    auto text = [&](const char* key) {
        auto it = settings.find(key);
        return it == settings.end() ? String() : it->second;
    };
    // Returns false and leaves out untouched when the key is absent. Callers therefore set their
    // default first and correct the range only when a value was given.
    auto number = [&](const char* key, int def, int& out) {
        auto it = settings.find(key);
        if (it == settings.end()) return false;
        out = it->second.toInt(def);
        return true;
    };
    _url = text("Trace.Collector.Http.Url");
    int v = 0;
    // Debug needs the key to be present and equal to 1; an absent key leaves it off, since the &&
    // sees false.
    _debug = number("Trace.Collector.Debug", 1, v) && v == 1;
    _compress = 1;
    if (number("Trace.Collector.Http.Compress", 1, v)) _compress = v < 0 ? 1 : v;
    _postIntervalMs = 60000;
    // Values under a second are raised to 1000, and below the batch size is likewise held to at
    // least 10, so a bad setting cannot turn each span into a request of its own.
    if (number("Trace.Collector.Http.PostIntervalMs", 60000, v)) _postIntervalMs = v < 1000 ? 1000 : v;
    _bufCount = 1000;
    if (number("Trace.Collector.Http.BufCount", 1000, v)) _bufCount = v <= 10 ? 10 : v;
    _logEnable = number("Trace.Collector.Log.Enable", 0, v) && v != 0;
    _rawFile = text("Trace.Collector.Log.RawFile");
    _logLevel = 2;
    if (number("Trace.Collector.Log.Level", 2, v)) _logLevel = v < 0 ? 2 : v;
    // Turning logging off passes an empty path, which closes the raw file.
    _raw.setPath(_logEnable ? _rawFile : String());
    // The raw file is written here, so no logger settings go back to the application.
    settings.clear();

    if (!_url.empty()) {
        statistics["Trace.Collector.Http.Url"] = _url;
        statistics["Trace.Collector.Http.Compress"] = String(_compress);
        statistics["Trace.Collector.Http.PostIntervalMs"] = String(_postIntervalMs);
        statistics["Trace.Collector.Http.BufCount"] = String(_bufCount);
    }
    // A zero total is reported as an empty value rather than as "0".
    auto total = [](long long n) { return n == 0 ? String() : String(n); };
    statistics["Trace.SpanLogged"] = total(_logged);
    statistics["Trace.SpanSubmited"] = total(_submitted);
    statistics["Trace.SpanDiscard"] = total(_discarded);
    statistics["Trace.SpanWaitFlush"] = verbose ? String(_incoming.size()) : String();
    statistics["Trace.SpanWaitSubmit"] = verbose ? String(_pending.size()) : String();
}

// Leaves _ready, _prepared and _body alone. A caller that wants to reconnect clears _ready itself,
// and an unanswered batch stays available for resending.
void TraceCollector::dropSender()
{
    // The member is emptied before close() runs, so a receive or ready event raised during the
    // close finds no sender and is ignored.
    Handle<NetSender> sender = std::move(_sender);
    if (sender) sender->close();
    _response.clear();
}

void TraceCollector::shutdown()
{
    RecLock lock(this);
    dropSender();
    // Without a driver __connect can no longer open a connection, so a late schd pass cannot bring
    // the upload back.
    _driver = 0;
    __clearBody();
    _incoming.clear();
    _pending.clear();
    _raw.close();
}

void TraceCollector::__clearBody()
{
    _body.clear();
    _batchCount = 0;
    _prepared = false;
}

// Only reads the incoming list; submitLogs takes the spans off it afterwards. The JSON built here
// is cached in the span and used again when the batch is encoded.
void TraceCollector::saveLogFile()
{
    RecLock lock(this);
    if (!_logEnable) return;
    long long n = 0;
    for (Span* s = _incoming.head(); s; s = _incoming.next(s), ++n) {
        if (!_rawFile.empty()) {
            _raw.writeLine(s->infoStr(3));
        } else {
            COMMON_LOG_AT(_logLevel, "Trace",
                          "trace_cmd:" + s->name() + "\ttrace_id:" + s->traceId() + "\tspan_id:" + s->id() +
                              "\tparent_id:" + s->parentId() + "\tcontent:" + s->infoStr(3));
        }
    }
    _logged += n;
}

void TraceCollector::submitLogs()
{
    RecLock lock(this);
    _pending.concat(_incoming);
    if (__connect()) {
        __trySend();
    } else if (!(_sender && !_sender->isClosed())) {
        _discarded += _pending.clear();
    }
}

// Doubles the wait from 2000 up to 32000 ms, then stays at 64000. onLinkReady sets it back to
// 2000.
void TraceCollector::growRetryDelay() { _retryDelay = _retryDelay < 32000 ? _retryDelay * 2 : 64000; }

// Returns true only when the current connection has reported itself ready. Opening a connection
// normally returns false, and a later pass finds _ready set by the link's callback.
bool TraceCollector::__connect()
{
    // A new address starts over with the short delay; otherwise the day-long wait set below for an
    // empty or invalid URL would also hold back a corrected one.
    if (_url != _connectedUrl) {
        dropSender();
        _ready = false;
        _connectedUrl = _url;
        _retryDelay = 2000;
    }
    if (!_sender) {
        unsigned int now = getCurTicks();
        // The signed difference stays right when the tick counter wraps: from 4294967000 to 1704
        // is 2000 ms. The constructor sets the last attempt 2000 ms back, so the first one need
        // not wait.
        if ((int)(now - _lastConnectTicks) < _retryDelay) return false;
        _lastConnectTicks = now;
        if (_url.empty()) {
            _retryDelay = 86400000;
            return false;
        }
        if (!__parseUrl(_url, _secure, _host, _port, _path)) {
            _retryDelay = 86400000;
            UTIL_LOG_WRN(kModule, "content:TraceCollector::connect invalid " + _url);
            return false;
        }
        ++_connectAttempts;
        _ready = false;
        _response.clear();
        // Raised before connecting, so the new link carries the new number and events from earlier
        // links no longer match.
        ++_linkGeneration;
        if (_driver)
            _sender = _driver->connect(_secure ? "tls" : "tcp", String(), 0, _host, _port,
                                       new CollectorLink(this, _linkGeneration), false);
        if (!_sender) {
            growRetryDelay();
            UTIL_LOGFMT_WRN(kModule, "content:TraceCollector::connect %s failed retry after %dms.", _url.c_str(),
                            _retryDelay);
            return false;
        }
        UTIL_LOG_DBG(kModule, "content:TraceCollector::connect " + _url);
    }
    if (_sender->isClosed()) {
        // Closed before its notification came: handled now, and the notification ignored.
        ++_linkGeneration;
        connectionClosed();
        return false;
    }
    return _ready;
}

void TraceCollector::__trySend()
{
    long long now = getMonoTicks();
    // One request is outstanding at a time. After 60 seconds without an answer the connection is
    // dropped, but _prepared stays set, so the same body is sent again once a new connection is
    // ready.
    if (_sendingSince != 0) {
        if (now - _sendingSince > 60000) {
            dropSender();
            _ready = false;
            _sendingSince = 0;
            UTIL_LOG_WRN(kModule, "content:TraceCollector::trySend restart.");
        }
        return;
    }
    // Reached when a batch was sent but its answer never came. The body is cleared once it has
    // been handed over, so a batch is sent at most twice.
    if (_prepared) {
        UTIL_LOG_VBS(kModule, "content:TraceCollector::trySend resend " + String((int)_body.size()));
        __startSend(now);
        __clearBody();
        return;
    }
    if (__encodeSpans(now)) {
        _prepared = true;
        UTIL_LOG_VBS(kModule, "content:TraceCollector::trySend " + String((int)_body.size()));
        __startSend(now);
    }
}

// Adds pending spans to the open batch and returns true when it is due. The batch may fill over
// several calls: '[' is written with its first span and ']' only when it is closed for sending.
bool TraceCollector::__encodeSpans(long long now)
{
    if (!_pending.empty()) {
        if (_batchCount == 0) _body.assign(1, '[');
        while (Span* s = _pending.head()) {
            if (_batchCount > 0) _body += ',';
            String json = s->infoStr(3);
            _body.append(json.c_str(), (size_t)json.size());
            UTIL_LOG_VBS(kModule, "content:remove span:" + String((unsigned long long)(uintptr_t)s));
            _pending.remove(s);
            // Stops at the batch size and leaves the rest pending. With 2500 spans and a size of
            // 1000, 1500 wait until this batch has been answered.
            if (++_batchCount >= _bufCount) break;
        }
    }
    // A partly filled batch goes out once the post interval has passed since _batchStart, which is
    // the last settled response or the collector's creation. With 300 of 1000 spans and 60000 ms,
    // it waits for the interval.
    if (_batchCount == 0 || (_batchCount < _bufCount && now - _batchStart < _postIntervalMs)) return false;
    _body += ']';
    // __parseUrl strips the brackets from an IPv6 host, and the Host header needs them back: "::1"
    // becomes "[::1]".
    String host = _host.find(':') >= 0 ? "[" + _host + "]" : _host;
    _requestHead = "POST " + _path + " HTTP/1.1\r\nHost: " + host +
                   "\r\nConnection: keep-alive\r\nContent-Type: application/json\r\nPragma: no-cache\r\n"
                   "Content-Length: " +
                   String((int)_body.size()) + "\r\n\r\n";
    return true;
}

void TraceCollector::__startSend(long long now)
{
    // Zero means that nothing is in flight, so a clock reading of 0 is stored as 1.
    _sendingSince = now != 0 ? now : 1;
    Stream data(_requestHead.c_str(), _requestHead.size());
    data.putTail(_body.data(), (int)_body.size());
    if (_sender) _sender->send(data);
}

bool TraceCollector::__parseUrl(const String& url, bool& secure, String& host, int& port, String& path)
{
    String rest;
    if (startsWith(url, "http://")) {
        secure = false;
        rest = url.substr(7);
    } else if (startsWith(url, "https://")) {
        secure = true;
        rest = url.substr(8);
    } else {
        return false;
    }
    int slash = rest.find('/');
    String hostPort = slash < 0 ? rest : rest.substr(0, slash);
    String newPath = slash < 0 ? String("/") : rest.substr(slash);
    String newHost;
    String portText;
    bool hasPort = false;
    // A bracketed host is handled apart because its own colons would be mistaken for the port
    // separator. After the ']' only a ":port" or nothing is accepted.
    if (hostPort.subequ(0, "[")) {
        int close = hostPort.find(']');
        if (close < 0) return false;
        newHost = hostPort.substr(1, close - 1);
        String after = hostPort.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return false;
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        int colon = hostPort.find(':');
        newHost = colon < 0 ? hostPort : hostPort.substr(0, colon);
        if (colon >= 0) {
            hasPort = true;
            portText = hostPort.substr(colon + 1);
        }
    }
    // A ':' with nothing after it names no port: refused.
    if (newHost.empty() || (hasPort && portText.empty())) return false;
    int newPort = hasPort ? portText.toInt(-1) : (secure ? 443 : 80);
    if (newPort < 1 || newPort > 65534) return false;
    host = newHost;
    port = newPort;
    path = newPath;
    return true;
}

void TraceCollector::onLinkRecv(int generation, const unsigned char* data, int len)
{
    RecLock lock(this);
    if (generation != _linkGeneration || !_sender) return;
    _response.append(reinterpret_cast<const char*>(data), (size_t)len);
    // One delivery may hold several responses or just a piece of one; whatever is incomplete stays
    // in _response for the next call.
    while (takeResponse()) {
    }
}

bool TraceCollector::takeResponse()
{
    if (_response.empty()) return false;
    size_t headEnd = _response.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        // An unfinished head is normal while data is still arriving. It is refused only after 64
        // KB without the blank line that ends it.
        if (_response.size() <= kMaxHead) return false;
        UTIL_LOG_WRN(kModule, "content:TraceCollector invalid response, line not found.");
        onResponse(String());
        dropSender();
        _ready = false;
        return false;
    }
    size_t lineEnd = _response.find("\r\n");
    String statusLine(_response.data(), (int)lineEnd);
    // Without a Content-Length the body counts as empty. An unreadable length becomes -1 and is
    // refused below.
    long long contentLength = 0;
    bool chunked = false;
    size_t pos = lineEnd + 2;
    while (pos < headEnd) {
        // This search always succeeds: the last header line ends at headEnd itself, where the
        // blank-line sequence begins.
        size_t end = _response.find("\r\n", pos);
        std::string line = _response.substr(pos, end - pos);
        pos = end + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        String name(line.data(), (int)colon);
        String value(line.data() + colon + 1, (int)(line.size() - colon - 1));
        name.trim();
        value.trim();
        if (strcasecmp(name.c_str(), "Content-Length") == 0) contentLength = value.toLong(-1);
        if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0 && strcasecmp(value.c_str(), "chunked") == 0)
            chunked = true;
    }
    size_t bodyStart = headEnd + 4;
    size_t total;
    if (chunked) {
        // The chunks are not decoded, as only the status matters; the search just finds where the
        // body ends. The closing zero chunk must open the body or follow a line end, so that a
        // chunk size ending in 0 is not taken for it.
        size_t last = _response.find("0\r\n\r\n", bodyStart);
        if (last == std::string::npos || (last != bodyStart && _response.compare(last - 2, 2, "\r\n") != 0)) {
            // The -1 sends an oversized chunked body into the refusal below, which returns before
            // the meaningless total is used.
            if (_response.size() > kMaxResponse) contentLength = -1;
            else return false;
        }
        total = last + 5;
    } else {
        // With the blank line at offset 60 and a length of 12, the body starts at 64 and the
        // response ends at 76.
        total = bodyStart + (size_t)(contentLength < 0 ? 0 : contentLength);
    }
    // Checked before waiting for the body, so an excessive announced length is refused at once
    // instead of being buffered.
    if (contentLength < 0 || contentLength > (long long)kMaxResponse) {
        UTIL_LOG_WRN(kModule, "content:TraceCollector invalid response, line not found.");
        onResponse(String());
        dropSender();
        _ready = false;
        return false;
    }
    if (_response.size() < total) return false;
    if (_debug)
        UTIL_LOG_VBS(kModule, "content:TraceCollector recv response:\n" + String(_response.data(), (int)total));
    // Removes exactly this response and keeps any bytes of the next one.
    _response.erase(0, total);
    onResponse(statusLine);
    return true;
}

// Settles the batch in flight, whatever the outcome; an empty status line stands for an unusable
// response. For "HTTP/1.1 200 OK" the second word gives 200, and codes from 200 to 299 count as
// success.
void TraceCollector::onResponse(const String& statusLine)
{
    bool ok = false;
    if (statusLine.empty()) {
        UTIL_LOG_WRN(kModule, "content:TraceCollector invalid response, line not found.");
    } else {
        std::vector<String> parts;
        statusLine.split(parts, " ");
        int code = parts.size() >= 2 ? parts[1].toInt(-1) : -1;
        if (parts.size() < 2)
            UTIL_LOG_WRN(kModule, "content:TraceCollector invalid status line.");
        else if (code < 0)
            UTIL_LOG_WRN(kModule, "content:TraceCollector invalid status code.");
        else if (code < 200 || code > 299)
            UTIL_LOG_WRN(kModule, "content:TraceCollector submit failed:" + statusLine);
        else
            ok = true;
        if (ok) UTIL_LOG_DBG(kModule, "content:TraceCollector completed count:" + String(_batchCount));
    }
    // The next posting interval runs from this answer, not from the time the request was sent.
    _batchStart = getMonoTicks();
    _sendingSince = 0;
    // A refused batch is dropped, not resent, and not counted as submitted.
    if (ok) _submitted += _batchCount;
    // Must follow the count above, because it resets _batchCount.
    __clearBody();
}

void TraceCollector::onLinkReady(int generation, const char* what)
{
    RecLock lock(this);
    if (generation != _linkGeneration || !_sender) return;
    _ready = true;
    // The delay is reset here and not when connect returns a sender, so a peer that accepts but
    // never becomes ready still faces growing waits.
    _retryDelay = 2000;
    UTIL_LOG_VBS(kModule, what);
}

void TraceCollector::onLinkClose(int generation)
{
    RecLock lock(this);
    if (generation == _linkGeneration) connectionClosed();
}

// Reached from the link's close event or from __connect when it finds the sender closed first.
// _prepared is left as it is, which is what allows the cut-off request to be resent.
void TraceCollector::connectionClosed()
{
    // Spans that waited for a connection that never came are lost: counted as discarded.
    if (!_ready) _discarded += _pending.clear();
    _ready = false;
    _sender = 0;
    _response.clear();
    // A request cut off by the close goes out once more on the next connection.
    _sendingSince = 0;
    growRetryDelay();
    UTIL_LOGFMT_WRN(kModule, "content:TraceCollector::onConnClose retry after %dms.", _retryDelay);
}

} // namespace Common
