// Feeds arbitrary stream messages to a server-side RPC connection, at security levels 0 and 1:
// frame layout, descrambling, fragments and reassembly, unzip, request and reply decoding,
// object ids and out-of-band data. The first input byte picks the level (bit 0) and whether the
// rest is one message or up to eight, each led by a length byte. The managers are never activated, so nothing leaves the connection.
#include "Common/CommonI/AgentManagerI.h"
#include "Common/CommonI/ConnectionManagerI.h"
#include "Common/CommonI/EventManagerI.h"
#include "Common/CommonI/StreamConnectionI.h"

#include <cstdint>

namespace {

using namespace Common;

class NullSender : public NetSender {
public:
    int send(const Stream& data) override { return data.size(); }
    void close() override {}
    bool isSendReady() override { return true; }
    bool isClosed() override { return false; }
    String protocol() override { return "tcpp"; }
    int getSocket() override { return -1; }
    bool getLocal(String& host, int& port) override
    {
        host = "127.0.0.1";
        port = 1;
        return true;
    }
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 1)
        return 0;
    int security = data[0] & 1;
    Handle<StreamConnectionI> conn = new StreamConnectionI(setup.conns, "tcp", security != 0, 128, String());
    conn->_sender = new NullSender;
    size_t pos = 1;
    for (int i = 0; i < 8 && pos < size; ++i) {
        // Split mode: a length byte (1 + 4 * b bytes) leads each message.
        bool split = (data[0] >> 1) != 0;
        size_t start = split ? pos + 1 : pos;
        if (start >= size)
            break;
        size_t len = split ? std::min<size_t>(size - start, 1 + data[pos] * 4u) : size - start;
        Handle<EventRecvDataI> e = new EventRecvDataI(0, 0, data + start, static_cast<int>(len));
        pos = start + len;
        RecLock l(conn.get());
        conn->__onRecvData(e);
        if (conn->_closed)
            break;
    }
    RecLock l(conn.get());
    conn->_sender = 0;
    conn->_fragBuffer.clear();
    return 0;
}
