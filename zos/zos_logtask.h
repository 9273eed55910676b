/* Log cells and log tasks. Cells let a logging thread hand its line to a
 * ring of memory blocks; the "LogFlush" task writes what they collected to
 * the log file once a second and on demand. "LogInit" creates the "ZOS" log
 * off the starting thread when asynchronous creation is configured. */
#ifndef ZOS_LOGTASK_H
#define ZOS_LOGTASK_H

#include <stdint.h>

#include "zos/zos_list.h"
#include "zos/zos_log.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_LOG_FLUSH_MS 1000u
#define ZOS_LOG_MIN_CELLS 3u

struct tagZOS_LOG;

typedef struct tagZOS_LOG_CELL {
    struct tagZOS_LOG_CELL *pstNext; /* ring links */
    struct tagZOS_LOG_CELL *pstPrev;
    struct tagZOS_LOG_CELL *pstSelf;
    uint32_t iState; /* 0 open, 1 full */
    char *pcStart;
    char *pcEnd;     /* start + cell size - 1 */
    char *pcWrite;
} ST_ZOS_LOG_CELL;

/* The cell fields of a log (its pCells): the ring and the two cursors. */
typedef struct tagZOS_LOG_CELLS {
    ST_ZOS_DLIST stRing;
    ST_ZOS_LOG_CELL *pstWrite;
    ST_ZOS_LOG_CELL *pstRead;
} ST_ZOS_LOG_CELLS;

uint32_t Zos_AsyncCreate(struct tagZOS_LOG *pstLog);
/* Sets up the cells of a new log and the manager's flush buffer. */
uint32_t Zos_LogCellsCreate(struct tagZOS_LOG *pstLog);
uint32_t Zos_AsyncDelete(struct tagZOS_LOG *pstLog);
uint32_t Zos_CellCreate(ST_ZOS_LOG_CELLS *pstCells, ST_ZOS_LOG_CELL *pstAfter, uint32_t iCellSize);
uint32_t Zos_CellLogAppend(struct tagZOS_LOG *pstLog, const char *pcData, uint32_t iLen);
uint32_t Zos_CellLogFlush(struct tagZOS_LOG *pstLog, char *pcFlushBuf);
uint32_t Zos_LogTaskExecuteProc(void);
uint32_t Zos_LogFlush(ZOS_LOG_ID zLogId);
uint32_t Zos_LogTaskStart(void);
uint32_t Zos_LogTaskStop(void);
uint32_t Zos_LogInitX(void);

#ifdef __cplusplus
}
#endif

#endif
