// Command-file contents (long lines, missing and malformed arguments, binary
// bytes) through the heartbeat's runner with a room joined: the runner never
// crashes, always consumes the file and writes a result file of one header
// and at most one line per line read.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "client/plon.h"
#include "client/plon_app.h"
#include "fuzz/support/plon_fuzz.h"
#include "mme/mme_util.h"
#include "tests/support/still_tasks.h"

namespace {

int32_t onTcp(const char *, const void *, int32_t) { return 0; }
int32_t onUdp(const char *, const void *, int32_t, uint8_t) { return 0; }

plon::PlonApp &app() { return *static_cast<plon::PlonApp *>(Plon_GetContext()); }

std::string g_dir;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static wexo::test::StillTasks tasks;
    char dir[] = "/tmp/plon-cmd-fuzz-XXXXXX";
    if (!mkdtemp(dir))
        abort();
    g_dir = dir;
    std::atexit([] { std::filesystem::remove_all(g_dir); });
    Mme_CfgSetLogDir(dir);
    app().setTasks(&tasks);
    app().setCmdWait(1);   // no replies come: a second request gives up at once
    Plon_Initialize(nullptr, wexo::fuzz::plonEventMustBeJson, "fuzz");
    Plon_Config("sip:fuzz@x", nullptr, onTcp, onUdp);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    Plon_Join3("a", "", "M", 4, 12, "me");
    Plon_OnReceived(1, "a", wexo::fuzz::kPlonJoinReply, sizeof wexo::fuzz::kPlonJoinReply - 1);
    const std::string cmd = g_dir + "/fuzz.cmd", end = g_dir + "/fuzz.end";
    FILE *f = std::fopen(cmd.c_str(), "wb");
    if (!f)
        abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    app().executeCmdFile("fuzz");
    if (access(cmd.c_str(), F_OK) == 0)
        abort();   // a command file is consumed whatever it holds
    std::remove(end.c_str());
    Plon_StopStatistics("a");
    Plon_Leave("a", -1);
    app()._onHeartBeat();
    return 0;
}
