/* What the memory family of the OS layer uses of the OS layer core: the port's
 * slot table, the configuration record, the recursive mutex, the "ZOS" log,
 * the print engine, time, random numbers and safe save. Private to zos/. */
#ifndef ZOS_MEM_DEPS_H
#define ZOS_MEM_DEPS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PFN_ZOSOSDEP)(void);
PFN_ZOSOSDEP Zos_OsdepFind(uint32_t iSlot);
uint32_t Zos_OsdepTrace(const char *pcText, const char *pcFile, uint32_t iLine);

typedef struct tagZOS_BKT_INFO {
    uint32_t iSize;
    uint32_t iInitNum;
    uint32_t iGrowNum;
} ST_ZOS_BKT_INFO;
typedef void *(*PFN_ZOSPOOLALLOC)(size_t zSize);
typedef void (*PFN_ZOSPOOLFREE)(void *p);
typedef struct tagZOS_POOL_INFO {
    const char *pcName;
    const ST_ZOS_BKT_INFO *pstBktInfo;
    PFN_ZOSPOOLALLOC pfnAlloc;
    PFN_ZOSPOOLFREE pfnFree;
    uint8_t bMutex;
    uint8_t bFreeEmpty;
    uint8_t bLog;
    uint8_t ucBktCount;
} ST_ZOS_POOL_INFO;
extern const ST_ZOS_BKT_INFO m_astZosCfgMemBktInfoGrp[13];
extern const ST_ZOS_BKT_INFO m_astZosCfgDbufBktInfoGrp[12];
extern const ST_ZOS_BKT_INFO m_astZosCfgPMemBktInfoGrp[9];
typedef struct tagZOS_CFG {
    uint8_t bUseOsMalloc;
    ST_ZOS_POOL_INFO stMemPoolInfo;
    ST_ZOS_POOL_INFO stDbufPoolInfo;
    ST_ZOS_POOL_INFO stPMemPoolInfo;
} ST_ZOS_CFG;
ST_ZOS_CFG *Zos_CfgLocate(void);
uint32_t Zos_CfgSetUseOsMalloc(uint32_t bUse);

typedef struct tagZOS_MUTEX {
    pthread_mutex_t stMutex;
} ST_ZOS_MUTEX;
uint32_t Zos_MutexCreate(ST_ZOS_MUTEX *pstMutex);
uint32_t Zos_MutexDelete(ST_ZOS_MUTEX *pstMutex);
uint32_t Zos_MutexLock(ST_ZOS_MUTEX *pstMutex);
uint32_t Zos_MutexUnlock(ST_ZOS_MUTEX *pstMutex);

typedef uint32_t *ZOS_LOG_ID;
#define ZOS_LOG_LEVEL_ERROR 0x2
#define ZOS_LOG_LEVEL_WARN 0x4
#define ZOS_LOG_LEVEL_INFO 0x200
#define ZOS_LOG_LEVEL_DEBUG 0x10000
ZOS_LOG_ID Zos_LogGetZosId(void);
uint32_t Zos_LogError(ZOS_LOG_ID zLogId, uint32_t iObjId, const char *pcFmt, ...);
uint32_t Zos_LogWarn(ZOS_LOG_ID zLogId, uint32_t iObjId, const char *pcFmt, ...);
uint32_t Zos_LogInfo(ZOS_LOG_ID zLogId, uint32_t iObjId, const char *pcFmt, ...);
uint32_t Zos_LogDbg(ZOS_LOG_ID zLogId, uint32_t iObjId, const char *pcFmt, ...);
uint32_t Zos_LogOpen(ZOS_LOG_ID zLogId, uint32_t iLevels);
uint32_t Zos_LogClose(ZOS_LOG_ID zLogId, uint32_t iLevels);
typedef void (*PFN_ZOSLOGTESTHOOK)(void *pCtx, uint32_t iLevel, const char *pcModName, const char *pcMsg);
void Zos_LogSetTestHook(PFN_ZOSLOGTESTHOOK pfnHook, void *pCtx);

typedef void (*PFN_ZOSPRINTDISP)(const char *pcText);
uint32_t Zos_CfgSetPrintDisp(PFN_ZOSPRINTDISP pfnDisp);
uint32_t Zos_Printf(const char *pcFmt, ...);
int Zos_PrintVSize(const char *pcFmt, va_list ap);
int Zos_VSPrintf(char *pcBuf, const char *pcFmt, va_list ap);
int Zos_SNPrintf(char *pcBuf, size_t zSize, const char *pcFmt, ...);

const uint8_t *Zos_GetZosCType(void);

uint32_t Zrandom_N32(void);

typedef struct tagZOS_SYS_TIME {
    uint16_t wYear;
    uint8_t ucMonth;
    uint8_t ucDay;
    uint8_t ucWeekDay;
    uint8_t ucHour;
    uint8_t ucMinute;
    uint8_t ucSecond;
    uint32_t iMilliSecond;
    int32_t iTimeZone;
} ST_ZOS_SYS_TIME;
uint32_t Zos_SysTime(ST_ZOS_SYS_TIME *pstTime);

uint32_t Zfile_OpenS(const char *pcPath, void **ppFile);
uint32_t Zfile_WriteS(void *pFile, const void *pData, uint32_t *piLen);
uint32_t Zfile_CloseS(void *pFile);

#ifdef __cplusplus
}
#endif

#define ZOS_LOGE(...) Zos_LogError(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZOS_LOGW(...) Zos_LogWarn(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZOS_LOGI(...) Zos_LogInfo(Zos_LogGetZosId(), 0, __VA_ARGS__)
#define ZOS_LOGD(...) Zos_LogDbg(Zos_LogGetZosId(), 0, __VA_ARGS__)

#endif
