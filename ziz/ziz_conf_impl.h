/* The per-conference operations by id: each finds its conference (the
 * table's shared look-up, a counted reference for the call), runs the
 * conference core's operation and returns its result; an unknown id, one
 * that is leaving and any id before Ziz_ConfInit log the function's error
 * line under "ZIZ" with the id and give 1 (null, 0 or nothing where the
 * function returns those). Results of operations that end in the room or
 * media client pass their negative codes through. Texts returned by the
 * getters are new OS-layer texts owned by the caller (Zos_SysStrFree),
 * except the muted list, which is on the deferred release list.
 *
 * Threads: any thread; the look-up holds the table lock shared only while
 * it searches, and the conference core does the locking its operations
 * need. */
#ifndef WEXO_ZIZ_ZIZ_CONF_IMPL_H
#define WEXO_ZIZ_ZIZ_CONF_IMPL_H

#include "ziz/ziz_conf.h"

#ifdef __cplusplus
#include "Common/Common.h"
extern "C" {
#endif

struct tagZJSON;

/* Module hooks (registered as "ZIZ_CONF"). */
uint32_t Ziz_ConfModOpen(void);
uint32_t Ziz_ConfModClose(void);
uint32_t Ziz_ConfModStart(void);
uint32_t Ziz_ConfModStop(void);

/* The bodies of the exported joins and leaves (ziz/ziz_conf.h). */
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

/* (actor id, samples, bytes, rate, stereo). */
typedef void (*PFN_ZIZCONFPLAYOUTFILTER)(const char *pcActorId, void *pSamples, int iBytes, int iRate, int bStereo);
/* (context, data, length). */
typedef void (*PFN_ZIZCONFSHAREDATA)(void *pCtx, const void *pData, int iLen);

/* Invitations, membership and managed-conference commands. */
ZIZ_API int Ziz_ConfImplInvite(ZizConfId iConfId, const char **ppcUris, unsigned int iCount);
ZIZ_API int Ziz_ConfImplInviteX(unsigned long ulCookie, ZizConfId iConfId, const char *pcMembers);
ZIZ_API int Ziz_ConfImplInvite2(unsigned long ulCookie, ZizConfId iConfId, const char *pcMembers);
ZIZ_API int Ziz_ConfImplTermX(ZizConfId iConfId, const char *pcParms);
ZIZ_API int Ziz_ConfImplSetPartpProp(ZizConfId iConfId, struct tagZJSON *pstObj, int iSize);
ZIZ_API int Ziz_ConfImplKickOff(ZizConfId iConfId, const char *pcUri);
ZIZ_API int Ziz_ConfImplKickOffX(ZizConfId iConfId, const char *pcMembers);
ZIZ_API int Ziz_ConfImplDelayX(unsigned long ulCookie, ZizConfId iConfId, int iValue);
ZIZ_API int Ziz_ConfImplLockX(unsigned long ulCookie, ZizConfId iConfId, int iValue);
ZIZ_API int Ziz_ConfImplMuteX(unsigned long ulCookie, ZizConfId iConfId, int iValue, const char *pcMembers);
ZIZ_API int Ziz_ConfImplSetRoleX(ZizConfId iConfId, const char *pcMembers, unsigned int iA, unsigned int iB);
ZIZ_API int Ziz_ConfImplChangeRole(unsigned long ulCookie, ZizConfId iConfId, const char *pcMember, unsigned int iRole);
ZIZ_API int Ziz_ConfImplSetStateX(ZizConfId iConfId, const char *pcMembers, unsigned int iA, unsigned int iB);
ZIZ_API int Ziz_ConfImplChangeChairmanX(unsigned long ulCookie, ZizConfId iConfId, const char *pcUri);
ZIZ_API int Ziz_ConfImplSetCfgX(unsigned long ulCookie, ZizConfId iConfId, const char *pcMsg);
ZIZ_API int Ziz_ConfImplCtrlVideoX(unsigned long ulCookie, ZizConfId iConfId, int iValue, const char *pcMembers);
ZIZ_API int Ziz_ConfImplChangeDisplayNameX(unsigned long ulCookie, ZizConfId iConfId, const char *pcMember,
                                           const char *pcName);
ZIZ_API int Ziz_ConfImplSetPropertyX(unsigned long ulCookie, ZizConfId iConfId, int iType, int iValue);
ZIZ_API int Ziz_ConfImplSetPropertyEx(unsigned long ulCookie, ZizConfId iConfId, const char *pcName,
                                      const char *pcValue);
ZIZ_API int Ziz_ConfImplSetMemberPropertyX(unsigned long ulCookie, ZizConfId iConfId, const char *pcMembers, int iType,
                                           int iValue);
ZIZ_API int Ziz_ConfImplExportExcelMembers(ZizConfId iConfId, unsigned long ulCookie);
ZIZ_API int Ziz_ConfImplValidChatPermission(ZizConfId iConfId, unsigned long ulCookie, int iValue, const char *pcText);
/* 0 in every case. */
ZIZ_API int Ziz_ConfImplChangeDisplayName(ZizConfId iConfId, const char *pcUri, const char *pcDisplayName);

/* Messages and room-client media requests. */
ZIZ_API int Ziz_ConfImplChat(ZizConfId iConfId, const char *pcUri, const char *pcText);
ZIZ_API int Ziz_ConfImplSendData(ZizConfId iConfId, const char *pcUri, const char *pcType, const char *pcContent);
ZIZ_API int Ziz_ConfImplSendBpData(ZizConfId iConfId, const char *pcType, const char *pcContent);
ZIZ_API int Ziz_ConfImplSendUserEvent(ZizConfId iConfId, unsigned int iCode);
ZIZ_API int Ziz_ConfImplStartMedia(ZizConfId iConfId, unsigned int iOption, int bAll);
ZIZ_API int Ziz_ConfImplStopMedia(ZizConfId iConfId, unsigned int iOption, int bAll);
ZIZ_API int Ziz_ConfImplStartForward(ZizConfId iConfId, const char *pcUri, unsigned int iOption);
ZIZ_API int Ziz_ConfImplStopForward(ZizConfId iConfId, const char *pcUri, unsigned int iOption);
ZIZ_API int Ziz_ConfImplStartCdn(ZizConfId iConfId);
ZIZ_API int Ziz_ConfImplStopCdn(ZizConfId iConfId);
ZIZ_API int Ziz_ConfImplSetRole(ZizConfId iConfId, const char *pcUri, unsigned int iMask, unsigned int iRoles);
ZIZ_API int Ziz_ConfImplSetState(ZizConfId iConfId, const char *pcUri, unsigned int iMask, unsigned int iStates);
ZIZ_API int Ziz_ConfImplSetPlayer(ZizConfId iConfId, const char *pcUri);
ZIZ_API int Ziz_ConfImplSetOwner(ZizConfId iConfId, const char *pcUri);
ZIZ_API int Ziz_ConfImplStartForwardVideo(ZizConfId iConfId, const char *pcUri);
ZIZ_API int Ziz_ConfImplStopForwardVideo(ZizConfId iConfId, const char *pcUri);
ZIZ_API int Ziz_ConfImplStartForwardAudio(ZizConfId iConfId, const char *pcUri);
ZIZ_API int Ziz_ConfImplStopForwardAudio(ZizConfId iConfId, const char *pcUri);
ZIZ_API int Ziz_ConfImplStartVideo(ZizConfId iConfId);
ZIZ_API int Ziz_ConfImplStopVideo(ZizConfId iConfId);
ZIZ_API int Ziz_ConfImplStartAudio(ZizConfId iConfId);
ZIZ_API int Ziz_ConfImplStopAudio(ZizConfId iConfId);
ZIZ_API int Ziz_ConfImplSetTitle(ZizConfId iConfId, const char *pcTitle);
ZIZ_API int Ziz_ConfImplSetStatsParam(ZizConfId iConfId, int bEnable, int iInterval, int iLevel);

/* Merging, delivery, recording, capture sources and shared data. */
ZIZ_API int Ziz_ConfImplSetMergeParam(ZizConfId iConfId, unsigned int iA, unsigned int iB, unsigned int iC,
                                      unsigned int iD);
ZIZ_API int Ziz_ConfImplSetMergeParam_i(ZizConfId iConfId, unsigned int iA, unsigned int iB, unsigned int iC,
                                        unsigned int iD, unsigned int iE, const char *pcUri);
ZIZ_API int Ziz_ConfImplSetMergeLayout(ZizConfId iConfId, unsigned int iA, unsigned int iB, unsigned int iC,
                                       unsigned int iD);
ZIZ_API int Ziz_ConfImplSetMergeParam_i2(ZizConfId iConfId, unsigned int iA, unsigned int iB, unsigned int iC,
                                         unsigned int iD, unsigned int iE, const char *pcUri, unsigned int iG);
ZIZ_API int Ziz_ConfImplSetMediaMergeMode(ZizConfId iConfId, unsigned int iMode);
ZIZ_API int Ziz_ConfImplSetMediaMergeMode_i(ZizConfId iConfId, unsigned int iMode, unsigned int iIndex,
                                            const char *pcUri);
ZIZ_API int Ziz_ConfImplSetMergeCapture(ZizConfId iConfId, int iValue);
ZIZ_API int Ziz_ConfImplSetMergeKeyInterval(ZizConfId iConfId, unsigned int iInterval);
ZIZ_API int Ziz_ConfImplPublishMergedVideo(ZizConfId iConfId, const char *pcName);
ZIZ_API int Ziz_ConfImplSetPlayoutFilter(ZizConfId iConfId, PFN_ZIZCONFPLAYOUTFILTER pfnFilter);
ZIZ_API int Ziz_ConfImplStartDelivery(ZizConfId iConfId, const char *pcUrl);
ZIZ_API void Ziz_ConfImplStopDelivery(ZizConfId iConfId);
ZIZ_API int Ziz_ConfImplStartFileRecRecv(ZizConfId iConfId, const char *pcPath, int bAudio, int bVideo);
ZIZ_API void Ziz_ConfImplStopFileRecRecv(ZizConfId iConfId);
ZIZ_API int Ziz_ConfImplSetScreenCapture(ZizConfId iConfId, const char *pcName);
ZIZ_API int Ziz_ConfImplSetFileAsMicrophone(ZizConfId iConfId, const char *pcPath, int bLoop, int bMix);
ZIZ_API int Ziz_ConfImplSetAdaptiveAspec(ZizConfId iConfId, int bEnable, float fRatio);
ZIZ_API int Ziz_ConfImplSetRecvShareDataCallback(ZizConfId iConfId, void *pCtx, PFN_ZIZCONFSHAREDATA pfnCb);
ZIZ_API int Ziz_ConfImplSendShareData(ZizConfId iConfId, const void *pData, int iLen, const char *pcIdentity);

/* Declining an invitation: one-way, through the room instance the URI names. */
ZIZ_API int Ziz_ConfImplDeclineInvite(const char *pcConfUri, const char *pcUri, const char *pcReason);

/* Audio controls. */
ZIZ_API unsigned int Ziz_ConfImplGetSpkMute(ZizConfId iConfId);
ZIZ_API int Ziz_ConfImplSetSpkMute(ZizConfId iConfId, int bMute);
ZIZ_API unsigned int Ziz_ConfImplGetMicMute(ZizConfId iConfId);
ZIZ_API int Ziz_ConfImplSetMicMute(ZizConfId iConfId, int bMute);
ZIZ_API int Ziz_ConfImplDspSetRxAnr(ZizConfId iConfId, int iValue, unsigned char ucMode);
ZIZ_API int Ziz_ConfImplSubscribeAudio(ZizConfId iConfId, int bSubscribe);
ZIZ_API int Ziz_ConfImplSubscribeActorAudio(ZizConfId iConfId, const char *pcUri, int bSubscribe);
ZIZ_API const char *Ziz_ConfImplGetAudioMutedUserList(ZizConfId iConfId);
ZIZ_API int Ziz_ConfImplTestStart(int iKind, const char *pcPath);
ZIZ_API int Ziz_ConfImplTestStop(int iKind);
ZIZ_API int Ziz_ConfImplDspSetMicAgc(int iMode, int iLevel);
ZIZ_API int Ziz_ConfImplDspGetSpkLevel(void);
ZIZ_API int Ziz_ConfImplDspSetSpkGain(int iGain);
ZIZ_API int Ziz_ConfImplDspSetAecMode(int iMode);
ZIZ_API int Ziz_ConfImplDspSetSpkScale(int iScale);
ZIZ_API int Ziz_ConfImplDspGetMicLevel(void);

/* Information queries. */
ZIZ_API char *Ziz_ConfImplGetInfo(ZizConfId iConfId, const char *pcName);
ZIZ_API char *Ziz_ConfImplGetUri(ZizConfId iConfId);
ZIZ_API char *Ziz_ConfImplGetScreenUri(ZizConfId iConfId);
ZIZ_API char *Ziz_ConfImplGetDeliveryUri(ZizConfId iConfId);
ZIZ_API char *Ziz_ConfImplGetProp(ZizConfId iConfId, const char *pcName);
ZIZ_API int Ziz_ConfImplSetProp(ZizConfId iConfId, const char *pcName, const char *pcValue);
ZIZ_API struct tagZJSON *Ziz_ConfImplGetAllPartp(ZizConfId iConfId);
ZIZ_API unsigned int Ziz_ConfImplGetPartpCount(ZizConfId iConfId);

/* SIP commands to telephone members. */
ZIZ_API int Ziz_ConfImplSendSipDtmf(ZizConfId iConfId, const char *pcUri, unsigned int iDtmf, int bInband);
ZIZ_API int Ziz_ConfImplSipSessUpdate(ZizConfId iConfId, const char *pcUri, int bVideo);

/* Video requests and capture selection. */
ZIZ_API int Ziz_ConfImplRequestVideo(ZizConfId iConfId, const char *pcUri, unsigned int iPs, unsigned int iFr,
                                     const char *pcRenderTag);
ZIZ_API int Ziz_ConfImplRequestVideoX(ZizConfId iConfId, const char *pcUri, unsigned int iHeight, unsigned int iWidth);
ZIZ_API int Ziz_ConfImplSetVideoCapture(ZizConfId iConfId, const char *pcName);
ZIZ_API int Ziz_ConfImplCloseVideoCapture(ZizConfId iConfId, const char *pcName);
ZIZ_API int Ziz_ConfImplSetVideoCaptureLayout(ZizConfId iConfId, unsigned int iPattern, const char *pcNames);
ZIZ_API int Ziz_ConfImplSetScreen(ZizConfId iConfId, const char *pcUri, const char *pcParms);

#ifdef __cplusplus
}
/* The candidates take a vector of texts, so this one is C++ only. */
ZIZ_API int Ziz_ConfImplImportCandidate(ZizConfId iConfId, const Common::StrVec &list);
#endif

#endif
