// wexo-mme: starts and stops the media engine core on a configuration folder
// as a device would, so that its mme.ini is written, merged and read.
//   wexo-mme --cfg-dir D [--model M] [--os V] start|stop|get KEY
// start: loads (writing when missing or of another version) and reports the
// device and OS version; stop: start, then stop, which writes the merged values
// back; get: prints the key's value after loading.
#include <stdio.h>
#include <string.h>

#include <string>

#include "mme/mme_internal.h"
#include "mme/mme_util.h"
#include "platform/appinfo/app_info.h"
#include "zos/zos_cfg.h"
#include "zos/zos_dbuf.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: wexo-mme --cfg-dir DIR [--model MODEL] [--os VERSION] start|stop|get KEY\n");
    return 2;
}

void quiet(void *, uint32_t level, const char *, const char *msg)
{
    if (level & (ZOS_LOG_LEVEL_ERROR | ZOS_LOG_LEVEL_FATAL))
        fprintf(stderr, "wexo-mme: %s\n", msg);
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir, model, os, cmd, key;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--cfg-dir" || a == "--model" || a == "--os") && i + 1 < argc)
            (a == "--cfg-dir" ? dir : a == "--model" ? model : os) = argv[++i];
        else if (cmd.empty() && (a == "start" || a == "stop" || a == "get"))
            cmd = a;
        else if (cmd == "get" && key.empty())
            key = a;
        else
            return usage();
    }
    if (dir.empty() || cmd.empty() || (cmd == "get" && key.empty()))
        return usage();
    if ((!model.empty() && Papp_SetModel(model.c_str()) != 0) || (!os.empty() && Papp_SetOsVersion(os.c_str()) != 0)) {
        fprintf(stderr, "wexo-mme: model or OS version too long\n");
        return 2;
    }
    Zos_LogSetTestHook(quiet, nullptr);
    Zos_CfgSetPrintDisp([](const char *) {}); // the file layer's trace lines
    Zos_MemInit();
    Zos_PMemInit();
    Zos_DbufInit();
    Mme_CfgSetCfgDir(dir.c_str());
    std::string path = dir + "/mme.ini";
    if (Mme_Start() != 0) {
        fprintf(stderr, "wexo-mme: the core did not start\n");
        return 1;
    }
    if (!Mme_EnvLocate()->pstProv) {
        fprintf(stderr, "wexo-mme: cannot load or write %s\n", path.c_str());
        Mme_Stop();
        return 1;
    }
    int rc = 0;
    if (cmd == "start") {
        printf("%s loaded for %s, OS 0x%X\n", path.c_str(), Mme_GetDeviceName(), Mme_GetOsVersion());
    } else if (cmd == "get") {
        const char *v = Mme_ProvGetValueStr(key.c_str());
        if (!v) {
            fprintf(stderr, "wexo-mme: unknown key %s\n", key.c_str());
            rc = 1;
        } else {
            printf("%s\n", v);
        }
    }
    if (cmd == "stop") {
        Mme_Stop();
        if (!Mme_IsExistFile(path.c_str())) {
            fprintf(stderr, "wexo-mme: %s was not written\n", path.c_str());
            return 1;
        }
        printf("%s written\n", path.c_str());
        return 0;
    }
    // start and get leave the file as loaded: only a stop writes it back.
    return rc;
}
