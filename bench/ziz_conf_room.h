// The conference benchmarks' joined room: alice in a room of the room service's engine through
// the room client (the media client's double), with members added at the engine, the
// conference's member table filled by the room client's events. Once joined, the room
// client's requests are taken and dropped, so a benchmark times building them only.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/plon.h"
#include "tests/support/cloud/room/room_engine.h"
#include "tests/support/tvm_double/tvm_double.h"
#include "ziz/ziz_conf_core.h"
#include "zos/zos_cfg.h"
#include "zos/zos_sys.h"

namespace ziz_bench_room {

struct State {
    wexo::test::RoomEngine engine;
    std::mutex mu;
    std::deque<wexo::test::RoomEngine::Reply> queue;
    std::atomic<bool> joined{false};
};
inline State &state()
{
    static State *s = new State;
    return *s;
}

inline int32_t onTcp(const char *roomId, const void *data, int32_t length)
{
    State &s = state();
    if (s.joined.load())
        return 0;
    const std::string text(static_cast<const char *>(data), static_cast<size_t>(length));
    std::lock_guard<std::mutex> l(s.mu);
    for (auto &r : s.engine.handle(roomId, text, "alice"))
        if (r.to.empty() || r.to == "alice")
            s.queue.push_back(r);
    return 0;
}
inline int32_t onUdp(const char *, const void *, int32_t, uint8_t) { return 0; }

// The OS layer started without log output, and the conference manager; false when either fails.
inline bool quietStart()
{
    Zos_CfgSetLogDisp([](const char *) {});
    Zos_CfgSetPrintDisp([](const char *) {});
    Zos_CfgSetLogFileEnable(0);
    return Zos_SysInit() == 0 && Pirol::ZizConfMgr::Locate().Init() == 0;
}

// The conference of alice in `roomId` once every member (id, role) is in its table; its id, or
// ZIZ_CONF_ID_NONE. The manager must be initialised; call once per process.
inline ZizConfId join(const std::string &roomId, const std::vector<std::pair<std::string, int>> &members)
{
    static wexo::test::TvmDouble tvm;
    State &s = state();
    if (Plon_Initialize(nullptr, Ziz_ConfOnPlonEvent, "bench") != 0 ||
        Plon_Config("sip:alice@example.org", nullptr, onTcp, onUdp) != 0)
        return ZIZ_CONF_ID_NONE;
    Pirol::ZizConfPtr c = Pirol::ZizConfMgr::Locate().GetConf();
    if (!c)
        return ZIZ_CONF_ID_NONE;
    c->setRoomId(roomId);
    s.engine.open(roomId, "", "");
    for (const auto &[id, role] : members)
        s.engine.addActor(roomId, id, id, role, 12);
    Plon_Join3(roomId.c_str(), "", "Alice", 4, 12, "alice");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (c->members().size() < members.size() + 1) {
        std::deque<wexo::test::RoomEngine::Reply> batch;
        {
            std::lock_guard<std::mutex> l(s.mu);
            batch.swap(s.queue);
        }
        for (const auto &r : batch)
            Plon_OnReceived(1, r.roomId.c_str(), r.text.data(), static_cast<int32_t>(r.text.size()));
        if (std::chrono::steady_clock::now() > end)
            return ZIZ_CONF_ID_NONE;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    s.joined = true;
    return c->id();
}

} // namespace ziz_bench_room
