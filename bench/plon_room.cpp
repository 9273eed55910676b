// The room protocol's texts against RapidJSON on the same texts: the join
// request and the joined notification of 50 actors written (RapidJSON's
// Writer giving byte-identical text), and a join reply of 50 actors read into
// the room's records (RapidJSON's Document parse and walk). Paired legs in
// alternating blocks on one CPU (the ratio in one run); target: ours at most
// 2 times RapidJSON in each. Beside them a leave reply through the
// application object's OnReceived to its notification against json_o::from
// of the same text alone (target 1.5); the reply is a failing one, which is
// reported without a request outstanding, so the leg needs no set-up.
#include "bench/paired_legs.h"
#include "client/plon_app.h"
#include "client/plon_protocol.h"
#include "tests/support/still_tasks.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

namespace {

constexpr int kRounds = 101;

protocol::RoomInfo room()
{
    protocol::RoomInfo r;
    r.title = "Weekly sync";
    r.password = "pw";
    r.mode = 4;
    r.screen = "a07";
    r.data = "notes";
    return r;
}

protocol::ActorMap actors()
{
    protocol::ActorMap m;
    for (int i = 0; i < 50; ++i) {
        protocol::ActorInfo &a = m["a" + std::to_string(100 + i)];
        a.nick = "Member " + std::to_string(i);
        a.role = 6;
        a.state = 12;
        a.index = i + 1;
    }
    return m;
}

std::string joinReply()
{
    std::string s = R"({"rep":"join","ret":"t","room":{"title":"Weekly sync","psswrd":"pw","screen":"","dat":"d",)"
                    R"("mode":4,"hto":60,"hnf":20},"actor":{)";
    for (int i = 0; i < 50; ++i)
        s += std::string(i ? "," : "") + "\"a" + std::to_string(100 + i) + "\":{\"nick\":\"Member " +
             std::to_string(i) + "\",\"role\":6,\"state\":12,\"idx\":" + std::to_string(i + 1) + "}";
    s += R"(},"srtp":{"aud":"abcdefghijabcdefghijabcdefghij","vid":"v","scr":"s"},"media":{"mdver":"2.0"}})";
    return s;
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void theirJoin(Writer &w, const protocol::RoomInfo &r, const protocol::ActorInfo &a, const std::string &id)
{
    w.StartObject();
    w.Key("req"), w.String("join"), w.Key("ver"), w.Int(2);
    w.Key("room"), w.StartObject();
    w.Key("title"), w.String(r.title.c_str()), w.Key("psswrd"), w.String(r.password.c_str());
    w.Key("hto"), w.Int(r.heartTimeout), w.Key("hnf"), w.Int(r.heartInterval), w.Key("mode"), w.Uint(r.mode);
    w.EndObject();
    w.Key("actor"), w.StartObject(), w.Key(id.c_str()), w.StartObject();
    w.Key("nick"), w.String(a.nick.c_str()), w.Key("role"), w.Uint(a.role), w.Key("state"), w.Uint(a.state);
    w.Key("sdkver"), w.String(a.sdkVersion.c_str());
    w.EndObject(), w.EndObject();
    w.Key("media"), w.StartObject(), w.Key("mdver"), w.String("2.0"), w.Key("vidbr"), w.Int(800);
    w.Key("maxmem"), w.Int(16), w.Key("pvcdc"), w.String("H264"), w.EndObject();
    w.EndObject();
}

void theirJoined(Writer &w, const std::string &roomId, const protocol::RoomInfo &r, const protocol::ActorMap &m)
{
    w.StartObject();
    w.Key("PlonEvent"), w.Int(2), w.Key("PlonRoomId"), w.String(roomId.c_str());
    w.Key("PlonRoom"), w.StartObject();
    w.Key("PlonRoomMode"), w.Uint(r.mode), w.Key("PlonRoomTitle"), w.String(r.title.c_str());
    w.Key("PlonRoomPassword"), w.String(r.password.c_str()), w.Key("PlonRoomScreen"), w.String(r.screen.c_str());
    w.Key("PlonRoomData"), w.String(r.data.c_str());
    w.EndObject();
    w.Key("PlonActor"), w.StartObject();
    for (const auto &[id, a] : m) {
        w.Key(id.c_str()), w.StartObject();
        w.Key("PlonActorNick"), w.String(a.nick.c_str()), w.Key("PlonActorRoles"), w.Uint(a.role);
        w.Key("PlonActorStates"), w.Uint(a.state);
        w.EndObject();
    }
    w.EndObject();
    w.Key("PlonVideoQualityGrade"), w.Int(3), w.Key("PlonVideoSizeDetail"), w.String("640x360");
    w.EndObject();
}

void BM_JoinRequestPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    const protocol::RoomInfo r = room();
    protocol::ActorInfo a;
    a.nick = "Alice";
    a.role = 6;
    a.state = 12;
    a.sdkVersion = "sdk-1.2.3";
    protocol::MediaProfileInfo media;
    media.mediaVersion = "2.0";
    media.videoBitrate = 800;
    media.maxActors = 16;
    media.videoCodec = "H264";
    rapidjson::StringBuffer check;
    Writer cw(check);
    theirJoin(cw, r, a, "alice");
    if (protocol::requestJoin("alice", true, r, a, media) != check.GetString()) {
        state.SkipWithError("the two texts differ");
        return;
    }
    constexpr int kBlock = 500;
    size_t sink = 0;
    auto ours = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink += protocol::requestJoin("alice", true, r, a, media).size();
        return true;
    };
    auto theirs = [&] {
        for (int i = 0; i < kBlock; ++i) {
            rapidjson::StringBuffer b;
            Writer w(b);
            theirJoin(w, r, a, "alice");
            sink += b.GetSize();
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ours, theirs, "write failed",
                               "ours_ns", "rapidjson_ns", 1e9 / kBlock);
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_JoinRequestPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_JoinedNotificationPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    const protocol::RoomInfo r = room();
    const protocol::ActorMap m = actors();
    rapidjson::StringBuffer check;
    Writer cw(check);
    theirJoined(cw, "r1", r, m);
    if (protocol::notifySuccess(2, "r1", protocol::notifyJoin(r, m, 3, "640x360")) != check.GetString()) {
        state.SkipWithError("the two texts differ");
        return;
    }
    constexpr int kBlock = 100;
    size_t sink = 0;
    auto ours = [&] {
        for (int i = 0; i < kBlock; ++i)
            sink += protocol::notifySuccess(2, "r1", protocol::notifyJoin(r, m, 3, "640x360")).size();
        return true;
    };
    auto theirs = [&] {
        for (int i = 0; i < kBlock; ++i) {
            rapidjson::StringBuffer b;
            Writer w(b);
            theirJoined(w, "r1", r, m);
            sink += b.GetSize();
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ours, theirs, "write failed",
                               "ours_ns", "rapidjson_ns", 1e9 / kBlock);
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_JoinedNotificationPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_JoinReplyReadPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    const std::string text = joinReply();
    constexpr int kBlock = 100;
    size_t sink = 0;
    auto ours = [&] {
        for (int i = 0; i < kBlock; ++i) {
            plon::json_o v;
            if (!v.from(text))
                return false;
            protocol::RoomInfo r;
            protocol::ActorMap m;
            if (protocol::parseJoinReply(v, r, m))
                return false;
            sink += m.size();
        }
        return true;
    };
    auto theirs = [&] {
        for (int i = 0; i < kBlock; ++i) {
            rapidjson::Document d;
            d.Parse(text.c_str(), text.size());
            if (d.HasParseError() || !d["room"].IsObject() || !d["actor"].IsObject() || !d["srtp"].IsObject())
                return false;
            protocol::RoomInfo r;
            const auto &room = d["room"];
            r.title = room["title"].GetString();
            r.password = room["psswrd"].GetString();
            r.mode = room["mode"].GetUint();
            protocol::ActorMap m;
            for (auto it = d["actor"].MemberBegin(); it != d["actor"].MemberEnd(); ++it) {
                protocol::ActorInfo &a = m[it->name.GetString()];
                a.nick = it->value["nick"].GetString();
                a.role = it->value["role"].GetUint();
                a.state = it->value["state"].GetUint();
                a.index = it->value["idx"].GetInt();
            }
            r.audioKey = d["srtp"]["aud"].GetString();
            sink += m.size();
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ours, theirs, "read failed",
                               "ours_ns", "rapidjson_ns", 1e9 / kBlock);
    state.counters["bytes"] = double(text.size());
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_JoinReplyReadPaired)->Unit(benchmark::kMillisecond)->Iterations(1);


size_t g_notified = 0;

void BM_LeaveReplyToNotificationPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    wexo::test::StillTasks tasks;
    plon::PlonApp app;
    app.setTasks(&tasks);
    app.Initialize(nullptr, [](int32_t, int32_t, const char *, int32_t length) { g_notified += size_t(length); },
                   nullptr);
    app.Config("sip:bench@x", nullptr, [](const char *, const void *, int32_t) { return 0; },
               [](const char *, const void *, int32_t, uint8_t) { return 0; }, nullptr);
    plon::RoomRef room = app.addRoom("r1");
    const std::string text = R"({"rep":"leave","ret":"f","reason":"over"})";
    constexpr int kBlock = 1000;
    size_t sink = 0;
    auto ours = [&] {
        const size_t before = g_notified;
        for (int i = 0; i < kBlock; ++i)
            app.OnReceived(1, "r1", text.data(), int32_t(text.size()));
        return g_notified > before;
    };
    auto theirs = [&] {
        for (int i = 0; i < kBlock; ++i) {
            plon::json_o v;
            sink += size_t(v.from(text));
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ours, theirs, "no notification",
                               "ours_ns", "json_o_from_ns", 1e9 / kBlock);
    benchmark::DoNotOptimize(sink);
    app.Terminate();
}
BENCHMARK(BM_LeaveReplyToNotificationPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
