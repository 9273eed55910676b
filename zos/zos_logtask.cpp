// Log cells (a ring of memory blocks per log) and the "LogFlush" and
// "LogInit" tasks.
#include "zos/zos_logtask.h"

#include <string.h>

#include "zos/zos_cfg.h"
#include "zos/zos_env.h"
#include "zos/zos_evnt.h"
#include "zos/zos_file.h"
#include "zos/zos_log_rec.h"
#include "zos/zos_mem.h"
#include "zos/zos_osdep.h"
#include "zos/zos_mod.h"
#include "zos/zos_print.h"
#include "zos/zos_timer.h"

extern "C" uint32_t Zos_LogAdjFile(ST_ZOS_LOG *l);

namespace {

ST_ZOS_LOG_CELLS *cellsOf(ST_ZOS_LOG *l) { return static_cast<ST_ZOS_LOG_CELLS *>(l->pCells); }

uint32_t cellCount()
{
    uint32_t n = Zos_CfgGetLogCellCount();
    return n < ZOS_LOG_MIN_CELLS ? ZOS_LOG_MIN_CELLS : n;
}

void freeCells(ST_ZOS_LOG_CELLS *c)
{
    ST_ZOS_LOG_CELL *cell = c->pstRead;
    for (uint32_t i = 0; cell && i < c->stRing.iCount; ++i) {
        ST_ZOS_LOG_CELL *next = cell->pstNext;
        Zos_Free(cell);
        cell = next;
    }
    Zos_Free(c);
}

int32_t logInitEntry(ST_ZOS_MSG *) { return 0; }

uint32_t flushInit(const char *, uint32_t id)
{
    ST_ZOS_LOG_MGR *m = Zos_LogMgrLocate();
    if (!m || Zos_TimerCreate(id, 2, &m->iFlushTimerId) != 0)
        return 1;
    return Zos_TimerStart(m->iFlushTimerId, 0, ZOS_LOG_FLUSH_MS, 0, nullptr);
}

void flushDestroy(const char *, uint32_t)
{
    ST_ZOS_LOG_MGR *m = Zos_LogMgrLocate();
    if (m) {
        Zos_TimerDelete(m->iFlushTimerId);
        m->iFlushTimerId = ZOS_TASK_ID_ANY;
    }
}

int32_t flushTaskEntry(ST_ZOS_MSG *msg)
{
    if (Zos_MsgGetSendTaskId(msg) != Zos_TimerGetTaskId())
        return 0;
    Zos_LogTaskExecuteProc();
    ST_ZOS_LOG_MGR *m = Zos_LogMgrLocate();
    if (m)
        Zos_TimerStart(m->iFlushTimerId, 0, ZOS_LOG_FLUSH_MS, 0, nullptr);
    return 0;
}

} // namespace

extern "C" {

uint32_t Zos_CellCreate(ST_ZOS_LOG_CELLS *pstCells, ST_ZOS_LOG_CELL *pstAfter, uint32_t iCellSize)
{
    if (!pstCells || iCellSize == 0)
        return 1;
    auto *cell = static_cast<ST_ZOS_LOG_CELL *>(Zos_MallocClrd(sizeof(ST_ZOS_LOG_CELL) + iCellSize));
    if (!cell)
        return 1;
    cell->pstSelf = cell;
    cell->pcStart = reinterpret_cast<char *>(cell + 1);
    cell->pcEnd = cell->pcStart + iCellSize - 1;
    cell->pcWrite = cell->pcStart;
    ST_ZOS_DLIST *ring = &pstCells->stRing;
    if (ring->iCount == 0) {
        cell->pstNext = cell->pstPrev = cell;
        ring->pstFirst = ring->pstLast = reinterpret_cast<ST_ZOS_DLIST_NODE *>(cell);
    } else {
        ST_ZOS_LOG_CELL *after = pstAfter ? pstAfter : reinterpret_cast<ST_ZOS_LOG_CELL *>(ring->pstLast);
        cell->pstPrev = after;
        cell->pstNext = after->pstNext;
        after->pstNext->pstPrev = cell;
        after->pstNext = cell;
        if (after == reinterpret_cast<ST_ZOS_LOG_CELL *>(ring->pstLast))
            ring->pstLast = reinterpret_cast<ST_ZOS_DLIST_NODE *>(cell);
    }
    ring->iCount++;
    return 0;
}

uint32_t Zos_AsyncCreate(ST_ZOS_LOG *pstLog)
{
    if (!pstLog || pstLog->iCellSize == 0)
        return 1;
    if (Zos_MutexCreate(&pstLog->stCellMutex) != 0)
        return 1;
    auto *c = static_cast<ST_ZOS_LOG_CELLS *>(Zos_MallocClrd(sizeof(ST_ZOS_LOG_CELLS)));
    bool ok = c != nullptr;
    if (ok) {
        Zos_DlistCreate(&c->stRing, ZOS_LIST_UNLIMITED);
        Zos_MutexLock(&pstLog->stCellMutex);
        for (uint32_t i = 0; ok && i < ZOS_LOG_MIN_CELLS; ++i)
            ok = Zos_CellCreate(c, nullptr, pstLog->iCellSize) == 0;
        Zos_MutexUnlock(&pstLog->stCellMutex);
    }
    if (!ok) {
        if (c) {
            c->pstRead = reinterpret_cast<ST_ZOS_LOG_CELL *>(c->stRing.pstFirst);
            freeCells(c);
        }
        Zos_MutexDelete(&pstLog->stCellMutex);
        return 1;
    }
    c->pstWrite = c->pstRead = reinterpret_cast<ST_ZOS_LOG_CELL *>(c->stRing.pstFirst);
    pstLog->pCells = c;
    pstLog->bCellOn = 1;
    return 0;
}

uint32_t Zos_LogCellsCreate(ST_ZOS_LOG *pstLog)
{
    ST_ZOS_LOG_MGR *m = Zos_LogMgrLocate();
    if (!m || !pstLog)
        return 1;
    if (!m->pFlushBuf) {
        // The port's allocator: the log starts before the memory manager.
        m->pFlushBuf = Zos_OsdepAlloc(static_cast<size_t>(cellCount()) * pstLog->iCellSize);
        if (!m->pFlushBuf)
            return 1;
    }
    return Zos_AsyncCreate(pstLog);
}

uint32_t Zos_AsyncDelete(ST_ZOS_LOG *pstLog)
{
    if (!pstLog || !pstLog->bCellOn)
        return 0;
    Zos_MutexLock(&pstLog->stCellMutex);
    ST_ZOS_LOG_CELLS *c = cellsOf(pstLog);
    pstLog->pCells = nullptr;
    pstLog->bCellOn = 0;
    Zos_MutexUnlock(&pstLog->stCellMutex);
    if (c)
        freeCells(c);
    Zos_MutexDelete(&pstLog->stCellMutex);
    return 0;
}

uint32_t Zos_CellLogAppend(ST_ZOS_LOG *pstLog, const char *pcData, uint32_t iLen)
{
    if (!pstLog || !pstLog->bCellOn || !pcData)
        return 1;
    Zos_MutexLock(&pstLog->stCellMutex);
    ST_ZOS_LOG_CELLS *c = cellsOf(pstLog);
    uint32_t rc = 0;
    while (iLen > 0) {
        ST_ZOS_LOG_CELL *w = c->pstWrite;
        if (w->iState == 0) {
            uint32_t room = static_cast<uint32_t>(w->pcEnd - w->pcWrite);
            uint32_t n = iLen < room ? iLen : room;
            memcpy(w->pcWrite, pcData, n);
            w->pcWrite += n;
            pcData += n;
            iLen -= n;
            if (w->pcWrite == w->pcEnd)
                w->iState = 1;
            continue;
        }
        if (w->pstNext->iState == 1) {
            if (c->stRing.iCount >= cellCount() || Zos_CellCreate(c, w, pstLog->iCellSize) != 0) {
                Zos_Printf("zos log over max buffer size!\r\n");
                rc = 1;
                break;
            }
        }
        c->pstWrite = w->pstNext;
    }
    Zos_MutexUnlock(&pstLog->stCellMutex);
    return rc;
}

uint32_t Zos_CellLogFlush(ST_ZOS_LOG *pstLog, char *pcFlushBuf)
{
    if (!pstLog || !pstLog->bCellOn || !pcFlushBuf)
        return 1;
    size_t total = 0;
    Zos_MutexLock(&pstLog->stCellMutex);
    ST_ZOS_LOG_CELLS *c = cellsOf(pstLog);
    for (;;) {
        ST_ZOS_LOG_CELL *r = c->pstRead;
        size_t n = static_cast<size_t>(r->pcWrite - r->pcStart);
        memcpy(pcFlushBuf + total, r->pcStart, n);
        total += n;
        r->pcWrite = r->pcStart;
        r->iState = 0;
        if (r == c->pstWrite)
            break;
        c->pstRead = r->pstNext;
    }
    Zos_MutexUnlock(&pstLog->stCellMutex);
    if (total && pstLog->zFile) {
        size_t len = total;
        if (pstLog->ucConfusionType == ZFILE_CONFUSION_XOR && pstLog->acConfusionKey[0])
            Zfile_WriteC(pstLog->zFile, ZFILE_CONFUSION_XOR, pstLog->acConfusionKey, pcFlushBuf, &len);
        else
            Zfile_Write(pstLog->zFile, pcFlushBuf, &len);
        Zfile_Flush(pstLog->zFile);
    }
    // Without an open file the bytes are lost, and still counted.
    pstLog->iFileSize += static_cast<uint32_t>(total);
    if (total && pstLog->iFileSize >= Zos_CfgGetLogFileSize())
        Zos_LogAdjFile(pstLog);
    return 0;
}

uint32_t Zos_LogTaskExecuteProc(void)
{
    ST_ZOS_LOG_MGR *m = Zos_LogMgrLocate();
    if (!m)
        return 1;
    Zos_SharexLock(&m->stLock);
    for (ST_ZOS_LOG *l = m->pstHead; l; l = l->pstNext)
        if (l->iMagic == ZOS_LOG_MAGIC && l->bValid && l->bCellOn && m->pFlushBuf)
            Zos_CellLogFlush(l, static_cast<char *>(m->pFlushBuf));
    Zos_SharexUnlock(&m->stLock);
    return 0;
}

uint32_t Zos_LogFlush(ZOS_LOG_ID zLogId)
{
    ST_ZOS_LOG *l = Zos_LogFromId(zLogId);
    if (!l)
        return 1;
    ST_ZOS_LOG_MGR *m = Zos_LogMgrLocate();
    if (!l->bCellOn || !m)
        return 0;
    // Without a running LogFlush task nobody else writes the file: the
    // bytes are written here rather than lost.
    if (m->iFlushTaskId == ZOS_TASK_ID_ANY || m->iFlushTaskId == 0)
        return Zos_LogTaskExecuteProc();
    Zos_ModPerformX(m->iFlushTaskId, reinterpret_cast<PFN_ZOSMODPROC>(Zos_LogTaskExecuteProc), nullptr);
    return 0;
}

uint32_t Zos_LogInitX(void)
{
    ST_ZOS_LOG_MGR *m = Zos_LogMgrLocate();
    ST_ZOS_CFG *c = Zos_CfgLocate();
    if (!m || !c || m->zZosLog)
        return 1;
    uint32_t mode = c->bLogPrint ? (ZOS_LOG_MODE_MUTEX | ZOS_LOG_MODE_PRINT) : ZOS_LOG_MODE_MUTEX;
    m->zZosLog = Zos_LogCreateX("ZOS", c->acLogFile, mode, c->iLogLevel, Zos_CfgGetLogBufSize());
    return m->zZosLog ? 0 : 1;
}

uint32_t Zos_LogTaskStart(void)
{
    ST_ZOS_LOG_MGR *m = Zos_LogMgrLocate();
    if (!m)
        return 1;
    m->iFlushTaskId = ZOS_TASK_ID_ANY;
    m->iInitTaskId = ZOS_TASK_ID_ANY;
    m->iFlushTimerId = ZOS_TASK_ID_ANY;
    if (Zos_CfgGetLogAsyncInit()) {
        if (Zos_ModTaskStart("LogInit", 4, 10000, 0, 1, nullptr, nullptr, logInitEntry, &m->iInitTaskId) != 0) {
            Zos_SharexDelete(&m->stLock);
            memset(m, 0, sizeof *m);
            return 1;
        }
        Zos_ModPerform(m->iInitTaskId, reinterpret_cast<PFN_ZOSMODPROC>(Zos_LogInitX), nullptr);
    }
    if (!Zos_CfgGetLogTaskSupt())
        return 0;
    return Zos_ModTaskStart("LogFlush", Zos_CfgGetLogTaskPriority(), 0, 0, 1, flushInit, flushDestroy,
                            flushTaskEntry, &m->iFlushTaskId);
}

uint32_t Zos_LogTaskStop(void)
{
    ST_ZOS_LOG_MGR *m = Zos_LogMgrLocate();
    if (!m)
        return 1;
    if (m->iFlushTaskId != ZOS_TASK_ID_ANY && m->iFlushTaskId != 0)
        Zos_ModTaskStop(m->iFlushTaskId);
    m->iFlushTaskId = ZOS_TASK_ID_ANY;
    if (m->iInitTaskId != ZOS_TASK_ID_ANY && m->iInitTaskId != 0)
        Zos_ModTaskStop(m->iInitTaskId);
    m->iInitTaskId = ZOS_TASK_ID_ANY;
    return 0;
}

} // extern "C"
