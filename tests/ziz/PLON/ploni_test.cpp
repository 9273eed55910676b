// wexo:sanitize
// The room carrier's client side: what the service pushes to the
// "RoomSignalClient" servant reaches the room client as received signalling.
#include "ziz/PLON/RoomSignalClientI.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "client/plon_app.h"
#include "tests/support/still_tasks.h"

namespace ploni_test {

std::mutex g_mu;
std::vector<std::string> g_sent, g_events;

int32_t onTcp(const char *, const void *data, int32_t length)
{
    std::lock_guard<std::mutex> l(g_mu);
    g_sent.emplace_back(static_cast<const char *>(data), static_cast<size_t>(length));
    return 0;
}
int32_t onUdp(const char *, const void *, int32_t, uint8_t) { return 0; }
void onEvent(int32_t, int32_t, const char *json, int32_t length)
{
    std::lock_guard<std::mutex> l(g_mu);
    g_events.emplace_back(json, static_cast<size_t>(length));
}

TEST(PloniCarrier, PushReachesTheRoomAndRoomObjectsAreNamed)
{
    // Ids an object id would split stay one name.
    for (const auto &[id, object] : std::vector<std::pair<std::string, std::string>>{
             {"r1", "#PlonRoom/r1"},
             {"a@b", "#PlonRoom/<a@b>"},
             {"x/y:z", "#PlonRoom/<x/y:z>"},
             {" r ", "#PlonRoom/< r >"},
             {"<a>\\{", "#PlonRoom/<\\<a\\>\\\\\\{>"}})
        EXPECT_EQ(std::string(PLON::RoomSignalClientI::roomObject(id.c_str()).c_str()), object) << id;
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_sent.clear();
        g_events.clear();
    }
    wexo::test::StillTasks tasks;
    plon::PlonApp app;
    struct Restore {
        plon::PlonApp &app;
        plon::PlonApp *before;
        ~Restore()
        {
            app.Terminate();
            plon::_contex = before;
        }
    } restore{app, plon::_contex.exchange(&app)};
    app.setTasks(&tasks);
    ASSERT_EQ(app.Initialize(nullptr, onEvent, "sdk"), 0);
    ASSERT_EQ(app.Config("sip:me@x", nullptr, onTcp, onUdp, nullptr), 0);
    app.Join("r1", "", "Me", 4, 12, "me", "");
    ASSERT_EQ(g_sent.size(), 1u);
    PLON::RoomSignalClientI servant;
    const std::string reply = R"({"rep":"join","ret":"t","room":{"title":"T"},"actor":{"me":{"role":6,"state":12,"idx":1}},)"
                              R"("srtp":{"aud":"a","vid":"v","scr":"s"},"media":{"mdver":"2.0"}})";
    EXPECT_TRUE(servant.push(::Common::Handle<::Common::ServerCall>(), "r1",
                             ::Common::String(reply.data(), static_cast<int>(reply.size()))));
    plon::RoomRef room = app.getRoom("r1");
    ASSERT_TRUE(room);
    EXPECT_TRUE(room->active());
    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events.back().rfind("{\"PlonEvent\":2,\"PlonRoomId\":\"r1\"", 0), 0u) << g_events.back();
}

} // namespace ploni_test
