/* The component framework (log name "MSF"): the client-wide log mask, a
 * registry of error codes and the task "MSF", which hands the messages it
 * receives to posted functions, timer callbacks or registered components.
 *
 * The configuration record (system configuration 96) is made and given its
 * defaults on first use and lives with the OS layer's environment; the
 * environment (system environment 96) stays attached after a stop, only a
 * failed start detaches it.
 *
 * Threads: every message is handled on the "MSF" task's own thread, under
 * the task's lock while the configuration's lock switch is on (the default);
 * other threads take the same lock with Msf_TaskLock to touch component
 * state. Start and stop run on the client's life-cycle thread. The log mask
 * may be read from any thread. */
#ifndef WEXO_ZIZ_MSF_MSF_H
#define WEXO_ZIZ_MSF_MSF_H

#include <stddef.h>
#include <stdint.h>

#include "zos/zos_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MSF_SYS_ID 96u
#define MSF_LOG_NAME "MSF"
#define MSF_TASK_NAME "MSF"
#define MSF_TASK_NONE 0xFFFFFFFFu
#define MSF_NO_CFG 0x7FFFFFFFu

#define MSF_ERR_PARM 0xE001u
#define MSF_ERR_NO_RES 0xE005u

/* Event parameters. */
#define MSF_EPARM_COMP_ID 0x600087u
#define MSF_EPARM_DST_COMP_ID 0x600089u
#define MSF_EPARM_PERFORM 0x60008Fu

struct tagZOS_CBUF;
struct tagZOS_EVNT;
struct tagZOS_MSG;

typedef struct tagMSF_CFG {
    int32_t iInited;
    uint32_t iLogLevel;      /* default 0xFFFDFFFF: everything but function tracing */
    uint32_t iTaskPriority;  /* 4 */
    uint32_t iQueueSize;     /* 5000 */
    uint32_t iStackSize;     /* 0: the OS default */
    uint32_t bUseTaskLock;   /* 1 */
} ST_MSF_CFG;

typedef struct tagMSF_ERR {
    struct tagMSF_ERR *pstNext;
    uint32_t iCode;
    char *pcName;
    char *pcDesc;
} ST_MSF_ERR;

typedef struct tagMSF_ERRS {
    uint32_t bInited;
    struct tagZOS_CBUF *pstBuf;
    ST_ZOS_SLIST stList;
} ST_MSF_ERRS;

typedef uint32_t (*PFN_MSFEVNTCB)(struct tagZOS_EVNT *pstEvnt);
/* A component's handler: 0 when it took the event. */
typedef uint32_t (*PFN_MSFCOMPPROC)(struct tagZOS_EVNT *pstEvnt);
typedef void (*PFN_MSFCOMPDESTROY)(uintptr_t zCompId);
typedef void (*PFN_MSFPERFORM)(struct tagZOS_EVNT *pstEvnt);

typedef struct tagMSF_COMP {
    struct tagMSF_COMP *pstNext;
    struct tagMSF_COMP *pstPrev;
    uintptr_t zCompId;
    char *pcName;
    PFN_MSFCOMPPROC pfnProc;
    PFN_MSFCOMPDESTROY pfnDestroy;
} ST_MSF_COMP;

struct tagMSF_TMR;
typedef void (*PFN_MSFTMRCB)(struct tagMSF_TMR *pstTmr, uint32_t iValue, uintptr_t zCookie);

typedef struct tagMSF_TMR {
    struct tagMSF_TMR *pstNext;
    struct tagMSF_TMR *pstPrev;
    uintptr_t zCompId;
    uintptr_t zCookie;
    uint32_t iValue;
    PFN_MSFTMRCB pfnCb;
    uint32_t iTimerId; /* MSF_TASK_NONE when none */
} ST_MSF_TMR;

typedef struct tagMSF_EQ_NODE {
    struct tagMSF_EQ_NODE *pstNext;
    struct tagMSF_EQ_NODE *pstPrev;
    struct tagZOS_EVNT *pstEvnt;
} ST_MSF_EQ_NODE;

typedef struct tagMSF_ENV {
    uint32_t bStarted;
    uint32_t iTaskId; /* MSF_TASK_NONE when stopped */
    struct tagZOS_CBUF *pstBuf;
    ST_MSF_ERRS stErrs;
    PFN_MSFEVNTCB pfnEvntCb; /* set and cleared by the notification dispatcher */
    ST_ZOS_DLIST stTmrList;
    ST_ZOS_DLIST stCompList;
    ST_ZOS_DLIST stEvntQueue;
} ST_MSF_ENV;

/* Configuration. */
ST_MSF_CFG *Msf_CfgLocate(void);
uint32_t Msf_CfgInit(void *pCfg);
/* 0 without record. */
uint32_t Msf_CfgGetLogLevel(void);
/* 0, or MSF_NO_CFG without record. */
uint32_t Msf_CfgSetLogLevel(uint32_t iLevel);

/* Environment and error registry. */
ST_MSF_ENV *Msf_EnvLocate(void);
ST_MSF_ENV *Msf_EnvLocateNew(void);
uint32_t Msf_EnvBorn(ST_MSF_ENV **ppstEnv);
uint32_t Msf_EnvEntrance(void);
void Msf_EnvExit(void);
void Msf_EnvDestroy(void);
ST_MSF_ERRS *Msf_EnvLocateErrs(void);
uint32_t Msf_ErrsInit(void);
void Msf_ErrsDestroy(void);
/* An existing code logs a warning and answers 0; 1 when memory runs out. */
uint32_t Msf_ErrsAddErr(uint32_t iCode, const char *pcName, const char *pcDesc);
/* 1 when the code is registered. */
uint32_t Msf_ErrsExistErr(uint32_t iCode);

/* Task. Start: 0 when started or already running, 1 on failure. Stop: 1
 * when not running. */
uint32_t Msf_TaskStart(void);
uint32_t Msf_TaskStop(void);
uint32_t Msf_TaskGetId(void);
/* 0 without doing anything when the lock switch is off; 1 without
 * environment or configuration (or when the task is not running). */
uint32_t Msf_TaskLock(void);
uint32_t Msf_TaskUnlock(void);
uint32_t Msf_CompLock(void);
uint32_t Msf_CompUnlock(void);
uint32_t Msf_TaskInit(const char *pcName, uint32_t iTaskId);
void Msf_TaskDestroy(const char *pcName, uint32_t iTaskId);
int32_t Msf_TaskEntry(struct tagZOS_MSG *pstMsg);

/* The event callback. */
uint32_t Msf_EvntRegCb(PFN_MSFEVNTCB pfnCb);
uint32_t Msf_EvntUnregCb(void);
uintptr_t Msf_EvntGetCompId(struct tagZOS_EVNT *pstEvnt);
uintptr_t Msf_EvntGetDstCompId(struct tagZOS_EVNT *pstEvnt);
PFN_MSFPERFORM Msf_EvntGetPerform(struct tagZOS_EVNT *pstEvnt);

/* Components, timers and the event queue; called on the "MSF" task or
 * under Msf_TaskLock. No part of the client registers a component or a
 * timer today; the dispatch serves any that do. */
uint32_t Msf_CompsInit(void);
void Msf_CompsDestroy(void);
uint32_t Msf_CompsAdd(uintptr_t zCompId, const char *pcName, PFN_MSFCOMPPROC pfnProc,
                      PFN_MSFCOMPDESTROY pfnDestroy);
uint32_t Msf_CompsProcEvnt(uint32_t iSendTaskId, struct tagZOS_MSG *pstMsg);
void Msf_CompsProcEQueue(void);
/* Queues an event (taken over) for the component named by its destination id. */
uint32_t Msf_EQueueAdd(struct tagZOS_EVNT *pstEvnt);
/* A one-shot timer of iMs on the "MSF" task; the entry stays until deleted. */
ST_MSF_TMR *Msf_TmrAdd(uintptr_t zCompId, uintptr_t zCookie, uint32_t iValue, PFN_MSFTMRCB pfnCb, uint32_t iMs);
ST_MSF_TMR *Msf_TmrFind(ST_MSF_TMR *pstTmr);
void Msf_TmrDelete(ST_MSF_TMR *pstTmr);

#ifdef __cplusplus
}
#endif

#endif
