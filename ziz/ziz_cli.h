/* The client life cycle: Ziz_CliInit and Ziz_CliDestroy (the OS layer, the
 * scanners, the "ARC" and "DNS" tasks, provisions.xml, the media engine and
 * its "MVC" and "MVD" tasks), Ziz_CliOpen and Ziz_CliClose (one user's
 * profile, the modules, the notification dispatcher) and Ziz_CliStart and
 * Ziz_CliStop (every setting pushed into the cloud session, the session
 * opened, the "MSF" task and the modules started). The exported calls are in
 * ziz/ziz.h.
 *
 * Component tables: rows of a start and an undo function, started in row
 * order; a failing row undoes the rows started before it in reverse order
 * (not itself). The three tables are constant; tests run the runner over
 * tables of their own.
 *
 * Threads: the life-cycle calls run on the caller's thread, take no lock
 * and must not overlap. Their event subscriptions run on the UI task. */
#ifndef WEXO_ZIZ_ZIZ_CLI_H
#define WEXO_ZIZ_ZIZ_CLI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZIZ_SERVER_BUF_SIZE 512
/* The events the start and stop send and receive. */
#define ZIZ_EVNT_NETWORK_CHANGED "kZizConfEvntNetworkChanged"

typedef uint32_t (*PFN_ZIZCOMPFN)(void);

typedef struct tagZIZ_COMP {
    PFN_ZIZCOMPFN pfnStart;
    PFN_ZIZCOMPFN pfnUndo;
} ST_ZIZ_COMP;

extern const ST_ZIZ_COMP m_astZizCliSysCompTab[];
extern const ST_ZIZ_COMP m_astZizCliPlatMediaTab[];
extern const ST_ZIZ_COMP m_astZizCliUserResTab[];
extern const uint32_t m_iZizCliSysCompTabSize;
extern const uint32_t m_iZizCliPlatMediaTabSize;
extern const uint32_t m_iZizCliUserResTabSize;

/* 0 when every row started, else 1 with the earlier rows undone. */
uint32_t Ziz_CliCompTabStart(const ST_ZIZ_COMP *pastTab, uint32_t iSize);
/* Every undo function in reverse row order. */
void Ziz_CliCompTabUndo(const ST_ZIZ_COMP *pastTab, uint32_t iSize);

uint32_t Ziz_CliSysInit(void);
void Ziz_CliSysDestroy(void);
uint32_t Ziz_CliSysInitMedia(void);
void Ziz_CliSysDestroyMedia(void);
uint32_t Ziz_CliSysOpenProf(void);
void Ziz_CliSysCloseProf(void);
uint32_t Ziz_CliSysStartProvSrvs(void);
void Ziz_CliSysStopProvSrvs(void);

/* Item *piIndex of a server list "proto:host:port[:extra];..." as new system
 * strings (Zos_SysStrFree; an empty port and a missing extra text are null); the index is
 * moved on. 1 when there is no such item or it is malformed (nothing
 * allocated then). */
uint32_t Ziz_PraseServer(const char *pcList, uint32_t *piIndex, char **ppcProto, char **ppcHost, char **ppcPort,
                         char **ppcExtra);
/* pcOut (ZIZ_SERVER_BUF_SIZE bytes) = prefix + "proto -h host -p port[ extra];" per item;
 * 1 when no item is valid. */
uint32_t Ziz_FormServer(char *pcOut, const char *pcPrefix, const char *pcList);

/* Stores each diagnostics configuration the OS layer reports (UI task). */
void Ziz_CliOnDiagConfigChanged(const char *pcEvnt, uint64_t ullCookie, const char *pcConfig);

#ifdef __cplusplus
}
#endif

#endif
