// wexo-conf: one member of a conference room over the client runtime.
//
//   wexo-conf join ROOM --server NETWORK --user NAME --appkey KEY [--channel-entry OID]
//                       [--name DISPLAY] [--deadline S]
//
// Reads the user's password from the first line of standard input, runs the client (init, open,
// start) in a temporary profiles folder, logs in through NETWORK (a router id or a list
// "udp:host:port"), joins ROOM with Ziz_ConfJoinRoom and prints every notification as one JSON
// line {"name":...,"cookie":...,"info":...} on standard output. Further input lines act in the
// room: "chat TEXT" (to everyone), "state N" (the own actor states), "leave". At the end of the
// input, after "leave" or at the deadline (default 120 s) it leaves and logs out. Status 0 done,
// 1 when the login or the join fails, 2 bad arguments. WEXO_CONF_LOG=1 in the environment leaves
// the client's log lines on standard error.
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>

#include "client/plon.h"
#include "tools/ui_events.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_core.h"
#include "zos/zos_cfg.h"
#include "zos/zos_evnt.h"

namespace {

const char kUsage[] = "usage: wexo-conf join ROOM --server NETWORK --user NAME --appkey KEY [--channel-entry OID] "
                      "[--name DISPLAY] [--deadline S]  (password on the first input line)";

int usage()
{
    fprintf(stderr, "%s\n", kUsage);
    return 2;
}

int refuse(const std::string &why)
{
    fprintf(stderr, "wexo-conf: %s\n", why.c_str());
    return 1;
}

struct Ui {
    bool loginOk = false, loginFailed = false, loggedOut = false, joined = false, joinFailed = false, left = false;
    FILE *out = stdout;
};
Ui &ui()
{
    static Ui *u = new Ui;
    return *u;
}

int printNotification(const char *name, unsigned long cookie, const char *info)
{
    fprintf(ui().out, "{\"name\":\"%s\",\"cookie\":%lu,\"info\":%s}\n", name, cookie, info ? info : "null");
    fflush(ui().out);
    const std::string n = name;
    Ui &u = ui();
    if (n == ZIZ_NTFN_LOGIN_OK)
        u.loginOk = true;
    else if (n == ZIZ_NTFN_LOGIN_FAIL || n == ZIZ_NTFN_PROVISION_FAIL)
        u.loginFailed = true;
    else if (n == ZIZ_NTFN_DID_LOGOUT)
        u.loggedOut = true;
    else if (n == ZIZ_CONF_NTFN_JOIN_OK)
        u.joined = true;
    else if (n == ZIZ_CONF_NTFN_JOIN_FAIL)
        u.joinFailed = true;
    else if (n == ZIZ_CONF_NTFN_DID_LEAVE)
        u.left = true;
    return 0;
}

// Lines of standard input read so far, and whether it ended.
std::deque<std::string> g_lines;
bool g_inputOpen = true;

// Runs the UI task until `done` holds or the time passes, keeping the input lines as they come.
template <typename P> bool driveUntil(P done, std::chrono::steady_clock::time_point end)
{
    static std::string pending;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        ST_ZOS_EVNT *e = wexo::tools::UiEvents::instance().next(std::chrono::steady_clock::now() +
                                                                std::chrono::milliseconds(20));
        if (e) {
            Ziz_CliDrive(e);
            continue;
        }
        pollfd p{0, POLLIN, 0};
        if (!g_inputOpen || poll(&p, 1, 0) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) {
            g_inputOpen = false;
            continue;
        }
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            g_lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    return true;
}

std::string readPassword()
{
    std::string pw;
    char c;
    while (read(0, &c, 1) == 1 && c != '\n')
        pw += c;
    return pw;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || strcmp(argv[1], "join") != 0 || strncmp(argv[2], "--", 2) == 0 || !*argv[2])
        return usage();
    const std::string room = argv[2];
    std::string server, user, appKey, entry, name;
    int deadline = 120;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char *v = argv[++i];
        if (a == "--server")
            server = v;
        else if (a == "--user")
            user = v;
        else if (a == "--appkey")
            appKey = v;
        else if (a == "--channel-entry")
            entry = v;
        else if (a == "--name")
            name = v;
        else if (a == "--deadline")
            deadline = atoi(v);
        else
            return usage();
    }
    if (server.empty() || user.empty() || appKey.empty() || deadline <= 0)
        return usage();
    std::string password = readPassword();

    char tmpl[] = "/tmp/wexo-conf-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir)
        return refuse("no temporary folder");
    fflush(stdout);
    const int outFd = dup(1);
    FILE *out = outFd >= 0 ? fdopen(outFd, "w") : nullptr;
    if (!out || dup2(2, 1) < 0)
        return refuse("no standard output");
    ui().out = out;
    // WEXO_CONF_LOG=1 leaves the log lines on standard error.
    if (!getenv("WEXO_CONF_LOG")) {
        Zos_CfgSetLogDisp([](const char *) {});
        Zos_CfgSetPrintDisp([](const char *) {});
    }
    Zos_CfgSetLogFileEnable(0);
    if (Ziz_CliInit(dir, wexo::tools::UiEvents::take) != 0)
        return refuse("cannot start the client runtime");
    Ziz_CliCbSetNotify(printNotification);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(deadline);
    int status = 0;
    ZizConfId id = ZIZ_CONF_ID_NONE;
    if (Ziz_ProfCreateUser(user.c_str()) != 0 || Ziz_CliOpen(user.c_str()) != 0) {
        status = refuse("cannot open a profile for " + user);
    } else if (Ziz_UeDbSetIdTypeX("username") != 0 || Ziz_UeDbSetUserName(user.c_str()) != 0 ||
               Ziz_UeDbSetPassword(password.c_str()) != 0 || Ziz_UeDbSetAppKey(appKey.c_str()) != 0 ||
               Ziz_UeDbSetNetwork(server.c_str()) != 0 || Ziz_UeDbSetChannelUid(user.c_str()) != 0) {
        status = refuse("account settings refused");
    } else if (Ziz_CliStart() != 0) {
        status = refuse("cannot start the client");
    } else if ((!entry.empty() && Ziz_ConfDbSetChannelEntry(entry.c_str()) != 0) ||
               Ziz_CliLogin(0, "0.0.0.0") != 0) {
        status = refuse(std::string("login refused: ") + (Ziz_GetLastError() ? Ziz_GetLastError() : ""));
    } else if (!driveUntil([] { return ui().loginOk || ui().loginFailed; }, end) || ui().loginFailed) {
        status = refuse("no login");
    } else if ((id = Ziz_ConfJoinRoom(0, room.c_str(), 1, name.empty() ? nullptr : name.c_str(), 0, "")) ==
               ZIZ_CONF_ID_NONE) {
        status = refuse(std::string("join refused: ") + (Ziz_GetLastError() ? Ziz_GetLastError() : ""));
    } else if (!driveUntil([] { return ui().joined || ui().joinFailed; }, end) || ui().joinFailed) {
        status = refuse("no join");
    } else {
        bool leave = false;
        const char *everyone[] = {nullptr};
        while (!leave && !ui().left) {
            while (!g_lines.empty() && !leave) {
                const std::string line = g_lines.front();
                g_lines.pop_front();
                if (line == "leave")
                    leave = true;
                else if (line.rfind("chat ", 0) == 0)
                    Plon_Chats(room.c_str(), line.c_str() + 5, 0, everyone);
                else if (line.rfind("state ", 0) == 0)
                    Plon_SetActors(room.c_str(), 0, nullptr, "PlonActorStates:%d,PlonActorStatesMask:%d",
                                   atoi(line.c_str() + 6), 255);
            }
            if (!g_inputOpen && g_lines.empty())
                leave = true;
            if (!leave && !driveUntil([] { return !g_lines.empty() || !g_inputOpen || ui().left; }, end))
                break;
        }
        if (!ui().left) {
            Ziz_ConfLeave(id);
            driveUntil([] { return ui().left; }, std::chrono::steady_clock::now() + std::chrono::seconds(10));
        }
        Ziz_CliLogout();
        driveUntil([] { return ui().loggedOut; }, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    }
    Ziz_CliDestroy();
    wexo::tools::UiEvents::instance().discard();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    // Threads of the room client may still be ending: the process's static destructors would
    // race their thread-local ones (the room client's last-error table), so it ends here.
    fflush(ui().out);
    fflush(stderr);
    _exit(status);
}
