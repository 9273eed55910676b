/* The OS layer's own environment record (registry id 0): the started flag
 * and one section per OS-layer module. Sections of modules that keep a larger
 * state (log, timers, dumps, data buffers, inet, HTTP, diagnostics) are held
 * by pointer; the module allocates its section when it starts, with its own
 * started flag as the section's first byte. */
#ifndef ZOS_ENV_H
#define ZOS_ENV_H

#include <stdint.h>

#include "zos/zos_mod.h"
#include "zos/zos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_SYS_ID_ZOS 0u

struct tagZOS_LOG_MGR;
struct tagZOS_TMR_MGR;

typedef struct tagZOS_PRINT_ENV {
    uint32_t iInitCount;
    uint8_t bOpen;
    ST_ZOS_MUTEX stMutex;
    void *pPool; /* print buffers */
} ST_ZOS_PRINT_ENV;

typedef struct tagZOS_MEM_ENV {
    uint8_t ucMemInit;
    void *pPool;   /* "zos memory" */
    uint8_t ucPMemInit;
    void *pPPool;  /* "zos power memory" */
} ST_ZOS_MEM_ENV;

typedef struct tagZOS_ENV {
    uint8_t bStarted;
    int64_t llStartTime; /* high-resolution time (ns) when time started */
    ST_ZOS_PRINT_ENV stPrint;
    struct tagZOS_LOG_MGR *pstLogMgr;
    ST_ZOS_MOD_MGR stModMgr;
    struct tagZOS_TMR_MGR *pstTmrMgr;
    ST_ZOS_MEM_ENV stMem;
    void *pDumpEnv;
    void *pDbufEnv;
    void *pInetEnv;
    void *pHttpEnv;
    void *pDiagEnv;
} ST_ZOS_ENV;

uint32_t Zos_EnvInit(void);
ST_ZOS_ENV *Zos_EnvLocate(void);
struct tagZOS_LOG_MGR *Zos_EnvLocateLogMgr(void);
ST_ZOS_MOD_MGR *Zos_EnvLocateModMgr(void);
struct tagZOS_TMR_MGR *Zos_EnvLocateTmrMgr(void);

#ifdef __cplusplus
}
#endif

#endif
