// wexo-diag: the client's log upload, reachability check and transport test from the command line.
//   wexo-diag --profiles DIR [--ca PEM] upload URL ARCHIVE_NAME PATH...
//   wexo-diag --profiles DIR reach [URL]
//   wexo-diag --profiles DIR [--user NAME --password PW --service ROUTER] tpt [SECONDS]
// Every notification the client gives is one JSON line on standard output ({"name", "cookie",
// "info"}); the status is 0 when the upload succeeded, the URL was reachable or the transport test
// started (and ran for SECONDS, default 3), 1 otherwise, 2 for bad usage.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tools/ui_events.h"
#include "util/zlcs.h"
#include "ziz/msp/msp.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz.h"
#include "ziz/ziz_acv.h"
#include "ziz/ziz_diag.h"
#include "ziz/ziz_diag_impl.h"
#include "ziz/ziz_prof.h"
#include "zos/port/zpios_sock.h"
#include "zos/zos_cfg.h"

namespace {

// What the notifications have told so far. printNotification() writes it and the conditions given
// to driveUntil() read it; the two login flags are never reset.
struct Seen {
    std::string last, lastInfo;
    bool loginOk = false, loginFail = false;
    FILE *out = stdout;
} g_seen;

int usage()
{
    fprintf(stderr, "usage: wexo-diag --profiles DIR [--ca PEM] upload URL ARCHIVE_NAME PATH...\n"
                    "       wexo-diag --profiles DIR reach [URL]\n"
                    "       wexo-diag --profiles DIR [--user NAME --password PW --service ROUTER] tpt [SECONDS]\n");
    return 2;
}

int refuse(const std::string &why)
{
    fprintf(stderr, "wexo-diag: %s\n", why.c_str());
    return 1;
}

// info is written as it stands, so it has to be valid JSON already; a null pointer becomes the
// JSON word null. The flush lets a reader on a pipe see each line at once.
int printNotification(const char *name, unsigned long cookie, const char *info)
{
    fprintf(g_seen.out, "{\"name\":\"%s\",\"cookie\":%lu,\"info\":%s}\n", name, cookie, info ? info : "null");
    fflush(g_seen.out);
    g_seen.last = name;
    g_seen.lastInfo = info ? info : "";
    if (strcmp(name, ZIZ_NTFN_LOGIN_OK) == 0)
        g_seen.loginOk = true;
    else if (strcmp(name, ZIZ_NTFN_LOGIN_FAIL) == 0 || strcmp(name, ZIZ_NTFN_PROVISION_FAIL) == 0)
        g_seen.loginFail = true;
    return 0;
}

// The condition is tested before each wait, so one that already holds returns true without taking
// an event. The deadline is fixed once and not extended by events, and the steady clock keeps it
// clear of changes to the system time.
template <typename P> bool driveUntil(P done, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (!done()) {
        ST_ZOS_EVNT *e = wexo::tools::UiEvents::instance().next(end);
        if (!e)
            return false;
        Ziz_CliDrive(e);
    }
    return true;
}

// JSON string text of a value (quotes and backslashes escaped, control bytes dropped).
std::string quoted(const char *s)
{
    // Byte by byte, a"b becomes "a\"b". s must not be null, as it is read at once.
    std::string out = "\"";
    for (; *s; ++s) {
        if (*s == '"' || *s == '\\')
            out += '\\';
        if (static_cast<unsigned char>(*s) >= 0x20)
            out += *s;
    }
    return out + "\"";
}

// Status 0 needs the last notification to be the success one. Once the module is started, failures
// set the status and do not return, so that Ziz_AcvModStop() is reached.
int upload(const char *url, const char *name, int n, char **paths)
{
    if (Msp_SetAcvUrl(url) != 0)
        return refuse("bad URL");
    std::string parms = "{\"ArchiveName\":" + quoted(name) + ",\"Memo\":\"wexo-diag\",\"DeviceId\":" +
                        quoted(Zlcs_GetDeviceId()) + ",\"Paths\":[";
    for (int i = 0; i < n; ++i)
        parms += (i ? "," : "") + quoted(paths[i]);
    parms += "]}";
    Ziz_AcvModStart();
    int status = 1;
    // The wait needs both a notification and a session count of 0, because the count alone could
    // be 0 before anything has been reported.
    if (Ziz_AcvCommitJ(1, parms.c_str(), 1) != 0)
        status = refuse("commit refused");
    else if (!driveUntil([] { return !g_seen.last.empty() && Ziz_AcvSessCount() == 0; }, 90))
        status = refuse("no outcome in 90 s");
    else
        status = g_seen.last == ZIZ_ACV_NTFN_OK ? 0 : 1;
    if (status != 0) {
        const std::string pending = std::string(Ziz_ProfGetTempDir()) + "/" + name + ".info";
        if (access(pending.c_str(), F_OK) == 0)
            fprintf(stderr, "wexo-diag: kept for a retry: %s\n", pending.c_str());
    }
    Ziz_AcvModStop();
    return status;
}

int reach(const char *url)
{
    if (Ziz_DiagCheckReachable(url) != 0)
        return refuse("cannot start the check");
    // The first notification of any name ends the wait.
    if (!driveUntil([] { return !g_seen.last.empty(); }, 90))
        return refuse("no answer in 90 s");
    // A plain text search: the answer must hold the key and value without a space between them to
    // count as reachable.
    return g_seen.lastInfo.find("\"Reachable\":true") != std::string::npos ? 0 : 1;
}

// Without a user the login is skipped and the test starts straight away. With one, the account
// settings go in before the client is started and logged in.
int tpt(const char *user, const char *password, const char *service, double seconds)
{
    if (user) {
        if (Ziz_UeDbSetIdTypeX("username") != 0 || Ziz_UeDbSetUserName(user) != 0 ||
            Ziz_UeDbSetPassword(password ? password : "") != 0 || (service && Ziz_UeDbSetNetwork(service) != 0))
            return refuse("refused the account settings");
        if (Ziz_CliStart() != 0 || Ziz_CliLogin(0, "0.0.0.0") != 0)
            return refuse("login refused");
        // The wait ends on success and on failure alike, so loginOk is checked again afterwards.
        if (!driveUntil([] { return g_seen.loginOk || g_seen.loginFail; }, 60) || !g_seen.loginOk)
            return refuse("no login");
    }
    // Drops the name left by the login, so that only a notification from here on can decide the
    // test.
    g_seen.last.clear();
    if (Ziz_DiagTptTestStart() != 0)
        return refuse("cannot start the test");
    driveUntil([] { return g_seen.last == ZIZ_DIAG_NTFN_TPT_OK || g_seen.last == ZIZ_DIAG_NTFN_TPT_FAIL; }, 30);
    const bool started = g_seen.last == ZIZ_DIAG_NTFN_TPT_OK;
    // A condition that never holds keeps events flowing for the whole running time.
    if (started)
        driveUntil([] { return false; }, seconds);
    // Stopping is requested even when no start was reported, and events are driven for up to 5 s
    // until the test has ended. The status does not depend on that.
    Ziz_DiagTptTestStop();
    driveUntil([] { return Ziz_DiagTptTestIsRunning() == 0; }, 5);
    return started ? 0 : 1;
}

} // namespace

// Options must come before the command. One that is unknown, or that stands last without its
// value, falls through to the "--" test and gives the usage text.
int main(int argc, char **argv)
{
    const char *dir = nullptr, *ca = nullptr, *user = nullptr, *password = nullptr, *service = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--profiles") == 0 && i + 1 < argc)
            dir = argv[++i];
        else if (strcmp(argv[i], "--ca") == 0 && i + 1 < argc)
            ca = argv[++i];
        else if (strcmp(argv[i], "--user") == 0 && i + 1 < argc)
            user = argv[++i];
        else if (strcmp(argv[i], "--password") == 0 && i + 1 < argc)
            password = argv[++i];
        else if (strcmp(argv[i], "--service") == 0 && i + 1 < argc)
            service = argv[++i];
        else if (strncmp(argv[i], "--", 2) == 0)
            return usage();
        else
            break;
    }
    if (!dir || !*dir || i >= argc)
        return usage();
    const std::string cmd = argv[i];
    const int rest = argc - i - 1;
    char **args = argv + i + 1;
    // upload needs a URL, an archive name and at least one path, hence three arguments; the other
    // two commands take one at most.
    if (!((cmd == "upload" && rest >= 3) || (cmd == "reach" && rest <= 1) || (cmd == "tpt" && rest <= 1)))
        return usage();
    // The notification lines alone on standard output; what the libraries print goes to standard error.
    fflush(stdout);
    // The copy of descriptor 1 must be made before dup2() points it at standard error, or the
    // notifications would go there too. The flush before it sends buffered text to the old target.
    const int outFd = dup(1);
    g_seen.out = outFd >= 0 ? fdopen(outFd, "w") : nullptr;
    if (!g_seen.out || dup2(2, 1) < 0)
        return refuse("no standard output");
    Zos_CfgSetLogDisp([](const char *) {});
    Zos_CfgSetPrintDisp([](const char *) {});
    Zos_CfgSetLogFileEnable(0);
    if (ca)
        Zpios_CfgSetTlsCaFile(ca);
    // take is handed to the runtime here, and driveUntil() fetches its events from the same
    // UiEvents.
    if (Ziz_CliInit(dir, wexo::tools::UiEvents::take) != 0)
        return refuse("cannot start the client runtime");
    // Set before the profile is opened, so notifications from that step on are printed.
    Ziz_CliCbSetNotify(printNotification);
    const char *profile = user ? user : "diag";
    int status = 1;
    // The profile is made on first use and reused later. From here on failures only set the
    // status, so the client is destroyed on each path. For tpt, atof() turns text that is no
    // number into 0 seconds.
    if (Ziz_ProfExistUser(profile) != 1 && Ziz_ProfCreateUser(profile) != 0)
        status = refuse("cannot make the profile");
    else if (Ziz_CliOpen(profile) != 0)
        status = refuse("cannot open the profile");
    else if (cmd == "upload")
        status = upload(args[0], args[1], rest - 2, args + 2);
    else if (cmd == "reach")
        status = reach(rest ? args[0] : nullptr);
    else
        status = tpt(user, password, service, rest ? atof(args[0]) : 3.0);
    Ziz_CliDestroy();
    wexo::tools::UiEvents::instance().discard();
    return status;
}
