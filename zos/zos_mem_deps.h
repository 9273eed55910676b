/* What the memory family of the OS layer uses of the OS layer core: the port's
 * slot table, the configuration record, the recursive mutex, the "ZOS" log,
 * the print engine, time, random numbers and safe save. Private to zos/. */
#ifndef ZOS_MEM_DEPS_H
#define ZOS_MEM_DEPS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "util/zrandom.h"
#include "zos/zos_cfg.h"
#include "zos/zos_file.h"
#include "zos/zos_log.h"
#include "zos/zos_osdep.h"
#include "zos/zos_print.h"
#include "zos/zos_str.h"
#include "zos/zos_task.h"
#include "zos/zos_time.h"

#define ZOS_LOGE(...) Zos_LogError(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZOS_LOGW(...) Zos_LogWarn(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZOS_LOGI(...) Zos_LogInfo(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZOS_LOGD(...) Zos_LogDbg(Zos_LogGetZosId(), 0, __VA_ARGS__)

#endif
