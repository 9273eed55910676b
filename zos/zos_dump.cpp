// Dumps and their registry; the state-machine dump registry.
#include "zos/zos_dump.h"

#include <stddef.h>
#include <string.h>

#include "zos/zos_dbuf.h"
#include "zos/zos_mem.h"
#include "zos/zos_mem_deps.h"

namespace {

struct Registry {
    uint8_t ucInit = 0;
    ST_ZOS_MUTEX stMutex;
    ST_ZOS_MLIST stList;
};
Registry g_dump;
Registry g_fsm;

inline ST_ZOS_DUMP *ofLink(ST_ZOS_MLNODE *l) { return (ST_ZOS_DUMP *)((uint8_t *)l - offsetof(ST_ZOS_DUMP, stLink)); }

void freeEntries(ST_ZOS_DUMP *d)
{
    ST_ZOS_DUMP_ENTRY *e = d->pstHead;
    while (e) {
        ST_ZOS_DUMP_ENTRY *n = e->pstNext;
        Zos_Free(e);
        e = n;
    }
    d->pstHead = d->pstTail = nullptr;
    d->wCount = 0;
}

// A 512-byte line buffer emitted to the Dbuf, or to the print output, when full.
struct Out {
    ST_ZOS_DBUF *pstDbuf;
    char acBuf[512];
    size_t zPos = 0;
    void flush()
    {
        if (!zPos) return;
        if (pstDbuf) Zos_DbufPstAddMultD(pstDbuf, acBuf, (uint32_t)zPos);
        else Zos_Printf("%s", acBuf);
        zPos = 0;
        acBuf[0] = 0;
    }
    template <typename... A> void put(const char *fmt, A... args)
    {
        char tmp[128];
        int n = Zos_SNPrintf(tmp, sizeof tmp, fmt, args...);
        if (n <= 0) return;
        if (n > 127) n = 127;
        if (zPos + (size_t)n > 511) flush();
        memcpy(acBuf + zPos, tmp, (size_t)n);
        zPos += (size_t)n;
        acBuf[zPos] = 0;
    }
};

} // namespace

extern "C" {

uint32_t Zos_DumpInit(void)
{
    if (g_dump.ucInit) return 0;
    if (Zos_MutexCreate(&g_dump.stMutex) != 0) {
        ZOS_LOGE("DumpInit create mutex.");
        return 1;
    }
    ZosMl_Init(&g_dump.stList);
    g_dump.ucInit = 1;
    return 0;
}

uint32_t Zos_DumpDestroy(void)
{
    if (!g_dump.ucInit) return 0;
    ST_ZOS_MLNODE *l;
    while ((l = (ST_ZOS_MLNODE *)ZosMl_Dequeue(&g_dump.stList)) != nullptr) {
        ST_ZOS_DUMP *d = ofLink(l);
        if (d->iMagic != ZOS_DUMP_MAGIC) {
            ZOS_LOGE("DumpDestroy invalid dump id.");
            continue;
        }
        freeEntries(d);
        d->iMagic = 0;
        Zos_Free(d);
    }
    Zos_MutexDelete(&g_dump.stMutex);
    g_dump.ucInit = 0;
    return 0;
}

ST_ZOS_DUMP *Zos_DumpCreate(const char *pcName, uint32_t iDepth)
{
    if (!g_dump.ucInit || iDepth == 0) return nullptr;
    ST_ZOS_DUMP *d = (ST_ZOS_DUMP *)Zos_MallocClrd(64);
    if (!d) {
        ZOS_LOGE("DumpCreate alloc dump.");
        return nullptr;
    }
    d->iMagic = ZOS_DUMP_MAGIC;
    d->pcName = pcName;
    d->wDepth = (uint16_t)(iDepth > 0xFFFF ? 0xFFFF : iDepth);
    Zos_MutexLock(&g_dump.stMutex);
    ZosMl_Append(&g_dump.stList, &d->stLink);
    Zos_MutexUnlock(&g_dump.stMutex);
    return d;
}

void Zos_DumpDelete(ST_ZOS_DUMP *pstDump)
{
    if (!pstDump || !g_dump.ucInit) return;
    if (pstDump->iMagic != ZOS_DUMP_MAGIC) {
        ZOS_LOGE("DumpDelete invalid id.");
        return;
    }
    Zos_MutexLock(&g_dump.stMutex);
    ZosMl_Remove(&g_dump.stList, &pstDump->stLink);
    Zos_MutexUnlock(&g_dump.stMutex);
    freeEntries(pstDump);
    pstDump->iMagic = 0;
    Zos_Free(pstDump);
}

uint32_t Zos_DumpClear(ST_ZOS_DUMP *pstDump)
{
    if (!pstDump || pstDump->iMagic != ZOS_DUMP_MAGIC) {
        ZOS_LOGE("DumpClear invalid id.");
        return 1;
    }
    freeEntries(pstDump);
    return 0;
}

uint32_t Zos_DumpStack(ST_ZOS_DUMP *pstDump, const char *pcFile, uint32_t iLine, const char *pcText,
                       uint32_t iValue)
{
    if (!pstDump || !g_dump.ucInit) return 1;
    if (pstDump->iMagic != ZOS_DUMP_MAGIC) {
        ZOS_LOGE("DumpStack invalid id.");
        return 1;
    }
    if (pstDump->wCount >= pstDump->wDepth) {
        ZOS_LOGE("DumpStack deap <%d> beyond specify <%d>.", (int)pstDump->wCount, (int)pstDump->wDepth);
        return 1;
    }
    ST_ZOS_DUMP_ENTRY *e = (ST_ZOS_DUMP_ENTRY *)Zos_Malloc(sizeof(ST_ZOS_DUMP_ENTRY));
    if (!e) {
        ZOS_LOGE("DumpStack no enough memory.");
        return 1;
    }
    e->pstNext = nullptr;
    e->pcFile = pcFile;
    e->pcText = pcText ? pcText : "";
    e->iLine = iLine;
    e->iValue = iValue;
    if (pstDump->pstTail) pstDump->pstTail->pstNext = e;
    else pstDump->pstHead = e;
    pstDump->pstTail = e;
    pstDump->wCount++;
    return 0;
}

uint32_t Zos_DumpPrintBuf(ST_ZOS_DUMP *pstDump, ST_ZOS_DBUF *pstDbuf)
{
    if (!pstDump || pstDump->iMagic != ZOS_DUMP_MAGIC) {
        ZOS_LOGE("DumpPrint invalid id.");
        return 1;
    }
    Out out;
    out.pstDbuf = pstDbuf;
    out.acBuf[0] = 0;
    const char *name = pstDump->pcName ? pstDump->pcName : "";
    if (pstDump->wCount == 0) {
        out.put("Dump <%s> stack is empty.\r\n", name);
    } else {
        out.put("  Dump \"%s\" %d/%d (Stack Count / Deep Size) \r\n", name, (int)pstDump->wCount,
                (int)pstDump->wDepth);
        out.put("  Dump Stack:\r\n");
        int i = 0;
        for (ST_ZOS_DUMP_ENTRY *e = pstDump->pstHead; e; e = e->pstNext, i++) {
            out.put("    <%d>  %5d  \"%s\" \r\n", i, (int)e->iValue, e->pcText);
            if (e->pcFile) out.put("         \"%s\":%5d  \r\n", e->pcFile, (int)e->iLine);
        }
    }
    out.flush();
    return 0;
}

uint32_t Zos_DumpPrint(ST_ZOS_DUMP *pstDump) { return Zos_DumpPrintBuf(pstDump, nullptr); }

uint32_t Zos_DumpDbgShow(void)
{
    if (!g_dump.ucInit) return 1;
    Zos_MutexLock(&g_dump.stMutex);
    int no = 0;
    for (ST_ZOS_MLNODE *l = g_dump.stList.pstHead; l; l = l->pstNext) {
        ST_ZOS_DUMP *d = ofLink(l);
        if (d->iMagic != ZOS_DUMP_MAGIC || d->wCount == 0) continue;
        if (no == 0) Zos_Printf("\r\n-----------------------------------------\r\n");
        Zos_Printf("[No.%d] \r\n", ++no);
        Zos_DumpPrintBuf(d, nullptr);
        Zos_Printf("-----------------------------------------\r\n\r\n");
    }
    Zos_MutexUnlock(&g_dump.stMutex);
    return 0;
}

uint32_t Zos_FsmDumpInit(void)
{
    if (g_fsm.ucInit) return 0;
    if (Zos_MutexCreate(&g_fsm.stMutex) != 0) {
        ZOS_LOGE("FsmDumpInit create mutex.");
        return 1;
    }
    ZosMl_Init(&g_fsm.stList);
    g_fsm.ucInit = 1;
    return 0;
}

uint32_t Zos_FsmDumpDestroy(void)
{
    if (!g_fsm.ucInit) return 0;
    // An entry is a record that starts with its marker and holds its links next.
    ST_ZOS_MLNODE *l;
    while ((l = (ST_ZOS_MLNODE *)ZosMl_Dequeue(&g_fsm.stList)) != nullptr) {
        uint32_t *rec = (uint32_t *)((uint8_t *)l - 8);
        if (*rec != ZOS_FSM_DUMP_MAGIC) {
            ZOS_LOGE("FsmDumpDestroy invalid id.");
            continue;
        }
        *rec = 0;
        Zos_Free(rec);
    }
    Zos_MutexDelete(&g_fsm.stMutex);
    g_fsm.ucInit = 0;
    return 0;
}

} // extern "C"
