// Minimal adapter (see AdapterI.h).
#include "Common/CommonI/AdapterI.h"

#include "Common/CommonI/EventManagerI.h"
#include "Common/CommonI/ServerCallI.h"

namespace Common {

AdapterI::AdapterI(const Handle<EventManagerI>& eventManager, const String& name)
    : _eventManager(eventManager), _name(name)
{
}

AdapterI::~AdapterI() {}

bool AdapterI::addServer(const String& identity, const Handle<ObjectServer>& server)
{
    RecLock l(this);
    if (identity.empty() || !server || _servers.count(identity))
        return false;
    _servers[identity] = server;
    return true;
}

void AdapterI::removeServer(const String& identity)
{
    RecLock l(this);
    _servers.erase(identity);
}

void AdapterI::setRequestReceiver(const Handle<RequestReceiver>& receiver)
{
    RecLock l(this);
    _requestReceiver = receiver;
}

void AdapterI::setDomainControl(bool blockList, const std::set<String>& domains)
{
    RecLock l(this);
    _domainBlockList = blockList;
    _domains = domains;
}

void AdapterI::getDomainContrl(bool& blockList, std::set<String>& domains)
{
    RecLock l(this);
    blockList = _domainBlockList;
    domains = _domains;
}

void AdapterI::AddIpToBlackList(const String& address, const String&)
{
    RecLock l(this);
    _blockList[address] = getCurTicks();
}

bool AdapterI::isBlocked(const String& address)
{
    RecLock l(this);
    return _blockList.count(address) != 0;
}

void AdapterI::onRecvRequest(const ObjectId& oid, const Handle<ServerCallI>& call)
{
    Handle<ObjectServer> server;
    Handle<RequestReceiver> receiver;
    {
        RecLock l(this);
        auto it = _servers.find(encodeServerId(oid));
        if (it != _servers.end())
            server = it->second;
        receiver = _requestReceiver;
    }
    if (server)
        call->setServer(this, server);
    else if (receiver)
        call->setReceiver(this, receiver);
    else {
        call->throwException(CommonException, ServerError::ObjectNotFound(__FILE__, __LINE__, Handle<ErrorStack>(), nullptr));
        return;
    }
    _eventManager->pushExecute(call.get());
}

} // namespace Common
