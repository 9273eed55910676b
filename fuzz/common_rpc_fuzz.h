// What the RPC connection fuzz targets share: a sender that takes everything and a connection
// manager whose application is never activated, so nothing leaves a connection.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Common/CommonI/ConnectionManagerI.h"
#include "Common/CommonI/EventManagerI.h"

namespace rpcfuzz {

using namespace Common;

class NullSender : public NetSender {
public:
    explicit NullSender(const char* protocol) : _protocol(protocol) {}
    int send(const Stream& data) override { return data.size(); }
    void close() override {}
    bool isSendReady() override { return true; }
    bool isClosed() override { return false; }
    String protocol() override { return _protocol; }
    int getSocket() override { return -1; }
    bool getLocal(String& host, int& port) override
    {
        host = "127.0.0.1";
        port = 1;
        return true;
    }
    String _protocol;
};

struct Setup {
    Setup()
    {
        setLogLevel(-1);
        app = new ApplicationI("fuzz");
        events = new EventManagerI(app);
        app->setEventManager(events);
        conns = new ConnectionManagerI(app);
    }
    Handle<ApplicationI> app;
    Handle<EventManagerI> events;
    Handle<ConnectionManagerI> conns;
};

// The next piece of a fuzz input after its leading mode byte: the rest at once, or (split mode)
// a length byte (1 + 4 * b bytes) then that many bytes. False when nothing is left.
inline bool nextPiece(const uint8_t* data, size_t size, size_t& pos, size_t& start, size_t& len)
{
    bool split = (data[0] >> 1) != 0;
    start = split ? pos + 1 : pos;
    if (start >= size)
        return false;
    len = split ? std::min<size_t>(size - start, 1 + data[pos] * 4u) : size - start;
    pos = start + len;
    return true;
}

} // namespace rpcfuzz
