/* Diagnostic event log: named events written as JSON lines to buffer files
 * on the "DIAG" task, finished files uploaded gzip-compressed as a multipart
 * form, and the server's reply taken as remote configuration (intervals,
 * upload URL, monitor rules). Off unless enabled in the configuration. */
#ifndef ZOS_DIAG_H
#define ZOS_DIAG_H

#include <stdint.h>

#include "zos/zos_mod.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_DIAG_BOUNDARY "ZOS_DIAG_BOUNDARY"
#define ZOS_DIAG_CONFIG_CHANGED "ZDIAG_CONFIG_CHANGED"
#define ZOS_DIAG_MONITOR_TRIGGERED "ZDIAG_MONITOR_TRIGGERED"
#define ZOS_DIAG_MAX_UPLOAD 32
#define ZOS_DIAG_PATH_SIZE 512
#define ZOS_DIAG_MONITOR_SLOTS 16
#define ZOS_DIAG_CHECK_MS 5000u

uint32_t Zos_DiagInit(void);
void Zos_DiagDestroy(void);

/* Records an event with value 1 and parameter "{}" (or the given JSON
 * parameter); 1 when refused or the feature is not running. */
uint32_t Zos_DiagEvent(const char *pcName);
uint32_t Zos_DiagEventX(const char *pcName, const char *pcParm);
uint32_t Zos_DiagAppendEvent(const char *pcName, int64_t llValue, const char *pcParm);

/* Posts an upload attempt to the "DIAG" task. */
uint32_t Zos_DiagCommit(void);
/* Posts a configuration text (JSON) to be applied on the "DIAG" task. */
uint32_t Zos_DiagSetConfig(const char *pcConfig);
/* The callback gets (event name, user value, configuration text). */
uint32_t Zos_DiagSubConfigChanged(uint32_t iTaskId, uint64_t ullUserData, PFN_ZOSEHCB pfnCb);

/* Period of the monitor check in ms (5000 by default); for tests. */
void Zos_DiagSetCheckMs(uint32_t iMs);

/* A hook that sees the name of every event accepted for recording, on the
 * recording thread, whether or not the feature runs (null removes it); for
 * tests and probes. */
typedef void (*PFN_ZOSDIAGHOOK)(const char *pcName);
void Zos_DiagSetEventHook(PFN_ZOSDIAGHOOK pfnHook);

#ifdef __cplusplus
}
#endif

#endif
