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
