/* The configuration values the other client layers read, beside the
 * exported Ziz_CliCfg* calls of ziz/ziz.h. */
#ifndef WEXO_ZIZ_ZIZ_CLI_CFG_H
#define WEXO_ZIZ_ZIZ_CLI_CFG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The log mask of a client log level: 0 none, 1 0x3, 2 0x207, 3 0x10207,
 * 4 and above 0x30207. */
uint32_t Ziz_CliCfgLevelMask(unsigned int iLevel);
const char *Ziz_CliCfgGetAppVerInner(void);
const char *Ziz_CliCfgGetLogDirInner(void);

#ifdef __cplusplus
}
#endif

#endif
