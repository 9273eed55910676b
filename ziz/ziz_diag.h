/* The diagnostics module "ZIZ_DIAG": the server's "Diagnosis" pushes (an
 * "UploadLogs" request packs and uploads the log folder through "ZIZ_ACV",
 * any other is handed to the app), the reachability check (one HTTP GET,
 * any answer counts) and the transport test (probes every 10 ms on a media
 * connection to the bandwidth-detection endpoint, statistics once a second).
 *
 * Times of the transport test are monotonic milliseconds (unsigned 32-bit,
 * compared by wrap-safe differences); the peer only echoes them.
 *
 * Threads: requests and notifications on the client's module task (15); the
 * transport test's state on its task "DIAGTPT"; the media connection's
 * callbacks only post there. */
#ifndef WEXO_ZIZ_ZIZ_DIAG_H
#define WEXO_ZIZ_ZIZ_DIAG_H

#include <stddef.h>
#include <stdint.h>

#include "ziz/ziz.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZIZ_DIAG_MOD_NAME "ZIZ_DIAG"
#define ZIZ_DIAG_MSG_TYPE "Diagnosis"
#define ZIZ_DIAG_NTFN_REQUEST "ZizDiagRequestReceivedNotification"
#define ZIZ_DIAG_NTFN_REACHABLE "ZizDiagCheckReachableNotification"
#define ZIZ_DIAG_NTFN_TPT_OK "ZizDiagTptTestStartOkNotification"
#define ZIZ_DIAG_NTFN_TPT_FAIL "ZizDiagTptTestStartDidFailNotification"
#define ZIZ_DIAG_NTFN_TPT_STS "ZizDiagTptTestStatisticsNotification"
/* Used when the app names no URL. */
#define ZIZ_DIAG_DFT_REACH_URL "http://wexo.invalid/network/"
#define ZIZ_DIAG_PROBE_MIN 32u
#define ZIZ_DIAG_PROBE_MAX 20000u

/* The transport test's statistics record. */
typedef struct tagZIZ_DIAG_TEST_STS {
    uint32_t iSendKbps;
    uint32_t iSendLostRatio;
    uint32_t iSendDelay;
    uint32_t iNextSeq;
    uint32_t iLastReportTime;
    uint32_t iProbeLen;
    uint32_t iMeasuredKbps;
    uint32_t iBytesSent;
    uint32_t iRecvKbps;
    uint32_t iRecvLostRatio;
    uint32_t iRecvDelay;
    uint32_t iPeerSeq;
    uint32_t iPeerSendTime;
    uint32_t iPeerRecvTime;
    uint32_t iRtt;
    uint64_t ullRttScaled; /* 16 x Rtt: the average without the bias of truncating each step */
} ST_ZIZ_DIAG_TEST_STS;

ZIZ_API uint32_t Ziz_DiagInit(void);
ZIZ_API uint32_t Ziz_DiagDestroy(void);
/* Takes over and frees a heap Common::StrStrMap. */
ZIZ_API void Ziz_DiagProcMsg(void *pMap);
ZIZ_API int Ziz_DiagCheckReachable(const char *pcUrl);
ZIZ_API int Ziz_DiagTptTestStart(void);
ZIZ_API void Ziz_DiagTptTestStop(void);
ZIZ_API int Ziz_DiagSetAutoCommit(int bAuto);
ZIZ_API int Ziz_DiagCommit(void);

#ifdef __cplusplus
}
#endif

#endif
