// Request and reply bodies of RPC connections, call-id allocation and the two-generation table
// of request magics that lets a server answer a repeated request once. No locks: the owning
// connection's lock covers them.
#pragma once

#include <map>

#include "Common/Common.h"
#include "Common/ValueCodec.h"

namespace Common {

class RequestBody {
public:
    int callId = 0;
    StrStrMap params;
    String cmd;
    Stream args;

    // "domain" goes first (and the count is one higher) when domain is set and params lack it.
    Stream encode(const String& domain) const;
    // Throws the codec's Exception on damaged bytes.
    static RequestBody decode(const Stream& body);
};

class ReplyBody {
public:
    int callId = 0;
    int rslt = 0;
    Stream results;

    Stream encode() const;
    static ReplyBody decode(const Stream& body);
};

// Call ids of one connection: random start, skips ids in flight, restarts low after the top.
class CallIdAllocator {
public:
    CallIdAllocator();
    explicit CallIdAllocator(int next) : _next(next) {}
    template <class InUse>
    int take(InUse inUse)
    {
        for (;;) {
            if (_next < 0)
                _next = static_cast<int>(getRand(99)) + 1; // 1..100: getRand's bound is inclusive
            int id = _next;
            _next = id == 0x7FFFFFFF ? -1 : id + 1;
            if (!inUse(id))
                return id;
        }
    }
    int _next;
};

// Magics of received requests in two generations rotated every 180 s.
class MagicTable {
public:
    // Records magic -> callId; true when the magic was already known.
    bool save(const Stream& magic, int callId, unsigned int now);
    // The newest id of a repeated request, erasing the entry; false when unknown.
    bool load(const Stream& magic, int& callId);

    std::map<Stream, int> _gen[2];
    int _index = 0;
    unsigned int _rotateTicks = 0;
    bool _started = false;
};

} // namespace Common
