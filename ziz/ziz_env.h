/* The client environment (system environment 192), the client configuration
 * record (system configuration 192) and the module registry.
 *
 * Both records are made by the first call that needs them, so configuration
 * calls work before Ziz_CliInit. The environment lives until Ziz_EnvDestroy;
 * the configuration record until the OS layer's environment goes.
 *
 * Threads: the environment takes no lock of its own beyond the last-error
 * mutex; its flags change on the caller's thread (life-cycle calls) and on
 * the UI task. Modules register while the program is loaded, before any other
 * client thread exists; the walkers run on the life-cycle caller's thread. */
#ifndef WEXO_ZIZ_ZIZ_ENV_H
#define WEXO_ZIZ_ZIZ_ENV_H

#include <stdint.h>

#include "ziz/msf/msf_backup.h"
#include "ziz/ziz.h"
#include "zos/zos_list.h"
#include "zos/zos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIZ_SYS_ID 192u
#define ZIZ_TIMER_NONE 0xFFFFFFFFu
#define ZIZ_MOD_MAX 32
#define ZIZ_MOD_NAME_SIZE 32
#define ZIZ_APP_VER_SIZE 64
#define ZIZ_ULMA_DIR_SIZE 512
#define ZIZ_TRACE_SIZE 1024

struct tagZOS_GAB;
struct tagZOS_CBUF;

/* The profile environment (ziz/ziz_prof.h). Texts are system strings;
 * the buffer holds the backup list's paths. */
typedef struct tagZIZ_PROF {
    int32_t bReady;
    struct tagZOS_CBUF *pstBuf;
    char *pcProfDir;
    char *pcUserDir;
    char *pcTempDir;
    char *pcCurUser;
    char *pcClientProvFile;
    char *pcProvFile;
    char *pcContactFile;
    char *pcCallLogFile;
    char *pcMsgLogFile;
    char *pcBackupFmt;
    ST_MSF_BACKUP_LIST stBackup;
} ST_ZIZ_PROF_ENV;

#define ZIZ_PROVDB_STS_NUM 10

/* An extension parameter of the provisioning database. */
typedef struct tagZIZ_PROVDB_EXTN {
    ST_ZOS_DLIST_NODE stLink;
    char *pcName;
    char *pcValue;
} ST_ZIZ_PROVDB_EXTN;

/* The provisioning database (ziz/ziz_prov_db.h); made once by Ziz_ProvDbInit. */
typedef struct tagZIZ_PROVDB_ENV {
    int32_t iInitCount;
    int32_t iBornCount;
    struct tagZOS_CBUF *pstBuf;
    uint8_t ucLoginOnPc;
    uint8_t ucManualIp;
    uint8_t ucDftAuthInRealm;
    uint8_t ucDftSubsRegEvnt;
    uint8_t ucGuiShowDbg;
    uint8_t ucMmeDumpDbg;
    uint8_t ucMmeLogLevel;
    uint8_t ucCommitSessSts;
    uint8_t ucArcTcpMode;
    uint32_t aiSts[ZIZ_PROVDB_STS_NUM];
    char *pcEmgRealm;
    char *pcEmgAddr;
    char *pcDftRegRealm;
    char *pcDftProxyAddr;
    char *pcCurProfUser;
    char *pcFilePath;
    char *pcRingDir;
    char *pcTempDir;
    char *pcProfDir; /* also the folder of the dated backups */
    ST_MSF_BACKUP_LIST stBackup;
    ST_ZOS_DLIST stExtnList; /* ST_ZIZ_PROVDB_EXTN, in insertion order */
} ST_ZIZ_PROVDB_ENV;

typedef struct tagZIZ_ENV {
    uint8_t ucInited;
    uint8_t ucOpened;
    uint8_t ucStarted;
    uint8_t ucLoginState;
    uint8_t ucProvisioned;
    uint32_t uiLoginType;
    uint32_t zAuthTimer;
    char *pcLastErr;
    struct tagZOS_GAB *pGab;
    struct tagZOS_CBUF *pBuf;
    PFN_ZIZCLINOTIFY pfnNotify; /* read and written atomically: set on any thread, read on the UI task */
    ST_ZIZ_PROF_ENV stProf;
    ST_ZIZ_PROVDB_ENV stProvDb;
    ST_ZOS_DLIST stAcvSessions;
    ST_ZOS_MUTEX zLastErrMutex;
    uint32_t iGeneration; /* tells one environment's thread copies of the last error from another's */
    uint32_t iLastErrSize; /* bytes allocated for pcLastErr: a shorter text is copied in place */
} ST_ZIZ_ENV;

#define ZIZ_PROV_FILE_SIZE 1024

typedef struct tagZIZ_CFG {
    int iRegSip;
    char acAppVer[ZIZ_APP_VER_SIZE];
    int bUlmaLogEnable;
    int bProvUnreadable;
    char acUlmaLogDir[ZIZ_ULMA_DIR_SIZE];
    char acTrace[ZIZ_TRACE_SIZE];
    int bProvUseDft;                      /* default 1; stored only */
    char acProvFileName[ZIZ_PROV_FILE_SIZE]; /* empty: "provisions.xml" in the profiles folder */
    int iProvBackupCount;                 /* read once, when the database is made */
    int bProfUseDft;                      /* profile files used, default 1 */
    int iProfBackupCount;                 /* backups of a profile kept, read by Ziz_ProfInit */
} ST_ZIZ_CFG;

/* A module's callbacks take nothing and return 0 for success. */
typedef uint32_t (*PFN_ZIZMODCB)(void);

typedef struct tagZIZ_MOD {
    char acName[ZIZ_MOD_NAME_SIZE];
    PFN_ZIZMODCB pfnOpen;
    PFN_ZIZMODCB pfnClose;
    PFN_ZIZMODCB pfnStart;
    PFN_ZIZMODCB pfnStop;
} ST_ZIZ_MOD;

/* Filled from the front; the first entry with an empty name ends it. */
extern ST_ZIZ_MOD m_astZizCliModTbl[ZIZ_MOD_MAX];

/* Environment. */
ST_ZIZ_ENV *Ziz_EnvLocate(void);
ST_ZIZ_ENV *Ziz_EnvLocateNew(void);
/* Creates the environment when absent and stores it; nonzero when it is
 * already initialised or could not be made. */
uint32_t Ziz_EnvBorn(ST_ZIZ_ENV **ppstEnv);
struct tagZOS_GAB *Ziz_EnvLocateGab(void);
ST_ZIZ_PROVDB_ENV *Ziz_EnvLocateProvDb(void);
ST_ZIZ_PROF_ENV *Ziz_EnvLocateProf(void);
void Ziz_EnvDestroy(void);
/* Writes a line to standard output: the display installed when the app set none. */
void Ziz_CliSysPrint(const char *pcText);

/* Configuration record. */
ST_ZIZ_CFG *Ziz_CfgLocate(void);

/* Module registry: 1 for a null, empty or 32-character name and when the
 * table is full; a name already there keeps its place and takes the new
 * callbacks. */
uint32_t Ziz_CliSysRegMod(const char *pcName, PFN_ZIZMODCB pfnOpen, PFN_ZIZMODCB pfnClose, PFN_ZIZMODCB pfnStart,
                          PFN_ZIZMODCB pfnStop);
/* Registers the client's feature modules in their fixed order; runs once when the program is loaded. */
void Ziz_CliSysRegMods(void);
/* Open and start in registration order; a failing module k is undone with
 * its own close (stop), then k-1 down to the first; 1 then. */
uint32_t Ziz_CliSysOpenMod(void);
uint32_t Ziz_CliSysStartMod(void);
/* Close and stop in registration order; results ignored. */
void Ziz_CliSysCloseMod(void);
void Ziz_CliSysStopMod(void);

#ifdef __cplusplus
}
#endif

#endif
