// What applications see of RPC connections and calls: the connection, its listener and receivers,
// servants and the servant's view of a call, the asynchronous result callback, adapters and
// the call listeners. Implementations live in Common/CommonI.
// Thread rules: callbacks run on the event manager's processor threads with no connection lock
// held; Connection operations may be called from any thread.
#pragma once

#include "Common/CallError.h"
#include "Common/CallParams.h"
#include "Common/Common.h"
#include "Common/EndpointText.h"
#include "Common/Net.h"
#include "Common/ValueCodec.h"

namespace Common {

class Connection;
class ServerCall;

// Result callback of an asynchronous call: result code (kind << 16 | version), reply, user data.
class AgentAsync : virtual public Shared {
public:
    virtual void cmdResult(int rslt, const Handle<IputStream>& in, const Handle<Shared>& userdata) = 0;
    ~AgentAsync() override {}
};

class ConnectionListener : virtual public Shared {
public:
    virtual void onConnReady(const Handle<Connection>& connection) = 0;
    virtual void onConnClose(const Handle<Connection>& connection) = 0;
    virtual void onConnReset(const Handle<Connection>& connection) = 0;
    ~ConnectionListener() override {}
};

// Out-of-band data of a connection.
class DataReceiver : virtual public Shared {
public:
    virtual void onRecvData(const Handle<Connection>& connection, Stream& data) = 0;
    virtual void onRecvData(const Handle<Connection>& connection, int, int, Stream& data)
    {
        onRecvData(connection, data);
    }
    ~DataReceiver() override {}
};

// Runs requests that no servant takes.
class RequestReceiver : virtual public Shared {
public:
    virtual void onRequest(const Handle<ServerCall>& call, const String& cmd, const Stream& args) = 0;
    ~RequestReceiver() override {}
};

// Answer of a locally dispatched request.
class ResultReceiver : virtual public Shared {
public:
    virtual void onResult(const Handle<ServerCall>& call, int rslt, const Stream& reply) = 0;
    ~ResultReceiver() override {}
};

// A servant: __ex runs one operation and is false when it does not know it.
class ObjectServer : virtual public Shared {
public:
    virtual bool __ex(const Handle<ServerCall>& call, const String& cmd, const Handle<IputStream>& in) = 0;
    virtual void __start(bool) {}
    virtual void __end() {}
    // The call answered.
    virtual void onCallFinished() {}
    ~ObjectServer() override {}
};

class ServerCallListener : virtual public Shared {
public:
    virtual void onServerCall(const String& oid, const String& cmd, bool success, const String& reason,
                              int periodMs) = 0;
    ~ServerCallListener() override {}
};

class AgentCallListener : virtual public Shared {
public:
    virtual void onAgentCallFinished(const String& oid, const String& cmd, bool success, int periodMs) = 0;
    ~AgentCallListener() override {}
};

// Chooses connections for an agent's endpoints and hears when its connection changes.
class AgentListener : virtual public Shared {
public:
    // A connection for the endpoint, or empty to let the endpoint list use the connection manager.
    virtual Handle<Connection> onGetConnection(const Handle<ObjectAgent>& agent, const String& endpoint) = 0;
    virtual void onChangeConnection(const Handle<ObjectAgent>& agent, const Handle<Connection>& connection) = 0;
    ~AgentListener() override {}
};

class Connection;

// Told of connections an adapter endpoint accepts: the listener makes the connection and fills
// the receiver of its bytes; an empty connection refuses the peer.
class AdapterListener : virtual public Shared {
public:
    virtual Handle<Connection> onAccept(const Handle<NetSender>& sender, Handle<NetReceiver>& receiver) = 0;
    virtual Handle<Connection> onAccept(const Handle<NetSender>& sender, Handle<NetReceiver>& receiver,
                                        const Endpoint&)
    {
        return onAccept(sender, receiver);
    }
    ~AdapterListener() override {}
};

// Answer of a server locator: a servant, a redirect object id, or an error.
class ServerLocateResult : virtual public Shared {
public:
    virtual void locateServer_end(const Handle<ObjectServer>& server, const String& redirect, bool locateFailure,
                                  const CallError& error) = 0;
    ~ServerLocateResult() override {}
};

// Finds the servant of a category's objects; answers later, on any thread, through the result.
class ServerLocator : virtual public Shared {
public:
    virtual void locateServer(const String& locate, const ObjectId& id, const Handle<ServerLocateResult>& result) = 0;
    ~ServerLocator() override {}
};

// The serving side of an application: servants by identity, server locators by category, a
// default request receiver, and (named adapters) listening endpoints and published object ids.
class Adapter : virtual public Shared {
public:
    virtual void localOptimize(bool enable) = 0;
    virtual bool addServer(const String& identity, const Handle<ObjectServer>& server, bool famous) = 0;
    virtual void removeServer(const String& identity) = 0;
    virtual bool checkServer(const String& identity, bool famous, bool checkService) = 0;
    virtual bool addServerLocator(const String& category, const Handle<ServerLocator>& locator, bool famous) = 0;
    virtual void removeServerLocator(const String& category) = 0;
    virtual String getAdapterId() = 0;
    virtual String getReplicaAdapterId(int balanceIndex, int replicaCount, int replicaIndex) = 0;
    virtual String getObjectId(const String& identity, const String& mapKey) = 0;
    virtual String getObjectId(const ServerId& id, const String& mapKey) = 0;
    virtual String getReplicaObjectId(int balanceIndex, int replicaCount, int replicaIndex, const String& identity) = 0;
    virtual String getReplicaObjectId(int balanceIndex, int replicaCount, int replicaIndex, const ServerId& id) = 0;
    virtual void getEndpoints(std::vector<Endpoint>& out) = 0;
    virtual void setNetDriver(const Handle<NetDriver>& driver) = 0;
    virtual void setAdapterListener(const Handle<AdapterListener>& listener) = 0;
    virtual void setRequestReceiver(const Handle<RequestReceiver>& receiver) = 0;
    virtual void setDataReceiver(const Handle<DataReceiver>& receiver, bool byEvent) = 0;
    virtual void setReplicaAcceptCall(bool a, bool b) = 0;
    virtual void dispatchRequest(const String& cmd, const Stream& args, const Handle<CallParams>& params,
                                 const Handle<ResultReceiver>& receiver) = 0;
    virtual bool activate(int serviceDelay) = 0;
    virtual void deactivate() = 0;
    ~Adapter() override {}
};

// The servant's view of one incoming call. It is answered once: later answers are refused.
class ServerCall : virtual public Shared {
public:
    // Opens the argument stream past its version list.
    virtual Handle<IputStream> start(const Stream& args) = 0;
    // The answered-call cache, which makes a call run at most once. A request whose connection
    // went while it was in flight is sent again by agents with endpoints (at least once, see
    // docs/rpc-call-guarantees.md), with the same magic: a servant that must not run it twice calls
    // cacheLoad() first and stops when it is true (the call is then answered with the earlier
    // reply), else does the work, answers and calls cacheSave(seconds) (kept at most 180 s). Only
    // answered calls are known: a repeat that arrives while the first still runs is not caught.
    virtual bool cacheLoad() = 0;
    virtual void cacheSave(int seconds) = 0;
    virtual void cmdResult(int rslt, const Handle<OputStream>& out) = 0;
    virtual void throwException(const Exception& e) = 0;
    virtual void throwException(const CallError& e) = 0;
    virtual void throwAdapterException(const CallError& e) = 0;
    virtual void throwLocateException(const CallError& e) = 0;
    virtual Handle<CallParams> getParams() = 0;
    virtual String getParam(const String& key) = 0;
    virtual String getOid() = 0;
    virtual Stream getMagic() = 0;
    virtual Handle<VerListI> verList() = 0;
    virtual Handle<Connection> getConnection() = 0;
    virtual Handle<Adapter> getAdapter() = 0;
    virtual String getRemoteHost(bool withIp) = 0;
    virtual String getRemoteIpaddr(bool withPort) = 0;
    virtual void setError(const CallError& e) = 0;
    virtual void setReason(const String& reason) = 0;
    virtual void setParams(const Handle<CallParams>& params) = 0;
    virtual void setContext(const String& key, const String& value, int mask) = 0;
    virtual void setContext(const String& key, const StrStrMap& value) = 0;
    virtual void setContext(const String& key, const StrSet& value) = 0;
    virtual void setContext(const String& key, const StrVec& value) = 0;
    virtual SpanContext getTraceContext() = 0;
    ~ServerCall() override {}
};

// One RPC connection.
class Connection : virtual public Shared {
public:
    virtual bool setSecurity(SecurityType level, bool isClient) = 0;
    virtual bool connect(const Handle<NetSender>& sender) = 0;
    virtual Handle<NetReceiver> getReceiver() = 0;
    virtual Handle<ObjectAgent> createAgent(const String& objectId, bool managed) = 0;
    virtual Handle<ObjectAgent> createAgent(const ObjectId& objectId, bool managed) = 0;
    virtual bool addServer(const String& name, const Handle<ObjectServer>& server) = 0;
    virtual void removeServer(const String& name) = 0;
    virtual bool setAdapter(const Handle<Adapter>& adapter) = 0;
    virtual void setIdleTimeout(int seconds) = 0;
    virtual String getProtocol() = 0;
    virtual String getRemoteHost(bool withIp) = 0;
    virtual String getRemoteIpaddr(bool withPort) = 0;
    virtual Handle<NetSender> getSender() = 0;
    virtual Handle<NetSender> getActiveSender() = 0;
    virtual bool isConnected() = 0;
    virtual bool isReleased() = 0;
    virtual void release(const String& reason) = 0;
    virtual void setConnectionListener(const Handle<ConnectionListener>& listener) = 0;
    virtual void setRequestReceiver(const Handle<RequestReceiver>& receiver) = 0;
    virtual void setDataReceiver(const Handle<DataReceiver>& receiver, bool byEvent) = 0;
    virtual void setUserdata(const Handle<Shared>& userdata) = 0;
    virtual Handle<Shared> getUserdata() = 0;
    // Out-of-band data; false for empty data or when the transport refuses it.
    virtual bool sendData(const Stream& data) = 0;
    virtual bool sendData(int a, int b, const Stream& data) = 0;
    virtual bool sendData(unsigned flags, int a, int b, const Stream& data) = 0;
    ~Connection() override {}
};

} // namespace Common
