// The conference management proxy's codec against a general one, legs paired
// (bench/paired_legs.h): a startConference request written by the generated proxy (its call
// record with the copies, the version list, the arguments) and its reply read by the generated
// decoder (the bool, the reply map, the trailer), against msgpack-c++ packing the same fields
// and unpacking the same reply into standard containers (target: 1.5x).
#include <benchmark/benchmark.h>

#include "Common/Rpc.h"
#include "bench/paired_legs.h"
#include "ziz/Conf/PLONConfAgent.h"

#if __has_include(<msgpack.hpp>)
#include <msgpack.hpp>
#define WEXO_HAVE_MSGPACK 1
#endif

namespace {

using namespace Common;

// Keeps the request the proxy hands over; sends nothing.
class Capture : public ObjectAgent {
public:
    void ex_async(const Handle<AgentAsync>&, const String&, const Handle<OputStream>& out, const Handle<CallParams>&,
                  const Handle<Shared>&, const Handle<LogContext>&) override
    {
        last = out;
    }
    Handle<OputStream> last;
};

// A join's parameters and the service's reply, as the conference core sends and reads them.
const std::vector<std::pair<std::string, std::string>> kParams = {
    {"clientId", "u1-1234567"}, {"appId", "12"},          {"useNewVersion", "true"}, {"supportNewRelay", "true"},
    {"password", "123456"},     {"title", "Weekly sync"}, {"video", "1"},            {"capacity", "6"},
    {"viewmode", "1"},          {"nickname", "Alice"},
};
const std::vector<std::pair<std::string, std::string>> kReply = {
    {"ep", "#PlonRoom/room-4711:sarc -h arc@PlonRoom -p 103;"},
    {"messageType", "direct"},
    {"confId", "88123"},
    {"confUuid", "5f0c9a52-1e2d-4c1b-9d7e-3a1f0b2c4d5e"},
    {"roomId", "room-4711"},
};

constexpr int kBlock = 64, kRounds = 2001;

void BM_StartConferenceCodecPaired(benchmark::State& state)
{
#ifdef WEXO_HAVE_MSGPACK
    wexo::bench::PinnedToOneCpu pin;
    StrStrMap params, replyMap;
    std::map<std::string, std::string> stdParams, stdReply;
    for (auto& [k, v] : kParams) {
        params[k.c_str()] = v.c_str();
        stdParams[k] = v;
    }
    for (auto& [k, v] : kReply) {
        replyMap[k.c_str()] = v.c_str();
        stdReply[k] = v;
    }
    OputStreamPtr replyOut = OputStream::create(StreamData);
    replyOut->write(true);
    __write_StrStrMap(replyOut, replyMap);
    replyOut->write(String());
    const Stream replyBytes = replyOut->save();
    msgpack::sbuffer theirReply;
    msgpack::pack(theirReply, std::make_tuple(true, stdReply, std::string()));

    Handle<Capture> capture = new Capture;
    const Conf::PLONConfAgent proxy{Handle<ObjectAgent>(capture.get())};
    const Handle<AgentAsync> none;
    const String user = "u1-1234567", room = "room-4711";
    const std::string stdUser = "u1-1234567", stdRoom = "room-4711";
    auto generated = [&] {
        for (int i = 0; i < kBlock; ++i) {
            proxy.startConference_begin(none, user, 1, room, params);
            StrStrMap reply;
            if (!capture->last || !Conf::PLONConfAgent::startConference_end(0, IputStream::create(replyBytes), reply) ||
                reply.size() != kReply.size())
                return false;
        }
        return true;
    };
    auto msgpack = [&] {
        for (int i = 0; i < kBlock; ++i) {
            msgpack::sbuffer buf;
            msgpack::pack(buf, std::make_tuple(short(1), short(0), stdUser, 1, stdRoom, stdParams));
            msgpack::object_handle oh = msgpack::unpack(theirReply.data(), theirReply.size());
            std::tuple<bool, std::map<std::string, std::string>, std::string> reply;
            oh.get().convert(reply);
            if (buf.size() == 0 || !std::get<0>(reply) || std::get<1>(reply).size() != kReply.size())
                return false;
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 20, kRounds, wexo::bench::steadySeconds, generated, msgpack, "codec failed",
                               "generated_us", "msgpack_us", 1e6 / kBlock);
#else
    state.SkipWithError("msgpack-c++ is not installed");
#endif
}
BENCHMARK(BM_StartConferenceCodecPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
