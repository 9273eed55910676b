// The conference core beside what it stands for: FindConf on a table of 64 conferences from 8
// threads against a std::shared_mutex over a std::unordered_map of shared pointers (the same
// look-up with a counted handle out), and a room join from Ziz_ConfJoinRoom to its join-ok
// notification against three echo calls through the same session's exchange, one after the
// other, on one local cloud service through its router (in process). Leaves are outside the
// timing. Beside them a room query (query2) from Ziz_ConfQueryRoom to its notification on the
// UI task against one echo call.
#include <benchmark/benchmark.h>

#include "bench/ziz_conf_yardstick.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "arc/Client/arc_ac.h"
#include "mme/mme_util.h"
#include "mme/mvcw.h"
#include "mme/mvdw_engine.h"
#include "mme/mvdw_vie.h"
#include "tests/support/cloud/ChannelMirror.h"
#include "tests/support/cloud/PLONEMirror.h"
#include "tools/ui_events.h"
#include "tests/support/cloud/cloud_service.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_evnt.h"
#include "zos/zos_sys.h"

namespace {

const char kPassword[] = "bench-pass-1";

// ------------------------------------------------------------------ look-ups

std::vector<ZizConfId> &ids()
{
    // Allocated once and never deleted, so the list stays valid for any thread that still reads it
    // while the process exits.
    static std::vector<ZizConfId> *v = new std::vector<ZizConfId>;
    return *v;
}

// Declared ahead because table() needs the client, while its definition further down depends on
// the service and the event loop.
bool client();

// The started client's table, with 64 conferences beside whatever the joins make.
bool table()
{
    // A function-local static runs its setup once even when the 8 benchmark threads arrive
    // together: one runs it, the others wait. The result is kept too, so a failed start isn't
    // tried again.
    static bool ready = [] {
        if (!client())
            return false;
        // The count goes with the "& 63" mask in BM_FindConf; a smaller table would let the mask
        // index past its end.
        for (int i = 0; i < 64; ++i)
            ids().push_back(Pirol::ZizConfMgr::Locate().GetConf()->id());
        return true;
    }();
    return ready;
}

void BM_FindConf(benchmark::State &state)
{
    if (!table()) {
        state.SkipWithError("no table");
        return;
    }
    Pirol::ZizConfMgr &m = Pirol::ZizConfMgr::Locate();
    // Threads start 7 ids apart (thread 0 at 0, thread 7 at 49), so they don't walk the table from
    // the same entry.
    size_t i = static_cast<size_t>(state.thread_index()) * 7;
    for (auto _ : state) {
        // The mask wraps the running index: thread 7 reads ids 49 to 63, then goes on at 0. The
        // handle dies at the end of the iteration, so its release is timed along with the look-up.
        Pirol::ZizConfPtr c = m.FindConf(ids()[i++ & 63]);
        benchmark::DoNotOptimize(c.get());
    }
}
BENCHMARK(BM_FindConf)->Threads(8)->UseRealTime();

void BM_SharedMutexMap(benchmark::State &state)
{
    if (!table()) {
        state.SkipWithError("no table");
        return;
    }
    zizConfSharedMutexLookups(state, ids(), [](const std::shared_ptr<ZizConfPlain> &c) { return c.get(); });
}
BENCHMARK(BM_SharedMutexMap)->Threads(8)->UseRealTime();

// ------------------------------------------------------------------ joins

std::atomic<int> g_loginOk{0}, g_provisioned{0}, g_joinOk{0}, g_left{0}, g_queried{0};

// Turns notifications into counters that drive() can wait on. Names outside this list are ignored,
// and the result is 0 in either case.
int notify(const char *name, unsigned long, const char *)
{
    const std::string n = name;
    if (n == ZIZ_NTFN_LOGIN_OK)
        ++g_loginOk;
    else if (n == ZIZ_NTFN_PROVISION_OK)
        ++g_provisioned;
    else if (n == ZIZ_CONF_NTFN_JOIN_OK)
        ++g_joinOk;
    else if (n == ZIZ_CONF_NTFN_DID_LEAVE)
        ++g_left;
    else if (n == "ZizConfQueryOkNotification")
        ++g_queried;
    return 0;
}

// Handles client events on the calling thread until the counter has gone past `from`. Callers read
// the counter before they start the operation: with 4 read beforehand, the fifth notification ends
// the wait, even if it was counted before drive() was entered.
bool drive(std::atomic<int> &counter, int from)
{
    // One deadline covers the whole wait; events that don't move the counter don't extend it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (counter.load() <= from) {
        ST_ZOS_EVNT *e = wexo::tools::UiEvents::instance().next(end);
        if (!e)
            return false;
        Ziz_CliDrive(e);
    }
    return true;
}

class QuietVie : public MvdwVie {
public:
    QuietVie() { m_bDouble = true; }
    // Answers whatever call it is given with result 0 and reports it as handled, without looking
    // at the name or the arguments.
    bool Intercept(const char *, const std::string &, int *r) override
    {
        *r = 0;
        return true;
    }
};

// The channel entry: a room instance for every create, its room open with the map's password.
class Entry : public Channel::mirror::ChannelRecorder {
public:
    explicit Entry(wexo::test::RoomEngine &engine) : _engine(engine) {}
    void create_begin(const Common::Handle<Common::ServerCall> &call, const Common::String &roomId,
                      const Common::StrStrMap &params) override
    {
        auto pw = params.find("password");
        // A room that is already open is kept as it is, so the password of the first create stays
        // in force and later creates of the same id only get the answer below.
        if (!_engine.hasRoom(roomId.c_str()))
            _engine.open(roomId.c_str(), "", pw == params.end() ? "" : pw->second.c_str());
        Common::StrStrMap attrs;
        attrs["roomId"] = roomId;
        attrs["confNum"] = "10000001";
        // The reply is sent before this method returns. For room "bench" the object id is
        // "#PlonRoom/bench", the same form roomEntry() puts in its description.
        create_end(call, true, (std::string("#PlonRoom/") + roomId.c_str()).c_str(), attrs);
    }

private:
    // Held by reference, so the service that owns the engine has to outlive this entry.
    wexo::test::RoomEngine &_engine;
};

// The channel entry's two interfaces on one object: rooms created, and the room entry's queries
// answered with one room's description.
class BothEntries : public Common::ObjectServer {
public:
    BothEntries(Common::Handle<Common::ObjectServer> channel, Common::Handle<Common::ObjectServer> rooms)
        : _channel(std::move(channel)), _rooms(std::move(rooms))
    {
    }
    bool __ex(const Common::Handle<Common::ServerCall> &call, const Common::String &cmd,
              const Common::IputStreamPtr &in) override
    {
        // The channel entry is asked first; the room entry sees the command only when the channel
        // entry returns false.
        return _channel->__ex(call, cmd, in) || _rooms->__ex(call, cmd, in);
    }

private:
    Common::Handle<Common::ObjectServer> _channel, _rooms;
};

Common::Handle<PLON::mirror::PLONERecorder> roomEntry()
{
    Common::Handle<PLON::mirror::PLONERecorder> r = new PLON::mirror::PLONERecorder;
    PLON::mirror::PLONERecorder::query2_out out;
    out.room = "bench";
    out.ploniId = "#PlonRoom/bench";
    out.roomParams["confNum"] = "10000001";
    out.roomParams["title"] = "bench";
    out.members.push_back("bob");
    r->query2_answer(out);
    return r;
}

cloudtest::CloudService &service()
{
    // Started on first use from client() and never deleted, which keeps the engine reference
    // inside Entry valid for the rest of the process.
    static cloudtest::CloudService *svc = [] {
        cloudtest::CloudConfig c;
        cloudtest::CloudAccount a;
        a.name = "alice";
        a.password = kPassword;
        c.accounts.push_back(a);
        auto *s = new cloudtest::CloudService(c, true);
        s->start(nullptr);
        // The name registered here has to match the one client() passes to
        // Ziz_ConfDbSetChannelEntry, or the client would look for its rooms under another name.
        s->addObject("#Channel", new BothEntries(new Entry(s->rooms().engine()), roomEntry().get()));
        return s;
    }();
    return *svc;
}

// alice's client, started and logged in, for the whole run.
bool client()
{
    static bool ready = [] {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal. Being static, it also outlives the lambda.
        static char dir[] = "/tmp/wexo-bench-conf-XXXXXX";
        if (!mkdtemp(dir))
            return false;
        if (!getenv("WEXO_BENCH_LOG")) {
            Zos_CfgSetLogDisp([](const char *) {});
            Zos_CfgSetPrintDisp([](const char *) {});
        }
        Zos_CfgSetLogFileEnable(0);
        Mme_CfgSetLogDir(dir);
        // Both engine makers are set before Ziz_CliInit, so the doubles are in place before any
        // client start-up code runs.
        Mvcw_SetEngineMaker([]() -> MvcwEngine * { return new MvcwEngine(); });
        Mvdw_SetEngineMaker([]() -> MvdwEngine * { return Mvdw_MakeVideoEngine(new QuietVie()); });
        // Events the client posts go to the UiEvents queue that drive() empties; they make no
        // progress unless some caller is inside drive().
        if (Ziz_CliInit(dir, wexo::tools::UiEvents::take) != 0)
            return false;
        Ziz_CliCbSetNotify(notify);
        if (Ziz_ProfCreateUser("alice") != 0 || Ziz_CliOpen("alice") != 0)
            return false;
        Ziz_UeDbSetIdTypeX("username");
        Ziz_UeDbSetUserName("alice");
        Ziz_UeDbSetPassword(kPassword);
        Ziz_UeDbSetAppKey(service().config().appKey.c_str());
        Ziz_UeDbSetNetwork(service().routerId().c_str());
        Ziz_UeDbSetChannelUid("alice");
        // Read before Ziz_CliStart, so a provision notification that comes quickly still counts as
        // new.
        const int p = g_provisioned.load();
        if (Ziz_CliStart() != 0 || !drive(g_provisioned, p))
            return false;
        Ziz_ConfDbSetChannelEntry("#Channel");
        const int ok = g_loginOk.load();
        // The wait begins only if the login request was accepted; a refused one fails at once and
        // not after 30 seconds.
        return Ziz_CliLogin(0, "0.0.0.0") == 0 && drive(g_loginOk, ok);
    }();
    return ready;
}

void BM_JoinToJoinOk(benchmark::State &state)
{
    if (!client()) {
        state.SkipWithError("no client");
        return;
    }
    for (auto _ : state) {
        // The baseline is taken before the join, so the join-ok of an earlier iteration can't end
        // this wait.
        const int ok = g_joinOk.load();
        const ZizConfId id = Ziz_ConfJoinRoom(0, "bench", 1, "Alice", 0, "");
        if (id < ZIZ_CONF_ID_BASE || id == ZIZ_CONF_ID_NONE || !drive(g_joinOk, ok)) {
            state.SkipWithError("no join");
            return;
        }
        // The clock stands still while the room is left. Waiting for the leave notification keeps
        // the leave from running into the next timed join of the same room.
        state.PauseTiming();
        const int left = g_left.load();
        Ziz_ConfLeave(id);
        drive(g_left, left);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_JoinToJoinOk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30)->Repetitions(3);

void BM_Query2ToNotification(benchmark::State &state)
{
    if (!client()) {
        state.SkipWithError("no client");
        return;
    }
    for (auto _ : state) {
        const int done = g_queried.load();
        if (Ziz_ConfQueryRoom(0, "bench", 1) != 0 || !drive(g_queried, done)) {
            state.SkipWithError("no query");
            return;
        }
    }
}
BENCHMARK(BM_Query2ToNotification)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100)->Repetitions(3);

// Carries one call's result to the waiting thread. `done` is never reset, so each call needs a new
// object.
class EchoWait : public Common::AgentAsync {
public:
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &, const Common::Handle<Common::Shared> &) override
    {
        std::lock_guard<std::mutex> g(mu);
        ok = rslt == 0;
        done = true;
        cv.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> l(mu);
        // The predicate covers an answer that arrives before the wait starts. A timeout and a
        // non-zero result both give false, but the latter returns at once.
        return cv.wait_for(l, std::chrono::seconds(30), [&] { return done; }) && ok;
    }
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, ok = false;
};

// `calls` echo calls, one after the other, per iteration.
void echoCalls(benchmark::State &state, int calls)
{
    if (!client()) {
        state.SkipWithError("no client");
        return;
    }
    Common::Handle<Client::Client> c = Arc_AcRetainClient();
    Common::Handle<Common::ObjectAgent> echo = c ? c->createAgent("#Echo", true) : Common::Handle<Common::ObjectAgent>();
    if (!echo) {
        state.SkipWithError("no echo");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < calls; ++i) {
            Common::Handle<Common::OputStream> out = Common::OputStream::create(Common::StreamData);
            out->write(static_cast<short>(1));
            out->write(static_cast<short>(0));
            const std::string payload = "echo";
            out->write(Common::Stream(payload.data(), static_cast<int>(payload.size())));
            Common::Handle<EchoWait> w = new EchoWait;
            echo->ex_async(w.get(), "echo.Echo.Cloud", out, Common::Handle<Common::CallParams>(),
                           Common::Handle<Common::Shared>(), Common::Handle<Common::LogContext>());
            // The next call goes out only after this answer is in, so an iteration with three
            // calls costs three full round trips, not one shared one.
            if (!w->wait()) {
                state.SkipWithError("no echo answer");
                return;
            }
        }
    }
}

void BM_ThreeEchoCalls(benchmark::State &state) { echoCalls(state, 3); }
BENCHMARK(BM_ThreeEchoCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30)->Repetitions(3);

// The yardstick of the room query.
void BM_EchoCall(benchmark::State &state) { echoCalls(state, 1); }
BENCHMARK(BM_EchoCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100)->Repetitions(3);

} // namespace
