// Two multipath selectors over emulated UDP paths (see mpath_udp.h).
#include "tools/mpath_udp.h"

#include "Common/NetI/NetEmulatorI.h"

#include <chrono>
#include <cmath>
#include <sstream>

namespace mpathudp {

bool parsePathSetting(const std::string& text, PathSetting& out)
{
    PathSetting s;
    s.used = true;
    bool loss = false, delay = false;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        size_t eq = item.find('=');
        if (eq == std::string::npos) return false;
        std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        char* end = nullptr;
        double v = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !(v >= 0)) return false;
        if (key == "loss" && v <= 100) {
            s.lossPercent = v;
            loss = true;
        } else if (key == "delay" && v <= 10000) {
            s.delayMs = static_cast<int>(v);
            delay = true;
        } else if (key == "open" && v <= 3600) {
            s.openMs = static_cast<int>(v * 1000);
        } else {
            return false;
        }
    }
    if (!loss || !delay) return false;
    out = s;
    return true;
}

// One selector with the sockets of its paths; it is the selector's listener.
class Pair::End : public Mpath::MpathListener {
public:
    End(int side, const Hooks& hooks) : _side(side), _hooks(hooks)
    {
        driver = Mpath::MpathDriver::create();
        selector = driver->createSelector(this, side == 0, true).dynamicCast<Mpath::MpathSelectorI>();
    }
    void setSender(int path, const Handle<Common::NetSender>& s)
    {
        Common::BufferLock g(_lock);
        _senders[path] = s;
    }
    Handle<Common::NetSender> sender(int path)
    {
        Common::BufferLock g(_lock);
        return _senders[path];
    }
    void onSendPacket(Mpath::MpathPacket& head, Stream& data) override
    {
        if (head._kind == Mpath::KindWhole && _hooks.sent) {
            Stream payload;
            payload.putTail(data, 1, -1);
            _hooks.sent(_side, head._path, payload);
        }
        Handle<Common::NetSender> s = sender(head._path & 3);
        if (!s) return;
        head.encodeHead(data);
        s->send(data);
    }
    void onRecvData(int path, unsigned char, Stream& data) override
    {
        if (_hooks.delivered) _hooks.delivered(_side, path, data);
    }
    void closeSockets()
    {
        for (int p = 0; p < 4; ++p) {
            Handle<Common::NetSender> s = sender(p);
            if (s) s->close();
            setSender(p, Handle<Common::NetSender>());
        }
    }

    Handle<Mpath::MpathDriver> driver;
    Handle<Mpath::MpathSelectorI> selector;

private:
    const int _side;
    const Hooks _hooks;
    Common::Lock _lock;
    Handle<Common::NetSender> _senders[4];
};

// The receiver of one path's socket at one end; a far listen hands it the near peer's sender.
class Pair::Socket : public Common::NetReceiver {
public:
    Socket(const Handle<End>& end, int path) : _end(end), _path(path) {}
    void recv(const unsigned char* data, int len) override
    {
        if (len < 4) return;
        Stream s(data, len);
        Mpath::MpathPacket head(s);
        _end->selector->recvPacket(head, s);
    }
    Handle<Common::NetReceiver> recvConnection(const Handle<Common::NetSender>& sender) override
    {
        if (_end->sender(_path)) return Handle<Common::NetReceiver>(); // one peer per path
        _end->setSender(_path, sender);
        return this;
    }

private:
    Handle<End> _end;
    const int _path;
};

Pair::Pair(const std::string& nearHost, const std::string& farHost, int port, const PathSetting (&paths)[4],
           const Hooks& hooks)
    : _nearHost(nearHost), _farHost(farHost), _port(port), _hooks(hooks)
{
    for (int p = 0; p < 4; ++p) _paths[p] = paths[p];
    _ends[0] = new End(0, hooks);
    _ends[1] = new End(1, hooks);
}

Pair::~Pair() { close(); }

bool Pair::start()
{
    _nearDriver = Common::NetDriver::create(64, 1);
    if (!_nearDriver) {
        _error = "no network driver";
        return false;
    }
    for (int p = 0; p < 4; ++p) {
        if (!_paths[p].used) continue;
        Handle<Common::NetDriver> far = Common::NetDriver::create(64, 1);
        if (!far) {
            _error = "no network driver";
            return false;
        }
        _farDrivers[p] = far;
        const int permille = static_cast<int>(std::lround(_paths[p].lossPercent * 10));
        for (const char* dir : {"Send", "Recv"}) {
            far->setConfig(String("NetEmulator.Udp.") + dir + "Loss", String(permille));
            far->setConfig(String("NetEmulator.Udp.") + dir + "Delay", String(_paths[p].delayMs));
        }
        const int port = _port ? _port + p : 0;
        Handle<Common::NetSender> listen = far->listen("udp", _farHost.c_str(), port, new Socket(_ends[1], p), false);
        String host;
        int farPort = 0;
        if (!listen || !listen->getLocal(host, farPort)) {
            _error = "cannot listen on " + _farHost + ":" + std::to_string(port);
            return false;
        }
        Handle<Common::NetSender> conn =
            _nearDriver->connect("udp", _nearHost.c_str(), port, _farHost.c_str(), farPort, new Socket(_ends[0], p), false);
        if (!conn) {
            _error = "cannot connect from " + _nearHost + ":" + std::to_string(port);
            return false;
        }
        _ends[0]->setSender(p, conn);
        _listens[p] = listen;
    }
    std::vector<Handle<Common::NetEmulatorI>> emulators;
    for (const Handle<Common::NetDriver>& d : _farDrivers)
        if (d) emulators.push_back(d.dynamicCast<Common::NetDriverI>()->_emulator);
    _release = std::thread([this, emulators] {
        while (!_stop) {
            for (const Handle<Common::NetEmulatorI>& e : emulators) e->schd();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    tick(0);
    return true;
}

void Pair::tick(int ms)
{
    for (int p = 0; p < 4; ++p) {
        if (!_paths[p].used || _opened[p] || ms < _paths[p].openMs) continue;
        _opened[p] = true;
        for (const Handle<End>& e : _ends) e->selector->openPath(Mpath::PacketPath(p), "udp");
    }
    for (const Handle<End>& e : _ends) e->driver->schd();
}

Handle<Mpath::MpathSelectorI> Pair::selector(int side) const { return _ends[side]->selector; }

int Pair::send(int side, unsigned char streamId, Stream& data) { return _ends[side]->selector->sendData(streamId, data); }

void Pair::blackhole(int path)
{
    if (path < 0 || path > 3 || !_farDrivers[path]) return;
    _farDrivers[path]->setConfig("NetEmulator.Udp.SendLoss", "1000");
    _farDrivers[path]->setConfig("NetEmulator.Udp.RecvLoss", "1000");
}

void Pair::close()
{
    _stop = true;
    if (_release.joinable()) _release.join();
    for (const Handle<End>& e : _ends) {
        if (!e) continue;
        e->selector->close();
        e->closeSockets();
    }
    for (Handle<Common::NetSender>& l : _listens) {
        if (l) l->close();
        l = 0;
    }
    if (_nearDriver) _nearDriver->shutdown();
    for (Handle<Common::NetDriver>& d : _farDrivers)
        if (d) d->shutdown();
    _nearDriver = 0;
    for (Handle<Common::NetDriver>& d : _farDrivers) d = 0;
}

} // namespace mpathudp
