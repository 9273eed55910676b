/* Backup file lists: the names of dated backup copies of a settings file,
 * oldest first, at most a capacity (0 to 64, 0 disables the list). When a
 * new backup overflows the list the oldest copy is deleted from disk, or the
 * new one when it is not newer than the oldest.
 *
 * Only dated names are backups: "YYYYMMDD_hhmmss_mmm.xml", here made by
 * Msf_BackupFileName, and, when the owner names its root element, only
 * files whose root element is that (in the plain or the scrambled form), so
 * an app's other XML files beside the copies are never taken or deleted.
 *
 * Paths are allocated from the owner's memory buffer.
 *
 * Threads: a list is used by one thread at a time (the client's). */
#ifndef WEXO_ZIZ_MSF_MSF_BACKUP_H
#define WEXO_ZIZ_MSF_MSF_BACKUP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MSF_BACKUP_MAX 64u

struct tagZOS_CBUF;

typedef struct tagMSF_BACKUP_ENTRY {
    char *pcPath;
    int64_t llTime; /* seconds */
} ST_MSF_BACKUP_ENTRY;

typedef struct tagMSF_BACKUP_LIST {
    int32_t bInited;
    uint8_t ucCapacity;
    uint8_t ucCount;
    struct tagZOS_CBUF *pstBuf;
    ST_MSF_BACKUP_ENTRY astEntry[MSF_BACKUP_MAX];
} ST_MSF_BACKUP_LIST;

/* 1 for a null or initialised list; a capacity above 64 is cut to 64. */
uint32_t Msf_BackupFileInit(ST_MSF_BACKUP_LIST *pstList, struct tagZOS_CBUF *pstBuf, uint32_t iCapacity);
/* Forget the entries (the copies stay on disk); 1 for a null or
 * uninitialised list. Destroy also marks it uninitialised. */
uint32_t Msf_BackupFileClean(ST_MSF_BACKUP_LIST *pstList);
uint32_t Msf_BackupFileDestroy(ST_MSF_BACKUP_LIST *pstList);
/* Fills the list from a folder's dated regular files whose names contain
 * pcContains and differ from pcExclude (any case, either may be null or
 * empty) and, with pcRoot, whose root element is pcRoot; each with its
 * status-change time. Nothing (0) for a null, uninitialised or disabled
 * list; 1 when the folder is null, empty or does not open. */
uint32_t Msf_LoadBackupFileList(ST_MSF_BACKUP_LIST *pstList, const char *pcDir, const char *pcContains,
                                const char *pcExclude, const char *pcRoot);
/* Records a new backup (see above); 1 for a null, uninitialised or disabled
 * list. */
uint32_t Msf_AppendBackupFile(ST_MSF_BACKUP_LIST *pstList, const char *pcPath, int64_t llTime);
/* 1 when the file name (no folder) is "YYYYMMDD_hhmmss_mmm.xml". */
uint32_t Msf_BackupIsDatedName(const char *pcName);
/* The name of a new backup in the folder from the current local time, a
 * later millisecond when that name is taken; *pllTime gets its time in
 * seconds. 1 when it does not fit. */
uint32_t Msf_BackupFileName(const char *pcDir, char *pcOut, uint32_t iSize, int64_t *pllTime);

#ifdef __cplusplus
}
#endif

#endif
