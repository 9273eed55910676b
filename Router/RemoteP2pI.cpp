#include "Router/RemoteP2pI.h"

#include "Router/RemoteItemI.h"

namespace Common {

namespace {

constexpr unsigned kRestartMs = 180000;
constexpr int kIdleCloseMs = 60000;
constexpr int kChannelVersion = 0x02000000;

} // namespace

Handle<RemoteP2pI> RemoteP2pI::create(const Handle<RemoteItemI>& item, const Handle<RouterItemOwner>& owner)
{
    Handle<RemoteP2pI> self = new RemoteP2pI(item, owner);
    Handle<P2pClient> client = owner ? owner->createP2pClient(item->getRemoteHost(), self.get()) : Handle<P2pClient>();
    RecLock lock(self.get());
    self->_p2pClient = client;
    return self;
}

RemoteP2pI::RemoteP2pI(const Handle<RemoteItemI>& item, const Handle<RouterItemOwner>& owner)
    : _remoteItem(item), _owner(owner), _restartTicks(getCurTicks())
{
    if (owner) parseOverlayHost(owner->itemLocalHost(), _localRouterId, _localClientId);
}

RemoteP2pI::~RemoteP2pI() {}

void RemoteP2pI::close()
{
    Handle<P2pClient> client;
    Handle<RouterPathI> path;
    {
        RecLock lock(this);
        client = _p2pClient;
        path = _path;
        _p2pClient = 0;
        _path = 0;
        _remoteItem = 0;
        _owner = 0;
    }
    if (client) client->stop();
    if (path) path->close();
}

Handle<RouterPathI> RemoteP2pI::path()
{
    RecLock lock(this);
    return _path;
}

Handle<P2pClient> RemoteP2pI::p2pClient()
{
    RecLock lock(this);
    return _p2pClient;
}

int RemoteP2pI::peerVersion()
{
    RecLock lock(this);
    return _peerVersion;
}

int RemoteP2pI::sendData(RouterPacket& p)
{
    Handle<RouterPathI> path;
    int version = 0;
    {
        RecLock lock(this);
        path = _path;
        version = _peerVersion;
    }
    if (!path) return 0;
    // The peer knows who sends on its own direct link.
    p._src._flags = 0;
    if (version >= kChannelVersion && p._did == 0 && p._level == 0) {
        p._channel = static_cast<int>((static_cast<unsigned>(p._src._port & 0xFFFF) << 16) |
                                      static_cast<unsigned>(p._dst._port & 0xFFFF));
    } else if (version < 1 && p._dst._flags == (RouterAddr::Flag_Router | RouterAddr::Flag_Client)) {
        // A peer without a version still reads its address from the origin group.
        p._dst._originRouter = p._dst._router;
        p._dst._originClient = p._dst._client;
        p._dst._flags = RouterAddr::Flag_Origin;
    } else if (version >= 1) {
        p._dst._flags = 0;
    }
    return path->pathSendPkt(p) ? 1 : 0;
}

void RemoteP2pI::__restart()
{
    Handle<P2pClient> client = _p2pClient;
    _restartTicks = getCurTicks();
    if (client) client->restart();
}

void RemoteP2pI::setDataActive()
{
    Handle<RouterPathI> path;
    {
        RecLock lock(this);
        path = _path;
        if (!path) {
            if (getCurTicks() - _restartTicks > kRestartMs) __restart();
            return;
        }
    }
    path->setDataActive(200);
}

void RemoteP2pI::setNetworkChanged()
{
    {
        RecLock lock(this);
        __restart();
    }
    onConnClose();
}

void RemoteP2pI::getPathQualitys_begin(const Handle<GetPathQualitys_Result>& result)
{
    Handle<RouterPathI> p = path();
    if (!result) return;
    if (!p) {
        result->onGetPathQualitys_Result(false, "not-connect", PathQualityVec());
        return;
    }
    PathQualityVec v(1);
    p->getPathQuality(v[0]);
    result->onGetPathQualitys_Result(true, String(), v);
}

void RemoteP2pI::recv(const unsigned char* data, int len)
{
    Handle<RouterPathI> p = path();
    if (p) p->recv(data, len);
}

void RemoteP2pI::onConnReady()
{
    Handle<Application> application = _owner ? _owner->itemApplication() : Handle<Application>();
    RecLock lock(this);
    if (_path || !_p2pClient) return;
    _path = new RouterPathI(application, Handle<Connection>());
    _path->setNetSender(_p2pClient.get());
    _path->setPathReceiver(this);
    _peerVersion = _p2pClient->getRemoteVer();
}

void RemoteP2pI::onConnClose()
{
    Handle<RouterPathI> p;
    Handle<RemoteItemI> item;
    {
        RecLock lock(this);
        p = _path;
        _path = 0;
        item = _remoteItem;
    }
    if (!p) return;
    p->close();
    if (item) item->onP2pCostChanged(this, kPathCostUnreachable);
}

void RemoteP2pI::onPathCostChanged(const Handle<RouterPathI>& link, int cost)
{
    Handle<RemoteItemI> item;
    {
        RecLock lock(this);
        if (link != _path) return;
        item = _remoteItem;
    }
    if (item) item->onP2pCostChanged(this, cost);
}

bool RemoteP2pI::onPathCheckClose(const Handle<RouterPathI>& link)
{
    {
        RecLock lock(this);
        if (link != _path) return true;
    }
    return static_cast<int>(getCurTicks() - static_cast<unsigned>(link->getDataActiveLastTicks())) > kIdleCloseMs;
}

void RemoteP2pI::onPathClosed(const Handle<RouterPathI>& link)
{
    {
        RecLock lock(this);
        if (link != _path) return;
    }
    onConnClose();
    RecLock lock(this);
    __restart();
}

void RemoteP2pI::onPathRecvPkt(const Handle<RouterPathI>& link, RouterPacket& p)
{
    Handle<RemoteItemI> item;
    {
        RecLock lock(this);
        if (link != _path) return;
        item = _remoteItem;
    }
    // Addresses are not carried on the direct link: this client is the destination.
    if (p._channel == 0) {
        if (p._dst._flags == 0) {
            p._dst._flags = RouterAddr::Flag_Router | RouterAddr::Flag_Client;
            p._dst._router = _localRouterId;
            p._dst._client = _localClientId;
        }
    } else {
        const unsigned ch = static_cast<unsigned>(p._channel);
        p._dst._flags |= RouterAddr::Flag_Router | RouterAddr::Flag_Client;
        p._dst._router = _localRouterId;
        p._dst._client = _localClientId;
        p._src._port = static_cast<int>(ch >> 16);
        p._dst._port = static_cast<int>(ch & 0xFFFF);
    }
    if (item) item->onP2pRecvPkt(this, p);
}

} // namespace Common
