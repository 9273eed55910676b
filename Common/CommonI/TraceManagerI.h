// Call tracing: spans in the Zipkin v2 model, the per-thread current span, sampling, 64-bit ids
// and the hand-over of finished spans to the collector once a second.
//
// Threads: spans are created and recorded by the thread of the call that owns them (no lock);
// once finished they are only read. The span lock guards the manager's lists and counters, the
// sampling lock the rate tables, the id lock the id state. schd runs on "run1", updateConfigs on
// "run2"; the collector's pass runs outside the span lock.
#pragma once

#include <map>
#include <vector>

#include "Common/CallError.h"
#include "Common/Common.h"
#include "Common/CommonTypes.h"
#include "Common/Util.h"
#include "Common/ValueCodec.h"

namespace Common {

class ApplicationI;
class TraceManagerI;
class TraceCollector;

enum SpanType { SpanClient = 0, SpanServer = 1, SpanProducer = 2, SpanConsumer = 3 };

class TraceEndpoint {
public:
    TraceEndpoint() {}
    TraceEndpoint(const String& serviceName, const String& ipv4, const String& ipv6, int port)
        : serviceName(serviceName), ipv4(ipv4), ipv6(ipv6), port(port)
    {
    }
    String serviceName;
    String ipv4;
    String ipv6;
    int port = 0;
};

class Annotation {
public:
    Annotation() {}
    Annotation(long long timestamp, const String& value) : timestamp(timestamp), value(value) {}
    long long timestamp = 0; // microseconds since 1970
    String value;
};

class SpanLog {
public:
    long long timestamp = 0; // microseconds since 1970
    StrStrMap fields;
};

class SpanData {
public:
    String traceId;
    String name;
    String parentId;
    String id;
    String kind;
    long long timestamp = 0;
    long long duration = 0;
    bool debug = false;
    bool shared = false;
    TraceEndpoint localEndpoint;
    TraceEndpoint remoteEndpoint;
    std::vector<Annotation> annotations;
    StrStrMap tags;
    std::vector<SpanLog> logs;

    void __textWrite(const OputStreamPtr& os, const String& name) const;
};

void __textWrite_TraceEndpoint(const OputStreamPtr& os, const String& name, const TraceEndpoint& v);
void __textWrite_Annotation(const OputStreamPtr& os, const String& name, const Annotation& v);
void __textWrite_AnnotationVec(const OputStreamPtr& os, const String& name, const std::vector<Annotation>& v);
void __textWrite_SpanLog(const OputStreamPtr& os, const String& name, const SpanLog& v);
void __textWrite_SpanLogs(const OputStreamPtr& os, const String& name, const std::vector<SpanLog>& v);
void __textWrite_SpanData(const OputStreamPtr& os, const String& name, const SpanData& v);

class Span : public ListNode<Span> {
public:
    Span(const Handle<TraceManagerI>& manager, const Handle<Span>& parent, const SpanData& data);
    ~Span() override;

    void annotate(const String& value);
    // In event mode a log with the one field key = value; otherwise the annotation "key:value".
    void annotate(const String& key, const String& value);
    void tag(const String& key, const String& value);
    void setLocalName(const String& name);
    void setRemoteName(const String& name);
    void setLocalAddr(const String& host, int port);
    void setRemoteAddr(const String& host, int port);
    void setError(const String& text);
    void setError(const CallError& error);
    void finish();
    void exposeParent();
    Stream context() const;
    const String& traceId() const { return _data.traceId; }
    const String& id() const { return _data.id; }
    const String& parentId() const { return _data.parentId; }
    const String& name() const { return _data.name; }
    bool finished() const { return _finished; }
    const SpanData& data() const { return _data; }
    // 0: "trace_id:..,span_id:..,parent_id:.."; 1: the same with tabs; 2: with kind and name;
    // 3: the span's JSON object, made once and kept.
    String infoStr(int type);
    static bool isIpv4(const String& text);
    static bool isIpv6(const String& text);

    Handle<TraceManagerI> _manager;
    Handle<Span> _parent;
    SpanData _data;
    bool _finished = false;
    String _jsonText;
    int _otelMode = 0;

private:
    void setAddr(TraceEndpoint& ep, const char* tag, const String& host, int port);
};

class TraceManagerI : virtual public Shared {
public:
    explicit TraceManagerI(const Handle<ApplicationI>& application);
    ~TraceManagerI() override;

    bool activate();
    void deactivate();
    void shutdown();
    void schd();
    void updateConfigs();
    void updateIdentity(const String& identity);

    // Null when the call is not traced (not sampled, or no id now).
    Handle<Span> createSpan(int type, const String& name, bool force, const Stream& context);
    void exposeSpan(const Handle<Span>& span);
    void hideSpan(const Handle<Span>& span);
    void clearSpan();
    // The calling thread's current span, or null.
    Handle<Span> currentSpan() const { return _currentSpan.get(); }

    // 0 when 4096 ids were already issued in this millisecond (until the next one).
    long long nextId();
    bool genHexId(String& out);
    bool shouldSampling(const String& cmd);
    void finishSpan(Span* span);

    Handle<TraceCollector> getCollector();
    int activeCount();
    int finishedCount();
    bool openTelemetry() const { return _otel.load(); }

    Handle<ApplicationI> _application;
    unsigned int _lastSchdTicks = 0;
    TlsShared<Span> _currentSpan;
    RecMutex _spanMutex;
    List<Span> _activeSpans;
    List<Span> _finishedSpans;
    int _activeCount = 0;
    int _finishedCount = 0;
    TotalTool _createRate;
    int _createdCount = 0;
    int _newTraceCount = 0;
    RecMutex _samplingMutex;
    std::atomic<int> _defaultRate{0};
    std::map<String, int> _rates0;
    std::map<String, int> _rates1;
    std::map<String, int> _ratesN;
    String _samplingText;
    std::atomic<bool> _otel{false};
    Handle<TraceCollector> _collector;
    RecMutex _idMutex;
    long long _idTime;
    long long _nodeBits;
    long long _sequence = 0;
    // The millisecond whose 4096 ids are used up; no id is issued again before it passes.
    long long _exhaustedTime = -1;
};

} // namespace Common
