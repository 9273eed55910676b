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

/* Room queries, creation and reservations. Each sends one request and
 * returns 0; exactly one notification follows on the UI task, carrying the
 * cookie ("ZizConf<Operation>OkNotification", or "...DidFailNotification"
 * with "ZizConfReasonKey" and "ZizConfDetailReasonKey"; the candidate
 * rejection's failure is "...FailedNotification", the record query's failure
 * has only the detail). A refusal sends nothing and gives 1; a bad region
 * gives 0xFFFFFFFF from the creation and the reservation. */
ZIZ_API int Ziz_ConfQueryRoom(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie);
ZIZ_API int Ziz_ConfQuery(unsigned long ulCookie, long long llNumber);
ZIZ_API unsigned int Ziz_ConfCreateEx(unsigned long ulCookie, unsigned int iRegion, const char *pcTitle,
                                      const char *pcPassword, int bVideo, const char *pcParms);
/* Start time and duration in seconds (sent in milliseconds). */
ZIZ_API unsigned int Ziz_ConfReserve(unsigned long ulCookie, unsigned int iRegion, unsigned long ulStartTime,
                                     unsigned long ulDuration, const char *pcTitle, int bVideo, const char *pcParms);
ZIZ_API int Ziz_ConfCancelReservation(unsigned long ulCookie, long long llNumber);
/* {"ZizConfPartpLstKey":[{"ZizConfUserUriKey":uri},...]} to the conference's
 * room instance; no notification. */
ZIZ_API int Ziz_ConfImportCandidate(ZizConfId iConfId, const char *pcCandidates);
ZIZ_API int Ziz_ConfCandidateReject(const char *pcConfUri, unsigned long ulCookie, const char *pcUserId);
/* {"communicationID":text, "channelID":number}, both optional. */
ZIZ_API int Ziz_ConfQueryRecord(unsigned long ulCookie, const char *pcParms);

/* The forwarders: argument checks, then the per-conference body
 * (ziz/ziz_conf_impl.h), the manager or the media client; results are the
 * callee's. Texts returned are on the garbage list (never freed by the
 * caller). */
struct tagMVD_LAYOUT_ITEM;
/* (width, height, items, count, mode): the merged video's layout. */
typedef int (*PFN_ZIZCONFLAYOUT)(uint32_t iA, uint32_t iB, struct tagMVD_LAYOUT_ITEM *pstItems, int iCount,
                                 int iMode);
ZIZ_API int Ziz_ConfSendText(ZizConfId iConfId, const char *pcUri, const char *pcText);
ZIZ_API int Ziz_ConfSendData(ZizConfId iConfId, const char *pcUri, const char *pcType, const char *pcContent);
ZIZ_API int Ziz_ConfSendBypassData(ZizConfId iConfId, const char *pcType, const char *pcContent);
ZIZ_API int Ziz_ConfSendUserEvent(ZizConfId iConfId, unsigned int iCode);
ZIZ_API int Ziz_ConfInviteUser(ZizConfId iConfId, const char *pcUri);
ZIZ_API int Ziz_ConfDeclineInvite(const char *pcConfUri, const char *pcUri, const char *pcReason);
ZIZ_API int Ziz_ConfKickUser(ZizConfId iConfId, const char *pcUri);

ZIZ_API int Ziz_ConfSetVideoCapture(ZizConfId iConfId, const char *pcName);
ZIZ_API int Ziz_ConfCloseVideoCapture(ZizConfId iConfId, const char *pcName);
ZIZ_API int Ziz_ConfSetVideoCaptureLayout(ZizConfId iConfId, unsigned int iPattern, const char *pcNames);
ZIZ_API int Ziz_ConfSetScreenCapture(ZizConfId iConfId, const char *pcName);
ZIZ_API int Ziz_ConfSetFileAsMicrophone(ZizConfId iConfId, const char *pcPath, int bLoop, int bMix);
ZIZ_API int Ziz_ConfOpenFileAsCamera(const char *pcPath);
ZIZ_API int Ziz_ConfCloseFile(const char *pcPath);
ZIZ_API int Ziz_ConfSetAdaptiveAspect(ZizConfId iConfId, int bEnable, float fRatio);
ZIZ_API int Ziz_ConfSetScreenUser(ZizConfId iConfId, const char *pcUri, const char *pcParms);
ZIZ_API int Ziz_ConfStartSend(ZizConfId iConfId, unsigned int iOption);
ZIZ_API int Ziz_ConfStopSend(ZizConfId iConfId, unsigned int iOption);
ZIZ_API int Ziz_ConfStartSendAll(ZizConfId iConfId, unsigned int iOption);
ZIZ_API int Ziz_ConfStopSendAll(ZizConfId iConfId, unsigned int iOption);
ZIZ_API int Ziz_ConfStartCdn(ZizConfId iConfId);
ZIZ_API int Ziz_ConfStopCdn(ZizConfId iConfId);
ZIZ_API int Ziz_ConfStartForwardVideo(ZizConfId iConfId, const char *pcUri);
ZIZ_API int Ziz_ConfStopForwardVideo(ZizConfId iConfId, const char *pcUri);
ZIZ_API int Ziz_ConfStartForwardAudio(ZizConfId iConfId, const char *pcUri);
ZIZ_API int Ziz_ConfStopForwardAudio(ZizConfId iConfId, const char *pcUri);
ZIZ_API int Ziz_ConfStartVideo(ZizConfId iConfId);
ZIZ_API int Ziz_ConfStopVideo(ZizConfId iConfId);
ZIZ_API int Ziz_ConfStartAudio(ZizConfId iConfId);
ZIZ_API int Ziz_ConfStopAudio(ZizConfId iConfId);
ZIZ_API int Ziz_ConfSetMergeCapture(ZizConfId iConfId, int iValue);
ZIZ_API int Ziz_ConfSetMergeKeyInterval(ZizConfId iConfId, unsigned int iInterval);
/* The filter gets (actor id, samples, bytes, rate, stereo). */
ZIZ_API int Ziz_ConfSetPlayoutFilter(ZizConfId iConfId,
                                     void (*pfnFilter)(const char *pcActorId, void *pSamples, int iBytes, int iRate,
                                                       int bStereo));
ZIZ_API int Ziz_ConfSetLayout(PFN_ZIZCONFLAYOUT pfnLayout);
ZIZ_API int Ziz_ConfSetLayoutEx(const char *pcLayout);
/* Direction 1 send, 0 receive; delay, jitter, loss, reorder, bandwidth, queue. */
ZIZ_API int Ziz_ConfSetNetworkLimits(int bSend, int iA1, int iA2, int iA3, int iA4, int iA5, int iA6);

ZIZ_API int Ziz_ConfSetRole(ZizConfId iConfId, const char *pcUri, unsigned int iMask, unsigned int iRoles);
ZIZ_API unsigned int Ziz_ConfGetRole(ZizConfId iConfId);
/* Masks with 0x100 or 0x200 are for the delivery member only. */
ZIZ_API int Ziz_ConfSetState(ZizConfId iConfId, const char *pcUri, unsigned int iMask, unsigned int iStates);
ZIZ_API int Ziz_ConfSetPlayer(ZizConfId iConfId, const char *pcUri);
ZIZ_API int Ziz_ConfSetOwner(ZizConfId iConfId, const char *pcUri);
ZIZ_API int Ziz_ConfChangeDisplayName(ZizConfId iConfId, const char *pcUri, const char *pcDisplayName);
ZIZ_API unsigned int Ziz_ConfGetPartpCount(ZizConfId iConfId);
ZIZ_API const char *Ziz_ConfGetAllPartp(ZizConfId iConfId);
ZIZ_API const char *Ziz_ConfGetPartpProp(ZizConfId iConfId, const char *pcUri);
ZIZ_API const char *Ziz_ConfGetProp(ZizConfId iConfId, const char *pcName);
/* "ZizConfDataKey", "DSR.Uri" and "DSR.PageId" only. */
ZIZ_API int Ziz_ConfSetProp(ZizConfId iConfId, const char *pcName, const char *pcValue);

/* 0 or 1. */
ZIZ_API int Ziz_ConfGetSpkMute(ZizConfId iConfId);
ZIZ_API int Ziz_ConfGetMicMute(ZizConfId iConfId);
ZIZ_API int Ziz_ConfSetSpkMute(ZizConfId iConfId, int bMute);
ZIZ_API int Ziz_ConfSetMicMute(ZizConfId iConfId, int bMute);
ZIZ_API int Ziz_ConfSubscribeAudio(ZizConfId iConfId, int bSubscribe);
ZIZ_API int Ziz_ConfSubscribeUserAudio(ZizConfId iConfId, const char *pcUri, int bSubscribe);
ZIZ_API const char *Ziz_ConfGetAudioMutedUserList(ZizConfId iConfId);
ZIZ_API int Ziz_ConfDspSetRxAnr(ZizConfId iConfId, unsigned int iValue, unsigned int iMode);
ZIZ_API int Ziz_ConfDspSetSpkGain(int iGain);
ZIZ_API int Ziz_ConfDspSetSpkScale(int iScale);
ZIZ_API int Ziz_ConfDspSetAecMode(int iMode);
ZIZ_API int Ziz_ConfDspSetMicAgc(int iMode, int iLevel);
ZIZ_API int Ziz_ConfDspGetSpkLevel(void);
ZIZ_API int Ziz_ConfDspGetMicLevel(void);
ZIZ_API int Ziz_ConfTestStart(int iKind, const char *pcPath);
ZIZ_API int Ziz_ConfTestStop(int iKind);
ZIZ_API int Ziz_ConfDspSetEnable(unsigned int iEnable);
ZIZ_API int Ziz_ConfDspSetTxAnr(unsigned int iValue, unsigned int iMode);
ZIZ_API const char *Ziz_ConfGetJsonStats(ZizConfId iConfId);
ZIZ_API const char *Ziz_ConfGetEventJsonStats(ZizConfId iConfId);
ZIZ_API const char *Ziz_ConfGetStatistics(ZizConfId iConfId, const char *pcName, const char *pcUri);

#ifdef __cplusplus
}
#endif

/* The conference-2 interface (managed conferences). */
#include "ziz/ziz_conf2.h"

#endif
