/* Log lines of the notification dispatcher under "RSD". */
#ifndef WEXO_ZIZ_RSD_RSD_LOG_H
#define WEXO_ZIZ_RSD_RSD_LOG_H

#include "ziz/rsd/rsd.h"
#include "zos/zos_log.h"

#define RSD_LOGE(...) Zos_LogNameStr(RSD_LOG_NAME, ZOS_LOG_LEVEL_ERROR, 0, __VA_ARGS__)
#define RSD_LOGI(...) Zos_LogNameStr(RSD_LOG_NAME, ZOS_LOG_LEVEL_INFO, 0, __VA_ARGS__)
#define RSD_LOGD(...) Zos_LogNameStr(RSD_LOG_NAME, ZOS_LOG_LEVEL_DEBUG, 0, __VA_ARGS__)

#endif
