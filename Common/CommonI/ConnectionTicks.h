// The time-driven state of an RPC connection, kept apart from the transport so that it runs on
// any tick source: requests in flight in the order of their last time-out check, the ping and
// silence rules and the smoothed round-trip time. All ticks are 32-bit milliseconds compared by
// unsigned difference. No lock: the owning connection's lock covers it.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <vector>

#include "Common/Common.h"
#include "Common/CommonI/IntrusiveList.h"

namespace Common {

// What a connection keeps of a request in flight (agent calls derive from it).
class CallLink : virtual public Shared {
public:
    int _callId = 0;
    unsigned int _startTicks = 0;
    unsigned int _sendTicks = 0;
    unsigned int _checkTicks = 0;
    int _effectiveTimeout = 0;
    CallLink* _prev = nullptr;
    CallLink* _next = nullptr;
    bool _linked = false;
};

class ConnectionCalls {
public:
    ~ConnectionCalls() { clear(); }
    bool inUse(int id) const { return _calls.count(id) != 0; }
    // Registers a sent request: send and check ticks are now, linked at the tail.
    void add(int id, const Handle<CallLink>& call, unsigned int now);
    // Empty handle when the id is unknown.
    Handle<CallLink> remove(int id);
    // Calls past their time-out and at least 6 s after their last send; each call is looked at
    // no more often than every 3 s.
    std::vector<Handle<CallLink>> takeTimedOut(unsigned int now);
    // Every call, from the head.
    std::vector<Handle<CallLink>> takeAll();
    size_t size() const { return _calls.size(); }
    void clear() { takeAll(); }

private:
    std::map<int, Handle<CallLink>> _calls;
    IntrusiveList<CallLink> _linkCalls;
};

class ConnectionPing {
public:
    // The transport is silent: 32 unanswered pings, or (strict mode) 6 s since the first
    // unanswered ping without reassembly progress.
    bool silent(unsigned int now, bool looseTimeout, bool fragAlive) const;
    // A ping is due (calls waiting or a ping asked for, and 6 s since the last); records it.
    bool takePing(unsigned int now, bool haveCalls);
    // Any received call data.
    void onCallData() { _pingWaitTicks = 0; }
    void onPong(unsigned int now);
    void onReply(int sampleMs);
    int delay(unsigned int now) const;

    // Set by senders without the connection lock.
    std::atomic<bool> _needPing{true};
    unsigned int _pingWaitTicks = 0;
    unsigned int _lastPingTicks = 0;
    std::deque<unsigned int> _pingTicks;
    int _rtt = -1;
};

} // namespace Common
