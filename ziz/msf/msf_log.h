/* Log lines of the component framework under "MSF". */
#ifndef WEXO_ZIZ_MSF_MSF_LOG_H
#define WEXO_ZIZ_MSF_MSF_LOG_H

#include "ziz/msf/msf.h"
#include "zos/zos_log.h"

/* Four levels of printf-style logging share one shape: each macro fills in MSF_LOG_NAME, its level
   and a 0, and the caller gives format and values. */
#define MSF_LOGE(...) Zos_LogNameStr(MSF_LOG_NAME, ZOS_LOG_LEVEL_ERROR, 0, __VA_ARGS__)
#define MSF_LOGW(...) Zos_LogNameStr(MSF_LOG_NAME, ZOS_LOG_LEVEL_WARN, 0, __VA_ARGS__)
#define MSF_LOGI(...) Zos_LogNameStr(MSF_LOG_NAME, ZOS_LOG_LEVEL_INFO, 0, __VA_ARGS__)
#define MSF_LOGD(...) Zos_LogNameStr(MSF_LOG_NAME, ZOS_LOG_LEVEL_DEBUG, 0, __VA_ARGS__)

#endif
