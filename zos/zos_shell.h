/* Command shell of the OS layer: named commands with a description, a usage
 * text and a handler (argument count and list, the command name first),
 * shell variables, a history, and a getopt-style option scanner. All output
 * goes through Zos_Printf. State lives in registry slot 1. */
#ifndef ZOS_SHELL_H
#define ZOS_SHELL_H

#include <stdint.h>

#include "zos/zos_list.h"
#include "zos/zos_task.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZOS_SYS_ID_ZSH 1u
#define ZSH_LINE_SIZE 1024

struct tagZOS_CBUF;

typedef uint32_t (*PFN_ZSHCMD)(uint32_t iArgc, const char **ppcArgv);

typedef struct tagZSH_ENV {
    uint32_t iInitCount;
    uint32_t iOptIndex;
    ST_ZOS_SLIST stCmdList;
    ST_ZOS_MUTEX stVarMutex;
    uint8_t bVarMutex;
    ST_ZOS_SLIST stVarList;
    char acLine[ZSH_LINE_SIZE];
    struct tagZOS_CBUF *pstCbuf;
    ST_ZOS_DLIST stHistory;
} ST_ZSH_ENV;

uint32_t Zsh_Init(void);
void Zsh_Destroy(void);
/* Serves console input until "exit" or the end of input. */
uint32_t Zsh_Run(void);
/* Runs one command line (recorded in the history); the handler's result, 1
 * for an unknown command, 0 for an empty line. */
uint32_t Zsh_RunLine(const char *pcLine);
uint32_t Zsh_CmdAddX(const char *pcName, const char *pcDesc, const char *pcUsage, PFN_ZSHCMD pfnCmd);
/* Next option of the list: the letter, '?' (63), or -1 when none is left;
 * *ppcOptArg points at the option's argument or is null. */
int32_t Zsh_CmdGetOpt(uint32_t iArgc, const char **ppcArgv, const char *pcOpts, const char **ppcOptArg);
/* Sets the option index back to 1 (done before each command line). */
void Zsh_CmdResetOpt(void);
ST_ZSH_ENV *Zsh_EnvLocate(uint32_t bCreate);

#ifdef __cplusplus
}
#endif

#endif
