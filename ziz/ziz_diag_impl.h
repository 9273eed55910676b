/* The diagnostics' hooks inside the client and the transport test's arithmetic
 * (ziz/ziz_diag.h holds the exported calls). */
#ifndef WEXO_ZIZ_ZIZ_DIAG_IMPL_H
#define WEXO_ZIZ_ZIZ_DIAG_IMPL_H

#include "ziz/ziz_diag.h"

#ifdef __cplusplus
extern "C" {
#endif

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
