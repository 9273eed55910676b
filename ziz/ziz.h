/* The client's exported C interface (Ziz_*): configuration before and after
 * initialisation, the app's callbacks, the driven UI task, the last error,
 * the log functions, versions and the command shell.
 *
 * Results: 0 for success, 1 for failure unless a function says otherwise;
 * the configuration calls that forward to the OS layer or the media engine
 * return those setters' results. Every call here works before Ziz_CliInit.
 *
 * Threads: the configuration calls take no lock; make them on the app's
 * initialisation thread. Ziz_SetLastError, Ziz_GetLastError and the log
 * functions may be called from any thread. Notifications and the other work
 * of the UI task run on the thread that calls Ziz_CliDrive (or on the
 * platform main queue when no UI-event callback is set). */
#ifndef WEXO_ZIZ_ZIZ_H
#define WEXO_ZIZ_ZIZ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZIZ_API __attribute__((visibility("default")))

struct tagZOS_EVNT;

/* The app's notification callback: name, cookie and the values as compact
 * JSON text (null when the notification has none). The text is valid during
 * the call only. */
typedef int (*PFN_ZIZCLINOTIFY)(const char *pcName, unsigned long ulCookie, const char *pcInfo);
/* The UI-event callback: takes an event for the UI task and hands it back
 * later with Ziz_CliDrive on the app's UI thread; 0 when it took it. */
typedef uint32_t (*PFN_ZIZCLIEVENT)(struct tagZOS_EVNT *pstEvnt);
typedef void (*PFN_ZIZCLIPRINT)(const char *pcText);
/* Gets the prefix fields of each log line apart: level, time, thread, message. */
typedef void (*PFN_ZIZCLIPRINTX)(const char *pcLevel, const char *pcTime, const char *pcThread,
                                 const char *pcMsg);

/* Configuration. */
ZIZ_API int Ziz_CliCfgSetLogLevel(unsigned int iLevel);
ZIZ_API int Ziz_CliCfgSetLogDir(const char *pcDir);
ZIZ_API const char *Ziz_CliCfgGetLogDir(void);
ZIZ_API int Ziz_CliCfgSetLogSize(unsigned int iCount, unsigned int iSize);
ZIZ_API int Ziz_CliCfgSetLogPrint(int bPrint);
ZIZ_API int Ziz_CliCfgSetLogFileEnable(int bEnable);
ZIZ_API int Ziz_CliCfgSetLogAsyncInit(int bAsync);
ZIZ_API int Ziz_CliCfgSetLogTaskSupt(int bSupt);
ZIZ_API int Ziz_CliCfgSetLogBufSize(unsigned int iSize);
ZIZ_API int Ziz_CliCfgSetLogAlertSize(unsigned int iSize);
ZIZ_API int Ziz_CliCfgSetLogTaskCycleTimeLen(unsigned int iMs);
ZIZ_API int Ziz_CliCfgSetLogTaskAlertTimeLen(unsigned int iMs);
ZIZ_API int Ziz_CliCfgSetLogConfusionEnable(int bEnable);
/* The store password (default: the built-in six-digit text): the pass
 * phrase of stored "ENC(...)" values and the key of the log scrambling.
 * Set it before Ziz_CliInit; an empty one stores values plain and leaves
 * log lines unscrambled. Never logged. 1 when log scrambling is on and the
 * OS layer refuses the text as its key (not decimal digits, 512 characters
 * or more); the password itself is kept. */
ZIZ_API int Ziz_CliCfgSetFixedPassword(const char *pcPassword);
/* The 8-byte DES key of the older stored form of passwords and provisioned
 * access keys (lowercase hex); null restores the built-in key. Set it before
 * Ziz_CliInit; never logged. */
ZIZ_API int Ziz_CliCfgSetFixedDesKey(const unsigned char *pucKey);
ZIZ_API int Ziz_CliCfgSetMmeLogFileEnable(int bEnable);
ZIZ_API int Ziz_CliCfgSetMmeLogFileUnreadable(int bUnreadable);
ZIZ_API int Ziz_CliCfgSetMmeLogSize(unsigned int iCount, unsigned int iSize);
ZIZ_API int Ziz_CliCfgSetMmeLibDir(const char *pcDir);
ZIZ_API int Ziz_CliCfgSetContext(void *pCtx);
ZIZ_API int Ziz_CliCfgGetDiagEnable(void);
ZIZ_API int Ziz_CliCfgSetDiagEnable(int bEnable);
ZIZ_API int Ziz_CliCfgSetWaitMsBeforeSuspend(unsigned long ulMs);
ZIZ_API int Ziz_CliCfgSetAppVer(const char *pcVer);
ZIZ_API const char *Ziz_CliCfgGetAppVer(void);
ZIZ_API int Ziz_CliCfgSetRegSip(int bReg);
ZIZ_API int Ziz_CliCfgGetRegSip(void);
ZIZ_API int Ziz_CliCfgSetProvisionUnreadable(int bUnreadable);
ZIZ_API int Ziz_CliCfgGetProvisionUnreadable(void);
ZIZ_API int Ziz_CliCfgSetUlmaLogEnable(int bEnable);
ZIZ_API int Ziz_CliCfgGetUlmaLogEnable(void);
ZIZ_API int Ziz_CliCfgSetUlmaLogDir(const char *pcDir);
ZIZ_API const char *Ziz_CliCfgGetUlmaLogDir(void);
ZIZ_API int Ziz_CliCfgSetTrace(const char *pcTrace);
ZIZ_API const char *Ziz_CliCfgGetTrace(void);

/* Client database: the connection settings of the opened profile (between
 * Ziz_CliOpen and Ziz_CliClose; otherwise setters return 1 and getters their
 * fallback: "", 1300 for the MTU, 1 for the path algorithm, agent call level
 * and access type, 0 for the rest). Texts returned stay valid until the
 * setting changes. The resolver settings are the provisioning store's and
 * work at any time; with the apply-change switch on (the default) they take
 * effect at once. bFirst: nonzero the first server, 0 the second. */
ZIZ_API int Ziz_CliDbGetApplyChange(void);
ZIZ_API int Ziz_CliDbSetApplyChange(int bApply);
ZIZ_API const char *Ziz_CliDbGetHttpProxy(void);
ZIZ_API int Ziz_CliDbSetHttpProxy(const char *pcProxy);
ZIZ_API const char *Ziz_CliDbGetHostMaps(void);
ZIZ_API int Ziz_CliDbSetHostMaps(const char *pcMaps);
/* 0 UDP, 1 TCP, 2 HTTP. */
ZIZ_API unsigned int Ziz_CliDbGetFirstConnType(void);
ZIZ_API int Ziz_CliDbSetFirstConnType(unsigned int iType);
/* 0 interval best, 1 all-time best. */
ZIZ_API unsigned int Ziz_CliDbGetPathAlgoType(void);
ZIZ_API int Ziz_CliDbSetPathAlgoType(unsigned int iType);
ZIZ_API int Ziz_CliDbGetStsEnable(void);
ZIZ_API int Ziz_CliDbSetStsEnable(int bEnable);
ZIZ_API int Ziz_CliDbGetAsyncDns(void);
ZIZ_API int Ziz_CliDbSetAsyncDns(int bAsync);
ZIZ_API int Ziz_CliDbGetAlwaysWorkMode(void);
ZIZ_API int Ziz_CliDbSetAlwaysWorkMode(int bAlways);
ZIZ_API int Ziz_CliDbGetForceLogin(void);
ZIZ_API int Ziz_CliDbSetForceLogin(int bForce);
ZIZ_API int Ziz_CliDbGetAlwaysTryAlive(void);
ZIZ_API int Ziz_CliDbSetAlwaysTryAlive(int bTry);
ZIZ_API int Ziz_CliDbGetTlsOnly(void);
ZIZ_API int Ziz_CliDbSetTlsOnly(int bTlsOnly);
ZIZ_API int Ziz_CliDbGetCommonMtuSize(void);
ZIZ_API int Ziz_CliDbSetCommonMtuSize(int iSize);
ZIZ_API int Ziz_CliDbGetAgentCallLevel(void);
ZIZ_API int Ziz_CliDbSetAgentCallLevel(int iLevel);
ZIZ_API int Ziz_CliDbGetAccessType(void);
ZIZ_API int Ziz_CliDbSetAccessType(int iType);
/* 1 for a null or empty text. */
ZIZ_API const char *Ziz_CliDbGetRootDerData(void);
ZIZ_API int Ziz_CliDbSetRootDerData(const char *pcData);
/* Six named certificates: a known name gets the new certificate, a null
 * certificate frees its slot, a seventh name is refused with 1. */
ZIZ_API const char *Ziz_CliDbGetTrustCert(const char *pcName);
ZIZ_API int Ziz_CliDbSetTrustCert(const char *pcName, const char *pcCert);
ZIZ_API unsigned int Ziz_CliDbGetDnsLclPort(void);
ZIZ_API int Ziz_CliDbSetDnsLclPort(unsigned int iPort);
/* IPv4 addresses in network byte order. */
ZIZ_API unsigned int Ziz_CliDbGetDnsServIp(int bFirst);
ZIZ_API int Ziz_CliDbSetDnsServIp(int bFirst, unsigned int iIp);
ZIZ_API unsigned int Ziz_CliDbGetDnsServPort(int bFirst);
ZIZ_API int Ziz_CliDbSetDnsServPort(int bFirst, unsigned int iPort);
ZIZ_API int Ziz_CliDbGetDnsUseGoogle(void);
ZIZ_API int Ziz_CliDbSetDnsUseGoogle(int bUse);
/* Applies the provisioning defaults to every component. */
ZIZ_API int Ziz_CliDbApplyAll(void);

/* Provisioning database: device-wide settings in "provisions.xml", each
 * setter writing the file (a write failure is logged, not reported).
 * Getters give 0 or "" when the database cannot be made ("ring" and "temp"
 * for the two folders) and "" for unset texts; boolean getters 0 or 1. */
ZIZ_API int Ziz_ProvDbGetLoginOnPC(void);
ZIZ_API int Ziz_ProvDbSetLoginOnPC(int bLogin);
ZIZ_API int Ziz_ProvDbGetManualIp(void);
ZIZ_API int Ziz_ProvDbSetManualIp(int bManual);
ZIZ_API int Ziz_ProvDbGetGuiShowDbg(void);
ZIZ_API int Ziz_ProvDbGetMmeDumpDbg(void);
ZIZ_API int Ziz_ProvDbSetMmeDumpDbg(int bDump);
ZIZ_API int Ziz_ProvDbGetMmeLogLevel(void);
ZIZ_API int Ziz_ProvDbSetMmeLogLevel(int iLevel);
ZIZ_API int Ziz_ProvDbGetCommitSessSts(void);
ZIZ_API int Ziz_ProvDbSetCommitSessSts(int bCommit);
ZIZ_API int Ziz_ProvDbGetDftAuthNameInRealm(void);
ZIZ_API int Ziz_ProvDbGetDftSubRegEvnt(void);
/* The setter also hands the mode to the cloud client. */
ZIZ_API int Ziz_ProvDbGetArcTcpMode(void);
ZIZ_API int Ziz_ProvDbSetArcTcpMode(int bTcp);
/* Text setters: an unchanged value writes nothing. */
ZIZ_API const char *Ziz_ProvDbGetCurProfUser(void);
ZIZ_API int Ziz_ProvDbSetCurProfUser(const char *pcUser);
ZIZ_API const char *Ziz_ProvDbGetDftRingDir(void);
ZIZ_API int Ziz_ProvDbSetDftRingDir(const char *pcDir);
ZIZ_API const char *Ziz_ProvDbGetTempDir(void);
ZIZ_API int Ziz_ProvDbSetTempDir(const char *pcDir);
ZIZ_API const char *Ziz_ProvDbGetEmgRealm(void);
ZIZ_API const char *Ziz_ProvDbGetEmgAddr(void);
ZIZ_API const char *Ziz_ProvDbGetDftRegRealm(void);
ZIZ_API const char *Ziz_ProvDbGetDftProxyAddr(void);

/* Extension parameters: (name, value) pairs in insertion order, names
 * compared without regard to case and possibly repeated; a name must be an
 * XML name (letters, digits, '_', ':', '-', '.', not starting with a digit,
 * '-' or '.'), values any text. The five entity references are decoded when
 * stored. 1 when the parameter is absent (gets, removes) or refused. */
ZIZ_API int Ziz_ProvDbGetExtnParm(const char *pcName, const char **ppcValue);
/* 1 (flag 0) for a value that is no boolean: '1', '0', "true", "false",
 * "on", "off" (any case). */
ZIZ_API int Ziz_ProvDbGetExtnParmBool(const char *pcName, int *pbFlag);
/* A value that is no decimal gives 0 (and 0). */
ZIZ_API int Ziz_ProvDbGetExtnParmInt(const char *pcName, int *piValue);
ZIZ_API int Ziz_ProvDbGetExtnParmUint(const char *pcName, unsigned int *piValue);
/* The index-th (from 0) value under the name; "" when none. */
ZIZ_API const char *Ziz_ProvDbGetExtnParmX(const char *pcName, unsigned int iIndex);
ZIZ_API unsigned int Ziz_ProvDbGetExtnParmCount(const char *pcName);
/* Sets the first parameter of the name, or adds one. */
ZIZ_API int Ziz_ProvDbSetExtnParm(const char *pcName, const char *pcValue);
ZIZ_API int Ziz_ProvDbSetExtnParmBool(const char *pcName, int bFlag);
ZIZ_API int Ziz_ProvDbSetExtnParmInt(const char *pcName, int iValue);
ZIZ_API int Ziz_ProvDbSetExtnParmUint(const char *pcName, unsigned int iValue);
/* Always appends; a null or empty name does nothing (0). */
ZIZ_API int Ziz_ProvDbAddExtnParm(const char *pcName, const char *pcValue);
ZIZ_API int Ziz_ProvDbAddExtnParmN(const char *pcName, unsigned int iNameLen, const char *pcValue,
                                   unsigned int iValueLen);
/* Removes the first parameter of the name. */
ZIZ_API int Ziz_ProvDbRmvExtnParm(const char *pcName);
ZIZ_API int Ziz_ProvDbRmvExtnParmN(const char *pcName, unsigned int iLen);

/* Provisioning database configuration, before the database is first used:
 * the use-default switch (stored only), the file's full path (copied; empty:
 * "provisions.xml" in the profiles folder; 1 at 1024 characters or more)
 * and the number of dated backups kept (1 to 64; 0 or less is refused). */
ZIZ_API int Ziz_ProvCfgGetUseDft(void);
ZIZ_API int Ziz_ProvCfgSetUseDft(int bUse);
ZIZ_API const char *Ziz_ProvCfgGetFileName(void);
ZIZ_API int Ziz_ProvCfgSetFileName(const char *pcName);
ZIZ_API int Ziz_ProvCfgSetBackupFileSize(int iCount);

/* Profiles: one folder per user under the profiles folder with the user's
 * provision-v1.xml and its dated backups. A user name is one plain folder
 * name (no '/', not beginning with '.'); others are refused with 1 (0 from
 * Ziz_ProfExistUser). Ziz_ProfGetUser returns a garbage-list string. */
ZIZ_API int Ziz_ProfCfgGetUseDft(void);
ZIZ_API int Ziz_ProfCfgSetUseDft(int bUse);
/* Backups kept per profile (at most 64); 0 or less is refused. */
ZIZ_API int Ziz_ProfCfgSetBackupFileSize(int iCount);
ZIZ_API const char *Ziz_ProfGetDir(void);
ZIZ_API const char *Ziz_ProfGetTempDir(void);
/* Null unless the client is opened. */
ZIZ_API const char *Ziz_ProfGetCurUser(void);
ZIZ_API int Ziz_ProfGetUserSize(void);
ZIZ_API const char *Ziz_ProfGetUser(int iIndex);
ZIZ_API int Ziz_ProfExistUser(const char *pcUser);
ZIZ_API int Ziz_ProfCreateUser(const char *pcUser);
ZIZ_API int Ziz_ProfDeleteUser(const char *pcUser);
/* Null or "" selects the single-user profile in the profiles folder. */
ZIZ_API int Ziz_ProfSelectUser(const char *pcUser);
ZIZ_API int Ziz_ProfLoadProvision(void);
/* Both return the save's result. */
ZIZ_API int Ziz_ProfSave(void);
ZIZ_API int Ziz_ProfSaveProvision(void);
ZIZ_API int Ziz_ProfResetProvision(void);
ZIZ_API int Ziz_ProfFileBackup(void);
ZIZ_API int Ziz_CliCleanTempFiles(void);

/* Login preferences of the opened profile. */
ZIZ_API const char *Ziz_ProfDbGetAppVer(void);
ZIZ_API int Ziz_ProfDbSetAppVer(const char *pcVer);
ZIZ_API int Ziz_ProfDbGetRemPwd(void);
ZIZ_API int Ziz_ProfDbSetRemPwd(int bRemember);
ZIZ_API int Ziz_ProfDbGetAutoLogin(void);
ZIZ_API int Ziz_ProfDbSetAutoLogin(int bAuto);
ZIZ_API const char *Ziz_ProfDbGetAvatarFile(void);
ZIZ_API int Ziz_ProfDbSetAvatarFile(const char *pcFile);
ZIZ_API const char *Ziz_ProfDbGetCountryCode(void);
ZIZ_API int Ziz_ProfDbSetCountryCode(const char *pcCode);
ZIZ_API int Ziz_ProfDbGetCpEnable(void);
ZIZ_API int Ziz_ProfDbSetCpEnable(int bEnable);
/* 64 named extension parameters of the profile; a null value frees the
 * name's slot. A value read is valid until the next extension-parameter call. */
ZIZ_API const char *Ziz_ProfDbGetExtParm(const char *pcName);
ZIZ_API int Ziz_ProfDbSetExtParm(const char *pcName, const char *pcValue);

/* Life cycle: Ziz_CliInit (profiles folder, UI-event callback or null) and
 * Ziz_CliDestroy, Ziz_CliOpen (user name; null or "" the single-user
 * profile) and Ziz_CliClose, Ziz_CliStart and Ziz_CliStop; each call made in
 * the wrong state does nothing, but Ziz_CliOpen and Ziz_CliStart fail.
 * Ziz_CliGetState: -3 no environment, -2 not opened, -1 opened, else the
 * login state 0 idle, 1 awaiting authorization, 2 logging in, 3 logged in,
 * 4 logging out. Ziz_CliNetworkChanged: -2 no network, anything else a
 * network; Ziz_CliWakeup: 1 active, 0 in the background. Make these calls
 * on one thread, never overlapping. */
ZIZ_API int Ziz_CliInit(const char *pcProfDir, PFN_ZIZCLIEVENT pfnEvent);
ZIZ_API void Ziz_CliDestroy(void);
ZIZ_API int Ziz_CliOpen(const char *pcUser);
ZIZ_API void Ziz_CliClose(void);
ZIZ_API int Ziz_CliStart(void);
ZIZ_API void Ziz_CliStop(void);
ZIZ_API int Ziz_CliGetState(void);
ZIZ_API void Ziz_CliRefresh(void);
ZIZ_API void Ziz_CliNetworkChanged(int iType);
ZIZ_API void Ziz_CliWakeup(unsigned long ulAwake);

/* Login and logout of the started client; the outcome comes as the
 * notifications "ZizCliServerLoginOkNotification" and its siblings. Type
 * bit 0 asks for a forced login; the address is only logged. */
ZIZ_API int Ziz_CliLogin(unsigned int iType, const char *pcAddr);
ZIZ_API int Ziz_UeLogin(unsigned int iType, const char *pcAddr);
ZIZ_API int Ziz_CliLogout(void);
ZIZ_API int Ziz_UeUploadDevInfo(void);
/* Garbage-list strings: "" when unknown (Ziz_UeGetId: null). */
ZIZ_API const char *Ziz_UeGetUri(void);
ZIZ_API const char *Ziz_UeGetUid(void);
ZIZ_API const char *Ziz_UeGetId(void);
ZIZ_API const char *Ziz_UeGetCC(void);
/* The handler of the cloud session's state-change event (UI task). */
ZIZ_API void Ziz_CliAcStatusChanged(const char *pcEvnt, uint64_t ullCookie, uintptr_t iState, uintptr_t iReason,
                                    const char *pcText);

/* Callbacks and the driven UI task. */
ZIZ_API int Ziz_CliCbSetNotify(PFN_ZIZCLINOTIFY pfnNotify);
ZIZ_API PFN_ZIZCLINOTIFY Ziz_CliCbGetNotify(void);
ZIZ_API int Ziz_CliCbSetEvent(PFN_ZIZCLIEVENT pfnEvent);
ZIZ_API int Ziz_CliCbSetPrint(PFN_ZIZCLIPRINT pfnPrint);
ZIZ_API int Ziz_CliCbSetPrintX(PFN_ZIZCLIPRINTX pfnPrint);
ZIZ_API int Ziz_CliDrive(struct tagZOS_EVNT *pstEvnt);

/* The last error of the client's calls: a reason text such as
 * "Ziz.InvParm"; "Ziz.NoEnv" without client environment and null when none
 * was set. A thread that set one (ziz/ziz_util.h) reads its own, other
 * threads the latest. The text is the calling thread's copy, valid until its
 * next Ziz_GetLastError. */
ZIZ_API const char *Ziz_GetLastError(void);

/* Log lines under a module name, written when the client's log mask holds
 * the level (error 0x2, info 0x200, debug 0x10000). Ziz_AnyLogStr: type 1
 * error, 2 info, 3 debug, anything else nothing. */
ZIZ_API void Ziz_AnyLogErrStr(const char *pcMod, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));
ZIZ_API void Ziz_AnyLogInfoStr(const char *pcMod, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));
ZIZ_API void Ziz_AnyLogDbgStr(const char *pcMod, const char *pcFmt, ...) __attribute__((format(printf, 2, 3)));
ZIZ_API void Ziz_AnyLogStr(const char *pcMod, int iType, const char *pcText);
ZIZ_API void Ziz_AnyLogFlush(void);

/* Versions. */
ZIZ_API const char *Ziz_GetVersion(void);
ZIZ_API const char *Ziz_GetPirolVersion(void);
ZIZ_API const char *Ziz_GetOstrelVersion(void);

/* The OS layer's command shell. */
typedef uint32_t (*PFN_ZIZSHCMD)(uint32_t iArgc, const char **ppcArgv);
ZIZ_API int Ziz_ShInit(void);
ZIZ_API void Ziz_ShDestory(void);
ZIZ_API int Ziz_ShCmdAdd(const char *pcName, const char *pcDesc, const char *pcUsage, PFN_ZIZSHCMD pfnCmd);
ZIZ_API int Ziz_ShRun(void);
ZIZ_API int Ziz_ShGetOpt(uint32_t iArgc, const char **ppcArgv, const char *pcOpts, const char **ppcOptArg);

#ifdef __cplusplus
}
#endif

#endif
