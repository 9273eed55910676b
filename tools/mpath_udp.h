// Two multipath selectors joined by UDP socket pairs of the network driver, one pair per path:
// the near selector as the media session makes it (client side, swapping), the far one as the
// session's far end (server side, swapping). The near sockets share one driver; each far socket
// has a driver of its own whose UDP emulator gives the path its loss and delay both ways.
// Shared by wexo-mpath and the multipath tests over loopback.
//
// The emulators release delayed datagrams on their driver's 10 ms tick; a thread of the pair
// also runs that release every millisecond, so a path's delay is its setting give or take a
// millisecond or two rather than up to a tick more.
//
// Threads: datagrams arrive on the drivers' poll threads (or the emulators' release) and go
// straight into the selectors; the owner calls tick() from one thread of its own, which sends
// nothing itself. The payload hooks run on the thread that sends or delivers.
#pragma once

#include "Common/Net.h"
#include "arc/Client/Mpath/MpathI.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace mpathudp {

using Common::Handle;
using Common::Stream;
using Common::String;

// One emulated path: loss in percent and delay in ms, each way.
struct PathSetting {
    bool used = false;
    double lossPercent = 0;
    int delayMs = 0;
    int openMs = 0; // both ends open the path this long after start
};

// Parses "loss=6,delay=25[,open=2]"; false on anything else.
bool parsePathSetting(const std::string& text, PathSetting& out);

class Pair {
public:
    // Side 0 is the near selector, 1 the far one.
    struct Hooks {
        // A payload handed to a path (the data after the stream id).
        std::function<void(int side, int path, const Stream& data)> sent;
        // A payload delivered on a path.
        std::function<void(int side, int path, const Stream& data)> delivered;
    };
    // Near sockets on nearHost, far ones on farHost; port 0 takes any (the far side learns the
    // near one from its first datagram), otherwise path p uses port + p at both ends.
    Pair(const std::string& nearHost, const std::string& farHost, int port, const PathSetting (&paths)[4],
         const Hooks& hooks);
    ~Pair();
    // False when a socket could not be had (the reason is in error()).
    bool start();
    // Opens due paths and ticks both drivers; `ms` since start.
    void tick(int ms);
    // 0 when sent.
    int send(int side, unsigned char streamId, Stream& data);
    // Drops every datagram of the path both ways from now on.
    void blackhole(int path);
    void close();

    Handle<Mpath::MpathSelectorI> selector(int side) const;
    const std::string& error() const { return _error; }

private:
    class End;
    class Socket;
    std::string _nearHost, _farHost;
    int _port;
    PathSetting _paths[4];
    Hooks _hooks;
    Handle<Common::NetDriver> _nearDriver;
    Handle<Common::NetDriver> _farDrivers[4];
    Handle<Common::NetSender> _listens[4];
    Handle<End> _ends[2];
    bool _opened[4] = {};
    std::string _error;
    std::thread _release;
    std::atomic<bool> _stop{false};
};

} // namespace mpathudp
