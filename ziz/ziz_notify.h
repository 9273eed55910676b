/* The client's entries of the notification dispatcher. The dispatcher runs
 * while the client is opened (Ziz_CliSysStartUserEnbs in Ziz_CliOpen,
 * Ziz_CliSysStopUserEnbs in Ziz_CliClose); the entries run on the UI task. */
#ifndef WEXO_ZIZ_ZIZ_NOTIFY_H
#define WEXO_ZIZ_ZIZ_NOTIFY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct tagZOS_EVNT;

/* Rsd_Start with the two entries below; 1 when that fails. */
uint32_t Ziz_CliSysStartUserEnbs(void);
void Ziz_CliSysStopUserEnbs(void);
/* Calls the app's callback and returns its result; 1 when none is set. */
int Ziz_CliSysRunRsdNotify(const char *pcName, unsigned long ulCookie, const char *pcInfo);
/* A component-framework event, posted to the UI task and handled there. */
uint32_t Ziz_CliSysRunRsdEvnt(struct tagZOS_EVNT *pstEvnt);
uint32_t Ziz_CliSysProcRsdEvnt(struct tagZOS_EVNT *pstEvnt);

#ifdef __cplusplus
}
#endif

#endif
