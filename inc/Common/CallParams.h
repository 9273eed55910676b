// Parameters that travel with a call (with a second map of trace tags), and the version lists of
// requests. CallParamsI takes its recursive mutex in every operation, so a handler holding it may
// call back; VerListI has no lock (one owner reads it).
#pragma once

#include <vector>

#include "Common/Common.h"
#include "Common/CommonTypes.h"
#include "Common/ValueCodec.h"

namespace Common {


class CallParams : virtual public Shared {
public:
    static Handle<CallParams> create();
    static Handle<CallParams> create(const String& key, const String& value);
    static Handle<CallParams> create(const StrStrMap& params);

    virtual String getParam(const String& key) = 0;
    virtual bool getParam(const String& key, String& value) = 0;
    virtual void setParam(const String& key, const String& value) = 0;
    virtual void clear() = 0;
    virtual void getParams(StrStrMap& out) = 0;
    virtual void getParams(const String& prefix, StrStrMap& out) = 0;
    virtual void setParams(const StrStrMap& params) = 0;
    virtual Handle<CallParams> enableTrace(const String& traceId, const String& parentSpanId,
                                           const String& spanId) = 0;
    virtual Handle<CallParams> setTraceContext(const SpanContext& ctx) = 0;
    virtual Handle<CallParams> setTraceContext(const Handle<CallParams>& incoming) = 0;
    virtual Handle<CallParams> setTraceTag(const String& key, const String& value) = 0;
    virtual Handle<CallParams> setTraceTags(const StrStrMap& tags) = 0;
    virtual void getTraceTags(StrStrMap& out) = 0;
    ~CallParams() override {}
};

class CallParamsI : public CallParams {
public:
    CallParamsI() {}
    explicit CallParamsI(const StrStrMap& params) : _params(params) {}
    // Takes the map's content; the caller's map is left empty.
    explicit CallParamsI(StrStrMap* consume) { _params.swap(*consume); }

    String getParam(const String& key) override;
    bool getParam(const String& key, String& value) override;
    void setParam(const String& key, const String& value) override;
    void clear() override;
    void getParams(StrStrMap& out) override;
    void getParams(const String& prefix, StrStrMap& out) override;
    void setParams(const StrStrMap& params) override;
    Handle<CallParams> enableTrace(const String& traceId, const String& parentSpanId,
                                   const String& spanId) override;
    Handle<CallParams> setTraceContext(const SpanContext& ctx) override;
    Handle<CallParams> setTraceContext(const Handle<CallParams>& incoming) override;
    Handle<CallParams> setTraceTag(const String& key, const String& value) override;
    Handle<CallParams> setTraceTags(const StrStrMap& tags) override;
    void getTraceTags(StrStrMap& out) override;

private:
    RecMutex _mutex;
    StrStrMap _params;
    StrStrMap _tags;
};

class VerList : virtual public Shared {
public:
    virtual short ver(bool advance) = 0;
    virtual void skipsub() = 0;
    virtual int getpos() = 0;
    virtual void setpos(int pos) = 0;
    ~VerList() override {}
};

class VerListI : public VerList {
public:
    // Reads int16 count then the entries; throws the codec's exception when the data end early.
    explicit VerListI(const Handle<IputStream>& in);
    explicit VerListI(const std::vector<short>& items);

    short ver(bool advance) override;
    void skipsub() override;
    int getpos() override { return _pos; }
    void setpos(int pos) override { _pos = pos; }
    // The wire form: int16 count, then the entries.
    void write(const Handle<OputStream>& out) const;
    // Level of an entry: its top four bits as a signed value.
    static int level(short entry) { return static_cast<short>(entry) >> 12; }

    int _createTicks;
    std::vector<short> _items;
    int _pos = 0;
};

} // namespace Common
