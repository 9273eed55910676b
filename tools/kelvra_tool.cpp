// wexo-kelvra: the quality records and call-detail records of one conference.
//
//   wexo-kelvra [--room ID] [--interval S] [--seconds S]
//
// Starts the local cloud service on loopback in process, signs alice in through it, joins the
// room (default "kelvra-room") and keeps it for the given seconds (default 3) with the statistics
// upload interval given (default 1 s), then leaves. Prints each quality record as it is written
// to the record file, "record <JSON>", and the conference's call-detail record after each
// interval and after the leave, "cdr <JSON>" (the last with "call_end" true). Status 0 done,
// 1 when the service, the login or the join fails, 2 bad arguments. WEXO_KELVRA_LOG=1 leaves the
// client's log lines on standard error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/cloud/cloud_service.h"
#include "tests/support/cloud/conf/conf_objects.h"
#include "tools/ui_events.h"
#include "ziz/msp/msp.h"
#include "ziz/ue/ziz_ue.h"
#include "ziz/ue/ziz_ue_db.h"
#include "ziz/ziz.h"
#include "ziz/ziz_conf.h"
#include "ziz/ziz_conf_core.h"
#include "ziz/ziz_kelvra_prv.h"
#include "zos/zos_cfg.h"
#include "zos/zos_evnt.h"

namespace {

namespace fs = std::filesystem;

int usage()
{
    fprintf(stderr, "usage: wexo-kelvra [--room ID] [--interval S] [--seconds S]\n");
    return 2;
}

int refuse(const std::string &why)
{
    fprintf(stderr, "wexo-kelvra: %s\n", why.c_str());
    return 1;
}

struct Seen {
    bool loginOk = false, loginFailed = false, joined = false, joinFailed = false, left = false;
} g_seen;

int onNotify(const char *name, unsigned long, const char *)
{
    const std::string n = name;
    if (n == ZIZ_NTFN_LOGIN_OK)
        g_seen.loginOk = true;
    else if (n == ZIZ_NTFN_LOGIN_FAIL || n == ZIZ_NTFN_PROVISION_FAIL)
        g_seen.loginFailed = true;
    else if (n == ZIZ_CONF_NTFN_JOIN_OK)
        g_seen.joined = true;
    else if (n == ZIZ_CONF_NTFN_JOIN_FAIL)
        g_seen.joinFailed = true;
    else if (n == ZIZ_CONF_NTFN_DID_LEAVE)
        g_seen.left = true;
    return 0;
}

template <typename P> bool driveUntil(P done, std::chrono::steady_clock::time_point end)
{
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        ST_ZOS_EVNT *e = wexo::tools::UiEvents::instance().next(std::chrono::steady_clock::now() +
                                                                std::chrono::milliseconds(20));
        if (e)
            Ziz_CliDrive(e);
    }
    return true;
}

std::chrono::steady_clock::time_point in(double seconds)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

// Prints the record lines written since the last call.
class Records {
public:
    explicit Records(std::string dir) : _dir(std::move(dir)) {}
    void print()
    {
        std::error_code ec;
        std::vector<std::string> files;
        for (const auto &e : fs::directory_iterator(_dir, ec))
            files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        size_t n = 0;
        for (const std::string &f : files) {
            std::ifstream inFile(f);
            for (std::string l; std::getline(inFile, l);)
                if (n++ >= _printed)
                    printf("record %s\n", l.c_str());
        }
        _printed = std::max(_printed, n);
        fflush(stdout);
    }

private:
    std::string _dir;
    size_t _printed = 0;
};

void printCdr(ZizConfId id)
{
    Common::Handle<Pirol::ZizKelvraBase> s = Pirol::ZizKelvraMgr::Locate()->findSts(ZIZ_KELVRA_KIND_CONF, id);
    if (auto *conf = dynamic_cast<Pirol::ZizKelvraConf *>(s.get())) {
        const Common::String cdr = conf->cdrText();
        if (!cdr.empty())
            printf("cdr %s\n", cdr.c_str());
        fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::string room = "kelvra-room";
    double interval = 1, seconds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char *v = argv[++i];
        if (a == "--room")
            room = v;
        else if (a == "--interval")
            interval = atof(v);
        else if (a == "--seconds")
            seconds = atof(v);
        else
            return usage();
    }
    if (room.empty() || interval < 1 || seconds <= 0)
        return usage();
    if (!getenv("WEXO_KELVRA_LOG")) {
        Zos_CfgSetLogDisp([](const char *) {});
        Zos_CfgSetPrintDisp([](const char *) {});
    }
    Zos_CfgSetLogFileEnable(0);

    cloudtest::CloudConfig config;
    cloudtest::CloudAccount alice;
    alice.name = "alice";
    alice.password = "alice-kelvra-7";
    config.accounts.push_back(alice);
    cloudtest::CloudService svc(config, true);
    std::string why;
    if (!svc.start(&why))
        return refuse("no local service: " + why);
    // The channel entry and the conference objects the join reaches.
    cloudtest::conf::ConfObjects objects(&svc.rooms().engine());
    objects.serveOn(svc);
    svc.rooms().engine().open(room, "", "123456");

    char tmpl[] = "/tmp/wexo-kelvra-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir)
        return refuse("no temporary folder");
    const std::string ulma = std::string(dir) + "/ulma";
    int status = 0;
    ZizConfId id = ZIZ_CONF_ID_NONE;
    if (Ziz_CliInit((std::string(dir) + "/profiles").c_str(), wexo::tools::UiEvents::take) != 0)
        return refuse("cannot start the client runtime");
    Ziz_CliCbSetNotify(onNotify);
    Records records(ulma);
    if (Ziz_ProfCreateUser("alice") != 0 || Ziz_CliOpen("alice") != 0) {
        status = refuse("cannot open a profile");
    } else if (Ziz_UeDbSetIdTypeX("username") != 0 || Ziz_UeDbSetUserName("alice") != 0 ||
               Ziz_UeDbSetPassword(alice.password.c_str()) != 0 ||
               Ziz_UeDbSetAppKey(svc.config().appKey.c_str()) != 0 || Ziz_UeDbSetNetwork(svc.routerId().c_str()) != 0 ||
               Ziz_UeDbSetChannelUid("alice-ch") != 0 || Ziz_CliCfgSetUlmaLogEnable(1) != 0 ||
               Ziz_CliCfgSetUlmaLogDir(ulma.c_str()) != 0) {
        status = refuse("settings refused");
    } else if (Ziz_CliStart() != 0 || Ziz_ConfDbSetChannelEntry("#Channel") != 0 || Ziz_CliLogin(0, "0.0.0.0") != 0) {
        status = refuse("cannot start the client");
    } else if (!driveUntil([] { return g_seen.loginOk || g_seen.loginFailed; }, in(60)) || !g_seen.loginOk) {
        status = refuse("no login");
    } else if (Msp_SetAlilogUploadInterval(static_cast<uint32_t>(interval)) != 0 ||
               (id = Ziz_ConfJoinRoom(0, room.c_str(), 1, "Alice", 1, "")) == ZIZ_CONF_ID_NONE) {
        status = refuse("join refused");
    } else if (!driveUntil([] { return g_seen.joined || g_seen.joinFailed; }, in(60)) || g_seen.joinFailed) {
        status = refuse("no join");
    } else {
        const auto end = in(seconds);
        while (std::chrono::steady_clock::now() < end) {
            driveUntil([] { return g_seen.left; }, std::min(end, in(interval)));
            records.print();
            printCdr(id);
        }
        // The last CDR is the one the leave parsed and uploaded: read it before the hook ends
        // the statistics.
        Common::Handle<Pirol::ZizKelvraBase> s = Pirol::ZizKelvraMgr::Locate()->findSts(ZIZ_KELVRA_KIND_CONF, id);
        Ziz_ConfLeave(id);
        driveUntil([] { return g_seen.left; }, in(10));
        driveUntil([&] { return !Pirol::ZizKelvraMgr::Locate()->findSts(ZIZ_KELVRA_KIND_CONF, id); }, in(10));
        records.print();
        if (auto *conf = dynamic_cast<Pirol::ZizKelvraConf *>(s.get()))
            printf("cdr %s\n", conf->cdrText().c_str());
        fflush(stdout);
    }
    Ziz_CliDestroy();
    wexo::tools::UiEvents::instance().discard();
    svc.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    fflush(stdout);
    fflush(stderr);
    // Threads of the room client may still be ending (see wexo-conf).
    _exit(status);
}
