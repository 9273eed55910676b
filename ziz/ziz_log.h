/* Log lines of the client runtime under the module name "ZIZ". */
#ifndef WEXO_ZIZ_ZIZ_LOG_H
#define WEXO_ZIZ_ZIZ_LOG_H

#include "zos/zos_log.h"

#define ZIZ_LOG_NAME "ZIZ"
#define ZIZ_LOGE(...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_ERROR, 0, __VA_ARGS__)
#define ZIZ_LOGW(...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_WARN, 0, __VA_ARGS__)
#define ZIZ_LOGI(...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_INFO, 0, __VA_ARGS__)
#define ZIZ_LOGD(...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_DEBUG, 0, __VA_ARGS__)
#define ZIZ_LOGF(...) Zos_LogNameStr(ZIZ_LOG_NAME, ZOS_LOG_LEVEL_FUNC, 0, __VA_ARGS__)

#endif
