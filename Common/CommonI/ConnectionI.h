// One RPC connection: the calls in both directions over one transport to one peer. The core
// here frames requests and replies, matches them by call id, runs pings, time-outs, release and
// close, pairs the connection with a second one to the same server, and carries the
// attachments (servants, adapter, receivers, listener) and out-of-band data. The concrete forms
// (stream, datagram) move the bytes.
// Threads: the driver's threads call the NetReceiver side; processor threads run onProcEvent and
// the executors; any thread calls sendRequest, sendData, release and the setters. All state is
// guarded by the connection's own recursive mutex; calls into agent calls (cmdResult,
// throwException), the sender's close, the agent manager and a child's release are made with it
// released. Lock order: pair child before pair parent, connection before driver.
#pragma once

#include <list>

#include "Common/Rpc.h"
#include "Common/CommonI/CallData.h"
#include "Common/CommonI/ConnectionKx.h"
#include "Common/CommonI/CallFraming.h"
#include "Common/CommonI/ConnectionTicks.h"
#include "Common/CommonI/EventManagerI.h"

namespace Common {

class ConnectionManagerI;
class AgentCallI;
class ServerCallI;
class AdapterI;

// Received bytes on their way from a driver thread to the connection's event processing.
class EventRecvDataI : public EventBase {
public:
    EventRecvDataI(int a, int b, const unsigned char* data, int length)
        : EventBase(EventRecvData), _a(a), _b(b), _data(data, length)
    {
    }
    int _a;
    int _b;
    Stream _data;
};

class RecvOobData {
public:
    int a = 0;
    int b = 0;
    Stream data;
};

class ConnectionI : public EventArray,
                    public Connection,
                    public NetReceiver,
                    public RecMutex,
                    public SslReceiver,
                    public ConnectionKx {
public:
    // secure: the initial security level (1 or 0); setSecurity sets the real one before connect.
    ConnectionI(const Handle<ConnectionManagerI>& manager, const String& protocol, bool secure,
                int compressThreshold, const String& key);
    ~ConnectionI() override;

    // Connection
    bool setSecurity(SecurityType level, bool isClient) override;
    bool connect(const Handle<NetSender>& sender) override;
    Handle<NetReceiver> getReceiver() override;
    Handle<ObjectAgent> createAgent(const String& objectId, bool managed) override;
    Handle<ObjectAgent> createAgent(const ObjectId& objectId, bool managed) override;
    bool addServer(const String& name, const Handle<ObjectServer>& server) override;
    void removeServer(const String& name) override;
    bool setAdapter(const Handle<Adapter>& adapter) override;
    void setIdleTimeout(int seconds) override;
    String getProtocol() override { return _protocol; }
    String getRemoteHost(bool withIp) override;
    String getRemoteIpaddr(bool withPort) override;
    Handle<NetSender> getSender() override;
    Handle<NetSender> getActiveSender() override;
    bool isConnected() override;
    bool isReleased() override { return _released; }
    void release(const String& reason) override;
    void setConnectionListener(const Handle<ConnectionListener>& listener) override;
    void setRequestReceiver(const Handle<RequestReceiver>& receiver) override;
    void setDataReceiver(const Handle<DataReceiver>& receiver, bool byEvent) override;
    void setUserdata(const Handle<Shared>& userdata) override;
    Handle<Shared> getUserdata() override;
    bool sendData(const Stream& data) override { return sendData(0, 0, data); }
    bool sendData(int a, int b, const Stream& data) override;
    bool sendData(unsigned flags, int a, int b, const Stream& data) override;

    // SslReceiver: the GM-TLS carriage of level 3 (plaintext of one message, TLS bytes to send,
    // handshake done).
    void onOputData(const unsigned char* data, int len) override;
    int onSendPkt(const unsigned char* data, int len) override;
    bool onSslReady() override;

    // What each concrete form implements.
    virtual void __onRecvData(const Handle<EventRecvDataI>& event) = 0;
    // Out-of-band data straight on the sender, a leading 0xFF 0xFF escaped (both forms alike).
    virtual bool onSendOobData(int a, int b, const Stream& data);
    virtual bool onSendOobData(unsigned flags, int a, int b, const Stream& data);
    virtual void __doConnect() {}
    virtual void __doClose() {}
    virtual void __doSchd() {}
    bool setSecurityParam(unsigned sendSeed, unsigned recvSeed, int clearType) override;

    // Key exchange and carriage hooks.
    void __kxKeys(KxKeys& keys) override;
    void __kxConnected() override;
    bool __carrierReady() override { return _connected; }

    // Core operations used by the manager, agent calls and endpoint lists.
    bool sendRequest(const Handle<AgentCallI>& call, bool urgent);
    void close(const String& reason);
    bool checkClose();
    bool setPairChild(const Handle<ConnectionI>& child);
    String getConnectInfo() override;
    bool isSuccessed();
    int delay();
    void checkAlive();
    void onProcEvent(const Handle<EventBase>& event) override;
    void __connected(bool ok, const String& reason);
    void __close(const String& reason) override;
    // Closes behind the answers already queued: the close event takes the
    // urgent queue, where the answers wait, so they go out first.
    void __closeAfterAnswers(const String& reason);
    void __resetAllCalls();
    // "info:reason" of a call refused because the connection went: the reason of the close even
    // after the reset of the pending calls consumed it. __goneText expects the lock held.
    String goneText();
    String __goneText();
    bool __callFailed(const Handle<AgentCallI>& call);
    void onChildConnected(bool ok);
    void onChildSuccessed();

    // Framing.
    void __onSendRequest(const Handle<AgentCallI>& call);
    void __onSendReply(const Handle<ServerCallI>& call);
    void __recvCallData(int type, Stream& payload) override;
    void __onRecvRequest(const Stream& body);
    void __onRecvReply(const Stream& body);
    Handle<AgentCallI> __removeCall(int id);
    bool __saveCallId(const Handle<ServerCallI>& call);
    bool __loadCallId(const Handle<ServerCallI>& call);

    // Attachments and out-of-band data.
    Handle<ObjectServer> __getServer(const String& name);
    Handle<AdapterI> __getAdapter();
    Handle<RequestReceiver> __getRequestReceiver();
    void __recvOobData(int a, int b, Stream& data);
    bool getFirstOobData(RecvOobData& out);
    bool getNextOobData(RecvOobData& out);
    void onChildRecvOobData(int a, int b, Stream& data);
    Handle<ObjectServer> onChildGetServer(const String& name);
    Handle<AdapterI> onChildGetAdapter();
    Handle<RequestReceiver> onChildGetRequestReceiver();
    Handle<DataReceiver> getDataReceiver();
    // The receiver and its by-event flag, read together (driver threads read them).
    Handle<DataReceiver> getDataReceiver(bool& byEvent);
    void __dropDataReceiver();

    // The pair child carries the calls: the own transport failed while the child is up, or the
    // child has been up for a second while the own transport still connects.
    bool switchToChild();
    void __notifyConnected(bool ok);
    void __notifySuccessed();
    void __successed();
    void __onSchd();
    void __onRelease();
    void __onClose();
    void __localRelease();
    void __remoteRelease();
    void __sendEvent(int type, bool urgent);

    Handle<ConnectionManagerI> _manager;
    String _protocol;
    String _key;
    Handle<NetSender> _sender;
    Handle<ConnectionI> _pairChild;
    Handle<ConnectionI> _pairParent;
    // The host dialled by an outgoing connection: the GM-TLS carriage checks the certificate names it.
    String _peerHost;
    String _domain;
    bool _domainBlockList = true;
    std::set<String> _domains;
    // State flags: written under the lock, read without it by senders and getters.
    std::atomic<bool> _successed{false};
    std::atomic<bool> _connected{false};
    std::atomic<bool> _failed{false};
    std::atomic<bool> _childSuccessed{false};
    std::atomic<bool> _childConnected{false};
    unsigned int _childConnectedTicks = 0;
    std::atomic<bool> _childDown{true};
    std::atomic<bool> _released{false};
    std::atomic<bool> _releaseSent{false};
    std::atomic<bool> _closed{false};
    std::atomic<bool> _closeDone{false};
    bool _closeUrgent = false;
    std::atomic<int> _schdPending{0};
    std::atomic<int> _idleTimeout;
    std::atomic<unsigned int> _lastRecvTicks;
    String _connectInfo;
    String _closeReason;
    // The last reason the pending calls were failed with, for calls that reach the connection later.
    String _goneReason;
    Handle<AdapterI> _adapter;
    std::map<String, Handle<ObjectServer>> _servers;
    Handle<ConnectionListener> _listener;
    Handle<RequestReceiver> _requestReceiver;
    Handle<DataReceiver> _dataReceiver;
    Handle<Shared> _userdata;
    bool _dataByEvent = false;
    // Leaf lock of _dataReceiver and _dataByEvent: datagram receives read them on driver threads.
    Lock _dataReceiverLock;
    ConnectionCalls _calls;
    CallIdAllocator _nextCallId;
    ConnectionPing _ping;
    std::list<RecvOobData> _oobData;
    std::atomic<int> _noReceiverCount{0xFFFF};
    MagicTable _magicIds;
    bool _looseTimeout = false;
    // Membership in the manager's lists.
    ConnectionI* _prev = nullptr;
    ConnectionI* _next = nullptr;
    bool _linked = false;
};

// Tells a listener that a connection became ready (0), closed (1) or was reset (2).
class ExecuterConnChangedI : public ExecuteBase {
public:
    ExecuterConnChangedI(const Handle<ConnectionListener>& listener, const Handle<ConnectionI>& connection, int kind)
        : _listener(listener), _connection(connection), _kind(kind)
    {
    }
    void execute() override;
    Handle<ConnectionListener> _listener;
    Handle<ConnectionI> _connection;
    int _kind;
};

// Hands a connection's queued out-of-band data to its data receiver.
class ExecuterRecvDataI : public ExecuteBase {
public:
    explicit ExecuterRecvDataI(const Handle<ConnectionI>& connection) : _connection(connection) {}
    void execute() override;
    Handle<ConnectionI> _connection;
};

} // namespace Common
