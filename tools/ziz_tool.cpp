// wexo-ziz: the client's profiles folder and the account settings of one profile.
//
//   wexo-ziz --profiles DIR [--user NAME] [--service ADDR] list | create NAME | get KEY | set KEY VALUE | login
//
// list prints the user profiles, one a line; create makes a profile with its file; get and set
// read and change a setting of the user's profile (the single-user profile without --user) by
// its stored key, set saving the profile. Secrets are shown as "***" only. login runs the client
// (init, open, start) on the profile's account settings, the network ADDR when given (a router
// id or a list "udp:host:port"), logs in and out again and prints every notification as one
// JSON line {"name":...,"cookie":...,"info":...}; it ends with status 1 at a login failure or
// when no outcome comes within 60 s. Status 0 done, 1 refused, 2 bad arguments.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "tools/ui_events.h"
#include "util/xml/xml.h"
#include "ziz/msp/msp.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ue/ziz_ue_db_impl.h"
#include "ziz/ziz.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_prof.h"
#include "ziz/ziz_prof_db.h"
#include "mme/mme_util.h"
#include "ziz/ue/ziz_ue.h"
#include "zos/zos_cfg.h"
#include "zos/zos_evnt.h"
#include "zos/zos_sys.h"

namespace {

struct Setting {
    const char *key;
    const char *(*getText)(void);
    int (*setText)(const char *);
    int (*getSwitch)(void);
    int (*setSwitch)(int);
    bool secret;
};

const char *getPassword(void) { return Ziz_UeDbGetPasswordX(); }

const Setting kSettings[] = {
    {"Arc.UserName", Ziz_UeDbGetUserName, Ziz_UeDbSetUserName, nullptr, nullptr, false},
    {"Arc.IdType", Ziz_UeDbGetIdTypeX, Ziz_UeDbSetIdTypeX, nullptr, nullptr, false},
    {"Arc.Phone", Ziz_UeDbGetPhone, Ziz_UeDbSetPhone, nullptr, nullptr, false},
    {"Arc.EMail", Ziz_UeDbGetEmail, Ziz_UeDbSetEmail, nullptr, nullptr, false},
    {"Arc.PriavteId", Ziz_UeDbGetUid, Ziz_UeDbSetUid, nullptr, nullptr, false},
    {"Arc.Udid", [] { return Ziz_UeDbGetUdid(nullptr); }, Ziz_UeDbSetUdid, nullptr, nullptr, false},
    {"Arc.Realm", Ziz_UeDbGetRealm, Ziz_UeDbSetRealm, nullptr, nullptr, false},
    {"Arc.Password", getPassword, Ziz_UeDbSetPassword, nullptr, nullptr, true},
    {"Arc.AppKey", Ziz_UeDbGetAppKey, Ziz_UeDbSetAppKey, nullptr, nullptr, true},
    {"Arc.Network", Ziz_UeDbGetNetwork, Ziz_UeDbSetNetwork, nullptr, nullptr, false},
    {"Arc.Entry", Ziz_UeDbGetEntry, Ziz_UeDbSetEntry, nullptr, nullptr, false},
    {"Arc.AccessKeyId", Ziz_UeDbGetAccessKeyId, Ziz_UeDbSetAccessKeyId, nullptr, nullptr, false},
    {"Arc.AccessKeySecret", Ziz_UeDbGetAccessKeySecret, Ziz_UeDbSetAccessKeySecret, nullptr, nullptr, true},
    {"Arc.Config", Ziz_UeDbGetConfig, Ziz_UeDbSetConfig, nullptr, nullptr, false},
    {"Arc.PublicHost", Ziz_UeDbGetPublicHost, Ziz_UeDbSetPublicHost, nullptr, nullptr, false},
    {"Arc.CC", Ziz_UeDbGetCC, Ziz_UeDbSetCC, nullptr, nullptr, false},
    {"Ziz.Auth.Lang", Ziz_UeDbGetAuthLanguage, Ziz_UeDbSetAuthLanguage, nullptr, nullptr, false},
    {"Ziz.Auth.CC", Ziz_UeDbGetAuthCountryCode, Ziz_UeDbSetAuthCountryCode, nullptr, nullptr, false},
    {"Ue.ChannelUid", Ziz_UeDbGetChannelUid, Ziz_UeDbSetChannelUid, nullptr, nullptr, false},
    {"Ue.Version", Ziz_UeDbGetVersion, Ziz_UeDbSetVersion, nullptr, nullptr, false},
    {"Ue.PlatForm", Ziz_UeDbGetPlatForm, Ziz_UeDbSetPlatForm, nullptr, nullptr, false},
    {"Diag.Config", Ziz_UeDbGetDiagConfig, Ziz_UeDbSetDiagConfig, nullptr, nullptr, false},
    {"Arc.RsaMode", nullptr, nullptr, Ziz_UeDbGetRsaMode, Ziz_UeDbSetRsaMode, false},
    {"Arc.AgentStable", nullptr, nullptr, Ziz_UeDbGetAgentStable, Ziz_UeDbSetAgentStable, false},
    {"Ue.StrangerForbid", nullptr, nullptr, Ziz_UeDbGetStrangerForbid, Ziz_UeDbSetStrangerForbid, false},
    {"Ue.UseChannel", nullptr, nullptr, Ziz_UeDbGetChannelEnable, Ziz_UeDbSetChannelEnable, false},
    {"Ue.GetNetworkQuality", nullptr, nullptr, Ziz_UeDbGetNetworkQualityEnable, Ziz_UeDbSetNetworkQualityEnable,
     false},
    {"Ue.SkipClientLoad", nullptr, nullptr, Ziz_UeDbGetSkipClientLoad, Ziz_UeDbSetSkipClientLoad, false},
    {"Ue.GroupMessageReceive", nullptr, nullptr, Ziz_UeDbGetGroupMessageRecvEnable,
     Ziz_UeDbSetGroupMessageRecvEnable, false},
};

const char *kUsage =
    "usage: wexo-ziz --profiles DIR [--user NAME] [--service ADDR] list | create NAME | get KEY | set KEY VALUE | login";

int usage()
{
    fprintf(stderr, "%s\n", kUsage);
    return 2;
}

int refuse(const std::string &why)
{
    fprintf(stderr, "wexo-ziz: %s\n", why.c_str());
    return 1;
}

const Setting *find(const char *key)
{
    for (const Setting &s : kSettings)
        if (strcmp(s.key, key) == 0)
            return &s;
    return nullptr;
}

// The OS layer, the store with the client database and the profiles folder, quietly.
struct Client {
    explicit Client(const char *dir)
    {
        Zos_CfgSetLogDisp([](const char *) {});
        Zos_CfgSetPrintDisp([](const char *) {});
        Zos_CfgSetLogFileEnable(0);
        ok = Ziz_EnvLocateNew() && Zos_SysInit() == 0 && Xml_Init() == 0 && Ziz_ProfDbAttach() == 0 &&
             Ziz_ProfInit(dir) == 0;
    }
    ~Client()
    {
        Ziz_ProfDestroy();
        Ziz_ProfDbDetach();
        Msp_Destroy();
        Xml_Destroy();
        Ziz_EnvDestroy();
        Zos_SysDestroy();
    }
    bool ok = false;
};

int run(const char *user, int argc, char **argv)
{
    const std::string cmd = argv[0];
    if (cmd == "list") {
        if (argc != 1)
            return usage();
        const int n = Ziz_ProfGetUserSize();
        for (int i = 0; i < n; ++i)
            printf("%s\n", Ziz_ProfGetUser(i));
        return 0;
    }
    if (cmd == "create") {
        if (argc != 2)
            return usage();
        if (!Ziz_ProfIsValidUser(argv[1]))
            return refuse(std::string("bad user name ") + argv[1]);
        if (Ziz_ProfCreateUser(argv[1]) != 0 || Ziz_ProfSelectUser(argv[1]) != 0 || Ziz_ProfSave() != 0)
            return refuse(std::string("cannot create ") + argv[1]);
        return 0;
    }
    if (cmd != "get" && cmd != "set")
        return refuse("unknown command " + cmd);
    if (argc != (cmd == "get" ? 2 : 3))
        return usage();
    const Setting *s = find(argv[1]);
    if (!s)
        return refuse(std::string("unknown key ") + argv[1]);
    if (user && !Ziz_ProfIsValidUser(user))
        return refuse(std::string("bad user name ") + user);
    if (user && Ziz_ProfExistUser(user) != 1)
        return refuse(std::string("no profile ") + user);
    if (Ziz_ProfSelectUser(user) != 0)
        return refuse("cannot open the profile");
    if (cmd == "get") {
        if (s->getSwitch) {
            printf("%d\n", s->getSwitch());
            return 0;
        }
        const char *v = s->getText();
        printf("%s\n", !v ? "(unset)" : s->secret ? "***" : v);
        return 0;
    }
    const char *value = argv[2];
    int r = 0;
    if (s->setSwitch) {
        if (strcmp(value, "0") != 0 && strcmp(value, "1") != 0)
            return refuse(std::string(s->key) + " takes 0 or 1");
        r = s->setSwitch(value[0] == '1');
    } else {
        r = s->setText(value);
    }
    if (r != 0)
        return refuse(std::string("refused ") + s->key);
    if (Ziz_ProfSave() != 0)
        return refuse("cannot save the profile");
    return 0;
}

// The UI task's events, run on the main thread; the outcome of the login as it comes.
struct Ui {
    bool loginOk = false, failed = false, loggedOut = false;
    FILE *out = stdout; // the notification lines; everything else the libraries print goes to standard error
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
    if (n == ZIZ_NTFN_LOGIN_OK)
        ui().loginOk = true;
    else if (n == ZIZ_NTFN_LOGIN_FAIL || n == ZIZ_NTFN_PROVISION_FAIL)
        ui().failed = true;
    else if (n == ZIZ_NTFN_DID_LOGOUT)
        ui().loggedOut = true;
    return 0;
}

// Drives the UI task until `done` holds; false after `seconds`.
template <typename P> bool driveUntil(P done, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        ST_ZOS_EVNT *e = wexo::tools::UiEvents::instance().next(end);
        if (!e)
            return false;
        Ziz_CliDrive(e);
    }
    return true;
}

int login(const char *dir, const char *user, const char *service)
{
    if (user && !Ziz_ProfIsValidUser(user))
        return refuse(std::string("bad user name ") + user);
    fflush(stdout);
    const int outFd = dup(1);
    FILE *out = outFd >= 0 ? fdopen(outFd, "w") : nullptr;
    if (!out || dup2(2, 1) < 0)
        return refuse("no standard output");
    ui().out = out;
    Zos_CfgSetLogDisp([](const char *) {});
    Zos_CfgSetPrintDisp([](const char *) {});
    Zos_CfgSetLogFileEnable(0);
    Mme_CfgSetLogDir((std::string(dir) + "/log").c_str());
    if (Ziz_CliInit(dir, wexo::tools::UiEvents::take) != 0)
        return refuse("cannot start the client runtime");
    Ziz_CliCbSetNotify(printNotification);
    int status = 0;
    if (user && Ziz_ProfExistUser(user) != 1) {
        status = refuse(std::string("no profile ") + user);
    } else if (Ziz_CliOpen(user) != 0) {
        status = refuse("cannot open the profile");
    } else if (service && Ziz_UeDbSetNetwork(service) != 0) {
        status = refuse("refused Arc.Network");
    } else if (Ziz_CliStart() != 0) {
        status = refuse("cannot start the client");
    } else if (Ziz_CliLogin(0, "0.0.0.0") != 0) {
        status = refuse(std::string("login refused: ") + (Ziz_GetLastError() ? Ziz_GetLastError() : ""));
    } else if (!driveUntil([] { return ui().loginOk || ui().failed; }, 60)) {
        status = refuse("no login outcome in 60 s");
    } else if (ui().failed) {
        status = 1;
    } else if (Ziz_CliLogout() != 0 || !driveUntil([] { return ui().loggedOut; }, 30)) {
        status = refuse("no logout in 30 s");
    }
    Ziz_CliDestroy();
    wexo::tools::UiEvents::instance().discard();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    const char *dir = nullptr;
    const char *user = nullptr;
    const char *service = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--profiles") == 0 && i + 1 < argc)
            dir = argv[++i];
        else if (strcmp(argv[i], "--user") == 0 && i + 1 < argc)
            user = argv[++i];
        else if (strcmp(argv[i], "--service") == 0 && i + 1 < argc)
            service = argv[++i];
        else if (strncmp(argv[i], "--", 2) == 0)
            return usage();
        else
            break;
    }
    if (!dir || !*dir || i >= argc)
        return usage();
    if (strcmp(argv[i], "login") == 0)
        return argc - i == 1 ? login(dir, user, service) : usage();
    Client client(dir);
    if (!client.ok)
        return refuse("cannot start the client runtime");
    return run(user, argc - i, argv + i);
}
