// Feeds bytes to the ARC layer's readers of outside data: the stored configuration text (its
// check, its decoding and the login client's record reader behind it, as a session is made),
// the router network text numbered for learned routers, push-parameter JSON on a signed-in
// session, and the parameters of a server notification.
// The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "arc/Client/Client/ClientI.h"
#include "arc/Client/arc_ac.h"
#include "tests/arc/Client/arc_offline_session.h"

namespace {

bool g_ready = false;

// One OS layer, "ARC" task and session for the whole run; the session is marked signed in so
// that push parameters reach its client.
bool setUp()
{
    if (!arctest::openOfflineSession())
        return false;
    ST_ARC_ENV* env = nullptr;
    ST_ARC_AC* ac = Arc_AcRetain(&env);
    if (!ac)
        return false;
    ac->iState = ARC_AC_CONNED;
    Arc_EnvRelease(env);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_ready = setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_ready || size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
    case 0:
        if (Arc_CfgSetAcConfig(text.c_str()) == 0) {
            Common::Stream bytes = Arc_AcDecodeConfig(Arc_CfgGetAcConfig());
            Client::ClientI::LocalStorage rec;
            rec.decode(bytes);
        }
        break;
    case 1:
        Arc_AcNumberRouters(text);
        break;
    case 2:
        Arc_AcSetPushParm(text.c_str());
        Arc_AcClrPushParm();
        break;
    default: {
        // Key and value pairs split at zero bytes.
        Common::StrStrMap params;
        size_t at = 0;
        std::string key;
        bool value = false;
        while (at <= text.size()) {
            size_t end = text.find('\0', at);
            if (end == std::string::npos)
                end = text.size();
            std::string part = text.substr(at, end - at);
            if (value)
                params[key.c_str()] = part.c_str();
            else
                key = part;
            value = !value;
            at = end + 1;
        }
        static Common::Handle<ArcClientListener> listener = new ArcClientListener(3);
        listener->onNotification_begin(static_cast<long long>(size), params);
        break;
    }
    }
    return 0;
}
