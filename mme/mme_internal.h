/* What the core's own files share and what the tests reach: not part of the
 * C API. */
#ifndef WEXO_MME_MME_INTERNAL_H
#define WEXO_MME_MME_INTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Logs under a module name ("MME", "MVC", "MVD") with an object id. */
#define MME_LOGID 0u

/* Forgets the cached OS version and model so that tests can change the
 * platform settings between cases. */
void Mme_PlatformReset(void);

/* The text of a [General] key, or null for an unknown key. */
const char *Mme_ProvGetValueStr(const char *pcKey);

/* Brings the SRTP library up with our two cipher types (their self-tests
 * run on registration) or down again; 0, or the library's code. */
int Mme_SrtpLibInit(void);
void Mme_SrtpLibShutdown(void);

/* Tests: spoils (1) or mends (0) the SM4-ICM known answer, so that the
 * registration self-test and with it the start fail. */
void Mme_SrtpTestBreakKat(int iOn);

/* Tests and benchmarks: one of the video statistics string writer's paths
 * (0 plain, 1 SSE2, 2 AVX-512), whatever this machine would choose, with
 * Mvdw_StatPutValueStr's arguments; null when this build or machine lacks
 * the path. */
typedef void (*MvdwStatPutFn)(char *pcText, unsigned int iRow, const char *pcValue);
MvdwStatPutFn Mvdw_StatPutValueStrPath(int iPath);

#ifdef __cplusplus
}
#endif

#endif
