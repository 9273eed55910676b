// Upload of finished spans: optionally logged (one JSON line each into a raw trace file, 10 MB x 5,
// or as log records), then posted in batches as a JSON array over one kept-alive HTTP(S)
// connection, at most one request outstanding. Without a URL, or while no connection can be
// kept, spans are counted as discarded.
//
// Threads: transfer and schd on "run1", updateConfigs on "run2", the receiver callbacks on the
// driver's thread; the collector lock (RecMutex base) guards everything but the incoming list,
// which only "run1" touches.
#pragma once

#include <cstdio>
#include <string>

#include "Common/Common.h"
#include "Common/CommonI/TraceManagerI.h"
#include "Common/Net.h"

namespace Common {

// Lines appended to a file that rotates at a size into name.1 .. name.(count-1).
class RotatingFile {
public:
    RotatingFile(long long maxSize, int count) : _maxSize(maxSize), _count(count) {}
    ~RotatingFile() { close(); }
    void setPath(const String& path);
    bool writeLine(const String& line);
    void close();

private:
    void rotate();
    String _path;
    FILE* _file = nullptr;
    long long _size = 0;
    long long _maxSize;
    int _count;
};

class TraceCollector : public NetReceiver, public RecMutex {
public:
    explicit TraceCollector(const Handle<NetDriver>& driver);
    ~TraceCollector() override;

    void transfer(List<Span>& spans);
    void schd();
    void updateConfigs(StrStrMap& settings, StrStrMap& statistics, bool verbose);
    void shutdown();

    void __clearBody();
    void saveLogFile();
    void submitLogs();
    bool __connect();
    void __trySend();
    bool __encodeSpans(long long now);
    void __startSend(long long now);
    // http:// or https://, host or [v6 address], optional :port (1..65534), optional path.
    static bool __parseUrl(const String& url, bool& secure, String& host, int& port, String& path);

    // The current connection's events. Each connection reports through a link of its own, so the
    // late events of a connection already dropped are told apart and ignored.
    void recv(const unsigned char* data, int len) override { onLinkRecv(_linkGeneration, data, len); }
    void onConnReady() override { onLinkReady(_linkGeneration, "content:TraceCollector::onConnReady."); }
    void onSendReady() override { onLinkReady(_linkGeneration, "content:TraceCollector::onSendReady."); }
    void onConnClose() override { onLinkClose(_linkGeneration); }
    void onLinkRecv(int generation, const unsigned char* data, int len);
    void onLinkReady(int generation, const char* what);
    void onLinkClose(int generation);

    Handle<NetDriver> _driver;
    List<Span> _incoming;
    List<Span> _pending;
    bool _debug = false;
    Handle<NetSender> _sender;
    String _url;
    int _compress = 1;
    int _postIntervalMs = 0;
    int _bufCount = 0;
    String _connectedUrl;
    bool _secure = false;
    String _host;
    String _path;
    int _port = 0;
    String _requestHead;
    std::string _body;
    bool _ready = false;
    int _retryDelay = 2000;
    unsigned int _lastConnectTicks = 0;
    long long _sendingSince = 0;
    bool _prepared = false;
    int _batchCount = 0;
    long long _batchStart;
    long long _submitted = 0;
    bool _logEnable = false;
    String _rawFile;
    int _logLevel = 2;
    long long _logged = 0;
    long long _discarded = 0;
    // Bytes of the response being received (it may arrive in pieces).
    std::string _response;
    RotatingFile _raw{10LL * 1024 * 1024, 5};
    // Connection attempts made (for tests of the back-off); the generation of the current one.
    int _connectAttempts = 0;
    int _linkGeneration = 0;

private:
    void growRetryDelay();
    // Parses one complete response off the front of _response; false while incomplete.
    bool takeResponse();
    void onResponse(const String& statusLine);
    void dropSender();
    void connectionClosed();
};

} // namespace Common
