// Feeds bytes to the login client's readers of outside data: the persisted record handed back
// at creation, the router state that getRouterInfo prints, ENC(...) values under a cipher, and
// the messages of an offline page, and a swap-calls batch of the service handed to a client's
// receiving step (acknowledgements, numbering, repeat filter, requests run on its adapter).
// The first byte picks the reader.
#include <cstddef>
#include <cstdint>

#include "arc/Client/Client/ClientI.h"

namespace {

// One client for the run; its router and entry name ports where nobody answers.
Common::Handle<Client::ClientI> fuzzClient()
{
    static Common::Handle<Client::ClientI> c = [] {
        Common::setLogLevel(0);
        Common::Handle<Client::Client> h =
            Client::create("Router:udp -h 127.0.0.1 -p 1", "AccountEntry:tcp -h 127.0.0.1 -p 1",
                           "0123456789abcdef01234567", {}, {}, Common::Stream(), Common::Handle<Client::ClientListener>(), "");
        return h.dynamicCast<Client::ClientI>();
    }();
    return c;
}

void recvBatch(const Common::Stream& bytes)
{
    Account::SwapCalls batch;
    try {
        Common::IputStreamPtr is = Common::IputStream::create(bytes);
        if (!is)
            return;
        Account::__read_SwapCalls(is, batch);
    } catch (const Common::Exception&) {
        return;
    }
    Common::Handle<Client::ClientI> c = fuzzClient();
    if (!c)
        return;
    Common::RecLock lock(c.get());
    for (unsigned i = 0; i < 4; ++i)
        c->swapPackets[c->swapNextId + i] = new Client::SwapPacketItem;
    c->swapNextId += 4;
    c->__recvServerCalls(batch);
    if (c->swapPackets.size() > 64)
        c->swapPackets.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Common::Stream bytes(data + 1, static_cast<int>(size - 1));
    switch (data[0] % 5) {
    case 0: {
        Client::ClientI::LocalStorage rec;
        if (rec.decode(bytes)) {
            Client::ClientI::LocalStorage again;
            if (!again.decode(rec.encode()))
                __builtin_trap();
        }
        break;
    }
    case 1:
        Client::routerInfoText(bytes);
        break;
    case 2: {
        Account::Message m;
        Client::decodeOfflineMessage(bytes, m);
        break;
    }
    case 4:
        recvBatch(bytes);
        break;
    default: {
        static Common::Handle<Common::Pbe> cipher = Common::Pbe::create(Common::PBEWithMD5AndDES, "640519");
        Client::checkAndDecrypt(cipher, Common::String(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1)));
        break;
    }
    }
    return 0;
}
