// The conference-2 interface beside what it stands for: the reservation map of an 18-member
// object (Ziz_Conf2Parse over the parsed tree) against json-c reading the same members of its
// own parsed tree into the same map, and a reservation from Ziz_Conf2Reserve to its
// notification on the UI task against one echo call through the same session's exchange, on
// one local cloud service through its router (in process) whose "#PLONConf" answers at once.
#include <benchmark/benchmark.h>

#include <json-c/json.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>

#include "arc/Client/arc_ac.h"
#include "bench/cloud_bench.h"
#include "bench/ziz_bench_client.h"
#include "tests/support/cloud/PLONConfMirror.h"
#include "tests/support/cloud/cloud_service.h"
#include "util/zjson.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ziz.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf2.h"
#include "ziz/ziz_conf2_parse.h"

namespace {

const char kReservation[] =
    "{\"title\":\"Weekly planning\",\"mediaType\":1,\"createUserIdentity\":\"x\",\"startTime\":\"2026-12-30 "
    "10:00:00\",\"keepDuration\":3600,\"regularType\":0,\"isOpenedChairmanVideo\":1,\"isOpenedMemberVideo\":0,"
    "\"password\":\"pw1234\",\"memberCount\":8,\"isJoinConferenceBeforeChairman\":1,\"isSaveMedia\":0,"
    "\"isAllowMemberUnMute\":1,\"isAllMute\":0,\"isAllVideo\":1,\"defaultMemberRole\":4,\"ownerConfId\":\"c77\","
    "\"memberList\":[{\"userIdentity\":\"bob\",\"role\":4},{\"userIdentity\":\"carol\",\"role\":4}]}";

const char *const kTexts[] = {"title", "startTime", "password"};
const char *const kNumbers[] = {"mediaType", "keepDuration", "regularType", "isOpenedChairmanVideo",
                                "isOpenedMemberVideo", "memberCount", "isJoinConferenceBeforeChairman",
                                "isSaveMedia", "isAllowMemberUnMute", "isAllMute", "isAllVideo",
                                "defaultMemberRole"};

void BM_Conf2Parse(benchmark::State &state)
{
    tagZJSON *j = Zjson_Parse(nullptr, kReservation, sizeof kReservation - 1);
    for (auto _ : state) {
        Common::StrStrMap m;
        Ziz_Conf2Parse(m, j);
        benchmark::DoNotOptimize(m);
    }
    Zjson_Delete(j);
}
BENCHMARK(BM_Conf2Parse);

// The same eighteen values out of json-c's tree, the same rules (texts, numbers cut toward zero,
// the list printed compactly, the identity a text of the caller's).
void BM_JsonCReadSameMembers(benchmark::State &state)
{
    json_object *o = json_tokener_parse(kReservation);
    const std::string self = "[username:alice@wexo.test]";
    for (auto _ : state) {
        Common::StrStrMap m;
        json_object *v = nullptr;
        for (const char *k : kTexts)
            m[k] = json_object_object_get_ex(o, k, &v) && json_object_is_type(v, json_type_string)
                       ? json_object_get_string(v)
                       : "";
        for (const char *k : kNumbers) {
            long long n = 0;
            if (json_object_object_get_ex(o, k, &v) &&
                (json_object_is_type(v, json_type_int) || json_object_is_type(v, json_type_double)))
                n = json_object_is_type(v, json_type_int) ? json_object_get_int64(v)
                                                          : static_cast<long long>(json_object_get_double(v));
            char buf[24];
            snprintf(buf, sizeof buf, "%lld", n);
            m[k] = buf;
        }
        m["ownerConfId"] = json_object_object_get_ex(o, "ownerConfId", &v) && json_object_is_type(v, json_type_string)
                               ? json_object_get_string(v)
                               : "0";
        m["createUserIdentity"] = self.c_str();
        m["memberList"] = json_object_object_get_ex(o, "memberList", &v) && json_object_is_type(v, json_type_array)
                              ? json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN)
                              : "";
        benchmark::DoNotOptimize(m);
    }
    json_object_put(o);
}
BENCHMARK(BM_JsonCReadSameMembers);

// ------------------------------------------------------------------ through the service

const char kPassword[] = "bench-pass-1";
std::atomic<int> g_loginOk{0}, g_provisioned{0}, g_reserved{0};

int notify(const char *name, unsigned long, const char *)
{
    const std::string n = name;
    if (n == ZIZ_NTFN_LOGIN_OK)
        ++g_loginOk;
    else if (n == ZIZ_NTFN_PROVISION_OK)
        ++g_provisioned;
    else if (n == ZIZ_CONF2_NTFN_RESERVE_OK)
        ++g_reserved;
    return 0;
}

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
        auto *conf = new Conf::mirror::PLONConfRecorder;
        Conf::mirror::PLONConfRecorder::subscribeConference_out out;
        out.reply["confId"] = "c1";
        out.reply["confUuid"] = "u1";
        conf->subscribeConference_answer(out);
        s->addObject("#PLONConf", conf);
        return s;
    }();
    return *svc;
}

// alice's client, started and logged in, for the whole run.
bool client()
{
    static bool ready = [] {
        using namespace wexo::bench;
        if (!zizOpenClient("wexo-bench-conf2", service(), "alice", kPassword, wexo::tools::UiEvents::take, notify))
            return false;
        return zizStartAndLogin(g_provisioned, g_loginOk);
    }();
    return ready;
}

void BM_Conf2ReserveToNotification(benchmark::State &state)
{
    if (!client()) {
        state.SkipWithError("no client");
        return;
    }
    for (auto _ : state) {
        const int ok = g_reserved.load();
        if (Ziz_Conf2Reserve(1, kReservation) != 0 || !wexo::bench::zizDrive(g_reserved, ok)) {
            state.SkipWithError("no reservation");
            return;
        }
    }
}
BENCHMARK(BM_Conf2ReserveToNotification)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0)->Repetitions(3);

// The anchor: one echo call on an agent made once (argument 0); beside it, for the cause, the
// same call on an agent made anew for each call as every request makes its own (argument 1).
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
    const std::string payload = "echo";
    for (auto _ : state) {
        if (state.range(0))
            echo = c->createAgent("#Echo", true);
        Common::Handle<wexo::bench::Gather> w = new wexo::bench::Gather(1);
        echo->ex_async(w.get(), "echo.Echo.Cloud",
                       wexo::bench::echoArgs(Common::Stream(payload.data(), static_cast<int>(payload.size()))),
                       Common::Handle<Common::CallParams>(), Common::Handle<Common::Shared>(),
                       Common::Handle<Common::LogContext>());
        if (!w->wait()) {
            state.SkipWithError("no echo answer");
            return;
        }
    }
}
BENCHMARK(BM_EchoCall)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0)->Repetitions(3);

} // namespace
