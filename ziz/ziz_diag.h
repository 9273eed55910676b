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

int32_t Ziz_DiagOnClientInited(void);
/* The reachability check's status callback (task 15); a status of 1 to 199 waits for the final one. */
void Ziz_DiagProcHttpStatus(const char *pcEvnt, uintptr_t zCookie, uintptr_t zConnId, uintptr_t zStatus);
void Ziz_DiagTptTestStopInner(void);

/* The transport test's arithmetic, on a record (tests check it against a model). */
/* The length of the next probe, 0 when none is sent. */
uint32_t Ziz_DiagTptProbeLen(const ST_ZIZ_DIAG_TEST_STS *pstSts);
/* The once-a-second step at local time iNow: measured rate and the new probe length. */
void Ziz_DiagTptAdapt(ST_ZIZ_DIAG_TEST_STS *pstSts, uint32_t iNow);
/* SendDelay and SendLostRatio from a statistics text; a label missing leaves its field. */
void Ziz_DiagTptParseSts(ST_ZIZ_DIAG_TEST_STS *pstSts, const char *pcText);
/* The round-trip sample of a peer packet's words taken at iNow. */
uint32_t Ziz_DiagTptRttSample(uint32_t iNow, const uint32_t aiWords[8]);
/* A taken peer packet: fields 12, 13, 14, 9, 10, 11 and the smoothed Rtt. */
void Ziz_DiagTptTestUpdate(ST_ZIZ_DIAG_TEST_STS *pstSts, uint32_t iNow, const uint32_t aiWords[8]);
/* The probe's eight little-endian words and zero padding into iLen bytes (iLen >= 32). */
void Ziz_DiagTptFillProbe(ST_ZIZ_DIAG_TEST_STS *pstSts, uint32_t iNow, uint8_t *pucBuf, uint32_t iLen);
/* 1 while a transport test runs (its task exists). */
int Ziz_DiagTptTestIsRunning(void);

#ifdef __cplusplus
}
#endif

#endif
