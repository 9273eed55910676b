// Signalling texts through Plon_OnReceived to a room that is joining and to
// one that is active, and the same bytes as a nick and a title of Plon_Join3
// and a creation: every notification stays JSON our tree reads back as an
// object, and the rooms end in a reported state.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "client/plon.h"
#include "client/plon_app.h"
#include "fuzz/support/plon_fuzz.h"
#include "tests/support/still_tasks.h"

namespace {

int32_t onTcp(const char *, const void *, int32_t) { return 0; }
int32_t onUdp(const char *, const void *, int32_t, uint8_t) { return 0; }

plon::PlonApp &app() { return *static_cast<plon::PlonApp *>(Plon_GetContext()); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static wexo::test::StillTasks tasks;
    app().setTasks(&tasks);
    Plon_Initialize(nullptr, wexo::fuzz::plonEventMustBeJson, "fuzz");
    Plon_Config("sip:fuzz@x", nullptr, onTcp, onUdp);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const int32_t n = static_cast<int32_t>(size);
    Plon_Join3("j", "", "M", 4, 12, "me");
    Plon_Join3("a", "", "M", 4, 12, "me");
    Plon_OnReceived(1, "a", wexo::fuzz::kPlonJoinReply, sizeof wexo::fuzz::kPlonJoinReply - 1);
    Plon_OnReceived(1, "j", data, n);
    Plon_OnReceived(1, "a", data, n);
    Plon_OnReceived(0, "a", data, n);
    const std::string text(reinterpret_cast<const char *>(data), size);
    Plon_Join3("n", "", text.c_str(), 4, 12, "");
    app().CreateJoin(text.c_str(), "", text.c_str(), 4, 12, 0, text.c_str(), "");
    Plon_OnReceived(1, "c", wexo::fuzz::kPlonJoinReply, sizeof wexo::fuzz::kPlonJoinReply - 1);   // names the room being created
    Plon_Tell("a", text.c_str(), "s");
    for (const char *id : {"j", "a", "n", "c", plon::_CreatingRoomId})
        Plon_Leave(id, -1);
    app()._onHeartBeat();
    return 0;
}
