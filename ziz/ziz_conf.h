/* The conference module "ZIZ_CONF": its life-cycle hooks and the exported
 * joins, rejoin and leaves. Joins return the conference id (never below
 * 0x2000000), 0xFFFFFFFF on failure, 1000 while a conference of the room is
 * being left and 1001 while one is still joining; their outcome arrives as
 * notifications on the UI task. Every exported function records a
 * diagnostics event of its own name first; refusals log under "ZIZ", set the
 * last error and record "<function>.<error>".
 *
 * Threads: any thread; the conference core's locks guard the table. */
#ifndef WEXO_ZIZ_ZIZ_CONF_H
#define WEXO_ZIZ_ZIZ_CONF_H

#include <stdint.h>

#include "ziz/ziz.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int ZizConfId;

/* Module hooks (registered as "ZIZ_CONF"). */
uint32_t Ziz_ConfModOpen(void);
uint32_t Ziz_ConfModClose(void);
uint32_t Ziz_ConfModStart(void);
uint32_t Ziz_ConfModStop(void);

ZIZ_API const char *Ziz_GetPlonVersion(void);
ZIZ_API const char *Ziz_ConfGetRegionInfo(void);
ZIZ_API int Ziz_ConfLoadRegionInfo(void);

ZIZ_API ZizConfId Ziz_ConfJoinRoom(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie,
                                   const char *pcDisplayName, int bVideo, const char *pcParms);
ZIZ_API ZizConfId Ziz_ConfJoinRoom2(const char *pcRoomId, unsigned long ulCookie, const char *pcDisplayName,
                                    int bVideo, const char *pcPassword, const char *pcParms);
ZIZ_API ZizConfId Ziz_ConfJoinRoomAsViewer(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie);
ZIZ_API ZizConfId Ziz_ConfJoinRoomAsViewerNew(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie);
ZIZ_API ZizConfId Ziz_ConfJoin(const char *pcUri, unsigned long ulCookie, const char *pcPassword, unsigned int iRole,
                               const char *pcParms);
ZIZ_API ZizConfId Ziz_ConfJoinEx(const char *pcUri, unsigned long ulCookie, const char *pcDisplayName,
                                 unsigned int iRole, const char *pcPassword);
ZIZ_API ZizConfId Ziz_ConfJoinAsViewer(const char *pcUri, unsigned long ulCookie, const char *pcPassword);
ZIZ_API int Ziz_ConfLeave(ZizConfId iConfId);

/* Bodies. */
ZizConfId Ziz_ConfImplJoinRoom(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie,
                               const char *pcDisplayName, int bVideo, const char *pcParms, int bConf2, int bStart);
ZizConfId Ziz_ConfImplJoinRoom2(const char *pcRoomId, unsigned long ulCookie, const char *pcDisplayName, int bVideo,
                                const char *pcPassword, const char *pcParms);
ZizConfId Ziz_ConfImplJoinRoomAsViewer(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie);
ZizConfId Ziz_ConfImplJoinRoomAsViewerNew(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie);
ZizConfId Ziz_ConfImplJoin(const char *pcUri, unsigned long ulCookie, const char *pcPassword, unsigned int iRole,
                           unsigned int iState, const char *pcDisplayName);
ZizConfId Ziz_ConfImplJoinRelay(const char *pcUri, unsigned long ulCookie, const char *pcDisplayName,
                                unsigned int iRole, const char *pcPassword);
/* 1 when a conference of the room exists (*piId its id, 0xFFFFFFFF while
 * leaving), 0 when none (0xFFFFFFFF). */
int Ziz_ConfImplRejoin(unsigned int *piId, unsigned long ulCookie, const char *pcRoomId);
int Ziz_ConfImplLeave(ZizConfId iConfId);
int Ziz_ConfImplLeave2(ZizConfId iConfId);

#ifdef __cplusplus
}
#endif

/* The conference-2 interface (managed conferences). */
#include "ziz/ziz_conf2.h"

#endif
