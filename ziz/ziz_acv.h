/* The log archive module "ZIZ_ACV": "Paths" packed into a tar archive (".tgz"
 * gzip, ".bz2" bzip2, else plain ustar) on the task "ACVP" and uploaded as
 * multipart form data with the x-reason to the log-upload server. A failed
 * upload keeps its archive with a side file "<archive>.info" (owner-only,
 * at most ten per folder); Ziz_AcvCheckUpload retries them one at a time,
 * chained on the task "ACVP2".
 *
 * Threads: commits, Ziz_AcvPack and a direct Ziz_AcvCheckUpload run on the
 * caller's thread; status callbacks, notifications and session deletes on
 * the client's module task (15). The session list takes one lock; the last
 * commit time and both task ids another. */
#ifndef WEXO_ZIZ_ZIZ_ACV_H
#define WEXO_ZIZ_ZIZ_ACV_H

#include <stddef.h>
#include <stdint.h>

#include "ziz/ziz.h"
#include "zos/zos_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIZ_ACV_MOD_NAME "ZIZ_ACV"
#define ZIZ_ACV_NTFN_OK "ZizAcvCommitOkNotification"
#define ZIZ_ACV_NTFN_FAIL "ZizAcvCommitDidFailNotification"
#define ZIZ_ACV_BOUNDARY "mtcfileupload"
#define ZIZ_ACV_COMMIT_GAP_SEC 120
#define ZIZ_ACV_MAX_INFO_FILES 10
/* Used when no upload URL is provisioned. */
#define ZIZ_ACV_DFT_URL "https://logs.wexo.invalid:9001/um/xlogupload"
#define ZIZ_ACV_TASK_NONE 0xFFFFFFFFu

struct tagZJSON;
struct tagZOS_CBUF;

typedef struct tagZIZ_ACV_LINK {
    ST_ZOS_DLIST_NODE stNode;
    void *pData; /* the session */
} ST_ZIZ_ACV_LINK;

typedef struct tagZIZ_ACV_SESS {
    struct tagZJSON *pstParms;
    struct tagZOS_CBUF *pstBuf;
    size_t zCookie;
    uint32_t iBodyLen;
    int32_t iConnId; /* -1: none opened */
    char *pcFileName;
    char *pcArchivePath;
    ST_ZIZ_ACV_LINK stLink;
    char *pcReason;
    char *pcDeviceId;
    char *pcUserData;
    char *pcAppKey;
    char *pcHappenTime;
    char *pcDir;
    int32_t bRetry;
} ST_ZIZ_ACV_SESS;

ZIZ_API int Ziz_AcvCommitJ(size_t zCookie, const char *pcParms, int bForce);
ZIZ_API int Ziz_AcvPack(const char *pcArchivePath, const char *pcParms);
ZIZ_API void Ziz_AcvCheckUpload(void);
ZIZ_API int Ziz_AcvIsExistSession(const char *pcArchivePath);
ST_ZIZ_ACV_SESS *Ziz_AcvSessFromId(size_t zSess);
ST_ZIZ_ACV_SESS *Ziz_AcvSessCreate(void);
int Ziz_AcvSessDelete(ST_ZIZ_ACV_SESS *pstSess, int bDeleteFiles);
int Ziz_AcvMakeInfoFile(ST_ZIZ_ACV_SESS *pstSess);
int Ziz_AcvCheckAndDeleteOldFile(ST_ZIZ_ACV_SESS *pstSess);

/* Internal: the form body, the x-reason (a new system string) and the
 * HTTP status callback (task 15). */
int Ziz_AcvSetBody(ST_ZIZ_ACV_SESS *pstSess);
char *Ziz_AcvMakeXReason(ST_ZIZ_ACV_SESS *pstSess);
void Ziz_AcvHttpProcStatus(const char *pcEvnt, uintptr_t zCookie, uintptr_t zConnId, uintptr_t zStatus);

int Ziz_AcvCommitJInner(size_t zCookie, const char *pcParms, int bForce);
uint32_t Ziz_AcvModStart(void);
uint32_t Ziz_AcvModStop(void);

/* Ziz_AcvCheckUpload in a given folder (the profile's temporary folder there). */
void Ziz_AcvCheckUploadIn(const char *pcFolder);
/* The session count (tests and tools). */
uint32_t Ziz_AcvSessCount(void);
/* Tests and the fuzz target: the upload a retry would start goes here
 * instead (null restores it); its result stands for the upload's. */
typedef int (*PFN_ZIZACVUPLOAD)(ST_ZIZ_ACV_SESS *pstSess);
void Ziz_AcvSetUploadHook(PFN_ZIZACVUPLOAD pfnUpload);
/* Tests: the last commit time back to 0. */
void Ziz_AcvResetCommitTime(void);

#ifdef __cplusplus
}
#endif

#endif
