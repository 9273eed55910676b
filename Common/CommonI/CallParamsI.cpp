// Call parameters and version lists.
#include "Common/CallParams.h"

namespace Common {

// Holds named call parameters and trace tags in two separate maps under one lock, and walks lists
// of version numbers. The trace setters meet in a single parameter, "__debug", where a newly
// encoded SpanContext replaces the one before. VerListI is a cursor over shorts that takes no
// lock: ver() reads and may step on, and skipsub() jumps over entries deeper than the one just
// read.
Handle<CallParams> CallParams::create() { return new CallParamsI(); }

Handle<CallParams> CallParams::create(const String& key, const String& value)
{
    StrStrMap m;
    m[key] = value;
    return new CallParamsI(&m);
}

Handle<CallParams> CallParams::create(const StrStrMap& params) { return new CallParamsI(params); }

// An empty result can mean a missing key or a stored empty value; the overload returning bool
// tells them apart.
String CallParamsI::getParam(const String& key)
{
    RecLock l(_mutex);
    auto it = _params.find(key);
    return it == _params.end() ? String() : it->second;
}

bool CallParamsI::getParam(const String& key, String& value)
{
    RecLock l(_mutex);
    auto it = _params.find(key);
    if (it == _params.end())
        return false;
    value = it->second;
    return true;
}

void CallParamsI::setParam(const String& key, const String& value)
{
    RecLock l(_mutex);
    if (value.empty())
        _params.erase(key);
    else
        _params[key] = value;
}

void CallParamsI::clear()
{
    RecLock l(_mutex);
    _params.clear();
}

// Merges into out: keys already there stay unless this set has the same key.
void CallParamsI::getParams(StrStrMap& out)
{
    RecLock l(_mutex);
    for (const auto& kv : _params)
        out[kv.first] = kv.second;
}

void CallParamsI::getParams(const String& prefix, StrStrMap& out)
{
    RecLock l(_mutex);
    for (const auto& kv : _params)
        if (kv.first.size() >= prefix.size() && kv.first.subequ(0, prefix))
            out[kv.first] = kv.second;
}

// Unlike setParam, an empty value is stored here and does not erase its key.
void CallParamsI::setParams(const StrStrMap& params)
{
    RecLock l(_mutex);
    for (const auto& kv : params)
        _params[kv.first] = kv.second;
}

Handle<CallParams> CallParamsI::enableTrace(const String& traceId, const String& parentSpanId,
                                            const String& spanId)
{
    SpanContext c;
    c.traceId = traceId;
    c.parentSpanId = parentSpanId;
    c.spanId = spanId;
    RecLock l(_mutex);
    _params["__debug"] = c.encode().toString();
    return this;
}

Handle<CallParams> CallParamsI::setTraceContext(const SpanContext& ctx)
{
    if (ctx.traceId.empty()) {
        UTIL_LOG_DBG("Common", "content:CallParamsI::setTraceContext no traceId");
        return this;
    }
    String bytes = ctx.encode().toString();
    RecLock l(_mutex);
    _params["__debug"] = bytes;
    return this;
}

// Continues an incoming trace: a caller's span "b" under parent "a" becomes parent "b" with an
// empty span id. The two sets' locks are not held together, so two sets reading from each other
// cannot deadlock.
Handle<CallParams> CallParamsI::setTraceContext(const Handle<CallParams>& incoming)
{
    if (!incoming)
        return this;
    String trace = incoming->getParam("__trace"); // under the other set's lock only
    if (trace.empty())
        return this;
    // The parameter is written last, so a trace that fails to decode leaves the existing "__debug"
    // value as it was.
    try {
        SpanContext c = SpanContext::decode(trace.toStream());
        c.parentSpanId = c.spanId;
        c.spanId = String();
        String bytes = c.encode().toString();
        RecLock l(_mutex);
        _params["__debug"] = bytes;
    } catch (...) {
    }
    return this;
}

Handle<CallParams> CallParamsI::setTraceTag(const String& key, const String& value)
{
    RecLock l(_mutex);
    if (value.empty())
        _tags.erase(key);
    else
        _tags[key] = value;
    return this;
}

Handle<CallParams> CallParamsI::setTraceTags(const StrStrMap& tags)
{
    RecLock l(_mutex);
    for (const auto& kv : tags) {
        if (kv.second.empty())
            _tags.erase(kv.first);
        else
            _tags[kv.first] = kv.second;
    }
    return this;
}

void CallParamsI::getTraceTags(StrStrMap& out)
{
    RecLock l(_mutex);
    for (const auto& kv : _tags)
        out[kv.first] = kv.second;
}

// ------------------------------------------------------------------ version lists

VerListI::VerListI(const Handle<IputStream>& in) : _createTicks(static_cast<int>(getCurTicks()))
{
    short count = 0;
    in->read(count);
    for (int i = 0; i < count; ++i) {
        short v = 0;
        in->read(v);
        _items.push_back(v);
    }
}

VerListI::VerListI(const std::vector<short>& items)
    : _createTicks(static_cast<int>(getCurTicks())), _items(items)
{
}

// Past the end it returns 0x0FFF and does not move, so repeated calls keep giving that value.
short VerListI::ver(bool advance)
{
    if (_pos < 0 || _pos >= static_cast<int>(_items.size()))
        return 0x0FFF;
    short v = _items[_pos];
    if (advance)
        ++_pos;
    return v;
}

// Expects ver(true) to have stepped past an entry, whose level is the reference; at position 0 it
// does nothing. With levels 1, 2, 3, 1 and the cursor at 1, it passes the 2 and the 3 and stops at
// 3.
void VerListI::skipsub()
{
    if (_pos <= 0 || _pos > static_cast<int>(_items.size()))
        return;
    int ref = level(_items[_pos - 1]);
    while (_pos < static_cast<int>(_items.size()) && level(_items[_pos]) > ref)
        ++_pos;
}

void VerListI::write(const Handle<OputStream>& out) const
{
    out->write(static_cast<short>(_items.size()));
    for (short v : _items)
        out->write(v);
}

} // namespace Common
