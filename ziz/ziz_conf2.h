/* The conference-2 interface: conferences the conference service manages
 * ("#PLONConf"). Joins start ("startConference") or start-or-join
 * ("startSubOrJoin") the managed conference, then join its room; such a
 * conference reports its join, leave and errors under the "ZizConf2" names.
 * The forwarders pass their calls to the per-conference operations
 * (ziz/ziz_conf_impl.h); the requests without a joined conference
 * (reservations, queries, termination by room id, declines) return 0 once
 * sent and end in exactly one notification with the caller's cookie, posted
 * from the client's module task; a refused argument or a missing client
 * session gives 1, an error line and no notification.
 *
 * The managed commands of a joined Conf2 conference (Ziz_Conf2Invite,
 * Ziz_Conf2Delay, ... through ZizConf::InviteX and its kin) report the
 * service's answer as "ZizConf2<Operation>OkNotification" or
 * "ZizConf2<Operation>DidFailNotification" (ZIZ_CONF2_NTFN_CMD_OK/_FAIL),
 * <Operation> one of InviteX, Invite2, TermX, KickOffX, DelayX, LockX,
 * MuteUserX, SetRoleX, ChangeRole, SetStateX, ChangeChairmanX, SetCfgX,
 * CtrlVideoX, ChangeDisplayNameX, SetPropertyX, SetPropertyEx,
 * SetMemberPropertyX, ExportExcelMembers, ValidChatPermission; with the
 * request's cookie (0 for the commands that take none), "ZizConfIdKey",
 * "ZizConfExcelKey" (ExportExcelMembers) or "ZizConfChatTypeKey" and
 * "ZizConfChatMemberKey" (ValidChatPermission), and on failure
 * "ZizConfReasonKey" and "ZizConfDetailReasonKey" last.
 *
 * Texts returned are on the client's deferred release list: the caller never
 * frees them.
 *
 * Threads: any thread; replies run on RPC threads and only post. */
#ifndef WEXO_ZIZ_ZIZ_CONF2_H
#define WEXO_ZIZ_ZIZ_CONF2_H

#include "ziz/ziz_conf.h"

#define ZIZ_CONF2_NTFN_CMD_OK(op) "ZizConf2" op "OkNotification"
#define ZIZ_CONF2_NTFN_CMD_FAIL(op) "ZizConf2" op "DidFailNotification"

/* The requests' notifications. */
#define ZIZ_CONF2_NTFN_RESERVE_OK "ZizConf2ReserveOkNotification"
#define ZIZ_CONF2_NTFN_RESERVE_FAIL "ZizConf2ReserveDidFailNotification"
#define ZIZ_CONF2_NTFN_EDIT_RESERVE_OK "ZizConf2EditReserveOkNotification"
#define ZIZ_CONF2_NTFN_EDIT_RESERVE_FAIL "ZizConf2EditReserveDidFailNotification"
#define ZIZ_CONF2_NTFN_CANCEL_RESERVE_OK "ZizConf2CancelReservationOkNotification"
#define ZIZ_CONF2_NTFN_CANCEL_RESERVE_FAIL "ZizConf2CancelReservationDidFailNotification"
#define ZIZ_CONF2_NTFN_DELETE_RESERVE_OK "ZizConf2DeleteReserveOkNotification"
#define ZIZ_CONF2_NTFN_DELETE_RESERVE_FAIL "ZizConf2DeleteReserveFailNotification"
#define ZIZ_CONF2_NTFN_ADD_MEMBER_OK "ZizConf2ReserveAddMemberOkNotification"
#define ZIZ_CONF2_NTFN_ADD_MEMBER_FAIL "ZizConf2ReserveAddMemberFailNotification"
#define ZIZ_CONF2_NTFN_REMOVE_SELF_OK "ZizConf2ReserveRemoveSelfOkNotification"
#define ZIZ_CONF2_NTFN_REMOVE_SELF_FAIL "ZizConf2ReserveRemoveSelfFailNotification"
#define ZIZ_CONF2_NTFN_ACK_OK "ZizConf2AckOkNotification"
#define ZIZ_CONF2_NTFN_ACK_FAIL "ZizConf2AckDidFailNotification"
#define ZIZ_CONF2_NTFN_REFRESH_OK "ZizConf2RefreshOkNotification"
#define ZIZ_CONF2_NTFN_REFRESH_FAIL "ZizConf2RefreshDidFailNotification"
#define ZIZ_CONF2_NTFN_QUERY_OK "ZizConf2QueryOkNotification"
#define ZIZ_CONF2_NTFN_QUERY_FAIL "ZizConf2QueryDidFailNotification"
#define ZIZ_CONF2_NTFN_QUERY_RESERVED_OK "ZizConf2QueryReservedOkNotification"
#define ZIZ_CONF2_NTFN_QUERY_RESERVED_FAIL "ZizConf2QueryReservedDidFailNotification"
#define ZIZ_CONF2_NTFN_QUERY_GOING_OK "ZizConf2QueryGoingOkNotification"
#define ZIZ_CONF2_NTFN_QUERY_GOING_FAIL "ZizConf2QueryGoingDidFailNotification"
#define ZIZ_CONF2_NTFN_TERM_OK "ZizConf2TermOkNotification"
#define ZIZ_CONF2_NTFN_TERM_FAIL "ZizConf2TermFailNotification"
#define ZIZ_CONF2_NTFN_DECLINE_OK "ZizConf2DeclineInviteOkNotification"
#define ZIZ_CONF2_NTFN_DECLINE_FAIL "ZizConf2DeclineInviteDidFailNotification"
#define ZIZ_CONF2_NTFN_QUERY_BY_ID_OK "ZizConf2QueryByIdOkNotification"
#define ZIZ_CONF2_NTFN_QUERY_BY_ID_FAIL "ZizConf2QueryByIdDidFailNotification"

#ifdef __cplusplus
extern "C" {
#endif

/* (context, data, length). */
typedef void (*PFN_ZIZCONF2SHAREDATA)(void *pCtx, const void *pData, int iLen);

/* Joins: region 0 or 10 to 99, a room id, a display name of at most 256 bytes. */
ZIZ_API ZizConfId Ziz_Conf2Start(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie,
                                 const char *pcDisplayName, int bVideo, const char *pcParms);
ZIZ_API ZizConfId Ziz_Conf2Join(unsigned int iRegion, const char *pcRoomId, unsigned long ulCookie,
                                const char *pcDisplayName, int bVideo, const char *pcParms);

/* Properties. */
ZIZ_API const char *Ziz_Conf2GetProp(ZizConfId iConfId, const char *pcName);
ZIZ_API int Ziz_Conf2SetProp(ZizConfId iConfId, const char *pcName, const char *pcValue);

/* Forwarders. */
ZIZ_API int Ziz_Conf2Leave(ZizConfId iConfId);
ZIZ_API int Ziz_Conf2Leave2(ZizConfId iConfId);
ZIZ_API int Ziz_Conf2KickUsers(ZizConfId iConfId, const char *pcMembers);
ZIZ_API int Ziz_Conf2Delay(unsigned long ulCookie, ZizConfId iConfId, int iValue);
ZIZ_API int Ziz_Conf2Lock(unsigned long ulCookie, ZizConfId iConfId, int iValue);
ZIZ_API int Ziz_Conf2MuteUsers(unsigned long ulCookie, ZizConfId iConfId, int iValue, const char *pcMembers);
ZIZ_API int Ziz_Conf2Invite(unsigned long ulCookie, ZizConfId iConfId, const char *pcMembers);
ZIZ_API int Ziz_Conf2InviteX(unsigned long ulCookie, ZizConfId iConfId, const char *pcMembers);
ZIZ_API int Ziz_Conf2ChangeChairman(unsigned long ulCookie, ZizConfId iConfId, const char *pcUri);
ZIZ_API int Ziz_Conf2SetExCfg(unsigned long ulCookie, ZizConfId iConfId, const char *pcMsg);
ZIZ_API int Ziz_Conf2CtrlVideo(unsigned long ulCookie, ZizConfId iConfId, int iValue, const char *pcMembers);
ZIZ_API int Ziz_Conf2ChangeDisplayName(unsigned long ulCookie, ZizConfId iConfId, const char *pcUri,
                                       const char *pcDisplayName);
ZIZ_API int Ziz_Conf2SetProperty(unsigned long ulCookie, ZizConfId iConfId, int iType, int iValue);
ZIZ_API int Ziz_Conf2SetPropertyEx(unsigned long ulCookie, ZizConfId iConfId, const char *pcName,
                                   const char *pcValue);
ZIZ_API int Ziz_Conf2SetMemberProperty(unsigned long ulCookie, ZizConfId iConfId, const char *pcMembers, int iType,
                                       int iValue);
ZIZ_API int Ziz_Conf2ChangeRole(unsigned long ulCookie, ZizConfId iConfId, const char *pcUri, unsigned int iRole);
ZIZ_API int Ziz_Conf2SetRoleX(ZizConfId iConfId, const char *pcMembers, unsigned int iMask, unsigned int iValue);
ZIZ_API int Ziz_Conf2SetStateX(ZizConfId iConfId, const char *pcMembers, unsigned int iMask, unsigned int iValue);
ZIZ_API int Ziz_Conf2ValidChatPermission(unsigned long ulCookie, ZizConfId iConfId, int iType, const char *pcText);
ZIZ_API int Ziz_Conf2ExportExcelMembers(ZizConfId iConfId, unsigned long ulCookie);
ZIZ_API int Ziz_Conf2Terminate(ZizConfId iConfId, const char *pcParms);
ZIZ_API int Ziz_Conf2StartSend(ZizConfId iConfId, unsigned int iOption);
ZIZ_API int Ziz_Conf2StopSend(ZizConfId iConfId, unsigned int iOption);
ZIZ_API int Ziz_Conf2SendText(ZizConfId iConfId, const char *pcUri, const char *pcText);
ZIZ_API int Ziz_Conf2SendData(ZizConfId iConfId, const char *pcUri, const char *pcType, const char *pcContent);
ZIZ_API int Ziz_Conf2SendBypassData(ZizConfId iConfId, const char *pcType, const char *pcContent);
ZIZ_API int Ziz_Conf2SendUserEvent(ZizConfId iConfId, unsigned int iCode);
ZIZ_API int Ziz_Conf2StartCdn(ZizConfId iConfId);
ZIZ_API int Ziz_Conf2StopCdn(ZizConfId iConfId);
ZIZ_API int Ziz_Conf2SetVideoCapture(ZizConfId iConfId, const char *pcCapture);
ZIZ_API int Ziz_Conf2SetScreenCapture(ZizConfId iConfId, const char *pcName);
ZIZ_API int Ziz_Conf2SetScreenUser(ZizConfId iConfId, const char *pcUri, const char *pcText);
ZIZ_API int Ziz_Conf2SetAdaptiveAspect(ZizConfId iConfId, int bEnable, float fRatio);
ZIZ_API int Ziz_Conf2SetRole(ZizConfId iConfId, const char *pcUri, unsigned int iMask, unsigned int iRoles);
ZIZ_API int Ziz_Conf2SetState(ZizConfId iConfId, const char *pcUri, unsigned int iMask, unsigned int iStates);
ZIZ_API unsigned int Ziz_Conf2GetRole(ZizConfId iConfId);
ZIZ_API unsigned int Ziz_Conf2GetPartpCount(ZizConfId iConfId);
ZIZ_API const char *Ziz_Conf2GetAudioMutedUserList(ZizConfId iConfId);
ZIZ_API int Ziz_Conf2SubscribeAudio(ZizConfId iConfId, int bSubscribe);
ZIZ_API int Ziz_Conf2SubscribeUserAudio(ZizConfId iConfId, const char *pcUri, int bSubscribe);
/* 1 when the speaker is muted, else 0. */
ZIZ_API int Ziz_Conf2GetSpkMute(ZizConfId iConfId);
ZIZ_API int Ziz_Conf2SetSpkMute(ZizConfId iConfId, int bMute);
ZIZ_API int Ziz_Conf2DspSetRxAnr(ZizConfId iConfId, unsigned int iValue, unsigned int iMode);
ZIZ_API int Ziz_Conf2DspSetTxAnr(unsigned int iValue, unsigned int iMode);
ZIZ_API int Ziz_Conf2DspSetMicAgc(int iMode, int iLevel);
ZIZ_API int Ziz_Conf2DspGetSpkLevel(void);
ZIZ_API int Ziz_Conf2DspSetSpkGain(int iGain);
ZIZ_API int Ziz_Conf2DspSetSpkScale(int iScale);
ZIZ_API int Ziz_Conf2DspSetAecMode(int iMode);
ZIZ_API int Ziz_Conf2SetRecvShareDataCallback(ZizConfId iConfId, void *pCtx, PFN_ZIZCONF2SHAREDATA pfnCb);
ZIZ_API int Ziz_Conf2SendShareData(ZizConfId iConfId, const void *pData, int iLen);
ZIZ_API const char *Ziz_Conf2GetJsonStats(ZizConfId iConfId);
ZIZ_API const char *Ziz_Conf2GetEventJsonStats(ZizConfId iConfId);
/* The named statistics and commands, as Ziz_ConfGetStatistics and
 * Ziz_ConfCommand with the "Conf2" texts. */
ZIZ_API const char *Ziz_Conf2GetStatistics(ZizConfId iConfId, const char *pcName, const char *pcUri);
ZIZ_API int Ziz_Conf2Command(ZizConfId iConfId, const char *pcName, const char *pcParms);

/* Reservations, queries, termination and declines, with a cookie. */
ZIZ_API int Ziz_Conf2Reserve(unsigned long ulCookie, const char *pcParms);
ZIZ_API int Ziz_Conf2EditReserve(unsigned long ulCookie, const char *pcConfUuid, const char *pcParms);
ZIZ_API int Ziz_Conf2CancelReserve(unsigned long ulCookie, const char *pcConfUuid);
ZIZ_API int Ziz_Conf2DeleteReserve(unsigned long ulCookie, const char *pcUuids);
ZIZ_API int Ziz_Conf2ReserveAddMember(unsigned long ulCookie, const char *pcConfUuid, const char *pcMemberInfo);
ZIZ_API int Ziz_Conf2ReserveRemoveSelf(unsigned long ulCookie, const char *pcConfUuid);
ZIZ_API int Ziz_Conf2Ack(unsigned long ulCookie, const char *pcAckId);
ZIZ_API int Ziz_Conf2Refresh(unsigned long ulCookie, long long llUpdateTime);
ZIZ_API int Ziz_Conf2Query(unsigned long ulCookie, int iState, int iValue1, int iValue2);
ZIZ_API int Ziz_Conf2QueryReserve(unsigned long ulCookie, const char *pcConfUuid);
ZIZ_API int Ziz_Conf2QueryGoing(unsigned long ulCookie, const char *pcRoomId);
ZIZ_API int Ziz_Conf2Term(unsigned long ulCookie, const char *pcRoomId);
ZIZ_API int Ziz_ConfDeclineInviteX(unsigned long ulCookie, const char *pcRoomId);
ZIZ_API int Ziz_ConfQueryById(unsigned long ulCookie, int iIdType, const char *pcId);

#ifdef __cplusplus
}
#endif

#endif
