// A room query (query2) from Ziz_ConfQueryRoom to its notification delivered on the UI task,
// against one echo call through the same session's exchange, on one local cloud service with
// its conference objects, through its router (in process).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "arc/Client/arc_ac.h"
#include "mme/mme_util.h"
#include "mme/mvcw.h"
#include "mme/mvdw_engine.h"
#include "mme/mvdw_vie.h"
#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/conf/conf_objects.h"
#include "tools/ui_events.h"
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

std::atomic<int> g_loginOk{0}, g_provisioned{0}, g_queried{0};

int notify(const char *name, unsigned long, const char *)
{
    const std::string n = name;
    if (n == ZIZ_NTFN_LOGIN_OK)
        ++g_loginOk;
    else if (n == ZIZ_NTFN_PROVISION_OK)
        ++g_provisioned;
    else if (n == "ZizConfQueryOkNotification")
        ++g_queried;
    return 0;
}

bool drive(std::atomic<int> &counter, int from)
{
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
    bool Intercept(const char *, const std::string &, int *r) override
    {
        *r = 0;
        return true;
    }
};

cloudtest::CloudService &service()
{
    static cloudtest::CloudService *svc = [] {
        cloudtest::CloudConfig c;
        cloudtest::CloudAccount a;
        a.name = "alice";
        a.password = kPassword;
        c.accounts.push_back(a);
        auto *s = new cloudtest::CloudService(c, true);
        s->start(nullptr);
        auto *objects = new cloudtest::conf::ConfObjects(&s->rooms().engine());
        objects->serveOn(*s);
        std::string answer;
        objects->command("member add bench bob", answer);
        return s;
    }();
    return *svc;
}

// alice's client, started and logged in, for the whole run.
bool client()
{
    static bool ready = [] {
        static char dir[] = "/tmp/wexo-bench-conf-req-XXXXXX";
        if (!mkdtemp(dir))
            return false;
        if (!getenv("WEXO_BENCH_LOG")) {
            Zos_CfgSetLogDisp([](const char *) {});
            Zos_CfgSetPrintDisp([](const char *) {});
        }
        Zos_CfgSetLogFileEnable(0);
        Mme_CfgSetLogDir(dir);
        Mvcw_SetEngineMaker([]() -> MvcwEngine * { return new MvcwEngine(); });
        Mvdw_SetEngineMaker([]() -> MvdwEngine * { return Mvdw_MakeVideoEngine(new QuietVie()); });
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
        const int p = g_provisioned.load();
        if (Ziz_CliStart() != 0 || !drive(g_provisioned, p))
            return false;
        Ziz_ConfDbSetChannelEntry("#Channel");
        const int ok = g_loginOk.load();
        return Ziz_CliLogin(0, "0.0.0.0") == 0 && drive(g_loginOk, ok);
    }();
    return ready;
}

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
        return cv.wait_for(l, std::chrono::seconds(30), [&] { return done; }) && ok;
    }
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, ok = false;
};

void BM_EchoCall(benchmark::State &state)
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
        Common::Handle<Common::OputStream> out = Common::OputStream::create(Common::StreamData);
        out->write(static_cast<short>(1));
        out->write(static_cast<short>(0));
        const std::string payload = "echo";
        out->write(Common::Stream(payload.data(), static_cast<int>(payload.size())));
        Common::Handle<EchoWait> w = new EchoWait;
        echo->ex_async(w.get(), "echo.Echo.Cloud", out, Common::Handle<Common::CallParams>(),
                       Common::Handle<Common::Shared>(), Common::Handle<Common::LogContext>());
        if (!w->wait()) {
            state.SkipWithError("no echo answer");
            return;
        }
    }
}
BENCHMARK(BM_EchoCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100)->Repetitions(3);

} // namespace
