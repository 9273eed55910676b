/* The OS layer's configuration record (registry id 0). Created with its
 * defaults by the first getter or setter (which also creates the OS
 * environment), released with the environment. Texts hold at most 511
 * characters; switches are 0 or 1. */
#ifndef ZOS_CFG_H
#define ZOS_CFG_H

#include <stddef.h>
#include <stdint.h>

#include "zos/zos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defines the OS layer's settings record and the calls that read and change it: switches, texts,
   callbacks, limits and three pool descriptions. Code that needs one value uses a getter, while
   code that needs a larger part takes the record from Zos_CfgLocate, as Zos_DbufInit does to pass
   stDbufPoolInfo to Zos_PoolCreate. A setting used while something is created has to be in place
   beforehand: the Dbuf pool's description goes to Zos_PoolCreate once per Zos_DbufInit and not
   again until Zos_DbufDestroy has run. */
#define ZOS_CFG_TEXT_SIZE 512

/* One size class of a pool description. */
typedef struct tagZOS_BKT_INFO {
    /* A data block in the Dbuf pool carries its header inside the node, so the room for data there
       is this size less ZOS_DBUF_BLK_HDR. */
    uint32_t iSize;    /* node size in bytes */
    uint32_t iInitNum; /* nodes created with the pool */
    uint32_t iGrowNum; /* nodes added per growth */
} ST_ZOS_BKT_INFO;

/* These two have the shapes of malloc and free, so the C library's pair fits directly. They belong
   together: memory from one allocator must go back through its own release function. */
typedef void *(*PFN_ZOSPOOLALLOC)(size_t zSize);
typedef void (*PFN_ZOSPOOLFREE)(void *p);

/* Pool description. */
typedef struct tagZOS_POOL_INFO {
    /* The name and the size-class table are held by pointer. Copying this struct copies just the
       pointers, so both targets must outlive the record and its copies. */
    const char *pcName;
    const ST_ZOS_BKT_INFO *pstBktInfo;
    PFN_ZOSPOOLALLOC pfnAlloc;
    PFN_ZOSPOOLFREE pfnFree;
    uint8_t bMutex;
    uint8_t bFreeEmpty;
    uint8_t bLog;
    /* The table pointer carries no length, so this count has to agree with the array behind it,
       such as 12 for one declared [12]. A larger count would read past the table; the type stops
       at 255. */
    uint8_t ucBktCount;
} ST_ZOS_POOL_INFO;

/* The bounds are part of the declarations, so sizeof works on these arrays wherever the header is
   included. Adding a row means changing the bound here, the definition and the matching ucBktCount
   together. */
extern const ST_ZOS_BKT_INFO m_astZosCfgMemBktInfoGrp[13];
extern const ST_ZOS_BKT_INFO m_astZosCfgDbufBktInfoGrp[12];
extern const ST_ZOS_BKT_INFO m_astZosCfgPMemBktInfoGrp[9];

typedef void (*PFN_ZOSPRINTDISP)(const char *pcText);
typedef void (*PFN_ZOSLOGDISP)(const char *pcLine);
typedef void (*PFN_ZOSLOGDISPX)(const char *pcLevel, const char *pcTime,
                                const char *pcThread, const char *pcMsg);
/* A forward declaration is enough because the callback takes a pointer; it keeps the event header
   out of this one. */
struct tagZOS_EVNT;
typedef uint32_t (*PFN_ZOSUIEVNT)(struct tagZOS_EVNT *pstEvnt);

typedef struct tagZOS_CFG {
    /* This group is stored in single bytes while the setters take 32-bit values. Pass exactly 0 or
       1: a value such as 256 has no set bit in its low byte. */
    uint8_t bOsMutexSupt;
    uint8_t bOsSharexSupt;
    uint8_t bOsSemSupt;
    uint8_t bOsThreadSupt;
    uint8_t bOsSocketRO;
    uint8_t bUseOsMalloc;
    /* Texts are stored inside the record, terminator included. The nine arrays of this size take 9
       x 512 = 4608 bytes, so pass the record by pointer and keep copies off small stacks. */
    char acHttpHostname[ZOS_CFG_TEXT_SIZE];
    void *pAppCtx;
    PFN_ZOSPRINTDISP pfnPrintDisp;
    PFN_ZOSLOGDISP pfnLogDisp;
    PFN_ZOSLOGDISPX pfnLogDispX;
    PFN_ZOSUIEVNT pfnUiEvnt;
    ST_ZOS_POOL_INFO stMemPoolInfo;   /* "zos memory" */
    ST_ZOS_POOL_INFO stDbufPoolInfo;  /* "zos dbuf" */
    ST_ZOS_POOL_INFO stPMemPoolInfo;  /* "zos power memory" */
    uint32_t bLogFileEnable;
    uint32_t bLogTaskSupt;
    uint32_t bLogDispDate;
    uint32_t bLogDispTime;
    uint32_t bLogDispTimeInMs;
    uint32_t bLogDispThread;
    uint32_t bLogAsyncInit;
    uint32_t bLogPrint;
    uint32_t bLogCheckLTSV;
    uint32_t iLogTaskPriority;
    uint32_t iLogTaskCycleTimeLen;
    uint32_t iLogTaskAlertTimeLen;
    uint32_t iLogLevel;
    uint32_t iLogBufSize;
    uint32_t iLogCellCount;
    uint32_t iLogAlertSize;
    uint32_t iLogFileSize;
    uint32_t iLogFileCount;
    uint32_t iLogConfusionType;
    char acLogConfusionKey[ZOS_CFG_TEXT_SIZE];
    char acLogDir[ZOS_CFG_TEXT_SIZE];
    char acLogFile[ZOS_CFG_TEXT_SIZE];
    char acLogLTSVMoreInfo[ZOS_CFG_TEXT_SIZE];
    uint32_t iModDrvMode;
    uint32_t iTaskCount;
    uint32_t iQueueSize;
    uint32_t iWaitSecBeforeAbort;
    void *pAbortCookie;
    PFN_ZOSABORT pfnAbortCallback;
    uint32_t iTimerCount;
    uint32_t iTimerDrvMode;
    uint32_t iTimerTaskPriority;
    uint32_t bDiagEnable;
    char acDiagBufFileName[ZOS_CFG_TEXT_SIZE];
    char acDiagBufDir[ZOS_CFG_TEXT_SIZE];
    char acDiagUploadUri[ZOS_CFG_TEXT_SIZE];
    char acDiagAppKey[ZOS_CFG_TEXT_SIZE];
    uint32_t iDiagCommitMode;
    uint32_t iDiagIntervalMs;
    uint32_t iDiagMinCommitCount;
    uint32_t iDiagBufFileCount;
    uint32_t iDiagEventPerFile;
} ST_ZOS_CFG;

uint32_t Zos_CfgInit(void *pCfg);
/* Gives direct access to the fields, past the setters. Test the result for null before use, as
   Zos_DbufInit does. */
ST_ZOS_CFG *Zos_CfgLocate(void);

uint8_t Zos_CfgGetOsMutexSupt(void);
uint32_t Zos_CfgSetOsMutexSupt(uint32_t bSupt);
uint8_t Zos_CfgGetOsSharexSupt(void);
uint8_t Zos_CfgGetOsSemSupt(void);
uint32_t Zos_CfgSetOsSemSupt(uint32_t bSupt);
uint8_t Zos_CfgGetOsThreadSupt(void);
uint32_t Zos_CfgSetOsThreadSupt(uint32_t bSupt);
uint8_t Zos_CfgGetOsSocketRO(void);
uint32_t Zos_CfgSetUseOsMalloc(uint32_t bUse);
const char *Zos_CfgGetHttpHostname(void);
uint32_t Zos_CfgSetAppCtx(void *pAppCtx);
PFN_ZOSPRINTDISP Zos_CfgGetPrintDisp(void);
uint32_t Zos_CfgSetPrintDisp(PFN_ZOSPRINTDISP pfnDisp);
PFN_ZOSLOGDISP Zos_CfgGetLogDisp(void);
uint32_t Zos_CfgSetLogDisp(PFN_ZOSLOGDISP pfnDisp);
PFN_ZOSLOGDISPX Zos_CfgGetLogDispX(void);
uint32_t Zos_CfgSetLogDispX(PFN_ZOSLOGDISPX pfnDisp);
PFN_ZOSUIEVNT Zos_CfgGetUiEvnt(void);
uint32_t Zos_CfgSetUiEvnt(PFN_ZOSUIEVNT pfnUiEvnt);

uint32_t Zos_CfgGetLogFileEnable(void);
uint32_t Zos_CfgSetLogFileEnable(uint32_t bEnable);
uint32_t Zos_CfgGetLogTaskSupt(void);
uint32_t Zos_CfgSetLogTaskSupt(uint32_t bSupt);
uint32_t Zos_CfgGetLogDispDateSupt(void);
uint32_t Zos_CfgGetLogDispTimeSupt(void);
uint32_t Zos_CfgGetLogDispTimeInMs(void);
uint32_t Zos_CfgGetLogDispThreadSupt(void);
uint32_t Zos_CfgGetLogAsyncInit(void);
uint32_t Zos_CfgSetLogAsyncInit(uint32_t bAsync);
uint32_t Zos_CfgSetLogPrint(uint32_t bPrint);
uint32_t Zos_CfgGetLogCheckLTSVEnable(void);
uint32_t Zos_CfgGetLogTaskPriority(void);
uint32_t Zos_CfgSetLogTaskCycleTimeLen(uint32_t iMs);
uint32_t Zos_CfgSetLogTaskAlertTimeLen(uint32_t iMs);
uint32_t Zos_CfgSetLogLevel(uint32_t iLevel);
uint32_t Zos_CfgGetLogBufSize(void);
uint32_t Zos_CfgSetLogBufSize(uint32_t iSize);
uint32_t Zos_CfgGetLogCellCount(void);
uint32_t Zos_CfgSetLogAlertSize(uint32_t iSize);
uint32_t Zos_CfgGetLogFileSize(void);
uint32_t Zos_CfgSetLogFileSize(uint32_t iSize);
uint32_t Zos_CfgGetLogFileCount(void);
uint32_t Zos_CfgSetLogFileCount(uint32_t iCount);
uint32_t Zos_CfgGetLogConfusionType(void);
uint32_t Zos_CfgSetLogConfusionType(uint32_t iType);
const char *Zos_CfgGetLogConfusionKey(void);
uint32_t Zos_CfgSetLogConfusionKey(const char *pcKey);
const char *Zos_CfgGetLogDir(void);
uint32_t Zos_CfgSetLogDir(const char *pcDir);
uint32_t Zos_CfgSetLogFile(const char *pcFile);
const char *Zos_CfgGetLogLTSVMoreInfo(void);

uint32_t Zos_CfgGetModDrvMode(void);
uint32_t Zos_CfgSetModDrvMode(uint32_t iMode);
uint32_t Zos_CfgGetTaskCount(void);
uint32_t Zos_CfgGetQueueSize(void);
uint32_t Zos_CfgGetWaitSecBeforeAbort(void);
void *Zos_CfgGetAbortCookie(void);
uint32_t Zos_CfgSetAbortCookie(void *pCookie);
PFN_ZOSABORT Zos_CfgGetAbortCallback(void);
uint32_t Zos_CfgSetAbortCallback(PFN_ZOSABORT pfnAbort);
uint32_t Zos_CfgGetTimerCount(void);
uint32_t Zos_CfgGetTimerDrvMode(void);
/* 0: the platform tick on the main queue drives the timers; otherwise the TIMER thread. */
uint32_t Zos_CfgSetTimerDrvMode(uint32_t iMode);
/* Signed, although the field is unsigned; the two agree for values up to 0x7FFFFFFF. */
int32_t Zos_CfgGetTimerTaskPriority(void);

uint32_t Zos_CfgGetDiagEnable(void);
uint32_t Zos_CfgSetDiagEnable(uint32_t bEnable);
const char *Zos_CfgGetDiagBufFileName(void);
const char *Zos_CfgGetDiagBufDir(void);
uint32_t Zos_CfgSetDiagBufDir(const char *pcDir);
const char *Zos_CfgGetDiagUploadUri(void);
uint32_t Zos_CfgSetDiagUploadUri(const char *pcUri);
const char *Zos_CfgGetDiagAppKey(void);
uint32_t Zos_CfgSetDiagAppKey(const char *pcKey);
uint32_t Zos_CfgGetDiagCommitMode(void);
uint32_t Zos_CfgSetDiagCommitMode(uint32_t iMode);
uint32_t Zos_CfgGetDiagIntervalMs(void);
uint32_t Zos_CfgSetDiagIntervalMs(uint32_t iMs);
uint32_t Zos_CfgGetDiagMinCommitCount(void);
uint32_t Zos_CfgSetDiagMinCommitCount(uint32_t iCount);
uint32_t Zos_CfgGetDiagBufFileCount(void);
uint32_t Zos_CfgGetDiagEventPerFile(void);

#ifdef __cplusplus
}
#endif

#endif
