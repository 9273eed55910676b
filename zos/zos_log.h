/* The OS layer's log: levelled lines with a module name and an object id on
 * the "ZOS" log. */
#ifndef ZOS_LOG_H
#define ZOS_LOG_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Level bits. */
typedef enum {
    ZOS_LOG_LEVEL_FATAL = 0x1,
    ZOS_LOG_LEVEL_ERROR = 0x2,
    ZOS_LOG_LEVEL_WARN = 0x4,
    ZOS_LOG_LEVEL_SEQ = 0x100,
    ZOS_LOG_LEVEL_INFO = 0x200,
    ZOS_LOG_LEVEL_DEBUG = 0x10000,
    ZOS_LOG_LEVEL_FUNC = 0x20000
} ZOS_LOG_LEVEL;

/* A log handle points at the log's level mask. */
typedef uint32_t *ZOS_LOG_ID;

ZOS_LOG_ID Zos_LogGetZosId(void);
uint32_t Zos_LogInit(void);
void Zos_LogDestroy(void);
uint32_t Zos_LogOpen(ZOS_LOG_ID zLogId, uint32_t iLevels);
uint32_t Zos_LogClose(ZOS_LOG_ID zLogId, uint32_t iLevels);

uint32_t Zos_LogFatal(ZOS_LOG_ID zLogId, uint32_t iObjId, const char *pcFmt, ...);
uint32_t Zos_LogError(ZOS_LOG_ID zLogId, uint32_t iObjId, const char *pcFmt, ...);
uint32_t Zos_LogWarn(ZOS_LOG_ID zLogId, uint32_t iObjId, const char *pcFmt, ...);
uint32_t Zos_LogInfo(ZOS_LOG_ID zLogId, uint32_t iObjId, const char *pcFmt, ...);
uint32_t Zos_LogDbg(ZOS_LOG_ID zLogId, uint32_t iObjId, const char *pcFmt, ...);
uint32_t Zos_LogFunc(ZOS_LOG_ID zLogId, uint32_t iObjId, const char *pcFmt, ...);
void Zos_LogNameStr(const char *pcModName, uint32_t iLevels, uint32_t iObjId,
                    const char *pcFmt, ...);
uint32_t Zos_LogNameVFStr(ZOS_LOG_ID zLogId, const char *pcModName, uint32_t iLevels,
                          const char *pcIdText, const char *pcFmt, va_list ap);

/* A line of ready text (no formatting). */
uint32_t Zos_LogStr(ZOS_LOG_ID zLogId, uint32_t iLevels, const char *pcText);
uint32_t Zos_LogNStr(ZOS_LOG_ID zLogId, uint32_t iLevels, const char *pcText, uint32_t iLen);
/* An LTSV record (label:value fields separated by tabs) for the collection hook. */
uint32_t Zos_LogCollectLTSVVFStr(ZOS_LOG_ID zLogId, const char *pcModName, uint32_t iLevel, uint32_t iArg,
                                 const char *pcFmt, va_list ap);
uint32_t Zos_LogSetPrint(ZOS_LOG_ID zLogId, uint32_t bOn);
/* A log named pcName (at most 8 characters) writing files after pcFilePath. */
ZOS_LOG_ID Zos_LogCreateX(const char *pcName, const char *pcFilePath, uint32_t iMode, uint32_t iLevel,
                          uint32_t iCellSize);
uint32_t Zos_LogDelete(ZOS_LOG_ID zLogId);
/* Shell command "ll <log> <level> on|off". */
uint32_t Zos_LogDbgSetLevel(uint32_t iArgc, const char **ppcArgv);
/* Hooks: each written line, and each LTSV record, with their hook values. */
typedef void (*PFN_ZOSLOGLINEHOOK)(ZOS_LOG_ID zLogId, uint32_t iHookVal, uint32_t iLevel, const char *pcLine);
typedef void (*PFN_ZOSLOGCOLLECTHOOK)(uint32_t iLevel, uint32_t iHookVal, uint32_t iArg, const char *pcRecord);
uint32_t Zos_LogSetLineHook(ZOS_LOG_ID zLogId, PFN_ZOSLOGLINEHOOK pfnHook, uint32_t iHookVal);
uint32_t Zos_LogSetCollectHook(ZOS_LOG_ID zLogId, PFN_ZOSLOGCOLLECTHOOK pfnHook, uint32_t iHookVal);

/* Test hook: while set, every written line goes to the hook (level bit,
 * module name, message) instead of standard error. */
typedef void (*PFN_ZOSLOGTESTHOOK)(void *pCtx, uint32_t iLevel, const char *pcModName,
                                   const char *pcMsg);
void Zos_LogSetTestHook(PFN_ZOSLOGTESTHOOK pfnHook, void *pCtx);

#ifdef __cplusplus
}
#endif

#endif
