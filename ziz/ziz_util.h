/* The client's small shared facilities beside the exported ones of
 * ziz/ziz.h: the last error's setter, strings handed to the app on the
 * garbage list, and the version values the other client layers read.
 *
 * Threads: Ziz_SetLastError and Ziz_GabAddSysStr from any thread (the list is touched on the UI
 * task only); the version functions from any thread. */
#ifndef WEXO_ZIZ_ZIZ_UTIL_H
#define WEXO_ZIZ_ZIZ_UTIL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZIZ_VERSION "2.0.4"
#define ZIZ_VERSION_MAKER 0x20004Fu
#define ZIZ_PIROL_VERSION "0e4aba6(241025)"
#define ZIZ_GAB_KEEP_SEC 10

/* Stores the reason text of a failing call (a copy; null clears it);
 * nothing without client environment. Any thread. */
void Ziz_SetLastError(const char *pcErr);

/* Keeps a string of the OS layer's system allocator (Zos_SysStrAlloc family)
 * alive for at least 10 seconds, then releases it at a later addition or
 * with the environment; null is ignored. The app never frees such a string. */
void Ziz_GabAddSysStr(char *pcStr);
/* Its part on the UI task. */
void Ziz_GabOnAddSysStr(size_t zStr);

const char *Ziz_GetVersionInner(void);
uint32_t Ziz_GetVersionMakerInner(void);
const char *Ziz_GetPirolVersionInner(void);
const char *Ziz_GetOstrelVersionInner(void);

#ifdef __cplusplus
}

#include "zos/zos_mod.h"

/* An event handler or a posted function as the OS layer takes it. */
template <typename F> inline PFN_ZOSEHCB Ziz_EhCb(F f) { return reinterpret_cast<PFN_ZOSEHCB>(f); }
template <typename F> inline PFN_ZOSMODPROC Ziz_Proc(F f) { return reinterpret_cast<PFN_ZOSMODPROC>(f); }
#endif

#endif
