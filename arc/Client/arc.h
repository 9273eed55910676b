/* The ARC layer (log name "ARC"): the function-call adapter between the client
 * runtime and the cloud login client. One process-wide environment record
 * (system environment 34) holds the lock, the memory buffer, the element map,
 * the one cloud session, the timed callbacks and the event index; the
 * configuration record (system configuration 34) holds the settings.
 *
 * Threads: the "ARC" task (own thread, queue 5000) applies the login client's
 * status reports one at a time and runs posted refreshes, wake-ups, network
 * changes and timed callbacks. Every other ARC operation runs on its caller's
 * thread. One recursive environment lock serialises them; calls into the login
 * client that may block or call back (stopConnect, logout, close,
 * checkRequests, setAliveEnable and the forwarders) are made after it is
 * released, on a client reference the operation holds. The configuration
 * record has a mutex of its own: any thread may read or write it, and text
 * getters hand out a copy of the calling thread's own.
 *
 * ARC functions return 0 for success and 1 for failure; texts handed out as
 * "new" are OS-layer system strings the caller frees with Zos_SysStrFree. */
#ifndef WEXO_ARC_CLIENT_ARC_H
#define WEXO_ARC_CLIENT_ARC_H

#include <stdint.h>

#include "zos/zos_list.h"
#include "zos/zos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ARC_SYS_ID 34u
#define ARC_LOG_NAME "ARC"
#define ARC_TASK_NAME "ARC"
#define ARC_TASK_NONE 0xFFFFFFFFu
#define ARC_TASK_QUEUE 5000u

/* Event parameters of a type-0 message to the task. */
#define ARC_EPARM_PERFORM 0x10000u
#define ARC_EPARM_SEM 0x10001u

/* Element kinds. */
#define ARC_ELEM_AC 0u
#define ARC_ELEM_MC 1u

/* Login states. */
#define ARC_AC_DISCONNING (-1)
#define ARC_AC_IDLE 0
#define ARC_AC_CONNING 1
#define ARC_AC_RECONNING 2
#define ARC_AC_CONNED 3

/* Event names (the state, provisioning and client-inited names carry the
 * event index, Arc_AcFormatEvent). */
#define ARC_EVNT_STATE_CHANGED "kArcAcEvntStateChanged"
#define ARC_EVNT_DID_PROVISION "kArcAcEvntDidProvision"
#define ARC_EVNT_DID_CLIENT_INITED "kArcAcEvntDidClientInited"
#define ARC_EVNT_NOTIFY_COMMAND "Notify.Command"

struct tagZOS_CBUF;
struct tagZOS_OMAP;
struct tagZOS_EVNT;
struct tagZOS_MSG;
struct tagARC_ADNS;
struct tagARC_ENV;
struct tagZJSON;

/* The common head of every element. */
typedef struct tagARC_ELEM {
    uint8_t ucKind;
    uint16_t wUseCnt;
    uint32_t iId;
    struct tagZOS_CBUF *pstBuf;
} ST_ARC_ELEM;

/* Callbacks of a media connection (user data as given with them). */
typedef void (*PFN_ARCMCCONNCB)(uint32_t iMcId, uintptr_t zUser, uint32_t bOk, const char *pcReason);
typedef void (*PFN_ARCMCRECVCB)(uint32_t iMcId, uint32_t iIndex, uintptr_t zUser, const uint8_t *pucData,
                                uint32_t iLen);
typedef void (*PFN_ARCMCRESETCB)(uint32_t iMcId, uint32_t iIndex, uintptr_t zUser, int32_t iValue);
typedef void (*PFN_ARCMCKBPSCB)(uint32_t iMcId, uint32_t iIndex, uintptr_t zUser, int32_t iKbps);
typedef void (*PFN_ARCMCCLOSEDCB)(uint32_t iMcId, uint32_t iIndex, uintptr_t zUser);

#define ARC_MC_IDLE 0
#define ARC_MC_CONNECTING 1
#define ARC_MC_CONNECTED 2
#define ARC_MC_SLOTS 8
#define ARC_MC_RUDP 7
#define ARC_MC_KIND_REAL 1u
#define ARC_MC_KIND_FILE 2u
#define ARC_MC_KIND_STREAM 0x100u

/* One stream slot: 0 to 6 the caller's byte streams, 7 the reliable channel. */
typedef struct tagARC_MC_SLOT {
    uintptr_t zUser;
    PFN_ARCMCRECVCB pfnRecv; /* a byte stream is open while set */
    PFN_ARCMCRESETCB pfnReset;
    PFN_ARCMCKBPSCB pfnKbps;
    PFN_ARCMCCLOSEDCB pfnClosed;
    uint32_t iKind;
} ST_ARC_MC_SLOT;

struct ArcMcObjs;

/* A media connection: one media session of the session's client. */
typedef struct tagARC_MC {
    ST_ARC_ELEM stElem;
    uint8_t ucRudp; /* ARC_MC_RUDP while the reliable channel is open */
    int32_t iState;
    int32_t iRudpParm1; /* 0: 100 */
    int32_t iRudpParm2; /* 0: 2000 */
    PFN_ARCMCCONNCB pfnConn;
    uintptr_t zConnUser;
    struct ArcMcObjs *pstObjs; /* the media session and the listeners */
    ST_ARC_MC_SLOT astSlots[ARC_MC_SLOTS];
} ST_ARC_MC;

typedef void (*PFN_ARCTMRCB)(struct tagARC_ENV *pstEnv, uint8_t ucArg1, uint32_t iArg, uint8_t ucArg2);

/* One timed callback, linked in the environment's list by due time. */
typedef struct tagARC_TMR {
    struct tagARC_TMR *pstNext;
    struct tagARC_TMR *pstPrev;
    uint8_t ucArg1;
    uint8_t ucArg2;
    uint32_t iArg;
    int64_t llDueMs;
    PFN_ARCTMRCB pfnCb;
} ST_ARC_TMR;

struct ArcAcObjs;

/* The cloud session; it exists while its memory block is set. The texts,
 * caches, push parameters and client references live in pstObjs. */
typedef struct tagARC_AC {
    uint16_t wUseCnt;
    struct tagZOS_CBUF *pstBuf;
    int32_t iState;
    int32_t iReason;
    struct ArcAcObjs *pstObjs;
    void *pClientInitedQueue; /* tasks waiting for the client (the server DNS) */
} ST_ARC_AC;

typedef struct tagARC_ENV {
    uint8_t bStarted;
    uint32_t iTaskId;
    uint32_t iTimerId; /* ARC_TASK_NONE: none */
    struct tagZOS_CBUF *pstBuf;
    struct tagZOS_OMAP *pstElemMap;
    ST_ARC_AC stAc;
    struct tagARC_ADNS *pstAdns;
    ST_ZOS_MUTEX stLock;
    uint8_t bLockMade;
    ST_ZOS_DLIST stTmrList;
    uint32_t iEvntIndex; /* read and raised atomically */
    uint32_t iTmrArmedMs; /* the length the task's timer was last started with */
} ST_ARC_ENV;

/* The client runtime's functions the ARC layer calls, installed by the client
 * runtime at start (the ARC layer never links it). Without a table, or for a
 * null entry: version 0, group messages received. */
typedef struct tagARC_ZIZ_FUNCS {
    uint32_t (*pfnGetVersionMakerInner)(void);
    int (*pfnUeDbGetGroupMessageRecvEnable)(void);
} ST_ARC_ZIZ_FUNCS;
void Arc_SetZizFuncs(const ST_ARC_ZIZ_FUNCS *pstFuncs);
uint32_t Arc_ZizGetVersionMakerInner(void);
int Arc_ZizGetGroupMessageRecvEnable(void);

/* Environment. */
ST_ARC_ENV *Arc_EnvLocateNew(void);
uint32_t Arc_EnvBorn(ST_ARC_ENV **ppstEnv);
ST_ARC_ENV *Arc_EnvLocate(void);
ST_ARC_ENV *Arc_EnvRetain(void);
ST_ARC_ENV *Arc_EnvRetainEx(void);
void Arc_EnvRelease(ST_ARC_ENV *pstEnv);
void Arc_EnvReleaseEx(ST_ARC_ENV *pstEnv);
uint32_t Arc_SresLock(ST_ARC_ENV *pstEnv);
uint32_t Arc_SresUnlock(ST_ARC_ENV *pstEnv);
uint32_t Arc_SresLockEx(ST_ARC_ENV *pstEnv);
uint32_t Arc_SresUnlockEx(ST_ARC_ENV *pstEnv);
void Arc_EnvDestroy(void);

/* Module state. */
uint32_t Arc_ModInit(ST_ARC_ENV *pstEnv);
void Arc_ModDestroy(ST_ARC_ENV *pstEnv);

/* Elements. */
ST_ARC_ELEM *Arc_ElemCreate(ST_ARC_ENV *pstEnv, uint8_t ucKind);
void Arc_ElemDelete(ST_ARC_ENV *pstEnv, ST_ARC_ELEM *pstElem);
ST_ARC_ELEM *Arc_ElemFind(ST_ARC_ENV *pstEnv, uint32_t iId);
/* Takes one more use; null when there is no such element. */
ST_ARC_ELEM *Arc_ElemRetain(ST_ARC_ENV *pstEnv, uint32_t iId);
/* Gives one use back; the element goes with its last. */
void Arc_ElemRelease(ST_ARC_ENV *pstEnv, ST_ARC_ELEM *pstElem);
const char *Arc_GetElemDesc(uint8_t ucKind);
/* Deletes a media connection element (the media connection closes first). */
void Arc_McDelete(ST_ARC_ENV *pstEnv, ST_ARC_MC *pstMc);

/* Task. */
uint32_t Arc_TaskStart(void);
void Arc_TaskStop(void);
uint32_t Arc_TaskGetId(void);
void Arc_TaskDestroy(const char *pcName, uint32_t iTaskId);
int32_t Arc_MgrModEntry(struct tagZOS_MSG *pstMsg);
uint32_t Arc_TmrProc(ST_ARC_ENV *pstEnv);
/* Adds a timed callback due at llDueMs (Arc_GetTsMs) and wakes the task for
 * the first one; call with the environment lock held. */
uint32_t Arc_TmrAdd(ST_ARC_ENV *pstEnv, int64_t llDueMs, PFN_ARCTMRCB pfnCb, uint8_t ucArg1, uint32_t iArg,
                    uint8_t ucArg2);
uintptr_t Arc_EvntGetPerform(struct tagZOS_EVNT *pstEvnt);
uintptr_t Arc_EvntGetSemId(struct tagZOS_EVNT *pstEvnt);

/* Utilities. */
int64_t Arc_GetTsMs(void);
uint32_t Arc_ChkSessId(const char *pcSessId);

/* ------------------------------------------------------------------ configuration */
/* Built-in defaults of the login identity, read when the record gets its
 * defaults and by getters without a record; null leaves a value as it is. */
void Arc_CfgSetBuiltinIdentity(const char *pcUserId, const char *pcPassword);

struct tagARC_CFG *Arc_CfgLocate(void);
uint32_t Arc_CfgInit(void *pCfg);
void Arc_CfgDestroy(void *pCfg);

uint32_t Arc_CfgGetLogLevel(void);
uint32_t Arc_CfgSetLogLevel(uint32_t iLevel);
int32_t Arc_CfgGetTaskPriority(void);
int32_t Arc_CfgGetProvisionTryCount(void);
uint32_t Arc_CfgSetProvisionTryCount(int32_t iCount);
const char *Arc_CfgGetAcNetwork(void);
const char *Arc_CfgGetAcAccessKeyId(void);
const char *Arc_CfgGetAcAccessKeySecret(void);
const char *Arc_CfgGetAcServer(void);
const char *Arc_CfgGetAcConfig(void);
const char *Arc_CfgGetAcAppKey(void);
const char *Arc_CfgGetAcUserId(void);
const char *Arc_CfgGetAcUserPwd(void);
const char *Arc_CfgGetAcApp(void);
const char *Arc_CfgGetAcRealm(void);
const char *Arc_CfgGetAcDevId(void);
const char *Arc_CfgGetAcSessId(void);
const char *Arc_CfgGetAcHostMaps(void);
const char *Arc_CfgGetAcHttpProxy(void);
const char *Arc_CfgGetAcFirstConnType(void);
const char *Arc_CfgGetAcPathAlgoType(void);
int32_t Arc_CfgGetAcAsyncDns(void);
int32_t Arc_CfgGetAcTcpMode(void);
int32_t Arc_CfgGetAcWorkMode(void);
int32_t Arc_CfgGetAcForceLoginMode(void);
int32_t Arc_CfgGetAcAlwaysTryAlive(void);
int32_t Arc_CfgGetAcTlsOnly(void);
uint32_t Arc_CfgGetAcMtuSize(void);
const char *Arc_CfgGetAcRootData(void);
int32_t Arc_CfgGetAcAgentCallLevel(void);
int32_t Arc_CfgGetAcAgentStable(void);
int32_t Arc_CfgGetAcChannelEnable(void);
int32_t Arc_CfgGetSkipClientLoad(void);
const char *Arc_CfgGetAcTrace(void);

uint32_t Arc_CfgSetAcNetwork(const char *pcText);
uint32_t Arc_CfgSetAcAccessKeyId(const char *pcText);
uint32_t Arc_CfgSetAcAccessKeySecret(const char *pcText);
uint32_t Arc_CfgSetAcServer(const char *pcText);
uint32_t Arc_CfgSetAcConfig(const char *pcText);
uint32_t Arc_CfgSetAcAppKey(const char *pcText);
uint32_t Arc_CfgSetAcUserId(const char *pcText);
uint32_t Arc_CfgSetAcUserPwd(const char *pcText);
uint32_t Arc_CfgSetAcApp(const char *pcText);
uint32_t Arc_CfgSetAcRealm(const char *pcText);
uint32_t Arc_CfgSetAcDevId(const char *pcText);
uint32_t Arc_CfgSetAcSessId(const char *pcText);
uint32_t Arc_CfgSetAcHostMaps(const char *pcText);
uint32_t Arc_CfgSetAcHttpProxy(const char *pcText);
uint32_t Arc_CfgSetAcFirstConnTypeX(int32_t iType);
uint32_t Arc_CfgSetAcPathAlgoTypeX(int32_t iType);
uint32_t Arc_CfgSetAcAsyncDns(int32_t bOn);
uint32_t Arc_CfgSetAcTcpMode(int32_t bOn);
uint32_t Arc_CfgSetAcWorkMode(int32_t bOn);
uint32_t Arc_CfgSetAcForceLoginMode(int32_t bOn);
uint32_t Arc_CfgSetAcAlwaysTryAlive(int32_t bOn);
uint32_t Arc_CfgSetAcTlsOnly(int32_t bOn);
uint32_t Arc_CfgSetAcMtuSize(int32_t iSize);
uint32_t Arc_CfgSetAcRootData(const char *pcText);
uint32_t Arc_CfgSetAcTrustCert(const char *pcName, const char *pcCert);
uint32_t Arc_CfgSetAcAgentCallLevel(int32_t iLevel);
uint32_t Arc_CfgSetAcAgentStable(int32_t bOn);
uint32_t Arc_CfgSetAcChannelEnable(int32_t bOn);
uint32_t Arc_CfgSetAcClientExtProperty(const char *pcName, const char *pcValue);
uint32_t Arc_CfgSetSkipClientLoad(int32_t bOn);
uint32_t Arc_CfgSetAcTrace(const char *pcText);

/* ------------------------------------------------------------------ session */
uint32_t Arc_AcOpen(void);
uint32_t Arc_AcOpenX(void);
void Arc_AcClose(void);
ST_ARC_AC *Arc_AcInit(ST_ARC_ENV *pstEnv);
void Arc_AcDestroy(ST_ARC_AC *pstAc);
uint32_t Arc_AcSignIn(uint32_t bForce);
uint32_t Arc_AcSignOut(void);
ST_ARC_AC *Arc_AcGet(ST_ARC_ENV *pstEnv);
ST_ARC_AC *Arc_AcRetain(ST_ARC_ENV **ppstEnv);
ST_ARC_AC *Arc_AcRetainEx(ST_ARC_ENV **ppstEnv);
const char *Arc_AcGetState(ST_ARC_AC *pstAc);
int32_t Arc_AcGetReason(int32_t iReason, const char *pcText);
void Arc_AcStatusChanged(int32_t iStatus, int32_t iReason, const char *pcText);
uint32_t Arc_AcPubStateChanged(ST_ARC_AC *pstAc);
void Arc_AcAddIndex(void);
/* The name followed by the event index, in a buffer of the calling thread's
 * own (valid until its next call). */
const char *Arc_AcFormatEvent(const char *pcName);
void Arc_AcOnLocalStorageChanged(uint32_t iLen, const uint8_t *pucData);
void Arc_AcLog(int iLevel, const char *pcFmt, ...);

/* The server DNS path: 1 when it takes the opening over (the session is
 * then made when the look-ups end), else 0. */
uint32_t Arc_AcOpenAdns(void);
void Arc_AcCloseAdns(void);
/* A task that needs the client: run at once when the client exists or the DNS
 * path is not taken (its result then), else queued (0) until
 * "kArcAcEvntDidClientInited<index>" reports the client made (a failure or the
 * close drops the queue). */
typedef int32_t (*PFN_ARCCLIENTINITEDTASK)(void);
int32_t Arc_AcPerformClientInitedTask(PFN_ARCCLIENTINITEDTASK pfnTask);

/* The look-ups of the DNS path (arc/Client/arc_adns.h). Wakeup: the app woke
 * (non-zero: the paused look-ups start) or went to sleep (zero: they are
 * cancelled and wait as new items); NetworkChanged resets their retries. */
uint32_t Arc_AdnsOpen(void);
void Arc_AdnsClose(void);
uint32_t Arc_AdnsStartQuery(const char *pcText);
uint32_t Arc_AdnsCancelAllQuery(void);
uint32_t Arc_AdnsTermAllQuery(void);
void Arc_AdnsWakeup(uint32_t bAwake);
void Arc_AdnsNetworkChanged(void);

/* ------------------------------------------------------------------ media connections */
/* A connection over a new media session of the session's client; 0 on failure. */
uint32_t Arc_McOpen(void);
void Arc_McClose(uint32_t iMcId);
uint32_t Arc_McAddStrmX(uint32_t iMcId, uint32_t iIndex, PFN_ARCMCRECVCB pfnRecv, uintptr_t zUser);
uint32_t Arc_McRmvStrm(uint32_t iMcId, uint32_t iIndex);
/* The callback runs once per start, with the result. */
uint32_t Arc_McStart(uint32_t iMcId, const char *pcObjId, const char *pcSession, PFN_ARCMCCONNCB pfnConn,
                     uintptr_t zUser);
uint32_t Arc_McRudpSetParms(uint32_t iMcId, uintptr_t zUser, int32_t iParm1, int32_t iParm2,
                            PFN_ARCMCRESETCB pfnReset, PFN_ARCMCKBPSCB pfnKbps);
uint32_t Arc_McRudpEnable(uint32_t iMcId, uint32_t bEnable);
/* Makes the open real-time channel carry probes: each message leaves in a packet of its own
 * (no gathering with the next) and its four bytes at iTicksAt become the local milliseconds
 * (Common::getCurTicks, little-endian) at which it leaves. 1 when the channel is not open. */
uint32_t Arc_McRudpSetProbe(uint32_t iMcId, uint32_t iTicksAt);
/* 1 to 65535 bytes on a connected open stream (behind its index on channel 7
 * while that is open); 1 also when the media session refuses them. */
uint32_t Arc_McSend(uint32_t iMcId, uint32_t iIndex, const uint8_t *pucData, uint32_t iLen);
/* The statistics text into the buffer when it fits (0); the length becomes
 * the text's length + 1 either way. */
uint32_t Arc_GetSts(uint32_t iMcId, char *pcBuf, uint32_t *piLen);
const char *Arc_McGetStateInfo(const ST_ARC_MC *pstMc);
ST_ARC_MC *Arc_McCreate(ST_ARC_ENV *pstEnv);
/* The connection with the environment lock taken, or null. */
ST_ARC_MC *Arc_McRetain(ST_ARC_ENV **ppstEnv, uint32_t iMcId);
ST_ARC_MC *Arc_McRetainEx(ST_ARC_ENV **ppstEnv, uint32_t iMcId);
uint32_t Arc_McOpenRudp(ST_ARC_MC *pstMc);
void Arc_McCloseRudp(ST_ARC_MC *pstMc);

/* ------------------------------------------------------------------ services */
char *Arc_AcGetAid(void);
char *Arc_AcGetUid(void);
char *Arc_AcGetAppId(void);
char *Arc_AcGetDomainId(void);
char *Arc_AcGetSessId(void);
char *Arc_AcGetErrReason(void);
char *Arc_AcGetRouterInfo(void);
char *Arc_AcGetCc(void);
char *Arc_AcGetConfig(const char *pcName);
uint32_t Arc_AcGetClientLoadResult(void);
uint32_t Arc_AcIsReconning(void);
/* The text lives in a 512-byte buffer of the calling thread, overwritten by
 * its next call. */
const char *Arc_AcGetRouterSts(uint32_t bReset, const char *pcFormat);
uint32_t Arc_AcSetPushParm(const char *pcJson);
uint32_t Arc_AcClrPushParm(void);
uint32_t Arc_AcSetPublicParm(const char *pcName, const char *pcValue);
/* Every string member of a parsed JSON object becomes a client property. */
uint32_t Arc_AcSetDevInfo(struct tagZJSON *pstInfo);
uint32_t Arc_AcSetKeepAlive(uint32_t bEnable, int32_t iSeconds);
uint32_t Arc_AcUpdateActivity(uint32_t bActive);
uint32_t Arc_AcSetForceLoginMode(uint32_t bForce);
uint32_t Arc_AcSetAlwaysTryAlive(uint32_t bAlways);
uint32_t Arc_AcSetLoginOkFlag(uint32_t bLoginOk);
uint32_t Arc_AcSetTcpMode(uint32_t bTcpMode);
uint32_t Arc_AcRefresh(void);
uint32_t Arc_AcWakeup(uint32_t bAwake);
uint32_t Arc_AcNetChanged(uint32_t bOnline);
void Arc_AcSubmitLog(const char *pcText, int32_t iLevel);

#ifdef __cplusplus
}
#endif

#endif
