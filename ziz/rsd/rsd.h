/* The notification dispatcher (log name "RSD"): notifications with a name,
 * a cookie and JSON values, queued and delivered on the UI task (task 15),
 * first to the internal subscribers of their name, then, as compact JSON
 * text, to the client's notification entry (the app's callback).
 *
 * Ownership: the creator owns a notification until Rsd_EnbLeaveNtfnX
 * accepts it; the dispatcher then deletes it after delivery. A value taken
 * by Rsd_NtfnAddParm or Rsd_NtfnSetInfo belongs to the notification; when
 * either refuses it (1) the caller keeps it.
 *
 * Threads: building a notification is the creator's business (one thread at
 * a time per notification). Queueing, subscribing, delivery and start and
 * stop run on the UI task; code on other threads posts the queueing there
 * with Rsd_EnbPostNtfn, or with Zos_ModPerform(15, Rsd_EnbLeaveNtfn,
 * "%s %zu %p", name, cookie, info). The environment is system environment
 * 144, attached by Rsd_Start and detached by Rsd_Stop. */
#ifndef WEXO_ZIZ_RSD_RSD_H
#define WEXO_ZIZ_RSD_RSD_H

#include <stdint.h>

#include "zos/zos_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RSD_SYS_ID 144u
#define RSD_LOG_NAME "RSD"
#define RSD_NTFN_MAGIC 0xBFAEu
#define RSD_QUEUE_INIT 16u
#define RSD_QUEUE_MAX 65535u

/* The event parameter of a perform function in a component-framework event. */
#define RSD_EPARM_PERFORM 0xC00000u

struct tagZJSON;
struct tagZOS_CBUF;
struct tagZOS_DBUF;
struct tagZOS_EVNT;
struct tagZOS_QUEUE;

typedef struct tagRSD_NTFN {
    uint16_t wMagic;
    struct tagZJSON *pstInfo;
    unsigned long ulCookie;
    char acName[1]; /* NUL-terminated, in the same allocation */
} ST_RSD_NTFN;

/* An internal subscriber: name, cookie and the values (null when none),
 * readable during the call only. */
typedef void (*PFN_RSDNTFNCB)(const char *pcName, unsigned long ulCookie, struct tagZJSON *pstInfo);
/* The client's entries: one for component-framework events, one that
 * delivers to the app (name, cookie, JSON text or null). */
typedef uint32_t (*PFN_RSDEVNTENTRY)(struct tagZOS_EVNT *pstEvnt);
typedef int (*PFN_RSDNTFNENTRY)(const char *pcName, unsigned long ulCookie, const char *pcInfo);

typedef struct tagRSD_ENV {
    uint32_t bEnbsReady;
    uint32_t bStarted;
    struct tagZOS_CBUF *pstBuf; /* subscriber entries */
    PFN_RSDEVNTENTRY pfnEvntEntry;
    ST_ZOS_DLIST stEnbs; /* no part of the client registers an enabler */
    struct tagZOS_QUEUE *pstQueue;
    struct tagZOS_DBUF *pstPrintBuf;
    PFN_RSDNTFNENTRY pfnNtfnEntry;
    ST_ZOS_DLIST stSubs;
} ST_RSD_ENV;

/* Building. */
ST_RSD_NTFN *Rsd_NtfnCreate(const char *pcName);
void Rsd_NtfnDelete(ST_RSD_NTFN *pstNtfn);
uint32_t Rsd_NtfnSetCookie(ST_RSD_NTFN *pstNtfn, unsigned long ulCookie);
/* Any JSON value (an object, or an array for the account lists). */
uint32_t Rsd_NtfnSetInfo(ST_RSD_NTFN *pstNtfn, struct tagZJSON *pstInfo);
/* A member of the values object; one already there of that name is
 * replaced and the member moves to the end. */
uint32_t Rsd_NtfnAddParm(ST_RSD_NTFN *pstNtfn, const char *pcName, struct tagZJSON *pstValue);
uint32_t Rsd_NtfnAddBool(ST_RSD_NTFN *pstNtfn, const char *pcName, int bValue);
/* A JSON number; values above 2^63 - 1 go as the nearest double. */
uint32_t Rsd_NtfnAddNum(ST_RSD_NTFN *pstNtfn, const char *pcName, unsigned long ulValue);
uint32_t Rsd_NtfnAddStr(ST_RSD_NTFN *pstNtfn, const char *pcName, const char *pcValue);
uint32_t Rsd_NtfnAddStrX(ST_RSD_NTFN *pstNtfn, const char *pcName, const char *pcValue, uint32_t iLen);

/* Queueing on the UI task: 0 when queued (the dispatcher owns it), 1 when
 * refused (the caller still owns it). Rsd_EnbLeaveNtfn frees everything on
 * refusal, the values too. */
uint32_t Rsd_EnbLeaveNtfnX(ST_RSD_NTFN *pstNtfn);
uint32_t Rsd_EnbLeaveNtfn(const char *pcName, unsigned long ulCookie, struct tagZJSON *pstInfo);
/* From any thread: hands the notification to the UI task, which queues it
 * or deletes it when refused; 1 (and deleted) when the hand-over fails, 1
 * (untouched) for a null one or a bad magic. */
uint32_t Rsd_EnbPostNtfn(ST_RSD_NTFN *pstNtfn);

/* Subscribing. */
uint32_t Rsd_EnbRegNtfnCb(const char *pcName, PFN_RSDNTFNCB pfnCb);
void Rsd_EnbUnRegNtfnCb(const char *pcName, PFN_RSDNTFNCB pfnCb);

/* Running. */
uint32_t Rsd_Start(PFN_RSDEVNTENTRY pfnEvntEntry, PFN_RSDNTFNENTRY pfnNtfnEntry);
uint32_t Rsd_Stop(void);
ST_RSD_ENV *Rsd_EnvLocate(void);
uint32_t Rsd_EnbsInit(ST_RSD_ENV *pstEnv);
void Rsd_EnbsDestroy(ST_RSD_ENV *pstEnv);
uint32_t Rsd_Drive(struct tagZOS_EVNT *pstEvnt);
uint32_t Rsd_RunEvnt(struct tagZOS_EVNT *pstEvnt);
/* Drains the queue; posted by every successful queueing. */
uint32_t Rsd_EnbHeaveEvnt(void);

#ifdef __cplusplus
}
#endif

#endif
