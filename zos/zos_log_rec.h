/* Internal: the log record and the log manager, shared by the log and its
 * cells and tasks. */
#ifndef ZOS_LOG_REC_H
#define ZOS_LOG_REC_H

#include <stdint.h>

#include "zos/zos_env.h"
#include "zos/zos_file.h"
#include "zos/zos_log.h"
#include "zos/zos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_LOG_MAGIC 0x45453E3Eu
#define ZOS_LOG_MODE_MUTEX 0x1u
#define ZOS_LOG_MODE_PRINT 0x2u
#define ZOS_LOG_HEADER "#ZOSLOG#\r\n"
#define ZOS_LOG_HEADER_LEN 10
#define ZOS_LOG_NAME_LEN 8
#define ZOS_LOG_LINE_SIZE 4096

typedef struct tagZOS_LOG_FILE {
    char *pcPath;
    int64_t llTime; /* seconds since the epoch */
} ST_ZOS_LOG_FILE;

typedef struct tagZOS_LOG {
    struct tagZOS_LOG *pstNext;
    struct tagZOS_LOG *pstPrev;
    uint32_t iMagic;
    uint32_t iLevel;          /* the handle points here */
    uint32_t iMode;
    uint32_t iCellSize;
    uint32_t iFileSize;       /* line bytes in the current file */
    uint32_t aiHookVal[2];
    char acTimePattern[32];
    char acName[ZOS_LOG_NAME_LEN + 1];
    uint8_t bValid;
    uint8_t bBusy;
    uint8_t ucFileCount;
    uint8_t ucFileLimit;
    uint8_t ucConfusionType;
    char acConfusionKey[512];
    ST_ZOS_MUTEX stMutex;
    char *pcFilePattern;
    ZFILE zFile;
    uint8_t bCellOn;
    ST_ZOS_MUTEX stCellMutex;
    void *pCells;
    uint32_t iCellWrite;
    uint32_t iCellRead;
    PFN_ZOSLOGLINEHOOK pfnLineHook;
    PFN_ZOSLOGCOLLECTHOOK pfnCollectHook;
    ST_ZOS_LOG_FILE astFiles[1]; /* ucFileLimit entries, oldest first */
} ST_ZOS_LOG;

typedef struct tagZOS_LOG_MGR {
    uint32_t iInitCount;
    uint32_t iFlushTaskId;
    uint32_t iInitTaskId;
    ST_ZOS_SHAREX stLock;
    ZOS_LOG_ID zZosLog;
    uint32_t iFlushTimerId;
    ST_ZOS_LOG *pstHead;
    ST_ZOS_LOG *pstTail;
    void *pFlushBuf;
} ST_ZOS_LOG_MGR;

/* The record of a valid handle, or null. */
ST_ZOS_LOG *Zos_LogFromId(ZOS_LOG_ID zLogId);

#ifdef __cplusplus
}

/* The log manager of the environment, or null. */
inline ST_ZOS_LOG_MGR *Zos_LogMgrLocate(void)
{
    return reinterpret_cast<ST_ZOS_LOG_MGR *>(Zos_EnvLocateLogMgr());
}
#endif

#endif
