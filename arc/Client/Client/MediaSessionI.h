// The media session's implementation (see MediaSession.h for the contract): the session object
// with its tick, its connection to the Endpoint and Content servers and the overlay, the stream
// kinds of its slots, the RPC connection carried over a slot and the local overlay listener.
//
// Locks: one recursive mutex (the session's own base) guards the state; every handle field has
// its own small lock, so the receive paths (recv, onRecvData) copy the slot's or the selector's
// handle and never wait for the session mutex. Listener calls run with the mutex fully released
// and state is checked again afterwards.
#pragma once

#include <atomic>
#include <list>

#include "Common/Net.h"
#include "arc/Client/Client/Client.h"
#include "arc/Client/Client/MediaSession.h"
#include "arc/Client/Content/ContentPubAgent.h"
#include "arc/Client/Endpoint/EndpointPubAgent.h"
#include "arc/Client/Mpath/Mpath.h"
#include "arc/Client/Stun/Stun.h"

namespace Client {

// Ties the 256 stream slots to the transports under them through one object that is its own
// callback target for the servers, the overlay, the path selector and the STUN associations.
// Session, streams, listener and pending calls refer to each other through handles, so an object
// lives on until the last of these lets go. The peer-to-peer part is a state machine moved on by
// scheduler ticks, STUN reports and p2pSync calls. It ends by opening the P2P path on the
// selector, which from then on receives the valid packets of that association.
class MediaSessionI;
typedef Common::Handle<MediaSessionI> MediaSessionIPtr;

// Receiver of the local overlay listen; refuses incoming connections and ignores data.
class LocalListener : public Common::NetReceiver {
public:
    explicit LocalListener(const MediaSessionIPtr& session) : _session(session) {}
    void onConnReady() override;
    void onConnClose() override;
    // The session holds this listener in _localListener and the listener holds the session, so the
    // two keep each other alive until this handle is cleared.
    void drop() { _session = MediaSessionIPtr(); }

private:
    MediaSessionIPtr _session;
};

// Reports can arrive after a close or after the attempt has moved on. The peer-to-peer callbacks
// that change state therefore take the session mutex and check _closed and _p2pState before they
// act; a new callback needs the same checks, or a late reply could restart a finished step.
class MediaSessionI : public MediaSession,
                      public ClientScheduler,
                      public Common::NetReceiver,
                      public Common::DataReceiver,
                      public ::Endpoint::P2pEndpointServer,
                      public Mpath::MpathListener,
                      public Common::RecMutex,
                      public Common::BindChannel_Result,
                      public Stun::StunListener {
public:
    MediaSessionI(const Common::Handle<Client>& client, const Common::Handle<MediaListener>& listener);
    ~MediaSessionI() override;
    // Registers with the client's scheduler and makes the local listener (needs a handle to this).
    void start();

    // MediaSession
    void close() override;
    bool listenLocal() override;
    bool getLocalAddr(Common::String& host, int& port) override;
    bool connect(const Common::String& endpointId, const Common::String& connectArg,
                 const Common::StrSet& connectSet, const Common::StrStrMap& connectProps) override;
    bool directConnect(const Common::String& host, int port) override;
    void stopConnect() override;
    bool isDirectConnect() override;
    bool openStream(unsigned char streamId, const Common::Handle<StreamListener>& listener) override;
    bool sendStream(unsigned char streamId, const Common::Stream& data) override;
    bool sendStream(unsigned char streamId, const unsigned char* data, int len) override;
    void closeStream(unsigned char streamId) override;
    bool openFile(unsigned char streamId, long long offset, const Common::Handle<FileListener>& listener,
                  bool security) override;
    long long getFileSendOffset(unsigned char streamId) override;
    long long getFileRecvOffset(unsigned char streamId) override;
    bool isFileDisconnect(unsigned char streamId) override;
    bool sendFileData(unsigned char streamId, const Common::Stream& data) override;
    bool sendFileData(unsigned char streamId, const unsigned char* data, int len) override;
    void closeFile(unsigned char streamId) override;
    bool openReal(unsigned char streamId, int baseKbps, int maxKbps, const Common::Handle<RealListener>& listener,
                  bool security) override;
    bool sendRealData(unsigned char streamId, const Common::Stream& data) override;
    bool sendRealData(unsigned char streamId, const unsigned char* data, int len) override;
    void closeReal(unsigned char streamId) override;
    bool setRealParam(unsigned char streamId, const Common::String& key, const Common::String& value) override;
    Common::Handle<Common::Connection> createConnection(unsigned char streamId) override;
    void setConfig(const Common::String& key, const Common::String& value) override;
    bool getConfig(const Common::String& key, Common::String& value) override;
    bool getStatistic(const Common::String& key, Common::String& value) override;
    Common::String getStatistics() override;
    Common::String getSenderStatistics(const Common::String& key) override;

    // ClientScheduler
    void onSchd() override;
    void onNetworkChanged() override;
    // Common::NetReceiver: one overlay frame (stream id, payload).
    using Common::NetReceiver::recv;
    void recv(const unsigned char* data, int len) override;
    // Common::DataReceiver: data of the Endpoint and Content connections.
    using Common::DataReceiver::onRecvData;
    // One of three onRecvData overrides told apart by their first parameter: a server connection
    // here, a path number from the selector, or a STUN association. The using line above keeps the
    // inherited overloads visible, which these declarations would otherwise hide.
    void onRecvData(const Common::Handle<Common::Connection>& connection, Common::Stream& data) override;
    // ::Endpoint::P2pEndpointServer
    void p2pSync_begin(const Common::Handle<Common::ServerCall>& call, const ::Endpoint::P2pHost& host) override;
    // Mpath::MpathListener
    void onSendPacket(Mpath::MpathPacket& head, Common::Stream& data) override;
    void onRecvData(int path, unsigned char streamId, Common::Stream& data) override;
    // Common::BindChannel_Result
    void onBindChannel_Result(bool ok, const Common::String& reason, int channel) override;
    void onChannelClosed() override;
    // Stun::StunListener: the peer-to-peer associations.
    void onBindRequest(const Common::Handle<Stun::StunConn>& conn) override;
    // A reply on the echo carries this side's mapped address. In state 1 it leads to our own
    // p2pSync (state 3); in state 2 it answers the held call with true and starts the candidates
    // (state 4). A reply on any other association only offers that association as the P2P
    // connection.
    void onBindReply(const Common::Handle<Stun::StunConn>& conn, const Common::String& host, int port) override;
    // Data on the current P2P connection skips the session mutex. Other associations must first
    // pass __updateP2pConn under the mutex, and their data is dropped if they were not taken.
    // Payloads under 4 bytes or with an invalid packet head never reach the selector.
    void onRecvData(const Common::Handle<Stun::StunConn>& conn, Common::Stream& data) override;

    // Results of the calls, from the callback classes.
    void connect_result(int rslt, const Common::Handle<Common::IputStream>& reply);
    void reconnect_result(int rslt, const Common::Handle<Common::IputStream>& reply);
    void directConnect_result(int rslt, const Common::Handle<Common::IputStream>& reply);
    void directReconnect_result(int rslt, const Common::Handle<Common::IputStream>& reply);
    // Acts only in state 3. If the peer's own p2pSync arrived first, the state is already 4 and
    // the reply is ignored, so the candidates are not started twice. A failed reply leaves state
    // 3, and p2pSchedule begins a new attempt once 6000 ticks have passed, if attempts remain.
    void p2pSync_result(int rslt, const Common::Handle<Common::IputStream>& reply);

    void onLocalListenReady();
    void onLocalListenClose();
    void tryCreateChannel();

    // For tests and statistics: the fields a caller may look at.
    int channelState() const { return _channelState.load(); }
    bool isActive();
    bool isArcMode();
    int arcLocalPort();
    bool p2pEnabled();
    Common::String stunServer();
    // The Endpoint (or Content) server connection while attached.
    Common::Handle<Common::Connection> serverConnection(bool content)
    {
        return content ? _contentConnection : _endpointConnection;
    }
    // The path selector of multipath mode.
    Common::Handle<Mpath::MpathSelector> selector() { return _mpathSelector; }
    // The peer-to-peer attempt: state 0..5, this side's and the peer's hosts, the P2P connection.
    int p2pState();
    ::Endpoint::P2pHost p2pLocalHost();
    ::Endpoint::P2pHost p2pRemoteHost();
    // Empty until a candidate was accepted, and again after __p2pStop.
    Common::Handle<Stun::StunConn> p2pConnection() { return _p2pConn; }
    // Empty once the candidates were started, because the echo is closed at the end of
    // __p2pConnectStart.
    Common::Handle<Stun::StunConn> p2pEcho() { return _echoConn; }
    // Counts associations whose socket could be opened, answered or not. Those of earlier attempts
    // stay in the count until __p2pStop clears the list.
    int p2pCandidates();
    // The four path factors last given to the selector.
    void pathFactors(double out[4]);

    // Splits "out.mpathFactor": up to four decimals, 1.0 for a missing or unreadable field.
    static void parseFactors(const Common::String& text, double out[4]);

private:
    // Needs no range check: an unsigned char is 0 to 255 and the array has 256 entries. The
    // returned handle keeps the stream alive even if the slot is emptied meanwhile.
    Common::Handle<MediaStream> slot(unsigned char id) const { return _streams[id]; }
    bool putSlot(unsigned char id, const Common::Handle<MediaStream>& stream);
    // The peer-to-peer code allows for an empty result and treats it like a failed connect.
    Common::Handle<Common::NetDriver> streamDriver();
    void sendConnect();
    void startEndpointReconnect();
    void startContentReconnect();
    void attachEndpoint(const Common::Handle<Common::Connection>& c);
    void attachContent(const Common::Handle<Common::Connection>& c);
    void contentResult(bool ok, bool reconnect);
    void openArcConnection(bool star);
    void sendRelease();
    void tellConnectResult(bool ok, const Common::StrSet& set, const Common::StrStrMap& props);
    // The peer-to-peer steps, all under the session mutex.
    void p2pSchedule();
    // Closes the previous echo and opens a UDP socket on a port the system picks. That local port
    // goes into _localHost, and the listen and all candidates reuse it, since the mapped address
    // the server reports holds for this port. If the connect fails the state stays as it is and a
    // later tick may try again.
    void __p2pEchoStart();
    // Must run after the echo's reply, because it sends _localHost with the mapped address filled
    // in. Without an Endpoint agent nothing is sent and the state stays 3 until the next attempt.
    void __p2pSyncStart();
    // With a remote mapped port 40000 and local port 50000 it tries 40000, 40002 and 40001; if
    // both ports are equal it tries just that one. If both sides share a mapped host, the peer's
    // local host is tried too, unless it equals the mapped one. The echo is closed last, so the
    // port stays held while the listen and the candidates join it. The 10 ms pause after each
    // mapped port is spent with the mutex held.
    void __p2pConnectStart();
    // Ignores the call without a selector, after close, for the echo and for hosts the peer did
    // not announce. The latest accepted association wins: a second candidate that reports replaces
    // the first and the path is opened again.
    void __updateP2pConn(const Common::Handle<Stun::StunConn>& conn);
    // Answers a held call with false and closes every socket of the attempt. It leaves _p2pState
    // and _p2pAttempts alone, so a caller that wants a fresh attempt resets them, as p2pSync_begin
    // does.
    void __p2pStop();
    // Clears _p2pCall before ending the call, so each held call is answered once; does nothing
    // when none is held.
    void p2pAnswer(bool ok);
    // Compares hosts only, not ports, so a peer whose port differs from the announced one is still
    // accepted.
    bool p2pPeerAddress(const Common::Handle<Stun::StunConn>& conn);
    // The sender is set before bindRequest, which needs it to send. On a failed connect the result
    // is empty and nothing joins _p2pConns.
    Common::Handle<Stun::StunConn> p2pAssociation(const Common::String& host, int localPort, int port);

    Common::Handle<Client> _client;
    Common::Handle<MediaListener> _listener;
    Common::String _endpointId;
    Common::String _connectArg;
    Common::StrSet _connectSet;
    Common::StrSet _replySet;
    Common::StrStrMap _connectProps;
    Common::StrStrMap _replyProps;
    Common::Handle<LocalListener> _localListener;
    Common::Handle<MediaStream> _streams[256];
    Common::String _endpointHost;
    Common::String _contentHost;
    ::Endpoint::EndpointAgent _endpointAgent;
    Content::ContentDirectAgent _contentAgent;
    unsigned _connectStartTicks = 0;
    int _requestTimeout = 60;
    std::atomic<bool> _active{false};
    bool _arcMode = false;
    bool _directMode = false;
    // While false, p2pSchedule returns at once: it starts no attempt and drives no retransmission.
    bool _p2pEnabled = false;
    Common::Handle<Common::NetDriver> _routerClient;
    int _arcLocalPort = 0;
    int _arcRemotePort = 0;
    Common::String _arcLocalHost;
    Common::String _arcRemoteHost;
    Common::Handle<Common::NetSender> _arcConnection;
    Common::Handle<Common::NetSender> _localListen;
    Common::Handle<Mpath::MpathDriver> _mpathDriver;
    Common::Handle<Mpath::MpathSelector> _mpathSelector;
    Common::Handle<Common::Connection> _endpointConnection;
    Common::Handle<Common::Connection> _contentConnection;
    Common::String _stunServer;
    std::atomic<unsigned> _lastStatisticsTicks{0};
    // 0 idle, 1 echo sent, 2 peer's call held until the echo answers, 3 our p2pSync sent, 4
    // candidates tried, 5 connected. Our own attempt runs 1, 3, 4, 5; one the peer begins runs 2,
    // 4, 5.
    int _p2pState = 0;
    // p2pSchedule starts an echo only while this is below 3. A peer's new p2pSync in state 5 sets
    // it back to 0.
    int _p2pAttempts = 0;
    // Compared by unsigned subtraction, which survives a wrap of the counter: set at 4294964296
    // and read at 1000, the difference is 4000, still under the 6000 wait.
    unsigned _p2pTicks = 0;
    // Held in state 2, because the answer must carry a mapped address not yet known. A newer call
    // replaces it, and the older one then gets false.
    Common::Handle<Common::ServerCall> _p2pCall;
    ::Endpoint::P2pHost _localHost;
    ::Endpoint::P2pHost _remoteHost;
    // Grows by one block per __p2pConnectStart and is emptied when a peer restarts from state 5.
    Common::String _p2pText;
    // Compared by pointer to tell the server's reply from a candidate's. Once it is cleared, a
    // late echo reply is treated as a candidate's and has to pass the peer host check.
    Common::Handle<Stun::StunConn> _echoConn;
    Common::Handle<Common::NetSender> _p2pListen;
    // Replaced together with _p2pListen: the old socket is closed first, then its receiver
    // dropped.
    Common::Handle<Stun::StunListen> _p2pListenReceiver;
    std::list<Common::Handle<Stun::StunConn>> _p2pConns;
    // Written under the session mutex but read without it by the receive path, which therefore
    // takes a copy of the handle.
    Common::Handle<Stun::StunConn> _p2pConn;
    std::atomic<int> _channelState{0};
    bool _channelEnable = false;
    unsigned _lastChannelCheckTicks = 0;
    unsigned _channelParamA = 0;
    unsigned _channelParamB = 0;
    double _factors[4] = {1, 1, 1, 1};
    bool _closed = false;
};

// Result callbacks of the session's calls; each holds the session until its reply was handled.
#define WEXO_MEDIA_ASYNC(Name, Result)                                                                       \
    class Name : public Common::AgentAsync {                                                                 \
    public:                                                                                                  \
        explicit Name(const MediaSessionIPtr& s) : _session(s) {}                                            \
        void cmdResult(int rslt, const Common::Handle<Common::IputStream>& in, const Common::Handle<Common::Shared>&) \
            override                                                                                         \
        {                                                                                                    \
            _session->Result(rslt, in);                                                                      \
        }                                                                                                    \
                                                                                                             \
    private:                                                                                                 \
        MediaSessionIPtr _session;                                                                           \
    };
// A further call needs a public result method with the same two parameters, as these classes are
// not friends of the session.
WEXO_MEDIA_ASYNC(MediaSessionI_connect_async, connect_result)
WEXO_MEDIA_ASYNC(MediaSessionI_reconnect_async, reconnect_result)
WEXO_MEDIA_ASYNC(MediaSessionI_directConnect_async, directConnect_result)
WEXO_MEDIA_ASYNC(MediaSessionI_directReconnect_async, directReconnect_result)
WEXO_MEDIA_ASYNC(MediaSessionI_p2pSync_async, p2pSync_result)
#undef WEXO_MEDIA_ASYNC

// A plain stream: every payload to its listener.
class MediaStreamI : public MediaStream {
public:
    MediaStreamI(unsigned char id, const Common::Handle<StreamListener>& l) : _streamId(id), _listener(l) {}
    void onRecvData(unsigned char streamId, Common::Stream& data) override;

private:
    unsigned char _streamId;
    Common::Handle<StreamListener> _listener;
};

// A file stream: a packet stream whose packets are the slot's payloads.
class MediaFileI : public MediaStream, public Common::StreamReceiver {
public:
    MediaFileI(const MediaSessionIPtr& s, unsigned char id, const Common::Handle<FileListener>& l)
        : _session(s), _streamId(id), _listener(l)
    {
    }
    bool open(const Common::Handle<Common::NetDriver>& driver, long long offset, bool security);
    Common::Handle<Common::NetStream> netStream() const { return _netStream; }

    using MediaStream::onRecvData;
    void onRecvData(unsigned char streamId, Common::Stream& data) override;
    void closeStream() override;
    Common::String getStatistics() override;
    bool getStatistic(const Common::String& key, Common::String& value) override;
    void onIputData(long long offset, Common::Stream& data) override;
    void onOputData(long long offset, Common::Stream& data) override;
    void onSendPkt(Common::Stream& packet) override;

private:
    // The session's slot holds this stream in turn, so both stay alive until one of the two
    // handles is cleared.
    MediaSessionIPtr _session;
    unsigned char _streamId;
    Common::Handle<FileListener> _listener;
    Common::Handle<Common::NetStream> _netStream;
    std::atomic<bool> _closedTold{false};
};

// A real-time stream: a packet stream in timestamp mode with a rate range.
class MediaRealI : public MediaStream, public Common::StreamReceiver {
public:
    MediaRealI(const MediaSessionIPtr& s, unsigned char id, const Common::Handle<RealListener>& l)
        : _session(s), _streamId(id), _listener(l)
    {
    }
    bool open(const Common::Handle<Common::NetDriver>& driver, int baseKbps, int maxKbps, bool security);
    Common::Handle<Common::NetStream> netStream() const { return _netStream; }

    using MediaStream::onRecvData;
    void onRecvData(unsigned char streamId, Common::Stream& data) override;
    void closeStream() override;
    void setNetworkChanged() override;
    Common::String getStatistics() override;
    bool getStatistic(const Common::String& key, Common::String& value) override;
    void onIputData(long long offset, Common::Stream& data) override;
    void onOputData(long long offset, Common::Stream& data) override;
    void onSendPkt(Common::Stream& packet) override;
    void onStreamReset(int kbps) override;
    void onSendWantKbps(int kbps) override;

private:
    MediaSessionIPtr _session;
    unsigned char _streamId;
    Common::Handle<RealListener> _listener;
    Common::Handle<Common::NetStream> _netStream;
};

// Carries an RPC connection's bytes over one slot.
class MediaConnectionI : public MediaStream, public Common::NetSender {
public:
    MediaConnectionI(const MediaSessionIPtr& s, unsigned char index, const Common::Handle<Common::NetReceiver>& r)
        : _session(s), _index(index), _receiver(r)
    {
    }
    void onRecvData(unsigned char streamId, Common::Stream& data) override;
    int send(const Common::Stream& data) override;
    int send(const unsigned char* data, int len) override;
    // The two numbers are ignored; the bytes go out exactly as with the plain send.
    int send(int, int, const Common::Stream& data) override { return send(data); }
    int send(int, int, const unsigned char* data, int len) override { return send(data, len); }
    // This form is not supported: nothing is sent and -1 is returned.
    int send(unsigned, int, int, const Common::Stream&) override { return -1; }
    void close() override;
    bool isSendReady() override { return true; }
    // Constant, also after close(), so it does not tell whether the slot is still open.
    bool isClosed() override { return false; }
    void setBufSize(int, int) override {}
    void setParams(const std::map<Common::String, Common::String>&) override {}
    Common::String getParam(const Common::String&) override { return Common::String(); }
    Common::String protocol() override { return Common::String(); }
    int getSocket() override { return -1; }
    // There is no socket behind this sender; host and port are left untouched.
    bool getLocal(Common::String&, int&) override { return false; }
    bool getRemote(Common::String&, int&) override { return false; }

private:
    MediaSessionIPtr _session;
    unsigned char _index;
    Common::Handle<Common::NetReceiver> _receiver;
};

} // namespace Client
