// Request and reply bodies, call ids, magics (see CallFraming.h).
#include "Common/CommonI/CallFraming.h"

namespace Common {

// Packs request and reply bodies into typed streams, unpacks them, and remembers which request
// magics have been seen. Fields carry no names on the wire, so encode and decode must keep the
// same order: for a request the call id, parameter count, pairs, command and arguments. MagicTable
// keeps two maps and swaps their roles over time, so old entries disappear without a timer.
Stream RequestBody::encode(const String& domain) const
{
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(callId);
    int n = static_cast<int>(params.size());
    // A "domain" already in params wins over the argument. With 2 params and a domain to add, the
    // count written is 3.
    if (!domain.empty() && params.find("domain") == params.end()) {
        out->write(n + 1);
        out->write(String("domain"));
        out->write(domain);
    } else {
        out->write(n);
    }
    for (const auto& kv : params) {
        out->write(kv.first);
        out->write(kv.second);
    }
    out->write(cmd);
    out->write(args);
    return out->save();
}

RequestBody RequestBody::decode(const Stream& body)
{
    Handle<IputStream> in = IputStream::create(body);
    if (in->type() != StreamData)
        throw Exception(String("invalid stream type"), __FILE__, __LINE__);
    RequestBody r;
    in->read(r.callId);
    int count = 0;
    in->read(count);
    // A negative count would skip the loop below and pass for a request without params, so it is
    // treated as damage.
    if (count < 0)
        throw Exception(String("read stream failed"), __FILE__, __LINE__);
    for (int i = 0; i < count; ++i) {
        String k, v;
        in->read(k);
        in->read(v);
        r.params[k] = v;
    }
    in->read(r.cmd);
    in->read(r.args);
    return r;
}

Stream ReplyBody::encode() const
{
    Handle<OputStream> out = OputStream::create(StreamData);
    out->write(callId);
    out->write(rslt);
    out->write(results);
    return out->save();
}

ReplyBody ReplyBody::decode(const Stream& body)
{
    Handle<IputStream> in = IputStream::create(body);
    if (in->type() != StreamData)
        throw Exception(String("invalid stream type"), __FILE__, __LINE__);
    ReplyBody r;
    in->read(r.callId);
    in->read(r.rslt);
    in->read(r.results);
    return r;
}

CallIdAllocator::CallIdAllocator() : _next(static_cast<int>(getRand(0x7FFFFFFF))) {}

bool MagicTable::save(const Stream& magic, int callId, unsigned int now)
{
    if (!_started) {
        _started = true;
        _rotateTicks = now;
    }
    // Unsigned subtraction survives tick wrap: from 0xFFFFFF00 to 1000 gives 1256. After the flip,
    // the older map becomes current and is emptied, so an entry outlives at least one full period.
    if (now - _rotateTicks > 180000u) {
        _rotateTicks = now;
        _index ^= 1;
        for (const auto& kv : _gen[_index])
            UTIL_LOG_DBG("Common", "content:ConnectionI::__saveCallId discard [" + kv.first.toHexString(-1, false, "") +
                                       "] callId:" + String(kv.second));
        _gen[_index].clear();
    }
    bool found = _gen[_index].count(magic) != 0;
    if (!found) {
        auto it = _gen[_index ^ 1].find(magic);
        if (it != _gen[_index ^ 1].end()) {
            found = true;
            // Moving the entry keeps a magic in one map at a time, so load cannot find an outdated
            // id.
            _gen[_index ^ 1].erase(it);
        }
    }
    _gen[_index][magic] = callId;
    return found;
}

bool MagicTable::load(const Stream& magic, int& callId)
{
    for (int g : {_index, _index ^ 1}) {
        auto it = _gen[g].find(magic);
        if (it != _gen[g].end()) {
            callId = it->second;
            _gen[g].erase(it);
            return true;
        }
    }
    return false;
}

} // namespace Common
