// Requests in flight, pings and round-trip time of a connection (see ConnectionTicks.h).
#include "Common/CommonI/ConnectionTicks.h"

namespace Common {

void ConnectionCalls::add(int id, const Handle<CallLink>& call, unsigned int now)
{
    call->_callId = id;
    call->_sendTicks = call->_checkTicks = now;
    _calls[id] = call;
    _linkCalls.pushBack(call.get());
}

Handle<CallLink> ConnectionCalls::remove(int id)
{
    auto it = _calls.find(id);
    if (it == _calls.end())
        return Handle<CallLink>();
    Handle<CallLink> c = it->second;
    if (c->_linked)
        _linkCalls.unlink(c.get());
    _calls.erase(it);
    return c;
}

std::vector<Handle<CallLink>> ConnectionCalls::takeTimedOut(unsigned int now)
{
    std::vector<Handle<CallLink>> out;
    while (CallLink* c = _linkCalls.head()) {
        if (now - c->_checkTicks < 3000u)
            break;
        _linkCalls.unlink(c);
        if (now - c->_startTicks >= static_cast<unsigned>(c->_effectiveTimeout) && now - c->_sendTicks >= 6000u) {
            out.push_back(remove(c->_callId));
        } else {
            c->_checkTicks = now;
            _linkCalls.pushBack(c);
        }
    }
    return out;
}

std::vector<Handle<CallLink>> ConnectionCalls::takeAll()
{
    std::vector<Handle<CallLink>> out;
    while (CallLink* c = _linkCalls.head())
        out.push_back(remove(c->_callId));
    _calls.clear();
    return out;
}

bool ConnectionPing::silent(unsigned int now, bool looseTimeout, bool fragAlive) const
{
    if (_pingTicks.size() > 31)
        return true;
    return !looseTimeout && _pingWaitTicks != 0 && now - _pingWaitTicks >= 6000u && !fragAlive;
}

bool ConnectionPing::takePing(unsigned int now, bool haveCalls)
{
    if (!(haveCalls || _needPing))
        return false;
    if (_lastPingTicks != 0 && now - _lastPingTicks < 6000u)
        return false;
    _needPing = false;
    if (_pingWaitTicks == 0)
        _pingWaitTicks = now;
    _lastPingTicks = now;
    _pingTicks.push_back(now);
    return true;
}

void ConnectionPing::onPong(unsigned int now)
{
    if (_pingTicks.empty())
        return;
    int sample = static_cast<int>(now - _pingTicks.front());
    _rtt = _rtt < 0 ? sample : _rtt - (_rtt >> 1) + (sample >> 1);
    _pingTicks.pop_front();
}

void ConnectionPing::onReply(int sample) { _rtt = _rtt < 0 ? sample : _rtt - (_rtt >> 4) + (sample >> 4); }

int ConnectionPing::delay(unsigned int now) const
{
    if (_rtt < 0)
        return _rtt;
    if (_pingTicks.size() >= 2) {
        int waiting = static_cast<int>(now - _pingTicks.front());
        return waiting > _rtt ? waiting : _rtt;
    }
    return _rtt;
}

} // namespace Common
