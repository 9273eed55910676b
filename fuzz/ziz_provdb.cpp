// provisions.xml from outside: the device-wide file read by the SAX handlers of the
// provisioning database; whatever loads is written back in the canonical form and loads again.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "util/xml/xml.h"
#include "ziz/ziz.h"
#include "ziz/ziz_env.h"
#include "ziz/ziz_prov_db.h"
#include "zos/zos_cfg.h"
#include "zos/zos_log.h"
#include "zos/zos_sys.h"

namespace {

void quiet(void *, uint32_t, const char *, const char *) {}

std::string g_dirMade;

std::string g_dir;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Zos_LogSetTestHook(quiet, nullptr);
    Zos_CfgSetLogFileEnable(0);
    Zos_CfgSetLogDisp([](const char *) {});
    Zos_CfgSetPrintDisp([](const char *) {});
    // Every run saves the file: on /dev/shm when there is one, the device syncs cost nothing.
    std::string dir = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/wexo-fuzz-provdb-XXXXXX";
    if (Zos_SysInit() != 0 || Xml_Init() != 0 || !mkdtemp(dir.data()))
        abort();
    g_dirMade = dir;
    atexit([] { std::filesystem::remove_all(g_dirMade); });
    g_dir = dir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 17)
        return 0;
    const std::string path = g_dir + "/provisions.xml";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);
    if (Ziz_ProvDbLoad(g_dir.c_str()) == 0) {
        const unsigned count = Ziz_ProvDbGetExtnParmCount("a");
        Ziz_EnvDestroy();
        // The rewrite reads back with the same parameters.
        if (Ziz_ProvDbLoad(g_dir.c_str()) != 0 || Ziz_ProvDbGetExtnParmCount("a") != count)
            abort();
    }
    Ziz_EnvDestroy();
    return 0;
}
