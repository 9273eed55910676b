// Feeds bytes to the cloud service's media servers: the first byte picks one of their request
// readers, the STUN request reader, a servant of E or C run through a server call without a
// connection (the request's bytes as they come, codec byte and version list included), or a
// datagram into the multipath far end of a session paired with another; the rest is the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/cloud/media/media_servers.h"
#include "tests/support/cloud/mirror_support.h"

namespace {

using namespace Common;
namespace mw = cloudtest::mediawire;

const char* const kCommands[] = {mw::kEndpointConnect, mw::kEndpointReconnect, mw::kEndpointRelease,
                                 mw::kP2pSync,         mw::kContentConnect,    mw::kContentReconnect};

std::unique_ptr<cloudtest::MediaServers>& servers()
{
    static std::unique_ptr<cloudtest::MediaServers> m;
    return m;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Never started: the servants and the far end work without the network.
    servers().reset(new cloudtest::MediaServers("127.0.0"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || !servers())
        return 0;
    const unsigned pick = data[0] % 10;
    Stream bytes(data + 1, static_cast<int>(size - 1));
    if (pick == 6) {
        uint8_t tid[12];
        mw::stunIsBindingRequest(data + 1, size - 1, tid);
        return 0;
    }
    if (pick == 7 || pick == 8) {
        if (size < 2)
            return 0;
        const char* cmd = kCommands[data[1] % 6];
        Stream args(data + 2, static_cast<int>(size - 2));
        Handle<cloudtest::FakeCall> call = new cloudtest::FakeCall;
        try {
            Handle<IputStream> in = call->start(args);
            servers()->servant(data[1] % 6 >= 4 ? "Content" : "Endpoint")->__ex(call.get(), cmd, in);
        } catch (const Exception&) {
        }
        return 0;
    }
    if (pick == 9) {
        servers()->feed(bytes);
        return 0;
    }
    Handle<IputStream> in;
    try {
        in = IputStream::create(bytes);
    } catch (const Exception&) {
        return 0;
    }
    try {
        switch (pick) {
        case 0: mw::endpointConnect(in); break;
        case 1: mw::endpointRelease(in); break;
        case 2: mw::p2pHost(in); break;
        case 3: mw::contentConnect(in); break;
        case 4: mw::contentReconnect(in); break;
        default: {
            bool ok = false;
            mw::P2pHost h;
            mw::p2pSyncReply(in, ok, h);
            break;
        }
        }
    } catch (const Exception&) {
    }
    return 0;
}
