// The statistics JSON and the realtime statistics service beside yardsticks.
// handleMediaData over a local and 16 remote actors with video on the engine
// double (log off) against RapidJSON's Writer writing the same members and
// values (target: at most 2 times). One service request and its reply over
// ipc against a bare libzmq REP echo of a reply of the same size (local and
// 3 remote actors; target: at most 1.5 times). Paired legs in alternating
// blocks on one CPU.
#include "bench/paired_legs.h"
#include "client/media/actor_list.h"
#include "tests/support/mme_double/mme_double.h"

#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>
#include <zmq.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRounds = 101;

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

template <typename T> void value(Writer &w, const char *key, T v)
{
    char b[32];
    const auto e = std::is_floating_point_v<T>
                       ? std::to_chars(b, b + sizeof b, static_cast<double>(v), std::chars_format::general, 6)
                       : std::to_chars(b, b + sizeof b, v);
    w.Key(key);
    w.String(b, static_cast<rapidjson::SizeType>(e.ptr - b));
}

// The same document as handleDataToJson at level 0.
void theirs(Writer &w, const std::vector<std::string> &ids, const tvmc::MediaRealTimeData &r)
{
    w.StartObject();
    w.Key("PlonEvent"), w.Int(13), w.Key("PlonRoomId"), w.String("room"), w.Key("localActor"), w.String("me");
    for (const char *k : {"sendBWE", "recvBWE", "sendBr", "recvBr", "sendJitter", "recvJitter", "sendLossRate",
                          "recvLossRate", "sendCumuLoss", "recvCumuLoss", "encodeTime", "rtt", "audioSendBr",
                          "videoSendBr"})
        value(w, k, r.sendBr);
    value(w, "audioLevel", r.audioLevel);
    w.Key("event"), w.String("");
    w.Key("remoteactor"), w.StartArray();
    for (const std::string &id : ids) {
        w.StartObject();
        w.Key("actorId"), w.String(id.c_str(), static_cast<rapidjson::SizeType>(id.size()));
        value(w, "audioTmos", r.audioTmos), value(w, "audioTmosType", r.audioTmosType);
        value(w, "videoTmos", r.videoTmos), value(w, "videoTmosType", r.videoTmosType);
        value(w, "videoPmos", r.videoPmos);
        w.Key("screen"), w.StartObject(), w.EndObject();
        for (const char *k : {"audioRecvBr", "videoRecvBr", "videoRenderFPS", "videoSubW", "videoSubH", "videoRecvW",
                              "videoRecvH"})
            value(w, k, r.videoRecvBr);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
}

struct Room {
    explicit Room(int remotes)
    {
        dbl.reset();
        dbl.install();
        dbl.setLogging(false);
        streams.init(&profile, nullptr, nullptr, nullptr, nullptr, nullptr);
        local->SetStreamManager(&streams);
        local->SetMediaProfile(&profile);
        local->update("room", 1, false, false);
        list.AddActor("me", tvmc::ActorPtr(local.get()));
        for (int i = 0; i < remotes; ++i) {
            ids.push_back("r" + std::to_string(100 + i));
            tvmc::RemoteActorPtr r = list.AddActor(ids.back());
            r->SetStreamManager(&streams);
            r->SetMediaProfile(&profile);
            r->update("room", 2 + i, false, true);
            r->Subscribe(2, 0, 5, false);
        }
    }
    ~Room()
    {
        list.Clear();
        local->Clear();
        streams.fin();
        tvmc::StreamManager::term();
        dbl.setLogging(true);
        dbl.uninstall();
    }
    wexo::test::MmeDouble &dbl = wexo::test::MmeDouble::instance();
    plon::MediaProfile profile;
    tvmc::StreamManager streams;
    fenra::_SharedPtr<tvmc::LocalActor> local = fenra::_SharedPtr<tvmc::LocalActor>::adopt(new tvmc::LocalActor("me"));
    tvmc::ActorList list;
    std::vector<std::string> ids;
};

void BM_StatsJsonPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Room room(16);
    room.list.setStatsParam(true, 1, 0, "");
    room.list.handleMediaData();
    const tvmc::MediaRealTimeData zero{};
    {
        rapidjson::StringBuffer check;
        Writer w(check);
        theirs(w, room.ids, zero);
        if (room.list.GetJsonStats() != check.GetString()) {
            state.SkipWithError("the two texts differ");
            return;
        }
    }
    constexpr int kBlock = 200;
    size_t sink = 0;
    auto ours = [&] {
        for (int i = 0; i < kBlock; ++i)
            room.list.handleMediaData();
        sink += room.list.GetJsonStats().size();
        return true;
    };
    auto rapid = [&] {
        for (int i = 0; i < kBlock; ++i) {
            rapidjson::StringBuffer b;
            Writer w(b);
            theirs(w, room.ids, zero);
            sink += b.GetSize();
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ours, rapid, "leg failed", "ours_ns",
                               "rapidjson_ns", 1e9 / kBlock);
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_StatsJsonPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StatsServicePaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Room room(3);
    const std::string dir = "/tmp/wexo-bench-stats-" + std::to_string(getpid());
    const std::string ours = "ipc://" + dir + "-service", echo = "ipc://" + dir + "-echo";
    room.list.setStatsParam(true, 1, 0, ours);
    void *ctx = zmq_ctx_new();
    void *a = zmq_socket(ctx, ZMQ_REQ), *b = zmq_socket(ctx, ZMQ_REQ);
    const int wait = 3000;
    zmq_setsockopt(a, ZMQ_RCVTIMEO, &wait, sizeof wait);
    zmq_setsockopt(b, ZMQ_RCVTIMEO, &wait, sizeof wait);
    while (room.list.BoundEndpoint().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    zmq_connect(a, ours.c_str());
    // The echo answers what the service answers once its first fetch is past.
    std::vector<char> in(65536);
    std::string reply;
    for (int i = 0; i < 2; ++i) {
        zmq_send(a, "q", 1, 0);
        const int n = zmq_recv(a, in.data(), in.size(), 0);
        reply.assign(in.data(), n > 0 ? static_cast<size_t>(n) : 0);
    }
    void *rep = zmq_socket(ctx, ZMQ_REP);
    zmq_bind(rep, echo.c_str());
    std::thread echoer([&] {
        char request[16];
        while (zmq_recv(rep, request, sizeof request, 0) >= 0)
            if (std::memcmp(request, "stop", 4) == 0 || zmq_send(rep, reply.data(), reply.size(), 0) < 0)
                break;
    });
    zmq_connect(b, echo.c_str());
    constexpr int kBlock = 50;
    auto ask = [&](void *s) {
        for (int i = 0; i < kBlock; ++i) {
            if (zmq_send(s, "q", 1, 0) != 1) {
                std::fprintf(stderr, "send: %s\n", zmq_strerror(zmq_errno()));
                return false;
            }
            const int n = zmq_recv(s, in.data(), in.size(), 0);
            if (n < static_cast<int>(reply.size()) - 8) {
                std::fprintf(stderr, "%s: %d of %zu (%s)\n", s == a ? "service" : "echo", n, reply.size(),
                             zmq_strerror(zmq_errno()));
                return false;
            }
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, [&] { return ask(a); },
                               [&] { return ask(b); }, "no reply", "service_ns", "echo_ns", 1e9 / kBlock);
    zmq_send(b, "stop", 4, 0);
    echoer.join();
    zmq_close(a);
    zmq_close(b);
    zmq_close(rep);
    zmq_ctx_term(ctx);
    room.list.Clear();
}
BENCHMARK(BM_StatsServicePaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
