// The client runtime's login and start beside what they wrap, against one local cloud service
// through its router (in process): a login from Ziz_CliLogin to its OK notification against the
// same account's login made on the login client alone (startConnect to StatusLogined), and
// Ziz_CliStart against the calls it starts made directly (new event index, Arc_AcOpen, the
// "MSF" task with its event entry, the modules' starts). Logouts and stops are outside the timing.
// The account layer: a registration query from Ziz_UeQueryAccountX to its notification on the UI
// task against the same getRegisterInfo made on the user-entry agent directly, and
// Ziz_UserParseUri against a floor of memchr scans and one allocation.
// Properties and relations: a Ziz_UeGetProperty round trip (request to its notification on the
// UI task) against getUserProps made on the "#User" agent directly (target: at most 1.3 times),
// and Ziz_UeIsValidRelation over 1,000 relations against a std::set look-up of the parsed pair
// in paired legs (target: at most 3 times).
#include "bench/paired_legs.h"
#include "bench/ziz_bench_client.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "arc/Client/Client/Client.h"
#include "arc/Client/arc.h"
#include "arc/Client/arc_ac.h"
#include "mme/mme_util.h"
#include "mme/mvcw.h"
#include "mme/mvdw_engine.h"
#include "mme/mvdw_vie.h"
#include "tests/support/cloud/cloud_service.h"
#include "ziz/User/UserAgent.h"
#include "ziz/User/UserEntryAgent.h"
#include "ziz/msf/msf.h"
#include "ziz/rsd/rsd.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ue/ziz_ue_uri.h"
#include "ziz/ue/ziz_ue_user.h"
#include "ziz/ziz.h"
#include "ziz/ziz_env.h"
#include "zos/zos_cfg.h"
#include "zos/zos_evnt.h"
#include "zos/zos_mem.h"
#include "zos/zos_mod.h"

namespace {

const char kPassword[] = "bench-pass-1";

// The UI task's events, run by the benchmark's thread.
std::mutex g_mu;
std::condition_variable g_cv;
std::deque<ST_ZOS_EVNT *> g_events;
std::atomic<int> g_loginOk{0}, g_logout{0}, g_provisioned{0}, g_queried{0}, g_gotProp{0};

uint32_t take(ST_ZOS_EVNT *e)
{
    std::lock_guard<std::mutex> g(g_mu);
    g_events.push_back(e);
    g_cv.notify_one();
    return 0;
}

int notify(const char *name, unsigned long, const char *)
{
    const std::string n = name;
    if (n == ZIZ_NTFN_LOGIN_OK)
        ++g_loginOk;
    else if (n == ZIZ_NTFN_DID_LOGOUT)
        ++g_logout;
    else if (n == ZIZ_NTFN_PROVISION_OK)
        ++g_provisioned;
    else if (n == ZIZ_UE_NTFN_QUERY_ACCOUNT_OK)
        ++g_queried;
    else if (n == ZIZ_UE_NTFN_GET_PROP_OK)
        ++g_gotProp;
    return 0;
}

// Runs UI events until `counter` passes `from`; false after 30 s.
bool drive(std::atomic<int> &counter, int from)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (counter.load() <= from) {
        ST_ZOS_EVNT *e = nullptr;
        {
            std::unique_lock<std::mutex> l(g_mu);
            if (!g_cv.wait_until(l, end, [] { return !g_events.empty(); }))
                return false;
            e = g_events.front();
            g_events.pop_front();
        }
        Ziz_CliDrive(e);
    }
    return true;
}

cloudtest::CloudService &service()
{
    static cloudtest::CloudService *svc = [] {
        cloudtest::CloudConfig c;
        for (const char *name : {"alice", "bob"}) {
            cloudtest::CloudAccount a;
            a.name = name;
            a.password = kPassword;
            c.accounts.push_back(a);
        }
        auto *s = new cloudtest::CloudService(c, true);
        s->start(nullptr);
        return s;
    }();
    return *svc;
}

// The client runtime opened on alice's profile, for the whole run.
bool client()
{
    static bool ready = wexo::bench::zizOpenClient("wexo-bench-ziz", service(), "alice", kPassword, take, notify);
    return ready;
}

bool started()
{
    if (Ziz_CliGetState() >= 0)
        return true;
    const int p = g_provisioned.load();
    return Ziz_CliStart() == 0 && drive(g_provisioned, p);
}

void BM_ZizCliLogin(benchmark::State &state)
{
    if (!client() || !started()) {
        state.SkipWithError("no client");
        return;
    }
    for (auto _ : state) {
        const int ok = g_loginOk.load();
        if (Ziz_CliLogin(0, "0.0.0.0") != 0 || !drive(g_loginOk, ok)) {
            state.SkipWithError("no login");
            return;
        }
        state.PauseTiming();
        const int out = g_logout.load();
        if (Ziz_CliLogout() != 0 || !drive(g_logout, out)) {
            state.SkipWithError("no logout");
            return;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ZizCliLogin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(3);

class Waiter : public Client::ClientListener {
public:
    void onConfigsChanged(Client::ConfigStatus, Client::ErrorReason) override {}
    void onStatusChanged(Client::ClientStatus s, Client::ErrorReason) override
    {
        std::lock_guard<std::mutex> g(mu);
        status = s;
        cv.notify_all();
    }
    void onLocalStorageChanged(const Common::Stream &) override {}
    void onVoipSocketOpen(int) override {}
    void onVoipSocketClose(int) override {}
    void onOfflineMessagePosChanged(long long) override {}
    bool onNotification_begin(long long, const Common::StrStrMap &) override { return true; }
    bool wait(int want)
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(30), [&] { return status == want; });
    }
    std::mutex mu;
    std::condition_variable cv;
    int status = -1;
};

// bob's login on a login client of its own at the same service.
void BM_ClientAloneLogin(benchmark::State &state)
{
    if (!client()) {
        state.SkipWithError("no service");
        return;
    }
    Common::Handle<Waiter> w = new Waiter;
    Common::Handle<Client::Client> c = Client::create(service().routerId().c_str(), cloudtest::CloudService::kRouterEntry,
                                                      service().config().appKey.c_str(), Common::StrStrMap(),
                                                      Common::StrStrMap(), Common::Stream(), w.get(), "");
    if (!c) {
        state.SkipWithError("no login client");
        return;
    }
    for (auto _ : state) {
        c->startConnect("username:bob", "<UnifiedSession>", kPassword);
        if (!w->wait(Client::StatusLogined)) {
            state.SkipWithError("no login");
            break;
        }
        state.PauseTiming();
        c->logout();
        w->wait(Client::StatusLogouted);
        c->stopConnect();
        state.ResumeTiming();
    }
    c->stopConnect();
    c->close();
}
BENCHMARK(BM_ClientAloneLogin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(3);

void BM_ZizCliStart(benchmark::State &state)
{
    if (!client()) {
        state.SkipWithError("no client");
        return;
    }
    Ziz_CliStop();
    for (auto _ : state) {
        const int p = g_provisioned.load();
        if (Ziz_CliStart() != 0) {
            state.SkipWithError("no start");
            return;
        }
        state.PauseTiming();
        // The session runs until its first report before it closes again.
        drive(g_provisioned, p);
        Ziz_CliStop();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ZizCliStart)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20)->Repetitions(3);

// The session's first provisioning report, heard on a task of the benchmark's own.
std::atomic<int> g_reports{0};
void onReport(const char *, uint64_t, uintptr_t, uintptr_t) { ++g_reports; }
uint32_t benchTask()
{
    static uint32_t id = [] {
        uint32_t t = 0;
        Zos_ModTaskStart("BENCH", 4, 0, 0, 1, nullptr, nullptr, [](ST_ZOS_MSG *) -> int32_t { return 0; }, &t);
        return t;
    }();
    return id;
}
void waitReport(int before)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (g_reports.load() <= before && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// What the start starts, called directly on the same settings.
void BM_StartCallsDirect(benchmark::State &state)
{
    if (!client()) {
        state.SkipWithError("no client");
        return;
    }
    Ziz_CliStop();
    for (auto _ : state) {
        state.PauseTiming();
        const int before = g_reports.load();
        state.ResumeTiming();
        Arc_AcAddIndex();
        const std::string evnt = Arc_AcFormatEvent(ARC_EVNT_DID_PROVISION);
        Zos_ModSubEvnt(evnt.c_str(), benchTask(), 0, reinterpret_cast<PFN_ZOSEHCB>(onReport));
        if (Arc_AcOpen() != 0 || Msf_TaskStart() != 0) {
            state.SkipWithError("no start");
            return;
        }
        Msf_EvntRegCb(Rsd_RunEvnt);
        Ziz_CliSysStartMod();
        state.PauseTiming();
        waitReport(before);
        Zos_ModUnSubEvnt(evnt.c_str(), benchTask(), 0, reinterpret_cast<PFN_ZOSEHCB>(onReport));
        Ziz_CliSysStopMod();
        Msf_TaskStop();
        Arc_AcClose();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartCallsDirect)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20)->Repetitions(3);

// Started and logged in as alice (the login client learns the user entry at its first login).
bool loggedIn()
{
    if (!client() || !started())
        return false;
    if (Ziz_CliGetState() == 3)
        return true;
    const int ok = g_loginOk.load();
    return Ziz_CliLogin(0, "0.0.0.0") == 0 && drive(g_loginOk, ok);
}

void BM_ZizUeQueryAccount(benchmark::State &state)
{
    if (!loggedIn()) {
        state.SkipWithError("no login");
        return;
    }
    for (auto _ : state) {
        const int before = g_queried.load();
        if (Ziz_UeQueryAccountX(1, "username", "bob") != 0 || !drive(g_queried, before)) {
            state.SkipWithError("no answer");
            return;
        }
    }
}
BENCHMARK(BM_ZizUeQueryAccount)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200)->Repetitions(3);

class RegWaiter : public Common::AgentAsync {
public:
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        User::RELATION_STATUS status = 0;
        User::UserEntryAgent::getRegisterInfo_end(rslt, in, status);
        std::lock_guard<std::mutex> g(mu);
        done = true;
        cv.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::seconds(30), [&] { return done; });
    }
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
};

void BM_AgentGetRegisterInfo(benchmark::State &state)
{
    if (!loggedIn()) {
        state.SkipWithError("no login");
        return;
    }
    User::UserEntryAgent entry(Arc_AcRetainUserEntry());
    for (auto _ : state) {
        Common::Handle<RegWaiter> w = new RegWaiter;
        entry.getRegisterInfo_begin(w.get(), User::Relation("username", "bob"));
        if (!w->wait()) {
            state.SkipWithError("no answer");
            return;
        }
    }
}
BENCHMARK(BM_AgentGetRegisterInfo)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200)->Repetitions(3);

const char kUri[] = "[email:someone.else@example.com@wexo.test]";

void BM_ZizUserParseUri(benchmark::State &state)
{
    if (!client()) {
        state.SkipWithError("no client");
        return;
    }
    for (auto _ : state) {
        UserUriParts *p = nullptr;
        if (Ziz_UserParseUri(kUri, &p) != 0) {
            state.SkipWithError("no parse");
            return;
        }
        benchmark::DoNotOptimize(p->realm);
        Zos_Free(p);
    }
}
BENCHMARK(BM_ZizUserParseUri)->Repetitions(3);

// The least a parse does: the length, the ':' and the last '@' found, one block made and filled.
void BM_UriFloor(benchmark::State &state)
{
    if (!client()) {
        state.SkipWithError("no client");
        return;
    }
    for (auto _ : state) {
        const char *text = kUri;
        benchmark::DoNotOptimize(text);
        const size_t n = strlen(text);
        const char *colon = static_cast<const char *>(memchr(text, ':', n));
        const char *at = static_cast<const char *>(memrchr(text, '@', n));
        char *block = static_cast<char *>(Zos_Malloc(3 * sizeof(char *) + n + 3));
        memcpy(block + 3 * sizeof(char *), text, n);
        benchmark::DoNotOptimize(colon);
        benchmark::DoNotOptimize(at);
        benchmark::DoNotOptimize(block);
        Zos_Free(block);
    }
}
BENCHMARK(BM_UriFloor)->Repetitions(3);

void BM_ZizUeGetProperty(benchmark::State &state)
{
    if (!loggedIn()) {
        state.SkipWithError("no login");
        return;
    }
    for (auto _ : state) {
        const int before = g_gotProp.load();
        if (Ziz_UeGetProperty(1, "StrangerForbid") != 0 || !drive(g_gotProp, before)) {
            state.SkipWithError("no answer");
            return;
        }
    }
}
BENCHMARK(BM_ZizUeGetProperty)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200)->Repetitions(3);

class PropsWaiter : public RegWaiter {
public:
    void cmdResult(int rslt, const Common::Handle<Common::IputStream> &in, const Common::Handle<Common::Shared> &) override
    {
        Common::StrStrMap props;
        User::UserAgent::getUserProps_end(rslt, in, props);
        std::lock_guard<std::mutex> g(mu);
        done = true;
        cv.notify_all();
    }
};

void BM_AgentGetUserProps(benchmark::State &state)
{
    if (!loggedIn()) {
        state.SkipWithError("no login");
        return;
    }
    User::UserAgent user(Arc_AcRetainAgent("#User"));
    for (auto _ : state) {
        Common::Handle<PropsWaiter> w = new PropsWaiter;
        user.getUserProps_begin(w.get(), Common::StrVec{"StrangerForbid"});
        if (!w->wait()) {
            state.SkipWithError("no answer");
            return;
        }
    }
}
BENCHMARK(BM_AgentGetUserProps)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200)->Repetitions(3);

void BM_IsValidRelationPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    if (!client()) {
        state.SkipWithError("no client");
        return;
    }
    Ziz_UeDbSetRealm("wexo.test");
    User::RelationsWithAuthInfo rels;
    std::set<std::pair<std::string, std::string>> plain;
    std::vector<std::string> uris;
    std::vector<std::pair<std::string, std::string>> parsed;
    for (int i = 0; i < 1000; ++i) {
        User::RelationWithAuthInfo r;
        r.type = i % 2 ? "email" : "phone";
        r.id = (i % 2 ? "user" + std::to_string(i) + "@mail.wexo.test" : "1390000" + std::to_string(1000 + i)).c_str();
        r.authenticated = i % 3 != 0;
        rels.insert(r);
        plain.insert({r.type.c_str(), r.id.c_str()});
        uris.push_back(std::string("[") + r.type.c_str() + ":" + r.id.c_str() + "@wexo.test]");
        parsed.push_back({r.type.c_str(), r.id.c_str()});
    }
    ZizUeMgr::Locate().Replace(rels);
    constexpr int kChecks = 2000;
    size_t hits = 0;
    auto ours = [&] {
        for (int i = 0; i < kChecks; ++i)
            hits += size_t(Ziz_UeIsValidRelation(uris[size_t(i * 7) % uris.size()].c_str()));
        return true;
    };
    auto theirs = [&] {
        for (int i = 0; i < kChecks; ++i)
            hits += plain.count(parsed[size_t(i * 7) % parsed.size()]);
        return true;
    };
    wexo::bench::runPairedLegs(state, 4, 41, wexo::bench::steadySeconds, ours, theirs, "check failed", "ziz_ns",
                               "set_ns", 1e9 / kChecks);
    benchmark::DoNotOptimize(hits);
    ZizUeMgr::Locate().Replace({});
}
BENCHMARK(BM_IsValidRelationPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
