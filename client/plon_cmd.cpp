// Scripted runs: the user's command file of the log folder, run line by line
// through a table of twenty C functions at the heartbeat, with the outcome in
// a result file beside it; and the device tests (microphone loop, speaker).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "client/plon_app.h"
#include "mme/mme_util.h"
#include "utils/plon/plon_log.h"

namespace plon {

namespace cmd {

constexpr size_t kPathSize = 1024;
constexpr int kLineSize = 1024;   // at most 1023 characters a read

// One command: its signature ("Ssd:d": 'S' the current room id, 's' a word,
// 'd' an integer; after ':' 'd' an integer result, 'v' none) and its call,
// which reads its arguments and writes its result; false when an argument
// could not be read.
struct Functor {
    const char *signature;
    std::function<bool(std::istream &, std::ostream &)> call;
};

using Table = std::map<std::string, Functor>;

template <class... A>
bool read(std::istream &in, A &...args)
{
    return static_cast<bool>((in >> ... >> args));
}

// Functions with a result write it; the others write nothing.
template <class Fn, class... A>
Functor with(const char *signature, Fn fn, bool result)
{
    return Functor{signature, [fn, result](std::istream &in, std::ostream &out) {
                       std::tuple<A...> args;
                       if (!std::apply([&](A &...a) { return read(in, a...); }, args))
                           return false;
                       const int32_t r = std::apply([&](A &...a) { return fn(a...); }, args);
                       if (result)
                           out << r;
                       return true;
                   }};
}

using S = std::string;
using D = int32_t;

const Table &GetPlonFunctors()
{
    static const Table *_plonFuncs = [] {
        auto *t = new Table;
        auto add = [t](const char *name, Functor f) { t->emplace(name, std::move(f)); };
        add("Plon_SetNetworkLimits", with<decltype(&Plon_SetNetworkLimits), D, D, D, D, D, D, D>(
                                         "ddddddd:d", &Plon_SetNetworkLimits, false));
        add("Plon_Leave", with<int32_t (*)(S &), S>(
                              "S:v", [](S &r) { return Plon_Leave(r.c_str(), 0); }, false));
        add("Plon_StartStatistics",
            with<int32_t (*)(S &, S &, D &, S &), S, S, D, S>(
                "Ssds:d",
                [](S &r, S &f, D &p, S &k) { return Plon_StartStatistics(r.c_str(), f.c_str(), p, k.c_str()); },
                true));
        add("Plon_StopStatistics", with<int32_t (*)(S &), S>(
                                       "S:v",
                                       [](S &r) {
                                           Plon_StopStatistics(r.c_str());
                                           return 0;
                                       },
                                       false));
        add("Plon_OpenFileAsCamera",
            with<int32_t (*)(S &), S>("s:d", [](S &f) { return Plon_OpenFileAsCamera(f.c_str()); }, true));
        add("Plon_SetFileAsMicrophone",
            with<int32_t (*)(S &, S &, D &, D &), S, S, D, D>(
                "Ssdd:d", [](S &r, S &f, D &l, D &m) { return Plon_SetFileAsMicrophone(r.c_str(), f.c_str(), l, m); },
                true));
        add("Plon_CloseFile", with<int32_t (*)(S &), S>("s:v", [](S &f) { return Plon_CloseFile(f.c_str()); }, false));
        add("Plon_SetVideoCapture",
            with<int32_t (*)(S &, S &), S, S>(
                "Ss:d", [](S &r, S &n) { return Plon_SetVideoCapture(r.c_str(), n.c_str(), 0); }, true));
        add("Plon_SubscribeVideo",
            with<int32_t (*)(S &, S &, D &, D &, S &), S, S, D, D, S>(
                "Ssdds:v",
                [](S &r, S &a, D &size, D &rate, S &) { return Plon_SubscribeVideo(r.c_str(), a.c_str(), size, rate); },
                false));
        add("Plon_UnsubscribeVideo",
            with<int32_t (*)(S &, S &), S, S>(
                "Ss:v", [](S &r, S &a) { return Plon_UnsubscribeVideo(r.c_str(), a.c_str()); }, false));
        add("Plon_StartVideo", with<int32_t (*)(S &), S>("S:v", [](S &r) { return Plon_StartVideo(r.c_str()); }, false));
        add("Plon_StopVideo", with<int32_t (*)(S &), S>("S:v", [](S &r) { return Plon_StopVideo(r.c_str()); }, false));
        add("Plon_StartAudio", with<int32_t (*)(S &), S>("S:v", [](S &r) { return Plon_StartAudio(r.c_str()); }, false));
        add("Plon_StopAudio", with<int32_t (*)(S &), S>("S:v", [](S &r) { return Plon_StopAudio(r.c_str()); }, false));
        add("Plon_UnmuteAudio", with<int32_t (*)(S &, S &), S, S>(
                                    "Ss:v", [](S &r, S &a) { return Plon_UnmuteAudio(r.c_str(), a.c_str()); }, false));
        add("Plon_MuteAudio", with<int32_t (*)(S &, S &), S, S>(
                                  "Ss:v", [](S &r, S &a) { return Plon_MuteAudio(r.c_str(), a.c_str()); }, false));
        add("Plon_SetRoomScreen",
            with<int32_t (*)(S &, S &), S, S>(
                "Ss:v", [](S &r, S &a) { return Plon_SetRoomScreen(r.c_str(), a.c_str()); }, false));
        add("Plon_StartMediaRecord",
            with<int32_t (*)(S &, S &, D &, D &), S, S, D, D>(
                "Ssdd:d", [](S &r, S &f, D &a, D &v) { return Plon_StartMediaRecord(r.c_str(), f.c_str(), a, v); },
                true));
        add("Plon_StopMediaRecord",
            with<int32_t (*)(S &), S>("S:v", [](S &r) { return Plon_StopMediaRecord(r.c_str()); }, false));
        add("Plon_MediaRecordEnableSync",
            with<int32_t (*)(S &, D &), S, D>(
                "Sd:d", [](S &r, D &e) { return Plon_MediaRecordEnableSync(r.c_str(), e); }, true));
        return t;
    }();
    return *_plonFuncs;
}

// "#<monotonic ms> HH:MM:SS YYYY/mm/dd " and 50 '=' (at most 255 characters).
std::string header()
{
    char line[256];
    const int n = std::snprintf(line, 200, "#%llu", static_cast<unsigned long long>(fenra_time()));
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(line + n, sizeof line - static_cast<size_t>(n), " %H:%M:%S %Y/%m/%d ", &local);
    return std::string(line) + std::string(50, '=') + "\n";
}

// Only the user may write the folder: whoever else could write a command
// file there would drive the client.
bool folderIsOwn(const char *dir)
{
    struct stat st;
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// One line (a comment unchanged, else a command's outcome) and its line feed.
std::string runLine(const Table &table, const std::string &roomId, const char *line)
{
    if (line[0] == '#')
        return line;
    const size_t cut = std::strcspn(line, " \t\r\n");
    auto it = table.find(std::string(line, cut));
    if (it == table.end())
        return "__ffi_unknown\n";
    std::string args = it->second.signature[0] == 'S' ? roomId : std::string();
    args += line + cut;
    std::istringstream in(args);
    std::ostringstream out;
    if (!it->second.call(in, out))
        return "__ffi_failed\n";
    return out.str() + "\n";
}

} // namespace cmd

void PlonApp::executeCmdFile(const std::string &user)
{
    std::string roomId;
    {
        fenra::Lock l(roomLock_.handle(), true);
        if (rooms_.empty())
            return;
        roomId = rooms_.rbegin()->first;
    }
    const char *dir = Mme_CfgGetLogDir();
    char cmdPath[cmd::kPathSize], endPath[cmd::kPathSize];
    std::snprintf(cmdPath, sizeof cmdPath, "%s/%s.cmd", dir, user.c_str());
    std::snprintf(endPath, sizeof endPath, "%s/%s.end", dir, user.c_str());
    FILE *in = std::fopen(cmdPath, "r");
    if (!in)
        return;
    if (!cmd::folderIsOwn(dir)) {
        std::fclose(in);
        PLON_LOG(kLogWarn, "CMD Refused: %s is writable by others", dir);
        return;
    }
    const cmd::Table &table = cmd::GetPlonFunctors();
    char line[cmd::kLineSize];
    FILE *out = nullptr;
    if (!std::fgets(line, sizeof line, in) || !line[0]) {
        PLON_LOG(kLogWarn, "CMD Empty: fgets %s", cmdPath);
    } else if (!(out = std::fopen(endPath, "w+"))) {
        PLON_LOG(kLogWarn, "CMD Failed: open %s", endPath);
    } else {
        std::fputs(cmd::header().c_str(), out);
        PLON_LOG(kLogInfo, "execute file %s", cmdPath);
        // A command whose request waits for an earlier one's reply gives up
        // after a while: the time-outs run on this task too.
        RequestGate::limitTakes(cmdWaitMs_.load());
        do {
            std::fputs(cmd::runLine(table, roomId, line).c_str(), out);
        } while (std::fgets(line, sizeof line, in));
        RequestGate::limitTakes(0);
    }
    std::fclose(in);
    std::remove(cmdPath);
    if (out)
        std::fclose(out);
}

int32_t PlonApp::StartTest(int32_t type, const char *file)
{
    if (type == 1 || type == 2 || type == 3)
        return tvmMediaApi().startTest(type, file);
    PLON_LOG(kLogFatal, "unknow device type:%d", type);
    return kPlonBadArgument;
}

void PlonApp::StopTest(int32_t type)
{
    if (type == 1 || type == 2)
        tvmApi().stopTest(type);
    else if (type != 3)
        PLON_LOG(kLogFatal, "unknow device type:%d", type);
}

} // namespace plon
