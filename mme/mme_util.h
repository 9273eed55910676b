/* Media engine core: the configuration record read by the voice and video
 * adapters, start and stop (mme.ini, the SRTP library, the last-error store),
 * the plain log files mme0.log/mme1.log, the per-thread last error and the
 * platform queries.
 *
 * Threads: the Mme_Cfg* functions take no lock (set them on the client's
 * initialisation thread before the media tasks start). Mme_Start and Mme_Stop
 * are not re-entrant. Mme_WriteLog serialises its callers itself. The
 * last-error functions may be called from any thread; each thread reads only
 * what it stored. */
#ifndef WEXO_MME_MME_UTIL_H
#define WEXO_MME_MME_UTIL_H

#include <stdint.h>
#include <stdio.h>

#include "zos/zos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tagZINI;

#define MME_CFG_TEXT_LEN 512

typedef struct tagMME_CFG {
    int iInitialised;
    int iDumpDebug;
    int iPrintDebug;
    char acLogDir[MME_CFG_TEXT_LEN];
    char acCfgDir[MME_CFG_TEXT_LEN];
    char acLogFile[MME_CFG_TEXT_LEN];
    int iTraceFileCount;
    int iLogLevel;
    int iTraceLevel;
    FILE *pstLogFile;
    int iLineCount;
    int iLogPrint;
    int iTraceFileSize;
} ST_MME_CFG;

typedef struct tagMME_ENV {
    uint8_t ucStarted;
    struct tagZINI *pstProv;
    uint8_t ucLastErrReady;
    ST_ZOS_MUTEX stLastErrMutex;
} ST_MME_ENV;

const char *Fesko_GetVersion(void);
/* The voice adapter's version text (Mvcw_GetVer). */
const char *Mme_GetVer(void);

ST_MME_CFG *Mme_CfgLocate(void);
ST_MME_ENV *Mme_EnvLocate(void);

/* The setters return 0; the text setters refuse a null text or one of 512
 * characters or more (-1, an MME error line, nothing stored), and
 * Mme_CfgSetLogFileXX a negative count or a size of 0 or less. */
int Mme_CfgSetDumpDebug(int iOn);
int Mme_CfgGetPrintDebug(void);
int Mme_CfgSetPrintDebug(int iOn);
int Mme_CfgSetLogLevel(int iLevel);
int Mme_CfgGetLogLevelX(void);
int Mme_CfgSetLogLevelX(unsigned iLevel);
const char *Mme_CfgGetLogFile(void);
int Mme_CfgSetLogFile(const char *pcName);
int Mme_CfgSetLogFileXX(const char *pcName, int iCount, int iSize);
const char *Mme_CfgGetLogDir(void);
int Mme_CfgSetLogDir(const char *pcDir);
const char *Mme_CfgGetCfgDir(void);
int Mme_CfgSetCfgDir(const char *pcDir);
int Mme_CfgGetLogPrint(void);
int Mme_CfgSetLogPrint(int iOn);
int Mme_CfgSetLibDir(const char *pcDir);

/* 0 on success; -1 when the SRTP library (or one of our cipher self-tests)
 * failed: what the start loaded is freed again and the core stays stopped. */
int Mme_Start(void);
int Mme_Stop(void);

/* Plain log files. */
int Mme_OpenLogFile(void);
/* pcText has room for iLen + 1 bytes: its last counted byte becomes '\n'. */
int Mme_WriteLog(char *pcText, int iLen);
int Mme_FindLogFileCount(const char *pcName, int iMax);
typedef void (*PFN_MMEWALKDIR)(const char *pcPath, void *pCtx);
void Mme_WalkDir(const char *pcDir, PFN_MMEWALKDIR pfnCb, void *pCtx);
int Mme_IsExistDir(const char *pcPath);
int Mme_IsExistFile(const char *pcPath);
int Mme_DirMake(const char *pcPath);
int Mme_MatchStr(const char *pcPattern, int iLen, const char *pcText);

/* Per-thread last error: code text (16 bytes) and message (2048 bytes). */
#define MME_LASTERR_CODE_LEN 16
#define MME_LASTERR_MSG_LEN 2048
void Mme_SetLastError(const char *pcCode, const char *pcMsg);
void Mme_GetLastError(char *pcCode, char *pcMsg);
void Mme_GetLastErrorInner(char *pcCode, char *pcMsg);

uint64_t Mme_GetHrTime(void);
unsigned Mme_GetOsVersion(void);
const char *Mme_GetDeviceName(void);
const char *Mdm_GetBrand(void);
const char *Mdm_GetOsName(void);
const char *Mdm_GetModel(void);
const char *Mdm_GetFactory(void);
const char *Mdm_GetCPUType(void);

/* mme.ini provisioning. */
typedef struct tagMME_PROV_ITEM {
    const char *pcKey;
    const char *pcValue;
    const char *pcComment;
} ST_MME_PROV_ITEM;

int Mme_ProvLoad(const char *pcPath);
int Mme_ProvSave(const char *pcPath);
int Mme_ProvSaveSect(FILE *pstFile, const char *pcName, unsigned iQualifier, const ST_MME_PROV_ITEM *pstTbl);
int Mme_ProvItemCmp(const void *pA, const void *pB);
int Mme_ProvFree(void);
int Mme_ProvGetValueBool(const char *pcKey);
int Mme_ProvGetValueInt(const char *pcKey);
int Mme_ProvGetValueEnum(const char *pcKey);
int Mme_ProvSetValueInt(const char *pcKey, int iValue);
const char *Mme_ProvGetMapStrX(unsigned iType, int iValue);
int Mme_ProvApplyAudio(void);
int Mme_ProvApplyAudioStrm(unsigned iStrmId);
int Mme_ProvApplyVideo(void);
/* The twenty video.* keys onto a new video stream; 0 in every case. */
int Mme_ProvApplyVideoStrm(unsigned iStrmId);

/* 1 when the text passes as an address: four dotted groups of at most three
 * digits, each read as a C literal (a leading 0 is octal) up to 255, or any
 * text with a colon (taken as IPv6 unchecked); else 0. */
int Mme_CheckIpString(const char *pcIp);
/* The video channels' share of the core: forwarded to the video engine. */
int Mvdw_SetLogLevel(const char *pcName, unsigned iLevel);
int Mvdw_SetLibDir(const char *pcDir);

#ifdef __cplusplus
}
#endif

#endif
