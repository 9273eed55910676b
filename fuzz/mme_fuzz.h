// Start of the media engine core's fuzz targets: the log quiet and the OS
// layer's memory up (the INI reader and the tasks need it).
#pragma once

#include <stdint.h>

#include "zos/zos_dbuf.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"

inline void mmeFuzzStart()
{
    Zos_LogSetTestHook([](void *, uint32_t, const char *, const char *) {}, nullptr);
    Zos_MemInit();
    Zos_PMemInit();
    Zos_DbufInit();
}
