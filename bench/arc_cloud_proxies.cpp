// The generated cloud proxies against what they replace, legs paired (bench/paired_legs.h):
// - a generated logoutSession round trip (record, version list, log context, decoder with its
//   reply processing) on a loopback "tcp" connection against ex_async of the same 17 bytes on
//   the same agent with a hand decode of the bool (target: 1.1x);
// - writing and reading a SwapCalls of 32 requests with the generated codecs against
//   msgpack-c++ packing and unpacking the same fields (target: 1.5x).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "Common/CommonI/ConnectionManagerI.h"
#include "Common/CommonI/StreamConnectionI.h"
#include "bench/paired_legs.h"
#include "bench/rpc_bench_app.h"
#include "tests/support/cloud/AccountPub1Mirror.h"

#if __has_include(<msgpack.hpp>)
#include <msgpack.hpp>
#define WEXO_HAVE_MSGPACK 1
#endif

namespace {

using namespace Common;

using App = wexo::bench::RpcBenchApp;

// Serves the far side's AccountEntry servant on every accepted connection.
class Accept : public NetReceiver {
public:
    explicit Accept(App& a) : app(a) {}
    Handle<NetReceiver> recvConnection(const Handle<NetSender>& sender) override
    {
        Handle<ConnectionI> c = app.conns->createConnection("tcp", false, false, -1);
        // addServer comes before connect so that the servant is in place when the first request
        // arrives. If any step fails, the empty handle tells the caller there is no receiver for
        // this connection.
        if (!c || !c->addServer("AccountEntry", servant.get()) || !c->connect(sender))
            return Handle<NetReceiver>();
        return c->getReceiver();
    }
    App& app;
    Handle<Account::mirror::AccountEntryRecorder> servant = new Account::mirror::AccountEntryRecorder;
};

// A callback that wakes the waiting thread at once.
class Wake : public AgentAsync {
public:
    void cmdResult(int r, const Handle<IputStream>& in, const Handle<Shared>&) override
    {
        std::lock_guard<std::mutex> g(mu);
        rslt = r;
        reply = in;
        done = true;
        // Notified with mu still held, so the waiting thread cannot leave wait() before this
        // method has finished with cv.
        cv.notify_one();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> g(mu);
        // The predicate covers a reply that came before the wait began. After 10 seconds without
        // one this returns false, and rslt and reply hold no answer. done is never reset, so a
        // Wake serves one call.
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return done; });
    }
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int rslt = -1;
    Handle<IputStream> reply;
};

constexpr int kCallBlock = 16, kCallRounds = 301;

void BM_LogoutSessionPaired(benchmark::State& state)
{
    App server("BenchCloud"), client("BenchClient");
    if (!server.conns || !client.conns) {
        state.SkipWithError("no application");
        return;
    }
    Handle<Accept> accept = new Accept(server);
    int port = 0;
    // Tries up to 50 ports in a row from a random start and stops at the first that gives a
    // listener. If 43100 and 43101 are taken, the third try listens on 43102, and port keeps that
    // number for the client.
    for (int p = 43000 + static_cast<int>(getRand(2000)), i = 0; i < 50 && !server.listener; ++i, ++p) {
        server.listener = server.app->getDriver()->listen("tcpp", "127.0.0.1", p, accept.get(), false);
        port = p;
    }
    Handle<ConnectionI> conn = client.conns->getConnection("tcp -h 127.0.0.1 -p " + String(port), true);
    Handle<ObjectAgent> agent = conn ? conn->createAgent("AccountEntry", true) : Handle<ObjectAgent>();
    if (!agent) {
        state.SkipWithError("no connection");
        return;
    }
    // Both legs reach the same servant, which records each call (a few thousand in a run).
    const Account::AccountEntryAgent proxy(agent);
    const String user = "u1", session = "s1";
    auto generated = [&] {
        for (int i = 0; i < kCallBlock; ++i) {
            // Calls go one at a time, each with a new Wake, so the leg times round trips and not
            // throughput.
            Handle<Wake> w = new Wake;
            proxy.logoutSession_begin(w.get(), user, session);
            if (!w->wait() || !Account::AccountEntryAgent::logoutSession_end(w->rslt, w->reply))
                return false;
        }
        return true;
    };
    auto byHand = [&] {
        for (int i = 0; i < kCallBlock; ++i) {
            Handle<Wake> w = new Wake;
            Handle<OputStream> out = OputStream::create(StreamData);
            // These writes must give the same bytes as the proxy's, so their order is fixed: the
            // shorts 1 and 0 first, then the user, then the session.
            out->write(static_cast<short>(1));
            out->write(static_cast<short>(0));
            out->write(user);
            out->write(session);
            agent->ex_async(w.get(), "logoutSession.AccountEntry.Account", out, Handle<CallParams>(), Handle<Shared>(),
                            Handle<LogContext>());
            bool result = false;
            // The order of the tests matters: the reply is read only after the wait succeeded with
            // result 0. result starts false, so the leg passes only if the reply carries true.
            if (!w->wait() || w->rslt != 0 || !w->reply->read(result) || !result)
                return false;
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 4, kCallRounds, wexo::bench::steadySeconds, generated, byHand, "call failed",
                               "generated_us", "by_hand_us", 1e6 / kCallBlock);
}
BENCHMARK(BM_LogoutSessionPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

// ------------------------------------------------------------------ SwapCalls codec

Account::SwapCalls batch()
{
    Account::SwapCalls b;
    b.senderEpoch = 0x5eed;
    b.senderNextId = 1200;
    b.senderMask = 0x7;
    b.ackEpoch = 0x1234;
    b.ackNextId = 77;
    b.ackMask = 0x3;
    for (int i = 0; i < 32; ++i) {
        // Ids run from 1000 to 1031 and operator[] adds an entry for each, giving the 32 requests
        // that both codec legs check for.
        Account::Request& r = b.requests[1000 + i];
        r.command = "echo.Echo.Test";
        // 48 bytes of the value i. For i = 0 they are all NUL, so the data has to travel with its
        // length and not as a C string.
        std::string data(48, static_cast<char>(i));
        r.data = Stream(data.data(), static_cast<int>(data.size()));
        r.params["id"] = "#Echo";
        r.params["seq"] = String(i);
    }
    return b;
}

#ifdef WEXO_HAVE_MSGPACK
struct MsgRequest {
    std::string command;
    // msgpack-c++ packs a vector of char as one binary block, not as an array of numbers.
    std::vector<char> data;
    std::map<std::string, std::string> params;
    MSGPACK_DEFINE(command, data, params);
};
struct MsgBatch {
    int senderEpoch = 0, senderNextId = 0, senderMask = 0, ackEpoch = 0, ackNextId = 0, ackMask = 0;
    std::map<int, MsgRequest> requests;
    std::map<int, std::pair<int, std::vector<char>>> replies;
    MSGPACK_DEFINE(senderEpoch, senderNextId, senderMask, ackEpoch, ackNextId, ackMask, requests, replies);
};

MsgBatch msgBatch(const Account::SwapCalls& b)
{
    MsgBatch m;
    m.senderEpoch = b.senderEpoch;
    m.senderNextId = b.senderNextId;
    m.senderMask = b.senderMask;
    m.ackEpoch = b.ackEpoch;
    m.ackNextId = b.ackNextId;
    m.ackMask = b.ackMask;
    for (auto& [id, r] : b.requests) {
        MsgRequest& q = m.requests[id];
        q.command = r.command.c_str();
        int len = 0;
        const unsigned char* p = r.data.getData(len);
        q.data.assign(p, p + len);
        for (auto& [k, v] : r.params)
            q.params[k.c_str()] = v.c_str();
    }
    return m;
}
#endif

// A timed leg is 64 write-and-read passes, and the factor 1e6 / 64 turns its seconds into
// microseconds per pass: a leg of 0.00064 s is 10 us a pass.
constexpr int kCodecBlock = 64, kCodecRounds = 2001;

void BM_SwapCallsCodecPaired(benchmark::State& state)
{
#ifdef WEXO_HAVE_MSGPACK
    // A named local, so that it lives until the legs have run; an unnamed temporary would be
    // destroyed at the end of this statement.
    wexo::bench::PinnedToOneCpu pin;
    const Account::SwapCalls ours = batch();
    const MsgBatch theirs = msgBatch(ours);
    auto generated = [&] {
        for (int i = 0; i < kCodecBlock; ++i) {
            OputStreamPtr out = OputStream::create(StreamData);
            Account::__write_SwapCalls(out, ours);
            Account::SwapCalls back;
            Account::__read_SwapCalls(IputStream::create(out->save()), back);
            if (back.requests.size() != 32)
                return false;
        }
        return true;
    };
    // The lambda's name does not hide the library's namespace in its body, because lookup of a
    // name before :: ignores variables.
    auto msgpack = [&] {
        for (int i = 0; i < kCodecBlock; ++i) {
            msgpack::sbuffer buf;
            msgpack::pack(buf, theirs);
            msgpack::object_handle oh = msgpack::unpack(buf.data(), buf.size());
            MsgBatch back;
            oh.get().convert(back);
            if (back.requests.size() != 32)
                return false;
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 20, kCodecRounds, wexo::bench::steadySeconds, generated, msgpack, "codec failed",
                               "generated_us", "msgpack_us", 1e6 / kCodecBlock);
#else
    // Without the library the benchmark stays registered and reports this error, so its absence
    // shows in the results.
    state.SkipWithError("msgpack-c++ is not installed");
#endif
}
BENCHMARK(BM_SwapCallsCodecPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
