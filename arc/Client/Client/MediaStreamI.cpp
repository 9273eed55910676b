// The media session's data plane: the stream slots and their three kinds, sending through the
// multipath selector or the overlay connection, the receive paths, the RPC connection over a
// slot, the local overlay listen and the router channel (see MediaSessionI.h).
#include <cstdio>
#include <cstdlib>

#include "arc/Client/Client/MediaSessionI.h"

namespace Client {

using namespace Common;

namespace {

const char kMediaDataModule[] = "MediaSession";

} // namespace

// ------------------------------------------------------------------ slots

bool MediaSessionI::putSlot(unsigned char id, const Handle<MediaStream>& stream)
{
    if (_streams[id] || _closed)
        return false;
    _streams[id] = stream;
    return true;
}

Handle<NetDriver> MediaSessionI::streamDriver()
{
    Handle<Application> app = _client->getApplication();
    return app ? app->getDriver() : Handle<NetDriver>();
}

bool MediaSessionI::openStream(unsigned char streamId, const Handle<StreamListener>& listener)
{
    RecLock lock(this);
    if (_streams[streamId] || _closed) {
        recyleObject(listener);
        return false;
    }
    return putSlot(streamId, new MediaStreamI(streamId, listener));
}

void MediaSessionI::closeStream(unsigned char streamId)
{
    Handle<MediaStream> s;
    {
        RecLock lock(this);
        s = _streams[streamId];
        _streams[streamId] = Handle<MediaStream>();
    }
    if (s)
        s->closeStream();
}

bool MediaSessionI::openFile(unsigned char streamId, long long offset, const Handle<FileListener>& listener,
                             bool security)
{
    RecLock lock(this);
    if (_streams[streamId] || _closed) {
        recyleObject(listener);
        return false;
    }
    Handle<MediaFileI> f = new MediaFileI(this, streamId, listener);
    if (!f->open(streamDriver(), offset, security))
        return false;
    return putSlot(streamId, f);
}

bool MediaSessionI::openReal(unsigned char streamId, int baseKbps, int maxKbps, const Handle<RealListener>& listener,
                             bool security)
{
    RecLock lock(this);
    if (_streams[streamId] || _closed) {
        recyleObject(listener);
        return false;
    }
    Handle<MediaRealI> r = new MediaRealI(this, streamId, listener);
    if (!r->open(streamDriver(), baseKbps, maxKbps, security))
        return false;
    return putSlot(streamId, r);
}

namespace {

Handle<NetStream> mediaFileStream(const Handle<MediaStream>& s)
{
    Handle<MediaFileI> f = s.dynamicCast<MediaFileI>();
    return f ? f->netStream() : Handle<NetStream>();
}

Handle<NetStream> mediaRealStream(const Handle<MediaStream>& s)
{
    Handle<MediaRealI> r = s.dynamicCast<MediaRealI>();
    return r ? r->netStream() : Handle<NetStream>();
}

} // namespace

bool MediaSessionI::setRealParam(unsigned char streamId, const String& key, const String& value)
{
    Handle<NetStream> n = mediaRealStream(slot(streamId));
    if (!n)
        return false;
    if (key == "FragTimeout")
        return n->setFragTimeout(atoi(value.c_str()));
    if (key != "SendTicksAt")
        return false;
    n->setParam(key, value);
    return true;
}

long long MediaSessionI::getFileSendOffset(unsigned char streamId)
{
    Handle<NetStream> n = mediaFileStream(slot(streamId));
    return n ? n->getSendOffset() : -1;
}

long long MediaSessionI::getFileRecvOffset(unsigned char streamId)
{
    Handle<NetStream> n = mediaFileStream(slot(streamId));
    return n ? n->getRecvOffset() : -1;
}

bool MediaSessionI::isFileDisconnect(unsigned char streamId)
{
    Handle<NetStream> n = mediaFileStream(slot(streamId));
    return n ? n->isDisconnect(4000, 12000) : true;
}

bool MediaSessionI::sendFileData(unsigned char streamId, const Stream& data)
{
    Handle<NetStream> n = mediaFileStream(slot(streamId));
    return n ? n->sendData(data) : false;
}

bool MediaSessionI::sendFileData(unsigned char streamId, const unsigned char* data, int len)
{
    return sendFileData(streamId, Stream(data, len > 0 ? len : 0));
}

void MediaSessionI::closeFile(unsigned char streamId)
{
    closeStream(streamId);
}

bool MediaSessionI::sendRealData(unsigned char streamId, const Stream& data)
{
    Handle<NetStream> n = mediaRealStream(slot(streamId));
    return n ? n->sendData(data) : false;
}

bool MediaSessionI::sendRealData(unsigned char streamId, const unsigned char* data, int len)
{
    return sendRealData(streamId, Stream(data, len > 0 ? len : 0));
}

void MediaSessionI::closeReal(unsigned char streamId)
{
    closeStream(streamId);
}

// ------------------------------------------------------------------ sending

bool MediaSessionI::sendStream(unsigned char streamId, const Stream& data)
{
    if (!_active.load())
        return false;
    bool arc;
    {
        RecLock lock(this);
        arc = _arcMode;
        if (arc) {
            const unsigned now = getCurTicks();
            if (now - _lastChannelCheckTicks >= 5000) {
                _lastChannelCheckTicks = now;
                tryCreateChannel();
            }
        }
    }
    if (arc) {
        Handle<NetSender> c = _arcConnection;
        if (!c)
            return false;
        Stream frame(data);
        frame.putHead(streamId);
        return c->send(static_cast<int>(_channelParamA), static_cast<int>(_channelParamB), frame) > 0;
    }
    Handle<Mpath::MpathSelector> sel = _mpathSelector;
    if (!sel)
        return false;
    Stream copy(data);
    return sel->sendData(streamId, copy) == 0;
}

bool MediaSessionI::sendStream(unsigned char streamId, const unsigned char* data, int len)
{
    return sendStream(streamId, Stream(data, len > 0 ? len : 0));
}

void MediaSessionI::onSendPacket(Mpath::MpathPacket& head, Stream& data)
{
    head.encodeHead(data);
    if (head._path == Mpath::PathP2p) {
        // Dropped while there is no P2P connection: the path stays open in the selector.
        if (Handle<Stun::StunConn> p2p = _p2pConn)
            p2p->sendData(data);
        return;
    }
    Handle<Connection> c;
    if (head._path == Mpath::PathContent)
        c = _contentConnection;
    else if (head._path != Mpath::PathP2p)
        c = _endpointConnection;
    if (c)
        c->sendData(data);
}

// ------------------------------------------------------------------ receiving

void MediaSessionI::recv(const unsigned char* data, int len)
{
    if (!data || len <= 0)
        return;
    Handle<MediaStream> s = slot(data[0]);
    if (!s)
        return;
    Stream payload(data + 1, len - 1);
    s->onRecvData(data[0], payload);
}

void MediaSessionI::onRecvData(const Handle<Connection>&, Stream& data)
{
    Handle<Mpath::MpathSelector> sel = _mpathSelector;
    if (!sel)
        return;
    Mpath::MpathPacket head(data);
    if (head.valid())
        sel->recvPacket(head, data);
}

void MediaSessionI::onRecvData(int, unsigned char streamId, Stream& data)
{
    if (Handle<MediaStream> s = slot(streamId))
        s->onRecvData(streamId, data);
}

// ------------------------------------------------------------------ RPC connection over a slot

Handle<Connection> MediaSessionI::createConnection(unsigned char streamId)
{
    RecLock lock(this);
    if (_streams[streamId] || _closed)
        return Handle<Connection>();
    Handle<Application> app = _client->getApplication();
    Handle<Connection> conn = app ? app->createConnection("stream", true, true, 512) : Handle<Connection>();
    if (!conn)
        return Handle<Connection>();
    Handle<MediaConnectionI> adapter = new MediaConnectionI(this, streamId, conn->getReceiver());
    conn->connect(adapter);
    putSlot(streamId, adapter);
    return conn;
}

void MediaConnectionI::onRecvData(unsigned char, Stream& data)
{
    int n = 0;
    const unsigned char* p = data.getData(n, 0);
    if (_receiver)
        _receiver->recv(p, n);
}

int MediaConnectionI::send(const Stream& data)
{
    return _session->sendStream(_index, data) ? data.size() : -1;
}

int MediaConnectionI::send(const unsigned char* data, int len)
{
    return _session->sendStream(_index, data, len) ? len : -1;
}

void MediaConnectionI::close()
{
    Handle<MediaConnectionI> self(this);
    _session->closeStream(_index);
    if (_receiver)
        _receiver->onConnClose();
}

// ------------------------------------------------------------------ local listen and channel

bool MediaSessionI::listenLocal()
{
    RecLock lock(this);
    Handle<NetDriver> rc = _routerClient;
    if (!rc || _closed)
        return false;
    if (Handle<NetSender> l = _localListen) {
        l->close();
        _localListen = Handle<NetSender>();
    }
    _arcLocalPort = 0;
    _arcLocalHost = String();
    Handle<LocalListener> receiver = _localListener;
    _localListen = rc->listen("arc", String(), _arcLocalPort, receiver, false);
    if (_localListen) {
        UTIL_LOG_IFO(kMediaDataModule, "MediaSessionI listenLocal");
        return true;
    }
    UTIL_LOG_ERR(kMediaDataModule, "MediaSessionI listenLocal");
    return false;
}

void MediaSessionI::onLocalListenReady()
{
    UTIL_LOGFMT_IFO(kMediaDataModule, "MediaSessionI onLocalListenReady <%p>.", static_cast<void*>(this));
    String host;
    int port = 0;
    Handle<MediaListener> l;
    {
        RecLock lock(this);
        if (Handle<NetSender> listen = _localListen) {
            listen->getLocal(_arcLocalHost, _arcLocalPort);
            host = _arcLocalHost;
            port = _arcLocalPort;
        }
        l = _listener;
    }
    if (l)
        l->onConnReadyResult(true, host, port, StrStrMap());
}

void MediaSessionI::onLocalListenClose()
{
    UTIL_LOGFMT_IFO(kMediaDataModule, "MediaSessionI onLocalListenClose <%p>.", static_cast<void*>(this));
    String reason;
    Handle<MediaListener> l;
    {
        RecLock lock(this);
        if (Handle<NetSender> listen = _localListen)
            reason = listen->getParam("closeReason");
        l = _listener;
    }
    if (l)
        l->onConnClose(reason);
}

bool MediaSessionI::getLocalAddr(String& host, int& port)
{
    RecLock lock(this);
    if (!_routerClient)
        return false;
    if (!_arcLocalHost.empty() && _arcLocalPort > 0) {
        host = _arcLocalHost;
        port = _arcLocalPort;
        UTIL_LOGFMT_IFO(kMediaDataModule, "MediaSessionI getLocalAddr localHost:%s localPort:%d", host.c_str(), port);
        return true;
    }
    UTIL_LOG_ERR(kMediaDataModule, "MediaSessionI getLocalAddr");
    return false;
}

void MediaSessionI::tryCreateChannel()
{
    if (!_channelEnable)
        return;
    Handle<NetSender> arc = _arcConnection;
    if (!arc) {
        UTIL_LOG_ERR(kMediaDataModule, "tryCreateChannel arcConnection is null.");
        return;
    }
    bool bind = false;
    {
        RecLock lock(this);
        const int state = _channelState.load();
        if (state == 0) {
            bind = true;
        } else if (state == 2) {
            const std::string stats = arc->getParam("jsonStatisticsLevel0").c_str();
            bind = stats.find("\"Chan\"") == std::string::npos;
        }
        if (bind)
            _channelState = 1;
    }
    if (bind)
        arc->bindChannel(static_cast<int>(_channelParamA), static_cast<int>(_channelParamB), this);
}

void MediaSessionI::onBindChannel_Result(bool ok, const String& reason, int channel)
{
    RecLock lock(this);
    if (ok) {
        _channelState = 2;
        UTIL_LOGFMT_IFO(kMediaDataModule, "onBindChannel success, channel <%d>", channel);
    } else {
        _channelState = 3;
        UTIL_LOGFMT_IFO(kMediaDataModule, "onBindChannel faild,reason <%s>.", reason.c_str());
    }
}

void MediaSessionI::onChannelClosed()
{
    UTIL_LOGFMT_IFO(kMediaDataModule, "onChannelClosed channel <%d>", 0);
}

// ------------------------------------------------------------------ the stream kinds

void MediaStreamI::onRecvData(unsigned char streamId, Stream& data)
{
    if (_listener)
        _listener->onRecvData(streamId, data);
}

bool MediaFileI::open(const Handle<NetDriver>& driver, long long offset, bool security)
{
    if (!driver)
        return false;
    _netStream = driver->stream(this, false, offset, security);
    return static_cast<bool>(_netStream);
}

void MediaFileI::onRecvData(unsigned char, Stream& data)
{
    if (Handle<NetStream> n = _netStream)
        n->recvPkt(data);
}

void MediaFileI::closeStream()
{
    Handle<NetStream> n = _netStream;
    _netStream = Handle<NetStream>();
    if (n)
        n->close();
}

namespace {

String mediaParam(const Handle<NetStream>& n, const char* key)
{
    return n->getParam(key);
}

} // namespace

String MediaFileI::getStatistics()
{
    Handle<NetStream> n = _netStream;
    if (!n)
        return String();
    return "File media:\r\n   Send all(kbps) : " + mediaParam(n, "Send.AllKbps") +
           "\r\n   Send data(kbps): " + mediaParam(n, "Send.DataKbps") + "\r\n   Send delay(ms) : " +
           mediaParam(n, "Send.DataDelay") + "\r\n   Send loss(%)   : " + mediaParam(n, "Send.Lossrate") + "\r\n\r\n";
}

bool MediaFileI::getStatistic(const String& key, String& value)
{
    Handle<NetStream> n = _netStream;
    if (!n)
        return false;
    value = n->getParam(key);
    return true;
}

void MediaFileI::onIputData(long long offset, Stream& data)
{
    if (_listener)
        _listener->onSendData(offset, data);
}

void MediaFileI::onOputData(long long offset, Stream& data)
{
    if (_listener)
        _listener->onRecvData(offset, data);
}

void MediaFileI::onSendPkt(Stream& packet)
{
    if (packet.empty()) {
        // The packet stream ended: the listener hears it once.
        if (_listener && !_closedTold.exchange(true))
            _listener->onConnectionClosed();
        return;
    }
    _session->sendStream(_streamId, packet);
}

bool MediaRealI::open(const Handle<NetDriver>& driver, int baseKbps, int maxKbps, bool security)
{
    if (!driver)
        return false;
    _netStream = driver->stream(this, true, -1, security);
    if (!_netStream)
        return false;
    _netStream->setKbps(baseKbps, 0, maxKbps);
    return true;
}

void MediaRealI::onRecvData(unsigned char, Stream& data)
{
    if (Handle<NetStream> n = _netStream)
        n->recvPkt(data);
}

void MediaRealI::closeStream()
{
    Handle<NetStream> n = _netStream;
    _netStream = Handle<NetStream>();
    if (n)
        n->close();
}

void MediaRealI::setNetworkChanged()
{
    if (Handle<NetStream> n = _netStream)
        n->setSendReset();
}

String MediaRealI::getStatistics()
{
    Handle<NetStream> n = _netStream;
    if (!n)
        return String();
    return "Real media:\r\n    Send want(kbps): " + mediaParam(n, "Send.WantDataKbps") +
           "\r\n    Send all(kbps) : " + mediaParam(n, "Send.AllKbps") + "\r\n    Send data(kbps): " +
           mediaParam(n, "Send.DataKbps") + "\r\n    Send delay(ms) : " + mediaParam(n, "Send.DataDelay") +
           "\r\n    Send loss(%)   : " + mediaParam(n, "Send.Lossrate") + "\r\n\r\n";
}

bool MediaRealI::getStatistic(const String& key, String& value)
{
    Handle<NetStream> n = _netStream;
    if (!n)
        return false;
    value = n->getParam(key);
    return true;
}

void MediaRealI::onIputData(long long, Stream&) {}

void MediaRealI::onOputData(long long, Stream& data)
{
    if (_listener)
        _listener->onRecvData(data);
}

void MediaRealI::onSendPkt(Stream& packet)
{
    _session->sendStream(_streamId, packet);
}

void MediaRealI::onStreamReset(int kbps)
{
    if (_listener)
        _listener->onStreamReset(kbps);
}

void MediaRealI::onSendWantKbps(int kbps)
{
    if (_listener)
        _listener->onSendWantKbps(kbps);
}

} // namespace Client
