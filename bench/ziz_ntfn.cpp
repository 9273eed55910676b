// A four-value notification built, queued, printed and delivered to the app's callback
// through the UI task (the drain event driven with Ziz_CliDrive), against json-c building
// and printing the same object (JSON_C_TO_STRING_PLAIN) and calling the callback directly.
// Paired legs in alternating blocks on one CPU (the ratio in one run); target: at most 1.5
// times json-c. Log mask 0 (nothing written), diagnostics off.
#include "bench/paired_legs.h"

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <cstring>
#include <string>
#include <vector>

#include "ziz/rsd/rsd.h"
#include "ziz/ziz.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_notify.h"
#include "zos/zos_cfg.h"
#include "zos/zos_evnt.h"
#include "zos/zos_log.h"
#include "zos/zos_sys.h"

namespace {

std::vector<ST_ZOS_EVNT *> g_ui;
size_t g_sink = 0;

uint32_t takeUi(ST_ZOS_EVNT *e)
{
    g_ui.push_back(e);
    return 0;
}

int appCallback(const char *name, unsigned long cookie, const char *text)
{
    g_sink += strlen(name) + cookie + (text ? strlen(text) : 0);
    return 0;
}

const char kName[] = "ZizUeQueryUserStatusOkNotification";
const char kUser[] = "[username:alice@example.com]";
const char kStatus[] = "online";

constexpr int kBlock = 2000;
constexpr int kRounds = 101;

void BM_NotificationPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    Zos_CfgSetLogFileEnable(0);
    Zos_CfgSetLogDisp([](const char *) {});
    Zos_CfgSetPrintDisp([](const char *) {});
    Zos_CfgSetUiEvnt(takeUi);
    Ziz_CliCfgSetLogLevel(0);
    if (!Ziz_EnvLocateNew() || Zos_SysInit() != 0 || Ziz_CliCbSetNotify(appCallback) != 0 ||
        Ziz_CliSysStartUserEnbs() != 0) {
        state.SkipWithError("client set-up failed");
        return;
    }
    auto ours = [] {
        for (int i = 0; i < kBlock; ++i) {
            ST_RSD_NTFN *n = Rsd_NtfnCreate(kName);
            Rsd_NtfnSetCookie(n, static_cast<unsigned long>(i));
            Rsd_NtfnAddStr(n, "ZizUeUserUriKey", kUser);
            Rsd_NtfnAddStr(n, "ZizUeStatusKey", kStatus);
            Rsd_NtfnAddNum(n, "ZizUeTimeKey", 1700000000u + static_cast<unsigned long>(i));
            Rsd_NtfnAddBool(n, "ZizUeOnlineKey", 1);
            if (Rsd_EnbLeaveNtfnX(n) != 0)
                return false;
            for (ST_ZOS_EVNT *e : g_ui)
                Ziz_CliDrive(e);
            g_ui.clear();
        }
        return true;
    };
    auto theirs = [] {
        for (int i = 0; i < kBlock; ++i) {
            json_object *o = json_object_new_object();
            json_object_object_add(o, "ZizUeUserUriKey", json_object_new_string(kUser));
            json_object_object_add(o, "ZizUeStatusKey", json_object_new_string(kStatus));
            json_object_object_add(o, "ZizUeTimeKey", json_object_new_int64(1700000000 + i));
            json_object_object_add(o, "ZizUeOnlineKey", json_object_new_boolean(1));
            appCallback(kName, static_cast<unsigned long>(i), json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN));
            json_object_put(o);
        }
        return true;
    };
    wexo::bench::runPairedLegs(state, 8, kRounds, wexo::bench::steadySeconds, ours, theirs, "queueing failed",
                               "ziz_ns", "jsonc_ns", 1e9 / kBlock);
    benchmark::DoNotOptimize(g_sink);
    Rsd_Stop();
    Ziz_EnvDestroy();
    Zos_SysDestroy();
}
BENCHMARK(BM_NotificationPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
