// Signalling texts through the application object's OnReceived to a room
// that is joining and to one that is active: whatever arrives, the rooms end
// in a reported state and every notification is JSON our tree reads again.
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>

#include "client/plon_app.h"
#include "fuzz/support/plon_fuzz.h"
#include "tests/support/still_tasks.h"

namespace {

plon::PlonApp *g_app = nullptr;

int32_t onTcp(const char *, const void *, int32_t) { return 0; }
int32_t onUdp(const char *, const void *, int32_t, uint8_t) { return 0; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static wexo::test::StillTasks tasks;
    g_app = new plon::PlonApp;
    g_app->setTasks(&tasks);
    g_app->Initialize(nullptr, wexo::fuzz::plonEventMustBeJson, "fuzz");
    g_app->Config("sip:fuzz@x", nullptr, onTcp, onUdp, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    plon::RoomRef joining = g_app->addRoom("j");
    plon::RoomRef active = g_app->addRoom("a");
    if (joining)
        joining->join("", "me", "M", 4, 12, nullptr);
    if (active) {
        active->join("", "me", "M", 4, 12, nullptr);
        g_app->OnReceived(1, "a", wexo::fuzz::kPlonJoinReply, sizeof wexo::fuzz::kPlonJoinReply - 1);
    }
    g_app->OnReceived(1, "j", data, static_cast<int32_t>(size));
    g_app->OnReceived(1, "a", data, static_cast<int32_t>(size));
    g_app->OnReceived(0, "a", data, static_cast<int32_t>(size));
    if (joining)
        joining->leave(-1);
    if (active)
        active->leave(-1);
    g_app->_onHeartBeat();
    return 0;
}
