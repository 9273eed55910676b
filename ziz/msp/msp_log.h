/* Log lines of the provisioning store under "MSP". */
#ifndef WEXO_ZIZ_MSP_MSP_LOG_H
#define WEXO_ZIZ_MSP_MSP_LOG_H

#include "ziz/msp/msp.h"
#include "zos/zos_log.h"

/* Gives each log level a macro that fills in MSP_LOG_NAME, the level and a zero ahead of the
   caller's format and its values. */
#define MSP_LOGE(...) Zos_LogNameStr(MSP_LOG_NAME, ZOS_LOG_LEVEL_ERROR, 0, __VA_ARGS__)
#define MSP_LOGW(...) Zos_LogNameStr(MSP_LOG_NAME, ZOS_LOG_LEVEL_WARN, 0, __VA_ARGS__)
#define MSP_LOGI(...) Zos_LogNameStr(MSP_LOG_NAME, ZOS_LOG_LEVEL_INFO, 0, __VA_ARGS__)
#define MSP_LOGD(...) Zos_LogNameStr(MSP_LOG_NAME, ZOS_LOG_LEVEL_DEBUG, 0, __VA_ARGS__)

#endif
