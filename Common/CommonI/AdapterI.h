// The smallest adapter the call machinery needs so far: servants by identity, a default request
// receiver, the domain filter handed to its connections and the block list of peer addresses.
// Listening endpoints, locators and the adapter settings come with adapter dispatch.
// Threads: every table is guarded by the adapter's RecMutex; calls are queued with it released.
#pragma once

#include <map>
#include <set>

#include "Common/Rpc.h"

namespace Common {

class EventManagerI;
class ServerCallI;

class AdapterI : public Adapter, public RecMutex {
public:
    AdapterI(const Handle<EventManagerI>& eventManager, const String& name);
    ~AdapterI() override;

    bool addServer(const String& identity, const Handle<ObjectServer>& server);
    void removeServer(const String& identity);
    void setRequestReceiver(const Handle<RequestReceiver>& receiver);
    // blockList true: the domains are refused; false: only they are accepted.
    void setDomainControl(bool blockList, const std::set<String>& domains);
    void getDomainContrl(bool& blockList, std::set<String>& domains);
    void AddIpToBlackList(const String& address, const String& reason);
    bool isBlocked(const String& address);
    // Queues the call on its servant or receiver, or answers ObjectNotFound.
    void onRecvRequest(const ObjectId& oid, const Handle<ServerCallI>& call);

    Handle<EventManagerI> _eventManager;
    String _name;
    std::map<String, Handle<ObjectServer>> _servers;
    Handle<RequestReceiver> _requestReceiver;
    bool _domainBlockList = true;
    std::set<String> _domains;
    std::map<String, unsigned int> _blockList;
};

} // namespace Common
