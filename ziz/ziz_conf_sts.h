/* The conference statistics: texts chosen by name (configuration, network,
 * transport and member statistics, each also of the relay conference a
 * conference is attached to), the JSON statistics, the collected events and
 * the quality data, a member's state word and the own roles; and the
 * call-data statistics and subscriptions sent to the channel entry.
 *
 * Ownership: the getters return new OS-layer texts that the caller frees
 * with Zos_SysStrFree (an empty source gives null); Ziz_ConfGetStatisticsInner
 * hands its answer to the garbage list, so its caller frees nothing.
 * Unknown ids log the getter's error line and give null (0 for the two
 * number getters); a relay getter of a conference without relay gives null
 * without a line.
 *
 * Threads: any thread; each getter holds a counted reference to the
 * conferences it reads. The call-data replies run on an RPC thread and post
 * their notification ("Ziz_ConfSendCd...OkNotification" or
 * "...FailNotification", no cookie, no values) to the UI task. */
#ifndef WEXO_ZIZ_ZIZ_CONF_STS_H
#define WEXO_ZIZ_ZIZ_CONF_STS_H

#include "ziz/ziz_conf.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIZ_CONF_NTFN_CD_STS_OK "Ziz_ConfSendCdStatisticsOkNotification"
#define ZIZ_CONF_NTFN_CD_STS_FAIL "Ziz_ConfSendCdStatisticsFailNotification"
#define ZIZ_CONF_NTFN_CD_SUB_OK "Ziz_ConfSendCdSubscribeOkNotification"
#define ZIZ_CONF_NTFN_CD_SUB_FAIL "Ziz_ConfSendCdSubscribeFailNotification"

/* By name ("ZizConfStsConfig", "ZizConfStsNetwork", "ZizConfStsTransport",
 * "ZizConfStsParticipant" and their "...Relay" twins, exact); the URI only for
 * the participant names. On the garbage list. Ziz_Conf2GetStatistics is this
 * with "Conf2GetStatistics" in its line (Ziz_ConfGetStatisticsBy). */
const char *Ziz_ConfGetStatisticsInner(ZizConfId iConfId, const char *pcName, const char *pcUri);
/* pcFunc names the caller in the unknown-name line ("<pcFunc> unknown <%s>."). */
const char *Ziz_ConfGetStatisticsBy(const char *pcFunc, ZizConfId iConfId, const char *pcName, const char *pcUri);

ZIZ_API char *Ziz_ConfImplGetConfigStatistics(ZizConfId iConfId);
ZIZ_API char *Ziz_ConfImplGetNetworkStatistics(ZizConfId iConfId);
ZIZ_API char *Ziz_ConfImplGetTransportStatistics(ZizConfId iConfId);
ZIZ_API char *Ziz_ConfImplGetPartpStatistics(ZizConfId iConfId, const char *pcUri);
ZIZ_API char *Ziz_ConfImplGetRelayConfigStatistics(ZizConfId iConfId);
ZIZ_API char *Ziz_ConfImplGetRelayNetworkStatistics(ZizConfId iConfId);
ZIZ_API char *Ziz_ConfImplGetRelayTransportStatistics(ZizConfId iConfId);
ZIZ_API char *Ziz_ConfImplGetRelayPartpStatistics(ZizConfId iConfId, const char *pcUri);
/* Of the relay conference when one is attached, else of the conference. */
ZIZ_API char *Ziz_ConfImplGetJsonStats(ZizConfId iConfId);
ZIZ_API char *Ziz_ConfImplGetKelvraData(ZizConfId iConfId);
/* The events logged since the previous call ("{}" when none). */
ZIZ_API char *Ziz_ConfImplGetEventJsonStats(ZizConfId iConfId);
ZIZ_API unsigned int Ziz_ConfImplGetPartpMediaState(ZizConfId iConfId, const char *pcUri);
ZIZ_API unsigned int Ziz_ConfImplGetRoles(ZizConfId iConfId);

/* Five non-empty texts; 0 once sent, 1 for an empty one or without an agent. */
ZIZ_API int Ziz_ConfImplSendCdStatistics(const char *pcConfNum, const char *pcRoomId, const char *pcDomain,
                                         const char *pcAppId, const char *pcData);
ZIZ_API int Ziz_ConfImplSendCdSubscribe(const char *pcConfNum, const char *pcRoomId, const char *pcDomain,
                                        const char *pcAppId, const char *pcData);

#ifdef __cplusplus
}
#endif

#endif
