// Set-up shared by the client runtime's file fuzz targets: the OS layer quiet and started, the
// XML scanner, and a folder of their own (on /dev/shm when there is one, so the safe save's
// device syncs cost nothing) that goes when the process ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "util/xml/xml.h"
#include "zos/zos_cfg.h"
#include "zos/zos_log.h"
#include "zos/zos_sys.h"

namespace wexo::fuzz {

inline void zizQuiet(void *, uint32_t, const char *, const char *) {}

// The OS layer quiet and started; aborts when it does not start.
inline void zizQuietSetUp()
{
    Zos_LogSetTestHook(zizQuiet, nullptr);
    Zos_CfgSetLogFileEnable(0);
    Zos_CfgSetLogDisp([](const char *) {});
    Zos_CfgSetPrintDisp([](const char *) {});
    if (Zos_SysInit() != 0)
        abort();
}

// The folder's path; aborts when the set-up fails.
inline std::string zizFileSetUp(const char *what)
{
    static std::string made;
    zizQuietSetUp();
    std::string dir = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/wexo-fuzz-" + what +
                      "-XXXXXX";
    if (Xml_Init() != 0 || !mkdtemp(dir.data()))
        abort();
    made = dir;
    atexit([] { std::filesystem::remove_all(made); });
    return dir;
}

} // namespace wexo::fuzz
