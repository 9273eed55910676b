// Messages to an active room that has actors, the input standing as a whole
// message and as the body of each kind of message; and the input as the
// attribute text of set actors and set room. Every notification must be JSON
// our tree reads back, and every request permit must come back.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "client/plon_app.h"
#include "fuzz/support/plon_fuzz.h"
#include "tests/support/still_tasks.h"

namespace {

plon::PlonApp *g_app = nullptr;

int32_t onTcp(const char *, const void *, int32_t) { return 0; }
int32_t onUdp(const char *, const void *, int32_t, uint8_t) { return 0; }

void setActors(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    g_app->SetActors("a", 0, nullptr, format, ap);
    va_end(ap);
}

void setRoom(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    g_app->SetRoom("a", format, ap);
    va_end(ap);
}

void deliver(const std::string &text) { g_app->OnReceived(1, "a", text.data(), static_cast<int32_t>(text.size())); }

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
    if (size > (1u << 16))
        return 0;
    const std::string input(reinterpret_cast<const char *>(data), size);
    plon::RoomRef room = g_app->addRoom("a");
    if (!room)
        return 0;
    room->join("", "me", "M", 4, 12, nullptr);
    g_app->OnReceived(1, "a", wexo::fuzz::kPlonJoinReply, sizeof wexo::fuzz::kPlonJoinReply - 1);
    deliver(input);
    static const char *const kinds[][2] = {{"join", "actor"}, {"leave", "actor"}, {"chat", "chat"},
                                           {"room", "room"},  {"actor", "actor"}, {"focus", "render"}};
    for (const auto &k : kinds)
        deliver(std::string("{\"pub\":\"") + k[0] + "\",\"" + k[1] + "\":" + input + "}");
    const std::string text = input.substr(0, input.find('\0'));
    setActors("%s", text.c_str());
    deliver(R"({"rep":"actor","ret":"t"})");
    setRoom("%s", text.c_str());
    deliver(R"({"rep":"room","ret":"t"})");
    if (plon::RoomRef still = g_app->getRoom("a")) {
        if (still->waiting())
            __builtin_trap();   // a permit that never came back
        still->leave(-1);
    }
    room->leave(-1);
    g_app->_onHeartBeat();
    return 0;
}
