/* Dumps: small bounded histories of events recorded against one object, all
 * registered so that Zos_DumpDbgShow prints every non-empty one. Recording
 * into one dump is not locked: a dump belongs to its object's thread. */
#ifndef ZOS_DUMP_H
#define ZOS_DUMP_H

#include <stdint.h>

#include "zos/zos_mem_list.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tagZOS_DBUF;

#define ZOS_DUMP_MAGIC 0xD0D1D2D3u
#define ZOS_FSM_DUMP_MAGIC 0xD0D1D2D4u

typedef struct tagZOS_DUMP_ENTRY {
    struct tagZOS_DUMP_ENTRY *pstNext;
    const char *pcFile;
    const char *pcText;
    uint32_t iLine;
    uint32_t iValue;
} ST_ZOS_DUMP_ENTRY;

typedef struct tagZOS_DUMP {
    uint32_t iMagic;
    uint16_t wDepth;
    uint16_t wCount;
    const char *pcName; /* not copied: it must outlive the dump */
    ST_ZOS_DUMP_ENTRY *pstHead;
    ST_ZOS_DUMP_ENTRY *pstTail;
    ST_ZOS_MLNODE stLink; /* in the registry of all dumps */
} ST_ZOS_DUMP;

uint32_t Zos_DumpInit(void);
uint32_t Zos_DumpDestroy(void);
ST_ZOS_DUMP *Zos_DumpCreate(const char *pcName, uint32_t iDepth);
void Zos_DumpDelete(ST_ZOS_DUMP *pstDump);
uint32_t Zos_DumpClear(ST_ZOS_DUMP *pstDump);
uint32_t Zos_DumpStack(ST_ZOS_DUMP *pstDump, const char *pcFile, uint32_t iLine, const char *pcText,
                       uint32_t iValue);
uint32_t Zos_DumpPrint(ST_ZOS_DUMP *pstDump);
uint32_t Zos_DumpPrintBuf(ST_ZOS_DUMP *pstDump, struct tagZOS_DBUF *pstDbuf);
uint32_t Zos_DumpDbgShow(void);

uint32_t Zos_FsmDumpInit(void);
uint32_t Zos_FsmDumpDestroy(void);

#ifdef __cplusplus
}
#endif

#endif
