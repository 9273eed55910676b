// Feeds bytes to the login client's readers of outside data: the persisted record handed back
// at creation, the router state that getRouterInfo prints, ENC(...) values under a cipher, and
// the messages of an offline page.
// The first byte picks the reader.
#include <cstddef>
#include <cstdint>

#include "arc/Client/Client/ClientI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Common::Stream bytes(data + 1, static_cast<int>(size - 1));
    switch (data[0] % 4) {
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
    default: {
        static Common::Handle<Common::Pbe> cipher = Common::Pbe::create(Common::PBEWithMD5AndDES, "640519");
        Client::checkAndDecrypt(cipher, Common::String(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1)));
        break;
    }
    }
    return 0;
}
