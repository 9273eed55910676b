// Datagrams into a live media client (over the engine double) as
// Tvm_OnReceived hands them over, from the server and from a peer, and the
// configuration keys whose values are JSON texts: the first byte chooses the
// path, the rest is the packet or the text.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "client/media/tvm_api.h"
#include "client/media/tvm_client.h"
#include "tests/support/mme_double/mme_double.h"

namespace {

int discard(void *, const char *, const void *, int length, unsigned char, void *)
{
    return length;
}

struct Clients {
    std::unique_ptr<tvmc::tvm_client_impl> server, peer;
    Clients()
    {
        wexo::test::MmeDouble::instance().install();
        wexo::test::MmeDouble::instance().setLogging(false);
        server = std::make_unique<tvmc::tvm_client_impl>("me", nullptr, discard, nullptr, nullptr, nullptr);
        peer = std::make_unique<tvmc::tvm_client_impl>("me", nullptr, discard, nullptr, nullptr, nullptr);
        Tvm_SetConfig(peer.get(), "TvmP2PMode:%d", 1);
        for (tvmc::tvm_client_impl *c : {server.get(), peer.get()}) {
            c->OnSenderChanged("room", "me", 1, true, 1, nullptr);
            c->OnSenderChanged("room", "bob", 2, true, 1, nullptr);
            c->OnSenderChanged("room", "eve", 3, true, 1, nullptr);
            const unsigned char request[4] = {0x0F, 0, 0, 0};
            c->SubscribeVideo("bob", request, "me");
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Clients clients;
    if (size == 0 || size > 4096)
        return 0;
    const uint8_t how = data[0];
    // A copy of exactly the given length, so reading past it is caught.
    const std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (how % 6) {
    case 0:
        clients.server->OnReceived("srv", body.data(), static_cast<int>(body.size()));
        break;
    case 1:
        clients.peer->OnReceived(how & 0x80 ? "bob" : "eve", body.data(), static_cast<int>(body.size()));
        break;
    case 2:
        Tvm_SetConfig(clients.server.get(), "TvmMediaProfile:%s", body.c_str());
        break;
    case 3:
        Tvm_SetConfig(clients.server.get(), "TvmSrtpKeys:%s", body.c_str());
        break;
    case 4:
        Tvm_SetConfig(clients.server.get(), "TvmScreenParam:%s", body.c_str());
        break;
    default:
        clients.server->OnUploadNetworkUpdate(reinterpret_cast<const uint8_t *>(body.data()),
                                               static_cast<uint32_t>(body.size()));
        break;
    }
    std::string profile(8192, '\0');
    if (Tvm_GetConfig(clients.server.get(), "TvmMediaProfile:%s", profile.data()) == 0 &&
        profile.find('\0') > tvmc::tvm_client_impl::kProfileTextMax)
        __builtin_trap();
    return 0;
}
