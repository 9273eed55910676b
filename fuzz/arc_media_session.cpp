// Any bytes into a media session: overlay frames (stream id, payload) and server-connection data
// (a multipath head and what follows) for slots holding plain, file and real-time streams and an
// RPC connection, and payloads straight from the selector's side. Input: records of
// [kind byte][2-byte length][bytes].
#include <cstdint>
#include <cstdlib>

#include "arc/Client/Client/MediaSessionI.h"
#include "tests/support/cloud/media/session_client.h"

using namespace Common;

namespace {

// One object stands in for all four listener kinds. Its callbacks do nothing except for two
// checks, which abort so that the fuzzer records the input as a crash.
class Quiet : public Client::MediaListener, public Client::StreamListener, public Client::FileListener,
              public Client::RealListener {
public:
    void onConnectResult(bool, const StrSet&, const StrStrMap&) override {}
    void onRecvData(unsigned char, Stream& data) override
    {
        // A record carries at most 65535 bytes, so a larger payload cannot come from a single one.
        if (data.size() > 65536) std::abort();
    }
    void onSendData(long long, Stream&) override {}
    void onRecvData(long long offset, Stream&) override
    {
        if (offset < 0) std::abort();
    }
    void onConnectionClosed() override {}
    void onRecvData(Stream&) override {}
    void onStreamReset(int) override {}
    void onSendWantKbps(int) override {}
};

// Stream ids 1 to 4 and connection 5 are the slots that input can hit; other ids reach unopened
// ones.
struct World {
    World()
    {
        client = new cloudtest::SessionClient("FuzzMedia");
        quiet = new Quiet;
        Handle<Client::MediaSession> s = Client::MediaSession::create(client, static_cast<Client::MediaListener*>(quiet.get()));
        session = s.dynamicCast<Client::MediaSessionI>();
        session->openStream(1, static_cast<Client::StreamListener*>(quiet.get()));
        session->openFile(2, 0, static_cast<Client::FileListener*>(quiet.get()), false);
        session->openFile(3, -1, static_cast<Client::FileListener*>(quiet.get()), true);
        session->openReal(4, 300, 2000, static_cast<Client::RealListener*>(quiet.get()), false);
        connection = session->createConnection(5);
    }
    Handle<cloudtest::SessionClient> client;
    Handle<Quiet> quiet;
    Handle<Client::MediaSessionI> session;
    Handle<Connection> connection;
};

// Built once and never deleted, so session state carries over from one input to the next.
World* world = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    world = new World;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    // Needs a whole three-byte head; one or two trailing bytes are ignored. Since at never passes
    // size, the subtraction below cannot wrap.
    while (at + 3 <= size) {
        const uint8_t kind = data[at];
        // High byte first: 01 02 means 258. If only 10 bytes remain, the length is cut to 10.
        size_t len = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        if (len > size - at)
            len = size - at;
        Stream bytes(data + at, static_cast<int>(len));
        switch (kind % 3) {
        case 0:
            world->session->recv(data + at, static_cast<int>(len));
            break;
        case 1:
            world->session->onRecvData(Handle<Connection>(), bytes);
            break;
        default:
            // The first payload byte is the stream id, so an empty record is skipped; len - 1
            // would wrap. Kind 131 lands here (131 % 3 is 2) and its top two bits give path 2.
            if (len > 0) {
                Stream rest(data + at + 1, static_cast<int>(len - 1));
                world->session->onRecvData(kind >> 6, data[at], rest);
            }
            break;
        }
        // Even an empty record has moved at by three, so the loop always ends.
        at += len;
    }
    return 0;
}
