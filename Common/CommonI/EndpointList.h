// What an agent call needs of an endpoint list: the next connection to try, the next locator
// query, and the answers to network, adapter and locate errors. EndpointListI (ordered, random,
// ranked by delay) is the list of resolved endpoints; the locator's lists derive from it.
#pragma once

#include "Common/Common.h"

namespace Common {

class AgentCallI;
class ConnectionI;

// One endpoint of a list: its text, the adapter name it came with, and the connection tried.
class EndpointItem : virtual public Shared {
public:
    EndpointItem(const String& endpoint, const String& adapter);
    ~EndpointItem() override;
    String _endpoint;
    String _adapter;
    Handle<ConnectionI> _connection;
    int _weight = 1;
};

class EndpointList : virtual public Shared {
public:
    virtual void callSuccess(const Handle<AgentCallI>&) {}
    // True when another attempt of the call has been started.
    virtual bool tryNextConnection(const Handle<AgentCallI>& call) = 0;
    virtual bool tryNextLocate(const Handle<AgentCallI>&) { return false; }
    virtual bool onNetworkError(const Handle<AgentCallI>& call, bool last, const String& endpoint) = 0;
    virtual bool onAdapterError(const Handle<AgentCallI>&, bool) { return false; }
    virtual bool onLocateError(const Handle<AgentCallI>&, bool) { return false; }
    ~EndpointList() override {}

    bool _failed = false;
    String _reason;
};

} // namespace Common
