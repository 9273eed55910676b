// Spans, their JSON form and the trace manager (see TraceManagerI.h).
#include "Common/CommonI/TraceManagerI.h"
#include "Common/CommonI/Module.h"

#include <cstdio>
#include <cstring>

#include "Common/Checksum.h"
#include "Common/CommonI/ApplicationI.h"
#include "Common/CommonI/TraceCollector.h"

namespace Common {

namespace {

// Creates spans, tracks the current one and passes finished ones to the collector. createSpan
// settles the ids from a received context, the current span or a sampling decision, and lists the
// span as active. Span::finish freezes it, makes its parent current again and moves it to the
// finished list, which schd hands to the TraceCollector about once a second. The lists and their
// counts are guarded by _spanMutex, the per-command rates by _samplingMutex and the id state by
// _idMutex. Sampling is decided only where a trace starts, so spans that join an existing trace
// are not subject to the rates.
const char kRootParent[] = "0000000000000000";

// Prints an address as a number, so that log lines about the same span can be matched.
String addr(const void* p) { return String((unsigned long long)(uintptr_t)p); }

const char* kindText(int type)
{
    switch (type) {
    case SpanClient: return "CLIENT";
    case SpanServer: return "SERVER";
    case SpanProducer: return "PRODUCER";
    case SpanConsumer: return "CONSUMER";
    default: return "UNKNOWN";
    }
}

// The number of dots selects the sampling table: "get" has none, "get.User" one, "get.User.App"
// two.
int countDots(const String& s)
{
    int n = 0;
    for (int i = 0; i < s.size(); ++i)
        if (s[i] == '.') ++n;
    return n;
}

} // namespace

// ---------------------------------------------------------------------------
// Text form
// ---------------------------------------------------------------------------

void __textWrite_TraceEndpoint(const OputStreamPtr& os, const String& name, const TraceEndpoint& v)
{
    os->textStart(name);
    os->textWrite("serviceName", v.serviceName);
    os->textWrite("ipv4", v.ipv4);
    os->textWrite("ipv6", v.ipv6);
    os->textWrite("port", v.port);
    os->textEnd();
}

void __textWrite_Annotation(const OputStreamPtr& os, const String& name, const Annotation& v)
{
    os->textStart(name);
    os->textWrite("timestamp", v.timestamp);
    os->textWrite("value", v.value);
    os->textEnd();
}

// Each element is written under the array's own name, after textArray has announced it.
void __textWrite_AnnotationVec(const OputStreamPtr& os, const String& name, const std::vector<Annotation>& v)
{
    os->textArray(name);
    for (const Annotation& a : v) __textWrite_Annotation(os, name, a);
}

void __textWrite_SpanLog(const OputStreamPtr& os, const String& name, const SpanLog& v)
{
    os->textStart(name);
    os->textWrite("timestamp", v.timestamp);
    __textWrite_StrStrMap(os, "fields", v.fields);
    os->textEnd();
}

void __textWrite_SpanLogs(const OputStreamPtr& os, const String& name, const std::vector<SpanLog>& v)
{
    os->textArray(name);
    for (const SpanLog& l : v) __textWrite_SpanLog(os, name, l);
}

// Writes the record that infoStr(3) turns into JSON; the names given here become the keys the
// collector receives.
void SpanData::__textWrite(const OputStreamPtr& os, const String& member) const
{
    os->textStart(member);
    os->textWrite("traceId", traceId);
    os->textWrite("name", name);
    os->textWrite("parentId", parentId);
    os->textWrite("id", id);
    os->textWrite("kind", kind);
    os->textWrite("timestamp", timestamp);
    os->textWrite("duration", duration);
    os->textWrite("debug", debug);
    os->textWrite("shared", shared);
    __textWrite_TraceEndpoint(os, "localEndpoint", localEndpoint);
    __textWrite_TraceEndpoint(os, "remoteEndpoint", remoteEndpoint);
    __textWrite_AnnotationVec(os, "annotations", annotations);
    __textWrite_StrStrMap(os, "tags", tags);
    __textWrite_SpanLogs(os, "logs", logs);
    os->textEnd();
}

void __textWrite_SpanData(const OputStreamPtr& os, const String& name, const SpanData& v) { v.__textWrite(os, name); }

// ---------------------------------------------------------------------------
// Span
// ---------------------------------------------------------------------------

Span::Span(const Handle<TraceManagerI>& manager, const Handle<Span>& parent, const SpanData& data)
    : _manager(manager), _parent(parent), _data(data)
{
}

Span::~Span() {}

// Ignored once the span is finished. In OpenTelemetry mode the text becomes a log entry under the
// key "event", otherwise a timestamped annotation.
void Span::annotate(const String& value)
{
    if (_finished) return;
    if (_otelMode) {
        annotate("event", value);
        return;
    }
    // These four marks are kept once per span: a repeat is ignored and the first timestamp stands.
    // Other values may occur more than once.
    if (value == "cs" || value == "cr" || value == "ss" || value == "sr")
        for (const Annotation& a : _data.annotations)
            if (a.value == value) return;
    _data.annotations.push_back(Annotation(getCurTimeUs(), value));
}

void Span::annotate(const String& key, const String& value)
{
    if (_finished) return;
    if (_otelMode) {
        SpanLog log;
        log.timestamp = getCurTimeUs();
        log.fields[key] = value;
        _data.logs.push_back(log);
        return;
    }
    // Outside OpenTelemetry mode the pair is joined, so ("size", "12") is stored as "size:12". The
    // two overloads call each other, but in opposite modes, so they cannot loop.
    annotate(key + ":" + value);
}

// A repeated key replaces the earlier value. Once the span is finished the call does nothing,
// since the collector may already be reading the data.
void Span::tag(const String& key, const String& value)
{
    if (!_finished) _data.tags[key] = value;
}

void Span::setLocalName(const String& name) { _data.localEndpoint.serviceName = name; }

// The name goes into the remote endpoint in the default mode, and into the "peer.service" tag in
// OpenTelemetry mode.
void Span::setRemoteName(const String& name)
{
    if (_otelMode == 0)
        _data.remoteEndpoint.serviceName = name;
    else
        _data.tags["peer.service"] = name;
}

// The endpoint has fields for numeric addresses only, so a host name goes into a tag with its
// port: "db.local" and 3306 give "db.local:3306". The IPv4 test comes first, then IPv6.
void Span::setAddr(TraceEndpoint& ep, const char* tagName, const String& host, int port)
{
    if (isIpv4(host)) {
        ep.ipv4 = host;
        ep.port = port;
    } else if (isIpv6(host)) {
        ep.ipv6 = host;
        ep.port = port;
    } else {
        _data.tags[tagName] = host + ":" + String(port);
    }
}

void Span::setLocalAddr(const String& host, int port) { setAddr(_data.localEndpoint, "local.address", host, port); }
void Span::setRemoteAddr(const String& host, int port) { setAddr(_data.remoteEndpoint, "peer.address", host, port); }

void Span::setError(const String& text)
{
    if (_finished) return;
    // In mode 2, the one createSpan sets for OpenTelemetry, "error" is a plain flag and the text
    // moves to "rpc.reason". Otherwise the text is the value of "error" itself.
    if (_otelMode == 2) {
        _data.tags["error"] = "true";
        _data.tags["rpc.reason"] = text;
    } else {
        _data.tags["error"] = text;
    }
}

// A reason text takes precedence. Without one, an error that carries a stack is described by its
// log text and its root cause code. With neither, no tag is set.
void Span::setError(const CallError& error)
{
    if (_finished) return;
    if (!error._reason.empty()) {
        setError(error._reason);
    } else if (error._stack) {
        setError(error.logInfo(3));
        _data.tags["rpc.rcc"] = error.rootCauseCode();
    }
}

// The first call fixes the duration and later calls do nothing. The parent becomes current again
// before the span is handed over; for a span without a parent in this process, no span is current
// afterwards.
void Span::finish()
{
    if (_finished) return;
    _data.duration = getCurTimeUs() - _data.timestamp;
    // Frozen before the collector can see it.
    _finished = true;
    // The local handle keeps the manager alive through both calls below.
    Handle<TraceManagerI> manager = _manager;
    if (!manager) return;
    manager->exposeSpan(_parent);
    manager->finishSpan(this);
}

// Makes the parent current while this span is still running, so that spans created next become its
// siblings and not its children.
void Span::exposeParent()
{
    if (!_finished && _manager) _manager->exposeSpan(_parent);
}

// Carries the trace id, this span's id and its parent's id. createSpan on the receiving side reads
// them to join the trace.
Stream Span::context() const { return SpanContext(_data.traceId, _data.id, _data.parentId).encode(); }

// Types below 1 give the ids separated by commas, 1 the ids separated by tabs, 2 adds kind and
// name, and anything higher gives the JSON form.
String Span::infoStr(int type)
{
    if (type < 1) return "trace_id:" + _data.traceId + ",span_id:" + _data.id + ",parent_id:" + _data.parentId;
    String text = "trace_id:" + _data.traceId + "\tspan_id:" + _data.id + "\tparent_id:" + _data.parentId;
    if (type == 1) return text;
    if (type == 2) return text + "\ttrace_kind:" + _data.kind + "\tspan_name:" + _data.name;
    // The JSON is built once and then reused, so ask for it only after finish(): tags added after
    // the first call would not appear in it.
    if (!_jsonText.empty()) return _jsonText;
    OputStreamPtr os = OputStream::create(StreamJson);
    _data.__textWrite(os, "span");
    String all = os->saveText();
    const char head[] = "{\"span\":";
    // Strips the wrapper that the named write adds: {"span":{"a":1}} becomes {"a":1}. The head is
    // 8 characters, sizeof less the terminating zero, and the last brace belongs to the wrapper.
    // If the wrapper is not found, the whole text is returned and not cached.
    int start = all.find(head);
    int end = all.rfind('}');
    if (start < 0 || end < 0) return all;
    start += (int)sizeof(head) - 1;
    _jsonText = all.substr(start, end - start);
    return _jsonText;
}

bool Span::isIpv4(const String& text)
{
    int a, b, c, d, n = 0;
    if (std::sscanf(text.c_str(), "%d.%d.%d.%d%n", &a, &b, &c, &d, &n) != 4 || n != text.size()) return false;
    for (int v : {a, b, c, d})
        if (v < 0 || v > 255) return false;
    return true;
}

bool Span::isIpv6(const String& text)
{
    // The decoded bytes are not used; only whether decoding succeeds matters.
    unsigned char out[16];
    return ipv6_decode(text.c_str(), out) == 0;
}

// ---------------------------------------------------------------------------
// Trace manager
// ---------------------------------------------------------------------------

TraceManagerI::TraceManagerI(const Handle<ApplicationI>& application) : _application(application)
{
    _collector = new TraceCollector(application ? application->getDriver() : Handle<NetDriver>());
    // Keeps 31 bits of the millisecond clock, so that an id shifted up by 32 stays positive.
    _idTime = getMonoTicks() & 2147483647LL;
    unsigned int node = 0;
    while (node == 0) node = getRand(1048575);
    // The node number is placed above the 12 sequence bits. The largest, 1048575, gives
    // 4294963200, which still fits below the time at bit 32. A node of 0 is drawn again.
    _nodeBits = (long long)node * 4096;
    _currentSpan.set(Handle<Span>());
}

TraceManagerI::~TraceManagerI() {}

bool TraceManagerI::activate()
{
    _lastSchdTicks = getCurTicks();
    (void)*_collector;
    return true;
}

void TraceManagerI::deactivate() { (void)*_collector; }

// The collector is taken out and stopped first, then both lists are emptied. Spans still held by
// callers are then unlinked, and finishSpan recognises them by that.
void TraceManagerI::shutdown()
{
    Handle<TraceCollector> collector = std::move(_collector);
    if (collector) collector->shutdown();
    RecLock lock(_spanMutex);
    _activeSpans.clear();
    _finishedSpans.clear();
    _activeCount = _finishedCount = 0;
    _application = 0;
}

void TraceManagerI::schd()
{
    unsigned int now = getCurTicks();
    // Does its work at most about once a second, however often it is called. The signed difference
    // keeps working when the tick counter wraps.
    if ((int)(now - _lastSchdTicks) <= 1000) return;
    _lastSchdTicks = now;
    Handle<TraceCollector> collector = _collector;
    {
        RecLock lock(_spanMutex);
        if (_finishedCount != 0) {
            // Moves the whole finished list over and resets its count under the same lock, so the
            // two stay in step.
            collector->transfer(_finishedSpans);
            _finishedCount = 0;
        }
    }
    // Called after the span lock is released, because logging and sending can take time and
    // createSpan and finishSpan would otherwise have to wait.
    collector->schd();
}

// Reads the sampling and collector settings and publishes the statistics; does nothing once the
// application handle is empty. A negative default rate counts as 0, which samples nothing.
void TraceManagerI::updateConfigs()
{
    Handle<ApplicationI> app = _application;
    if (!app) return;
    int rate = app->getAppConfigAsInt("Trace.SamplingRate");
    if (rate < 0) rate = 0;
    _defaultRate = rate;
    app->setStatisticsLong("Trace.SamplingRate", rate);

    StrStrMap perCommand;
    app->getAppConfigs("Trace.SamplingRate.", perCommand);
    // One table for each form of command name: without a dot, with one, and with more.
    // shouldSampling searches them from the most specific to the least.
    std::map<String, int> r0, r1, rN;
    String text;
    for (const auto& e : perCommand) {
        // 19 is the length of "Trace.SamplingRate.", so what remains is the command name.
        String cmd = e.first.substr(19);
        if (cmd.empty() || cmd.subequ(0, "logs") || cmd.find("LogServer") >= 0) continue;
        int v = e.second.toInt(0);
        // Zero, negative or unreadable rates are skipped, so such a command falls back to a less
        // specific entry or to the default rate; an entry here cannot switch a single command off.
        if (v <= 0) continue;
        int dots = countDots(cmd);
        (dots == 0 ? r0 : dots == 1 ? r1 : rN)[cmd] = v;
        app->setStatisticsLong(e.first, v);
        text += cmd + ":" + e.second + ";";
    }
    {
        RecLock lock(_samplingMutex);
        // The joined text shows whether any rate has changed, and the tables are swapped only
        // then. The old maps end up in the locals and are destroyed after the lock is released.
        if (text != _samplingText) {
            _rates0.swap(r0);
            _rates1.swap(r1);
            _ratesN.swap(rN);
            _samplingText = text;
        }
    }
    bool otel = app->getAppConfigAsInt("Trace.ComplyOpenTelemetry") != 0;
    _otel = otel;
    app->setStatisticsLong("Trace.ComplyOpenTelemetry", otel ? 1 : 0);
    bool verbose = app->getAppConfigAsInt("Trace.Verbose") != 0;

    StrStrMap settings, statistics;
    app->getAppConfigs("Trace.Collector.", settings);
    // Called before the span lock is taken below, because updateConfigs takes the collector lock
    // and the order elsewhere is span lock first.
    if (Handle<TraceCollector> collector = _collector) collector->updateConfigs(settings, statistics, verbose);
    for (const auto& e : statistics) app->setStatistics(e.first, e.second);
    for (const auto& e : settings) app->setConfig(e.first, e.second);

    RecLock lock(_spanMutex);
    if (_createdCount > 0) {
        app->setStatisticsLong("Trace.SpanCreateAvg", _createRate.totalAvg());
        app->setStatisticsLong("Trace.SpanCreateTotal", _createdCount);
        app->setStatisticsLong("Trace.SpanCreateTotal.NewTrace", _newTraceCount);
    }
    if (verbose) {
        app->setStatisticsLong("Trace.SpanFinished", _finishedCount);
        app->setStatisticsLong("Trace.SpanProccessing", _activeCount);
    } else {
        // Empty values replace the numbers left from a time when verbose was on.
        app->setStatistics("Trace.SpanFinished", "");
        app->setStatistics("Trace.SpanProccessing", "");
    }
}

// Replaces the random node number with one derived from the identity, so the same identity gives
// the same node bits after a restart.
void TraceManagerI::updateIdentity(const String& identity)
{
    MD5Context ctx;
    unsigned char digest[16];
    MD5_init(&ctx);
    MD5_update(&ctx, reinterpret_cast<const unsigned char*>(identity.c_str()), (uint32_t)identity.size());
    MD5_fini(digest, &ctx);
    uint32_t v = (uint32_t)digest[0] | ((uint32_t)digest[1] << 8) | ((uint32_t)digest[2] << 16) |
                 ((uint32_t)digest[3] << 24);
    RecLock lock(_idMutex);
    // Shifting by 12 and cutting to 32 bits keeps the low 20 bits of the hash and leaves the
    // sequence bits zero: 0x12345678 becomes 0x45678000.
    _nodeBits = (long long)(uint32_t)(v << 12);
}

// An id holds the milliseconds from bit 32 up, the node in bits 12 to 31 and a sequence in the low
// 12 bits. Time 1, node 1 and sequence 0 give 0x100001000. Returns 0 when this millisecond has no
// ids left.
long long TraceManagerI::nextId()
{
    RecLock lock(_idMutex);
    long long now = getMonoTicks() & 2147483647LL;
    // Needed because the sequence is back at 0 after wrapping: without this check the next call in
    // the same millisecond would hand out 1 again.
    if (now == _exhaustedTime) return 0;
    if (now == _idTime) {
        _sequence = (_sequence + 1) & 4095;
        if (_sequence == 0) {
            // Another id in this millisecond would repeat one already issued.
            _exhaustedTime = now;
            return 0;
        }
    } else {
        _sequence = 0;
        _idTime = now;
    }
    return (_idTime << 32) | _nodeBits | _sequence;
}

// Appends 16 hex digits, padded with zeros, so the string passed in should be empty. Returns false
// and leaves it unchanged when no id is available.
bool TraceManagerI::genHexId(String& out)
{
    long long id = nextId();
    if (id == 0) return false;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", (unsigned long long)id);
    out += buf;
    return true;
}

// Decides whether a new trace starts for this command. The default rate applies unless a table has
// a closer match.
bool TraceManagerI::shouldSampling(const String& cmd)
{
    if (cmd == "logsWithKeys.LogServer.Common") return false;
    int rate = _defaultRate.load();
    {
        RecLock lock(_samplingMutex);
        int dots = countDots(cmd);
        auto look = [&](const std::map<String, int>& m, const String& key) {
            auto it = m.find(key);
            if (it == m.end()) return false;
            rate = it->second;
            return true;
        };
        if (dots == 0) {
            look(_rates0, cmd);
        } else if (dots == 1) {
            look(_rates1, cmd) || look(_rates0, cmd.substr(0, cmd.find('.')));
        } else {
            // "get.User.App" is looked up in full, then as "get.User", then as "get"; the first
            // hit sets the rate and ends the search.
            look(_ratesN, cmd) || look(_rates1, cmd.substr(0, cmd.rfind('.'))) ||
                look(_rates0, cmd.substr(0, cmd.find('.')));
        }
    }
    if (rate <= 0) return false;
    if (rate == 1) return true;
    // Rate 1 was settled above. For a rate of 100 the call is sampled when getRand(99) returns 0,
    // so larger rates sample less.
    return getRand((unsigned int)rate - 1) == 0;
}

// Returns an empty handle when the call is not sampled or no id is left in this millisecond, so
// callers must be ready for that. The new span is listed as active but not made current;
// exposeSpan does that.
Handle<Span> TraceManagerI::createSpan(int type, const String& name, bool force, const Stream& context)
{
    SpanContext ctx;
    if (!context.empty()) {
        try {
            ctx.__read(IputStream::create(context));
        } catch (const Exception&) {
            // An undecodable context counts for what was read of it.
        }
    }
    SpanData data;
    Handle<Span> parent;
    bool newTrace = false;
    bool otel = _otel.load();
    if (type == SpanServer && !ctx.traceId.empty() && !ctx.spanId.empty()) {
        data.traceId = ctx.traceId;
        // By default the server shares the caller's span id and parent. In OpenTelemetry mode it
        // gets an id of its own below the caller's: a context with span B and parent A gives id B,
        // parent A in the first case, and a new id with parent B in the second.
        if (!otel) {
            data.id = ctx.spanId;
            data.parentId = ctx.parentSpanId;
        } else {
            if (!genHexId(data.id)) return Handle<Span>();
            data.parentId = ctx.spanId;
        }
        UTIL_LOG_VBS(kCommonModule, "content:createSpan " + name + " trace:" + data.traceId + " 10741");
    } else if (type == SpanClient && !ctx.traceId.empty()) {
        data.traceId = ctx.traceId;
        // With force the context describes this very span, so its ids are taken over, with the
        // zero id as parent if none is given. Otherwise the new span becomes a child of the
        // context's span.
        if (force) {
            data.parentId = ctx.parentSpanId.empty() ? String(kRootParent) : ctx.parentSpanId;
            data.id = ctx.spanId;
        } else {
            data.parentId = ctx.spanId;
        }
        if (data.id.empty() && !genHexId(data.id)) return Handle<Span>();
        UTIL_LOG_VBS(kCommonModule, "content:createSpan " + name + " trace:" + data.traceId + " 10760");
    } else if (Handle<Span> cur = _currentSpan.get()) {
        if (!genHexId(data.id)) return Handle<Span>();
        data.traceId = cur->traceId();
        data.parentId = cur->id();
        parent = cur;
        UTIL_LOG_VBS(kCommonModule, "content:createSpan " + name + " span:" + addr(cur.get()) + " trace:" + data.traceId +
                                  " 10772");
    } else {
        // No trace to join: force starts one regardless of the sampling rates.
        if (!force && !shouldSampling(name)) return Handle<Span>();
        if (!genHexId(data.traceId) || !genHexId(data.id)) return Handle<Span>();
        data.parentId = kRootParent;
        newTrace = true;
        UTIL_LOG_VBS(kCommonModule, "content:createSpan " + name + " trace:" + data.traceId + " 10779");
    }
    data.kind = kindText(type);
    data.name = name.empty() ? String("UNKNOWN") : name;
    data.debug = true;
    data.shared = false;
    data.timestamp = getCurTimeUs();
    data.duration = 0;
    Handle<Span> span = new Span(this, parent, data);
    // Set before the span is listed or returned, because the mode decides where later annotations,
    // names and errors are stored.
    if (otel) span->_otelMode = 2;
    UTIL_LOG_VBS(kCommonModule, span->infoStr(2) + "\tcontent:" + "createSpan:" + addr(span.get()));
    RecLock lock(_spanMutex);
    _activeSpans.append(span.get());
    ++_activeCount;
    _createRate.totalAdd(1);
    ++_createdCount;
    if (newTrace) ++_newTraceCount;
    return span;
}

void TraceManagerI::exposeSpan(const Handle<Span>& span)
{
    // Cleared first, so a null or finished span leaves no current span instead of the previous
    // one.
    _currentSpan.set(Handle<Span>());
    if (!span) {
        UTIL_LOG_VBS(kCommonModule, "content:exposeSpan null span");
    } else if (span->finished()) {
        UTIL_LOG_VBS(kCommonModule, "content:exposeSpan finished span:" + addr(span.get()));
    } else {
        UTIL_LOG_VBS(kCommonModule, "content:exposeSpan span:" + addr(span.get()));
        _currentSpan.set(span);
    }
}

void TraceManagerI::hideSpan(const Handle<Span>& span)
{
    UTIL_LOG_VBS(kCommonModule, "content:hideSpan span:" + addr(span.get()) + " trace:" +
                              (span ? span->traceId() : String()));
    Handle<Span> cur = _currentSpan.get();
    // Clears the current span only if it is the one given, so hiding a span that has since been
    // replaced does not disturb its successor.
    if (cur && cur == span) {
        UTIL_LOG_VBS(kCommonModule, "content:hideSpan set NULL");
        _currentSpan.set(Handle<Span>());
    }
}

void TraceManagerI::clearSpan()
{
    if (!_currentSpan.get()) return;
    _currentSpan.set(Handle<Span>());
    UTIL_LOG_VBS(kCommonModule, "content:clearSpan");
}

// Moves the span from the active to the finished list under one lock, together with both counts;
// the next due schd pass hands it to the collector.
void TraceManagerI::finishSpan(Span* span)
{
    UTIL_LOG_VBS(kCommonModule, "content:finishSpan span:" + addr(span));
    RecLock lock(_spanMutex);
    // Kept alive across the move from one list to the other.
    Handle<Span> keep(span);
    // A span made before shutdown is no longer listed: nothing to hand over.
    if (!span->linked()) return;
    _activeSpans.remove(span);
    --_activeCount;
    _finishedSpans.append(span);
    ++_finishedCount;
}

// The handle is empty after shutdown(), which moves the collector out.
Handle<TraceCollector> TraceManagerI::getCollector() { return _collector; }

int TraceManagerI::activeCount()
{
    RecLock lock(_spanMutex);
    return _activeCount;
}

int TraceManagerI::finishedCount()
{
    RecLock lock(_spanMutex);
    return _finishedCount;
}

} // namespace Common
