/* Start and stop of the OS layer as a whole: its modules come up in a fixed
 * order inside the OS environment and go down in another, and the OS
 * environment is released with every record registered in it. */
#ifndef ZOS_SYS_H
#define ZOS_SYS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the OS layer runs afterwards (also when it already ran). */
uint32_t Zos_SysInit(void);
void Zos_SysDestroy(void);
/* One progress line, when log printing is on and the information level is set. */
void Zos_SysInitPrint(const char *pcText);

#ifdef __cplusplus
}
#endif

#endif
