// wexo-join-calls: the service calls of an app's sign-in and join, made alone through the
// client runtime's C interface against `wexo-cloud serve`, each timed: the login of a new device
// account (the runtime's own login refused with 57604, the account made, the login again), the
// channel entry's create and the room's join of `Ziz_ConfJoinRoom`.
//
//   wexo-join-calls --service HOST:PORT --appkey KEY [--room ID] [--name NAME] [--data DIR]
//       --service: the service's router (UDP; the service holds the room: serve --room ID); --data: the folder of the device's identity and
//       the client's profiles (made when missing; by default a fresh one, so a new account, removed at
//       the end).
//   Prints one JSON line {"login_ms":..,"create_ms":..,"room_join_ms":..,"join_ms":..}: the
//   login from the client's start to its login-ok, the create from the join call to the entry's
//   answer (the room's number set), the room's join from there to the join-ok;
//   join_ms is the two together.
//
// Exit status 0 when every call passed, 1 when one failed (its step on standard error), 2 on a
// usage error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tools/ui_events.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_acct.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz.h"
#include "ziz/ziz_cli_svc.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_core.h"
#include "zos/zos_cfg.h"
#include "zos/zos_evnt.h"

namespace {

using Clock = std::chrono::steady_clock;

int usage(const char *why)
{
    fprintf(stderr,
            "wexo-join-calls: %s\nusage: wexo-join-calls --service HOST:PORT --appkey KEY [--room ID] "
            "[--name NAME] [--data DIR]\n",
            why);
    return 2;
}

int failed(const char *step, const std::string &why)
{
    fprintf(stderr, "wexo-join-calls: %s failed: %s\n", step, why.c_str());
    return 1;
}

// The outcomes the notification callback saw (it runs on the thread driving the UI events).
struct Seen {
    int noAccount = 0, created = 0, createFailed = 0, loginOk = 0, loginFailed = 0, joined = 0, joinFailed = 0;
    int lastLoginStatus = 0;
    std::string joinFailure;
} g_seen;

int statusOf(const char *info)
{
    const char *at = info ? strstr(info, "\"ZizCliStatusCodeKey\":") : nullptr;
    return at ? atoi(at + strlen("\"ZizCliStatusCodeKey\":")) : 0;
}

int onNotify(const char *name, unsigned long, const char *info)
{
    const std::string n = name ? name : "";
    if (n == ZIZ_NTFN_LOGIN_OK) {
        ++g_seen.loginOk;
    } else if (n == ZIZ_NTFN_LOGIN_FAIL || n == ZIZ_NTFN_PROVISION_FAIL) {
        g_seen.lastLoginStatus = statusOf(info);
        // A device the service does not know: the account layer makes its account.
        if (g_seen.lastLoginStatus == 57604)
            ++g_seen.noAccount;
        else
            ++g_seen.loginFailed;
    } else if (n == ZIZ_UE_NTFN_CREATE_OK) {
        ++g_seen.created;
    } else if (n == ZIZ_UE_NTFN_CREATE_FAIL) {
        ++g_seen.createFailed;
    } else if (n == ZIZ_CONF_NTFN_JOIN_OK) {
        ++g_seen.joined;
    } else if (n == ZIZ_CONF_NTFN_JOIN_FAIL) {
        ++g_seen.joinFailed;
        g_seen.joinFailure = info ? info : "";
    }
    return 0;
}

// Runs the UI events until done() holds (checked at least every millisecond); false at `end`.
template <typename P> bool driveUntil(P done, Clock::time_point end)
{
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        if (ST_ZOS_EVNT *e = wexo::tools::UiEvents::instance().next(Clock::now() + std::chrono::milliseconds(1)))
            Ziz_CliDrive(e);
    }
    return true;
}

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// "HOST:PORT" as the client's network setting (as an app gives the engine the service's
// address); empty when it is not one.
std::string networkOf(const std::string &service)
{
    const size_t colon = service.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return std::string();
    const std::string host = service.substr(0, colon), port = service.substr(colon + 1);
    char *end = nullptr;
    const long p = strtol(port.c_str(), &end, 10);
    if (port.empty() || *end || p < 1 || p > 65535 || host.find_first_of(" \t;:") != std::string::npos)
        return std::string();
    return "udp:" + host + ":" + std::to_string(p);
}

} // namespace

int main(int argc, char **argv)
{
    std::string service, appKey, room = "demo-room", name = "calls", data;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            usage("the calls of a sign-in and a join, each timed");
            return 0;
        }
        if (i + 1 >= argc)
            return usage(("no value for " + a).c_str());
        const char *v = argv[++i];
        if (a == "--service")
            service = v;
        else if (a == "--appkey")
            appKey = v;
        else if (a == "--room")
            room = v;
        else if (a == "--name")
            name = v;
        else if (a == "--data")
            data = v;
        else
            return usage(("unknown option " + a).c_str());
    }
    const std::string network = networkOf(service);
    if (network.empty())
        return usage("--service HOST:PORT expected");
    if (appKey.empty() || room.empty() || name.empty())
        return usage("--appkey, --room and --name take a text");
    // A folder made here goes again at the end, whatever the outcome.
    struct Made {
        std::string dir;
        ~Made()
        {
            std::error_code ec;
            if (!dir.empty())
                std::filesystem::remove_all(dir, ec);
        }
    } made;
    if (data.empty()) {
        char tmpl[] = "/tmp/wexo-join-calls-XXXXXX";
        if (!mkdtemp(tmpl))
            return failed("start", "no temporary folder");
        data = made.dir = tmpl;
    }
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    // The device's identity lives in this folder, as each app's does in its own.
    setenv("WEXO_DATA_DIR", data.c_str(), 1);
    if (!getenv("WEXO_JOIN_CALLS_LOG")) {
        Zos_CfgSetLogDisp([](const char *) {});
        Zos_CfgSetPrintDisp([](const char *) {});
    }
    Zos_CfgSetLogFileEnable(0);

    if (Ziz_CliInit((data + "/profiles").c_str(), wexo::tools::UiEvents::take) != 0)
        return failed("start", "the client runtime did not start");
    Ziz_CliCbSetNotify(onNotify);
    const char *dev = Ziz_CliGetDevId();
    const std::string device = dev ? dev : "";
    if (device.empty() || Ziz_CliOpen(device.c_str()) != 0)
        return failed("start", "no device profile");
    Ziz_UeDbSetUserName(device.c_str());
    Ziz_UeDbSetIdType(3);
    Ziz_UeDbSetNetwork(network.c_str());
    Ziz_UeDbSetAppKey(appKey.c_str());
    Ziz_CliApplyDevId(device.c_str());
    Ziz_UeDbSetChannelEnable(0);
    Ziz_CliDbApplyAll();
    Ziz_CliDbSetForceLogin(1);
    Ziz_CliDbSetTlsOnly(0);

    // Login: the client's start logs the device in; a new device is refused (57604), its account
    // made, and the login made again.
    const auto t0 = Clock::now();
    if (Ziz_CliStart() != 0)
        return failed("login", "the client did not start");
    const auto end = t0 + std::chrono::seconds(60);
    if (!driveUntil([] { return g_seen.loginOk || g_seen.loginFailed || g_seen.createFailed || g_seen.created; }, end))
        return failed("login", "no outcome in 60 s");
    if (g_seen.created && !g_seen.loginOk) {
        if (Ziz_CliLogin(1, "0.0.0.0") != 0)
            return failed("login", "the login again was refused");
        if (!driveUntil([] { return g_seen.loginOk || g_seen.loginFailed; }, end))
            return failed("login", "no outcome of the login again in 60 s");
    }
    if (!g_seen.loginOk)
        return failed("login", "status " + std::to_string(g_seen.lastLoginStatus));
    const double loginMs = msSince(t0);

    // The join: the channel entry's create (its answer sets the room instance), then the room.
    Ziz_UeDbSetChannelUid(name.c_str());
    const auto t1 = Clock::now();
    const ZizConfId id = Ziz_ConfJoinRoom(0, room.c_str(), 1, name.c_str(), 1, "");
    if (id == ZIZ_CONF_ID_NONE)
        return failed("create", "the join call was refused");
    const auto end2 = t1 + std::chrono::seconds(60);
    auto created = [&] {
        if (g_seen.joined || g_seen.joinFailed)
            return true;
        // The entry's answer gives the room's number.
        const char *p = Ziz_ConfGetProp(id, "ZizConfNumberKey");
        return p && *p;
    };
    if (!driveUntil(created, end2))
        return failed("create", "no answer in 60 s");
    const double createMs = msSince(t1);
    if (!driveUntil([] { return g_seen.joined || g_seen.joinFailed; }, end2))
        return failed("room join", "no answer in 60 s");
    if (!g_seen.joined)
        return failed("room join", g_seen.joinFailure);
    const double joinMs = msSince(t1);
    printf("{\"login_ms\":%.1f,\"create_ms\":%.1f,\"room_join_ms\":%.1f,\"join_ms\":%.1f}\n", loginMs, createMs,
           joinMs - createMs, joinMs);
    fflush(stdout);

    Ziz_ConfLeave(id);
    driveUntil([] { return false; }, Clock::now() + std::chrono::milliseconds(200));
    Ziz_CliDestroy();
    return 0;
}
